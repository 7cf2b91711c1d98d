// Watermarks: a short text, a PNG logo, or a logo followed by a text, drawn
// at one of nine anchors of a picture with a margin, a size relative to the
// picture, an opacity and a colour. A `Watermarker` is prepared once (the
// logo decoded, the options checked) and applied to any number of pictures
// from any number of threads; `apply` only blends pixels of the mark's box
// with constant colours, so applying it to a black and a white frame gives an
// overlay (viewing copies of clips use it that way).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/imaging/picture.hpp"
#include "core/json.hpp"

namespace bfx_core::exports::watermark {

enum class WatermarkColor : std::uint8_t { White, Black };
enum class WatermarkAnchor : std::uint8_t {
  TopLeft,
  Top,
  TopRight,
  Left,
  Center,
  Right,
  BottomLeft,
  Bottom,
  BottomRight
};

inline constexpr std::string_view kAnchors[] = {"topLeft", "top",        "topRight", "left",       "center",
                                                "right",   "bottomLeft", "bottom",   "bottomRight"};
inline constexpr std::string_view kColors[] = {"white", "black"};

struct WatermarkOptions {
  bool enabled = false;
  std::string text;
  std::optional<std::string> logo_path;
  WatermarkAnchor anchor = WatermarkAnchor::BottomRight;
  float margin = 3.0f;    // percent of the longer side
  float size = 20.0f;     // width of the whole mark, percent of the picture's width
  float opacity = 70.0f;  // percent
  WatermarkColor color = WatermarkColor::White;

  // Text cut to 200 characters and trimmed, a blank logo path dropped,
  // numbers within their ranges (non-finite ones take their defaults).
  WatermarkOptions sanitized() const;
  json::Json to_json() const;
  static std::expected<WatermarkOptions, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  friend bool operator==(const WatermarkOptions&, const WatermarkOptions&) = default;
};

constexpr auto WatermarkOptions::json_table() {
  using W = WatermarkOptions;
  using json::field;
  return json::table<W>("WatermarkOptions", field("enabled", &W::enabled), field("text", &W::text),
                        field("logoPath", &W::logo_path),
                        field<json::NamedWordsOf<WatermarkAnchor, kAnchors, "WatermarkAnchor">>("anchor", &W::anchor),
                        field("margin", &W::margin), field("size", &W::size), field("opacity", &W::opacity),
                        field<json::Words<WatermarkColor, kColors>>("color", &W::color));
}

// A decoded logo: straight (not premultiplied) RGBA, 8 bits per sample.
struct Logo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The advance width of a text set in the built-in font at line height `px`,
// the line height and the ascent, in pixels.
struct TextSize {
  float width = 0;
  float height = 0;
  float ascent = 0;
};
TextSize measure(const std::string& text, float px);

// A PNG logo file, checked (absolute path, a regular file of at most 20 MiB,
// PNG content, sides of 1..8192 pixels) and decoded to RGBA.
Result<Logo> load_logo(const std::filesystem::path& path);

class Watermarker {
 public:
  // No watermarker when the options are not enabled; an error when the mark
  // has neither text nor a logo, or the logo cannot be loaded. The last logo
  // decoded is kept while its file is unchanged (path, mtime, size).
  static Result<std::optional<Watermarker>> create(const WatermarkOptions& options);

  // Draws the mark into an 8-bit RGB picture in place; never fails.
  void apply(imaging::RgbPicture& picture) const;

  const WatermarkOptions& options() const { return options_; }

 private:
  Watermarker() = default;
  WatermarkOptions options_;
  std::optional<std::string> text_;
  std::shared_ptr<const Logo> logo_;
};

}  // namespace bfx_core::exports::watermark
