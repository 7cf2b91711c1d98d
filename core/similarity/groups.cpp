/*
 * Reads photo groups from the catalog, turns a group into pick and reject decisions, and applies
 * hand edits that can be undone. A read fetches the group's row first, then completes it with its
 * members and one best photo. remove_member, restore and create_manual change member rows first
 * and then pass the groups that lost photos to tidy, which must run last because it counts the
 * rows as they stand. remove_member and ungroup return the snapshot that restore takes. They set
 * group_opt_out on the photos they free, and restore clears it again.
 */
#include "core/similarity/groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/catalog/analysis.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/similarity/rank.hpp"
#include "core/util/time.hpp"

namespace bfx_core::similarity::groups {

using i18n::tr;
using json::Json;
namespace grouping = similarity::grouping;

namespace {

// The NotFound kind matters as well as the text: remove_member tests for it to tell a missing
// group from a failed read.
CoreError group_not_found(std::int64_t id) {
  return CoreError::not_found(tr(fmt::format("group {}", id), fmt::format("grup {}", id)));
}

CoreError not_in_project(std::int64_t id) {
  return CoreError::invalid_input(
      tr(fmt::format("photo {} is not in this project", id), fmt::format("foto {} tidak ada di proyek ini", id)));
}

// Ends without a WHERE so that get and list can each append their own, using the alias g. The
// column order must match the into call in read_summary. The min skips photos without a capture
// time and is NULL when no member has one.
constexpr const char* kSummarySelect =
    "SELECT g.id, g.label, g.kind, g.origin, g.best_photo_id, g.user_best_photo_id, g.confidence, g.reviewed, "
    "(SELECT min(p.capture_time) FROM group_members gm JOIN photos p ON p.id = gm.photo_id WHERE gm.group_id = g.id) "
    "FROM similarity_groups g";

// One row of the summary statement; the members and the best photo come after.
GroupSummary read_summary(db::RowReader& r) {
  // The stored best_photo_id column goes into recommended_photo_id. The summary's own
  // best_photo_id, its size and its members stay at their defaults until complete fills them.
  GroupSummary s;
  r.into(s.id, s.label, s.kind, s.origin, s.recommended_photo_id, s.user_best_photo_id, s.confidence, s.reviewed,
         s.first_capture);
  return s;
}

// The summary's members (reasons as sentences), size and best photo.
Status complete(db::Connection& c, GroupSummary& s) {
  // Fills what the summary row can't hold. Needs s.id and both stored best ids already read, so it
  // runs after read_summary.
  auto members = load_members(c, s.id);
  if (!members) return fail(members.error());
  for (GroupMemberView& m : *members) {
    if (!m.reason) continue;
    // A reason that does not parse keeps its stored text instead of failing the whole read.
    if (auto reason = grouping::Reason::parse(*m.reason)) m.reason = reason->text();
  }
  s.members = std::move(*members);
  s.size = static_cast<std::int64_t>(s.members.size());
  // The photographer's choice wins, then the stored recommendation, then the first member by rank.
  // With user best 8 and recommendation 5 the result is 8; with neither set and members ranked 3,
  // 9 it is 3. It stays empty only when there is no stored best and no member, which apply_action
  // reports as an error.
  if (s.user_best_photo_id) {
    s.best_photo_id = s.user_best_photo_id;
  } else if (s.recommended_photo_id) {
    s.best_photo_id = s.recommended_photo_id;
  } else if (!s.members.empty()) {
    s.best_photo_id = s.members.front().photo_id;
  }
  return {};
}

// The project of a photo; none for a photo that is gone.
Result<std::optional<std::int64_t>> project_of(db::Connection& c, std::int64_t photo_id) {
  // An empty optional means no such photo. The callers treat that differently: restore lets it
  // pass on to the member insert, while create_manual refuses it.
  return db::read_first(
      c, "SELECT project_id FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
      photo_id);
}

// The groups of the project that lost a photo to an edit and now need the
// shape every group keeps: fewer than two members and the group goes (its
// last photo free again); otherwise it becomes manual, forgets a user best
// that left, and is ranked again.
Status tidy(db::Connection& tx, const std::set<std::int64_t>& groups) {
  // Expects the member rows to be gone already. A group of three that lost one counts 2 and is
  // kept as manual; a group of two that lost one counts 1 and is deleted.
  for (std::int64_t g : groups) {
    auto count = db::read_value<std::int64_t>(tx, "SELECT count(*) FROM group_members WHERE group_id = ?1", g);
    if (!count) return fail(count.error());
    if (*count < 2) {
      if (auto ok = tx.execute("DELETE FROM similarity_groups WHERE id = ?1", g); !ok) return fail(ok.error());
      continue;
    }
    // Manual origin keeps the edited group out of the next regroup, which replaces only automatic
    // groups. The CASE keeps a user best that is still a member and clears one that has left, and
    // it must do so before the ranking below reads the group.
    auto ok = tx.execute(
        "UPDATE similarity_groups SET origin = 'manual', user_best_photo_id = CASE WHEN user_best_photo_id IN "
        "(SELECT photo_id FROM group_members WHERE group_id = ?1) THEN user_best_photo_id ELSE NULL END WHERE id = ?1",
        g);
    if (!ok) return fail(ok.error());
    if (auto ranked = grouping::rerank_group(tx, g); !ranked) return ranked;
  }
  return {};
}

// The group that holds the photo now, if any.
Result<std::optional<std::int64_t>> holder(db::Connection& tx, std::int64_t photo_id) {
  // Reading one row is enough because restore and create_manual delete a photo's old member row
  // before inserting the new one.
  return db::read_first(
      tx, "SELECT group_id FROM group_members WHERE photo_id = ?1",
      [](db::RowReader& r) { return r.next<std::int64_t>(); }, photo_id);
}

}  // namespace

Json GroupMemberView::to_json() const { return json_table().write(*this); }

std::expected<GroupMemberView, std::string> GroupMemberView::from_json(const Json& value) {
  return json_table().read(value);
}

Json GroupSummary::to_json() const { return json_table().write(*this); }

Json GroupSnapshot::to_json() const { return json_table().write(*this); }

std::expected<GroupSnapshot, std::string> GroupSnapshot::from_json(const Json& value) {
  return json_table().read(value);
}

// Parses by hand because the action is a tagged union: the tag is checked first, and only keepTop
// goes on to read a further field. For the other tags n stays 0 and extra fields are ignored.
std::expected<GroupAction, std::string> GroupAction::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected a GroupAction object");
  auto type = value.find("type");
  if (type == value.end()) return std::unexpected("missing field `type`");
  if (!type->is_string()) return std::unexpected("invalid type for `type`, expected a string");
  const std::string tag = type->get<std::string>();
  GroupAction a;
  if (tag == "keepBest") {
    a.type = KeepBest;
  } else if (tag == "keepTop") {
    a.type = KeepTop;
    json::RecordReader r(value, "GroupAction", json::RecordReader::Form::ObjectOnly);
    r.required("n", a.n);
    // A missing or badly typed n surfaces here, as finish reports what the required call recorded.
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  } else if (tag == "pickAll" || tag == "keepAll") {
    // Two accepted spellings for one action; keepAll has no enum value of its own.
    a.type = PickAll;
  } else if (tag == "rejectOthers") {
    a.type = RejectOthers;
  } else {
    return std::unexpected("unknown variant `" + tag +
                           "`, expected one of `keepBest`, `keepTop`, `keepAll`, `pickAll`, `rejectOthers`");
  }
  return a;
}

// library_filters makes the same split in SQL text for its "duplicates" and "groups" sections, so
// a new kind has to be added in both places.
std::vector<GroupKind> kinds_for_filter(std::string_view filter) {
  if (filter == "duplicates") return {GroupKind::Exact, GroupKind::Visual};
  if (filter == "similar") return {GroupKind::Burst, GroupKind::Near};
  return {GroupKind::Exact, GroupKind::Visual, GroupKind::Burst, GroupKind::Near};
}

Result<std::vector<GroupMemberView>> load_members(db::Connection& c, std::int64_t group_id) {
  // The rank order is relied on elsewhere: complete falls back to the first row as best, and
  // apply_action counts its top photos from the front. It takes a connection, not the database, so
  // that snapshot_of can call it inside a write transaction.
  return db::read_all(
      c, "SELECT photo_id, rank, role, similarity, reason FROM group_members WHERE group_id = ?1 ORDER BY rank",
      db::columns(&GroupMemberView::photo_id, &GroupMemberView::rank, &GroupMemberView::role,
                  &GroupMemberView::similarity, &GroupMemberView::reason),
      group_id);
}

Result<GroupSummary> get(db::Database& db, std::int64_t group_id) {
  return db.read([&](db::Connection& c) -> Result<GroupSummary> {
    // Two layers come back: the outer result is a database failure, the inner optional an id
    // without a row. Only the second becomes NotFound.
    auto found = db::read_first(c, std::string(kSummarySelect) + " WHERE g.id = ?1", read_summary, group_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(group_not_found(group_id));
    if (auto ok = complete(c, **found); !ok) return fail(ok.error());
    return std::move(**found);
  });
}

Result<std::vector<GroupSummary>> list(db::Database& db, std::int64_t project_id, std::span<const GroupKind> kinds) {
  // The kind names are the fixed words of GroupKind, never caller text; they
  // are bound all the same.
  std::string sql = std::string(kSummarySelect) + " WHERE g.project_id = ?1 AND g.kind IN (";
  // Placeholders start at ?2 because ?1 is the project. Two kinds give "?2, ?3", and the bind loop
  // below uses the same i + 2.
  for (std::size_t i = 0; i < kinds.size(); ++i) sql += fmt::format("{}?{}", i ? ", " : "", i + 2);
  sql += ") ORDER BY g.label";
  return db.read([&](db::Connection& c) -> Result<std::vector<GroupSummary>> {
    // No kinds means no groups, answered before the statement with its empty IN list is prepared.
    if (kinds.empty()) return std::vector<GroupSummary>{};
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    for (std::size_t i = 0; i < kinds.size(); ++i) stmt->bind(static_cast<int>(i + 2), similarity::kind_name(kinds[i]));
    // All rows are read before complete runs its member query for each group on the same
    // connection.
    auto out = db::read_rows(*stmt, read_summary);
    if (!out) return fail(out.error());
    for (GroupSummary& summary : *out) {
      if (auto ok = complete(c, summary); !ok) return fail(ok.error());
    }
    return std::move(*out);
  });
}

Result<std::optional<std::int64_t>> group_of_photo(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) { return holder(c, photo_id); });
}

Status set_reviewed(db::Database& db, std::int64_t group_id, bool reviewed) {
  return db.write([&](db::Connection& tx) -> Status {
    // An id without a row updates nothing and still succeeds; this call does not check that the
    // group exists.
    auto ok = tx.execute("UPDATE similarity_groups SET reviewed = ?2 WHERE id = ?1", group_id, reviewed);
    if (!ok) return fail(ok.error());
    return {};
  });
}

Result<catalog::photos::SelectionChange> apply_action(db::Database& db, std::int64_t group_id,
                                                      const GroupAction& action) {
  // Reads the group in a step of its own, before the write. The decisions below are worked out
  // from this copy of the members and not from the rows at the time of writing.
  auto group = get(db, group_id);
  if (!group) return fail(group.error());
  if (!group->best_photo_id) {
    return fail(CoreError::invalid_input(tr("group has no members", "grup tidak memiliki anggota")));
  }
  const std::int64_t best = *group->best_photo_id;
  std::vector<std::int64_t> order;
  order.reserve(group->members.size());
  for (const auto& m : group->members) order.push_back(m.photo_id);
  // Moves the best photo to the front and keeps the others in rank order. With order 4, 9, 2 and
  // best 2 the result is 2, 4, 9, so KeepTop with n = 2 picks 2 and 4 and rejects 9. Without this
  // a user best of low rank could be rejected by KeepTop.
  if (auto it = std::find(order.begin(), order.end(), best); it != order.end()) std::rotate(order.begin(), it, it + 1);

  std::vector<std::pair<std::int64_t, catalog::photos::Decision>> pairs;
  // An n of 0 counts as 1, so KeepTop always picks at least the front photo. An n beyond the
  // group's size picks every member.
  const std::size_t top = std::max<std::size_t>(action.n, 1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int64_t id = order[i];
    switch (action.type) {
      case GroupAction::KeepBest:
        pairs.emplace_back(id, id == best ? catalog::photos::Decision::Pick : catalog::photos::Decision::Reject);
        break;
      case GroupAction::KeepTop:
        pairs.emplace_back(id, i < top ? catalog::photos::Decision::Pick : catalog::photos::Decision::Reject);
        break;
      case GroupAction::PickAll:
        pairs.emplace_back(id, catalog::photos::Decision::Pick);
        break;
      case GroupAction::RejectOthers:
        // The best photo gets no pair at all, so whatever decision it already has stays. KeepBest
        // differs in that it also picks it.
        if (id != best) pairs.emplace_back(id, catalog::photos::Decision::Reject);
        break;
    }
  }
  auto change = catalog::photos::set_decisions(db, pairs);
  if (!change) return fail(change.error());
  // Runs only after the decisions have succeeded, so a group whose decisions failed is not marked
  // reviewed.
  if (auto ok = set_reviewed(db, group_id, true); !ok) return fail(ok.error());
  return std::move(*change);
}

Status set_user_best(db::Database& db, std::int64_t group_id, std::int64_t photo_id) {
  return db.write([&](db::Connection& tx) -> Status {
    auto member = holder(tx, photo_id);
    if (!member) return fail(member.error());
    // Compares an optional with a plain id: an empty optional never equals group_id, so a photo in
    // no group is refused along with one held by another group.
    if (*member != group_id) {
      return fail(CoreError::invalid_input(tr(fmt::format("photo {} is not in group {}", photo_id, group_id),
                                              fmt::format("foto {} tidak ada di grup {}", photo_id, group_id))));
    }
    auto ok = tx.execute("UPDATE similarity_groups SET user_best_photo_id = ?2 WHERE id = ?1", group_id, photo_id);
    if (!ok) return fail(ok.error());
    // Ranks in the same transaction, so the new choice and the ranking made from it are written
    // together.
    return grouping::rerank_group(tx, group_id);
  });
}

namespace {

// The group's row and members as they stand, for an undo.
Result<GroupSnapshot> snapshot_of(db::Connection& tx, std::int64_t group_id) {
  // Keeps the stored columns and reason codes untouched, unlike get, which resolves a best photo
  // and turns reasons into sentences. restore writes these values straight back, so they must not
  // be converted here.
  auto found = db::read_first(
      tx,
      "SELECT id, project_id, label, kind, origin, best_photo_id, user_best_photo_id, confidence, reviewed, "
      "created_at FROM similarity_groups WHERE id = ?1",
      db::columns(&GroupSnapshot::id, &GroupSnapshot::project_id, &GroupSnapshot::label, &GroupSnapshot::kind,
                  &GroupSnapshot::origin, &GroupSnapshot::best_photo_id, &GroupSnapshot::user_best_photo_id,
                  &GroupSnapshot::confidence, &GroupSnapshot::reviewed, &GroupSnapshot::created_at),
      group_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(group_not_found(group_id));
  GroupSnapshot& s = **found;
  auto members = load_members(tx, group_id);
  if (!members) return fail(members.error());
  s.members = std::move(*members);
  return std::move(s);
}

}  // namespace

Result<GroupSnapshot> remove_member(db::Database& db, std::int64_t group_id, std::int64_t photo_id) {
  return db.write([&](db::Connection& tx) -> Result<GroupSnapshot> {
    // Taken before the delete, because tidy may later remove the group, turn it manual or change
    // its ranks, and the undo needs the earlier state.
    auto was = snapshot_of(tx, group_id);
    // A missing group is a missing member to the caller, as before.
    if (!was && !was.error().is(ErrorKind::NotFound)) return fail(was.error());
    auto gone = tx.execute("DELETE FROM group_members WHERE group_id = ?1 AND photo_id = ?2", group_id, photo_id);
    if (!gone) return fail(gone.error());
    if (*gone == 0) {
      return fail(CoreError::not_found(tr(fmt::format("photo {} in group {}", photo_id, group_id),
                                          fmt::format("foto {} di grup {}", photo_id, group_id))));
    }
    // Opting the photo out keeps the next regroup from putting it straight back into a group.
    if (auto ok = tx.execute("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", photo_id); !ok)
      return fail(ok.error());
    if (!was) return fail(was.error());  // members without their group's row: not a state this store makes
    // The returned snapshot still holds the old origin and the removed member. Taking one photo
    // from an automatic group of three leaves a manual group of two in the catalog, while the
    // snapshot describes the automatic three.
    if (auto ok = tidy(tx, {group_id}); !ok) return fail(ok.error());
    return std::move(*was);
  });
}

Result<GroupSnapshot> ungroup(db::Database& db, std::int64_t group_id) {
  return db.write([&](db::Connection& tx) -> Result<GroupSnapshot> {
    // The member list has to be read before the group is deleted, as both the opt-outs below and
    // the undo work from it.
    auto found = snapshot_of(tx, group_id);
    if (!found) return fail(found.error());
    GroupSnapshot& s = *found;
    for (const auto& m : s.members) {
      if (auto ok = tx.execute("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", m.photo_id); !ok)
        return fail(ok.error());
    }
    if (auto ok = tx.execute("DELETE FROM similarity_groups WHERE id = ?1", group_id); !ok) return fail(ok.error());
    return std::move(s);
  });
}

Status restore(db::Database& db, const GroupSnapshot& s, bool replace_same) {
  return db.write([&](db::Connection& tx) -> Status {
    // The same group (its id, project, label and making time), changed since
    // the snapshot, gives way to it; any other holder of the id is refused below.
    if (replace_same) {
      // All four columns must match, so an id that now belongs to some other group does not cause
      // that group to be deleted. When nothing matches, the delete removes no rows and the insert
      // below decides.
      auto gone = tx.execute(
          "DELETE FROM similarity_groups WHERE id = ?1 AND project_id = ?2 AND label = ?3 AND created_at = ?4", s.id,
          s.project_id, s.label, s.created_at);
      if (!gone) return fail(gone.error());
    }
    // A member of another project would make a group that spans projects.
    for (const auto& m : s.members) {
      auto project = project_of(tx, m.photo_id);
      if (!project) return fail(project.error());
      // A photo deleted meanwhile fails below as the member insert's database error.
      if (*project && **project != s.project_id) return fail(not_in_project(m.photo_id));
    }
    // The id is inserted explicitly, so references to the group from before the edit are valid
    // again.
    auto inserted = tx.execute(
        "INSERT INTO similarity_groups (id, project_id, label, kind, origin, best_photo_id, user_best_photo_id, "
        "confidence, reviewed, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        s.id, s.project_id, s.label, s.kind, s.origin, s.best_photo_id, s.user_best_photo_id, s.confidence, s.reviewed,
        s.created_at);
    if (!inserted) return fail(inserted.error());
    // Groups that took in a snapshot member since the snapshot was made. A set, so a group that
    // loses several photos is tidied once, after all of them have left.
    std::set<std::int64_t> losers;
    for (const auto& m : s.members) {
      auto from = holder(tx, m.photo_id);
      if (!from) return fail(from.error());
      if (*from && **from != s.id) losers.insert(**from);
      if (auto ok = tx.execute("DELETE FROM group_members WHERE photo_id = ?1", m.photo_id); !ok)
        return fail(ok.error());
      // Rank, role and reason come back exactly as saved. The restored group is neither tidied nor
      // ranked again, so an automatic group returns as automatic.
      auto ok = tx.execute(
          "INSERT INTO group_members (group_id, photo_id, rank, role, similarity, reason) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6)",
          s.id, m.photo_id, m.rank, m.role, m.similarity, m.reason);
      if (!ok) return fail(ok.error());
      // Reverses the opt-out set by remove_member and ungroup, and makes it 0 for every member of
      // the snapshot.
      if (auto cleared = tx.execute("UPDATE photos SET group_opt_out = 0 WHERE id = ?1", m.photo_id); !cleared) {
        return fail(cleared.error());
      }
    }
    return tidy(tx, losers);
  });
}

Result<std::int64_t> create_manual(db::Database& db, std::int64_t project_id,
                                   const std::vector<std::int64_t>& photo_ids) {
  // Counts distinct ids, so a list of 7, 7 is one photo and is refused before a transaction is
  // opened.
  const std::set<std::int64_t> distinct(photo_ids.begin(), photo_ids.end());
  if (distinct.size() < 2) {
    return fail(
        CoreError::invalid_input(tr("a group needs at least two photos", "grup memerlukan setidaknya dua foto")));
  }
  return db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    // One above the highest label of the project, automatic groups included: 1 for a project
    // without groups, 13 when the highest is 12. Reading it inside the write transaction keeps
    // another writer from taking the same label in between.
    auto label = db::read_value<std::int64_t>(
        tx, "SELECT COALESCE(max(label), 0) + 1 FROM similarity_groups WHERE project_id = ?1", project_id);
    if (!label) return fail(label.error());
    auto inserted = tx.execute(
        "INSERT INTO similarity_groups (project_id, label, kind, origin, created_at) VALUES (?1, ?2, 'near', 'manual', "
        "?3)",
        project_id, *label, util::now_ms());
    if (!inserted) return fail(inserted.error());
    // Read straight after the group's insert, because the member inserts that follow would change
    // the last row id.
    const std::int64_t group_id = tx.last_insert_rowid();
    std::set<std::int64_t> losers;
    for (std::size_t i = 0; i < photo_ids.size(); ++i) {
      const std::int64_t id = photo_ids[i];
      auto project = project_of(tx, id);
      if (!project) return fail(project.error());
      // The optional is empty for a missing photo and so differs from project_id, which gives it
      // the same error as a photo of another project.
      if (*project != project_id) return fail(not_in_project(id));
      auto from = holder(tx, id);
      if (!from) return fail(from.error());
      // A repeated photo is already held by the new group and must not list that group as a loser.
      // For 5, 7, 5 the second 5 removes the row of rank 0 and is inserted again with rank 2.
      if (*from && **from != group_id) losers.insert(**from);
      if (auto ok = tx.execute("DELETE FROM group_members WHERE photo_id = ?1", id); !ok) return fail(ok.error());
      // The list position and the role 'similar' are starting values until rerank_group runs on
      // the finished group.
      auto ok = tx.execute("INSERT INTO group_members (group_id, photo_id, rank, role) VALUES (?1, ?2, ?3, 'similar')",
                           group_id, id, static_cast<std::int64_t>(i));
      if (!ok) return fail(ok.error());
    }
    if (auto ok = tidy(tx, losers); !ok) return fail(ok.error());
    if (auto ok = grouping::rerank_group(tx, group_id); !ok) return fail(ok.error());
    return group_id;
  });
}

Result<std::int64_t> reset_opt_outs(db::Database& db, std::int64_t project_id) {
  return db.write([&](db::Connection& tx) {
    // Testing for 1 makes the returned count the photos actually changed: with 3 of 200 opted out
    // it gives 3. No regrouping happens here.
    return tx.execute("UPDATE photos SET group_opt_out = 0 WHERE project_id = ?1 AND group_opt_out = 1", project_id);
  });
}

Status rerank_project(db::Database& db, std::int64_t project_id) {
  return db.write([&](db::Connection& tx) -> Status {
    // Collects all ids before the first rerank, so the loop does not read from a table that is
    // being updated. Manual and automatic groups are both included, and the first failure ends the
    // run.
    auto ids = db::read_values<std::int64_t>(tx, "SELECT id FROM similarity_groups WHERE project_id = ?1", project_id);
    if (!ids) return fail(ids.error());
    for (std::int64_t id : *ids) {
      if (auto ok = grouping::rerank_group(tx, id); !ok) return ok;
    }
    return {};
  });
}

std::vector<catalog::photos::LibraryFilter> library_filters() {
  // The last entry of a join names the join it depends on: g reads gm.group_id, so gm has to come
  // first. LEFT JOIN keeps ungrouped photos in the joined rows with NULL kinds, and the kind tests
  // below then drop them.
  const std::vector<catalog::photos::LibraryJoin> joins = {
      catalog::analysis::library_join(),
      {"gm", "LEFT JOIN group_members gm ON gm.photo_id = p.id", {}},
      {"g", "LEFT JOIN similarity_groups g ON g.id = gm.group_id", "gm"},
  };
  // A group's members stay together in label order, in their rank order, whatever the sort.
  const std::string in_groups = "g.label, gm.rank";
  return {
      catalog::photos::fixed_section("groups", "g.kind IN ('near', 'burst')", joins, in_groups),
      catalog::photos::fixed_section("duplicates", "g.kind IN ('exact', 'visual')", joins, in_groups),
      catalog::photos::fixed_section("best", catalog::photos::best_shot_rule(), joins),
      {catalog::photos::LibraryFilter::Kind::Key,
       "groupId",
       joins,
       [](const catalog::photos::FilterInput& in) -> Result<catalog::photos::FilterCondition> {
         // Precondition: the query carries a group id, as the optional is dereferenced without a
         // test.
         return catalog::photos::FilterCondition{"gm.group_id = ?", {*in.query.filter.group_id}};
       },
       {}},
  };
}

}  // namespace bfx_core::similarity::groups
