// Unicode text helpers over UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space characters at both ends.
std::string_view trim(std::string_view s);

// Number of Unicode scalar values (the text must be valid UTF-8).
std::size_t scalar_count(std::string_view s);

// The first `n` scalar values of `s`.
std::string_view take_scalars(std::string_view s, std::size_t n);

bool is_valid_utf8(std::string_view s);

// Full Unicode lowercase mapping.
std::string to_lower(std::string_view s);

// Unicode Alphabetic or Numeric property.
bool is_alphanumeric(char32_t cp);

// Decodes one scalar value at `pos` (before the end) and advances `pos` past
// it. An ill-formed sequence gives one U+FFFD for each maximal subpart (the
// longest start of a well-formed sequence, or else one byte), and `pos` then
// stands at the byte after that subpart.
char32_t next_scalar(std::string_view s, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// Replaces every occurrence of `from` (non-empty) by `to`, left to right,
// without rescanning the replacements.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace velmora::text
