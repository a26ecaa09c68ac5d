// A first run as a new user has it when the download server cannot be
// reached: the page says in Russian what failed and what the user can do
// (retry, or put the model file by hand under its exact name, with the full
// path), keeps the raw error text beneath, and the composer's hint says the
// same. Following the advice then works: the file put there by hand loads
// after a retry and answers. The voice is missing too: reading the answer
// aloud names the two voice files and their folder, and once they are put
// there the answer plays. Screenshots of both failed states are left under
// <build>/screenshots.
#include <gtest/gtest.h>
#include <llama.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/app_driver.h"
#include "tests/support/webdriver.h"
#include "tests/tts/tiny_voice.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kReply[] = "Модель на месте, отвечаю.";

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // The size is set, so the file named is the small model's on any machine.
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    // A port nobody listens on: every request fails to connect.
    base_ = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/";
    ASSERT_TRUE(app_.start_driver(base_)) << "WebKitWebDriver cannot be started";
  }

  std::string text_of(testing::WebDriver& d, const std::string& id) {
    json v = d.execute("return document.getElementById(" + json(id).dump() + ")?.textContent");
    return v.is_string() ? v.get<std::string>() : "<no #" + id + ">";
  }

  testing::AppUnderDriver app_;
  std::string base_;
};

TEST_F(FirstRunTest, UnreachableServerGetsAdviceWithTheModelsPathAndTheAdviceWorks) {
  testing::WebDriver d(app_.port());
  testing::WebDriverResponse created =
      d.start_session(VELMORA_APP_BINARY, std::vector<std::string>{"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=failed]')", 60s))
      << text_of(d, "model-status");
  ASSERT_TRUE(d.wait_for("document.getElementById('model-failure-path')", 10s))
      << text_of(d, "app-root");

  // What failed and what to do, in Russian, with the exact place of the file.
  const fs::path folder = app_.data() / "models";
  EXPECT_EQ(text_of(d, "model-failure-title"), "Не удалось скачать модель");
  EXPECT_EQ(text_of(d, "model-failure-folder"), folder.string());
  EXPECT_EQ(text_of(d, "model-failure-file"), "model-s.gguf");
  EXPECT_EQ(text_of(d, "model-failure-path"), (folder / "model-s.gguf").string());
  const std::string advice = text_of(d, "model-failure");
  for (const char* part : {"Повторить", "положите его в папку", "под именем"})
    EXPECT_NE(advice.find(part), std::string::npos) << part << " in: " << advice;
  // The raw error stays beneath.
  const std::string error = text_of(d, "model-failure-error");
  EXPECT_TRUE(error.starts_with("GET " + base_ + "model-s.gguf: ")) << error;
  EXPECT_NE(error.find("Couldn't connect to server"), std::string::npos) << error;
  // The composer does not promise an answer once the model loads.
  EXPECT_EQ(text_of(d, "composer-hint"),
            "Модель не загружена, поэтому ответить пока нечем: что можно сделать, написано выше.");

  // The screenshot shows what is painted: let the page paint its new state.
  d.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  std::string png = d.screenshot_png();
  ASSERT_EQ(testing::png_size(png), std::make_pair(1000u, 800u));
  fs::create_directories(VELMORA_SCREENSHOT_DIR);
  std::ofstream(fs::path(VELMORA_SCREENSHOT_DIR) / "first-run-failed.png", std::ios::binary) << png;

  // The advice followed: the model file put there by hand, then a retry.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto vocab = test_models::ScriptVocabulary::load();
  ASSERT_TRUE(vocab) << vocab.error();
  test_models::ChatScript script;
  script.tokens = (*vocab)->tokenize(kReply);
  fs::create_directories(folder);
  auto made = test_models::write_scripted_chat_model(folder / "model-s.gguf", **vocab, script);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(d.click("#model-retry")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 60s))
      << text_of(d, "model-status");
  EXPECT_EQ(d.execute("return !!document.getElementById('model-failure')"), json(false));
  EXPECT_EQ(text_of(d, "composer-hint"),
            "Enter — отправить, Shift+Enter — новая строка, Esc — остановить ответ");

  ASSERT_TRUE(d.type("#message-input", "Вы здесь?")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('send-button').disabled", 10s));
  ASSERT_TRUE(d.click("#send-button")) << d.last_error();
  auto reply = d.wait_for(
      "((m) => m && m.dataset.state === 'done' && "
      "m.querySelector('[data-testid=message-content]').textContent.trim())"
      "(document.querySelector('[data-testid=message][data-role=assistant]'))",
      60s);
  ASSERT_TRUE(reply) << text_of(d, "messages");
  EXPECT_EQ(*reply, json(kReply));

  // The voice is missing too and cannot be fetched: reading the answer aloud
  // says which two files to put where, with the raw error beneath.
  const char* read_aloud = "[data-testid=message][data-role=assistant] [data-testid=read-aloud]";
  ASSERT_TRUE(d.click(read_aloud)) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#speech-error[data-kind=voice]')", 60s))
      << text_of(d, "speech-error");
  const std::string strip = text_of(d, "speech-error");
  for (const char* part : {"Голос для чтения вслух не найден", "Piper.onnx и", "Piper.onnx.json",
                           "в папку", "Прочитать вслух", "Текст ошибки"})
    EXPECT_NE(strip.find(part), std::string::npos) << part << " in: " << strip;
  EXPECT_EQ(text_of(d, "speech-voice-folder"), folder.string());
  const std::string voice_error = text_of(d, "speech-error-cause");
  EXPECT_TRUE(voice_error.starts_with("GET " + base_ + "tts.onnx: ")) << voice_error;
  d.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  png = d.screenshot_png();
  ASSERT_EQ(testing::png_size(png), std::make_pair(1000u, 800u));
  std::ofstream(fs::path(VELMORA_SCREENSHOT_DIR) / "first-run-voice-missing.png", std::ios::binary)
      << png;

  // That advice followed: the two files put there by hand, the answer plays.
  testing::make_tiny_voice(folder / "Piper.onnx", folder / "Piper.onnx.json");
  d.execute(
      "const a = document.getElementById('tts-audio'); window.__played = [];"
      "for (const t of ['playing', 'ended']) a.addEventListener(t, () => window.__played.push(t));"
      "return true;");
  ASSERT_TRUE(d.click(read_aloud)) << d.last_error();
  EXPECT_TRUE(d.wait_for("window.__played.includes('ended')", 60s))
      << d.execute("return window.__played").dump() << text_of(d, "speech-error");
  EXPECT_EQ(d.execute("return window.__played"), json::array({"playing", "ended"}));
  EXPECT_EQ(d.execute("return !!document.getElementById('speech-error')"), json(false));

  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace
}  // namespace velmora
