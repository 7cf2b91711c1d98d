// An event the back end sends the windows, declared once by the module that
// sends it, beside its sender: its name and its payload's type. The sender
// sends through the declaration (`App::emit_all`, `App::emit_to`, or
// `text` for a host writing to its web views itself), which takes only
// that type, and the list the front end's declarations are written from
// (app/ipc/events.cpp) gathers the declarations, so the payload the
// sender sends and the one the window is told of cannot differ.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

namespace brimcott_framesift_lib {

namespace ipc::describe {
class Records;
}

// A payload with no field table of its own (a variant of records) names a
// codec: `write(payload)` gives its JSON and `ts(records)` its front-end
// type, defined where the sender is.
template <class Codec, class Payload>
concept EventCodec = requires(const Payload& payload, ipc::describe::Records& records) {
  { Codec::write(payload) } -> std::same_as<bfx_core::json::Json>;
  { Codec::ts(records) } -> std::same_as<std::string>;
};

template <class Payload, class Codec = void>
requires std::is_void_v<Codec> || EventCodec<Codec, Payload>
struct Event {
  using payload_type = Payload;
  using codec = Codec;
  std::string_view name;

  // The payload as JSON; nothing but the declared type is taken.
  template <std::same_as<Payload> T>
  bfx_core::json::Json json(const T& payload) const {
    if constexpr (std::is_same_v<Payload, std::nullptr_t>) {
      return bfx_core::json::Json(nullptr);
    } else if constexpr (std::is_void_v<Codec>) {
      return bfx_core::json::encode(payload);
    } else {
      return Codec::write(payload);
    }
  }
  // The same as JSON text: a record with a writer of text of its own (a
  // large one, the booth's state) is written by it.
  template <std::same_as<Payload> T>
  std::string text(const T& payload) const {
    if constexpr (requires {
                    { payload.to_json_text() } -> std::same_as<std::string>;
                  }) {
      return payload.to_json_text();
    } else {
      return bfx_core::json::dump(json(payload));
    }
  }
};

}  // namespace brimcott_framesift_lib
