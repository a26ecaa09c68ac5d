// The chat model's visible phase, stored in AppState. Its JSON form and the
// "model-status" event are in models/model_status.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velmora {

struct ModelStatus {
  enum class State { Loading, Downloading, Ready, Failed };
  State state = State::Loading;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  std::string error;

  static ModelStatus loading() { return {}; }
  static ModelStatus ready() { return {State::Ready, 0, 0, 0, {}}; }
  static ModelStatus failed(std::string e) { return {State::Failed, 0, 0, 0, std::move(e)}; }
  static ModelStatus downloading(std::uint64_t downloaded, std::uint64_t total);
};

// min(downloaded, total) * 100 / total, 0 when total is 0.
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total);

}  // namespace velmora
