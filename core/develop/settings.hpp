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

// A setting's number in its shortest form, whole values as integers.
struct SettingNumber {
  static constexpr std::string_view ts_name = "number";
  static json::Json write(float value);
  static std::optional<std::string> read(const json::Json& value, float& out) { return json::decode(value, out); }
};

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
  static constexpr auto json_table();
  friend bool operator==(const Crop&, const Crop&) = default;
};

constexpr auto Crop::json_table() {
  using C = Crop;
  using json::required;
  return json::table<C>("Crop", required<SettingNumber>("cx", &C::cx), required<SettingNumber>("cy", &C::cy),
                        required<SettingNumber>("w", &C::w), required<SettingNumber>("h", &C::h),
                        required<SettingNumber>("angle", &C::angle), json::field("aspect", &C::aspect));
}

}  // namespace crop

using crop::Crop;

struct LutRef {
  std::string id;
  float amount = 100.0f;

  json::Json to_json() const;
  static std::expected<LutRef, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  friend bool operator==(const LutRef&, const LutRef&) = default;
};

constexpr auto LutRef::json_table() {
  using L = LutRef;
  return json::table<L>("LutRef", json::required("id", &L::id), json::required<SettingNumber>("amount", &L::amount));
}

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
  static constexpr auto json_table();
  static std::expected<Develop, std::string> from_json_text(std::string_view text);

  // A live-preview query ("v=...&c=...&l=...&s=...&w=..."): the sanitised
  // record and the requested size (1280 when not given), or none.
  static std::optional<std::pair<Develop, std::uint32_t>> from_query(std::string_view query);

  friend bool operator==(const Develop&, const Develop&) = default;
};

// The vignette's style as its word (or the tagged form {"word": null}).
struct VignetteStyleWord {
  using ts_of = json::NamedWords<kVignetteStyleNames, "VignetteStyle">;
  static json::Json write(VignetteStyle style) {
    return std::string(kVignetteStyleNames[static_cast<std::size_t>(style)]);
  }
  static std::optional<std::string> read(const json::Json& value, VignetteStyle& out);
};

constexpr auto Develop::json_table() {
  using D = Develop;
  using json::field;
  using N = SettingNumber;
  return json::table<D>(
      "Develop", field<N>("temperature", &D::temperature), field<N>("tint", &D::tint),
      field<N>("exposure", &D::exposure), field<N>("contrast", &D::contrast), field<N>("highlights", &D::highlights),
      field<N>("shadows", &D::shadows), field<N>("whites", &D::whites), field<N>("blacks", &D::blacks),
      field<N>("texture", &D::texture), field<N>("clarity", &D::clarity), field<N>("dehaze", &D::dehaze),
      field<N>("vibrance", &D::vibrance), field<N>("saturation", &D::saturation),
      field<N>("vignetteAmount", &D::vignette_amount), field<N>("vignetteMidpoint", &D::vignette_midpoint),
      field<N>("vignetteRoundness", &D::vignette_roundness), field<N>("vignetteFeather", &D::vignette_feather),
      field<N>("vignetteHighlights", &D::vignette_highlights),
      field<VignetteStyleWord>("vignetteStyle", &D::vignette_style), field<N>("grainAmount", &D::grain_amount),
      field<N>("grainSize", &D::grain_size), field<N>("grainRoughness", &D::grain_roughness), field("crop", &D::crop),
      field("lut", &D::lut));
}

}  // namespace bfx_core::develop
