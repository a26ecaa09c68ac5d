/*
 * Builds a small llama-style GGUF file and supplies the random filler that the BERT writer uses
 * too. write_tiny_llama validates the head counts, takes the tokenizer from copy_tokenizer, sets
 * the architecture keys and lists the tensors. Each tensor is then filled as 32-bit floats, by the
 * caller's callback or by fill_random, and stored as F16 or F32. The encoded buffers have to
 * outlive the final write_gguf call, which reads the data through the tensor pointers.
 */
#include "tools/test_models/gguf_llama.h"

#include "tools/test_models/gguf_common.h"

#include <ggml.h>
#include <gguf.h>

#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::test_models {

namespace fs = std::filesystem;

namespace {

struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
using GgmlPtr = std::unique_ptr<ggml_context, GgmlFree>;

// 64-bit FNV-1a; the start value h is a parameter so that a seed can be mixed in. The
// multiplication wraps modulo 2^64 by design of the hash.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

fs::path default_qwen2_vocab_path() {
  return fs::path(VELMORA_LLAMA_VOCAB_DIR) / "ggml-vocab-qwen2.gguf";
}

void fill_random(const TensorSpec& spec, std::span<float> data, std::uint64_t seed) {
  if (spec.is_norm) {
    for (float& v : data) v = 1.0f;
    return;
  }
  // Each tensor gets its own generator, so adding or reordering tensors leaves the values of the
  // others unchanged. Seed 0 starts the hash at 1, seed 1 at 0x9E3779B97F4A7C16. The standard
  // fixes the engine's output but not the distribution's algorithm, so exact values can differ
  // between standard libraries.
  std::mt19937_64 rng(fnv1a(spec.name, seed * 0x9E3779B97F4A7C15ull + 1));
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  for (float& v : data) v = dist(rng);
}

Result<std::uint32_t> vocab_size(const fs::path& vocab_path) {
  auto copy = copy_tokenizer(vocab_path);
  if (!copy) return std::move(copy).take_error();
  return static_cast<std::uint32_t>(copy->n_vocab);
}

Status write_tiny_llama(const fs::path& out, const TinyLlamaOptions& o) {
  // Zero counts are tested before the modulos that divide by them. The defaults pass: 64 % 4 and 4
  // % 2 are both 0.
  if (o.n_head == 0 || o.n_head_kv == 0 || o.n_embd % o.n_head != 0 || o.n_head % o.n_head_kv != 0)
    return make_error("n_embd must split into n_head heads and n_head into n_head_kv groups");
  const fs::path vocab_path = o.vocab_path.empty() ? default_qwen2_vocab_path() : o.vocab_path;
  auto copy = copy_tokenizer(vocab_path);
  if (!copy) return std::move(copy).take_error();
  const std::int64_t n_vocab = copy->n_vocab;
  GgufPtr ctx = std::move(copy->model);

  const std::uint32_t head_dim = o.n_embd / o.n_head;
  gguf_set_val_str(ctx.get(), "general.architecture", "llama");
  gguf_set_val_str(ctx.get(), "general.name", o.name.c_str());
  // 0 means all F32 and 1 mostly F16; this has to agree with the tensor types chosen in the loop
  // below.
  gguf_set_val_u32(ctx.get(), "general.file_type", o.f32_matrices ? 0 : 1);
  gguf_set_val_u32(ctx.get(), "llama.context_length", o.context_length);
  gguf_set_val_u32(ctx.get(), "llama.embedding_length", o.n_embd);
  gguf_set_val_u32(ctx.get(), "llama.block_count", o.n_layer);
  gguf_set_val_u32(ctx.get(), "llama.feed_forward_length", o.n_ff);
  gguf_set_val_u32(ctx.get(), "llama.attention.head_count", o.n_head);
  gguf_set_val_u32(ctx.get(), "llama.attention.head_count_kv", o.n_head_kv);
  gguf_set_val_u32(ctx.get(), "llama.rope.dimension_count", head_dim);
  gguf_set_val_u32(ctx.get(), "llama.vocab_size", static_cast<std::uint32_t>(n_vocab));
  gguf_set_val_f32(ctx.get(), "llama.rope.freq_base", 10000.0f);
  gguf_set_val_f32(ctx.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);

  std::vector<TensorSpec> specs;
  auto add = [&](std::string name, std::int64_t ne0, std::int64_t ne1, int layer, bool norm) {
    specs.push_back({std::move(name), ne0, ne1, layer, norm});
  };
  // With the defaults head_dim is 16, so q is 16 * 4 = 64 and kv is 16 * 2 = 32: keys and values
  // are narrower because two heads share each group.
  const std::int64_t e = o.n_embd, q = std::int64_t(head_dim) * o.n_head,
                     kv = std::int64_t(head_dim) * o.n_head_kv, ff = o.n_ff;
  add("token_embd.weight", e, n_vocab, -1, false);
  add("output_norm.weight", e, 1, -1, true);
  if (o.separate_output) add("output.weight", e, n_vocab, -1, false);
  for (std::uint32_t l = 0; l < o.n_layer; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    const int li = static_cast<int>(l);
    add(p + "attn_norm.weight", e, 1, li, true);
    add(p + "attn_q.weight", e, q, li, false);
    add(p + "attn_k.weight", e, kv, li, false);
    add(p + "attn_v.weight", e, kv, li, false);
    add(p + "attn_output.weight", q, e, li, false);
    add(p + "ffn_norm.weight", e, 1, li, true);
    add(p + "ffn_gate.weight", e, ff, li, false);
    add(p + "ffn_down.weight", ff, e, li, false);
    add(p + "ffn_up.weight", e, ff, li, false);
  }

  ggml_init_params gp{ggml_tensor_overhead() * (specs.size() + 8), nullptr, /*no_alloc=*/true};
  GgmlPtr meta(ggml_init(gp));
  if (!meta) return make_error("ggml_init failed");
  std::vector<std::vector<std::uint8_t>> buffers;
  buffers.reserve(specs.size());
  std::vector<float> values;
  for (const TensorSpec& s : specs) {
    // Norm weights stay F32 whatever f32_matrices says.
    const bool f16 = !s.is_norm && !o.f32_matrices;
    ggml_tensor* t =
        s.ne1 == 1 && s.is_norm
            ? ggml_new_tensor_1d(meta.get(), GGML_TYPE_F32, s.ne0)
            : ggml_new_tensor_2d(meta.get(), f16 ? GGML_TYPE_F16 : GGML_TYPE_F32, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    // The scratch vector is reused, so it is zeroed for each tensor; a filler may set just the
    // entries it cares about.
    values.assign(static_cast<std::size_t>(s.ne0 * s.ne1), 0.0f);
    if (o.fill)
      o.fill(s, values);
    else
      fill_random(s, values, o.seed);
    // Sized by the stored type: blk.0.attn_k.weight has 64 * 32 = 2048 values by default, which
    // take 4096 bytes as F16 and 8192 as F32.
    auto& buf = buffers.emplace_back(ggml_nbytes(t));
    if (f16)
      ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(buf.data()),
                            static_cast<std::int64_t>(values.size()));
    else
      std::memcpy(buf.data(), values.data(), buf.size());
    // The no_alloc context gave the tensor no storage, so its data pointer is set here, before the
    // tensor is added to the model.
    t->data = buf.data();
    gguf_add_tensor(ctx.get(), t);
  }

  return write_gguf(ctx.get(), out);
}

}  // namespace velmora::test_models
