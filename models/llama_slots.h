// Process-wide llama.cpp state: the backend cell and the chat model slot.
#pragma once

#include <memory>

#include "core/poison_lock.h"
#include "core/result.h"

struct llama_model;

namespace velmora {

struct LlamaModelDeleter {
  void operator()(llama_model* m) const;
};
using LlamaModelPtr = std::unique_ptr<llama_model, LlamaModelDeleter>;

// The one chat model; provisioning, reload, update and generation share it.
// Its holders get it in the order their turns were taken.
PoisonLock<LlamaModelPtr>& chat_model_slot();
using ChatModelTurn = PoisonLock<LlamaModelPtr>::Turn;
using ChatModelHold = PoisonLock<LlamaModelPtr>::Guard;
// A turn taken now for a job that runs later: shared, since a job must be
// copyable; a job dropped without running gives the turn up with it.
std::shared_ptr<ChatModelTurn> take_shared_chat_model_turn();

// Initialises the llama backend once per process.
// Failure: "backend already initialized".
Status init_llama_backend();
bool llama_backend_ready();

}  // namespace velmora
