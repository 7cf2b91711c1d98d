// Fitting and resampling. Results are bit-identical on every machine: the
// kernels use no library mathematics and the convolution is fixed-point, so
// stored perceptual hashes made from resized pictures can be recomputed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::resize {

// The size a picture takes inside a square of `max_edge`: never enlarged,
// rounded half away from zero, each side at least 1.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// The picture resampled to exactly width × height (aspect not kept). An equal
// size gives a copy. Lanczos3 when the source width divided by the target
// width is below 4, else Catmull-Rom; a picture whose buffer is short is read
// as if padded with black and resampled with the triangle filter. Never fails.
RgbPicture resize_rgb(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);
// The same, consuming the picture (an equal size hands it back unchanged).
RgbPicture resize_rgb(RgbPicture&& picture, std::uint32_t width, std::uint32_t height);

// Receives one row of a result: its index and width × 3 bytes, readable only
// during the call.
using RowSink = std::function<void(std::uint32_t y, const std::uint8_t* row)>;
// resize_rgb's result one row at a time, top first, the same bytes, without
// ever holding the whole result: for callers that reduce every row at once.
void resize_rgb_rows(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, const RowSink& sink);

namespace detail {
// Triangle is also the bilinear filter; Box averages what each output pixel covers.
enum class Filter { Lanczos3, CatmullRom, Triangle, Box };
}  // namespace detail

// resize_rgb for a picture that arrives row by row, top first, as a decoder
// produces it: the result is exactly resize_rgb's, but the whole source
// picture is never held. Sizes must be non-zero.
class RowResizer {
 public:
  RowResizer(std::uint32_t width, std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height);
  // The same with a filter of the caller's choice: the result is exactly
  // convolve's with that filter.
  RowResizer(std::uint32_t width, std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height,
             detail::Filter filter);
  ~RowResizer();
  RowResizer(const RowResizer&) = delete;
  RowResizer& operator=(const RowResizer&) = delete;

  // Where to write the next source row (width × 3 bytes, and up to 16 bytes
  // past them that carry no pixels); valid until commit().
  std::uint8_t* next_row();
  // Takes the row written at next_row().
  void commit();
  // The resized picture; rows never committed count as black.
  RgbPicture finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same method on 16-bit RGB samples (width × height × 3 of them).
std::vector<std::uint16_t> resize_rgb16(std::span<const std::uint16_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height);

// The frames of a clip's scrub strip, each brought to width × height. An absent
// entry repeats the last present frame, or is dropped before the first one.
std::vector<RgbPicture> scrub_strip_frames(std::vector<std::optional<RgbPicture>> frames, std::uint32_t width,
                                           std::uint32_t height);

namespace kernels {
enum class Path;
}

namespace detail {
// The filter resize_rgb uses for a change of width.
Filter filter_for(std::uint32_t source_width, std::uint32_t target_width);
// The convolution with a given filter (buffers must be well formed), on this
// processor's fastest code path or on the one given.
RgbPicture convolve(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter);
RgbPicture convolve(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter,
                    kernels::Path path);
// A rectangle of a resize's result, in its pixels.
struct Area {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The `area` of convolve's result, the same bytes, made from only the source
// pixels it needs. An area not inside the result gives an empty picture.
RgbPicture convolve_area(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter,
                         Area area);
RgbPicture convolve_area(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter, Area area,
                         kernels::Path path);
// A rectangle of a source picture in its pixels, with fractional edges.
struct SourceRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// The fractional `rect` of an interleaved 8-bit picture of 1, 3 or 4 samples a
// pixel, resampled to out_width × out_height with the filter widened in
// proportion when reducing. Every sample is treated alike (no alpha
// multiplication or division: the data is opaque or already premultiplied).
// The bits are the same on every code path. Empty when the buffer does not
// hold width × height × channels bytes, a size is 0 or the rectangle is not
// a non-empty part of the picture.
std::vector<std::uint8_t> convolve_rect(std::span<const std::uint8_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t channels, SourceRect rect,
                                        std::uint32_t out_width, std::uint32_t out_height, Filter filter);
std::vector<std::uint8_t> convolve_rect(std::span<const std::uint8_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t channels, SourceRect rect,
                                        std::uint32_t out_width, std::uint32_t out_height, Filter filter,
                                        kernels::Path path);
// The kernels themselves, for the tests.
double kernel(Filter filter, double x);
}  // namespace detail

// The convolution with a filter of the caller's choice, for callers whose
// results depend on the filter (the AI models' inputs).
using detail::Area;
using detail::convolve;
using detail::convolve_area;
using detail::convolve_rect;
using detail::Filter;
using detail::SourceRect;

}  // namespace bfx_core::imaging::resize
