#include "core/json.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmora::json {

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// Builds a Value tree that keeps members in order, repeated keys included.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;

  bool null() override { return add(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Value v;
    v.kind = Value::Kind::Int;
    v.integer = n;
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.kind = Value::Kind::UInt;
    v.unsigned_integer = n;
    return add(std::move(v));
  }
  bool number_float(number_float_t f, const string_t&) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.floating = f;
    return add(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.kind = Value::Kind::String;
    v.string = std::move(s);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Object;
    return open(std::move(v));
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Array;
    return open(std::move(v));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto p = error.find("] "); p != std::string::npos) error = error.substr(p + 2);
    return false;
  }

 private:
  std::vector<Value*> stack_;
  std::vector<std::string> keys_;
  std::string pending_key_;
  bool have_root_ = false;

  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      have_root_ = true;
      return &root;
    }
    Value* parent = stack_.back();
    if (parent->kind == Value::Kind::Object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(v));
      return &parent->members.back().second;
    }
    parent->items.push_back(std::move(v));
    return &parent->items.back();
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::string format_float(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest form that reads back the same.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return make_error(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Value::Kind::Int:
      return "integer `" + std::to_string(v.integer) + "`";
    case Value::Kind::UInt:
      return "integer `" + std::to_string(v.unsigned_integer) + "`";
    case Value::Kind::Float:
      return "floating point `" + format_float(v.floating) + "`";
    case Value::Kind::String:
      return "string " + quote(v.string);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> as_string(const Value& v) {
  if (v.kind != Value::Kind::String) return make_error(invalid_type(v, "a string"));
  return v.string;
}

Result<std::uint32_t> as_u32(const Value& v) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (v.kind == Value::Kind::UInt) {
    if (v.unsigned_integer > max)
      return make_error("invalid value: " + describe(v) + ", expected u32");
    return static_cast<std::uint32_t>(v.unsigned_integer);
  }
  if (v.kind == Value::Kind::Int) {
    if (v.integer < 0 || static_cast<std::uint64_t>(v.integer) > max)
      return make_error("invalid value: " + describe(v) + ", expected u32");
    return static_cast<std::uint32_t>(v.integer);
  }
  return make_error(invalid_type(v, "u32"));
}

Result<std::pair<bool, std::string>> as_optional_string(const Value& v) {
  if (v.kind == Value::Kind::Null) return std::pair<bool, std::string>{false, {}};
  if (v.kind != Value::Kind::String) return make_error(invalid_type(v, "a string"));
  return std::pair<bool, std::string>{true, v.string};
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string quote(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::json
