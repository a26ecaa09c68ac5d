// Text embedding with the local embedding model: the process-wide slot of
// the loaded model and one normalised vector per text. Queries and passages
// get the E5 prefixes "query: " and "passage: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/poison_lock.h"
#include "models/llama_slots.h"

namespace velmora {

// The embedding model. Its lock is held for the whole of one embedding, so
// embeddings never run in parallel; a poisoned slot counts as empty.
PoisonLock<LlamaModelPtr>& embed_model_slot();

// True when the slot holds a model (false when poisoned).
bool embed_model_loaded();

// The loaded model's embedding width, read under the slot's lock; nothing
// when the slot is empty or poisoned.
std::optional<std::uint32_t> embed_model_width();

// The unit-length embedding of "query: " + text (is_query) or
// "passage: " + text, from at most the first 512 tokens with mean pooling;
// nothing without a model or when tokenizing, the context or decoding fails.
std::optional<std::vector<float>> embed_with_prefix(std::string_view text, bool is_query);

// What retrieval needs from the embedding model. The default source is the
// slot above; tests supply their own vectors.
class EmbeddingSource {
 public:
  virtual ~EmbeddingSource() = default;
  virtual bool loaded() = 0;
  virtual std::optional<std::uint32_t> width() = 0;
  virtual std::optional<std::vector<float>> embed(std::string_view text, bool is_query) = 0;
};

// The source backed by embed_model_slot().
EmbeddingSource& model_embeddings();

}  // namespace velmora
