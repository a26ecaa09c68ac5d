// What llama.cpp and ggml write to stderr: a start that loads the tiny chat
// model prints none of the loader's informational lines, warnings and errors
// still pass, and VELMORA_LLAMA_LOG=1 lets everything through. In a process
// of its own, since the backend is initialised once per process and the
// logger is process-wide.
#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/setup.h"
#include "models/llama_log.h"
#include "models/llama_slots.h"
#include "models/provisioning.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Sends the process's stderr into a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(file_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~CapturedStderr() { restore(); }
  // Everything written so far; stderr is the process's own again.
  std::string text() {
    restore();
    return testing::file_text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  testing::TempDir dir_;
  fs::path file_ = dir_ / "stderr.txt";
  int saved_ = -1;
};

// Lines of llama.cpp's loader that a load of any model prints at info level.
const char* const kInfoLines[] = {
    "llama_model_loader: - kv", "print_info: ", "load_tensors: ", "create_tensor: loading tensor"};

// Sends one message of `level` through the logger that llama.cpp (or ggml)
// now uses, as their own code does; `get` reads that library's logger.
void log_through(void (*get)(ggml_log_callback*, void**), ggml_log_level level, const char* text) {
  ggml_log_callback cb = nullptr;
  void* data = nullptr;
  get(&cb, &data);
  ASSERT_NE(cb, nullptr);
  cb(level, text, data);
}
void log_through_llama(ggml_log_level level, const char* text) {
  log_through(llama_log_get, level, text);
}
void log_through_ggml(ggml_log_level level, const char* text) {
  log_through(ggml_log_get, level, text);
}

TEST(LlamaLog, AStartThatLoadsTheModelPrintsNoInfoLinesButWarningsAndErrorsPass) {
  ::unsetenv(kLlamaLogVariable);
  testing::HttpServer server;  // has nothing: the voice and embedding downloads fail quietly
  ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
  auto app = testing::TestApp::create();
  testing::write_text(app->data_dir() / "models" / "model-s.gguf",
                      testing::tiny_chat_model_bytes());
  std::ofstream(app->data_dir() / "settings.json") << R"({"modelTier":"small"})";

  CapturedStderr err;
  ASSERT_TRUE(setup_app(*app).ok());
  ASSERT_TRUE(app->wait_for_event(
      [](const testing::RecordedEvent& e) { return e.payload == R"({"state":"ready"})"; }));
  app->wait_idle();
  // A file that is not there: llama.cpp reports it as an error.
  auto missing = load_chat_model_file(app->data_dir() / "models" / "missing.gguf");
  EXPECT_FALSE(missing);
  log_through_llama(GGML_LOG_LEVEL_WARN, "llama warning: first part");
  log_through_llama(GGML_LOG_LEVEL_CONT, ", continued\n");
  log_through_ggml(GGML_LOG_LEVEL_WARN, "ggml warning\n");
  log_through_llama(GGML_LOG_LEVEL_INFO, "llama info: first part");
  log_through_llama(GGML_LOG_LEVEL_CONT, ", continued info\n");
  log_through_ggml(GGML_LOG_LEVEL_DEBUG, "ggml debug\n");
  const std::string text = err.text();

  for (const char* line : kInfoLines) EXPECT_EQ(text.find(line), std::string::npos) << line << text;
  // The tiny model's vocabulary makes the loader warn; the warning is kept.
  EXPECT_NE(text.find("control-looking token"), std::string::npos) << text;
  EXPECT_NE(text.find("failed to open GGUF file '" +
                      (app->data_dir() / "models" / "missing.gguf").string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("llama warning: first part, continued\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ggml warning\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("llama info"), std::string::npos) << text;
  EXPECT_EQ(text.find("ggml debug"), std::string::npos) << text;
}

TEST(LlamaLog, TheVariableLetsTheLoadersInfoLinesThrough) {
  ::setenv(kLlamaLogVariable, "1", 1);
  (void)init_llama_backend();  // installs the handler when this test runs alone
  install_llama_log_handler();
  testing::TempDir dir;
  testing::write_text(dir / "model.gguf", testing::tiny_chat_model_bytes());

  CapturedStderr err;
  auto model = load_chat_model_file(dir / "model.gguf");
  ASSERT_TRUE(model) << model.error();
  log_through_ggml(GGML_LOG_LEVEL_DEBUG, "ggml debug\n");
  const std::string text = err.text();
  ::unsetenv(kLlamaLogVariable);
  install_llama_log_handler();

  for (const char* line : kInfoLines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_NE(text.find("ggml debug\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora
