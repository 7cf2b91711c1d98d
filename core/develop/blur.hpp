// The box blur of the develop's local steps: three passes of a running
// mean, rows then columns, edges repeated. Sums are kept in doubles and
// added in one fixed order per row or column, so the result never depends
// on the split of the work or on the path below.
#pragma once

#include <cstdint>

#include "core/util/cpu.hpp"

namespace bfx_core::develop::boxes {

// The running means are computed in SSE2 on the plain path and four sums a
// vector on the AVX2 one; both take the same float and double steps in the
// same order, so their bytes are equal.
using util::VectorPath;

// The three box passes of `blur` from `src` into `dst`, with `tmp` as the
// other half of each pass; all three hold width × height values, and `src`
// is left as it was.
void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius);
// As above on the given path, or on the plain one where this processor
// does not run it.
void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius,
               VectorPath path);

}  // namespace bfx_core::develop::boxes
