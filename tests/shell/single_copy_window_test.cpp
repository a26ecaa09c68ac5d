// One running copy of the real app per data folder. A second start on the
// same folder leaves the first copy alone, brings its window to the front
// (over the session bus) and ends with 0; without a session bus it ends
// having touched no file and says in Russian that Велмора is open. A copy
// killed with SIGKILL keeps no later start out, and copies on different data
// folders run side by side.
#include <gtest/gtest.h>
#include <llama.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/x_stacking.h"
#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"
#include "tests/support/webdriver.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kReply[] = "Первая копия на месте.";
constexpr char kAlreadyOpen[] = "Велмора уже открыта";

// Live processes of the app binary whose XDG_DATA_HOME is `root`.
std::vector<pid_t> copies_on(const fs::path& root) {
  std::vector<pid_t> out;
  const fs::path binary = fs::canonical(VELMORA_APP_BINARY);
  const std::string wanted = "XDG_DATA_HOME=" + root.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != binary) continue;
    std::string environ = testing::file_text(entry.path() / "environ");
    for (std::size_t at = 0; at < environ.size();) {
      std::size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(at, end - at, wanted) == 0) out.push_back(std::stoi(name));
      at = end + 1;
    }
  }
  return out;
}

struct Ended {
  bool ended = false;
  int status = -1;  // the exit code, or -1 after a signal
  std::string stderr_text;
};

// Starts the app binary directly with `env`, its standard error in a file.
pid_t start_plain(const std::vector<std::string>& env, const fs::path& stderr_file) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char program[] = VELMORA_APP_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` to end; kills it after `limit`.
Ended wait_end(pid_t pid, const fs::path& stderr_file, std::chrono::milliseconds limit) {
  Ended out;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      out.stderr_text = testing::file_text(stderr_file);
      return out;
    }
    std::this_thread::sleep_for(20ms);
  }
  out.ended = true;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.stderr_text = testing::file_text(stderr_file);
  return out;
}

// Every file and folder under `folder` but the view's own storage, with its
// size, time of change and contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = fs::relative(it->path(), folder);
    if (rel == "webview") {
      it.disable_recursion_pending();
      continue;
    }
    std::string record = std::to_string(it->last_write_time().time_since_epoch().count());
    if (it->is_regular_file()) record += " " + testing::sha256_hex(testing::file_text(it->path()));
    out[rel.string()] = record;
  }
  return out;
}

class SingleCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(bus_.started()) << "dbus-daemon cannot be started";
    // A port nobody listens on: nothing is downloaded.
    base_ = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/";
  }

  // The session's bus and runtime folder, or a bus that cannot be reached
  // (with none named at all, GLib would start one through dbus-launch).
  std::vector<std::string> session_env(bool with_bus) const {
    if (with_bus)
      return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
              "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    return {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_ / "no-bus").string(),
            "XDG_RUNTIME_DIR=" + scratch_.path().string()};
  }

  // The app under the driver on `app`'s data folder; waits until its page
  // has read the stored conversations.
  void start_app(testing::AppUnderDriver& app, std::optional<testing::WebDriver>& d,
                 bool with_bus) {
    ASSERT_TRUE(app.start_driver(base_, session_env(with_bus)))
        << "WebKitWebDriver cannot be started";
    d.emplace(app.port());
    ASSERT_NO_FATAL_FAILURE(start_session(*d));
  }

  void start_session(testing::WebDriver& d) {
    testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
    ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
    ASSERT_TRUE(d.wait_for("document.querySelector('#app-root[data-ready=true]')", 30s))
        << "the page did not load its conversations";
  }

  // A second start of the app on `app`'s data folder.
  Ended start_again(testing::AppUnderDriver& app, bool with_bus, bool with_display = true) {
    std::vector<std::string> overrides = session_env(with_bus);
    overrides.push_back("XDG_DATA_HOME=" + app.root().string());
    overrides.push_back("VELMORA_DOWNLOAD_BASE=" + base_);
    std::vector<std::string> env;
    for (const auto& e : testing::environment_with(overrides))
      if (with_display || !e.starts_with("DISPLAY=")) env.push_back(e);
    const fs::path err = scratch_ / "second.stderr";
    pid_t pid = start_plain(env, err);
    if (pid <= 0) return {};
    return wait_end(pid, err, 30s);
  }

  testing::TempDir runtime_;
  testing::SessionBus bus_{runtime_.path()};
  testing::TempDir scratch_;
  std::string base_;
};

TEST_F(SingleCopyTest, ASecondStartBringsTheFirstWindowToTheFrontAndEnds) {
  testing::AppUnderDriver app;
  // The chat model is in place, so the first copy can answer and save.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto vocab = test_models::ScriptVocabulary::load();
  ASSERT_TRUE(vocab) << vocab.error();
  test_models::ChatScript script;
  script.tokens = (*vocab)->tokenize(kReply);
  fs::create_directories(app.data() / "models");
  auto made = test_models::write_scripted_chat_model(app.data() / "models" / "model-s.gguf",
                                                     **vocab, script);
  ASSERT_TRUE(made) << made.error();
  std::ofstream(app.data() / "settings.json") << R"({"modelTier":"small"})";

  std::optional<testing::WebDriver> d;
  ASSERT_NO_FATAL_FAILURE(start_app(app, d, true));
  const std::vector<pid_t> first = copies_on(app.root());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(d->wait_for("document.querySelector('#model-status[data-state=ready]')", 60s));
  ASSERT_TRUE(d->type("#message-input", "Кто здесь?")) << d->last_error();
  ASSERT_TRUE(d->wait_for("!document.getElementById('send-button').disabled", 10s));
  ASSERT_TRUE(d->click("#send-button")) << d->last_error();
  ASSERT_TRUE(
      d->wait_for("document.querySelector('[data-testid=message][data-role=assistant]"
                  "[data-state=done]')",
                  60s));
  std::string stored;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    stored = testing::file_text(app.data() / "conversations.json");
    json doc = json::parse(stored, nullptr, false);
    if (doc.is_object() && doc["conversations"].is_array() && doc["conversations"].size() == 1 &&
        doc["conversations"][0]["messages"].size() == 2)
      break;
  }
  ASSERT_NE(stored.find(kReply), std::string::npos) << stored;

  // Another program's window is in front and has the focus.
  testing::OwnWindow other;
  ASSERT_TRUE(other.bring_to_front());
  ASSERT_EQ(testing::focused_window_pid(), ::getpid());

  const Ended second = start_again(app, true);
  ASSERT_TRUE(second.ended) << "the second start did not end: " << second.stderr_text;
  EXPECT_EQ(second.status, 0) << second.stderr_text;

  // The first window is in front, with the focus.
  pid_t focused = -1;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       (focused = testing::focused_window_pid()) != first[0] &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(focused, first[0]);
  const auto windows = testing::top_windows();
  int mine = -1, its = -1;
  for (int i = 0; i < static_cast<int>(windows.size()); ++i) {
    if (windows[i].pid == ::getpid()) mine = i;
    if (windows[i].pid == first[0] && windows[i].viewable) its = i;
  }
  EXPECT_GT(its, mine) << "the first window is not above the other program's";

  // One copy, the first, and its conversation as it was, on disk and shown.
  EXPECT_EQ(copies_on(app.root()), first);
  EXPECT_EQ(testing::file_text(app.data() / "conversations.json"), stored);
  EXPECT_EQ(d->execute("return [...document.querySelectorAll('[data-testid=message]')]"
                       ".map((m) => m.dataset.role + ':' + m.dataset.state)"),
            json::array({"user:done", "assistant:done"}));
  EXPECT_EQ(d->invoke("load_conversations"), json({{"ok", stored}}));
  d->end_session();
}

TEST_F(SingleCopyTest, WithoutASessionBusASecondStartSaysSoAndTouchesNoFile) {
  testing::AppUnderDriver app;
  std::ofstream(app.data() / "settings.json") << R"({"modelTier":"small"})";
  std::optional<testing::WebDriver> d;
  ASSERT_NO_FATAL_FAILURE(start_app(app, d, false));
  const std::vector<pid_t> first = copies_on(app.root());
  ASSERT_EQ(first.size(), 1u);
  // The first copy's own start-up (the failed download) is over.
  ASSERT_TRUE(d->wait_for("document.querySelector('#model-status[data-state=failed]')", 60s));
  const auto before = snapshot(app.data());

  // Without a display: the words on standard error.
  const Ended quiet = start_again(app, false, false);
  ASSERT_TRUE(quiet.ended) << quiet.stderr_text;
  EXPECT_EQ(quiet.status, 1);
  EXPECT_NE(quiet.stderr_text.find(kAlreadyOpen), std::string::npos) << quiet.stderr_text;
  EXPECT_EQ(snapshot(app.data()), before);
  EXPECT_EQ(copies_on(app.root()), first);

  // With a display: a message box of the second start, too.
  const fs::path err = scratch_ / "boxed.stderr";
  std::vector<std::string> overrides = session_env(false);
  overrides.push_back("XDG_DATA_HOME=" + app.root().string());
  overrides.push_back("VELMORA_DOWNLOAD_BASE=" + base_);
  std::vector<std::string> env = testing::environment_with(overrides);
  pid_t boxed = start_plain(env, err);
  ASSERT_GT(boxed, 0);
  std::vector<std::string> titles;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       titles.empty() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
    for (const auto& w : testing::top_windows())
      if (w.pid == boxed && w.viewable) titles.push_back(w.title);
  EXPECT_EQ(titles, std::vector<std::string>{"Велмора"});
  ::kill(boxed, SIGTERM);
  const Ended ended = wait_end(boxed, err, 10s);
  EXPECT_NE(ended.stderr_text.find(kAlreadyOpen), std::string::npos) << ended.stderr_text;
  EXPECT_EQ(snapshot(app.data()), before);
  EXPECT_EQ(copies_on(app.root()), first);
  d->end_session();
}

TEST_F(SingleCopyTest, AStartAfterACopyWasKilledRuns) {
  testing::AppUnderDriver app;
  std::optional<testing::WebDriver> d;
  ASSERT_NO_FATAL_FAILURE(start_app(app, d, true));
  const std::vector<pid_t> first = copies_on(app.root());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);
  ASSERT_TRUE(app.driver().wait_apps_gone()) << "the killed copy is still there";
  d->end_session();

  ASSERT_NO_FATAL_FAILURE(start_session(*d));
  const std::vector<pid_t> next = copies_on(app.root());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next, first);
  // And it is the copy that a later start now finds.
  testing::OwnWindow other;
  ASSERT_TRUE(other.bring_to_front());
  const Ended again = start_again(app, true);
  EXPECT_TRUE(again.ended && again.status == 0) << again.stderr_text;
  EXPECT_EQ(copies_on(app.root()), next);
  d->end_session();
}

TEST_F(SingleCopyTest, CopiesOnDifferentDataFoldersRunSideBySide) {
  testing::AppUnderDriver one, two;
  std::optional<testing::WebDriver> d1, d2;
  ASSERT_NO_FATAL_FAILURE(start_app(one, d1, true));
  ASSERT_NO_FATAL_FAILURE(start_app(two, d2, true));
  EXPECT_EQ(copies_on(one.root()).size(), 1u);
  EXPECT_EQ(copies_on(two.root()).size(), 1u);
  // Both answer.
  EXPECT_EQ(d1->invoke("load_conversations"), json({{"ok", ""}}));
  EXPECT_EQ(d2->invoke("load_conversations"), json({{"ok", ""}}));
  d1->end_session();
  d2->end_session();
}

}  // namespace
}  // namespace velmora
