#include "core/util/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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

// On Linux the niceness belongs to each thread; `who` is the thread's id.
void lower_thread_priority(int steps) {
  if (steps <= 0) return;
  errno = 0;
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  const int target = process + steps;
  if (thread_niceness() >= target) return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), target);  // refused: it keeps its priority
}

int thread_niceness() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? nice : 0;
}

}  // namespace bfx_core::util
