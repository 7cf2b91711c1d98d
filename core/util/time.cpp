/*
 * Reduces clock readings to whole milliseconds since 1970. A file time becomes a system time, a
 * system time is split into a timespec, and the timespec overload does the arithmetic, dropping
 * part milliseconds toward zero on both sides of 1970.
 */
#include "core/util/time.hpp"

namespace bfx_core::util {

std::int64_t system_time_ms(const struct timespec& time) {
  if (time.tv_sec >= 0) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
  }
  // Distance to 1970 as whole seconds plus nanoseconds, then negated.
  std::int64_t seconds = -static_cast<std::int64_t>(time.tv_sec);
  std::int64_t nanos = 0;
  // tv_nsec counts forward even before 1970: -2 s plus 750,000,000 ns is -1.25 s, so seconds drops
  // from 2 to 1, nanos becomes 250,000,000 and the result is -1250.
  if (time.tv_nsec > 0) {
    seconds -= 1;
    nanos = 1'000'000'000 - time.tv_nsec;
  }
  return -(seconds * 1000 + nanos / 1'000'000);
}

std::int64_t system_time_ms(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  long rem = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so -1,250,000,000 ns gives -1 s and -250,000,000 ns; borrowing
  // a second makes it -2 s and 750,000,000 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  ts.tv_nsec = rem;
  return system_time_ms(ts);
}

std::int64_t system_time_ms(std::filesystem::file_time_type time) {
  return system_time_ms(std::chrono::file_clock::to_sys(time));
}

std::int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace bfx_core::util
