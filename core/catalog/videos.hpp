// Clip records of the catalog (`video_metadata`, `video_camera_looks`): a
// clip's facts for the interface, its camera body and the look remembered for
// it, the look a clip is shown with, the photographer's look, marks and poster,
// and the files made from a clip (range exports and cached waveforms).
//
// Reads run on the connection the caller gives (a pooled reader); the writes
// are one `Database::write` transaction each.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/video/look.hpp"
#include "core/video/probe.hpp"

namespace bfx_core::catalog::videos {

// A clip's part in milliseconds; `end_ms` is always after `start_ms`.
struct Range {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const Range&) const = default;
};

// The clip's marked range: none when the clip has no metadata row, no mark,
// or the marks leave nothing between them. An out mark past the end is held
// to the duration (at least 1 ms); the in mark is not compared with it.
Result<std::optional<Range>> range_in(db::Connection& c, std::int64_t photo_id);

// NotFound "clip <id>" / "klip <id>", in the current language.
CoreError not_a_clip(std::int64_t photo_id);

// "make|model|serial" of the clip's camera metadata; none without a row or
// without make and model.
Result<std::optional<std::string>> camera_of(db::Connection& c, std::int64_t photo_id);

struct CameraLook {
  std::optional<video::LogProfile> profile;
  std::optional<std::string> lut_id;
};
// The look remembered for a camera body; both absent without a row.
Result<CameraLook> camera_look(db::Connection& c, std::string_view camera);

struct StoredLook {
  video::VideoLook look;
  bool full_range = false;
};
// The look of a stored clip; none when it has no `video_metadata` row.
Result<std::optional<StoredLook>> look_in(db::Connection& c, std::int64_t photo_id, const video::LutLookup& luts);
// The look of a clip being processed, from its fresh probe.
Result<video::VideoLook> look_for(db::Connection& c, std::int64_t photo_id, const std::optional<std::string>& camera,
                                  const std::optional<video::LogDetection>& detection,
                                  const std::optional<std::string>& transfer, const video::LutLookup& luts);

struct VideoInfo {
  std::int64_t photo_id = 0;
  std::int64_t duration_ms = 0;
  std::optional<double> fps;
  std::optional<std::string> codec;
  std::optional<std::string> codec_name;
  std::optional<std::string> chroma;
  std::optional<std::int64_t> bit_depth;
  std::optional<bool> full_range;
  std::optional<std::string> primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> timecode;
  std::optional<std::int64_t> audio_channels;
  bool playable = true;
  std::optional<std::string> camera_gamma;
  std::optional<video::LogProfile> detected_profile;
  std::optional<std::string> detected_from;
  std::optional<video::LogProfile> clip_profile;
  std::optional<std::string> clip_lut_id;
  std::optional<std::string> camera;
  std::optional<video::LogProfile> camera_profile;
  std::optional<std::string> camera_lut_id;
  video::VideoLook look;
  std::optional<std::int64_t> mark_in_ms;
  std::optional<std::int64_t> mark_out_ms;
  std::int64_t scrub_frames = 0;
  std::optional<std::int64_t> poster_ms;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto VideoInfo::json_table() {
  using V = VideoInfo;
  using json::field;
  using Profile = json::OrNull<video::LogProfileWord>;
  return json::table<V>(
      "VideoInfo", field("photoId", &V::photo_id), field("durationMs", &V::duration_ms), field("fps", &V::fps),
      field("codec", &V::codec), field("codecName", &V::codec_name), field("chroma", &V::chroma),
      field("bitDepth", &V::bit_depth), field("fullRange", &V::full_range), field("primaries", &V::primaries),
      field("transfer", &V::transfer), field("timecode", &V::timecode), field("audioChannels", &V::audio_channels),
      field("playable", &V::playable), field("cameraGamma", &V::camera_gamma),
      field<Profile>("detectedProfile", &V::detected_profile), field("detectedFrom", &V::detected_from),
      field<Profile>("clipProfile", &V::clip_profile), field("clipLutId", &V::clip_lut_id), field("camera", &V::camera),
      field<Profile>("cameraProfile", &V::camera_profile), field("cameraLutId", &V::camera_lut_id),
      field("look", &V::look), field("markInMs", &V::mark_in_ms), field("markOutMs", &V::mark_out_ms),
      field("scrubFrames", &V::scrub_frames), field("posterMs", &V::poster_ms));
}
Result<VideoInfo> info(db::Connection& c, std::int64_t photo_id, const video::LutLookup& luts);

// Stores the photographer's profile and LUT on every listed clip (other ids
// are passed over) and sets their thumbnails pending; with `remember` and a
// profile or LUT, also the camera body's look, and every clip of that body in
// any project is made again. An unknown LUT is NotFound "LUT" and writes
// nothing. Returns the listed clips' projects, each once, in order met.
Result<std::vector<std::int64_t>> set_look(db::Database& db, const std::vector<std::int64_t>& photo_ids,
                                           std::optional<video::LogProfile> profile,
                                           const std::optional<std::string>& lut_id, bool remember,
                                           const video::LutLookup& luts);

// Marks as given (negative raised to 0, absent NULL); both columns always
// written. InvalidInput when both are given and out is not after in.
Status set_marks(db::Database& db, std::int64_t photo_id, std::optional<std::int64_t> in_ms,
                 std::optional<std::int64_t> out_ms);
// The poster time (negative raised to 0, absent NULL) with the clip's
// thumbnail set pending, together; returns the clip's project.
Result<std::int64_t> set_poster(db::Database& db, std::int64_t photo_id, std::optional<std::int64_t> ms);

// The stored poster time; none without a row or a time.
Result<std::optional<std::int64_t>> poster_ms(db::Connection& c, std::int64_t photo_id);
// Inserts or refreshes the probe's columns of a processed clip; the
// photographer's columns stay as they are.
Status write_probe(db::Connection& tx, std::int64_t photo_id, const video::Probe& probe, std::int64_t scrub_frames);

// The clip's file in the project with this uuid; `not_a_clip` otherwise.
Result<std::filesystem::path> clip_path(db::Connection& c, std::int64_t photo_id, std::string_view project_uuid);

// The clip's marked part (or the whole clip) written to `target`, which must
// not be the clip itself. The video library writes beside the target and
// renames when complete, so a failed export leaves an existing target as it was.
Status export_marked(db::Database& db, std::int64_t photo_id, const std::filesystem::path& target,
                     const std::atomic<bool>& cancel);

inline constexpr std::size_t kWaveformBuckets = 1200;
// The clip's sound outline (1200 bytes, empty without sound), from the cache
// or computed once and cached under `waveforms` through a temporary and a
// rename, so a cut-short write is never served.
Result<std::vector<std::uint8_t>> waveform(db::Database& db, const std::filesystem::path& projects_root,
                                           std::string_view project_uuid, std::int64_t photo_id);

// The photo query's "duration" sort over the clip rows (alias vm).
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::videos
