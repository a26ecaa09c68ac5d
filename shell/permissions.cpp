/*
 * Turns manifests and capabilities into two tables, allowed and denied, that map a command key to
 * window patterns, and answers calls from them. PermissionGrant::resolve runs a Resolver over each
 * capability to expand its identifiers into keys, then files the capability's windows under those
 * keys. Later checks only look up the key and match the window label, so the manifests are not
 * needed once resolve returns.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace velmora {

namespace {

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "core:window" -> "window"; "log" -> "log".
std::string module_of(std::string_view manifest) {
  constexpr std::string_view kCore = "core:";
  if (manifest.substr(0, kCore.size()) == kCore) manifest.remove_prefix(kCore.size());
  return std::string(manifest);
}

// Expands the identifiers of one capability. add splits a full identifier and add_in looks it up,
// calling back into both for the entries of a default set. It holds the manifests by reference, so
// they must outlive it.
struct Resolver {
  const std::vector<PermissionManifest>& manifests;
  std::vector<std::pair<std::string, bool>> out;  // key, allowed
  std::set<std::string> visiting;

  const PermissionManifest* find(std::string_view name) const {
    for (const auto& m : manifests)
      if (m.name == name) return &m;
    return nullptr;
  }

  Status add(const std::string& identifier) {
    // Splits at the last colon because manifest names may hold one: "core:window:allow-title"
    // becomes "core:window" and "allow-title".
    auto colon = identifier.rfind(':');
    if (colon == std::string::npos)
      return make_error("permission `" + identifier + "` names no manifest");
    return add_in(identifier.substr(0, colon), identifier.substr(colon + 1));
  }

  Status add_in(const std::string& manifest_name, const std::string& permission) {
    const PermissionManifest* m = find(manifest_name);
    if (!m) return make_error("permission manifest `" + manifest_name + "` not found");
    std::string full = manifest_name + ":" + permission;
    if (permission == "default") {
      // The set holds the default sets now being expanded, so a failed insert means a cycle, which
      // would otherwise recurse without end.
      if (!visiting.insert(full).second)
        return make_error("permission set `" + full + "` includes itself");
      for (const auto& entry : m->default_set) {
        // An entry without a colon belongs to this manifest; one with a colon is a full identifier
        // and may lead to another manifest.
        Status s = entry.find(':') == std::string::npos ? add_in(manifest_name, entry) : add(entry);
        if (!s) return s;
      }
      // Removed once expanded, so two sets may both include this one; only a set nested in itself
      // is an error.
      visiting.erase(full);
      return {};
    }
    for (const auto& command : m->commands) {
      // Manifest "core:window" with command "set_title" gives "plugin:window|set_title", the form
      // in which calls are looked up.
      std::string key = "plugin:" + module_of(m->name) + "|" + command;
      if (permission == allow_permission(command)) {
        out.emplace_back(key, true);
        return {};
      }
      if (permission == deny_permission(command)) {
        out.emplace_back(key, false);
        return {};
      }
    }
    return make_error("permission `" + full + "` not found");
  }
};

}  // namespace

std::string allow_permission(std::string_view command) {
  return "allow-" + hyphenated(command);
}

std::string deny_permission(std::string_view command) {
  return "deny-" + hyphenated(command);
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Greedy matching with backtracking to the last `*`.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  // On a mismatch the last star takes in one more character and matching resumes behind it. For
  // "*ab" and "aab", the first try fails at the second "a", the star then covers one character,
  // and "ab" matches the rest.
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end stand for empty text; any other leftover pattern character means no
  // match.
  return p == pattern.size();
}

Result<PermissionGrant> PermissionGrant::resolve(const std::vector<PermissionManifest>& manifests,
                                                 const std::vector<Capability>& capabilities) {
  PermissionGrant grant;
  for (const auto& capability : capabilities) {
    // A fresh resolver for each capability keeps its keys apart, so its windows are never attached
    // to another capability's permissions.
    Resolver resolver{manifests, {}, {}};
    for (const auto& identifier : capability.permissions) {
      Status s = resolver.add(identifier);
      if (!s)
        return make_error("capability `" + capability.identifier +
                          "`: " + std::move(s).take_error().text);
    }
    for (const auto& [key, allowed] : resolver.out) {
      auto& windows = allowed ? grant.allowed_[key] : grant.denied_[key];
      for (const auto& w : capability.windows)
        if (std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
    }
  }
  return grant;
}

bool PermissionGrant::allows(std::string_view command, std::string_view window_label) const {
  auto matches = [&](const auto& table) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& pattern) {
      return window_pattern_matches(pattern, window_label);
    });
  };
  // A matching denial wins whichever capability it comes from and in whatever order they were
  // listed. A command found in neither table is refused.
  return matches(allowed_) && !matches(denied_);
}

Status PermissionGrant::check(std::string_view command, std::string_view window_label) const {
  if (allows(command, window_label)) return {};
  return make_error("command `" + std::string(command) + "` is not allowed in window `" +
                    std::string(window_label) + "`");
}

std::vector<std::string> PermissionGrant::allowed_commands() const {
  std::vector<std::string> out;
  // The map's key order gives the sorting. Denials are not consulted, so a key that is also denied
  // still appears.
  for (const auto& [key, windows] : allowed_) out.push_back(key);
  return out;
}

}  // namespace velmora
