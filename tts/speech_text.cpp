#include "tts/speech_text.h"

#include "core/text.h"

namespace velmora {

namespace {

// "[label](target)" becomes "label". A "[" whose first following "]" is not
// directly followed by "(", or whose "(" has no ")" after it, stays as it is.
// The positions of the next "]" and ")" only move forward, so one pass costs
// linear time however many brackets the text holds.
std::string replace_links(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t close_bracket = 0;  // first "]" at or after the last search start
  std::size_t close_paren = 0;    // first ")" at or after the last search start
  bool bracket_known = false, paren_known = false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '[') {
      out += s[i++];
      continue;
    }
    if (!bracket_known || (close_bracket != std::string_view::npos && close_bracket <= i)) {
      close_bracket = s.find(']', i + 1);
      bracket_known = true;
    }
    const std::size_t label_end = close_bracket;
    if (label_end == std::string_view::npos || label_end + 1 >= s.size() ||
        s[label_end + 1] != '(') {
      out += s[i++];
      continue;
    }
    const std::size_t target = label_end + 2;
    if (!paren_known || (close_paren != std::string_view::npos && close_paren < target)) {
      close_paren = s.find(')', target);
      paren_known = true;
    }
    if (close_paren == std::string_view::npos) {
      out += s[i++];
      continue;
    }
    out.append(s.substr(i + 1, label_end - i - 1));
    i = close_paren + 1;
  }
  return out;
}

bool is_separator(char32_t c) {
  switch (c) {
    case U'#':
    case U'(':
    case U')':
    case U'*':
    case U'>':
    case U'[':
    case U']':
    case U'_':
    case U'`':
    case U'|':
      return true;
    default:
      return text::is_white_space(c);
  }
}

}  // namespace

std::string prepare_speech_text(std::string_view text) {
  const std::string linked = replace_links(text);
  const std::string_view capped = text::take_scalars(linked, kMaxSpeechScalars);
  std::string spaced;
  spaced.reserve(capped.size());
  bool in_run = false;
  std::size_t pos = 0;
  while (pos < capped.size()) {
    const char32_t c = text::next_scalar(capped, pos);
    if (is_separator(c)) {
      if (!in_run) spaced += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    // Written from the decoded value, so an ill-formed sequence becomes U+FFFD.
    text::append_utf8(spaced, c);
  }
  return std::string(text::trim(spaced));
}

}  // namespace velmora
