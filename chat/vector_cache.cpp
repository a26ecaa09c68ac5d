/*
 * Converts passage vectors to and from one byte string and holds the process-wide vector store and
 * cache target. Encoding writes the header fields at fixed offsets and then the raw float bits;
 * decoding reads the same offsets and refuses bytes that disagree with the caller's values. A
 * change of layout therefore has to be made on both sides, with a new version number so that older
 * files are refused.
 */
#include "chat/vector_cache.h"

#include <bit>
#include <cstring>

namespace velmora {

namespace {

constexpr char kMagic[4] = {'V', 'N', 'E', 'C'};
constexpr std::uint32_t kVersion = 1;

template <class T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
}

template <class T>
T get_le(std::string_view in, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

PoisonLock<std::optional<EmbedCacheTarget>>& embed_cache_target() {
  // Never deleted, so it stays usable by threads that still run while the process exits.
  static auto* target = new PoisonLock<std::optional<EmbedCacheTarget>>();
  return *target;
}

PoisonLock<PassageVectors>& passage_vectors() {
  static auto* store = new PoisonLock<PassageVectors>();
  return *store;
}

std::uint64_t passage_digest(const KnowledgeIndex& index) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  for (const KnowledgePassage& p : index.passages) {
    for (unsigned char c : p.text) h = (h ^ c) * kPrime;
    // Marks the end of a passage, so that "ab", "c" and "a", "bc" hash different bytes; 0xFF never
    // occurs in valid UTF-8.
    h = (h ^ 0xFFu) * kPrime;
  }
  return h;
}

std::string encode_vector_cache(const PassageVectors& vectors, std::uint64_t digest,
                                std::uint64_t model_size) {
  // Every vector must have the length of the first: the header holds one dimension, and decoding
  // checks the file size against it.
  const std::size_t dimension = vectors.empty() ? 0 : vectors.front().size();
  std::string out(kMagic, sizeof kMagic);
  out.reserve(kVectorCacheHeaderSize + vectors.size() * dimension * 4);
  put_le<std::uint32_t>(out, kVersion);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(dimension));
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(vectors.size()));
  put_le<std::uint64_t>(out, digest);
  put_le<std::uint64_t>(out, model_size);
  for (const std::vector<float>& v : vectors)
    for (float x : v) put_le<std::uint32_t>(out, std::bit_cast<std::uint32_t>(x));
  return out;
}

std::optional<PassageVectors> decode_vector_cache(std::string_view file, std::uint32_t dimension,
                                                  std::uint32_t count, std::uint64_t digest,
                                                  std::uint64_t model_size) {
  if (file.size() < kVectorCacheHeaderSize) return std::nullopt;
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (get_le<std::uint32_t>(file, 4) != kVersion || get_le<std::uint32_t>(file, 8) != dimension ||
      get_le<std::uint32_t>(file, 12) != count || get_le<std::uint64_t>(file, 16) != digest ||
      get_le<std::uint64_t>(file, 24) != model_size)
    return std::nullopt;
  const std::uint64_t expected =
      kVectorCacheHeaderSize + std::uint64_t{count} * std::uint64_t{dimension} * 4;
  // Has to precede the reads, as get_le checks no bounds. Three vectors of dimension 2 need
  // exactly 32 + 3 * 2 * 4 = 56 bytes.
  if (file.size() != expected) return std::nullopt;
  PassageVectors vectors(count, std::vector<float>(dimension));
  std::size_t at = kVectorCacheHeaderSize;
  for (std::vector<float>& v : vectors)
    for (float& x : v) {
      x = std::bit_cast<float>(get_le<std::uint32_t>(file, at));
      at += 4;
    }
  return vectors;
}

}  // namespace velmora
