// Whether a template may be stored, rendered or printed: one set of checks
// against a limits record chosen by the caller (booth templates, post
// pages, their exports and previews differ only in the record).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/booth/template.hpp"

namespace bfx_core::booth::tpl {

struct TemplateLimits {
  std::optional<std::uint64_t> max_pixels;
  std::optional<std::uint32_t> max_side_px;
  std::string_view noun;     // in English messages
  std::string_view noun_id;  // in Indonesian messages
  std::uint32_t max_layers = 0;
  std::uint32_t min_photo_places = 0;
  std::uint32_t max_photo_places = 0;
  float min_side_mm = 0;
  float max_side_mm = 0;
  std::uint32_t min_dpi = 0;
  std::uint32_t max_dpi = 0;
  bool session_shots = false;
  std::uint8_t shot_count = 0;
  bool needs_shown_photo_place = false;
  bool designer_features = false;
  bool logo_and_frame = false;
  // Not read by the checks: the compositor fills "{event}" and "{date}".
  bool event_texts = false;
};

inline constexpr TemplateLimits BOOTH_LIMITS{
    std::nullopt, std::nullopt, "template", "template", 80, 1, 8, 20, 500, 72, 600, true, 4, true, false, true, true};
inline constexpr TemplateLimits BOOTH_RENDER_LIMITS = BOOTH_LIMITS;
inline constexpr TemplateLimits PAGE_LIMITS{120'000'000, 20'000, "page", "halaman", 200,   0,    60,    20,   5000,
                                            300,         300,    false,  0,         false, true, false, false};
inline constexpr TemplateLimits PAGE_EXPORT_LIMITS{
    120'000'000, 20'000, "page", "halaman", 201, 0, 61, 20, 5000, 300, 300, false, 0, false, true, false, false};
inline constexpr TemplateLimits PAGE_PREVIEW_LIMITS{
    std::nullopt, std::nullopt, "page", "halaman", 201, 0, 61, 20, 5000, 1, 300, false, 0, false, true, false, false};

// A canvas side in pixels: mm / 25.4 * dpi in 32-bit floats, rounded half
// away from zero, at least 1, saturating. The compositor sizes its canvas
// with the same expression.
std::uint32_t pixel_side(float mm, std::uint32_t dpi);

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
// "#RRGGBB" or "#RRGGBBAA" in either case, white space around allowed.
std::optional<Rgba> parse_color(std::string_view text);

// The longest `d` a shape path may have; the parser runs only below it.
inline constexpr std::size_t kMaxPathBytes = 16384;

}  // namespace bfx_core::booth::tpl
