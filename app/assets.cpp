/*
 * Finds embedded files by key, decompresses them and works out their response type. serve_from()
 * tries the fallback keys in turn, find_entry() searches the table, lookup_asset() unpacks the
 * blob and asset_mime_type() labels the result. The functions without a table parameter apply the
 * same steps to the embedded table.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "app/asset_table.h"

namespace velmora {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// substr() clamps to the length of `s`, so a string shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A binary search, so the table must be sorted by key or existing entries are missed.
// lower_bound() yields the first key not less than the wanted one, hence the equality check: a
// search for "/b" may stop at "/c".
const AssetEntry* find_entry(std::span<const AssetEntry> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> lookup_asset(std::span<const AssetEntry> table, std::string_view key) {
  const AssetEntry* entry = find_entry(table, key);
  if (!entry) return std::nullopt;
  // Decompressed on every request; nothing is cached.
  std::string plain(entry->plain_size, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written, which must
  // equal the recorded size. For an empty file the decoder gets the address of `spare` instead of
  // the empty string's buffer.
  std::size_t size = plain.size();
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  uint8_t spare = 0;
  if (BrotliDecoderDecompress(entry->blob_size, entry->blob, &size, size ? out : &spare) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry->plain_size)
    return std::nullopt;
  return plain;
}

std::string asset_mime_type(std::string_view key, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".txt", "text/plain"}, {".png", "image/png"},
  };
  for (const auto& [ext, mime] : kByExtension)
    if (ends_with(key, ext)) return std::string(mime);

  // The TrueType magic contains zero bytes, so its length is given explicitly. Taken as a plain
  // literal it would end at the first zero and become an empty prefix, which matches every file.
  static constexpr std::pair<std::string_view, std::string_view> kByMagic[] = {
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"OTTO", "font/otf"},
      {std::string_view("\0\1\0\0", 4), "font/ttf"},
      {"true", "font/ttf"},
      {"ttcf", "font/collection"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF8", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
  };
  for (const auto& [magic, mime] : kByMagic)
    if (starts_with(bytes, magic)) return std::string(mime);
  // SVG and JSON are text without a fixed magic, so the key decides once the content checks have
  // failed.
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  return "application/octet-stream";
}

Result<ServedAsset> serve_from(std::span<const AssetEntry> table, std::string_view path) {
  const std::string p(path);
  // "/about" is tried as "/about", "/about.html", "/about/index.html" and "/index.html", so an
  // unknown path gets the main page as a success.
  for (const std::string& key : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (!find_entry(table, key)) continue;
    auto bytes = lookup_asset(table, key);
    // An entry that exists but does not unpack ends the search, so the fallback page does not hide
    // the failure.
    if (!bytes) break;
    // The type follows the key that matched, not the requested path: "/about" served from
    // "/about.html" is text/html.
    std::string mime = asset_mime_type(key, *bytes);
    return ServedAsset{std::move(*bytes), std::move(mime)};
  }
  return make_error("asset not found: " + p);
}

std::optional<std::string> asset_bytes(std::string_view key) {
  return lookup_asset(embedded_asset_entries(), key);
}

Result<ServedAsset> serve_asset(std::string_view path) {
  return serve_from(embedded_asset_entries(), path);
}

const std::vector<std::string>& script_source_hashes() {
  static const std::vector<std::string> hashes = [] {
    auto view = embedded_script_hashes();
    return std::vector<std::string>(view.begin(), view.end());
  }();
  return hashes;
}

const std::array<unsigned char, 4096>& window_icon_rgba() {
  return embedded_window_icon();
}

}  // namespace velmora
