// Long Russian texts of an exact length, for tests and benchmarks of speech
// and of large page replies.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::testing {

// A text of `scalars` Unicode scalars, Russian words and punctuation.
inline std::string russian_text(std::size_t scalars) {
  const std::string sentence =
      "Это длинный ответ помощника, который пользователь слушает целиком. ";
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0;; i = (i + 1) % sentence.size()) {
    const bool starts_scalar = (static_cast<unsigned char>(sentence[i]) & 0xC0) != 0x80;
    if (starts_scalar && count++ == scalars) return out;
    out += sentence[i];
  }
}

}  // namespace velmora::testing
