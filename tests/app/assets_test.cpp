/*
 * Checks the program's built-in web assets at two levels. The EmbeddedAssets tests read the real
 * table through embedded_asset_entries, asset_bytes and serve_asset, so they pin facts about the
 * embedded page export as well as the lookup code. The SmallTable tests pack three short texts
 * with Brotli into a table of their own and pass it to lookup_asset and serve_from, which makes
 * missing pages and damaged entries possible to stage. Helpers pick keys by suffix, so tests need
 * not spell out full script or font paths.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "app/asset_table.h"
#include "app/assets.h"

namespace velmora {
namespace {

// The length test must come first: for a shorter `s` the unsigned subtraction would wrap to a huge
// offset and substr would throw std::out_of_range.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps the order of the table, which the script hash test relies on when it pairs keys with
// hashes by index.
std::vector<std::string> keys_ending(std::string_view suffix) {
  std::vector<std::string> keys;
  for (const auto& e : embedded_asset_entries())
    if (ends_with(e.key, suffix)) keys.emplace_back(e.key);
  return keys;
}

// Returns the table's own entry, so callers can compare blob addresses. An unknown key throws,
// which GoogleTest reports as a failure of the running test.
const AssetEntry& entry(std::string_view key) {
  for (const auto& e : embedded_asset_entries())
    if (e.key == key) return e;
  throw std::runtime_error("no key " + std::string(key));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refusal it
// gives back an empty string, so the caller goes on and its own comparison runs as well.
std::string served_bytes(std::string_view path) {
  auto served = serve_asset(path);
  EXPECT_TRUE(served.ok()) << path << ": " << (served.ok() ? "" : served.error());
  return served.ok() ? served->bytes : std::string();
}

// Each path is paired with the key whose bytes must come back. "/index" gains ".html", while
// "/chat/unknown" matches no page and ends at "/index.html", so routes known to the page's own
// script still load the application.
TEST(EmbeddedAssets, RequestChainFindsPagesAndFallsBackToTheApplicationPage) {
  const std::string index = *asset_bytes("/index.html");
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},           {"/index", "/index.html"},
      {"/index.html", "/index.html"}, {"/_not-found", "/_not-found.html"},
      {"/404", "/404.html"},          {"/chat/unknown", "/index.html"},
      {"/a/b/c", "/index.html"},      {"/icon.png", "/icon.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(served_bytes(c.path), *asset_bytes(c.key)) << c.path;
  EXPECT_NE(index.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(index.find("<title>Велмора</title>"), std::string::npos);
  EXPECT_NE(index.find("sizes=\"256x256\" type=\"image/png\""), std::string::npos);
  EXPECT_NE(asset_bytes("/404.html")->find("<title>404: This page could not be found.</title>"),
            std::string::npos);
}

// Pins the counts that other tests build on: they call front() on the script, style and font
// lists, and expect one more PNG besides "/icon.png". The last check shows that a key without its
// leading slash is not found by asset_bytes.
TEST(EmbeddedAssets, ExportHasThePageLayout) {
  EXPECT_FALSE(keys_ending(".js").empty());
  EXPECT_EQ(keys_ending(".css").size(), 1u);
  EXPECT_GE(keys_ending(".woff2").size(), 4u);
  EXPECT_EQ(keys_ending(".png").size(), 2u);
  for (const char* key : {"/index.html", "/404.html", "/_not-found.html", "/icon.png"})
    EXPECT_TRUE(asset_bytes(key).has_value()) << key;
  EXPECT_FALSE(asset_bytes("/missing.html").has_value());
  EXPECT_FALSE(asset_bytes("index.html").has_value());
}

TEST(EmbeddedAssets, ResponseTypesFollowExtensionOrContent) {
  EXPECT_EQ(serve_asset("/")->mime, "text/html");
  EXPECT_EQ(serve_asset("/_not-found")->mime, "text/html");
  EXPECT_EQ(serve_asset(keys_ending(".js").front())->mime, "text/javascript");
  EXPECT_EQ(serve_asset(keys_ending(".css").front())->mime, "text/css");
  EXPECT_EQ(serve_asset("/icon.png")->mime, "image/png");
  auto font = serve_asset(keys_ending(".woff2").front());
  EXPECT_EQ(font->mime, "font/woff2");
  // "wOF2" is the signature at the start of a WOFF2 file, so this shows that the reply carries the
  // font's own bytes.
  EXPECT_EQ(font->bytes.substr(0, 4), "wOF2");

  // Calls asset_mime_type directly with made-up content. "/f.bin" is recognised by its first four
  // bytes, while "/data" matches nothing and gets the general binary type. The TrueType case
  // passes its length, 8, because a plain C string would end at the leading zero byte.
  struct Case {
    const char* key;
    std::string bytes;
    const char* mime;
  } cases[] = {
      {"/a.txt", "x", "text/plain"},
      {"/f.bin", "wOF2rest", "font/woff2"},
      {"/f", "wOFFrest", "font/woff"},
      {"/f.dat", std::string("\0\1\0\0rest", 8), "font/ttf"},
      {"/f.otf", "OTTOrest", "font/otf"},
      {"/data", "plain bytes", "application/octet-stream"},
      {"/empty", "", "application/octet-stream"},
      // The extension decides for the listed kinds, whatever the content.
      {"/looks-like-font.js", "wOF2", "text/javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.key, c.bytes), c.mime) << c.key;
}

// Compares blob addresses, not just contents: equal bytes stored twice would pass the content
// checks but fail the address checks.
TEST(EmbeddedAssets, IdenticalFilesShareOneBlob) {
  EXPECT_EQ(entry("/404.html").blob, entry("/_not-found.html").blob);
  EXPECT_EQ(*asset_bytes("/404.html"), *asset_bytes("/_not-found.html"));

  auto pngs = keys_ending(".png");
  // Removing the known key leaves the copy under the media folder, whose full name is not fixed
  // here. The size is asserted next because front() on an empty vector is undefined.
  std::erase(pngs, "/icon.png");
  ASSERT_EQ(pngs.size(), 1u);
  EXPECT_TRUE(pngs.front().starts_with("/_app/static/media/icon.")) << pngs.front();
  EXPECT_EQ(entry("/icon.png").blob, entry(pngs.front()).blob);
  EXPECT_EQ(*asset_bytes("/icon.png"), *asset_bytes(pngs.front()));

  // Different files never share.
  std::set<const unsigned char*> blobs;
  for (const auto& e : embedded_asset_entries()) blobs.insert(e.blob);
  // Two pairs share a blob, the 404 pages and the icons, and each pair costs one distinct address.
  // A table of 30 entries would therefore have 28 blobs; one more duplicate in the page export
  // changes this number.
  EXPECT_EQ(blobs.size(), embedded_asset_entries().size() - 2);
  EXPECT_NE(entry("/index.html").blob, entry("/404.html").blob);
}

TEST(EmbeddedAssets, IconIsA256PixelPng) {
  std::string png = *asset_bytes("/icon.png");
  // The reads below reach byte 23, so the length is settled before any indexing.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores numbers with the high byte first: 00 00 01 00 reads as 256. The casts matter where
  // char is signed, as a byte of 0x80 or more would otherwise turn negative before the shift.
  // Offset 16 follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type.
  auto be32 = [&](std::size_t at) {
    return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 |
           (unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
  };
  EXPECT_EQ(be32(16), 256u);  // IHDR width
  EXPECT_EQ(be32(20), 256u);  // IHDR height
}

// Recomputes each hash from the unpacked script and compares by index, so script_source_hashes
// must follow the table's order of keys. A different order fails even when the set of hashes is
// right.
TEST(EmbeddedAssets, ScriptHashesAreSha256SourceExpressionsInPathOrder) {
  auto scripts = keys_ending(".js");
  const auto& hashes = script_source_hashes();
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::string plain = *asset_bytes(scripts[i]);
    std::array<unsigned char, 32> md{};
    unsigned len = 0;
    ASSERT_EQ(EVP_Digest(plain.data(), plain.size(), md.data(), &len, EVP_sha256(), nullptr), 1);
    // Base64 turns 32 bytes into 44 characters, and EVP_EncodeBlock adds a terminating zero, hence
    // 45.
    std::array<unsigned char, 45> b64{};
    EVP_EncodeBlock(b64.data(), md.data(), 32);
    EXPECT_EQ(hashes[i], "'sha256-" + std::string(reinterpret_cast<char*>(b64.data())) + "'");
    // 8 characters for the opening quote and "sha256-", 44 for the digest and 1 for the closing
    // quote make 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST(EmbeddedAssets, WindowIconIsOpaqueInsideAndClearInTheCorners) {
  const auto& icon = window_icon_rgba();
  // The icon is 32 pixels wide with four bytes per pixel, alpha last. The corner (31, 31) gives
  // (31 * 32 + 31) * 4 + 3 = 4095, the last byte of a 32 by 32 image.
  auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  // The centre is the white speech bubble, straight (not premultiplied) RGBA.
  const unsigned char* centre = &icon[(12 * 32 + 16) * 4];
  // Asks for an average above 200 per colour channel, not pure white, so small changes of shade
  // pass.
  EXPECT_GT(centre[0] + centre[1] + centre[2], 3 * 200);
}

// A small table of our own: the chain without an application page to fall
// back on, and pages found under ".html" and "/index.html".
class SmallTable : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/a.html", "<p>a</p>");
    add("/dir/index.html", "<p>dir</p>");
    add("/plain.txt", "");
    // The entries point into the strings of packed_, so they are built after the last add(). A
    // push_back in between could move those strings and leave earlier pointers dangling.
    for (std::size_t i = 0; i < packed_.size(); ++i)
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()),
                          packed_[i].size(), plains_[i].size()});
  }
  // Compresses one text and records key, plain text and packed bytes at the same index in three
  // vectors, which SetUp later joins into entries.
  void add(std::string key, std::string plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written. The resize
    // below cuts the buffer to that, since its size becomes the entry's blob_size.
    std::size_t size = out.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys_.push_back(std::move(key));
    plains_.push_back(std::move(plain));
    packed_.push_back(std::move(out));
  }
  std::vector<std::string> keys_, plains_, packed_;
  std::vector<AssetEntry> entries_;
};

// "/a" is found as "/a.html" and "/dir" as "/dir/index.html". "/" fails because this table has no
// "/index.html". The empty "/plain.txt" must still be served, which is why a null pointer, not an
// empty text, marks the paths that are not found.
TEST_F(SmallTable, ChainWithoutApplicationPage) {
  struct Case {
    const char* path;
    const char* bytes;  // nullptr: not found
  } cases[] = {
      {"/a", "<p>a</p>"},      {"/a.html", "<p>a</p>"}, {"/dir", "<p>dir</p>"},
      {"/plain.txt", ""},      {"/", nullptr},          {"/missing", nullptr},
      {"/dir/other", nullptr}, {"", nullptr},           {"/A", nullptr},  // keys are case-sensitive
  };
  for (const auto& c : cases) {
    auto served = serve_from(entries_, c.path);
    if (c.bytes) {
      ASSERT_TRUE(served.ok()) << c.path << ": " << served.error();
      EXPECT_EQ(served->bytes, c.bytes) << c.path;
    } else {
      ASSERT_FALSE(served.ok()) << c.path;
      // The error quotes the path as it was asked for, not the last key tried.
      EXPECT_EQ(served.error(), std::string("asset not found: ") + c.path);
    }
  }
  EXPECT_EQ(serve_from(entries_, "/plain.txt")->mime, "text/plain");
}

// Entry 0 is "/a.html" and entry 1 "/dir/index.html", in the order SetUp added them. `junk` is a
// local that the entry points into, so it has to outlive the lookups.
TEST_F(SmallTable, DamagedBlobIsNotServed) {
  std::string junk = "not brotli at all";
  entries_[0].blob = reinterpret_cast<const unsigned char*>(junk.data());
  entries_[0].blob_size = junk.size();
  EXPECT_FALSE(lookup_asset(entries_, "/a.html").has_value());
  EXPECT_FALSE(serve_from(entries_, "/a").ok());
  // A recorded size that does not match the blob is refused too.
  entries_[1].plain_size += 1;
  // "<p>dir</p>" unpacks to 10 bytes while the entry now claims 11; the blob itself is still a
  // valid stream.
  EXPECT_FALSE(lookup_asset(entries_, "/dir/index.html").has_value());
}

}  // namespace
}  // namespace velmora
