// The command table: every command of the catalogue with its body.
//
// A body is a function whose parameter types say what the dispatcher decodes
// for it, in declaration order, before the body runs:
//
//   Arg<"projectId", std::int64_t>     a JSON argument (required)
//   Opt<"description", std::string>    a JSON argument that may be missing or null
//   Managed<state::AppState>           a managed state, looked up by type
//   App                                the application handle
//   CallingWindow                      the calling web view's label
//   RawBody                            the raw request body with its headers
//   std::optional<RawBody>             the same, none when the call sent JSON
//
// and whose result is the reply: a value (a record with a json_table(), anything with to_json(), a Json, a
// string, a number, a bool, a vector or optional of those), void for null,
// or Result<T> / Status to fail with a CoreError. For example:
//
//   table.add("rename_project", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> id,
//                                  Arg<"name", std::string> name) {
//     return projects::rename(*app->db, *id, *name);
//   });
//
// The command's mode (synchronous, task or blocking task), owner and callers
// come from its declaration in the catalogue. A body for a name the catalogue
// does not hold does not compile; a name made at run time (`add_made_name`)
// that it does not hold, or one name registered twice, stops the program at
// start-up.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/ipc/catalogue.hpp"
#include "app/ipc/describe.hpp"
#include "app/ipc/request.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::ipc {

using bfx_core::json::Json;

// A JSON key as a template argument.
template <std::size_t N>
struct Key {
  char chars[N]{};
  constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <Key K, class T>
struct Arg {
  T value;
  static constexpr std::string_view key() { return K.view(); }
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }
};

template <Key K, class T>
struct Opt {
  std::optional<T> value;
  static constexpr std::string_view key() { return K.view(); }
  std::optional<T>& operator*() { return value; }
  const std::optional<T>& operator*() const { return value; }
};

template <class T>
struct Managed {
  std::shared_ptr<T> state;
  T& operator*() const { return *state; }
  T* operator->() const { return state.get(); }
};

struct CallingWindow {
  std::string label;
};

// The one error shape of the command layer: why a call did not reach its body
// (an argument the shell could not decode: its own text, never converted nor
// logged) or did not finish it (the body's `CoreError`, replied as its payload).
class CommandError {
 public:
  static CommandError argument(std::string text) { return CommandError(Argument{std::move(text)}); }
  // Implicit: a body fails with the CoreError of the layer below.
  CommandError(bfx_core::CoreError error) : what_(std::move(error)) {}

  bool is_argument() const { return std::holds_alternative<Argument>(what_); }
  // The argument text, or none for a body's error.
  const std::string* argument_text() const;
  // The body's error, or none for an argument error.
  const bfx_core::CoreError* core() const { return std::get_if<bfx_core::CoreError>(&what_); }
  // What the caller's promise is rejected with: the argument text as a JSON
  // string, or the error payload (logged when it is a real failure).
  Json rejection() const;

 private:
  struct Argument {
    std::string text;
  };
  explicit CommandError(Argument argument) : what_(std::move(argument)) {}
  std::variant<Argument, bfx_core::CoreError> what_;
};
using CallOutcome = std::expected<Json, CommandError>;

// A command as the front end sees it: the keys it sends, in the body's
// order, and the TypeScript type of the reply.
struct CommandShape {
  std::vector<describe::ArgShape> args;
  std::string reply;
  bool raw_body = false;  // called with the request's bytes, not JSON arguments
};

// What a parameter decodes from.
struct CallContext {
  const App& app;
  Request& request;
  std::string_view command;
};

// The shell's argument texts.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bad_key_text(std::string_view command, std::string_view key, std::string_view why);
std::string missing_state_text(std::string_view command, std::string_view type_name);

namespace detail {

template <class P>
struct Param;

template <Key K, class T>
struct Param<Arg<K, T>> {
  static std::expected<Arg<K, T>, std::string> decode(CallContext& c) {
    const Json& args = c.request.args;
    const auto it = args.is_object() ? args.find(K.view()) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing_key_text(c.command, K.view()));
    Arg<K, T> out{};
    if (auto e = bfx_core::json::decode(*it, out.value)) return std::unexpected(bad_key_text(c.command, K.view(), *e));
    return out;
  }
};

template <Key K, class T>
struct Param<Opt<K, T>> {
  static std::expected<Opt<K, T>, std::string> decode(CallContext& c) {
    const Json& args = c.request.args;
    Opt<K, T> out{};
    if (!args.is_object()) return out;
    const auto it = args.find(K.view());
    if (it == args.end() || it->is_null()) return out;
    T value{};
    if (auto e = bfx_core::json::decode(*it, value)) return std::unexpected(bad_key_text(c.command, K.view(), *e));
    out.value = std::move(value);
    return out;
  }
};

template <class T>
struct Param<Managed<T>> {
  static std::expected<Managed<T>, std::string> decode(CallContext& c) {
    auto state = c.app.state<T>();
    if (!state) return std::unexpected(missing_state_text(c.command, type_display_name(typeid(T))));
    return Managed<T>{std::move(state)};
  }
};

template <>
struct Param<App> {
  static std::expected<App, std::string> decode(CallContext& c) { return c.app; }
};

template <>
struct Param<CallingWindow> {
  static std::expected<CallingWindow, std::string> decode(CallContext& c) { return CallingWindow{c.request.window}; }
};

template <>
struct Param<RawBody> {
  static std::expected<RawBody, std::string> decode(CallContext& c) {
    if (!c.request.body) return std::unexpected(missing_key_text(c.command, "body"));
    return std::move(*c.request.body);
  }
};

// The raw body when the call sent one; none for a call with JSON arguments
// (the body decides what that means).
template <>
struct Param<std::optional<RawBody>> {
  static std::expected<std::optional<RawBody>, std::string> decode(CallContext& c) {
    if (!c.request.body) return std::optional<RawBody>();
    return std::optional<RawBody>(std::move(*c.request.body));
  }
};

// The parameter and result types of a body.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};

// JSON of a reply value.
template <class T>
Json reply_json(const T& value);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Json reply_json(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (requires {
                         { value.to_json() } -> std::convertible_to<Json>;
                       }) {
    return value.to_json();
  } else if constexpr (bfx_core::json::Tabled<T>) {
    return T::json_table().write(value);
  } else if constexpr (IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(reply_json(item));
    return out;
  } else if constexpr (IsOptional<T>::value) {
    return value ? reply_json(*value) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::nullptr_t>) {
    return Json(nullptr);
  } else {
    static_assert(std::is_constructible_v<Json, const T&>, "a reply must be convertible to JSON");
    return Json(value);
  }
}

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<bfx_core::Result<T>> : std::true_type {
  using Value = T;
};

template <class F, class Params, std::size_t... I>
CallOutcome call_with(const F& body, CallContext& c, std::index_sequence<I...>) {
  std::tuple<std::optional<std::tuple_element_t<I, Params>>...> decoded;
  std::optional<std::string> error;
  // Decoding stops at the first argument that fails; the body then never runs.
  auto decode_one = [&]<std::size_t N>() {
    if (error) return;
    auto value = Param<std::tuple_element_t<N, Params>>::decode(c);
    if (!value) {
      error = std::move(value.error());
    } else {
      std::get<N>(decoded).emplace(std::move(*value));
    }
  };
  (decode_one.template operator()<I>(), ...);
  (void)decode_one;  // a body without parameters decodes nothing
  if (error) return std::unexpected(CommandError::argument(std::move(*error)));

  using R = typename Signature<F>::Result;
  if constexpr (std::is_void_v<R>) {
    body(std::move(*std::get<I>(decoded))...);
    return Json(nullptr);
  } else if constexpr (IsResult<R>::value) {
    R result = body(std::move(*std::get<I>(decoded))...);
    if (!result) return std::unexpected(CommandError(std::move(result.error())));
    if constexpr (std::is_void_v<typename IsResult<R>::Value>) {
      return Json(nullptr);
    } else {
      return reply_json(*result);
    }
  } else {
    return reply_json(body(std::move(*std::get<I>(decoded))...));
  }
}

// What the front end sends a body and what it is answered, in TypeScript.
template <class P>
struct Described {
  static constexpr bool value = false;
};
template <Key K, class T>
struct Described<Arg<K, T>> {
  static constexpr bool value = true;
  static describe::ArgShape shape(describe::Records& records) {
    return {std::string(K.view()), describe::ts<T>(records), true};
  }
};
template <Key K, class T>
struct Described<Opt<K, T>> {
  static constexpr bool value = true;
  static describe::ArgShape shape(describe::Records& records) {
    return {std::string(K.view()), describe::ts<T>(records), false};
  }
};

template <class R>
std::string reply_ts(describe::Records& records) {
  if constexpr (std::is_void_v<R>) {
    return "null";
  } else if constexpr (IsResult<R>::value) {
    return reply_ts<typename IsResult<R>::Value>(records);
  } else {
    return describe::ts<R>(records);
  }
}

template <class F, class Params, std::size_t... I>
CommandShape shape_of(describe::Records& records, std::index_sequence<I...>) {
  CommandShape shape;
  records.set_way(describe::Way::Read);
  auto one = [&]<std::size_t N>() {
    using P = std::tuple_element_t<N, Params>;
    if constexpr (Described<P>::value) shape.args.push_back(Described<P>::shape(records));
    if constexpr (std::is_same_v<P, RawBody> || std::is_same_v<P, std::optional<RawBody>>) shape.raw_body = true;
  };
  (one.template operator()<I>(), ...);
  (void)one;  // a body without parameters has nothing to describe
  records.set_way(describe::Way::Written);
  shape.reply = reply_ts<typename Signature<F>::Result>(records);
  return shape;
}

}  // namespace detail

// A command name written in the source: it compiles only when the catalogue
// declares it.
class DeclaredName {
 public:
  consteval DeclaredName(const char* name) : name_(name) {
    if (!find_in_catalogue(name_)) this_command_is_not_in_the_catalogue();
  }
  constexpr std::string_view view() const { return name_; }

 private:
  // Never defined: reached only while compiling an undeclared name, where a
  // call to a function that is not constexpr fails the build.
  static void this_command_is_not_in_the_catalogue();
  std::string_view name_;
};

struct Command {
  const CatalogueEntry* entry = nullptr;
  bool built = false;
  std::function<CallOutcome(const App&, Request&)> call;
  // The arguments and reply as the front end declares them; none until built.
  CommandShape (*shape)(describe::Records&) = nullptr;
  const char* source = nullptr;  // the file that registered the body

  std::string_view name() const { return entry->name; }
  Mode mode() const { return entry->mode; }
};

class CommandTable {
 public:
  CommandTable();

  // `where` names the file that registers the body, for the records check.
  template <class F>
  void add(DeclaredName name, F body, std::source_location where = std::source_location::current()) {
    add_made_name(name.view(), std::move(body), where);
  }
  // The same for a name made at run time (a job kind's commands); checked
  // against the catalogue at start-up.
  template <class F>
  void add_made_name(std::string_view name, F body, std::source_location where = std::source_location::current()) {
    using Params = typename detail::Signature<F>::Params;
    const CatalogueEntry* entry = find_in_catalogue(name);
    const std::string_view stable = entry ? entry->name : std::string_view{};
    using Indices = std::make_index_sequence<std::tuple_size_v<Params>>;
    install(
        name,
        [body = std::move(body), name = stable](const App& app, Request& request) -> CallOutcome {
          CallContext context{app, request, name};
          return detail::call_with<F, Params>(body, context, Indices{});
        },
        [](describe::Records& records) { return detail::shape_of<F, Params>(records, Indices{}); }, where.file_name());
  }

  // Gives every command that has no body yet the reply that its owner is not built.
  void complete();

  // Exact lookup (byte for byte, whole length); none for any other name.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  void install(std::string_view name, std::function<CallOutcome(const App&, Request&)> call,
               CommandShape (*shape)(describe::Records&), const char* source);

  std::vector<Command> commands_;  // in catalogue order
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The error of a command whose owner is not built yet (Other, so "internal").
bfx_core::CoreError not_built_error(const CatalogueEntry& entry);

}  // namespace brimcott_framesift_lib::ipc
