// The template's JSON: one walk over the records writes both forms, which
// differ only in white space. Keys follow the records' field order; a key is
// left out only where its record says so (a value "omitted when 0" is tested
// with float equality, so -0 is left out and NaN is written, as null).
#include <charconv>
#include <cmath>

#include "core/booth/template.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

bool AdjustTone::all_zero() const {
  return temperature == 0 && tint == 0 && exposure == 0 && contrast == 0 && highlights == 0 && shadows == 0 &&
         whites == 0 && blacks == 0 && vibrance == 0 && saturation == 0;
}

namespace {

class Writer {
 public:
  Writer(std::string& out, Form form) : out_(out), pretty_(form == Form::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    out_ += '"';
    out_.append(k);
    out_ += pretty_ ? "\": " : "\":";
  }
  // Before each element of an array.
  void item() { separate(); }

  void null() { out_.append("null"); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void integer(std::int64_t i) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
    out_.append(buffer, end);
  }
  void f32(float f) {
    if (!std::isfinite(f)) {
      null();
      return;
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    out_.append(buffer, end);
    bool plain_whole = true;
    for (char* p = buffer; p != end; ++p) {
      if (*p == '.' || *p == 'e') plain_whole = false;
    }
    if (plain_whole) out_.append(".0");
  }
  void string(std::string_view s);

 private:
  void open(char c) {
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    const bool any = counts_.back() > 0;
    counts_.pop_back();
    if (pretty_ && any) newline();
    out_ += c;
  }
  void separate() {
    if (counts_.back()++ > 0) out_ += ',';
    if (pretty_) newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  std::vector<std::size_t> counts_;
};

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const auto d = util::decode_utf8(s, i);
      if (!d.valid) {
        // Bytes that are not UTF-8 (a record built in code): the
        // replacement character keeps the output valid JSON.
        out_.append(s.substr(run, i - run));
        out_.append("\xEF\xBF\xBD");
        i += d.length;
        run = i;
      } else {
        i += d.length;
      }
      continue;
    }
    out_.append(s.substr(run, i - run));
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      case '\b':
        out_.append("\\b");
        break;
      case '\f':
        out_.append("\\f");
        break;
      default:
        out_.append("\\u00");
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
    ++i;
    run = i;
  }
  out_.append(s.substr(run));
  out_ += '"';
}

}  // namespace

void Template::write(std::string& out, Form form) const {
  Writer w(out, form);
  json::write_table(w, template_fields(), *this);
}

std::string Template::to_text(Form form) const {
  std::string out;
  write(out, form);
  return out;
}

}  // namespace bfx_core::booth::tpl
