/*
 * Keeps what the catalog knows about video clips: probe results, the chosen look, marks and
 * poster, together with the look remembered for each camera body. A photo counts as a clip here
 * mostly through its row in video_metadata, which write_probe creates; the setters only update
 * that row, so the probe has to be written first. Reads take a connection and gather the clip's
 * choice, the body's remembered look and the detected profile for video::resolve_look, which
 * decides between them. Changes to a look or a poster also put the thumbnail back to pending.
 * Exporting the marked part and drawing the waveform get the clip's path from the database and
 * leave the media work to bfx_video.
 */
#include "core/catalog/videos.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/cache/project_cache.hpp"
#include "core/catalog/clocks.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "video/media.hpp"

namespace bfx_core::catalog::videos {

namespace {

// A clip's thumbnail made again on the next run, whatever its last outcome.
const std::string& thumb_reset() {
  // Built once, with the number of the pending state filled in by stage_sql. Rows that are already
  // pending fail the second condition and are not written again.
  static const std::string text =
      db::stage_sql("UPDATE photos SET thumb_state = {pending} WHERE id = ?1 AND thumb_state != {pending}");
  return text;
}

constexpr std::string_view kTarget = "bfx_core::catalog::videos";

using video::LogProfile;

// Text that parse_profile does not know gives none, just like a NULL column, so one odd value does
// not make the whole row unreadable.
std::optional<LogProfile> profile_of(const std::optional<std::string>& text) {
  return text ? video::parse_profile(*text) : std::nullopt;
}

// The reverse of profile_of for writing: no profile stays an empty optional and is bound as NULL.
std::optional<std::string> name_of(std::optional<LogProfile> p) {
  return p ? std::optional<std::string>(std::string(video::profile_name(*p))) : std::nullopt;
}

// Missing parts become empty but both bars stay, so a Sony FX3 without a serial is "Sony|FX3|".
// This text is the key in video_camera_looks and is also compared with other clips in set_look;
// changing its form would cut bodies off from looks already stored.
std::string key_of(const std::optional<std::string>& make, const std::optional<std::string>& model,
                   const std::optional<std::string>& serial) {
  return make.value_or("") + "|" + model.value_or("") + "|" + serial.value_or("");
}

// The clip's project, through its clip row; none when it is not a clip.
Result<std::optional<std::int64_t>> clip_project(db::Connection& c, std::int64_t photo_id) {
  // The inner join drops photographs and unknown ids alike, and both come back as none. Callers
  // decide whether that is an error or an item to skip.
  return db::read_first(
      c, "SELECT p.project_id FROM photos p JOIN video_metadata v ON v.photo_id = p.id WHERE p.id = ?1",
      [](db::RowReader& r) { return r.next<std::int64_t>(); }, photo_id);
}

// The whole cached file; none when it cannot be read for any reason.
std::optional<std::vector<std::uint8_t>> read_cached(const std::filesystem::path& path) {
  auto opened = util::open_regular(path);
  if (!opened) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(opened->get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read broken off by a signal is tried again. Any other error drops the bytes read so far,
      // so a partial file is never handed out as the whole.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b || a.native() == b.native();
}

}  // namespace

// Works out the part of the clip between its marks. None means the whole clip, and it covers no
// clip row, no marks, and marks with nothing between them.
Result<std::optional<Range>> range_in(db::Connection& c, std::int64_t photo_id) {
  struct Marks {
    std::int64_t duration_ms;
    std::optional<std::int64_t> in_ms, out_ms;
  };
  auto row = db::read_first(c, "SELECT duration_ms, mark_in_ms, mark_out_ms FROM video_metadata WHERE photo_id = ?1",
                            db::columns(&Marks::duration_ms, &Marks::in_ms, &Marks::out_ms), photo_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Range>();
  const Marks& m = **row;
  if (!m.in_ms && !m.out_ms) return std::optional<Range>();
  const std::int64_t start = m.in_ms.value_or(0);
  // An out mark is held to the clip's end, and that end is at least 1 ms: with duration 10000 an
  // out mark of 50000 becomes 10000, and with duration 0 an out mark of 5 becomes 1. Without an
  // out mark the duration is used as it is.
  const std::int64_t end = m.out_ms ? std::min(*m.out_ms, std::max<std::int64_t>(m.duration_ms, 1)) : m.duration_ms;
  // Catches marks in the wrong order as well as an in mark past the end. In 12000 and out 15000 on
  // a 10000 ms clip gives end 10000, which is before the start.
  if (end <= start) return std::optional<Range>();
  return std::optional<Range>(Range{start, end});
}

// The shared error for an id that has no clip row, worded in the current language.
CoreError not_a_clip(std::int64_t photo_id) {
  return CoreError::not_found(i18n::tr(fmt::format("clip {}", photo_id), fmt::format("klip {}", photo_id)));
}

Result<std::optional<std::string>> camera_of(db::Connection& c, std::int64_t photo_id) {
  struct Body {
    std::optional<std::string> make, model, serial;
  };
  auto row =
      db::read_first(c, "SELECT camera_make, camera_model, camera_serial FROM photo_metadata WHERE photo_id = ?1",
                     db::columns(&Body::make, &Body::model, &Body::serial), photo_id);
  if (!row) return fail(row.error());
  // A serial without make or model does not identify a body, so such a clip neither takes nor
  // stores a remembered look.
  if (!*row || (!(*row)->make && !(*row)->model)) return std::optional<std::string>();
  return std::optional<std::string>(key_of((*row)->make, (*row)->model, (*row)->serial));
}

// No row for the body is the normal case and gives an empty look, so callers only have to deal
// with database errors.
Result<CameraLook> camera_look(db::Connection& c, std::string_view camera) {
  auto row = db::read_first(
      c, "SELECT profile, lut_id FROM video_camera_looks WHERE camera = ?1",
      [](db::RowReader& r) {
        CameraLook look;
        look.profile = profile_of(r.next<std::optional<std::string>>());
        r.into(look.lut_id);
        return look;
      },
      camera);
  if (!row) return fail(row.error());
  return row->value_or(CameraLook{});
}

// Resolves the look from what is stored alone: the clip's choice, the look remembered for its body
// and the detection columns of the last probe. None means that the photo has no clip row.
Result<std::optional<StoredLook>> look_in(db::Connection& c, std::int64_t photo_id, const video::LutLookup& luts) {
  struct Row {
    std::optional<std::string> profile, lut_id, detected_profile, detected_gamut, transfer;
    std::optional<std::int64_t> full_range;
  };
  auto row = db::read_first(
      c,
      "SELECT profile, lut_id, detected_profile, detected_gamut, transfer, full_range FROM video_metadata "
      "WHERE photo_id = ?1",
      db::columns(&Row::profile, &Row::lut_id, &Row::detected_profile, &Row::detected_gamut, &Row::transfer,
                  &Row::full_range),
      photo_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredLook>();
  const Row& v = **row;
  auto key = camera_of(c, photo_id);
  if (!key) return fail(key.error());
  CameraLook body;
  // Without a body key the camera inputs stay empty, and the look comes from the clip's choice,
  // the detection or the default.
  if (*key) {
    auto remembered = camera_look(c, **key);
    if (!remembered) return fail(remembered.error());
    body = std::move(*remembered);
  }
  video::LookInputs in;
  in.clip_lut = v.lut_id;
  in.camera_lut = body.lut_id;
  in.transfer = v.transfer;
  in.detected_gamut = v.detected_gamut ? video::parse_gamut(*v.detected_gamut) : std::nullopt;
  in.clip_profile = profile_of(v.profile);
  in.camera_profile = body.profile;
  in.detected_profile = profile_of(v.detected_profile);
  // An unknown range flag (NULL) is taken as not full range.
  return std::optional<StoredLook>(StoredLook{video::resolve_look(in, luts), v.full_range.value_or(0) != 0});
}

// The counterpart of look_in for a clip still being processed. Camera key, detection and transfer
// come from the caller, because the rows may not hold them yet; only the clip's own choice is read
// from the database.
Result<video::VideoLook> look_for(db::Connection& c, std::int64_t photo_id, const std::optional<std::string>& camera,
                                  const std::optional<video::LogDetection>& detection,
                                  const std::optional<std::string>& transfer, const video::LutLookup& luts) {
  struct Choice {
    std::optional<std::string> profile, lut_id;
  };
  auto row = db::read_first(c, "SELECT profile, lut_id FROM video_metadata WHERE photo_id = ?1",
                            db::columns(&Choice::profile, &Choice::lut_id), photo_id);
  if (!row) return fail(row.error());
  // On first processing there is no clip row, which counts as no choice made. On a later run the
  // photographer's choice is found here and takes part as usual.
  const Choice choice = row->value_or(Choice{});
  CameraLook body;
  if (camera) {
    auto remembered = camera_look(c, *camera);
    if (!remembered) return fail(remembered.error());
    body = std::move(*remembered);
  }
  // These inputs have to match the ones filled in by look_in. If the two drifted apart, a clip
  // could be processed with one look and shown with another.
  video::LookInputs in;
  in.clip_lut = choice.lut_id;
  in.camera_lut = body.lut_id;
  in.transfer = transfer;
  in.clip_profile = profile_of(choice.profile);
  in.camera_profile = body.profile;
  if (detection) {
    in.detected_profile = detection->profile;
    in.detected_gamut = detection->gamut;
  }
  return video::resolve_look(in, luts);
}

json::Json VideoInfo::to_json() const { return json_table().write(*this); }

// Puts together the full record of one clip from several queries. look_in runs first because it
// also tells whether the photo is a clip at all.
Result<VideoInfo> info(db::Connection& c, std::int64_t photo_id, const video::LutLookup& luts) {
  auto look = look_in(c, photo_id, luts);
  if (!look) return fail(look.error());
  if (!*look) return fail(not_a_clip(photo_id));
  VideoInfo out;
  out.photo_id = photo_id;
  out.look = (*look)->look;
  auto key = camera_of(c, photo_id);
  if (!key) return fail(key.error());
  // The body's remembered look is reported next to the resolved one, even when the clip's own
  // choice overrides it.
  if (*key) {
    auto body = camera_look(c, **key);
    if (!body) return fail(body.error());
    out.camera_profile = body->profile;
    out.camera_lut_id = body->lut_id;
  }
  // Separate from the key above: a row with only a serial has no key but still gets a general
  // display name. With no metadata row, camera stays unset.
  auto names = db::read_first(
      c, "SELECT camera_make, camera_model FROM photo_metadata WHERE photo_id = ?1",
      [](db::RowReader& r) {
        auto [make, model] = r.next<std::pair<std::optional<std::string>, std::optional<std::string>>>();
        return clocks::display_name(make, model);
      },
      photo_id);
  if (!names) return fail(names.error());
  if (*names && !(*names)->empty()) out.camera = **names;
  auto filled = db::read_first(
      c,
      "SELECT duration_ms, fps, codec, chroma, bit_depth, full_range, primaries, transfer, timecode, audio_channels, "
      "playable, camera_gamma, detected_profile, detected_from, profile, lut_id, mark_in_ms, mark_out_ms, "
      "scrub_frames, poster_ms FROM video_metadata WHERE photo_id = ?1",
      [&out](db::RowReader& r) {
        std::optional<std::string> detected, chosen;
        // The targets are filled by position, so their order has to follow the column list of the
        // SELECT exactly. The two profiles go through text first, because they still need parsing.
        r.into(out.duration_ms, out.fps, out.codec, out.chroma, out.bit_depth, out.full_range, out.primaries,
               out.transfer, out.timecode, out.audio_channels, out.playable, out.camera_gamma, detected,
               out.detected_from, chosen, out.clip_lut_id, out.mark_in_ms, out.mark_out_ms, out.scrub_frames,
               out.poster_ms);
        out.detected_profile = profile_of(detected);
        out.clip_profile = profile_of(chosen);
        return true;
      },
      photo_id);
  if (!filled) return fail(filled.error());
  if (!*filled) return fail(not_a_clip(photo_id));
  std::optional<std::uint8_t> depth;
  // Depths outside 0 to 255 are left out of the codec name. Without this check the cast would
  // wrap, and 256 would turn into 0.
  if (out.bit_depth && *out.bit_depth >= 0 && *out.bit_depth <= 255) depth = static_cast<std::uint8_t>(*out.bit_depth);
  out.codec_name = video::codec_name(out.codec, depth, out.chroma);
  return out;
}

// Sets or clears the look of several clips in one write and returns the projects of those clips,
// each once, in order of first appearance. With remember set, the look is also stored for each
// clip's camera body, and the body's other clips get new thumbnails.
Result<std::vector<std::int64_t>> set_look(db::Database& db, const std::vector<std::int64_t>& photo_ids,
                                           std::optional<LogProfile> profile, const std::optional<std::string>& lut_id,
                                           bool remember, const video::LutLookup& luts) {
  // Done before the write, so an unknown LUT changes nothing. An empty lookup function counts as
  // knowing no LUTs.
  if (lut_id && !(luts && luts(*lut_id))) return fail(CoreError::not_found("LUT"));
  return db.write([&](db::Connection& tx) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> projects;
    for (const std::int64_t id : photo_ids) {
      auto project = clip_project(tx, id);
      if (!project) return fail(project.error());
      // Photographs and unknown ids are skipped without an error, so a mixed selection can be
      // passed in whole.
      if (!*project) continue;
      auto set = tx.execute("UPDATE video_metadata SET profile = ?2, lut_id = ?3 WHERE photo_id = ?1", id,
                            name_of(profile), lut_id);
      if (!set) return fail(set.error());
      std::vector<std::int64_t> redo = {id};
      // Clearing a look is not remembered: with neither profile nor LUT, what the body already has
      // stays.
      if (remember && (profile || lut_id)) {
        auto key = camera_of(tx, id);
        if (!key) return fail(key.error());
        if (*key) {
          // Read after the clip's row was updated, so it already reflects the new choice. This
          // gives the body a definite profile when only a LUT was chosen: "warm" on a clip
          // detected as S-Log3 is remembered as S-Log3 with "warm".
          auto resolved = look_in(tx, id, luts);
          if (!resolved) return fail(resolved.error());
          const LogProfile remembered = *resolved ? (*resolved)->look.profile : profile.value_or(LogProfile::Rec709);
          auto body = tx.execute(
              "INSERT INTO video_camera_looks (camera, profile, lut_id, updated_at) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(camera) DO UPDATE SET profile = excluded.profile, lut_id = excluded.lut_id, "
              "updated_at = excluded.updated_at",
              **key, std::string(video::profile_name(remembered)), lut_id, util::now_ms());
          if (!body) return fail(body.error());
          struct Other {
            std::int64_t id;
            std::optional<std::string> make, model, serial;
          };
          // Finds the clips in all projects, since a body's look is not tied to one. The clip
          // itself is left out because it is already in the redo list.
          auto others = db::read_all(
              tx,
              "SELECT v.photo_id, m.camera_make, m.camera_model, m.camera_serial FROM video_metadata v "
              "JOIN photo_metadata m ON m.photo_id = v.photo_id WHERE v.photo_id != ?1 ORDER BY v.photo_id",
              db::columns(&Other::id, &Other::make, &Other::model, &Other::serial), id);
          if (!others) return fail(others.error());
          for (const Other& o : *others) {
            // Compared through key_of and not in SQL, where NULL equals nothing; here a missing
            // serial matches another missing serial.
            if (key_of(o.make, o.model, o.serial) == **key) redo.push_back(o.id);
          }
        }
      }
      for (const std::int64_t clip : redo) {
        auto reset = tx.execute(thumb_reset(), clip);
        if (!reset) return fail(reset.error());
      }
      if (std::find(projects.begin(), projects.end(), **project) == projects.end()) projects.push_back(**project);
    }
    return projects;
  });
}

// Stores both marks as given, so passing none for one of them clears it.
Status set_marks(db::Database& db, std::int64_t photo_id, std::optional<std::int64_t> in_ms,
                 std::optional<std::int64_t> out_ms) {
  // Only a pair can be out of order; a lone mark is accepted. The clip's length is not looked at
  // here, since range_in holds the out mark to it when reading.
  if (in_ms && out_ms && *out_ms <= *in_ms) {
    return fail(CoreError::invalid_input(
        i18n::tr("The out mark must come after the in mark.", "Tanda keluar harus sesudah tanda masuk.")));
  }
  auto raised = [](std::optional<std::int64_t> v) {
    return v ? std::optional<std::int64_t>(std::max<std::int64_t>(*v, 0)) : std::nullopt;
  };
  return db.write([&](db::Connection& tx) -> Status {
    auto changed = tx.execute("UPDATE video_metadata SET mark_in_ms = ?2, mark_out_ms = ?3 WHERE photo_id = ?1",
                              photo_id, raised(in_ms), raised(out_ms));
    if (!changed) return fail(changed.error());
    // An update that touched no row means that the id has no clip row.
    if (*changed == 0) return fail(not_a_clip(photo_id));
    return {};
  });
}

// Passing none clears the chosen poster. The project id is returned so that the caller knows which
// project the change belongs to.
Result<std::int64_t> set_poster(db::Database& db, std::int64_t photo_id, std::optional<std::int64_t> ms) {
  return db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    auto project = clip_project(tx, photo_id);
    if (!project) return fail(project.error());
    if (!*project) return fail(not_a_clip(photo_id));
    const auto stored = ms ? std::optional<std::int64_t>(std::max<std::int64_t>(*ms, 0)) : std::nullopt;
    auto set = tx.execute("UPDATE video_metadata SET poster_ms = ?2 WHERE photo_id = ?1", photo_id, stored);
    if (!set) return fail(set.error());
    // The poster has changed, so the thumbnail goes back to pending in the same write.
    auto reset = tx.execute(thumb_reset(), photo_id);
    if (!reset) return fail(reset.error());
    return **project;
  });
}

Result<std::optional<std::int64_t>> poster_ms(db::Connection& c, std::int64_t photo_id) {
  auto row = db::read_first(
      c, "SELECT poster_ms FROM video_metadata WHERE photo_id = ?1",
      [](db::RowReader& r) { return r.next<std::optional<std::int64_t>>(); }, photo_id);
  if (!row) return fail(row.error());
  // Joins two kinds of none: no clip row and a row without a chosen poster look the same to the
  // caller.
  return row->value_or(std::nullopt);
}

// Creates the clip's row or refreshes it after another probe. Only columns taken from the probe
// are in the update list; profile, lut_id, both marks and poster_ms are left out on purpose of
// keeping the photographer's choices. A new probe column has to be added to the column list, the
// values and the update list.
Status write_probe(db::Connection& tx, std::int64_t photo_id, const video::Probe& probe, std::int64_t scrub_frames) {
  const auto& m = probe.media;
  const auto& box = probe.container;
  const auto& d = probe.detection;
  const auto depth = probe.bit_depth();
  auto ok = tx.execute(
      "INSERT INTO video_metadata (photo_id, duration_ms, fps, codec, chroma, bit_depth, full_range, primaries, "
      "transfer, matrix, timecode, audio_channels, playable, camera_gamma, camera_gamut, detected_profile, "
      "detected_gamut, detected_from, scrub_frames) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
      "ON CONFLICT(photo_id) DO UPDATE SET duration_ms = excluded.duration_ms, fps = excluded.fps, "
      "codec = excluded.codec, chroma = excluded.chroma, bit_depth = excluded.bit_depth, "
      "full_range = excluded.full_range, primaries = excluded.primaries, transfer = excluded.transfer, "
      "matrix = excluded.matrix, timecode = excluded.timecode, audio_channels = excluded.audio_channels, "
      "playable = excluded.playable, camera_gamma = excluded.camera_gamma, camera_gamut = excluded.camera_gamut, "
      "detected_profile = excluded.detected_profile, detected_gamut = excluded.detected_gamut, "
      "detected_from = excluded.detected_from, scrub_frames = excluded.scrub_frames",
      photo_id, m.duration_ms, m.fps, box.codec, box.chroma, depth ? std::optional<std::int64_t>(*depth) : std::nullopt,
      m.full_range ? std::optional<std::int64_t>(*m.full_range ? 1 : 0) : std::nullopt, m.primaries, m.transfer,
      m.matrix, probe.timecode(), box.audio_channels ? std::optional<std::int64_t>(*box.audio_channels) : std::nullopt,
      std::int64_t{m.playable ? 1 : 0}, box.maker.gamma, box.maker.gamut,
      d ? std::optional<std::string>(std::string(video::profile_name(d->profile))) : std::nullopt,
      d && d->gamut ? std::optional<std::string>(std::string(develop::camera_log::gamut_name(*d->gamut)))
                    : std::nullopt,
      d ? std::optional<std::string>(d->from) : std::nullopt, scrub_frames);
  if (!ok) return fail(ok.error());
  return {};
}

// The project has to match too: a clip asked for under another project's uuid gives the same error
// as an id that does not exist.
Result<std::filesystem::path> clip_path(db::Connection& c, std::int64_t photo_id, std::string_view project_uuid) {
  auto row = db::read_first(
      c,
      "SELECT p.path FROM photos p JOIN projects r ON r.id = p.project_id "
      "WHERE p.id = ?1 AND r.uuid = ?2 AND p.format = 'video'",
      [](db::RowReader& r) { return r.next<std::string>(); }, photo_id, project_uuid);
  if (!row) return fail(row.error());
  if (!*row) return fail(not_a_clip(photo_id));
  return std::filesystem::path(**row);
}

// Writes the marked part of a clip to target, or the whole clip when there is no usable range. The
// database is read first and released before the export begins, which can take long and watches
// cancel.
Status export_marked(db::Database& db, std::int64_t photo_id, const std::filesystem::path& target,
                     const std::atomic<bool>& cancel) {
  struct Clip {
    std::string path;
    std::int64_t duration_ms;
    std::optional<Range> range;
  };
  auto clip = db.read([&](db::Connection& c) -> Result<std::optional<Clip>> {
    auto row = db::read_first(
        c, "SELECT p.path, v.duration_ms FROM photos p JOIN video_metadata v ON v.photo_id = p.id WHERE p.id = ?1",
        db::columns(&Clip::path, &Clip::duration_ms), photo_id);
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Clip>();
    // Read on the same connection as the path, and through range_in, so the export covers the same
    // part as every other user of the marks.
    auto range = range_in(c, photo_id);
    if (!range) return fail(range.error());
    (*row)->range = *range;
    return row;
  });
  if (!clip) return fail(clip.error());
  if (!*clip) return fail(not_a_clip(photo_id));
  const std::filesystem::path source((*clip)->path);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(CoreError::io_errno(source, errno));
  // A folder or device at the path is reported as a missing file, because stat succeeded and left
  // no errno to pass on.
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io_errno(source, ENOENT));
  // The normal form also catches other spellings of one path, such as /a/x/../b.mp4 for /a/b.mp4.
  if (same_path(source, target) || source.lexically_normal() == target.lexically_normal()) {
    return fail(CoreError::invalid_input(i18n::tr("Choose another name: the original is never replaced.",
                                                  "Pilih nama lain: berkas asli tidak pernah ditimpa.")));
  }
  // With no marks, or with marks that leave nothing between them, the range is 0 to the clip's
  // duration.
  const Range range = (*clip)->range.value_or(Range{0, (*clip)->duration_ms});
  auto done = bfx_video::export_range(source, target, range.start_ms, range.end_ms, cancel, {});
  if (!done) return fail(video::core_error(source, done.error()));
  return {};
}

// Returns the clip's audio peaks from the project's cache, or computes them and stores them for
// the next call.
Result<std::vector<std::uint8_t>> waveform(db::Database& db, const std::filesystem::path& projects_root,
                                           std::string_view project_uuid, std::int64_t photo_id) {
  const cache::ProjectCache cache(projects_root / std::string(project_uuid));
  const std::filesystem::path file = cache.waveform_path(photo_id);
  if (auto cached = read_cached(file)) return std::move(*cached);
  auto path = db.read([&](db::Connection& c) { return clip_path(c, photo_id, project_uuid); });
  if (!path) return fail(path.error());
  auto peaks = bfx_video::audio_peaks(*path, kWaveformBuckets);
  if (!peaks) return fail(video::core_error(*path, peaks.error()));
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, the write that follows fails
  // and is logged.
  std::filesystem::create_directories(file.parent_path(), ec);
  // A failed cache write is not an error for the caller, who still gets the peaks; they are just
  // computed again next time.
  if (auto written = cache::write_atomic(file, *peaks); !written) {
    log::debug(kTarget, "waveform not cached", {{"error", written.error()}});
  }
  return std::move(*peaks);
}

// Adds sorting by duration to the library. The left join keeps photographs in the list, and the IS
// NULL term puts items without a duration last in both directions, as {dir} stands only after the
// duration itself. Equal durations fall back to capture time.
std::vector<photos::LibraryFilter> library_filters() {
  return {{photos::LibraryFilter::Kind::Sort,
           "duration",
           {{"vm", "LEFT JOIN video_metadata vm ON vm.photo_id = p.id", {}}},
           {},
           "vm.duration_ms IS NULL, vm.duration_ms {dir}, " + std::string(photos::kCaptureTimeSql)}};
}

}  // namespace bfx_core::catalog::videos
