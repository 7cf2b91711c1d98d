/*
 * Puts each detected face's box into the report, then counts only the faces tall enough beside the
 * tallest one, found in a first pass.
 */
#include "core/booth/machine/blink.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace bfx_core::booth::machine {

namespace {

constexpr std::string_view kBlinkLog = "bfx_core::booth::blink";
constexpr float kSmallestFace = 0.04f;

}  // namespace

BlinkReport assess(const std::vector<FaceObservation>& faces) {
  BlinkReport out;
  float largest = 0;
  for (const FaceObservation& f : faces) largest = std::max(largest, f.bbox[3]);
  for (const FaceObservation& f : faces) {
    out.boxes.push_back(f.bbox);
    const float size = f.bbox[3];
    // With heights 0.30, 0.16 and 0.10 the second limit is 0.15, so the last face keeps its box
    // but is not counted.
    if (size < kSmallestFace || size < 0.5f * largest) continue;
    ++out.counted;
    if (f.eyes && f.eyes->state == analysis::ai::EyeState::Closed) ++out.closed;
  }
  return out;
}

std::optional<BlinkReport> AiFaceCheck::check(const imaging::RgbPicture& photo) const {
  auto faces = detect_(photo);
  if (!faces) {
    log::warn(kBlinkLog, "blink check failed", {{"error", faces.error().display()}});
    return std::nullopt;
  }
  return assess(*faces);
}

}  // namespace bfx_core::booth::machine
