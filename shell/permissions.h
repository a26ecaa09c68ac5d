// The page's permission grant on the shell's own commands: permission
// manifests per shell module, capabilities that grant permissions to windows,
// and the resolved table that every "plugin:<module>|<command>" call is
// checked against.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora {

// One module's permissions: `allow-<command>` and `deny-<command>` for each
// listed command (underscores become hyphens), plus the set "default".
struct PermissionManifest {
  std::string name;                   // "core", "core:window", "log", ...
  std::vector<std::string> commands;  // command names, e.g. "set_title"
  // Permission names of this manifest ("allow-title") or full identifiers of
  // other manifests' permissions ("core:window:default").
  std::vector<std::string> default_set;
};

// Grants permissions to the windows whose labels match one of `windows`
// (exact labels or patterns with `*`).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // full identifiers, e.g. "core:default"
};

// The permission name of a command: "set_title" -> "allow-set-title".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

class PermissionGrant {
 public:
  // Resolves every capability's permissions through the manifests. An
  // identifier that names no manifest or no permission is an error.
  static Result<PermissionGrant> resolve(const std::vector<PermissionManifest>& manifests,
                                         const std::vector<Capability>& capabilities);

  // Allowed when the table lists the command for a window pattern matching
  // `window_label` and no capability denies it.
  bool allows(std::string_view command, std::string_view window_label) const;
  // The same as a reply: "command `<command>` is not allowed in window `<label>`".
  Status check(std::string_view command, std::string_view window_label) const;

  // The allowed command keys, sorted.
  std::vector<std::string> allowed_commands() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> allowed_;  // key -> windows
  std::map<std::string, std::vector<std::string>, std::less<>> denied_;
};

// Matches a window label against a pattern where `*` stands for any text.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace velmora
