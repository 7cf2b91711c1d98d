// Viewing copies of clips: a small web-playable MP4 of a clip (within
// 960 x 540) with its display look burnt in and, when a gallery asks for it,
// a watermark, kept in the project's cache folder under `viewing`. A copy is
// named by the clip's thumbnail revision and the watermark settings, so a new
// look, poster or watermark names a new file; older copies stay where they are.
//
// Copies are made by one maker thread, one at a time, in the order they were
// asked for; a second request for a copy already waiting or being made queues
// nothing. The maker belongs to a `ViewingCopies` object, which stops it and
// joins it (cancelling the copy being made) when it is stopped or destroyed.
//
// This lives above the catalog because the watermark comes from the exports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lut.hpp"
#include "core/error.hpp"
#include "core/export/watermark.hpp"
#include "core/imaging/picture.hpp"
#include "core/video/look.hpp"
#include "core/video/view.hpp"

namespace bfx_core::proofing::viewing {

using exports::watermark::WatermarkOptions;

// The longer side of a viewing copy's watermark overlay.
inline constexpr std::uint32_t kViewingEdge = 960;
// The side of the colour cube a copy's display view is baked into.
inline constexpr std::uint32_t kViewingCubePoints = video::view::kVideoPoints;

// The first 12 lower-case hex digits of the BLAKE3 digest of the settings'
// compact JSON text (keys enabled, text, logoPath, anchor, margin, size,
// opacity, color, in that order).
std::string watermark_key(const WatermarkOptions& watermark);

// <projects root>/<uuid>/viewing/<photo id>-r<thumb rev>-<watermark key>.mp4
std::filesystem::path viewing_copy_path(const std::filesystem::path& projects_root, std::string_view project_uuid,
                                        std::int64_t photo_id, std::int64_t thumb_rev, std::string_view key);
// The copy's name with "mp4" replaced by "part.mp4": where earlier versions
// wrote it. A copy is now written under util::temporary_beside's name; a
// leftover of either name is removed when a copy is made in the folder.
std::filesystem::path legacy_part_path(const std::filesystem::path& copy);

// The overlay's size for a clip stored as width x height: an unset width
// counts as 1920 and an unset height as 1080, a stored 0 or less as 1; a
// longer side above 960 is brought to 960 (halves away from zero, at least 1).
imaging::Size overlay_size(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

// The watermark as straight RGBA (red, green, blue, alpha; row after row),
// found by drawing it on a black and on a white frame of `size`: a pixel it
// does not touch is (0, 0, 0, 0).
std::vector<std::uint8_t> watermark_overlay(const exports::watermark::Watermarker& mark, imaging::Size size);

// The view's table as RGBA floats (each colour clamped to 0..1, alpha 1), red
// index fastest.
std::vector<float> view_cube(const develop::lut::Lut& view);

// What one copy needs; the request keeps the catalog alive while it waits.
struct CopyRequest {
  std::shared_ptr<db::Database> db;
  std::string project_uuid;
  std::int64_t photo_id = 0;
  WatermarkOptions watermark;
  std::filesystem::path path;  // the finished copy
  video::LutLookup luts;       // which LUTs exist, for the clip's look
};

// Makes one copy: the clip's display view (33 points, for video) as a cube,
// the watermark as an overlay, the video library's viewing copy written to
// a temporary beside the copy (util::temporary_beside), then renamed to the
// copy's path. Any failure deletes the temporary; the temporaries of ended
// processes in the folder are removed first. Errors: `not_a_clip` for a photo that is not a clip of the
// project, the watermark's own error, an Io error naming the folder or the
// copy, the video library's error for the clip; Cancelled when `cancel` is set.
Status make_viewing_copy(const CopyRequest& request, const std::atomic<bool>& cancel,
                         const video::view::LutSource& lut_source = {});

class ViewingCopies {
 public:
  // How a copy is made; `make_viewing_copy` unless a test brings its own.
  using Maker = std::function<Status(const CopyRequest&, const std::atomic<bool>& cancel)>;

  explicit ViewingCopies(Maker maker = {});
  ~ViewingCopies();
  ViewingCopies(const ViewingCopies&) = delete;
  ViewingCopies& operator=(const ViewingCopies&) = delete;

  // The copy's path when it is on disk; none while it is being made (this
  // call queued it, or an earlier one did). NotFound "clip <id>" without a
  // photo row; Other when the maker thread cannot be started; Cancelled
  // after `stop`. Costs one catalog read and a file test; never waits for
  // an encoding.
  Result<std::optional<std::filesystem::path>> viewing_copy(std::shared_ptr<db::Database> db,
                                                            const std::filesystem::path& projects_root,
                                                            std::string_view project_uuid, std::int64_t photo_id,
                                                            const WatermarkOptions& watermark,
                                                            const video::LutLookup& luts = {});

  // Cancels the copy being made, drops the waiting ones and joins the maker.
  // Later requests are refused. Safe to call more than once.
  void stop();

  // Blocks until no copy waits or is being made (or the maker stopped).
  void wait_idle();
  // Copies waiting or being made.
  std::size_t pending() const;

 private:
  void run();

  Maker maker_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::set<std::filesystem::path> making_;  // queued or being made
  std::deque<CopyRequest> queue_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace bfx_core::proofing::viewing
