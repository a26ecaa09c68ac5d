// Test helpers: the tiny voice made by tools/test_models/make_tiny_voice.py
// at test time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace velmora::testing {

struct TinyVoiceOptions {
  int speakers = 1;
  int sample_rate = 22050;
  std::string espeak_voice = "ru";
  bool fail_at_run = false;
};

// Samples the tiny voice gives for each phoneme id.
inline constexpr std::size_t kTinyVoiceSamplesPerId = 256;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes the model and its configuration; fails the test when the tool fails.
inline void make_tiny_voice(const std::filesystem::path& model, const std::filesystem::path& config,
                            const TinyVoiceOptions& options = {}) {
  std::filesystem::create_directories(model.parent_path());
  std::filesystem::create_directories(config.parent_path());
  std::string command = shell_quote(VELMORA_PYTHON) + " " + shell_quote(VELMORA_TINY_VOICE_TOOL) +
                        " " + shell_quote(model.string()) + " " + shell_quote(config.string()) +
                        " --speakers " + std::to_string(options.speakers) + " --sample-rate " +
                        std::to_string(options.sample_rate) + " --espeak-voice " +
                        shell_quote(options.espeak_voice) +
                        (options.fail_at_run ? " --fail-at-run" : "");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace velmora::testing
