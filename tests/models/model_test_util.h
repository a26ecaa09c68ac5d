// Shared helpers of the model store tests: patterned bytes, short time limits
// and the tiny chat model made at test time.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "models/http_client.h"
#include "tests/support/files.h"
#include "tools/test_models/gguf_llama.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Short limits so that stalls end quickly in tests.
inline HttpLimits short_download_limits() {
  using namespace std::chrono_literals;
  HttpLimits l;
  l.connect = 5s;
  l.head = 1s;
  l.body_read = 1s;
  return l;
}

inline HttpLimits short_manifest_limits() {
  using namespace std::chrono_literals;
  HttpLimits l;
  l.connect = 5s;
  l.head = 1s;
  l.body_total = 1s;
  return l;
}

// The bytes of a tiny llama chat model, made once per test process.
inline const std::string& tiny_chat_model_bytes() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] {
    TempDir dir;
    test_models::TinyLlamaOptions o;
    o.n_layer = 1;
    o.seed = 5;
    if (!test_models::write_tiny_llama(dir / "tiny.gguf", o)) std::abort();
    bytes = file_text(dir / "tiny.gguf");
  });
  return bytes;
}

}  // namespace velmora::testing
