// Long sessions through the page bridge in the real window: the page calls
// the commands as the front end does, dozens of multi-megabyte replies in a
// row (long texts read aloud, a large conversations file loaded again and
// again) reach it whole, and the app stays up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/russian_text.h"
#include "tests/support/test_app.h"
#include "tests/support/webdriver.h"
#include "tests/tts/tiny_voice.h"
#include "tts/speech.h"
#include "tts/speech_text.h"
#include "tts/voice_slot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// How long one long run in the page may take: most of the test's own limit.
constexpr std::chrono::seconds kLongRun = 160s;

// Page script: calls `command` with `args` `times` times in a row, one call
// after the other, and gives the length of each reply and the SHA-256 of the
// last one's UTF-8 bytes; a failed call ends the run with its error.
std::string repeated_calls_js(const std::string& command, const json& args, int times) {
  return "const api = window.__VELMORA__;\n"
         "(async () => {\n"
         "  const lengths = [];\n"
         "  let last = '';\n"
         "  for (let i = 0; i < " +
         std::to_string(times) +
         "; i++) {\n"
         "    last = await api.invoke(" +
         json(command).dump() + ", " + args.dump() +
         ");\n"
         "    lengths.push(typeof last === 'string' ? last.length : -1);\n"
         "  }\n"
         "  const bytes = new TextEncoder().encode(last);\n"
         "  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));\n"
         "  const hex = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');\n"
         "  return {lengths, bytes: bytes.length, sha256: hex};\n"
         "})().then(done, (e) => done({error: String(e)}));";
}

using testing::russian_text;

// The length of a UTF-8 text as a JavaScript string (UTF-16 code units).
std::size_t js_length(const std::string& utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;  // a scalar beyond the BMP takes two units
  }
  return units;
}

// A valid conversations document of at least `bytes` bytes.
std::string conversations_file(std::size_t bytes) {
  json messages = json::array();
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    std::string content = "Вопрос и ответ номер " + std::to_string(i) + ": " + russian_text(200);
    size += content.size() + 80;
    messages.push_back({{"id", "m" + std::to_string(i)},
                        {"role", i % 2 ? "assistant" : "user"},
                        {"content", std::move(content)},
                        {"createdAt", 1700000000000 + i}});
  }
  json doc = {{"format", "velmora-conversations"},
              {"version", 1},
              {"activeId", "c1"},
              {"conversations",
               {{{"id", "c1"},
                 {"title", "Большая беседа"},
                 {"createdAt", 1700000000000},
                 {"updatedAt", 1700000000000},
                 {"messages", std::move(messages)}}}}};
  return doc.dump();
}

class PageRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // Chat model files that never finish opening: the model stays loading
    // and sends nothing while the test runs.
    fs::create_directories(app_.data() / "models");
    for (const char* name : {"model-s.gguf", "model-m.gguf"})
      ASSERT_EQ(::mkfifo((app_.data() / "models" / name).c_str(), 0600), 0);
    voice_ = app_.root() / "voice";
    testing::make_tiny_voice(voice_ / "tts.onnx", voice_ / "tts.onnx.json");
    ASSERT_TRUE(app_.start_driver(server_.base_url())) << "WebKitWebDriver cannot be started";
  }

  // The voice where the app looks for it first.
  void place_voice() {
    fs::copy_file(voice_ / "tts.onnx", app_.data() / kVoiceModelFile);
    fs::copy_file(voice_ / "tts.onnx.json", app_.data() / kVoiceConfigFile);
  }

  // What the voice makes of `text`, computed here with the same files.
  std::string expected_speech(const std::string& text) {
    auto local = testing::TestApp::create();
    fs::create_directories(local->data_dir() / "models");
    fs::copy_file(voice_ / "tts.onnx", local->data_dir() / kVoiceModelFile);
    fs::copy_file(voice_ / "tts.onnx.json", local->data_dir() / kVoiceConfigFile);
    VoiceSlot slot;
    auto url = synthesize_speech_blocking(text, *local, slot);
    EXPECT_TRUE(url) << url.error();
    return url ? *url : std::string();
  }

  void start_app(testing::WebDriver& d) {
    ASSERT_TRUE(d.wait_ready());
    testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
    ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
    ASSERT_TRUE(d.wait_for("document.querySelector('#app-root[data-ready=true]')", 30s))
        << "the page did not load its conversations";
    // The long runs below are stress, not speed: on a busy machine a sanitizer
    // build takes minutes over them, so they get all of the test's time.
    d.command("POST", "/timeouts", {{"script", kLongRun.count() * 1000}});
  }

  // The app answers the page and its process still runs.
  void expect_alive(testing::WebDriver& d) {
    EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
    EXPECT_FALSE(testing::children_of(app_.pid(), true).empty()) << "the app is gone";
  }

  testing::HttpServer server_;  // downloads: nothing but what a test serves
  testing::AppUnderDriver app_;
  fs::path voice_;  // the tiny voice, made for this test
};

TEST_F(PageRepliesTest, ThirtyLongReadAloudsInARowReachThePageWhole) {
  const std::string text = russian_text(kMaxSpeechScalars);
  const std::string expected = expected_speech(text);
  ASSERT_GT(expected.size(), 8u << 20) << "the data URL should be many megabytes";
  place_voice();

  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_app(d));
  json run =
      d.run_async(repeated_calls_js("synthesize_speech", {{"text", text}}, 30), kLongRun.count());
  ASSERT_TRUE(run.is_object() && run.contains("lengths")) << run.dump().substr(0, 2000);
  EXPECT_EQ(run["lengths"], json(std::vector<std::size_t>(30, expected.size())));
  EXPECT_EQ(run["bytes"], expected.size());
  EXPECT_EQ(run["sha256"], testing::sha256_hex(expected));
  expect_alive(d);
}

// The voice could not be fetched at start; the first read-aloud fetches it
// over a slow connection and waits while the page sends nothing, longer than
// the web view keeps its script context unused. That reply and the ones after
// it still arrive whole.
TEST_F(PageRepliesTest, ReadAloudsAfterALongQuietWaitForTheVoiceReachThePageWhole) {
  const std::string text = russian_text(kMaxSpeechScalars);
  const std::string expected = expected_speech(text);

  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_app(d));
  // The start-up voice job and the page's preload both find no voice.
  const auto start = std::chrono::steady_clock::now();
  while (server_.requests("tts.onnx") < 2 && std::chrono::steady_clock::now() - start < 30s)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server_.requests("tts.onnx"), 2) << "the voice was not asked for at start";
  const std::string model = testing::file_text(voice_ / "tts.onnx");
  testing::HttpRoute slow = testing::HttpRoute::ok(model);
  slow.chunk = model.size() / 2 + 1;
  slow.pause = 14s;
  server_.set("tts.onnx", slow);
  server_.serve("tts.onnx.json", testing::file_text(voice_ / "tts.onnx.json"));

  json run =
      d.run_async(repeated_calls_js("synthesize_speech", {{"text", text}}, 6), kLongRun.count());
  ASSERT_TRUE(run.is_object() && run.contains("lengths")) << run.dump().substr(0, 2000);
  EXPECT_EQ(run["lengths"], json(std::vector<std::size_t>(6, expected.size())));
  EXPECT_EQ(run["sha256"], testing::sha256_hex(expected));
  EXPECT_EQ(server_.requests("tts.onnx"), 3);
  expect_alive(d);
}

TEST_F(PageRepliesTest, ThreeHundredLoadsOfALargeConversationsFileReachThePageWhole) {
  const std::string stored = conversations_file(1u << 20);
  testing::write_text(app_.data() / "conversations.json", stored);

  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_app(d));
  json run =
      d.run_async(repeated_calls_js("load_conversations", json::object(), 300), kLongRun.count());
  ASSERT_TRUE(run.is_object() && run.contains("lengths")) << run.dump().substr(0, 2000);
  EXPECT_EQ(run["lengths"], json(std::vector<std::size_t>(300, js_length(stored))));
  EXPECT_EQ(run["bytes"], stored.size());
  EXPECT_EQ(run["sha256"], testing::sha256_hex(stored));
  expect_alive(d);
  // Reading never changes the file.
  EXPECT_EQ(testing::file_text(app_.data() / "conversations.json"), stored);
}

}  // namespace
}  // namespace velmora
