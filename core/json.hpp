// The JSON reader and writer of every subsystem.
//
// Reading is strict: a key given twice makes the text unreadable, integers,
// floats and booleans are not converted into each other (except that integers
// are accepted where a float is wanted), and nothing but white space may
// follow the value. Writing keeps the declared key order and writes 32-bit
// floats in their shortest round-trip form.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::json {

using Json = nlohmann::ordered_json;

// Parses one JSON value; the error text names the fault and its position.
std::expected<Json, std::string> parse(std::string_view text);
// As parse, with the error converted to CoreError ("serialization error: …").
Result<Json> parse_value(std::string_view text);
// Compact text; invalid UTF-8 in strings is replaced by U+FFFD.
std::string dump(const Json& value);

// A number that writes as the shortest decimal that reads back to the float
// (0.9f writes "0.9"). Non-finite values write as null.
Json f32(float value);
inline Json opt_f32(std::optional<float> value) { return value ? f32(*value) : Json(nullptr); }

// Describes a value for error texts: `string "x"`, `integer -1`, `map`, ...
std::string describe(const Json& value);

// The reader's refusal of a word outside an enumeration:
// "unknown variant `x`, expected one of `a`, `b`" (or the type error for a non-string).
std::string unknown_variant(const Json& value, std::span<const std::string_view> names);

// Strict conversions of one value. The error reads "invalid type: X, expected Y".
std::expected<bool, std::string> as_bool(const Json& value);
std::expected<std::uint32_t, std::string> as_u32(const Json& value);
std::expected<std::uint64_t, std::string> as_u64(const Json& value);
std::expected<std::int64_t, std::string> as_i64(const Json& value);
std::expected<std::int32_t, std::string> as_i32(const Json& value);
std::expected<float, std::string> as_f32(const Json& value);
std::expected<double, std::string> as_f64(const Json& value);
std::expected<std::string, std::string> as_string(const Json& value);

// A record type that reads itself: static std::expected<T, std::string> from_json(const Json&).
template <class T>
concept Readable = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

// An enumeration read as one of its words: `json_words(E)`, declared beside
// the enumeration (found by argument-dependent lookup), gives its words in
// the order of its values. A `json_words_name(E)` beside it gives the front
// end's name for the union of those words.
template <class E>
concept Worded = std::is_enum_v<E> && requires(E e) {
  { json_words(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

// The position in `names` of the word a value gives: the word itself, or an
// object whose one key is the word and whose value is null.
std::expected<std::size_t, std::string> read_word(const Json& value, std::span<const std::string_view> names);

// Decodes one value into `out`; returns the error text on failure.
std::optional<std::string> decode(const Json& value, bool& out);
std::optional<std::string> decode(const Json& value, std::uint32_t& out);
std::optional<std::string> decode(const Json& value, std::uint64_t& out);
std::optional<std::string> decode(const Json& value, std::int64_t& out);
std::optional<std::string> decode(const Json& value, std::int32_t& out);
std::optional<std::string> decode(const Json& value, float& out);
std::optional<std::string> decode(const Json& value, double& out);
std::optional<std::string> decode(const Json& value, std::string& out);
std::optional<std::string> decode(const Json& value, std::map<std::string, std::string>& out);
std::optional<std::string> decode(const Json& value, Json& out);

// A record with a field table (see below) reads through it.
template <class T>
concept Tabled = requires {
  T::json_table();
};

// Declared before their definitions so that each can decode the others
// (an optional list, a list of optionals, a list of records).
template <class T>
requires(Tabled<T> && !Readable<T>) std::optional<std::string> decode(const Json& value, T& out);
template <class T>
std::optional<std::string> decode(const Json& value, std::optional<T>& out);
template <class T>
std::optional<std::string> decode(const Json& value, std::vector<T>& out);

template <Worded E>
std::optional<std::string> decode(const Json& value, E& out) {
  auto index = read_word(value, json_words(E{}));
  if (!index) return index.error();
  out = static_cast<E>(*index);
  return std::nullopt;
}

template <Readable T>
std::optional<std::string> decode(const Json& value, T& out) {
  auto r = T::from_json(value);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto e = decode(value, inner)) return e;
  out = std::move(inner);
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return "invalid type: " + describe(value) + ", expected a sequence";
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto e = decode(element, item)) return e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

// Reads the fields of a record in declaration order. An object gives its
// fields by name (unknown keys skipped); where the array form is allowed, an
// array gives them by position. A missing field keeps the value the caller
// put there (its default) unless it is required. The first error wins.
class RecordReader {
 public:
  enum class Form { ObjectOnly, ObjectOrArray };
  RecordReader(const Json& value, std::string_view record_name, Form form = Form::ObjectOrArray);

  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    return visit(key, false, [&](const Json& v) { return decode(v, out); });
  }
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return visit(key, true, [&](const Json& v) { return decode(v, out); });
  }
  // A custom decoder: std::optional<std::string>(const Json&).
  template <class F>
  RecordReader& custom(std::string_view key, bool is_required, F&& decoder) {
    return visit(key, is_required, std::forward<F>(decoder));
  }

  bool ok() const { return !error_; }
  // Checks the array form's length; returns the first error, if any.
  std::expected<void, std::string> finish();
  const Json* find(std::string_view key) const;

 private:
  template <class F>
  RecordReader& visit(std::string_view key, bool is_required, F&& decoder) {
    const std::size_t position = next_++;
    if (error_) return *this;
    const Json* v = nullptr;
    if (value_.is_array()) {
      if (position < value_.size()) v = &value_[position];
    } else {
      v = find(key);
    }
    if (!v) {
      if (is_required) error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    if (auto e = decoder(*v)) error_ = *e + " for `" + std::string(key) + "`";
    return *this;
  }

  const Json& value_;
  std::size_t next_ = 0;
  std::optional<std::string> error_;
};

// Field tables: one declaration per record gives its keys, their order, how
// each is read and written and what the front end calls its type. A record
// declares `static constexpr auto json_table();` and defines it after the
// struct as `json::table<T>("Name", json::field("key", &T::member), ...)`;
// `write` gives the ordered object, `read` reads it back through a
// RecordReader (so unknown keys, wrong types and nesting are refused exactly
// as hand-written readers refuse them), and `shape` lists the keys with their
// TypeScript types for the check against the front end's declarations.

template <class T>
concept Writable = requires(const T& v) {
  { v.to_json() } -> std::convertible_to<Json>;
};

// Text as a template argument: a type's front-end name, the "what" of an
// enumeration's type error.
template <std::size_t N>
struct Text {
  char chars[N]{};
  constexpr Text(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// A word type (an enumeration kept as a class) names its TypeScript type.
template <class T>
concept TsNamed = requires {
  { T::ts_name } -> std::convertible_to<std::string_view>;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V>
struct IsTextMap<std::map<std::string, V>> : std::true_type {};
}  // namespace detail

// The value as JSON, by its C++ type: floats in their shortest form, absent
// optionals as null, records through their own writer.
template <class V>
Json encode(const V& value) {
  if constexpr (std::is_same_v<V, Json>) {
    return value;
  } else if constexpr (std::is_same_v<V, float>) {
    return f32(value);
  } else if constexpr (std::is_same_v<V, double>) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
  } else if constexpr (std::is_same_v<V, bool> || std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
    return Json(value);
  } else if constexpr (detail::IsOptional<V>::value) {
    return value ? encode(*value) : Json(nullptr);
  } else if constexpr (detail::IsVector<V>::value) {
    Json a = Json::array();
    for (const auto& item : value) a.push_back(encode(item));
    return a;
  } else if constexpr (detail::IsTextMap<V>::value) {
    // std::map: keys in ascending byte order.
    Json o = Json::object();
    for (const auto& [k, v] : value) o[k] = encode(v);
    return o;
  } else if constexpr (Writable<V>) {
    return value.to_json();
  } else {
    static_assert(Tabled<V>, "no JSON writer for this type");
    return V::json_table().write(value);
  }
}

// A value or codec whose front-end type is that of another type (a
// description of what its own writer writes).
template <class T>
concept TsOf = requires {
  typename T::ts_of;
};

// A value written by a writer of its own whose keys a field table still
// describes for the front end: `json_shape()` gives that table (its keys in
// the order written, which are left out when default). The table's name is
// the TypeScript name unless the value names its own `ts_name`.
template <class T>
concept Shaped = requires {
  T::json_shape();
};

// The TypeScript union of an enumeration's words: "a" | "b" | ….
inline std::string ts_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " | \"" : "\"") + std::string(words[i]) + "\"";
  return out;
}

// The TypeScript type of a value of C++ type V, as the front end declares it.
template <class V>
std::string ts_type() {
  if constexpr (TsOf<V>) {
    return ts_type<typename V::ts_of>();
  } else if constexpr (std::is_same_v<V, Json>) {
    return "unknown";
  } else if constexpr (std::is_same_v<V, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<V>) {
    return "number";
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "string";
  } else if constexpr (detail::IsOptional<V>::value) {
    std::string out = ts_type<typename V::value_type>();
    return out.append(" | null");  // in place: GCC 12 misreads a concatenation's copy as out of bounds
  } else if constexpr (detail::IsVector<V>::value) {
    const std::string inner = ts_type<typename V::value_type>();
    return inner.find('|') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  } else if constexpr (detail::IsTextMap<V>::value) {
    return "Record<string, " + ts_type<typename V::mapped_type>() + ">";
  } else if constexpr (TsNamed<V>) {
    return std::string(V::ts_name);
  } else if constexpr (Worded<V> && requires { json_words_name(V{}); }) {
    return std::string(json_words_name(V{}));
  } else if constexpr (Shaped<V>) {
    return std::string(V::json_shape().name());
  } else {
    static_assert(Tabled<V>, "no TypeScript name for this type");
    return std::string(V::json_table().name());
  }
}

// The codec a field uses unless it names another: by the member's C++ type.
struct ByType {
  template <class M>
  static Json write(const M& value) {
    return encode(value);
  }
  template <class M>
  static std::optional<std::string> read(const Json& value, M& out) {
    return decode(value, out);
  }
  template <class M>
  static std::string ts() {
    return ts_type<M>();
  }
};

// The codec of a member read and written by its C++ type that the window
// knows by the type of `Shown`: a text holding one of a `NamedWords`'s words,
// a JSON value that is a record's form.
template <class Shown>
struct As : ByType {
  using ts_of = Shown;
};

// A codec is a type with static write(const M&) -> Json and
// read(const Json&, M&) -> std::optional<std::string>, and a `ts_of` (the
// type whose front-end type it writes), a `ts_name` (an enumeration's
// TypeScript name) or ts<M>() -> std::string.
template <class Codec, class M>
std::string codec_ts() {
  if constexpr (TsOf<Codec>) {
    return ts_type<typename Codec::ts_of>();
  } else if constexpr (requires { Codec::ts_name; }) {
    return std::string(Codec::ts_name);
  } else {
    return Codec::template ts<M>();
  }
}

template <class T, class M, class Codec>
struct Field {
  using member_type = M;
  using codec = Codec;
  std::string_view key;
  M T::*member;
  bool required = false;
  // What the front end declares when it is narrower than the C++ type
  // (a text member that only ever holds the words of a union).
  std::string_view ts_override{};
  // Whether the writer may leave the key out.
  static constexpr bool omits = false;

  constexpr Field ts(std::string_view declared) const {
    Field f = *this;
    f.ts_override = declared;
    return f;
  }
  // Left out when written while it equals the member of a default record
  // (compared with ==, so a NaN float is written).
  constexpr auto omitted_when_default() const;
  // Written only while `when` holds of the record (a member that only some
  // states of the record carry); read like any other field.
  constexpr auto written_when(bool (*when)(const T&)) const;
  bool omitted(const T&) const { return false; }
  std::string ts_type() const { return ts_override.empty() ? codec_ts<Codec, M>() : std::string(ts_override); }
};

template <class T, class M, class Codec>
struct OmittedField : Field<T, M, Codec> {
  static constexpr bool omits = true;
  // Names the front end's type and stays left out when default.
  constexpr OmittedField ts(std::string_view declared) const {
    OmittedField f = *this;
    f.ts_override = declared;
    return f;
  }
  bool omitted(const T& value) const {
    static const T defaults{};
    return value.*(this->member) == defaults.*(this->member);
  }
};

template <class T, class M, class Codec>
constexpr auto Field<T, M, Codec>::omitted_when_default() const {
  return OmittedField<T, M, Codec>{*this};
}

template <class T, class M, class Codec>
struct StateField : Field<T, M, Codec> {
  bool (*when)(const T&) = nullptr;
  static constexpr bool omits = true;
  bool omitted(const T& value) const { return !when(value); }
};

template <class T, class M, class Codec>
constexpr auto Field<T, M, Codec>::written_when(bool (*when)(const T&)) const {
  return StateField<T, M, Codec>{*this, when};
}

// A field that may be missing when read (the record's default stays).
template <class Codec = ByType, class T, class M>
constexpr Field<T, M, Codec> field(std::string_view key, M T::*member) {
  return {key, member, false};
}
// A field that must be present when read.
template <class Codec = ByType, class T, class M>
constexpr Field<T, M, Codec> required(std::string_view key, M T::*member) {
  return {key, member, true};
}

// A key written from the whole record (several members in one value); a
// reader passes it over as it passes over an unknown key. Its front-end type
// is that of `Shown`, or (void) the text declared.
template <class T, class F, class Shown = void>
struct Derived {
  using shown = Shown;
  std::string_view key;
  F make;  // Json(const T&)
  std::string_view declared;
  bool required = false;
  static constexpr bool omits = false;
  std::string ts_type() const {
    if constexpr (std::is_void_v<Shown>) {
      return std::string(declared);
    } else {
      return bfx_core::json::ts_type<Shown>();
    }
  }
  bool omitted(const T&) const { return false; }
};
// A primitive key: `ts` is its type ("number").
template <class T, class F>
constexpr Derived<T, F> derived(std::string_view key, std::string_view ts, F make) {
  return {key, make, ts};
}
// A key whose value is written as a `Shown` is (a record's table).
template <class Shown, class T, class F>
constexpr Derived<T, F, Shown> derived_as(std::string_view key, F make) {
  return {key, make, {}};
}

template <class T, class... Fields>
class Table {
 public:
  constexpr Table(std::string_view name, Fields... fields) : name_(name), fields_(fields...) {}

  // The TypeScript name; also the record's name in reading errors.
  constexpr std::string_view name() const { return name_; }

  // How the cursor readers (json_cursor.hpp) take the array form: at least
  // `count` values (by default up to the last required field), or none.
  constexpr Table array_min(std::size_t count) const {
    Table t = *this;
    t.array_min_ = count;
    return t;
  }
  constexpr Table object_only() const {
    Table t = *this;
    t.array_form_ = false;
    return t;
  }
  constexpr bool array_form() const { return array_form_; }
  constexpr std::size_t array_min() const {
    if (array_min_ != kUnset) return array_min_;
    std::size_t count = 0, position = 0;
    std::apply([&](const auto&... f) { ((++position, count = f.required ? position : count), ...); }, fields_);
    return count;
  }
  constexpr const std::tuple<Fields...>& fields() const { return fields_; }

  Json write(const T& value) const {
    Json j = Json::object();
    std::apply(
        [&](const auto&... f) {
          ((f.omitted(value) ? void() : void(j[std::string(f.key)] = write_field(f, value))), ...);
        },
        fields_);
    return j;
  }

  // Reads into `out`, whose members keep their values where a key is missing.
  std::expected<void, std::string> read_into(const Json& value, T& out,
                                             RecordReader::Form form = RecordReader::Form::ObjectOnly) const {
    RecordReader r(value, name_, form);
    std::apply([&](const auto&... f) { (read_field(r, f, out), ...); }, fields_);
    return r.finish();
  }
  std::expected<T, std::string> read(const Json& value,
                                     RecordReader::Form form = RecordReader::Form::ObjectOnly) const {
    T out{};
    if (auto ok = read_into(value, out, form); !ok) return std::unexpected(ok.error());
    return out;
  }
  // Reads an object's keys in their order through the fields that name them
  // (other keys passed over, left-out ones keep `out`'s values), for a
  // reader whose refusals name the key their own way: the first refusal as
  // `phrase(error, key)`.
  template <class F>
  std::optional<std::string> read_keys(const Json& object, T& out, F&& phrase) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::optional<std::string> error;
      std::apply(
          [&](const auto&... f) { ((f.key == it.key() ? void(error = read_value(f, it.value(), out)) : void()), ...); },
          fields_);
      if (error) return phrase(std::move(*error), it.key());
    }
    return std::nullopt;
  }

  // {"name": …, "fields": [{"key", "type", "required", "omitted"}, …]} in
  // write order; "omitted": the writer leaves the key out while it is default.
  Json shape() const {
    Json fields = Json::array();
    std::apply(
        [&](const auto&... f) {
          ((fields.push_back(Json{
               {"key", std::string(f.key)}, {"type", f.ts_type()}, {"required", f.required}, {"omitted", f.omits}})),
           ...);
        },
        fields_);
    return Json{{"name", std::string(name_)}, {"fields", std::move(fields)}};
  }

 private:
  template <class M, class Codec>
  static Json write_field(const Field<T, M, Codec>& f, const T& value) {
    return Codec::write(value.*(f.member));
  }
  template <class M, class Codec>
  static void read_field(RecordReader& r, const Field<T, M, Codec>& f, T& out) {
    r.custom(f.key, f.required, [&](const Json& v) { return Codec::read(v, out.*(f.member)); });
  }
  template <class F, class S>
  static Json write_field(const Derived<T, F, S>& f, const T& value) {
    return f.make(value);
  }
  template <class F, class S>
  static void read_field(RecordReader&, const Derived<T, F, S>&, T&) {}
  template <class M, class Codec>
  static std::optional<std::string> read_value(const Field<T, M, Codec>& f, const Json& v, T& out) {
    return Codec::read(v, out.*(f.member));
  }
  template <class F, class S>
  static std::optional<std::string> read_value(const Derived<T, F, S>&, const Json&, T&) {
    return std::nullopt;
  }

  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::string_view name_;
  std::tuple<Fields...> fields_;
  std::size_t array_min_ = kUnset;
  bool array_form_ = true;
};

template <class T, class... Fields>
constexpr Table<T, Fields...> table(std::string_view name, Fields... fields) {
  return Table<T, Fields...>(name, fields...);
}

// The front end's type of a record whose first field is its state (an
// enumeration of `words`) and whose other fields belong to some states
// (written_when): a union of one object a state, each with the keys written
// in it.
template <class T, class... Fields>
std::string ts_states(const Table<T, Fields...>& table, std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& state = std::get<0>(table.fields());
    T sample{};
    sample.*(state.member) = static_cast<std::remove_cvref_t<decltype(sample.*(state.member))>>(i);
    std::string one = "{ " + std::string(state.key) + ": \"" + std::string(words[i]) + "\"";
    std::apply(
        [&](const auto&, const auto&... rest) {
          ((rest.omitted(sample) ? void() : void(one += "; " + std::string(rest.key) + ": " + rest.ts_type())), ...);
        },
        table.fields());
    out += (i ? " | " : "") + one + " }";
  }
  return out;
}

// A variant as one object: `tag` holding the alternative's word, then the
// alternative's own fields (written by `table_of(alternative)`, which gives
// its table; an alternative without fields writes only the tag).
template <class V, class TableOf>
Json tagged(std::string_view tag, std::span<const std::string_view> names, const V& value, TableOf&& table_of) {
  Json out = Json::object();
  out[std::string(tag)] = std::string(names[value.index()]);
  std::visit(
      [&](const auto& alternative) {
        if constexpr (requires { table_of(alternative); }) {
          Json fields = table_of(alternative).write(alternative);
          for (auto& [key, v] : fields.items()) out[key] = std::move(v);
        }
      },
      value);
  return out;
}

// Reads what `tagged` writes, `name` being the variant's name in errors: the
// alternative whose word stands under `tag`, read through its own table (one
// without a table is read from the word alone).
template <class V>
std::expected<V, std::string> read_tagged(const Json& value, std::string_view name, std::string_view tag,
                                          std::span<const std::string_view> names) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + describe(value) + ", expected " + std::string(name));
  const auto word = value.find(tag);
  if (word == value.end()) return std::unexpected("missing field `" + std::string(tag) + "`");
  std::expected<V, std::string> out = std::unexpected(unknown_variant(*word, names));
  const auto one = [&]<std::size_t I>() {
    using A = std::variant_alternative_t<I, V>;
    if (!word->is_string() || word->template get_ref<const std::string&>() != names[I]) return;
    if constexpr (Tabled<A>) {
      auto read = A::json_table().read(value, RecordReader::Form::ObjectOnly);
      out = read ? std::expected<V, std::string>(V(std::in_place_index<I>, std::move(*read)))
                 : std::unexpected(std::move(read.error()));
    } else {
      out = V(std::in_place_index<I>);
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (one.template operator()<I>(), ...); }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// A type the front end is told of by a definition of its own: its
// `ts_name` and `template <class D> static std::string ts_define(D& d)`,
// the TypeScript text of the type, naming the types it holds through
// `d.template type<X>()` (which also declares them; app/ipc/describe.hpp).
template <class T>
concept TsDefined = requires {
  T::ts_name;
  T::ts_defines;
};

// The words of an enumeration under the front end's name for them
// (`export type <name> = "a" | "b" | …`): a value or codec that writes one of
// `names` says `using ts_of = json::NamedWords<names, "Name">;`.
template <const auto& names, Text name>
struct NamedWords {
  static constexpr std::string_view ts_name = name.view();
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return ts_words(names);
  }
};

// The front end's type of a variant written as one object (`tagged`, or a
// writer of the same form): a union of the alternatives, each discriminated
// by the word under `tag` and standing beside its own fields (none for an
// alternative without a table).
template <class V, class D>
std::string ts_tagged(D& d, std::string_view tag, std::span<const std::string_view> names) {
  std::string out;
  const auto one = [&]<class A>(std::size_t index) {
    std::string head = "{ " + std::string(tag) + ": \"" + std::string(names[index]) + "\" }";
    if constexpr (Tabled<A>) head = "(" + head + " & " + d.template type<A>() + ")";
    out += (index ? " | " : "") + head;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one.template operator()<std::variant_alternative_t<I, V>>(I), ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// The front end's type of what `tagged` writes with `table_of` (which gives
// an alternative's table, or cannot be called for one without fields):
// { tag: "word"; key: Type; … } | …, the keys' types declared through `d`.
template <class V, class D, class TableOf>
std::string ts_tagged_by(D& d, std::string_view tag, std::span<const std::string_view> names, TableOf&& table_of) {
  std::string out;
  const auto one = [&]<std::size_t I>() {
    using A = std::variant_alternative_t<I, V>;
    std::string head = "{ " + std::string(tag) + ": \"" + std::string(names[I]) + "\"";
    if constexpr (requires(const A& a) { table_of(a); }) {
      std::apply(
          [&](const auto&... f) {
            const auto type_of = [&](const auto& field) {
              using F = std::decay_t<decltype(field)>;
              if constexpr (std::is_same_v<typename F::codec, ByType>) {
                return d.template type<typename F::member_type>();
              } else {
                return field.ts_type();
              }
            };
            ((head += "; " + std::string(f.key) + ": " + type_of(f)), ...);
          },
          table_of(A{}).fields());
    }
    out += (I ? " | " : "") + head + " }";
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (one.template operator()<I>(), ...); }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// The same where each alternative has a table of its own.
template <class V, class D>
std::string ts_tagged_keys(D& d, std::string_view tag, std::span<const std::string_view> names) {
  return ts_tagged_by<V>(d, tag, names, []<Tabled R>(const R&) { return R::json_table(); });
}

// A `D` for the functions above that names the types it meets without
// declaring them (for a definition made where the declaring side is unknown;
// the caller declares the named types it holds).
struct TsNames {
  template <class X>
  std::string type() {
    return ts_type<X>();
  }
};

template <class T>
requires(Tabled<T> && !Readable<T>) std::optional<std::string> decode(const Json& value, T& out) {
  auto r = T::json_table().read(value);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

// The codec of an enumeration kept as one word each: `names[i]` is the word
// of value i (a constexpr array of string_view with static storage). The
// front end's type is the union of the words.
template <class E, const auto& names>
struct Words {
  static Json write(E value) { return std::string(names[static_cast<std::size_t>(value)]); }
  static std::optional<std::string> read(const Json& value, E& out) {
    if (value.is_string()) {
      const std::string& word = value.get_ref<const std::string&>();
      for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == word) {
          out = static_cast<E>(i);
          return std::nullopt;
        }
      }
    }
    return unknown_variant(value, names);
  }
  template <class M>
  static std::string ts() {
    return ts_words(names);
  }
};

// Words the front end knows under a name of their own (`export type <name> =
// "a" | "b" | …`), so a screen can name the union and a renamed word fails
// its type check.
template <class E, const auto& names, Text name>
struct NamedWordsOf : Words<E, names> {
  using ts_of = NamedWords<names, name>;
};

// A float written widened to double as it is (0.4f writes 0.4000000059604645),
// for records that have always been written so.
struct Widened {
  static constexpr std::string_view ts_name = "number";
  static Json write(float value) { return Json(static_cast<double>(value)); }
  static std::optional<std::string> read(const Json& value, float& out) { return decode(value, out); }
};

// A codec for an optional member whose value has a codec of its own
// (absent writes and reads as null).
template <class Inner>
struct OrNull {
  template <class M>
  static Json write(const std::optional<M>& value) {
    return value ? Inner::write(*value) : Json(nullptr);
  }
  template <class M>
  static std::optional<std::string> read(const Json& value, std::optional<M>& out) {
    if (value.is_null()) {
      out.reset();
      return std::nullopt;
    }
    M inner{};
    if (auto e = Inner::read(value, inner)) return e;
    out = std::move(inner);
    return std::nullopt;
  }
  template <class M>
  static std::string ts() {
    std::string out = codec_ts<Inner, typename M::value_type>();
    return out.append(" | null");
  }
};

}  // namespace bfx_core::json
