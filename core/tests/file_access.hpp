// Makes permission bits count for the calling thread, also when the tests
// run as root: the thread drops its capabilities that override file
// permissions for as long as the guard lives.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bfx_test {

class HonourFilePermissions {
 public:
  HonourFilePermissions() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    reduced[0].effective &= ~kOverrides;
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~HonourFilePermissions() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  HonourFilePermissions(const HonourFilePermissions&) = delete;
  HonourFilePermissions& operator=(const HonourFilePermissions&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace bfx_test
