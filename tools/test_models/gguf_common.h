// Pieces shared by the test-model writers: the tokenizer copied from a
// vocabulary file, writing through a temporary name, and the makers' command line.
#pragma once

#include <gguf.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.h"

namespace velmora::test_models {

struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

struct TokenizerCopy {
  GgufPtr vocab;  // the vocabulary file, metadata only
  GgufPtr model;  // a new model context holding its tokenizer.* entries
  std::int64_t n_vocab = 0;
};

// Reads `vocab_path` and starts a model context with its tokenizer entries.
Result<TokenizerCopy> copy_tokenizer(const std::filesystem::path& vocab_path);

// Writes the model under "<out>.tmp", then renames it to `out`, so a reader
// never sees half a model.
Status write_gguf(gguf_context* model, const std::filesystem::path& out);

// main() of a maker: "NAME OUT.gguf [--seed N]" calls write(out, seed).
int model_maker_main(int argc, char** argv, const char* name,
                     const std::function<Status(const char* out, std::uint64_t seed)>& write);

}  // namespace velmora::test_models
