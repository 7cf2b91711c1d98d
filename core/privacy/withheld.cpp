/*
 * Decides which photos are withheld by building SQL conditions and running them over id lists. The
 * small builders nest: the live conditions gain the frozen rows, and the two results are joined
 * into the full condition, so the id query and the count query apply the same rule. Both queries
 * first remove duplicate ids, then work in chunks within one read. The remaining functions count
 * and delete frozen rows and convert the reason to and from JSON.
 */
#include "core/privacy/withheld.hpp"

#include <algorithm>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/i18n.hpp"

namespace bfx_core::privacy {

namespace {

// Indexed by the enum's value in to_json, so the order must match HeldBack: 0 is marked, 1 is
// unrecognised.
constexpr std::string_view kHeldBackNames[] = {"marked", "unrecognised"};

std::optional<HeldBack> held_back_named(std::string_view name) {
  if (name == "marked") return HeldBack::Marked;
  if (name == "unrecognised") return HeldBack::Unrecognised;
  return std::nullopt;
}

// The id lists of these statements read as "+p.project_id = ? AND p.id IN
// (...)": the unary plus keeps SQLite from walking the whole project through
// its project index for every chunk; the ids are the narrow way in.

// Binds the project id, then the chunk's ids.
void bind_chunk(db::Statement& stmt, std::int64_t project_id, std::span<const std::int64_t> chunk) {
  // The plain ? marks are numbered in order of appearance, so the project must come before the id
  // list in the SQL: it is parameter 1 and chunk[0] is parameter 2. The spliced conditions must
  // add no parameters of their own.
  stmt.bind(1, project_id);
  for (std::size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 2), chunk[i]);
}

}  // namespace

json::Json to_json(HeldBack reason) { return std::string(kHeldBackNames[static_cast<int>(reason)]); }

std::expected<HeldBack, std::string> held_back_from_json(const json::Json& value) {
  if (value.is_string()) {
    if (auto named = held_back_named(value.get_ref<const std::string&>())) return *named;
    return std::unexpected(json::unknown_variant(value, kHeldBackNames));
  }
  // The size is tested first, so begin() is valid. {"marked":null} passes, while {"marked":1}
  // falls through to the error at the end.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    const json::Json key = value.begin().key();
    if (auto named = held_back_named(key.get_ref<const std::string&>())) return *named;
    return std::unexpected(json::unknown_variant(key, kHeldBackNames));
  }
  return std::unexpected(json::unknown_variant(value, kHeldBackNames));
}

json::Json WithheldCount::to_json() const { return json_table().write(*this); }

// The inner join drops faces that have no person, so an unassigned face never marks a photo. `c`
// goes into the text as it is and cannot be bound.
std::string marked_live_sql(std::string_view c) {
  std::string s = "EXISTS (SELECT 1 FROM photo_faces wf JOIN people wp ON wp.id = wf.person_id WHERE wf.photo_id = ";
  s += c;
  s += " AND wp.private = 1)";
  return s;
}

// The join on a private person of the same project is what switches the rule on: without one it
// yields no row and no photo waits.
std::string waiting_live_sql(std::string_view c) {
  std::string s =
      "EXISTS (SELECT 1 FROM photos wph JOIN people wq ON wq.project_id = wph.project_id AND wq.private = 1"
      "\n  WHERE wph.id = ";
  s += c;
  // A photo stops waiting once recognition is done, or when analysis is done and its list is
  // exactly '[]'. A NULL list or a missing analysis row matches nothing in the inner EXISTS, so
  // the photo keeps waiting. A failed analysis waits too, even with '[]'.
  s += db::stage_sql(
      " AND wph.face_state != {done}"
      "\n  AND NOT (wph.ai_state = {done} AND EXISTS (SELECT 1 FROM photo_analysis wa WHERE wa.photo_id = wph.id AND "
      "wa.faces_json = '[]')))");
  return s;
}

// The outer parentheses keep the OR together when a caller puts AND in front. The frozen part
// needs no live face, so it holds after the face rows are gone.
std::string marked_sql(std::string_view c) {
  std::string s = "(" + marked_live_sql(c) + " OR EXISTS (SELECT 1 FROM withheld_photos wh WHERE wh.photo_id = ";
  s += c;
  s += " AND wh.unrecognised = 0))";
  return s;
}

std::string waiting_sql(std::string_view c) {
  std::string s = "(" + waiting_live_sql(c) + " OR EXISTS (SELECT 1 FROM withheld_photos wu WHERE wu.photo_id = ";
  s += c;
  s += " AND wu.unrecognised = 1))";
  return s;
}

std::string withheld_sql(std::string_view c) { return "(" + marked_sql(c) + " OR " + waiting_sql(c) + ")"; }

std::vector<std::int64_t> distinct(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out(ids.begin(), ids.end());
  // Sorting comes first because unique drops only neighbouring repeats: {3, 1, 3} becomes {1, 3,
  // 3}, then {1, 3}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// For n = 0 the result is empty, which would leave IN () in the query; the callers here return
// early when they have no ids.
std::string placeholders(std::size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

Result<std::set<std::int64_t>> withheld_ids(db::Database& db, std::int64_t project_id,
                                            std::span<const std::int64_t> photo_ids) {
  const auto ids = distinct(photo_ids);
  std::set<std::int64_t> out;
  if (ids.empty()) return out;
  const std::string condition = withheld_sql("p.id");
  return db.read([&](db::Connection& c) -> Result<std::set<std::int64_t>> {
    // 1200 ids run as 500, 500 and 200. The SQL text depends on the chunk size alone, so full
    // chunks can share one cached statement.
    for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
      const auto chunk = std::span(ids).subspan(at, std::min(kIdChunk, ids.size() - at));
      auto stmt = c.prepare_cached("SELECT p.id FROM photos p WHERE +p.project_id = ? AND p.id IN (" +
                                   placeholders(chunk.size()) + ") AND " + condition);
      if (!stmt) return fail(stmt.error());
      bind_chunk(*stmt, project_id, chunk);
      auto read = db::for_each(*stmt, [&](db::RowReader& r) { out.insert(r.next<std::int64_t>()); });
      if (!read) return fail(read.error());
    }
    return out;
  });
}

Result<WithheldCount> withheld_count(db::Database& db, std::int64_t project_id,
                                     std::span<const std::int64_t> photo_ids) {
  const auto ids = distinct(photo_ids);
  WithheldCount total;
  if (ids.empty()) return total;
  const std::string select =
      "SELECT COALESCE(sum(marked), 0), COALESCE(sum(NOT marked AND waiting), 0) FROM (\n"
      "SELECT " +
      marked_sql("p.id") + " AS marked, " + waiting_sql("p.id") +
      " AS waiting FROM photos p WHERE +p.project_id = ? AND p.id IN (";
  return db.read([&](db::Connection& c) -> Result<WithheldCount> {
    for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
      const auto chunk = std::span(ids).subspan(at, std::min(kIdChunk, ids.size() - at));
      // The first parenthesis closes the id list, the second the inner SELECT opened in `select`.
      auto stmt = c.prepare_cached(select + placeholders(chunk.size()) + "))");
      if (!stmt) return fail(stmt.error());
      bind_chunk(*stmt, project_id, chunk);
      auto rows =
          db::read_rows(*stmt, [](db::RowReader& r) { return r.next<std::pair<std::int64_t, std::int64_t>>(); });
      if (!rows) return fail(rows.error());
      if (rows->empty()) return fail(CoreError::missing_row());
      // Chunk totals can simply be added, because after distinct() an id sits in exactly one
      // chunk.
      total.left_out += rows->front().first;
      total.waiting += rows->front().second;
    }
    return total;
  });
}

// Each comparison yields 1 or 0, so the sums count rows per reason. The project is reached through
// photos, since the query has no project column on the frozen rows to filter by.
Result<std::pair<std::int64_t, std::int64_t>> held_back_in(db::Connection& connection, std::int64_t project_id) {
  return db::read_value<std::pair<std::int64_t, std::int64_t>>(
      connection,
      "SELECT COALESCE(sum(w.unrecognised = 0), 0), COALESCE(sum(w.unrecognised = 1), 0) "
      "FROM withheld_photos w JOIN photos p ON p.id = w.photo_id WHERE p.project_id = ?1",
      project_id);
}

Result<std::int64_t> release(db::Database& db, std::int64_t project_id, HeldBack which) {
  return db.write([&](db::Connection& c) -> Result<std::int64_t> {
    // Checked in the same write as the delete. Without it a missing project would return 0, just
    // like an existing one with nothing to release.
    auto exists = c.query_all(
        "SELECT 1 FROM projects WHERE id = ?1", [](const db::Statement&) { return 1; }, project_id);
    if (!exists) return fail(exists.error());
    if (exists->empty()) return fail(not_found(project_id));
    // The numbered parameters follow the argument order, not the text: ?1 is the project, ?2 the
    // reason as 0 or 1.
    return c.execute(
        "DELETE FROM withheld_photos WHERE unrecognised = ?2 AND photo_id IN (SELECT id FROM photos WHERE project_id = "
        "?1)",
        project_id, std::int64_t{which == HeldBack::Unrecognised ? 1 : 0});
  });
}

CoreError not_found(std::int64_t project_id) {
  return CoreError::not_found(
      i18n::tr("project " + std::to_string(project_id), "proyek " + std::to_string(project_id)));
}

}  // namespace bfx_core::privacy
