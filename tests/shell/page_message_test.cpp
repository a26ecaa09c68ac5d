// The page bridge's calls as the shell reads them: the key is compared
// before anything else, the command name and the page's arguments are read
// with the program's JSON reader, and each failure has its own text.
#include "shell/page_message.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

constexpr char kKey[] = "00112233445566778899aabbccddeeff";

// Builds the fixed head {"key":"<kKey>","cmd": and appends `rest`, so a caller supplies the
// command value, the other fields and the closing brace.
std::string message(const std::string& rest) {
  return std::string(R"({"key":")") + kKey + R"(","cmd":)" + rest;
}

TEST(PageMessage, OnlyTheBridgesOwnHeadAndKeyAreTaken) {
  const std::string ok = message(R"("get_model_status","raw":false,"args":{}})");
  EXPECT_TRUE(from_page_bridge(ok, kKey));
  // Only the last digit differs from kKey, so a comparison that stopped early would let it
  // through.
  EXPECT_FALSE(from_page_bridge(ok, "00112233445566778899aabbccddeefe"));
  EXPECT_FALSE(from_page_bridge(ok, ""));
  // A million open brackets would be deep nesting for a parser; the text is refused because its
  // head is wrong.
  EXPECT_FALSE(from_page_bridge(std::string(1'000'000, '['), kKey));
  EXPECT_FALSE(from_page_bridge(R"({"key":")" + std::string(kKey), kKey));
  // The head is matched byte for byte: one space after the brace is enough to fail, and so is the
  // key in second place on the next line.
  EXPECT_FALSE(from_page_bridge(R"({ "key":")" + std::string(kKey) + R"(","cmd":"x")", kKey));
  EXPECT_FALSE(from_page_bridge(R"({"cmd":"x","key":")" + std::string(kKey) + R"("})", kKey));
}

TEST(PageMessage, ReadsTheCommandTheRawFlagAndTheArguments) {
  auto call =
      read_page_call(message(R"("a\"b|\ud83d","raw":false,"args":{"text":"x\udc00"}})"), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "a\"b|\uFFFD");
  EXPECT_FALSE(call->raw_bytes);
  ASSERT_TRUE(call->args.is_object());
  EXPECT_EQ(call->args.find("text")->string, "x\uFFFD");

  auto raw = read_page_call(message(R"("save_profile","raw":true,"args":{}})"), kKey);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_TRUE(raw->raw_bytes);
}

TEST(PageMessage, FailuresSayWhatCouldNotBeRead) {
  // Both uses of this text fail at the 129th open level. Bare, that is bracket 129, column 129.
  // Inside {"a":1,"b": the object is level one and takes 11 columns, so bracket 128 fails at
  // column 139.
  const std::string deep(129, '[');
  struct Case {
    // Columns in the errors count from the start of the command or arguments text, not of the
    // message: in "a<tab>b" the tab is column 3.
    std::string rest, error;
  } cases[] = {
      {R"(5,"raw":false,"args":{}})", "invalid call: the command name is missing"},
      {R"("never closed)", "invalid call: the command name is missing"},
      {"\"a\tb\",\"raw\":false,\"args\":{}}",
       "invalid call: the command name cannot be read: parse error at line 1, column 3: syntax "
       "error while parsing value - invalid string: control character U+0009 (HT) must be "
       "escaped to \\u0009 or \\t; last read: '\"a<U+0009>'"},
      {R"("x","raw":1,"args":{}})", "invalid call: the message is not in the bridge's form"},
      {R"("x","raw":false,"args":)", "invalid call: the message is not in the bridge's form"},
      // Without its closing brace, the envelope takes the arguments' own.
      {R"("x","raw":false,"args":{})",
       "invalid args for command `x`: parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {R"("x","raw":false,"args":{"a":1,"b":)" + deep + "}",
       "invalid args `b` for command `x`: recursion limit exceeded at line 1 column 139"},
      {R"("x","raw":false,"args":)" + deep + "}",
       "invalid args for command `x`: recursion limit exceeded at line 1 column 129"},
      {R"("x","raw":false,"args":{"a":1} 2})",
       "invalid args for command `x`: parse error at line 1, column 9: syntax error while "
       "parsing value - unexpected number literal; expected end of input"},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(message(c.rest), kKey);
    // A message that is read by mistake yields "read", which matches no expected error, so the
    // case fails and prints its text.
    EXPECT_EQ(call ? std::string("read") : call.error(), c.error) << c.rest;
  }
}

}  // namespace
}  // namespace velmora
