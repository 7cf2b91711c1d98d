/*
 * Finds which photos shown in posts are withheld from sharing, and why. For each post, the pages
 * come from the store, the distinct photos they show are gathered in page order, and one lookup
 * gives a reason for the withheld ones. The list of findings is per post, while the two totals
 * count photos across all the posts.
 */
#include "core/posts/privacy.hpp"

#include <map>
#include <set>

#include "core/db/row.hpp"
#include "core/posts/store.hpp"
#include "core/privacy/withheld.hpp"

namespace bfx_core::posts::exports {

json::Json PostPrivacy::to_json() const { return json_table().write(*this); }

// photo id → reason for the withheld ones among `ids` of the project.
Result<std::map<std::int64_t, std::string>> withheld_reasons(db::Database& db, std::int64_t project_id,
                                                             const std::vector<std::int64_t>& ids) {
  return db.read([&](db::Connection& c) -> Result<std::map<std::int64_t, std::string>> {
    std::map<std::int64_t, std::string> out;
    // The ids go into the statement in chunks to bound its bound parameters: 1,200 ids in chunks
    // of 500 make runs of 500, 500 and 200. An empty list runs no statement.
    for (std::size_t start = 0; start < ids.size(); start += privacy::kIdChunk) {
      const std::size_t count = std::min(privacy::kIdChunk, ids.size() - start);
      std::string sql = "SELECT p.id, " + privacy::marked_sql("p.id") + ", " + privacy::waiting_sql("p.id") +
                        " FROM photos p WHERE p.project_id = ? AND p.id IN (";
      for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
      sql += ')';
      auto stmt = c.prepare(sql);
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, project_id);
      // Parameter 1 is the project, so the ids start at 2.
      for (std::size_t i = 0; i < count; ++i) stmt->bind(static_cast<int>(i + 2), ids[start + i]);
      auto walked = db::for_each(*stmt, [&](db::RowReader& r) {
        std::int64_t id = 0;
        bool marked = false, waiting = false;
        r.into(id, marked, waiting);
        if (!r.ok()) return;
        // The marked reason wins when both hold.
        if (marked) {
          out[id] = "marked";
        } else if (waiting) {
          out[id] = "waiting";
        }
      });
      if (!walked) return fail(walked.error());
    }
    return out;
  });
}

Result<PostPrivacy> privacy(db::Database& db, const assets::Assets& assets, const std::vector<std::int64_t>& post_ids) {
  PostPrivacy out;
  std::set<std::int64_t> marked, waiting;
  for (const std::int64_t id : post_ids) {
    auto post = store::get(db, assets, id);
    if (!post) return fail(post.error());
    std::vector<std::int64_t> shown;
    std::set<std::int64_t> seen;
    for (const Template& page : post->pages) {
      for (const std::int64_t photo : page.library_photo_ids(true)) {
        // `seen` belongs to one post: a photo repeated on its pages is listed once, at its first
        // place, but is listed again for another post.
        if (seen.insert(photo).second) shown.push_back(photo);
      }
    }
    auto withheld = withheld_reasons(db, post->project_id, shown);
    if (!withheld) return fail(withheld.error());
    for (const std::int64_t photo : shown) {
      const auto at = withheld->find(photo);
      if (at == withheld->end()) continue;
      out.photos.push_back({id, photo, at->second});
      (at->second == "marked" ? marked : waiting).insert(photo);
    }
  }
  // One marked photo shown in two posts gives two entries in `photos` but adds 1 here.
  out.marked = static_cast<std::int64_t>(marked.size());
  out.waiting = static_cast<std::int64_t>(waiting.size());
  return out;
}

}  // namespace bfx_core::posts::exports
