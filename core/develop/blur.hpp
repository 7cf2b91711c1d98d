// The box blur of the develop's local steps: three passes of a running
// mean, rows then columns, edges repeated. Sums are kept in doubles and
// added in one fixed order per row or column, so the result never depends
// on the split of the work or on the path below.
#pragma once

#include <cstdint>

namespace bfx_core::develop::boxes {

// How the running means are computed: `plain` in SSE2 for every processor,
// `avx2` four sums a vector where the processor runs it. Both take the same
// float and double steps in the same order, so their bytes are equal.
enum class Path { plain, avx2 };

// The fastest path this processor runs.
Path best_path();
// Whether this processor runs `path`.
bool available(Path path);

// The three box passes of `blur` from `src` into `dst`, with `tmp` as the
// other half of each pass; all three hold width × height values, and `src`
// is left as it was.
void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius);
// As above on the given path, or on the plain one where this processor
// does not run it.
void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius,
               Path path);

}  // namespace bfx_core::develop::boxes
