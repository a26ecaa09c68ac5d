// The real application under the X display of the test run, driven through
// WebKitWebDriver, while its first start downloads the chat model slowly from
// a local server: a reload asked for meanwhile waits for the download without
// holding up the window, which goes on answering the page.
#include <gtest/gtest.h>
#include <llama.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/models/model_test_util.h"
#include "tests/support/app_driver.h"
#include "tests/support/http_server.h"
#include "tests/support/webdriver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ModelReloadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    // No manifest: the built-in name is fetched, a megabyte at a time, so the
    // download holds the chat model slot for a few seconds.
    testing::HttpRoute slow = testing::HttpRoute::ok(testing::tiny_chat_model_bytes());
    slow.chunk = 1 << 20;
    slow.pause = 150ms;
    server_.set("model-s.gguf", slow);
    ASSERT_TRUE(app_.start_driver(server_.base_url())) << "WebKitWebDriver cannot be started";
  }

  testing::HttpServer server_;
  testing::AppUnderDriver app_;
};

TEST_F(ModelReloadWindowTest, ReloadDuringADownloadLeavesTheWindowAnswering) {
  testing::WebDriver d(app_.port());
  ASSERT_TRUE(d.wait_ready());
  testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=downloading]')", 30s));

  // The size switch's reload while the download runs, then at once a status
  // request: it is answered while the reload still waits for the download.
  json seen = d.run_async(R"(
    const bridge = window.__VELMORA__;
    const events = (window.__statuses = []);
    bridge.listen('model-status', (e) => events.push(e.payload)).then(() => {
      bridge.invoke('reload_model').then(
          (ok) => { window.__reload = {ok}; },
          (err) => { window.__reload = {err: String(err)}; });
      const asked = performance.now();
      bridge.invoke('get_model_status').then((status) => done({
        status,
        reloadAnswered: window.__reload !== undefined,
        ms: Math.round(performance.now() - asked),
      }), (err) => done({err: String(err)}));
    });
  )");
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  EXPECT_EQ(seen["status"]["state"], "downloading") << seen.dump();
  EXPECT_EQ(seen["reloadAnswered"], false) << seen.dump();

  // The reload then completes: it answers once the download has loaded, and
  // its own loading report and the start-up job's ready follow.
  auto reload = d.wait_for("window.__reload", 60s);
  ASSERT_TRUE(reload) << "the reload never answered";
  EXPECT_EQ(*reload, json({{"ok", nullptr}})) << reload->dump();
  ASSERT_TRUE(d.wait_for("window.__statuses.filter((s) => s.state === 'ready').length === 2", 60s))
      << d.execute("return window.__statuses;").dump();
  json statuses = d.execute("return window.__statuses.map((s) => s.state);");
  ASSERT_TRUE(statuses.is_array());
  // Download progress, then its load; the reload's loading and the start-up
  // job it starts: loading, ready. The download job's ready may come just
  // before or just after the reload's loading (two writers).
  json phases = json::array();
  for (const auto& s : statuses)
    if (s != "downloading") phases.push_back(s);
  ASSERT_EQ(phases.size(), 5u) << statuses.dump();
  EXPECT_EQ(statuses[0], "downloading") << statuses.dump();
  EXPECT_EQ(phases[0], "loading") << statuses.dump();
  EXPECT_EQ(json({phases[1], phases[2]}) == json({"ready", "loading"}) ||
                json({phases[1], phases[2]}) == json({"loading", "ready"}),
            true)
      << statuses.dump();
  EXPECT_EQ(phases[3], "loading") << statuses.dump();
  EXPECT_EQ(phases[4], "ready") << statuses.dump();
  EXPECT_EQ(server_.requests("model-s.gguf"), 1);
  EXPECT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 30s));

  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace
}  // namespace velmora
