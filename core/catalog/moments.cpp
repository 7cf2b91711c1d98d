/*
 * Splits a project's photos, in time order, into moments, stored as rows that hold a start time
 * and an origin of auto, user or hidden. Detection reads a snapshot, has propose choose the cuts
 * from time gaps and picture vectors, and lets reconcile change the stored rows to match, while a
 * fingerprint in the settings tells ensure_detected when that work can be skipped. Splitting,
 * renaming and merging write user and hidden rows, which later detection respects. Membership is
 * not stored: a photo belongs to the latest shown start at or before its time, and the first shown
 * moment also takes earlier photos. The listing, the lookup by photo and the library filter each
 * apply that rule and have to agree.
 */
#include "core/catalog/moments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/catalog/names.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::moments {

namespace {

// Values of photo_embeddings.model. Detection reads vectors of one model per project, since
// vectors of different models cannot be compared with each other.
constexpr std::string_view kClipKey = "clip-vit-b32";
constexpr std::string_view kClassicKey = "classic-v1";

// One setting per project: project 7 uses "moments_fingerprint:7".
std::string setting_key(std::int64_t project_id) { return "moments_fingerprint:" + std::to_string(project_id); }

CoreError moment_not_found(std::int64_t id) {
  return CoreError::not_found(i18n::tr(fmt::format("moment {}", id), fmt::format("momen {}", id)));
}

// A photo's project and photo time.
struct PhotoPlace {
  std::int64_t project_id = 0;
  std::int64_t time = 0;
};
// Empty when the photo does not exist, which callers tell apart from a failed read. The time falls
// back to the file's modification time, as in the other queries here; a different fallback in one
// of them would put a photo in different moments depending on who asks.
Result<std::optional<PhotoPlace>> place_of(db::Connection& c, std::int64_t photo_id) {
  return db::read_first(c, "SELECT p.project_id, COALESCE(p.capture_time, p.file_mtime) FROM photos p WHERE p.id = ?1",
                        db::columns(&PhotoPlace::project_id, &PhotoPlace::time), photo_id);
}

// The dot product over the components both have, in single precision.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// True when the windows on both sides of the gap before photo i look like
// different scenes.
bool scene_changes(const DetectionInput& in, std::size_t i) {
  // Without vectors the time gap alone decides. Otherwise vectors must be as long as times,
  // because both loops index it by photo position; an empty entry means the photo has no vector
  // and is left out of its window.
  if (in.vectors.empty()) return false;
  const std::size_t n = in.times.size();
  std::vector<const std::vector<float>*> before, after;
  // The window before the gap is [i - kSceneWindow, i), cut short at the first photo; the test
  // comes before the subtraction because the unsigned index would wrap.
  for (std::size_t k = i >= kSceneWindow ? i - kSceneWindow : 0; k < i; ++k) {
    if (!in.vectors[k].empty()) before.push_back(&in.vectors[k]);
  }
  for (std::size_t k = i; k < std::min(n, i + kSceneWindow); ++k) {
    if (!in.vectors[k].empty()) after.push_back(&in.vectors[k]);
  }
  auto a = window_centre(before);
  // Too few usable vectors on either side count as no change, so a medium gap without picture
  // evidence does not cut.
  if (!a) return false;
  auto b = window_centre(after);
  if (!b) return false;
  // Both centres have length 1, so the dot product is their cosine: 1 for the same direction,
  // lower the more the scenes differ.
  return dot(*a, *b) < kSameScene;
}

// Everything detection reads, in time order.
struct Snapshot {
  // ids, input.times and, once filled, input.vectors run parallel: one index means one photo in
  // all three. auto_rows holds the stored rows that reconcile may move or delete.
  std::vector<std::int64_t> ids;
  DetectionInput input;
  std::vector<Row> auto_rows;
};

Result<Snapshot> read_snapshot(db::Connection& c, std::int64_t project_id) {
  Snapshot snap;
  {
    // Ordering by time and then id gives propose the sorted times its binary searches rely on, and
    // keeps photos of equal time in a stable order.
    auto read = db::for_each(
        c, "SELECT p.id, COALESCE(p.capture_time, p.file_mtime) FROM photos p WHERE p.project_id = ?1 ORDER BY 2, 1",
        [&](db::RowReader& r) {
          snap.ids.push_back(r.next<std::int64_t>());
          snap.input.times.push_back(r.next<std::int64_t>());
        },
        project_id);
    if (!read) return fail(read.error());
  }
  const std::size_t n = snap.ids.size();
  if (n > 0) {
    auto clip = db::read_value<std::int64_t>(
        c,
        "SELECT count(*) FROM photo_embeddings e JOIN photos p ON p.id = e.photo_id WHERE p.project_id = ?1 AND "
        "e.model = ?2",
        project_id, kClipKey);
    if (!clip) return fail(clip.error());
    // The clip vectors are used when they cover at least the share kClipShare of the photos; below
    // that the whole project falls back to the classic ones. Photos lacking a vector of the chosen
    // model keep an empty entry.
    const std::string_view key =
        static_cast<double>(n) * kClipShare <= static_cast<double>(*clip) ? kClipKey : kClassicKey;
    // Only the photos around a gap that the scene test decides need their
    // vector; holding every vector of a large project costs more than the
    // rest of detection.
    std::vector<bool> needed(n, false);
    const auto& t = snap.input.times;
    for (std::size_t i = 1; i < n; ++i) {
      const std::int64_t gap = t[i] - t[i - 1];
      // These limits must match propose, which asks scene_changes about gaps from kMinGapMs up to,
      // but not including, kCertainGapMs. If the two drift apart, the scene test meets empty
      // vectors and silently finds no change.
      if (gap < kMinGapMs || gap >= kCertainGapMs) continue;
      const std::size_t to = std::min(n, i + kSceneWindow);
      for (std::size_t k = i >= kSceneWindow ? i - kSceneWindow : 0; k < to; ++k) needed[k] = true;
    }
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < n; ++i) {
      if (needed[i]) position.emplace(snap.ids[i], i);
    }
    // Sized to the photo count even if no vector is needed, so that scene_changes can index it by
    // position.
    snap.input.vectors.resize(n);
    // A vector not needed is passed over unread.
    auto vectors = db::for_each(
        c,
        "SELECT e.photo_id, e.vector FROM photo_embeddings e JOIN photos p ON p.id = e.photo_id WHERE p.project_id = "
        "?1 AND e.model = ?2",
        [&](db::RowReader& r) {
          auto at = position.find(r.next<std::int64_t>());
          if (at != position.end()) snap.input.vectors[at->second] = read_vector(r.next<std::vector<std::uint8_t>>());
        },
        project_id, key);
    if (!vectors) return fail(vectors.error());
  }
  auto stored = rows(c, project_id);
  if (!stored) return fail(stored.error());
  for (Row& row : *stored) {
    // User starts are fixed cuts and hidden starts suppress cuts, so propose needs just their
    // times. The automatic rows are kept whole because reconcile needs their ids.
    if (row.origin == "user") {
      snap.input.user_starts.push_back(row.starts_at);
    } else if (row.origin == "hidden") {
      snap.input.hidden_starts.push_back(row.starts_at);
    } else {
      snap.auto_rows.push_back(std::move(row));
    }
  }
  return snap;
}

// Writes the boundary list against the stored rows; true when anything changed.
Result<bool> reconcile(db::Connection& c, std::int64_t project_id, const Snapshot& snap,
                       const std::vector<std::size_t>& boundaries, std::int64_t now) {
  const auto& t = snap.input.times;
  const std::size_t n = t.size();
  std::vector<Row> autos = snap.auto_rows;
  std::vector<std::int64_t> users = snap.input.user_starts;
  std::sort(users.begin(), users.end());
  bool changed = false;
  struct Pending {
    std::size_t b, next;
  };
  std::vector<Pending> pending;
  for (std::size_t k = 0; k < boundaries.size(); ++k) {
    const std::size_t b = boundaries[k];
    const std::size_t next = k + 1 < boundaries.size() ? boundaries[k + 1] : n;
    // A boundary stands for the gap before photo b, so a start anywhere after t[b - 1] and up to
    // t[b] opens the same group. With photos at 100 and 500, a user start at 300 already serves
    // the boundary at 500, and nothing is written for it. The first photo has no lower limit.
    const std::int64_t lower = b == 0 ? std::numeric_limits<std::int64_t>::min() : t[b - 1];
    auto u = std::upper_bound(users.begin(), users.end(), lower);
    if (u != users.end() && *u <= t[b]) continue;
    // An automatic row at the exact time is already right. Taking it out of autos protects it from
    // the deletion at the end.
    auto same = std::find_if(autos.begin(), autos.end(), [&](const Row& r) { return r.starts_at == t[b]; });
    if (same != autos.end()) {
      autos.erase(same);
      continue;
    }
    pending.push_back({b, next});
  }
  for (const Pending& p : pending) {
    // The range reaches from after the previous group's last photo to this group's own last photo.
    // Ranges of successive boundaries do not overlap, so a row is not wanted by two of them. With
    // photos at 100, 500 and 600 and a boundary at 500, an automatic row at 600 is moved to 500
    // and keeps its id.
    const std::int64_t lower = p.b == 0 ? std::numeric_limits<std::int64_t>::min() : t[p.b - 1];
    const std::int64_t upper = t[p.next - 1];
    auto near = std::find_if(autos.begin(), autos.end(),
                             [&](const Row& r) { return lower < r.starts_at && r.starts_at <= upper; });
    if (near != autos.end()) {
      const std::int64_t id = near->id;
      autos.erase(near);
      // The first group's row may stay where it is, since the first shown moment takes earlier
      // photos anyway; moving it would report a change that alters no membership.
      if (p.b != 0) {
        // A project can hold a start time once, so a hidden row at the new start has to go before
        // the update.
        auto gone = c.execute("DELETE FROM moments WHERE project_id = ?1 AND starts_at = ?2 AND origin = 'hidden'",
                              project_id, t[p.b]);
        if (!gone) return fail(gone.error());
        auto moved = c.execute("UPDATE moments SET starts_at = ?2 WHERE id = ?1", id, t[p.b]);
        if (!moved) return fail(moved.error());
        changed = true;
      }
      continue;
    }
    // propose returns index 0 without looking at hidden starts, so the first photo's time may hold
    // a hidden row. That row becomes automatic again under its old id and without a name.
    auto inserted = c.execute(
        "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (?1, ?2, 'auto', ?3) "
        "ON CONFLICT (project_id, starts_at) DO UPDATE SET origin = 'auto', name = NULL WHERE origin = 'hidden'",
        project_id, t[p.b], now);
    if (!inserted) return fail(inserted.error());
    changed = true;
  }
  // Whatever is left matches no boundary. With no photos there are no boundaries, so this removes
  // the project's automatic rows; user and hidden rows are not in the list and stay.
  for (const Row& row : autos) {
    auto gone = c.execute("DELETE FROM moments WHERE id = ?1", row.id);
    if (!gone) return fail(gone.error());
    changed = true;
  }
  return changed;
}

// Reads the fingerprint afresh, so it belongs after a successful detection; a print stored earlier
// would make ensure_detected skip work that had failed.
Status store_fingerprint(db::Database& db, std::int64_t project_id) {
  auto print = fingerprint(db, project_id);
  if (!print) return fail(print.error());
  return settings::set(db, setting_key(project_id), *print);
}

// Needs the photos table under the alias p.
constexpr std::string_view kPhotoTime = "COALESCE(p.capture_time, p.file_mtime)";

}  // namespace

std::vector<float> read_vector(const std::vector<std::uint8_t>& blob) { return people::decode_feature(blob); }

// The direction of the summed vectors, scaled to length 1; dividing by their number first would
// cancel out. (3, 0) and (0, 4) sum to (3, 4) with length 5 and give (0.6, 0.8). The first vector
// sets the length: longer ones are cut, shorter ones add nothing to the missing components.
std::optional<std::vector<float>> window_centre(const std::vector<const std::vector<float>*>& vectors) {
  if (vectors.size() < kMinWindowVectors) return std::nullopt;
  const std::size_t d = vectors.front()->size();
  std::vector<float> centre(d, 0.0f);
  for (const auto* v : vectors) {
    const std::size_t m = std::min(v->size(), d);
    for (std::size_t k = 0; k < m; ++k) centre[k] += (*v)[k];
  }
  float norm = 0.0f;
  for (float x : centre) norm += x * x;
  norm = std::sqrt(norm);
  // Written as a negation so that NaN is refused along with zero; vectors that cancel out have no
  // direction to compare.
  if (!(norm > 0.0f)) return std::nullopt;
  for (float& x : centre) x /= norm;
  return centre;
}

// Returns the indices of the photos that open a moment, ascending and starting with 0, or nothing
// without photos. Times must be sorted. User cuts are kept whatever the gap or group size;
// automatic ones must pass the gap and scene tests and then survive the merging of small groups.
std::vector<std::size_t> propose(const DetectionInput& in) {
  const auto& t = in.times;
  const std::size_t n = t.size();
  if (n == 0) return {};
  std::set<std::size_t> users;
  for (std::int64_t u : in.user_starts) {
    // A user start cuts before the first photo at or after it. At index 0 there is nothing to
    // separate, and at n no photo follows, so neither is a cut.
    const auto i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), u) - t.begin());
    if (i != 0 && i != n) users.insert(i);
  }
  std::vector<std::int64_t> hidden = in.hidden_starts;
  std::sort(hidden.begin(), hidden.end());
  std::set<std::size_t> autos;
  for (std::size_t i = 1; i < n; ++i) {
    if (users.contains(i)) continue;
    const std::int64_t gap = t[i] - t[i - 1];
    if (gap < kMinGapMs) continue;
    // A hidden start after the previous photo and up to this one suppresses the cut, even for a
    // certain gap. This is how a merge survives later detection: hidden at 500 between photos at
    // 100 and 500 keeps the two together.
    auto h = std::upper_bound(hidden.begin(), hidden.end(), t[i - 1]);
    if (h != hidden.end() && *h <= t[i]) continue;
    if (gap >= kCertainGapMs || scene_changes(in, i)) autos.insert(i);
  }
  auto gap_before = [&](std::size_t b) { return t[b] - t[b - 1]; };
  // One automatic cut is removed per round and the groups are measured again, because a merge
  // changes the sizes of its neighbours. Each round that continues shrinks autos, so the loop
  // ends.
  for (;;) {
    std::vector<std::size_t> cuts{0};
    std::set<std::size_t> all(users);
    all.insert(autos.begin(), autos.end());
    for (std::size_t b : all) {
      if (b != cuts.back()) cuts.push_back(b);
    }
    if (cuts.back() != n) cuts.push_back(n);
    std::vector<std::pair<std::size_t, std::size_t>> small;  // (size, k)
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      const std::size_t size = cuts[k + 1] - cuts[k];
      if (size < kMinMomentPhotos) small.emplace_back(size, k);
    }
    // Smallest group first, the earlier one on a tie. A small group bounded by user cuts or the
    // ends of the list is passed over and the next is tried.
    std::sort(small.begin(), small.end());
    bool removed = false;
    for (const auto& [size, k] : small) {
      const bool left = k != 0 && autos.contains(cuts[k]);
      const bool right = cuts[k + 1] != n && autos.contains(cuts[k + 1]);
      if (!left && !right) continue;
      std::size_t take;
      if (left && right) {
        // The group joins the neighbour across the shorter gap; equal gaps give up the left cut.
        // Say cuts 10 and 12 enclose a group that is too small, with 50 minutes before photo 10
        // and 20 before photo 12: cut 12 goes, and the two photos join the later group.
        take = gap_before(cuts[k]) > gap_before(cuts[k + 1]) ? cuts[k + 1] : cuts[k];
      } else {
        take = left ? cuts[k] : cuts[k + 1];
      }
      autos.erase(take);
      removed = true;
      break;
    }
    if (!removed) break;
  }
  std::set<std::size_t> all(users);
  all.insert(autos.begin(), autos.end());
  std::vector<std::size_t> out{0};
  for (std::size_t b : all) {
    if (b != 0) out.push_back(b);
  }
  return out;
}

// Plain digits without an exponent, in the shortest form that reads back as the same double:
// 3000.0 gives "3000". A value too long for the buffer gives "0".
std::string format_sum(double sum) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sum, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

Result<std::vector<Row>> rows(db::Connection& c, std::int64_t project_id) {
  return db::read_all(c, "SELECT id, starts_at, name, origin FROM moments WHERE project_id = ?1 ORDER BY starts_at, id",
                      db::columns(&Row::id, &Row::starts_at, &Row::name, &Row::origin), project_id);
}

// A cheap summary of what detection depends on: photo count, highest id, sum of the photo times
// and number of embeddings of any model. Photos 4 and 7 at times 1000 and 2000 with one embedding
// each give "1:2:7:3000:2". Changing the format makes stored prints differ, so projects are
// detected once more.
Result<std::string> fingerprint(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<std::string> {
    auto counts = db::read_value<std::tuple<std::int64_t, std::int64_t, double, std::int64_t>>(
        c,
        "SELECT count(*), COALESCE(max(p.id), 0), total(COALESCE(p.capture_time, p.file_mtime)), "
        "(SELECT count(*) FROM photo_embeddings e JOIN photos q ON q.id = e.photo_id WHERE q.project_id = ?1) "
        "FROM photos p WHERE p.project_id = ?1",
        project_id);
    if (!counts) return fail(counts.error());
    const auto& [count, max_id, sum, embeddings] = *counts;
    return fmt::format("1:{}:{}:{}:{}", count, max_id, format_sum(sum), embeddings);
  });
}

// The vectors are read and the cuts chosen before the write begins, so the slow part does not hold
// the writer. The result tells whether a row changed.
Result<bool> detect(db::Database& db, std::int64_t project_id) {
  auto snap = db.read([&](db::Connection& c) { return read_snapshot(c, project_id); });
  if (!snap) return fail(snap.error());
  const std::vector<std::size_t> boundaries = propose(snap->input);
  const std::int64_t now = util::now_ms();
  return db.write([&](db::Connection& c) { return reconcile(c, project_id, *snap, boundaries, now); });
}

Result<bool> ensure_detected(db::Database& db, std::int64_t project_id) {
  auto print = fingerprint(db, project_id);
  if (!print) return fail(print.error());
  auto stored = settings::get<std::string>(db, setting_key(project_id));
  if (!stored) return fail(stored.error());
  if (*stored && **stored == *print) return false;
  auto changed = detect(db, project_id);
  if (!changed) return fail(changed.error());
  // Stores the print taken before detection. Photos added while it ran make the next print differ,
  // so they are picked up then. After a failure the old print remains and the next call tries
  // again.
  if (auto saved = settings::set(db, setting_key(project_id), *print); !saved) return fail(saved.error());
  return *changed;
}

// Detects without comparing fingerprints, then records the current one so that the next
// ensure_detected does not repeat the work.
Result<bool> detect_again(db::Database& db, std::int64_t project_id) {
  auto changed = detect(db, project_id);
  if (!changed) return fail(changed.error());
  if (auto saved = store_fingerprint(db, project_id); !saved) return fail(saved.error());
  return *changed;
}

Status redetect(db::Database& db, std::int64_t project_id) {
  // The proposal is made as if the automatic and hidden rows were gone; they
  // are deleted in the same transaction that writes it, so a failure keeps them.
  auto snap = db.read([&](db::Connection& c) { return read_snapshot(c, project_id); });
  if (!snap) return fail(snap.error());
  // reconcile must not see the rows deleted below: it would take them for existing starts and skip
  // the inserts, leaving those boundaries without a row. User rows stay in the snapshot and still
  // count as cuts.
  snap->auto_rows.clear();
  snap->input.hidden_starts.clear();
  const std::vector<std::size_t> boundaries = propose(snap->input);
  const std::int64_t now = util::now_ms();
  auto written = db.write([&](db::Connection& c) -> Result<bool> {
    auto gone = c.execute("DELETE FROM moments WHERE project_id = ?1 AND origin IN ('auto', 'hidden')", project_id);
    if (!gone) return fail(gone.error());
    return reconcile(c, project_id, *snap, boundaries, now);
  });
  if (!written) return fail(written.error());
  return store_fingerprint(db, project_id);
}

// Moves user and hidden rows to the present time of their anchor photo, for use when photo times
// have changed. Runs inside the caller's transaction. Automatic rows are not moved, since
// detection can place them again. For a moment listed twice, the first anchor that names a photo
// counts.
Status follow_anchors(db::Connection& c, std::int64_t project_id, const std::vector<Anchor>& anchors) {
  std::unordered_map<std::int64_t, std::int64_t> photo_of;
  for (const Anchor& a : anchors) {
    if (a.photo_id) photo_of.emplace(a.moment_id, *a.photo_id);
  }
  if (photo_of.empty()) return {};
  auto stored = rows(c, project_id);
  if (!stored) return fail(stored.error());
  struct Record {
    int rank;  // named user, unnamed user, hidden
    std::int64_t id, old_start, target;
    bool hidden;
  };
  std::vector<Record> records;
  for (const Row& row : *stored) {
    if (row.origin == "auto") continue;
    // A row without an anchor, or whose photo is gone, keeps its start but still takes part, so
    // that no other row is put on top of it.
    std::int64_t target = row.starts_at;
    if (auto at = photo_of.find(row.id); at != photo_of.end()) {
      auto time = db::read_first(
          c, "SELECT COALESCE(p.capture_time, p.file_mtime) FROM photos p WHERE p.id = ?1",
          [](db::RowReader& r) { return r.next<std::int64_t>(); }, at->second);
      if (!time) return fail(time.error());
      if (*time) target = **time;
    }
    const bool hidden = row.origin == "hidden";
    // The rank decides who gets a contested start: named user rows first, then unnamed ones, then
    // hidden ones, with the lower id first within a rank.
    records.push_back({hidden ? 2 : row.name ? 0 : 1, row.id, row.starts_at, target, hidden});
  }
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return std::pair(a.rank, a.id) < std::pair(b.rank, b.id); });
  std::unordered_map<std::int64_t, std::int64_t> taken;  // target to its holder's old start
  std::vector<std::pair<std::int64_t, std::int64_t>> moves;
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  for (const Record& rec : records) {
    std::int64_t target = rec.target;
    if (auto holder = taken.find(target); holder != taken.end()) {
      // A hidden row suppresses a cut, which has no meaning where a user moment starts, and a
      // second hidden row at the same start adds nothing.
      if (rec.hidden) {
        auto gone = c.execute("DELETE FROM moments WHERE id = ?1", rec.id);
        if (!gone) return fail(gone.error());
        continue;
      }
      // Away from the holder, on the side this row stood; at the end of the
      // range the other way.
      std::int64_t step = rec.old_start < holder->second ? -1 : 1;
      while (taken.contains(target)) {
        if ((step < 0 && target == kLowest) || (step > 0 && target == kHighest)) {
          step = -step;
          target = rec.target;
        }
        target += step;
      }
    }
    taken.emplace(target, rec.old_start);
    if (target == rec.old_start) continue;
    // An automatic row gives way to the one moving in, because the two cannot share a start.
    auto cleared = c.execute("DELETE FROM moments WHERE project_id = ?1 AND starts_at = ?2 AND origin = 'auto'",
                             project_id, target);
    if (!cleared) return fail(cleared.error());
    moves.emplace_back(rec.id, target);
  }
  // Two passes, so that no intermediate start collides with another row's:
  // first each to a negative number only it can have.
  for (const auto& [id, target] : moves) {
    // Flipping the top bit maps different ids to different numbers, and positive ids to the very
    // bottom of the range: id 5 becomes -9223372036854775803. Without this pass, two rows swapping
    // 100 and 200 would collide at the first update.
    const auto parked = static_cast<std::int64_t>(static_cast<std::uint64_t>(id) ^ (std::uint64_t{1} << 63));
    auto ok = c.execute("UPDATE moments SET starts_at = ?2 WHERE id = ?1", id, parked);
    if (!ok) return fail(ok.error());
  }
  for (const auto& [id, target] : moves) {
    auto ok = c.execute("UPDATE moments SET starts_at = ?2 WHERE id = ?1", id, target);
    if (!ok) return fail(ok.error());
  }
  return {};
}

json::Json Moment::to_json() const { return json_table().write(*this); }

// Fills the moments in one pass over the photos. Photos without a selections row are not counted.
// A media value other than "photo" or "video" filters nothing, and moments left without photos are
// still listed with a count of 0.
Result<std::vector<Moment>> list_of(db::Database& db, std::int64_t project_id,
                                    const std::optional<std::string>& media) {
  return db.read([&](db::Connection& c) -> Result<std::vector<Moment>> {
    auto stored = rows(c, project_id);
    if (!stored) return fail(stored.error());
    std::vector<Moment> out;
    std::vector<std::int64_t> starts;
    for (const Row& row : *stored) {
      if (row.origin == "hidden") continue;
      Moment m;
      m.id = row.id;
      // Numbered from 1 over the shown moments, so hidden rows leave no hole. out and starts grow
      // together and share their index.
      m.index = out.size() + 1;
      m.name = row.name;
      m.pinned = row.origin == "user";
      out.push_back(std::move(m));
      starts.push_back(row.starts_at);
    }
    if (out.empty()) return out;
    std::string condition;
    if (media && *media == "photo") condition = " AND p.format != 'video'";
    if (media && *media == "video") condition = " AND p.format = 'video'";
    struct Candidate {
      bool pick;
      double score;
    };
    std::vector<std::optional<Candidate>> covers(out.size());
    // Moves forward only, which relies on the rows and the photos both coming in time order. With
    // starts 100 and 200, photos at 50 and 150 count for the first moment and one at 200 for the
    // second.
    std::size_t cursor = 0;
    auto counted = db::for_each(
        c,
        fmt::format("SELECT p.id, {}, s.decision, a.score FROM photos p JOIN selections s ON s.photo_id = p.id "
                    "LEFT JOIN photo_analysis a ON a.photo_id = p.id WHERE p.project_id = ?1{} ORDER BY 2, 1",
                    kPhotoTime, condition),
        [&](db::RowReader& r) {
          std::int64_t id = 0, time = 0, decision = 0;
          std::optional<double> score;
          r.into(id, time, decision, score);
          if (!r.ok()) return;
          while (cursor + 1 < out.size() && time >= starts[cursor + 1]) ++cursor;
          Moment& m = out[cursor];
          if (!m.first_at) m.first_at = time;
          m.last_at = time;
          ++m.count;
          if (decision == 4) ++m.picks;
          // 4 and 1 are the stored codes of pick and reject. A rejected photo counts in the totals
          // but cannot be the cover, so a moment of rejects has none.
          if (decision == 1) {
            ++m.rejected;
            return;
          }
          const Candidate candidate{decision == 4, score.value_or(-1.0)};
          auto& current = covers[cursor];
          // A pick beats a non-pick whatever the scores; within the same kind the higher score
          // wins, and a tie keeps the earlier photo. A missing score counts as -1, so it loses to
          // a score of 0 or more.
          if (!current || (candidate.pick && !current->pick) ||
              (candidate.pick == current->pick && candidate.score > current->score)) {
            current = candidate;
            m.cover_id = id;
          }
        },
        project_id);
    if (!counted) return fail(counted.error());
    return out;
  });
}

// Must place a photo as list_of does. With starts 100, 200 and 300, a photo at 250 sorts 200
// first, and a photo at 50 falls through to 100. An unknown photo, or a project without shown
// moments, gives an empty result, not an error.
Result<std::optional<std::int64_t>> of_photo(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto photo = place_of(c, photo_id);
    if (!photo) return fail(photo.error());
    if (!*photo) return std::optional<std::int64_t>{};
    // The latest start at or before the photo, else the earliest start.
    return db::read_first(
        c,
        "SELECT id FROM moments WHERE project_id = ?1 AND origin != 'hidden' "
        "ORDER BY (starts_at <= ?2) DESC, CASE WHEN starts_at <= ?2 THEN -starts_at ELSE starts_at END LIMIT 1",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, (*photo)->project_id, (*photo)->time);
  });
}

// Makes the photo's time the start of a user moment and returns that moment's id. Other photos
// with the same time fall on the same side of the split.
Result<std::int64_t> split_at(db::Database& db, std::int64_t photo_id) {
  const std::int64_t now = util::now_ms();
  return db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto photo = place_of(c, photo_id);
    if (!photo) return fail(photo.error());
    if (!*photo) {
      return fail(CoreError::not_found(i18n::tr(fmt::format("photo {}", photo_id), fmt::format("foto {}", photo_id))));
    }
    const std::int64_t project_id = (*photo)->project_id;
    const std::int64_t time = (*photo)->time;
    auto visible = db::read_first(
        c, "SELECT 1 FROM moments WHERE project_id = ?1 AND origin != 'hidden' LIMIT 1",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, project_id);
    if (!visible) return fail(visible.error());
    // With no shown moment yet, the new one would be the first and take the earlier photos too, so
    // nothing would be split. An automatic moment at the earliest photo holds those. If this photo
    // is itself the earliest, the pinned row is enough.
    if (!*visible) {
      // The photo is in the project, so the minimum is never NULL.
      auto earliest = db::read_value<std::int64_t>(
          c, "SELECT min(COALESCE(p.capture_time, p.file_mtime)) FROM photos p WHERE p.project_id = ?1", project_id);
      if (!earliest) return fail(earliest.error());
      if (*earliest < time) {
        auto first = c.execute(
            "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (?1, ?2, 'auto', ?3) "
            "ON CONFLICT (project_id, starts_at) DO UPDATE SET origin = 'auto', name = NULL",
            project_id, *earliest, now);
        if (!first) return fail(first.error());
      }
    }
    // A row already at this time keeps its id and becomes a user row. Its name stays unless it was
    // hidden; the CASE sees the origin from before the update.
    auto pinned = c.execute(
        "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (?1, ?2, 'user', ?3) "
        "ON CONFLICT (project_id, starts_at) DO UPDATE SET origin = 'user', "
        "name = CASE WHEN origin = 'hidden' THEN NULL ELSE name END",
        project_id, time, now);
    if (!pinned) return fail(pinned.error());
    // Looked up by start, because the statement above may have updated a row instead of inserting
    // one.
    return db::read_value<std::int64_t>(c, "SELECT id FROM moments WHERE project_id = ?1 AND starts_at = ?2",
                                        project_id, time);
  });
}

// Returns the id of the moment that takes over the photos. The merged row is hidden, not deleted,
// since its start has to go on suppressing the cut in propose.
Result<std::int64_t> merge_into_previous(db::Database& db, std::int64_t moment_id) {
  return db.write([&](db::Connection& c) -> Result<std::int64_t> {
    struct Self {
      std::int64_t project_id, start;
      std::optional<std::string> name;
    };
    auto self =
        db::read_first(c, "SELECT project_id, starts_at, name FROM moments WHERE id = ?1 AND origin != 'hidden'",
                       db::columns(&Self::project_id, &Self::start, &Self::name), moment_id);
    if (!self) return fail(self.error());
    if (!*self) return fail(moment_not_found(moment_id));
    const auto& [project_id, start, name] = **self;
    auto before = db::read_first(
        c,
        "SELECT id, name FROM moments WHERE project_id = ?1 AND origin != 'hidden' AND starts_at < ?2 "
        "ORDER BY starts_at DESC LIMIT 1",
        [](db::RowReader& r) {
          // Read in its own statement: columns come in order, and the order in which two function
          // arguments are evaluated is not fixed.
          const auto id = r.next<std::int64_t>();
          return std::pair(id, r.next<std::optional<std::string>>().has_value());
        },
        project_id, start);
    if (!before) return fail(before.error());
    if (!*before) {
      return fail(CoreError::invalid_input(i18n::tr("the first moment has none before it to merge into",
                                                    "momen pertama tidak punya momen sebelumnya untuk digabung")));
    }
    const auto [prev_id, prev_named] = **before;
    // The name passes on when the earlier moment has none, which also turns that moment into a
    // user row, out of reach of detection. If both are named, the earlier name stays and this one
    // is dropped.
    if (!prev_named && name) {
      auto passed = c.execute("UPDATE moments SET name = ?2, origin = 'user' WHERE id = ?1", prev_id, *name);
      if (!passed) return fail(passed.error());
    }
    auto hidden = c.execute("UPDATE moments SET origin = 'hidden', name = NULL WHERE id = ?1", moment_id);
    if (!hidden) return fail(hidden.error());
    return prev_id;
  });
}

// Length is counted in Unicode scalars after trimming, not in bytes, so accented letters do not
// use up the limit faster. A blank name is valid and comes back empty, meaning no name.
Result<std::optional<std::string>> validate_name(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  if (util::scalar_count(trimmed) > kMaxNameChars) {
    return fail(CoreError::invalid_input(
        i18n::tr("moment names must be at most 80 characters", "nama momen maksimal 80 karakter")));
  }
  if (auto problem = names::control_problem(trimmed, {"moment name", "nama momen"})) return fail(*problem);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

Status rename(db::Database& db, std::int64_t moment_id, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid) return fail(valid.error());
  auto changed = db.write([&](db::Connection& c) {
    // Renaming pins the moment as a user row, even when the name is blank, so detection no longer
    // moves or deletes it.
    return c.execute("UPDATE moments SET name = ?2, origin = 'user' WHERE id = ?1 AND origin != 'hidden'", moment_id,
                     *valid);
  });
  if (!changed) return fail(changed.error());
  // SQLite counts a matched row even if its values stay the same, so 0 means the id is unknown or
  // hidden, not that the name was unchanged.
  if (*changed == 0) return fail(moment_not_found(moment_id));
  return {};
}

// Starts must be ascending. With 100 and 200, time 150 gives 0, time 200 gives 1, and time 50
// gives 0 because the first moment takes what came before it.
std::optional<std::size_t> index_of(const std::vector<std::int64_t>& starts, std::int64_t time) {
  if (starts.empty()) return std::nullopt;
  const auto count = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), time) - starts.begin());
  return count == 0 ? 0 : count - 1;
}

// The position counts from 0, unlike Moment::index, so an unnamed moment at position 0 shows as
// "Moment 1".
std::string display_name(std::size_t position, const std::optional<std::string>& name) {
  if (name) return *name;
  return i18n::tr(fmt::format("Moment {}", position + 1), fmt::format("Momen {}", position + 1));
}

std::vector<photos::LibraryFilter> library_filters() {
  using photos::FilterCondition;
  using photos::FilterInput;
  const std::string t(photos::kCaptureTimeSql);
  // The moment must belong to the queried project: a moment id of another
  // project lists nothing. The first shown moment also takes what came before it.
  std::string sql = fmt::format(
      "{} >= (SELECT CASE WHEN EXISTS (SELECT 1 FROM moments e WHERE e.project_id = mo.project_id AND e.origin "
      "!= 'hidden' AND e.starts_at < mo.starts_at)\n"
      "THEN mo.starts_at ELSE ? END\n"
      "FROM moments mo WHERE mo.id = ? AND mo.project_id = ? AND mo.origin != 'hidden')\n"
      "AND {} < COALESCE((SELECT min(x.starts_at) FROM moments x JOIN moments mo ON mo.project_id = x.project_id\n"
      "WHERE mo.id = ? AND x.origin != 'hidden' AND x.starts_at > mo.starts_at), ?)",
      t, t);
  // The values below fill the question marks in the order they appear in the text, so the SQL and
  // the list must change together. With starts 100 and 200, the first moment covers times from the
  // lowest integer up to but not including 200, and the last one has the highest integer as its
  // limit. moment_id must be set when the condition is built.
  return {{photos::LibraryFilter::Kind::Key,
           "momentId",
           {},
           [sql = std::move(sql)](const FilterInput& in) -> Result<FilterCondition> {
             const std::int64_t moment = *in.query.filter.moment_id;
             return FilterCondition{sql,
                                    {std::numeric_limits<std::int64_t>::min(), moment, in.project_id, moment,
                                     std::numeric_limits<std::int64_t>::max()}};
           },
           {}}};
}

}  // namespace bfx_core::catalog::moments
