#include "core/json.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace velmora::json
