// Regrouping one project: its groupable photos loaded with hashes, camera
// bodies, faces and one kind of embedding, clustered, and written over the
// project's automatic groups in one transaction that keeps the
// photographer's best shots, reviewed marks and manual groups.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/catalog/project_settings.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/similarity/cluster.hpp"

namespace bfx_core::similarity::grouping {

inline constexpr std::string_view kLearnedModel = "clip-vit-b32";
inline constexpr std::string_view kClassicModel = "classic-v1";

struct Loaded {
  std::vector<cluster::Item> items;  // ascending photo id
  // Photo id to (score, technical flags).
  std::unordered_map<std::int64_t, std::pair<std::optional<float>, std::int64_t>> scores;
  bool learned = false;
};

struct GroupingSummary {
  std::string feature;  // "learned" or "classical"
  std::map<std::string, std::int64_t> kinds;
  std::int64_t groups = 0;
  std::int64_t photos = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto GroupingSummary::json_table() {
  using S = GroupingSummary;
  return json::table<S>("GroupingSummary", json::field("feature", &S::feature).ts(R"("learned" | "classical")"),
                        json::field("kinds", &S::kinds), json::field("groups", &S::groups),
                        json::field("photos", &S::photos));
}

// The clustering parameters of a project's settings in one mode.
cluster::ClusterParams params_for(const catalog::project_settings::GroupingSettings& settings, bool learned);

// The four statements of the input load, on one read connection.
Result<Loaded> load(db::Connection& c, std::int64_t project_id);

// Replaces the project's automatic groups by the clusters inside the caller's
// write transaction. Fails with the error `input_changed()` names, changing
// nothing, when a clustered photo has meanwhile left the input (put into a
// manual group, opted out or deleted).
Status persist(db::Connection& tx, std::int64_t project_id, const Loaded& loaded,
               const std::vector<cluster::Cluster>& clusters, GroupingSummary& summary);
bool is_input_changed(const CoreError& error);

// Rebuilds every automatic group of the project. A regroup whose input kept
// changing under it (three tries) writes nothing, leaves grouping needed and
// succeeds with an empty summary.
Result<GroupingSummary> regroup(db::Database& db, std::int64_t project_id);

namespace detail {
// regroup with `before_write` run between the clustering and each write, so
// tests can commit an edit where a photographer's edit could land.
Result<GroupingSummary> regroup(db::Database& db, std::int64_t project_id, const std::function<void()>& before_write);
}  // namespace detail

}  // namespace bfx_core::similarity::grouping
