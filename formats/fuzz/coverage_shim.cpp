// Coverage feedback for libFuzzer from a g++ build. g++ instruments every
// basic block with a call to __sanitizer_cov_trace_pc (and comparisons with
// the trace-cmp hooks that libFuzzer already provides); this file maps each
// calling address to one of 64 Ki 8-bit counters that libFuzzer watches.
// libFuzzer's own __sanitizer_cov_trace_pc only reports that the hook is not
// supported, so the targets link with --allow-multiple-definition and this
// file's definition (which comes first) wins. It is compiled without
// instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
std::uint8_t g_counters[1 << 16];
}

__attribute__((constructor)) static void bfx_register_counters() {
  __sanitizer_cov_8bit_counters_init(g_counters, g_counters + sizeof g_counters);
}

// g++ also reports floating-point comparisons, which libFuzzer does not take.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::size_t slot = (pc ^ (pc >> 15)) & (sizeof g_counters - 1);
  g_counters[slot] = static_cast<std::uint8_t>(g_counters[slot] + 1);
}
}
