// The tray of a post and the posting plan of a project.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/i18n.hpp"
#include "core/posts/store.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts::store {
namespace fs = std::filesystem;

namespace {

// SQLite's default limit of bound parameters is far above this; smaller
// statements keep each one cheap to prepare.
constexpr std::size_t kInChunk = 500;

// Replaces the tray so that positions run from 0 without gaps. The lists passed in hold no photo
// twice, because both callers build them from the current tray and ids already freed of
// duplicates.
Status rewrite_tray(Connection& c, std::int64_t post_id, const std::vector<std::int64_t>& ids) {
  if (auto ok = c.execute("DELETE FROM post_photos WHERE post_id = ?1", post_id); !ok) return fail(ok.error());
  std::int64_t position = 0;
  for (const std::int64_t id : ids) {
    auto ok =
        c.execute("INSERT INTO post_photos (post_id, photo_id, position) VALUES (?1, ?2, ?3)", post_id, id, position++);
    if (!ok) return fail(ok.error());
  }
  return {};
}

Status touch(Connection& c, std::int64_t post_id) {
  auto ok = c.execute("UPDATE posts SET updated_at = ?2 WHERE id = ?1", post_id, util::now_ms());
  if (!ok) return fail(ok.error());
  return {};
}

// Turns the general not-found error into the one naming the design. remove_photos calls it just
// for that check.
Result<std::int64_t> project_of_post(Connection& c, std::int64_t post_id) {
  auto id = db::read_value<std::int64_t>(c, "SELECT project_id FROM posts WHERE id = ?1", post_id);
  if (!id && id.error().is(ErrorKind::NotFound)) return fail(missing(post_id));
  return id;
}

}  // namespace

// photo_id settles the order of rows that share a position, so that repeated reads agree.
Result<std::vector<std::int64_t>> tray(Connection& c, std::int64_t post_id) {
  return db::read_values<std::int64_t>(
      c, "SELECT photo_id FROM post_photos WHERE post_id = ?1 ORDER BY position, photo_id", post_id);
}

// Maps photo ids to their projects. An id with no photo is absent from the map, which is how
// callers notice deleted photos. The list is taken by value because it is sorted here.
Result<std::map<std::int64_t, std::int64_t>> projects_of(Connection& c, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  // Without duplicates a statement carries no id twice; 1201 distinct ids make chunks of 500, 500
  // and 201.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<std::int64_t, std::int64_t> out;
  for (std::size_t start = 0; start < ids.size(); start += kInChunk) {
    const std::size_t count = std::min(kInChunk, ids.size() - start);
    std::string sql = "SELECT id, project_id FROM photos WHERE id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
    sql += ')';
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    // SQLite counts parameters from 1.
    for (std::size_t i = 0; i < count; ++i) stmt->bind(static_cast<int>(i + 1), ids[start + i]);
    auto rows = db::read_rows(*stmt, [](db::RowReader& r) { return r.next<std::pair<std::int64_t, std::int64_t>>(); });
    if (!rows) return fail(rows.error());
    out.insert(rows->begin(), rows->end());
  }
  return out;
}

// Finds photos of any project stored under this path, as given or with links resolved. If the file
// does not exist, canonical fails and the path is looked up only as given.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> photos_at(Database& db, const fs::path& path) {
  std::vector<std::string> candidates{util::to_valid_utf8(path.string())};
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (!ec) {
    std::string text = util::to_valid_utf8(canonical.string());
    if (text != candidates[0]) candidates.push_back(std::move(text));
  }
  return db.read([&](Connection& c) -> Result<std::vector<std::pair<std::int64_t, std::int64_t>>> {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const std::string& candidate : candidates) {
      auto rows = db::read_values<std::pair<std::int64_t, std::int64_t>>(
          c, "SELECT id, project_id FROM photos WHERE path = ?1 ORDER BY id", candidate);
      if (!rows) return fail(rows.error());
      for (const auto& pair : *rows) {
        if (std::find(out.begin(), out.end(), pair) == out.end()) out.push_back(pair);
      }
    }
    return out;
  });
}

// Makes pages show only photos of the project. In strict mode a photo of another project is an
// error. A deleted photo is not in the owners map, so it is cleared quietly in both modes. With
// photo 7 in another project and 8 deleted, strict fails on 7, while the lenient mode clears both.
Status check_photos(Connection& c, std::int64_t project_id, std::vector<Template>& pages, bool strict) {
  auto owners = projects_of(c, shown_photos(pages));
  if (!owners) return fail(owners.error());
  const auto usable = [&](std::int64_t id) {
    const auto at = owners->find(id);
    return at != owners->end() && at->second == project_id;
  };
  // Runs before the clearing loop, so a refusal leaves the pages as they were.
  if (strict) {
    for (const auto& [id, project] : *owners) {
      if (project != project_id) {
        return fail(CoreError::invalid_input(
            i18n::tr("a page shows a photo of another project; a design only shows its project's photos",
                     "sebuah halaman menampilkan foto dari proyek lain; design hanya menampilkan foto proyeknya")));
      }
    }
  }
  for (Template& page : pages) {
    for (booth::tpl::Layer& layer : page.layers) {
      auto* place = std::get_if<booth::tpl::PhotoSlot>(&layer.element);
      if (place && place->photo && !usable(place->photo->id)) {
        // The crop belongs to the photo and means nothing in an empty place.
        place->photo.reset();
        place->crop.reset();
      }
    }
    // A backdrop consists of its photo, so it goes as a whole.
    if (page.backdrop && !usable(page.backdrop->photo.id)) page.backdrop.reset();
  }
  return {};
}

// Appends those ids that belong to the project and are not yet in the tray, and returns them.
// Existing rows keep their positions, and the post's updated_at is not renewed here.
Result<std::vector<std::int64_t>> join_tray(Connection& c, std::int64_t post_id, std::int64_t project_id,
                                            const std::vector<std::int64_t>& ids) {
  auto current = tray(c, post_id);
  if (!current) return fail(current.error());
  auto owners = projects_of(c, ids);
  if (!owners) return fail(owners.error());
  // COALESCE gives -1 for an empty tray, so the first photo gets position 0. The maximum is used
  // rather than the count because positions can have gaps.
  auto next = db::read_value<std::int64_t>(
      c, "SELECT COALESCE(MAX(position), -1) + 1 FROM post_photos WHERE post_id = ?1", post_id);
  if (!next) return fail(next.error());
  std::unordered_set<std::int64_t> in_tray(current->begin(), current->end());
  std::vector<std::int64_t> added;
  std::int64_t position = *next;
  for (const std::int64_t id : ids) {
    const auto owner = owners->find(id);
    if (owner == owners->end() || owner->second != project_id || in_tray.contains(id)) continue;
    auto ok =
        c.execute("INSERT INTO post_photos (post_id, photo_id, position) VALUES (?1, ?2, ?3)", post_id, id, position++);
    if (!ok) return fail(ok.error());
    // Recorded at once, so a second mention of the id in the same list is skipped.
    in_tray.insert(id);
    added.push_back(id);
  }
  return added;
}

// Adds photos at the end or, with an index, at that place, moving those already in the tray. The
// index counts in the tray without the given ids: for tray 5, 6, 7 and ids 7, 9 at index 0 the
// result is 7, 9, 5, 6. The returned list is just the new ones, here 9.
Result<std::vector<std::int64_t>> add_photos(Database& db, std::int64_t post_id, const std::vector<std::int64_t>& ids,
                                             std::optional<std::size_t> index) {
  return db.write([&](Connection& c) -> Result<std::vector<std::int64_t>> {
    auto project = project_of_post(c, post_id);
    if (!project) return fail(project.error());
    auto owners = projects_of(c, ids);
    if (!owners) return fail(owners.error());
    std::vector<std::int64_t> valid;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
      const auto owner = owners->find(id);
      // The insert stands last in the condition, so seen takes in ids of this project alone and
      // ends up holding the same ids as valid. The moving step below relies on that.
      if (owner == owners->end() || owner->second != *project || !seen.insert(id).second) continue;
      valid.push_back(id);
    }
    auto current = tray(c, post_id);
    if (!current) return fail(current.error());
    const std::unordered_set<std::int64_t> before(current->begin(), current->end());
    std::vector<std::int64_t> added;
    for (const std::int64_t id : valid) {
      if (!before.contains(id)) added.push_back(id);
    }
    std::vector<std::int64_t> next;
    if (!index) {
      // Without an index, photos already in the tray keep their places.
      next = *current;
      next.insert(next.end(), added.begin(), added.end());
    } else {
      for (const std::int64_t id : *current) {
        if (!seen.contains(id)) next.push_back(id);
      }
      // An index past the end means the end.
      const std::size_t at = std::min(*index, next.size());
      next.insert(next.begin() + static_cast<std::ptrdiff_t>(at), valid.begin(), valid.end());
    }
    if (auto ok = rewrite_tray(c, post_id, next); !ok) return fail(ok.error());
    if (auto ok = touch(c, post_id); !ok) return fail(ok.error());
    return added;
  });
}

Result<std::vector<std::int64_t>> remove_photos(Database& db, std::int64_t post_id,
                                                const std::vector<std::int64_t>& ids) {
  return db.write([&](Connection& c) -> Result<std::vector<std::int64_t>> {
    if (auto project = project_of_post(c, post_id); !project) return fail(project.error());
    auto current = tray(c, post_id);
    if (!current) return fail(current.error());
    const std::unordered_set<std::int64_t> gone(ids.begin(), ids.end());
    std::vector<std::int64_t> removed, kept;
    for (const std::int64_t id : *current) (gone.contains(id) ? removed : kept).push_back(id);
    // Nothing to remove leaves both the rows and updated_at untouched.
    if (removed.empty()) return removed;
    if (auto ok = rewrite_tray(c, post_id, kept); !ok) return fail(ok.error());
    if (auto ok = touch(c, post_id); !ok) return fail(ok.error());
    return removed;
  });
}

// Replaces the project's posting plan and returns the previous one, which can be passed back in to
// restore it. An empty list clears the plan.
Result<std::vector<std::int64_t>> set_feed_order(Database& db, std::int64_t project_id,
                                                 const std::vector<std::int64_t>& post_ids) {
  return db.write([&](Connection& c) -> Result<std::vector<std::int64_t>> {
    auto posts = db::read_values<std::int64_t>(c, "SELECT id FROM posts WHERE project_id = ?1", project_id);
    if (!posts) return fail(posts.error());
    const std::unordered_set<std::int64_t> own(posts->begin(), posts->end());
    // The ids are checked before the first update, so an unknown or foreign post is refused with
    // the old plan in place.
    for (const std::int64_t id : post_ids) {
      if (!own.contains(id)) return fail(missing(id));
    }
    // Has to be read before the next statement wipes it.
    auto previous = db::read_values<std::int64_t>(
        c, "SELECT id FROM posts WHERE project_id = ?1 AND feed_order IS NOT NULL ORDER BY feed_order, id", project_id);
    if (!previous) return fail(previous.error());
    if (auto ok = c.execute("UPDATE posts SET feed_order = NULL WHERE project_id = ?1", project_id); !ok) {
      return fail(ok.error());
    }
    std::unordered_set<std::int64_t> seen;
    std::int64_t place = 0;
    for (const std::int64_t id : post_ids) {
      // Skipped before place++ runs, so a repeated id leaves no gap in the numbering.
      if (!seen.insert(id).second) continue;
      if (auto ok = c.execute("UPDATE posts SET feed_order = ?2 WHERE id = ?1", id, place++); !ok) {
        return fail(ok.error());
      }
    }
    return std::move(*previous);
  });
}

}  // namespace bfx_core::posts::store
