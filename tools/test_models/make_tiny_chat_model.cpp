// make_tiny_chat_model OUT.gguf [--seed N]: writes a tiny llama chat model
// with random weights and the Qwen2 tokenizer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/test_models/gguf_llama.h"

int main(int argc, char** argv) {
  velmora::test_models::TinyLlamaOptions options;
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
    std::fprintf(stderr, "usage: make_tiny_chat_model OUT.gguf [--seed N]\n");
    return 2;
  }
  auto status = velmora::test_models::write_tiny_llama(out, options);
  if (!status) {
    std::fprintf(stderr, "make_tiny_chat_model: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
