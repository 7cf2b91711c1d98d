// Data-parallel loops of the develop steps on oneTBB. Every item writes only
// its own output, so the bytes never depend on how the range is split.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

namespace bfx_core::develop::par {

// f(i) for every i in [0, n).
template <class F>
void for_each(std::size_t n, const F& f) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

// f(begin, end) over sub-ranges of [0, n), for loops that keep per-range scratch.
template <class F>
void for_ranges(std::size_t n, const F& f, std::size_t grain = 1) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

}  // namespace bfx_core::develop::par
