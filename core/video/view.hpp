// The display view of a clip's look: the camera's log or HDR curve decoded
// into display colours and the look's LUT applied, baked into one 3D table
// (n points a side, red index fastest). The thumbnail stage applies it to
// frames, the media scheme hands it to the web view as RGBA bytes.
//
// Threading: built views are shared read-only; `build_for` keeps at most 16
// in one process-wide cache whose mutex is never held while a table is computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/develop/lut_library.hpp"
#include "core/video/look.hpp"

namespace bfx_core::video::view {

using View = std::shared_ptr<const develop::lut::Lut>;
// A LUT library's `get`, or a test's own table.
using LutSource = std::function<std::shared_ptr<const develop::lut::Loaded>(std::string_view id)>;

inline constexpr std::uint32_t kPicturePoints = 65;
inline constexpr std::uint32_t kVideoPoints = 33;
inline constexpr std::size_t kMaxCachedViews = 16;

// None for a native look. A LUT that `luts` cannot give (or every LUT, with
// no source) is left out.
View build_for(const VideoLook& look, bool full_range, bool for_video, std::uint32_t points,
               const LutSource& luts = {});

// Rewrites whole RGB pixels in place; trailing bytes stay.
void apply(const develop::lut::Lut& view, std::span<std::uint8_t> rgb);

// 4 bytes an entry (red, green, blue, 255) in table order.
std::vector<std::uint8_t> rgba8(const develop::lut::Lut& view);

// Views held by the cache now, and emptying it (tests).
std::size_t cached_views();
void forget_views();

}  // namespace bfx_core::video::view
