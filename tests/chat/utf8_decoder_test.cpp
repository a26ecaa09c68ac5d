// The streaming decoder of token pieces.
#include "chat/utf8_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Each case feeds the pieces in order and expects these outputs per piece.
TEST(Utf8StreamDecoder, EmitsEachCharacterOnceWithThePieceThatCompletesIt) {
  // A broken sequence cut short gives one U+FFFD for the bytes that fitted so far: E2 82 before a
  // new lead yields one. In ED A0 80 the second byte cannot follow ED, so each of the three bytes
  // is replaced separately.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> outputs;
  } cases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}},
      {"cyrillic split in two", {"\xD0", "\x96"}, {"", "Ж"}},
      {"complete before a split", {"а\xD0", "\x96б"}, {"а", "Жб"}},
      {"three-byte split thrice", {"\xE2", "\x82", "\xAC"}, {"", "", "€"}},
      {"four-byte split", {"\xF0\x9F", "\x98\x80"}, {"", "😀"}},
      {"lone continuation byte", {"\x96"}, {"\xEF\xBF\xBD"}},
      {"invalid lead byte", {"a\xFFz"}, {"a\xEF\xBF\xBDz"}},
      {"broken sequence then ascii", {"\xD0", "x"}, {"", "\xEF\xBF\xBDx"}},
      {"broken sequence then a new lead", {"\xE2\x82", "\xD0\x96"}, {"", "\xEF\xBF\xBDЖ"}},
      {"surrogate is invalid", {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"overlong is invalid", {"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"empty piece", {"", "a"}, {"", "a"}},
  };
  for (const auto& c : cases) {
    // A fresh decoder for each case, since bytes held from one would leak into the next.
    Utf8StreamDecoder d;
    // The loop indexes outputs by piece, so a shorter list would be read past its end.
    ASSERT_EQ(c.pieces.size(), c.outputs.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
      EXPECT_EQ(d.feed(c.pieces[i]), c.outputs[i]) << c.name << " piece " << i;
  }
}

TEST(Utf8StreamDecoder, HoldsAnUnfinishedCharacter) {
  Utf8StreamDecoder d;
  EXPECT_EQ(d.feed("\xD0"), "");
  // The lead byte is kept, not lost or replaced, until the next piece settles it.
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.feed("\x96"), "Ж");
  EXPECT_FALSE(d.pending());
}

}  // namespace
}  // namespace velmora
