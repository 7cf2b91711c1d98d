// One reading engine for records that must read the same from JSON text and
// from an already parsed value.
//
// `json::parse` refuses every repeated key and its value forgets the order of
// keys, yet some records must allow repeats of keys they do not name and
// report the first fault in the order the text was written. `TextCursor`
// reads text directly: it keeps every key, in order, and the position of each
// value, so a reader can set a value aside as a span and read it later.
// `ValueCursor` offers the same operations over a parsed `Json`, visiting an
// object's keys in ascending byte order (the parsed value has no order of its
// own that both roads could share). A record reader written once as a
// template over the cursor serves both.
//
// Faults end the read at once: the cursors and readers throw `ReadFailure`,
// and `read_with` turns it into the error value, so nothing is thrown past
// the function that starts a read. Text faults name their line and column.
//
// Limits: arrays and objects nest at most 512 levels (as `json::parse`);
// skipping and setting aside never recurse, so no input deepens the stack.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::json {

inline constexpr std::size_t kCursorMaxDepth = 512;

struct ReadFailure {
  std::string message;
};

enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

// A number as written: an integer within i64 or u64, else a double (a number
// with a fraction or an exponent, or an integer beyond both ranges).
struct Number {
  Kind kind = Kind::Float;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// The texts of the reading errors, one wording for both cursors.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
// A double as the nearest float, ±infinity beyond the float range (a plain
// cast is undefined there).
float narrow_to_f32(double d);

class TextCursor {
 public:
  // A value set aside: its span in the text and the nesting around it.
  struct Saved {
    std::size_t begin = 0;
    std::uint32_t depth = 0;
  };
  struct Mark {
    std::size_t offset = 0;
  };

  explicit TextCursor(std::string_view text) : text_(text) {}
  TextCursor(std::string_view text, Saved saved) : text_(text), pos_(saved.begin), depth_(saved.depth) {}

  // The kind of the next value (white space skipped); malformed text fails.
  Kind peek();
  void null();
  bool take_null() {
    if (peek() != Kind::Null) return false;
    null();
    return true;
  }
  bool boolean();
  Number number();
  std::string string();
  // The next string's content without a copy: a view of the text when it
  // holds no escape, else of `scratch`, which must outlive the view.
  std::string_view string_view(std::string& scratch) {
    white();
    return string_token(scratch);
  }
  // Calls fn(std::string_view key, TextCursor& value) for each entry in
  // order; a value fn leaves unread is skipped.
  template <class F>
  void object(F&& fn);
  // Calls fn(std::size_t index, TextCursor& value) for each element.
  template <class F>
  void array(F&& fn);
  void skip();
  Saved save();
  TextCursor restore(Saved saved) const { return TextCursor(text_, saved); }
  Mark mark() const { return Mark{pos_}; }
  // The whole text read, for a reader that keeps a value's own bytes.
  std::string_view text() const { return text_; }
  // Only white space may follow the value that was read.
  void finish();
  // The next value described for a type error (it is consumed).
  std::string describe();

  [[noreturn]] void fail(std::string message) const { fail_at(std::move(message), Mark{pos_}); }
  [[noreturn]] void fail_at(std::string message, Mark at) const;

 private:
  void white();
  [[noreturn]] void malformed(std::string_view what) const;
  bool at_end() const { return pos_ >= text_.size(); }
  // Reads a string token starting at the quote; the result views the text
  // when it holds no escape, else `scratch`.
  std::string_view string_token(std::string& scratch);
  void skip_string();
  void scan_number(Number* out);
  void literal(std::string_view word);
  void open();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

class ValueCursor {
 public:
  using Saved = const Json*;
  struct Mark {};

  explicit ValueCursor(const Json& value) : value_(&value) {}

  Kind peek() const;
  void null() const {
    if (!value_->is_null()) fail("invalid type: " + describe() + ", expected null");
  }
  bool take_null() const { return value_->is_null(); }
  bool boolean() const { return value_->get<bool>(); }
  Number number() const;
  std::string string() const { return value_->get<std::string>(); }
  template <class F>
  void object(F&& fn) const;
  template <class F>
  void array(F&& fn) const {
    std::size_t index = 0;
    for (const auto& element : *value_) {
      ValueCursor inner(element);
      fn(index++, inner);
    }
  }
  void skip() const {}
  Saved save() const { return value_; }
  ValueCursor restore(Saved saved) const { return ValueCursor(*saved); }
  Mark mark() const { return {}; }
  std::string describe() const;

  [[noreturn]] void fail(std::string message) const { throw ReadFailure{std::move(message)}; }
  [[noreturn]] void fail_at(std::string message, Mark) const { throw ReadFailure{std::move(message)}; }

 private:
  const Json* value_;
};

// Entries of an object held aside (key and value, in the order met) and read
// later as one object: a record whose keys stand in its parent's object.
template <class C>
struct Entries {
  struct Entry {
    std::string key;
    typename C::Saved value;
  };
  const C* origin = nullptr;
  typename C::Mark end{};
  std::vector<Entry> items;
  // Values of an array held aside (keys unused), read by position.
  bool as_array = false;

  Kind peek() const { return as_array ? Kind::Array : Kind::Object; }
  template <class F>
  void object(F&& fn) const {
    for (const auto& e : items) {
      C value = origin->restore(e.value);
      fn(std::string_view(e.key), value);
    }
  }
  template <class F>
  void array(F&& fn) const {
    std::size_t index = 0;
    for (const auto& e : items) {
      C value = origin->restore(e.value);
      fn(index++, value);
    }
  }
  std::string describe() const { return as_array ? "sequence" : "map"; }
  [[noreturn]] void fail(std::string message) const { origin->fail_at(std::move(message), end); }
};

// Runs a read, turning its failure into the error text.
template <class F>
auto read_with(F&& fn) -> std::expected<decltype(fn()), std::string> {
  try {
    return fn();
  } catch (const ReadFailure& f) {
    return std::unexpected(f.message);
  }
}

// ---- typed reads shared by every record reader ----

template <class C>
[[noreturn]] void wrong_type(C& c, std::string_view expected) {
  c.fail("invalid type: " + c.describe() + ", expected " + std::string(expected));
}

template <class C>
float read_f32(C& c) {
  const Kind k = c.peek();
  if (k != Kind::Integer && k != Kind::Unsigned && k != Kind::Float) wrong_type(c, "f32");
  const Number n = c.number();
  if (n.kind == Kind::Integer) return static_cast<float>(n.i);
  if (n.kind == Kind::Unsigned) return static_cast<float>(n.u);
  return narrow_to_f32(n.d);
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  return "integer";
}

// Only a JSON integer within T: a fraction or an exponent is the wrong type
// even when whole, a number outside T an invalid value.
template <class T, class C>
T read_integer(C& c) {
  const Kind k = c.peek();
  if (k != Kind::Integer && k != Kind::Unsigned) wrong_type(c, integer_name<T>());
  const Number n = c.number();
  const auto out_of_range = [&](std::string shown) -> T {
    c.fail("invalid value: integer `" + shown + "`, expected " + std::string(integer_name<T>()));
  };
  if (n.kind == Kind::Integer) {
    if constexpr (std::is_unsigned_v<T>) {
      if (n.i < 0 || static_cast<std::uint64_t>(n.i) > std::numeric_limits<T>::max()) {
        return out_of_range(std::to_string(n.i));
      }
    } else {
      if (n.i < std::numeric_limits<T>::min() || n.i > std::numeric_limits<T>::max()) {
        return out_of_range(std::to_string(n.i));
      }
    }
    return static_cast<T>(n.i);
  }
  if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(n.u));
  return static_cast<T>(n.u);
}

template <class C>
bool read_bool(C& c) {
  if (c.peek() != Kind::Bool) wrong_type(c, "a boolean");
  return c.boolean();
}

template <class C>
std::string read_string(C& c) {
  if (c.peek() != Kind::String) wrong_type(c, "a string");
  return c.string();
}

// A list: fn(C& element) per element, in order.
template <class C, class F>
void read_list(C& c, F&& fn) {
  if (c.peek() != Kind::Array) wrong_type(c, "a sequence");
  c.array([&](std::size_t, C& element) { fn(element); });
}

std::string variant_list(std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view word, std::span<const std::string_view> names);

// An enumeration word: the word itself, or an object whose one key is the
// word and whose value is null (or, where `empty_map` allows, {}). Returns
// the word's index in `names`.
template <class C, std::size_t N>
std::size_t read_variant(C& c, const std::array<std::string_view, N>& names, std::string_view what,
                         bool empty_map = true) {
  const auto index_of = [&](std::string_view word) -> std::size_t {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == word) return i;
    }
    c.fail(unknown_variant_text(word, names));
  };
  const Kind k = c.peek();
  if (k == Kind::String) return index_of(c.string());
  if (k != Kind::Object) wrong_type(c, what);
  std::size_t found = N;
  std::size_t keys = 0;
  c.object([&](std::string_view key, C& value) {
    if (++keys > 1) value.fail("invalid value: map, expected map with a single key");
    found = index_of(key);
    if (value.take_null()) return;
    if (empty_map && value.peek() == Kind::Object) {
      std::size_t inner = 0;
      value.object([&](std::string_view, C&) { ++inner; });
      if (inner == 0) return;
      value.fail("invalid type: map, expected unit");
    }
    wrong_type(value, "unit");
  });
  if (keys == 0) c.fail("invalid value: map, expected map with a single key");
  return found;
}

// The fields of a record, by key in an object or by position in an array.
// `field(i, C& value)` reads field i. Fields flagged in `required` must be
// present in an object; an array must hold at least `min_array` values and
// at most N. `array_form` false refuses arrays.
struct RecordShape {
  std::string_view name;
  std::uint32_t required = 0;
  std::size_t min_array = 0;
  bool array_form = true;
};

std::string length_text(std::size_t found, std::string_view name, std::size_t fields);

template <class C, class S, std::size_t N, class F>
void read_record(S& source, const RecordShape& shape, const std::array<std::string_view, N>& keys, F&& field) {
  read_record<C>(source, shape, keys, std::forward<F>(field), [](std::string_view, C&) {});
}

// As above; `other(key, C& value)` meets each key of an object that is not
// one of the fields (a value it leaves unread is skipped).
template <class C, class S, std::size_t N, class F, class O>
void read_record(S& source, const RecordShape& shape, const std::array<std::string_view, N>& keys, F&& field,
                 O&& other) {
  const Kind k = source.peek();
  if (k == Kind::Array && shape.array_form) {
    std::size_t count = 0;
    source.array([&](std::size_t i, C& value) {
      ++count;
      if (i < N) field(i, value);
    });
    if (count < shape.min_array || count > N) source.fail(length_text(count, shape.name, N));
    return;
  }
  if (k != Kind::Object) wrong_type(source, "struct " + std::string(shape.name));
  std::uint32_t seen = 0;
  source.object([&](std::string_view key, C& value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] != key) continue;
      if (seen & (1u << i)) value.fail("duplicate field `" + std::string(key) + "`");
      seen |= 1u << i;
      field(i, value);
      return;
    }
    other(key, value);
  });
  for (std::size_t i = 0; i < N; ++i) {
    if ((shape.required & (1u << i)) && !(seen & (1u << i))) {
      source.fail("missing field `" + std::string(keys[i]) + "`");
    }
  }
}

// ---- field tables through the cursors ----
//
// A table (json.hpp) reads through a cursor under the rules of read_record:
// its keys, required flags and array form give the record's shape, each
// field reads through its codec, a missing field keeps the record's
// default. The same table writes to a streaming sink, which has
// begin_object(), end_object(), begin_array(), end_array(), key(k), item()
// (before each element), null(), boolean(b), integer(i), f32(f) and
// string(s); fields flagged `omitted_when_default` are left out there.

// The front end's type `name` of a variant written as one object tagged by
// `tag` (`ts_tagged`).
template <class V, const auto& names, Text tag, Text name>
struct TaggedUnion {
  static constexpr std::string_view ts_name = name.view();
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return ts_tagged<V>(d, tag.view(), names);
  }
};

// An enumeration word (the codec `Words`) read through a cursor as
// read_variant reads it: `what` names the type in errors ("enum Fit"), and
// `unit_map` allows {"word": {}} beside {"word": null}.
template <class E, const auto& names, Text what, bool unit_map = true>
struct Variant : Words<E, names> {
  template <class C>
  static void read_at(C& c, E& out) {
    out = static_cast<E>(read_variant(c, names, what.view(), unit_map));
  }
  template <class S>
  static void emit(S& sink, E value) {
    sink.string(names[static_cast<std::size_t>(value)]);
  }
};

// An enumeration word that only a string holding one of its words gives.
template <class E, const auto& names, Text what>
struct Word : Words<E, names> {
  template <class C>
  static void read_at(C& c, E& out) {
    if (c.peek() != Kind::String) wrong_type(c, what.view());
    const std::string found = c.string();
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (names[i] == found) {
        out = static_cast<E>(i);
        return;
      }
    }
    c.fail(unknown_variant_text(found, names));
  }
  template <class S>
  static void emit(S& sink, E value) {
    sink.string(names[static_cast<std::size_t>(value)]);
  }
};

namespace detail {
template <class Codec>
struct IsOrNull : std::false_type {};
template <class Inner>
struct IsOrNull<OrNull<Inner>> : std::true_type {
  using inner = Inner;
};
}  // namespace detail

template <class C, class S, class T, class... Fields>
void read_table(S& source, const Table<T, Fields...>& table, T& out);
template <class S, class T, class... Fields>
void write_table(S& sink, const Table<T, Fields...>& table, const T& value);

// One value by its C++ type: floats, integers within their type, booleans,
// texts, null or the value, lists, records with a table.
template <class C, class M>
void read_value(C& c, M& out) {
  if constexpr (std::is_same_v<M, float>) {
    out = read_f32(c);
  } else if constexpr (std::is_same_v<M, bool>) {
    out = read_bool(c);
  } else if constexpr (std::is_integral_v<M>) {
    out = read_integer<M>(c);
  } else if constexpr (std::is_same_v<M, std::string>) {
    out = read_string(c);
  } else if constexpr (detail::IsOptional<M>::value) {
    if (c.take_null()) {
      out.reset();
    } else {
      read_value(c, out.emplace());
    }
  } else if constexpr (detail::IsVector<M>::value) {
    out.clear();
    read_list(c, [&](C& element) { read_value(element, out.emplace_back()); });
  } else {
    static_assert(Tabled<M>, "no cursor reader for this type");
    read_table<C>(c, M::json_table(), out);
  }
}

template <class Codec, class C, class M>
void read_coded(C& c, M& out) {
  if constexpr (requires { Codec::read_at(c, out); }) {
    Codec::read_at(c, out);
  } else if constexpr (detail::IsOrNull<Codec>::value) {
    if (c.take_null()) {
      out.reset();
    } else {
      read_coded<typename detail::IsOrNull<Codec>::inner>(c, out.emplace());
    }
  } else {
    static_assert(std::is_base_of_v<ByType, Codec>, "the codec has no cursor reader");
    read_value(c, out);
  }
}

template <class S, class M>
void write_value(S& sink, const M& value) {
  if constexpr (std::is_same_v<M, float>) {
    sink.f32(value);
  } else if constexpr (std::is_same_v<M, bool>) {
    sink.boolean(value);
  } else if constexpr (std::is_integral_v<M>) {
    static_assert(sizeof(M) < 8 || std::is_signed_v<M>, "the sink writes integers within i64");
    sink.integer(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<M, std::string>) {
    sink.string(value);
  } else if constexpr (detail::IsOptional<M>::value) {
    if (value) {
      write_value(sink, *value);
    } else {
      sink.null();
    }
  } else if constexpr (detail::IsVector<M>::value) {
    sink.begin_array();
    for (const auto& element : value) {
      sink.item();
      write_value(sink, element);
    }
    sink.end_array();
  } else {
    static_assert(Tabled<M>, "no sink writer for this type");
    write_table(sink, M::json_table(), value);
  }
}

template <class Codec, class S, class M>
void write_coded(S& sink, const M& value) {
  if constexpr (requires { Codec::emit(sink, value); }) {
    Codec::emit(sink, value);
  } else if constexpr (detail::IsOrNull<Codec>::value) {
    if (value) {
      write_coded<typename detail::IsOrNull<Codec>::inner>(sink, *value);
    } else {
      sink.null();
    }
  } else {
    static_assert(std::is_base_of_v<ByType, Codec>, "the codec has no sink writer");
    write_value(sink, value);
  }
}

namespace detail {
template <class C, class T, class M, class Codec>
void read_one(C& c, const Field<T, M, Codec>& f, T& out) {
  read_coded<Codec>(c, out.*(f.member));
}
// A derived key is passed over as an unknown key is.
template <class C, class T, class F, class S>
void read_one(C&, const Derived<T, F, S>&, T&) {}

template <class S, class T, class M, class Codec>
void write_member(S& sink, const Field<T, M, Codec>& f, const T& value) {
  sink.key(f.key);
  write_coded<Codec>(sink, value.*(f.member));
}
// By the field's own type, which knows whether it is left out.
template <class S, class T, class F>
void write_one(S& sink, const F& f, const T& value) {
  if (!f.omitted(value)) write_member(sink, f, value);
}

template <class F>
struct IsStateField : std::false_type {};
template <class T, class M, class Codec>
struct IsStateField<StateField<T, M, Codec>> : std::true_type {};
}  // namespace detail

// Reads the record at `source` (a cursor or held-aside Entries) into `out`;
// `other(key, C& value)` meets the keys the table does not name.
template <class C, class S, class T, class... Fields, class O>
void read_table(S& source, const Table<T, Fields...>& table, T& out, O&& other) {
  constexpr std::size_t N = sizeof...(Fields);
  static_assert(N <= 32, "a record of at most 32 fields");
  const auto& fields = table.fields();
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, fields);
  // A field of some states only (written_when) is set aside where it stands
  // and read once the others are: read and required while its state holds,
  // passed over otherwise.
  static constexpr std::array<bool, N> of_state = {detail::IsStateField<Fields>::value...};
  std::uint32_t required = 0;
  std::size_t position = 0;
  std::apply(
      [&](const auto&... f) {
        ((required |= (f.required && !of_state[position] ? 1u : 0u) << position, ++position), ...);
      },
      fields);
  const RecordShape shape{table.name(), required, table.array_min(), table.array_form()};
  std::array<std::optional<C>, N> held;
  const auto one = [&]<std::size_t I>(C& value) {
    if constexpr (of_state[I]) {
      held[I].emplace(value.restore(value.save()));
    } else {
      detail::read_one(value, std::get<I>(fields), out);
    }
  };
  read_record<C>(
      source, shape, keys,
      [&](std::size_t i, C& value) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)((i == I && (one.template operator()<I>(value), true)) || ...);
        }
        (std::make_index_sequence<N>{});
      },
      std::forward<O>(other));
  const auto later = [&]<std::size_t I>() {
    const auto& f = std::get<I>(fields);
    if constexpr (of_state[I]) {
      if (!f.when(out)) return;
      if (held[I]) {
        detail::read_one(*held[I], f, out);
      } else if (f.required) {
        source.fail("missing field `" + std::string(f.key) + "`");
      }
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (later.template operator()<I>(), ...); }
  (std::make_index_sequence<N>{});
}

template <class C, class S, class T, class... Fields>
void read_table(S& source, const Table<T, Fields...>& table, T& out) {
  read_table<C>(source, table, out, [](std::string_view, C&) {});
}

// The record's keys and values, without the braces around them (for a
// record whose object also holds keys of another).
template <class S, class T, class... Fields>
void write_fields(S& sink, const Table<T, Fields...>& table, const T& value) {
  std::apply([&](const auto&... f) { (detail::write_one(sink, f, value), ...); }, table.fields());
}

template <class S, class T, class... Fields>
void write_table(S& sink, const Table<T, Fields...>& table, const T& value) {
  sink.begin_object();
  write_fields(sink, table, value);
  sink.end_object();
}

// ---- TextCursor templates ----

template <class F>
void TextCursor::object(F&& fn) {
  open();
  ++pos_;  // '{'
  std::string scratch;
  white();
  if (!at_end() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return;
  }
  for (;;) {
    white();
    if (at_end() || text_[pos_] != '"') malformed("expected a key");
    std::string_view key = string_token(scratch);
    std::string held;
    if (key.data() == scratch.data()) {
      held = std::move(scratch);
      key = held;
    }
    white();
    if (at_end() || text_[pos_] != ':') malformed("expected `:`");
    ++pos_;
    white();
    const std::size_t start = pos_;
    fn(key, *this);
    if (pos_ == start) skip();
    white();
    if (at_end()) malformed("end of text inside an object");
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (text_[pos_] == '}') {
      ++pos_;
      --depth_;
      return;
    }
    malformed("expected `,` or `}`");
  }
}

template <class F>
void TextCursor::array(F&& fn) {
  open();
  ++pos_;  // '['
  white();
  if (!at_end() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return;
  }
  for (std::size_t index = 0;; ++index) {
    white();
    const std::size_t start = pos_;
    fn(index, *this);
    if (pos_ == start) skip();
    white();
    if (at_end()) malformed("end of text inside an array");
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (text_[pos_] == ']') {
      ++pos_;
      --depth_;
      return;
    }
    malformed("expected `,` or `]`");
  }
}

// ---- ValueCursor templates ----

template <class F>
void ValueCursor::object(F&& fn) const {
  // Keys in ascending byte order. Records have few keys: those are sorted in
  // place on the stack, so reading allocates nothing per object.
  using Item = const std::pair<const std::string, Json>*;
  constexpr std::size_t kInline = 32;
  const auto& obj = value_->get_ref<const Json::object_t&>();
  Item inline_items[kInline];
  std::vector<Item> heap;
  Item* items = inline_items;
  if (obj.size() > kInline) {
    heap.resize(obj.size());
    items = heap.data();
  }
  std::size_t n = 0;
  for (const auto& item : obj) items[n++] = &item;
  const auto before = [](Item a, Item b) { return a->first < b->first; };
  if (n <= kInline) {
    for (std::size_t i = 1; i < n; ++i) {
      const Item moving = items[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = moving;
    }
  } else {
    std::sort(items, items + n, before);
  }
  for (std::size_t i = 0; i < n; ++i) {
    ValueCursor inner(items[i]->second);
    fn(std::string_view(items[i]->first), inner);
  }
}

}  // namespace bfx_core::json
