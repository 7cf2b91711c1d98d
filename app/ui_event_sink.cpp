#include "app/ui_event_sink.hpp"

#include <exception>
#include <string>
#include <variant>

#include "app/ipc/describe.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib {

namespace {

namespace engine_events = bfx_core::events;

// The record an engine event writes after its `type`.
template <class E>
struct KeysOf {
  using type = E;
};
template <>
struct KeysOf<engine_events::Progress> {
  using type = engine_events::ProcessingStatus;
};

}  // namespace

std::string EngineEventCodec::ts(ipc::describe::Records& records) {
  std::string out;
  auto one = [&]<class E>(E) {
    const std::string word(engine_events::event_type(engine_events::EngineEvent{E{}}));
    out += (out.empty() ? "" : " | ") + ("({ type: \"" + word + "\" } & ") +
           ipc::describe::ts<typename KeysOf<E>::type>(records) + ")";
  };
  [&]<class... E>(std::variant<E...>*) { (one(E{}), ...); }(static_cast<engine_events::EngineEvent*>(nullptr));
  return out;
}

void UiEventSink::emit(bfx_core::events::EngineEvent event) {
  auto core = app_.lock();
  if (!core) return;
  const App app(std::move(core));
  // The engine's writer may throw on a value it cannot write: the event is
  // dropped, as one the windows cannot be reached for.
  Status sent;
  try {
    sent = app.emit_all(kEngineEvent, event);
  } catch (const std::exception& e) {
    bfx_core::log::debug("brimcott_framesift_lib::events", "dropping engine event", {{"error", e.what()}});
    return;
  }
  if (!sent) {
    bfx_core::log::debug("brimcott_framesift_lib::events", "dropping engine event", {{"error", sent.error()}});
  }
}

}  // namespace brimcott_framesift_lib
