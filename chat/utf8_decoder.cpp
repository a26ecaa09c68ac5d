/*
 * Decodes UTF-8 byte by byte, with the partial character kept in members so that the next call
 * resumes it. A lead byte sets the number of continuation bytes due and the range of the first.
 * The last one emits the character and resets the state.
 */
#include "chat/utf8_decoder.h"

#include "core/text.h"

namespace velmora {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

void Utf8StreamDecoder::reset() {
  code_point_ = 0;
  needed_ = 0;
  seen_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
}

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed_ == 0) {
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        code_point_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 before 80..9F would be an overlong form and ED before A0..BF a surrogate; the
        // narrowed range refuses both at the second byte.
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        code_point_ = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        code_point_ = b & 0x07;
      } else {
        text::append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower_ || b > upper_) {
      // The sequence broke off: replace what was seen, then read this byte afresh.
      reset();
      text::append_utf8(out, kReplacement);
      // At index 0 the unsigned value wraps, and the loop's ++i brings it back to 0.
      --i;
      continue;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    if (++seen_ == needed_) {
      text::append_utf8(out, code_point_);
      reset();
    }
  }
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  Utf8StreamDecoder decoder;
  return decoder.feed(bytes);
}

}  // namespace velmora
