#include "shell/gtk_app.h"

#ifdef VELMORA_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/json.h"
#include "shell/blocking_pool.h"
#include "shell/page_message.h"
#include "shell/page_origin.h"
#include "shell/platform.h"
#include "shell/single_copy.h"

extern const char velmora_bridge_script[];

namespace velmora {

namespace {

std::atomic<bool> g_main_known{false};
std::thread::id g_main_thread;

// One pool for the whole process: it outlives every handle, so the last
// clone of a handle may be dropped by a job on a worker thread.
BlockingPool& process_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

gboolean run_idle(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: main-thread callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora: main-thread callback failed\n");
  }
  return G_SOURCE_REMOVE;
}

void drop_idle(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "velmora: no random bytes for the page bridge\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The text the bridge takes apart: {"ok":true,"value":<JSON>} or
// {"ok":false,"error":"<text>"}. The value is copied once, into a buffer of
// the envelope's full size.
std::string reply_envelope(const Result<std::string>& r) {
  std::string_view head = "{\"ok\":true,\"value\":";
  std::string error_text;
  std::string_view body;
  if (r) {
    body = r->empty() ? std::string_view("null") : std::string_view(*r);
  } else {
    head = "{\"ok\":false,\"error\":";
    error_text = json::quote(r.error());
    body = error_text;
  }
  std::string envelope;
  envelope.reserve(head.size() + body.size() + 1);
  envelope.append(head).append(body).push_back('}');
  return envelope;
}

// One call's way back to the page; main thread only.
//
// WebKit serializes a reply's value in a script context of its own, the one
// it hands the page's message over in, so the reply string must be made in
// that context. A string of another context belongs to another JavaScript
// machine, with its own table of atom strings: serializing enters the string
// into the table of WebKit's machine, the other machine frees it later, and
// the table is left pointing at freed memory, which the next reply of the
// same text finds and frees again. WebKit also replaces its context once it
// has gone unused for a while (ten seconds), so the message's context is
// certain only while the message is being handled. A reply that comes later
// first runs an empty script in the page: its value arrives in the context
// WebKit uses now.
class ReplyChannel : public std::enable_shared_from_this<ReplyChannel> {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, std::weak_ptr<ShellUi> ui)
      : reply_(webkit_script_message_reply_ref(reply)), ui_(std::move(ui)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() { webkit_script_message_reply_unref(reply_); }

  // The context of the page's message, set only while it is being handled.
  void set_message_context(JSCContext* context) { message_context_ = context; }

  void send(std::string envelope) {
    auto ui = ui_.lock();
    if (!ui || !ui->view) {
      fail("the application is closing");
    } else if (message_context_) {
      answer(message_context_, std::move(envelope));
    } else {
      auto* probe = new ContextProbe{shared_from_this(), std::move(envelope)};
      webkit_web_view_evaluate_javascript(ui->view, "undefined", -1, nullptr, nullptr, nullptr,
                                          on_context_probe, probe);
    }
  }

 private:
  struct ContextProbe {
    std::shared_ptr<ReplyChannel> channel;
    std::string envelope;
  };

  static void on_context_probe(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ContextProbe> probe(static_cast<ContextProbe*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    ReplyChannel& channel = *probe->channel;
    if (!channel.ui_.lock()) {
      channel.fail("the application is closing");
    } else if (!value) {
      channel.fail(std::string("the page cannot take the reply: ") +
                   (error ? error->message : "no script value"));
    } else {
      channel.answer(jsc_value_get_context(value), std::move(probe->envelope));
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
  }

  void answer(JSCContext* context, std::string envelope) {
    // The bytes go to the script engine without a copy of our own; it
    // converts them once into its string.
    auto* text = new std::string(std::move(envelope));
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void fail(const std::string& text) {
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

  WebKitScriptMessageReply* reply_;
  std::weak_ptr<ShellUi> ui_;
  JSCContext* message_context_ = nullptr;
};

// The page's reply channel for one call: answered once, from any thread; a
// call whose last reply handle is dropped unanswered still gets an error. The
// channel goes to the main thread with the answer and ends there.
class PendingReply {
 public:
  explicit PendingReply(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (done_.exchange(true)) return;
    send(make_error("the command ended without a reply"));
  }

  void deliver(Result<std::string> r) {
    if (done_.exchange(true)) return;
    send(r);
  }

 private:
  void send(const Result<std::string>& r) {
    run_on_main([channel = std::move(channel_), envelope = reply_envelope(r)]() mutable {
      channel->send(std::move(envelope));
    });
  }

  std::shared_ptr<ReplyChannel> channel_;
  std::atomic<bool> done_{false};
};

void handle_page_message(ShellUi& ui, JSCValue* value, const Reply& reply) {
  const char* uri = ui.view ? webkit_web_view_get_uri(ui.view) : nullptr;
  if (!uri || !page_may_call(uri) || !jsc_value_is_string(value)) {
    reply(make_error("calls are accepted only from the application's own page"));
    return;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
  const std::string_view message = text ? text.get() : "";
  // Only the key is compared before the message is read any further.
  if (!from_page_bridge(message, ui.bridge_key)) {
    reply(make_error("calls are accepted only from the application's own page"));
    return;
  }
  auto app = ui.app.lock();
  if (!app) {
    reply(make_error("the application is closing"));
    return;
  }
  Result<PageCall> call = read_page_call(message, ui.bridge_key);
  text.reset();
  if (!call) {
    reply(make_error(call.error()));
    return;
  }
  const std::string& command = call->command;

  constexpr std::string_view kPlugin = "plugin:";
  if (std::string_view(command).substr(0, kPlugin.size()) == kPlugin) {
    const std::string& label = app->config().window.label;
    if (Status s = app->config().grant.check(command, label); !s) {
      reply(make_error(s.error()));
      return;
    }
    std::string_view rest = std::string_view(command).substr(kPlugin.size());
    auto bar = rest.find('|');
    std::string_view module = rest.substr(0, bar);
    std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    if (!answer_shell_command(ui, *app, module, name, call->args, reply))
      reply(make_error("command `" + command + "` is not available in this shell"));
    return;
  }

  const CommandHandler& handler = app->handler();
  Invocation invocation{command, std::move(call->args), call->raw_bytes, reply};
  if (!handler || !handler(*app, std::move(invocation)))
    reply(make_error("command " + command + " not found"));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* ui = static_cast<ShellUi*>(data);
  auto channel = std::make_shared<ReplyChannel>(reply, ui->weak_from_this());
  channel->set_message_context(jsc_value_get_context(value));
  auto pending = std::make_shared<PendingReply>(channel);
  Reply answer = [pending](Result<std::string> r) { pending->deliver(std::move(r)); };
  handle_page_message(*ui, value, answer);
  channel->set_message_context(nullptr);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download: refuse it.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // One window only, and it stays on our own pages; links go through the
  // link commands.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !navigation_allowed(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has a new bridge with no listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellUi*>(data)->listeners.clear();
}

GQuark asset_error_quark() {
  return g_quark_from_static_string("velmora-asset-error");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ui = static_cast<ShellUi*>(data);
  auto fail = [&](const std::string& text) {
    GError* error = g_error_new_literal(asset_error_quark(), 1, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return fail(std::string("asset not found: ") + uri);
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  // Percent-escapes are decoded; a path that decodes to a NUL byte is refused.
  char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
  const bool path_ok = decoded != nullptr;
  std::string path = path_ok ? decoded : "";
  g_free(decoded);
  g_uri_unref(parsed);
  if (!path_ok || host != "localhost") return fail(std::string("asset not found: ") + uri);
  if (path.empty()) path = "/";

  auto app = ui->app.lock();
  if (!app || !app->config().assets) return fail("asset not found: " + path);
  Result<ServedAsset> asset = app->config().assets(path);
  if (!asset) return fail(asset.error());
  auto* body = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellUi*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* ui = static_cast<ShellUi*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  if (auto app = ui->app.lock()) {
    webkit_application_info_set_name(info, app->config().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(app->config().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), ui);
}

// The page writes no files of its own: downloads (for example through a
// link's download attribute) are cancelled; the program's files go through
// its commands.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// An automation session that ends closes the view, and the window goes with
// it. The page's own window.close() is not honoured: closing the window is
// not among the page's granted commands.
void on_view_close(WebKitWebView* view, gpointer data) {
  auto* ui = static_cast<ShellUi*>(data);
  if (ui->window && webkit_web_view_is_controlled_by_automation(view))
    gtk_widget_destroy(ui->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* ui = static_cast<ShellUi*>(data);
  ui->window = nullptr;
  ui->view = nullptr;
  if (ui->loop_running) gtk_main_quit();
}

std::string bridge_script(const std::string& key) {
  std::string script = velmora_bridge_script;
  constexpr std::string_view placeholder = "@VELMORA_BRIDGE_KEY@";
  auto at = script.find(placeholder);
  if (at != std::string::npos) script.replace(at, placeholder.size(), key);
  return script;
}

WebKitWebsiteDataManager* make_data_manager() {
  // The view's own storage lives in the application's data folder.
  auto dir = platform::app_data_dir();
  if (!dir) return webkit_website_data_manager_new_ephemeral();
  std::string data = (*dir / "webview" / "data").string();
  std::string cache = (*dir / "webview" / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

Status create_ui(ShellUi& ui, const ShellConfig& config, const ShellOptions& options) {
  WebKitWebsiteDataManager* data = make_data_manager();
  ui.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(ui.context, std::string(kPageScheme).c_str(),
                                         on_scheme_request, &ui, nullptr);
  g_signal_connect(ui.context, "download-started", G_CALLBACK(on_download_started), &ui);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ui.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
  if (options.automation) {
    webkit_web_context_set_automation_allowed(ui.context, TRUE);
    g_signal_connect(ui.context, "automation-started", G_CALLBACK(on_automation_started), &ui);
  }

  ui.content = webkit_user_content_manager_new();
  ui.bridge_key = random_key();
  const char* allow[] = {"velmora://localhost/*", nullptr};
  std::string source = bridge_script(ui.bridge_key);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ui.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(ui.content, "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_script_message), &ui);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ui.content, "velmora",
                                                                              nullptr))
    return make_error("cannot register the page bridge");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The page is the program's own, and a desktop program plays its own sound:
  // WebKit's default ("allow without sound") treats a play() that comes after
  // an awaited native reply, outside the click's gesture, as autoplay and
  // refuses it, so reading an answer aloud would never be heard.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  ui.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ui.context, "user-content-manager",
                   ui.content, "settings", settings, "website-policies", policies,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_signal_connect(ui.view, "decide-policy", G_CALLBACK(on_decide_policy), &ui);
  g_signal_connect(ui.view, "load-changed", G_CALLBACK(on_load_changed), &ui);
  g_signal_connect(ui.view, "close", G_CALLBACK(on_view_close), &ui);

  const WindowConfig& w = config.window;
  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(ui.window);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, w.closable ? TRUE : FALSE);
  if (w.min_size || w.max_size) {
    GdkGeometry hints{};
    int mask = 0;
    if (w.min_size) {
      hints.min_width = w.min_size->first;
      hints.min_height = w.min_size->second;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_size) {
      hints.max_width = w.max_size->first;
      hints.max_height = w.max_size->second;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  const WindowIcon& icon = config.icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ui.view));
  g_signal_connect(ui.window, "destroy", G_CALLBACK(on_window_destroy), &ui);

  std::string page = w.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  std::string start = std::string(kPageOrigin) + "/" + page;
  webkit_web_view_load_uri(ui.view, start.c_str());
  return {};
}

}  // namespace

bool on_main_thread() {
  return g_main_known.load(std::memory_order_acquire) &&
         std::this_thread::get_id() == g_main_thread;
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle, new std::function<void()>(std::move(fn)),
                  drop_idle);
}

// --- GtkApp ------------------------------------------------------------------

GtkApp::GtkApp(ShellConfig config, CommandHandler handler, ShellOptions options)
    : config_(std::move(config)), handler_(std::move(handler)), options_(options) {}

void GtkApp::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(state);
}

AppState& GtkApp::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_) {
    std::fprintf(stderr, "state() requested before it was managed\n");
    std::abort();
  }
  return *state_;
}

Result<std::filesystem::path> GtkApp::app_data_dir() {
  return platform::app_data_dir();
}

Result<std::filesystem::path> GtkApp::resource_dir() {
  return platform::resource_dir();
}

Result<std::filesystem::path> GtkApp::executable_dir() {
  return platform::executable_dir();
}

Status GtkApp::emit(std::string_view event, std::string payload_json) {
  std::weak_ptr<ShellUi> ui;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ui = ui_;
  }
  run_on_main([ui, event = std::string(event), payload = std::move(payload_json)] {
    if (auto u = ui.lock()) u->dispatch_event(event, payload);
  });
  return {};
}

void GtkApp::spawn_blocking(std::function<void()> job) {
  process_pool().spawn(std::move(job));
}

std::optional<std::uint64_t> GtkApp::total_memory() {
  return platform::total_memory();
}

Status GtkApp::open_link(const std::string& url) {
  return platform::open_link(url);
}

void GtkApp::install_exit_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
#ifdef VELMORA_LEAK_CHECK_AT_EXIT
      // The hook skips the sanitizer's own check at exit: run it here.
      __lsan_do_leak_check();
#endif
      _exit(0);
    });
  });
}

std::shared_ptr<AppHandle> GtkApp::clone() {
  return shared_from_this();
}

// --- ShellUi -----------------------------------------------------------------

ShellUi::~ShellUi() {
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  if (window) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
  if (content) {
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_user_content_manager_unregister_script_message_handler(content, "velmora");
    g_object_unref(content);
  }
  if (context) {
    g_signal_handlers_disconnect_by_data(context, this);
    g_object_unref(context);
  }
}

void ShellUi::dispatch_event(std::string_view event, const std::string& payload_json) {
  auto it = listeners.find(event);
  if (it == listeners.end() || it->second.empty() || !view) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !page_may_call(uri)) return;
  // Both texts travel as string literals; the bridge parses the payload.
  std::string script = "window.__VELMORA_DISPATCH__&&window.__VELMORA_DISPATCH__(" +
                       json::quote(event) + "," + json::quote(payload_json) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- ShellApp and ShellBuilder ----------------------------------------------------

ShellApp::~ShellApp() {
  ui_.reset();
}

AppHandle& ShellApp::handle() {
  return *app_;
}

void ShellApp::show() {
  if (!ui_->window || ui_->shown) return;
  ui_->shown = true;
  gtk_widget_show_all(ui_->window);
  gtk_window_present(GTK_WINDOW(ui_->window));
}

int ShellApp::run() {
  show();
  if (!ui_->window) return 0;
  ui_->loop_running = true;
  gtk_main();
  ui_->loop_running = false;
  return 0;
}

void ShellApp::close() {
  if (ui_->window) gtk_widget_destroy(ui_->window);
}

bool ShellApp::window_open() const {
  return ui_->window != nullptr;
}

GtkWindow* ShellApp::window() const {
  return ui_->window ? GTK_WINDOW(ui_->window) : nullptr;
}

WebKitWebView* ShellApp::web_view() const {
  return ui_->view;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<ShellApp>> ShellBuilder::build(ShellConfig config, ShellOptions options) {
  // The program name is the identifier, the desktop entry's name: GTK makes
  // the window's WM_CLASS from it ("ru.varnelo.local", "Ru.varnelo.local"),
  // and on Wayland the application id, so the desktop groups the window
  // under its entry.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  static bool gtk_ready = false;
  if (!gtk_ready) {
    if (!gtk_init_check(nullptr, nullptr))
      return make_error("cannot initialise GTK: the display cannot be opened");
    gtk_ready = true;
    g_main_thread = std::this_thread::get_id();
    g_main_known.store(true, std::memory_order_release);
  } else if (!on_main_thread()) {
    return make_error("the application must be built on the GTK main thread");
  }

  std::unique_ptr<ShellApp> shell(new ShellApp());
  shell->app_ = std::make_shared<GtkApp>(std::move(config), handler_, options);
  if (setup_) {
    if (Status s = setup_(*shell->app_); !s)
      return make_error("error encountered during the setup hook: " + s.error());
  }
  shell->ui_ = std::make_shared<ShellUi>();
  shell->ui_->app = shell->app_;
  if (Status s = create_ui(*shell->ui_, shell->app_->config(), options); !s)
    return make_error(s.error());
  shell->app_->attach_ui(shell->ui_);
  // A later start on the same data folder asks for this window.
  single_copy::on_present([ui = std::weak_ptr<ShellUi>(shell->ui_)](const std::string& startup_id) {
    auto u = ui.lock();
    if (!u || !u->window) return;
    if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(u->window), startup_id.c_str());
    gtk_window_present(GTK_WINDOW(u->window));
  });
  return shell;
}

ShellOptions shell_options_from_args(const std::vector<std::string>& args) {
  ShellOptions options;
  for (const auto& a : args)
    if (a == "--automation") options.automation = true;
  return options;
}

ShellOptions shell_options_from_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return shell_options_from_args(args);
}

}  // namespace velmora
