// What the window is told about an application's segmentation engine, and
// the making and loading of cut-outs on demand.
#include <array>
#include <mutex>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/render/render.hpp"
#include "core/util/file.hpp"

namespace bfx_core::posts::cutout {

namespace {

constexpr std::string_view kCutoutLog = "bfx_core::posts::cutout";

// Ids that share their low four bits share a lock: 5 and 21 both take locks[5], so they only wait
// for each other, while two calls for the same photo can't make it side by side. The cast to
// unsigned keeps the index in range for a negative id too: -1 gives 15.
std::mutex& making(std::int64_t photo_id) {
  static std::array<std::mutex, 16> locks;
  return locks[static_cast<std::uint64_t>(photo_id) & 15u];
}

// `ensure` takes this lock while it already holds the photo's lock from `making`. Keep that order,
// since taking them the other way round elsewhere could deadlock.
std::mutex& segmenting() {
  static std::mutex m;
  return m;
}

// With no engine at all, the same words as an engine that cannot work here.
std::string no_engine_reason() {
  return i18n::tr("Removing backgrounds is not available on this system.",
                  "Menghapus latar tidak tersedia di sistem ini.");
}

std::string not_made_yet() { return i18n::tr("its background has not been removed yet", "latarnya belum dihapus"); }

CutoutError failed(std::string message) { return {CutoutError::Kind::Failed, std::move(message)}; }

}  // namespace

json::Json CutoutSupport::to_json() const { return json_table().write(*this); }

// A note doesn't mean that nothing can be cut out: it is also set for a People engine. Whether
// cutting out works is told by `engine` alone, which is empty when there is no engine or when the
// engine gives a reason against itself.
CutoutSupport support(const Cutouts& cutouts) {
  const auto& engine = cutouts.segmenter();
  if (!engine) return {std::nullopt, no_engine_reason()};
  auto kind = engine->engine();
  if (!kind) return {std::nullopt, kind.error()};
  if (*kind == CutoutEngine::People) {
    return {CutoutEngine::People,
            i18n::tr("On this Mac only people can be cut out (macOS 14 Sonoma cuts out any subject).",
                     "Di Mac ini hanya orang yang dapat dipotong (macOS 14 Sonoma dapat memotong subjek apa pun).")};
  }
  return {CutoutEngine::Subjects, std::nullopt};
}

// The engine is asked anew on each call, so an answer that changes while the application runs is
// noticed. The returned pointer shares ownership, which keeps the engine alive for as long as the
// caller holds it.
std::expected<std::shared_ptr<const Segmenter>, std::string> usable(const Cutouts& cutouts) {
  const auto& engine = cutouts.segmenter();
  if (!engine) return std::unexpected(no_engine_reason());
  auto kind = engine->engine();
  if (!kind) return std::unexpected(kind.error());
  return engine;
}

std::optional<Stored> cached(const Cutouts& cutouts, const cache::ProjectCache& cache, std::int64_t photo_id,
                             std::int64_t rev, std::int64_t since_ms) {
  // With a working engine only the file under that engine's own stamp counts. A mask of the same
  // revision made by another engine is passed over, so `ensure` makes a new one.
  if (auto engine = usable(cutouts)) {
    Stored s{mask_stamp(rev, (*engine)->stamp()), {}};
    s.path = cache.mask_path(photo_id, s.stamp);
    if (fresh(s.path, since_ms)) return s;
    return std::nullopt;
  }
  // No engine works here: a mask made earlier, by any engine, still serves.
  const std::string prefix = "r" + std::to_string(rev) + ".";
  // The dot that ends the prefix keeps revisions apart: "r1." matches "r1.abc_m2" but not
  // "r12.abc_m2". The first match in the order `masks_of` gives is taken.
  for (auto& [stamp, path] : cache.masks_of(photo_id)) {
    if (stamp.starts_with(prefix) && fresh(path, since_ms)) return Stored{stamp, path};
  }
  return std::nullopt;
}

Result<CutoutStatus> status(const Cutouts& cutouts, db::Database& db, const std::filesystem::path& cache_root,
                            std::string_view project_uuid, std::int64_t photo_id) {
  auto now = current(db, project_uuid, photo_id);
  if (!now) return fail(now.error());
  const cache::ProjectCache cache(cache_root / project_uuid);
  // The stored file is looked for before the engine is asked, so a photo with a current mask is
  // ready even where no engine works.
  if (auto stored = cached(cutouts, cache, photo_id, now->rev, now->imported))
    return CutoutStatus::ready(now->rev, stored->stamp);
  auto engine = usable(cutouts);
  if (!engine) return CutoutStatus::unavailable(engine.error());
  // The key has to be built from the same four parts as in `ensure`, or the "no subject"
  // remembered there would not be found here. That memory is not on disk, so a new `Cutouts`
  // reports such a photo as pending again.
  const CutKey key{std::string(project_uuid), photo_id, now->imported, mask_stamp(now->rev, (*engine)->stamp())};
  if (cutouts.no_subject(key)) return CutoutStatus::no_subject(now->rev);
  return CutoutStatus::pending(now->rev);
}

CutoutStatus ensure(Cutouts& cutouts, db::Database& db, const develop::lut::Library& luts,
                    const std::filesystem::path& cache_root, std::string_view project_uuid, std::int64_t photo_id) {
  const cache::ProjectCache cache(cache_root / project_uuid);
  auto engine = usable(cutouts);
  if (!engine) {
    // Without an engine an earlier mask can still answer. A failed catalog read is not reported
    // here: the caller then gets the engine's reason.
    if (auto now = current(db, project_uuid, photo_id)) {
      if (auto stored = cached(cutouts, cache, photo_id, now->rev, now->imported)) {
        return CutoutStatus::ready(now->rev, stored->stamp);
      }
    }
    return CutoutStatus::unavailable(engine.error());
  }
  const Segmenter& segmenter = **engine;
  const std::string engine_stamp = segmenter.stamp();
  std::int64_t last_rev = 0;
  // The second round is for a photo that changed while its preview was being rendered: everything
  // is read again under the new revision. A second change ends in the failed status below the
  // loop, with the last revision seen.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto now = current(db, project_uuid, photo_id);
    if (!now) return CutoutStatus::failed(0, now.error().user_message());
    last_rev = now->rev;
    const CutKey key{std::string(project_uuid), photo_id, now->imported, mask_stamp(now->rev, engine_stamp)};
    const auto path = cache.mask_path(photo_id, key.stamp);
    // Asked three times per round: before any lock, so that finished photos cost no waiting, then
    // after each of the two locks, because the answer may have changed during the wait. It looks
    // at the mask file only, never at the edge file.
    auto settled = [&]() -> std::optional<CutoutStatus> {
      if (fresh(path, now->imported)) return CutoutStatus::ready(now->rev, key.stamp);
      if (cutouts.no_subject(key)) return CutoutStatus::no_subject(now->rev);
      return std::nullopt;
    };
    if (auto s = settled()) return *s;
    // Held to the end of the round, so `finish` also runs under it. The `continue` below releases
    // it before the next round locks again.
    std::lock_guard make(making(photo_id));
    // Another thread may have just made this very photo.
    if (auto s = settled()) return *s;
    auto picture = render::shown_bytes(db, luts, cache_root, project_uuid, cache::CacheKind::Preview, photo_id);
    if (!picture) return CutoutStatus::failed(now->rev, i18n::tr("no preview yet", "belum ada pratinjau"));
    // The preview may already show a newer state than `now`. Storing its mask under the older
    // stamp would bind the wrong pixels to that revision, so the revision and the import time must
    // both be unchanged. A failed read counts as a change.
    auto again = current(db, project_uuid, photo_id);
    if (!again || again->rev != now->rev || again->imported != now->imported) continue;
    std::expected<Mask, CutoutError> matte;
    {
      // The lock covers the engine call alone. Once the matte is there, another photo can be
      // segmented while `finish` refines this one.
      std::lock_guard engine_call(segmenting());
      if (auto s = settled()) return *s;
      matte = segmenter.mask(*picture);
    }
    if (matte) return finish(cutouts, cache, key, now->rev, *picture, *matte);
    switch (matte.error().kind) {
      case CutoutError::Kind::EngineUnavailable:
        return CutoutStatus::unavailable(matte.error().message);
      case CutoutError::Kind::NoSubject:
        // Remembered under the full key, so a new revision, import or engine stamp gets the engine
        // asked again. The other two errors are not remembered, and the next call tries once more.
        cutouts.remember_no_subject(key);
        return CutoutStatus::no_subject(now->rev);
      case CutoutError::Kind::Failed:
        log::warn(kCutoutLog, "background removal failed", {{"photo", photo_id}, {"message", matte.error().message}});
        return CutoutStatus::failed(now->rev, matte.error().message);
    }
  }
  return CutoutStatus::failed(last_rev, i18n::tr("the photo changed while its background was being removed",
                                                 "foto berubah saat latarnya sedang dihapus"));
}

// Settles the stamp first, then looks in memory, and reads the files only when the cut is not
// there. `rev` is used only when `make` is false; otherwise the stamp is that of the revision
// `ensure` found.
std::expected<std::shared_ptr<const Cut>, CutoutError> mask(Cutouts& cutouts, db::Database& db,
                                                            const develop::lut::Library& luts,
                                                            const std::filesystem::path& cache_root,
                                                            std::string_view project_uuid, std::int64_t photo_id,
                                                            std::int64_t rev, bool make) {
  const cache::ProjectCache cache(cache_root / project_uuid);
  auto now = current(db, project_uuid, photo_id);
  if (!now) return std::unexpected(failed(now.error().user_message()));
  std::string stamp;
  if (make) {
    const CutoutStatus s = ensure(cutouts, db, luts, cache_root, project_uuid, photo_id);
    switch (s.state) {
      case CutoutStatus::State::Ready:
        stamp = s.stamp;
        break;
      // `ensure` has no path that returns Pending; the case keeps the switch complete.
      case CutoutStatus::State::Pending:
        return std::unexpected(failed(not_made_yet()));
      case CutoutStatus::State::NoSubject:
        return std::unexpected(CutoutError{CutoutError::Kind::NoSubject, {}});
      case CutoutStatus::State::Unavailable:
        return std::unexpected(CutoutError{CutoutError::Kind::EngineUnavailable, s.reason});
      case CutoutStatus::State::Failed:
        return std::unexpected(failed(s.message));
    }
  } else {
    // The revision is the caller's, but the import time comes from the catalog, so a file older
    // than the photo's latest import is refused even if its revision matches.
    auto stored = cached(cutouts, cache, photo_id, rev, now->imported);
    if (!stored) return std::unexpected(failed(not_made_yet()));
    stamp = stored->stamp;
  }
  // Built from the stamp actually found, so a mask of another engine gets its own place in memory.
  // After a fresh `ensure` the cut is normally there already, because `finish` keeps it.
  const CutKey key{std::string(project_uuid), photo_id, now->imported, stamp};
  if (auto cut = cutouts.kept(key)) return cut;
  auto could_not_read = [](std::string_view why) {
    return failed(fmt::format("{} ({})", i18n::tr("the mask could not be read", "masker tidak dapat dibaca"), why));
  };
  auto bytes = read_cache_file(cache.mask_path(photo_id, stamp));
  if (!bytes) return std::unexpected(could_not_read(bytes.error().user_message()));
  auto grey = grey_of_png(*bytes);
  if (!grey) return std::unexpected(could_not_read(grey.error()));
  auto cut = std::make_shared<Cut>();
  cut->mask = std::move(*grey);
  // The edge picture is a refinement: without it the cut still works.
  if (auto edge_bytes = read_cache_file(cache.edge_path(photo_id, stamp))) {
    // A missing, undecodable or differently sized edge picture leaves `edge` empty instead of
    // failing. The sizes must agree because `finish` makes both pictures pixel for pixel alike.
    if (auto edge = rgba_of_png(*edge_bytes);
        edge && edge->width == cut->mask.width && edge->height == cut->mask.height) {
      cut->edge = std::move(*edge);
    }
  }
  std::shared_ptr<const Cut> shared = cut;
  cutouts.keep(key, shared);
  return shared;
}

}  // namespace bfx_core::posts::cutout
