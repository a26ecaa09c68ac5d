// The GTK shell in this process under the X display of the test run: our own
// page assets, the page bridge, events, the permission grant, the origin and
// navigation rules.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/command_table.h"
#include "core/app_state.h"
#include "shell/shell.h"
#include "tests/shell/local_servers.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The script is fetched from the same asset source as the page, so a loaded page alone does not
// prove that scripts are served; window.appLoaded does.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title>
<script type="module" src="/app.js"></script></head>
<body><p id="status">…</p></body></html>)";

const char* kScript = R"(window.appLoaded = true;
window.received = [];
)";

// Stands in for the program's asset source. It gets the path part of the address, and its error
// text is what a failed load reports later on.
Result<ServedAsset> test_assets(std::string_view path) {
  if (path == "/" || path == "/index.html") return ServedAsset{kIndex, "text/html"};
  if (path == "/app.js") return ServedAsset{kScript, "text/javascript"};
  if (path == "/other.html")
    return ServedAsset{"<!doctype html><title>other</title><p>other</p>", "text/html"};
  return make_error("asset not found: " + std::string(path));
}

// Runs the GTK loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes this return at once when no event is waiting; a blocking call could sleep past
    // the deadline. The short sleep after it keeps the loop from using a full core.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Filled in by on_called while call() runs the GTK loop and watches `finished`.
struct AsyncResult {
  bool finished = false;
  std::string json;   // the function's value as JSON
  std::string error;  // set when the call itself failed
};

void on_called(GObject* view, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<AsyncResult*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    // The wrapped body ends in JSON.stringify, which gives a string for ordinary values but
    // undefined when the body returns nothing; that case becomes the text "undefined".
    char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    out->json = json ? json : "undefined";
    g_free(json);
    // The finish call hands over its value, and jsc_value_to_string a new copy of the text, so
    // both are released here.
    g_object_unref(value);
  } else {
    out->error = error ? error->message : "failed";
    if (error) g_error_free(error);
  }
  // Set on success and on failure alike; otherwise a failed call would keep call() waiting until
  // its time limit.
  out->finished = true;
}

// A test calls start() to build the shell and wait for the first page, then acts through call() or
// invoke(). Nothing in the window moves by itself: the GTK loop runs on the test's own thread, and
// only while spin_until runs.
class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    data_ = ::testing::TempDir() + "shell-window-XXXXXX";
    ASSERT_NE(::mkdtemp(data_.data()), nullptr);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }

  void TearDown() override {
    // The shell goes first, while its data folder still exists. When SetUp skips for lack of a
    // display, data_ is still empty and there is nothing to remove.
    app_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }

  // Builds the shell with the real grant and a handler that adds two test
  // commands to the real command table.
  void start() {
    ShellConfig config;
    config.product_name = "Велмора";
    config.version = "0.0.5";
    config.identifier = "ru.varnelo.local";
    config.window = main_window_config();
    config.window.title = "Велмора test";
    // Two by two pixels at four bytes each make the 16 bytes.
    config.icon = WindowIcon{2, 2, std::vector<unsigned char>(16, 200)};
    config.assets = test_assets;
    auto grant = resolved_grant();
    ASSERT_TRUE(grant) << grant.error();
    config.grant = std::move(*grant);

    ShellBuilder builder;
    // The hook runs inside build(), so the state is in place before the page can send its first
    // command.
    builder.setup([](AppHandle& app) {
      app.manage_state(std::make_shared<AppState>());
      return Status{};
    });
    builder.invoke_handler([](AppHandle& app, Invocation inv) {
      if (inv.command == "worker_echo") {
        // Replies and emits from a worker thread.
        auto handle = app.clone();
        std::string text = inv.args.find("text") ? inv.args.find("text")->string : "";
        // The work outlives this handler, whose `inv` is gone once it returns, so the lambda keeps
        // its own handle, text and reply.
        handle->spawn_blocking([handle, text, reply = inv.reply] {
          std::this_thread::sleep_for(20ms);
          (void)handle->emit("test-event", "{\"text\":" + json::quote(text) + "}");
          // The reply goes out after the event, both from the worker thread, yet the page test
          // does not count on their order of arrival.
          reply(json::quote(text));
        });
        // True tells the shell that the command was taken, even though its reply comes later.
        return true;
      }
      // Takes the command but lets `inv` and its reply go unused. The shell notices and answers
      // the page with an error, which CommandsAnswerThroughTheBridge checks.
      if (inv.command == "never_replies") return true;
      return handle_invoke(app, std::move(inv));
    });
    auto built = builder.build(std::move(config));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // The first load cannot finish before the loop runs, so no finish is missed.
    g_signal_connect(app_->web_view(), "load-changed", G_CALLBACK(on_load_changed), &loads_);
    app_->show();
    ASSERT_TRUE(wait_for_page());
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // `data` is the address of loads_, as given to g_signal_connect. WebKit also reports a failed
    // load as finished, so the count alone does not prove that our page is there.
    if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
  }

  // Waits until a load of our own page has finished (not merely been asked for).
  bool wait_for_page() {
    return spin_until([&] {
      const char* uri = webkit_web_view_get_uri(app_->web_view());
      // The address can already read as ours when the load has only been asked for, so the count,
      // the address and the idle state must all hold.
      return loads_ > 0 && uri && std::string(uri).find("velmora://localhost/") == 0 &&
             !webkit_web_view_is_loading(app_->web_view());
    });
  }

  // Runs an async function body in the page and returns its value as JSON.
  AsyncResult call(const std::string& body) {
    AsyncResult out;
    // The inner async function lets a body use await and return, and its value travels as JSON
    // text: "return 0;" arrives as "0".
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    // A length of -1 means the script ends at its null byte. With no world name it runs in the
    // page's own script world, where window.__VELMORA__ and the page's variables are visible.
    webkit_web_view_call_async_javascript_function(app_->web_view(), wrapped.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_called, &out);
    EXPECT_TRUE(spin_until([&] { return out.finished; })) << body;
    return out;
  }

  // The outcome of one bridge call: {"ok":value} or {"err":text}.
  std::string invoke(const std::string& command, const std::string& args = "{}") {
    // The command is quoted as a string, but `args` is pasted in as a script expression, so tests
    // may write {label: 'main'} without JSON quotes. A rejected call is caught and returned as
    // "err".
    AsyncResult r =
        call("try { return {ok: await window.__VELMORA__.invoke(" + json::quote(command) + ", " +
             args + ")}; } catch (e) { return {err: String(e)}; }");
    // The prefix keeps a script that could not run apart from a command that was refused.
    return r.error.empty() ? r.json : "call failed: " + r.error;
  }

  std::string data_;
  std::unique_ptr<ShellApp> app_;
  // TearDown drops app_ before the members are destroyed, so the load signal has no view left when
  // this counter goes.
  int loads_ = 0;
};

TEST_F(ShellWindowTest, PageLoadsFromTheAssetSourceWithItsModuleScript) {
  start();
  EXPECT_STREQ(webkit_web_view_get_uri(app_->web_view()), "velmora://localhost/index.html");
  EXPECT_STREQ(webkit_web_view_get_title(app_->web_view()), "test page");
  // Each try is a complete call() that runs the loop itself, so the script gets time to run
  // between tries.
  EXPECT_TRUE(spin_until([&] { return call("return window.appLoaded === true;").json == "true"; }));
  EXPECT_STREQ(gtk_window_get_title(app_->window()), "Велмора test");
  EXPECT_TRUE(gtk_window_get_resizable(app_->window()));
  int w = 0, h = 0;
  // start() changes only the title of main_window_config(), so 1000 by 800 is the program's own
  // window size.
  gtk_window_get_default_size(app_->window(), &w, &h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
}

TEST_F(ShellWindowTest, CommandsAnswerThroughTheBridge) {
  start();
  EXPECT_EQ(invoke("get_model_status"), R"({"ok":{"state":"loading"}})");
  // A command without a result still answers, with null.
  EXPECT_EQ(invoke("cancel_generation"), R"({"ok":null})");
  EXPECT_EQ(invoke("no_such_command"), R"({"err":"command no_such_command not found"})");
  EXPECT_EQ(invoke("save_profile", "{}"),
            R"({"err":"invalid args `data` for command `save_profile`: command save_profile )"
            R"(missing required key data"})");
  EXPECT_EQ(invoke("never_replies"), R"({"err":"the command ended without a reply"})");
}

TEST_F(ShellWindowTest, WorkerRepliesAndEventsReachThePage) {
  start();
  // The script waits up to 200 times 10 ms for the event, because the reply may overtake it. After
  // unlisten it sends a second echo and waits again; an event for "after" would show up as a
  // second entry in `got`.
  AsyncResult r = call(R"(
    const got = [];
    const id = await window.__VELMORA__.listen('test-event', (e) => got.push(e));
    const reply = await window.__VELMORA__.invoke('worker_echo', {text: 'привет "x"'});
    for (let i = 0; i < 200 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    await window.__VELMORA__.unlisten('test-event', id);
    await window.__VELMORA__.invoke('worker_echo', {text: 'after'});
    await new Promise((r) => setTimeout(r, 100));
    return {reply, got};
  )");
  ASSERT_TRUE(r.error.empty()) << r.error;
  // The text holds Cyrillic letters and quotes, so a step that missed an escape or broke the UTF-8
  // would change it.
  EXPECT_EQ(
      r.json,
      R"({"reply":"привет \"x\"","got":[{"event":"test-event","id":1,"payload":{"text":"привет \"x\""}}]})");
}

TEST_F(ShellWindowTest, PageEventsGoToListenersOfTheirName) {
  start();
  // Three events are sent and two arrive. 'a' gets its payload unchanged, 'b' gets null because
  // none was given, and the event aimed at 'elsewhere' reaches no listener in this window.
  AsyncResult r = call(R"(
    const got = [];
    await window.__VELMORA__.listen('a', (e) => got.push('a:' + JSON.stringify(e.payload)));
    await window.__VELMORA__.listen('b', (e) => got.push('b:' + JSON.stringify(e.payload)));
    await window.__VELMORA__.invoke('plugin:event|emit', {event: 'a', payload: {n: [1, 2.5, null]}});
    await window.__VELMORA__.invoke('plugin:event|emit_to', {target: {kind: 'Any'}, event: 'b'});
    await window.__VELMORA__.invoke('plugin:event|emit_to', {target: 'elsewhere', event: 'b'});
    await new Promise((r) => setTimeout(r, 100));
    return got;
  )");
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.json, R"(["a:{\"n\":[1,2.5,null]}","b:null"])");
  // The space and the '!' are outside the permitted characters, so the name is refused and no
  // listener is added.
  EXPECT_EQ(invoke("plugin:event|listen", "{event: 'bad name!', handler: 9}"),
            R"({"err":"invalid args `event` for command `plugin:event|listen`: event names may )"
            R"(hold only alphanumeric characters, `-`, `/`, `:` and `_`"})");
}

TEST_F(ShellWindowTest, ShellCommandsFollowTheGrant) {
  start();
  // Refusals come in three kinds: a window that does not exist, a command outside the grant, and
  // plugin:menu|new, which is granted but not provided by this shell. An unknown plugin gets the
  // same text as a command outside the grant.
  struct Case {
    std::string command, args, expected;
  } cases[] = {
      {"plugin:window|title", "{}", R"({"ok":"Велмора test"})"},
      {"plugin:window|is_resizable", "{label: 'main'}", R"({"ok":true})"},
      {"plugin:window|title", "{label: 'other'}", R"({"err":"window not found: other"})"},
      {"plugin:app|name", "{}", R"({"ok":"Велмора"})"},
      {"plugin:app|version", "{}", R"({"ok":"0.0.5"})"},
      {"plugin:app|identifier", "{}", R"({"ok":"ru.varnelo.local"})"},
      {"plugin:window|set_title", "{title: 'x'}",
       R"({"err":"command `plugin:window|set_title` is not allowed in window `main`"})"},
      {"plugin:window|close", "{}",
       R"({"err":"command `plugin:window|close` is not allowed in window `main`"})"},
      {"plugin:log|log", "{level: 3, message: 'x'}",
       R"({"err":"command `plugin:log|log` is not allowed in window `main`"})"},
      {"plugin:nothing|here", "{}",
       R"({"err":"command `plugin:nothing|here` is not allowed in window `main`"})"},
      {"plugin:menu|new", "{}",
       R"({"err":"command `plugin:menu|new` is not available in this shell"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command;
  // Reads the title from GTK itself: the refused set_title must not have changed the window.
  EXPECT_STREQ(gtk_window_get_title(app_->window()), "Велмора test");

  std::string size = invoke("plugin:window|inner_size");
  // The real size depends on the display, so only the presence of a width is checked.
  EXPECT_NE(size.find("\"width\":"), std::string::npos) << size;
}

using testing::CountingServer;

TEST_F(ShellWindowTest, TheViewStaysOnOurOwnPages) {
  start();
  // Counts the requests that reach it, so a load that is started and then dropped would still be
  // noticed.
  CountingServer server;
  std::string foreign = server.url();
  // Asks from the program's side, while the two scripts that follow try from inside the page: by
  // location, by frame and by new window.
  webkit_web_view_load_uri(app_->web_view(), foreign.c_str());
  // Links, frames and new windows of the page go nowhere either.
  call("location.href = " + json::quote(foreign) + "; return 0;");
  call("const f = document.createElement('iframe'); f.src = " + json::quote(foreign) +
       "; document.body.appendChild(f); window.open(" + json::quote(foreign) + "); return 0;");
  // The condition is never true, so this just runs the loop for 500 ms and gives a stray request
  // time to arrive before the count is read.
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(server.requests(), 0);
  EXPECT_STREQ(webkit_web_view_get_uri(app_->web_view()), "velmora://localhost/index.html");

  // Our own pages are fine.
  call("location.href = '/other.html'; return 0;");
  // Shows that the rule tells addresses apart and does not simply block every navigation.
  EXPECT_TRUE(spin_until([&] {
    return std::string(webkit_web_view_get_uri(app_->web_view())) ==
           "velmora://localhost/other.html";
  }));
}

TEST_F(ShellWindowTest, PagesOfOtherOriginsCannotCall) {
  start();
  // Make the view show a page of another origin, as if the navigation rule
  // had failed: the bridge is not there and direct messages are refused.
  gulong policy = g_signal_handler_find(app_->web_view(), G_SIGNAL_MATCH_ID,
                                        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                        nullptr, nullptr, nullptr);
  // An id of 0 means that no handler was found. Then nothing would be blocked below, and the test
  // would not show what it is meant to.
  ASSERT_NE(policy, 0u);
  g_signal_handler_block(app_->web_view(), policy);
  CountingServer server;
  std::string foreign = server.url();
  webkit_web_view_load_uri(app_->web_view(), foreign.c_str());
  // The view must really show the other origin before the script runs; on our own page the results
  // would mean nothing.
  ASSERT_TRUE(spin_until([&] {
    return std::string(webkit_web_view_get_uri(app_->web_view())) == foreign &&
           !webkit_web_view_is_loading(app_->web_view());
  }));
  // The bridge object is missing on this page but the raw message channel is still there, so the
  // script posts to it directly, once with an empty object and once with a real command.
  AsyncResult r = call(R"(
    const out = [typeof window.__VELMORA__];
    const channel = window.webkit.messageHandlers.velmora;
    for (const m of ['{}', JSON.stringify({cmd: 'get_model_status', args: {}})]) {
      try { out.push(await channel.postMessage(m)); } catch (e) { out.push('rejected: ' + e); }
    }
    return out;
  )");
  ASSERT_TRUE(r.error.empty()) << r.error;
  // Both messages get the same refusal, whatever they hold. It comes back as an ordinary reply
  // with "ok" false, not as a rejected promise.
  EXPECT_EQ(r.json,
            R"(["undefined","{\"ok\":false,\"error\":\"calls are accepted only from the )"
            R"(application's own page\"}","{\"ok\":false,\"error\":\"calls are accepted only )"
            R"(from the application's own page\"}"])");
}

TEST_F(ShellWindowTest, UnknownAssetsFailTheLoad) {
  start();
  std::string failure;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast; a
  // lambda object cannot be cast that way.
  auto on_failed = +[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    *static_cast<std::string*>(data) = error->message;
    // FALSE leaves the signal to other handlers and to WebKit's default handling, so this one only
    // observes.
    return FALSE;
  };
  g_signal_connect(app_->web_view(), "load-failed", G_CALLBACK(on_failed), &failure);
  webkit_web_view_load_uri(app_->web_view(), "velmora://localhost/missing/page");
  EXPECT_TRUE(spin_until([&] { return !failure.empty(); }));
  // The asset source's own error text must come through WebKit unchanged.
  EXPECT_EQ(failure, "asset not found: /missing/page");
}

// Does not use start(), which needs a build that succeeds; app_ stays empty and TearDown has only
// the folder to remove.
TEST_F(ShellWindowTest, SetupHookErrorsStopTheBuild) {
  ShellBuilder builder;
  builder.setup([](AppHandle&) { return Status(make_error("backend already initialized")); });
  ShellConfig config;
  config.window = main_window_config();
  auto built = builder.build(std::move(config));
  ASSERT_FALSE(built);
  // The hook's own text follows a fixed prefix, which tells a failed setup apart from other build
  // errors.
  EXPECT_EQ(built.error(), "error encountered during the setup hook: backend already initialized");
}

TEST(ShellOptions, AutomationFlagFromTheDriver) {
  EXPECT_TRUE(shell_options_from_args({"--automation"}).automation);
  EXPECT_FALSE(shell_options_from_args({}).automation);
  // The flag counts only as the exact word: neither a value after '=' nor the missing dashes will
  // do.
  EXPECT_FALSE(shell_options_from_args({"--automation=no", "automation"}).automation);
}

}  // namespace
}  // namespace velmora
