/*
 * Probes the processor on the first call, lowers the result by the environment setting and keeps
 * it, so later changes to BFX_CPU have no effect.
 */
#include "core/util/cpu.hpp"

#include <cstdlib>
#include <string_view>

namespace bfx_core::util {

CpuFeatures limited(CpuFeatures found, const char* setting) {
  const std::string_view value = setting ? setting : "";
  if (value == "plain") return CpuFeatures{};
  if (value == "avx2") {
    // sse41 and avx2 stay as found, so AVX2 is never reported on a processor without it.
    found.avx512 = found.avx512_vbmi = found.avx512_vnni = false;
  }
  return found;
}

const CpuFeatures& cpu() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    CpuFeatures found;
    found.sse41 = __builtin_cpu_supports("sse4.1") != 0;
    found.avx2 = __builtin_cpu_supports("avx2") != 0;
    // Requires avx2, and the two flags below require avx512 in turn.
    found.avx512 = found.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
    found.avx512_vbmi = found.avx512 && __builtin_cpu_supports("avx512vbmi");
    found.avx512_vnni = found.avx512 && __builtin_cpu_supports("avx512vnni");
    return limited(found, std::getenv("BFX_CPU"));
  }();
  return features;
}

}  // namespace bfx_core::util
