// make_tiny_embed_model OUT.gguf [--seed N]: writes a tiny BERT embedding
// model (mean pooling) with random weights and the bge vocabulary.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/test_models/gguf_bert.h"

int main(int argc, char** argv) {
  velmora::test_models::TinyBertOptions options;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!out && !arg.empty() && arg[0] != '-') {
      out = argv[i];
    } else {
      out = nullptr;
      break;
    }
  }
  if (!out) {
    std::fprintf(stderr, "usage: make_tiny_embed_model OUT.gguf [--seed N]\n");
    return 2;
  }
  auto status = velmora::test_models::write_tiny_bert(out, options);
  if (!status) {
    std::fprintf(stderr, "make_tiny_embed_model: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
