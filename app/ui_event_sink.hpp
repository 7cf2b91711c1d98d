// Forwards every engine event to all web views as the event "engine".
#pragma once

#include <memory>
#include <string>

#include "app/app.hpp"
#include "core/events.hpp"

namespace brimcott_framesift_lib {

// Written by the engine's own writer; told to the window as one object per
// event, ({ type: "<word>" } & <its record>) | ...
struct EngineEventCodec {
  static bfx_core::json::Json write(const bfx_core::events::EngineEvent& event) {
    return bfx_core::events::to_json(event);
  }
  static std::string ts(ipc::describe::Records& records);
};
inline constexpr Event<bfx_core::events::EngineEvent, EngineEventCodec> kEngineEvent{"engine"};

// Holds the application weakly so that the engine (which owns the sink and is
// held by AppState) never keeps the shell alive.
class UiEventSink final : public bfx_core::events::EventSink {
 public:
  explicit UiEventSink(const App& app) : app_(app.weak()) {}
  // Serialised once, delivered to every web view and then to the back-end
  // listeners; a failure is logged at debug as "dropping engine event".
  void emit(bfx_core::events::EngineEvent event) override;

 private:
  std::weak_ptr<App::Core> app_;
};

}  // namespace brimcott_framesift_lib
