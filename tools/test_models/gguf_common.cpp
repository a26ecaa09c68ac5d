/*
 * Holds the steps the model writers share: starting a GGUF context from a vocabulary's tokenizer
 * entries, writing the finished context to disk, and parsing a maker's arguments. A writer calls
 * copy_tokenizer first, adds its own keys and tensors to the returned model context, and ends with
 * write_gguf.
 */
#include "tools/test_models/gguf_common.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora::test_models {

namespace fs = std::filesystem;

Result<TokenizerCopy> copy_tokenizer(const fs::path& vocab_path) {
  TokenizerCopy out;
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  out.vocab.reset(gguf_init_from_file(vocab_path.c_str(), params));
  if (!out.vocab) return make_error("cannot read vocabulary " + vocab_path.string());
  const std::int64_t tokens_id = gguf_find_key(out.vocab.get(), "tokenizer.ggml.tokens");
  if (tokens_id < 0) return make_error("no tokenizer.ggml.tokens in " + vocab_path.string());
  out.n_vocab = static_cast<std::int64_t>(gguf_get_arr_n(out.vocab.get(), tokens_id));

  out.model.reset(gguf_init_empty());
  // Copy every entry, then keep only the tokenizer ones.
  gguf_set_kv(out.model.get(), out.vocab.get());
  // Walks backwards because removing a key shifts the later ones down; the indexes still to be
  // visited stay valid.
  for (std::int64_t i = gguf_get_n_kv(out.model.get()) - 1; i >= 0; --i) {
    std::string key = gguf_get_key(out.model.get(), i);
    if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(out.model.get(), key.c_str());
  }
  return out;
}

Status write_gguf(gguf_context* model, const fs::path& out) {
  fs::path tmp = out;
  // The suffix is appended to the full name, so the temporary file sits in the same directory and
  // the rename stays within one file system.
  tmp += ".tmp";
  if (!gguf_write_to_file(model, tmp.c_str(), /*only_meta=*/false))
    return make_error("cannot write " + tmp.string());
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec)
    return make_error("rename(" + tmp.string() + " -> " + out.string() + "): " + ec.message());
  return {};
}

int model_maker_main(int argc, char** argv, const char* name,
                     const std::function<Status(const char* out, std::uint64_t seed)>& write) {
  const char* out = nullptr;
  std::uint64_t seed = 1;
  bool usage = false;
  // A trailing --seed without a value, an unknown option or a second output name all end in the
  // usage text and exit code 2; a failed write returns 1.
  for (int i = 1; i < argc && !usage; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!out && !arg.empty() && arg[0] != '-')
      out = argv[i];
    else
      usage = true;
  }
  if (usage || !out) {
    std::fprintf(stderr, "usage: %s OUT.gguf [--seed N]\n", name);
    return 2;
  }
  auto status = write(out, seed);
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", name, status.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace velmora::test_models
