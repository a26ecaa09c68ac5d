// Every reader of JSON in the program against documents nested 128 levels
// deep (read), 129 (refused) and a million (refused, without a crash): each
// refuses through its own failure path, and those that report a text name the
// limit and the bracket where it was hit. And every reader takes a string with
// a lone UTF-16 surrogate escape in it, as its replacement character.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/command_table.h"
#include "chat/prompt.h"
#include "core/json.h"
#include "models/manifest.h"
#include "models/tiers.h"
#include "shell/page_message.h"
#include "tests/support/files.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"
#include "tts/piper_voice.h"

namespace velmora {
namespace {

using json::kMaxDepth;
using testing::TestApp;

struct Reader {
  const char* name;
  // The document up to its deep member, which is the last one: `head`,
  // then the nested arrays, then "}".
  std::string head;
  // Reads the document: "read" when it was taken, else what the reader
  // gives for a refusal.
  std::function<std::string(TestApp&, const std::string&)> read;
  // What the refusal is, with "@" for the position of the bracket too deep.
  std::string refused;
};

std::string saved_through(TestApp& app, const char* command, const std::string& doc) {
  auto out = testing::invoke(app, command, "{\"data\":" + json::quote(doc) + "}");
  if (!out.reply || !*out.reply) return "not saved";
  return "";
}

std::vector<Reader> readers() {
  return {
      {"manifest", R"({"small":"m.gguf","x":)",
       [](TestApp&, const std::string& doc) {
         auto m = parse_manifest_text(doc);
         return m && m->small == "m.gguf" ? "read" : m ? "wrong" : "absent";
       },
       "absent"},
      {"tier setting saved by save_settings", R"({"modelTier":"small","x":)",
       [](TestApp& app, const std::string& doc) -> std::string {
         if (auto s = saved_through(app, "save_settings", doc); !s.empty()) return s;
         switch (read_model_tier_setting(app)) {
           case TierSetting::Small:
             return "read";
           case TierSetting::Medium:
             return "wrong";
           case TierSetting::Unset:
             break;
         }
         return "unset";
       },
       "unset"},
      {"profile saved by save_profile", R"({"fullName":"Анна","x":)",
       [](TestApp& app, const std::string& doc) -> std::string {
         if (auto s = saved_through(app, "save_profile", doc); !s.empty()) return s;
         auto p = build_profile_context(app);
         return p && p->full_name == "Анна" ? "read" : p ? "wrong" : "none";
       },
       "none"},
      {"source record", R"({"tier":"small","file":"m.gguf","x":)",
       [](TestApp&, const std::string& doc) -> std::string {
         auto m = deserialize_local_model(doc);
         return m ? (m->file == "m.gguf" ? "read" : "wrong") : m.error();
       },
       "recursion limit exceeded at line 1 column @"},
      {"voice configuration",
       R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"},"phoneme_id_map":{"a":[1]},"x":)",
       [](TestApp&, const std::string& doc) -> std::string {
         auto c = piper::parse_voice_config(doc);
         return c ? (c->sample_rate == 22050 ? "read" : "wrong") : c.error();
       },
       "not valid JSON: recursion limit exceeded at line 1 column @"},
      {"command arguments from the page bridge", R"({"data":"{}","x":)",
       [](TestApp& app, const std::string& doc) -> std::string {
         const std::string key = "0123456789abcdef0123456789abcdef";
         const std::string message =
             R"({"key":")" + key + R"(","cmd":"save_settings","raw":false,"args":)" + doc + "}";
         if (!from_page_bridge(message, key)) return "not from the bridge";
         auto call = read_page_call(message, key);
         if (!call) return call.error();
         std::optional<Result<std::string>> reply;
         Invocation inv{call->command, std::move(call->args), call->raw_bytes,
                        [&](Result<std::string> r) { reply.emplace(std::move(r)); }};
         if (!handle_invoke(app, std::move(inv)) || !reply) return "not answered";
         if (!*reply) return reply->error();
         return testing::file_text(app.data_dir() / "settings.json") == "{}" ? "read" : "wrong";
       },
       "invalid args `x` for command `save_settings`: recursion limit exceeded at line 1 "
       "column @"},
  };
}

TEST(JsonReaders, TakeTheNestingLimitAndRefuseDeeperDocuments) {
  const std::size_t depths[] = {kMaxDepth, kMaxDepth + 1, 1'000'000};
  for (const Reader& r : readers()) {
    for (std::size_t depth : depths) {
      // The head opens the first level; the arrays make up the rest.
      const std::string doc =
          r.head + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
      auto app = TestApp::create();
      std::string expected = "read";
      if (depth > kMaxDepth) {
        expected = r.refused;
        if (auto at = expected.find('@'); at != std::string::npos)
          expected.replace(at, 1, std::to_string(r.head.size() + kMaxDepth));
      }
      EXPECT_EQ(r.read(*app, doc), expected) << r.name << " at depth " << depth;
    }
  }
}

// A file written by a tool that cuts a pair in two (or a hand edit) holds a
// lone surrogate escape; no reader refuses the whole document over it.
TEST(JsonReaders, ReadALoneSurrogateEscapeAsTheReplacementCharacter) {
  const char* strings[] = {R"("\ud800")", R"("a\udc00b")", R"("\ud83d\u0041")", R"("\\\udfff")"};
  for (const Reader& r : readers()) {
    for (const char* string : strings) {
      auto app = TestApp::create();
      EXPECT_EQ(r.read(*app, r.head + string + "}"), "read") << r.name << " with " << string;
    }
  }
}

}  // namespace
}  // namespace velmora
