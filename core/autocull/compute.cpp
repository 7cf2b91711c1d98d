/*
 * Turns a project's stored scores, flags, groups and marks into one outcome and reason per photo,
 * videos left out. compute loads everything into a Catalog and hands it to decide, whose passes
 * share a vector with one slot per photo index. The group pass writes first, the singles pass
 * fills the slots still empty, and the moment and person passes may then raise a Review to a Pick.
 * That order matters, because the later passes count the picks made before them.
 */
#include "core/autocull/compute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/catalog/moments.hpp"
#include "core/catalog/project_settings.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"

namespace bfx_core::autocull {

namespace {

namespace photos = catalog::photos;
using Decision = photos::Decision;
using Kind = CullReason::Kind;
using Outcome = AutoCullOutcome;
using Slot = std::optional<std::pair<Outcome, CullReason>>;

}  // namespace

// The first computed column marks usable photos whose analysis has not run; the second also covers
// photos whose analysis is done but whose AI stage is still pending. A photo without a selections
// row is left out by the inner join, while missing analysis, group or taste rows only leave nulls
// (flags become 0). The id order gives the snapshot its ascending order.
const std::string& photo_query() {
  static const std::string text = db::stage_sql(
      "SELECT p.id, s.decision, s.rating, s.favorite, s.color_label, a.score, COALESCE(a.technical_flags, 0),\n"
      "  (p.status = 'ok' AND p.thumb_state IN ({pending}, {done}) AND p.analysis_state = {pending}),\n"
      "  (p.status = 'ok' AND p.thumb_state IN ({pending}, {done}) AND p.analysis_state != {failed} AND NOT (\n"
      "    p.analysis_state != {pending} AND p.ai_state != {pending}\n"
      "  )),\n"
      "  gm.group_id, gm.rank, COALESCE(p.capture_time, p.file_mtime), ta.score\n"
      "  FROM photos p\n"
      "  JOIN selections s ON s.photo_id = p.id\n"
      "  LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
      "  LEFT JOIN group_members gm ON gm.photo_id = p.id\n"
      "  LEFT JOIN photo_taste ta ON ta.photo_id = p.id\n"
      "  WHERE p.project_id = ?1 AND p.format != 'video'\n"
      "  ORDER BY p.id");
  return text;
}

namespace {

// One person can have several faces in a photo; DISTINCT reduces them to one row per photo and
// person.
constexpr std::string_view kVipQuery =
    "SELECT DISTINCT f.photo_id, f.person_id FROM photo_faces f JOIN people pe ON pe.id = f.person_id "
    "WHERE pe.project_id = ?1 AND pe.vip = 1 AND pe.origin != 'hidden'";

constexpr std::string_view kGroupQuery =
    "SELECT id, kind, best_photo_id, user_best_photo_id, reviewed FROM similarity_groups WHERE project_id = ?1";

// Review for a photo without a score: not analysed yet, or nothing measurable.
std::pair<Outcome, CullReason> no_score(const Photo& p) {
  return {Outcome::Review, CullReason::of(p.not_analysed ? Kind::ReviewNotAnalysed : Kind::ReviewNoScore)};
}

constexpr std::int64_t kDamaged = analysis::scoring::flags::kDamaged;

// A photo with a severe technical problem: rejected for the problems the mask
// names; a damaged file is never picked, so without the mask (or chosen by the
// photographer) it is left for review with the same reason.
Slot severe(const Photo& p, std::int64_t mask) {
  // The reason carries only the flags the mask names, so a flag the rules ignore is not given as a
  // cause.
  if (p.flags & mask) return {{Outcome::Reject, CullReason::technical(p.flags & mask)}};
  if (p.flags & kDamaged) return {{Outcome::Review, CullReason::technical(p.flags & kDamaged)}};
  return std::nullopt;
}

// Needs a score; callers test for one first. Rounding comes before the comparison, so 69.5 meets a
// threshold of 70 and 69.4 does not.
bool at_least(const Photo& p, std::uint32_t threshold) { return whole(*p.score) >= static_cast<double>(threshold); }

// The photographer's best shot of a group is picked, unless its file is
// damaged: that is left to the photographer with its reason.
Slot chosen_best(const Photo& p) {
  if (p.flags & kDamaged) return {{Outcome::Review, CullReason::technical(p.flags & kDamaged)}};
  return {{Outcome::Pick, CullReason::of(Kind::GroupChosenBest)}};
}

// Orders candidates for a promotion: score descending, then id ascending.
void sort_candidates(std::vector<std::size_t>& candidates, const std::vector<Photo>& photos) {
  // Dereferences the scores, which is_candidate guarantees. They are compared unrounded, so 80.4
  // goes before 80.3 although both round to 80.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t x, std::size_t y) {
    const double sx = *photos[x].score, sy = *photos[y].score;
    if (sx != sy) return sx > sy;
    return photos[x].id < photos[y].id;
  });
}

// A pick of a moment or person: proposed for pick, or skipped while picked.
bool counts_as_pick(const Photo& p, const Slot& s) {
  // A skipped photo counts only if its existing mark is Pick; a skipped reject or a photo skipped
  // for its rating alone does not help to meet the minimum.
  return s && (s->first == Outcome::Pick || (s->first == Outcome::Skip && p.decision == Decision::Pick));
}
// Only a Review can be promoted, so rejects and skipped photos keep their outcome. The score is
// required for sorting, and damaged files stay with the photographer.
bool is_candidate(const Photo& p, const Slot& s) {
  return s && s->first == Outcome::Review && p.score.has_value() && (p.flags & kDamaged) == 0;
}

// Promotes the best candidates until the pick count reaches `need`.
void promote(std::vector<std::size_t>& candidates, std::size_t picks, std::uint32_t need, Kind kind,
             const std::vector<Photo>& photos, std::vector<Slot>& out) {
  // The early return also keeps the unsigned subtraction below from wrapping when there are
  // already enough picks. With need 3, one pick and five candidates, the best two are promoted;
  // with one candidate, only that one is.
  if (candidates.empty() || picks >= need) return;
  sort_candidates(candidates, photos);
  const std::size_t n = std::min<std::size_t>(need - picks, candidates.size());
  for (std::size_t i = 0; i < n; ++i) out[candidates[i]] = {{Outcome::Pick, CullReason::of(kind, need)}};
}

// Decides the photos whose group has a record. Each group is ordered and its best photo moved to
// the front; then one of three rule sets applies: reviewed group, exact copies, or ranked group.
void group_pass(const Catalog& cat, const AutoCullRules& rules, std::int64_t mask, std::vector<Slot>& out) {
  const auto& ps = cat.photos;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> members_of;
  std::vector<std::int64_t> order;  // group ids in first-seen order, for a steady walk
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (!ps[i].group) continue;
    auto [it, fresh] = members_of.try_emplace(ps[i].group->first);
    if (fresh) order.push_back(ps[i].group->first);
    it->second.push_back(i);
  }
  for (std::int64_t gid : order) {
    auto record = cat.groups.find(gid);
    if (record == cat.groups.end()) continue;  // left to the singles pass
    const GroupRecord& g = record->second;
    auto members = members_of[gid];
    std::stable_sort(members.begin(), members.end(), [&](std::size_t x, std::size_t y) {
      const auto& rx = ps[x].group->second;
      const auto& ry = ps[y].group->second;
      // Photos without a rank go first, then ascending rank, with the id breaking ties: ranks 2,
      // none, 1 become none, 1, 2.
      if (rx != ry) return !rx || (ry && *rx < *ry);
      return ps[x].id < ps[y].id;
    });
    // Gives the photo's index, or nothing when the id is unset or belongs to no member, so a best
    // photo outside the group's members is ignored.
    auto member_with = [&](const std::optional<std::int64_t>& id) -> std::optional<std::size_t> {
      if (!id) return std::nullopt;
      for (std::size_t m : members)
        if (ps[m].id == *id) return m;
      return std::nullopt;
    };
    const auto user_best = member_with(g.user_best_photo_id);
    auto stored_best = member_with(g.best_photo_id);
    const bool exact = g.kind == "exact";
    const bool taste_ordered = rules.taste_weight > 0 && !exact;
    if (taste_ordered) {
      // With taste in play, photos with a masked flag go last and the others by blended score,
      // highest first. A missing score counts as -1: scores 70, none, 85 become 85, 70, none. Ties
      // keep the rank order because the sort is stable.
      std::stable_sort(members.begin(), members.end(), [&](std::size_t x, std::size_t y) {
        const bool fx = (ps[x].flags & mask) != 0, fy = (ps[y].flags & mask) != 0;
        if (fx != fy) return !fx;
        return ps[x].score.value_or(-1.0) > ps[y].score.value_or(-1.0);
      });
      // The stored best must go, or it would override the front of the new order when the best
      // photo is chosen below.
      stored_best.reset();
    }
    const std::size_t chosen = user_best ? *user_best : stored_best ? *stored_best : members.front();
    // Moves the chosen photo to the front and keeps the rest in order. The ranked rules below rely
    // on this: position 0 is the group's best.
    std::stable_partition(members.begin(), members.end(), [&](std::size_t m) { return m == chosen; });

    // The whole group is skipped in either case; the test inside only selects the reason to show.
    if (g.reviewed && rules.skip_reviewed_groups) {
      for (std::size_t m : members) {
        const bool decided = rules.only_unrated && ps[m].decided();
        out[m] = {{Outcome::Skip, CullReason::of(decided ? Kind::SkipDecided : Kind::SkipReviewedGroup)}};
      }
      continue;
    }
    const std::uint32_t min = rules.group_min_score;
    if (exact) {
      // Finds the one copy to keep: the first already picked, else the first not rejected, else
      // the front. If the front photo is unmarked and the second is a Pick, the second is kept.
      auto kept =
          std::find_if(members.begin(), members.end(), [&](std::size_t m) { return ps[m].decision == Decision::Pick; });
      if (kept == members.end()) {
        kept = std::find_if(members.begin(), members.end(),
                            [&](std::size_t m) { return ps[m].decision != Decision::Reject; });
      }
      if (kept == members.end()) kept = members.begin();
      for (std::size_t m : members) {
        const Photo& p = ps[m];
        if (rules.only_unrated && p.decided()) {
          out[m] = {{Outcome::Skip, CullReason::of(Kind::SkipDecided)}};
        } else if (user_best && m == *user_best) {
          // Tested before the copy rule, so the photographer's best shot is not rejected as a copy
          // even when another member was kept.
          out[m] = chosen_best(p);
        } else if (m != *kept) {
          out[m] = {{Outcome::Reject, CullReason::of(Kind::ExactCopy)}};
        } else if (!p.score) {
          out[m] = no_score(p);
        } else if (auto problem = severe(p, mask)) {
          out[m] = std::move(problem);
        } else if (at_least(p, min)) {
          out[m] = {{Outcome::Pick, CullReason::of(Kind::ExactKept, min)}};
        } else {
          out[m] = {{Outcome::Review, CullReason::of(Kind::ExactKeptBelowMin, min)}};
        }
      }
      continue;
    }
    const std::uint32_t n = rules.group_top_n;
    const Outcome others = rules.reject_group_others ? Outcome::Reject : Outcome::Review;
    // Counts the places used by members not already rejected. With n = 2 and members A, B
    // (rejected), C, D, the places go to A and C, and D falls outside. A photo that takes a place
    // and then fails on flags or score does not pass it on to the next.
    std::uint32_t places = 0;
    for (std::size_t pos = 0; pos < members.size(); ++pos) {
      const std::size_t m = members[pos];
      const Photo& p = ps[m];
      const bool rejected = p.decision == Decision::Reject;
      const bool within = !rejected && places + 1 <= n;
      if (!rejected) ++places;
      if (rules.only_unrated && p.decided()) {
        out[m] = {{Outcome::Skip, CullReason::of(Kind::SkipDecided)}};
      } else if (user_best && m == *user_best) {
        out[m] = chosen_best(p);
      } else if (auto problem = severe(p, mask)) {
        out[m] = std::move(problem);
      } else if (!p.score) {
        out[m] = no_score(p);
      } else if (within && at_least(p, min)) {
        // Position counts every member, including rejected ones, so when the front photo cannot be
        // picked, a later pick gets the "top" reason and not the "best" one.
        if (pos == 0) {
          out[m] = {{Outcome::Pick, CullReason::of(taste_ordered ? Kind::GroupTasteBest : Kind::GroupBest, min)}};
        } else {
          out[m] = {{Outcome::Pick, CullReason::of(taste_ordered ? Kind::GroupTasteTop : Kind::GroupTop, n, min)}};
        }
      } else if (within) {
        out[m] = {{Outcome::Review, CullReason::of(Kind::GroupBelowMin, n, min)}};
      } else {
        // Reached by members beyond the top n and by those already rejected. When the rules send
        // the others to Review, a scored and undamaged one can still be promoted by a later pass.
        out[m] = {{others, CullReason::of(Kind::GroupOther, n)}};
      }
    }
  }
}

void singles_pass(const Catalog& cat, const AutoCullRules& rules, std::int64_t mask, std::vector<Slot>& out) {
  const std::uint32_t pick = rules.single_pick_min, reject = rules.single_reject_max;
  for (std::size_t i = 0; i < cat.photos.size(); ++i) {
    // A filled slot belongs to the group pass. What remains are photos without a group or whose
    // group has no record.
    if (out[i]) continue;
    const Photo& p = cat.photos[i];
    if (rules.only_unrated && p.decided()) {
      out[i] = {{Outcome::Skip, CullReason::of(Kind::SkipDecided)}};
    } else if (!p.score) {
      out[i] = no_score(p);
    } else if (auto problem = severe(p, mask)) {
      out[i] = std::move(problem);
    } else if (at_least(p, pick)) {
      // Both limits use the rounded score. With a pick limit of 75 and a reject limit of 40, 74.5
      // is picked, 40.4 is rejected and 41 is left for review.
      out[i] = {{Outcome::Pick, CullReason::of(Kind::SingleHigh, pick)}};
    } else if (whole(*p.score) <= static_cast<double>(reject)) {
      out[i] = {{Outcome::Reject, CullReason::of(Kind::SingleLow, reject)}};
    } else {
      out[i] = {{Outcome::Review, CullReason::of(Kind::SingleMiddle, reject, pick)}};
    }
  }
}

void moment_pass(const Catalog& cat, std::uint32_t k, std::vector<Slot>& out) {
  std::unordered_map<std::size_t, std::pair<std::size_t, std::vector<std::size_t>>> moments;  // picks, candidates
  for (std::size_t i = 0; i < cat.photos.size(); ++i) {
    const Photo& p = cat.photos[i];
    if (!p.moment) continue;
    auto& [picks, candidates] = moments[*p.moment];
    if (counts_as_pick(p, out[i])) ++picks;
    if (is_candidate(p, out[i])) candidates.push_back(i);
  }
  // A photo has at most one moment, so promotions in one moment cannot change the counts of
  // another, and the unordered walk does not affect the result.
  for (auto& [moment, entry] : moments) promote(entry.second, entry.first, k, Kind::MomentCover, cat.photos, out);
}

void vip_pass(const Catalog& cat, std::uint32_t v, std::vector<Slot>& out) {
  std::unordered_map<std::int64_t, std::vector<std::size_t>> photos_of;
  std::vector<std::int64_t> people;
  for (std::size_t i = 0; i < cat.photos.size(); ++i) {
    for (std::int64_t person : cat.photos[i].vips) {
      auto& list = photos_of[person];
      if (list.empty()) people.push_back(person);
      // Photos are visited in ascending index, so comparing with the last entry is enough to keep
      // a photo from being listed twice for a person.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  // One photo can show several people, so a promotion for one may also serve the next. The fixed
  // order keeps the result repeatable, and counting inside the loop sees earlier promotions: a
  // photo with persons 3 and 8 promoted for 3 already counts for 8.
  std::sort(people.begin(), people.end());
  for (std::int64_t person : people) {
    std::size_t picks = 0;
    std::vector<std::size_t> candidates;
    for (std::size_t i : photos_of[person]) {
      if (counts_as_pick(cat.photos[i], out[i])) ++picks;
      if (is_candidate(cat.photos[i], out[i])) candidates.push_back(i);
    }
    promote(candidates, picks, v, Kind::VipCover, cat.photos, out);
  }
}

}  // namespace

double whole(double score) { return std::round(score); }

std::int64_t technical_mask(const AutoCullRules& rules, const analysis::scoring::Weights& weights) {
  namespace flags = analysis::scoring::flags;
  // An empty mask turns off technical rejects, but severe still sends damaged files to Review.
  if (!rules.reject_technical) return 0;
  std::int64_t mask = flags::kSevereBlur | flags::kFocusMissed | flags::kDamaged;
  // A weight of zero means this aspect plays no part in the score, so its flags must not reject a
  // photo either.
  if (weights.eyes > 0) mask |= flags::kEyesClosed;
  if (weights.exposure > 0) mask |= flags::kUnderexposed | flags::kOverexposed;
  return mask;
}

// Overwrites the scores in the catalog with the taste blend, so a second call on the same catalog
// would blend them again.
std::vector<std::pair<AutoCullOutcome, CullReason>> decide(Catalog& cat, const AutoCullRules& rules) {
  if (rules.taste_weight > 0) {
    const double w = rules.taste_weight / 100.0;
    for (Photo& p : cat.photos) {
      // Photos lacking either value keep their score as it is. With weight 25, score 80 and taste
      // 60, the result is 80 * 0.75 + 60 * 0.25 = 75.
      if (p.score && p.taste) p.score = *p.score * (1.0 - w) + *p.taste * w;
    }
  }
  const std::int64_t mask = technical_mask(rules, cat.weights);
  std::vector<Slot> out(cat.photos.size());
  group_pass(cat, rules, mask, out);
  singles_pass(cat, rules, mask, out);
  // A minimum of zero turns the pass off. People come after moments, so photos promoted for a
  // moment count towards a person's minimum.
  if (rules.min_picks_per_moment > 0) moment_pass(cat, rules.min_picks_per_moment, out);
  if (rules.min_picks_per_vip > 0) vip_pass(cat, rules.min_picks_per_vip, out);
  std::vector<std::pair<AutoCullOutcome, CullReason>> decided;
  decided.reserve(out.size());
  // Every slot is set here: the singles pass fills whatever the group pass left, and the later
  // passes only replace values.
  for (auto& slot : out) decided.push_back(std::move(*slot));
  return decided;
}

Result<Computed> compute(db::Connection& c, const catalog::photos::Library& library, std::int64_t project_id,
                         const std::optional<catalog::photos::PhotoQuery>& scope, const AutoCullRules& rules) {
  if (auto valid = rules.validate(); !valid) return fail(valid.error());
  Computed result;
  Catalog& cat = result.catalog;

  auto settings = catalog::project_settings::load_in(c, project_id);
  if (!settings) {
    if (settings.error().is(ErrorKind::NotFound)) return fail(catalog::projects::not_found_error(project_id));
    return fail(settings.error());
  }
  cat.weights = analysis::scoring::effective_weights(settings->first, settings->second.custom_weights);

  auto boundaries = catalog::moments::rows(c, project_id);
  if (!boundaries) return fail(boundaries.error());
  std::vector<std::int64_t> starts;
  for (const auto& row : *boundaries) {
    // Hidden boundaries are left out before the photos are placed, so a moment index refers to
    // this list and not to the rows read.
    if (row.origin != "hidden") starts.push_back(row.starts_at);
  }

  auto read = db::for_each(
      c, photo_query(),
      [&](db::RowReader& r) {
        Photo p;
        std::int64_t decision = 0, time = 0;
        std::optional<std::int64_t> group_id, rank;
        // Filled by position, so this list must follow the column order of photo_query exactly.
        r.into(p.id, decision, p.rating, p.favorite, p.color_label, p.score, p.flags, p.not_analysed, p.pending,
               group_id, rank, time, p.taste);
        p.decision = Decision::from_stored(decision);
        if (group_id) p.group = {{*group_id, rank}};
        p.moment = catalog::moments::index_of(starts, time);
        cat.photos.push_back(std::move(p));
      },
      project_id);
  if (!read) return fail(read.error());

  std::unordered_map<std::int64_t, std::size_t> index_of_id;
  index_of_id.reserve(cat.photos.size());
  for (std::size_t i = 0; i < cat.photos.size(); ++i) index_of_id.emplace(cat.photos[i].id, i);
  auto vips = db::read_all(
      c, kVipQuery, [](db::RowReader& r) { return r.next<std::pair<std::int64_t, std::int64_t>>(); }, project_id);
  if (!vips) return fail(vips.error());
  for (const auto& [photo, person] : *vips) {
    // The face query does not filter out videos, so an id may be absent from the snapshot; such
    // rows are ignored.
    if (auto it = index_of_id.find(photo); it != index_of_id.end()) cat.photos[it->second].vips.push_back(person);
  }

  auto groups = db::read_all(
      c, kGroupQuery,
      [](db::RowReader& r) {
        std::pair<std::int64_t, GroupRecord> group;
        r.into(group.first, group.second.kind, group.second.best_photo_id, group.second.user_best_photo_id,
               group.second.reviewed);
        return group;
      },
      project_id);
  if (!groups) return fail(groups.error());
  for (auto& [id, record] : *groups) cat.groups.emplace(id, std::move(record));

  auto decided = decide(cat, rules);

  // The scope is applied only after the whole project is decided. A photo outside it still takes
  // its place in a group and counts towards moment and person minimums, so narrowing the scope
  // does not change the outcomes of the photos inside.
  std::optional<std::unordered_set<std::int64_t>> kept;
  if (scope) {
    auto ids = library.ids_in(c, project_id, *scope);
    if (!ids) return fail(ids.error());
    kept.emplace(ids->begin(), ids->end());
  }
  result.proposals.reserve(kept ? std::min(kept->size(), decided.size()) : decided.size());
  for (std::size_t i = 0; i < decided.size(); ++i) {
    if (kept && !kept->contains(cat.photos[i].id)) continue;
    // The index points into the catalog's photos; with a scope it differs from the position in
    // proposals.
    result.proposals.push_back(Proposal{i, decided[i].first, std::move(decided[i].second)});
  }
  return result;
}

}  // namespace bfx_core::autocull
