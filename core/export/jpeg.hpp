// Rendered copies: a photo's original decoded upright at the size an export
// needs (`source_pixels`), developed, face-blurred, fitted, watermarked,
// brought to its colour space and bit depth and encoded as JPEG, PNG, WebP or
// TIFF with EXIF and ICC data (`Renderer`); the export preview; the texts of
// the {date} and {time} tokens. Nothing here writes a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/export/options.hpp"
#include "core/export/watermark.hpp"
#include "core/imaging/picture.hpp"
#include "core/privacy/blur.hpp"
#include "formats/kinds.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::exports::jpeg {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint32_t kNoLimit = 4294967295u;

// The {date} and {time} texts: the capture time read without a zone, else the
// file's modification time in the local zone; empty outside the calendar.
std::string name_date(std::optional<std::int64_t> capture_ms, std::int64_t mtime_ms);
std::string name_time(std::optional<std::int64_t> capture_ms, std::int64_t mtime_ms);

// What identifies the original of one photo.
struct ExportSource {
  std::filesystem::path path;
  std::string extension;
  std::int64_t clock_offset_ms = 0;
  std::optional<std::string> zone;
  std::optional<imaging::Size> full_size;
};

// A photo's decoded source: upright, fitted, with its metadata and profile.
struct Pixels {
  bfx_formats::Metadata metadata;
  imaging::RgbPicture image;
  std::optional<Bytes> icc;
  std::optional<std::string> note;
  // The JPEG data ended early or was corrupt: part of `image` is made up.
  bool damaged = false;
};

// The original's kind and metadata (clock correction applied).
Result<std::pair<bfx_formats::FileKind, bfx_formats::Metadata>> open_source(const ExportSource& source);
// The original decoded upright within the long edge (never enlarged).
// Sources over 1 GiB are refused with Decode before they are read.
Result<Pixels> source_pixels(const ExportSource& source, std::uint32_t long_edge);

// The encoded Display P3 profile (lcms2's, its header date fixed), made once.
const Bytes& p3_profile();
// The encoded sRGB profile (lcms2's built-in one, its header date fixed), made once.
const Bytes& srgb_profile();

// 8-bit or 16-bit RGB being finished.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> eight;
  std::vector<std::uint16_t> sixteen;  // used when not empty
  bool is_sixteen() const { return !sixteen.empty(); }
};

struct RenderedCopy {
  Bytes bytes;
  std::optional<std::string> note;
  std::uint64_t faces = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a picture takes within a long edge (never enlarged, sides >= 1).
imaging::Size fitted(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge);
// The image fitted within the long edge; unchanged when the size stays.
imaging::RgbPicture shrunk(imaging::RgbPicture image, std::uint32_t long_edge);

// Blurs the faces on an image in place; the frame is the picture the face
// boxes are relative to (before the crop). Fails when the faces were found
// on a picture of other proportions.
Result<std::uint64_t> censor(imaging::RgbPicture& image, const privacy::blur::Faces& faces, std::uint32_t frame_w,
                             std::uint32_t frame_h, const std::optional<develop::Crop>& crop);

// The renderer of one export: its sanitised settings and watermark, shared
// read-only by the render workers.
class Renderer {
 public:
  // The develops take their LUTs from `luts`.
  static Result<Renderer> create(const JpegOptions& options, std::shared_ptr<const develop::lut::Library> luts);

  const JpegOptions& options() const { return options_; }
  const std::optional<watermark::Watermarker>& watermarker() const { return watermark_; }

  // One export item: decoded, developed, blurred, finished. The cancel flag
  // is read between steps.
  Result<RenderedCopy> render_censored(const ExportSource& source, const std::optional<develop::Develop>& develop,
                                       const std::optional<privacy::blur::Faces>& faces,
                                       const std::atomic<bool>& cancel) const;
  // Pixels brought to the colour space and depth, then finish_picture.
  Result<RenderedCopy> finish(Pixels pixels, std::uint32_t long_edge, std::uint32_t quality) const;
  // Fits, watermarks and encodes.
  Result<RenderedCopy> finish_picture(Picture picture, std::optional<Bytes> icc, const bfx_formats::Metadata& metadata,
                                      std::optional<std::string> note, std::uint32_t long_edge,
                                      std::uint32_t quality) const;

 private:
  // A raw original developed from its sensor data by the develop engine;
  // none when the engine develops it from its JPEG rendering instead.
  std::optional<Result<RenderedCopy>> render_raw(const ExportSource& source, bfx_formats::FileKind kind,
                                                 const bfx_formats::Metadata& metadata, const develop::Develop& develop,
                                                 const std::optional<privacy::blur::Faces>& faces,
                                                 const std::atomic<bool>& cancel) const;

  JpegOptions options_;
  std::optional<watermark::Watermarker> watermark_;
  std::shared_ptr<const develop::lut::Library> luts_;
};

// The WebP file of an 8-bit picture, with a VP8X container around the
// encoder's output when EXIF or a profile is added.
Result<Bytes> webp_of(const imaging::RgbPicture& picture, std::uint32_t quality,
                      std::span<const std::uint8_t> exif_tiff, std::span<const std::uint8_t> icc);

// The export settings' live preview of one photo.
struct PreviewImage {
  Bytes bytes;  // a JPEG
  std::string source_name;
  std::string file_name;
  std::optional<std::string> note;
  std::optional<imaging::Size> export_size;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<PreviewImage> render_preview(db::Database& db, std::shared_ptr<const develop::lut::Library> luts,
                                    const std::filesystem::path& cache_root, std::int64_t photo_id,
                                    const JpegOptions& options);

// The photo as developed, fitted within the long edge (never enlarged) and
// watermarked, as a JPEG without metadata: the web copies of the client
// galleries. The project-cache folder is accepted for the callers' sake and
// not read, so a copy never depends on which previews happen to be cached.
// NotFound "photo {id}" for a photo that does not exist; the decode, render
// and file errors otherwise.
Result<Bytes> render_for_web(db::Database& db, const std::filesystem::path& project_cache, std::int64_t photo_id,
                             std::uint32_t long_edge, const watermark::WatermarkOptions& watermark,
                             std::shared_ptr<const develop::lut::Library> luts = nullptr);

}  // namespace bfx_core::exports::jpeg
