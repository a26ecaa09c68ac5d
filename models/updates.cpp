/*
 * Finds out whether the manifest offers another chat model than the installed one, holds that
 * offer in AppState, and clears the way for it when the update is accepted. The check only reads
 * the model and may complete its record. update_model deletes files and drops the offer but loads
 * nothing, so a provisioning run has to follow.
 */
#include "models/updates.h"

#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/file_io.h"
#include "core/json.h"
#include "models/download.h"
#include "models/llama_slots.h"
#include "models/manifest.h"
#include "models/tiers.h"

namespace velmora {

namespace fs = std::filesystem;

void check_model_update_task(AppHandlePtr app) {
  check_model_update(*app, manifest_http_limits());
}

void check_model_update(AppHandle& app, const HttpLimits& manifest_limits) {
  auto manifest = parse_model_manifest(manifest_limits);
  if (!manifest) return;
  const Tier tier = effective_tier(app);
  const auto& offered_name = tier == Tier::Medium ? manifest->medium : manifest->small;
  const auto& offered_digest = tier == Tier::Medium ? manifest->medium_h : manifest->small_h;
  const bool name_valid = offered_name && is_valid_model_file_name(*offered_name);

  std::optional<LocalModel> record;
  std::string installed;
  if (auto path = source_record_path(app, tier)) {
    if (auto text = read_file(*path)) {
      if (auto parsed = deserialize_local_model(*text)) {
        record = std::move(*parsed);
        installed = record->hash;
      }
    }
  }
  // Without a usable record or hash, the model file itself is hashed. The result is stored, so the
  // next check need not read the whole file again. Only the data folder counts here; a model found
  // elsewhere ends the check with no offer.
  if (installed.empty()) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    const fs::path model = *dir / tier_model_relative_path(tier);
    if (!path_present(model)) return;
    auto digest = sha256_file(model);
    if (!digest) return;
    installed = *digest;
    write_source_record(app, tier, name_valid ? *offered_name : tier_default_file_name(tier),
                        installed);
  }

  // A digest from the manifest settles the matter, even if the names differ. Names are compared
  // only when it gives none, and only against a record that existed before this check, since one
  // written just above may simply repeat the offered name.
  if (offered_digest) {
    if (!digests_agree(*offered_digest, installed))
      emit_model_update_available(app, *offered_digest);
  } else if (record && name_valid && record->file != *offered_name) {
    emit_model_update_available(app, *offered_name);
  }
}

void emit_model_update_available(AppHandle& app, const std::string& offer) {
  if (auto slot = app.state().update_offer.lock()) **slot = offer;
  (void)app.emit("model-update-available", json::quote(offer));
}

std::optional<std::string> get_model_update(AppHandle& app) {
  if (auto slot = app.state().update_offer.lock()) return **slot;
  return std::nullopt;
}

Status update_model(AppHandle& app) {
  return update_model(app, chat_model_slot().take_turn());
}

Status update_model(AppHandle& app, ChatModelTurn turn) {
  AppState& state = app.state();
  auto slot = chat_model_slot().lock(std::move(turn));
  if (!slot) return make_error(kPoisonedLockText);
  (*slot)->reset();
  const Tier tier = effective_tier(app);
  // The old main.* files go too; otherwise migrate_legacy_model_files could later move them to the
  // tier's names and bring the old model back.
  std::vector<fs::path> doomed;
  if (auto dir = app.app_data_dir()) {
    doomed.push_back(*dir / tier_model_relative_path(tier));
    doomed.push_back(*dir / "models" / "main.gguf");
  }
  if (auto record = source_record_path(app, tier)) doomed.push_back(*record);
  if (auto dir = app.app_data_dir()) doomed.push_back(*dir / "models" / "main.source");
  for (const auto& p : doomed) {
    std::error_code ec;
    // A missing file is no error for fs::remove, and a real failure does not stop the remaining
    // deletions.
    fs::remove(p, ec);
  }
  slot.reset();  // the files are gone: the next provisioning downloads
  // get_model_update gives none from here on, until a later check stores a new offer.
  if (auto offer = state.update_offer.lock()) (*offer)->reset();
  return {};
}

}  // namespace velmora
