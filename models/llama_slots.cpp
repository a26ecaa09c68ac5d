#include "models/llama_slots.h"

#include <llama.h>

#include <mutex>

#include "models/llama_log.h"

namespace velmora {

namespace {

std::mutex backend_mutex;
bool backend_initialized = false;  // llama_backend_init has run in this process

}  // namespace

void LlamaModelDeleter::operator()(llama_model* m) const {
  if (m) llama_model_free(m);
}

PoisonLock<LlamaModelPtr>& chat_model_slot() {
  // Never destroyed: a model must not be freed after llama.cpp's own statics
  // at process exit.
  static auto* slot = new PoisonLock<LlamaModelPtr>();
  return *slot;
}

std::shared_ptr<ChatModelTurn> take_shared_chat_model_turn() {
  return std::make_shared<ChatModelTurn>(chat_model_slot().take_turn());
}

Status init_llama_backend() {
  std::lock_guard<std::mutex> lock(backend_mutex);
  if (backend_initialized) return make_error("backend already initialized");
  // Before the backend starts, so that its own messages are filtered too.
  install_llama_log_handler();
  llama_backend_init();
  backend_initialized = true;
  return {};
}

bool llama_backend_ready() {
  std::lock_guard<std::mutex> lock(backend_mutex);
  return backend_initialized;
}

}  // namespace velmora
