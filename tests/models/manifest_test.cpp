// The manifest reader, the file name rules and the download base address.
#include <gtest/gtest.h>

#include <cstdlib>

#include "models/manifest.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace velmora {
namespace {

using testing::HttpRoute;
using testing::HttpServer;

using testing::ScopedEnv;

// Unknown keys are ignored whatever their value, but a repeated key makes the document invalid
// even if it is unknown. Null counts as absent, any other value of a known key must be a string,
// and only whitespace may follow the object.
TEST(Manifest, DocumentRules) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::string> small, small_h, tts_json;
  } cases[] = {
      {R"({"small":"a.gguf","small-h":"AB"})", true, "a.gguf", "AB", std::nullopt},
      {R"({"small":null,"tts-json":"v.json"})", true, std::nullopt, std::nullopt, "v.json"},
      {R"({"extra":5,"other":{"x":[1]},"small":"a.gguf"})", true, "a.gguf", {}, {}},
      {"{}  \n\t", true, {}, {}, {}},
      {R"({"small":"a.gguf","small":"b.gguf"})", false, {}, {}, {}},
      {R"({"extra":1,"extra":2})", false, {}, {}, {}},
      {R"({"small":5})", false, {}, {}, {}},
      {R"({"medium-h":true})", false, {}, {}, {}},
      {R"({"tts":["x"]})", false, {}, {}, {}},
      {R"({"small":"a.gguf"} x)", false, {}, {}, {}},
      {R"({"small":"a.gguf"}{})", false, {}, {}, {}},
      {R"(["a.gguf"])", false, {}, {}, {}},
      {"", false, {}, {}, {}},
      {"null", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest_text(c.text);
    // An assertion, so that a wrong verdict ends the test before an empty result is dereferenced
    // below.
    ASSERT_EQ(m.has_value(), c.valid) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->small, c.small) << c.text;
    EXPECT_EQ(m->small_h, c.small_h) << c.text;
    EXPECT_EQ(m->tts_json, c.tts_json) << c.text;
  }
  // Each key has a different value, so a reader that mixes up two fields, such as medium and
  // medium-h, is noticed.
  auto all = parse_manifest_text(
      R"({"small":"1","small-h":"2","medium":"3","medium-h":"4","embed":"5","embed-h":"6",)"
      R"("tts":"7","tts-h":"8","tts-json":"9","tts-json-h":"10"})");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all->small, "1");
  EXPECT_EQ(*all->medium_h, "4");
  EXPECT_EQ(*all->embed, "5");
  EXPECT_EQ(*all->embed_h, "6");
  EXPECT_EQ(*all->tts, "7");
  EXPECT_EQ(*all->tts_h, "8");
  EXPECT_EQ(*all->tts_json_h, "10");
}

// A model name needs a lower-case .gguf ending after a usable stem. A voice name may have another
// extension or none, so "x.GGUF" and "noext" pass only there. Both refuse separators, spaces,
// non-ASCII letters and the empty name, which keeps a name inside its folder.
TEST(Manifest, FileNameRules) {
  struct Case {
    const char* name;
    bool model, voice;
  } cases[] = {
      {"model-s.gguf", true, true},
      {"a.gguf", true, true},
      {"Qwen_3.1-8B.Q4.gguf", true, true},
      {".gguf", false, false},
      {"..gguf", false, false},
      {"../x.gguf", false, false},
      {"dir/x.gguf", false, false},
      {"dir\\x.gguf", false, false},
      {"x.gguf ", false, false},
      {"модель.gguf", false, false},
      {"x.GGUF", false, true},
      {"embed.bin", false, true},
      {"tts.onnx", false, true},
      {"voice..onnx.json", false, true},
      {"noext", false, true},
      {"", false, false},
      {"a b.onnx", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_model_file_name(c.name), c.model) << c.name;
    EXPECT_EQ(is_valid_voice_file_name(c.name), c.voice) << c.name;
  }
}

TEST(Manifest, BaseAddressBuiltInAndOverridden) {
  {
    ScopedEnv unset("VELMORA_DOWNLOAD_BASE", nullptr);
    EXPECT_EQ(download_base_address(), "https://models.varnelo.ru/velmora/");
  }
  {
    // An empty value counts as unset and does not become an empty base address.
    ScopedEnv empty("VELMORA_DOWNLOAD_BASE", "");
    EXPECT_EQ(download_base_address(), "https://models.varnelo.ru/velmora/");
  }
  // The value is used exactly as given: no slash is added after "base-".
  ScopedEnv local("VELMORA_DOWNLOAD_BASE", "http://127.0.0.1:1/base-");
  EXPECT_EQ(download_base_address(), "http://127.0.0.1:1/base-");
}

TEST(Manifest, FetchedFromTheBaseAddress) {
  HttpServer server;
  // The file name is appended directly to the base, so the slash at the end of "v1/" is needed to
  // reach the route below.
  ScopedEnv base("VELMORA_DOWNLOAD_BASE", server.url("v1/").c_str());
  auto limits = testing::short_manifest_limits();

  EXPECT_FALSE(parse_model_manifest(limits));  // 404
  // Exactly one request: a 404 is not retried.
  EXPECT_EQ(server.requests("v1/model-manifest.json"), 1);

  server.serve("v1/model-manifest.json", R"({"small":"s.gguf","small-h":"abc"})");
  auto m = parse_model_manifest(limits);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->small, "s.gguf");
  EXPECT_EQ(*m->small_h, "abc");

  server.serve("v1/model-manifest.json", R"({"small":1})");
  EXPECT_FALSE(parse_model_manifest(limits));

  HttpRoute stall = HttpRoute::ok("{}");
  // The server sends no head, so the 1 s head limit of the short limits ends this request.
  stall.stall_before_head = true;
  server.set("v1/model-manifest.json", stall);
  EXPECT_FALSE(parse_model_manifest(limits));

  // The 22 bytes sent are a complete, valid document with trailing spaces. Only the announced
  // length of 40 shows that the body was cut, so the fetch must fail before the text is parsed.
  HttpRoute cut = HttpRoute::ok(R"({"small":"s.gguf"}    )");
  cut.announced_length = 40;
  server.set("v1/model-manifest.json", cut);
  EXPECT_FALSE(parse_model_manifest(limits));
}

}  // namespace
}  // namespace velmora
