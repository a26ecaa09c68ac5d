// The speech commands through the command table. Only the first test uses the
// process-wide voice slot; the others never reach it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "tests/support/http_server.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"
#include "tests/tts/tiny_voice.h"
#include "tests/tts/wav_check.h"
#include "tts/speech.h"
#include "tts/voice_slot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::invoke;
using testing::TempDir;
using testing::TestApp;

TEST(SpeechCommands, VoiceJobLoadsOnceThenPreloadAndSynthesisUseTheLoadedVoice) {
  // The voice is built outside the app's folders and reaches it only through the server, so the
  // start-up job has to download both files.
  TempDir voice;
  testing::make_tiny_voice(voice.path() / "v.onnx", voice.path() / "v.onnx.json");
  HttpServer server;
  server.serve("tts.onnx", testing::file_text(voice.path() / "v.onnx"));
  server.serve("tts.onnx.json", testing::file_text(voice.path() / "v.onnx.json"));
  ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
  auto app = TestApp::create();

  // The start-up voice job downloads and loads the voice.
  start_tts_voice_job(*app);
  // The counts and the slot below are read only once the app is idle, when the voice job has
  // finished.
  app->wait_idle();
  EXPECT_EQ(server.requests("tts.onnx"), 1);
  EXPECT_EQ(server.requests("tts.onnx.json"), 1);
  {
    // The block ends the lock before the commands below run, because they use this same slot. The
    // check is in two steps: the lock was obtained, and the slot holds a voice.
    auto slot = tts_voice_slot().lock();
    ASSERT_TRUE(slot && **slot);
  }

  // preload_tts then touches neither the disk nor the network.
  const int requests = server.total_requests();
  // With the files gone, a command that looked for them again would have to download, which would
  // change the request count or bring the folder back.
  fs::remove_all(app->data_dir() / "models");
  for (int i = 0; i < 2; ++i) {
    auto out = invoke(*app, "preload_tts");
    ASSERT_TRUE(out.known && out.reply);
    ASSERT_TRUE(out.reply->ok()) << out.reply->error();
    EXPECT_EQ(**out.reply, "null");
  }
  EXPECT_EQ(server.total_requests(), requests);
  EXPECT_FALSE(fs::exists(app->data_dir() / "models"));

  // synthesize_speech answers a JSON string holding the WAV data URL.
  auto out = invoke(*app, "synthesize_speech", R"({"text":"Привет! Как **дела**?"})");
  ASSERT_TRUE(out.known && out.reply);
  ASSERT_TRUE(out.reply->ok()) << out.reply->error();
  auto reply = json::parse(**out.reply);
  ASSERT_TRUE(reply && reply->is_string());
  auto wav = testing::decode_wav_data_url(reply->string);
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->size(), kWavHeaderSize);
  // A sample takes two bytes after the 44-byte header, so a WAV of 556 bytes would hold (556 - 44)
  // / 2 = 256 samples.
  testing::expect_sox_reads(*wav, 22050, (wav->size() - kWavHeaderSize) / 2);
  EXPECT_EQ(server.total_requests(), requests);
}

TEST(SpeechCommands, SynthesisArgumentsAndEmptyText) {
  HttpServer server;
  ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
  auto app = TestApp::create();
  // The first two cases fail while the arguments are read. The third has a valid string, but its
  // marks and spaces clean to nothing, so the command itself refuses it.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}",
       "invalid args `text` for command `synthesize_speech`: command synthesize_speech missing "
       "required key text"},
      {R"({"text":5})",
       "invalid args `text` for command `synthesize_speech`: invalid type: integer `5`, expected "
       "a string"},
      {R"({"text":" *** ## | "})", "нет текста для озвучки"},
  };
  for (const auto& c : cases) {
    auto out = invoke(*app, "synthesize_speech", c.args);
    ASSERT_TRUE(out.known && out.reply) << c.args;
    ASSERT_FALSE(out.reply->ok()) << c.args;
    EXPECT_EQ(out.reply->error(), c.error);
  }
  // The refusals come before a voice is needed, so the server sees no request.
  EXPECT_EQ(server.total_requests(), 0);
}

}  // namespace
}  // namespace velmora
