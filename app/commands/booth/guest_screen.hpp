// The guest screen's two flags as the operator panel last set them: open,
// and locked as a kiosk. The running booth gets them on every change; while
// no event runs, the idle state the windows see carries them.
#pragma once

#include <mutex>

namespace brimcott_framesift_lib::commands::booth {

class GuestScreen {
 public:
  struct Flags {
    bool open = false;
    bool kiosk_locked = false;
  };
  Flags flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
  }
  void set(Flags flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
  }

 private:
  mutable std::mutex mutex_;
  Flags flags_;  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::commands::booth
