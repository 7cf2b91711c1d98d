// The process-wide data-parallel pool (oneTBB), behind one helper: a range of
// positions is split into fixed chunks, each chunk is worked through in order
// on some worker, and the per-chunk results are joined in chunk order, so the
// output equals a plain loop's at any thread count. For computing only, never
// for work that blocks.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace bfx_core::similarity {

// body(i, scratch, out) for every i in [0, n); `scratch` is one default-made
// S per chunk, reused for the chunk's positions; appended results keep i order.
template <class T, class S, class Body>
std::vector<T> parallel_collect(std::size_t n, Body&& body) {
  constexpr std::size_t kChunk = 256;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::vector<T>> parts(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    S scratch{};
    const std::size_t end = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) body(i, scratch, parts[c]);
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<T> joined;
  joined.reserve(total);
  for (auto& p : parts)
    joined.insert(joined.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  return joined;
}

}  // namespace bfx_core::similarity
