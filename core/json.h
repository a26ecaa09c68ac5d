// Strict JSON reading (ordered members, repeated keys kept so that callers can
// refuse them) and small writing helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace velmora::json {

struct Value {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0.0;
  std::string string;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

// The deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON document; white space may follow it, nothing else. A
// document nested deeper than kMaxDepth is refused with "recursion limit
// exceeded at line L column C" (C: the byte of the bracket that goes past
// it), so no tree deeper than that is ever built. A lone UTF-16 surrogate
// escape reads as U+FFFD.
Result<Value> parse(std::string_view text);
// The same, and when the failure lies inside the value of a member of a
// top-level object, `failed_member` gets that member's key (else it is
// cleared).
Result<Value> parse(std::string_view text, std::string* failed_member);
// Reads the document as parse() does without keeping a tree: for a reader
// that builds its own from a text this check has accepted.
Status check(std::string_view text);

// "integer `5`", "string \"x\"", "map", "sequence", "null", "boolean `true`",
// "floating point `1.5`".
std::string describe(const Value& v);
// "invalid type: <describe(v)>, expected <expected>".
std::string invalid_type(const Value& v, std::string_view expected);

// Decoders with the reader's descriptions of what was expected.
Result<std::string> as_string(const Value& v);  // expected "a string"
Result<std::uint32_t> as_u32(const Value& v);   // expected "u32"
// A string or null (null gives an empty optional).
Result<std::pair<bool, std::string>> as_optional_string(const Value& v);

// Error texts of the reader for records.
std::string missing_field(std::string_view field);    // "missing field `x`"
std::string duplicate_field(std::string_view field);  // "duplicate field `x`"

// A JSON string literal for the text (invalid UTF-8 replaced by U+FFFD).
std::string quote(std::string_view s);

}  // namespace velmora::json
