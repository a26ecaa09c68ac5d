// Chat model provisioning, reload, retry and updates against a local server
// and the tiny chat model, with the model-status sequences the page sees.
#include <gtest/gtest.h>
#include <llama.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/app_state.h"
#include "core/json.h"
#include "models/download.h"
#include "models/llama_slots.h"
#include "models/model_setup.h"
#include "models/model_status.h"
#include "models/provisioning.h"
#include "models/tiers.h"
#include "models/updates.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

using testing::file_text;
using testing::HttpRoute;
using testing::HttpServer;
using testing::sha256_hex;
using testing::TestApp;
using testing::write_text;
namespace fs = std::filesystem;

// The `1ull` makes this 64-bit from the start, so products such as 64 * kGiB (2^36) don't overflow
// an int.
constexpr std::uint64_t kGiB = 1ull << 30;

// Built with the same serializer the program uses, so a comparison with it checks which numbers
// were reported, not how the JSON is spelled.
std::string downloading(std::uint64_t d, std::uint64_t t) {
  return model_status_json(ModelStatus::downloading(d, t));
}
// Spelled out by hand, unlike the two helpers around it, so these two payloads pin the exact text
// the page receives.
const std::string kLoading = R"({"state":"loading"})";
const std::string kReady = R"({"state":"ready"})";
std::string failed(const std::string& e) {
  return model_status_json(ModelStatus::failed(e));
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string to_upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs `body` in a child process and returns its exit code (or -signal).
template <class F>
int in_child(F body) {
  // The child has a copy of the whole test process. It leaves through _exit, which skips atexit
  // handlers and static destructors and doesn't flush stdio buffers copied from the parent. A
  // failed EXPECT inside `body` is recorded only in the child's copy of gtest, so `body` must
  // report trouble through its return value, of which the low 8 bits survive (256 would read as
  // 0).
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that dies from a signal gives a negative number, for example -11 for SIGSEGV on Linux,
  // so a crash can't be taken for exit code 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Each test gets its own server and app, but the chat model slot, the one-time guards, the embed
// job and the environment variable belong to the process. SetUp and TearDown therefore put that
// shared state back, so that tests don't depend on their order.
class Provisioning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The empty callback goes in before the backend is initialized, so output from that step is
    // dropped as well. The result of the initialization is ignored: gtest runs this once for each
    // suite, and for the derived Updates suite in the same process the backend is already up,
    // which is reported as an error.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    (void)init_llama_backend();
    (void)testing::tiny_chat_model_bytes();
  }

  // The server is a new member object in each test, so its address is written to the environment
  // again each time.
  void SetUp() override {
    // The one-time steps are guarded for the whole process. Without this reset, a later test that
    // expects an exit hook count of 1 would find the step already used up by an earlier one.
    reset_run_once_guards_for_test();
    // A model left in the slot by an earlier test would make provisioning report ready at once,
    // with no download to observe.
    clear_slot();
    ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
    app = TestApp::create();
    // Tests hand these shorter limits to the provisioning calls; a call that leaves them out runs
    // with the production limits.
    limits.manifest = testing::short_manifest_limits();
    limits.download = testing::short_download_limits();
  }

  // Order matters: background jobs are drained first, since one that is still running could put a
  // model back into the slot after it was cleared or still use the embed job.
  void TearDown() override {
    app->wait_idle();
    set_embed_preparation_job(nullptr);
    clear_slot();
  }

  // The model is dropped while the slot's lock is held. ASSERT_TRUE returns from this helper only,
  // so the calling test goes on after a failure here.
  static void clear_slot() {
    auto slot = chat_model_slot().lock();
    ASSERT_TRUE(slot);
    (*slot)->reset();
  }

  // The first `*` reaches the slot through the lock guard, the second yields whether it holds a
  // model. A slot that can't be locked counts as not loaded. The call blocks while a download
  // holds the slot, so it belongs after the job has finished.
  static bool model_loaded() {
    auto slot = chat_model_slot().lock();
    return slot && **slot;
  }

  const std::string& model() const { return testing::tiny_chat_model_bytes(); }
  // Follows the current `app`: a test that replaces `app` must ask for the path again, since the
  // old one points into the previous app's data directory.
  fs::path models_dir() const { return app->data_dir() / "models"; }

  void serve_manifest(const std::string& json) { server.serve("model-manifest.json", json); }

  // Payloads in the order they were recorded since the app was created or clear_events was last
  // called.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : app->events_named("model-status")) out.push_back(e.payload);
    return out;
  }

  // The statuses with the progress reports between the first downloading
  // and loading dropped.
  std::vector<std::string> phases() const {
    // downloading(0, 0) marks the start of a download and is kept. A report of unknown length,
    // such as 8 MiB of 0, has a nonzero first number and is dropped like the others.
    std::vector<std::string> out;
    for (const auto& s : statuses())
      if (s.find("downloading") == std::string::npos || s == downloading(0, 0)) out.push_back(s);
    return out;
  }

  // The counterpart of phases(): the (downloaded, total) pairs it leaves out, without the
  // downloading(0, 0) start mark. The first pair is thus the first report that counts received
  // bytes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& s : statuses()) {
      if (s.find("downloading") == std::string::npos || s == downloading(0, 0)) continue;
      auto v = json::parse(s);
      out.push_back({v->find("downloaded")->unsigned_integer, v->find("total")->unsigned_integer});
    }
    return out;
  }

  // The whole payload has to match, so waiting for a failure needs its complete error text.
  bool wait_for_status(const std::string& payload) {
    return app->wait_for_event([&](const testing::RecordedEvent& e) {
      return e.name == "model-status" && e.payload == payload;
    });
  }

  // Declared before `app` so that it is destroyed after it: members go in reverse order, and the
  // server is still there while the app shuts down.
  HttpServer server;
  std::shared_ptr<TestApp> app;
  ProvisionLimits limits;
};

TEST_F(Provisioning, FirstStartDownloadsVerifiesLoadsAndStartsTheOneTimeSteps) {
  std::atomic<int> embed_runs{0};
  set_embed_preparation_job([&](AppHandlePtr h) {
    EXPECT_TRUE(h);
    ++embed_runs;
  });
  const std::string digest = sha256_hex(model());
  // The manifest gives the digest in upper case while the record below is expected in the case
  // sha256_hex produces, so the comparison must ignore case and the record must hold the computed
  // form.
  serve_manifest(R"({"small":"chat-v2.gguf","small-h":")" + to_upper(digest) + R"("})");
  server.serve("chat-v2.gguf", model());

  // Despite its name, the call does the download and the load on the calling thread, which is why
  // the statuses can be compared right after it returns.
  start_background_model_load(*app, limits);
  EXPECT_EQ(phases(), (std::vector<std::string>{downloading(0, 0), kLoading, kReady}));
  auto reports = progress();
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, model().size());
    // The first report is measured from 0, so it too has to wait for a full 8 MiB.
    std::uint64_t prev = i ? reports[i - 1].first : 0;
    if (i + 1 < reports.size()) {
      // At least 8388608 bytes (8 MiB) lie between two reports. The last one is exempt because it
      // covers whatever remains at the end of the file.
      EXPECT_GT(reports[i].first - prev, 8388607u);
    }
  }
  // The last three statuses are the final progress report, loading and ready, so size() - 3 is
  // that report. It must show the full size before loading begins.
  EXPECT_EQ(statuses()[statuses().size() - 3], downloading(model().size(), model().size()));
  // One report for each full 8 MiB step plus the closing one. A 20 MiB file would give 20 / 8 + 1
  // = 3: two steps and the end.
  EXPECT_EQ(reports.size(), model().size() / 8388608 + 1);

  EXPECT_TRUE(model_loaded());
  EXPECT_EQ(file_text(models_dir() / "model-s.gguf"), model());
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf.part"));
  EXPECT_EQ(file_text(models_dir() / "model-s.source"),
            R"({"tier":"small","file":"chat-v2.gguf","hash":")" + digest + R"("})");
  // The command answers with the latest status, so a page that wasn't listening for the events can
  // still learn it.
  auto status = testing::invoke(*app, "get_model_status");
  EXPECT_EQ(**status.reply, kReady);

  // The one-time steps and the update check may still be running when the load call returns, so
  // their counts are read only after the app is idle. That also ends the embed job's use of the
  // local `embed_runs` before it goes out of scope.
  app->wait_idle();
  EXPECT_EQ(embed_runs.load(), 1);
  EXPECT_EQ(app->exit_hook_count(), 1);
  EXPECT_EQ(server.requests("model-manifest.json"), 2);  // provisioning and the update check
  EXPECT_TRUE(app->events_named("model-update-available").empty());  // the digests agree
}

TEST_F(Provisioning, WrongDigestFailsKeepsOnlyThePartAndRetrySucceeds) {
  // 64 hex digits, the length of a SHA-256 digest, so the failure comes from the comparison and
  // not from a malformed value.
  const std::string wrong = std::string(63, '0') + "1";
  // No "small" entry, only its digest: the name falls back to the built-in model-s.gguf while the
  // digest is still enforced.
  serve_manifest(R"({"small-h":")" + wrong + R"("})");
  server.serve("model-s.gguf", model());

  start_background_model_load(*app, limits);
  const std::string text = "контрольная сумма не сошлась (ожидался " + wrong + ", получен " +
                           sha256_hex(model()) + ") — файл повреждён";
  // No loading status between the two: the digest is compared before the file gets its final name,
  // so bytes that fail the check never reach the model loader.
  EXPECT_EQ(phases(), (std::vector<std::string>{downloading(0, 0), failed(text)}));
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.source"));
  EXPECT_EQ(fs::file_size(models_dir() / "model-s.gguf.part"), model().size());
  EXPECT_FALSE(model_loaded());
  app->wait_idle();
  EXPECT_EQ(app->exit_hook_count(), 0);  // a failure consumes no one-time step

  // The retry can succeed only if it reads the manifest again, since the old digest would reject
  // the same bytes a second time.
  serve_manifest(R"({"small-h":")" + sha256_hex(model()) + R"("})");
  app->clear_events();
  auto out = testing::invoke(*app, "retry_model_load");
  ASSERT_TRUE(out.known && out.reply);
  EXPECT_EQ(**out.reply, "null");
  ASSERT_TRUE(wait_for_status(kReady));
  // The first loading comes from the retry command itself, before provisioning starts. The rest is
  // the sequence of an ordinary first start.
  EXPECT_EQ(phases(), (std::vector<std::string>{kLoading, downloading(0, 0), kLoading, kReady}));
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf.part"));
  app->wait_idle();
  // The failed start left the one-time steps unused, so the successful retry is the run that
  // performs them.
  EXPECT_EQ(app->exit_hook_count(), 1);
}

TEST_F(Provisioning, WithoutManifestTheBuiltInNameIsFetchedUnchecked) {
  // The tier is taken from the saved settings, which is why model-m.gguf is fetched here and not
  // the small tier's file.
  write_text(app->data_dir() / "settings.json", R"({"modelTier":"medium"})");
  server.serve("model-m.gguf", model());
  ASSERT_TRUE(ensure_chat_model(*app, limits).ok());
  // A missing manifest is asked for once and isn't an error; provisioning goes on with the
  // built-in name.
  EXPECT_EQ(server.requests("model-manifest.json"), 1);
  EXPECT_EQ(server.requests("model-m.gguf"), 1);
  // The record holds the digest computed from the received bytes although there was nothing to
  // compare it with. A later update check can use it without hashing the file.
  EXPECT_EQ(file_text(models_dir() / "model-m.source"),
            R"({"tier":"medium","file":"model-m.gguf","hash":")" + sha256_hex(model()) + R"("})");
}

// A file that this run downloaded without a digest check and that then does
// not load goes again with its record, so the next attempt fetches it anew;
// a file that was there before is never removed.
TEST_F(Provisioning, AnUncheckedDownloadThatDoesNotLoadIsRemovedAndFetchedAgain) {
  // Two ways to end up without a digest: no manifest at all (the empty string), and a manifest
  // that names the file but gives no "small-h".
  for (const char* manifest : {"", R"({"small":"model-s.gguf"})"}) {
    SCOPED_TRACE(manifest);
    // A new app brings an empty models directory; otherwise the file left by the first round would
    // be loaded with no download.
    app = TestApp::create();
    const fs::path file = models_dir() / "model-s.gguf";
    // The Russian ending says that the downloaded file was removed and will be fetched again. It
    // is present only when this run's own unchecked download was deleted.
    const std::string text = "load_from_file(" + file.string() +
                             "): null result from llama cpp — скачанный файл удалён и будет "
                             "скачан заново";
    if (*manifest)
      serve_manifest(manifest);
    else
      server.remove("model-manifest.json");
    server.serve("model-s.gguf", "these bytes are not a model");
    // The server and its counters live through both rounds, so the expected number is taken
    // relative to this value.
    const int requests = server.requests("model-s.gguf");

    start_background_model_load(*app, limits);
    EXPECT_EQ(phases(), (std::vector<std::string>{downloading(0, 0), kLoading, failed(text)}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.source"));
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf.part"));

    // "Повторить" against a server that now has the right bytes.
    server.serve("model-s.gguf", model());
    app->clear_events();
    EXPECT_EQ(**testing::invoke(*app, "retry_model_load").reply, "null");
    ASSERT_TRUE(wait_for_status(kReady));
    EXPECT_EQ(phases(), (std::vector<std::string>{kLoading, downloading(0, 0), kLoading, kReady}));
    // One request for the bytes that didn't load and one for the retry. A count one lower would
    // mean that the bad file had been used again.
    EXPECT_EQ(server.requests("model-s.gguf"), requests + 2);
    EXPECT_EQ(file_text(file), model());
    EXPECT_TRUE(fs::exists(models_dir() / "model-s.source"));
    app->wait_idle();
    // The retry left a model in the slot, which belongs to the process; the next round would find
    // it and download nothing.
    clear_slot();
  }

  // Already on disk, by hand or from an earlier run with its record: kept,
  // with the load error alone, and nothing is fetched.
  for (bool with_record : {false, true}) {
    app = TestApp::create();
    const fs::path file = models_dir() / "model-s.gguf";
    write_text(file, "placed, not a model");
    const std::string record = R"({"tier":"small","file":"model-s.gguf","hash":"x"})";
    // The record's hash "x" can't match any digest, yet it neither blocks the load nor causes a
    // download: a file already on disk isn't checked against its record.
    if (with_record) write_text(models_dir() / "model-s.source", record);
    // Counts requests for all files, so the comparison below also shows that the manifest isn't
    // asked for when a file on disk fails to load.
    const int total = server.total_requests();
    start_background_model_load(*app, limits);
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{kLoading, failed("load_from_file(" + file.string() +
                                                         "): null result from llama cpp")}));
    EXPECT_EQ(file_text(file), "placed, not a model");
    EXPECT_EQ(fs::exists(models_dir() / "model-s.source"), with_record);
    EXPECT_EQ(server.total_requests(), total);
  }
}

// A file whose digest the manifest gave and matched is the one the server
// offers: when this llama.cpp cannot load it, fetching it again would only
// fail again. It stays with its record, the failure says it was downloaded but
// does not load, and "Повторить" loads it from the disk without a download.
TEST_F(Provisioning, AVerifiedDownloadThatDoesNotLoadIsKept) {
  const std::string bytes = "verified, but not a model this build can load";
  const fs::path file = models_dir() / "model-s.gguf";
  const std::string load_error =
      "load_from_file(" + file.string() + "): null result from llama cpp";
  // The digest is that of the unusable bytes, so the check passes and the failure can come only
  // from the load.
  serve_manifest(R"({"small-h":")" + sha256_hex(bytes) + R"("})");
  server.serve("model-s.gguf", bytes);

  start_background_model_load(*app, limits);
  // The ending added to the load error says that the file was downloaded and checked but can't be
  // loaded. It belongs to the run that did the download; the retry below reports the bare load
  // error.
  EXPECT_EQ(
      phases(),
      (std::vector<std::string>{
          downloading(0, 0), kLoading,
          failed(load_error + " — файл модели скачан и проверен, но загрузить его не удаётся")}));
  EXPECT_EQ(file_text(file), bytes);
  EXPECT_EQ(file_text(models_dir() / "model-s.source"),
            R"({"tier":"small","file":"model-s.gguf","hash":")" + sha256_hex(bytes) + R"("})");

  app->clear_events();
  EXPECT_EQ(**testing::invoke(*app, "retry_model_load").reply, "null");
  ASSERT_TRUE(wait_for_status(failed(load_error)));
  // The first loading is sent by the command, the second by the attempt to load the file from
  // disk. No downloading status appears, which matches the single request checked next.
  EXPECT_EQ(statuses(), (std::vector<std::string>{kLoading, kLoading, failed(load_error)}));
  EXPECT_EQ(server.requests("model-s.gguf"), 1);
  EXPECT_EQ(file_text(file), bytes);
}

// A name with a path in it could lead outside the models directory, so it is dropped and the
// built-in name takes its place; the whole manifest isn't treated as a failure. The usable
// "medium" entry has no effect on the small tier.
TEST_F(Provisioning, AnInvalidManifestNameIsNotUsed) {
  serve_manifest(R"({"small":"../evil.gguf","medium":"m.gguf"})");
  server.serve("model-s.gguf", model());
  ASSERT_TRUE(ensure_chat_model(*app, limits).ok());
  EXPECT_EQ(server.requests("../evil.gguf"), 0);
  EXPECT_EQ(server.requests("model-s.gguf"), 1);
  EXPECT_TRUE(fs::exists(models_dir() / "model-s.gguf"));
}

TEST_F(Provisioning, UnknownLengthReportsEvery8MiBWithZeroTotal) {
  HttpRoute route = HttpRoute::ok(model());
  // The response carries no length, so the total stays unknown for the whole download.
  route.no_length = true;
  server.set("model-s.gguf", route);
  start_background_model_load(*app, limits);
  EXPECT_EQ(phases(), (std::vector<std::string>{downloading(0, 0), kLoading, kReady}));
  auto reports = progress();
  // One fewer than with a known length, because there is no closing report: a 20 MiB body would
  // give 2 here and 3 there.
  EXPECT_EQ(reports.size(), model().size() / 8388608);
  for (auto [d, t] : reports) {
    EXPECT_EQ(t, 0u);
    EXPECT_GT(d, 0u);
  }
  for (const auto& s : statuses()) {
    if (s.find("downloading") != std::string::npos) {
      // The closing brace is part of the search text, so the value must be exactly 0 and the last
      // field. With a total of 0 there is nothing to compute a percentage from.
      EXPECT_NE(s.find(R"("percent":0})"), std::string::npos);
    }
  }
}

TEST_F(Provisioning, ShortBodyFailsWithTheCounts) {
  HttpRoute route = HttpRoute::ok(model().substr(0, 1000));
  // The server announces 2000 bytes and sends 1000, as when a connection is cut in the middle of
  // the body.
  route.announced_length = 2000;
  server.set("model-s.gguf", route);
  start_background_model_load(*app, limits);
  // The message reads: the download broke off, 1000 of 2000 bytes received (VPN/proxy?).
  EXPECT_EQ(statuses().back(),
            failed("загрузка оборвалась: получено 1000 из 2000 байт (VPN/прокси?)"));
  // What did arrive stays in the .part file, and the final name is never given to an incomplete
  // body.
  EXPECT_EQ(fs::file_size(models_dir() / "model-s.gguf.part"), 1000u);
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
}

TEST_F(Provisioning, RequestFailuresAreReported) {
  start_background_model_load(*app, limits);  // nothing served: 404
  EXPECT_EQ(statuses().back(), failed("GET " + server.url("model-s.gguf") +
                                      ": HTTP status client error (404 Not Found)"));
  // An error status is noticed before the .part file is created, so the body of a 404 page is
  // never stored as model bytes.
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf.part"));

  // Both directories fail to resolve, and the reported error is the one for the data directory.
  app->set_data_dir_error("no home");
  app->set_executable_dir_error("no exe");
  start_background_model_load(*app, limits);
  EXPECT_EQ(statuses().back(), failed("cannot resolve AppLocalData path: no home"));
}

TEST_F(Provisioning, SlowServingShowsProgressBeforeTheFileArrives) {
  HttpRoute route = HttpRoute::ok(model());
  // With 3 MiB chunks, the first report falls within the third chunk, when the count passes 8 MiB.
  // The pauses stretch the transfer so that progress can be seen before it ends.
  route.chunk = 3 << 20;
  route.pause = std::chrono::milliseconds(100);
  server.set("model-s.gguf", route);
  // The call blocks until the model is loaded, so it needs a thread of its own for the test to
  // watch the events meanwhile.
  std::thread job([&] { start_background_model_load(*app, limits); });
  bool seen = app->wait_for_event([&](const testing::RecordedEvent& e) {
    if (e.name != "model-status" || e.payload.find("downloading") == std::string::npos)
      return false;
    auto v = json::parse(e.payload);
    auto d = v->find("downloaded")->unsigned_integer;
    // Strictly between the two ends: this leaves out the downloading(0, 0) start mark and the
    // closing report with the full size.
    return d > 0 && d < model().size();
  });
  // EXPECT lets the test go on to join(); destroying a std::thread that is still joinable would
  // terminate the process.
  EXPECT_TRUE(seen);
  // Until the body is complete, its bytes are found only under the .part name.
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
  job.join();
  EXPECT_EQ(statuses().back(), kReady);
}

TEST_F(Provisioning, ModelOnDiskLoadsWithoutDownloadAndASecondRunOnlyReportsReady) {
  write_text(models_dir() / "model-s.gguf", model());
  start_background_model_load(*app, limits);
  EXPECT_EQ(statuses(), (std::vector<std::string>{kLoading, kReady}));
  app->wait_idle();
  app->clear_events();
  start_background_model_load(*app, limits);
  // With the model already in the slot, the second run skips the loading status as well and only
  // confirms ready.
  EXPECT_EQ(statuses(), (std::vector<std::string>{kReady}));
  EXPECT_EQ(server.requests("model-s.gguf"), 0);
  // Still 1 after two successful runs: the second one doesn't repeat the one-time steps.
  EXPECT_EQ(app->exit_hook_count(), 1);
}

TEST_F(Provisioning, ConcurrentCallersWaitAndFindTheModelLoaded) {
  HttpRoute route = HttpRoute::ok(model());
  route.chunk = 4 << 20;
  // The pauses keep the first caller busy long enough for the other two to arrive while it holds
  // the slot.
  route.pause = std::chrono::milliseconds(20);
  server.set("model-s.gguf", route);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] { ok += ensure_chat_model(*app, limits).ok() ? 1 : 0; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 3);
  // The callers that waited look into the slot again once they get it, find the model and download
  // nothing.
  EXPECT_EQ(server.requests("model-s.gguf"), 1);
  int loading = 0;
  for (const auto& s : statuses()) loading += s == kLoading;
  EXPECT_EQ(loading, 1);
}

TEST_F(Provisioning, ReloadReadsTheFileAgainRetryKeepsTheLoadedModel) {
  write_text(models_dir() / "model-s.gguf", model());
  ASSERT_TRUE(ensure_chat_model(*app, limits).ok());
  app->clear_events();

  auto retry = testing::invoke(*app, "retry_model_load");
  EXPECT_EQ(**retry.reply, "null");
  ASSERT_TRUE(wait_for_status(kReady));
  // This loading is the command's own. The model was still in the slot, so no load follows and
  // ready comes next.
  EXPECT_EQ(statuses(), (std::vector<std::string>{kLoading, kReady}));
  app->wait_idle();
  app->clear_events();

  // Cleared first, so that the check below can only be satisfied by the reload command setting it.
  app->state().cancel_requested.store(false);
  auto reload = testing::invoke(*app, "reload_model");
  EXPECT_EQ(**reload.reply, "null");
  EXPECT_TRUE(app->state().cancel_requested.load());
  ASSERT_TRUE(wait_for_status(kReady));
  // One loading more than for the retry: the slot was emptied, so after the command's own status
  // the file is really loaded again.
  EXPECT_EQ(statuses(), (std::vector<std::string>{kLoading, kLoading, kReady}));
  app->wait_idle();
  app->clear_events();

  // The reload really goes back to the disk: a damaged file now fails.
  write_text(models_dir() / "model-s.gguf", "not a model");
  reload = testing::invoke(*app, "reload_model");
  EXPECT_EQ(**reload.reply, "null");
  const std::string text = "load_from_file(" + (models_dir() / "model-s.gguf").string() +
                           "): null result from llama cpp";
  ASSERT_TRUE(wait_for_status(failed(text)));
  // The previous model isn't kept as a fallback: it is unloaded before the file is read, so a
  // failed reload leaves the slot empty.
  EXPECT_FALSE(model_loaded());
  EXPECT_EQ(server.requests("model-s.gguf"), 0);
}

// While a download holds the chat model slot, reload_model and update_model
// ask a running generation to stop at once and return from the handler; they
// wait for the slot off the caller's thread and reply once they are done.
// Other commands answer meanwhile.
TEST_F(Provisioning, ReloadAndUpdateWaitForTheSlotOffTheCallersThread) {
  for (const char* command : {"reload_model", "update_model"}) {
    SCOPED_TRACE(command);
    app = TestApp::create();
    HttpRoute slow = HttpRoute::ok(model());
    // At 1 MiB per 100 ms the first progress report comes after about 0.8 seconds, and the rest of
    // the body keeps the slot occupied while the command is sent.
    slow.chunk = 1 << 20;
    slow.pause = std::chrono::milliseconds(100);
    server.set("model-s.gguf", slow);
    const int requests = server.requests("model-s.gguf");
    std::thread download([&] { start_background_model_load(*app, limits); });
    // A report that counts bytes proves that the body is arriving and that the download job holds
    // the slot.
    ASSERT_TRUE(app->wait_for_event([&](const testing::RecordedEvent& e) {
      return e.name == "model-status" && e.payload != downloading(0, 0) &&
             e.payload.find("downloading") != std::string::npos;
    }));
    app->state().cancel_requested.store(false);

    // Returns as soon as the handler does and leaves the reply to be collected later, so a handler
    // that waited for the slot itself would show up here.
    const testing::PendingInvoke pending = testing::start_invoke(*app, command);
    ASSERT_TRUE(pending.known());
    // Back from the handler while the download still runs: no reply yet,
    // but the stop request is already made.
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
    EXPECT_FALSE(pending.replied());
    EXPECT_TRUE(app->state().cancel_requested.load());
    // With a timeout of zero, the reply must be there when the handler returns, so this command
    // must not wait for the slot.
    auto status = testing::invoke(*app, "get_model_status", "{}", std::chrono::milliseconds(0));
    ASSERT_TRUE(status.reply.has_value());
    EXPECT_NE((*status.reply)->find("downloading"), std::string::npos) << **status.reply;

    download.join();
    const testing::InvokeOutcome replied = pending.wait(std::chrono::seconds(30));
    ASSERT_TRUE(replied.reply.has_value());
    EXPECT_EQ(**replied.reply, "null");
    app->wait_idle();
    if (std::string(command) == "reload_model") {
      // Unloaded after the download's load, then loaded again from the disk.
      // The download job's ready and the reload's loading come from two
      // threads, in either order.
      auto seen = phases();
      // Three statuses from the download job (downloading, loading, ready) and three from the
      // reload (the command's loading, the load's own loading, ready).
      ASSERT_EQ(seen.size(), 6u);
      EXPECT_EQ(seen[0], downloading(0, 0));
      EXPECT_EQ(seen[1], kLoading);
      // Only positions 2 and 3 can swap. Sorting puts loading before ready, since the payloads
      // first differ at "l" and "r", and gives one order to compare.
      std::sort(seen.begin() + 2, seen.begin() + 4);
      EXPECT_EQ(seen[2], kLoading);
      EXPECT_EQ(seen[3], kReady);
      EXPECT_EQ(seen[4], kLoading);
      EXPECT_EQ(seen[5], kReady);
      EXPECT_TRUE(model_loaded());
    } else {
      // The update also waited for the download to finish, then unloaded the model and removed its
      // file and record. It doesn't load or fetch anything itself.
      EXPECT_FALSE(model_loaded());
      EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
      EXPECT_FALSE(fs::exists(models_dir() / "model-s.source"));
    }
    // The one request is the slow download: the reload read its file from disk and the update
    // fetched nothing.
    EXPECT_EQ(server.requests("model-s.gguf"), requests + 1);
    clear_slot();
  }
}

TEST_F(Provisioning, KilledDownloadLeavesOnlyThePartAndTheNextStartDownloadsAgain) {
  HttpRoute stall = HttpRoute::ok(model());
  // The server stops sending after 1 MiB, which holds the download at a point where the process
  // can be killed.
  stall.stall_after = 1 << 20;
  server.set("model-s.gguf", stall);
  const fs::path part = models_dir() / "model-s.gguf.part";
  // A separate process is needed because SIGKILL can't be caught: no destructor or cleanup code
  // runs, and what is left on disk is what a real kill would leave.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child downloads with the production limits and hangs on the stall.
    (void)ensure_chat_model(*app);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  bool started = false;
  // Waits up to 400 * 25 ms = 10 seconds for the first MiB to reach the disk.
  for (int i = 0; i < 400 && !started; ++i) {
    std::error_code ec;
    // On an error, such as a file that doesn't exist yet, file_size returns the largest possible
    // value, which would pass the size test; `!ec` rules that out.
    started = fs::file_size(part, ec) >= (1u << 20) && !ec;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked only after the child was killed and reaped, so a failure here doesn't leave a hanging
  // process behind.
  ASSERT_TRUE(started);
  // Confirms that the child was still in the download when the signal came and hadn't ended by
  // itself.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
  EXPECT_FALSE(fs::exists(models_dir() / "model-s.source"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(models_dir()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"model-s.gguf.part"});

  server.serve("model-s.gguf", model());
  app->clear_events();
  start_background_model_load(*app, limits);
  EXPECT_EQ(phases(), (std::vector<std::string>{downloading(0, 0), kLoading, kReady}));
  EXPECT_EQ(file_text(models_dir() / "model-s.gguf"), model());
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Provisioning, PoisonedSlotFailsItsUsers) {
  // The poisoned mark lasts for the process, so the checks run in a child.
  int code = in_child([&] {
    // The forked child has none of the parent's pool threads, so it gets a
    // handle with a pool of its own; the parent's handle is never destroyed
    // here, since its pool would wait for threads that do not exist.
    new std::shared_ptr<TestApp>(std::exchange(app, TestApp::create()));
    chat_model_slot().poison_for_test();
    const std::string text = "poisoned lock: another task failed inside";
    // Counts failed checks, four at most, so the number fits in an exit code and tells the parent
    // how many went wrong.
    int bad = 0;
    auto r = ensure_chat_model(*app, limits);
    bad += r.ok() || r.error() != text;
    auto reload = testing::invoke(*app, "reload_model");
    // `reply` is an optional around a result: empty means that no answer came, and ok() tells a
    // value from an error.
    bad += !reload.reply || reload.reply->ok() || reload.reply->error() != text;
    auto update = testing::invoke(*app, "update_model");
    bad += !update.reply || update.reply->ok() || update.reply->error() != text;
    start_background_model_load(*app, limits);
    // A single status also shows that the earlier ensure, reload and update calls sent none; their
    // error went only to the caller.
    bad += statuses() != std::vector<std::string>{failed(text)};  // reload started no job
    return bad;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(Provisioning, LoadAttemptsAndBackend) {
  // SetUpTestSuite has already initialized the backend, so a second call must report an error and
  // leave it usable.
  EXPECT_EQ(init_llama_backend().error(), "backend already initialized");
  EXPECT_TRUE(llama_backend_ready());
  write_text(app->root() / "bad.gguf", "GGUF but not really");
  auto bad = load_chat_model_file(app->root() / "bad.gguf");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "load_from_file(" + (app->root() / "bad.gguf").string() +
                             "): null result from llama cpp");
  // The byte 0xff never occurs in UTF-8. The file isn't created, because the path is refused
  // before anything is opened, with a message of its own.
  const fs::path odd = app->root() / "bad\xff.gguf";
  auto not_utf8 = load_chat_model_file(odd);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), "load_from_file(" + odd.string() + "): failed to convert path " +
                                  odd.string() + " to str");
  write_text(app->root() / "good.gguf", model());
  EXPECT_TRUE(load_chat_model_file(app->root() / "good.gguf").ok());
}

// A suite of its own on the same fixture, so SetUpTestSuite runs once more for it in the same
// process.
class Updates : public Provisioning {};

TEST_F(Updates, CheckRules) {
  const std::string d = sha256_hex(model());
  const std::string other(64, 'e');
  // The offer is the manifest's digest when it gives one for the tier, and otherwise its file name
  // if that is valid and differs from the recorded one. A usable record is enough for the
  // comparison, with no model file on disk. Without one, the model file is hashed; with neither,
  // nothing is offered.
  struct Case {
    const char* name;
    std::string manifest;               // empty: 404
    // nullopt means that no record file exists. A text that isn't an object of the expected form,
    // such as the array in "hashed file differs", is treated the same way and leads to hashing the
    // file.
    std::optional<std::string> record;  // the model-s.source text
    bool model_file;
    std::optional<std::string> offer;
  } cases[] = {
      {"digest equal up to case", R"({"small-h":")" + to_upper(d) + R"("})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, std::nullopt},
      {"digest differs", R"({"small-h":")" + other + R"("})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, other},
      {"medium digest does not count", R"({"medium-h":")" + other + R"("})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, std::nullopt},
      {"other name", R"({"small":"model-s2.gguf"})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, "model-s2.gguf"},
      {"same name", R"({"small":"model-s.gguf"})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, std::nullopt},
      {"invalid name", R"({"small":"x/y.gguf"})",
       R"({"tier":"small","file":"model-s.gguf","hash":")" + d + R"("})", false, std::nullopt},
      {"no manifest", "", R"({"tier":"small","file":"model-s.gguf","hash":"x"})", false,
       std::nullopt},
      {"file hashed when the record has none", R"({"small-h":")" + d + R"("})", std::nullopt, true,
       std::nullopt},
      {"hashed file differs", R"({"small-h":")" + other + R"("})", R"(["small","model-s.gguf"])",
       true, other},
      {"neither record nor file", R"({"small-h":")" + other + R"("})", std::nullopt, false,
       std::nullopt},
      {"broken record and no file", R"({"small-h":")" + other + R"("})", "{", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A separate app for each case, so that files and a stored offer from one case can't affect
    // the next.
    auto a = TestApp::create();
    if (c.manifest.empty())
      server.remove("model-manifest.json");
    else
      serve_manifest(c.manifest);
    if (c.record) write_text(a->data_dir() / "models" / "model-s.source", *c.record);
    if (c.model_file) write_text(a->data_dir() / "models" / "model-s.gguf", model());
    // Called directly, the check sends an event in each case with an offer, although all cases
    // share one process. The limit of one offer per process applies on the path through
    // start_background_model_load.
    check_model_update(*a, limits.manifest);
    auto events = a->events_named("model-update-available");
    auto offer = get_model_update(*a);
    EXPECT_EQ(offer, c.offer) << c.name;
    if (c.offer) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      // The event carries the offer as a JSON string, while get_model_update returns the plain
      // text.
      EXPECT_EQ(events[0].payload, json::quote(*c.offer));
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

TEST_F(Updates, HashingTheFileWritesTheRecord) {
  // The digest "00" has the wrong length for SHA-256 but is compared as text, so it counts as
  // different and is itself what gets offered.
  serve_manifest(R"({"small":"chat-v3.gguf","small-h":"00"})");
  write_text(models_dir() / "model-s.gguf", model());
  check_model_update(*app, limits.manifest);
  // The name in the new record comes from the manifest, since the file on disk doesn't tell where
  // it came from; the hash is that of the file itself.
  EXPECT_EQ(file_text(models_dir() / "model-s.source"),
            R"({"tier":"small","file":"chat-v3.gguf","hash":")" + sha256_hex(model()) + R"("})");
  EXPECT_EQ(get_model_update(*app), std::optional<std::string>("00"));
}

TEST_F(Updates, OfferedOncePerProcessReadUntilUpdateModel) {
  auto none = testing::invoke(*app, "get_model_update");
  EXPECT_EQ(**none.reply, "null");

  const std::string other(64, 'f');
  serve_manifest(R"({"small-h":")" + other + R"("})");
  write_text(models_dir() / "model-s.gguf", model());
  // The file on disk loads although its digest differs from the manifest's. The mismatch only
  // leads to an offer.
  start_background_model_load(*app, limits);
  app->wait_idle();
  auto reload = testing::invoke(*app, "reload_model");
  ASSERT_TRUE(wait_for_status(kReady));
  app->wait_idle();
  // The third successful provisioning after the start and the reload; the single offer expected
  // below shows that the later ones don't announce it again.
  start_background_model_load(*app, limits);
  app->wait_idle();
  auto offers = app->events_named("model-update-available");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].payload, "\"" + other + "\"");
  // Asked twice because reading must not use up the offer: a page that opens later gets the same
  // answer.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(**testing::invoke(*app, "get_model_update").reply, "\"" + other + "\"");

  // Accepting removes the tier's files and the old layout's, nothing else.
  write_text(models_dir() / "main.gguf", "old");
  write_text(models_dir() / "main.source", "{}");
  write_text(models_dir() / "model-s.source", "{}");
  write_text(models_dir() / "model-m.gguf", "medium stays");
  // Set to false beforehand, since the reload above has already raised the flag.
  app->state().cancel_requested.store(false);
  auto update = testing::invoke(*app, "update_model");
  EXPECT_EQ(**update.reply, "null");
  EXPECT_TRUE(app->state().cancel_requested.load());
  EXPECT_FALSE(model_loaded());
  for (const char* gone : {"model-s.gguf", "main.gguf", "main.source", "model-s.source"})
    EXPECT_FALSE(fs::exists(models_dir() / gone)) << gone;
  EXPECT_TRUE(fs::exists(models_dir() / "model-m.gguf"));
  // Accepting the update also clears the stored offer, otherwise the page would keep showing an
  // update that was already taken.
  EXPECT_EQ(**testing::invoke(*app, "get_model_update").reply, "null");
  EXPECT_EQ(**testing::invoke(*app, "update_model").reply, "null");  // nothing left: still null

  // The next provisioning fetches the manifest's current file.
  server.serve("model-s.gguf", model());
  // The digest must now match the served bytes; with the former one the download would fail its
  // check.
  serve_manifest(R"({"small-h":")" + sha256_hex(model()) + R"("})");
  app->clear_events();
  EXPECT_EQ(**testing::invoke(*app, "retry_model_load").reply, "null");
  ASSERT_TRUE(wait_for_status(kReady));
  EXPECT_EQ(phases(), (std::vector<std::string>{kLoading, downloading(0, 0), kLoading, kReady}));
}

// A plain TEST: moving files involves neither the server nor the model slot, so the fixture isn't
// needed.
TEST(LegacyMove, MovesOldFilesToTheTierNames) {
  // A readable record decides the tier whatever the memory: medium is kept with 4 GiB and small
  // with 64 GiB. Without one, memory decides, so 32 GiB gives medium and 8 GiB small. A broken
  // record can't choose the tier but is still moved along with the model.
  struct Case {
    const char* name;
    std::optional<std::string> record;  // main.source
    std::uint64_t memory;
    // With the tier's file already present, main.gguf stays where it is. The record is handled
    // separately and still moves, because the name model-s.source is free.
    bool small_present;
    // Listed in alphabetical order, to match the sorted directory listing.
    std::vector<std::string> after;  // files in models/ afterwards
  } cases[] = {
      {"record says medium",
       R"({"tier":"medium","file":"x.gguf"})",
       4 * kGiB,
       false,
       {"model-m.gguf", "model-m.source"}},
      {"record says small",
       R"({"tier":"small","file":"x.gguf"})",
       64 * kGiB,
       false,
       {"model-s.gguf", "model-s.source"}},
      {"no record, 32 GiB", std::nullopt, 32 * kGiB, false, {"model-m.gguf"}},
      {"broken record, 8 GiB", "{", 8 * kGiB, false, {"model-s.gguf", "model-s.source"}},
      {"tier file already there",
       R"({"tier":"small","file":"x.gguf"})",
       8 * kGiB,
       true,
       {"main.gguf", "model-s.gguf", "model-s.source"}},
  };
  for (const auto& c : cases) {
    auto app = TestApp::create();
    app->set_total_memory(c.memory);
    const fs::path models = app->data_dir() / "models";
    write_text(models / "main.gguf", "legacy");
    if (c.record) write_text(models / "main.source", *c.record);
    if (c.small_present) write_text(models / "model-s.gguf", "current");
    migrate_legacy_model_files(*app);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(models))
      after.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.after) << c.name;
    if (c.small_present) {
      // The current file must keep its content; a plain rename would have replaced it with the
      // legacy one.
      EXPECT_EQ(file_text(models / "model-s.gguf"), "current");
    } else {
      EXPECT_TRUE(fs::exists(models / (c.after[0])));
      // after[0] is the model file in these cases, since ".gguf" sorts before ".source". Its
      // content shows that the file was moved and not created anew.
      EXPECT_EQ(file_text(models / c.after[0]), "legacy") << c.name;
    }
  }
  // A lone record is not moved; nothing happens without paths.
  auto app = TestApp::create();
  write_text(app->data_dir() / "models" / "main.source", R"({"tier":"small","file":"x"})");
  migrate_legacy_model_files(*app);
  EXPECT_TRUE(fs::exists(app->data_dir() / "models" / "main.source"));
  EXPECT_FALSE(fs::exists(app->data_dir() / "models" / "model-s.source"));
  // Either path may be absent, and each absence on its own makes the call do nothing.
  migrate_legacy_file(std::nullopt, app->data_dir() / "x");
  migrate_legacy_file(app->data_dir() / "models" / "main.source", std::nullopt);
  EXPECT_TRUE(fs::exists(app->data_dir() / "models" / "main.source"));
}

}  // namespace
}  // namespace velmora
