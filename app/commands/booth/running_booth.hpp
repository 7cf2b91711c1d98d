// The running booth's slot: its runner and the event it runs. Putting a
// runner in fills the event; taking it out empties both (the caller shuts it
// down, outside every lock). While no event runs, the slot is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/booth/camera/camera.hpp"
#include "core/booth/machine/machine.hpp"

namespace brimcott_framesift_lib::commands::booth {

class RunningBooth {
 public:
  struct Event {
    std::int64_t id = 0;
    std::string uuid;
  };
  std::optional<std::int64_t> event_id() const;
  // The running event's uuid: its work folder in the cache is in use.
  std::optional<std::string> event_uuid() const;
  void set_event(std::optional<Event> event);

  void set(std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner);
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner() const;
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> take();
  // Puts the command on the running booth's channel under the slot's lock,
  // so commands reach it in the order given and none reaches a runner being
  // replaced; false while no event runs.
  bool send(bfx_core::booth::machine::Command command);
  // The running booth's newest live-view picture, by reference; none without
  // a tethered camera or before its first picture.
  std::shared_ptr<const bfx_core::booth::camera::LiveFrame> live_view() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Event> event_;                                     // guarded by mutex_
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner_;  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::commands::booth
