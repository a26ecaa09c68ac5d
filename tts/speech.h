// Speech synthesis of a text into a WAV data URL.
#pragma once

#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"
#include "tts/voice_slot.h"

namespace velmora {

inline constexpr const char* kNoSpeechText = "нет текста для озвучки";
inline constexpr const char* kVoiceNotLoadedText = "TTS-модель не загружена";
inline constexpr const char* kSynthesisFailedText = "не удалось синтезировать речь: ";

// Cleans the text, makes sure the voice is loaded, synthesises under the
// voice slot's lock and returns "data:audio/wav;base64,...".
Result<std::string> synthesize_speech_blocking(std::string_view text, AppHandle& app);
Result<std::string> synthesize_speech_blocking(std::string_view text, AppHandle& app,
                                               VoiceSlot& slot);

}  // namespace velmora
