/*
 * Checks which shell commands the page may run, in which windows, and from which addresses. The
 * program's own grant is compared with a list written out by hand, then asked about single
 * commands and windows. Small made-up manifests show how permission names expand into commands,
 * how a denial overrides an allowance and how unknown names are reported. The last two tests cover
 * the plain functions beside the grant: matching a window label against a pattern, and judging an
 * address for calls and for navigation.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_config.h"
#include "shell/page_origin.h"

namespace velmora {
namespace {

// Lists the granted commands apart from the program's own tables, so a change to the grant has to
// be repeated here before the test passes.
std::vector<std::string> expected_grant() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> modules = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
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
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::vector<std::string> keys;
  // Each key has the form the page sends: module "window" and command "title" give
  // "plugin:window|title".
  for (const auto& [module, commands] : modules)
    for (const auto& c : commands) keys.push_back("plugin:" + module + "|" + c);
  // The list is compared with allowed_commands() as a whole vector, where order counts, so the
  // keys are sorted instead of relying on the layout of the table.
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(PermissionGrant, ResolvesToTheGrantedCommandsOfWindowMain) {
  auto grant = resolved_grant();
  ASSERT_TRUE(grant) << grant.error();
  std::vector<std::string> expected = expected_grant();
  // The modules add up to 8+4+5+22+8+1+12+4+28 = 92. A command dropped from both the table and the
  // grant would still compare equal, but not pass this count.
  ASSERT_EQ(expected.size(), 92u);
  EXPECT_EQ(grant->allowed_commands(), expected);
  for (const auto& key : expected) EXPECT_TRUE(grant->allows(key, "main")) << key;
}

TEST(PermissionGrant, ChecksCommandAndWindow) {
  auto grant = resolved_grant();
  ASSERT_TRUE(grant) << grant.error();
  // The refused rows are mostly near misses: a setter beside its granted getter, another window,
  // or a different letter case in the label or the command.
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  } cases[] = {
      {"plugin:window|title", "main", true},
      {"plugin:window|is_maximized", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:window|set_title", "main", false},
      {"plugin:window|close", "main", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:webview|set_webview_size", "main", false},
      {"plugin:log|log", "main", false},
      {"plugin:window|title", "second", false},
      {"plugin:event|listen", "Main", false},
      {"plugin:window|TITLE", "main", false},
      {"plugin:nothing|here", "main", false},
      {"get_model_status", "main", false},  // program commands are not in the table
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant->allows(c.command, c.window), c.allowed) << c.command << " in " << c.window;
    // check() must reach the same decision as allows(), and on refusal name both the command and
    // the window.
    Status s = grant->check(c.command, c.window);
    EXPECT_EQ(s.ok(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(s.error(), std::string("command `") + c.command + "` is not allowed in window `" +
                               c.window + "`");
    }
  }
}

TEST(PermissionGrant, DenyWinsAndUnknownNamesFail) {
  // "core" has no commands of its own. Its default points to core:window:default, which in turn
  // holds allow-title and allow-set-title, so core:default has to be followed through two
  // manifests.
  std::vector<PermissionManifest> manifests = {
      {"core:window", {"title", "set_title"}, {"allow-title", "allow-set-title"}},
      {"core", {}, {"core:window:default"}},
  };
  // Capability `a` allows both commands in main and in labels that start with aux-; `b` denies
  // set_title in main alone.
  auto grant =
      PermissionGrant::resolve(manifests, {{"a", {"main", "aux-*"}, {"core:default"}},
                                           {"b", {"main"}, {"core:window:deny-set-title"}}});
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_TRUE(grant->allows("plugin:window|title", "aux-1"));
  // Both capabilities cover main, and the denial in `b` beats the allowance in `a`. The label
  // aux-1 fits only `a`, so there the same command stays allowed.
  EXPECT_FALSE(grant->allows("plugin:window|set_title", "main"));
  EXPECT_TRUE(grant->allows("plugin:window|set_title", "aux-1"));

  // Two different failures: here no manifest is called core:menu, while below core:window exists
  // but holds no allow-x. Either one fails the whole resolve and names the capability.
  auto unknown = PermissionGrant::resolve(manifests, {{"c", {"main"}, {"core:menu:default"}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "capability `c`: permission manifest `core:menu` not found");
  auto missing = PermissionGrant::resolve(manifests, {{"c", {"main"}, {"core:window:allow-x"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "capability `c`: permission `core:window:allow-x` not found");
}

TEST(PermissionGrant, WindowPatterns) {
  // A star stands for any run of characters, the empty one included, and the rest must cover the
  // whole label: "a*b*c" takes "aXbYc" but not "aXbY", which lacks the final c.
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"*", "anything", true},
      {"*", "", true},          {"ma*", "main", true},    {"*in", "main", true},
      {"m*n", "main", true},    {"m*x", "main", false},   {"", "main", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(PageOrigin, OnlyOurOwnPagesMayCall) {
  // Calling and navigating are separate questions: about:blank may be shown but may not call. The
  // slash after localhost is needed, since without it a longer host such as localhost.evil.example
  // would begin the same way.
  struct Case {
    const char* uri;
    bool may_call;
    bool may_navigate;
  } cases[] = {
      {"velmora://localhost/index.html", true, true},
      {"velmora://localhost/", true, true},
      {"velmora://localhost/_not-found", true, true},
      {"velmora://localhost", false, false},
      {"velmora://localhost.evil.example/", false, false},
      {"velmora://localhost@evil.example/", false, false},
      {"velmora://localhost:8080/", false, false},
      {"velmora://other/index.html", false, false},
      {"http://localhost/index.html", false, false},
      {"https://varnelo.ru/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"about:blank", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_may_call(c.uri), c.may_call) << c.uri;
    EXPECT_EQ(navigation_allowed(c.uri), c.may_navigate) << c.uri;
  }
}

}  // namespace
}  // namespace velmora
