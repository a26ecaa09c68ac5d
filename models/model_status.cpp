/*
 * Turns a ModelStatus into the page's JSON and publishes it, first into AppState and then as an
 * event, so a page that reacts to the event finds the stored status already current.
 */
#include "models/model_status.h"

#include "core/app_state.h"
#include "core/json.h"

namespace velmora {

std::string model_status_json(const ModelStatus& s) {
  switch (s.state) {
    case ModelStatus::State::Loading:
      return R"({"state":"loading"})";
    case ModelStatus::State::Ready:
      return R"({"state":"ready"})";
    case ModelStatus::State::Downloading:
      return R"({"state":"downloading","downloaded":)" + std::to_string(s.downloaded) +
             R"(,"total":)" + std::to_string(s.total) + R"(,"percent":)" +
             std::to_string(static_cast<unsigned>(s.percent)) + "}";
    case ModelStatus::State::Failed:
      return R"({"state":"failed","error":)" + json::quote(s.error) + "}";
  }
  // Reached only by a state value outside the enumerators.
  return R"({"state":"loading"})";
}

void emit_model_status(AppHandle& app, AppState& state, ModelStatus status) {
  // The lock lives only for this `if` statement, so it is released before the event goes out.
  if (auto slot = state.model_status.lock()) **slot = status;
  (void)app.emit("model-status", model_status_json(status));
}

}  // namespace velmora
