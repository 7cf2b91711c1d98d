// Processes for tests of what a crashed or stopped writer leaves behind.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace bfx_test {

// The id of a process that has ended and been reaped, so no running process
// has it (until the system hands it out again, far later).
inline pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Whether `holds` answers true in a child process whose files cannot grow
// past 16 bytes, as on a full disk: a write stops part-way there.
inline bool holds_with_a_full_disk(const std::function<bool()>& holds) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { 16, 16 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(holds() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bfx_test
