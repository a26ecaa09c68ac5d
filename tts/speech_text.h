// Turns an answer that may hold Markdown into the plain text the voice speaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The most characters (Unicode scalar values) one synthesis speaks.
inline constexpr std::size_t kMaxSpeechScalars = 6000;

// Links become their labels, the text is cut to kMaxSpeechScalars, every run
// of white space and Markdown marks ("#()*>[]_`|") becomes one space, and the
// ends are trimmed.
std::string prepare_speech_text(std::string_view text);

}  // namespace velmora
