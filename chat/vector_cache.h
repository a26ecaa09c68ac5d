// The passage vectors and their on-disk cache, models/embed-vectors.cache:
// a 32-byte little-endian header (magic "VNEC", version 1, dimension, count,
// FNV-1a-64 digest of the passage texts, byte size of the embedding model
// file) followed by the vectors as 32-bit floats, passage by passage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/knowledge.h"
#include "core/poison_lock.h"

namespace velmora {

using PassageVectors = std::vector<std::vector<float>>;

// Where the cache lives and the size of the model file it was made with;
// recorded by the embedding model preparation before it loads the model.
struct EmbedCacheTarget {
  std::filesystem::path cache_path;
  std::uint64_t model_size = 0;
};

// The process-wide record; absent: vectors are kept in memory only.
PoisonLock<std::optional<EmbedCacheTarget>>& embed_cache_target();

// The process-wide store: empty, then one vector per passage, filled once.
PoisonLock<PassageVectors>& passage_vectors();

inline constexpr std::size_t kVectorCacheHeaderSize = 32;

// FNV-1a-64 over every passage text followed by one 0xFF byte, in order.
std::uint64_t passage_digest(const KnowledgeIndex& index);

// The whole file: header (dimension = length of the first vector, 0 without
// vectors) and the vectors.
std::string encode_vector_cache(const PassageVectors& vectors, std::uint64_t digest,
                                std::uint64_t model_size);

// The vectors when every header field and the length match; nothing otherwise.
std::optional<PassageVectors> decode_vector_cache(std::string_view file, std::uint32_t dimension,
                                                  std::uint32_t count, std::uint64_t digest,
                                                  std::uint64_t model_size);

}  // namespace velmora
