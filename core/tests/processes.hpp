// Process ids for tests of what a crashed writer leaves behind.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace bfx_test
