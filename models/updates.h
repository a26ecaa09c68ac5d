// The once-per-run update check of the chat model and the update offer.
#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/result.h"
#include "models/http_client.h"
#include "models/llama_slots.h"

namespace velmora {

// Compares the installed model of the chosen tier with the manifest and
// offers the manifest's digest (or name) when it differs. Never fails.
void check_model_update_task(AppHandlePtr app);
// The same with other manifest time limits (tests use short ones).
void check_model_update(AppHandle& app, const HttpLimits& manifest_limits);

// Stores the offer (skipped when its lock is poisoned), then emits
// "model-update-available" with the offer as a JSON string.
void emit_model_update_available(AppHandle& app, const std::string& offer);

// The stored offer; none when there is none or its lock is poisoned.
std::optional<std::string> get_model_update(AppHandle& app);

// Waits for the chat model slot, unloads the chat model and deletes the
// tier's installed files and records so that the next provisioning downloads
// afresh; the slot is held until they are gone, so no provisioning finds the
// old file. Failure: the poisoned lock. The caller asks a running generation
// to stop first, so that the wait ends.
Status update_model(AppHandle& app);
// The same with the turn for the slot taken when the update was asked for.
Status update_model(AppHandle& app, ChatModelTurn turn);

}  // namespace velmora
