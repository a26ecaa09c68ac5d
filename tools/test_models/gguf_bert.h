// Writes tiny BERT-architecture GGUF embedding models for tests: a few narrow
// layers with random weights, mean pooling, and the real WordPiece vocabulary
// of bge (ggml-vocab-bert-bge.gguf of the llama.cpp install).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace velmora::test_models {

struct TinyBertOptions {
  std::uint32_t n_layer = 2;
  std::uint32_t n_embd = 32;
  std::uint32_t n_head = 2;
  std::uint32_t n_ff = 64;
  std::uint32_t context_length = 512;
  std::uint64_t seed = 1;
  std::string name = "velmora-tiny-embed";
  // The last layer's output norm gets weight 0, so every text embeds to the
  // same vector (its bias): every similarity is 1.
  bool constant_output = false;
  // Vocabulary file whose tokenizer.* entries are copied; empty: the bge
  // vocabulary of the llama.cpp install (default_bert_vocab_path()).
  std::filesystem::path vocab_path;
};

std::filesystem::path default_bert_vocab_path();

// Writes the model to `out` (through a temporary name). Failure texts name the step.
Status write_tiny_bert(const std::filesystem::path& out, const TinyBertOptions& options);

}  // namespace velmora::test_models
