/*
 * Turns an original photo into a finished JPEG, PNG, TIFF or WebP in memory. Most work runs
 * through Renderer: render_censored either develops a raw file from its scene through render_raw,
 * or takes 8-bit pixels from source_pixels, develops and blurs them, and hands them to finish.
 * Both routes meet in finish_picture, which fits the size, sets the watermark, gathers metadata
 * and encodes, in that order. Face blur must come before that step, because it needs the uncropped
 * frame's size as well as the current pixels. Large decodes and develops draw on a shared memory
 * budget, and raw work also holds a render slot.
 */
#include "core/export/jpeg.hpp"

#include <fmt/format.h>
#include <lcms2.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <ctime>
#include <mutex>

#include "core/db/row.hpp"
#include "core/develop/parallel.hpp"
#include "core/develop/pipeline.hpp"
#include "core/develop/scene.hpp"
#include "core/export/encode.hpp"
#include "core/export/exif.hpp"
#include "core/i18n.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/imaging/orient.hpp"
#include "core/imaging/resize.hpp"
#include "core/media/render_slots.hpp"
#include "core/render/edits.hpp"
#include "core/render/render.hpp"
#include "core/util/file.hpp"
#include "formats/jpeg.hpp"
#include "formats/metadata.hpp"
#include "formats/preview.hpp"
#include "formats/sniff.hpp"
#include "formats/source.hpp"
#include "raw/native.hpp"

namespace bfx_core::exports::jpeg {

namespace fs = std::filesystem;
using i18n::tr;
using imaging::RgbPicture;
using imaging::Size;

namespace {

// Gives the date as 2024-05-01 or the time as 140509, for use in file names. The capture time
// wins; when it is absent, or civil_of cannot split it, the file's modification time is used, read
// in the machine's local zone.
std::string civil_text(std::optional<std::int64_t> capture_ms, std::int64_t mtime_ms, bool date) {
  if (capture_ms) {
    if (auto c = exif::civil_of(*capture_ms)) {
      return date ? fmt::format("{:04}-{:02}-{:02}", c->year, c->month, c->day)
                  : fmt::format("{:02}{:02}{:02}", c->hour, c->minute, c->second);
    }
  }
  // Rounds towards the past, so times before 1970 land in the right second: -1 ms gives -1 and
  // -1000 ms gives -1, while -1001 ms gives -2. Plain division would pull -1 ms up to second 0.
  const std::time_t seconds = static_cast<std::time_t>(mtime_ms >= 0 ? mtime_ms / 1000 : -((-mtime_ms + 999) / 1000));
  std::tm local{};
  // localtime_r fails when the year does not fit its field; the name part is then empty.
  if (!::localtime_r(&seconds, &local)) return {};
  return date ? fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)
              : fmt::format("{:02}{:02}{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// Casting a double outside the 32-bit range is undefined, so both ends are pinned first. The
// negated test also sends NaN to 0.
std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Reads a whole original (refusing more than 1 GiB before reading).
Result<Bytes> whole_file(const fs::path& path) {
  constexpr std::uint64_t kCap = imaging::decode::detail::kMaxWholeFile;
  auto bytes = util::read_whole_bytes(path, kCap);
  if (bytes) return std::move(*bytes);
  // Only the size refusal gets its own message, with both figures in units of 1,048,576 bytes;
  // other failures keep the system error and the path.
  if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) {
    return fail(CoreError::decode(fmt::format("image file too large to decode ({} MB, limit {} MB)",
                                              bytes.error().size / 1048576, kCap / 1048576)));
  }
  return fail(CoreError::io(path, std::move(bytes.error().system)));
}

// Decodes one sRGB sample to linear light. Below 0.04045 the curve is a straight line, above it a
// power of 2.4. Input is clamped, so out-of-range samples cannot reach the power with a negative
// base.
float srgb_to_linear(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
// The inverse of srgb_to_linear; its threshold of 0.0031308 is that function's 0.04045 seen from
// the linear side.
float linear_to_srgb(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The sRGB curve of every 8-bit value: exactly srgb_to_linear(v / 255).
const std::array<float, 256>& linear_of_byte() {
  // Filled on first use, and only once even when several threads arrive together, as the language
  // promises for local statics. Later calls just read it.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table;
}

// linear_to_srgb sampled at 65,536 steps and read with linear interpolation:
// within 1e-6 of the curve, and six powers a pixel fewer.
float encoded_srgb(float v) {
  static constexpr std::size_t kSteps = 65536;
  static const std::vector<float> table = [] {
    // One entry more than there are steps, so the top interval has an upper neighbour to
    // interpolate towards.
    std::vector<float> t(kSteps + 1);
    for (std::size_t i = 0; i <= kSteps; ++i) t[i] = linear_to_srgb(static_cast<float>(i) / kSteps);
    return t;
  }();
  const float x = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(kSteps);
  // An input of 1.0 gives x = 65536; holding i at 65535 makes f exactly 1 and returns the last
  // entry, where an unheld index would read table[65537].
  const auto i = std::min(static_cast<std::size_t>(x), kSteps - 1);
  const float f = x - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

// The crop when it is not the identity.
std::optional<develop::Crop> counting_crop(const std::optional<develop::Develop>& d) {
  // Callers can treat an empty result as "the frame is the whole picture", whether there is no
  // develop, no crop or a crop that changes nothing.
  if (!d || !d->crop || d->crop->is_identity()) return std::nullopt;
  return d->crop;
}

// The decode edge that still gives `edge` after the crop.
std::uint32_t decode_edge(std::uint32_t edge, const std::optional<develop::Crop>& crop, std::optional<Size> size) {
  // Without a crop or a known size there is nothing to scale by, so the edge passes unchanged.
  // Otherwise it grows by the share the crop removes: for an edge of 2000 on 6000 × 4000 with a
  // crop of half each side, the cropped long side is 3000, so the result is 2000 × 6000 / 3000 =
  // 4000. The inner floor of 1 pixel keeps a vanishing crop from dividing by zero.
  if (!crop || !size || size->width == 0 || size->height == 0) return edge;
  const float W = static_cast<float>(size->width), H = static_cast<float>(size->height);
  const float v =
      std::ceil(static_cast<float>(edge) * std::max(W, H) / std::max(std::max(W * crop->w, H * crop->h), 1.0f));
  if (!(v > 0)) return 0;
  // 4294967040 is the largest float below 2^32. Anything above it would overflow the cast, and an
  // edge of kNoLimit also ends up here and stays unlimited.
  if (v > 4294967040.0f) return kNoLimit;
  return static_cast<std::uint32_t>(v);
}

// RIFF, the container of WebP, stores its numbers lowest byte first; the shifts give that order on
// any machine.
void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The three-byte form, for the canvas sides in the VP8X chunk. Bits above the 24th are dropped, so
// the caller must keep the value in range.
void put_le24(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends one RIFF chunk: tag, length, data. The length field counts the data alone, while an
// odd-sized chunk gets a zero byte after it so the next one starts on an even offset: 5 bytes of
// data record 5 and take up 14. The tag must be four characters.
void put_chunk(Bytes& out, std::string_view tag, std::span<const std::uint8_t> data) {
  out.insert(out.end(), tag.begin(), tag.end());
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 == 1) out.push_back(0);
}

// Goes through Developed so that 16-bit samples are brought down to 8 bits by the same to_rgb8
// that render_raw uses for its 8-bit pictures.
std::vector<std::uint8_t> narrow(const std::vector<std::uint16_t>& samples, std::uint32_t w, std::uint32_t h) {
  develop::Developed d;
  d.width = w;
  d.height = h;
  d.data.resize(samples.size());
  develop::par::for_each(samples.size(), [&](std::size_t i) { d.data[i] = static_cast<float>(samples[i]) / 65535.0f; });
  return d.to_rgb8().pixels;
}

// Runs an 8-bit change on a 16-bit picture: samples whose 8-bit value moved
// move by the same amount × 257, the others keep their full value.
template <class F>
void on_eight_bit_copy(Picture& picture, F&& change) {
  RgbPicture copy{picture.width, picture.height, std::vector<std::uint8_t>(picture.sixteen.size())};
  develop::par::for_each(picture.sixteen.size(), [&](std::size_t i) {
    // Rounds to the nearest 8-bit value, since 257 sixteen-bit steps make one eight-bit step:
    // 30000 becomes 117, and 65535 becomes 255. The 32-bit arithmetic leaves room for the added
    // 128.
    copy.pixels[i] = static_cast<std::uint8_t>((picture.sixteen[i] + 128u) / 257u);
  });
  // The copy is compared with this snapshot after the change, so the change must keep the buffer's
  // size and layout.
  const std::vector<std::uint8_t> before = copy.pixels;
  change(copy);
  develop::par::for_each(picture.sixteen.size(), [&](std::size_t i) {
    if (copy.pixels[i] == before[i]) return;
    // A sample of 30000 whose 8-bit value went from 117 to 120 becomes 30000 + 3 × 257 = 30771.
    // The clamp is needed near the ends: 65300 reads as 254, and a step up to 255 would give
    // 65557.
    const int moved = picture.sixteen[i] + (int{copy.pixels[i]} - int{before[i]}) * 257;
    picture.sixteen[i] = static_cast<std::uint16_t>(std::clamp(moved, 0, 65535));
  });
}

// Face blur on either picture: in place on 8 bits, through an 8-bit copy on 16.
Result<std::uint64_t> paint(Picture& picture, const privacy::blur::Faces& faces, std::uint32_t frame_w,
                            std::uint32_t frame_h, const std::optional<develop::Crop>& crop) {
  if (!picture.is_sixteen()) {
    // The samples are moved into the picture type censor takes and moved back before the result is
    // looked at, so the picture has its pixels again even when censor refuses.
    RgbPicture p{picture.width, picture.height, std::move(picture.eight)};
    auto n = censor(p, faces, frame_w, frame_h, crop);
    picture.eight = std::move(p.pixels);
    return n;
  }
  // on_eight_bit_copy returns nothing, so the lambda carries the count or the error out through
  // this variable. When censor refuses it has not touched the copy, and no 16-bit sample moves.
  Result<std::uint64_t> n = std::uint64_t{0};
  on_eight_bit_copy(picture, [&](RgbPicture& copy) { n = censor(copy, faces, frame_w, frame_h, crop); });
  return n;
}

// One embedded JPEG preview of a raw file, upright and within the edge: the
// raw file's orientation when it has one, else the preview's own.
Result<RgbPicture> decode_embedded(const bfx_formats::FileSource& file, const fs::path& path,
                                   const bfx_formats::EmbeddedPreview& preview,
                                   std::optional<std::uint16_t> orientation, std::uint32_t long_edge) {
  // Keeps the cast below from cutting the length short where size_t is narrower than the stored
  // length.
  if (preview.length > SIZE_MAX) return fail(CoreError::decode("embedded preview too large"));
  auto bytes = file.read_at(preview.offset, static_cast<std::size_t>(preview.length));
  if (!bytes) return fail(imaging::decode::format_error(path, bytes.error()));
  std::optional<std::uint16_t> own;
  if (auto info = bfx_formats::jpeg::info(*bytes)) own = info->orientation;
  auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, long_edge);
  if (!decoded) return fail(decoded.error());
  // The raw file's own orientation has the last word; the preview's tag is a fallback, and a value
  // of 1 already means upright.
  if (!orientation && own && *own != 1) orientation = own;
  return imaging::orient::apply_orientation(std::move(decoded->picture), orientation);
}

// A raw original at the size asked for: the smallest embedded preview that is
// large enough (or nearly the full size), else LibRaw's own decode (at half
// size when that still reaches the edge), else, when LibRaw fails, the largest
// preview with a note saying the copy is smaller than asked.
Result<RgbPicture> raw_pixels(const ExportSource& source, bfx_formats::FileKind kind,
                              const bfx_formats::Metadata& metadata, std::uint32_t long_edge,
                              std::optional<std::string>& note) {
  // The catalogue's size is preferred over the file's metadata, and either counts only when both
  // sides are present and not zero. Without a size, the 90% rule and half-size decoding are both
  // off.
  std::optional<Size> full;
  if (source.full_size && source.full_size->width && source.full_size->height) {
    full = source.full_size;
  } else if (metadata.width && metadata.height && *metadata.width && *metadata.height) {
    full = Size{*metadata.width, *metadata.height};
  }
  const std::uint32_t full_long = full ? std::max(full->width, full->height) : 0;
  const std::uint32_t full_short = full ? std::min(full->width, full->height) : 0;
  // Capping at the full size lets a full-size preview satisfy a request with no limit. For a 6000
  // × 4000 photo the target is then 6000, and a 5616 × 3744 preview still passes the 90% rule, as
  // the bounds are 5400 and 3600.
  const std::uint32_t target = full ? std::min(long_edge, full_long) : long_edge;

  auto file = bfx_formats::FileSource::open(source.path);
  if (!file) return fail(imaging::decode::format_error(source.path, file.error()));
  std::vector<bfx_formats::EmbeddedPreview> previews;
  // A file whose previews cannot be listed is treated as having none and goes on to LibRaw.
  if (auto listed = bfx_formats::embedded_jpegs(*file, kind)) previews = std::move(*listed);
  // Widened to 64 bits before multiplying, so large sides cannot wrap.
  const auto pixels = [](const bfx_formats::EmbeddedPreview& p) { return std::uint64_t{p.width} * p.height; };

  // A preview serves when it reaches the edge, or when it is at least 90% of
  // the full size on both sides (a camera's "full-size" preview often is).
  const bfx_formats::EmbeddedPreview* chosen = nullptr;
  for (const auto& p : previews) {
    const std::uint32_t longer = std::max(p.width, p.height), shorter = std::min(p.width, p.height);
    const bool qualifies =
        longer >= target || (full && static_cast<float>(longer) >= 0.9f * static_cast<float>(full_long) &&
                             static_cast<float>(shorter) >= 0.9f * static_cast<float>(full_short));
    // The smallest qualifying preview costs the least to decode; of two with equal area the first
    // listed stays.
    if (qualifies && (!chosen || pixels(p) < pixels(*chosen))) chosen = &p;
  }
  if (chosen) {
    // A chosen preview that fails to decode is not an error yet: control drops through to LibRaw.
    if (auto decoded = decode_embedded(*file, source.path, *chosen, metadata.orientation, long_edge)) {
      return std::move(*decoded);
    }
  }

  // Doubled in 64 bits, because twice a target of kNoLimit would wrap in 32. Half size is taken
  // when it still reaches the target: a 6000-pixel photo is halved for a target of 3000 but not
  // for 3001.
  const std::uint64_t twice_target = std::min<std::uint64_t>(std::uint64_t{target} * 2, kNoLimit);
  const bool half = full && full_long >= twice_target;
  // Declared outside the block so that the result outlives the slot and the reservation, which are
  // both given back as soon as the decode ends. The starting error is replaced by the decode's
  // result.
  bfx_libraw::RawResult<bfx_libraw::native::RawRgb8> raw = std::unexpected(bfx_libraw::LibRawError::unavailable());
  {
    // The slot first, then the memory, in the order of every other decode
    // that holds a slot.
    auto slot = media::RenderSlot::acquire();
    imaging::budget::Reservation held = imaging::budget::shared().reserve(imaging::decode::detail::raw_decode_estimate(
        full ? std::optional(full->width) : std::nullopt, full ? std::optional(full->height) : std::nullopt, half));
    raw = bfx_libraw::native::decode(source.path, half, true, true);
  }
  if (raw) {
    // Divides instead of multiplying the sides, so absurd dimensions cannot overflow into a
    // passing check. Zero width is treated as 1 to avoid dividing by zero.
    if (raw->pixels.size() / 3 / std::max<std::uint64_t>(raw->width, 1) < raw->height) {
      return fail(CoreError::decode("LibRaw returned a malformed buffer"));
    }
    // Cuts off any bytes past the last row; RgbPicture gets exactly three per pixel.
    raw->pixels.resize(std::size_t{raw->width} * raw->height * 3);
    // LibRaw's picture is already upright.
    return shrunk(RgbPicture{raw->width, raw->height, std::move(raw->pixels)}, long_edge);
  }
  std::optional<std::string> reason;
  // Stays empty when there is no decoder at all, which the end of the function reports as an
  // unsupported file and not as a failed decode.
  if (raw.error().kind() != bfx_libraw::LibRawError::Kind::Unavailable) reason = raw.error().to_string();
  if (!previews.empty()) {
    // The largest, the last listed of equals.
    const bfx_formats::EmbeddedPreview* largest = &previews.front();
    for (const auto& p : previews)
      if (pixels(p) >= pixels(*largest)) largest = &p;
    // This may be the same preview that already failed above. With no route left after it, its
    // error is the one returned, not LibRaw's.
    auto decoded = decode_embedded(*file, source.path, *largest, metadata.orientation, long_edge);
    if (!decoded) return fail(decoded.error());
    note = fmt::format(fmt::runtime(tr("exported at {} \u00D7 {} px: the RAW file could not be rendered at full size, "
                                       "so its largest embedded preview was used",
                                       "diekspor pada {} \u00D7 {} px: berkas RAW tidak dapat dirender pada ukuran "
                                       "penuh, jadi pratinjau tertanam terbesarnya yang dipakai")),
                       decoded->width, decoded->height);
    return std::move(*decoded);
  }
  if (!reason) {
    return fail(CoreError::unsupported(tr("no embedded preview found and no RAW decoder is available for this file",
                                          "tidak ada pratinjau tertanam dan tidak ada dekoder RAW untuk berkas ini")));
  }
  return fail(CoreError::decode("RAW decode failed: " + *reason));
}

}  // namespace

// Shares civil_text with name_time, so the date and time in one file name come from the same
// clock, the capture time or the file's.
std::string name_date(std::optional<std::int64_t> capture_ms, std::int64_t mtime_ms) {
  return civil_text(capture_ms, mtime_ms, true);
}
std::string name_time(std::optional<std::int64_t> capture_ms, std::int64_t mtime_ms) {
  return civil_text(capture_ms, mtime_ms, false);
}

// Settles what the file is and reads its metadata with the photo's clock correction applied. The
// kind comes from the content, then the extension, and last of all JPEG, so an unknown file is
// still tried.
Result<std::pair<bfx_formats::FileKind, bfx_formats::Metadata>> open_source(const ExportSource& source) {
  auto file = bfx_formats::FileSource::open(source.path);
  if (!file) return fail(imaging::decode::format_error(source.path, file.error()));
  std::optional<bfx_formats::FileKind> kind = bfx_formats::sniff::sniff(*file, source.extension);
  if (!kind) kind = bfx_formats::kind_from_extension(source.extension);
  if (!kind) kind = bfx_formats::FileKind::jpeg();
  bfx_formats::Metadata metadata;
  auto read = bfx_formats::metadata::read_metadata(*file, *kind);
  if (read) {
    metadata = std::move(*read);
  } else if (read.error().kind() == bfx_formats::FormatError::Kind::Io) {
    return fail(imaging::decode::format_error(source.path, read.error()));
  }
  if (source.clock_offset_ms != 0) {
    if (metadata.capture_time) {
      std::int64_t t = 0;
      // A correction that would overflow sticks at the end of the range instead of wrapping to the
      // opposite one.
      if (__builtin_add_overflow(*metadata.capture_time, source.clock_offset_ms, &t)) {
        t = source.clock_offset_ms > 0 ? INT64_MAX : INT64_MIN;
      }
      metadata.capture_time = t;
    }
    // The zone belongs to the corrected clock, so it replaces the file's own offset, even when
    // there is no capture time to shift.
    metadata.offset_time = source.zone;
  }
  return std::pair{*kind, std::move(metadata)};
}

// Decodes any supported original to upright 8-bit pixels within the edge, along with its colour
// profile and corrected metadata. An empty icc is read as sRGB later on, in finish.
Result<Pixels> source_pixels(const ExportSource& source, std::uint32_t long_edge) {
  auto opened = open_source(source);
  if (!opened) return fail(opened.error());
  auto& [kind, metadata] = *opened;
  Pixels out;
  using Type = bfx_formats::FileKind::Type;
  switch (kind.type) {
    case Type::Jpeg: {
      auto bytes = whole_file(source.path);
      if (!bytes) return fail(bytes.error());
      std::optional<std::uint16_t> orientation = metadata.orientation;
      // The JPEG header is asked only when the metadata reader found no orientation, so the
      // picture is turned once.
      if (!orientation) {
        if (auto info = bfx_formats::jpeg::info(*bytes)) orientation = info->orientation;
      }
      auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, long_edge);
      if (!decoded) return fail(decoded.error());
      out.damaged = decoded->damaged;
      out.image = imaging::orient::apply_orientation(std::move(decoded->picture), orientation);
      out.icc = exif::read_icc(*bytes);
      break;
    }
    case Type::Png:
    case Type::Tiff:
    case Type::Webp: {
      auto bytes = whole_file(source.path);
      if (!bytes) return fail(bytes.error());
      out.icc = imaging::general::icc_profile(*bytes);
      auto decoded = imaging::general::decode(*bytes);
      if (!decoded) return fail(CoreError::decode(decoded.error()));
      // Shrinking first leaves fewer pixels to turn, and the long edge is the same before and
      // after a quarter turn.
      out.image = imaging::orient::apply_orientation(shrunk(std::move(*decoded), long_edge), metadata.orientation);
      break;
    }
    case Type::Heif:
      return fail(CoreError::unsupported(tr("HEIC/HEIF files cannot be converted in this version",
                                            "berkas HEIC/HEIF belum dapat dikonversi di versi ini")));
    case Type::Raw: {
      // No profile is set for a raw file, so finish handles its pixels as sRGB. The note is filled
      // when a smaller preview had to stand in.
      auto decoded = raw_pixels(source, kind, metadata, long_edge, out.note);
      if (!decoded) return fail(decoded.error());
      out.image = std::move(*decoded);
      break;
    }
  }
  // Moved last, since the cases above still read the orientation from it.
  out.metadata = std::move(metadata);
  return out;
}

// The Display P3 profile, encoded on first use and kept until the program ends, so the reference
// stays valid.
const Bytes& p3_profile() {
  static const Bytes profile = [] {
    // Chromaticities as x, y with a luminance of 1: the D65 white point, then the P3 red, green
    // and blue.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters of lcms2's type 4 curve in the order gamma, a, b, c, d: (aX + b)^gamma from d
    // upwards and cX below. They spell the same curve as srgb_to_linear, so samples written by
    // encoded_srgb agree with this profile.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copy of the curve, and below of the description, so both are freed
    // here by their maker.
    cmsFreeToneCurve(curve);
    if (!p) std::abort();  // the Display P3 profile encodes
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    // Saving to a null buffer only reports the size; the second call writes into a buffer of
    // exactly that length.
    if (!cmsSaveProfileToMem(p, nullptr, &size)) std::abort();
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(p, bytes.data(), &size)) std::abort();
    cmsCloseProfile(p);
    // The header's creation date is the moment of encoding; a fixed date keeps
    // the bytes the same in every run (2024-01-01 00:00:00).
    static constexpr std::uint8_t kDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // The ICC header keeps the date in bytes 24 to 35 as six big-endian 16-bit numbers, the first
    // of which is 0x07E8, or 2024. The length check keeps the write inside the buffer.
    if (bytes.size() >= 36) std::copy(std::begin(kDate), std::end(kDate), bytes.begin() + 24);
    return bytes;
  }();
  return profile;
}

// Built once like p3_profile, with the same two-pass save. Callers share the one buffer by
// reference.
const Bytes& srgb_profile() {
  static const Bytes profile = [] {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    if (!p) std::abort();  // lcms2's built-in profile encodes
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(p, nullptr, &size)) std::abort();
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(p, bytes.data(), &size)) std::abort();
    cmsCloseProfile(p);
    // A fixed creation date, as for the Display P3 profile: the same bytes in every run.
    static constexpr std::uint8_t kDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (bytes.size() >= 36) std::copy(std::begin(kDate), std::end(kDate), bytes.begin() + 24);
    return bytes;
  }();
  return profile;
}

// Scales down to the long edge and never up, keeping the proportions to the nearest pixel: 6000 ×
// 4000 into 2048 gives 2048 × 1365. Neither side falls below 1, so 10000 × 3 into 1000 gives 1000
// × 1, not a height of 0.
Size fitted(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= long_edge) return {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  const double s = static_cast<double>(long_edge) / longer;
  return {std::max<std::uint32_t>(sat_u32(std::round(width * s)), 1),
          std::max<std::uint32_t>(sat_u32(std::round(height * s)), 1)};
}

// A picture already within the edge comes back untouched, which spares it a needless resample.
RgbPicture shrunk(RgbPicture image, std::uint32_t long_edge) {
  const Size target = fitted(image.width, image.height, long_edge);
  if (target == image.size()) return image;
  return imaging::resize::resize_rgb(std::move(image), target.width, target.height);
}

// Blurs the faces on a picture that may already be cropped. frame_w and frame_h are the upright
// size before the crop, which the boxes refer to; the crop and the picture's own size then place
// them on the pixels. Returns the number of regions painted, which may be none.
Result<std::uint64_t> censor(RgbPicture& image, const privacy::blur::Faces& faces, std::uint32_t frame_w,
                             std::uint32_t frame_h, const std::optional<develop::Crop>& crop) {
  if (faces.aspect) {
    const float ratio =
        (static_cast<float>(frame_w) / static_cast<float>(std::max<std::uint32_t>(frame_h, 1))) / *faces.aspect;
    // The boxes were found on a picture of a known shape, and a differently framed one would put
    // the blur beside the faces. Boxes from a 1.5 frame pass on 1616 × 1080, off by 0.0025, but
    // not on a 4:3 frame, off by 0.11. Refusing before any painting means no copy leaves with
    // faces showing.
    if (std::fabs(ratio - 1.0f) > 0.015f) {
      return fail(CoreError::other(tr(
          "not exported: the faces could not be placed on this file's pixels (its preview is framed differently), so "
          "they could not be blurred",
          "tidak diekspor: letak wajah tidak dapat dipastikan pada piksel berkas ini (pratinjaunya dibingkai berbeda), "
          "jadi wajahnya tidak dapat disensor")));
    }
  }
  const auto regions = privacy::blur::regions(faces.boxes, frame_w, frame_h, crop, image.width, image.height);
  privacy::blur::apply(image, regions);
  return static_cast<std::uint64_t>(regions.size());
}

// Checks the options once, so a bad name template or watermark fails here and not at each photo.
// The template is looked at only in the mode that uses it. The shared lut library must not be null
// if a photo is to be developed, as the render methods dereference it.
Result<Renderer> Renderer::create(const JpegOptions& options, std::shared_ptr<const develop::lut::Library> luts) {
  Renderer r;
  r.luts_ = std::move(luts);
  r.options_ = options.sanitized();
  if (r.options_.naming.mode == naming::NamingMode::Template) {
    if (auto problem = naming::template_problem(r.options_.naming.template_text)) {
      return fail(CoreError::invalid_input(*problem));
    }
  }
  auto mark = watermark::Watermarker::create(r.options_.watermark);
  if (!mark) return fail(mark.error());
  r.watermark_ = std::move(*mark);
  return r;
}

Result<RenderedCopy> Renderer::render_censored(const ExportSource& source,
                                               const std::optional<develop::Develop>& develop,
                                               const std::optional<privacy::blur::Faces>& faces,
                                               const std::atomic<bool>& cancel) const {
  const std::uint32_t edge = options_.long_edge.value_or(kNoLimit);
  const std::optional<develop::Crop> crop = counting_crop(develop);
  if (develop) {
    // The extension is a cheap first test that spares other files a second opening; the kind found
    // in the content must then agree before the raw route is taken.
    const auto named = bfx_formats::kind_from_extension(source.extension);
    if (named && named->is_raw()) {
      auto opened = open_source(source);
      if (!opened) return fail(opened.error());
      if (opened->first.is_raw()) {
        // An empty result means the scene could not be made, and the code below then develops a
        // preview or LibRaw picture instead. A failure inside the result is final.
        if (auto copy = render_raw(source, opened->first, opened->second, *develop, faces, cancel)) {
          return std::move(*copy);
        }
      }
    }
  }
  // With a crop, the decode must be larger than the copy, so that what the crop leaves still
  // reaches the edge.
  auto pixels = source_pixels(source, develop ? decode_edge(edge, crop, source.full_size) : edge);
  if (!pixels) return fail(pixels.error());
  if (cancel.load()) return fail(CoreError::cancelled());
  std::uint64_t blurred = 0;
  if (develop) {
    // Worked out again from the real pixels, since the catalogue's size may be absent and an
    // embedded preview can be larger than asked.
    const std::uint32_t needed = decode_edge(edge, crop, pixels->image.size());
    const std::uint32_t longer = std::max(pixels->image.width, pixels->image.height);
    // A reduction of 2% or less is left to finish_picture, avoiding an extra resample: at 4000
    // pixels a need of 3950 keeps the picture, a need of 3900 shrinks it.
    if (static_cast<double>(longer) * 0.98 > needed) pixels->image = shrunk(std::move(pixels->image), needed);
    // Taken before the develop, which applies the crop and so changes the picture's size; censor
    // needs the uncropped frame.
    const std::uint32_t frame_w = pixels->image.width, frame_h = pixels->image.height;
    {
      // The develop's memory, and the source it develops in place, come
      // from the decode budget: render workers developing large photos wait
      // for each other rather than run the machine out of memory together.
      const imaging::budget::Reservation held = imaging::budget::shared().reserve(
          develop::apply_in_place_bytes(*develop, frame_w, frame_h) + pixels->image.pixels.size());
      pixels->image = develop::apply(std::move(pixels->image), *develop, *luts_);
    }
    if (cancel.load()) return fail(CoreError::cancelled());
    if (faces) {
      auto n = censor(pixels->image, *faces, frame_w, frame_h, crop);
      if (!n) return fail(n.error());
      blurred = *n;
    }
  } else if (faces) {
    // With no develop there is no crop, so the picture is its own frame.
    auto n = censor(pixels->image, *faces, pixels->image.width, pixels->image.height, std::nullopt);
    if (!n) return fail(n.error());
    blurred = *n;
  }
  auto copy = finish(std::move(*pixels), edge, options_.quality);
  if (!copy) return fail(copy.error());
  copy->faces = blurred;
  return copy;
}

// Develops a raw file from its scene data, keeping full precision until the samples are written.
// Returns nothing when no scene can be had, so that the caller can fall back; cancellation and
// later failures come back as a result and end the render.
std::optional<Result<RenderedCopy>> Renderer::render_raw(const ExportSource& source, bfx_formats::FileKind kind,
                                                         const bfx_formats::Metadata& metadata,
                                                         const develop::Develop& develop,
                                                         const std::optional<privacy::blur::Faces>& faces,
                                                         const std::atomic<bool>& cancel) const {
  const std::uint32_t edge = options_.long_edge.value_or(kNoLimit);
  const std::optional<develop::Crop> crop = counting_crop(develop);
  // The scene decodes at half size only when the photo's full size says it can.
  bfx_formats::Metadata hint = metadata;
  if (source.full_size) {
    hint.width = source.full_size->width;
    hint.height = source.full_size->height;
  }
  // Taken before the memory reservation, and held to the end of the function. Returning empty
  // gives it back before raw_pixels asks for a slot of its own, which matters because waiting for
  // a second while holding one could block.
  auto slot = media::RenderSlot::acquire();
  auto scene = render::raw_scene(source.path, kind, hint, decode_edge(edge, crop, source.full_size));
  if (!scene) return std::nullopt;
  if (cancel.load()) return Result<RenderedCopy>(fail(CoreError::cancelled()));
  // Only the image is moved out; scene->look is still needed for the develop.
  develop::SceneImage image = std::move(scene->image);
  const std::uint32_t needed = decode_edge(
      edge, crop, image.width && image.height ? std::optional<Size>(Size{image.width, image.height}) : std::nullopt);
  // The same 2% slack as in render_censored, measured against the scene's real size.
  if (static_cast<double>(std::max(image.width, image.height)) * 0.98 > needed) {
    const Size to = imaging::resize::fit_within(image.width, image.height, needed);
    image = image.resized(to.width, to.height);
  }
  const std::uint32_t frame_w = image.width, frame_h = image.height;
  const bool p3 = options_.color_space == ExportColorSpace::DisplayP3;
  // The develop's memory, the scene it holds meanwhile and the copy's
  // samples come from the decode budget, as for a developed picture.
  imaging::budget::Reservation held =
      imaging::budget::shared().reserve(image.pixels.size() * sizeof(float) +
                                        develop::scene::apply_scene_bytes(develop, scene->look, frame_w, frame_h, p3) +
                                        std::uint64_t{frame_w} * frame_h * (options_.sixteen_bit ? 6 : 3));
  develop::Developed developed = develop::scene::apply_scene_to(image, develop, scene->look, p3, *luts_);
  // Frees the float scene before the output samples are allocated, to keep the peak low.
  image = {};
  Picture picture;
  picture.width = developed.width;
  picture.height = developed.height;
  if (options_.sixteen_bit) {
    picture.sixteen.resize(developed.data.size());
    develop::par::for_each(developed.data.size(), [&](std::size_t i) {
      // Adding 0.5 makes the cast round to nearest, and the clamp keeps the result within 0 to
      // 65535.
      picture.sixteen[i] = static_cast<std::uint16_t>(std::clamp(developed.data[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
    });
  } else {
    picture.eight = developed.to_rgb8().pixels;
  }
  // The float samples go first and the reservation after them, so the budget does not promise
  // others memory that is still in use.
  developed = {};
  held.release();
  if (cancel.load()) return Result<RenderedCopy>(fail(CoreError::cancelled()));
  std::uint64_t blurred = 0;
  if (faces) {
    auto n = paint(picture, *faces, frame_w, frame_h, crop);
    if (!n) return Result<RenderedCopy>(fail(n.error()));
    blurred = *n;
  }
  std::optional<Bytes> icc;
  // An sRGB copy carries no profile; finish_picture also reads the empty value when it builds the
  // metadata.
  if (p3) icc = p3_profile();
  auto copy = finish_picture(std::move(picture), std::move(icc), metadata, std::nullopt, edge, options_.quality);
  if (copy) copy->faces = blurred;
  return copy;
}

// Brings 8-bit pixels to the chosen depth and colour space. Conversion to Display P3 happens only
// when the source has no profile and can be taken as sRGB; otherwise the samples and their own
// profile travel on together, whatever colour space was chosen.
Result<RenderedCopy> Renderer::finish(Pixels pixels, std::uint32_t long_edge, std::uint32_t quality) const {
  Picture picture;
  picture.width = pixels.image.width;
  picture.height = pixels.image.height;
  std::optional<Bytes> icc;
  const std::size_t n = pixels.image.pixels.size();
  if (options_.color_space == ExportColorSpace::DisplayP3 && !pixels.icc) {
    // Row by row straight into the output samples: no float copy of the
    // picture (its pages cost more than the arithmetic). The 8-bit samples
    // are quantised exactly as Developed::to_rgb8 does, dither included.
    std::uint8_t* src = pixels.image.pixels.data();
    const std::array<float, 256>& linear = linear_of_byte();
    const std::size_t w = picture.width;
    const bool deep = options_.sixteen_bit;
    if (deep) picture.sixteen.resize(n);
    std::uint16_t* deep_out = picture.sixteen.data();
    // The row count comes from the buffer's size, and a width of 0 gives no rows instead of a
    // division by zero.
    develop::par::for_each(n / 3 / std::max<std::size_t>(w, 1), [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = (y * w + x) * 3;
        const float r = linear[src[i]], g = linear[src[i + 1]], b = linear[src[i + 2]];
        // Linear sRGB to linear P3. Each row's weights add up to 1, so greys and white stay
        // neutral; pure sRGB red comes out near 234, 51, 35 on the 8-bit scale.
        const float v[3] = {encoded_srgb(0.8224621f * r + 0.177538f * g), encoded_srgb(0.0331942f * r + 0.9668058f * g),
                            encoded_srgb(0.0170827f * r + 0.0723974f * g + 0.9105199f * b)};
        for (int k = 0; k < 3; ++k) {
          const float c = std::clamp(v[k], 0.0f, 1.0f);
          if (deep) {
            deep_out[i + static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
          } else {
            // The dither stands where the 16-bit branch adds 0.5, and the cast then cuts off the
            // fraction. The clamp comes after the dither, which could otherwise push the ends out
            // of range.
            src[i + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(std::clamp(c * 255 + develop::dither(x, y, k), 0.0f, 255.0f));
          }
        }
      }
    });
    // Moved only after the loop, which writes through a pointer into this buffer.
    if (!deep) picture.eight = std::move(pixels.image.pixels);
    icc = p3_profile();
  } else {
    if (options_.sixteen_bit) {
      picture.sixteen.resize(n);
      develop::par::for_each(
          n, [&](std::size_t i) { picture.sixteen[i] = static_cast<std::uint16_t>(pixels.image.pixels[i] * 257u); });
    } else {
      picture.eight = std::move(pixels.image.pixels);
    }
    icc = std::move(pixels.icc);
  }
  return finish_picture(std::move(picture), std::move(icc), pixels.metadata, std::move(pixels.note), long_edge,
                        quality);
}

// The common last stage for both routes. Resizing comes before the watermark so that the mark is
// drawn at the copy's final scale, and the metadata is built last because it records the final
// size.
Result<RenderedCopy> Renderer::finish_picture(Picture picture, std::optional<Bytes> icc,
                                              const bfx_formats::Metadata& metadata, std::optional<std::string> note,
                                              std::uint32_t long_edge, std::uint32_t quality) const {
  constexpr std::uint32_t kWebpMax = 16383;
  const bool webp = options_.format == RenderFormat::Webp;
  // A WebP side cannot exceed 16383 pixels, so a larger edge is lowered: 20000 × 5000 with no
  // limit becomes 16383 × 4096.
  const std::uint32_t edge = webp ? std::min(long_edge, kWebpMax) : long_edge;
  const Size target = fitted(picture.width, picture.height, edge);
  // An earlier note, such as the one about a small raw preview, is kept instead of being replaced.
  // The second fit tells whether the format's limit, and not the requested edge, changed the size.
  if (webp && !note) {
    const Size uncapped = fitted(picture.width, picture.height, long_edge);
    if (uncapped != target) {
      note = fmt::format(fmt::runtime(tr("exported at {} \u00d7 {} px: a WebP is at most {} px on a side",
                                         "diekspor {} \u00d7 {} px: WebP paling besar {} px per sisi")),
                         target.width, target.height, kWebpMax);
    }
  }
  if (target.width != picture.width || target.height != picture.height) {
    if (picture.is_sixteen()) {
      picture.sixteen =
          imaging::resize::resize_rgb16(picture.sixteen, picture.width, picture.height, target.width, target.height);
    } else {
      RgbPicture p{picture.width, picture.height, std::move(picture.eight)};
      picture.eight = imaging::resize::resize_rgb(std::move(p), target.width, target.height).pixels;
    }
    // Updated after the resample, which needs the old sides to read its input.
    picture.width = target.width;
    picture.height = target.height;
  }
  if (watermark_) {
    if (picture.is_sixteen()) {
      // The watermark draws on 8 bits; this way the pixels it leaves alone keep their 16-bit
      // values.
      on_eight_bit_copy(picture, [&](RgbPicture& copy) { watermark_->apply(copy); });
    } else {
      RgbPicture p{picture.width, picture.height, std::move(picture.eight)};
      watermark_->apply(p);
      picture.eight = std::move(p.pixels);
    }
  }
  std::optional<exif::BasicEntries> entries;
  if (options_.metadata == JpegMetadata::Basic) {
    entries = exif::basic_entries(metadata, picture.width, picture.height, options_.include_location, !icc);
  }
  // A view into icc, which lives until the function returns, so the encoders below can read it
  // without a copy.
  const std::span<const std::uint8_t> profile =
      icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
  RenderedCopy out;
  out.width = picture.width;
  out.height = picture.height;
  out.note = std::move(note);
  switch (options_.format) {
    case RenderFormat::Png: {
      const Bytes tiff = entries ? exif::build_tiff(std::move(*entries)) : Bytes{};
      encode::Samples s{picture.eight, picture.sixteen};
      auto bytes = encode::png_of(s, picture.width, picture.height, tiff, profile);
      if (!bytes) return fail(bytes.error());
      out.bytes = std::move(*bytes);
      break;
    }
    case RenderFormat::Tiff: {
      encode::Samples s{picture.eight, picture.sixteen};
      // The entries go in as they are, since the TIFF writer has its own directory to put them in;
      // the other formats embed a finished block from build_tiff.
      auto bytes = encode::tiff(s, picture.width, picture.height, std::move(entries), profile);
      if (!bytes) return fail(bytes.error());
      out.bytes = std::move(*bytes);
      break;
    }
    case RenderFormat::Jpeg:
    case RenderFormat::Webp: {
      // JPEG and WebP hold 8-bit samples here, so a 16-bit picture is narrowed only now, after
      // resizing and marking at full depth.
      RgbPicture eight{
          picture.width, picture.height,
          picture.is_sixteen() ? narrow(picture.sixteen, picture.width, picture.height) : std::move(picture.eight)};
      const Bytes tiff = entries ? exif::build_tiff(std::move(*entries)) : Bytes{};
      if (webp) {
        auto bytes = webp_of(eight, quality, tiff, profile);
        if (!bytes) return fail(bytes.error());
        out.bytes = std::move(*bytes);
        break;
      }
      auto encoded =
          imaging::encode::encode_jpeg(eight, static_cast<std::uint8_t>(std::min<std::uint32_t>(quality, 100)));
      if (!encoded) return fail(encoded.error());
      std::vector<Bytes> segments;
      if (!tiff.empty()) {
        // When no segment can be made from the EXIF block, the copy is written without it instead
        // of failing.
        if (auto app1 = exif::app1_segment(tiff)) segments.push_back(std::move(*app1));
      }
      // A profile may need several segments; they follow the EXIF one in the order given.
      for (auto& s : exif::icc_segments(profile)) segments.push_back(std::move(s));
      out.bytes = exif::insert_segments(*encoded, segments);
      break;
    }
  }
  return out;
}

// Encodes a lossy WebP and, when there is EXIF or a profile, rebuilds the container around the
// compressed data in the extended layout that can carry them. Without either, the encoder's output
// is returned as it is.
Result<Bytes> webp_of(const RgbPicture& picture, std::uint32_t quality, std::span<const std::uint8_t> exif_tiff,
                      std::span<const std::uint8_t> icc) {
  constexpr std::uint32_t kMax = 16383;
  if (picture.width < 1 || picture.height < 1 || picture.width > kMax || picture.height > kMax) {
    return fail(CoreError::other(fmt::format("webp encode failed: {} \u00d7 {} px is outside 1\u2013{} px",
                                             picture.width, picture.height, kMax)));
  }
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGB(picture.pixels.data(), static_cast<int>(picture.width),
                                         static_cast<int>(picture.height), static_cast<int>(picture.width * 3),
                                         static_cast<float>(std::min<std::uint32_t>(quality, 100)), &output);
  // A failed encode reports size 0, which makes an empty buffer and is caught after the encoder's
  // own memory has been freed.
  Bytes encoded(output, output + size);
  WebPFree(output);
  if (encoded.empty()) return fail(CoreError::other("webp encode failed"));
  if (exif_tiff.empty() && icc.empty()) return encoded;
  // The rebuild cuts off the first 12 bytes, so the RIFF and WEBP marks must be where it expects
  // them.
  if (encoded.size() < 20 || !std::equal(encoded.begin(), encoded.begin() + 4, "RIFF") ||
      !std::equal(encoded.begin() + 8, encoded.begin() + 12, "WEBP")) {
    return fail(CoreError::other("webp encode failed: unexpected container"));
  }
  Bytes body = {'W', 'E', 'B', 'P'};
  Bytes vp8x;
  // The flag byte announces what follows: 0x20 for a profile, 0x08 for EXIF. Three reserved bytes
  // and the two sides complete the 10-byte payload.
  vp8x.push_back(static_cast<std::uint8_t>((icc.empty() ? 0 : 0x20) | (exif_tiff.empty() ? 0 : 0x08)));
  vp8x.insert(vp8x.end(), {0, 0, 0});
  // Sides are stored less one, which is why zero was refused above: 1600 is written as 1599, or
  // the bytes 3F 06 00.
  put_le24(vp8x, picture.width - 1);
  put_le24(vp8x, picture.height - 1);
  put_chunk(body, "VP8X", vp8x);
  // The extended layout fixes the order: VP8X, then the profile, the image data and last the EXIF.
  if (!icc.empty()) put_chunk(body, "ICCP", icc);
  body.insert(body.end(), encoded.begin() + 12, encoded.end());
  if (!exif_tiff.empty()) put_chunk(body, "EXIF", exif_tiff);
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts from the WEBP mark onwards and leaves out the first 8 bytes of the file.
  put_le32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Shows what an export with these options would look like, as a small JPEG, and works out the name
// and size the real export would get. The cached preview is used when there is one; otherwise the
// original is decoded and developed here.
Result<PreviewImage> render_preview(db::Database& db, std::shared_ptr<const develop::lut::Library> luts,
                                    const fs::path& cache_root, std::int64_t photo_id, const JpegOptions& options) {
  struct Row {
    std::string path, extension, file_name, project_name, uuid;
    std::optional<std::int64_t> width, height, capture_time;
    std::int64_t file_mtime = 0, project_id = 0;
  };
  auto row = db.read([&](db::Connection& c) -> Result<std::optional<Row>> {
    return db::read_first(
        c,
        "SELECT p.path, p.extension, p.file_name, p.width, p.height, p.capture_time, p.file_mtime, pr.name, pr.uuid, "
        "p.project_id FROM photos p JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        [](db::RowReader& reader) {
          Row r;
          reader.into(r.path, r.extension, r.file_name, r.width, r.height, r.capture_time, r.file_mtime, r.project_name,
                      r.uuid, r.project_id);
          return r;
        },
        photo_id);
  });
  if (!row) return fail(row.error());
  // The outer result carries a database failure, the inner empty value a photo that is not there.
  if (!*row) {
    return fail(CoreError::not_found(fmt::format(fmt::runtime(tr("photo {}", "foto {}")), photo_id)));
  }
  const Row& r = **row;
  JpegOptions as_jpeg = options;
  // The preview itself is a JPEG whatever was chosen; the name and export size below go by the
  // caller's format.
  as_jpeg.format = RenderFormat::Jpeg;
  auto renderer = Renderer::create(as_jpeg, luts);
  if (!renderer) return fail(renderer.error());
  auto settings = render::edits::get(db, photo_id);
  if (!settings) return fail(settings.error());
  std::optional<develop::Develop> develop = *settings;
  std::optional<Size> full;
  if (r.width && r.height && *r.width > 0 && *r.height > 0) {
    full = Size{static_cast<std::uint32_t>(*r.width), static_cast<std::uint32_t>(*r.height)};
  }
  Pixels pixels;
  std::optional<Size> frame;
  std::optional<RgbPicture> cached;
  if (!cache_root.empty()) cached = render::shown_preview(db, *luts, cache_root, r.uuid, photo_id);
  if (cached) {
    pixels.image = shrunk(std::move(*cached), 640);
    // Faces need the uncropped frame. If the catalogue has no size, the cached picture can serve
    // only when no develop exists, as a developed one may have been cropped.
    frame = full ? full : (!develop ? std::optional<Size>(pixels.image.size()) : std::nullopt);
  } else {
    ExportSource source{r.path, r.extension, 0, std::nullopt, full};
    auto decoded = source_pixels(source, 640);
    if (!decoded) return fail(decoded.error());
    pixels = std::move(*decoded);
    // Read before the develop for the same reason as in render_censored: the crop would change it.
    frame = pixels.image.size();
    if (develop) pixels.image = develop::apply(std::move(pixels.image), *develop, *luts);
  }
  PreviewImage out;
  if (options.sanitized().face_blur != FaceBlur::Off) {
    const std::vector<std::int64_t> ids{photo_id};
    auto plan = db.read(
        [&](db::Connection& c) { return privacy::blur::plan(c, r.project_id, ids, options.sanitized().face_blur); });
    if (!plan) return fail(plan.error());
    if (auto it = plan->find(photo_id); it != plan->end()) {
      if (const auto* left = std::get_if<privacy::blur::LeftOut>(&it->second)) {
        out.note = privacy::blur::message(*left);
      } else if (const auto* faces = std::get_if<privacy::blur::Faces>(&it->second)) {
        // With no frame known, the shape the boxes were found on stands in for it: an aspect of
        // 1.5 gives 15000 × 10000.
        if (!frame && faces->aspect) {
          frame = Size{static_cast<std::uint32_t>(std::round(*faces->aspect * 10000.0f)), 10000};
        }
        if (frame) {
          const auto regions = privacy::blur::regions(faces->boxes, frame->width, frame->height, counting_crop(develop),
                                                      pixels.image.width, pixels.image.height);
          privacy::blur::apply(pixels.image, regions);
        }
      }
    }
  }
  // A note about the size of the 640-pixel source says nothing about the export, so it is dropped.
  pixels.note.reset();
  auto copy = renderer->finish(std::move(pixels), 640, 85);
  if (!copy) return fail(copy.error());
  out.bytes = std::move(copy->bytes);
  out.width = copy->width;
  out.height = copy->height;
  out.source_name = r.file_name;
  const JpegOptions sane = options.sanitized();
  naming::NameParts parts{name_date(r.capture_time, r.file_mtime),
                          name_time(r.capture_time, r.file_mtime),
                          r.file_name,
                          r.project_name,
                          1,
                          1};
  out.file_name = naming::file_name(sane.naming, parts, extension_of(sane.format));
  if (full) {
    std::uint32_t W = full->width, H = full->height;
    // The export size starts from the full photo, not the preview: 6000 × 4000 cropped to half
    // each side is 3000 × 2000, and an edge of 2048 then gives 2048 × 1365.
    if (develop && develop->crop) {
      W = std::max<std::uint32_t>(sat_u32(std::round(static_cast<float>(W) * develop->crop->w)), 1);
      H = std::max<std::uint32_t>(sat_u32(std::round(static_cast<float>(H) * develop->crop->h)), 1);
    }
    std::uint32_t E = sane.long_edge.value_or(kNoLimit);
    // The same side limit finish_picture applies to WebP, so the size shown agrees with it.
    if (sane.format == RenderFormat::Webp && E > 16382) E = 16383;
    out.export_size = fitted(W, H, E);
  }
  return out;
}

// Renders one photo with its saved edits as a JPEG without metadata, for the web. It goes through
// render_censored with no faces given, so nothing is blurred on this route, and only the bytes are
// returned; any note is dropped.
Result<Bytes> render_for_web(db::Database& db, const fs::path& /*project_cache*/, std::int64_t photo_id,
                             std::uint32_t long_edge, const watermark::WatermarkOptions& watermark,
                             std::shared_ptr<const develop::lut::Library> luts) {
  struct Row {
    std::string path, extension;
    std::optional<std::int64_t> width, height;
  };
  auto row = db.read([&](db::Connection& c) -> Result<std::optional<Row>> {
    return db::read_first(
        c, "SELECT path, extension, width, height FROM photos WHERE id = ?1",
        [](db::RowReader& reader) {
          Row r;
          reader.into(r.path, r.extension, r.width, r.height);
          return r;
        },
        photo_id);
  });
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::not_found(fmt::format(fmt::runtime(tr("photo {}", "foto {}")), photo_id)));
  const Row& r = **row;
  // The renderer dereferences the library when it develops, so a missing one is replaced by an
  // empty one.
  if (!luts) luts = std::make_shared<const develop::lut::Library>();
  JpegOptions options;
  options.format = RenderFormat::Jpeg;
  options.long_edge = long_edge;
  options.quality = 82;
  options.metadata = JpegMetadata::None;
  options.watermark = watermark;
  auto renderer = Renderer::create(options, std::move(luts));
  if (!renderer) return fail(renderer.error());
  auto settings = render::edits::get(db, photo_id);
  if (!settings) return fail(settings.error());
  // Negative, zero or absent sides count as unknown, and the decode then works without a full
  // size.
  std::optional<Size> full;
  if (r.width && r.height && *r.width > 0 && *r.height > 0) {
    full = Size{static_cast<std::uint32_t>(*r.width), static_cast<std::uint32_t>(*r.height)};
  }
  // render_censored requires a flag to poll; this one is never set, so the render cannot be
  // cancelled.
  const std::atomic<bool> never{false};
  auto copy = renderer->render_censored(ExportSource{r.path, r.extension, 0, std::nullopt, full}, *settings,
                                        std::nullopt, never);
  if (!copy) return fail(copy.error());
  return std::move(copy->bytes);
}

}  // namespace bfx_core::exports::jpeg
