// Streaming UTF-8 decoder for token pieces: a character whose bytes arrive in
// two pieces is produced once, with the piece that completes it; malformed
// bytes become U+FFFD (one per maximal invalid subpart, as in the WHATWG
// decoder). Bytes of an unfinished character are held until more arrive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class Utf8StreamDecoder {
 public:
  // Decodes `bytes` and returns the complete characters as UTF-8.
  std::string feed(std::string_view bytes);

  // True while bytes of an unfinished character are held back.
  bool pending() const { return needed_ != 0; }

 private:
  void reset();

  char32_t code_point_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

// The whole text decoded at once (invalid sequences replaced by U+FFFD; an
// unfinished character at the end is dropped).
std::string sanitize_utf8(std::string_view bytes);

}  // namespace velmora
