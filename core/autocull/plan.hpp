// Auto-cull in two steps: a plan that counts what the computation proposes
// and why, made on a pooled reader; and the apply that writes the picks and
// rejects in one transaction, records them in auto_decisions and returns the
// before and after states for undo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/autocull/compute.hpp"
#include "core/catalog/marks.hpp"
#include "core/db/database.hpp"

namespace bfx_core::autocull {

struct AutoCullReasonCount {
  AutoCullOutcome outcome = AutoCullOutcome::Skip;
  std::string code;
  std::string text;  // in the language current when the plan was made
  std::uint64_t count = 0;
  // The photos the reason explains, so a screen can tell each photo its own.
  std::vector<std::int64_t> photo_ids;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto AutoCullReasonCount::json_table() {
  using C = AutoCullReasonCount;
  return json::table<C>("AutoCullReasonCount", json::field<AutoCullOutcomeWord>("outcome", &C::outcome),
                        json::field("code", &C::code), json::field("text", &C::text), json::field("count", &C::count),
                        json::field("photoIds", &C::photo_ids));
}

struct AutoCullPlan {
  std::uint64_t total = 0;
  std::vector<std::int64_t> pick, reject, review, skipped;
  std::vector<AutoCullReasonCount> reasons;  // count descending, then outcome, then code bytes
  std::uint64_t changes = 0;
  std::uint64_t overwrites = 0;
  std::uint64_t analysis_pending = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto AutoCullPlan::json_table() {
  using P = AutoCullPlan;
  using json::field;
  return json::table<P>("AutoCullPlan", field("total", &P::total), field("pick", &P::pick), field("reject", &P::reject),
                        field("review", &P::review), field("skipped", &P::skipped), field("reasons", &P::reasons),
                        field("changes", &P::changes), field("overwrites", &P::overwrites),
                        field("analysisPending", &P::analysis_pending));
}

// A photo auto-cull marked and still carries that mark, with the reason it
// was given, in the current language.
struct MarkedReason {
  std::int64_t photo_id = 0;
  AutoCullOutcome outcome = AutoCullOutcome::Pick;
  std::string code;
  std::string text;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto MarkedReason::json_table() {
  using M = MarkedReason;
  return json::table<M>("MarkedReason", json::field("photoId", &M::photo_id),
                        json::field<AutoCullOutcomeWord>("outcome", &M::outcome), json::field("code", &M::code),
                        json::field("text", &M::text));
}

// The stored decision an outcome writes (4 pick, 1 reject); none for review and skip.
std::optional<std::int64_t> stored_value(AutoCullOutcome outcome);
// A pick or reject that differs from the photo's current decision.
bool is_change(const Photo& photo, AutoCullOutcome outcome);

// Summarises a computation's proposals.
AutoCullPlan summarise(const Computed& computed);

Result<AutoCullPlan> plan(db::Database& db, const catalog::photos::Library& library, std::int64_t project_id,
                          const std::optional<catalog::photos::PhotoQuery>& scope, const AutoCullRules& rules);
Result<catalog::photos::SelectionChange> apply(db::Database& db, const catalog::photos::Library& library,
                                               std::int64_t project_id,
                                               const std::optional<catalog::photos::PhotoQuery>& scope,
                                               const AutoCullRules& rules);
// The project's photos whose auto-cull mark stands, with their reasons, in photo order.
Result<std::vector<MarkedReason>> marked_reasons(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::autocull
