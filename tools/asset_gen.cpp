// asset_gen <export-folder> <icon.svg> <output.cpp>
//
// Turns the page's static export into a C++ source: every file under the
// folder becomes a key "/" + its relative path pointing at its contents
// compressed with Brotli (identical files share one blob), the scripts get
// their "'sha256-...'" source expressions, and the icon is rendered to the
// 32 x 32 RGBA pixels of the window icon.
#include <brotli/encode.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/result.h"

namespace fs = std::filesystem;
using velmora::make_error;
using velmora::Result;

namespace {

constexpr int kIconSide = 32;

struct Blob {
  std::string plain;
  std::string packed;
  std::string symbol;
};

struct Entry {
  std::string key;
  std::size_t blob = 0;
};

Result<std::string> sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
    return make_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

std::string base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Result<std::string> brotli(std::string_view plain, std::string_view key) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (ends_with(key, ".woff2") || ends_with(key, ".woff"))
    mode = BROTLI_MODE_FONT;
  else if (ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css") ||
           ends_with(key, ".txt"))
    mode = BROTLI_MODE_TEXT;
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return make_error("brotli compression failed for " + std::string(key));
  out.resize(out_size);
  return out;
}

// Renders the SVG at 32 x 32 and returns straight (not premultiplied) RGBA.
Result<std::vector<unsigned char>> render_icon(const fs::path& svg) {
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(svg.c_str(), &err);
  if (!handle) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return make_error("cannot read icon " + svg.string() + ": " + why);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, kIconSide, kIconSide};
  bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &err);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    cairo_surface_destroy(surface);
    return make_error("cannot render icon " + svg.string() + ": " + why);
  }
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::vector<unsigned char> rgba(kIconSide * kIconSide * 4);
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // CAIRO_FORMAT_ARGB32 is a native-endian 32-bit word, premultiplied.
      uint32_t px;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      unsigned a = px >> 24, r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
      auto unpremultiply = [a](unsigned c) { return a ? (c * 255 + a / 2) / a : 0u; };
      unsigned char* out = &rgba[(y * kIconSide + x) * 4];
      out[0] = static_cast<unsigned char>(std::min(255u, unpremultiply(r)));
      out[1] = static_cast<unsigned char>(std::min(255u, unpremultiply(g)));
      out[2] = static_cast<unsigned char>(std::min(255u, unpremultiply(b)));
      out[3] = static_cast<unsigned char>(a);
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

void append_bytes(std::string& out, std::string_view bytes) {
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  out += "\n";
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Result<std::string> generate(const fs::path& root, const fs::path& icon_svg) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return make_error("export folder missing: " + root.string());

  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files.emplace_back("/" + it->path().lexically_relative(root).generic_string(), it->path());
  }
  if (ec) return make_error("walk(" + root.string() + "): " + ec.message());
  if (files.empty()) return make_error("export folder is empty: " + root.string());
  std::sort(files.begin(), files.end());

  std::vector<Blob> blobs;
  std::map<std::string, std::vector<std::size_t>> by_digest;
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  for (const auto& [key, path] : files) {
    auto plain = velmora::read_file(path);
    if (!plain) return std::move(plain).take_error();
    auto digest = sha256(*plain);
    if (!digest) return std::move(digest).take_error();
    if (ends_with(key, ".js")) script_hashes.push_back("'sha256-" + base64(*digest) + "'");

    std::size_t index = blobs.size();
    for (std::size_t candidate : by_digest[*digest])
      if (blobs[candidate].plain == *plain) index = candidate;
    if (index == blobs.size()) {
      auto packed = brotli(*plain, key);
      if (!packed) return std::move(packed).take_error();
      by_digest[*digest].push_back(index);
      blobs.push_back({std::move(*plain), std::move(*packed), "kBlob" + std::to_string(index)});
    }
    entries.push_back({key, index});
  }

  auto icon = render_icon(icon_svg);
  if (!icon) return std::move(icon).take_error();

  std::string out;
  out += "// Generated by asset_gen from the page export. Do not edit.\n";
  out += "#include \"app/asset_table.h\"\n\nnamespace velmora {\nnamespace {\n\n";
  for (const auto& blob : blobs) {
    out += "const unsigned char " + blob.symbol + "[] = {";
    append_bytes(out, blob.packed);
    out += "};\n";
  }
  out += "\n// Sorted by key.\nconst AssetEntry kEntries[] = {\n";
  for (const auto& e : entries) {
    const Blob& b = blobs[e.blob];
    out += "    {" + cpp_string(e.key) + ", " + b.symbol + ", sizeof " + b.symbol + ", " +
           std::to_string(b.plain.size()) + "},\n";
  }
  out += "};\n\n";
  if (!script_hashes.empty()) {
    out += "const std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out += "    " + cpp_string(h) + ",\n";
    out += "};\n\n";
  }
  out += "const std::array<unsigned char, 4096> kWindowIcon = {{";
  append_bytes(out, std::string_view(reinterpret_cast<const char*>(icon->data()), icon->size()));
  out += "}};\n\n}  // namespace\n\n";
  out += "std::span<const AssetEntry> embedded_asset_entries() { return kEntries; }\n\n";
  out += script_hashes.empty()
             ? "std::span<const std::string_view> embedded_script_hashes() { return {}; }\n\n"
             : "std::span<const std::string_view> embedded_script_hashes() { return kScriptHashes; "
               "}\n\n";
  out +=
      "const std::array<unsigned char, 4096>& embedded_window_icon() { return kWindowIcon; }\n\n";
  out += "}  // namespace velmora\n";

  std::size_t packed_total = 0, plain_total = 0;
  for (const auto& b : blobs) {
    packed_total += b.packed.size();
    plain_total += b.plain.size();
  }
  std::fprintf(stderr, "asset_gen: %zu keys, %zu blobs, %zu scripts, %zu -> %zu bytes\n",
               entries.size(), blobs.size(), script_hashes.size(), plain_total, packed_total);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset_gen <export-folder> <icon.svg> <output.cpp>\n");
    return 2;
  }
  fs::path output = argv[3];
  auto source = generate(argv[1], argv[2]);
  if (!source) {
    std::fprintf(stderr, "asset_gen: %s\n", source.error().c_str());
    return 1;
  }
  auto written =
      velmora::write_file_replacing(output, velmora::with_extension(output, "cpp.tmp"), *source);
  if (!written) {
    std::fprintf(stderr, "asset_gen: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
