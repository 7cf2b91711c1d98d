// JPEG encoding of pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::encode {

// A baseline JFIF JPEG: YCbCr without chroma subsampling (4:4:4), the
// standard quantization tables scaled to the quality (0 counts as 1, above
// 100 as 100), the standard Huffman tables, no EXIF or ICC data.
// Failure: Other "jpeg encode failed: <encoder text>", no partial bytes.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, std::uint8_t quality);
// The same with a JFIF density of min(dpi, 65535) dots per inch (0: unset),
// for pictures printed at a known resolution.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, std::uint8_t quality, std::uint32_t dpi);

}  // namespace bfx_core::imaging::encode
