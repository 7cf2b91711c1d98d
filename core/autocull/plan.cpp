/*
 * Previews the auto-cull proposals, writes them to the catalog, and reads back the reasons for
 * marks that still stand. Preview and apply both run compute and share is_change, so they agree on
 * what a change is. Apply takes no earlier plan: it computes again on the writer's connection,
 * then updates selections and auto_decisions together. The listing of reasons later relies on
 * those two tables holding the same decision.
 */
#include "core/autocull/plan.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace bfx_core::autocull {

namespace {
using Decision = catalog::photos::Decision;
}  // namespace

json::Json AutoCullReasonCount::to_json() const { return json_table().write(*this); }

json::Json AutoCullPlan::to_json() const { return json_table().write(*this); }

// Review and Skip have no stored form and give nothing, so a caller may dereference the result
// only for Pick or Reject.
std::optional<std::int64_t> stored_value(AutoCullOutcome outcome) {
  if (outcome == AutoCullOutcome::Pick) return Decision(Decision::Pick).stored_code();
  if (outcome == AutoCullOutcome::Reject) return Decision(Decision::Reject).stored_code();
  return std::nullopt;
}

// Review and Skip are not changes, and neither is a Pick for a photo already picked. Apply leaves
// such photos untouched and writes no reason for them.
bool is_change(const Photo& photo, AutoCullOutcome outcome) {
  return (outcome == AutoCullOutcome::Pick && photo.decision != Decision::Pick) ||
         (outcome == AutoCullOutcome::Reject && photo.decision != Decision::Reject);
}

AutoCullPlan summarise(const Computed& computed) {
  AutoCullPlan plan;
  // Keyed by (outcome, code): the same code under two outcomes counts apart.
  struct Tally {
    // Borrowed from the proposals in `computed`, which outlive this map.
    const CullReason* reason;
    std::vector<std::int64_t> photos;
  };
  std::map<std::pair<AutoCullOutcome, std::string>, Tally> counts;
  for (const Proposal& p : computed.proposals) {
    const Photo& photo = computed.catalog.photos[p.index];
    switch (p.outcome) {
      case AutoCullOutcome::Pick:
        plan.pick.push_back(photo.id);
        break;
      case AutoCullOutcome::Reject:
        plan.reject.push_back(photo.id);
        break;
      case AutoCullOutcome::Review:
        plan.review.push_back(photo.id);
        break;
      case AutoCullOutcome::Skip:
        plan.skipped.push_back(photo.id);
        break;
    }
    if (is_change(photo, p.outcome)) {
      ++plan.changes;
      // A star rating counts as earlier work even though apply leaves it in place: an unmarked
      // photo with 3 stars proposed for Pick raises both changes and overwrites.
      if (photo.decision != Decision::Unset || photo.rating > 0) ++plan.overwrites;
    }
    if (photo.pending) ++plan.analysis_pending;
    // An existing entry is left alone, so the wording shown for a code comes from the first
    // proposal that had it.
    auto [it, fresh] = counts.try_emplace({p.outcome, p.reason.code()}, Tally{&p.reason, {}});
    it->second.photos.push_back(photo.id);
  }
  plan.total = computed.proposals.size();
  for (const auto& [key, entry] : counts) {
    const std::uint64_t n = entry.photos.size();
    plan.reasons.push_back(AutoCullReasonCount{key.first, key.second, entry.reason->text(), n, entry.photos});
  }
  // Largest count first. Outcome and code settle ties, and since that pair is unique in the map,
  // the order is fully determined.
  std::stable_sort(plan.reasons.begin(), plan.reasons.end(), [](const auto& x, const auto& y) {
    if (x.count != y.count) return x.count > y.count;
    if (x.outcome != y.outcome) return x.outcome < y.outcome;
    return x.code < y.code;
  });
  return plan;
}

Result<AutoCullPlan> plan(db::Database& db, const catalog::photos::Library& library, std::int64_t project_id,
                          const std::optional<catalog::photos::PhotoQuery>& scope, const AutoCullRules& rules) {
  auto computed = db.read([&](db::Connection& c) { return compute(c, library, project_id, scope, rules); });
  if (!computed) return fail(computed.error());
  // Runs after the read callback has ended, which works because the computed result owns its data.
  return summarise(*computed);
}

Result<catalog::photos::SelectionChange> apply(db::Database& db, const catalog::photos::Library& library,
                                               std::int64_t project_id,
                                               const std::optional<catalog::photos::PhotoQuery>& scope,
                                               const AutoCullRules& rules) {
  // Refused before the writer is taken.
  if (auto valid = rules.validate(); !valid) return fail(valid.error());
  // The snapshot is read inside the same write callback that stores the marks, so marks changed
  // since a plan was shown are taken into account.
  return db.write([&](db::Connection& c) -> Result<catalog::photos::SelectionChange> {
    auto computed = compute(c, library, project_id, scope, rules);
    if (!computed) return fail(computed.error());
    const std::int64_t now = util::now_ms();
    catalog::photos::SelectionChange change;
    for (const Proposal& p : computed->proposals) {
      const Photo& photo = computed->catalog.photos[p.index];
      if (!is_change(photo, p.outcome)) continue;
      // is_change has let through only Pick and Reject, so a value is present.
      const std::int64_t value = *stored_value(p.outcome);
      auto updated =
          c.execute("UPDATE selections SET decision = ?2, updated_at = ?3 WHERE photo_id = ?1", photo.id, value, now);
      if (!updated) return fail(updated.error());
      // Holds the same decision as the row just updated; marked_reasons shows a reason only while
      // the two are equal.
      auto recorded =
          c.execute("INSERT OR REPLACE INTO auto_decisions (photo_id, decision, reason) VALUES (?1, ?2, ?3)", photo.id,
                    value, p.reason.code());
      if (!recorded) return fail(recorded.error());
      catalog::photos::SelectionState before{photo.id, photo.decision, photo.rating, photo.favorite, photo.color_label};
      // Copied before `before` is moved from below. Only the decision differs between the two
      // states; rating, favorite and color label carry over.
      catalog::photos::SelectionState after = before;
      after.decision = Decision::from_stored(value);
      change.before.push_back(std::move(before));
      change.after.push_back(std::move(after));
    }
    return change;
  });
}

json::Json MarkedReason::to_json() const { return json_table().write(*this); }

Result<std::vector<MarkedReason>> marked_reasons(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<std::vector<MarkedReason>> {
    // Only the photos whose mark is still the one auto-cull gave: an undo or
    // the photographer's own mark since then takes the reason away.
    auto rows = db::read_values<std::tuple<std::int64_t, std::int64_t, std::string>>(
        c,
        "SELECT ad.photo_id, ad.decision, ad.reason FROM auto_decisions ad JOIN photos p ON p.id = ad.photo_id "
        "JOIN selections s ON s.photo_id = ad.photo_id WHERE p.project_id = ?1 AND s.decision = ad.decision "
        "AND ad.reason IS NOT NULL ORDER BY ad.photo_id",
        project_id);
    if (!rows) return fail(rows.error());
    std::vector<MarkedReason> out;
    out.reserve(rows->size());
    for (const auto& [photo, decision, code] : *rows) {
      const auto reason = CullReason::parse(code);
      if (!reason) continue;  // written by a newer build: no words for it here
      // Maps the number back through stored_value, so reading and writing share one definition of
      // the codes. Skip here only stands for a number that is neither Pick nor Reject, and such a
      // row is dropped.
      const auto outcome = decision == *stored_value(AutoCullOutcome::Pick)     ? AutoCullOutcome::Pick
                           : decision == *stored_value(AutoCullOutcome::Reject) ? AutoCullOutcome::Reject
                                                                                : AutoCullOutcome::Skip;
      if (outcome == AutoCullOutcome::Skip) continue;
      out.push_back(MarkedReason{photo, outcome, code, reason->text()});
    }
    return out;
  });
}

}  // namespace bfx_core::autocull
