// The box blur of the develop's local steps: three passes of a running
// mean, rows then columns, edges repeated. Sums are kept in doubles and
// added in one fixed order per row or column, so the result never depends
// on the split of the work or on the path below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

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

// Floats of their own, not initialised, the whole 2 MB pages inside them
// asked for as huge pages: a banded develop's rings are fresh memory each
// time, and touching it 4 KB at a time cost about as much as a blur.
class FreshFloats {
 public:
  FreshFloats() = default;
  explicit FreshFloats(std::size_t count);
  float* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(float* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<float[], Free> data_;
};

// blur_into over a plane handed over in bands of rows, top to bottom, with
// no plane-sized scratch: each of the three passes keeps a ring of its
// rows (the band and twice the box radius) and its columns' running sums
// from band to band, so every blurred row has the bits blur_into gives it.
class BandedBlur {
 public:
  // The finished rows [y0, y0 + count), in order, `count` ≤ the chunk.
  using Emit = std::function<void(std::size_t y0, std::size_t count, const float* rows)>;

  BandedBlur(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk);
  BandedBlur(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk, VectorPath path);

  // The next `count` (≤ chunk) source rows; every row this finishes goes to
  // `emit` before the call returns. The last row given finishes them all.
  void push(const float* rows, std::size_t count, const Emit& emit);
  // The rows held between the source row last given and the row last
  // finished: a caller keeping rows to meet the blurred ones needs this many
  // and a chunk more.
  static std::size_t lag(float radius);
  // The bytes a BandedBlur of these sizes holds.
  static std::uint64_t bytes(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk);
  std::size_t chunk() const { return chunk_; }

 private:
  struct Stage {
    FreshFloats ring;
    std::vector<double> sums;
    std::size_t in = 0, out = 0;
  };
  void feed(std::size_t s, const float* rows, std::size_t count, const Emit& emit);

  std::size_t width_, height_;
  int r_;
  std::size_t chunk_, cap_ = 0;
  VectorPath path_;
  std::array<Stage, 3> stages_;
  FreshFloats band_;
};

}  // namespace bfx_core::develop::boxes
