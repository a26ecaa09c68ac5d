/*
 * Assembles the shell's configuration in memory from constants and literal tables.
 * generated_context() is the point where everything meets: identity, version, window, icon, a
 * callback for page assets and the resolved permission grant. The grant comes from matching the
 * one capability against the manifests, so a permission counts only if a chain of default sets
 * leads to it from that capability. A grant that fails to resolve becomes an exception, which the
 * configuration thread in app/run.cpp catches and reports before the program exits.
 */
#include "app/app_config.h"

#include <stdexcept>

#include "app/assets.h"

namespace velmora {

namespace {

// Maps each command name to its permission string, in the same order; an empty list gives an empty
// set.
std::vector<std::string> allow_all(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(allow_permission(c));
  return out;
}

// A manifest whose default set allows every listed command.
PermissionManifest all_by_default(std::string name, std::vector<std::string> commands) {
  // `commands` is moved from here, so the next step has to read the names back from `m.commands`.
  PermissionManifest m{std::move(name), std::move(commands), {}};
  m.default_set = allow_all(m.commands);
  return m;
}

// A manifest whose default set allows `defaults`; `others` have permissions
// of their own but are not in the default set.
PermissionManifest with_defaults(std::string name, std::vector<std::string> defaults,
                                 const std::vector<std::string>& others) {
  // The default set is computed from `defaults` alone, before `others` is appended, so the extra
  // commands end up in `commands` but never in the set. For core:webview that makes seven commands
  // and four default permissions.
  PermissionManifest m{std::move(name), defaults, allow_all(defaults)};
  m.commands.insert(m.commands.end(), others.begin(), others.end());
  return m;
}

// Builds the table that permission_manifests() keeps. The names must agree in three places: a
// manifest's name, the "<name>:default" references in the core entry, and the capability's
// permission list.
std::vector<PermissionManifest> make_manifests() {
  // Each module's default set in full. Of the commands outside the default
  // sets only the window-changing ones the page must never reach are listed:
  // none of them is granted, and a command without an entry is refused too.
  std::vector<PermissionManifest> m;
  // The core entry has no commands of its own; its default set only points at the default sets of
  // nine modules. Their sizes are app 8, event 4, image 5, menu 22, path 8, resources 1, tray 12,
  // webview 4 and window 28, which add up to the 92 commands stated in the header. Adding a name
  // to one of those sets widens what the page may call and changes that total.
  m.push_back({"core",
               {},
               {"core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}});
  m.push_back(
      with_defaults("core:app",
                    {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                     "supports_multiple_windows", "shell_version", "version"},
                    {}));
  m.push_back(all_by_default("core:event", {"emit", "emit_to", "listen", "unlisten"}));
  m.push_back(all_by_default("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  m.push_back(all_by_default("core:menu", {"append",
                                           "create_default",
                                           "get",
                                           "insert",
                                           "is_checked",
                                           "is_enabled",
                                           "items",
                                           "new",
                                           "popup",
                                           "prepend",
                                           "remove",
                                           "remove_at",
                                           "set_accelerator",
                                           "set_as_app_menu",
                                           "set_as_help_menu_for_nsapp",
                                           "set_as_window_menu",
                                           "set_as_windows_menu_for_nsapp",
                                           "set_checked",
                                           "set_enabled",
                                           "set_icon",
                                           "set_text",
                                           "text"}));
  m.push_back(all_by_default("core:path", {"basename", "dirname", "extname", "is_absolute", "join",
                                           "normalize", "resolve", "resolve_directory"}));
  m.push_back(all_by_default("core:resources", {"close"}));
  m.push_back(all_by_default(
      "core:tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  m.push_back(with_defaults(
      "core:webview",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
      {"set_webview_position", "set_webview_size", "webview_close"}));
  // The first list is granted through core:window:default, the second is not: 40 commands are
  // listed, 28 of them in the default set. Moving a name from the second list to the first gives
  // the page that command.
  m.push_back(with_defaults(
      "core:window",
      {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
       "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
       "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
       "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
       "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
       "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
       "scale_factor",       "scene_identifier",   "theme",           "title"},
      {"close", "hide", "maximize", "minimize", "set_always_on_top", "set_focus", "set_fullscreen",
       "set_position", "set_resizable", "set_size", "set_title", "show"}));
  // Neither the core set nor the capability refers to "log:default", so this entry alone grants
  // the page nothing.
  m.push_back(all_by_default("log", {"log"}));
  return m;
}

}  // namespace

// The pre-release part must come before the build part, as semantic versioning orders them.
// Version 1.2.3 with "rc.1" and "7" gives "1.2.3-rc.1+7"; an empty part drops its separator too.
std::string SemanticVersion::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

SemanticVersion app_version() {
  return SemanticVersion{identity::kVersionMajor, identity::kVersionMinor, identity::kVersionPatch,
                         "", ""};
}

WindowConfig main_window_config() {
  WindowConfig w;
  // The same constant names the window in app_capabilities(). The grant is tied to this label, so
  // the two must stay equal for the page to keep its commands.
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 1000;
  w.height = 800;
  w.resizable = true;
  w.decorations = true;
  w.closable = true;
  return w;
}

const std::vector<PermissionManifest>& permission_manifests() {
  // Built on the first call, which C++ makes thread-safe for a local static, and kept until the
  // program ends, so callers may hold on to the reference.
  static const std::vector<PermissionManifest> manifests = make_manifests();
  return manifests;
}

std::vector<Capability> app_capabilities() {
  // The page served from the embedded assets, in window "main" only.
  return {Capability{"default", {std::string(kMainWindowLabel)}, {"core:default"}}};
}

Result<PermissionGrant> resolved_grant() {
  return PermissionGrant::resolve(permission_manifests(), app_capabilities());
}

ShellConfig generated_context() {
  ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = app_version().text();
  config.description = std::string(kPackageDescription);
  config.identifier = std::string(kAppIdentifier);
  config.window = main_window_config();
  const auto& icon = window_icon_rgba();
  // 32 x 32 pixels at 4 bytes each is 4096 bytes, exactly the size of the embedded array. The
  // pixels are copied, so the configuration owns its icon.
  config.icon = WindowIcon{32, 32, std::vector<unsigned char>(icon.begin(), icon.end())};
  // Only the callback is stored here; the lookup runs when it is called. It captures nothing, so
  // it does not depend on the thread that builds the configuration.
  config.assets = [](std::string_view path) { return serve_asset(path); };
  auto grant = resolved_grant();
  if (!grant) throw std::runtime_error("permission grant: " + grant.error());
  config.grant = std::move(*grant);
  return config;
}

}  // namespace velmora
