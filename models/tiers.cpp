/*
 * Decides which tier applies, maps it to file names, and reads and writes the small JSON record
 * that says what is installed. The tier comes from settings.json on each call, with installed
 * memory as the fallback, so nothing is cached and a changed setting counts at once. Provisioning
 * uses the path functions to find or place a model, and the update check uses the record. Reading
 * is strict about the record and reports errors, while a doubtful setting just counts as unset.
 */
#include "models/tiers.h"

#include <system_error>

#include "core/file_io.h"
#include "core/json.h"

namespace velmora {

namespace fs = std::filesystem;

const char* tier_text(Tier tier) {
  return tier == Tier::Medium ? "medium" : "small";
}

// An object is searched to its end, because a second "modelTier" makes the setting unset even when
// both values agree. An array is read by position, with the tier as its first item: ["medium"]
// gives Medium and [] gives Unset. Case matters, so "Medium" gives Unset.
TierSetting parse_model_tier_setting(std::string_view settings_json) {
  auto doc = json::parse(settings_json);
  if (!doc) return TierSetting::Unset;
  const json::Value* value = nullptr;
  if (doc->is_object()) {
    for (const auto& [key, v] : doc->members) {
      if (key != "modelTier") continue;
      if (value) return TierSetting::Unset;  // repeated key
      value = &v;
    }
  } else if (doc->is_array()) {
    if (!doc->items.empty()) value = &doc->items.front();
  }
  if (!value || !value->is_string()) return TierSetting::Unset;
  if (value->string == "small") return TierSetting::Small;
  if (value->string == "medium") return TierSetting::Medium;
  return TierSetting::Unset;
}

TierSetting read_model_tier_setting(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return TierSetting::Unset;
  auto text = read_file(*dir / "settings.json");
  if (!text) return TierSetting::Unset;
  return parse_model_tier_setting(*text);
}

// Shifting by 34 divides by 2^34 bytes, which is 16 GiB: 17179869184 gives 1 and true, while
// 17179869183, one byte less, gives 0 and false.
bool recommend_tier_by_ram(std::optional<std::uint64_t> total_memory) {
  return total_memory && (*total_memory >> 34) != 0;
}

bool recommend_tier_by_ram(AppHandle& app) {
  return recommend_tier_by_ram(app.total_memory());
}

Tier effective_tier(AppHandle& app) {
  switch (read_model_tier_setting(app)) {
    case TierSetting::Small:
      return Tier::Small;
    case TierSetting::Medium:
      return Tier::Medium;
    case TierSetting::Unset:
      break;
  }
  // Reached only when the setting is unset; an explicit choice wins whatever the memory size.
  return recommend_tier_by_ram(app) ? Tier::Medium : Tier::Small;
}

fs::path tier_model_relative_path(Tier tier) {
  return fs::path("models") / tier_default_file_name(tier);
}

const char* tier_default_file_name(Tier tier) {
  return tier == Tier::Medium ? "model-m.gguf" : "model-s.gguf";
}

// The order is the priority: a file in the data folder, where downloads go, hides one shipped in
// the resource folder. The last two paths do not depend on the tier, so a main.gguf beside the
// executable is found for Small and Medium alike. Presence is all that is tested, not whether the
// file can be loaded.
std::optional<fs::path> model_file_candidates(AppHandle& app, Tier tier) {
  auto exe = app.executable_dir();
  if (!exe) return std::nullopt;
  const fs::path name = tier_model_relative_path(tier);
  std::vector<fs::path> paths;
  if (auto d = app.app_data_dir()) paths.push_back(*d / name);
  if (auto r = app.resource_dir()) paths.push_back(*r / name);
  paths.push_back(*exe / name);
  paths.push_back(*exe / "models" / "main.gguf");
  paths.push_back(*exe / "main.gguf");
  for (const auto& p : paths)
    if (path_present(p)) return p;
  return std::nullopt;
}

std::optional<fs::path> source_record_path(AppHandle& app, Tier tier) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "models" / (tier == Tier::Medium ? "model-m.source" : "model-s.source");
}

// File name and hash go through json::quote because they can hold any text; tier_text gives one of
// two fixed words that need no escaping.
std::string serialize_local_model(const LocalModel& m) {
  return std::string(R"({"tier":")") + tier_text(m.tier) + R"(","file":)" + json::quote(m.file) +
         R"(,"hash":)" + json::quote(m.hash) + "}";
}

namespace {

// Matches the exact words written by tier_text; anything else is an error and not a default, so a
// record with an unknown tier is rejected as a whole.
Result<Tier> decode_tier(const json::Value& v) {
  auto s = json::as_string(v);
  if (!s) return std::move(s).take_error();
  if (*s == "small") return Tier::Small;
  if (*s == "medium") return Tier::Medium;
  return make_error("unknown variant `" + *s + "`, expected `small` or `medium`");
}

}  // namespace

Result<LocalModel> deserialize_local_model(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::move(doc).take_error();
  LocalModel m;
  if (doc->is_array()) {
    const auto& items = doc->items;
    // Two items leave the hash empty, as a missing "hash" key does in the object form;
    // check_model_update then computes it from the file.
    if (items.size() < 2 || items.size() > 3)
      return make_error("invalid length " + std::to_string(items.size()) +
                        ", expected struct LocalModel with 3 elements");
    auto tier = decode_tier(items[0]);
    if (!tier) return std::move(tier).take_error();
    auto file = json::as_string(items[1]);
    if (!file) return std::move(file).take_error();
    m.tier = *tier;
    m.file = std::move(*file);
    if (items.size() == 3) {
      auto hash = json::as_string(items[2]);
      if (!hash) return std::move(hash).take_error();
      m.hash = std::move(*hash);
    }
    return m;
  }
  if (!doc->is_object()) return make_error(json::invalid_type(*doc, "struct LocalModel"));
  bool have_tier = false, have_file = false, have_hash = false;
  for (const auto& [key, v] : doc->members) {
    // Picks the flag of a known key. An unknown key gives null and is skipped, so it may even be
    // repeated.
    bool* seen = key == "tier"   ? &have_tier
                 : key == "file" ? &have_file
                 : key == "hash" ? &have_hash
                                 : nullptr;
    if (!seen) continue;
    if (*seen) return make_error(json::duplicate_field(key));
    *seen = true;
    if (key == "tier") {
      auto tier = decode_tier(v);
      if (!tier) return std::move(tier).take_error();
      m.tier = *tier;
    } else {
      auto s = json::as_string(v);
      if (!s) return std::move(s).take_error();
      (key == "file" ? m.file : m.hash) = std::move(*s);
    }
  }
  // Checked after the loop since keys may come in any order. A missing hash is accepted and stays
  // empty.
  if (!have_tier) return make_error(json::missing_field("tier"));
  if (!have_file) return make_error(json::missing_field("file"));
  return m;
}

void write_source_record(AppHandle& app, Tier tier, const std::string& file,
                         const std::string& hash) {
  auto path = source_record_path(app, tier);
  if (!path) return;
  std::error_code ec;
  if (!fs::is_directory(path->parent_path(), ec)) return;  // the download made it
  // The temporary file, such as model-s.source.tmp, lies in the record's own folder, so it is on
  // the same file system as the file it replaces.
  fs::path tmp = *path;
  tmp += ".tmp";
  (void)write_file_replacing(*path, tmp, serialize_local_model({tier, file, hash}));
}

fs::path model_part_path(const fs::path& target) {
  return with_extension(target, "gguf.part");
}

namespace {

// The size of the file a failed download of `target` left behind; 0 when
// there is none.
std::uint64_t part_file_bytes(const fs::path& target) {
  std::error_code ec;
  const fs::path part = model_part_path(target);
  if (!fs::is_regular_file(part, ec)) return 0;
  const std::uintmax_t size = fs::file_size(part, ec);
  // The file can vanish between the two calls; file_size then returns the largest integer and sets
  // `ec`, which must not be shown as a size.
  return ec ? 0 : size;
}

}  // namespace

// `small` and `medium` report files found in any of the searched folders, while modelPath and
// partBytes concern only the current tier in the data folder. So a tier can count as downloaded
// although nothing exists at modelPath.
std::string model_tier_state_json(AppHandle& app) {
  const TierSetting setting = read_model_tier_setting(app);
  const Tier current = effective_tier(app);
  const bool small = model_file_candidates(app, Tier::Small).has_value();
  const bool medium = model_file_candidates(app, Tier::Medium).has_value();
  // Whole GiB, rounded down, and 0 when the size is unknown: 17179869183 bytes give 15. This
  // agrees with the memory rule, which picks medium exactly from 16 up.
  const std::uint64_t ram_gb = app.total_memory().value_or(0) >> 30;
  // Where a model file of the current tier put there by hand is found first.
  auto data = app.app_data_dir();
  const fs::path target = data ? *data / tier_model_relative_path(current) : fs::path();
  const std::string model_path = data ? json::quote(target.string()) : "null";
  // What a failed download of that file left on disk.
  const std::uint64_t part_bytes = data ? part_file_bytes(target) : 0;
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string(R"({"current":")") + tier_text(current) + R"(","auto":)" +
         b(setting == TierSetting::Unset) + R"(,"mediumAllowed":true,"smallDownloaded":)" +
         b(small) + R"(,"mediumDownloaded":)" + b(medium) + R"(,"ramGb":)" +
         std::to_string(ram_gb) + R"(,"modelPath":)" + model_path + R"(,"partBytes":)" +
         std::to_string(part_bytes) + "}";
}

}  // namespace velmora
