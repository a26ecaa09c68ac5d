/*
 * Turns a list of tokens into a one-layer llama model that replays it under greedy decoding.
 * ScriptVocabulary loads only the vocabulary and maps between text and token ids;
 * write_scripted_chat_model links the start token and the script into a chain of "token leads to
 * token" steps. Each source token gets a hidden dimension of its own, set in its embedding row and
 * read back by the output row of its successor. All other matrices are zero, so the next token
 * depends on the current token alone, not on its position or the earlier text.
 */
#include "tools/test_models/scripted_chat_model.h"

#include <gguf.h>
#include <llama.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "tools/test_models/gguf_llama.h"

namespace velmora::test_models {

namespace fs = std::filesystem;

namespace {

// Width of the hidden state, and so also the limit on distinct source tokens. A one-hot vector of
// 64 values has a root mean square of 1/8, which is why normalizing turns its 1 into 8. It must
// stay divisible by the head count set below.
constexpr std::uint32_t kEmbd = 64;
// Output weight of a scripted step; the normalized one-hot hidden state is 8,
// so the chosen token's logit is 32 and every other one is 0.
constexpr float kStrength = 4.0f;

// Copies the vocabulary file with the given tokens' type set to "unused".
Status write_silenced_vocab(const fs::path& from, const fs::path& to,
                            const std::vector<std::int32_t>& silent) {
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* src = gguf_init_from_file(from.c_str(), params);
  if (!src) return make_error("cannot read vocabulary " + from.string());
  gguf_context* dst = gguf_init_empty();
  gguf_set_kv(dst, src);
  Status status;
  const std::int64_t id = gguf_find_key(src, "tokenizer.ggml.token_type");
  // The element type is checked before the raw array is read as int32 values.
  if (id < 0 || gguf_get_arr_type(src, id) != GGUF_TYPE_INT32) {
    status = make_error("no tokenizer.ggml.token_type in " + from.string());
  } else {
    const auto n = gguf_get_arr_n(src, id);
    const auto* types = static_cast<const std::int32_t*>(gguf_get_arr_data(src, id));
    std::vector<std::int32_t> patched(types, types + n);
    // Ids outside the vocabulary are skipped, not reported.
    for (std::int32_t t : silent)
      if (t >= 0 && static_cast<std::size_t>(t) < patched.size())
        patched[t] = LLAMA_TOKEN_TYPE_UNUSED;
    gguf_set_arr_data(dst, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, patched.data(),
                      patched.size());
    if (!gguf_write_to_file(dst, to.c_str(), /*only_meta=*/false))
      status = make_error("cannot write " + to.string());
  }
  // Both contexts are raw pointers, so the success and error branches meet here to free them.
  gguf_free(dst);
  gguf_free(src);
  return status;
}

}  // namespace

Result<std::shared_ptr<ScriptVocabulary>> ScriptVocabulary::load(const fs::path& vocab_path) {
  std::shared_ptr<ScriptVocabulary> v(new ScriptVocabulary());
  v->path_ = vocab_path.empty() ? default_qwen2_vocab_path() : vocab_path;
  llama_model_params mp = llama_model_default_params();
  // Loads the tokenizer without any weights, so a vocabulary file that has no tensors is enough.
  mp.vocab_only = true;
  mp.n_gpu_layers = 0;
  v->model_ = llama_model_load_from_file(v->path_.c_str(), mp);
  if (!v->model_) return make_error("cannot load vocabulary " + v->path_.string());
  return v;
}

ScriptVocabulary::~ScriptVocabulary() {
  if (model_) llama_model_free(model_);
}

std::vector<std::int32_t> ScriptVocabulary::tokenize(std::string_view text) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  // The flags after the buffer size add no start or end token but do parse special ones, so
  // "<|im_end|>" can come back as one id. A negative count, meaning the buffer was too small,
  // gives an empty result.
  std::vector<llama_token> out(text.size() + 8);
  int n = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), out.data(),
                         static_cast<int>(out.size()), false, true);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string ScriptVocabulary::piece(std::int32_t token) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  std::string buf(64, '\0');
  int n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int>(buf.size()), 0, true);
  // A negative result is the size needed: -80 means the piece has 80 bytes, so the buffer grows
  // and the call is repeated.
  if (n < 0) {
    buf.resize(static_cast<std::size_t>(-n));
    n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int>(buf.size()), 0, true);
  }
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

Result<std::int32_t> ScriptVocabulary::token_for_piece(std::string_view bytes) const {
  if (bytes.empty()) return make_error("no token renders as nothing");
  // A piece that is one token of its own tokenizes to it.
  auto toks = tokenize(bytes);
  // The single token must also render back to the same bytes, since a tokenizer may normalize its
  // input.
  if (toks.size() == 1 && piece(toks[0]) == bytes) return toks[0];
  // Otherwise (e.g. a single byte of a longer character) search by rendering;
  // byte-level vocabularies keep their single bytes among the first ids.
  for (std::int32_t t = 0; t < size(); ++t)
    if (piece(t) == bytes) return t;
  return make_error("no token renders as \"" + std::string(bytes) + "\"");
}

std::int32_t ScriptVocabulary::end_of_turn() const {
  auto toks = tokenize("<|im_end|>");
  // -1 when the marker does not parse to exactly one token; write_scripted_chat_model refuses such
  // a vocabulary if the script wants an end.
  return toks.size() == 1 ? toks[0] : -1;
}

std::int32_t ScriptVocabulary::size() const {
  return llama_vocab_n_tokens(llama_model_get_vocab(model_));
}

Result<std::vector<std::int32_t>> tokens_for_pieces(const ScriptVocabulary& vocab,
                                                    const std::vector<std::string>& pieces) {
  std::vector<std::int32_t> out;
  for (const auto& p : pieces) {
    auto t = vocab.token_for_piece(p);
    if (!t) return std::move(t).take_error();
    out.push_back(*t);
  }
  return out;
}

Status write_scripted_chat_model(const fs::path& out, const ScriptVocabulary& vocab,
                                 const ChatScript& script) {
  auto start = vocab.tokenize(script.start_text);
  if (start.empty()) return make_error("the start text has no tokens");
  // Only the last token of the start text matters. If it is S and the script is A, B with end
  // token E, the chain is S, A, B, E and the steps are S to A in dimension 0, A to B in 1 and B to
  // E in 2.
  std::vector<std::int32_t> chain{start.back()};
  chain.insert(chain.end(), script.tokens.begin(), script.tokens.end());
  if (script.end_of_turn) {
    if (vocab.end_of_turn() < 0) return make_error("the vocabulary has no <|im_end|> token");
    chain.push_back(vocab.end_of_turn());
  }

  // source token -> (hidden dimension, next token)
  std::map<std::int32_t, std::pair<std::uint32_t, std::int32_t>> steps;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const std::int32_t from = chain[i], to = chain[i + 1];
    if (from < 0 || from >= vocab.size() || to < 0 || to >= vocab.size())
      return make_error("token outside the vocabulary in the script");
    auto it = steps.find(from);
    // A repeated token is fine if it leads to the same successor. The script A, B, A ending in E
    // fails, because A would have to lead to both B and E.
    if (it != steps.end()) {
      if (it->second.second != to)
        return make_error("token " + std::to_string(from) + " would lead to two different tokens");
      continue;
    }
    // Tested after the lookup, so a repeated token does not count against the limit; dimensions
    // run from 0 to 63.
    if (steps.size() == kEmbd)
      return make_error("at most " + std::to_string(kEmbd) + " distinct tokens may lead somewhere");
    const auto dim = static_cast<std::uint32_t>(steps.size());
    steps.emplace(from, std::make_pair(dim, to));
  }

  TinyLlamaOptions o;
  o.n_layer = 1;
  o.n_embd = kEmbd;
  o.n_head = 4;
  o.n_head_kv = 2;
  o.n_ff = 64;
  o.separate_output = true;
  o.vocab_path = vocab.path();
  fs::path silenced;
  if (!script.silent_tokens.empty()) {
    // Differs from the "<out>.tmp" name that write_gguf uses, so the two temporary files cannot
    // collide. The patched copy keeps every token id and changes only types.
    silenced = out;
    silenced += ".vocab.tmp";
    if (auto s = write_silenced_vocab(vocab.path(), silenced, script.silent_tokens); !s) return s;
    o.vocab_path = silenced;
  }
  o.name = "velmora-scripted-chat";
  o.fill = [&](const TensorSpec& s, std::span<float> d) {
    // Zero attention and feed-forward weights add nothing to the residual stream, so the embedding
    // reaches the output norm unchanged. A token without a step keeps a zero row and gives
    // all-zero logits.
    std::fill(d.begin(), d.end(), s.is_norm ? 1.0f : 0.0f);
    if (s.name == "token_embd.weight") {
      // Rows are indexed by token: token 5 with dimension 2 sets entry 5 * 64 + 2 = 322. The
      // output matrix uses the same layout, but with the successor's row.
      for (const auto& [from, step] : steps) d[from * s.ne0 + step.first] = 1.0f;
    } else if (s.name == "output.weight") {
      for (const auto& [from, step] : steps) d[step.second * s.ne0 + step.first] = kStrength;
    }
  };
  // The result is held until the patched vocabulary is removed, so cleanup also runs after a
  // failed write and its own error does not replace the status.
  Status written = write_tiny_llama(out, o);
  if (!silenced.empty()) {
    std::error_code ec;
    fs::remove(silenced, ec);
  }
  return written;
}

}  // namespace velmora::test_models
