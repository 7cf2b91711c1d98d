// The pictures a post page shows: preview pictures kept across calls, parts
// of originals rendered at a place's pixel size, and the geometry they share.
#include <lcms2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>

#include "core/booth/compose/numbers.hpp"
#include "core/catalog/query.hpp"
#include "core/db/row.hpp"
#include "core/develop/crop.hpp"
#include "core/develop/parallel.hpp"
#include "core/develop/pipeline.hpp"
#include "core/develop/scene.hpp"
#include "core/export/exif.hpp"
#include "core/export/jpeg.hpp"
#include "core/i18n.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/imaging/resize.hpp"
#include "core/log.hpp"
#include "core/media/full.hpp"
#include "core/media/render_slots.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/posts/page/page.hpp"
#include "core/render/render.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts::page {

namespace {

using booth::compose::num::round_half;
using i18n::tr;

constexpr std::string_view kPartsLog = "bfx_core::posts::page";
// The budget counts pixel bytes only, at three per pixel: a 2560 × 1707 picture takes 13,109,760
// bytes, so fifteen of that size fit and a sixteenth pushes out the oldest.
constexpr std::uint64_t kKeptBytes = 201'326'592;

// A kept picture is identified by project, photo, revision and look key together; an empty key
// means the plain picture without a look. `edge` is the edge that was asked for, not the size that
// came out. `short_` records that the longer side stayed below that edge, so asking for more would
// bring no more pixels.
struct Kept {
  std::string project;
  std::string key;
  std::shared_ptr<const RgbPicture> picture;
  std::int64_t photo = 0;
  std::int64_t rev = 0;
  std::uint32_t edge = 0;
  bool short_ = false;
};

std::uint64_t bytes_of(const RgbPicture& p) { return std::uint64_t{p.width} * p.height * 3; }

// The comparison is written as a negation so that NaN, which fails every comparison, also ends up
// as 1 along with zero and negative values. The upper bound is tested before the cast because
// converting a double outside the integer's range is undefined.
std::uint32_t side_of(double v) {
  const double r = round_half(v);
  if (!(r >= 1)) return 1;
  return r > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// Tells whether the crop changes the frame enough to be worked with. A crop of 0.9996 × 0.9996 at
// angle 0 counts as the whole frame, while one of 0.9 × 1.0 or an angle of 0.5 does not. A true
// result also guarantees that `d->crop` is set, which the callers rely on when they read it.
bool crop_counts(const std::optional<develop::Develop>& d) {
  return d && d->crop && (std::fabs(d->crop->angle) >= 0.001f || d->crop->w < 0.9995f || d->crop->h < 0.9995f);
}

// When one of these settings is in force, the callers develop the whole picture first and cut the
// part afterwards. A vignette, for instance, depends on where a pixel lies in the frame, so
// developing the cut part alone would draw it around the part. A new setting that looks beyond the
// single pixel belongs in this test too.
bool whole_frame(const develop::Develop& d) {
  constexpr float e = 0.0001f;
  return std::fabs(d.texture) >= e || std::fabs(d.clarity) >= e || std::fabs(d.dehaze) >= e ||
         std::fabs(d.vignette_amount) >= e || std::fabs(d.grain_amount) >= e;
}

Refit refit_of(const RefitContext& context, const facts::PhotoInfo& photo) {
  // The context is captured by reference and must outlive the returned function; the faces and the
  // subject are held by the function itself. An empty answer from the compositor makes `fitted`
  // keep the part it was given.
  return [&context, faces = faces_of(photo), subject = subject_of(photo)](double w, double h) -> std::optional<Rect> {
    auto part = context.compositor.photo_part(context.place, faces, subject, w, h);
    if (!part) return std::nullopt;
    return Rect{part->x, part->y, part->w, part->h};
  };
}

// `fitted` against the catalog's size, then clamped.
Rect from_original(Rect r, const facts::PhotoInfo& photo, double w, double h, const Refit& refit) {
  // The flag saying that the part was reframed is dropped here, so this suits callers that do not
  // report it. Clamping comes last because a part from the refit has not been through `within`
  // yet.
  return within(fitted(r, photo.facts.width, photo.facts.height, w, h, refit).first);
}

// Turns fractions of the picture into pixels: the part (0.25, 0, 0.5, 1) of a 2000 × 1000 picture
// becomes the region starting at (500, 0) and measuring 1000 × 1000. The target size need not
// share its proportions.
RgbPicture cut_rect(const RgbPicture& picture, Rect r, std::uint32_t tw, std::uint32_t th) {
  const double w = picture.width, h = picture.height;
  return cut(picture, r.x * w, r.y * h, r.w * w, r.h * h, tw, th);
}

// The pixels brought from their profile to sRGB; a profile lcms2 cannot use
// leaves them as they are.
void to_srgb(RgbPicture& picture, const std::vector<std::uint8_t>& icc) {
  if (icc.empty() || picture.pixels.empty()) return;
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!in) return;
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  // No cache: one transform serves several rows at once.
  cmsHTRANSFORM transform =
      out ? cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE) : nullptr;
  // A transform keeps what it needs from the profiles, so both can be closed here, ahead of the
  // check that may return early; that way no path leaves them open.
  cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!transform) return;
  const std::size_t row = std::size_t{picture.width} * 3;
  develop::par::for_each(picture.height, [&](std::size_t y) {
    // Input and output have the same layout of three bytes per pixel, which lets each row be
    // converted in its own place. The rows do not overlap, so the workers need no lock.
    std::uint8_t* p = picture.pixels.data() + y * row;
    cmsDoTransform(transform, p, p, picture.width);
  });
  cmsDeleteTransform(transform);
}

// A JPEG's profile lies in its segments before the picture data, and a
// PNG's in a chunk before it; this much of the file holds them in every
// camera's and editor's file, so a large original is not read whole for it.
constexpr std::size_t kProfileHead = std::size_t{4} << 20;

// The first `cap` bytes of a file (all of it when shorter).
std::optional<std::vector<std::uint8_t>> head_of(const std::filesystem::path& path, std::size_t cap) {
  auto opened = util::open_regular_at_offsets(path);
  if (!opened) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(opened->size, cap)));
  // The buffer is cut to the number of bytes read, so a file that became shorter after it was
  // opened leaves no zero bytes at the end to be parsed as data.
  bytes.resize(util::read_at(opened->fd.get(), bytes, 0));
  return bytes;
}

// The colour profile the export converts this photo's original from: the
// profile a JPEG, PNG, TIFF or WebP original carries; none for raw files
// (their scene is developed into sRGB) and for files without one.
std::optional<std::vector<std::uint8_t>> original_profile(const facts::PhotoInfo& photo) {
  // An empty result covers an unknown extension, an unreadable file and a file without a profile
  // alike. `preview_picture` then takes the ordinary developed preview, so a failure here changes
  // the route and not the outcome.
  const auto kind = bfx_formats::kind_from_extension(photo.extension);
  if (!kind) return std::nullopt;
  using Type = bfx_formats::FileKind::Type;
  if (kind->type == Type::Jpeg || kind->type == Type::Png) {
    auto head = head_of(photo.path, kProfileHead);
    if (!head) return std::nullopt;
    return kind->type == Type::Jpeg ? exports::exif::read_icc(*head) : imaging::general::icc_profile(*head);
  }
  // A TIFF's profile may lie anywhere in it, and a WebP's chunks are read
  // from a whole file only.
  if (kind->type == Type::Tiff || kind->type == Type::Webp) {
    auto bytes = util::read_whole_bytes(photo.path, imaging::decode::detail::kMaxWholeFile);
    if (!bytes) return std::nullopt;
    return imaging::general::icc_profile(*bytes);
  }
  return std::nullopt;
}

CoreError no_preview(const facts::PhotoInfo& photo) {
  return CoreError::not_found(
      fmt::format(fmt::runtime(tr("{}: no preview yet", "{}: belum ada pratinjau")), file_name(photo.path)));
}

// The part from the developed preview, with the note saying why.
Result<PartPicture> preview_fallback(const Source& source, const facts::PhotoInfo& photo, Rect r, std::uint32_t pw,
                                     std::uint32_t ph, const Refit& refit, const CoreError& why) {
  log::warn(kPartsLog, "post photo taken from its preview", {{"photo", photo.id}, {"error", why}});
  auto shown = render::shown_preview(source.db, source.luts, source.cache_root, source.project_uuid, photo.id);
  if (!shown) return fail(no_preview(photo));
  // The part was framed for the catalog's size, so it is checked against the preview's own
  // proportions before cutting. `misaligned` keeps its default of false, because the picture comes
  // from the same developed preview the masks are made on.
  const Rect part = fitted(r, photo.facts.width, photo.facts.height, shown->width, shown->height, refit).first;
  PartPicture out;
  out.picture = cut_rect(*shown, part, pw, ph);
  out.note = fmt::format(fmt::runtime(tr("{}: its original could not be read ({}), so its preview was used",
                                         "{}: berkas aslinya tidak dapat dibaca ({}), jadi pratinjaunya yang dipakai")),
                         file_name(photo.path), why.user_message());
  return out;
}

// A raw original developed from its scene; none when it has no scene.
std::optional<Result<PartPicture>> raw_part(const Source& source, const facts::PhotoInfo& photo,
                                            const media::RawOriginal& raw, Rect r, std::uint32_t pw, std::uint32_t ph,
                                            std::uint32_t edge, const Refit& refit, const std::atomic<bool>& cancel) {
  // The photo must have develop settings; `render_part` calls this function only when it does.
  const develop::Develop& d = *photo.develop;
  bfx_formats::tagset::Metadata hint = raw.hint;
  // The photo's recorded full size, when there is one, replaces the width and height of the hint
  // that came with the raw file.
  if (photo.full_size) {
    hint.width = photo.full_size->width;
    hint.height = photo.full_size->height;
  }
  // The slot is held until the function returns, so loading the scene and developing it both count
  // against the shared render slots.
  auto slot = media::RenderSlot::acquire();
  auto scene = render::raw_scene(raw.path, bfx_formats::FileKind::raw_of(raw.raw_kind), hint, edge);
  if (!scene) return std::nullopt;
  // Loading the scene is the long step, so the flag is read again before memory is reserved and
  // developing begins.
  if (cancel.load()) return Result<PartPicture>(fail(CoreError::cancelled()));
  const develop::SceneImage& image = scene->image;
  imaging::budget::Reservation held = imaging::budget::shared().reserve(
      develop::scene::apply_scene_bytes(d, scene->look, image.width, image.height, false));
  PartPicture out;
  // The settings need the whole frame: it is developed with its crop, and the part is then taken
  // from the finished picture, whose size already reflects that crop.
  if (whole_frame(d)) {
    const RgbPicture developed = develop::scene::apply_scene_to(image, d, scene->look, false, source.luts).to_rgb8();
    const Rect part = from_original(r, photo, developed.width, developed.height, refit);
    out.picture = cut_rect(developed, part, pw, ph);
    return Result<PartPicture>(std::move(out));
  }
  // The part is a fraction of the cropped photo while the scene is uncropped, so the proportions
  // are compared using the size the crop would leave. A scene 5000 pixels wide with a crop width
  // of 0.8 counts as 4000.
  double sw = image.width, sh = image.height;
  if (crop_counts(photo.develop)) {
    sw = side_of(image.width * static_cast<double>(d.crop->w));
    sh = side_of(image.height * static_cast<double>(d.crop->h));
  }
  const Rect part = from_original(r, photo, sw, sh, refit);
  develop::Develop folded = d;
  // The part and the photo's crop become one crop, so only the pixels that show are developed. The
  // result comes out at the scene's scale and is brought to the exact place size afterwards.
  folded.crop = fold(d.crop, part, image.width, image.height);
  RgbPicture developed = develop::scene::apply_scene_to(image, folded, scene->look, false, source.luts).to_rgb8();
  out.picture = imaging::resize::resize_rgb(std::move(developed), pw, ph);
  return Result<PartPicture>(std::move(out));
}

// Decoded raw pictures that are the file's embedded preview keep the
// preview's framing; others do not.
std::optional<Result<PartPicture>> embedded_part(const media::RawOriginal& raw, const facts::PhotoInfo& photo, Rect r,
                                                 std::uint32_t pw, std::uint32_t ph, std::uint32_t edge,
                                                 const Refit& refit) {
  bfx_formats::Metadata metadata;
  metadata.orientation = raw.hint.orientation;
  auto decoded =
      imaging::decode::decode_for_display(raw.path, bfx_formats::FileKind::raw_of(raw.raw_kind), metadata, edge);
  // The two ways of not delivering differ for `render_part`: an error leads to the preview
  // fallback, while an empty result, given when the decoded picture is not the embedded JPEG,
  // sends the photo on to `source_part`.
  if (!decoded) return Result<PartPicture>(fail(decoded.error()));
  if (decoded->source != imaging::decode::PictureSource::EmbeddedJpeg) return std::nullopt;
  const RgbPicture& pic = decoded->picture;
  auto [part, refitted] = fitted(r, photo.facts.width, photo.facts.height, pic.width, pic.height, refit);
  PartPicture out;
  out.picture = cut_rect(pic, within(part), pw, ph);
  out.misaligned = refitted;
  return Result<PartPicture>(std::move(out));
}

// Any other original through the export's decoder.
Result<PartPicture> source_part(const Source& source, const facts::PhotoInfo& photo, Rect r, std::uint32_t pw,
                                std::uint32_t ph, std::uint32_t edge, const Refit& refit,
                                const std::atomic<bool>& cancel) {
  std::optional<imaging::Size> full;
  if (photo.full_size) full = imaging::Size{photo.full_size->width, photo.full_size->height};
  exports::jpeg::ExportSource from{photo.path, photo.extension, 0, std::nullopt, full};
  auto pixels = exports::jpeg::source_pixels(from, edge);
  if (!pixels) return fail(pixels.error());
  if (cancel.load()) return fail(CoreError::cancelled());
  // A cut-short original decodes with its missing rows made up (flat grey):
  // the page is drawn from the preview instead, and the note names the file.
  if (pixels->damaged) {
    // Returned as an error and not as a note, because an error is what makes `render_part` take
    // the preview and put this message into the note.
    return fail(CoreError::decode(
        tr(std::string(catalog::photos::kDamagedMessage), std::string(catalog::photos::kDamagedMessageIndonesian))));
  }
  RgbPicture src = std::move(pixels->image);
  // The conversion has to come before any develop step, since the settings are applied to sRGB
  // pixels. Swapping the two would give other colours than the preview, which follows the same
  // order.
  if (pixels->icc) to_srgb(src, *pixels->icc);
  PartPicture out;
  // Without develop settings there is no crop and no tone, so the part is cut straight from the
  // decoded picture.
  if (!photo.develop) {
    auto [part, refitted] = fitted(r, photo.facts.width, photo.facts.height, src.width, src.height, refit);
    out.misaligned = refitted;
    out.picture = cut_rect(src, within(part), pw, ph);
    return out;
  }
  const develop::Develop& d = *photo.develop;
  if (whole_frame(d)) {
    const std::uint32_t longer = std::max(src.width, src.height);
    // The decoder may hand back more pixels than `edge`, and developing them all would be wasted
    // work. A reduction of two percent or less is skipped: 4000 pixels with an edge of 3950 stay
    // as they are, while an edge of 3000 brings them down to 3000 before the develop.
    if (edge < longer) {
      const double scale = static_cast<double>(edge) / longer;
      const std::uint32_t w = side_of(src.width * scale), h = side_of(src.height * scale);
      if (w < 0.98 * src.width) src = imaging::resize::resize_rgb(std::move(src), w, h);
    }
    // The reservation is made for the size after the reduction, and it lasts until this block
    // returns, covering both the develop and the cut.
    imaging::budget::Reservation held =
        imaging::budget::shared().reserve(develop::apply_in_place_bytes(d, src.width, src.height));
    // The source is not needed after its develop, so it is developed in its own buffer.
    const RgbPicture developed = develop::apply(std::move(src), d, source.luts);
    auto [part, refitted] = fitted(r, photo.facts.width, photo.facts.height, developed.width, developed.height, refit);
    out.misaligned = refitted;
    out.picture = cut_rect(developed, within(part), pw, ph);
    return out;
  }
  const bool counts = crop_counts(photo.develop);
  // These are the sides of the cropped photo, which the part's fractions refer to; the decoded
  // picture itself is still uncropped.
  double sw = src.width, sh = src.height;
  if (counts) {
    sw = side_of(src.width * static_cast<double>(d.crop->w));
    sh = side_of(src.height * static_cast<double>(d.crop->h));
  }
  auto [fit, refitted] = fitted(r, photo.facts.width, photo.facts.height, sw, sh, refit);
  out.misaligned = refitted;
  const Rect part = within(fit);
  // A turned crop cannot be read as an upright rectangle, so the part is folded into it and the
  // crop code does the turning; the resize then gives the exact size.
  if (counts && std::fabs(d.crop->angle) >= 0.001f) {
    const develop::Crop folded = fold(d.crop, part, src.width, src.height);
    out.picture = imaging::resize::resize_rgb(develop::crop::apply(src, folded), pw, ph);
  } else {
    const double cx = counts ? d.crop->cx : 0.5, cy = counts ? d.crop->cy : 0.5;
    const double cw = counts ? d.crop->w : 1.0, ch = counts ? d.crop->h : 1.0;
    // An upright crop needs one resampling only. With a centre of 0.5, a crop width of 0.8 and a
    // part from 0.25 with width 0.5, x is 0.5 - 0.4 + 0.2 = 0.3 and the width 0.4; on a picture
    // 5000 pixels wide that reads 2000 pixels from 1500 on.
    const double x = cx - cw / 2 + part.x * cw, y = cy - ch / 2 + part.y * ch;
    out.picture = cut(src, x * src.width, y * src.height, part.w * cw * src.width, part.h * ch * src.height, pw, ph);
  }
  // The tone runs last, on the small cut picture instead of the whole original; this holds only
  // because `whole_frame` has ruled out the settings that need the rest of the frame. The crop is
  // removed from the copy since the pixels are already cropped.
  develop::Develop tone = d;
  tone.crop.reset();
  develop::apply_tone_in(out.picture, tone, static_cast<float>(std::max(pw, ph)), source.luts);
  return out;
}

}  // namespace

// A lookup needs the mutex as much as an insertion does, because a hit moves its entry to the
// front.
struct KeptPictures::Held {
  std::mutex mutex;
  std::deque<Kept> entries;  // most recently used first; guarded by mutex
};

KeptPictures::KeptPictures() : held_(std::make_unique<Held>()) {}
KeptPictures::~KeptPictures() = default;

// Counts what the list holds at this moment. A picture that was pushed out but is still in use by
// a caller is not included.
std::pair<std::uint64_t, std::size_t> KeptPictures::usage() const {
  std::lock_guard lock(held_->mutex);
  std::uint64_t total = 0;
  for (const Kept& k : held_->entries) total += bytes_of(*k.picture);
  return {total, held_->entries.size()};
}

std::vector<booth::tpl::Rect> faces_of(const facts::PhotoInfo& photo) {
  std::vector<booth::tpl::Rect> out;
  out.reserve(photo.facts.faces.size());
  for (const auto& f : photo.facts.faces) out.push_back({f[0], f[1], f[2], f[3]});
  return out;
}

// The two values are passed on in their stored order; a photo without a subject point gives an
// empty result, not a default centre.
std::optional<std::pair<float, float>> subject_of(const facts::PhotoInfo& photo) {
  if (!photo.facts.subject) return std::nullopt;
  return std::pair{(*photo.facts.subject)[0], (*photo.facts.subject)[1]};
}

Rect within(Rect r) {
  // The corners are clamped, not the width, so an overhang is cut off and the rest stays where it
  // was: x = -0.1 with w = 0.5 becomes x = 0 with w = 0.4. The far edge is never placed before the
  // near one, so a rectangle wholly outside, such as x = 1.2, gets width 0 and not a negative one.
  const float x0 = std::clamp(r.x, 0.f, 1.f), y0 = std::clamp(r.y, 0.f, 1.f);
  const float x1 = std::clamp(r.x + r.w, x0, 1.f), y1 = std::clamp(r.y + r.h, y0, 1.f);
  return {x0, y0, x1 - x0, y1 - y0};
}

RgbPicture cut(const RgbPicture& picture, double x, double y, double w, double h, std::uint32_t tw, std::uint32_t th) {
  tw = std::max(tw, 1u);
  th = std::max(th, 1u);
  const double W = picture.width, H = picture.height;
  // A picture without pixels, or with fewer than its size promises, gives a black picture of the
  // asked size, so the reads below stay within the buffer.
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < std::size_t{picture.width} * picture.height * 3) {
    return RgbPicture{tw, th, std::vector<std::uint8_t>(std::size_t{tw} * th * 3, 0)};
  }
  // The start is held on or before the last pixel, and the size is measured from the clamped start
  // to the original far edge: x = -100 with w = 500 reads 400 pixels from 0. The minimum of 0.001
  // keeps the region positive when the request lies outside the picture.
  const double x0 = std::min(std::max(x, 0.0), std::max(W - 1, 0.0));
  const double y0 = std::min(std::max(y, 0.0), std::max(H - 1, 0.0));
  const double rw = std::max(std::min(x + w, W) - x0, 0.001);
  const double rh = std::max(std::min(y + h, H) - y0, 0.001);
  // The width alone decides: 4000 pixels into 1000 use CatmullRom, 3999 into 1000 use Lanczos3.
  // CatmullRom has the narrower kernel, which costs less when each target pixel covers many source
  // pixels.
  const auto filter = rw >= 4.0 * tw ? imaging::resize::Filter::CatmullRom : imaging::resize::Filter::Lanczos3;
  auto out = imaging::resize::convolve_rect(picture.pixels, picture.width, picture.height, 3, {x0, y0, rw, rh}, tw, th,
                                            filter);
  // An empty result means the region could not be resampled directly; the code below then copies
  // whole pixels and resizes those, which keeps the promise that a picture is returned.
  if (!out.empty()) return RgbPicture{tw, th, std::move(out)};
  // The whole pixels around the region.
  const std::uint32_t fx = std::min(static_cast<std::uint32_t>(std::floor(x0)), picture.width - 1);
  const std::uint32_t fy = std::min(static_cast<std::uint32_t>(std::floor(y0)), picture.height - 1);
  const std::uint32_t sw =
      std::clamp(static_cast<std::uint32_t>(std::min(std::ceil(rw), 4294967295.0)), 1u, picture.width - fx);
  const std::uint32_t sh =
      std::clamp(static_cast<std::uint32_t>(std::min(std::ceil(rh), 4294967295.0)), 1u, picture.height - fy);
  // The start and size were limited to the picture above, so each row copied here lies within the
  // source buffer and holds at least one pixel.
  RgbPicture sub{sw, sh, std::vector<std::uint8_t>(std::size_t{sw} * sh * 3)};
  for (std::uint32_t row = 0; row < sh; ++row) {
    const auto* from = picture.pixels.data() + ((std::size_t{fy} + row) * picture.width + fx) * 3;
    std::copy(from, from + std::size_t{sw} * 3, sub.pixels.data() + std::size_t{row} * sw * 3);
  }
  return imaging::resize::resize_rgb(std::move(sub), tw, th);
}

develop::Crop fold(const std::optional<develop::Crop>& crop, Rect r, double width, double height) {
  // A photo without a crop is treated as having one that covers the whole frame at angle 0, so the
  // same formulas serve both cases.
  const double cx = crop ? crop->cx : 0.5, cy = crop ? crop->cy : 0.5;
  const double cw = crop ? crop->w : 1.0, ch = crop ? crop->h : 1.0;
  const double angle = crop ? crop->angle : 0.0;
  // The offset from the crop's centre to the part's centre, in pixels along the crop's own axes.
  // Pixels are needed because turning fractions of a frame that is not square would skew the
  // offset.
  const double dx = cw * width * (r.x + r.w / 2.0 - 0.5);
  const double dy = ch * height * (r.y + r.h / 2.0 - 0.5);
  const double a = angle * std::numbers::pi / 180.0;
  develop::Crop out;
  // The offset is turned by the crop's angle, added to the crop's centre and divided back into
  // fractions, so width and height must not be zero. For a crop centred at 0.5 with width 0.8 and
  // angle 0, the left half of it (x = 0, w = 0.5) gives an offset of -0.2 of the width: the new
  // centre is 0.3 and the new width 0.4, which spans 0.1 to 0.5.
  out.cx = static_cast<float>((cx * width + dx * std::cos(a) + dy * std::sin(a)) / width);
  out.cy = static_cast<float>((cy * height - dx * std::sin(a) + dy * std::cos(a)) / height);
  out.w = static_cast<float>(cw * r.w);
  out.h = static_cast<float>(ch * r.h);
  out.angle = static_cast<float>(angle);
  // The part has proportions of its own, so the aspect of the photo's crop must not be carried
  // over.
  out.aspect.reset();
  return out;
}

std::pair<Rect, bool> fitted(Rect part, double expected_w, double expected_h, double actual_w, double actual_h,
                             const Refit& refit) {
  // An unknown expected size cannot be compared, so the part stays as it is. Otherwise 6000 × 4000
  // against 1620 × 1080 gives no difference and keeps the part, while 1600 × 1200 differs by 0.125
  // and asks for a new one. The flag is true only when `refit` gave an answer.
  if (expected_w != 0 && expected_h != 0) {
    const double ratio = std::max(actual_w / std::max(actual_h, 1.0), DBL_MIN);
    const double d = std::fabs((expected_w / expected_h) / ratio - 1);
    if (d > 0.015 && refit) {
      if (auto again = refit(actual_w, actual_h)) return {*again, true};
    }
  }
  return {part, false};
}

std::shared_ptr<const RgbPicture> kept_picture(const Source& source, const facts::PhotoInfo& photo, std::uint32_t edge,
                                               std::string_view key) {
  const std::string_view project_uuid = source.project_uuid;
  KeptPictures::Held& cache = source.context.pictures.held();
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    // A larger kept picture serves a smaller request, so the caller may receive more pixels than
    // `edge`. A short one serves any edge: if a request for 2560 produced 2048 pixels, a request
    // for 4000 is met by the same picture.
    if (it->project == project_uuid && it->photo == photo.id && it->rev == photo.facts.thumb_rev && it->key == key &&
        (it->edge >= edge || it->short_)) {
      // The entry is taken out before it is put in front, because inserting into a deque ends the
      // validity of its iterators. The move keeps the list ordered by last use, which the trimming
      // in `preview_picture` depends on.
      Kept found = std::move(*it);
      cache.entries.erase(it);
      cache.entries.push_front(std::move(found));
      return cache.entries.front().picture;
    }
  }
  return nullptr;
}

std::shared_ptr<const RgbPicture> preview_picture(const Source& source, const facts::PhotoInfo& photo,
                                                  std::uint32_t edge, std::string_view key,
                                                  const std::optional<booth::tpl::PhotoAdjust>& look) {
  // The lock is released again before the picture is made, so slow reads block nobody and the
  // recursive call below can take the same mutex, which is not recursive. Two threads may
  // therefore make the same picture at once; the later insertion removes the earlier entry of the
  // same edge.
  if (auto kept = kept_picture(source, photo, edge, key)) return kept;
  RgbPicture made;
  if (look && !key.empty()) {
    // The plain picture is fetched through this same function and kept under the empty key, so
    // trying another look on the photo needs no file. The recursion ends after one step because it
    // passes no look.
    auto plain = preview_picture(source, photo, edge, "", std::nullopt);
    if (!plain) return nullptr;
    // A copy is needed: the look changes pixels in place, and the plain picture is shared with the
    // cache and with other callers.
    made = *plain;
    looks::apply(made, *look, source.luts);
  } else if (auto profile = original_profile(photo)) {
    // The preview keeps the original's own pixels; the export brings them to
    // sRGB before it develops them, so the editor does the same here with the
    // plain preview rather than show the developed one made without it.
    auto bytes = util::read_whole_bytes(
        cache::ProjectCache(source.cache_root / source.project_uuid).path(cache::CacheKind::Preview, photo.id),
        imaging::decode::detail::kMaxWholeFile);
    if (!bytes) return nullptr;
    auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, edge);
    if (!decoded) return nullptr;
    made = std::move(decoded->picture);
    to_srgb(made, *profile);
    if (photo.develop) made = develop::apply(std::move(made), *photo.develop, source.luts);
  } else {
    auto bytes = render::shown_bytes(source.db, source.luts, source.cache_root, source.project_uuid,
                                     cache::CacheKind::Preview, photo.id);
    if (!bytes) return nullptr;
    auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, edge);
    if (!decoded) return nullptr;
    made = std::move(decoded->picture);
  }
  auto shared = std::make_shared<const RgbPicture>(std::move(made));
  KeptPictures::Held& cache = source.context.pictures.held();
  std::lock_guard lock(cache.mutex);
  // Removes this photo's entries of another revision, whatever their look, and those of the same
  // look that the new picture replaces. A larger entry of the same look, perhaps added by another
  // thread meanwhile, stays.
  std::erase_if(cache.entries, [&](const Kept& k) {
    if (k.project != source.project_uuid || k.photo != photo.id) return false;
    return k.rev != photo.facts.thumb_rev || (k.key == key && k.edge <= edge);
  });
  cache.entries.push_front(Kept{source.project_uuid, std::string(key), shared, photo.id, photo.facts.thumb_rev, edge,
                                std::max(shared->width, shared->height) < edge});
  std::uint64_t total = 0;
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    total += bytes_of(*it->picture);
    // Walking from the most recent entry, the first one that crosses the budget goes together with
    // all older ones. A new picture larger than the whole budget is dropped as well, yet the
    // caller still gets it, since `shared` holds it independently of the list.
    if (total > kKeptBytes) {
      cache.entries.erase(it, cache.entries.end());
      break;
    }
  }
  return shared;
}

Result<std::vector<std::uint8_t>> shown_photo(db::Database& db, const develop::lut::Library& luts,
                                              RenderContext& context, const std::filesystem::path& cache_root,
                                              std::string_view project_uuid, std::int64_t photo_id,
                                              const std::optional<booth::tpl::PhotoAdjust>& look, std::uint32_t edge) {
  using Found = std::optional<std::pair<std::int64_t, facts::PhotoInfo>>;
  // The project and the photo are looked up within one read. An unknown project and a photo that
  // is not in it both give an empty value, which becomes NotFound below, while a database error is
  // passed on as itself.
  auto found = db.read([&](db::Connection& c) -> Result<Found> {
    auto project = db::read_first(
        c, "SELECT id FROM projects WHERE uuid = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
        std::string(project_uuid));
    if (!project) return fail(project.error());
    if (!*project) return Found{};
    auto infos = facts::infos_by_id(c, **project, {photo_id});
    if (!infos) return fail(infos.error());
    auto it = infos->find(photo_id);
    if (it == infos->end()) return Found{};
    return Found{std::in_place, **project, std::move(it->second)};
  });
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found(fmt::format("{} {}", tr("photo", "foto"), photo_id)));
  const auto& [project_id, photo] = **found;
  const Source source{db, luts, context, cache_root, project_id, std::string(project_uuid)};
  // An empty key marks a look that changes nothing, so it is dropped and the request shares the
  // plain kept picture.
  const std::string key = looks::key(look);
  auto picture = preview_picture(source, photo, std::clamp(edge, looks::kMinEdge, looks::kMaxEdge), key,
                                 key.empty() ? std::nullopt : look);
  if (!picture) return fail(no_preview(photo));
  return imaging::encode::encode_jpeg(*picture, 88);
}

Result<PartPicture> render_part(const Source& source, const facts::PhotoInfo& photo, Rect part, std::uint32_t width,
                                std::uint32_t height, const RefitContext& refit_at, bool wants_cutout,
                                const std::atomic<bool>& cancel) {
  const Rect r = within(part);
  const Refit refit = refit_of(refit_at, photo);
  // The share of the original that shows through the place: the part's fraction, times the crop's
  // when there is one. A part of 0.5 within a crop of 0.8 uses 0.4 of the original's width.
  double sw = r.w, sh = r.h;
  if (crop_counts(photo.develop)) {
    sw = r.w * static_cast<double>(photo.develop->crop->w);
    sh = r.h * static_cast<double>(photo.develop->crop->h);
  }
  // Without a known full size the needed edge cannot be worked out, so the original is decoded
  // without a limit.
  std::uint32_t edge = exports::jpeg::kNoLimit;
  if (photo.full_size && photo.full_size->width && photo.full_size->height) {
    const double ow = photo.full_size->width, oh = photo.full_size->height;
    const double m = std::max(ow, oh);
    // Finds the longer side at which the visible share has as many pixels as the place. For a 6000
    // × 4000 original, a 0.5 × 0.5 share and a 1500 × 1000 place both sides ask for a scale of
    // 0.5, so the edge is 3000. The larger of the two scales wins, the minimum share avoids
    // dividing by zero, and the clamp keeps the edge from exceeding the original.
    const double l =
        std::ceil(m * std::max(width / (std::max(sw, 0.000001) * ow), height / (std::max(sh, 0.000001) * oh)));
    edge = static_cast<std::uint32_t>(std::clamp(std::isnan(l) ? m : l, 0.0, m));
    if (edge == 0) edge = 1;
  }
  const auto kind = bfx_formats::kind_from_extension(photo.extension);
  const bool raw = kind && kind->is_raw();
  auto fallback = [&](const CoreError& why) { return preview_fallback(source, photo, r, width, height, refit, why); };
  // A raw photo with neither develop settings nor a cut-out goes straight to `source_part`, since
  // there is no scene to develop and no mask whose framing must match.
  if (raw && (photo.develop || wants_cutout)) {
    auto original = media::raw_original(source.db, photo.id);
    if (!original) return fallback(original.error());
    if (*original) {
      std::optional<Result<PartPicture>> made =
          photo.develop ? raw_part(source, photo, **original, r, width, height, edge, refit, cancel)
                        : embedded_part(**original, photo, r, width, height, edge, refit);
      // Cancellation is tested before other errors; otherwise a cancelled export would go on to
      // draw the photo from its preview.
      if (made && !*made && made->error().kind() == ErrorKind::Cancelled) return fail(made->error());
      if (made && !*made) return fallback(made->error());
      if (made) return std::move(**made);
      if (!photo.develop) {
        // Not the embedded preview: its framing may differ from the masks'.
        auto out = source_part(source, photo, r, width, height, edge, refit, cancel);
        if (!out && out.error().kind() == ErrorKind::Cancelled) return out;
        if (!out) return fallback(out.error());
        out->misaligned = true;
        return out;
      }
    }
  }
  // Reached by photos that are not raw, by raw ones needing no special care, and by raw ones whose
  // original or scene was not available. Here too cancellation is passed on while other errors
  // lead to the preview.
  auto out = source_part(source, photo, r, width, height, edge, refit, cancel);
  if (!out && out.error().kind() == ErrorKind::Cancelled) return out;
  if (!out) return fallback(out.error());
  return out;
}

Result<RgbPicture> from_preview(const Source& source, const facts::PhotoInfo& photo, Rect r, std::uint32_t width,
                                std::uint32_t height) {
  auto shown = render::shown_preview(source.db, source.luts, source.cache_root, source.project_uuid, photo.id);
  if (!shown) return fail(no_preview(photo));
  return cut_rect(*shown, r, width, height);
}

Result<RgbPicture> from_preview(const Source& source, const facts::PhotoInfo& photo, const RefitContext& refit,
                                std::uint32_t q, std::optional<Rect>& used) {
  // Cleared first, so after a failure the caller cannot mistake a part from an earlier call for
  // this one.
  used.reset();
  auto shown = render::shown_preview(source.db, source.luts, source.cache_root, source.project_uuid, photo.id);
  if (!shown) return fail(no_preview(photo));
  auto part = refit.compositor.photo_part(refit.place, faces_of(photo), subject_of(photo), shown->width, shown->height);
  if (!part) return fail(CoreError::other("not a photo place"));
  used = Rect{part->x, part->y, part->w, part->h};
  q = std::max(q, 1u);
  // The division rounds up, so a side never becomes zero unless it already was: 1001 pixels with q
  // = 4 give (1001 + 3) / 4 = 251.
  return cut_rect(*shown, *used, (part->width + q - 1) / q, (part->height + q - 1) / q);
}

std::vector<std::pair<Piece, RgbPicture>> cut_pieces(RgbPicture page, const PostKind& kind) {
  // The size is read before the page may be moved away below.
  const std::uint32_t W = page.width, H = page.height;
  const std::vector<Piece> pieces = pieces_of(W, H, kind);
  std::vector<std::pair<Piece, RgbPicture>> out;
  if (pieces.size() == 1 && pieces[0].width == W && pieces[0].height == H) {
    out.emplace_back(pieces[0], std::move(page));
    return out;
  }
  for (const Piece& p : pieces) {
    // Each piece is limited to the page: on a page 1080 wide, a piece at 1000 with width 200 gets
    // 80 pixels, and one that starts beyond the edge gets an empty picture. The `Piece` handed
    // back with it keeps its original numbers, so the picture's own size is the one to use for its
    // pixels.
    const std::uint32_t x = std::min(p.x, W), y = std::min(p.y, H);
    const std::uint32_t w = std::min(p.width, W - x), h = std::min(p.height, H - y);
    RgbPicture piece{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t row = 0; row < h; ++row) {
      const auto* from = page.pixels.data() + ((std::size_t{y} + row) * W + x) * 3;
      std::copy(from, from + std::size_t{w} * 3, piece.pixels.data() + std::size_t{row} * w * 3);
    }
    out.emplace_back(p, std::move(piece));
  }
  return out;
}

std::string file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const std::string text = name.string();
  // A path that ends in a separator has an empty last component, and the two dot names do not name
  // a file, so all of these give an empty string.
  if (text.empty() || text == "." || text == "..") return {};
  return util::to_valid_utf8(text);
}

}  // namespace bfx_core::posts::page
