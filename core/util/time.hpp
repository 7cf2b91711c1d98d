// Millisecond timestamps, the unit of every stored time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace bfx_core::util {

// Wall-clock milliseconds since 1970; 0 when the clock stands before 1970.
std::int64_t now_ms();
// The instant in signed milliseconds since 1970 (negative before 1970).
std::int64_t system_time_ms(const struct timespec& time);
std::int64_t system_time_ms(std::chrono::system_clock::time_point time);
std::int64_t system_time_ms(std::filesystem::file_time_type time);

}  // namespace bfx_core::util
