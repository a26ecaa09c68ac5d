// The program's built-in configuration: identity, the one window, the page
// assets, the window icon and the page's permission grant on the shell's
// own commands. Nothing of it is read from disk.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity.h"
#include "shell/permissions.h"
#include "shell/shell.h"

namespace velmora {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;
  std::string build;
  std::string text() const;  // "0.0.5"
};

inline constexpr std::string_view kProductName = identity::kProductName;
inline constexpr std::string_view kPackageDescription = identity::kPackageDescription;
inline constexpr std::string_view kAppIdentifier = identity::kAppIdentifier;
inline constexpr std::string_view kMainWindowLabel = "main";
SemanticVersion app_version();  // 0.0.5

// Bundle settings, kept with the rest of the configuration.
inline constexpr std::string_view kFrontendDist = "../out";
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:3000";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

// The window: label "main", page "index.html", 1000 x 800, titled with the
// product name, resizable, no minimum or maximum size.
WindowConfig main_window_config();

// The shell modules' permission manifests and the one capability that
// grants the page its commands.
const std::vector<PermissionManifest>& permission_manifests();
std::vector<Capability> app_capabilities();

// Resolves the grant: the "default" set of `core` for window "main", 92
// commands keyed "plugin:<module>|<command>".
Result<PermissionGrant> resolved_grant();

// The whole configuration, built once at start-up on its own thread. Throws
// when the built-in tables are inconsistent.
ShellConfig generated_context();

}  // namespace velmora
