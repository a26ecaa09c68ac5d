// Preparation of the embedding model: the search order, the download through
// the local server with its failure texts, the cache target and the load.
#include <gtest/gtest.h>
#include <llama.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "chat/embed_model_prep.h"
#include "chat/embedding.h"
#include "chat/retrieval.h"
#include "chat/vector_cache.h"
#include "models/llama_slots.h"
#include "models/provisioning.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/test_app.h"
#include "tools/test_models/gguf_bert.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::HttpRoute;
using testing::HttpServer;
using testing::sha256_hex;
using testing::TestApp;
using testing::write_text;

// A tiny embedding model of the given width, made once per width and process.
const std::string& embed_model_bytes(std::uint32_t width = 32) {
  // The lock is held while a model is made, so two callers cannot build the same width twice. An
  // empty string marks a width not made yet. The returned reference stays valid because a map does
  // not move its entries when others are added.
  static std::mutex mutex;
  static std::map<std::uint32_t, std::string> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto& bytes = made[width];
  if (bytes.empty()) {
    testing::TempDir dir;
    test_models::TinyBertOptions o;
    o.n_embd = width;
    o.n_layer = 1;
    // A helper that returns a value cannot use the ASSERT macros, so a failed write ends the
    // process.
    if (!test_models::write_tiny_bert(dir / "embed.gguf", o)) std::abort();
    // The bytes are read before the temporary folder goes out of scope.
    bytes = file_text(dir / "embed.gguf");
  }
  return bytes;
}

std::string to_upper(std::string s) {
  // The cast is needed because toupper is undefined for negative char values.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The model slot and the cache target belong to the process, not to the app object. The fixture
// empties them around each test, and tests that loop over cases call clear() themselves.
class EmbedPreparation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    (void)init_llama_backend();
  }
  // A model left in the slot would make the preparation end at once, so clearing comes first. The
  // download address is set anew each time because every test has its own server.
  void SetUp() override {
    clear();
    ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
    app = TestApp::create();
    limits.manifest = testing::short_manifest_limits();
    limits.download = testing::short_download_limits();
  }
  void TearDown() override {
    // Background work must be finished before the slots are emptied, or a late job could fill them
    // again for the next test.
    app->wait_idle();
    clear();
  }
  static void clear() {
    embed_model_slot().lock().value()->reset();
    embed_cache_target().lock().value()->reset();
  }
  // Returns a copy, so the lock is released before the caller looks at the value.
  static std::optional<EmbedCacheTarget> target() { return **embed_cache_target().lock(); }

  // Computed from the current app, since several tests replace it on the way. A downloaded model
  // gets this name whatever it is called on the server.
  fs::path data_model() const { return app->data_dir() / "models" / "embed.gguf"; }
  fs::path part() const { return app->data_dir() / "models" / "embed.gguf.part"; }

  HttpServer server;
  std::shared_ptr<TestApp> app;
  EmbedPreparationLimits limits;
};

// Each folder gets a model of its own width, so the width of the loaded model tells which file was
// chosen. With all three present, 32 means the data folder won over 40 and 48.
TEST_F(EmbedPreparation, SearchOrderDataThenResourcesThenExecutable) {
  enum Folder { Data, Resources, Executable };
  struct Case {
    const char* name;
    std::vector<std::pair<Folder, std::uint32_t>> files;  // folder, model width
    std::uint32_t loaded_width;
  };
  const Case cases[] = {
      {"all three", {{Data, 32}, {Resources, 40}, {Executable, 48}}, 32},
      {"resources and executable", {{Resources, 40}, {Executable, 48}}, 40},
      {"beside the executable only", {{Executable, 48}}, 48},
  };
  for (const Case& c : cases) {
    clear();
    app = TestApp::create();
    for (const auto& [folder, width] : c.files) {
      const fs::path dir = folder == Data        ? app->data_dir()
                           : folder == Resources ? app->resources()
                                                 : app->exe_dir();
      write_text(dir / "models" / "embed.gguf", embed_model_bytes(width));
    }
    auto s = prepare_embed_model_reporting(*app, limits);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    EXPECT_EQ(embed_model_width(), c.loaded_width) << c.name;
    ASSERT_TRUE(target()) << c.name;
    // The cache belongs in the data folder even when the model was found in one of the other two.
    EXPECT_EQ(target()->cache_path, app->data_dir() / "models" / "embed-vectors.cache");
    EXPECT_EQ(target()->model_size, embed_model_bytes(c.loaded_width).size()) << c.name;
  }
  // A model found in any of the three folders must not cause a request, not even for the manifest.
  EXPECT_EQ(server.total_requests(), 0);
}

// The data folder is needed for the cache and as the download destination. A model in the
// resources therefore still loads, only without a cache target; with no model anywhere, the same
// folder error becomes the result.
TEST_F(EmbedPreparation, UnresolvableDataFolderLoadsWithoutCacheTarget) {
  write_text(app->resources() / "models" / "embed.gguf", embed_model_bytes());
  app->set_data_dir_error("no home");
  ASSERT_TRUE(prepare_embed_model_reporting(*app, limits).ok());
  EXPECT_TRUE(embed_model_loaded());
  EXPECT_FALSE(target());

  clear();
  app = TestApp::create();
  app->set_data_dir_error("no home");
  auto s = prepare_embed_model_reporting(*app, limits);
  EXPECT_EQ(s.error(), "cannot resolve AppLocalData path: no home");
}

TEST_F(EmbedPreparation, AlreadyLoadedEndsAtOnce) {
  write_text(data_model(), embed_model_bytes());
  ASSERT_TRUE(prepare_embed_model_reporting(*app, limits).ok());
  // This app has no model file, so success without a request or a new folder shows that the loaded
  // model is noticed before any search.
  auto other = TestApp::create();
  EXPECT_TRUE(prepare_embed_model_reporting(*other, limits).ok());
  EXPECT_EQ(server.total_requests(), 0);
  EXPECT_FALSE(fs::exists(other->data_dir() / "models"));
}

TEST_F(EmbedPreparation, DownloadsWithoutManifestUnderTheDefaultName) {
  // A missing manifest is not an error: the default name is used and no digest is checked.
  server.set("model-manifest.json", HttpRoute::not_found());
  HttpRoute route = HttpRoute::ok(embed_model_bytes());
  route.no_length = true;  // accepted whatever its size when no digest is given
  server.set("embed.gguf", route);
  ASSERT_TRUE(prepare_embed_model_reporting(*app, limits).ok());
  EXPECT_EQ(server.requests("embed.gguf"), 1);
  EXPECT_EQ(file_text(data_model()), embed_model_bytes());
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_TRUE(embed_model_loaded());
  EXPECT_EQ(target()->model_size, embed_model_bytes().size());
}

// The manifest's name is used only for the request; the file is stored under the fixed local name.
// The digest is sent in upper case, so the comparison must ignore case.
TEST_F(EmbedPreparation, ManifestNameAndUppercaseDigest) {
  server.serve("model-manifest.json", R"({"embed":"e5-tiny.gguf","embed-h":")" +
                                          to_upper(sha256_hex(embed_model_bytes())) + R"("})");
  server.serve("e5-tiny.gguf", embed_model_bytes());
  ASSERT_TRUE(prepare_embed_model_reporting(*app, limits).ok());
  EXPECT_EQ(server.requests("e5-tiny.gguf"), 1);
  EXPECT_EQ(server.requests("embed.gguf"), 0);
  EXPECT_TRUE(fs::exists(data_model()));
  EXPECT_TRUE(embed_model_loaded());
}

TEST_F(EmbedPreparation, InvalidManifestNamesFallBackToTheDefault) {
  // A path upwards, a subfolder, a wrong extension and a name with nothing before the extension
  // are all refused, and the download goes on with the default name.
  for (const char* name : {"../e5.gguf", "models/e5.gguf", "e5.bin", ".gguf"}) {
    clear();
    app = TestApp::create();
    server.serve("model-manifest.json", std::string(R"({"embed":")") + name + R"("})");
    server.serve("embed.gguf", embed_model_bytes());
    // The server counts requests over the whole loop, so each round compares with the count before
    // it.
    const int before = server.requests("embed.gguf");
    ASSERT_TRUE(prepare_embed_model_reporting(*app, limits).ok()) << name;
    EXPECT_EQ(server.requests("embed.gguf"), before + 1) << name;
  }
}

TEST_F(EmbedPreparation, FailedDownloadsLeaveNoFileUnderTheTargetName) {
  const std::string model = embed_model_bytes();
  struct Case {
    const char* name;
    // Routes and expected errors are functions because the routes must be set up case by case,
    // after the cleanup in the loop.
    std::function<void()> serve;
    std::function<std::string()> error;
    // A body that breaks off or fails the digest leaves its partial file behind; a refused request
    // leaves none. In neither case may the final name appear, since the search would take it for a
    // finished model.
    bool part_left;
  };
  const Case cases[] = {
      {"short body",
       [&] {
         HttpRoute r = HttpRoute::ok(model.substr(0, 1000));
         // Announces 2000 bytes but sends 1000, so the connection ends early and both numbers must
         // appear in the message.
         r.announced_length = 2000;
         server.set("embed.gguf", r);
       },
       [] { return std::string("загрузка embed-модели оборвалась: 1000 из 2000 байт"); }, true},
      {"digest mismatch",
       [&] {
         server.serve("model-manifest.json", R"({"embed-h":")" + std::string(64, 'a') + R"("})");
         server.serve("embed.gguf", model);
       },
       [&] {
         return "контрольная сумма embed-модели не сошлась (ожидался " + std::string(64, 'a') +
                ", получен " + sha256_hex(model) + ")";
       },
       true},
      {"not found", [&] { server.set("embed.gguf", HttpRoute::not_found()); },
       [&] { return "GET " + server.url("embed.gguf") + ": "; }, false},
  };
  for (const Case& c : cases) {
    clear();
    app = TestApp::create();
    // The digest case sets a manifest, which must not carry over into the next one.
    server.remove("model-manifest.json");
    c.serve();
    auto s = prepare_embed_model_reporting(*app, limits);
    ASSERT_FALSE(s.ok()) << c.name;
    // Only the beginning is compared, because the text after the address in the "not found" case
    // is not fixed here.
    EXPECT_EQ(s.error().rfind(c.error(), 0), 0u) << c.name << ": " << s.error();
    EXPECT_FALSE(fs::exists(data_model())) << c.name;
    EXPECT_EQ(fs::exists(part()), c.part_left) << c.name;
    EXPECT_FALSE(embed_model_loaded()) << c.name;
    EXPECT_FALSE(target()) << c.name;
  }
}

TEST_F(EmbedPreparation, UnloadableModelLeavesKeywordRetrieval) {
  write_text(data_model(), "not a model");
  auto s = prepare_embed_model_reporting(*app, limits);
  EXPECT_EQ(s.error(),
            "load embed model (" + data_model().string() + "): null result from llama cpp");
  EXPECT_FALSE(embed_model_loaded());
  // The target was recorded before the load.
  ASSERT_TRUE(target());
  // "not a model" is 11 bytes long; the recorded size is that of the file, whether or not it
  // loads.
  EXPECT_EQ(target()->model_size, 11u);
  // With no model in the slot the keyword search alone must find the passage, here from a
  // lower-case query for a capitalised heading.
  auto found = retrieve_passages({"испытательный срок"});
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("Испытательный срок"), std::string::npos);
}

// The model store starts the registered job once, after the first load.
TEST_F(EmbedPreparation, RegisteredJobStartsAfterTheFirstChatModelLoad) {
  // Loads in earlier tests of this process may have used up the single start, so the guards are
  // reset first.
  reset_run_once_guards_for_test();
  write_text(app->data_dir() / "models" / "model-s.gguf", testing::tiny_chat_model_bytes());
  write_text(data_model(), embed_model_bytes());
  // Registration has to come before the chat model is loaded, because that load starts the job.
  register_embed_model_preparation();
  EXPECT_TRUE(ensure_chat_model(*app).ok());
  app->wait_idle();
  EXPECT_TRUE(embed_model_loaded());
  // A later load does not start it again.
  embed_model_slot().lock().value()->reset();
  // The chat model is removed too, so that the next call really loads again. The embedding file is
  // still in place, so only the run-once guard can keep the slot empty.
  chat_model_slot().lock().value()->reset();
  EXPECT_TRUE(ensure_chat_model(*app).ok());
  app->wait_idle();
  EXPECT_FALSE(embed_model_loaded());
  chat_model_slot().lock().value()->reset();
  // Unregisters the job so that chat model loads in later tests do not start it.
  set_embed_preparation_job(nullptr);
}

}  // namespace
}  // namespace velmora
