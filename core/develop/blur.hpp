// The box blur of the develop's local steps: three passes of a running
// mean, rows then columns, edges repeated. Sums are kept in doubles and
// added in one fixed order per row or column, so the result never depends
// on the split of the work.
#pragma once

#include <cstdint>

namespace bfx_core::develop::boxes {

// The three box passes of `blur` from `src` into `dst`, with `tmp` as the
// other half of each pass; all three hold width × height values, and `src`
// is left as it was.
void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius);

}  // namespace bfx_core::develop::boxes
