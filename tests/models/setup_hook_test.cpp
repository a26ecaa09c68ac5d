// The model steps of the set-up hook, in a process of their own because the
// llama backend is initialised once per process.
#include <gtest/gtest.h>
#include <llama.h>

#include <cstdlib>

#include "app/setup.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs setup_app on a data folder seeded with main.gguf and main.source, waits for the model job
// to report ready, then checks the renamed files, the two status events and the single exit hook.
// The second call must come last in the same process, because its expected error depends on the
// first call having succeeded.
TEST(SetupHook, InitialisesOnceMovesLegacyFilesAndStartsTheModelJob) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  testing::HttpServer server;
  ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
  auto app = testing::TestApp::create();
  const fs::path models = app->data_dir() / "models";
  testing::write_text(models / "main.gguf", testing::tiny_chat_model_bytes());
  testing::write_text(models / "main.source", R"({"tier":"small","file":"old.gguf"})");

  ASSERT_TRUE(setup_app(*app).ok());
  ASSERT_TRUE(app->wait_for_event(
      [](const testing::RecordedEvent& e) { return e.payload == R"({"state":"ready"})"; }));
  // Idling before the events are read lets a surplus status show up in the exact list comparison.
  app->wait_idle();
  std::vector<std::string> statuses;
  for (const auto& e : app->events_named("model-status")) statuses.push_back(e.payload);
  EXPECT_EQ(statuses, (std::vector<std::string>{R"({"state":"loading"})", R"({"state":"ready"})"}));
  EXPECT_TRUE(fs::exists(models / "model-s.gguf"));
  EXPECT_TRUE(fs::exists(models / "model-s.source"));
  EXPECT_FALSE(fs::exists(models / "main.gguf"));
  // Zero requests show that the model was loaded from the moved file and not fetched from the
  // server.
  EXPECT_EQ(server.requests("model-s.gguf"), 0);
  EXPECT_EQ(app->exit_hook_count(), 1);

  auto again = setup_app(*app);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "backend already initialized");
}

}  // namespace
}  // namespace velmora
