// What a user does in the real window, end to end: the app starts on a
// temporary data folder and fetches the tiny models from a local server,
// answers a question with a streamed reply, switches to the other model size,
// stops a long reply (with the button, and after a restart with Esc), keeps a
// profile, reads an answer aloud (heard on a sound server of the test's own),
// and after a restart shows the profile, the settings and the conversation
// again; a follow-up to a long answer goes with that answer. Screenshots of
// the main screens are left under <build>/screenshots.
#include <gtest/gtest.h>
#include <llama.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/served_models.h"
#include "tests/support/sound_server.h"
#include "tests/support/webdriver.h"
#include "tests/tts/tiny_voice.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The small model's greedy reply (every token of it distinct, so the script
// can lead each one to the next), with Markdown bold in it.
constexpr char kShortReply[] =
    "Здравствуйте! Это **тестовый** ответ Велморы: он пришёл по частям и закончился.";
constexpr char kShortReplyShown[] =
    "Здравствуйте! Это тестовый ответ Велморы: он пришёл по частям и закончился.";
// The medium model repeats this line without end, so a reply runs to the
// page's 1024 tokens unless it is stopped. The line is three tokens and ".\n":
// DRY does not match across a line break, so with lines this short its
// penalty stays far below the scripted token's lead, and top-p keeps that
// token alone even with the page's random seed.
constexpr char kLongLine[] = "Строка.\n";
constexpr char kLongLineShown[] = "Строка.";

constexpr char kFirstQuestion[] = "Как подготовить резюме?";
constexpr char kSecondQuestion[] = "Расскажи подробно обо всём";
constexpr char kThirdQuestion[] = "И ещё раз";
constexpr char kEscapeKey[] = "\xEE\x80\x8C";  // WebDriver's key code U+E00C

const char* kAssistant = "[data-testid=message][data-role=assistant]";

using testing::file_text;
using testing::sha256_hex;

// A text as compared across partial renders: without Markdown's asterisks
// (an unclosed bold shows them) and the white space at the ends.
std::string comparable(std::string s) {
  std::erase(s, '*');
  const auto first = s.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \n") - first + 1);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// JavaScript: the page's assistant messages as {id, state, text} records.
std::string assistant_messages_js() {
  return "[...document.querySelectorAll('" + std::string(kAssistant) +
         "')].map((m) => ({id: m.dataset.id, state: m.dataset.state, text: "
         "m.querySelector('[data-testid=message-content]')?.textContent ?? ''}))";
}

// JavaScript that records in the page every state and text the newest
// assistant message goes through, and every model status shown.
constexpr char kRecorderJs[] = R"(
if (!window.__e2e) {
  const rec = (window.__e2e = {replies: [], status: []});
  const look = () => {
    const all = document.querySelectorAll('[data-testid=message][data-role=assistant]');
    const m = all[all.length - 1];
    if (m) {
      const c = m.querySelector('[data-testid=message-content]');
      const e = {id: m.dataset.id, state: m.dataset.state, text: c ? c.textContent : ''};
      const last = rec.replies[rec.replies.length - 1];
      if (!last || last.id !== e.id || last.state !== e.state || last.text !== e.text)
        rec.replies.push(e);
    }
    const s = document.getElementById('model-status')?.dataset.state;
    if (s && rec.status[rec.status.length - 1] !== s) rec.status.push(s);
  };
  new MutationObserver(look).observe(document.body,
      {subtree: true, childList: true, characterData: true, attributes: true});
  look();
}
return true;
)";

// The rate the sound server's sink is recorded at.
constexpr int kRecordRate = 22050;

// JavaScript that records what the audio element does from now on: its
// events with the playing position at each, and the positions it reports
// while it plays.
constexpr char kAudioRecorderJs[] = R"(
const a = document.getElementById('tts-audio');
if (!window.__audio) {
  for (const type of ['play', 'playing', 'pause', 'ended', 'error'])
    a.addEventListener(type, () => window.__audio.events.push({type, at: a.currentTime}));
  a.addEventListener('timeupdate', () => window.__audio.times.push(a.currentTime));
}
window.__audio = {events: [], times: []};
return true;
)";

// The little-endian 32-bit value at `at`.
unsigned le32(const std::string& s, std::size_t at) {
  unsigned v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// JavaScript that records in the page the messages of every reply request as
// the bridge serialises it (turns of role and content alone; the stored
// messages have ids too): JSON.stringify runs an array's toJSON, which here
// notes a copy and changes nothing.
constexpr char kRequestRecorderJs[] = R"(
window.__sent = [];
Object.defineProperty(Array.prototype, 'toJSON', {
  configurable: true,
  value: function () {
    const turn = (m) => m && Object.keys(m).join() === 'role,content';
    if (this.length && this.every(turn))
      window.__sent.push(this.map((m) => ({role: m.role, content: m.content})));
    return this;
  },
});
return true;
)";

class WindowFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NO_FATAL_FAILURE(serve_models());
    // The size is set, so the test does not depend on this machine's memory.
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    // The app plays on a sound server of the test's own, whose output is recorded.
    ASSERT_TRUE(sound_.start()) << sound_.error();
    ASSERT_TRUE(app_.start_driver(server_.base_url(), {sound_.client_env()}))
        << "WebKitWebDriver cannot be started";
  }

  std::string speech_error(testing::WebDriver& d) {
    return d.execute("return document.getElementById('speech-error')?.textContent ?? ''").dump();
  }

  // The tiny models made now, and the manifest that names them.
  void serve_models() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    const fs::path made = app_.root() / "made";
    fs::create_directories(made);
    auto vocab = test_models::ScriptVocabulary::load();
    ASSERT_TRUE(vocab) << vocab.error();
    test_models::ChatScript short_script;
    short_script.tokens = (*vocab)->tokenize(kShortReply);
    auto s = test_models::write_scripted_chat_model(made / "short.gguf", **vocab, short_script);
    ASSERT_TRUE(s) << s.error();
    test_models::ChatScript long_script;
    long_script.tokens = (*vocab)->tokenize(kLongLine);
    long_script.tokens.push_back(long_script.tokens.front());  // back to the line's start
    long_script.end_of_turn = false;
    s = test_models::write_scripted_chat_model(made / "long.gguf", **vocab, long_script);
    ASSERT_TRUE(s) << s.error();
    s = test_models::write_tiny_bert(made / "embed.gguf", {});
    ASSERT_TRUE(s) << s.error();
    testing::make_tiny_voice(made / "tts.onnx", made / "tts.onnx.json");

    const std::string served = testing::serve_with_manifest(
        server_, {{"small", "model-s.gguf", made / "short.gguf"},
                  {"medium", "model-m.gguf", made / "long.gguf"},
                  {"embed", "embed.gguf", made / "embed.gguf"},
                  {"tts", "tts.onnx", made / "tts.onnx"},
                  {"tts-json", "tts.onnx.json", made / "tts.onnx.json"}});
    ASSERT_EQ(served, "");
    fs::remove_all(made);
  }

  // Starts the app in a new session and waits until its page has read the
  // stored conversations and the chat model is ready.
  void start_app(testing::WebDriver& d) {
    testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
    ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
    ASSERT_TRUE(d.wait_for("document.querySelector('#app-root[data-ready=true]')", 30s))
        << "the page did not load its conversations";
    ASSERT_EQ(d.execute(kRecorderJs), json(true));
    ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 90s))
        << d.execute("return document.getElementById('model-status')?.textContent").dump();
  }

  json assistant_messages(testing::WebDriver& d) {
    return d.execute("return " + assistant_messages_js() + ";");
  }

  // Waits until the assistant message at `index` is in `state`; gives its text.
  std::string wait_reply(testing::WebDriver& d, int index, const std::string& state,
                         std::chrono::milliseconds limit = 90s) {
    auto text =
        d.wait_for("((m) => m && m.state === " + json(state).dump() + " && (m.text || ' '))(" +
                       assistant_messages_js() + "[" + std::to_string(index) + "])",
                   limit);
    if (!text) {
      ADD_FAILURE() << "reply " << index << " never reached " << state << ": "
                    << assistant_messages(d).dump();
      return {};
    }
    return text->get<std::string>();
  }

  // Sends a question with the input and the send button.
  void send(testing::WebDriver& d, const std::string& question) {
    ASSERT_TRUE(d.wait_for("!document.getElementById('message-input').disabled", 30s));
    ASSERT_TRUE(d.type("#message-input", question)) << d.last_error();
    ASSERT_TRUE(
        d.wait_for("document.getElementById('message-input').value === " + json(question).dump() +
                       " && !document.getElementById('send-button').disabled",
                   10s))
        << "the typed question did not reach the input";
    ASSERT_TRUE(d.click("#send-button")) << d.last_error();
  }

  // Saves the window as <build>/screenshots/<name>.png; it is the window's 1000 x 800.
  void screenshot(testing::WebDriver& d, const std::string& name) {
    std::string png = d.screenshot_png();
    auto size = testing::png_size(png);
    ASSERT_TRUE(size) << "no screenshot of " << name;
    EXPECT_EQ(*size, std::make_pair(1000u, 800u)) << name;
    fs::create_directories(VELMORA_SCREENSHOT_DIR);
    std::ofstream(fs::path(VELMORA_SCREENSHOT_DIR) / (name + ".png"), std::ios::binary) << png;
  }

  // Waits until the stored conversations satisfy `ok`.
  bool wait_stored_conversations(const std::function<bool(const json&)>& ok) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      json doc = json::parse(file_text(app_.data() / "conversations.json"), nullptr, false);
      if (doc.is_object() && ok(doc)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Declared first, so it ends after the app that plays on it.
  testing::SoundServer sound_;
  testing::HttpServer server_;
  testing::AppUnderDriver app_;
};

TEST_F(WindowFlowsTest, ChatProfileSpeechAndSettingsSurviveARestart) {
  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_app(d));
  EXPECT_EQ(server_.requests("model-s.gguf"), 1);
  EXPECT_EQ(server_.requests("model-m.gguf"), 0);

  // A question gets the small model's reply, streamed in pieces, then done.
  ASSERT_NO_FATAL_FAILURE(send(d, kFirstQuestion));
  EXPECT_EQ(comparable(wait_reply(d, 0, "done")), kShortReplyShown);
  EXPECT_EQ(d.execute("return document.querySelector('" + std::string(kAssistant) +
                      " [data-testid=message-content] strong')?.textContent"),
            json("тестовый"));
  json seen = d.execute("return window.__e2e.replies;");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen.dump();
  EXPECT_EQ(seen.front()["state"], "streaming") << seen.dump();
  EXPECT_EQ(seen.back()["state"], "done") << seen.dump();
  // While it streams the message shows "typing" and then ever longer parts.
  int partial = 0;
  for (const auto& e : seen) {
    if (e["state"] != "streaming") continue;
    const std::string text = comparable(e["text"].get<std::string>());
    if (!text.empty() && std::string(kShortReplyShown).starts_with(text))
      partial += text.size() < strlen(kShortReplyShown);
    else
      EXPECT_EQ(text, "Велмора печатает…") << seen.dump();
  }
  EXPECT_GE(partial, 1) << "no part of the reply was shown while it streamed: " << seen.dump();
  EXPECT_EQ(d.execute("return [...document.querySelectorAll('[data-testid=conversation-item]')]"
                      ".map((e) => e.textContent)"),
            json::array({kFirstQuestion}));

  // Reading the reply aloud is heard: after a real click the audio element
  // plays the WAV to its end, and the sound server's sink carries it.
  ASSERT_TRUE(sound_.start_recording(kRecordRate));
  d.execute(kAudioRecorderJs);
  ASSERT_TRUE(d.click(std::string(kAssistant) + " [data-testid=read-aloud]")) << d.last_error();
  auto header = d.wait_for(
      "((src) => src.startsWith('data:audio/wav;base64,') && src.slice(22, 82))"
      "(document.getElementById('tts-audio').src)",
      60s);
  ASSERT_TRUE(header) << speech_error(d);
  const std::string wav = testing::base64_decode(header->get<std::string>());
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  const double seconds = le32(wav, 40) / 2.0 / le32(wav, 24);
  ASSERT_GT(seconds, 0.2) << "the tiny voice's WAV is too short to hear";
  ASSERT_TRUE(
      d.wait_for("window.__audio.events.some((e) => e.type === 'ended' || e.type === "
                 "'error') || document.getElementById('speech-error')",
                 60s + std::chrono::milliseconds(static_cast<int>(seconds * 3000))))
      << d.execute("return window.__audio").dump() << speech_error(d);
  std::this_thread::sleep_for(300ms);  // the sink's last buffer
  const std::vector<std::int16_t> heard = sound_.stop_recording();
  const json played = d.execute("return window.__audio");
  EXPECT_EQ(d.execute("return !!document.getElementById('speech-error')"), json(false))
      << speech_error(d);
  std::vector<std::string> kinds;
  for (const auto& e : played["events"]) kinds.push_back(e["type"].get<std::string>());
  const auto playing = std::find(kinds.begin(), kinds.end(), "playing");
  EXPECT_TRUE(playing < std::find(kinds.begin(), kinds.end(), "ended")) << played.dump();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "error"), 0) << played.dump();
  EXPECT_EQ(kinds.empty() ? "" : kinds.back(), "ended") << played.dump();
  // The playing position moved on through the WAV, and ended at its length.
  const json& times = played["times"];
  EXPECT_TRUE(std::any_of(times.begin(), times.end(), [&](const json& t) {
    return t > 0.0 && t < seconds;
  })) << played.dump();
  if (!played["events"].empty()) {
    EXPECT_NEAR(played["events"].back()["at"].get<double>(), seconds, 0.05) << played.dump();
  }
  // The sink's monitor holds the voice's sine for about the WAV's length.
  const testing::LoudSpan loud = testing::loud_span(heard, 2000);
  ASSERT_FALSE(loud.empty()) << "the recording of " << heard.size() << " samples is silent";
  const double span = static_cast<double>(loud.last - loud.first + 1) / kRecordRate;
  EXPECT_GT(span, seconds * 0.9) << "recorded " << heard.size() << " samples";
  EXPECT_LT(span, seconds + 0.5);
  EXPECT_GT(static_cast<double>(loud.loud), 0.7 * seconds * kRecordRate);
  EXPECT_EQ(d.execute("return document.querySelector('" + std::string(kAssistant) +
                      " [data-testid=read-aloud]').dataset.state"),
            json("idle"));

  // A second reading, stopped with Esc (when it has not ended already).
  d.execute(kAudioRecorderJs);
  ASSERT_TRUE(d.click(std::string(kAssistant) + " [data-testid=read-aloud]")) << d.last_error();
  ASSERT_TRUE(d.wait_for("window.__audio.events.some((e) => e.type === 'playing')", 60s))
      << d.execute("return window.__audio").dump() << speech_error(d);
  ASSERT_TRUE(d.type("#message-input", kEscapeKey)) << d.last_error();
  EXPECT_TRUE(d.wait_for("document.querySelector('" + std::string(kAssistant) +
                             " [data-testid=read-aloud]').dataset.state === 'idle' && "
                             "document.getElementById('tts-audio').paused",
                         10s));
  EXPECT_EQ(d.execute("return !!document.getElementById('speech-error')"), json(false))
      << speech_error(d);
  ASSERT_NO_FATAL_FAILURE(screenshot(d, "chat-reply"));

  // Settings: the medium size is chosen, the model reloads and is fetched.
  ASSERT_TRUE(d.click("#open-settings")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#tier-info[data-state=ready]')", 30s));
  EXPECT_EQ(d.execute("return ['tier-current', 'tier-small', 'tier-medium']"
                      ".map((id) => document.getElementById(id).textContent)"),
            json::array({"малая модель", "скачана", "не скачана"}));
  ASSERT_TRUE(d.click("#settings-tier option[value=medium]")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.getElementById('settings-tier').value === 'medium'", 10s));
  ASSERT_NO_FATAL_FAILURE(screenshot(d, "settings"));
  d.execute("window.__e2e.status = []; return true;");
  ASSERT_TRUE(d.click("#settings-save")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#settings-note[data-state=saved]')", 60s))
      << d.execute("return document.getElementById('settings-note').textContent").dump();
  ASSERT_TRUE(
      d.wait_for("window.__e2e.status.some((s) => s !== 'ready') && "
                 "document.querySelector('#model-status[data-state=ready]')",
                 90s))
      << d.execute("return window.__e2e.status").dump();
  EXPECT_EQ(server_.requests("model-m.gguf"), 1);
  EXPECT_EQ(json::parse(file_text(app_.data() / "settings.json"), nullptr, false),
            json({{"modelTier", "medium"}}));
  ASSERT_TRUE(d.click("#settings-dialog button[aria-label='Закрыть']")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('settings-dialog')", 10s));

  // The conversation's mode, then a long reply stopped with the stop button.
  ASSERT_TRUE(d.click("#assistant-mode option[value=interview]")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.getElementById('assistant-mode').value === 'interview'", 10s));
  ASSERT_NO_FATAL_FAILURE(send(d, kSecondQuestion));
  ASSERT_TRUE(d.wait_for("((m) => m && m.state === 'streaming' && m.text.includes(" +
                             json(kLongLineShown).dump() + "))(" + assistant_messages_js() + "[1])",
                         90s))
      << assistant_messages(d).dump();
  ASSERT_TRUE(d.click("#stop-button")) << d.last_error();
  const std::string stopped = comparable(wait_reply(d, 1, "stopped"));
  const std::size_t lines = count_of(stopped, kLongLineShown);
  EXPECT_GE(lines, 1u);
  EXPECT_LT(lines, 256u) << "the reply ran to its end: 1024 tokens are 256 lines";
  EXPECT_TRUE(repeated(kLongLineShown, lines + 1).starts_with(stopped))
      << "the stopped reply keeps the text streamed so far: " << stopped;
  EXPECT_EQ(
      d.execute("return document.querySelector('" + std::string(kAssistant) +
                "[data-state=stopped] .message__note')?.textContent.includes('Ответ остановлен')"),
      json(true));
  ASSERT_TRUE(wait_stored_conversations([](const json& doc) {
    const auto& convs = doc["conversations"];
    return convs.is_array() && convs.size() == 1 && convs[0]["messages"].size() == 4 &&
           convs[0]["messages"][3].value("stopped", false);
  })) << file_text(app_.data() / "conversations.json");

  // The profile is saved.
  ASSERT_TRUE(d.click("#open-profile")) << d.last_error();
  ASSERT_TRUE(d.type("#profile-full-name", "Анна Смирнова")) << d.last_error();
  ASSERT_TRUE(d.type("#profile-target-role", "Аналитик данных")) << d.last_error();
  ASSERT_TRUE(d.type("#profile-experience", "Пять лет в банке: SQL, Python, отчёты"))
      << d.last_error();
  ASSERT_TRUE(d.click("#profile-save")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#profile-note[data-state=saved]')", 30s))
      << d.execute("return document.getElementById('profile-note').textContent").dump();
  const json profile = {{"fullName", "Анна Смирнова"},
                        {"targetRole", "Аналитик данных"},
                        {"experience", "Пять лет в банке: SQL, Python, отчёты"}};
  EXPECT_EQ(json::parse(file_text(app_.data() / "profile.json"), nullptr, false), profile);
  ASSERT_NO_FATAL_FAILURE(screenshot(d, "profile"));
  ASSERT_TRUE(d.click("#profile-dialog button[aria-label='Закрыть']")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('profile-dialog')", 10s));
  ASSERT_NO_FATAL_FAILURE(screenshot(d, "chat-stopped"));

  // The models just fetched are the newest: no update is offered.
  EXPECT_EQ(d.execute("return !!document.getElementById('update-banner')"), json(false));

  // A restart on the same data folder.
  const json before = assistant_messages(d);
  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
  ASSERT_TRUE(app_.driver().wait_apps_gone()) << "the first app did not end";
  ASSERT_NO_FATAL_FAILURE(start_app(d));

  // Nothing is fetched again: the medium model is on disk and chosen.
  EXPECT_EQ(server_.requests("model-s.gguf"), 1);
  EXPECT_EQ(server_.requests("model-m.gguf"), 1);
  EXPECT_EQ(server_.requests("embed.gguf"), 1);
  EXPECT_EQ(server_.requests("tts.onnx"), 1);

  // The conversation, its mode and its replies are back.
  EXPECT_EQ(d.execute("return [...document.querySelectorAll('[data-testid=conversation-item]')]"
                      ".map((e) => e.textContent)"),
            json::array({kFirstQuestion}));
  EXPECT_EQ(d.execute("return [...document.querySelectorAll('[data-testid=message]')]"
                      ".map((m) => m.dataset.role + ':' + m.dataset.state)"),
            json::array({"user:done", "assistant:done", "user:done", "assistant:stopped"}));
  EXPECT_EQ(assistant_messages(d), before);
  EXPECT_EQ(d.execute("return document.getElementById('assistant-mode').value"), "interview");

  // The profile and the settings are back.
  ASSERT_TRUE(d.click("#open-profile")) << d.last_error();
  auto fields = d.wait_for(
      "((v) => v[0] && v)(['profile-full-name', 'profile-target-role', 'profile-experience']"
      ".map((id) => document.getElementById(id).value))",
      30s);
  ASSERT_TRUE(fields) << "the profile was not loaded";
  EXPECT_EQ(*fields,
            json::array({profile["fullName"], profile["targetRole"], profile["experience"]}));
  ASSERT_TRUE(d.click("#profile-dialog button[aria-label='Закрыть']")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('profile-dialog')", 10s));
  ASSERT_TRUE(d.click("#open-settings")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#tier-info[data-state=ready]')", 30s));
  EXPECT_EQ(d.execute("return document.getElementById('settings-tier').value"), "medium");
  EXPECT_EQ(d.execute("return ['tier-current', 'tier-small', 'tier-medium']"
                      ".map((id) => document.getElementById(id).textContent)"),
            json::array({"средняя модель", "скачана", "скачана"}));
  ASSERT_TRUE(d.click("#settings-dialog button[aria-label='Закрыть']")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('settings-dialog')", 10s));

  // The restored conversation goes on; Esc stops the reply. On a loaded
  // machine the key can reach the page only after the whole reply was made,
  // which stops nothing: then the question is asked again, a few times at most.
  std::string stopped_again;
  for (int index = 2; index < 5; ++index) {
    ASSERT_NO_FATAL_FAILURE(send(d, kThirdQuestion));
    ASSERT_TRUE(d.wait_for("((m) => m && m.state === 'streaming' && m.text.includes(" +
                               json(kLongLineShown).dump() + "))(" + assistant_messages_js() + "[" +
                               std::to_string(index) + "])",
                           90s))
        << assistant_messages(d).dump();
    ASSERT_TRUE(d.type("#message-input", kEscapeKey)) << d.last_error();
    auto ended = d.wait_for("((m) => m && m.state !== 'streaming' && m)(" +
                                assistant_messages_js() + "[" + std::to_string(index) + "])",
                            90s);
    ASSERT_TRUE(ended) << assistant_messages(d).dump();
    stopped_again = comparable((*ended)["text"].get<std::string>());
    if (count_of(stopped_again, kLongLineShown) < 256u) {
      EXPECT_EQ((*ended)["state"], "stopped") << ended->dump();
      break;
    }
  }
  EXPECT_LT(count_of(stopped_again, kLongLineShown), 256u) << "no Esc stopped a reply";
  EXPECT_TRUE(stopped_again.starts_with(kLongLineShown)) << stopped_again;
  ASSERT_NO_FATAL_FAILURE(screenshot(d, "restarted"));

  closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

// "Сделайте его короче" after a cover letter of 4,200 characters: the request
// carries the letter and the question that asked for it, and the model
// answers.
TEST_F(WindowFlowsTest, AFollowUpToALongAnswerGoesWithThatAnswer) {
  const std::string asked = "Напишите сопроводительное письмо на должность аналитика данных";
  std::string letter = "Уважаемые коллеги!\n\n";
  const std::string line = "Пять лет я строю отчёты на SQL и Python для розничного банка. ";
  while (letter.size() < 4200 * 2) letter += line;  // Cyrillic: two bytes a letter
  letter += "\n\nС уважением,\nАнна Смирнова";
  const json earlier = {
      {"format", "velmora-conversations"},
      {"version", 1},
      {"activeId", "c1"},
      {"conversations",
       json::array(
           {{{"id", "c1"},
             {"title", "Письмо"},
             {"createdAt", 1},
             {"updatedAt", 4},
             {"messages",
              json::array({
                  {{"id", "m1"}, {"role", "user"}, {"content", "Привет"}, {"createdAt", 1}},
                  {{"id", "m2"},
                   {"role", "assistant"},
                   {"content", "Здравствуйте!"},
                   {"createdAt", 2}},
                  {{"id", "m3"}, {"role", "user"}, {"content", asked}, {"createdAt", 3}},
                  {{"id", "m4"}, {"role", "assistant"}, {"content", letter}, {"createdAt", 4}},
              })}}})}};
  std::ofstream(app_.data() / "conversations.json") << earlier.dump();

  testing::WebDriver d(app_.port());
  ASSERT_NO_FATAL_FAILURE(start_app(d));
  ASSERT_EQ(d.execute(kRequestRecorderJs), json(true));
  const std::string follow_up = "Сделайте его короче";
  ASSERT_NO_FATAL_FAILURE(send(d, follow_up));
  EXPECT_EQ(comparable(wait_reply(d, 2, "done")), kShortReplyShown);

  const json sent = d.execute("return window.__sent;");
  ASSERT_TRUE(sent.is_array() && sent.size() == 1) << sent.dump().substr(0, 2000);
  EXPECT_EQ(sent[0], json::array({{{"role", "user"}, {"content", asked}},
                                  {{"role", "assistant"}, {"content", letter}},
                                  {{"role", "user"}, {"content", follow_up}}}))
      << sent.dump().substr(0, 2000);

  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace
}  // namespace velmora
