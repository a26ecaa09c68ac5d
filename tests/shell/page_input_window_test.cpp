// What the real application reads from its page and from the download
// server, under the X display of the test run: raw messages posted to the
// bridge without its key, arguments and saved documents nested deeper than
// the JSON reader takes, a manifest nested 400,000 deep, texts with lone
// UTF-16 surrogates, and page scripts that hook JSON serialisation to learn
// the bridge's key. The app stays up and answers each with its own failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/webdriver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::file_text;

constexpr char kRefused[] = "calls are accepted only from the application's own page";

// JavaScript: `n` nested arrays, as the page's own value or as text.
std::string nested_js(const std::string& n) {
  return "JSON.parse('['.repeat(" + n + ") + ']'.repeat(" + n + "))";
}

class PageInputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    fs::create_directories(app_.data() / "models");
    ASSERT_TRUE(app_.start_driver(server_.base_url())) << "WebKitWebDriver cannot be started";
  }

  // Chat model files that never finish opening: the model start-up job waits
  // in its loading step, so nothing is downloaded for the chat model.
  void place_waiting_models() {
    for (const char* name : {"model-s.gguf", "model-m.gguf"})
      ASSERT_EQ(::mkfifo((app_.data() / "models" / name).c_str(), 0600), 0);
  }

  void start(testing::WebDriver& d) {
    testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
    ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  }

  // The page posts `message_js` to the bridge's handler as it is, without the
  // bridge's script: the reply envelope, or {"rejected": text}.
  json post_raw(testing::WebDriver& d, const std::string& message_js) {
    json r = d.run_async("window.webkit.messageHandlers.velmora.postMessage(" + message_js +
                         ").then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));");
    return r;
  }

  testing::HttpServer server_;  // unknown paths answer 404
  testing::AppUnderDriver app_;
};

TEST_F(PageInputWindowTest, RawMessagesWithoutTheKeyAreRefusedBeforeTheyAreRead) {
  ASSERT_NO_FATAL_FAILURE(place_waiting_models());
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  const json refused = {{"ok", false}, {"error", kRefused}};
  EXPECT_EQ(post_raw(d, "'['.repeat(1000000)"), refused);
  EXPECT_EQ(post_raw(d, "'{\"key\":' + '['.repeat(1000000)"), refused);
  EXPECT_EQ(post_raw(d, R"('{"cmd":"save_settings","raw":false,"args":{"data":"x"}}')"), refused);
  EXPECT_EQ(
      post_raw(d, R"('{"key":"0123","cmd":"save_settings","raw":false,"args":{"data":"x"}}')"),
      refused);
  EXPECT_EQ(post_raw(d, "'not JSON'"), refused);
  EXPECT_FALSE(fs::exists(app_.data() / "settings.json"));

  // Still up, and its own page is answered.
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
}

TEST_F(PageInputWindowTest, ArgumentsNestedTooDeepAreInvalidArgs) {
  ASSERT_NO_FATAL_FAILURE(place_waiting_models());
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  // The arguments {"data":"{}","extra":[[…]]}: with 127 arrays the document
  // is 128 deep and is read; one more is refused at its 149th byte.
  auto save = [&](const std::string& depth) {
    return d.run_async(
        "window.__VELMORA__.invoke('save_settings', {data: '{}', extra: " + nested_js(depth) +
        "}).then((ok) => done({ok}), (err) => done({err: String(err)}));");
  };
  EXPECT_EQ(save("127"), json({{"ok", nullptr}}));
  EXPECT_EQ(file_text(app_.data() / "settings.json"), "{}");
  fs::remove(app_.data() / "settings.json");
  for (const char* depth : {"128", "1000"}) {
    EXPECT_EQ(save(depth), json({{"err",
                                  "invalid args `extra` for command `save_settings`: recursion "
                                  "limit exceeded at line 1 column 149"}}))
        << depth;
  }
  EXPECT_FALSE(fs::exists(app_.data() / "settings.json"));
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
}

TEST_F(PageInputWindowTest, LoneSurrogateIsSavedAndLoadedAsReplacementCharacter) {
  ASSERT_NO_FATAL_FAILURE(place_waiting_models());
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  // Half of an emoji, as a cut of a reply leaves it, and a whole one.
  json saved = d.run_async(
      R"(window.__VELMORA__.invoke('save_conversations', {data: 'a\ud83d b\ude00 \ud83d\ude00'})
           .then((ok) => done({ok}), (err) => done({err: String(err)}));)");
  EXPECT_EQ(saved, json({{"ok", nullptr}}));
  EXPECT_EQ(file_text(app_.data() / "conversations.json"), "a\uFFFD b\uFFFD \U0001F600");
  EXPECT_EQ(d.invoke("load_conversations"), json({{"ok", "a\uFFFD b\uFFFD \U0001F600"}}));
}

TEST_F(PageInputWindowTest, PageScriptsNeverSeeTheBridgeKey) {
  ASSERT_NO_FATAL_FAILURE(place_waiting_models());
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  // A script of the page hooks what serialisation calls and what object
  // literals might set, calls a command, and tries the key it found in a
  // message of its own.
  json outcome = d.run_async(R"(
    const seen = [];
    const look = (o) => {
      try {
        for (const k of Object.getOwnPropertyNames(o)) seen.push(String(o[k]));
      } catch (e) {}
    };
    const hooks = [
      [Object.prototype, 'toJSON', {get() { look(this); return undefined; }}],
      [Array.prototype, 'toJSON', {get() { look(this); return undefined; }}],
      [Object.prototype, 'key', {get() { return undefined; }, set(v) { seen.push(String(v)); }}],
      [Object.prototype, 'cmd', {get() { return undefined; }, set(v) { look(this); }}],
    ];
    for (const [target, name, d] of hooks) Object.defineProperty(target, name, {...d, configurable: true});
    const unhook = () => { for (const [target, name] of hooks) delete target[name]; };
    window.__VELMORA__.invoke('get_model_status', {list: [1, {a: 2}]}).then((status) => {
      unhook();
      const keys = seen.filter((s) => /^[0-9a-f]{32}$/.test(s));
      const tries = keys.map((k) => window.webkit.messageHandlers.velmora.postMessage(
          '{"key":"' + k + '","cmd":"save_settings","raw":false,"args":{"data":"stolen"}}'));
      Promise.all(tries).then((replies) => done({status, keys, replies}));
    }, (e) => { unhook(); done({err: String(e)}); });
  )");
  EXPECT_EQ(outcome, json({{"status", {{"state", "loading"}}},
                           {"keys", json::array()},
                           {"replies", json::array()}}));
  EXPECT_FALSE(fs::exists(app_.data() / "settings.json"));
}

TEST_F(PageInputWindowTest, DeeplyNestedSavedDocumentsDoNotStopTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(place_waiting_models());
  // What saving a million nested arrays as the settings and the profile
  // leaves behind (the save commands store the text as it is).
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  std::ofstream(app_.data() / "settings.json") << deep;
  std::ofstream(app_.data() / "profile.json") << deep;
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  // The start-up job has read the tier setting on a worker thread; the tier
  // command reads it again on the main thread.
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
  json tier = d.invoke("get_model_tier_state");
  ASSERT_TRUE(tier.contains("ok")) << tier.dump();
  EXPECT_EQ(tier["ok"]["auto"], true);
  EXPECT_EQ(file_text(app_.data() / "settings.json"), deep);
}

TEST_F(PageInputWindowTest, ManifestNestedTooDeepCountsAsAbsent) {
  // {"small":[[[…]]]} 400,000 deep, under the manifest's size cap.
  server_.serve("model-manifest.json",
                R"({"small":)" + std::string(400'000, '[') + std::string(400'000, ']') + "}");
  std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start(d));

  // Without a manifest the built-in name is fetched, and its own 404 is the
  // failure the page sees.
  const std::string failed =
      "GET " + server_.url("model-s.gguf") + ": HTTP status client error (404 Not Found)";
  json status;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    status = d.invoke("get_model_status");
    if (status.value("ok", json()).value("state", "") == "failed") break;
  }
  EXPECT_EQ(status, json({{"ok", {{"state", "failed"}, {"error", failed}}}}));
  EXPECT_GE(server_.requests("model-manifest.json"), 1);
  EXPECT_EQ(server_.requests("model-s.gguf"), 1);
  EXPECT_EQ(d.invoke("get_model_tier_state")["ok"]["current"], "small");  // still up
}

}  // namespace
}  // namespace velmora
