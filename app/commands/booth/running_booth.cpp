/*
 * Keeps a runner and its event under one mutex, so that set and take change both in one step.
 * Callers may go on using a runner that has left the slot, as they share its ownership.
 */
#include "app/commands/booth/running_booth.hpp"

#include <utility>

namespace brimcott_framesift_lib::commands::booth {

using bfx_core::booth::machine::BoothRunner;

std::optional<std::int64_t> RunningBooth::event_id() const {
  std::lock_guard lock(mutex_);
  if (!event_) return std::nullopt;
  return event_->id;
}

std::optional<std::string> RunningBooth::event_uuid() const {
  std::lock_guard lock(mutex_);
  if (!event_) return std::nullopt;
  return event_->uuid;
}

// Leaves the runner alone: with an event set and no runner, event_id gives an id while send still
// returns false.
void RunningBooth::set_event(std::optional<Event> event) {
  std::lock_guard lock(mutex_);
  event_ = std::move(event);
}

void RunningBooth::set(std::shared_ptr<BoothRunner> runner) {
  std::lock_guard lock(mutex_);
  // Reads the ids before the runner is moved below; a null runner empties both.
  event_ = runner ? std::optional(Event{runner->event_id(), runner->event_uuid()}) : std::nullopt;
  runner_ = std::move(runner);
}

std::shared_ptr<BoothRunner> RunningBooth::runner() const {
  std::lock_guard lock(mutex_);
  return runner_;
}

std::shared_ptr<BoothRunner> RunningBooth::take() {
  std::lock_guard lock(mutex_);
  event_.reset();
  return std::exchange(runner_, nullptr);
}

bool RunningBooth::send(bfx_core::booth::machine::Command command) {
  std::lock_guard lock(mutex_);
  if (!runner_) return false;
  runner_->send(std::move(command));
  return true;
}

// Copies the pointer out first, so the picture is fetched without the lock.
std::shared_ptr<const bfx_core::booth::camera::LiveFrame> RunningBooth::live_view() const {
  auto running = runner();
  return running ? running->live_view() : nullptr;
}

}  // namespace brimcott_framesift_lib::commands::booth
