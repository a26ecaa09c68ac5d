// A first run as a new user has it when the model cannot be had: the page
// says in Russian what failed and what the user can do about that kind of
// failure (the connection, the server, a damaged download, a file that does
// not load), names the exact file (folder and name) to put there by hand and
// what model fits there, mentions a large .part file left behind, keeps the
// raw error text beneath, and the composer's hint says the same. Following
// the advice then works: the file put there by hand loads after a retry and
// answers. The voice is missing too: reading the answer aloud names the two
// voice files and their folder, and once they are put there the answer
// plays. Screenshots of each failed state are left under <build>/screenshots.
#include <gtest/gtest.h>
#include <llama.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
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

  testing::AppUnderDriver app_;
  std::string base_;
};

std::string text_of(testing::WebDriver& d, const std::string& id) {
  json v = d.execute("return document.getElementById(" + json(id).dump() + ")?.textContent");
  return v.is_string() ? v.get<std::string>() : "<no #" + id + ">";
}

// Saves the window, painted in its present state, as <build>/screenshots/<name>.png.
void save_screenshot(testing::WebDriver& d, const std::string& name) {
  d.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  std::string png = d.screenshot_png();
  ASSERT_EQ(testing::png_size(png), std::make_pair(1000u, 800u)) << name;
  fs::create_directories(VELMORA_SCREENSHOT_DIR);
  std::ofstream(fs::path(VELMORA_SCREENSHOT_DIR) / (name + ".png"), std::ios::binary) << png;
}

// Starts the app under the driver and waits until the model panel shows its
// failure, with the element of id `shown` in it.
void start_until_failed(testing::WebDriver& d, const std::string& shown) {
  testing::WebDriverResponse created =
      d.start_session(VELMORA_APP_BINARY, std::vector<std::string>{"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=failed]')", 60s))
      << text_of(d, "model-status");
  ASSERT_TRUE(d.wait_for("document.getElementById(" + json(shown).dump() + ")", 10s))
      << text_of(d, "app-root");
}

TEST_F(FirstRunTest, UnreachableServerGetsAdviceWithTheModelsPathAndTheAdviceWorks) {
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_until_failed(d, "model-failure-path"));

  // What failed and what to do, in Russian, with the exact place of the file.
  const fs::path folder = app_.data() / "models";
  EXPECT_EQ(text_of(d, "model-failure-title"), "Нет связи с сервером загрузки");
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

  ASSERT_NO_FATAL_FAILURE(save_screenshot(d, "first-run-failed"));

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
  ASSERT_NO_FATAL_FAILURE(save_screenshot(d, "first-run-voice-missing"));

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

// One way a first start can fail, from the download server's side or from
// the file on disk, and what the panel must say about it.
struct FailureCase {
  const char* name;  // also the screenshot's: failure-<name>.png
  // Sets up the server and the data folder; gives the download base address.
  std::function<std::string(testing::HttpServer&, const fs::path& models)> arrange;
  const char* kind;
  const char* title;
  const char* advice;  // a part of the first step
  // The raw error text starts with this, after the base address is put for {base}.
  const char* error_start;
  bool part_left;  // a 2 MiB .part file stays and is mentioned
  // The file the server is asked for again on «Повторить»; none when not counted.
  const char* fetched_again = nullptr;
  // A downloaded model whose digest matched stays on disk, and «Повторить»
  // tries it again without downloading it anew.
  bool verified_kept = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint64_t kPartSize = 2u << 20;

std::string manifest_for(const std::string& name, const std::string& digest) {
  return json{{"small", name}, {"small-h", digest}}.dump();
}

// Bytes that are no GGUF model at all.
std::string not_a_model() {
  return std::string(kPartSize, 'x');
}

const FailureCase kFailureCases[] = {
    {"unreachable",
     [](testing::HttpServer&, const fs::path&) {
       return "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/";
     },
     "connection", "Нет связи с сервером загрузки", "проверьте подключение к интернету",
     "GET {base}model-s.gguf: Failed to connect to 127.0.0.1", false},
    {"not-found", [](testing::HttpServer& server, const fs::path&) { return server.base_url(); },
     "server", "Сервер загрузки ответил ошибкой",
     "сервер загрузки не отдал файл — это неполадка на его стороне: нажмите «Повторить» позже",
     "GET {base}model-s.gguf: HTTP status client error (404 Not Found)", false, "model-s.gguf"},
    {"manifest-file-not-found",
     [](testing::HttpServer& server, const fs::path&) {
       server.serve("model-manifest.json",
                    manifest_for("qwen3-1.7b-q4_k_m.gguf", std::string(64, 'a')));
       return server.base_url();
     },
     "server", "Сервер загрузки ответил ошибкой",
     "сервер загрузки не отдал файл — это неполадка на его стороне: нажмите «Повторить» позже",
     "GET {base}qwen3-1.7b-q4_k_m.gguf: HTTP status client error (404 Not Found)", false,
     "qwen3-1.7b-q4_k_m.gguf"},
    {"digest-mismatch",
     [](testing::HttpServer& server, const fs::path&) {
       server.serve("model-manifest.json", manifest_for("model-s.gguf", std::string(64, 'a')));
       server.serve("model-s.gguf", not_a_model());
       return server.base_url();
     },
     "damaged", "Скачанный файл модели повреждён",
     "контрольная сумма скачанного файла не сошлась: он пришёл повреждённым и не сохранён; "
     "нажмите «Повторить», и он скачается заново",
     "контрольная сумма не сошлась (ожидался aaaa", true, "model-s.gguf"},
    {"verified-file-does-not-load",
     [](testing::HttpServer& server, const fs::path&) {
       server.serve("model-manifest.json",
                    manifest_for("model-s.gguf", testing::sha256_hex(not_a_model())));
       server.serve("model-s.gguf", not_a_model());
       return server.base_url();
     },
     "load", "Не удалось открыть файл модели", "это не модель, которую может загрузить Велмора",
     "load_from_file({models}/model-s.gguf): null result from llama cpp", false, nullptr, true},
    {"placed-file-does-not-load",
     [](testing::HttpServer& server, const fs::path& models) {
       testing::write_text(models / "model-s.gguf", "GGUF, but not really");
       return server.base_url();
     },
     "load", "Не удалось открыть файл модели", "это не модель, которую может загрузить Велмора",
     "load_from_file({models}/model-s.gguf): null result from llama cpp", false},
};

std::string filled(std::string text, const std::string& key, const std::string& value) {
  if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

class FailureAdviceTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    base_ = GetParam().arrange(server_, app_.data() / "models");
    ASSERT_TRUE(app_.start_driver(base_)) << "WebKitWebDriver cannot be started";
  }

  testing::HttpServer server_;
  testing::AppUnderDriver app_;
  std::string base_;
};

TEST_P(FailureAdviceTest, ThePanelSaysWhatFailedAndWhatToDoAboutIt) {
  const FailureCase& c = GetParam();
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_until_failed(d, "model-failure-title"));

  const fs::path models = app_.data() / "models";
  const std::string error = text_of(d, "model-failure-error");
  const std::string start =
      filled(filled(c.error_start, "{base}", base_), "{models}", models.string());
  EXPECT_TRUE(error.starts_with(start)) << error << "\nexpected to start with: " << start;
  EXPECT_EQ(d.execute("return document.getElementById('model-failure').dataset.kind"),
            json(c.kind));
  EXPECT_EQ(text_of(d, "model-failure-title"), c.title);
  const std::string advice = text_of(d, "model-failure-advice");
  EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
  // Only a failed connection asks to check the connection.
  EXPECT_EQ(advice.find("подключение к интернету") != std::string::npos,
            std::string(c.kind) == "connection")
      << advice;
  // The exact place for a file put there by hand, and what fits there.
  EXPECT_EQ(text_of(d, "model-failure-path"), (models / "model-s.gguf").string());
  EXPECT_EQ(text_of(d, "model-failure-fits"),
            "Подходит чат-модель в формате GGUF с разметкой ChatML и блоком рассуждений <think>, "
            "например Qwen3-1.7B в квантовании Q4_K_M.");

  // What a failed download left on disk, and what the panel says of it.
  const fs::path part = models / "model-s.gguf.part";
  std::error_code ec;
  EXPECT_EQ(fs::file_size(part, ec), c.part_left ? kPartSize : static_cast<std::uintmax_t>(-1))
      << part;
  if (c.part_left) {
    EXPECT_FALSE(fs::exists(models / "model-s.gguf"));
    const std::string note = text_of(d, "model-failure-part");
    EXPECT_NE(note.find("остался файл model-s.gguf.part (2,0 МБ)"), std::string::npos) << note;
  } else {
    EXPECT_EQ(d.execute("return !!document.getElementById('model-failure-part')"), json(false));
  }
  EXPECT_EQ(text_of(d, "composer-hint"),
            "Модель не загружена, поэтому ответить пока нечем: что можно сделать, написано выше.");
  ASSERT_NO_FATAL_FAILURE(save_screenshot(d, std::string("failure-") + c.name));

  // «Повторить» asks the server for the file again, and the panel comes back.
  if (c.fetched_again) {
    ASSERT_EQ(server_.requests(c.fetched_again), 1);
    ASSERT_TRUE(d.click("#model-retry")) << d.last_error();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (server_.requests(c.fetched_again) < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_.requests(c.fetched_again), 2);
    ASSERT_TRUE(
        d.wait_for("document.querySelector('#model-status[data-state=failed]') && "
                   "document.getElementById('model-failure-title')",
                   30s))
        << text_of(d, "model-status");
    EXPECT_EQ(text_of(d, "model-failure-title"), c.title);
  }
  if (c.verified_kept) {
    EXPECT_EQ(testing::file_text(models / "model-s.gguf"), not_a_model());
    EXPECT_NE(error.find("файл модели скачан и проверен"), std::string::npos) << error;
    ASSERT_EQ(server_.requests("model-s.gguf"), 1);
    ASSERT_TRUE(d.execute("document.getElementById('model-failure-error').textContent = '';"
                          "return true;")
                    .is_boolean());
    ASSERT_TRUE(d.click("#model-retry")) << d.last_error();
    ASSERT_TRUE(
        d.wait_for("document.querySelector('#model-status[data-state=failed]') && "
                   "document.getElementById('model-failure-error')?.textContent",
                   30s))
        << text_of(d, "model-status");
    EXPECT_EQ(server_.requests("model-s.gguf"), 1) << "the verified file was fetched again";
    EXPECT_EQ(testing::file_text(models / "model-s.gguf"), not_a_model());
    EXPECT_EQ(text_of(d, "model-failure-title"), c.title);
  }

  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

INSTANTIATE_TEST_SUITE_P(DownloadServers, FailureAdviceTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace velmora
