#include "core/util/thread.hpp"

#include <pthread.h>

namespace bfx_core::util {

namespace {
thread_local std::string t_name;
}

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& thread_name() { return t_name; }

}  // namespace bfx_core::util
