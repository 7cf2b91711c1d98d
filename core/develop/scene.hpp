// Raw files developed from their linear scene data: the scene picture, its
// crop and resize, the develop with camera-log LUTs applied in their own
// encoding and optional Display P3 output, and the camera look fitted to the
// camera's own JPEG rendering. Pure functions; per-pixel work runs on oneTBB.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/develop/look.hpp"
#include "core/develop/pipeline.hpp"
#include "core/develop/settings.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::develop::scene {

// Linear scene-referred RGB in Rec.709 primaries, not clamped.
struct SceneImage {
  std::vector<float> pixels;  // width × height × 3
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // From linear 16-bit Rec.2020 samples (at least three a pixel; `channels` a pixel).
  static SceneImage from_linear16(std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t channels = 3);
  SceneImage cropped(const Crop& crop) const;
  SceneImage resized(std::uint32_t width, std::uint32_t height) const;
};

// Crop (unless near-full), then develop_scene with the uncropped long edge.
Developed apply_scene_to(const SceneImage& scene, const Develop& d, const CameraLook& look, bool wide_gamut,
                         const lut::Library& luts);
// The most memory apply_scene_to of a width × height scene takes beyond the
// scene itself: the developed floats, a cropped copy, a second develop for a
// LUT in a camera's log space, and the develops' working memory. Callers
// rendering many pictures at once reserve it from the decode budget.
std::uint64_t apply_scene_bytes(const Develop& d, const CameraLook& look, std::uint32_t width, std::uint32_t height,
                                bool wide_gamut);
Developed develop_scene(const SceneImage& scene, const Develop& d, const CameraLook& look, bool wide_gamut,
                        float long_edge, const lut::Library& luts);

// Box blur of an RGB float picture, horizontal then vertical, edges repeated.
std::vector<float> box_blur(const std::vector<float>& values, std::uint32_t width, std::uint32_t height, int radius);
// The camera look of a scene fitted to the camera's preview of the same framing.
CameraLook camera_look(const SceneImage& scene, const imaging::RgbPicture& preview);

}  // namespace bfx_core::develop::scene

namespace bfx_core::develop {
using scene::SceneImage;
}
