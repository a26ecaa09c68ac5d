// The real application under the X display of the test run, driven through
// WebKitWebDriver: it starts on a temporary data folder, shows the embedded
// page, answers through the page bridge, refuses other origins, and leaves a
// screenshot of its window in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/shell/local_servers.h"
#include "tests/support/app_driver.h"
#include "tests/support/webdriver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::base64_decode;
using testing::be32;
using Response = testing::WebDriverResponse;

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // Model files that never finish opening: the model start-up job waits
    // in its loading step, so the status stays "loading" while the test runs.
    fs::path models = app_.data() / "models";
    fs::create_directories(models);
    for (const char* name : {"model-s.gguf", "model-m.gguf"})
      ASSERT_EQ(::mkfifo((models / name).c_str(), 0600), 0);
    ASSERT_TRUE(app_.start_driver(downloads_.url())) << "WebKitWebDriver cannot be started";
  }

  testing::SilentServer downloads_;  // nothing is fetched from elsewhere
  testing::AppUnderDriver app_;
};

TEST_F(AppWindowTest, StartsShowsThePageAndAnswersOnlyItsOwnPage) {
  testing::WebDriver d(app_.port());
  ASSERT_TRUE(d.wait_ready());
  Response created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  EXPECT_EQ(created.body["value"]["capabilities"]["browserName"], "Велмора");
  EXPECT_EQ(created.body["value"]["capabilities"]["browserVersion"], "0.0.5");

  // The embedded page, loaded from our own scheme.
  EXPECT_EQ(d.request("GET", d.session() + "/url").body["value"], "velmora://localhost/index.html");
  EXPECT_EQ(d.request("GET", d.session() + "/title").body["value"], "Велмора");

  // The page's script reaches the commands through the bridge.
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
  EXPECT_EQ(d.invoke("plugin:window|title"), json({{"ok", "Велмора"}}));
  EXPECT_EQ(d.invoke("plugin:window|inner_size"),
            json({{"ok", {{"width", 1000}, {"height", 800}}}}));
  EXPECT_EQ(d.invoke("plugin:window|is_resizable"), json({{"ok", true}}));
  EXPECT_EQ(d.invoke("plugin:window|set_title", {{"title", "x"}}),
            json({{"err", "command `plugin:window|set_title` is not allowed in window `main`"}}));

  // The app works in the temporary data folder it was given: the view keeps
  // its own storage there too.
  EXPECT_TRUE(fs::is_directory(app_.data() / "webview" / "data"));

  // Another origin cannot be shown, so it cannot call: the view stays on our
  // page and the other server never gets a request.
  testing::CountingServer foreign;
  d.request("POST", d.session() + "/timeouts", {{"pageLoad", 1500}});
  d.request("POST", d.session() + "/url", {{"url", foreign.url()}}, 20);
  d.run_async("location.href = " + json(foreign.url()).dump() + "; setTimeout(done, 300);");
  EXPECT_EQ(d.request("GET", d.session() + "/url").body["value"], "velmora://localhost/index.html");
  EXPECT_EQ(foreign.requests(), 0);
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));

  // What a user sees, kept next to the build.
  Response shot = d.request("GET", d.session() + "/screenshot");
  ASSERT_TRUE(shot.body["value"].is_string());
  std::string png = base64_decode(shot.body["value"].get<std::string>());
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(png, 16), 1000u);
  EXPECT_EQ(be32(png, 20), 800u);
  fs::path out = fs::path(VELMORA_SCREENSHOT_DIR) / "velmora-window.png";
  std::ofstream(out, std::ios::binary) << png;
  EXPECT_TRUE(fs::exists(out));

  Response closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace
}  // namespace velmora
