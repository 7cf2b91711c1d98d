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

}  // namespace bfx_core::util
