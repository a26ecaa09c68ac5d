// One chat turn as the page sends it, and its decoding from the invoke payload.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velmora {

struct ChatMessage {
  std::string role;     // "user", "assistant", "system" or any other text, passed on unchanged
  std::string content;  // the turn's text
};

inline bool operator==(const ChatMessage& a, const ChatMessage& b) {
  return a.role == b.role && a.content == b.content;
}

// One message: an object with the string keys `role` and `content` (other
// keys ignored, a repeated key an error) or a two-element array [role, content].
// Error texts follow the JSON reader's style, e.g. "missing field `content`",
// "invalid length 1, expected struct ChatMessage with 2 elements".
Result<ChatMessage> decode_chat_message(const json::Value& v);

// An array of messages; anything else is "invalid type: ..., expected a sequence".
Result<std::vector<ChatMessage>> decode_chat_messages(const json::Value& v);

}  // namespace velmora
