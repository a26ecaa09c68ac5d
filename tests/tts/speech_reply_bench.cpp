// Speech reply benchmark: for a 5,000-character text read aloud by the tiny
// voice, the time of the reply's envelope (the data URL quoted as a JSON
// string, as the read-aloud command replies) beside the time of the data
// URL's Base64 encoding, medians of 21 runs; goal: ratio <= 1.2. The
// library's quoting of the whole text is shown beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/support/files.h"
#include "tests/support/russian_text.h"
#include "tests/tts/tiny_voice.h"
#include "tts/piper_voice.h"
#include "tts/speech_text.h"
#include "tts/wav.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

using velmora::testing::russian_text;

template <class F>
double median_ms(F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  velmora::testing::TempDir dir;
  velmora::testing::make_tiny_voice(dir.path() / "v.onnx", dir.path() / "v.onnx.json");
  auto voice = piper::PiperVoice::load(dir.path() / "v.onnx", dir.path() / "v.onnx.json");
  if (!voice) {
    std::fprintf(stderr, "the tiny voice cannot be loaded: %s\n", voice.error().c_str());
    return 1;
  }
  auto samples = (*voice)->synthesize(prepare_speech_text(russian_text(5000)));
  if (!samples) {
    std::fprintf(stderr, "synthesis failed: %s\n", samples.error().c_str());
    return 1;
  }
  const std::string wav = encode_wav(*samples, (*voice)->sample_rate());
  std::string url;
  const double base64_ms = median_ms([&] { url = wav_data_url(wav); });
  std::size_t sink = 0;
  const double envelope_ms = median_ms([&] { sink += json::quote(url).size(); });
  const double library_ms = median_ms([&] {
    sink +=
        nlohmann::json(url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  });
  std::printf("speech reply for 5,000 characters: a data URL of %.1f MB\n", url.size() / 1e6);
  std::printf("Base64 encoding (data URL):            %7.2f ms\n", base64_ms);
  std::printf("reply envelope (json::quote):          %7.2f ms\n", envelope_ms);
  std::printf("library's quoting of the whole text:   %7.2f ms\n", library_ms);
  std::printf("ratio envelope / Base64: %.2f (goal <= 1.2)%s\n", envelope_ms / base64_ms,
              sink == 0 ? " (nothing quoted)" : "");
  return 0;
}
