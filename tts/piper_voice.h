// A Piper voice: an ONNX model with its JSON configuration, phonemised by
// espeak-ng and run by ONNX Runtime, giving mono 32-bit float samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace velmora::piper {

struct VoiceConfig {
  enum class PhonemeType { Espeak, Text };

  std::uint32_t sample_rate = 0;
  std::string espeak_voice;
  float noise_scale = 0.667f;
  float length_scale = 1.0f;
  float noise_w = 0.8f;
  std::uint32_t num_speakers = 1;
  PhonemeType phoneme_type = PhonemeType::Espeak;
  // One code point per phoneme, as the voice was trained.
  std::unordered_map<char32_t, std::vector<std::int64_t>> phoneme_id_map;
};

// Reads a voice configuration document. Failure: a description of what is wrong.
Result<VoiceConfig> parse_voice_config(std::string_view json_text);

// Splits a phoneme string into ids: the start id, each known phoneme's ids
// followed by the pad id, the end id. Phonemes the map lacks, and the pad,
// start and end symbols themselves, are skipped and counted in `skipped` when
// given.
std::vector<std::int64_t> phoneme_ids(const VoiceConfig& config, std::u32string_view phonemes,
                                      std::size_t* skipped = nullptr);

// The phonemes of each sentence of `text` (NFD code points, clause punctuation
// kept as its own symbol). Of espeak-ng's output only the voice's phonemes are
// kept: marks outside the phoneme map, and the pad, start and end symbols, are
// removed. Failure: espeak-ng could not be set up.
Result<std::vector<std::u32string>> phonemize(const VoiceConfig& config, std::string_view text);

class PiperVoice {
 public:
  ~PiperVoice();
  PiperVoice(const PiperVoice&) = delete;
  PiperVoice& operator=(const PiperVoice&) = delete;

  // Loads the model and its configuration; the voice is ready to speak on
  // success. Failure: a description naming what could not be used.
  static Result<std::unique_ptr<PiperVoice>> load(const std::filesystem::path& model_path,
                                                  const std::filesystem::path& config_path);

  const VoiceConfig& config() const { return config_; }
  std::uint32_t sample_rate() const { return config_.sample_rate; }

  // Speaks `text` sentence by sentence with the configuration's scales (and
  // its first speaker) and joins the sentences' audio.
  Result<std::vector<float>> synthesize(std::string_view text) const;

 private:
  struct Model;
  PiperVoice(VoiceConfig config, std::unique_ptr<Model> model);
  Result<std::vector<float>> run(const std::vector<std::int64_t>& ids) const;

  VoiceConfig config_;
  std::unique_ptr<Model> model_;
};

}  // namespace velmora::piper
