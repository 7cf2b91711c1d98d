/*
 * Turns one photo's develop settings into an ordered list of name and text pairs. The helpers in
 * the unnamed namespace fix how a number is spelled, and the one public function picks a helper
 * for each setting and appends the pair. White balance and crop edges come last, because they
 * depend on conditions.
 */
#include "core/develop/xmp_fields.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace bfx_core::develop {

namespace {

// Halves away from zero; NaN as 0; held within the signed 32-bit range.
std::int64_t whole(float value) {
  // The NaN test comes first because `std::clamp` would let NaN through, and casting it to an
  // integer is undefined. Infinities end at the limits. 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(value)) return 0;
  const double r = std::round(static_cast<double>(value));
  const double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(r, lo, hi));
}

// Exact decimal rounding of the float's value (ties to even); "-" for any
// negative value, negative zero and values that round to zero included.
std::string decimals(float value, int places, bool plus) {
  // The digits come from the absolute value and the sign from the sign bit, so -0.001 at two
  // places gives "-0.00", while 0 with `plus` gives "+0.00".
  std::string digits = fmt::format("{:.{}f}", std::abs(static_cast<double>(value)), places);
  if (std::signbit(value)) return "-" + digits;
  return plus ? "+" + digits : digits;
}

// Zero is written "+0". -0.4 is too, as the integer has lost the sign that `decimals` would keep.
std::string signed_whole(float value) { return fmt::format("{:+}", whole(value)); }
std::string plain_whole(float value) { return fmt::format("{}", whole(value)); }

std::string_view style_number(VignetteStyle style) {
  switch (style) {
    case VignetteStyle::ColorPriority:
      return "2";
    case VignetteStyle::PaintOverlay:
      return "3";
    case VignetteStyle::HighlightPriority:
      break;
  }
  return "1";
}

}  // namespace

std::vector<XmpField> xmp_fields(const Develop& d, bool is_raw) {
  std::vector<XmpField> out;
  // The longest list is 24 pairs, 3 of white balance and 5 of crop: 32.
  out.reserve(32);
  auto put = [&](std::string_view name, std::string value) { out.emplace_back(std::string(name), std::move(value)); };
  put("crs:Version", "15.0");
  put("crs:ProcessVersion", "11.0");
  put("crs:HasSettings", "True");
  put("crs:Exposure2012", decimals(d.exposure, 2, true));
  put("crs:Contrast2012", signed_whole(d.contrast));
  put("crs:Highlights2012", signed_whole(d.highlights));
  put("crs:Shadows2012", signed_whole(d.shadows));
  put("crs:Whites2012", signed_whole(d.whites));
  put("crs:Blacks2012", signed_whole(d.blacks));
  put("crs:Texture", signed_whole(d.texture));
  put("crs:Clarity2012", signed_whole(d.clarity));
  put("crs:Dehaze", signed_whole(d.dehaze));
  put("crs:Vibrance", signed_whole(d.vibrance));
  put("crs:Saturation", signed_whole(d.saturation));
  put("crs:PostCropVignetteAmount", signed_whole(d.vignette_amount));
  put("crs:PostCropVignetteMidpoint", plain_whole(d.vignette_midpoint));
  put("crs:PostCropVignetteRoundness", signed_whole(d.vignette_roundness));
  put("crs:PostCropVignetteFeather", plain_whole(d.vignette_feather));
  put("crs:PostCropVignetteHighlightContrast", plain_whole(d.vignette_highlights));
  put("crs:PostCropVignetteStyle", std::string(style_number(d.vignette_style)));
  put("crs:GrainAmount", plain_whole(d.grain_amount));
  put("crs:GrainSize", plain_whole(d.grain_size));
  put("crs:GrainFrequency", plain_whole(d.grain_roughness));
  // Tested before rounding, so a temperature of 0.3 still writes all three pairs, with "+0" as its
  // value.
  if (!is_raw && (d.temperature != 0.0f || d.tint != 0.0f)) {
    put("crs:WhiteBalance", "Custom");
    put("crs:IncrementalTemperature", signed_whole(d.temperature));
    put("crs:IncrementalTint", signed_whole(d.tint));
  }
  if (!d.crop || d.crop->is_identity()) {
    put("crs:HasCrop", "False");
    return out;
  }
  const Crop& c = *d.crop;
  put("crs:HasCrop", "True");
  // The crop is held as centre and size: `cx` 0.5 with `w` 0.8 gives the edges 0.100000 and
  // 0.900000.
  put("crs:CropLeft", decimals(c.cx - c.w / 2, 6, false));
  put("crs:CropTop", decimals(c.cy - c.h / 2, 6, false));
  put("crs:CropRight", decimals(c.cx + c.w / 2, 6, false));
  put("crs:CropBottom", decimals(c.cy + c.h / 2, 6, false));
  put("crs:CropAngle", decimals(c.angle, 4, false));
  return out;
}

}  // namespace bfx_core::develop
