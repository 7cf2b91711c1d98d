// The develop render cache: developed pictures of photos for the web views.
// Edited thumbnails, previews and full-size pictures are kept in the project
// cache beside the plain ones and made again when stale; live previews of
// unsaved settings are rendered from shared in-memory sources (the last
// three decoded pictures and the last two raw scenes at 2560 pixels).
//
// Threading: every operation blocks on the calling thread. A photo's edited
// files are made under its rendering stripe (photo id & 15), its raw scene
// under its decoding stripe (photo id & 7); decodes of originals and scenes
// take a render slot. Lock order: rendering stripe, decoding stripe, render
// slot counter; the list mutexes are taken last and alone. Stripes may be
// released by another thread than the one that took them (storage clearing
// drops a `RendersPaused` wherever it likes).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/develop/scene.hpp"
#include "core/develop/settings.hpp"
#include "core/imaging/picture.hpp"
#include "core/media/render_slots.hpp"
#include "formats/kinds.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::render {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using cache::CacheKind;
using imaging::RgbPicture;

// A file time as (seconds, nanoseconds) since 1970.
struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const FileTime&) const = default;
};
// The modification time (links followed), none when it cannot be read.
std::optional<FileTime> mtime(const fs::path& path);

// Edited files older than this are always made again.
inline constexpr std::int64_t kCutOffSeconds = 1795933711;

// A raw file's scene at 2560 pixels with its fitted look and up to two resized copies.
struct Scene {
  develop::SceneImage image;
  develop::CameraLook look;
  std::mutex mutex;
  std::vector<std::shared_ptr<const develop::SceneImage>> copies;
};

// Every rendering stripe and both render slots; dropping it gives them back.
class RendersPaused {
 public:
  RendersPaused(RendersPaused&& other) noexcept;
  RendersPaused& operator=(RendersPaused&&) = delete;
  RendersPaused(const RendersPaused&) = delete;
  ~RendersPaused();

 private:
  friend RendersPaused pause_renders();
  explicit RendersPaused(media::SlotsPaused slots) : slots_(std::move(slots)) {}
  bool held_ = true;
  std::optional<media::SlotsPaused> slots_;
};
// Blocks until no render holds a stripe or a slot.
RendersPaused pause_renders();
// Returns once at least `count` callers wait at a rendering or decoding
// stripe (for tests that need one parked there).
void wait_for_stripe_waiters(int count);

// Each develop below takes its LUT from `luts`.

// The edited variant of the requested size class (kinds 0-5), made when stale; absent without settings.
Result<std::optional<Bytes>> edited(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                    std::string_view uuid, CacheKind kind, std::int64_t photo_id);
// The edited full-size picture; absent when the photo is unknown or has no settings.
Result<std::optional<Bytes>> edited_full(db::Database& db, const develop::lut::Library& luts,
                                         const fs::path& cache_root, std::int64_t photo_id);
// The edited variant when the photo has settings and it can be made, else the plain file. Never fails.
std::optional<Bytes> shown_bytes(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                 std::string_view uuid, CacheKind kind, std::int64_t photo_id);
// The preview as shown, decoded. Never fails.
std::optional<RgbPicture> shown_preview(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                                        std::string_view uuid, std::int64_t photo_id);
// Unsaved settings rendered at a long edge of 64-2560 as JPEG (quality 88); nothing is written.
Result<Bytes> live(db::Database& db, const develop::lut::Library& luts, const fs::path& cache_root,
                   std::string_view uuid, std::int64_t photo_id, const develop::Develop& develop, std::uint32_t edge);
// The photo developed within `edge` (4294967295: no limit).
Result<RgbPicture> render(db::Database& db, const develop::lut::Library& luts, const fs::path& project_dir,
                          std::int64_t photo_id, const develop::Develop& develop, std::uint32_t edge);
// The shared decoded picture of the photo as shot.
Result<std::shared_ptr<const RgbPicture>> source(db::Database& db, const fs::path& project_dir, std::int64_t photo_id,
                                                 const std::optional<develop::Crop>& crop, std::uint32_t edge);
// A raw file's scene and look; null when it is to be developed from its JPEG rendering (reason logged).
std::shared_ptr<Scene> raw_scene(const fs::path& path, bfx_formats::FileKind kind,
                                 const bfx_formats::tagset::Metadata& metadata, std::uint32_t edge);
// Proposed tone settings and straightening angle from the photo's 1024-pixel source.
Result<std::pair<develop::Develop, std::optional<float>>> auto_develop(db::Database& db, const fs::path& cache_root,
                                                                       std::string_view uuid, std::int64_t photo_id);

}  // namespace bfx_core::render
