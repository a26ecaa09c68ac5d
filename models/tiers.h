// Model tiers (the user's setting, else the installed memory), where a tier's
// model file is looked for, and the source record kept beside an installed
// model file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"

namespace velmora {

enum class Tier { Small, Medium };
enum class TierSetting { Unset, Small, Medium };

// "small" or "medium".
const char* tier_text(Tier tier);

// The setting in settings.json; every doubt gives Unset.
TierSetting read_model_tier_setting(AppHandle& app);
// Reads a settings document the way read_model_tier_setting does.
TierSetting parse_model_tier_setting(std::string_view settings_json);

// True when the installed memory is at least 16 GiB (the automatic choice is
// then medium); false when it cannot be queried.
bool recommend_tier_by_ram(AppHandle& app);
bool recommend_tier_by_ram(std::optional<std::uint64_t> total_memory);

// Small or medium as set, else the memory rule.
Tier effective_tier(AppHandle& app);

// "models/model-s.gguf" or "models/model-m.gguf".
std::filesystem::path tier_model_relative_path(Tier tier);
// Where a download of the model file `target` is written until it is
// verified: its extension replaced by "gguf.part" ("models/model-s.gguf.part").
std::filesystem::path model_part_path(const std::filesystem::path& target);
// "model-s.gguf" or "model-m.gguf": the server's name when the manifest gives none.
const char* tier_default_file_name(Tier tier);

// The first present model file of the tier: the tier's file in the data
// folder, the resource folder and the executable's folder, then the older
// "models/main.gguf" and "main.gguf" beside the executable.
std::optional<std::filesystem::path> model_file_candidates(AppHandle& app, Tier tier);

// "models/model-s.source" or "models/model-m.source" in the data folder; none
// when the folder cannot be resolved.
std::optional<std::filesystem::path> source_record_path(AppHandle& app, Tier tier);

struct LocalModel {
  Tier tier = Tier::Small;
  std::string file;
  std::string hash;
};

// {"tier":"small","file":"model-s.gguf","hash":"..."}.
std::string serialize_local_model(const LocalModel& model);
// The object form (unknown keys skipped, a repeated key an error, `hash`
// optional) or the array form [tier, file, hash?].
Result<LocalModel> deserialize_local_model(std::string_view text);

// Writes the tier's source record; every failure is ignored.
void write_source_record(AppHandle& app, Tier tier, const std::string& file,
                         const std::string& hash);

// The reply of get_model_tier_state: {"current":..,"auto":..,"mediumAllowed":true,
// "smallDownloaded":..,"mediumDownloaded":..,"ramGb":..,"modelPath":..}, where
// modelPath is the current tier's model file in the data folder (null when
// that folder cannot be resolved): the page names it when the model failed.
std::string model_tier_state_json(AppHandle& app);

}  // namespace velmora
