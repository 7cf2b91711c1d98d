// The media scheme's routes: one handler per kind of target. The media
// scheme registers what it serves by itself and a default answer for each
// kind another subsystem owns; that subsystem registers its own handler once
// it is built, which replaces the default. A kind registered twice by
// subsystems is refused.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include "app/protocol/serve.hpp"

namespace brimcott_framesift_lib::protocol {

// What a route handler reads besides its target.
struct RouteContext {
  const App& app;
  const state::AppState& state;
  Services& services;  // the defaults, or the managed subclass of a test
  std::string_view query;
  const Headers& headers;
};

using RouteHandler = std::function<Response(const RouteContext&, const Target&)>;

template <class T, class V>
struct IndexIn;
template <class T, class... Ts>
struct IndexIn<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
      if (same[i]) return i;
    }
    return sizeof...(Ts);
  }();
};

class Routes {
 public:
  static constexpr std::size_t kKinds = std::variant_size_v<Target>;

  // A subsystem's handler; false when one is registered for the kind already.
  template <class T>
  bool add(std::function<Response(const RouteContext&, const T&)> handler) {
    return put(IndexIn<T, Target>::value, wrap<T>(std::move(handler)), false);
  }
  // The media scheme's own answer for a kind, unless a subsystem registers
  // one (before or after it); false when a default is registered already.
  template <class T>
  bool add_default(std::function<Response(const RouteContext&, const T&)> handler) {
    return put(IndexIn<T, Target>::value, wrap<T>(std::move(handler)), true);
  }
  // The handler of the target's kind; null when nothing serves it.
  const RouteHandler* find(const Target& target) const;
  // Whether a subsystem (not the default) serves the kind.
  template <class T>
  bool owned() const {
    return slots_[IndexIn<T, Target>::value].owned;
  }

 private:
  template <class T>
  static RouteHandler wrap(std::function<Response(const RouteContext&, const T&)> handler) {
    return
        [handler = std::move(handler)](const RouteContext& c, const Target& t) { return handler(c, std::get<T>(t)); };
  }
  bool put(std::size_t index, RouteHandler handler, bool fallback);

  struct Slot {
    RouteHandler handler;
    bool owned = false;     // a subsystem's handler
    bool fallback = false;  // the media scheme's default
  };
  std::array<Slot, kKinds> slots_{};
};

}  // namespace brimcott_framesift_lib::protocol
