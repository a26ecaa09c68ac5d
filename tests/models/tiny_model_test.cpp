// The tiny chat model maker: the file loads in llama.cpp, keeps the Qwen2
// tokenizer's ChatML markers as special tokens, ends on <|im_end|> and
// generates with the chosen weights.
#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/test_models/gguf_llama.h"

namespace velmora::test_models {
namespace {

namespace fs = std::filesystem;

// Writes small GGUF models with write_tiny_llama, loads them through llama.cpp and checks their
// tokenizer, their greedy output and the files left behind. The backend is started once for the
// suite, before any model is loaded. Each test works in its own temporary folder, named after the
// process id and the test so that parallel runs do not collide, and the folder is removed
// afterwards. A model returned by load belongs to the test, which must free it.
class TinyModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-tiny-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Keeps all layers on the CPU, so no GPU is needed. Gives null when the file cannot be loaded.
  static llama_model* load(const fs::path& p) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    return llama_model_load_from_file(p.c_str(), mp);
  }

  // The last two flags add no special tokens but do parse markers in the text, so "<|im_end|>"
  // becomes one token instead of several pieces. A negative count, which llama.cpp returns when
  // the buffer is too small, becomes an empty list.
  static std::vector<llama_token> tokenize(const llama_vocab* v, const std::string& text) {
    std::vector<llama_token> toks(text.size() + 8);
    int n = llama_tokenize(v, text.data(), static_cast<int>(text.size()), toks.data(),
                           static_cast<int>(toks.size()), false, true);
    toks.resize(n > 0 ? n : 0);
    return toks;
  }

  // Greedy tokens after `prompt`.
  static std::vector<llama_token> generate(llama_model* m, const std::string& prompt, int n) {
    const llama_vocab* v = llama_model_get_vocab(m);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_batch = 64;
    cp.n_threads = 2;
    llama_context* c = llama_init_from_model(m, cp);
    EXPECT_NE(c, nullptr);
    std::vector<llama_token> toks = tokenize(v, prompt), out;
    llama_sampler* greedy = llama_sampler_init_greedy();
    llama_token next = 0;
    // The batch points into toks without copying, so toks must stay alive and unchanged until it
    // is decoded. The whole prompt goes into one decode call and so has to fit the 64 tokens of
    // n_batch.
    llama_batch batch = llama_batch_get_one(toks.data(), static_cast<int>(toks.size()));
    for (int i = 0; i < n; ++i) {
      // A failed decode ends the loop early, so callers check the size of the result to notice it.
      if (llama_decode(c, batch) != 0) break;
      next = llama_sampler_sample(greedy, c, -1);
      out.push_back(next);
      // This batch points at next, which is declared outside the loop so that it still exists when
      // the following round decodes it.
      batch = llama_batch_get_one(&next, 1);
    }
    llama_sampler_free(greedy);
    llama_free(c);
    return out;
  }

  fs::path dir_;
};

TEST_F(TinyModel, LoadsWithChatMlTokenizerAndGenerates) {
  TinyLlamaOptions o;
  o.seed = 7;
  ASSERT_TRUE(write_tiny_llama(dir_ / "tiny.gguf", o).ok());
  EXPECT_FALSE(fs::exists(dir_ / "tiny.gguf.tmp"));
  llama_model* m = load(dir_ / "tiny.gguf");
  ASSERT_NE(m, nullptr);
  const llama_vocab* v = llama_model_get_vocab(m);
  EXPECT_EQ(llama_vocab_n_tokens(v), 151936);
  EXPECT_EQ(llama_model_n_embd(m), 64);

  auto im_start = tokenize(v, "<|im_start|>");
  auto im_end = tokenize(v, "<|im_end|>");
  ASSERT_EQ(im_start.size(), 1u);
  ASSERT_EQ(im_end.size(), 1u);
  EXPECT_TRUE(llama_vocab_is_eog(v, im_end[0]));
  EXPECT_FALSE(llama_vocab_is_eog(v, im_start[0]));

  auto out = generate(m, "<|im_start|>user\nПривет<|im_end|>\n<|im_start|>assistant\n", 4);
  EXPECT_EQ(out.size(), 4u);
  llama_model_free(m);
}

TEST_F(TinyModel, SameSeedSameFileOtherSeedOtherWeights) {
  TinyLlamaOptions a, b;
  a.seed = b.seed = 11;
  ASSERT_TRUE(write_tiny_llama(dir_ / "a.gguf", a).ok());
  ASSERT_TRUE(write_tiny_llama(dir_ / "b.gguf", b).ok());
  // b.gguf is already written with seed 11, so only c.gguf gets the new seed.
  b.seed = 12;
  ASSERT_TRUE(write_tiny_llama(dir_ / "c.gguf", b).ok());
  auto bytes = [](const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    FILE* f = std::fopen(p.c_str(), "rb");
    EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(bytes(dir_ / "a.gguf"), bytes(dir_ / "b.gguf"));
  EXPECT_NE(bytes(dir_ / "a.gguf"), bytes(dir_ / "c.gguf"));
}

// A filler that zeroes the blocks and makes the output prefer one token shows
// that callers steer what greedy decoding picks.
TEST_F(TinyModel, FillerChoosesTheWeights) {
  const llama_token target = 151645;  // <|im_end|>
  TinyLlamaOptions o;
  o.separate_output = true;
  o.f32_matrices = true;
  // With the blocks zeroed, each token's embedding passes through them unchanged: a single 1 at
  // column row % ne0, for example column 29 for row 151645 at width 64. Norm weights must be 1, as
  // zeros would wipe that out. Only the target's output row is non-zero, so its score is positive
  // while all others are 0, whatever the prompt.
  o.fill = [&](const TensorSpec& s, std::span<float> d) {
    std::fill(d.begin(), d.end(), 0.0f);
    if (s.is_norm) std::fill(d.begin(), d.end(), 1.0f);
    if (s.name == "token_embd.weight")
      for (std::int64_t row = 0; row < s.ne1; ++row) d[row * s.ne0 + row % s.ne0] = 1.0f;
    if (s.name == "output.weight")
      for (std::int64_t k = 0; k < s.ne0; ++k) d[target * s.ne0 + k] = 1.0f;
  };
  ASSERT_TRUE(write_tiny_llama(dir_ / "s.gguf", o).ok());
  llama_model* m = load(dir_ / "s.gguf");
  ASSERT_NE(m, nullptr);
  auto out = generate(m, "hello world", 2);
  // Two tokens are expected even though the first ends a reply, because generate does not stop at
  // an end token.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], target);
  llama_model_free(m);
}

// The error has to name the vocabulary path, and a failed write must leave no model file at the
// destination.
TEST_F(TinyModel, MissingVocabularyIsAnError) {
  TinyLlamaOptions o;
  o.vocab_path = dir_ / "absent.gguf";
  auto s = write_tiny_llama(dir_ / "x.gguf", o);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("absent.gguf"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.gguf"));
}

}  // namespace
}  // namespace velmora::test_models
