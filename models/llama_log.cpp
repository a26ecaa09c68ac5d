#include "models/llama_log.h"

#include <ggml.h>
#include <llama.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

std::atomic<bool> pass_everything{false};
// The level of the last message that was not a continuation: a continued
// line goes where its start went. llama.cpp logs from several threads, but a
// continuation follows its start on the same thread.
thread_local ggml_log_level last_level = GGML_LOG_LEVEL_INFO;

void log_line(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_CONT)
    level = last_level;
  else
    last_level = level;
  const bool important = level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
  if (!important && !pass_everything.load(std::memory_order_relaxed)) return;
  std::fputs(text, stderr);
}

}  // namespace

void install_llama_log_handler() {
  const char* asked = std::getenv(kLlamaLogVariable);
  pass_everything.store(asked && std::strcmp(asked, "1") == 0, std::memory_order_relaxed);
  // llama_log_set also sets ggml's logger today; setting both keeps ggml's
  // backends quiet should that change.
  ggml_log_set(log_line, nullptr);
  llama_log_set(log_line, nullptr);
}

}  // namespace velmora
