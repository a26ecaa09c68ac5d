/*
 * Turns parsed JSON into chat messages, with no partial results: the list decoder calls the
 * single-message decoder per item, which picks the object or the array form by the value's type.
 * Failures travel up as error texts, unchanged.
 */
#include "chat/chat_message.h"

#include <optional>

namespace velmora {

namespace {

constexpr const char* kStructName = "struct ChatMessage";
constexpr const char* kStructWithTwo = "struct ChatMessage with 2 elements";

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Result<ChatMessage> from_object(const json::Value& v) {
  std::optional<std::string> role, content;
  for (const auto& [key, value] : v.members) {
    std::optional<std::string>* field = nullptr;
    if (key == "role") field = &role;
    if (key == "content") field = &content;
    if (!field) continue;  // unknown keys are skipped whatever their value
    // Checked before the value's type, so a second `role` is reported as a duplicate even when it
    // holds a number.
    if (*field) return make_error(json::duplicate_field(key));
    auto s = json::as_string(value);
    if (!s) return std::move(s).take_error();
    *field = std::move(*s);
  }
  if (!role) return make_error(json::missing_field("role"));
  if (!content) return make_error(json::missing_field("content"));
  return ChatMessage{std::move(*role), std::move(*content)};
}

Result<ChatMessage> from_array(const json::Value& v) {
  const auto& items = v.items;
  if (items.empty()) return make_error(invalid_length(0, kStructWithTwo));
  // Element 0 is decoded before the length is checked: [5] fails on the type of 5, while ["user"]
  // gives "invalid length 1".
  auto role = json::as_string(items[0]);
  if (!role) return std::move(role).take_error();
  if (items.size() < 2) return make_error(invalid_length(1, kStructWithTwo));
  auto content = json::as_string(items[1]);
  if (!content) return std::move(content).take_error();
  // Checked last, so ["user", "hi", "x"] gives "invalid length 3, expected fewer elements in
  // array".
  if (items.size() > 2) return make_error(invalid_length(items.size(), "fewer elements in array"));
  return ChatMessage{std::move(*role), std::move(*content)};
}

}  // namespace

Result<ChatMessage> decode_chat_message(const json::Value& v) {
  if (v.is_object()) return from_object(v);
  if (v.is_array()) return from_array(v);
  return make_error(json::invalid_type(v, kStructName));
}

Result<std::vector<ChatMessage>> decode_chat_messages(const json::Value& v) {
  if (!v.is_array()) return make_error(json::invalid_type(v, "a sequence"));
  std::vector<ChatMessage> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto m = decode_chat_message(item);
    // The first bad message fails the whole list; an empty array gives an empty list.
    if (!m) return std::move(m).take_error();
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace velmora
