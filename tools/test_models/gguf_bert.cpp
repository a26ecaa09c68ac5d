/*
 * Builds a small BERT-style GGUF file in memory and hands it to write_gguf. The tokenizer entries
 * come from copy_tokenizer, the architecture keys are added on top, and a list of tensor specs
 * then drives allocation and filling. The keys and the specs are derived from the same options, so
 * a change to a dimension has to reach both. Tensor data lives in local buffers that the GGUF
 * context only points to, so the write has to happen before the function returns.
 */
#include "tools/test_models/gguf_bert.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "tools/test_models/gguf_common.h"
#include "tools/test_models/gguf_llama.h"

namespace velmora::test_models {

namespace fs = std::filesystem;

namespace {

struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};

}  // namespace

fs::path default_bert_vocab_path() {
  return fs::path(VELMORA_LLAMA_VOCAB_DIR) / "ggml-vocab-bert-bge.gguf";
}

Status write_tiny_bert(const fs::path& out, const TinyBertOptions& o) {
  // Besides being useless, zero layers would make the unsigned o.n_layer - 1 further down wrap
  // around.
  if (o.n_layer == 0) return make_error("a model needs at least one layer");
  // The zero test comes first because a modulo by zero is undefined.
  if (o.n_head == 0 || o.n_embd % o.n_head != 0)
    return make_error("n_embd must split into n_head heads");
  const fs::path vocab_path = o.vocab_path.empty() ? default_bert_vocab_path() : o.vocab_path;
  auto copy = copy_tokenizer(vocab_path);
  if (!copy) return std::move(copy).take_error();
  const std::int64_t n_vocab = copy->n_vocab;
  // Two token types are assumed when the vocabulary has no count of its own; the final number is
  // written back and also sizes token_types.weight.
  std::int64_t n_types = 2;
  if (std::int64_t id = gguf_find_key(copy->vocab.get(), "tokenizer.ggml.token_type_count");
      id >= 0)
    n_types = gguf_get_val_u32(copy->vocab.get(), id);
  GgufPtr ctx = std::move(copy->model);
  gguf_set_val_u32(ctx.get(), "tokenizer.ggml.token_type_count",
                   static_cast<std::uint32_t>(n_types));
  gguf_set_val_str(ctx.get(), "general.architecture", "bert");
  gguf_set_val_str(ctx.get(), "general.name", o.name.c_str());
  gguf_set_val_u32(ctx.get(), "general.file_type", 0);
  gguf_set_val_u32(ctx.get(), "bert.context_length", o.context_length);
  gguf_set_val_u32(ctx.get(), "bert.embedding_length", o.n_embd);
  gguf_set_val_u32(ctx.get(), "bert.feed_forward_length", o.n_ff);
  gguf_set_val_u32(ctx.get(), "bert.block_count", o.n_layer);
  gguf_set_val_u32(ctx.get(), "bert.attention.head_count", o.n_head);
  gguf_set_val_f32(ctx.get(), "bert.attention.layer_norm_epsilon", 1e-12f);
  gguf_set_val_bool(ctx.get(), "bert.attention.causal", false);
  gguf_set_val_u32(ctx.get(), "bert.pooling_type", 1);  // mean

  std::vector<TensorSpec> specs;
  // Biases are added with norm false even when they belong to a norm layer, so fill_random gives
  // them random values and not 1.
  auto add = [&](std::string name, std::int64_t ne0, std::int64_t ne1, int layer, bool norm) {
    specs.push_back({std::move(name), ne0, ne1, layer, norm});
  };
  const std::int64_t e = o.n_embd, ff = o.n_ff;
  add("token_embd.weight", e, n_vocab, -1, false);
  add("token_types.weight", e, n_types, -1, false);
  add("position_embd.weight", e, o.context_length, -1, false);
  add("token_embd_norm.weight", e, 1, -1, true);
  add("token_embd_norm.bias", e, 1, -1, false);
  for (std::uint32_t l = 0; l < o.n_layer; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    const int li = static_cast<int>(l);
    for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
      add(p + m + ".weight", e, e, li, false);
      add(p + m + ".bias", e, 1, li, false);
    }
    add(p + "attn_output_norm.weight", e, 1, li, true);
    add(p + "attn_output_norm.bias", e, 1, li, false);
    // ne0 is the input width and ne1 the output width. With the defaults ffn_up.weight has 64 rows
    // of 32 values, its bias has 64 values, and ffn_down swaps the two.
    add(p + "ffn_up.weight", e, ff, li, false);
    add(p + "ffn_up.bias", ff, 1, li, false);
    add(p + "ffn_down.weight", ff, e, li, false);
    add(p + "ffn_down.bias", e, 1, li, false);
    add(p + "layer_output_norm.weight", e, 1, li, true);
    add(p + "layer_output_norm.bias", e, 1, li, false);
  }

  // The context holds tensor headers only. Two layers give 5 + 2 * 16 = 37 specs, so there is room
  // for 45 headers.
  ggml_init_params gp{ggml_tensor_overhead() * (specs.size() + 8), nullptr, /*no_alloc=*/true};
  std::unique_ptr<ggml_context, GgmlFree> meta(ggml_init(gp));
  if (!meta) return make_error("ggml_init failed");
  std::vector<std::vector<float>> buffers;
  buffers.reserve(specs.size());
  for (const TensorSpec& s : specs) {
    ggml_tensor* t = s.ne1 == 1 ? ggml_new_tensor_1d(meta.get(), GGML_TYPE_F32, s.ne0)
                                : ggml_new_tensor_2d(meta.get(), GGML_TYPE_F32, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    auto& values = buffers.emplace_back(static_cast<std::size_t>(s.ne0 * s.ne1));
    fill_random(s, values, o.seed);
    // Runs after fill_random, which has just set this norm weight to 1. With two layers the match
    // is blk.1.layer_output_norm.weight; its bias keeps its random values and becomes the shared
    // output.
    if (o.constant_output &&
        s.name == "blk." + std::to_string(o.n_layer - 1) + ".layer_output_norm.weight")
      std::fill(values.begin(), values.end(), 0.0f);
    t->data = values.data();
    gguf_add_tensor(ctx.get(), t);
  }

  return write_gguf(ctx.get(), out);
}

}  // namespace velmora::test_models
