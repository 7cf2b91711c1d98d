/*
 * Sorts a project's faces into people. A pass reads faces and people together, plans in memory
 * with no database access, writes the plan in one write, then merges automatic people that look
 * alike in another. Since edits can land between those steps, the writes test the rows again
 * instead of relying on what was read. Passes repeat until one changes nothing or the limit is
 * reached, and a stored fingerprint lets an unchanged project skip the work.
 */
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/catalog/people.hpp"
#include "core/catalog/people_features.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/privacy/paused.hpp"
#include "core/util/time.hpp"

namespace bfx_core::catalog::people {

namespace {

// --- recognition ---

struct Summary {
  // A face whose person is not in this map is planned as if that person were unknown: the link is
  // neither kept nor summed, unless the face is pinned.
  std::unordered_map<std::int64_t, std::string> origin;  // person → origin
};

// A cluster's position in Plan::clusters is also its row in the table of cluster sums and its slot
// in the member counts, so the three must grow together.
struct Cluster {
  std::vector<std::size_t> members;  // indexes into the faces
};

// Ties that cannot be compared (NaN weights) go after every number, by id.
bool heavier_first(const Face& a, const Face& b) {
  // NaN is tested first because a bare > would make it tie with every number, which breaks the
  // strict weak ordering std::sort requires. The id settles equal weights, so the order does not
  // depend on how the faces were read.
  const bool a_nan = std::isnan(a.weight), b_nan = std::isnan(b.weight);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.weight != b.weight) return a.weight > b.weight;
  return a.id < b.id;
}

// The target person of each face. An empty entry means the face ends up with no person, unless
// assign later fills it in from a cluster.
struct Plan {
  std::vector<std::optional<std::int64_t>> keep;  // by face index
  std::vector<Cluster> clusters;
};

// Phase two: who keeps whom, who attaches where, and the clusters of the rest.
Plan plan(const std::vector<Face>& faces, const Summary& summary) {
  const std::size_t n = faces.size();
  Plan out;
  out.keep.assign(n, std::nullopt);
  // Pinned faces keep what they have, even no person at all, and faces of people that are not
  // automatic stay put. Links to automatic people are left empty here, so each pass decides them
  // afresh.
  for (std::size_t i = 0; i < n; ++i) {
    const Face& f = faces[i];
    if (f.pinned) {
      out.keep[i] = f.person_id;
    } else if (f.person_id) {
      auto known = summary.origin.find(*f.person_id);
      if (known != summary.origin.end() && known->second != "auto") out.keep[i] = f.person_id;
    }
  }

  // Person sums, in ascending person id (the attach tie-break).
  std::map<std::int64_t, std::vector<std::size_t>> usable_of;
  for (std::size_t i = 0; i < n; ++i) {
    const Face& f = faces[i];
    // Pinned and kept faces count towards their person's sum too, not just the free ones. A person
    // without a usable face gets no row and cannot attract anyone.
    if (f.usable && f.person_id && summary.origin.contains(*f.person_id)) usable_of[*f.person_id].push_back(i);
  }
  SumTable people;
  std::vector<std::int64_t> person_ids;
  std::vector<float> counts;
  for (const auto& [person, members] : usable_of) {
    // Rows are numbered from 0 in the order they are added, so one index p serves the sums,
    // person_ids and counts alike.
    const std::size_t row = people.add(faces[members.front()].feature.size());
    for (std::size_t i : members) people.accumulate(row, faces[i].feature);
    person_ids.push_back(person);
    counts.push_back(static_cast<float>(members.size()));
  }

  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i) {
    // An unusable face is not freed, so if its person was automatic its entry stays empty and
    // assign takes the person away.
    if (faces[i].usable && !faces[i].pinned && !out.keep[i]) free.push_back(i);
  }
  std::sort(free.begin(), free.end(), [&](std::size_t a, std::size_t b) { return heavier_first(faces[a], faces[b]); });

  // Attach: the sums stay as read, so each face's choice is its own and the
  // faces may be looked at in any order, on any thread.
  std::vector<std::optional<std::int64_t>> attached(free.size());
  if (people.size() > 0) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, free.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        // One buffer per range, reused for each face in it. Threads share only
                        // data that is read, and each writes its own slots of `attached`, so no
                        // lock is needed.
                        std::vector<float> d;
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          const Face& f = faces[free[k]];
                          people.dots(f.feature, d);
                          const float self = dot(f.feature, f.feature);
                          std::optional<std::size_t> best;
                          float best_score = 0;
                          for (std::size_t p = 0; p < person_ids.size(); ++p) {
                            const bool own = f.person_id == person_ids[p];
                            // A face must not vote for its own person, so its product with itself
                            // and its count are taken out. With three faces, a product of 2.4 and
                            // a self product of 1.0, the score is 1.4 / 2 = 0.7 rather than 0.8. A
                            // person held up by this face alone reaches count 0 and is skipped.
                            const float count = own ? counts[p] - 1.0f : counts[p];
                            if (count == 0.0f) continue;
                            const float score = (own ? d[p] - self : d[p]) / count;
                            if (!best || score > best_score) {
                              // NaN never passes the > test, so this matters while there is no
                              // best yet: a NaN accepted then would beat every later score. The
                              // strict > leaves ties with the lower person id.
                              if (std::isnan(score)) continue;
                              best = p;
                              best_score = score;
                            }
                          }
                          if (best && best_score >= kSamePerson) attached[k] = person_ids[*best];
                        }
                      });
  }

  // Cluster the faces nobody took, in order; ties go to the later cluster.
  SumTable sums;
  // The number of faces in each cluster, as floats for the division below.
  std::vector<float> members;
  std::vector<float> d;
  // This loop has to run in order on one thread: each face placed changes the sums that the next
  // one is scored against, and the heaviest faces get to start the clusters.
  for (std::size_t k = 0; k < free.size(); ++k) {
    const std::size_t i = free[k];
    if (attached[k]) {
      out.keep[i] = attached[k];
      continue;
    }
    const Face& f = faces[i];
    std::optional<std::size_t> best;
    float best_score = 0;
    if (sums.size() > 0) {
      sums.dots(f.feature, d);
      for (std::size_t c = 0; c < sums.size(); ++c) {
        // The average product with the cluster's faces: products of 0.6 and 0.4 with two members
        // sum to 1.0 and score 0.5.
        const float score = d[c] / members[c];
        if (std::isnan(score)) continue;
        if (!best || score >= best_score) {
          best = c;
          best_score = score;
        }
      }
    }
    if (best && best_score >= kSamePerson) {
      sums.accumulate(*best, f.feature);
      members[*best] += 1.0f;
      out.clusters[*best].members.push_back(i);
    } else {
      // Below the threshold, or with no cluster to compare, the face starts a cluster of its own.
      // The sum takes its length from this first feature.
      const std::size_t row = sums.add(f.feature.size());
      sums.accumulate(row, f.feature);
      members.push_back(1.0f);
      out.clusters.push_back(Cluster{{i}});
    }
  }
  return out;
}

Result<Summary> read_summary(db::Connection& c, std::int64_t project_id) {
  auto rows = db::read_all(
      c, "SELECT id, origin FROM people WHERE project_id = ?1",
      [](db::RowReader& r) { return r.next<std::pair<std::int64_t, std::string>>(); }, project_id);
  if (!rows) return fail(rows.error());
  Summary out;
  for (auto& [id, origin] : *rows) out.origin.emplace(id, std::move(origin));
  return out;
}

// Phase three: clusters become people, then every changed face is written.
// A face moves only while it is as phase one read it (unpinned, the same
// person, that person still automatic), so the photographer's edits made in
// between stand.
Result<bool> assign(db::Database& db, std::int64_t project_id, const std::vector<Face>& faces, Plan& p,
                    const Summary& summary, std::int64_t now) {
  return db.write([&](db::Connection& c) -> Result<bool> {
    // Asked inside the write, since recognition may have been paused after the faces were read.
    // Returning here leaves everything as it was.
    auto paused = privacy::paused_in(c, project_id);
    if (!paused) return fail(paused.error());
    if (*paused) return false;

    // How many faces the plan gives each person. Anyone already holding a kept or attached face
    // cannot be taken over by a cluster below.
    std::unordered_map<std::int64_t, std::size_t> holders;
    for (const auto& person : p.keep) {
      if (person) ++holders[*person];
    }
    std::unordered_set<std::int64_t> claimed;
    std::vector<std::int64_t> created;
    for (const Cluster& cluster : p.clusters) {
      std::unordered_set<std::int64_t> photos;
      for (std::size_t i : cluster.members) photos.insert(faces[i].photo_id);
      // Distinct photos count, not faces: four faces from one photo are one photo. Faces of a
      // cluster that falls short keep their empty entry and so end with no person.
      if (photos.size() < kMinClusterPhotos) continue;
      std::map<std::int64_t, std::size_t> votes;
      for (std::size_t i : cluster.members) {
        if (faces[i].person_id) ++votes[*faces[i].person_id];
      }
      std::optional<std::int64_t> leader;
      std::size_t most = 0;
      for (const auto& [person, count] : votes) {
        if (count > most) {
          leader = person;
          most = count;
        }
      }
      std::int64_t person = 0;
      // Reusing the person most of the cluster already had keeps ids steady from pass to pass. It
      // takes a strict majority: 3 of 5 passes (6 > 5), 2 of 4 does not (4 > 4), so a tied vote
      // never wins.
      if (leader && 2 * most > cluster.members.size() && !claimed.contains(*leader) && !holders.contains(*leader)) {
        person = *leader;
      } else {
        auto inserted = c.execute("INSERT INTO people (project_id, created_at) VALUES (?1, ?2)", project_id, now);
        if (!inserted) return fail(inserted.error());
        // Must be read before any other insert on this connection, which would replace the value.
        person = c.last_insert_rowid();
        created.push_back(person);
      }
      claimed.insert(person);
      for (std::size_t i : cluster.members) {
        p.keep[i] = person;
        ++holders[person];
      }
    }

    bool changed = false;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (p.keep[i] == faces[i].person_id) continue;
      // IS instead of = lets NULL match NULL, so a face read without a person must still have
      // none. The last test keeps a face from being linked to a person deleted since the read. A
      // refused move updates no row and does not count as a change.
      auto moved = c.execute(
          "UPDATE photo_faces SET person_id = ?2 WHERE id = ?1 AND pinned = 0 AND person_id IS ?3 "
          "AND (?3 IS NULL OR EXISTS (SELECT 1 FROM people WHERE id = ?3 AND origin = 'auto')) "
          "AND (?2 IS NULL OR EXISTS (SELECT 1 FROM people WHERE id = ?2))",
          faces[i].id, p.keep[i], faces[i].person_id);
      if (!moved) return fail(moved.error());
      changed = changed || *moved > 0;
    }
    // A person made for a cluster whose every face changed meanwhile.
    for (std::int64_t person : created) {
      auto gone = c.execute(
          "DELETE FROM people WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM photo_faces WHERE person_id = ?1)", person);
      if (!gone) return fail(gone.error());
    }
    std::vector<std::int64_t> automatic;
    // Only people known at the read are looked at; those created above were handled separately.
    // The delete tests origin, name and flags again, so a person edited meanwhile stays even
    // without faces.
    for (const auto& [id, origin] : summary.origin) {
      if (origin == "auto") automatic.push_back(id);
    }
    // The map has no fixed order, so sorting makes the deletes run the same way each time.
    std::sort(automatic.begin(), automatic.end());
    for (std::int64_t id : automatic) {
      auto gone = c.execute(
          "DELETE FROM people WHERE id = ?1 AND origin = 'auto' AND name IS NULL AND vip = 0 AND private = 0 "
          "AND NOT EXISTS (SELECT 1 FROM photo_faces WHERE person_id = ?1)",
          id);
      if (!gone) return fail(gone.error());
      changed = changed || *gone > 0;
    }
    return changed;
  });
}

// Phase four: plain automatic people that look alike become one, the one
// with more faces absorbing the other.
Result<bool> merge_lookalikes(db::Database& db, std::int64_t project_id, const std::function<void()>& before) {
  // `mean` holds the plain sum while rows are read and becomes the mean only after the division
  // below.
  struct Candidate {
    std::int64_t id = 0;
    std::vector<float> mean;
    std::size_t count = 0;
  };
  std::vector<Candidate> candidates;
  auto apart = read_with_apart(
      db, project_id,
      "SELECT pe.id, f.feature FROM people pe JOIN photo_faces f ON f.person_id = pe.id "
      "WHERE pe.project_id = ?1 AND pe.origin = 'auto' AND pe.name IS NULL AND pe.vip = 0 AND pe.private = 0 "
      "ORDER BY pe.id",
      [&](db::RowReader& r) {
        const auto id = r.next<std::int64_t>();
        const auto blob = r.next<std::optional<std::vector<std::uint8_t>>>();
        if (!r.ok()) return;
        const std::vector<float> feature = decode_feature(blob ? *blob : std::vector<std::uint8_t>{});
        // A new id starts a new candidate, which works only because the query orders by person.
        // Unordered rows would split one person into several candidates.
        if (candidates.empty() || candidates.back().id != id) {
          candidates.push_back(Candidate{id, std::vector<float>(feature.size(), 0.0f), 0});
        }
        add_into(candidates.back().mean, feature);
        ++candidates.back().count;
      },
      project_id);
  if (!apart) return fail(apart.error());
  for (Candidate& candidate : candidates) {
    const float count = static_cast<float>(candidate.count);
    // The count is at least 1, as a candidate is created by its first row. For features of equal
    // length, the product of two means is the average product over all pairs of their faces.
    for (float& v : candidate.mean) v /= count;
  }
  // Larger people come first, so in the loop below j always has at least as many faces as i and is
  // the one that absorbs.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.count != b.count ? a.count > b.count : a.id < b.id;
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> merges;  // from, into
  std::unordered_set<std::int64_t> merged_away;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Someone merged away cannot absorb others, so no chains arise. With people of 10, 6 and 4
      // faces, once the second joins the first, the third is compared with the first alone, still
      // by its mean as read.
      if (merged_away.contains(candidates[j].id)) continue;
      const Pair pair = std::minmax(candidates[i].id, candidates[j].id);
      if (apart->contains(pair)) continue;
      if (dot(candidates[i].mean, candidates[j].mean) >= kSamePerson) {
        merges.emplace_back(candidates[i].id, candidates[j].id);
        merged_away.insert(candidates[i].id);
        break;
      }
    }
  }
  if (merges.empty()) return false;
  if (before) before();
  return db.write([&](db::Connection& c) -> Result<bool> {
    auto paused = privacy::paused_in(c, project_id);
    if (!paused) return fail(paused.error());
    if (*paused) return false;
    bool changed = false;
    for (const auto& [from, into] : merges) {
      // As they are now: an edit since the read, or a pair carried by an
      // earlier merge of this loop, keeps them apart.
      auto plain = db::read_value<std::int64_t>(
          c,
          "SELECT count(*) FROM people WHERE id IN (?1, ?2) AND project_id = ?3 AND origin = 'auto' "
          "AND name IS NULL AND vip = 0 AND private = 0 "
          "AND NOT EXISTS (SELECT 1 FROM people_apart WHERE a = min(?1, ?2) AND b = max(?1, ?2))",
          from, into, project_id);
      if (!plain) return fail(plain.error());
      // Both people must still qualify; a count of 1 or 0 means one was edited, removed or set
      // apart, and this merge is skipped while the others go on.
      if (*plain != 2) continue;
      auto moved = c.execute("UPDATE photo_faces SET person_id = ?2 WHERE person_id = ?1", from, into);
      if (!moved) return fail(moved.error());
      // Faces and apart pairs are handed over while `from` still exists; its row goes last.
      if (auto carried = carry_apart(c, from, into); !carried) return fail(carried.error());
      auto gone = c.execute("DELETE FROM people WHERE id = ?1", from);
      if (!gone) return fail(gone.error());
      changed = true;
    }
    return changed;
  });
}

}  // namespace

std::string fingerprint_key(std::int64_t project_id) { return "people_fingerprint:" + std::to_string(project_id); }

// Changes when faces are added or removed or the number of pinned ones changes; a face moving
// between people leaves it alone. 120 faces with largest id 345 and 3 pinned give "2:120:345:3".
// COALESCE covers a project without faces, where max and sum are NULL.
Result<std::string> fingerprint(db::Connection& c, std::int64_t project_id) {
  auto counts = db::read_value<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
      c,
      "SELECT count(*), COALESCE(max(f.id), 0), COALESCE(sum(f.pinned), 0) FROM photo_faces f "
      "JOIN photos p ON p.id = f.photo_id WHERE p.project_id = ?1",
      project_id);
  if (!counts) return fail(counts.error());
  const auto& [faces, largest, pinned] = *counts;
  return fmt::format("2:{}:{}:{}", faces, largest, pinned);
}

Result<bool> recognize(db::Database& db, std::int64_t project_id) { return recognize(db, project_id, PassHooks{}); }

Result<bool> recognize(db::Database& db, std::int64_t project_id, const PassHooks& hooks) {
  std::vector<Face> faces;
  Summary summary;
  // Faces and origins come from the same read, so the plan does not mix two states of the project.
  auto read = db.read([&](db::Connection& c) -> Status {
    auto got = project_faces(c, project_id);
    if (!got) return fail(got.error());
    faces = std::move(*got);
    auto people = read_summary(c, project_id);
    if (!people) return fail(people.error());
    summary = std::move(*people);
    return {};
  });
  if (!read) return fail(read.error());
  Plan p = plan(faces, summary);
  const std::int64_t now = util::now_ms();
  if (hooks.before_assign) hooks.before_assign();
  auto assigned = assign(db, project_id, faces, p, summary, now);
  if (!assigned) return fail(assigned.error());
  auto merged = merge_lookalikes(db, project_id, hooks.before_merge);
  if (!merged) return fail(merged.error());
  return *assigned || *merged;
}

// Returns whether recognition changed anything; false also when paused or when the fingerprint
// matches the stored one.
Result<bool> ensure_recognized(db::Database& db, std::int64_t project_id) {
  std::string print;
  auto checked = db.read([&](db::Connection& c) -> Result<bool> {
    auto paused = privacy::paused_in(c, project_id);
    if (!paused) return fail(paused.error());
    if (*paused) return true;
    auto got = fingerprint(c, project_id);
    if (!got) return fail(got.error());
    // Taken before the passes and stored after them, so faces added while they run make the next
    // call see a difference and start again.
    print = std::move(*got);
    return false;
  });
  if (!checked) return fail(checked.error());
  if (*checked) return false;
  const std::string key = fingerprint_key(project_id);
  auto stored = settings::get<std::string>(db, key);
  if (!stored) return fail(stored.error());
  if (*stored && **stored == print) return false;

  auto first = recognize(db, project_id);
  if (!first) return fail(first.error());
  bool again = *first;
  // The call above counts as the first pass. Another is worthwhile after a change because moved
  // faces alter the sums that later attachments are scored against.
  for (int pass = 1; again && pass < kMaxPasses; ++pass) {
    auto next = recognize(db, project_id);
    if (!next) return fail(next.error());
    again = *next;
  }
  // A paused pass reports no change, just like a settled one. Asking again keeps the fingerprint
  // from being stored for work that was cut short.
  auto paused = db.read([&](db::Connection& c) { return privacy::paused_in(c, project_id); });
  if (!paused) return fail(paused.error());
  if (*paused) return false;
  if (auto saved = settings::set(db, key, print); !saved) return fail(saved.error());
  // Later passes run only if the first changed something, so its answer covers them all.
  return *first;
}

}  // namespace bfx_core::catalog::people
