// The running remote-control site, none while it is off. Replacing or
// emptying the slot stops the old site with all its unlocked phones, outside
// the slot's lock (stopping joins the site's threads).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/booth/remote/site.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib::commands::booth {

// What a phone's link is made of.
struct RemoteLink {
  std::uint16_t port = 0;
  std::string token;
};

class RemoteSlot {
 public:
  void set(std::optional<bfx_core::booth::remote::RemoteServer> server);
  std::optional<RemoteLink> link() const;
  // Every phone that unlocked the remote control must unlock again (the PIN changed).
  void forget_phones();
  // The running site's link; without one, `start` makes it under the slot's
  // lock, so two starts at once share one site.
  bfx_core::Result<RemoteLink> ensure(
      const std::function<bfx_core::Result<bfx_core::booth::remote::RemoteServer>()>& start);
  // Empties the slot and hands the site over (the caller drops it, which
  // stops it); none when it was off.
  std::optional<bfx_core::booth::remote::RemoteServer> take();

 private:
  // Held while the site's phone list is locked, never the other way round.
  mutable std::mutex mutex_;
  std::optional<bfx_core::booth::remote::RemoteServer> server_;  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::commands::booth
