/*
 * Guards the one remote server behind a mutex: callers get its port and token as copies, or the
 * server itself by move. A swap happens under the lock, but the destruction of the old server is
 * left for after it.
 */
#include "app/commands/booth/remote_slot.hpp"

#include <utility>

namespace brimcott_framesift_lib::commands::booth {

using bfx_core::fail;
using bfx_core::Result;
using bfx_core::booth::remote::RemoteServer;

void RemoteSlot::set(std::optional<RemoteServer> server) {
  std::optional<RemoteServer> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(server_, std::move(server));
  }
  // The old server stops here, outside the lock: stopping joins its threads.
}

std::optional<RemoteLink> RemoteSlot::link() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return RemoteLink{server_->port(), server_->site().token()};
}

void RemoteSlot::forget_phones() {
  std::lock_guard lock(mutex_);
  if (server_) server_->site().forget_phones();
}

// A failed start leaves the slot empty, so the next call tries again. start must not call back
// into the slot, whose mutex is already held.
Result<RemoteLink> RemoteSlot::ensure(const std::function<Result<RemoteServer>()>& start) {
  std::lock_guard lock(mutex_);
  if (!server_) {
    auto started = start();
    if (!started) return fail(started.error());
    server_.emplace(std::move(*started));
  }
  return RemoteLink{server_->port(), server_->site().token()};
}

std::optional<RemoteServer> RemoteSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(server_, std::nullopt);
}

}  // namespace brimcott_framesift_lib::commands::booth
