#include "tts/voice_slot.h"

#include <optional>
#include <string>
#include <utility>

#include "core/file_io.h"
#include "models/download.h"
#include "models/manifest.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct VoicePaths {
  fs::path model;
  fs::path config;
};

// The first base folder that holds both voice files; folders that cannot be
// resolved are skipped.
std::optional<VoicePaths> find_voice_files(AppHandle& app) {
  Result<fs::path> bases[] = {app.app_data_dir(), app.resource_dir(), app.executable_dir()};
  for (const auto& base : bases) {
    if (!base || base->empty()) continue;
    VoicePaths paths{*base / kVoiceModelFile, *base / kVoiceConfigFile};
    if (path_present(paths.model) && path_present(paths.config)) return paths;
  }
  return std::nullopt;
}

std::string server_name(const std::optional<ModelManifest>& manifest,
                        std::optional<std::string> ModelManifest::*field, const char* fallback) {
  if (manifest) {
    const auto& name = (*manifest).*field;
    if (name && is_valid_voice_file_name(*name)) return *name;
  }
  return fallback;
}

std::optional<std::string> server_digest(const std::optional<ModelManifest>& manifest,
                                         std::optional<std::string> ModelManifest::*field) {
  if (!manifest) return std::nullopt;
  return (*manifest).*field;
}

// Fetches the pair into the data folder, the model first; a failed model
// download leaves the configuration unfetched.
Result<VoicePaths> download_voice_files(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::move(data).take_error();
  VoicePaths paths{*data / kVoiceModelFile, *data / kVoiceConfigFile};

  const std::optional<ModelManifest> manifest = parse_model_manifest();
  const std::string base = download_base_address();
  const std::string model_url =
      base + server_name(manifest, &ModelManifest::tts, kDefaultVoiceModelName);
  const std::string config_url =
      base + server_name(manifest, &ModelManifest::tts_json, kDefaultVoiceConfigName);

  if (auto s = download_verified_file(model_url, paths.model,
                                      server_digest(manifest, &ModelManifest::tts_h));
      !s)
    return std::move(s).take_error();
  if (auto s = download_verified_file(config_url, paths.config,
                                      server_digest(manifest, &ModelManifest::tts_json_h));
      !s)
    return std::move(s).take_error();
  return paths;
}

}  // namespace

VoiceSlot& tts_voice_slot() {
  static VoiceSlot* slot = new VoiceSlot();  // never destroyed: the voice lives until exit
  return *slot;
}

Status ensure_tts_voice(AppHandle& app) {
  return ensure_tts_voice(app, tts_voice_slot());
}

Status ensure_tts_voice(AppHandle& app, VoiceSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return make_error(kPoisonedLockText);
  if (**guard) return {};

  std::optional<VoicePaths> found = find_voice_files(app);
  if (!found) {
    auto downloaded = download_voice_files(app);
    if (!downloaded) return std::move(downloaded).take_error();
    found = std::move(*downloaded);
  }

  auto voice = piper::PiperVoice::load(found->model, found->config);
  if (!voice) return make_error(kVoiceLoadFailedText + voice.error());
  **guard = std::move(*voice);
  return {};
}

Status preload_tts_blocking(AppHandle& app) {
  return ensure_tts_voice(app);
}

void load_tts_voice_task(const AppHandlePtr& app) {
  // A failure is neither reported nor logged; the next use tries again.
  (void)ensure_tts_voice(*app);
}

void start_tts_voice_job(AppHandle& app) {
  app.spawn_blocking([handle = app.clone()] { load_tts_voice_task(handle); });
}

}  // namespace velmora
