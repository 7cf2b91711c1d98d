/*
 * Makes the preview and thumbnail of each pending photo or clip, plus a strip of scrub frames for
 * clips, and records them with the metadata. process runs on worker threads and writes the JPEGs
 * to the project cache, while database rows wait for commit, which the loop runs later in one
 * transaction. A Thumb carries the facts between the two, and its `clip` member decides whether
 * commit takes the clip or the picture path. Cached files can therefore exist before any row
 * speaks of them.
 */
#include "core/pipeline/stages/thumb_stage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <unordered_map>

#include "core/catalog/clocks.hpp"
#include "core/catalog/query.hpp"
#include "core/catalog/videos.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/develop/lut.hpp"
#include "core/hashing/hashing.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/import/scan.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/video/view.hpp"
#include "formats/metadata.hpp"
#include "formats/sniff.hpp"
#include "video/media.hpp"

namespace bfx_core::pipeline::stages {

namespace fs = std::filesystem;
using imaging::RgbPicture;

namespace {

constexpr std::string_view kTarget = "bfx_core::pipeline::stages";

// These names end up in the `source` column of the thumbnails table through commit_picture.
std::string_view source_name(imaging::decode::PictureSource source) {
  switch (source) {
    case imaging::decode::PictureSource::File:
      return "decoded";
    case imaging::decode::PictureSource::EmbeddedJpeg:
      return "embedded";
    case imaging::decode::PictureSource::RawThumbnail:
      return "libraw-thumbnail";
    case imaging::decode::PictureSource::RawDecode:
      return "libraw";
  }
  // Reached just for a value outside the enum; the switch has no default, so a compiler can warn
  // when a new source is not handled.
  return "decoded";
}

// Opens the file once for sniffing and metadata; none of it is a failure.
std::pair<bfx_formats::FileKind, std::optional<bfx_formats::Metadata>> kind_and_metadata(const fs::path& path,
                                                                                         const std::string& extension) {
  // The extension gives the first guess, with JPEG for an unknown one, so there is a kind to
  // return even when the file cannot be opened.
  bfx_formats::FileKind kind = bfx_formats::kind_from_extension(extension).value_or(bfx_formats::FileKind::jpeg());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {kind, std::nullopt};
  auto source = bfx_formats::FileSource::from_fd(fd);
  if (!source) return {kind, std::nullopt};
  // The content wins over the name: a file called .jpg whose bytes are recognised as another kind
  // goes on as that kind. Without an answer the extension's guess stays.
  if (auto sniffed = bfx_formats::sniff::sniff(*source, extension)) kind = *sniffed;
  auto metadata = bfx_formats::metadata::read_metadata(*source, kind);
  if (!metadata) {
    log::debug(kTarget, "metadata unavailable", {{"path", path}, {"error", metadata.error().to_string()}});
    return {kind, std::nullopt};
  }
  return {kind, std::move(*metadata)};
}

// A sum beyond the range stops at the nearest limit. Overflow needs two operands of the same sign,
// so the sign of `b` tells the direction: the maximum plus 1 stays the maximum, and the minimum
// plus -1 stays the minimum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// An absent value stays absent instead of turning into 0, which would read as a real measurement.
template <class T>
std::optional<double> widen(const std::optional<T>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

Status write_metadata(db::Connection& tx, std::int64_t id, const bfx_formats::Metadata& m) {
  // The arguments after the SQL must keep the order of the column list, since they are bound by
  // position. The two GPS columns come from one optional pair, so either both are filled or
  // neither is.
  auto ok = tx.execute(
      "INSERT OR REPLACE INTO photo_metadata (photo_id, camera_make, camera_model, camera_serial, lens_model, iso, "
      "aperture, exposure_time, focal_length, focal_length_35, exposure_bias, flash_fired, metering_mode, "
      "white_balance, gps_lat, gps_lon, artist, software, offset_time) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
      id, m.camera_make, m.camera_model, m.camera_serial, m.lens_model,
      m.iso ? std::optional<std::int64_t>(*m.iso) : std::nullopt, widen(m.aperture), widen(m.exposure_time),
      widen(m.focal_length), widen(m.focal_length_35), widen(m.exposure_bias),
      m.flash_fired ? std::optional<std::int64_t>(*m.flash_fired ? 1 : 0) : std::nullopt, m.metering_mode,
      m.white_balance, m.gps ? std::optional<double>(m.gps->first) : std::nullopt,
      m.gps ? std::optional<double>(m.gps->second) : std::nullopt, m.artist, m.software, m.offset_time);
  if (!ok) return fail(ok.error());
  return {};
}

// The thumbnail and preview rows of a photo whose pictures were written.
Status write_pictures(db::Connection& tx, const cache::ProjectCache& cache, std::int64_t id, const Thumb& t,
                      std::string_view source, std::int64_t now) {
  // One entry per cached picture, so that both go through the same statement and differ just in
  // the kind, the cache path and the sizes.
  struct Row {
    const char* kind;
    cache::CacheKind cache_kind;
    std::uint32_t width, height;
    std::uint64_t bytes;
  } rows[] = {{"thumb", cache::CacheKind::Thumb, t.thumb_width, t.thumb_height, t.thumb_bytes},
              {"preview", cache::CacheKind::Preview, t.preview_width, t.preview_height, t.preview_bytes}};
  for (const Row& r : rows) {
    // OR REPLACE lets a photo that is processed again put its new sizes and source in place of
    // conflicting older rows.
    auto ok = tx.execute(
        "INSERT OR REPLACE INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        id, r.kind, cache.relative(r.cache_kind, id), r.width, r.height, static_cast<std::int64_t>(r.bytes), source,
        now);
    if (!ok) return fail(ok.error());
  }
  return {};
}

// Records a photo whose pictures were written, damaged or not. camera_time keeps what the camera's
// clock said, while capture_time adds the correction known for that camera body: a camera time of
// 1000 and an offset of 60 give 1060, and a body without an entry counts as 0. With no camera time
// both stay empty.
Status commit_picture(db::Connection& tx, const cache::ProjectCache& cache, std::int64_t id, const Thumb& t,
                      std::int64_t now, const std::unordered_map<std::string, std::int64_t>& offsets) {
  std::optional<std::int64_t> camera_time;
  std::optional<std::int64_t> capture_time;
  std::optional<std::int64_t> orientation;
  if (t.metadata) {
    camera_time = t.metadata->capture_time;
    if (t.metadata->orientation) orientation = *t.metadata->orientation;
    if (camera_time) {
      auto offset = offsets.find(
          catalog::clocks::body_key(t.metadata->camera_make, t.metadata->camera_model, t.metadata->camera_serial));
      capture_time = saturating_add(*camera_time, offset == offsets.end() ? 0 : offset->second);
    }
  }
  // A damaged picture still has its pictures (status "ok"); its code puts it
  // among the problems, and the analysis flags it.
  static const std::string kDoneSql = db::stage_sql(
      "UPDATE photos SET thumb_state = {done}, thumb_rev = thumb_rev + 1, meta_state = ?2, format = ?3, width = ?4, "
      "height = ?5, orientation = ?6, capture_time = ?7, phash = ?8, dhash = ?9, status = 'ok', error_code = ?11, "
      "error_message = ?12, camera_time = ?10 WHERE id = ?1");
  // Left empty for an undamaged picture, so the update also clears the error code and message of
  // an earlier attempt.
  std::optional<std::string> code, message;
  if (t.damaged) {
    code = std::string(catalog::photos::kDamagedCode);
    message = std::string(catalog::photos::kDamagedMessage);
  }
  // The arguments follow the numbers in the SQL, not the order of its text: camera_time is written
  // last there but is ?10, ahead of the error code and message. Missing metadata makes meta_state
  // unavailable and does not fail the photo.
  auto updated =
      tx.execute(kDoneSql, id, db::stored_code(t.metadata ? db::StageState::Done : db::StageState::Unavailable),
                 std::string(import::format_name(t.kind)), t.full_width, t.full_height, orientation, capture_time,
                 static_cast<std::int64_t>(t.phash), static_cast<std::int64_t>(t.dhash), camera_time, code, message);
  if (!updated) return fail(updated.error());
  if (auto ok = write_pictures(tx, cache, id, t, t.source, now); !ok) return ok;
  if (t.metadata) return write_metadata(tx, id, *t.metadata);
  return {};
}

// The rows of a processed clip: its state, pictures, camera and clip facts.
Status commit_clip(db::Connection& tx, const cache::ProjectCache& cache, std::int64_t id, const Thumb& t,
                   std::int64_t now, const std::unordered_map<std::string, std::int64_t>& offsets) {
  // `t.clip` must be set here; ThumbStage::commit tests it before it chooses this function.
  const ClipThumb& clip = *t.clip;
  const video::Probe& probe = clip.probe;
  const std::optional<std::int64_t> camera_time = probe.camera_time();
  std::optional<std::int64_t> capture_time;
  if (camera_time) {
    auto offset = offsets.find(catalog::clocks::body_key(probe.make(), probe.model(), probe.container.maker.serial));
    capture_time = saturating_add(*camera_time, offset == offsets.end() ? 0 : offset->second);
  }
  // A clip gets no picture hashes, and the later stages are marked unavailable: HashStage, for
  // one, asks for pending rows alone and so passes over it. The metadata counts as done even when
  // no frame could be decoded, since the probe supplied it.
  static const std::string kClipSql = db::stage_sql(
      "UPDATE photos SET thumb_state = ?2, thumb_rev = thumb_rev + 1, meta_state = {done}, format = 'video', "
      "width = ?3, height = ?4, orientation = 1, capture_time = ?5, camera_time = ?6, phash = NULL, dhash = NULL, "
      "status = ?7, error_code = ?8, error_message = ?9, hash_state = {unavailable}, "
      "analysis_state = {unavailable}, ai_state = {unavailable}, face_state = {unavailable} WHERE id = ?1");
  // Without frames the clip is stored as failed with its own message, yet its size, times, camera
  // and probe facts are still written below; just the picture rows are left out.
  const bool ok = clip.has_frames;
  auto updated = tx.execute(
      kClipSql, id, db::stored_code(ok ? db::StageState::Done : db::StageState::Failed), probe.media.width,
      probe.media.height, capture_time, camera_time, ok ? "ok" : "error",
      ok ? std::optional<std::string>() : std::optional<std::string>("unsupported"),
      ok ? std::optional<std::string>() : std::optional<std::string>("this computer cannot decode this clip"));
  if (!updated) return fail(updated.error());
  if (ok) {
    if (auto written = write_pictures(tx, cache, id, t, "ffmpeg", now); !written) return written;
  }
  auto metadata = tx.execute(
      "INSERT OR REPLACE INTO photo_metadata (photo_id, camera_make, camera_model, camera_serial, lens_model, "
      "software) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      id, probe.make(), probe.model(), probe.container.maker.serial, probe.container.maker.lens, probe.media.software);
  if (!metadata) return fail(metadata.error());
  return catalog::videos::write_probe(tx, id, probe, clip.scrub_frames);
}

// A frame as a picture; none when its buffer is short.
std::optional<RgbPicture> picture_of(std::optional<bfx_video::Frame> frame) {
  if (!frame) return std::nullopt;
  RgbPicture p{frame->width, frame->height, std::move(frame->rgb)};
  // Zero sides are refused apart from the length test, which an empty picture would pass. A short
  // buffer is refused because later steps read whole rows; a longer one is cut to size on the next
  // line.
  if (p.width == 0 || p.height == 0 || p.pixels.size() < p.expected_size()) return std::nullopt;
  p.pixels.resize(p.expected_size());
  return p;
}

}  // namespace

// Picks the moment of a clip that stands for it. A chosen time is kept within the clip: 9000 in a
// clip of 5000 ms becomes 5000. Without a choice it is a tenth of the duration, 500 here, but not
// later than kLatestPosterMs. A duration of 0 or less counts as 1, which keeps the clamp's bounds
// in order.
std::int64_t poster_time(std::int64_t duration_ms, std::optional<std::int64_t> poster_ms) {
  const std::int64_t d = std::max<std::int64_t>(duration_ms, 1);
  if (poster_ms) return std::clamp<std::int64_t>(*poster_ms, 0, d);
  return std::min<std::int64_t>(d / 10, kLatestPosterMs);
}

// Spreads the times over the middles of sixteenths of the clip: 32000 ms gives 1000, 3000, 5000
// and so on. The divisor is fixed, so kScrubFrames must not go above 16: index 16 would give 33/32
// of the duration, past the end.
std::vector<std::int64_t> scrub_times(std::int64_t duration_ms) {
  const std::int64_t d = std::max<std::int64_t>(duration_ms, 1);
  std::vector<std::int64_t> times;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kScrubFrames); ++i) times.push_back((2 * i + 1) * d / 32);
  return times;
}

Result<std::vector<std::int64_t>> ThumbStage::pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                                      std::int64_t limit) {
  // Same paging rule as in the hash stage: ids above the cursor, ascending. Missing photos are
  // left out, as there is no file to read.
  static const std::string kPendingSql = db::stage_sql(
      "SELECT id FROM photos WHERE project_id = ?1 AND thumb_state = {pending} AND status != 'missing' AND id > ?2 "
      "ORDER BY id LIMIT ?3");
  return db::read_values<std::int64_t>(c, kPendingSql, project_id, after_id, limit);
}

StageResult<Thumb> ThumbStage::process(std::int64_t photo_id) {
  // The lambda gathers the many early returns, so that a failure from any step is logged in one
  // place below.
  auto result = [&]() -> StageResult<Thumb> {
    auto source = db_->read([&](db::Connection& c) { return photo_source(c, photo_id); });
    if (!source) return std::unexpected(Failure::from(source.error()));
    if (!*source) return std::unexpected(row_gone(photo_id));
    struct stat st {};
    // Checked before any decoder sees the path, so that a file which vanished is reported by its
    // system error and marked missing, not taken for a damaged picture.
    if (::stat((*source)->path.c_str(), &st) != 0) {
      return std::unexpected(Failure::from(CoreError::io_errno((*source)->path, errno)));
    }
    if (import::is_video_extension((*source)->extension)) return generate_video(photo_id, **source);
    return make_pictures(photo_id, **source);
  }();
  if (!result) {
    log::warn(kTarget, "thumbnail generation failed",
              {{"photo", photo_id}, {"code", std::string(result.error().code)}, {"error", result.error().message}});
  }
  return result;
}

// Decodes once, at preview size, and derives the rest from that: the thumbnail from the preview,
// and the perceptual hashes from the thumbnail. A failed decode or encode is held against the
// photo according to its error, whereas a failed cache write leaves it pending.
StageResult<Thumb> ThumbStage::make_pictures(std::int64_t photo_id, const PhotoSource& source) {
  const fs::path path(source.path);
  auto [kind, metadata] = kind_and_metadata(path, source.extension);
  // Unreadable metadata does not stop the decode; defaults take its place. value_or copies here,
  // so the metadata is still whole when it is moved into `t` below.
  auto decoded =
      imaging::decode::decode_for_display(path, kind, metadata.value_or(bfx_formats::Metadata{}), kPreviewEdge);
  if (!decoded) return std::unexpected(Failure::from(decoded.error()));
  Thumb t;
  t.metadata = std::move(metadata);
  t.kind = kind;
  t.source = std::string(source_name(decoded->source));
  t.damaged = decoded->damaged;
  if (t.damaged) log::warn(kTarget, "damaged picture data", {{"photo", photo_id}, {"path", path}});
  // A reference into `decoded`, not a copy. The sizes are noted and the preview encoded before the
  // thumbnail step, which may move the pixels away.
  RgbPicture& preview = decoded->picture;
  t.preview_width = preview.width;
  t.preview_height = preview.height;
  // The photo's own size when the decoder knows it; otherwise the preview's, which may be smaller
  // than the original.
  t.full_width = decoded->full_size ? decoded->full_size->width : preview.width;
  t.full_height = decoded->full_size ? decoded->full_size->height : preview.height;

  auto preview_jpeg = imaging::encode::encode_jpeg(preview, kPreviewQuality);
  if (!preview_jpeg) return std::unexpected(Failure::from(preview_jpeg.error()));
  if (auto written = cache_.write(cache::CacheKind::Preview, photo_id, *preview_jpeg); !written) {
    return std::unexpected(Failure::cache(written.error()));
  }
  t.preview_bytes = preview_jpeg->size();

  const imaging::Size size = imaging::resize::fit_within(preview.width, preview.height, kThumbEdge);
  // A preview that already fits the thumbnail's edge is moved over instead of being resampled;
  // `preview` must not be read after this.
  RgbPicture thumb =
      size == preview.size() ? std::move(preview) : imaging::resize::resize_rgb(preview, size.width, size.height);
  auto thumb_jpeg = imaging::encode::encode_jpeg(thumb, kThumbQuality);
  if (!thumb_jpeg) return std::unexpected(Failure::from(thumb_jpeg.error()));
  if (auto written = cache_.write(cache::CacheKind::Thumb, photo_id, *thumb_jpeg); !written) {
    return std::unexpected(Failure::cache(written.error()));
  }
  t.thumb_width = thumb.width;
  t.thumb_height = thumb.height;
  t.thumb_bytes = thumb_jpeg->size();
  t.phash = hashing::phash(thumb);
  t.dhash = hashing::dhash(thumb);
  return t;
}

// Works in steps of falling importance. An unreadable probe or a failed lookup, encode or cache
// write fails the photo. Frames that cannot be had return `t` with has_frames false, which
// commit_clip records as a clip that cannot be decoded. Scrub frames that cannot be had merely
// leave scrub_frames at 0, with the poster pictures kept.
StageResult<Thumb> ThumbStage::generate_video(std::int64_t photo_id, const PhotoSource& source) {
  const fs::path path(source.path);
  auto probe = video::probe(path);
  if (!probe) return std::unexpected(Failure::from(probe.error()));
  // `luts_` may be null; each LUT then counts as not found.
  const video::LutLookup luts = [this](std::string_view id) { return luts_ && luts_->get(id) != nullptr; };
  struct Stored {
    video::VideoLook look;
    std::optional<std::int64_t> poster;
  };
  // The look and the chosen poster time are fetched in one database read, and a failure of either
  // fails both.
  auto stored = db_->read([&](db::Connection& c) -> Result<Stored> {
    auto look = catalog::videos::look_for(c, photo_id, probe->body(), probe->detection, probe->media.transfer, luts);
    if (!look) return fail(look.error());
    auto poster = catalog::videos::poster_ms(c, photo_id);
    if (!poster) return fail(poster.error());
    return Stored{std::move(*look), *poster};
  });
  if (!stored) return std::unexpected(Failure::from(stored.error()));
  // Needs the probe's media facts, so it has to come before the probe is moved into `t.clip`. The
  // result can be empty, in which case the frames are kept as decoded.
  const video::view::View view =
      video::view::build_for(stored->look, probe->media.full_range.value_or(false), false, video::view::kPicturePoints,
                             [this](std::string_view id) { return luts_ ? luts_->get(id) : nullptr; });
  Thumb t;
  // commit_clip does not read this kind: it writes the format 'video' itself.
  t.kind = bfx_formats::kind_from_extension(source.extension).value_or(bfx_formats::FileKind::jpeg());
  t.source = "ffmpeg";
  // The probe moves here, so later steps must read it through `facts`. The clip starts with no
  // frames and no strip, which makes the early returns below truthful.
  t.clip = ClipThumb{std::move(*probe), false, 0};
  const video::Probe& facts = t.clip->probe;

  const std::int64_t poster_at[] = {poster_time(facts.media.duration_ms, stored->poster)};
  auto posters = bfx_video::frames(path, poster_at, kPreviewEdge, true);
  if (!posters) {
    log::warn(kTarget, "clip frames unavailable", {{"photo", photo_id}, {"error", posters.error().text()}});
    return t;
  }
  std::optional<RgbPicture> poster = posters->empty() ? std::nullopt : picture_of(std::move(posters->back()));
  if (!poster) return t;
  // Applied to the poster before anything is encoded, so the preview and the thumbnail made from
  // it show the same look.
  if (view) video::view::apply(*view, poster->pixels);

  auto preview_jpeg = imaging::encode::encode_jpeg(*poster, kPreviewQuality);
  if (!preview_jpeg) return std::unexpected(Failure::from(preview_jpeg.error()));
  if (auto written = cache_.write(cache::CacheKind::Preview, photo_id, *preview_jpeg); !written) {
    return std::unexpected(Failure::cache(written.error()));
  }
  t.preview_width = poster->width;
  t.preview_height = poster->height;
  t.preview_bytes = preview_jpeg->size();
  const imaging::Size size = imaging::resize::fit_within(poster->width, poster->height, kThumbEdge);
  // Copied rather than moved when it already fits, because the poster is still needed for the size
  // of the scrub cells.
  const RgbPicture thumb =
      size == poster->size() ? *poster : imaging::resize::resize_rgb(*poster, size.width, size.height);
  auto thumb_jpeg = imaging::encode::encode_jpeg(thumb, kThumbQuality);
  if (!thumb_jpeg) return std::unexpected(Failure::from(thumb_jpeg.error()));
  if (auto written = cache_.write(cache::CacheKind::Thumb, photo_id, *thumb_jpeg); !written) {
    return std::unexpected(Failure::cache(written.error()));
  }
  t.thumb_width = thumb.width;
  t.thumb_height = thumb.height;
  t.thumb_bytes = thumb_jpeg->size();
  // Set just after both pictures are in the cache: commit_clip relies on it to write the rows for
  // both.
  t.clip->has_frames = true;

  // The poster's proportions set one cell size for the whole strip, which the copy loop below
  // depends on.
  const imaging::Size cell = imaging::resize::fit_within(poster->width, poster->height, kScrubEdge);
  const std::vector<std::int64_t> times = scrub_times(facts.media.duration_ms);
  auto strip_frames = bfx_video::frames(path, times, kScrubEdge, false);
  if (!strip_frames) return t;
  std::vector<std::optional<RgbPicture>> cells;
  cells.reserve(strip_frames->size());
  for (auto& frame : *strip_frames) {
    std::optional<RgbPicture> picture = picture_of(std::move(frame));
    if (picture && view) video::view::apply(*view, picture->pixels);
    // An empty picture is pushed too, so that each cell keeps the place of its time;
    // scrub_strip_frames receives the gaps.
    cells.push_back(std::move(picture));
  }
  const std::vector<RgbPicture> strip = imaging::resize::scrub_strip_frames(std::move(cells), cell.width, cell.height);
  // The canvas is laid out for exactly kScrubFrames cells, so another number gives no strip rather
  // than a partly filled one.
  if (strip.size() != kScrubFrames) return t;
  RgbPicture canvas{cell.width * static_cast<std::uint32_t>(kScrubFrames), cell.height, {}};
  canvas.pixels.resize(canvas.expected_size());
  const std::size_t row_bytes = std::size_t{cell.width} * 3;
  // Lays the cells side by side, row by row, at three bytes a pixel. With cells 100 wide, the top
  // row of cell 2 starts at pixel 200, byte 600, and each further row lies one canvas width lower.
  // The copy takes a full row from each cell, so each must have exactly the cell's size.
  for (std::size_t i = 0; i < strip.size(); ++i) {
    for (std::uint32_t y = 0; y < cell.height; ++y) {
      std::copy_n(strip[i].pixels.data() + y * row_bytes, row_bytes,
                  canvas.pixels.data() + (std::size_t{y} * canvas.width + i * cell.width) * 3);
    }
  }
  auto strip_jpeg = imaging::encode::encode_jpeg(canvas, kScrubQuality);
  if (!strip_jpeg) return std::unexpected(Failure::from(strip_jpeg.error()));
  if (auto written = cache_.write(cache::CacheKind::Scrub, photo_id, *strip_jpeg); !written) {
    return std::unexpected(Failure::cache(written.error()));
  }
  // Set last, so the database hears of a strip just when its file has been written.
  t.clip->scrub_frames = static_cast<std::int64_t>(kScrubFrames);
  return t;
}

Result<std::vector<std::int64_t>> ThumbStage::commit(db::Connection& tx, std::vector<ResultPair<Thumb>>& results) {
  const std::int64_t now = util::now_ms();
  // Read in the transaction that uses them, once for the batch, so a clock correction made while
  // the photos were being processed still counts and the whole batch shares one set.
  auto offsets = catalog::clocks::offsets_in(tx, project_id_);
  if (!offsets) return fail(offsets.error());
  std::vector<std::int64_t> ids;
  ids.reserve(results.size());
  for (auto& [id, result] : results) {
    // Failed photos are announced as well, even deferred ones whose rows do not change.
    ids.push_back(id);
    // The error case has to be tested first, because a failed result holds no Thumb whose `clip`
    // could be read.
    Status ok = !result        ? record_failure(tx, id, StateColumn::Thumb, result.error())
                : result->clip ? commit_clip(tx, cache_, id, *result, now, *offsets)
                               : commit_picture(tx, cache_, id, *result, now, *offsets);
    // One failed write gives up the batch: the runner logs the error, drops these results and
    // announces nothing.
    if (!ok) return fail(ok.error());
  }
  return ids;
}

}  // namespace bfx_core::pipeline::stages
