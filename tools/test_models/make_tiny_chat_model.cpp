// make_tiny_chat_model OUT.gguf [--seed N]: writes a tiny llama chat model
// with random weights and the Qwen2 tokenizer.
#include "tools/test_models/gguf_common.h"
#include "tools/test_models/gguf_llama.h"

int main(int argc, char** argv) {
  using namespace velmora::test_models;
  return model_maker_main(argc, argv, "make_tiny_chat_model", [](const char* out, auto seed) {
    TinyLlamaOptions options;
    options.seed = seed;
    return write_tiny_llama(out, options);
  });
}
