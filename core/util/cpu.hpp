// What the processor can run, asked once; the vector paths pick by it.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdint>

namespace bfx_core::util {

// How many processors this process may run on: its affinity mask, so a
// program started under taskset or in a container limited to two processors
// sizes its pools for two, not for every processor of the machine. At least 1.
inline unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// The instruction sets the vector paths pick by, asked once for the process.
// The environment variable BFX_CPU lowers what is reported, so the plain
// forms of every loop can be run and tested on a processor that has more:
// "plain" reports none of them (every loop takes its SSE2 or scalar form),
// "avx2" reports nothing above AVX2. Any other value, or none, changes nothing.
struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
  // AVX-512 F, BW and VL together (and AVX2).
  bool avx512 = false;
  // Besides avx512: the byte permutations (VBMI) and the dot products (VNNI).
  bool avx512_vbmi = false;
  bool avx512_vnni = false;
};

// The processor's features, less what BFX_CPU turns off.
const CpuFeatures& cpu();
// What `found` leaves when the BFX_CPU value `setting` applies (null: unset).
CpuFeatures limited(CpuFeatures found, const char* setting);

// Whether this processor runs AVX2 (and BFX_CPU allows it).
inline bool has_avx2() { return cpu().avx2; }

// Which form of a loop runs: the plain one every x86-64 runs, or the AVX2
// one. Both forms give the same bits; tests name each to compare them.
enum class VectorPath : std::uint8_t { Plain, Avx2 };

// The fastest form this processor runs.
inline VectorPath best_vector_path() { return has_avx2() ? VectorPath::Avx2 : VectorPath::Plain; }
// Whether this processor runs `path`.
inline bool runs(VectorPath path) { return path == VectorPath::Plain || has_avx2(); }

}  // namespace bfx_core::util
