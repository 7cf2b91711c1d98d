#include "app/ui_event_sink.hpp"

#include <exception>

#include "core/log.hpp"

namespace brimcott_framesift_lib {

void UiEventSink::emit(bfx_core::events::EngineEvent event) {
  auto core = app_.lock();
  if (!core) return;
  const App app(std::move(core));
  bfx_core::json::Json payload;
  try {
    payload = bfx_core::events::to_json(event);
  } catch (const std::exception& e) {
    bfx_core::log::debug("brimcott_framesift_lib::events", "dropping engine event", {{"error", e.what()}});
    return;
  }
  if (auto sent = app.emit_all("engine", payload); !sent) {
    bfx_core::log::debug("brimcott_framesift_lib::events", "dropping engine event", {{"error", sent.error()}});
  }
}

}  // namespace brimcott_framesift_lib
