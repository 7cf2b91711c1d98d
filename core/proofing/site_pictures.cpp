// The site's pictures and clips: a shown photo's watermarked web copy
// (sent from memory, the file or a fresh render) and a clip's viewing copy.
#include <fmt/format.h>

#include "core/db/row.hpp"
#include "core/export/jpeg.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/site_caches.hpp"
#include "core/util/file.hpp"

namespace bfx_core::proofing::server {

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;
using lan::Request;
using lan::Response;

// A web copy bigger than this on disk is not ours: rendered again instead.
constexpr std::size_t kCopyCap = std::size_t{64} << 20;

}  // namespace

fs::path Site::copy_path(const Shared& g, std::int64_t photo, std::int64_t thumb_rev, std::uint32_t edge) const {
  return parts_.web_copies / fmt::format("{}-{}", g.id, watermark_key(g.watermark)) /
         fmt::format("{}-{}-{}.jpg", photo, thumb_rev, edge);
}

Response Site::photo(const Shared& g, std::int64_t photo, std::uint32_t edge) const {
  return this->photo(g, photo, edge, parts_.db->generation());
}

Response Site::photo(const Shared& g, std::int64_t photo, std::uint32_t edge, std::uint64_t generation) const {
  // In the gallery and not withheld (as `contains` asks), with its revision, in one read.
  static const std::string kShownSql =
      "SELECT p.thumb_rev FROM proof_photos pp JOIN photos p ON p.id = pp.photo_id WHERE pp.gallery_id = ?1 AND "
      "pp.photo_id = ?2 AND NOT " +
      privacy::withheld_sql("pp.photo_id");
  const PhotoKey key{g.id, photo, edge};
  // Held, not copied: a path's copy costs allocations on every request.
  auto kept_path = kept_->copies.find(key, generation);
  if (!kept_path) {
    auto read = parts_.db->read([&](db::Connection& c) {
      return db::read_first(
          c, kShownSql, [](db::RowReader& r) { return r.next<std::int64_t>(); }, g.id, photo);
    });
    if (!read) return not_found();
    // The gallery's row is read under the same generation, so its watermark names the folder until a change.
    kept_path = std::make_shared<const std::optional<fs::path>>(
        *read ? std::optional<fs::path>(copy_path(g, photo, **read, edge)) : std::nullopt);
    kept_->copies.keep(key, kept_path, generation);
  }
  if (!*kept_path) return not_found();
  const fs::path& path = **kept_path;
  auto finish = [](lan::Body body) {
    Response r;
    r.status = 200;
    r.content_type = "image/jpeg";
    r.body = std::move(body);
    r.header("Cache-Control", "private, max-age=3600");
    r.header("Content-Disposition", "inline");
    return r;
  };
  // The cache is the program's own: a link in it was planted, and is never
  // followed. The copy is sent from the descriptor opened here, so what is
  // sent is the file this check passed; a copy put in its place meanwhile
  // (by a rename) waits for the next request.
  if (auto kept = kept_->files.find(path)) return finish(std::move(*kept));
  if (auto opened = kept_->opened.find(path)) return finish(std::move(*opened));
  if (auto cached = util::open_regular_at_offsets(path, util::Links::Refuse)) {
    if (cached->size > 0 && cached->size <= KeptFiles::kMaxFileBytes) {
      if (auto kept = kept_->files.read_and_keep(path, cached->fd)) return finish(std::move(*kept));
    }
    if (cached->size > 0 && cached->size <= kCopyCap) {
      auto file = std::make_shared<const util::UniqueFd>(std::move(cached->fd));
      kept_->opened.keep(path, file);
      return finish(lan::OpenFileBody{std::move(file), 0, cached->size});
    }
  }
  auto jpeg = exports::jpeg::render_for_web(*parts_.db, parts_.projects, photo, edge, gallery_watermark(g.watermark),
                                            parts_.luts);
  if (!jpeg) {
    log::warn(kProofLog, "client gallery: could not render a photo", {{"photo", photo}, {"error", jpeg.error()}});
    return not_found();
  }
  std::string bytes(jpeg->begin(), jpeg->end());
  // A copy that cannot be stored costs the next request a render, nothing more.
  (void)util::write_file(path, bytes, {.durability = util::Durability::Cached});
  return finish(std::move(bytes));
}

Response Site::clip(const Shared& g, std::int64_t photo, const Request& request) const {
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside || !parts_.clips) return not_found();
  // A still asked for as a clip would queue a copy that can never be made.
  auto is_clip = parts_.db->read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT format = 'video' FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
        photo);
  });
  if (!is_clip || !*is_clip || **is_clip == 0) return not_found();
  auto uuid = project_uuid(photo);
  if (!uuid || !*uuid) return not_found();
  auto copy = parts_.clips->viewing_copy(parts_.db, parts_.projects, **uuid, photo, gallery_watermark(g.watermark));
  if (!copy) return not_found();
  if (!*copy) return Response::text(503, "Preparing").header("Retry-After", "3");
  Response r = Response::file_range(**copy, "video/mp4", request.header("range"));
  r.header("Cache-Control", "private, max-age=3600");
  return r;
}

}  // namespace bfx_core::proofing::server
