// Running outside tools (the print spooler's, the disk tools of eject): the
// program is found on the search path and started with an argument vector,
// never through a shell, in the C locale so its output parses the same in
// every language, with standard input from /dev/null. Both output pipes are
// drained while it runs, so a chatty tool cannot block on a full pipe, and a
// tool that does not end within the limit is killed and reaped: no call
// leaves a child behind.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::util {

inline constexpr std::chrono::milliseconds kToolLimit{8000};

struct Ran {
  int status = 0;      // as waitpid gives it
  std::string output;  // standard output, bytes as written
  std::string errors;  // standard error, bytes as written

  bool succeeded() const;
  // How the tool ended, in the system's words: "exit status 2",
  // "killed by signal 9".
  std::string ending() const;
};

// Starts `program` (a name looked up on PATH, or a path) with `args` and
// waits for it. Fails with "{} could not be started: {}" when it cannot be
// started and with "{} did not answer in time" when it was killed at the
// limit; a tool that ran gives its status and both outputs.
Result<Ran> run_tool(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::nanoseconds limit = kToolLimit);

// As `run_tool`, answering the standard output (invalid UTF-8 replaced) of a
// tool that exited with status 0; otherwise its trimmed standard error, or
// "{}: {}" with the program and its ending when that is empty.
Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::nanoseconds limit = kToolLimit);

}  // namespace bfx_core::util
