// The auto-cull computation: a snapshot of one project and, for every photo
// of the scope, a proposed outcome with its reason. It only reads, on the one
// connection it is given (a pooled reader, or the writer inside the apply's
// transaction), so a plan and an apply on an unchanged catalog agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/analysis/scoring.hpp"
#include "core/autocull/rules.hpp"
#include "core/catalog/marks.hpp"
#include "core/catalog/query.hpp"
#include "core/db/sqlite.hpp"

namespace bfx_core::autocull {

struct Photo {
  std::optional<double> score;                                                // the taste blend when taste has a weight
  std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> group;  // group id, rank
  std::optional<std::size_t> moment;
  std::optional<double> taste;
  std::vector<std::int64_t> vips;
  std::optional<std::string> color_label;
  std::int64_t id = 0;
  std::int64_t rating = 0;
  bool favorite = false;
  catalog::photos::Decision decision;
  std::int64_t flags = 0;
  bool not_analysed = false;
  bool pending = false;

  // A decision other than unset, or a star rating.
  bool decided() const { return decision != catalog::photos::Decision::Unset || rating >= 1; }
};

struct GroupRecord {
  std::string kind;
  std::optional<std::int64_t> best_photo_id;
  std::optional<std::int64_t> user_best_photo_id;
  bool reviewed = false;
};

struct Catalog {
  std::vector<Photo> photos;  // ascending id; a photo's position is its index
  std::unordered_map<std::int64_t, GroupRecord> groups;
  analysis::scoring::Weights weights;
};

struct Proposal {
  std::size_t index = 0;
  AutoCullOutcome outcome = AutoCullOutcome::Skip;
  CullReason reason;
};

struct Computed {
  Catalog catalog;
  std::vector<Proposal> proposals;  // one per photo of the scope, ascending id
};

// The one query of a project's photos with their marks, analysis, group,
// time and taste, in id order (?1 the project).
const std::string& photo_query();

// The score brought to the nearest whole number, halves away from zero.
double whole(double score);

// The flags that make a photo a technical reject under the rules and weights.
std::int64_t technical_mask(const AutoCullRules& rules, const analysis::scoring::Weights& weights);

// Validates the rules, reads the snapshot and decides; a scope is listed
// through `library`. A missing project is NotFound "project {id}".
Result<Computed> compute(db::Connection& c, const catalog::photos::Library& library, std::int64_t project_id,
                         const std::optional<catalog::photos::PhotoQuery>& scope, const AutoCullRules& rules);

// The decision passes over a snapshot already read (the scope not applied):
// one outcome per photo, in photo order.
std::vector<std::pair<AutoCullOutcome, CullReason>> decide(Catalog& catalog, const AutoCullRules& rules);

}  // namespace bfx_core::autocull
