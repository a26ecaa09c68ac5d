// The embedded front end: Brotli-compressed files of the static export,
// served by key with the page's fallback chain.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/served_asset.h"

namespace velmora {

// The plain bytes stored under `key` (e.g. "/index.html"), or nothing.
std::optional<std::string> asset_bytes(std::string_view key);

// Serves a request path: tries P, P + ".html", P + "/index.html", then the
// application's page. Failure: "asset not found: " + P.
Result<ServedAsset> serve_asset(std::string_view path);

// "'sha256-<base64>'" for each script, in the order of the scripts' paths.
const std::vector<std::string>& script_source_hashes();

// The default window icon: 32 x 32 pixels, 8-bit RGBA.
const std::array<unsigned char, 4096>& window_icon_rgba();

}  // namespace velmora
