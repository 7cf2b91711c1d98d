/*
 * Turns a setting's text into a segmenter whose mask follows from colour distance alone. The mode
 * and key are fixed at construction and mask() changes no member, so calls share nothing but those
 * two values. A malformed key yields no engine at all, which the caller can tell apart from an
 * engine that fails.
 */
#include "app/headless/test_segmenter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/imaging/decode.hpp"

namespace brimcott_framesift_lib::headless {

namespace {

using bfx_core::posts::cutout::CutoutEngine;
using bfx_core::posts::cutout::CutoutError;
using bfx_core::posts::cutout::Mask;

class TestSegmenter final : public bfx_core::posts::cutout::Segmenter {
 public:
  enum class Mode { Key, None, Fail };
  TestSegmenter(Mode mode, std::array<int, 3> key) : mode_(mode), key_(key) {}
  std::expected<CutoutEngine, std::string> engine() const override { return CutoutEngine::Subjects; }
  std::string stamp() const override { return "testkey"; }
  std::expected<Mask, CutoutError> mask(std::span<const std::uint8_t> encoded) const override {
    // Both fixed outcomes return before decoding, so they hold even for bytes that are no picture.
    if (mode_ == Mode::None) return std::unexpected(CutoutError{CutoutError::Kind::NoSubject, {}});
    if (mode_ == Mode::Fail) return std::unexpected(CutoutError{CutoutError::Kind::Failed, "test engine failed"});
    // Never enlarged: the picture at its own size.
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(encoded, 1u << 20);
    if (!decoded) return std::unexpected(CutoutError{CutoutError::Kind::Failed, decoded.error().to_string()});
    const auto& p = decoded->picture;
    Mask m{p.width, p.height, std::vector<std::uint8_t>(std::size_t{p.width} * p.height)};
    for (std::size_t i = 0; i < m.pixels.size(); ++i) {
      int d = 0;
      // The largest difference of the three channels counts, not their sum: key 00FF00 against
      // pixel (10, 240, 20) gives 10, 15 and 20, so d is 20.
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(p.pixels[3 * i + c] - key_[c]));
      // A ramp between 24 and 72 softens the edge: d = 48 gives 127.5, stored as 128.
      m.pixels[i] = d <= 24 ? 0 : (d > 72 ? 255 : static_cast<std::uint8_t>(std::lround((d - 24) * 255.0 / 48.0)));
    }
    return m;
  }

 private:
  Mode mode_;
  std::array<int, 3> key_;
};

std::optional<std::array<int, 3>> colour(std::string_view hex) {
  if (hex.size() != 6) return std::nullopt;
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const char* from = hex.data() + 2 * c;
    auto [end, ec] = std::from_chars(from, from + 2, out[c], 16);
    // Both characters must be consumed: "0g" parses as 0 but stops one short and is refused.
    if (ec != std::errc() || end != from + 2) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::shared_ptr<const bfx_core::posts::cutout::Segmenter>> test_segmenter(std::string_view value) {
  using Mode = TestSegmenter::Mode;
  if (value == "none") return std::make_shared<TestSegmenter>(Mode::None, std::array<int, 3>{});
  if (value == "fail") return std::make_shared<TestSegmenter>(Mode::Fail, std::array<int, 3>{});
  if (value.starts_with("key:")) {
    if (auto key = colour(value.substr(4))) return std::make_shared<TestSegmenter>(Mode::Key, *key);
  }
  return std::nullopt;
}

}  // namespace brimcott_framesift_lib::headless
