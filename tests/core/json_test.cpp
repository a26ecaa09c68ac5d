#include "core/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace velmora::json {
namespace {

TEST(JsonParse, KeepsMembersInOrderWithRepeats) {
  auto v = parse(R"({"b":1,"a":"x","b":null})");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[2].first, "b");
  EXPECT_TRUE(v->members[2].second.is_null());
}

TEST(JsonParse, AllowsTrailingWhiteSpaceOnly) {
  EXPECT_TRUE(parse("{} \n\t").ok());
  EXPECT_FALSE(parse("{} x").ok());
  EXPECT_FALSE(parse("").ok());
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Documents nested up to the limit are read; one level more is refused at the
// bracket that goes past it, however deep the rest goes, and no tree of that
// depth is built or torn down.
TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::string name, doc;
    std::string error;  // empty: accepted
  } cases[] = {
      {"arrays at the limit", nested_arrays(kMaxDepth), ""},
      {"arrays one level deeper", nested_arrays(kMaxDepth + 1),
       "recursion limit exceeded at line 1 column 129"},
      {"a million arrays", nested_arrays(1'000'000),
       "recursion limit exceeded at line 1 column 129"},
      {"a million unclosed arrays", std::string(1'000'000, '['),
       "recursion limit exceeded at line 1 column 129"},
      {"objects one level deeper",
       [] {
         std::string s;
         for (std::size_t i = 0; i <= kMaxDepth; ++i) s += R"({"a":)";
         return s + "1" + std::string(kMaxDepth + 1, '}');
       }(),
       "recursion limit exceeded at line 1 column 641"},
      // Brackets inside strings do not count, nor do levels already closed.
      {"deep sibling after a shallow one",
       "[\"[[[[\",\n" + nested_arrays(kMaxDepth - 1) + ",\n " + nested_arrays(kMaxDepth) + "]",
       "recursion limit exceeded at line 3 column 129"},
      {"siblings at the limit",
       "[" + nested_arrays(kMaxDepth - 1) + "," + nested_arrays(kMaxDepth - 1) + "]", ""},
      // A syntax error before the limit is reported as such.
      {"syntax error first", "[x" + nested_arrays(kMaxDepth + 1) + "]",
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       "last read: '[x'"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(v.ok()) << c.name << ": " << v.error();
    } else {
      EXPECT_EQ(v ? std::string("accepted") : v.error(), c.error) << c.name;
    }
  }
}

// A lone UTF-16 surrogate escape is read as U+FFFD; pairs stay characters.
TEST(JsonParse, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    std::string doc, text;
  } cases[] = {
      {R"("a\ud83db")", "a\uFFFDb"},
      {R"("\ude00")", "\uFFFD"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\uD83D\uDE00")", "\U0001F600"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then plain letters
      {R"("\\\ud83d")", "\\\uFFFD"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_TRUE(v.ok()) << c.doc << ": " << v.error();
    EXPECT_EQ(v->string, c.text) << c.doc;
  }
  auto in_object = parse(R"({"k\udc00":["\ud800"]})");
  ASSERT_TRUE(in_object.ok()) << in_object.error();
  EXPECT_EQ(in_object->members[0].first, "k\uFFFD");
  EXPECT_EQ(in_object->members[0].second.items[0].string, "\uFFFD");
  // Broken escapes are still errors.
  EXPECT_FALSE(parse(R"("\ud83")").ok());
  EXPECT_FALSE(parse(R"("\ud83d\u")").ok());
}

// Readers of a document of named parts (the page's command arguments) learn
// which top-level member could not be read.
TEST(JsonParse, NamesTheTopLevelMemberThatFailed) {
  struct Case {
    std::string doc, member;
  } cases[] = {
      {R"({"a":1,"b":)" + nested_arrays(kMaxDepth), "b"},
      {R"({"a":[1,x]})", "a"},
      {R"({"a":{"b":x}})", "a"},
      {R"({"a":1 x})", ""},
      {R"({"a":1,"b":2}x)", ""},
      {nested_arrays(kMaxDepth + 1), ""},
  };
  for (const auto& c : cases) {
    std::string member = "stale";
    auto v = parse(c.doc, &member);
    EXPECT_FALSE(v.ok()) << c.doc;
    EXPECT_EQ(member, c.member) << c.doc;
  }
  std::string member = "stale";
  EXPECT_TRUE(parse(R"({"a":[1]})", &member).ok());
  EXPECT_EQ(member, "");
}

TEST(JsonCheck, ReadsLikeParseWithoutATree) {
  EXPECT_TRUE(check(R"({"a":["\ud800"]})").ok());
  EXPECT_TRUE(check(nested_arrays(kMaxDepth)).ok());
  auto deep = check(nested_arrays(1'000'000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_FALSE(check("{} x").ok());
}

TEST(JsonDescribe, NamesWhatWasExpected) {
  struct Case {
    std::string doc, expected_error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected a string"},
      {"{}", "invalid type: map, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_TRUE(v.ok());
    auto s = as_string(*v);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected_error);
  }
}

TEST(JsonU32, ChecksRange) {
  struct Case {
    std::string doc;
    bool ok;
    std::string error;
  } cases[] = {
      {"0", true, ""},
      {"4294967295", true, ""},
      {"4294967296", false, "invalid value: integer `4294967296`, expected u32"},
      {"-1", false, "invalid value: integer `-1`, expected u32"},
      {"2.5", false, "invalid type: floating point `2.5`, expected u32"},
      {"\"7\"", false, "invalid type: string \"7\", expected u32"},
  };
  for (const auto& c : cases) {
    auto r = as_u32(*parse(c.doc));
    EXPECT_EQ(r.ok(), c.ok) << c.doc;
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(JsonQuote, EscapesControlCharactersAndQuotes) {
  EXPECT_EQ(quote("a\"b\nc"), R"("a\"b\nc")");
  EXPECT_EQ(quote("да"), "\"да\"");
  EXPECT_EQ(quote(std::string("\x01\x7F\\\0", 4)), R"("\u0001)"
                                                   "\x7F"
                                                   R"(\\\u0000")");
  EXPECT_EQ(quote("data:audio/wav;base64,UklGRg+/="), "\"data:audio/wav;base64,UklGRg+/=\"");
}

// The library's own quoting of the whole text, invalid UTF-8 replaced.
std::string whole_text_quote(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonQuote, ReplacesInvalidUtf8AsTheLibraryDoesForTheWholeText) {
  const std::vector<std::string> cases = {
      "",
      "\xD0",              // a character cut at the end
      "\xD0x",             // ... before a plain byte
      "\xE2\x82\xD0\xB4",  // ... before a whole character
      "\xE2\x82\n",        // ... before an escape
      "a\x80"
      "b\xBF\xBF",                                   // lone continuation bytes
      "\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",      // overlong forms
      "\xED\xA0\x80\xED\xBF\xBF \xED\x9F\xBF",       // surrogates; U+D7FF is whole
      "\xF4\x90\x80\x80 \xF4\x8F\xBF\xBF \xF5\x80",  // beyond U+10FFFF; U+10FFFF is whole
      "\xF0\x9F\x98 \xF0\x9F\x98\x80\xF0",           // a cut emoji, an emoji, a lead alone
      "\xFE\xFF\xC1\xBF\xE0\x9F\xBF",                // never valid
      "ok\"\\\t\xD0\xB4\xD0\"\xD0\\\xE2\x82\xAC\x1F",
  };
  for (const std::string& c : cases)
    EXPECT_EQ(quote(c), whole_text_quote(c)) << testing::PrintToString(c);

  // Random texts of the bytes where decoding can go wrong.
  const std::string alphabet =
      std::string(
          "aZ \"\\\n\x01\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF4\xF5\xFF") +
      '\0';
  std::mt19937 random(20);
  for (int n = 0; n < 20000; ++n) {
    std::string s(random() % 12, ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(quote(s), whole_text_quote(s)) << testing::PrintToString(s);
  }
  // Each byte that is not plain ASCII at each place in a long plain text.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string s(24, 'Q');
      s[at] = static_cast<char>(b);
      ASSERT_EQ(quote(s), whole_text_quote(s)) << testing::PrintToString(s);
    }
  }
}

}  // namespace
}  // namespace velmora::json
