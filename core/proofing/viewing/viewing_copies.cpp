/*
 * Answers requests for a clip's small MP4 with the path of a file on disk, or queues its making.
 * ViewingCopies::viewing_copy works out the name from the catalog row and the watermark settings,
 * and when no such file exists hands a CopyRequest to the thread in run, which calls the maker.
 * The default maker, make_viewing_copy, gathers the clip's look and size, computes the cube and
 * the overlay, encodes to a temporary and renames it. The mutex guards the queue, the set of paths
 * in the making, the stop flag and the thread handle; it is not held during an encoding. Stopping
 * is final: neither the stop flag nor the cancel flag is ever cleared.
 */
#include "core/proofing/viewing/viewing_copies.hpp"

#include <blake3.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>

#include "core/catalog/videos.hpp"
#include "core/db/row.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/video/probe.hpp"
#include "video/media.hpp"

namespace bfx_core::proofing::viewing {

namespace videos = catalog::videos;

namespace {

constexpr std::string_view kTarget = "bfx_core::catalog::videos";
// The video library's smaller preset: within 960 x 540.
constexpr std::uint32_t kTargetHeight = 540;

// Follows symbolic links. Any failure of stat counts as no file, as does a folder at that path, so
// the caller goes on to queue the copy.
bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_quietly(const std::filesystem::path& path) {
  // A temporary that cannot be removed goes with the sweep of the next
  // making of a copy in this folder.
  (void)::unlink(path.c_str());
}

// Filled by one catalog read, so the connection is given back before the long encoding begins.
struct Stored {
  std::filesystem::path clip;
  std::optional<videos::StoredLook> look;
  std::optional<std::int64_t> width, height;
};

}  // namespace

// Six digest bytes give the 12 digits; each byte is padded to two, so 0x0e is written as "0e" and
// the length never varies. A change to the JSON, even to the order of its keys, renames the
// copies, and existing ones are no longer found.
std::string watermark_key(const WatermarkOptions& watermark) {
  const std::string text = json::dump(watermark.to_json());
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  std::uint8_t digest[6];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  std::string key;
  key.reserve(12);
  for (std::uint8_t b : digest) key += fmt::format("{:02x}", b);
  return key;
}

std::filesystem::path viewing_copy_path(const std::filesystem::path& projects_root, std::string_view project_uuid,
                                        std::int64_t photo_id, std::int64_t thumb_rev, std::string_view key) {
  return projects_root / std::string(project_uuid) / "viewing" / fmt::format("{}-r{}-{}.mp4", photo_id, thumb_rev, key);
}

std::filesystem::path legacy_part_path(const std::filesystem::path& copy) {
  std::filesystem::path part = copy;
  part.replace_extension("part.mp4");
  return part;
}

imaging::Size overlay_size(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  const std::int64_t w = std::max<std::int64_t>(width.value_or(1920), 1);
  const std::int64_t h = std::max<std::int64_t>(height.value_or(1080), 1);
  const std::int64_t longer = std::max(w, h);
  if (longer <= kViewingEdge) return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  // One scale for both sides keeps the shape: 3840 x 2160 gives 0.25 and so 960 x 540. For 100000
  // x 1 the shorter side would round to 0 and is raised to 1, as an overlay needs at least one row
  // and one column.
  const double scale = static_cast<double>(kViewingEdge) / static_cast<double>(longer);
  auto side = [&](std::int64_t v) {
    return static_cast<std::uint32_t>(std::max<long long>(std::llround(static_cast<double>(v) * scale), 1));
  };
  return {side(w), side(h)};
}

std::vector<std::uint8_t> watermark_overlay(const exports::watermark::Watermarker& mark, imaging::Size size) {
  const std::size_t pixels = std::size_t{size.width} * size.height;
  imaging::RgbPicture black{size.width, size.height, std::vector<std::uint8_t>(pixels * 3, 0)};
  imaging::RgbPicture white{size.width, size.height, std::vector<std::uint8_t>(pixels * 3, 255)};
  mark.apply(black);
  mark.apply(white);
  // Every pixel the mark writes is a blend over its old value, so the two
  // pictures give the mark's coverage (how much of white shows through) and
  // its colour (over black, divided by that coverage).
  std::vector<std::uint8_t> out(pixels * 4, 0);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* b = &black.pixels[i * 3];
    const std::uint8_t* w = &white.pixels[i * 3];
    // Green stands for all three channels, as a mark covers them alike. A black mark at 60 percent
    // leaves 0 on black and 102 on white: alpha is 1 - 102 / 255 = 0.6, stored as 153.
    const float alpha = 1.0f - static_cast<float>(static_cast<int>(w[1]) - static_cast<int>(b[1])) / 255.0f;
    std::uint8_t* o = &out[i * 4];
    // A pixel the mark leaves alone has no colour to recover and would divide by zero; it keeps
    // the zeros that out was filled with.
    if (alpha > 0.0f) {
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::clamp(b[c] / alpha, 0.0f, 255.0f));
    }
    o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
  }
  return out;
}

// Keeps the order of the table and adds a fourth float to each entry, so a cube of 33 points a
// side has 35937 * 4 floats.
std::vector<float> view_cube(const develop::lut::Lut& view) {
  std::vector<float> cube;
  cube.reserve(view.table.size() * 4);
  for (const develop::Rgb& e : view.table) {
    for (float c : e) cube.push_back(std::clamp(c, 0.0f, 1.0f));
    cube.push_back(1.0f);
  }
  return cube;
}

Status make_viewing_copy(const CopyRequest& request, const std::atomic<bool>& cancel,
                         const video::view::LutSource& lut_source) {
  auto stored = request.db->read([&](db::Connection& c) -> Result<Stored> {
    auto clip = videos::clip_path(c, request.photo_id, request.project_uuid);
    if (!clip) return fail(clip.error());
    auto look = videos::look_in(c, request.photo_id, request.luts);
    if (!look) return fail(look.error());
    if (!*look) return fail(videos::not_a_clip(request.photo_id));
    using Sides = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    auto size = db::read_first(
        c, "SELECT width, height FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<Sides>(); },
        request.photo_id);
    if (!size) return fail(size.error());
    if (!*size) return fail(videos::not_a_clip(request.photo_id));
    return Stored{std::move(*clip), std::move(*look), (*size)->first, (*size)->second};
  });
  if (!stored) return fail(stored.error());

  bfx_video::ViewingCopyOptions options;
  options.target_height = kTargetHeight;
  options.cube_size = kViewingCubePoints;
  // When no view is built the options' cube is left unset, and the copy is made without one.
  if (auto view =
          video::view::build_for(stored->look->look, stored->look->full_range, true, kViewingCubePoints, lut_source)) {
    options.cube = view_cube(*view);
  }
  const imaging::Size fitted = overlay_size(stored->width, stored->height);
  auto mark = exports::watermark::Watermarker::create(request.watermark);
  // Checked before the folder is touched, so bad watermark settings leave nothing on disk. A null
  // mark is no error: the copy simply gets no overlay.
  if (!mark) return fail(mark.error());
  if (*mark) {
    options.overlay = watermark_overlay(**mark, fitted);
    options.overlay_width = fitted.width;
    options.overlay_height = fitted.height;
  }

  const std::filesystem::path folder = request.path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  // Copies a crash or a kill cut short left their temporaries here (those
  // of earlier versions under one fixed name).
  (void)util::remove_dead_temporaries(folder);
  remove_quietly(legacy_part_path(request.path));
  // Beside the copy, so that the rename stays within one file system and puts the finished file in
  // place in a single step. A request that looks for the copy meanwhile never finds a half-written
  // one.
  const std::filesystem::path part = util::temporary_beside(request.path);
  // Cancelling ends here too: the call reports it as an error, and the part is removed as after
  // any other failure.
  auto made = bfx_video::viewing_copy(stored->clip, part, options, cancel, [](float) {});
  if (!made) {
    remove_quietly(part);
    return fail(video::core_error(stored->clip, made.error()));
  }
  if (::rename(part.c_str(), request.path.c_str()) != 0) {
    // Kept at once, since the unlink in remove_quietly may overwrite errno.
    const int code = errno;
    remove_quietly(part);
    return fail(CoreError::io_errno(request.path, code));
  }
  return {};
}

ViewingCopies::ViewingCopies(Maker maker) : maker_(std::move(maker)) {
  if (!maker_) {
    // A lambda rather than the function itself, because a default argument is lost when a function
    // is stored in a std::function, and make_viewing_copy takes a third one.
    maker_ = [](const CopyRequest& request, const std::atomic<bool>& cancel) {
      return make_viewing_copy(request, cancel);
    };
  }
}

// The maker thread uses the members, so it must have ended before they go; destroying a
// std::thread that is still joinable would end the program.
ViewingCopies::~ViewingCopies() { stop(); }

Result<std::optional<std::filesystem::path>> ViewingCopies::viewing_copy(
    std::shared_ptr<db::Database> db, const std::filesystem::path& projects_root, std::string_view project_uuid,
    std::int64_t photo_id, const WatermarkOptions& watermark, const video::LutLookup& luts) {
  auto rev = db->read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT thumb_rev FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
        photo_id);
  });
  if (!rev) return fail(rev.error());
  if (!*rev) return fail(videos::not_a_clip(photo_id));
  std::filesystem::path path =
      viewing_copy_path(projects_root, project_uuid, photo_id, **rev, watermark_key(watermark));
  // Tested before the lock is taken, so a finished copy is still given out after stop.
  if (regular_file_at(path)) return std::optional<std::filesystem::path>(std::move(path));

  std::lock_guard lock(mutex_);
  if (stopping_) return fail(CoreError::cancelled());
  // The set holds waiting copies and the one being made, so a repeated request ends here with no
  // path and no second entry.
  if (!making_.insert(path).second) return std::optional<std::filesystem::path>();
  // The thread starts with the first copy that has to be made. It blocks on the mutex until this
  // call returns, and by then the request is in the queue.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      // Without this the path would count as being made for ever, and later requests would queue
      // nothing.
      making_.erase(path);
      return fail(CoreError::other(e.what()));
    }
  }
  queue_.push_back(CopyRequest{std::move(db), std::string(project_uuid), photo_id, watermark, path, luts});
  wake_.notify_one();
  return std::optional<std::filesystem::path>();
}

void ViewingCopies::run() {
  util::set_thread_name("bfx-viewing-copy");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Tested before the queue, so stopping wins even if copies are waiting.
    if (stopping_) break;
    CopyRequest request = std::move(queue_.front());
    queue_.pop_front();
    // Released for the whole encoding, so that requests, pending and stop do not have to wait for
    // it.
    lock.unlock();
    const Status made = [&]() -> Status {
      // A copy that cannot be made (even for want of memory) is one failed
      // copy; the maker goes on with the next.
      try {
        return maker_(request, cancel_);
      } catch (const std::exception& e) {
        return fail(CoreError::other(e.what()));
      }
    }();
    // Both conditions are needed: a maker that reports Cancelled though nobody stopped it is
    // logged as a failure.
    if (!made && made.error().is(ErrorKind::Cancelled) && cancel_.load()) {
      log::debug(kTarget, "viewing copy stopped", {{"photo", request.photo_id}});
    } else if (!made) {
      log::warn(kTarget, "viewing copy failed", {{"photo", request.photo_id}, {"error", made.error()}});
    }
    lock.lock();
    // Done after success and failure alike. After a success the file test answers the next
    // request; after a failure the next request can queue the copy again. An empty queue at this
    // point means the set is empty too, which is what wait_idle waits for.
    making_.erase(request.path);
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void ViewingCopies::stop() {
  std::thread maker;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancel_.store(true);
    // Only waiting copies are taken out. The path of the copy being made stays until run removes
    // it, so pending still counts it.
    for (const CopyRequest& waiting : queue_) making_.erase(waiting.path);
    queue_.clear();
    // Moved out under the lock, so a later stop finds no thread to join. The join itself comes
    // after the lock is released, because run needs the mutex to finish.
    maker = std::move(thread_);
  }
  wake_.notify_all();
  if (maker.joinable()) maker.join();
  idle_.notify_all();
}

void ViewingCopies::wait_idle() {
  std::unique_lock lock(mutex_);
  // Each queued request has its path in the set, so an empty set also means an empty queue. The
  // stop flag ends the wait at once, even while a cancelled copy is still winding down.
  idle_.wait(lock, [&] { return making_.empty() || stopping_; });
}

std::size_t ViewingCopies::pending() const {
  std::lock_guard lock(mutex_);
  return making_.size();
}

}  // namespace bfx_core::proofing::viewing
