// Display-free platform pieces of the Linux shell: the per-user data folder,
// the resource and executable folders, installed memory and link opening.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/identity.h"
#include "core/result.h"

namespace velmora::platform {

inline constexpr const char* kAppIdentifier = identity::kAppIdentifier;

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; only
// absolute values count. Failure: "cannot resolve AppLocalData path: <cause>".
Result<std::filesystem::path> app_data_dir();
// The same rule for given values (nullptr = unset).
Result<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home);

// The folder holding the running executable, from /proc/self/exe.
Result<std::filesystem::path> executable_dir();
// <executable folder>/../share/velmora.
Result<std::filesystem::path> resource_dir();

// Installed physical memory in bytes (sysinfo), or nothing.
std::optional<std::uint64_t> total_memory();

// Starts `xdg-open <url>` found through PATH, without a shell, and reaps the
// child in the background so that no zombie stays. Failure: "open_url: <cause>".
Status open_link(const std::string& url);

}  // namespace velmora::platform
