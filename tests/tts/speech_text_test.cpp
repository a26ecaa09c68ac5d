/*
 * Checks how text is cleaned before it is spoken: links shrink to their labels, Markdown marks and
 * white space become separators, and runs of separators join into one space with the ends trimmed.
 * The tests also fix the order of the steps, which changes the result: links first, then the cut
 * to the character limit, then joining and trimming. Ill-formed UTF-8 must come out as valid text,
 * and long runs of brackets must not make the work grow with the square of the length.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "tts/speech_text.h"

namespace velmora {
namespace {

TEST(PrepareSpeechText, CleansLinksMarksAndSpaces) {
  struct Case {
    const char* name;
    const char* input;
    const char* spoken;
  } cases[] = {
      {"plain text stays", "Привет, мир", "Привет, мир"},
      {"link is spoken as its label", "См. [сайт вакансии](https://hh.ru/v?id=1) сегодня",
       "См. сайт вакансии сегодня"},
      {"two links", "[a](x) и [b](y)", "a и b"},
      {"bracket not followed by a target", "[метка] (цель)", "метка цель"},
      {"target without a closing bracket", "[метка](цель без конца", "метка цель без конца"},
      {"no closing square bracket", "a [b c", "a b c"},
      {"empty label vanishes", "до [](https://x.ru) после", "до после"},
      {"link ends at the first ) of its target", "[a](x)y) z", "ay z"},
      {"first ] decides", "[x]y](z)", "x y z"},
      {"[ inside a label", "[a [b](c) d", "a b d"},
      {"Markdown marks vanish", "## Заголовок\n**жирный** > цитата | ячейка `код` _курсив_",
       "Заголовок жирный цитата ячейка код курсив"},
      {"dash, exclamation and tilde stay", "a - b! ~c", "a - b! ~c"},
      {"only marks and white space", " \t**##** \n | ` > _ [] () ", ""},
      {"Unicode white space", "\u00A0a\u2003\u3000b\u2028c\u0085", "a b c"},
      {"runs mix spaces and marks", "a * * *\n\n# b", "a b"},
      {"empty", "", ""},
  };
  // The case name is printed on failure, since several inputs look alike once their marks are
  // gone.
  for (const auto& c : cases) EXPECT_EQ(prepare_speech_text(c.input), c.spoken) << c.name;
}

// Each ill-formed byte sequence becomes one U+FFFD, and the separators after
// it are joined like any others.
TEST(PrepareSpeechText, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string spoken;
  } cases[] = {
      {"two-byte lead before a space", "a\xD0 b", "a\uFFFD b"},
      {"two-byte lead before two spaces", "a\xD0  b", "a\uFFFD b"},
      {"three-byte start before marks", "a \xE2\x82**b", "a \uFFFD b"},
      {"four-byte start before a heading", "\xF0\x9F\x98## x", "\uFFFD x"},
      {"lone continuation byte before a bar", "\x80|x", "\uFFFD x"},
      {"invalid lead before a trailing space", "текст \xD0 ", "текст \uFFFD"},
      {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "x\xED\xA0\x80", "x\uFFFD\uFFFD\uFFFD"},
      {"invalid lead inside a link label", "[\xD0](t) ok", "\uFFFD ok"},
  };
  for (const auto& c : cases) {
    const std::string spoken = prepare_speech_text(c.input);
    EXPECT_EQ(spoken, c.spoken) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(spoken)) << c.name;
  }
}

// The link leaves "ab", 2 characters, and 5,998 letters fill the limit of 6,000 exactly, so "tail"
// falls off. The letters take two bytes each, so a cut that counted bytes would stop near the
// middle.
TEST(PrepareSpeechText, CutsAtSixThousandCharactersAfterTheLinkPass) {
  // The link's long target goes first, so the cut counts only what is left.
  std::string input = "[ab](" + std::string(10000, 'x') + ")";
  for (int i = 0; i < 5998; ++i) input += "я";
  input += "tail";
  const std::string spoken = prepare_speech_text(input);
  EXPECT_EQ(text::scalar_count(spoken), kMaxSpeechScalars);
  EXPECT_EQ(spoken.rfind("abя", 0), 0u);
  // No "t" shows that the tail was cut, and no "x" that the link target was dropped whole.
  EXPECT_EQ(spoken.find('t'), std::string::npos);
  EXPECT_EQ(spoken.find('x'), std::string::npos);
}

// The cut at 6,000 keeps 5,999 letters and one space, which trimming then removes. Joining and
// trimming first would give 6,001 characters, and the cut would then leave a space at the end.
TEST(PrepareSpeechText, CutComesBeforeSpacesAreJoinedAndTrimmed) {
  std::string input(5999, 'a');
  input += "      b";
  EXPECT_EQ(prepare_speech_text(input), std::string(5999, 'a'));
}

TEST(PrepareSpeechText, ManyBracketsStayLinear) {
  // Each "[" without a "]" after it must not rescan the rest of the text.
  std::string input(400000, '[');
  EXPECT_EQ(prepare_speech_text(input), "");
  std::string pairs;
  for (int i = 0; i < 100000; ++i) pairs += "[a](";
  // No ")" anywhere: every "[" stays; 6,000 characters hold 1,500 of the groups.
  std::string expected = "a";
  // The cut keeps 6,000 / 4 = 1,500 groups of "[a](". Their brackets act as separators, which
  // leaves 1,500 letters with single spaces between them.
  for (int i = 1; i < 1500; ++i) expected += " a";
  EXPECT_EQ(prepare_speech_text(pairs), expected);
}

}  // namespace
}  // namespace velmora
