/*
 * Rebuilds a project's automatic similarity groups: photos are loaded in one read, clustered
 * outside any transaction, and stored in one write. Because the catalog can change between the
 * two, the write checks each clustered photo again and a conflict starts a fresh load. Storing
 * matches new clusters with earlier groups, so that group ids, the user's chosen best photo and
 * the reviewed mark survive where the members allow it. Manual groups keep their members and are
 * only ranked again.
 */
#include "core/similarity/grouping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/log.hpp"
#include "core/pipeline/fingerprint.hpp"
#include "core/similarity/rank.hpp"
#include "core/util/time.hpp"

namespace bfx_core::similarity::grouping {

namespace {

constexpr const char* kTarget = "bfx_core::similarity::grouping";
// This text is also how is_input_changed recognises the conflict, so both places must use the same
// constant.
constexpr const char* kInputChanged = "grouping input changed during the regroup";
constexpr int kAttempts = 3;

// Single precision times 1000, truncated toward zero; NaN gives 0 and values
// beyond the range saturate.
std::int64_t to_ms(float seconds) {
  const float ms = seconds * 1000.0f;
  if (std::isnan(ms)) return 0;
  // The bound is 2^63, the float nearest to the largest 64-bit integer. Converting a float that
  // large to the integer type is undefined in C++, hence the test before the cast.
  if (ms >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// The database holds signed 64-bit integers, so a hash with its top bit set is read as negative.
// The cast restores the same bits: -1 becomes 64 ones.
std::uint64_t as_bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// An automatic group as it stood before this run. The first three fields come from one query, and
// members is filled afterwards.
struct Earlier {
  std::int64_t id;
  std::optional<std::int64_t> user_best;
  bool reviewed;
  std::unordered_set<std::int64_t> members;
};

}  // namespace

json::Json GroupingSummary::to_json() const { return json_table().write(*this); }

// Learned embeddings get stricter thresholds than classical ones: a setting of 0.90 becomes 0.92,
// and 0.98 stops at the cap of 0.99. The burst limits are fixed for each kind and do not come from
// the settings.
cluster::ClusterParams params_for(const catalog::project_settings::GroupingSettings& s, bool learned) {
  cluster::ClusterParams p;
  p.burst_gap_ms = to_ms(s.burst_gap_seconds);
  p.window_ms = to_ms(s.time_window_seconds);
  p.window_limit = 60;
  p.visual_distance = s.visual_duplicate_distance;
  if (learned) {
    p.near = std::min(s.near_duplicate_similarity + 0.02f, 0.99f);
    p.burst_edge = 0.82f;
    p.burst_link = 0.72f;
  } else {
    p.near = s.near_duplicate_similarity;
    p.burst_edge = 0.72f;
    p.burst_link = 0.62f;
  }
  p.cross_camera = s.cross_camera;
  return p;
}

// Gathers all that clustering and ranking need, so the caller can let go of the connection before
// the long computation. The items must be read first, because faces and embeddings are attached to
// them through the index.
Result<Loaded> load(db::Connection& c, std::int64_t project_id) {
  Loaded loaded;
  {
    // Leaves out opted-out photos, videos, photos with neither thumbnail nor hash done, and
    // members of manual groups. Ordering by id fixes the item indices, so equal input gives equal
    // edges.
    static const std::string query = db::stage_sql(
        "SELECT p.id, p.capture_time, p.content_hash, p.phash, p.dhash, "
        "COALESCE(m.camera_make, '') || '|' || COALESCE(m.camera_model, '') || '|' || COALESCE(m.camera_serial, ''), "
        "a.score, COALESCE(a.technical_flags, 0) "
        "FROM photos p LEFT JOIN photo_metadata m ON m.photo_id = p.id LEFT JOIN photo_analysis a ON a.photo_id = p.id "
        "WHERE p.project_id = ?1 AND p.group_opt_out = 0 AND p.format != 'video' "
        "AND (p.thumb_state = {done} OR p.hash_state = {done}) "
        "AND p.id NOT IN (SELECT gm.photo_id FROM group_members gm JOIN similarity_groups g ON g.id = gm.group_id "
        "WHERE g.project_id = ?1 AND g.origin = 'manual') "
        "ORDER BY p.id");
    auto stmt = c.prepare(query);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    auto read = db::for_each(*stmt, [&](db::RowReader& r) {
      cluster::Item item;
      std::optional<std::int64_t> phash, dhash;
      std::string body;
      std::optional<double> stored_score;
      std::int64_t flags = 0;
      r.into(item.photo_id, item.capture_time, item.content_hash, phash, dhash, body, stored_score, flags);
      if (phash) item.phash = as_bits(*phash);
      if (dhash) item.dhash = as_bits(*dhash);
      // Two bars alone mean that make, model and serial are all missing. Keeping that as a body
      // would put every unidentified photo on one camera and link them as bursts.
      if (body != "||") item.body = std::move(body);
      std::optional<float> score;
      if (stored_score) score = static_cast<float>(*stored_score);
      loaded.scores.emplace(item.photo_id, std::make_pair(score, flags));
      loaded.items.push_back(std::move(item));
    });
    if (!read) return fail(read.error());
  }
  // Maps a photo id to its position in items, which must not be reordered from here on.
  std::unordered_map<std::int64_t, std::size_t> index;
  index.reserve(loaded.items.size());
  for (std::size_t i = 0; i < loaded.items.size(); ++i) index.emplace(loaded.items[i].photo_id, i);

  {
    auto stmt = c.prepare(
        "SELECT f.photo_id, f.feature, f.w, f.score, f.quality FROM photo_faces f JOIN photos p ON p.id = f.photo_id "
        "WHERE p.project_id = ?1 AND f.w >= ?2 AND f.score >= ?3 ORDER BY f.photo_id, f.idx");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id).bind(2, 0.035).bind(3, 0.7);
    // A face of a photo not grouped is passed over unread.
    auto read = db::for_each(*stmt, [&](db::RowReader& r) {
      auto it = index.find(r.next<std::int64_t>());
      if (it == index.end()) return;
      std::vector<std::uint8_t> blob;
      double w = 0, score = 0;
      std::optional<double> quality;
      r.into(blob, w, score, quality);
      if (!r.ok()) return;
      cluster::Face face;
      face.feature = QVec::from_le_bytes(blob);
      // The query admits weaker faces than this test does: one with score 0.8 is kept and can be
      // matched, but cannot itself show that people differ. A face without a quality value is not
      // clear.
      face.clear = quality && score >= 0.85 && *quality >= 0.6 && w >= 0.06;
      loaded.items[it->second].faces.push_back(std::move(face));
    });
    if (!read) return fail(read.error());
  }

  auto clip = db::read_value<std::int64_t>(
      c,
      "SELECT count(*) FROM photo_embeddings e JOIN photos p ON p.id = e.photo_id WHERE p.project_id = ?1 AND e.model "
      "= ?2",
      project_id, kLearnedModel);
  if (!clip) return fail(clip.error());
  // Learned vectors are used once their count reaches 95 percent of the items: 200 items need 190.
  // Without items the answer is classical, as zero would otherwise satisfy the comparison.
  loaded.learned =
      !loaded.items.empty() && static_cast<double>(*clip) >= 0.95 * static_cast<double>(loaded.items.size());

  {
    auto stmt = c.prepare(
        "SELECT e.photo_id, e.vector FROM photo_embeddings e JOIN photos p ON p.id = e.photo_id "
        "WHERE p.project_id = ?1 AND e.model = ?2");
    if (!stmt) return fail(stmt.error());
    // Only one model's vectors are loaded, since a cosine between two models would mean nothing. A
    // photo lacking that vector keeps an empty embedding and can still join through its hashes.
    stmt->bind(1, project_id).bind(2, loaded.learned ? kLearnedModel : kClassicModel);
    auto read = db::for_each(*stmt, [&](db::RowReader& r) {
      auto it = index.find(r.next<std::int64_t>());
      if (it == index.end()) return;
      auto blob = r.next<std::vector<std::uint8_t>>();
      if (r.ok()) loaded.items[it->second].embedding = QVec::from_le_bytes(blob);
    });
    if (!read) return fail(read.error());
  }
  return loaded;
}

bool is_input_changed(const CoreError& error) { return error.is(ErrorKind::Other) && error.text() == kInputChanged; }

// Must run inside a write transaction that is undone on failure, because rows are deleted before
// the input check can still refuse. The clusters hold indices into loaded.items, so both must come
// from the same load.
Status persist(db::Connection& tx, std::int64_t project_id, const Loaded& loaded,
               const std::vector<cluster::Cluster>& clusters, GroupingSummary& summary) {
  auto heads = db::read_all(
      tx, "SELECT id, user_best_photo_id, reviewed FROM similarity_groups WHERE project_id = ?1 AND origin = 'auto'",
      db::columns(&Earlier::id, &Earlier::user_best, &Earlier::reviewed), project_id);
  if (!heads) return fail(heads.error());
  std::vector<Earlier> earlier = std::move(*heads);
  // The old members must be read before the delete below, since their overlap with the new
  // clusters decides which group ids live on.
  for (Earlier& g : earlier) {
    auto ids = db::read_values<std::int64_t>(tx, "SELECT photo_id FROM group_members WHERE group_id = ?1", g.id);
    if (!ids) return fail(ids.error());
    g.members.insert(ids->begin(), ids->end());
  }
  // Labels of manual and of soon deleted groups count too, so a new group does not take a label
  // that is still in the table.
  auto next = db::read_value<std::int64_t>(
      tx, "SELECT COALESCE(max(label), 0) + 1 FROM similarity_groups WHERE project_id = ?1", project_id);
  if (!next) return fail(next.error());
  std::int64_t next_label = *next;
  // Removing these rows first makes the check below simple: a member row found there belongs to a
  // group outside this regroup.
  if (auto ok = tx.execute("DELETE FROM group_members WHERE group_id IN "
                           "(SELECT id FROM similarity_groups WHERE project_id = ?1 AND origin = 'auto')",
                           project_id);
      !ok) {
    return fail(ok.error());
  }

  // An edit committed after the load (a photo put into a manual group, taken
  // out of grouping, or deleted) would otherwise break the UNIQUE member row
  // or be silently undone: such a photo sends the regroup back to a fresh load.
  for (const cluster::Cluster& cl : clusters) {
    for (std::uint32_t i : cl.members) {
      auto state = db::read_first(
          tx,
          "SELECT p.group_opt_out, EXISTS (SELECT 1 FROM group_members gm WHERE gm.photo_id = p.id) "
          "FROM photos p WHERE p.id = ?1",
          [](db::RowReader& r) { return r.next<std::pair<std::int64_t, std::int64_t>>(); }, loaded.items[i].photo_id);
      if (!state) return fail(state.error());
      // No row at all means the photo was deleted; otherwise the first value is the opt-out and
      // the second a membership elsewhere.
      if (!*state || (*state)->first != 0 || (*state)->second != 0) return fail(CoreError::other(kInputChanged));
    }
  }

  const std::int64_t now = util::now_ms();
  auto insert = tx.prepare(
      "INSERT INTO group_members (group_id, photo_id, rank, role, similarity, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return fail(insert.error());
  // Ids of earlier groups already claimed, so that no two clusters continue the same one.
  std::unordered_set<std::int64_t> taken;
  std::unordered_map<std::int64_t, std::uint32_t> item_of;

  for (const cluster::Cluster& cl : clusters) {
    const std::size_t n = cl.members.size();
    item_of.clear();
    std::vector<std::int64_t> ids;
    ids.reserve(n);
    for (std::uint32_t i : cl.members) {
      ids.push_back(loaded.items[i].photo_id);
      item_of.emplace(loaded.items[i].photo_id, i);
    }
    const Earlier* chosen = nullptr;
    std::size_t chosen_k = 0;
    for (const Earlier& g : earlier) {
      if (taken.count(g.id)) continue;
      std::size_t k = 0;
      for (std::int64_t id : ids) k += g.members.count(id);
      // An earlier group must hold at least half of the cluster: for 5 photos, 3 shared are enough
      // and 2 are not. If a group of 6 splits into halves, the first cluster keeps the id and the
      // second becomes a new group.
      if (2 * k < n) continue;
      // The largest overlap wins, and on a tie the later one in the list.
      if (!chosen || k >= chosen_k) {
        chosen = &g;
        chosen_k = k;
      }
    }
    const std::string kind_text(kind_name(cl.kind));
    std::int64_t group_id = 0;
    std::optional<std::int64_t> user_best;
    bool reviewed = false;
    if (!chosen) {
      auto ok = tx.execute(
          "INSERT INTO similarity_groups (project_id, label, kind, origin, created_at) VALUES (?1, ?2, ?3, 'auto', ?4)",
          project_id, next_label, kind_text, now);
      if (!ok) return fail(ok.error());
      group_id = tx.last_insert_rowid();
      ++next_label;
    } else {
      taken.insert(chosen->id);
      group_id = chosen->id;
      // The user's choice is kept only while that photo is still in the group; otherwise the
      // update below clears it.
      if (chosen->user_best && item_of.count(*chosen->user_best)) user_best = chosen->user_best;
      // The mark survives only if the members are exactly the same. A reviewed group of 3 that
      // gains a fourth photo keeps its id but has to be reviewed again.
      reviewed = chosen->reviewed && chosen->members.size() == n && chosen_k == n;
    }

    std::vector<RankMember> rank_members;
    rank_members.reserve(n);
    for (std::uint32_t i : cl.members) {
      const cluster::Item& item = loaded.items[i];
      RankMember m{item.photo_id, item.capture_time, std::nullopt, 0};
      if (auto s = loaded.scores.find(item.photo_id); s != loaded.scores.end()) {
        m.score = s->second.first;
        m.flags = s->second.second;
      }
      rank_members.push_back(m);
    }
    // Member rows follow the ranking with the user's choice, while best_photo_id stores what the
    // ranking gives without it. The second call gives the list away, so it has to come last.
    const auto ranked = rank(rank_members, cl.kind, user_best);
    const auto automatic = rank(std::move(rank_members), cl.kind, std::nullopt);
    const cluster::Item& best_item = loaded.items[item_of.at(ranked.front().photo_id)];

    float sum = 0.0f;
    int counted = 0;
    for (const RankedMember& r : ranked) {
      const cluster::Item& item = loaded.items[item_of.at(r.photo_id)];
      // Stays null when either embedding is missing, unless the group is exact, where equal
      // content needs no vectors.
      std::optional<double> similarity;
      if (cl.kind == GroupKind::Exact) {
        similarity = 1.0;
      } else if (best_item.embedding && item.embedding) {
        similarity = std::clamp(QVec::cosine(*best_item.embedding, *item.embedding), 0.0f, 1.0f);
      }
      // The statement is reused for each member and must be reset before new values are bound.
      insert->reset();
      insert->bind_all(group_id, r.photo_id, r.rank, role_name(r.role), similarity, r.reason.code());
      if (auto ok = insert->run(); !ok) return fail(ok.error());
      // Rank 0 stays out of the mean, so similarities of 0.9 and 0.8 at ranks 1 and 2 give a
      // confidence of 0.85.
      if (r.rank >= 1 && similarity) {
        sum += static_cast<float>(*similarity);
        ++counted;
      }
    }
    std::optional<double> confidence;
    if (counted > 0) confidence = sum / static_cast<float>(counted);
    // Completes new and continued groups alike. The insert above could not set these columns,
    // because the member rows need the group id and the confidence comes from those rows.
    auto ok = tx.execute(
        "UPDATE similarity_groups SET kind = ?2, best_photo_id = ?3, user_best_photo_id = ?4, confidence = ?5, "
        "reviewed = ?6 WHERE id = ?1",
        group_id, kind_text, automatic.front().photo_id, user_best, confidence, reviewed);
    if (!ok) return fail(ok.error());
    summary.groups += 1;
    summary.photos += static_cast<std::int64_t>(n);
    summary.kinds[kind_text] += 1;
  }

  // Groups that no cluster continued are removed; their member rows are already gone. Without
  // clusters this clears every automatic group of the project.
  for (const Earlier& g : earlier) {
    if (taken.count(g.id)) continue;
    if (auto ok = tx.execute("DELETE FROM similarity_groups WHERE id = ?1", g.id); !ok) return fail(ok.error());
  }
  auto manual = db::read_values<std::int64_t>(
      tx, "SELECT id FROM similarity_groups WHERE project_id = ?1 AND origin = 'manual'", project_id);
  if (!manual) return fail(manual.error());
  for (std::int64_t id : *manual) {
    if (auto ok = rerank_group(tx, id); !ok) return ok;
  }
  return {};
}

Result<GroupingSummary> regroup(db::Database& db, std::int64_t project_id) {
  return detail::regroup(db, project_id, {});
}

// Makes up to three attempts, each with its own load, clustering and write, while the settings are
// read once for all. The before_write hook runs in the gap between load and write, where a caller
// can commit an edit to provoke the conflict.
Result<GroupingSummary> detail::regroup(db::Database& db, std::int64_t project_id,
                                        const std::function<void()>& before_write) {
  auto settings = db.read([&](db::Connection& c) { return catalog::project_settings::load_in(c, project_id); });
  if (!settings) return fail(settings.error());
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto loaded = db.read([&](db::Connection& c) { return load(c, project_id); });
    if (!loaded) return fail(loaded.error());
    const auto clusters = cluster::cluster(loaded->items, params_for(settings->second.grouping, loaded->learned));
    // Created anew on each attempt, because persist adds to it as it goes and a refused write
    // would leave counts behind.
    GroupingSummary summary;
    summary.feature = loaded->learned ? "learned" : "classical";
    if (before_write) before_write();
    auto written = db.write([&](db::Connection& tx) { return persist(tx, project_id, *loaded, clusters, summary); });
    if (written) {
      log::info(kTarget, "regrouped",
                {{"project_id", project_id},
                 {"groups", summary.groups},
                 {"photos", summary.photos},
                 {"feature", summary.feature}});
      return summary;
    }
    // Only a changed input is worth another load; any other error ends the regroup at once.
    if (!is_input_changed(written.error())) return fail(written.error());
    log::info(kTarget, "grouping input changed, loading again", {{"project_id", project_id}, {"attempt", attempt}});
  }
  // Edits keep coming: nothing is written, and a later run groups again.
  if (auto ok = pipeline::invalidate_grouping(db, project_id); !ok) return fail(ok.error());
  log::warn(kTarget, "regroup left for a later run: grouping input kept changing", {{"project_id", project_id}});
  // The caller gets a success with zero counts here, not an error.
  GroupingSummary none;
  none.feature = "classical";
  return none;
}

}  // namespace bfx_core::similarity::grouping
