// The process-wide speech voice: found on disk or downloaded, loaded once,
// kept until the process ends.
#pragma once

#include <filesystem>
#include <memory>

#include "core/app_handle.h"
#include "core/poison_lock.h"
#include "core/result.h"
#include "tts/piper_voice.h"

namespace velmora {

using VoiceSlot = PoisonLock<std::unique_ptr<piper::PiperVoice>>;

// The one voice slot of the process; empty until a provisioning succeeds.
VoiceSlot& tts_voice_slot();

// Voice files below a base folder; downloads are always stored under these names.
inline const std::filesystem::path kVoiceModelFile = "models/Piper.onnx";
inline const std::filesystem::path kVoiceConfigFile = "models/Piper.onnx.json";
// Names on the download server when the manifest gives none (or an invalid one).
inline constexpr const char* kDefaultVoiceModelName = "tts.onnx";
inline constexpr const char* kDefaultVoiceConfigName = "tts.onnx.json";

inline constexpr const char* kVoiceLoadFailedText = "не удалось загрузить TTS-модель: ";

// Makes sure a voice is loaded: looks for the pair of files in the data
// folder, the resource folder and the executable's folder, downloads it into
// the data folder when none has both, and loads it. Holds the slot's lock for
// the whole run, so concurrent callers provision once. `app` only resolves folders.
Status ensure_tts_voice(AppHandle& app);
Status ensure_tts_voice(AppHandle& app, VoiceSlot& slot);

// The body of the preload_tts command.
Status preload_tts_blocking(AppHandle& app);

// The start-up voice job: one provisioning, its outcome dropped.
void load_tts_voice_task(const AppHandlePtr& app);

// Starts load_tts_voice_task on the blocking pool with a clone of the handle.
void start_tts_voice_job(AppHandle& app);

}  // namespace velmora
