// Writes tiny llama-architecture GGUF chat models for tests: a few small
// layers, weights chosen by a callback (random from a seed by default) and the
// real Qwen2 tokenizer, so ChatML markers are special tokens and <|im_end|>
// ends generation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/result.h"

namespace velmora::test_models {

// One tensor of the model as the filler sees it. Data is row-major in ggml's
// order: `ne0` values per row (the inner dimension), `ne1` rows.
struct TensorSpec {
  std::string name;  // e.g. "token_embd.weight", "blk.0.attn_q.weight"
  std::int64_t ne0 = 0;
  std::int64_t ne1 = 1;
  int layer = -1;  // block index, -1 for tensors outside the blocks
  bool is_norm = false;
};

using TensorFiller = std::function<void(const TensorSpec& spec, std::span<float> data)>;

struct TinyLlamaOptions {
  std::uint32_t n_layer = 2;
  std::uint32_t n_embd = 64;
  std::uint32_t n_head = 4;
  std::uint32_t n_head_kv = 2;
  std::uint32_t n_ff = 128;
  std::uint32_t context_length = 4096;
  std::uint64_t seed = 1;
  // Writes "output.weight"; without it the output shares token_embd.
  bool separate_output = false;
  // Store the large matrices as 32-bit floats instead of 16-bit ones.
  bool f32_matrices = false;
  std::string name = "velmora-tiny-chat";
  // Vocabulary file whose tokenizer.* entries are copied; empty: the Qwen2
  // vocabulary of the llama.cpp install (default_qwen2_vocab_path()).
  std::filesystem::path vocab_path;
  // Chooses every tensor's values; empty: fill_random with `seed`.
  TensorFiller fill;
};

// The Qwen2 vocabulary file of the llama.cpp install used by the build.
std::filesystem::path default_qwen2_vocab_path();

// Uniform values in [-0.1, 0.1] derived from the seed and the tensor's name
// (so the order of calls does not matter); norm weights are 1.
void fill_random(const TensorSpec& spec, std::span<float> data, std::uint64_t seed);

// Number of tokens in the vocabulary file, or an error.
Result<std::uint32_t> vocab_size(const std::filesystem::path& vocab_path);

// Writes the model to `out` (replacing it). Failure texts name the step.
Status write_tiny_llama(const std::filesystem::path& out, const TinyLlamaOptions& options);

}  // namespace velmora::test_models
