// Tier choice, model file lookup, source records and the tier state reply.
#include <gtest/gtest.h>

#include "models/tiers.h"
#include "tests/models/model_test_util.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

using testing::TestApp;
using testing::write_text;
namespace fs = std::filesystem;

// Follows a tier from its raw inputs to the reply the page gets: the settings text and memory size
// choose a tier, the tier chooses a model file, and the state reply reports both. Tests work on a
// TestApp whose folders, memory size and folder errors they set themselves. In the lookup and
// state tests, files written by earlier steps stay in place and later expectations build on them,
// so the order of steps matters.
constexpr std::uint64_t kGiB = 1ull << 30;

// A setting counts only when the value is exactly "small" or "medium"; other case, a trailing
// space or another type gives Unset. A repeated key gives Unset even when both values agree, as
// does text after the document, though trailing white space is accepted. An array is read by
// position, so ["medium"] works, and a modelTier inside a nested object is ignored.
TEST(Tiers, SettingRules) {
  struct Case {
    const char* text;  // nullptr: no settings file
    TierSetting setting;
  } cases[] = {
      {nullptr, TierSetting::Unset},
      {"", TierSetting::Unset},
      {R"({"modelTier":null})", TierSetting::Unset},
      {R"({"modelTier":"auto"})", TierSetting::Unset},
      {R"({"modelTier":"Small"})", TierSetting::Unset},
      {R"({"modelTier":"medium "})", TierSetting::Unset},
      {R"({"modelTier":5})", TierSetting::Unset},
      {R"({"modelTier":"small","modelTier":"small"})", TierSetting::Unset},
      {R"({"modelTier":"small"} trailing)", TierSetting::Unset},
      {R"({"other":1})", TierSetting::Unset},
      {R"("small")", TierSetting::Unset},
      {"[]", TierSetting::Unset},
      {R"({"modelTier":"small"})", TierSetting::Small},
      {R"({"theme":"dark","modelTier":"medium"} )", TierSetting::Medium},
      {R"({"modelTier":"medium","other":{"modelTier":"small"}})", TierSetting::Medium},
      {R"(["medium"])", TierSetting::Medium},
  };
  // A new app for each case keeps one case's settings.json from reaching the next, which the case
  // without a file relies on.
  for (const auto& c : cases) {
    auto app = TestApp::create();
    if (c.text) write_text(app->data_dir() / "settings.json", c.text);
    EXPECT_EQ(read_model_tier_setting(*app), c.setting) << (c.text ? c.text : "(no file)");
  }
  // A data folder that cannot be resolved reads as Unset, the same as a missing file, and not as
  // an error.
  auto app = TestApp::create();
  app->set_data_dir_error("no home");
  EXPECT_EQ(read_model_tier_setting(*app), TierSetting::Unset);
}

// The memory limit is inclusive: 16 GiB recommends medium and one byte less does not, while an
// unknown size counts as too little. An explicit setting beats memory in both directions, so
// medium holds at 4 GiB and small holds at 64 GiB.
TEST(Tiers, MemoryRuleAndEffectiveTier) {
  EXPECT_TRUE(recommend_tier_by_ram(16 * kGiB));
  EXPECT_FALSE(recommend_tier_by_ram(16 * kGiB - 1));
  EXPECT_TRUE(recommend_tier_by_ram(64 * kGiB));
  EXPECT_FALSE(recommend_tier_by_ram(std::nullopt));

  auto app = TestApp::create();
  app->set_total_memory(16 * kGiB);
  EXPECT_EQ(effective_tier(*app), Tier::Medium);
  app->set_total_memory(std::nullopt);
  EXPECT_EQ(effective_tier(*app), Tier::Small);
  write_text(app->data_dir() / "settings.json", R"({"modelTier":"medium"})");
  app->set_total_memory(4 * kGiB);
  EXPECT_EQ(effective_tier(*app), Tier::Medium);
  write_text(app->data_dir() / "settings.json", R"({"modelTier":"small"})");
  app->set_total_memory(64 * kGiB);
  EXPECT_EQ(effective_tier(*app), Tier::Small);
}

// Files are added from the lowest priority to the highest, so each new one must displace the
// previous answer. From first to last choice the order is: the tier's own file in the data
// folder's models, in the resources' models and in the executable's models, then main.gguf in the
// executable's models, then main.gguf beside the executable.
TEST(Tiers, ModelFileCandidatesInOrder) {
  auto app = TestApp::create();
  EXPECT_FALSE(model_file_candidates(*app, Tier::Small));

  write_text(app->exe_dir() / "main.gguf", "x");
  EXPECT_EQ(model_file_candidates(*app, Tier::Small), app->exe_dir() / "main.gguf");
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium), app->exe_dir() / "main.gguf");
  write_text(app->exe_dir() / "models" / "main.gguf", "x");
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium), app->exe_dir() / "models" / "main.gguf");
  write_text(app->exe_dir() / "models" / "model-m.gguf", "x");
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium), app->exe_dir() / "models" / "model-m.gguf");
  // The medium file just written is no candidate for small, which falls through to the shared
  // main.gguf name.
  EXPECT_EQ(model_file_candidates(*app, Tier::Small), app->exe_dir() / "models" / "main.gguf");
  fs::create_directories(app->resources() / "models" / "model-m.gguf");  // a folder counts
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium),
            app->resources() / "models" / "model-m.gguf");
  write_text(app->data_dir() / "models" / "model-m.gguf", "x");
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium), app->data_dir() / "models" / "model-m.gguf");

  // A folder that cannot be resolved is skipped without ending the search, so the copy under the
  // executable's folder is found although the two preferred ones still exist on disk.
  app->set_data_dir_error("gone");
  app->set_resource_dir_error("gone");
  EXPECT_EQ(model_file_candidates(*app, Tier::Medium), app->exe_dir() / "models" / "model-m.gguf");
  app->set_executable_dir_error("no exe");
  EXPECT_FALSE(model_file_candidates(*app, Tier::Medium));
}

// Only the hash may be left out, and it then reads as empty; an explicit null is refused. Unknown
// fields are skipped and a repeated field is an error. The array form goes by position as tier,
// file, hash, so two elements are enough but one is not.
TEST(Tiers, SourceRecords) {
  const std::string d(64, 'd');
  EXPECT_EQ(serialize_local_model({Tier::Medium, "model-m.gguf", d}),
            R"({"tier":"medium","file":"model-m.gguf","hash":")" + d + R"("})");
  struct Case {
    const char* text;
    std::optional<std::string> error;  // none: reads as medium / "m.gguf" / hash
    const char* hash;
  } cases[] = {
      {R"({"tier":"medium","file":"m.gguf","hash":"h1"})", {}, "h1"},
      {R"({"file":"m.gguf","x":[1,2],"tier":"medium"})", {}, ""},
      {R"(["medium","m.gguf","h2"])", {}, "h2"},
      {R"(["medium","m.gguf"])", {}, ""},
      {R"({"tier":"medium"})", "missing field `file`", ""},
      {R"({"file":"m.gguf"})", "missing field `tier`", ""},
      {R"({"tier":"medium","file":"m.gguf","hash":null})", "invalid type: null, expected a string",
       ""},
      {R"({"tier":"medium","file":"m.gguf","file":"n.gguf"})", "duplicate field `file`", ""},
      {R"({"tier":"large","file":"m.gguf"})",
       "unknown variant `large`, expected `small` or `medium`", ""},
      {R"(["medium"])", "invalid length 1, expected struct LocalModel with 3 elements", ""},
  };
  for (const auto& c : cases) {
    auto r = deserialize_local_model(c.text);
    // A failed result has no record to look at, so error cases compare the message and skip the
    // field checks below.
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), *c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->tier, Tier::Medium);
    EXPECT_EQ(r->file, "m.gguf");
    EXPECT_EQ(r->hash, c.hash);
  }
  EXPECT_FALSE(deserialize_local_model("not json").ok());
  EXPECT_FALSE(deserialize_local_model(R"({"tier":"small","file":"a"} x)").ok());

  auto app = TestApp::create();
  // Writing a record neither creates the models folder nor reports a failure: without the folder
  // there is simply no file afterwards.
  write_source_record(*app, Tier::Medium, "model-m.gguf", d);  // no models/ folder yet
  EXPECT_FALSE(fs::exists(app->data_dir() / "models" / "model-m.source"));
  fs::create_directories(app->data_dir() / "models");
  write_source_record(*app, Tier::Medium, "model-m.gguf", d);
  auto back =
      deserialize_local_model(testing::file_text(app->data_dir() / "models" / "model-m.source"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->tier, Tier::Medium);
  EXPECT_EQ(back->file, "model-m.gguf");
  EXPECT_EQ(back->hash, d);
  EXPECT_EQ(source_record_path(*app, Tier::Small), app->data_dir() / "models" / "model-s.source");
}

TEST(Tiers, TierStateReply) {
  auto app = TestApp::create();
  const std::string models = (app->data_dir() / "models").string();
  app->set_total_memory(32 * kGiB);
  auto out = testing::invoke(*app, "get_model_tier_state");
  ASSERT_TRUE(out.known && out.reply && out.reply->ok());
  // The path is given even though mediumDownloaded is false, so modelPath tells where the current
  // tier's file belongs, not that it exists.
  EXPECT_EQ(**out.reply,
            R"({"current":"medium","auto":true,"mediumAllowed":true,"smallDownloaded":false,)"
            R"("mediumDownloaded":false,"ramGb":32,"modelPath":")" +
                models + R"(/model-m.gguf","partBytes":0})");

  write_text(app->data_dir() / "settings.json", R"({"modelTier":"small"})");
  write_text(app->data_dir() / "models" / "model-s.gguf", "x");
  // One byte under 16 GiB is reported as 15, because ramGb is rounded down to whole GiB.
  // mediumAllowed stays true even below the recommended size.
  app->set_total_memory(16 * kGiB - 1);
  EXPECT_EQ(model_tier_state_json(*app),
            R"({"current":"small","auto":false,"mediumAllowed":true,"smallDownloaded":true,)"
            R"("mediumDownloaded":false,"ramGb":15,"modelPath":")" +
                models + R"(/model-s.gguf","partBytes":0})");
  app->set_total_memory(std::nullopt);
  // Unreadable settings bring auto back to true, and with the memory size unknown the automatic
  // choice is small and ramGb is 0.
  write_text(app->data_dir() / "settings.json", "garbage");
  EXPECT_EQ(model_tier_state_json(*app),
            R"({"current":"small","auto":true,"mediumAllowed":true,"smallDownloaded":true,)"
            R"("mediumDownloaded":false,"ramGb":0,"modelPath":")" +
                models + R"(/model-s.gguf","partBytes":0})");
  // A failed download of the current tier's file left its part behind; one of
  // the other tier's does not count.
  write_text(app->data_dir() / "models" / "model-s.gguf.part", std::string(3000, 'p'));
  write_text(app->data_dir() / "models" / "model-m.gguf.part", std::string(5000, 'p'));
  EXPECT_NE(model_tier_state_json(*app).find(R"(,"partBytes":3000})"), std::string::npos);
  // The part file has to go first, since a folder of the same name is created in its place.
  fs::remove(app->data_dir() / "models" / "model-s.gguf.part");
  fs::create_directories(app->data_dir() / "models" / "model-s.gguf.part");  // not a file
  EXPECT_NE(model_tier_state_json(*app).find(R"(,"partBytes":0})"), std::string::npos);
  // Without a data folder there is no place to name; the rest stays.
  app->set_data_dir_error("no home");
  // model-s.gguf is still on disk, but smallDownloaded turns false because its folder can no
  // longer be resolved.
  EXPECT_EQ(model_tier_state_json(*app),
            R"({"current":"small","auto":true,"mediumAllowed":true,"smallDownloaded":false,)"
            R"("mediumDownloaded":false,"ramGb":0,"modelPath":null,"partBytes":0})");
}

}  // namespace
}  // namespace velmora
