// Thread names: the full name for logs, at most 15 bytes for the OS.
#pragma once

#include <string>
#include <string_view>

namespace bfx_core::util {

// Names the calling thread. Linux keeps at most 15 bytes, so the OS gets the
// first 15 bytes and the full name stays available to the log.
void set_thread_name(std::string_view name);
// The full name given to the calling thread, or empty.
const std::string& thread_name();
// Sets the calling thread's niceness to `steps` above the process's own (0, or
// a thread already that low, is left as it is), so it gets the processors
// after the threads at the usual priority; threads it starts later inherit it.
// A refusal is ignored: the thread runs as before.
void lower_thread_priority(int steps);
// The calling thread's niceness (0 at the usual priority).
int thread_niceness();

}  // namespace bfx_core::util
