// Verified downloads into a temporary file that is renamed into place only
// after the length and digest checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace velmora {

// Fetches `url` into `target` + ".part", checks it and renames it to `target`;
// succeeds at once when `target` is present.
Status download_verified_file(const std::string& url, const std::filesystem::path& target,
                              const std::optional<std::string>& expected_digest);

}  // namespace velmora
