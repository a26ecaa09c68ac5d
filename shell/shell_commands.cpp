// The shell's own page commands that the grant allows and this shell offers:
// events, application identity, and queries of the window and its web view.
#include <cmath>
#include <cstdio>

#include "shell/gtk_app.h"

namespace velmora {

namespace {

using ReplyFn = std::function<void(Result<std::string>)>;

// Whole values below 9e15 print without a fraction, so 2.0 becomes "2"; that limit lies under
// 2^53, where a double still holds every integer exactly. Other values get 17 significant digits,
// enough to read back the same double. Infinities and NaN would come out as text that is not JSON,
// so json_text filters them beforehand.
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
    return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string size_json(int width, int height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

std::string position_json(int x, int y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

// Callers also pass masked window-state flags; any non-zero mask converts to true.
std::string bool_json(bool b) {
  return b ? "true" : "false";
}

// Gives the same wording as the argument errors of read_page_call, so the page sees one form
// whether parsing or a command refused the value.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters: isalnum is undefined for the negative values that a plain char can
  // hold for non-ASCII bytes.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// Checks in turn that the key is present, that it is a string and that its characters are
// permitted, each with its own error. Arguments that are not an object count as a missing key.
// `command` is the full name, such as "plugin:event|listen", because it goes into the error text.
Result<std::string> event_name(const json::Value& args, std::string_view command) {
  const json::Value* v = args.is_object() ? args.find("event") : nullptr;
  if (!v)
    return make_error(invalid_args(
        command, "event", "command " + std::string(command) + " missing required key event"));
  auto name = json::as_string(*v);
  if (!name) return make_error(invalid_args(command, "event", name.error()));
  if (!valid_event_name(*name))
    return make_error(
        invalid_args(command, "event",
                     "event names may hold only alphanumeric characters, `-`, `/`, `:` and `_`"));
  return name;
}

Result<std::uint64_t> listener_id(const json::Value& args, std::string_view command,
                                  std::string_view key) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (!v)
    return make_error(invalid_args(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  // A non-negative number may be held as either integer kind, so both are accepted. Negative
  // numbers, fractions and strings fall through to the type error.
  if (v->kind == json::Value::Kind::UInt) return v->unsigned_integer;
  if (v->kind == json::Value::Kind::Int && v->integer >= 0)
    return static_cast<std::uint64_t>(v->integer);
  return make_error(invalid_args(command, key, json::invalid_type(*v, "u32")));
}

// A target of emit_to: a label, or {kind, label}; our one web view is "main".
bool target_is_ours(const json::Value& target, const std::string& label) {
  if (target.is_string()) return target.string == label;
  if (!target.is_object()) return false;
  const json::Value* kind = target.find("kind");
  // Kind "Any" matches without a label. Every other kind is ignored and the label alone decides,
  // so a target of another kind still matches if it carries our label.
  if (kind && kind->is_string() && kind->string == "Any") return true;
  const json::Value* l = target.find("label");
  return l && l->is_string() && l->string == label;
}

// A missing payload becomes the text "null", so dispatch_event is handed JSON text in either case.
std::string payload_text(const json::Value& args) {
  const json::Value* p = args.is_object() ? args.find("payload") : nullptr;
  return p ? json_text(*p) : "null";
}

// Handles listening and emitting over the listener table in `ui`. True means the command was known
// and has been answered, possibly with an error; false means nothing was sent.
bool event_command(ShellUi& ui, GtkApp& app, std::string_view command, const json::Value& args,
                   const ReplyFn& reply) {
  std::string name = "plugin:event|" + std::string(command);
  if (command == "listen") {
    auto event = event_name(args, name);
    // The comma expression sends the error and then returns true: the command was recognised, so
    // the caller must not answer again.
    if (!event) return reply(make_error(event.error())), true;
    auto id = listener_id(args, name, "handler");
    if (!id) return reply(make_error(id.error())), true;
    // Indexing creates the entry for an event's first listener; unlisten drops it again with the
    // last one.
    ui.listeners[*event].insert(*id);
    // The handler id doubles as the event id: the page gets it back here and passes it as
    // "eventId" to unlisten.
    reply(std::to_string(*id));
  } else if (command == "unlisten") {
    auto event = event_name(args, name);
    if (!event) return reply(make_error(event.error())), true;
    auto id = listener_id(args, name, "eventId");
    if (!id) return reply(make_error(id.error())), true;
    auto it = ui.listeners.find(*event);
    // An unknown event or id is not an error, so removing a listener twice replies null both
    // times.
    if (it != ui.listeners.end()) {
      it->second.erase(*id);
      if (it->second.empty()) ui.listeners.erase(it);
    }
    reply(std::string("null"));
  } else if (command == "emit") {
    auto event = event_name(args, name);
    if (!event) return reply(make_error(event.error())), true;
    ui.dispatch_event(*event, payload_text(args));
    reply(std::string("null"));
  } else if (command == "emit_to") {
    auto event = event_name(args, name);
    if (!event) return reply(make_error(event.error())), true;
    const json::Value* target = args.is_object() ? args.find("target") : nullptr;
    if (!target)
      return reply(make_error(
                 invalid_args(name, "target", "command " + name + " missing required key target"))),
             true;
    // A target that is not ours is still answered with null; the event is just not dispatched.
    if (target_is_ours(*target, app.config().window.label))
      ui.dispatch_event(*event, payload_text(args));
    reply(std::string("null"));
  } else {
    return false;
  }
  return true;
}

// Answers from the configuration given at start, apart from the web library's version. As in
// event_command, false means that no reply was sent.
bool app_command(GtkApp& app, std::string_view command, const ReplyFn& reply) {
  const ShellConfig& c = app.config();
  if (command == "name") {
    reply(json::quote(c.product_name));
  } else if (command == "version") {
    reply(json::quote(c.version));
  } else if (command == "identifier") {
    reply(json::quote(c.identifier));
  } else if (command == "shell_version") {
    char version[32];
    // These functions report the library loaded at run time, which may differ from the one the
    // program was built against.
    std::snprintf(version, sizeof version, "%u.%u.%u", webkit_get_major_version(),
                  webkit_get_minor_version(), webkit_get_micro_version());
    reply(json::quote(std::string("webkitgtk-") + version));
  } else if (command == "bundle_type") {
    reply(std::string("null"));
  } else if (command == "supports_multiple_windows") {
    reply(std::string("false"));
  } else {
    return false;
  }
  return true;
}

// GTK measures in logical pixels and replies to the page use physical ones, so sizes and positions
// are multiplied by this factor. Without a widget the factor is 1.
int scale_of(GtkWidget* w) {
  return w ? gtk_widget_get_scale_factor(w) : 1;
}

// Physical pixels of the page area.
std::pair<int, int> inner_size(ShellUi& ui) {
  int scale = scale_of(ui.window);
  // The view has a meaningful allocation only once realised; until then the window's size stands
  // in. An 800 by 600 view at scale 2 gives 1600 by 1200.
  if (ui.view && gtk_widget_get_realized(GTK_WIDGET(ui.view))) {
    return {gtk_widget_get_allocated_width(GTK_WIDGET(ui.view)) * scale,
            gtk_widget_get_allocated_height(GTK_WIDGET(ui.view)) * scale};
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(ui.window), &w, &h);
  return {w * scale, h * scale};
}

// Accepts null, which becomes the JSON null, so callers can pass on whatever GDK returned.
// Geometry is scaled to physical pixels: 1920 by 1080 at scale 2 reads 3840 by 2160.
std::string monitor_json(GdkMonitor* monitor) {
  if (!monitor) return "null";
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may know no model for a monitor, and the name is then null instead of a string.
  const char* model = gdk_monitor_get_model(monitor);
  return "{\"name\":" + (model ? json::quote(model) : std::string("null")) +
         ",\"size\":" + size_json(geometry.width * scale, geometry.height * scale) +
         ",\"position\":" + position_json(geometry.x * scale, geometry.y * scale) +
         ",\"scaleFactor\":" + std::to_string(scale) + "}";
}

// The GDK window exists only after the widget is realised. Before that the state is zero, so each
// flag tested against it reads as false.
GdkWindowState window_state(ShellUi& ui) {
  GdkWindow* w = gtk_widget_get_window(ui.window);
  return w ? gdk_window_get_state(w) : static_cast<GdkWindowState>(0);
}

// Answers queries about the one window. The checks run in a fixed order: the list of windows
// first, then the requested label, then whether the window exists; the branches after them use the
// window without testing it again. False means no reply was sent.
bool window_command(ShellUi& ui, GtkApp& app, std::string_view command, const json::Value& args,
                    const ReplyFn& reply) {
  const std::string& label = app.config().window.label;
  // Answered ahead of the checks below, so the label is listed even when the window is gone.
  if (command == "get_all_windows") {
    reply("[" + json::quote(label) + "]");
    return true;
  }
  // Commands name their window by "label"; ours is the only one.
  const json::Value* l = args.is_object() ? args.find("label") : nullptr;
  // A missing label means our window. A label of another type or with other text is an error that
  // shows the value received.
  if (l && !(l->is_string() && l->string == label)) {
    reply(make_error("window not found: " + (l->is_string() ? l->string : json::describe(*l))));
    return true;
  }
  // The GTK calls below need a live widget, so this test has to stay ahead of them, including the
  // state and scale reads.
  if (!ui.window) {
    reply(make_error("window not found: " + label));
    return true;
  }
  GtkWindow* window = GTK_WINDOW(ui.window);
  GdkWindowState state = window_state(ui);
  int scale = scale_of(ui.window);
  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    reply(json::quote(title ? title : ""));
  } else if (command == "inner_size") {
    auto [w, h] = inner_size(ui);
    reply(size_json(w, h));
  } else if (command == "outer_size") {
    GdkWindow* gdk = gtk_widget_get_window(ui.window);
    if (gdk) {
      GdkRectangle frame;
      // Frame extents include the window manager's border and title bar, which gtk_window_get_size
      // leaves out. The fallback for an unrealised window is therefore the size without them.
      gdk_window_get_frame_extents(gdk, &frame);
      reply(size_json(frame.width * scale, frame.height * scale));
    } else {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      reply(size_json(w * scale, h * scale));
    }
  } else if (command == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(ui.window);
    // The zeros are the answer for a window that is not realised yet.
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    reply(position_json(x * scale, y * scale));
  } else if (command == "outer_position") {
    GdkWindow* gdk = gtk_widget_get_window(ui.window);
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    reply(position_json(frame.x * scale, frame.y * scale));
  } else if (command == "scale_factor") {
    reply(number_text(scale));
  } else if (command == "is_fullscreen") {
    reply(bool_json(state & GDK_WINDOW_STATE_FULLSCREEN));
  } else if (command == "is_maximized") {
    reply(bool_json(state & GDK_WINDOW_STATE_MAXIMIZED));
  } else if (command == "is_minimized") {
    reply(bool_json(state & GDK_WINDOW_STATE_ICONIFIED));
  } else if (command == "is_focused") {
    reply(bool_json(gtk_window_is_active(window)));
  } else if (command == "is_decorated") {
    reply(bool_json(gtk_window_get_decorated(window)));
  } else if (command == "is_resizable") {
    reply(bool_json(gtk_window_get_resizable(window)));
  } else if (command == "is_maximizable" || command == "is_minimizable") {
    // A fixed answer that does not depend on the window, unlike the queries around it.
    reply(bool_json(true));
  } else if (command == "is_closable") {
    reply(bool_json(gtk_window_get_deletable(window)));
  } else if (command == "is_visible") {
    reply(bool_json(gtk_widget_get_visible(ui.window)));
  } else if (command == "is_enabled") {
    reply(bool_json(gtk_widget_get_sensitive(ui.window)));
  } else if (command == "is_always_on_top") {
    reply(bool_json(state & GDK_WINDOW_STATE_ABOVE));
  } else if (command == "theme") {
    // g_object_get writes a gboolean, which is an int, through this pointer; a C++ bool would be
    // too small. The closing nullptr ends the argument list.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    reply(json::quote(dark ? "dark" : "light"));
  } else if (command == "internal_toggle_maximize") {
    // A window that may not be resized is left as it is, yet the page still gets null. Maximising
    // is a request to the window manager, so the state may change only after the reply.
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    }
    reply(std::string("null"));
  } else if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(ui.window);
    GdkDisplay* display = gtk_widget_get_display(ui.window);
    reply(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  } else if (command == "primary_monitor") {
    // GDK returns null when no primary monitor is set, and the page then receives null.
    reply(monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(ui.window))));
  } else if (command == "available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(ui.window);
    std::string out = "[";
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      if (i) out += ",";
      out += monitor_json(gdk_display_get_monitor(display, i));
    }
    reply(out + "]");
  } else {
    return false;
  }
  return true;
}

// The window holds a single web view, so both share one label and the view's size comes from
// inner_size. Only the size query needs the window to exist.
bool webview_command(ShellUi& ui, GtkApp& app, std::string_view command, const ReplyFn& reply) {
  const std::string& label = app.config().window.label;
  if (command == "get_all_webviews") {
    reply("[{\"label\":" + json::quote(label) + ",\"windowLabel\":" + json::quote(label) + "}]");
  } else if (command == "webview_size") {
    if (!ui.window) return reply(make_error("webview not found: " + label)), true;
    auto [w, h] = inner_size(ui);
    reply(size_json(w, h));
  } else if (command == "webview_position") {
    // A constant: the position is reported relative to the window, not the screen.
    reply(position_json(0, 0));
  } else {
    return false;  // developer tools stay off in this build
  }
  return true;
}

}  // namespace

// Writes a value back as compact JSON, recursing into arrays and objects and keeping their stored
// order. An object whose member "a" holds 1 and the float 2.0 becomes {"a":[1,2]}. Recursion goes
// as deep as the value is nested.
std::string json_text(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.boolean ? "true" : "false";
    case Kind::Int:
      return std::to_string(v.integer);
    case Kind::UInt:
      return std::to_string(v.unsigned_integer);
    case Kind::Float:
      // JSON has no infinity or NaN, so these become null.
      return std::isfinite(v.floating) ? number_text(v.floating) : "null";
    case Kind::String:
      return json::quote(v.string);
    case Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ",";
        out += json_text(v.items[i]);
      }
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ",";
        out += json::quote(v.members[i].first) + ":" + json_text(v.members[i].second);
      }
      return out + "}";
    }
  }
  // Reached only if the kind matches no case above; it keeps the function returning valid JSON on
  // every path.
  return "null";
}

// Routes a call by its module to the handler for that group. True means that `reply` has been
// called exactly once, with a result or an error. False means an unknown module or command and no
// reply, so the caller still owes the page an answer. A new command needs a branch that replies on
// each of its paths.
bool answer_shell_command(ShellUi& ui, GtkApp& app, std::string_view module,
                          std::string_view command, const json::Value& args, const ReplyFn& reply) {
  if (module == "event") return event_command(ui, app, command, args, reply);
  if (module == "app") return app_command(app, command, reply);
  if (module == "window") return window_command(ui, app, command, args, reply);
  if (module == "webview") return webview_command(ui, app, command, reply);
  return false;
}

}  // namespace velmora
