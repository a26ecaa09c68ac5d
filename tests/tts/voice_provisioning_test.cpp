/*
 * Checks how the voice gets from disk or network into a slot, and how speech is made with it.
 * Provisioning looks for a complete pair of model and configuration in the data, resource and
 * executable folders, in that order. Failing that, it asks the server for a manifest, fetches what
 * is missing into the data folder and loads the pair. The tests read the outcome from three
 * places: the returned status, the server's request counts and the files on disk. Most use the
 * fixture's app and slot; those that need several independent runs make fresh ones.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "tests/support/http_server.h"
#include "tests/support/test_app.h"
#include "tests/tts/tiny_voice.h"
#include "tests/tts/wav_check.h"
#include "tts/speech.h"
#include "tts/speech_text.h"
#include "tts/voice_slot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::HttpRoute;
using testing::HttpServer;
using testing::TempDir;
using testing::TestApp;

using testing::sha256_hex;

// False both when the lock cannot be taken, as with a poisoned slot, and when the slot is still
// empty.
bool loaded(VoiceSlot& slot) {
  auto guard = slot.lock();
  return guard && **guard;
}

// Each test starts with a real model and configuration held in memory, a server that serves
// nothing yet, and an app whose folders hold no voice. A test then chooses what to place on disk
// and what to serve.
class VoiceProvisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_tiny_voice(voice_.path() / "v.onnx", voice_.path() / "v.onnx.json");
    // A failed ASSERT inside make_tiny_voice returns only from that helper, so SetUp has to stop
    // here itself before it reads files that may not exist.
    if (HasFatalFailure()) return;
    model_ = testing::file_text(voice_.path() / "v.onnx");
    config_ = testing::file_text(voice_.path() / "v.onnx.json");
    ::setenv("VELMORA_DOWNLOAD_BASE", server_.base_url().c_str(), 1);
    // The app is created after the download address is set, so it cannot start with the address of
    // an earlier test's server.
    app_ = TestApp::create();
  }

  // The file names are relative to the base and include the "models" folder, which must exist
  // before the streams open. Each stream is a temporary that closes at the end of its statement,
  // so the contents are written out before a voice is loaded from them.
  void place_pair(const fs::path& base, const std::string& model, const std::string& config) {
    fs::create_directories(base / "models");
    std::ofstream(base / kVoiceModelFile, std::ios::binary) << model;
    std::ofstream(base / kVoiceConfigFile, std::ios::binary) << config;
  }
  void place_pair(const fs::path& base) { place_pair(base, model_, config_); }

  fs::path data_model() const { return app_->data_dir() / kVoiceModelFile; }
  fs::path data_config() const { return app_->data_dir() / kVoiceConfigFile; }

  // Members are destroyed in reverse order: the slot and this reference to the app go before the
  // server and the voice folder.
  TempDir voice_;
  std::string model_, config_;
  HttpServer server_;
  std::shared_ptr<TestApp> app_;
  VoiceSlot slot_;
};

TEST_F(VoiceProvisioning, PairInTheResourceFolderOrBesideTheExecutableLoadsWithoutDownload) {
  for (bool resources : {true, false}) {
    auto app = TestApp::create();
    VoiceSlot slot;
    place_pair(resources ? app->resources() : app->exe_dir());
    auto status = ensure_tts_voice(*app, slot);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(loaded(slot));
    // The pair is used where it lies: nothing is copied into the data folder.
    EXPECT_FALSE(fs::exists(app->data_dir() / "models"));
  }
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(VoiceProvisioning, DataFolderIsSearchedFirstThenResourcesThenTheExecutableFolder) {
  // The first folder with both files is taken, even when its voice does not load.
  place_pair(app_->data_dir(), "not a model", config_);
  place_pair(app_->resources());
  // A good pair waits in the resource folder, so this failure shows both that the data folder
  // comes first and that a voice that does not load is not replaced by one from a later folder.
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind(kVoiceLoadFailedText, 0), 0u) << status.error();

  // Here the bad pair is in the resource folder and the good one beside the executable, so failure
  // means that resources are searched earlier.
  auto second = TestApp::create();
  place_pair(second->resources(), "not a model", config_);
  place_pair(second->exe_dir());
  VoiceSlot slot;
  ASSERT_FALSE(ensure_tts_voice(*second, slot));

  // The reverse of the first case: the good pair in the data folder hides the bad one.
  auto third = TestApp::create();
  place_pair(third->data_dir());
  place_pair(third->resources(), "not a model", config_);
  VoiceSlot good;
  EXPECT_TRUE(ensure_tts_voice(*third, good));
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(VoiceProvisioning, UnresolvableFoldersAreSkippedAndOnlyTheDataFolderFailsTheDownload) {
  app_->set_data_dir_error("no home");
  app_->set_resource_dir_error("no resources");
  // Two folders give errors, yet the search goes on to the third and finds the pair there.
  place_pair(app_->exe_dir());
  EXPECT_TRUE(ensure_tts_voice(*app_, slot_));

  auto bare = TestApp::create();
  bare->set_data_dir_error("no home");
  bare->set_resource_dir_error("no resources");
  bare->set_executable_dir_error("no executable");
  VoiceSlot slot;
  auto status = ensure_tts_voice(*bare, slot);
  ASSERT_FALSE(status);
  // With no folder left to search, a download is the only way, and it needs the data folder as its
  // destination. The error comes before even the manifest is requested.
  EXPECT_EQ(status.error(), "cannot resolve AppLocalData path: no home");
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(VoiceProvisioning, OnlyTheModelPresentFetchesOnlyTheConfiguration) {
  fs::create_directories(data_model().parent_path());
  std::ofstream(data_model(), std::ios::binary) << model_;
  // Different contents under the model's name make an unwanted fetch visible twice, in the request
  // count and in the file compared below.
  server_.serve("tts.onnx", "a different model that must not be fetched");
  server_.serve("tts.onnx.json", config_);
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(server_.requests("model-manifest.json"), 1);
  EXPECT_EQ(server_.requests("tts.onnx"), 0);
  EXPECT_EQ(server_.requests("tts.onnx.json"), 1);
  EXPECT_EQ(testing::file_text(data_model()), model_);
  EXPECT_EQ(testing::file_text(data_config()), config_);
}

// A name from the manifest is used only if it passes the rule; otherwise the default name is
// requested. Dots inside a name are accepted, as in "voice..v2", but a leading dot, a slash, a
// space, a non-ASCII letter or an empty name is not.
TEST_F(VoiceProvisioning, ManifestNamesFollowTheVoiceNameRule) {
  struct Case {
    const char* tts;  // nullptr: the key is absent
    const char* fetched;
  } cases[] = {
      {"ru_RU-irina-medium.onnx", "ru_RU-irina-medium.onnx"},
      {"voice..v2", "voice..v2"},
      {"VOICE_1", "VOICE_1"},
      {"", "tts.onnx"},
      {".onnx", "tts.onnx"},
      {"..voice", "tts.onnx"},
      {"ru/voice.onnx", "tts.onnx"},
      {"voice one.onnx", "tts.onnx"},
      {"голос.onnx", "tts.onnx"},
      {nullptr, "tts.onnx"},
  };
  for (const auto& c : cases) {
    // A new server for each case starts the request counts at zero, and a new app and slot make
    // sure that the previous case's voice is not found.
    HttpServer server;
    ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
    std::string manifest = "{";
    // For "VOICE_1" the manifest reads {"tts":"VOICE_1","tts-json":"voice-config.json"}. The
    // configuration's name stays valid throughout, so only the model's name decides the outcome.
    if (c.tts) manifest += "\"tts\":" + json::quote(c.tts) + ",";
    manifest += "\"tts-json\":\"voice-config.json\"}";
    server.serve("model-manifest.json", manifest);
    server.serve(c.fetched, model_);
    server.serve("voice-config.json", config_);
    auto app = TestApp::create();
    VoiceSlot slot;
    auto status = ensure_tts_voice(*app, slot);
    ASSERT_TRUE(status) << c.fetched << ": " << status.error();
    EXPECT_EQ(server.requests(c.fetched), 1) << c.fetched;
    EXPECT_EQ(server.requests("tts.onnx.json"), 0);
    // Stored under the fixed local names whatever the server calls them.
    EXPECT_EQ(testing::file_text(app->data_dir() / kVoiceModelFile), model_);
  }
}

TEST_F(VoiceProvisioning, WithoutManifestDefaultNamesAreFetchedUnchecked) {
  server_.serve("tts.onnx", model_);
  server_.serve("tts.onnx.json", config_);
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_TRUE(status) << status.error();
  // The manifest is asked for once, and its absence is not an error: the default names are used
  // and no digest is compared.
  EXPECT_EQ(server_.requests("model-manifest.json"), 1);
  EXPECT_EQ(server_.requests("tts.onnx"), 1);
  EXPECT_EQ(server_.requests("tts.onnx.json"), 1);
  EXPECT_TRUE(loaded(slot_));
}

TEST_F(VoiceProvisioning, ManifestDigestsAreCheckedAndTheDownloadTextPassesUnchanged) {
  std::string upper = sha256_hex(model_);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // This has the length of a SHA-256 digest in hex, 64 digits for 32 bytes, so the configuration
  // fails on comparison and not on form.
  const std::string wrong(64, '0');
  server_.serve("model-manifest.json",
                "{\"tts-h\":\"" + upper + "\",\"tts-json-h\":\"" + wrong + "\"}");
  server_.serve("tts.onnx", model_);
  server_.serve("tts.onnx.json", config_);
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_FALSE(status);
  // The whole message is compared: it names the file's address, the expected digest as the
  // manifest gave it and the computed one in lower case.
  EXPECT_EQ(status.error(), "контрольная сумма " + server_.url("tts.onnx.json") +
                                " не сошлась (ожидался " + wrong + ", получен " +
                                sha256_hex(config_) + ")");
  // The model matched its upper-case digest and is in place; the configuration is not.
  EXPECT_EQ(testing::file_text(data_model()), model_);
  EXPECT_FALSE(fs::exists(data_config()));
  EXPECT_FALSE(loaded(slot_));
}

TEST_F(VoiceProvisioning, FailedModelDownloadLeavesTheConfigurationUnfetched) {
  server_.serve("tts.onnx.json", config_);
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_FALSE(status);
  // rfind with position 0 tests for a prefix, which leaves the cause after the address free to
  // vary.
  EXPECT_EQ(status.error().rfind("GET " + server_.url("tts.onnx") + ": ", 0), 0u) << status.error();
  // The model is fetched first, and its failure ends the call before the configuration is
  // requested.
  EXPECT_EQ(server_.requests("tts.onnx.json"), 0);
  EXPECT_FALSE(fs::exists(data_config()));

  // The next call tries the model again.
  server_.serve("tts.onnx", model_);
  status = ensure_tts_voice(*app_, slot_);
  ASSERT_TRUE(status) << status.error();
  // One request from the failed call and one from this call; the configuration is needed only now.
  EXPECT_EQ(server_.requests("tts.onnx"), 2);
  EXPECT_EQ(server_.requests("tts.onnx.json"), 1);
}

TEST_F(VoiceProvisioning, VoiceThatDoesNotLoadFailsOnEveryCallWithoutNewDownloads) {
  server_.serve("tts.onnx", "not a model");
  server_.serve("tts.onnx.json", config_);
  // The first call downloads the pair and fails to load it. The files stay, so the second call
  // finds a complete pair on disk and fails at loading again, without a request.
  for (int call = 0; call < 2; ++call) {
    auto status = ensure_tts_voice(*app_, slot_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind(std::string(kVoiceLoadFailedText) + "onnxruntime: ", 0), 0u)
        << status.error();
  }
  EXPECT_EQ(server_.total_requests(), 3);  // manifest, model, configuration: once
  EXPECT_TRUE(fs::exists(data_model()));
  EXPECT_TRUE(fs::exists(data_config()));
  EXPECT_FALSE(loaded(slot_));
}

TEST_F(VoiceProvisioning, ConcurrentCallersProvisionOnce) {
  // Small chunks with pauses stretch the download so that the other callers arrive while it runs.
  // A body of 10,240 bytes, for example, would go out in 40 chunks and take about 80 ms.
  HttpRoute slow = HttpRoute::ok(model_);
  slow.chunk = 256;
  slow.pause = std::chrono::milliseconds(2);
  server_.set("tts.onnx", slow);
  server_.serve("tts.onnx.json", config_);
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { ok += ensure_tts_voice(*app_, slot_).ok() ? 1 : 0; });
  for (auto& t : callers) t.join();
  // Callers that waited must succeed too, with the voice that the one download brought.
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(server_.requests("tts.onnx"), 1);
  EXPECT_EQ(server_.requests("model-manifest.json"), 1);
}

TEST_F(VoiceProvisioning, PoisonedSlotFailsProvisioningAndSynthesis) {
  // A good pair is in place, so the poisoned lock is the only reason left to fail.
  place_pair(app_->data_dir());
  slot_.poison_for_test();
  auto status = ensure_tts_voice(*app_, slot_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kPoisonedLockText);
  auto url = synthesize_speech_blocking("Привет", *app_, slot_);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), kPoisonedLockText);
}

TEST_F(VoiceProvisioning, TextWithNothingToSpeakLeavesTheVoiceAlone) {
  // The marks become separators and the link has an empty label, so nothing remains to speak. That
  // is found before provisioning, hence no request and an empty slot.
  auto url = synthesize_speech_blocking(" **##** | ` \n> [](x) ", *app_, slot_);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), kNoSpeechText);
  EXPECT_EQ(server_.total_requests(), 0);
  EXPECT_FALSE(loaded(slot_));
}

TEST_F(VoiceProvisioning, SpeechIsAWavDataUrlThatSoxReadsAtTheVoicesRate) {
  place_pair(app_->data_dir());
  const std::string text = "## Ответ\nПривет, **мир**! Подробнее — на [сайте](https://hh.ru).";
  auto url = synthesize_speech_blocking(text, *app_, slot_);
  ASSERT_TRUE(url) << url.error();
  auto wav = testing::decode_wav_data_url(*url);
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->size(), kWavHeaderSize);

  // The samples are the voice's own for the cleaned text.
  auto voice = piper::PiperVoice::load(data_model(), data_config());
  ASSERT_TRUE(voice);
  // The space before "!" is left by the closing "**", which becomes a separator like any other
  // mark. The heading mark and the line break vanish the same way.
  const std::string cleaned = "Ответ Привет, мир ! Подробнее — на сайте.";
  EXPECT_EQ(prepare_speech_text(text), cleaned);
  auto samples = (*voice)->synthesize(cleaned);
  ASSERT_TRUE(samples);
  EXPECT_EQ(*wav, encode_wav(*samples, 22050));
  testing::expect_sox_reads(*wav, 22050, samples->size());
}

TEST_F(VoiceProvisioning, SynthesisFailureIsReportedWithItsCause) {
  testing::TinyVoiceOptions failing;
  failing.fail_at_run = true;
  // This model loads but fails when it is run, so the error must carry the synthesis text and not
  // the loading one.
  testing::make_tiny_voice(data_model(), data_config(), failing);
  auto url = synthesize_speech_blocking("Привет.", *app_, slot_);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().rfind(std::string(kSynthesisFailedText) + "onnxruntime: ", 0), 0u)
      << url.error();
}

}  // namespace
}  // namespace velmora
