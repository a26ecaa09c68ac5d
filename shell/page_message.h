// The calls that the page bridge posts. The bridge writes each one as
//   {"key":"<key>","cmd":<command name>,"raw":<true|false>,"args":<arguments>}
// with the per-run key first, so that a message from anywhere else is told
// apart by one comparison, before anything in it is read; the page's own
// arguments come last and are read as a document of their own.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace velmora {

struct PageCall {
  std::string command;
  bool raw_bytes = false;  // the page passed raw bytes; `args` is then empty
  json::Value args;
};

// True when the message starts as the bridge writes it, with this key.
bool from_page_bridge(std::string_view message, std::string_view key);

// Reads a message that from_page_bridge accepted. The error is the text the
// page gets: "invalid call: ..." for a message not in the bridge's form, and
// "invalid args `<key>` for command `<command>`: <cause>" for arguments that
// cannot be read.
Result<PageCall> read_page_call(std::string_view message, std::string_view key);

}  // namespace velmora
