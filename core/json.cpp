#include "core/json.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace velmora::json {

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// Builds a Value tree that keeps members in order, repeated keys included.
// Arrays and objects deeper than kMaxDepth stop the reading, so the tree
// (torn down recursively) stays shallow; without `keep`, nothing is built.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(bool keep) : keep_(keep) {}

  Value root;
  std::string error;
  // Containers opened so far; on a refusal, the last is the one too deep.
  std::size_t opened = 0;
  bool too_deep = false;
  // The key of the top-level member whose value is being read, if any.
  std::optional<std::string> open_member;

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
    if (keep_) v.string = std::move(s);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Object;
    return open(std::move(v));
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && root_is_object_) open_member = k;
    if (keep_) pending_key_ = std::move(k);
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
  bool keep_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;

  // Puts the value into its parent and onto the stack of open values.
  void place(Value v) {
    if (depth_ == 0) {
      root_is_object_ = v.kind == Value::Kind::Object;
      if (keep_) {
        root = std::move(v);
        stack_.push_back(&root);
      }
      return;
    }
    if (!keep_) return;
    Value* parent = stack_.back();
    Value* placed;
    if (parent->kind == Value::Kind::Object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(v));
      placed = &parent->members.back().second;
    } else {
      parent->items.push_back(std::move(v));
      placed = &parent->items.back();
    }
    stack_.push_back(placed);
  }
  bool add(Value v) {
    place(std::move(v));
    if (keep_) stack_.pop_back();
    if (depth_ == 1) open_member.reset();
    return true;
  }
  bool open(Value v) {
    ++opened;
    if (depth_ == kMaxDepth) {
      too_deep = true;
      return false;
    }
    place(std::move(v));
    ++depth_;
    return true;
  }
  bool close() {
    if (keep_) stack_.pop_back();
    if (--depth_ == 1) open_member.reset();
    return true;
  }
};

// The offset of the `n`-th bracket that opens an array or object (1-based),
// in a text that is valid JSON up to it.
std::size_t offset_of_opening(std::string_view text, std::size_t n) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if ((c == '[' || c == '{') && --n == 0) {
      return i;
    }
  }
  return text.size();
}

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at `at`, or -1 when there is none.
long escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int h = hex_value(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The text with every \uXXXX escape of a lone UTF-16 surrogate written as
// \uFFFD (the same length, so positions stay), or nothing when it has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 2)) {
    // A backslash escaped by the one before it starts no escape.
    std::size_t before = 0;
    while (before < at && text[at - before - 1] == '\\') ++before;
    if (before % 2 != 0) continue;
    const long unit = escape_unit(text, at);
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit <= 0xDBFF) {
      const long next = escape_unit(text, at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 6;  // a pair; go on after its second half
        continue;
      }
    }
    if (!mended) mended.emplace(text);
    mended->replace(at + 2, 4, "FFFD");
  }
  return mended;
}

Result<Value> read(std::string_view text, bool keep, std::string* failed_member) {
  if (failed_member) failed_member->clear();
  const std::optional<std::string> mended = mend_lone_surrogates(text);
  const std::string_view input = mended ? std::string_view(*mended) : text;
  TreeBuilder builder(keep);
  bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (ok) return std::move(builder.root);
  if (failed_member && builder.open_member) *failed_member = *builder.open_member;
  if (builder.too_deep)
    return make_error("recursion limit exceeded at " +
                      position_text(input, offset_of_opening(input, builder.opened)));
  return make_error(builder.error.empty() ? "invalid JSON" : builder.error);
}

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
  return read(text, true, nullptr);
}

Result<Value> parse(std::string_view text, std::string* failed_member) {
  return read(text, true, failed_member);
}

Status check(std::string_view text) {
  auto r = read(text, false, nullptr);
  if (!r) return std::move(r).take_error();
  return {};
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

namespace {

// ASCII but control characters, the quote and the backslash: written as it is.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The length of the well-formed multi-byte UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - at < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  return n;
}

// True when one of the eight bytes of `w` is not plain.
bool any_not_plain(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  return (w & highs) != 0 || ((w - ones * 0x20) & ~w & highs) != 0 || has_zero(w ^ (ones * '"')) ||
         has_zero(w ^ (ones * '\\'));
}

// The end of the run of bytes from `at` that are written as they are: plain
// bytes (eight at a time) and whole characters.
std::size_t verbatim_end(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    std::uint64_t w;
    if (s.size() - at >= 8 && (std::memcpy(&w, s.data() + at, 8), !any_not_plain(w))) {
      at += 8;
    } else if (plain(static_cast<unsigned char>(s[at]))) {
      ++at;
    } else if (std::size_t n = utf8_sequence(s, at); n > 0) {
      at += n;
    } else {
      break;
    }
  }
  return at;
}

// The escape of an ASCII byte that is not plain, as the library writes it.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
}

}  // namespace

// Plain bytes and whole characters are copied as they are, and quotes,
// backslashes and control characters escaped as the library escapes them;
// only a stretch of invalid UTF-8 goes through the library, on its own. The
// library takes up its decoding afresh after an ASCII byte or a whole
// character and replaces an unfinished sequence alike whether such a byte or
// the end follows, so the result is exactly the library's for the whole text,
// without its pass per byte over a long plain text such as a data URL.
std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t end = verbatim_end(s, i);
    out.append(s.substr(i, end - i));
    i = end;
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      append_escape(out, static_cast<unsigned char>(s[i++]));
      continue;
    }
    while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80 &&
           utf8_sequence(s, end) == 0)
      ++end;
    const std::string replaced =
        nlohmann::json(std::string(s.substr(i, end - i)))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.append(replaced, 1, replaced.size() - 2);
    i = end;
  }
  out += '"';
  return out;
}

}  // namespace velmora::json
