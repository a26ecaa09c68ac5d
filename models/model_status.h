// The chat model's visible phase (core/model_status.h) as sent to the page:
// its JSON form and the "model-status" event.
#pragma once

#include <string>
#include <utility>

#include "core/app_handle.h"
#include "core/model_status.h"

namespace velmora {

struct AppState;

// Compact JSON: {"state":"loading"},
// {"state":"downloading","downloaded":..,"total":..,"percent":..},
// {"state":"ready"}, {"state":"failed","error":"..."}.
std::string model_status_json(const ModelStatus& status);

// Stores a copy in AppState (skipped when that lock is poisoned), then emits
// "model-status"; failures are dropped.
void emit_model_status(AppHandle& app, AppState& state, ModelStatus status);

inline void emit_model_status(AppHandle& app, ModelStatus status) {
  emit_model_status(app, app.state(), std::move(status));
}

}  // namespace velmora
