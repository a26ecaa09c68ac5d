// The table behind app/assets.h: keys sorted bytewise, each pointing at a
// Brotli blob (keys with identical files share one). The embedded table is
// generated at build time by tools/asset_gen from the page's export.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/assets.h"
#include "core/result.h"

namespace velmora {

struct AssetEntry {
  std::string_view key;
  const unsigned char* blob;
  std::size_t blob_size;
  std::size_t plain_size;
};

// Generated: the embedded page.
std::span<const AssetEntry> embedded_asset_entries();
std::span<const std::string_view> embedded_script_hashes();
const std::array<unsigned char, 4096>& embedded_window_icon();

// The plain bytes under `key` in a sorted table, or nothing (also when the
// blob does not decompress to its recorded size).
std::optional<std::string> lookup_asset(std::span<const AssetEntry> table, std::string_view key);

// The request chain on a sorted table: P, P + ".html", P + "/index.html",
// then "/index.html". Failure: "asset not found: " + P.
Result<ServedAsset> serve_from(std::span<const AssetEntry> table, std::string_view path);

// Response type of a served asset: by extension for pages, scripts, style
// sheets, texts and PNG images; otherwise by content (fonts by their magic).
std::string asset_mime_type(std::string_view key, std::string_view bytes);

}  // namespace velmora
