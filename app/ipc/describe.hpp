// What the front end is told about the values that cross to the window: the
// TypeScript type of a C++ value, and the field tables of every record it
// names, gathered as they are met (the generator of the front end's
// declarations writes them out). A value that has no table says "unknown",
// which the records check counts as a hand-written record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/json.hpp"

namespace brimcott_framesift_lib::ipc::describe {

using bfx_core::json::Json;

class Records;
template <class V>
std::string ts(Records& records);

// Which way a record crosses: the window reads what the back end writes
// (every key present) and sends what it reads (keys not required may be left out).
enum class Way : std::uint8_t { Written = 1, Read = 2 };

// The records met so far, by their TypeScript name.
class Records {
 public:
  struct Entry {
    Json shape;         // {"name", "fields": [{"key", "type", "required", "omitted"}]}
    std::string alias;  // or a type's own definition (`export type name = alias`)
    std::uint8_t ways = 0;
  };
  // Records met from here on cross this way.
  void set_way(Way way) { way_ = way; }
  // False when the record was already met this way (its fields are not walked again).
  bool add(std::string_view name, const std::function<Json()>& shape) {
    auto [it, fresh] = entries_.try_emplace(std::string(name));
    if (fresh) it->second.shape = shape();
    const auto bit = static_cast<std::uint8_t>(way_);
    if (it->second.ways & bit) return false;
    it->second.ways |= bit;
    return true;
  }
  // A type defined by its own text; `define` names the types it holds
  // through type<X>(), so it runs once for each way they cross.
  void add_alias(std::string_view name, const std::function<std::string()>& define) {
    auto [it, fresh] = entries_.try_emplace(std::string(name));
    const auto bit = static_cast<std::uint8_t>(way_);
    if (it->second.ways & bit) return;
    it->second.ways |= bit;
    std::string text = define();
    if (fresh) entries_[std::string(name)].alias = std::move(text);
  }
  // The TypeScript type of X, declaring the records it holds.
  template <class X>
  std::string type() {
    return ts<X>(*this);
  }
  // A table's record under `name` (which may differ from the table's own).
  template <class Table>
  std::string record(std::string_view name, const Table& table);
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::map<std::string, Entry> entries_;
  Way way_ = Way::Written;
};

namespace detail {

// The same tests of a member's type as the JSON writer's.
using bfx_core::json::detail::IsOptional;
using bfx_core::json::detail::IsTextMap;
using bfx_core::json::detail::IsVector;

// A member read and written by its C++ type may hold records of its own; the
// table's type lists its fields, so they are walked without a table at hand.
template <class F>
struct Walk {
  static void into(Records&) {}  // a key made from the whole record, or another codec's
};
template <class M, class Codec>
struct WalkCodec {
  static void into(Records& records) {
    if constexpr (std::is_same_v<Codec, bfx_core::json::ByType>) {
      (void)ts<M>(records);  // only the records it meets
    } else if constexpr (bfx_core::json::TsOf<Codec>) {
      (void)ts<typename Codec::ts_of>(records);
    } else if constexpr (bfx_core::json::TsDefined<Codec>) {
      (void)ts<Codec>(records);
    }
  }
};
template <class M, class Inner>
struct WalkCodec<M, bfx_core::json::OrNull<Inner>> : WalkCodec<typename M::value_type, Inner> {};
template <class T, class M, class Codec>
struct Walk<bfx_core::json::Field<T, M, Codec>> : WalkCodec<M, Codec> {};
template <class T, class M, class Codec>
struct Walk<bfx_core::json::OmittedField<T, M, Codec>> : WalkCodec<M, Codec> {};
template <class T, class F, class Shown>
struct Walk<bfx_core::json::Derived<T, F, Shown>> {
  static void into(Records& records) {
    if constexpr (!std::is_void_v<Shown>) (void)ts<Shown>(records);
  }
};
template <class Table>
struct Fields;
template <class T, class... F>
struct Fields<bfx_core::json::Table<T, F...>> {
  static void into(Records& records) { (Walk<F>::into(records), ...); }
};

}  // namespace detail

template <class Table>
std::string Records::record(std::string_view name, const Table& table) {
  if (add(name, [&] { return Json{{"name", std::string(name)}, {"fields", table.shape()["fields"]}}; })) {
    detail::Fields<std::remove_cvref_t<Table>>::into(*this);
  }
  return std::string(name);
}

// The TypeScript type of a value of C++ type V, registering every record with
// a table that it holds.
template <class V>
std::string ts(Records& records) {
  namespace json = bfx_core::json;
  if constexpr (json::TsOf<V>) {
    return ts<typename V::ts_of>(records);
  } else if constexpr (std::is_same_v<V, Json>) {
    return "unknown";
  } else if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<V, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<V>) {
    return "number";
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
    return "string";
  } else if constexpr (detail::IsOptional<V>::value) {
    std::string out = ts<typename V::value_type>(records);
    return out.append(" | null");  // in place: GCC 12 misreads a concatenation's copy as out of bounds
  } else if constexpr (detail::IsVector<V>::value) {
    const std::string inner = ts<typename V::value_type>(records);
    return inner.find('|') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  } else if constexpr (detail::IsTextMap<V>::value) {
    return "Record<string, " + ts<typename V::mapped_type>(records) + ">";
  } else if constexpr (json::Worded<V>) {
    if constexpr (requires { json_words_name(V{}); }) {
      records.add_alias(json_words_name(V{}), [] { return json::ts_words(json_words(V{})); });
      return std::string(json_words_name(V{}));
    } else {
      return json::ts_words(json_words(V{}));
    }
  } else if constexpr (json::TsDefined<V>) {
    records.add_alias(V::ts_name, [&] { return V::ts_define(records); });
    return std::string(V::ts_name);
  } else if constexpr (json::Shaped<V>) {
    constexpr auto table = V::json_shape();
    if constexpr (json::TsNamed<V>) {
      return records.record(V::ts_name, table);
    } else {
      return records.record(table.name(), table);
    }
  } else if constexpr (json::Tabled<V>) {
    if constexpr (json::TsNamed<V>) {
      return records.record(V::ts_name, V::json_table());
    } else {
      return records.record(V::json_table().name(), V::json_table());
    }
  } else if constexpr (json::TsNamed<V>) {
    // A name without a definition: the generator refuses it unless another
    // value defines it.
    return std::string(V::ts_name);
  } else {
    // Written by hand (its own to_json) or not a value the window reads.
    return "unknown";
  }
}

// A command's parameter as the front end sends it; none for what the
// dispatcher supplies itself (states, the application, the window).
struct ArgShape {
  std::string key;
  std::string ts;
  bool required = false;
};

}  // namespace brimcott_framesift_lib::ipc::describe
