// The one shared application state, registered by the set-up hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model_status.h"
#include "core/poison_lock.h"

namespace velmora {

// Stops of replies. Each reply takes a ticket when it is requested; a stop
// ends every ticket handed out before it. A stop therefore reaches the replies
// that run or wait for the model, however soon the next request follows it,
// and a stop while idle ends nothing that comes later.
class GenerationStops {
 public:
  std::uint64_t take_ticket() { return issued_.fetch_add(1) + 1; }
  void stop_all() {
    const std::uint64_t last = issued_.load();
    std::uint64_t through = stopped_through_.load();
    while (through < last && !stopped_through_.compare_exchange_weak(through, last)) {
    }
  }
  bool stopped(std::uint64_t ticket) const { return ticket <= stopped_through_.load(); }

 private:
  std::atomic<std::uint64_t> issued_{0};
  std::atomic<std::uint64_t> stopped_through_{0};
};

struct AppState {
  PoisonLock<std::optional<std::string>> update_offer;
  PoisonLock<ModelStatus> model_status{ModelStatus::loading()};
  // Set by every stop (`request_generation_stop`) and cleared when a reply
  // takes its ticket (`begin_generation`), so it tells whether a stop came
  // after the latest request. No reply stops by it: a reply stops when
  // `generation_stops` ends its ticket, which the flag cannot do for a reply
  // that waits while a newer one has already cleared it.
  std::atomic<bool> cancel_requested{false};
  GenerationStops generation_stops;
};

// The stop of `cancel_generation`, `reload_model` and `update_model`.
inline void request_generation_stop(AppState& state) {
  state.generation_stops.stop_all();
  state.cancel_requested.store(true, std::memory_order_relaxed);
}

// A new reply's ticket, taken when it is requested.
inline std::uint64_t begin_generation(AppState& state) {
  state.cancel_requested.store(false, std::memory_order_relaxed);
  return state.generation_stops.take_ticket();
}

}  // namespace velmora
