/*
 * Turns a photo id into something a viewer can show or a decoder can read. A catalog row gives
 * path, size and orientation, and the file's content, when it opens, decides the kind. JPEG, PNG
 * and WebP originals are handed out by path; for other pictures full_resolution looks in the
 * cache, takes a render slot, looks again, then uses a RAW's embedded JPEG or calls the renderer,
 * writes the cache and trims it. File times carry the cache's state: the modification time tells
 * freshness and the access time is refreshed on use. The byte limit is one value for the whole
 * process.
 */
#include "core/media/full.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/db/row.hpp"
#include "core/imaging/encode.hpp"
#include "core/import/scan.hpp"
#include "core/media/render_slots.hpp"
#include "core/storage/layout.hpp"
#include "core/util/time.hpp"
#include "formats/jpeg.hpp"
#include "formats/preview.hpp"
#include "formats/sniff.hpp"

namespace bfx_core::media {

namespace fs = std::filesystem;
using bfx_formats::FileKind;

namespace {

// No other data is published together with this number, so relaxed loads and stores are enough. A
// trim loads it once and keeps that value to its end.
std::atomic<std::uint64_t> limit_bytes{2 * kGiB};

// stat follows symbolic links, so a linked original is judged by its target's time. Any failure of
// stat gives none, not only a missing file.
std::optional<struct timespec> mtime_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// Nanoseconds count only within the same second: 6 s 0 ns is later than 5 s 999 ns. Equal times
// give true, which keeps a cache file written in the same tick as its original.
bool not_earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The cache file is fresh when its time is not earlier than the original's;
// `lenient` also takes any cache file when the original's time is unknown.
bool fresh(const fs::path& cached, const fs::path& original, bool lenient) {
  const auto cached_time = mtime_of(cached);
  // A missing cache file is never fresh, whatever `lenient` says, so callers may serve the path
  // after a true result.
  if (!cached_time) return false;
  const auto original_time = mtime_of(original);
  if (!original_time) return lenient;
  return not_earlier(*cached_time, *original_time);
}

// Recent use is told by the access time, which Linux updates only now and
// then (relatime): serving a cached file marks it used, mtime untouched.
void mark_used(const fs::path& path) {
  // utimensat takes the access time first and the modification time second. Setting the second one
  // to now as well would make a stale picture look newer than an original that changed after it
  // was rendered.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

FullPicture serve_cached(const fs::path& path) {
  mark_used(path);
  return FullPicture{FullPicture::Kind::File, "image/jpeg", path, {}};
}

// The extension's kind, replaced by what the content shows when the file opens.
std::pair<FileKind, std::optional<bfx_formats::FileSource>> kind_and_source(const PhotoRow& row) {
  // An unknown extension counts as JPEG. That guess stands when the file cannot be opened or its
  // content is not recognised, and full_resolution then hands the original out by path.
  FileKind kind = bfx_formats::kind_from_extension(row.extension).value_or(FileKind::jpeg());
  auto source = bfx_formats::FileSource::open(row.path);
  if (!source) return {kind, std::nullopt};
  if (auto sniffed = bfx_formats::sniff::sniff(*source, row.extension)) kind = *sniffed;
  // The open source goes to the caller, so an embedded JPEG can be read without opening the file
  // again.
  return {kind, std::move(*source)};
}

}  // namespace

bfx_formats::tagset::Metadata PhotoRow::hint() const {
  bfx_formats::tagset::Metadata m;
  m.width = width;
  m.height = height;
  m.orientation = orientation;
  return m;
}

// Fails with the database's error, or with a missing row when no photo has this id. The inner join
// also drops a photo whose project row is gone.
Result<PhotoRow> photo_row(db::Database& db, std::int64_t photo_id) {
  auto row = db.read([&](db::Connection& c) {
    return db::read_first(
        c,
        "SELECT p.path, p.extension, p.width, p.height, p.orientation, pr.uuid FROM photos p "
        "JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        [](db::RowReader& r) {
          // Out-of-range sizes become unknown instead of wrapping in the cast: -1 and 4294967296
          // give none, 4294967295 is kept.
          auto small = [](std::optional<std::int64_t> v) -> std::optional<std::uint32_t> {
            if (!v || *v < 0 || *v > UINT32_MAX) return std::nullopt;
            return static_cast<std::uint32_t>(*v);
          };
          std::string path, extension, uuid;
          std::optional<std::int64_t> width, height, stored_orientation;
          // The targets must stand in the order of the SELECT list; the uuid comes last there
          // although it belongs to the project.
          r.into(path, extension, width, height, stored_orientation, uuid);
          std::optional<std::uint16_t> orientation;
          // EXIF defines the orientations 1 to 8, so a stored 0 or 9 is treated as unknown.
          if (stored_orientation && *stored_orientation >= 1 && *stored_orientation <= 8)
            orientation = static_cast<std::uint16_t>(*stored_orientation);
          return PhotoRow{std::move(path), std::move(extension), small(width),
                          small(height),   orientation,          std::move(uuid)};
        },
        photo_id);
  });
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::missing_row());
  return std::move(**row);
}

std::uint64_t full_cache_limit() { return limit_bytes.load(std::memory_order_relaxed); }
void set_full_cache_limit(std::uint64_t bytes) { limit_bytes.store(bytes, std::memory_order_relaxed); }

std::vector<std::uint8_t> with_orientation(std::vector<std::uint8_t> bytes, std::uint16_t orientation) {
  // The size check has to come first, because the code below reads bytes[3].
  if (bytes.size() <= 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return bytes;
  // The length field 0x0022 is 34, the 36 bytes of the array less the two-byte marker, so the two
  // must change together. The orientation is stored high byte first.
  const std::uint8_t segment[36] = {0xFF,
                                    0xE1,
                                    0x00,
                                    0x22,
                                    'E',
                                    'x',
                                    'i',
                                    'f',
                                    0x00,
                                    0x00,
                                    'M',
                                    'M',
                                    0x00,
                                    0x2A,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x08,
                                    0x00,
                                    0x01,
                                    0x01,
                                    0x12,
                                    0x00,
                                    0x03,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x01,
                                    static_cast<std::uint8_t>(orientation >> 8),
                                    static_cast<std::uint8_t>(orientation & 0xFF),
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00};
  std::size_t at = 2;
  // A segment's length counts its own two bytes but not the marker, so the segment ends at 4 plus
  // the length: a length of 16 gives offset 20. The min keeps the insertion point inside a file
  // cut short.
  if (bytes[2] == 0xFF && bytes[3] == 0xE0 && bytes.size() > 5) {
    at = std::min<std::size_t>(4 + (static_cast<std::size_t>(bytes[4]) << 8 | bytes[5]), bytes.size());
  }
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::begin(segment), std::end(segment));
  return bytes;
}

// An empty optional means that the caller should render instead. An error is returned only when
// the chosen JPEG cannot be read from the source; a failed listing counts as having none.
Result<std::optional<std::vector<std::uint8_t>>> full_size_embedded(const bfx_formats::ByteSource& source,
                                                                    const FileKind& kind, const PhotoRow& row) {
  using None = std::optional<std::vector<std::uint8_t>>;
  auto listed = bfx_formats::embedded_jpegs(source, kind);
  if (!listed || listed->empty()) return None();
  const bfx_formats::EmbeddedPreview* best = nullptr;
  for (const auto& p : *listed) {
    // Areas are compared in 64 bits so that large sizes do not wrap. With equal areas the later
    // entry wins.
    if (!best ||
        static_cast<std::uint64_t>(p.width) * p.height >= static_cast<std::uint64_t>(best->width) * best->height) {
      best = &p;
    }
  }
  if (!row.width || !row.height) return None();
  // Long edge is compared with long edge and short with short, so a 4000 x 6000 catalog size still
  // matches a 5472 x 3648 embedded picture stored unturned.
  const float catalog_long = static_cast<float>(std::max(*row.width, *row.height));
  const float catalog_short = static_cast<float>(std::min(*row.width, *row.height));
  const float embedded_long = static_cast<float>(std::max(best->width, best->height));
  const float embedded_short = static_cast<float>(std::min(best->width, best->height));
  // For a 6000 x 4000 photo the edges must reach 5400 and 3600: 5472 x 3648 passes, 5300 x 3648
  // does not.
  if (0.9f * catalog_long > embedded_long || 0.9f * catalog_short > embedded_short) return None();
  auto bytes = source.read_at(best->offset, static_cast<std::size_t>(best->length));
  if (!bytes) return fail(CoreError::decode(bytes.error().to_string()));
  const std::uint16_t wanted = row.orientation.value_or(1);
  const auto info = bfx_formats::jpeg::info(*bytes);
  // A JPEG that declares its own orientation is used only when the catalog agrees, an unknown
  // catalog value counting as 1. Otherwise the viewer would turn it differently from the rest of
  // the catalog.
  if (info && info->orientation) {
    if (*info->orientation == wanted) return None(std::move(*bytes));
    return None();
  }
  // Without a declared orientation, 1 needs no tag; every other value is written into the JPEG so
  // that the viewer turns it.
  if (wanted == 1) return None(std::move(*bytes));
  return None(with_orientation(std::move(*bytes), wanted));
}

void trim_full_cache(const cache::ProjectCache& cache) {
  const std::uint64_t limit = full_cache_limit();
  auto entries = cache.full_cache_entries();
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  // A cache exactly at the limit is left alone.
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(), [](const cache::FullCacheEntry& a, const cache::FullCacheEntry& b) {
    return a.last_used_ms < b.last_used_ms;
  });
  // Going below the limit leaves room, so that the next write does not start another trim at once.
  // Dividing first cannot overflow but rounds down: 500 gives 375, 11 gives 6.
  const std::uint64_t target = limit / 4 * 3;
  for (const auto& e : entries) {
    if (total <= target) break;
    std::error_code ec;
    // Only a deletion that succeeded lowers the total; after any other outcome the loop goes on to
    // the next oldest file.
    if (fs::remove(e.path, ec) && !ec) total -= e.size;
  }
}

void trim_full_caches(const fs::path& cache_dir) {
  for (const auto& [uuid, folder] : storage::project_dirs(cache_dir)) trim_full_cache(cache::ProjectCache(folder));
}

Result<std::vector<std::uint8_t>> render(const PhotoRow& row, const FileKind& kind) {
  auto decoded = imaging::decode::decode_for_display(row.path, kind, row.hint(), imaging::decode::kFullResolution);
  if (!decoded) return fail(decoded.error());
  return imaging::encode::encode_jpeg(decoded->picture, 92);
}

Result<imaging::decode::DecodedPicture> decode_original(db::Database& db, std::int64_t photo_id,
                                                        std::uint32_t max_edge) {
  auto row = photo_row(db, photo_id);
  if (!row) return fail(row.error());
  const FileKind kind = kind_and_source(*row).first;  // the source is closed again here
  auto decoded = imaging::decode::decode_for_display(row->path, kind, row->hint(), max_edge);
  if (!decoded) return fail(decoded.error());
  if (!decoded->full_size && row->width && row->height) decoded->full_size = imaging::Size{*row->width, *row->height};
  return decoded;
}

Result<FullPicture> full_resolution(db::Database& db, const fs::path& projects_dir, std::int64_t photo_id,
                                    const Renderer& renderer) {
  auto row = photo_row(db, photo_id);
  if (!row) return fail(row.error());
  const cache::ProjectCache cache(projects_dir / row->uuid);
  // Clips are settled before the original is looked at, so a poster is served even when the clip's
  // file is gone. No poster is made here; it has to be in the preview cache already.
  if (import::is_video_extension(row->extension)) {
    const fs::path poster = cache.path(cache::CacheKind::Preview, photo_id);
    if (::access(poster.c_str(), F_OK) == 0) return FullPicture{FullPicture::Kind::File, "image/jpeg", poster, {}};
    return fail(CoreError::not_found("poster"));
  }
  struct stat st {};
  // This check comes before the cache, so a cached picture is not served once its original is
  // gone.
  if (::stat(row->path.c_str(), &st) != 0) return fail(CoreError::io_errno(row->path, ENOENT));

  auto [kind, source] = kind_and_source(*row);
  switch (kind.type) {
    case FileKind::Type::Jpeg:
      return FullPicture{FullPicture::Kind::File, "image/jpeg", row->path, {}};
    case FileKind::Type::Png:
      return FullPicture{FullPicture::Kind::File, "image/png", row->path, {}};
    case FileKind::Type::Webp:
      return FullPicture{FullPicture::Kind::File, "image/webp", row->path, {}};
    default:
      break;
  }
  const fs::path cached = cache.path(cache::CacheKind::Full, photo_id);
  // This first look needs no slot, so cached pictures do not wait behind running renders.
  if (fresh(cached, row->path, false)) return serve_cached(cached);

  // The slot is held until the function returns, on the failure paths too, and its destructor
  // gives it back.
  const RenderSlot slot = RenderSlot::acquire();
  // Another request may have rendered it while this one waited.
  if (fresh(cached, row->path, true)) return serve_cached(cached);
  std::optional<std::vector<std::uint8_t>> jpeg;
  if (kind.is_raw() && source) {
    auto embedded = full_size_embedded(*source, kind, *row);
    if (!embedded) return fail(embedded.error());
    jpeg = std::move(*embedded);
  }
  if (!jpeg) {
    auto rendered = renderer(*row, kind);
    if (!rendered) return fail(rendered.error());
    jpeg = std::move(*rendered);
  }
  // The picture is written before the trim so that its size counts towards the total. The reply
  // carries the bytes from memory and does not depend on the file surviving the trim.
  auto written = cache.write(cache::CacheKind::Full, photo_id, *jpeg);
  if (!written) return fail(written.error());
  trim_full_cache(cache);
  return FullPicture{FullPicture::Kind::Bytes, "image/jpeg", {}, std::move(*jpeg)};
}

// There are three outcomes: an error when the photo row cannot be read, an empty optional for a
// photo that is not RAW, and the filled value.
Result<std::optional<RawOriginal>> raw_original(db::Database& db, std::int64_t photo_id) {
  auto row = photo_row(db, photo_id);
  if (!row) return fail(row.error());
  const auto kind = bfx_formats::kind_from_extension(row->extension);
  if (!kind || !kind->is_raw()) return std::optional<RawOriginal>();
  return std::optional<RawOriginal>(RawOriginal{row->path, kind->raw, row->hint()});
}

std::optional<std::int64_t> mtime(const fs::path& path) {
  const auto t = mtime_of(path);
  if (!t) return std::nullopt;
  return util::system_time_ms(*t);
}

std::optional<std::int64_t> original_mtime(db::Database& db, std::int64_t photo_id) {
  auto row = photo_row(db, photo_id);
  if (!row) return std::nullopt;
  return mtime(row->path);
}

// A row that cannot be read and a file without a readable time both give none; callers cannot tell
// the two apart.
std::optional<std::pair<std::int64_t, std::int64_t>> original_mtime_ns(db::Database& db, std::int64_t photo_id) {
  auto row = photo_row(db, photo_id);
  if (!row) return std::nullopt;
  const auto t = mtime_of(row->path);
  if (!t) return std::nullopt;
  return std::make_pair(static_cast<std::int64_t>(t->tv_sec), static_cast<std::int64_t>(t->tv_nsec));
}

}  // namespace bfx_core::media
