// What an export is asked to do: the scope (which photos), the options (what
// to write where), the settings of rendered copies with their sanitiser, and
// the remembered export settings (application setting "export").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/export/naming.hpp"
#include "core/export/watermark.hpp"
#include "core/json.hpp"
#include "core/privacy/blur.hpp"

namespace bfx_core::exports {

enum class ExportFormat : std::uint8_t { Originals, Jpeg };
enum class XmpLocation : std::uint8_t { Destination, NextToOriginals };
enum class RenderFormat : std::uint8_t { Jpeg, Png, Webp, Tiff };
enum class JpegMetadata : std::uint8_t { Basic, None };
enum class ExportColorSpace : std::uint8_t { Srgb, DisplayP3 };

using privacy::blur::FaceBlur;

inline constexpr std::string_view kFormats[] = {"originals", "jpeg"};
inline constexpr std::string_view kLocations[] = {"destination", "nextToOriginals"};
inline constexpr std::string_view kRenderFormats[] = {"jpeg", "png", "webp", "tiff"};
inline constexpr std::string_view kMetadata[] = {"basic", "none"};
inline constexpr std::string_view kColorSpaces[] = {"srgb", "displayP3"};

// The codecs of two fields: the quality, read as 0..255; the face blur (its
// word, or the one-key map form).
struct QualityCodec {
  static constexpr std::string_view ts_name = "number";
  static json::Json write(std::uint32_t quality) { return quality; }
  static std::optional<std::string> read(const json::Json& value, std::uint32_t& out);
};
struct FaceBlurCodec {
  using ts_of = privacy::blur::FaceBlurWord;
  static json::Json write(FaceBlur mode) { return privacy::blur::to_json(mode); }
  static std::optional<std::string> read(const json::Json& value, FaceBlur& out);
};

// The file extension of a rendered format: jpg, png, webp, tif.
std::string_view extension_of(RenderFormat format);

// Which photos an export takes, by its "type".
inline constexpr std::string_view kScopeTypes[] = {"photos", "picks", "bestShots", "query"};
struct ExportScope {
  struct Photos {
    std::vector<std::int64_t> ids;
    static constexpr auto json_table() {
      return json::table<Photos>("ExportScope", json::required("ids", &Photos::ids));
    }
  };
  struct Picks {};
  struct BestShots {};
  struct Query {
    catalog::photos::PhotoQuery query;
    static constexpr auto json_table() {
      return json::table<Query>("ExportScope", json::required("query", &Query::query));
    }
  };
  std::variant<Photos, Picks, BestShots, Query> value = Picks{};

  // A union by its "type": each alternative's keys beside it.
  static constexpr std::string_view ts_name = "ExportScope";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return json::ts_tagged_keys<decltype(value)>(d, "type", kScopeTypes);
  }
  static std::expected<ExportScope, std::string> from_json(const json::Json& value);
};

// The settings of rendered copies.
struct JpegOptions {
  RenderFormat format = RenderFormat::Jpeg;
  std::optional<std::uint32_t> long_edge = 2048;  // none: full size
  std::uint32_t quality = 85;                     // read as 0..255
  JpegMetadata metadata = JpegMetadata::Basic;
  bool include_location = false;
  naming::FileNaming naming;
  watermark::WatermarkOptions watermark;
  FaceBlur face_blur = FaceBlur::Off;
  ExportColorSpace color_space = ExportColorSpace::Srgb;
  bool sixteen_bit = false;

  // Long edge 256..30000, quality 60..100, template cut to 120 characters,
  // location only with "basic" metadata, 16 bits only for PNG and TIFF.
  JpegOptions sanitized() const;
  json::Json to_json() const;
  static std::expected<JpegOptions, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto JpegOptions::json_table() {
  using O = JpegOptions;
  using json::field;
  using json::Words;
  return json::table<O>(
      "JpegOptions", field<json::NamedWordsOf<RenderFormat, kRenderFormats, "RenderFormat">>("format", &O::format),
      field("longEdge", &O::long_edge), field<QualityCodec>("quality", &O::quality),
      field<Words<JpegMetadata, kMetadata>>("metadata", &O::metadata), field("includeLocation", &O::include_location),
      field("naming", &O::naming), field("watermark", &O::watermark), field<FaceBlurCodec>("faceBlur", &O::face_blur),
      field<Words<ExportColorSpace, kColorSpaces>>("colorSpace", &O::color_space),
      field("sixteenBit", &O::sixteen_bit));
}

struct ExportOptions {
  ExportFormat format = ExportFormat::Originals;
  bool copy_originals = true;
  JpegOptions jpeg;
  bool keep_folder_structure = false;
  bool folder_per_moment = false;
  bool include_existing_sidecars = true;
  bool write_xmp = false;
  XmpLocation xmp_location = XmpLocation::Destination;
  std::optional<std::string> pick_label;
  bool file_list = false;
  bool csv_manifest = false;
  std::optional<std::string> subfolder;
  bool withhold_from_clients = false;
  bool trim_videos = true;

  static std::expected<ExportOptions, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto ExportOptions::json_table() {
  using O = ExportOptions;
  using json::field;
  using json::Words;
  return json::table<O>(
      "ExportOptions", field<Words<ExportFormat, kFormats>>("format", &O::format),
      field("copyOriginals", &O::copy_originals), field("jpeg", &O::jpeg),
      field("keepFolderStructure", &O::keep_folder_structure), field("folderPerMoment", &O::folder_per_moment),
      field("includeExistingSidecars", &O::include_existing_sidecars), field("writeXmp", &O::write_xmp),
      field<Words<XmpLocation, kLocations>>("xmpLocation", &O::xmp_location), field("pickLabel", &O::pick_label),
      field("fileList", &O::file_list), field("csvManifest", &O::csv_manifest), field("subfolder", &O::subfolder),
      field("withholdFromClients", &O::withhold_from_clients), field("trimVideos", &O::trim_videos));
}

struct ExportPreferences {
  ExportFormat format = ExportFormat::Originals;
  JpegOptions jpeg;
  std::optional<std::string> destination;
  bool to_drive = false;

  json::Json to_json() const;
  static std::expected<ExportPreferences, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto ExportPreferences::json_table() {
  using P = ExportPreferences;
  return json::table<P>("ExportPreferences", json::field<json::Words<ExportFormat, kFormats>>("format", &P::format),
                        json::field("jpeg", &P::jpeg), json::field("destination", &P::destination),
                        json::field("toDrive", &P::to_drive));
}

// The remembered settings: defaults when none or unreadable, the rendering
// settings sanitised, a destination kept only while it is an existing
// absolute folder.
Result<ExportPreferences> load_preferences(db::Database& db);
// Stores the settings with the rendering settings sanitised.
Status save_preferences(db::Database& db, const ExportPreferences& preferences);

}  // namespace bfx_core::exports
