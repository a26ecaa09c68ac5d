// Decoding of a command's page arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/invoke.h"
#include "core/json.h"
#include "core/result.h"

namespace velmora {

// Decodes the page arguments of one command with the dispatcher's texts:
// "invalid args `<key>` for command `<command>`: <cause>".
class CommandArgs {
 public:
  explicit CommandArgs(const Invocation& invocation) : inv_(invocation) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // A required value handed to `decode`, whose error text becomes the cause.
  template <class T>
  Result<T> decode(std::string_view key,
                   const std::function<Result<T>(const json::Value&)>& decode) const;

  std::string invalid(std::string_view key, std::string_view cause) const;
  std::string missing(std::string_view key) const;
  // nullptr with the error filled when absent or the payload is raw bytes.
  const json::Value* required(std::string_view key, std::string& error) const;
  const json::Value* optional(std::string_view key, std::string& error) const;

 private:
  const Invocation& inv_;
};

template <class T>
Result<T> CommandArgs::decode(std::string_view key,
                              const std::function<Result<T>(const json::Value&)>& decode) const {
  std::string error;
  const json::Value* v = required(key, error);
  if (!v) return make_error(error);
  Result<T> r = decode(*v);
  if (!r) return make_error(invalid(key, r.error()));
  return r;
}

}  // namespace velmora
