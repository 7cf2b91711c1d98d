// The develop settings of one photo: 21 sliders, a vignette style, an
// optional crop and an optional LUT reference, with their JSON form, the
// ranges every consumer brings them into and the live-preview query form.
// Plain values; every operation is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::develop {

namespace crop {

struct Crop {
  float cx = 0.5f;
  float cy = 0.5f;
  float w = 1.0f;
  float h = 1.0f;
  float angle = 0.0f;
  std::optional<std::string> aspect;

  // Every field in range; never removes the crop.
  Crop sanitized() const;
  // |angle| < 0.001 and w, h >= 0.9995: the crop leaves the picture whole.
  bool is_identity() const;

  json::Json to_json() const;
  static std::expected<Crop, std::string> from_json(const json::Json& value);
  friend bool operator==(const Crop&, const Crop&) = default;
};

}  // namespace crop

using crop::Crop;

struct LutRef {
  std::string id;
  float amount = 100.0f;

  json::Json to_json() const;
  static std::expected<LutRef, std::string> from_json(const json::Json& value);
  friend bool operator==(const LutRef&, const LutRef&) = default;
};

// 64 characters, each 0-9 or a-f.
bool valid_lut_id(std::string_view id);

enum class VignetteStyle : std::uint8_t { HighlightPriority, ColorPriority, PaintOverlay };
inline constexpr std::array<std::string_view, 3> kVignetteStyleNames = {"highlightPriority", "colorPriority",
                                                                        "paintOverlay"};

struct Develop {
  float temperature = 0, tint = 0, exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  float texture = 0, clarity = 0, dehaze = 0, vibrance = 0, saturation = 0;
  float vignette_amount = 0, vignette_midpoint = 50, vignette_roundness = 0, vignette_feather = 50,
        vignette_highlights = 0;
  VignetteStyle vignette_style = VignetteStyle::HighlightPriority;
  float grain_amount = 0, grain_size = 25, grain_roughness = 50;
  std::optional<Crop> crop;
  std::optional<LutRef> lut;

  static constexpr std::size_t kSliderCount = 21;
  // The JSON keys of the 21 sliders in field order.
  static const std::array<std::string_view, kSliderCount>& slider_names();
  // The slider whose key equals `name` exactly, else none.
  float* slider_mut(std::string_view name);
  const float* slider(std::string_view name) const;
  // The 21 sliders in field order.
  std::array<float, kSliderCount> sliders() const;
  void set_sliders(const std::array<float, kSliderCount>& values);

  Develop sanitized() const;
  bool is_identity() const;
  // Copies the named settings of `source` ("vignetteStyle", "lut", a slider).
  void take_sliders(const Develop& source, std::span<const std::string> names);
  void take_sliders(const Develop& source, std::span<const std::string_view> names);

  // The compact object form, keys in field order, crop and lut always written.
  json::Json to_json() const;
  std::string to_json_text() const;
  // Object (unknown keys skipped, missing keys defaulted) or array form; not clamped.
  static std::expected<Develop, std::string> from_json(const json::Json& value);
  static std::expected<Develop, std::string> from_json_text(std::string_view text);

  // A live-preview query ("v=...&c=...&l=...&s=...&w=..."): the sanitised
  // record and the requested size (1280 when not given), or none.
  static std::optional<std::pair<Develop, std::uint32_t>> from_query(std::string_view query);

  friend bool operator==(const Develop&, const Develop&) = default;
};

}  // namespace bfx_core::develop
