/*
 * Pins down how the text helpers treat UTF-8, well formed or not. The decoding table fixes what
 * next_scalar returns and that it moves the position forward within the string; later cases check
 * the same boundaries through trim and take_scalars, which give back the original bytes, not
 * replacement characters. Validation, lowercasing and replacement are tested on literals, with no
 * state shared between tests.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\r x \u0085", "x"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000да\u3000", "да"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Scalars, CountsAndCutsByScalarValues) {
  // Each Cyrillic letter takes two bytes, so a byte count would give 12 here.
  EXPECT_EQ(scalar_count("привет"), 6u);
  EXPECT_EQ(scalar_count("a😀b"), 3u);
  EXPECT_EQ(take_scalars("привет", 3), "при");
  EXPECT_EQ(take_scalars("ab", 5), "ab");
}

// Each ill-formed sequence decodes as one U+FFFD per maximal subpart (the
// longest start of a well-formed sequence, or else one byte); decoding goes on
// at the byte after it.
TEST(NextScalar, DecodesInvalidSequencesAsReplacementAndGoesOn) {
  constexpr char32_t R = 0xFFFD;
  struct Case {
    const char* name;
    // Filled from a C string literal, so a case with a zero byte inside would end there.
    std::string bytes;
    std::u32string scalars;
  } cases[] = {
      {"valid of every length", "a\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", U"aж€😀"},
      {"real U+FFFD", "\xEF\xBF\xBD", {R}},
      {"lone continuation bytes", "\x80\xBFz", {R, R, 'z'}},
      {"two-byte lead before ASCII", "\xC3Z", {R, 'Z'}},
      {"two-byte lead before a space", "\xD0 b", {R, ' ', 'b'}},
      {"two-byte lead at the end", "a\xD0", {'a', R}},
      {"two-byte lead before a lead", "\xD0\xD0\xB6", {R, U'ж'}},
      {"overlong two-byte leads C0 and C1", "\xC0\xAF\xC1\xBF", {R, R, R, R}},
      {"three-byte lead and one trail before ASCII", "\xE2\x82x", {R, 'x'}},
      {"three-byte lead and one trail at the end", "\xE2\x82", {R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80z", {R, R, R, 'z'}},
      {"four-byte lead and two trails before ASCII", "\xF0\x9F\x98!", {R, '!'}},
      {"four-byte lead and two trails at the end", "\xF0\x9F\x98", {R}},
      {"overlong four-byte", "\xF0\x80\x80\x80", {R, R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"bytes F5 to FF", "\xF5\x80\xFE\xFF", {R, R, R, R}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
      {"mixed",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {'a', R, R, R, 'b', R, 'c', R, R, 'd'}},
  };
  for (const auto& c : cases) {
    std::u32string got;
    std::size_t pos = 0;
    while (pos < c.bytes.size()) {
      const std::size_t before = pos;
      got.push_back(next_scalar(c.bytes, pos));
      // A call that leaves pos unchanged would repeat this loop forever, so the check is an
      // ASSERT, which leaves the test at once.
      ASSERT_GT(pos, before) << c.name;
      ASSERT_LE(pos, c.bytes.size()) << c.name;
    }
    EXPECT_EQ(got, c.scalars) << c.name;
  }
}

TEST(NextScalar, TrimAndCutSeeTheCharactersAfterAnInvalidByte) {
  using std::string;
  // The lead byte must not swallow the space after it, or trim would find nothing to remove.
  EXPECT_EQ(trim("\xD0 "), string("\xD0"));
  EXPECT_EQ(trim(" \xE2\x82\n"), string("\xE2\x82"));
  EXPECT_EQ(take_scalars("\xD0xy", 2), string("\xD0x"));
  // F0 9F is one cut-short sequence and counts as one scalar; x is the second, so three bytes come
  // back.
  EXPECT_EQ(take_scalars("\xF0\x9Fxyz", 2), string("\xF0\x9Fx"));
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("ёлка 😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xd0"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

TEST(Lowercase, UsesFullUnicodeMapping) {
  EXPECT_EQ(to_lower("ЁЛКА Tree"), "ёлка tree");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping, two scalar values
}

TEST(ReplaceAll, DoesNotRescanReplacements) {
  EXPECT_EQ(replace_all("<|<||>", "<|", " "), "  |>");
  // The match at 0 becomes "a" and the search resumes at the third letter, giving "aa"; rescanning
  // the output would shrink it to "a".
  EXPECT_EQ(replace_all("aaa", "aa", "a"), "aa");
}

}  // namespace
}  // namespace velmora::text
