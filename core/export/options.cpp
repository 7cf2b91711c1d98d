#include "core/export/options.hpp"

#include <filesystem>

#include "core/catalog/settings.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports {

using json::Json;

namespace {

constexpr std::string_view kFormats[] = {"originals", "jpeg"};
constexpr std::string_view kLocations[] = {"destination", "nextToOriginals"};
constexpr std::string_view kRenderFormats[] = {"jpeg", "png", "webp", "tiff"};
constexpr std::string_view kMetadata[] = {"basic", "none"};
constexpr std::string_view kColorSpaces[] = {"srgb", "displayP3"};

template <class E, std::size_t N>
auto enum_reader(E& out, const std::string_view (&names)[N]) {
  return [&out, &names](const Json& v) -> std::optional<std::string> {
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == s) {
          out = static_cast<E>(i);
          return std::nullopt;
        }
      }
    }
    return json::unknown_variant(v, names);
  };
}

template <class E, std::size_t N>
std::string name_of(E value, const std::string_view (&names)[N]) {
  return std::string(names[static_cast<std::size_t>(value)]);
}

std::optional<std::string> read_quality(const Json& v, std::uint32_t& out) {
  auto n = json::as_u32(v);
  if (!n) return n.error();
  if (*n > 255) return "invalid value: integer `" + std::to_string(*n) + "`, expected u8";
  out = *n;
  return std::nullopt;
}

std::string cut_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n)
    i += std::max<std::size_t>(1, util::decode_utf8(text, i).length);
  return std::string(text.substr(0, i));
}

}  // namespace

std::string_view extension_of(RenderFormat format) {
  switch (format) {
    case RenderFormat::Png:
      return "png";
    case RenderFormat::Webp:
      return "webp";
    case RenderFormat::Tiff:
      return "tif";
    case RenderFormat::Jpeg:
      break;
  }
  return "jpg";
}

std::expected<ExportScope, std::string> ExportScope::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected ExportScope");
  const auto type = value.find("type");
  if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
  static constexpr std::string_view names[] = {"photos", "picks", "bestShots", "query"};
  ExportScope scope;
  if (*type == "photos") {
    Photos p;
    json::RecordReader r(value, "ExportScope", json::RecordReader::Form::ObjectOnly);
    r.required("ids", p.ids);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    scope.value = std::move(p);
  } else if (*type == "picks") {
    scope.value = Picks{};
  } else if (*type == "bestShots") {
    scope.value = BestShots{};
  } else if (*type == "query") {
    Query q;
    json::RecordReader r(value, "ExportScope", json::RecordReader::Form::ObjectOnly);
    r.required("query", q.query);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    scope.value = std::move(q);
  } else {
    return std::unexpected(json::unknown_variant(*type, names));
  }
  return scope;
}

JpegOptions JpegOptions::sanitized() const {
  JpegOptions o = *this;
  if (o.long_edge) o.long_edge = std::clamp<std::uint32_t>(*o.long_edge, 256, 30000);
  o.naming.template_text = cut_scalars(o.naming.template_text, 120);
  o.watermark = o.watermark.sanitized();
  o.quality = std::clamp<std::uint32_t>(o.quality, 60, 100);
  if (o.metadata != JpegMetadata::Basic) o.include_location = false;
  if (o.format != RenderFormat::Png && o.format != RenderFormat::Tiff) o.sixteen_bit = false;
  return o;
}

Json JpegOptions::to_json() const {
  Json j = Json::object();
  j["format"] = name_of(format, kRenderFormats);
  j["longEdge"] = long_edge ? Json(*long_edge) : Json(nullptr);
  j["quality"] = quality;
  j["metadata"] = name_of(metadata, kMetadata);
  j["includeLocation"] = include_location;
  j["naming"] = naming.to_json();
  j["watermark"] = watermark.to_json();
  j["faceBlur"] = privacy::blur::to_json(face_blur);
  j["colorSpace"] = name_of(color_space, kColorSpaces);
  j["sixteenBit"] = sixteen_bit;
  return j;
}

std::expected<JpegOptions, std::string> JpegOptions::from_json(const Json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: " + json::describe(value) + ", expected struct JpegOptions");
  JpegOptions o;
  json::RecordReader r(value, "JpegOptions");
  r.custom("format", false, enum_reader(o.format, kRenderFormats))
      .field("longEdge", o.long_edge)
      .custom("quality", false, [&](const Json& v) { return read_quality(v, o.quality); })
      .custom("metadata", false, enum_reader(o.metadata, kMetadata))
      .field("includeLocation", o.include_location)
      .field("naming", o.naming)
      .field("watermark", o.watermark)
      .custom("faceBlur", false,
              [&](const Json& v) -> std::optional<std::string> {
                auto m = privacy::blur::face_blur_from_json(v);
                if (!m) return m.error();
                o.face_blur = *m;
                return std::nullopt;
              })
      .custom("colorSpace", false, enum_reader(o.color_space, kColorSpaces))
      .field("sixteenBit", o.sixteen_bit);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return o;
}

std::expected<ExportOptions, std::string> ExportOptions::from_json(const Json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: " + json::describe(value) + ", expected struct ExportOptions");
  ExportOptions o;
  json::RecordReader r(value, "ExportOptions");
  r.custom("format", false, enum_reader(o.format, kFormats))
      .field("copyOriginals", o.copy_originals)
      .field("jpeg", o.jpeg)
      .field("keepFolderStructure", o.keep_folder_structure)
      .field("folderPerMoment", o.folder_per_moment)
      .field("includeExistingSidecars", o.include_existing_sidecars)
      .field("writeXmp", o.write_xmp)
      .custom("xmpLocation", false, enum_reader(o.xmp_location, kLocations))
      .field("pickLabel", o.pick_label)
      .field("fileList", o.file_list)
      .field("csvManifest", o.csv_manifest)
      .field("subfolder", o.subfolder)
      .field("withholdFromClients", o.withhold_from_clients)
      .field("trimVideos", o.trim_videos);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return o;
}

Json ExportPreferences::to_json() const {
  Json j = Json::object();
  j["format"] = name_of(format, kFormats);
  j["jpeg"] = jpeg.to_json();
  j["destination"] = destination ? Json(*destination) : Json(nullptr);
  j["toDrive"] = to_drive;
  return j;
}

std::expected<ExportPreferences, std::string> ExportPreferences::from_json(const Json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: " + json::describe(value) + ", expected struct ExportPreferences");
  ExportPreferences p;
  json::RecordReader r(value, "ExportPreferences");
  r.custom("format", false, enum_reader(p.format, kFormats))
      .field("jpeg", p.jpeg)
      .field("destination", p.destination)
      .field("toDrive", p.to_drive);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return p;
}

Result<ExportPreferences> load_preferences(db::Database& db) {
  auto stored = catalog::settings::get<ExportPreferences>(db, "export");
  if (!stored) return fail(stored.error());
  ExportPreferences p = stored->value_or(ExportPreferences{});
  p.jpeg = p.jpeg.sanitized();
  if (p.destination) {
    std::error_code ec;
    if (p.destination->empty() || !p.destination->starts_with("/") ||
        !std::filesystem::is_directory(*p.destination, ec)) {
      p.destination.reset();
    }
  }
  return p;
}

Status save_preferences(db::Database& db, const ExportPreferences& preferences) {
  ExportPreferences p = preferences;
  p.jpeg = p.jpeg.sanitized();
  return catalog::settings::set(db, "export", p);
}

}  // namespace bfx_core::exports
