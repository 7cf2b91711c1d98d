/*
 * Reads JSON in two ways: TextCursor walks raw text, checking grammar and UTF-8 as it goes, and
 * ValueCursor looks at an already parsed Json value. Both report the same Kind and Number types
 * and describe values through the same helpers, so messages read alike from either source.
 * TextCursor keeps its place in pos_ and its nesting level in depth_; peek leaves the value in
 * place, while the reading methods move past it. The free functions at the top build the wording
 * of error messages and narrow doubles to floats.
 */
#include "core/json_cursor.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace bfx_core::json {

namespace {

// to_chars writes the shortest digits that read back as the same double, which for 1.0 is just
// "1". The ".0" is added so the message still looks like a floating point value. An 'e' marks an
// exponent, as in "1e+30", and an 'n' occurs in both "inf" and "nan", so none of those get the
// suffix.
std::string shortest(double d) {
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string s(buffer, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Kind::Integer:
      return fmt::format("integer `{}`", n.i);
    case Kind::Unsigned:
      return fmt::format("integer `{}`", n.u);
    default:
      return "floating point `" + shortest(n.d) + "`";
  }
}

// The {:?} form quotes the text and escapes quotes and control characters, so a string with a line
// break stays on one line in a message.
std::string describe_string(std::string_view s) { return fmt::format("string {:?}", s); }

float narrow_to_f32(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on a double
  // rounds to infinity (the largest float's last bit is odd).
  constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;
  // NaN makes every comparison below false, so it is settled first and always gives the same quiet
  // NaN, whatever sign or payload came in.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  // Converting a double outside the float range is undefined behaviour in C++, so the cast is
  // reached only by values within ±kMax. For example 3.4028235e38 lies above kMax but below the
  // halfway point, so it becomes the largest float rather than infinity.
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

// No names give an empty string, one gives `a`, two give `a` or `b`, and three give one of `a`,
// `b`, `c`.
std::string variant_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string unknown_variant_text(std::string_view word, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(word) + "`, expected " + variant_list(names);
}

std::string length_text(std::size_t found, std::string_view name, std::size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", found, name, fields,
                     fields == 1 ? "" : "s");
}

// ---- TextCursor ----

void TextCursor::fail_at(std::string message, Mark at) const {
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t end = std::min(at.offset, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  throw ReadFailure{fmt::format("{} at line {} column {}", message, line, column)};
}

void TextCursor::malformed(std::string_view what) const { fail(std::string(what)); }

// Accepts just the four whitespace bytes JSON allows. Running out of text is not an error here, so
// callers test at_end themselves.
void TextCursor::white() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

void TextCursor::open() {
  // The test comes before the increment, so a refused container leaves depth_ unchanged. Each
  // successful call needs a matching decrement when the container closes.
  if (depth_ >= kCursorMaxDepth) {
    malformed(fmt::format("arrays and objects nested deeper than {} levels", kCursorMaxDepth));
  }
  ++depth_;
}

// Leading whitespace is consumed but the value is not. Except for numbers, the first byte alone
// decides: "nul" is reported as Null, and the error appears only when null() or skip() reads the
// word.
Kind TextCursor::peek() {
  white();
  if (at_end()) malformed("end of text where a value was expected");
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      break;
  }
  const char c = text_[pos_];
  if (c == '-' || (c >= '0' && c <= '9')) {
    const std::size_t start = pos_;
    Number n;
    // A number's kind depends on the whole token: 1 is Unsigned, -1 is Integer, and 1.0 or 1e2 is
    // Float. It is scanned in full and pos_ is put back, so a badly formed number already fails in
    // peek.
    scan_number(&n);
    pos_ = start;
    return n.kind;
  }
  malformed("expected a value");
}

void TextCursor::literal(std::string_view word) {
  // substr shortens itself near the end of the text, so a cut-off word simply compares unequal.
  // What follows the word is not examined: "nullx" leaves "x" for the next read to reject.
  if (text_.substr(pos_, word.size()) != word) malformed("expected a value");
  pos_ += word.size();
}

void TextCursor::null() {
  white();
  literal("null");
}

bool TextCursor::boolean() {
  white();
  if (!at_end() && text_[pos_] == 't') {
    literal("true");
    return true;
  }
  // Whatever does not begin with 't' must spell "false", so the end of the text or a value of
  // another type fails here.
  literal("false");
  return false;
}

// Checks the JSON grammar first, moving pos_ past the token, and converts afterwards. A null out
// asks for the check alone, which is how skip() passes over numbers.
void TextCursor::scan_number(Number* out) {
  const std::size_t start = pos_;
  const auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (!digit()) malformed("invalid number");
  // A leading zero stands alone. In "01" the token ends after the 0, and the 1 is left for the
  // next step to refuse.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (!digit()) malformed("invalid number");
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) malformed("invalid number");
    while (digit()) ++pos_;
  }
  if (!out) return;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Negative integers go to int64 and the rest to uint64. One that does not fit falls through to
  // Float instead of failing: 18446744073709551616, one above the uint64 maximum, becomes about
  // 1.8446744073709552e19.
  if (integer) {
    if (negative) {
      std::int64_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc{}) {
        out->kind = Kind::Integer;
        out->i = i;
        return;
      }
    } else {
      std::uint64_t u = 0;
      if (std::from_chars(first, last, u).ec == std::errc{}) {
        out->kind = Kind::Unsigned;
        out->u = u;
        return;
      }
    }
  }
  out->kind = Kind::Float;
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtod gives ±HUGE_VAL or 0.
    const std::string copy(first, last);
    d = std::strtod(copy.c_str(), nullptr);
  }
  out->d = d;
}

Number TextCursor::number() {
  white();
  Number n;
  scan_number(&n);
  return n;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `p`, 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(p);
  // Includes the bounds check, so the second byte is read directly below only after cont has
  // confirmed it exists.
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only begin overlong forms, so the range starts at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(p + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(p + 1) || !cont(p + 2)) return 0;
    // After E0, a second byte under A0 would be an overlong form; after ED, one above 9F would
    // encode a surrogate. Both are invalid UTF-8.
    if (c == 0xE0 && b(p + 1) < 0xA0) return 0;
    if (c == 0xED && b(p + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(p + 1) || !cont(p + 2) || !cont(p + 3)) return 0;
    // The same idea for four bytes: F0 followed by less than 90 is overlong, and F4 followed by
    // more than 8F lies beyond U+10FFFF.
    if (c == 0xF0 && b(p + 1) < 0x90) return 0;
    if (c == 0xF4 && b(p + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Encodes one code point as UTF-8, six bits to each trailing byte. U+00E9 takes the second branch
// and becomes C3 A9. Surrogates are not tested here; string_token rejects or combines them first.
void append_scalar(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Expects pos_ to be on the opening quote and leaves it after the closing one. Without escapes the
// result is a view straight into the text; with any escape it views scratch, so scratch must
// outlive the result and stay unmodified.
std::string_view TextCursor::string_token(std::string& scratch) {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  scratch.clear();
  std::size_t copied_to = start;  // bytes before this are in scratch (once escaped)
  while (true) {
    if (at_end()) malformed("end of text inside a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') break;
    if (c < 0x20) malformed("control character in a string");
    if (c >= 0x80) {
      const std::size_t n = utf8_length(text_, pos_);
      if (n == 0) malformed("invalid UTF-8 in a string");
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (!escaped) escaped = true;
    // Copies the plain run before the backslash in one go. For a\nb, "a" is copied here, the
    // newline is added by the switch, copied_to moves to "b", and the final append after the loop
    // picks up "b".
    scratch.append(text_.substr(copied_to, pos_ - copied_to));
    ++pos_;
    if (at_end()) malformed("end of text inside a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch += e;
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        const auto hex4 = [&]() -> std::uint32_t {
          if (pos_ + 4 > text_.size()) malformed("end of text inside an escape");
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_++]);
            if (h < 0) malformed("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) malformed("lone trailing surrogate in an escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") malformed("lone leading surrogate in an escape");
          pos_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) malformed("lone leading surrogate in an escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_scalar(scratch, cp);
        break;
      }
      default:
        malformed("invalid escape");
    }
    copied_to = pos_;
  }
  const std::size_t end = pos_;
  ++pos_;  // the closing quote
  if (!escaped) return text_.substr(start, end - start);
  scratch.append(text_.substr(copied_to, end - copied_to));
  return scratch;
}

void TextCursor::skip_string() {
  std::string scratch;
  (void)string_token(scratch);  // validated and dropped
}

std::string TextCursor::string() {
  white();
  std::string scratch;
  const std::string_view s = string_token(scratch);
  // Equal data pointers mean the view lies in scratch, which can then be returned without another
  // copy. Otherwise the bytes belong to the text and are copied out.
  if (s.data() == scratch.data()) return scratch;
  return std::string(s);
}

void TextCursor::skip() {
  white();
  // Iterative: a deep value never deepens the stack. Only the kind of each
  // open container is needed to match its closing bracket.
  std::vector<char> open_kinds;
  // True when a value must come next, false when a comma or closing bracket must. It is false only
  // while a container is open, which is what makes open_kinds.back() valid further down. For
  // [1,{}] the steps are: push '[', read 1, take the comma, open and close '{' at once, then ']'
  // empties the list and ends the loop.
  bool expect_value = true;
  for (;;) {
    white();
    if (at_end()) malformed("end of text inside a value");
    const char c = text_[pos_];
    if (expect_value) {
      if (c == '{' || c == '[') {
        open();
        open_kinds.push_back(c);
        ++pos_;
        white();
        // An empty container is closed here, straight after its opening. A closing bracket after a
        // comma does not get this treatment, so [1,] fails with "expected a value".
        if (!at_end() && text_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
          // Undoes the increment in open(), so depth_ ends a successful skip as it began.
          --depth_;
          open_kinds.pop_back();
          if (open_kinds.empty()) return;
          expect_value = false;
          continue;
        }
        // The first key and its colon are consumed now, leaving the loop to see only the value.
        // Later keys are handled at the comma.
        if (c == '{') {
          if (at_end() || text_[pos_] != '"') malformed("expected a key");
          skip_string();
          white();
          if (at_end() || text_[pos_] != ':') malformed("expected `:`");
          ++pos_;
        }
        continue;
      }
      if (c == '"') {
        skip_string();
      } else if (c == 'n') {
        literal("null");
      } else if (c == 't') {
        literal("true");
      } else if (c == 'f') {
        literal("false");
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        scan_number(nullptr);
      } else {
        malformed("expected a value");
      }
      if (open_kinds.empty()) return;
      expect_value = false;
      continue;
    }
    const char closing = open_kinds.back() == '{' ? '}' : ']';
    if (c == ',') {
      ++pos_;
      if (open_kinds.back() == '{') {
        white();
        if (at_end() || text_[pos_] != '"') malformed("expected a key");
        skip_string();
        white();
        if (at_end() || text_[pos_] != ':') malformed("expected `:`");
        ++pos_;
      }
      expect_value = true;
      continue;
    }
    if (c == closing) {
      ++pos_;
      --depth_;
      open_kinds.pop_back();
      if (open_kinds.empty()) return;
      // expect_value stays false, because the container just closed was itself a complete value
      // inside its parent.
      continue;
    }
    malformed(closing == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
  }
}

TextCursor::Saved TextCursor::save() {
  // Whitespace goes first so that the saved offset is the value's own first byte. The position and
  // depth are recorded before skip() moves on, and skip() also validates the value, so a malformed
  // one throws here.
  white();
  Saved saved{pos_, depth_};
  skip();
  return saved;
}

void TextCursor::finish() {
  white();
  if (!at_end()) malformed("trailing characters");
}

// Consumes the value it describes, unlike the ValueCursor version. Arrays and objects are read to
// their end, so an error inside one is raised in place of a description.
std::string TextCursor::describe() {
  switch (peek()) {
    case Kind::Null:
      null();
      return "null";
    case Kind::Bool:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::String:
      return describe_string(string());
    case Kind::Array:
      skip();
      return "sequence";
    case Kind::Object:
      skip();
      return "map";
    default:
      return describe_number(number());
  }
}

// ---- ValueCursor ----

Kind ValueCursor::peek() const {
  switch (value_->type()) {
    case Json::value_t::null:
      return Kind::Null;
    case Json::value_t::boolean:
      return Kind::Bool;
    case Json::value_t::number_integer:
      return Kind::Integer;
    case Json::value_t::number_unsigned:
      return Kind::Unsigned;
    case Json::value_t::number_float:
      return Kind::Float;
    case Json::value_t::string:
      return Kind::String;
    case Json::value_t::array:
      return Kind::Array;
    case Json::value_t::object:
      return Kind::Object;
    default:
      // A binary or discarded value has no JSON form of its own.
      fail("invalid type: value, expected a JSON value");
  }
}

// Only the member matching the kind is filled in. For a value that is not a number, the result
// carries just its kind.
Number ValueCursor::number() const {
  Number n;
  n.kind = peek();
  if (n.kind == Kind::Integer) n.i = value_->get<std::int64_t>();
  if (n.kind == Kind::Unsigned) n.u = value_->get<std::uint64_t>();
  if (n.kind == Kind::Float) n.d = value_->get<double>();
  return n;
}

std::string ValueCursor::describe() const {
  switch (peek()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value_->get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::String:
      // Borrows the stored string by reference, so nothing is copied before formatting.
      return describe_string(value_->get_ref<const std::string&>());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    default:
      return describe_number(number());
  }
}

}  // namespace bfx_core::json
