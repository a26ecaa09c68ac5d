// make_tiny_embed_model OUT.gguf [--seed N]: writes a tiny BERT embedding
// model (mean pooling) with random weights and the bge vocabulary.
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/gguf_common.h"

int main(int argc, char** argv) {
  using namespace velmora::test_models;
  return model_maker_main(argc, argv, "make_tiny_embed_model", [](const char* out, auto seed) {
    TinyBertOptions options;
    options.seed = seed;
    return write_tiny_bert(out, options);
  });
}
