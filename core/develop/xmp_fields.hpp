// A photo's develop settings in the Camera Raw vocabulary, for the XMP
// sidecars export writes beside exported photos, so that Lightroom and Camera
// Raw open the photo with the same adjustments. Pure; writes no file.
//
// The caller passes the photo's stored, sanitised settings and whether the
// exported photo is a raw file (judged from its extension); it adds the
// returned pairs, in their order, to the properties it writes for the photo,
// each name already carrying the "crs:" prefix of the Camera Raw settings
// namespace (http://ns.adobe.com/camera-raw-settings/1.0/). A LUT has no
// Camera Raw property and is not carried.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/develop/settings.hpp"

namespace bfx_core::develop {

using XmpField = std::pair<std::string, std::string>;  // ("crs:Exposure2012", "+0.50")

// 24 pairs for an unedited JPEG; white balance (3) only for a non-raw photo
// whose temperature or tint is not 0; crop edges and angle (5) only with a crop
// that changes something.
std::vector<XmpField> xmp_fields(const Develop& develop, bool is_raw);

}  // namespace bfx_core::develop
