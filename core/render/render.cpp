/*
 * Turns photos and their develop settings into pictures, as files in the project's cache or
 * straight to the caller. Requests for stored settings check the cached file's date first, then
 * render under a per-photo stripe and write the result only if the settings still stand. A render
 * prefers a scene made from raw sensor data and otherwise develops the preview file or the decoded
 * original. Scenes and decoded sources are kept in small process-wide lists, each under its own
 * mutex and keyed by file time. Locks are taken in one order: rendering stripe, decoding stripe,
 * render slot.
 */
#include "core/render/render.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <optional>

#include "core/db/row.hpp"
#include "core/develop/auto_tone.hpp"
#include "core/develop/crop.hpp"
#include "core/develop/pipeline.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/log.hpp"
#include "core/media/full.hpp"
#include "core/util/file.hpp"
#include "raw/native.hpp"

namespace bfx_core::render {

namespace {

constexpr std::string_view kTarget = "bfx_core::render";
// Long edge of the scenes kept in memory. Requests needing more than this build a scene of their
// own that is not kept.
constexpr std::uint32_t kSceneEdge = 2560;
// Stands for "full size" as a requested edge, and is also the value that size calculations
// saturate to.
constexpr std::uint32_t kNoLimit = 4294967295u;

// Callers waiting at a stripe now, for tests that need one parked there.
struct StripeWaiters {
  std::mutex mutex;
  std::condition_variable changed;
  // Summed over the stripes of both arrays, not per stripe.
  int count = 0;
};
StripeWaiters& stripe_waiters() {
  static StripeWaiters waiters;
  return waiters;
}

// A lock that any thread may release: the holder is a flag, not a thread.
class Stripe {
 public:
  // The waiter is counted while m_ is still held, and m_ is given up only inside the wait. An
  // unlock therefore cannot slip in between the count and the wait, and whoever sees the count
  // knows the caller is committed to waiting. The order is m_ first, then the counter's mutex.
  void lock() {
    std::unique_lock l(m_);
    if (held_) {
      auto& w = stripe_waiters();
      {
        std::lock_guard counted(w.mutex);
        ++w.count;
      }
      w.changed.notify_all();
      cv_.wait(l, [&] { return !held_; });
      std::lock_guard counted(w.mutex);
      --w.count;
    }
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    // Notified after m_ is released, so the woken thread does not run straight into a held mutex.
    // A newcomer may take the stripe first; the wait's predicate then sends the woken thread back
    // to waiting.
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

// Picked by the low four bits of the photo id, so photos 3 and 19 share a stripe and wait for each
// other. pause_renders holds all sixteen at once.
std::array<Stripe, 16>& rendering() {
  static std::array<Stripe, 16> stripes;
  return stripes;
}
// Picked by the low three bits of the photo id. Keeps two threads from building the same raw scene
// at the same time.
std::array<Stripe, 8>& decoding() {
  static std::array<Stripe, 8> stripes;
  return stripes;
}

// Holds a stripe for a scope. A null pointer means it was already given back, so the destructor
// does not unlock it a second time.
struct StripeGuard {
  explicit StripeGuard(Stripe& s) : stripe(&s) { s.lock(); }
  ~StripeGuard() {
    if (stripe) stripe->unlock();
  }
  void release() {
    if (stripe) stripe->unlock();
    stripe = nullptr;
  }
  StripeGuard(const StripeGuard&) = delete;
  StripeGuard& operator=(const StripeGuard&) = delete;
  Stripe* stripe;
};

// Identifies a decoded picture by photo, edge and file time. A changed file gets a new time and so
// misses the old entry. Two unknown times compare equal, so without a date the entry keeps
// matching.
struct SourceKey {
  std::int64_t photo = 0;
  std::uint32_t edge = 0;
  std::optional<FileTime> time;
  bool operator==(const SourceKey&) const = default;
};

struct SceneList {
  std::mutex mutex;
  // Newest first, at most two. A null scene is a valid entry: it records that this raw file could
  // not be used, so it is not decoded again until its time changes or the entry is pushed out.
  std::vector<std::pair<SourceKey, std::shared_ptr<Scene>>> entries;
};
SceneList& scenes() {
  static SceneList list;
  return list;
}
struct SourceList {
  std::mutex mutex;
  // Newest first, at most three. The order is that of insertion; a lookup does not move an entry
  // forward.
  std::vector<std::pair<SourceKey, std::shared_ptr<const RgbPicture>>> entries;
};
SourceList& sources() {
  static SourceList list;
  return list;
}

bool is_full(CacheKind k) { return k == CacheKind::Full || k == CacheKind::FullEdited; }
CacheKind edited_kind(CacheKind k) {
  switch (k) {
    case CacheKind::Thumb:
    case CacheKind::ThumbEdited:
      return CacheKind::ThumbEdited;
    case CacheKind::Preview:
    case CacheKind::PreviewEdited:
      return CacheKind::PreviewEdited;
    default:
      return CacheKind::FullEdited;
  }
}

// The most a cached picture may hold: the program writes these JPEGs itself,
// and a full-size one of the largest sensor stays far below it.
constexpr std::size_t kMaxCachedPicture = std::size_t{512} << 20;

// A cached picture, whole. A FIFO, a device or a huge file put in its place is
// refused rather than waited on or read without end.
Result<Bytes> read_file(const fs::path& path) {
  auto bytes = util::read_whole_bytes(path, kMaxCachedPicture);
  if (bytes) return std::move(*bytes);
  // Only the size limit gets its own wording (shifting by 20 turns the bytes back into 512 MB);
  // other failures pass on the system error.
  if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) {
    return fail(CoreError::io(
        path, error::SystemError::custom(fmt::format("the file is larger than {} MB", kMaxCachedPicture >> 20))));
  }
  return fail(CoreError::io(path, std::move(bytes.error().system)));
}

struct Stored {
  develop::Develop settings;
  FileTime time;
};

// Empty when the photo has no row, its settings are NULL, or the text does not parse, so
// unreadable settings count as none. Only a database failure is an error.
Result<std::optional<Stored>> stored_settings(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<Stored>> {
    auto row = db::read_first(
        c, "SELECT settings, updated_at FROM photo_edits WHERE photo_id = ?1",
        [](db::RowReader& r) { return r.next<std::pair<std::optional<std::string>, std::int64_t>>(); }, photo_id);
    if (!row) return fail(row.error());
    if (!*row || !(*row)->first) return std::optional<Stored>();
    auto parsed = develop::Develop::from_json_text(*(*row)->first);
    if (!parsed) return std::optional<Stored>();
    // Negative times become 0 so that the division below cannot give a negative nanosecond part.
    // For example 1500 ms becomes 1 s and 500000000 ns.
    const std::int64_t ms = std::max<std::int64_t>(0, (*row)->second);
    return std::optional<Stored>(Stored{parsed->sanitized(), FileTime{ms / 1000, (ms % 1000) * 1000000}});
  });
}

// (width, height) when the row exists and both are known.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> photo_size(db::Database& db, std::int64_t photo_id) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  return db.read([&](db::Connection& c) -> Result<Size> {
    using Stored = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    auto row = db::read_first(
        c, "SELECT width, height FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<Stored>(); },
        photo_id);
    if (!row) return fail(row.error());
    if (!*row || !(*row)->first || !(*row)->second) return Size();
    // A negative size becomes 0 and a stored 0 stays 0. Such a size still counts as known here, so
    // users of it must cope with zero, as enlarge does by returning the edge unchanged.
    const auto clamp32 = [](std::int64_t v) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kNoLimit));
    };
    return Size(std::make_pair(clamp32(*(*row)->first), clamp32(*(*row)->second)));
  });
}

// Tolerates rounding in stored crops: on a 6000 pixel side, 0.9995 still leaves 5997 pixels. Only
// size and angle are looked at, not the position.
bool near_full(const develop::Crop& c) { return c.w >= 0.9995f && c.h >= 0.9995f && std::fabs(c.angle) < 0.001f; }
// Gives no crop when it would change next to nothing, which spares the enlarged decode and the
// cut.
std::optional<develop::Crop> crop_to_apply(const develop::Develop& d) {
  if (d.crop && !near_full(*d.crop)) return d.crop;
  return std::nullopt;
}

// The requested edge enlarged so the part that survives the crop still reaches it.
std::uint32_t enlarge(std::uint32_t edge, const std::optional<develop::Crop>& crop, std::uint32_t w, std::uint32_t h) {
  if (!crop || w == 0 || h == 0) return edge;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Scales the edge by the long side before the crop over the long side after it. With edge 2048,
  // a 6000x4000 picture and a crop of 0.5 by 0.5, that is 2048 * 6000 / 3000 = 4096. The floor of
  // 1 pixel keeps a vanishing crop from dividing by zero.
  const float v =
      std::ceil(static_cast<float>(edge) * (std::max(fw, fh) / std::max(std::max(fw * crop->w, fh * crop->h), 1.0f)));
  // Written as a negation so that NaN lands here too; converting NaN or a too large float to an
  // integer is undefined. An edge of kNoLimit rounds up to 2^32 as a float and so stays kNoLimit.
  if (!(v < 4294967296.0f)) return kNoLimit;
  return static_cast<std::uint32_t>(std::max(v, 0.0f));
}

// Size within the edge with the aspect kept, never enlarged. 6000x4000 within 2048 gives
// 2048x1365.
std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
  const std::uint32_t l = std::max(w, h);
  if (edge >= l) return {w, h};
  const double s = static_cast<double>(edge) / l;
  auto side = [&](std::uint32_t v) {
    const double r = std::clamp(std::round(v * s), 0.0, 4294967295.0);
    // A very narrow picture would round to nothing: 10000x3 within 1000 has a short side of 0.3,
    // which becomes 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
  };
  return {side(w), side(h)};
}

// Takes the picture by value, so one that already fits is handed back without a new pixel buffer
// when the caller moves it in.
RgbPicture fit_picture(RgbPicture picture, std::uint32_t edge) {
  const auto [w, h] = fit(picture.width, picture.height, edge);
  if (w == picture.width && h == picture.height) return picture;
  return imaging::resize::resize_rgb(std::move(picture), w, h);
}

// A cached file counts only if it is no older than its reference, the settings and the fixed
// cut-off. Equal times pass, which date_not_before relies on when it sets a file to exactly the
// settings' time. A missing file or an unknown reference means the picture is made again.
bool fresh(const fs::path& file, const std::optional<FileTime>& reference, const FileTime& settings_time) {
  const auto t = mtime(file);
  if (!t || !reference) return false;
  return *t >= *reference && *t >= settings_time && *t >= FileTime{kCutOffSeconds, 0};
}

// The kernel stamps a file from a clock that lags the one the settings were
// saved by, by up to a tick: a picture written within that tick of its save
// would pass for older than its settings and be made again at every request
// (and a request made while renders are paused would wait for good). The
// picture made for the settings is dated no earlier than they are.
void date_not_before(const fs::path& file, const FileTime& settings_time) {
  const auto t = mtime(file);
  if (!t || *t >= settings_time) return;
  // The access time is left as it is; only the modification time moves.
  const timespec times[2] = {{0, UTIME_OMIT}, {settings_time.sec, settings_time.nsec}};
  // If the date cannot be set the picture is only made again next time.
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// The file whose change makes an edited picture stale: the original for full size, the plain
// preview for previews and thumbnails. Without that file there is no reference, and fresh then
// refuses the cached picture.
std::optional<FileTime> reference_time(db::Database& db, const cache::ProjectCache& pc, CacheKind kind,
                                       std::int64_t photo_id) {
  if (is_full(kind)) {
    auto t = media::original_mtime_ns(db, photo_id);
    if (!t) return std::nullopt;
    return FileTime{t->first, t->second};
  }
  return mtime(pc.path(CacheKind::Preview, photo_id));
}

// The flag is needed because a null result has two meanings: with found set, the raw file is known
// to be unusable; without it, nobody has tried yet.
std::shared_ptr<Scene> find_scene(const SourceKey& key, bool& found) {
  auto& list = scenes();
  std::lock_guard lock(list.mutex);
  for (auto& [k, s] : list.entries)
    if (k == key) {
      found = true;
      return s;
    }
  found = false;
  return nullptr;
}

std::shared_ptr<const RgbPicture> find_source(const SourceKey& key) {
  auto& list = sources();
  std::lock_guard lock(list.mutex);
  for (auto& [k, p] : list.entries)
    if (k == key) return p;
  return nullptr;
}

std::shared_ptr<const RgbPicture> store_source(const SourceKey& key, RgbPicture picture) {
  auto shared = std::make_shared<const RgbPicture>(std::move(picture));
  auto& list = sources();
  std::lock_guard lock(list.mutex);
  // Compares without the time, so a picture decoded from an earlier state of the file goes as
  // well, and two threads that decoded the same source leave one entry.
  std::erase_if(list.entries, [&](const auto& e) { return e.first.photo == key.photo && e.first.edge == key.edge; });
  list.entries.insert(list.entries.begin(), {key, shared});
  // Drops the oldest entries. Callers still using a dropped picture keep it alive through their
  // shared pointer.
  if (list.entries.size() > 3) list.entries.resize(3);
  return shared;
}

// Shrinks the scene before developing it, so the work is done on about as many pixels as the
// result needs. The crop is cut from the shrunken scene, which is why the target size is enlarged
// first.
Result<RgbPicture> develop_from_scene(Scene& scene, const develop::Develop& d, const std::optional<develop::Crop>& crop,
                                      std::uint32_t edge, const develop::lut::Library& luts) {
  const std::uint32_t W = scene.image.width, H = scene.image.height;
  const std::uint32_t U = enlarge(edge, crop, W, H);
  std::shared_ptr<const develop::SceneImage> working;
  // A copy is made only when it saves more than two percent; otherwise the scene itself is used.
  // For a 2560x1707 scene and edge 1024 without a crop the copy is 1024x683.
  if (static_cast<float>(U) < 0.98f * static_cast<float>(std::max(W, H))) {
    const auto [w, h] = fit(W, H, U);
    {
      // Locked only for the lookup and again for the insertion, so a slow resize does not hold up
      // others. Two threads may then each make the same copy.
      std::lock_guard lock(scene.mutex);
      for (const auto& c : scene.copies)
        if (c->width == w && c->height == h) working = c;
    }
    if (!working) {
      working = std::make_shared<const develop::SceneImage>(scene.image.resized(w, h));
      std::lock_guard lock(scene.mutex);
      scene.copies.insert(scene.copies.begin(), working);
      if (scene.copies.size() > 2) scene.copies.resize(2);
    }
  }
  // The reference stays valid because either the local shared pointer or the caller's scene owns
  // the image.
  const develop::SceneImage& base = working ? *working : scene.image;
  // Measured before the cut, so the value handed to the develop step does not change with the
  // crop.
  const float long_edge = static_cast<float>(std::max(base.width, base.height));
  const develop::SceneImage cut = crop ? base.cropped(*crop) : base;
  const develop::Developed developed = develop::scene::develop_scene(cut, d, scene.look, false, long_edge, luts);
  // Rounding, the enlarged size or a skipped copy can leave the result above the edge; this brings
  // it down.
  return fit_picture(developed.to_rgb8(), edge);
}

}  // namespace

std::optional<FileTime> mtime(const fs::path& path) {
  const std::string& text = path.native();
  // A path with an embedded NUL would be cut short by c_str(), and the time of some other file
  // would be returned.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The source is emptied so that only one of the two objects unlocks the stripes when destroyed.
RendersPaused::RendersPaused(RendersPaused&& other) noexcept : held_(other.held_), slots_(std::move(other.slots_)) {
  other.held_ = false;
  other.slots_.reset();
}

RendersPaused::~RendersPaused() {
  // May run on another thread than the one that paused, which Stripe allows and std::mutex would
  // not.
  if (held_)
    for (auto& s : rendering()) s.unlock();
  slots_.reset();
}

// Returns once at least this many callers wait, at any stripes; it does not tell which.
void wait_for_stripe_waiters(int count) {
  auto& w = stripe_waiters();
  std::unique_lock lock(w.mutex);
  w.changed.wait(lock, [&] { return w.count >= count; });
}

// Locks the stripes in index order, so two pausing threads cannot block each other halfway, and
// each lock waits for an edited picture in progress on that stripe. Slots come after the stripes
// because edited already holds its stripe when render asks for a slot.
RendersPaused pause_renders() {
  for (auto& s : rendering()) s.lock();
  return RendersPaused(media::pause_slots());
}

// Null means the raw data cannot be used and the caller should develop from a JPEG source instead;
// the reason is logged. Needs both the sensor data and the camera's own JPEG, since the look is
// derived from the two together.
std::shared_ptr<Scene> raw_scene(const fs::path& path, bfx_formats::FileKind kind,
                                 const bfx_formats::tagset::Metadata& metadata, std::uint32_t edge) {
  bool half = false;
  if (metadata.width && metadata.height)
    half = static_cast<float>(std::max(*metadata.width, *metadata.height) / 2) >= 0.9f * static_cast<float>(edge);
  // Where the sensor's size is known (an export's workers know it), the
  // decode and its float scene come from the decode budget; given back
  // before the camera JPEG's decode, which takes its own.
  std::optional<imaging::budget::Reservation> held;
  if (metadata.width && metadata.height && *metadata.width && *metadata.height) {
    // Widened before multiplying, as the product can exceed 32 bits. For 6000x4000 the reservation
    // is 24 million * 28 = 672 MB at full size, or 48 + 156 = 204 MB for a half-size decode.
    const std::uint64_t pixels = std::uint64_t{*metadata.width} * *metadata.height;
    // The 16-bit mosaic, LibRaw's four 16-bit channels, the 16-bit RGB and the floats.
    held = imaging::budget::shared().reserve(pixels * 2 + (half ? pixels / 4 : pixels) * (8 + 6 + 12));
  }
  auto decoded = bfx_libraw::native::decode_linear(path, half);
  if (!decoded) {
    log::warn(kTarget, "raw file not developed from its sensor data",
              {{"path", path}, {"error", decoded.error().to_string()}});
    return nullptr;
  }
  auto scene = std::make_shared<Scene>();
  scene->image = develop::SceneImage::from_linear16(decoded->pixels, decoded->width, decoded->height);
  decoded->pixels = {};
  const std::uint32_t long_edge = std::max(scene->image.width, scene->image.height);
  // Brings the scene down to the edge asked for; a smaller one is left as it is.
  if (edge < long_edge) {
    const auto [w, h] = fit(scene->image.width, scene->image.height, edge);
    scene->image = scene->image.resized(w, h);
  }
  held.reset();
  // A small version is enough here: it serves the aspect check and the look, and is not shown.
  auto jpeg = imaging::decode::decode_for_display(path, kind, metadata, 480);
  if (!jpeg) {
    log::warn(kTarget, "raw file's camera JPEG unreadable", {{"path", path}, {"error", jpeg.error()}});
    return nullptr;
  }
  const auto& pic = jpeg->picture;
  const float rs =
      static_cast<float>(scene->image.width) / static_cast<float>(std::max<std::uint32_t>(scene->image.height, 1));
  const float rj = static_cast<float>(pic.width) / static_cast<float>(std::max<std::uint32_t>(pic.height, 1));
  // Compares the aspect ratios with five percent of play. A 3:2 scene against a 4:3 JPEG gives 1.5
  // / 1.333 - 1 = 0.125 and is refused, because a look derived from differently framed pictures
  // would not match.
  if (std::fabs(rs / rj - 1) > 0.05f) {
    log::warn(kTarget, "raw file framed otherwise than its camera JPEG; developed from the JPEG", {{"path", path}});
    return nullptr;
  }
  scene->look = develop::scene::camera_look(scene->image, pic);
  return scene;
}

namespace {

// Where a photo's source for an edge comes from: the preview file or the
// original decoded within `decode_edge`, and its key in the sources' cache.
struct SourcePlan {
  bool preview = false;
  // Stays 0 when the preview is used, as the preview is read whole.
  std::uint32_t decode_edge = 0;
  SourceKey key;
};

// Decides without decoding anything, so a caller can look for the key in the cache first. The edge
// is enlarged for the crop before the choice: for a 6000x4000 photo, edge 2048 uses the preview,
// but with a half-size crop it becomes 4096 and needs the original.
Result<SourcePlan> plan_source(db::Database& db, const fs::path& project_dir, std::int64_t photo_id,
                               const std::optional<develop::Crop>& crop, std::uint32_t edge) {
  auto size = photo_size(db, photo_id);
  if (!size) return fail(size.error());
  std::uint32_t E = edge;
  if (crop && *size && size->value().first && size->value().second)
    E = enlarge(edge, crop, size->value().first, size->value().second);
  bool preview;
  std::uint32_t decode_edge = E;
  if (*size) {
    const std::uint32_t M = std::max(size->value().first, size->value().second);
    // The preview serves photos that are no larger than 2048 themselves, and edges up to 2355, a
    // slight enlargement being accepted. The branch for an unknown size has the same limit in
    // whole numbers.
    preview = M <= 2048 || static_cast<float>(E) <= 1.15f * 2048;
    // Capped at the photo's long side, so requests beyond it share one key: kNoLimit on a 6000
    // pixel photo is stored as 6000.
    decode_edge = std::min(E, M);
  } else {
    preview = E < 2356;
  }
  if (preview) {
    const fs::path path = cache::ProjectCache(project_dir).path(CacheKind::Preview, photo_id);
    // Edge 0 marks the preview in the key. It cannot clash with a decoded original, whose edge is
    // above 2355 here.
    return SourcePlan{true, 0, SourceKey{photo_id, 0, mtime(path)}};
  }
  std::optional<FileTime> time;
  if (auto t = media::original_mtime_ns(db, photo_id)) time = FileTime{t->first, t->second};
  return SourcePlan{false, decode_edge, SourceKey{photo_id, decode_edge, time}};
}

Result<RgbPicture> decode_source(db::Database& db, const fs::path& project_dir, std::int64_t photo_id,
                                 const SourcePlan& plan) {
  if (plan.preview) {
    auto bytes = read_file(cache::ProjectCache(project_dir).path(CacheKind::Preview, photo_id));
    if (!bytes) return fail(bytes.error());
    auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, kNoLimit);
    if (!decoded) return fail(decoded.error());
    return std::move(decoded->picture);
  }
  // The lambda bounds the slot's life to the decode, so it is free again before the picture is
  // developed.
  auto decoded = [&] {
    auto slot = media::RenderSlot::acquire();
    return media::decode_original(db, photo_id, plan.decode_edge);
  }();
  if (!decoded) return fail(decoded.error());
  return std::move(decoded->picture);
}

}  // namespace

// The crop only affects how large the source must be; the picture returned is not cropped. No
// stripe is taken, so two callers may decode the same source at once, and the later one replaces
// the entry.
Result<std::shared_ptr<const RgbPicture>> source(db::Database& db, const fs::path& project_dir, std::int64_t photo_id,
                                                 const std::optional<develop::Crop>& crop, std::uint32_t edge) {
  auto plan = plan_source(db, project_dir, photo_id, crop, edge);
  if (!plan) return fail(plan.error());
  if (auto found = find_source(plan->key)) return found;
  auto decoded = decode_source(db, project_dir, photo_id, *plan);
  if (!decoded) return fail(decoded.error());
  return store_source(plan->key, std::move(*decoded));
}

// Tries the raw scene first and falls through to the preview or decoded original when the photo is
// not raw or its scene is null. Writes no files and checks no stored settings; that is left to the
// caller.
Result<RgbPicture> render(db::Database& db, const develop::lut::Library& luts, const fs::path& project_dir,
                          std::int64_t photo_id, const develop::Develop& develop, std::uint32_t edge) {
  const auto crop = crop_to_apply(develop);
  auto raw = media::raw_original(db, photo_id);
  if (!raw) return fail(raw.error());
  if (*raw) {
    auto size = photo_size(db, photo_id);
    if (!size) return fail(size.error());
    const std::uint32_t S = *size ? enlarge(edge, crop, size->value().first, size->value().second) : edge;
    const auto kind = bfx_formats::FileKind::raw_of((*raw)->raw_kind);
    // Renders know no pixel size of the file, so they never ask for a half-size decode.
    bfx_formats::tagset::Metadata meta = (*raw)->hint;
    meta.width.reset();
    meta.height.reset();
    std::shared_ptr<Scene> scene;
    // The size needed after the crop decides, not the requested edge: edge 2048 with a half-size
    // crop of a 6000x4000 photo needs 4096 and gets a scene of its own.
    if (S <= kSceneEdge) {
      // Keyed by the fixed edge rather than the size needed, so requests of different sizes share
      // one scene.
      const SourceKey key{photo_id, kSceneEdge, mtime((*raw)->path)};
      bool found = false;
      scene = find_scene(key, found);
      if (!found) {
        StripeGuard stripe(decoding()[static_cast<std::size_t>(photo_id & 7)]);
        // Looked up again under the stripe, since another thread may have built the scene while
        // this one waited.
        scene = find_scene(key, found);
        if (!found) {
          {
            auto slot = media::RenderSlot::acquire();
            scene = raw_scene((*raw)->path, kind, meta, kSceneEdge);
          }
          auto& list = scenes();
          std::lock_guard lock(list.mutex);
          // Removes the photo's scene from an earlier state of the file. The new entry is stored
          // even when the scene is null, so a failing file is not decoded at each request.
          std::erase_if(list.entries, [&](const auto& e) { return e.first.photo == photo_id; });
          list.entries.insert(list.entries.begin(), {key, scene});
          if (list.entries.size() > 2) list.entries.resize(2);
        }
      }
    } else {
      auto slot = media::RenderSlot::acquire();
      scene = raw_scene((*raw)->path, kind, meta, S);
    }
    if (scene) return develop_from_scene(*scene, develop, crop, edge, luts);
  }
  // A full-size develop of a picture larger than its preview works in the
  // decoded original's own buffer, which is not kept among the sources: kept,
  // the develop would need a second full-size picture for its result.
  if (edge == kNoLimit) {
    auto plan = plan_source(db, project_dir, photo_id, crop, edge);
    if (!plan) return fail(plan.error());
    // An original already among the sources is used from there instead of being decoded again.
    if (!plan->preview && !find_source(plan->key)) {
      auto decoded = decode_source(db, project_dir, photo_id, *plan);
      if (!decoded) return fail(decoded.error());
      return fit_picture(apply(std::move(*decoded), develop, luts), edge);
    }
  }
  auto shared = source(db, project_dir, photo_id, crop, edge);
  if (!shared) return fail(shared.error());
  const RgbPicture& src = **shared;
  const std::uint32_t U = enlarge(edge, crop, src.width, src.height);
  RgbPicture developed;
  // Shrinks before developing, as develop_from_scene does, when that saves more than two percent.
  // The source is shared with other callers, so the develop works on a resized picture or a copy,
  // never on the source.
  if (static_cast<float>(U) < 0.98f * static_cast<float>(std::max(src.width, src.height))) {
    const auto [w, h] = fit(src.width, src.height, U);
    developed = apply(imaging::resize::resize_rgb(src, w, h), develop, luts);
  } else {
    developed = apply(src, develop, luts);
  }
  return fit_picture(std::move(developed), edge);
}

// Empty when the photo has no stored settings, in which case the caller shows the plain picture. A
// plain kind is answered with its edited counterpart.
Result<std::optional<Bytes>> edited(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                    std::string_view uuid, CacheKind kind, std::int64_t photo_id) {
  auto stored = stored_settings(db, photo_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<Bytes>();
  const cache::ProjectCache pc(cache_root / std::string(uuid));
  const CacheKind target = edited_kind(kind);
  const fs::path path = pc.path(target, photo_id);
  const FileTime settings_time = (*stored)->time;
  // The outer optional says whether the file is fresh, the result inside whether it could be read.
  // A fresh file that fails to read is therefore reported and not rendered again.
  auto read_fresh = [&]() -> std::optional<Result<std::optional<Bytes>>> {
    if (!fresh(path, reference_time(db, pc, target, photo_id), settings_time)) return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes) return Result<std::optional<Bytes>>(std::unexpect, bytes.error());
    return Result<std::optional<Bytes>>(std::optional<Bytes>(std::move(*bytes)));
  };
  // Checked before the stripe, so a fresh picture is served even while renders are paused, and
  // again under it, as another request may just have made the picture.
  if (auto done = read_fresh()) return std::move(*done);
  StripeGuard stripe(rendering()[static_cast<std::size_t>(photo_id & 15)]);
  if (auto done = read_fresh()) return std::move(*done);
  const develop::Develop& settings = (*stored)->settings;
  // A save while the picture renders is not seen by the freshness rule: the
  // file written afterwards is newer than the new settings, so it would pass
  // for their picture for good. The settings are looked at again just before
  // and just after the write (under this stripe, so no other render of the
  // photo writes meanwhile): changed before, nothing is written; changed
  // after, the files just written are removed (a save whose edited files were
  // removed before this write is then seen). Either way the caller gets the
  // picture of the settings it asked under, which the next request replaces.
  const auto still_stored = [&] {
    // A database failure or settings removed meanwhile also count as a change, so in doubt the
    // picture is not kept.
    auto now = stored_settings(db, photo_id);
    return now && *now && (*now)->settings == settings && (*now)->time == settings_time;
  };
  // Called with an empty list when nothing has been written yet; then it only logs. A failed
  // removal is ignored.
  const auto drop = [&](std::initializer_list<CacheKind> kinds) {
    for (CacheKind k : kinds) {
      std::error_code ec;
      fs::remove(pc.path(k, photo_id), ec);
    }
    log::info(kTarget, "settings changed while the picture rendered; it is not kept", {{"photo", photo_id}});
  };
  if (is_full(target)) {
    auto picture = render(db, luts, pc.root(), photo_id, settings, kNoLimit);
    if (!picture) return fail(picture.error());
    auto bytes = imaging::encode::encode_jpeg(*picture, 92);
    if (!bytes) return fail(bytes.error());
    if (!still_stored()) {
      drop({});
      return std::optional<Bytes>(std::move(*bytes));
    }
    if (auto w = pc.write(CacheKind::FullEdited, photo_id, *bytes); !w) return fail(w.error());
    date_not_before(pc.path(CacheKind::FullEdited, photo_id), settings_time);
    if (!still_stored()) drop({CacheKind::FullEdited});
    media::trim_full_cache(pc);
    return std::optional<Bytes>(std::move(*bytes));
  }
  // One render yields both the preview and the thumbnail, and both are written whichever was asked
  // for, so the other needs no render of its own.
  auto picture = render(db, luts, pc.root(), photo_id, settings, 2048);
  if (!picture) return fail(picture.error());
  auto preview = imaging::encode::encode_jpeg(*picture, 85);
  if (!preview) return fail(preview.error());
  const auto small = imaging::resize::fit_within(picture->width, picture->height, 512);
  auto thumb = imaging::encode::encode_jpeg(imaging::resize::resize_rgb(*picture, small.width, small.height), 80);
  if (!thumb) return fail(thumb.error());
  // Moves the bytes out, so it may be called only once and only after the files are written.
  auto answer = [&] {
    return std::optional<Bytes>(target == CacheKind::ThumbEdited ? std::move(*thumb) : std::move(*preview));
  };
  if (!still_stored()) {
    drop({});
    return answer();
  }
  if (auto w = pc.write(CacheKind::PreviewEdited, photo_id, *preview); !w) return fail(w.error());
  if (auto w = pc.write(CacheKind::ThumbEdited, photo_id, *thumb); !w) return fail(w.error());
  date_not_before(pc.path(CacheKind::PreviewEdited, photo_id), settings_time);
  date_not_before(pc.path(CacheKind::ThumbEdited, photo_id), settings_time);
  if (!still_stored()) drop({CacheKind::PreviewEdited, CacheKind::ThumbEdited});
  return answer();
}

// Finds the project's uuid from the photo alone. Empty when the photo does not exist as well as
// when it has no settings.
Result<std::optional<Bytes>> edited_full(db::Database& db, const develop::lut::Library& luts,
                                         const fs::path& cache_root, std::int64_t photo_id) {
  auto uuid = db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    return db::read_first(
        c, "SELECT pr.uuid FROM photos p JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        [](db::RowReader& r) { return r.next<std::string>(); }, photo_id);
  });
  if (!uuid) return fail(uuid.error());
  if (!*uuid) return std::optional<Bytes>();
  return edited(db, luts, cache_root, **uuid, CacheKind::Full, photo_id);
}

// Prefers the developed picture but falls back to the plain file both without settings and after a
// failure. Empty only when the plain file cannot be read either.
std::optional<Bytes> shown_bytes(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                 std::string_view uuid, CacheKind kind, std::int64_t photo_id) {
  auto made = edited(db, luts, cache_root, uuid, kind, photo_id);
  if (made && *made) return std::move(**made);
  if (!made)
    log::warn(kTarget, "developed picture failed; the picture as shot is shown",
              {{"photo", photo_id}, {"error", made.error()}});
  const cache::ProjectCache pc(cache_root / std::string(uuid));
  auto plain = read_file(pc.path(kind, photo_id));
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// Unlike shown_bytes, a failed develop gives nothing rather than the picture as shot; the plain
// preview is used only when the photo has no settings.
std::optional<RgbPicture> shown_preview(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                        std::string_view uuid, std::int64_t photo_id) {
  auto made = edited(db, luts, cache_root, uuid, CacheKind::Preview, photo_id);
  if (!made) {
    log::warn(kTarget, "developed preview failed", {{"photo", photo_id}, {"error", made.error()}});
    return std::nullopt;
  }
  Bytes bytes;
  if (*made) {
    bytes = std::move(**made);
  } else {
    auto plain = read_file(cache::ProjectCache(cache_root / std::string(uuid)).path(CacheKind::Preview, photo_id));
    if (!plain) return std::nullopt;
    bytes = std::move(*plain);
  }
  auto decoded = imaging::decode::decode_jpeg_scaled(bytes, kNoLimit);
  if (!decoded) return std::nullopt;
  return std::move(decoded->picture);
}

// Renders settings that need not be stored, so nothing is written to the cache and no rendering
// stripe is taken.
Result<Bytes> live(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                   std::string_view uuid, std::int64_t photo_id, const develop::Develop& develop, std::uint32_t edge) {
  const develop::Develop clean = develop.sanitized();
  // An edge of 10 becomes 64 and 5000 becomes 2560. The upper bound equals kSceneEdge, so
  // uncropped raw photos are served from the kept scene.
  const std::uint32_t e = std::clamp<std::uint32_t>(edge, 64, 2560);
  auto picture = render(db, luts, cache_root / std::string(uuid), photo_id, clean, e);
  if (!picture) return fail(picture.error());
  return imaging::encode::encode_jpeg(*picture, 88);
}

Result<std::pair<develop::Develop, std::optional<float>>> auto_develop(db::Database& db, const fs::path& cache_root,
                                                                       std::string_view uuid, std::int64_t photo_id) {
  // An edge of 1024 without a crop leads to the preview file for any photo, raw ones included.
  auto shared = source(db, cache_root / std::string(uuid), photo_id, std::nullopt, 1024);
  if (!shared) return fail(shared.error());
  const RgbPicture& src = **shared;
  // Both analyses run on one small copy: a 2048x1365 preview becomes 1024x683.
  const auto [w, h] = fit(src.width, src.height, 1024);
  const RgbPicture work = imaging::resize::resize_rgb(src, w, h);
  return std::make_pair(develop::auto_tone(work), develop::crop::auto_straighten(work));
}

}  // namespace bfx_core::render
