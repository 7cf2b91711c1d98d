// The group store: the records the interface sees, the views, the one-step
// culling action on a group, and the photographer's edits with their undo.
// Every write is one BEGIN IMMEDIATE transaction on the catalog writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/marks.hpp"
#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/similarity/cluster.hpp"
#include "core/similarity/rank.hpp"

namespace bfx_core::similarity::groups {

using similarity::GroupKind;

struct GroupMemberView {
  std::int64_t photo_id = 0;
  std::int64_t rank = 0;
  std::string role;
  std::optional<double> similarity;
  std::optional<std::string> reason;

  json::Json to_json() const;
  static std::expected<GroupMemberView, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto GroupMemberView::json_table() {
  using M = GroupMemberView;
  using json::field;
  using json::required;
  return json::table<M>("GroupMemberView", required("photoId", &M::photo_id), required("rank", &M::rank),
                        required<json::As<grouping::MemberRoleWord>>("role", &M::role),
                        field("similarity", &M::similarity), field("reason", &M::reason));
}

struct GroupSummary {
  std::int64_t id = 0;
  std::int64_t label = 0;
  std::string kind;
  std::string origin;
  std::int64_t size = 0;
  std::optional<std::int64_t> best_photo_id;
  std::optional<std::int64_t> recommended_photo_id;
  std::optional<std::int64_t> user_best_photo_id;
  std::optional<double> confidence;
  bool reviewed = false;
  std::optional<std::int64_t> first_capture;
  std::vector<GroupMemberView> members;  // reasons as sentences

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto GroupSummary::json_table() {
  using S = GroupSummary;
  using json::field;
  return json::table<S>(
      "GroupSummary", field("id", &S::id), field("label", &S::label), field<json::As<GroupKindWord>>("kind", &S::kind),
      field("origin", &S::origin).ts(R"("auto" | "manual")"), field("size", &S::size),
      field("bestPhotoId", &S::best_photo_id), field("recommendedPhotoId", &S::recommended_photo_id),
      field("userBestPhotoId", &S::user_best_photo_id), field("confidence", &S::confidence),
      field("reviewed", &S::reviewed), field("firstCapture", &S::first_capture), field("members", &S::members));
}

struct GroupSnapshot {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t label = 0;
  std::string kind;
  std::string origin;
  std::optional<std::int64_t> best_photo_id;
  std::optional<std::int64_t> user_best_photo_id;
  std::optional<double> confidence;
  bool reviewed = false;
  std::int64_t created_at = 0;
  std::vector<GroupMemberView> members;  // reasons as stored codes

  json::Json to_json() const;
  static std::expected<GroupSnapshot, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto GroupSnapshot::json_table() {
  using S = GroupSnapshot;
  using json::field;
  using json::required;
  return json::table<S>("GroupSnapshot", required("id", &S::id), required("projectId", &S::project_id),
                        required("label", &S::label), required<json::As<GroupKindWord>>("kind", &S::kind),
                        required("origin", &S::origin).ts(R"("auto" | "manual")"),
                        field("bestPhotoId", &S::best_photo_id), field("userBestPhotoId", &S::user_best_photo_id),
                        field("confidence", &S::confidence), required("reviewed", &S::reviewed),
                        required("createdAt", &S::created_at), required("members", &S::members));
}

struct GroupAction {
  // Tagged by `type`, as the window declares it.
  static constexpr std::string_view ts_name = "GroupAction";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return R"({ type: "keepBest" } | { type: "keepTop"; n: number } | { type: "pickAll" } | { type: "rejectOthers" })";
  }
  enum Type : std::uint8_t { KeepBest, KeepTop, PickAll, RejectOthers };
  Type type = KeepBest;
  std::uint32_t n = 0;  // KeepTop only

  static std::expected<GroupAction, std::string> from_json(const json::Json& value);
};

// The kinds a list filter names: "duplicates" exact and visual, "similar"
// burst and near, anything else all four.
std::vector<GroupKind> kinds_for_filter(std::string_view filter);

// Members by rank with the stored reason codes.
Result<std::vector<GroupMemberView>> load_members(db::Connection& c, std::int64_t group_id);
// NotFound "group {id}".
Result<GroupSummary> get(db::Database& db, std::int64_t group_id);
// The project's groups of those kinds, by label.
Result<std::vector<GroupSummary>> list(db::Database& db, std::int64_t project_id, std::span<const GroupKind> kinds);
Result<std::optional<std::int64_t>> group_of_photo(db::Database& db, std::int64_t photo_id);
Status set_reviewed(db::Database& db, std::int64_t group_id, bool reviewed);
// The decisions in one write, then the group marked reviewed in a second.
Result<catalog::photos::SelectionChange> apply_action(db::Database& db, std::int64_t group_id,
                                                      const GroupAction& action);

// InvalidInput "photo {p} is not in group {g}" for a photo that is not a member.
Status set_user_best(db::Database& db, std::int64_t group_id, std::int64_t photo_id);
// NotFound "photo {p} in group {g}"; the photo is opted out of grouping.
// Gives the group as it was, which `restore` with `replace_same` puts back.
Result<GroupSnapshot> remove_member(db::Database& db, std::int64_t group_id, std::int64_t photo_id);
// NotFound "group {g}"; every member is opted out.
Result<GroupSnapshot> ungroup(db::Database& db, std::int64_t group_id);
// The snapshot's group back with its id and member rows, opt-outs cleared.
// InvalidInput "photo {id} is not in this project" for a member of another
// project; a Database error when the group exists again or a photo is gone.
// With `replace_same`, the group of the snapshot's id is first taken away
// when it is the same group (an undo of `remove_member`).
Status restore(db::Database& db, const GroupSnapshot& snapshot, bool replace_same = false);
// A manual "near" group of the distinct photos (a repeat keeps its later
// place); InvalidInput "a group needs at least two photos" with fewer than
// two, "photo {id} is not in this project" for a foreign or missing photo.
Result<std::int64_t> create_manual(db::Database& db, std::int64_t project_id,
                                   const std::vector<std::int64_t>& photo_ids);
// Clears every opt-out of the project; gives how many photos changed.
Result<std::int64_t> reset_opt_outs(db::Database& db, std::int64_t project_id);
// Ranks every group of the project again in one transaction.
Status rerank_project(db::Database& db, std::int64_t project_id);

// The photo query's group sections ("groups" and "duplicates" in group label
// and rank order, "best") and its "groupId" key, over the members (gm) and
// groups (g); "best" also reads the analysis rows (a).
std::vector<catalog::photos::LibraryFilter> library_filters();

}  // namespace bfx_core::similarity::groups
