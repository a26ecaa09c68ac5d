// llama.cpp's and ggml's log output: warnings and errors go to stderr; the
// loader's informational lines only when VELMORA_LLAMA_LOG=1 asks for them.
#pragma once

namespace velmora {

// The environment variable that lets every llama.cpp log line through.
inline constexpr char kLlamaLogVariable[] = "VELMORA_LLAMA_LOG";

// Routes llama.cpp's and ggml's logging through our handler, reading
// VELMORA_LLAMA_LOG now. Called where the llama backend is initialised.
void install_llama_log_handler();

}  // namespace velmora
