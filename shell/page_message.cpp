/*
 * Recognises and unpacks the messages that the page bridge posts. from_page_bridge compares the
 * opening bytes and the key without parsing; read_page_call then shortens a view from the left
 * past the command name and raw flag, drops the closing brace, and parses what remains as the
 * arguments. The text between the parsed pieces must match the constants byte for byte, so spacing
 * and member order here and in the bridge have to change together.
 */
#include "shell/page_message.h"

namespace velmora {

namespace {

constexpr std::string_view kKeyStart = R"({"key":")";
constexpr std::string_view kKeyEnd = R"(","cmd":)";
constexpr std::string_view kRawTrue = R"(,"raw":true,"args":)";
constexpr std::string_view kRawFalse = R"(,"raw":false,"args":)";

// The length of the JSON string literal at the start of `text`, or 0 when it
// is not closed.
std::size_t string_literal_length(std::string_view text) {
  // Starts after the opening quote and skips the character behind each backslash, so an escaped
  // quote does not end the literal: "a\"b" gives 6.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return 0;
}

}  // namespace

bool from_page_bridge(std::string_view message, std::string_view key) {
  // The size test comes first because substr throws when its start lies past the end.
  return !key.empty() && message.size() >= kKeyStart.size() + key.size() + kKeyEnd.size() &&
         message.substr(0, kKeyStart.size()) == kKeyStart &&
         message.substr(kKeyStart.size(), key.size()) == key &&
         message.substr(kKeyStart.size() + key.size(), kKeyEnd.size()) == kKeyEnd;
}

Result<PageCall> read_page_call(std::string_view message, std::string_view key) {
  // Relies on from_page_bridge having accepted this message with the same key; a shorter message
  // would make substr throw.
  std::string_view rest = message.substr(kKeyStart.size() + key.size() + kKeyEnd.size());
  const std::size_t name_length =
      rest.empty() || rest.front() != '"' ? 0 : string_literal_length(rest);
  if (name_length == 0) return make_error("invalid call: the command name is missing");
  auto name = json::parse(rest.substr(0, name_length));
  if (!name) return make_error("invalid call: the command name cannot be read: " + name.error());
  PageCall call;
  call.command = std::move(name->string);
  rest.remove_prefix(name_length);

  if (rest.starts_with(kRawTrue)) {
    call.raw_bytes = true;
    rest.remove_prefix(kRawTrue.size());
  } else if (rest.starts_with(kRawFalse)) {
    rest.remove_prefix(kRawFalse.size());
  } else {
    return make_error("invalid call: the message is not in the bridge's form");
  }
  if (!rest.ends_with('}'))
    return make_error("invalid call: the message is not in the bridge's form");
  // This brace closes the whole message, not the arguments, and would make them unparsable.
  rest.remove_suffix(1);

  std::string member;
  auto args = json::parse(rest, &member);
  if (!args) {
    return make_error("invalid args " + (member.empty() ? std::string() : "`" + member + "` ") +
                      "for command `" + call.command + "`: " + args.error());
  }
  call.args = std::move(*args);
  return call;
}

}  // namespace velmora
