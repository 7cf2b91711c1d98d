/*
 * Reads, corrects and stores the export settings. JSON passes through the codecs and the
 * `json_table` of each type, which refuse malformed values, and `sanitized` then pulls accepted
 * values into the ranges an export can use. Preferences are sanitised both when saved and when
 * loaded, so stored values from elsewhere are corrected too.
 */
#include "core/export/options.hpp"

#include <filesystem>

#include "core/catalog/settings.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports {

using json::Json;

std::optional<std::string> QualityCodec::read(const Json& v, std::uint32_t& out) {
  auto n = json::as_u32(v);
  if (!n) return n.error();
  // The reader accepts the whole u8 range and leaves `out` untouched on failure. A quality of 150
  // is therefore read without error and lowered to 100 by `sanitized`.
  if (*n > 255) return "invalid value: integer `" + std::to_string(*n) + "`, expected u8";
  out = *n;
  return std::nullopt;
}

std::optional<std::string> FaceBlurCodec::read(const Json& v, FaceBlur& out) {
  auto mode = privacy::blur::face_blur_from_json(v);
  if (!mode) return mode.error();
  out = *mode;
  return std::nullopt;
}

namespace {

std::string cut_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Each step advances at least one byte, so a decoded length of 0 cannot stall the loop.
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
  auto read = json::read_tagged<decltype(ExportScope::value)>(value, "ExportScope", "type", kScopeTypes);
  if (!read) return std::unexpected(std::move(read.error()));
  ExportScope scope;
  scope.value = std::move(*read);
  return scope;
}

// Corrects instead of failing, and works on a copy. An unset long edge stays unset; one of 100
// becomes 256.
JpegOptions JpegOptions::sanitized() const {
  JpegOptions o = *this;
  if (o.long_edge) o.long_edge = std::clamp<std::uint32_t>(*o.long_edge, 256, 30000);
  // The same limit as in `naming::template_problem`. A cut through a token leaves its brace open,
  // and `naming::file_name` then uses the photo's own stem.
  o.naming.template_text = cut_scalars(o.naming.template_text, 120);
  o.watermark = o.watermark.sanitized();
  o.quality = std::clamp<std::uint32_t>(o.quality, 60, 100);
  // Options that depend on another are switched off when that one does not allow them: location
  // needs Basic metadata, 16 bits need PNG or TIFF.
  if (o.metadata != JpegMetadata::Basic) o.include_location = false;
  if (o.format != RenderFormat::Png && o.format != RenderFormat::Tiff) o.sixteen_bit = false;
  return o;
}

Json JpegOptions::to_json() const { return json_table().write(*this); }

std::expected<JpegOptions, std::string> JpegOptions::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

std::expected<ExportOptions, std::string> ExportOptions::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json ExportPreferences::to_json() const { return json_table().write(*this); }

std::expected<ExportPreferences, std::string> ExportPreferences::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Result<ExportPreferences> load_preferences(db::Database& db) {
  auto stored = catalog::settings::get<ExportPreferences>(db, "export");
  if (!stored) return fail(stored.error());
  // Nothing stored yet gives the defaults; a failed read is returned as an error.
  ExportPreferences p = stored->value_or(ExportPreferences{});
  p.jpeg = p.jpeg.sanitized();
  if (p.destination) {
    std::error_code ec;
    // A relative path, or a folder that is missing or cannot be checked, is dropped from the
    // returned copy only. The stored value stays, so a folder that comes back is offered again on
    // a later load.
    if (p.destination->empty() || !p.destination->starts_with("/") ||
        !std::filesystem::is_directory(*p.destination, ec)) {
      p.destination.reset();
    }
  }
  return p;
}

// The destination is stored as given, since `load_preferences` checks it at each load.
Status save_preferences(db::Database& db, const ExportPreferences& preferences) {
  ExportPreferences p = preferences;
  p.jpeg = p.jpeg.sanitized();
  return catalog::settings::set(db, "export", p);
}

}  // namespace bfx_core::exports
