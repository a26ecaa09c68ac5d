/*
 * Turns a command's page arguments into typed values or error texts. optional() is the lookup
 * beneath all the others: required() adds the missing-key error, string() and u32() reach it
 * through decode(), and the optional_ variants call it directly. The object only refers to the
 * invocation, which must outlive it.
 */
#include "app/command_args.h"

namespace velmora {

std::string CommandArgs::invalid(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + inv_.command +
         "`: " + std::string(cause);
}

std::string CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + inv_.command + " missing required key " + std::string(key));
}

const json::Value* CommandArgs::optional(std::string_view key, std::string& error) const {
  if (inv_.raw_bytes_payload) {
    error = invalid(key, "command " + inv_.command + " expected a value for key " +
                             std::string(key) + " but the IPC call used a bytes payload");
    return nullptr;
  }
  // Clearing the text lets callers tell the two nullptr cases apart: an empty error means the key
  // is absent, a filled one means the payload cannot hold keys.
  error.clear();
  return inv_.args.is_object() ? inv_.args.find(key) : nullptr;
}

const json::Value* CommandArgs::required(std::string_view key, std::string& error) const {
  const json::Value* v = optional(key, error);
  // An error already set for a bytes payload is kept and not replaced by the missing-key text.
  if (!v && error.empty()) error = missing(key);
  return v;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  return decode<std::string>(key, json::as_string);
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
  return decode<std::uint32_t>(key, json::as_u32);
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
  std::string error;
  const json::Value* v = optional(key, error);
  if (!error.empty()) return make_error(error);
  // An absent key and an explicit null both succeed with no value; a present value that does not
  // decode is still an error.
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  auto r = json::as_u32(*v);
  if (!r) return make_error(invalid(key, r.error()));
  return std::optional<std::uint32_t>(*r);
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  std::string error;
  const json::Value* v = optional(key, error);
  if (!error.empty()) return make_error(error);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = json::as_string(*v);
  if (!r) return make_error(invalid(key, r.error()));
  return std::optional<std::string>(std::move(*r));
}

}  // namespace velmora
