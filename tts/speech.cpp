/*
 * Takes a text through cleaning, voice loading, synthesis and WAV encoding, and stops at the first
 * step that fails. Text that is empty after cleaning is refused before a voice is loaded. The
 * slot's lock is taken after loading and held until the return, so the voice checked is the voice
 * used.
 */
#include "tts/speech.h"

#include <cstdint>
#include <limits>

#include "tts/speech_text.h"
#include "tts/wav.h"

namespace velmora {

Result<std::string> synthesize_speech_blocking(std::string_view text, AppHandle& app) {
  return synthesize_speech_blocking(text, app, tts_voice_slot());
}

Result<std::string> synthesize_speech_blocking(std::string_view text, AppHandle& app,
                                               VoiceSlot& slot) {
  const std::string cleaned = prepare_speech_text(text);
  if (cleaned.empty()) return make_error(kNoSpeechText);

  if (auto ready = ensure_tts_voice(app, slot); !ready) return std::move(ready).take_error();

  auto guard = slot.lock();
  if (!guard) return make_error(kPoisonedLockText);
  const auto& voice = **guard;
  // ensure_tts_voice returned before the lock was taken, so its success does not prove that the
  // slot still holds a voice.
  if (!voice) return make_error(kVoiceNotLoadedText);

  auto samples = voice->synthesize(cleaned);
  if (!samples) return make_error(kSynthesisFailedText + samples.error());
  // The RIFF sizes are 32-bit; refuse audio they cannot describe.
  constexpr std::size_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;
  if (samples->size() > kMaxSamples)
    return make_error(std::string(kSynthesisFailedText) + "audio too long for a WAV file");
  return wav_data_url(encode_wav(*samples, voice->sample_rate()));
}

}  // namespace velmora
