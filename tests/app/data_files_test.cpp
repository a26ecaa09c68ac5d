/*
 * Tests the commands that load and save the three JSON documents in the data folder, each run
 * against a fresh TestApp. Texts travel through the commands as JSON strings, while the tests also
 * look at the files directly, to check what was stored and to stage damage. Failures are provoked
 * by putting folders or files where the other kind is expected, and the error must name the step
 * and path that failed.
 */
#include "app/data_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::invoke;
using testing::TestApp;

// Lets one loop put the three documents through the same checks.
struct Doc {
  const char* load;
  const char* save;
  const char* file;
};
const Doc kDocs[] = {
    {"load_conversations", "save_conversations", "conversations.json"},
    {"load_profile", "save_profile", "profile.json"},
    {"load_settings", "save_settings", "settings.json"},
};

// Folds each outcome into one string for a single comparison: the reply's JSON on success, "ERR "
// and the error text on failure. A load that finds no text therefore reads as two quote
// characters, not as an empty string.
std::string reply_text(TestApp& app, const char* command, const std::string& args = "{}") {
  auto out = invoke(app, command, args);
  EXPECT_TRUE(out.known && out.reply);
  if (!out.reply) return "<no reply>";
  return out.reply->ok() ? **out.reply : "ERR " + out.reply->error();
}

// Goes around the save commands, so it can store bytes that are not valid UTF-8. The stream is a
// temporary and closes at the end of the statement, which puts the bytes in the file before the
// next load.
void write_raw(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Loading must not create the folder as a side effect, so its absence is checked after the three
// loads.
TEST(DataFiles, FirstRunLoadsTheEmptyTextAndCreatesNothing) {
  auto app = TestApp::create();
  fs::remove_all(app->data_dir());
  for (const auto& d : kDocs) EXPECT_EQ(reply_text(*app, d.load), "\"\"") << d.load;
  EXPECT_FALSE(fs::exists(app->data_dir()));
}

TEST(DataFiles, SavedTextComesBackByteForByte) {
  auto app = TestApp::create();
  fs::remove_all(app->data_dir());  // the save creates the folder
  // The contents are opaque to these commands: an empty text and one that is not JSON must be kept
  // as they are.
  const std::string texts[] = {"", "not json at all", R"({"a":"да\n"})", "trailing\n\n"};
  for (const auto& d : kDocs) {
    for (const auto& t : texts) {
      EXPECT_EQ(reply_text(*app, d.save, R"({"data":)" + json::quote(t) + "}"), "null");
      EXPECT_EQ(*read_file(app->data_dir() / d.file), t);
      EXPECT_EQ(reply_text(*app, d.load), json::quote(t));
    }
    // Two saves in a row leave no temporary file behind.
    EXPECT_FALSE(fs::exists(app->data_dir() / (std::string(d.file) + ".tmp")));
  }
  EXPECT_TRUE(fs::exists(app->data_dir() / "profile.json"));
  // The last text has 10 bytes and the one before it 14, so this size also shows that a shorter
  // save leaves no tail of the longer one.
  EXPECT_EQ(fs::file_size(app->data_dir() / "profile.json"), texts[3].size());
}

TEST(DataFiles, ReadFailuresNameThePathAndCause) {
  auto app = TestApp::create();
  const fs::path settings = app->data_dir() / "settings.json";
  // The bytes ff and fe cannot occur in UTF-8, so the load is refused instead of replying with
  // altered text.
  write_raw(settings, "{\"modelTier\":\"\xff\xfe\"}");
  EXPECT_EQ(reply_text(*app, "load_settings"),
            "ERR read(" + settings.string() + "): stream did not contain valid UTF-8");

  const fs::path profile = app->data_dir() / "profile.json";
  fs::create_directory(profile);
  EXPECT_EQ(reply_text(*app, "load_profile"),
            "ERR read(" + profile.string() + "): Is a directory (os error 21)");
}

// A save writes "<name>.tmp" and then renames it over the real file. The two halves of this test
// block one step each, and the error shows which one failed.
TEST(DataFiles, FailedSaveKeepsTheOldFile) {
  auto app = TestApp::create();
  const fs::path conv = app->data_dir() / "conversations.json";
  ASSERT_EQ(reply_text(*app, "save_conversations", R"({"data":"old"})"), "null");

  // The temporary name is taken by a folder: the write fails, the old text stays.
  fs::create_directory(app->data_dir() / "conversations.json.tmp");
  auto r = reply_text(*app, "save_conversations", R"({"data":"new"})");
  // Matches only the prefix, since the system's own reason follows it.
  EXPECT_EQ(
      r.rfind("ERR write(" + (app->data_dir() / "conversations.json.tmp").string() + "): ", 0), 0u)
      << r;
  EXPECT_EQ(*read_file(conv), "old");
  fs::remove(app->data_dir() / "conversations.json.tmp");

  // A folder in the file's place: the rename fails and names both paths.
  const fs::path profile = app->data_dir() / "profile.json";
  // The inner folder makes the target non-empty; the last check confirms that the failed save did
  // not clear it away.
  fs::create_directories(profile / "inner");
  r = reply_text(*app, "save_profile", R"({"data":"x"})");
  EXPECT_EQ(r.rfind("ERR rename(" + (app->data_dir() / "profile.json.tmp").string() + " -> " +
                        profile.string() + "): ",
                    0),
            0u)
      << r;
  EXPECT_TRUE(fs::is_directory(profile / "inner"));
}

// Covers two failures before any document is touched: the folder's path cannot be resolved, or a
// plain file occupies that path so the folder cannot be created.
TEST(DataFiles, UnresolvableOrBlockedDataFolder) {
  auto app = TestApp::create();
  app->set_data_dir_error("no home folder");
  EXPECT_EQ(reply_text(*app, "load_profile"),
            "ERR cannot resolve AppLocalData path: no home folder");
  EXPECT_EQ(reply_text(*app, "save_profile", R"({"data":"x"})"),
            "ERR cannot resolve AppLocalData path: no home folder");

  auto blocked = TestApp::create();
  fs::remove_all(blocked->data_dir());
  write_raw(blocked->data_dir(), "a file where the folder should be");
  auto r = reply_text(*blocked, "save_settings", R"({"data":"x"})");
  EXPECT_EQ(r.rfind("ERR create_dir_all(" + blocked->data_dir().string() + "): ", 0), 0u) << r;
}

}  // namespace
}  // namespace velmora
