// Test helpers: decoding a WAV data URL and asking sox what it reads in a file.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/tts/tiny_voice.h"
#include "tts/wav.h"

namespace velmora::testing {

// The WAV bytes of "data:audio/wav;base64,...", or nothing when it is not one.
inline std::optional<std::string> decode_wav_data_url(std::string_view url) {
  if (url.substr(0, kWavDataUrlPrefix.size()) != kWavDataUrlPrefix) return std::nullopt;
  std::string_view body = url.substr(kWavDataUrlPrefix.size());
  if (body.size() % 4 != 0) return std::nullopt;
  std::string bytes(body.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(body.data()),
                      static_cast<int>(body.size())) < 0)
    return std::nullopt;
  std::size_t padding = 0;
  while (padding < body.size() && padding < 2 && body[body.size() - 1 - padding] == '=') ++padding;
  bytes.resize(bytes.size() - padding);
  return bytes;
}

// One field of `sox --i` (e.g. "-r" for the sample rate), trimmed.
inline std::string sox_info(const std::filesystem::path& file, const char* field) {
  std::string command =
      "sox --i " + std::string(field) + " " + shell_quote(file.string()) + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Writes the WAV to a file and checks that sox reads it as 16-bit mono at
// `rate` with `samples` samples.
inline void expect_sox_reads(const std::string& wav, std::uint32_t rate, std::size_t samples) {
  TempDir dir;
  const auto file = dir.path() / "speech.wav";
  std::ofstream(file, std::ios::binary) << wav;
  EXPECT_EQ(sox_info(file, "-r"), std::to_string(rate));
  EXPECT_EQ(sox_info(file, "-c"), "1");
  EXPECT_EQ(sox_info(file, "-b"), "16");
  EXPECT_EQ(sox_info(file, "-s"), std::to_string(samples));
}

}  // namespace velmora::testing
