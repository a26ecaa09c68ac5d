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
  EXPECT_EQ(scalar_count("привет"), 6u);
  EXPECT_EQ(scalar_count("a😀b"), 3u);
  EXPECT_EQ(take_scalars("привет", 3), "при");
  EXPECT_EQ(take_scalars("ab", 5), "ab");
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
  EXPECT_EQ(replace_all("aaa", "aa", "a"), "aa");
}

}  // namespace
}  // namespace velmora::text
