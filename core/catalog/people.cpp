#include "core/catalog/people.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <compare>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/cache/project_cache.hpp"
#include "core/catalog/names.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/privacy/paused.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::people {

namespace {

// --- feature arithmetic ---

// Four single-precision lanes, two of them per block of eight sums; each
// lane is summed on its own, so a lane equals a scalar loop's sum. (Half
// blocks keep the sums in registers where eight-lane values would go through
// memory on machines without 32-byte registers.)
typedef float Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 8;

// Sums of features kept eight to a block, value i of the eight side by side,
// so one walk over a face gives eight dot products, each summed in index
// order exactly as `dot` sums it. Sums of one length share blocks.
class SumTable {
 public:
  // A new zero sum of `length` values; its row index.
  std::size_t add(std::size_t length) {
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.length == length; });
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{length, {}, {}});
    const std::size_t lane = group->rows.size();
    if (lane % kLanes == 0) group->data.resize(group->data.size() + length * kLanes, 0.0f);
    group->rows.push_back(where_.size());
    where_.push_back({static_cast<std::size_t>(group - groups_.begin()), lane});
    return where_.size() - 1;
  }
  // Adds a feature to a sum over min(lengths).
  void accumulate(std::size_t row, std::span<const float> feature) {
    const auto [g, lane] = where_[row];
    Group& group = groups_[g];
    float* base = group.data.data() + (lane / kLanes) * group.length * kLanes + lane % kLanes;
    const std::size_t n = std::min(group.length, feature.size());
    for (std::size_t i = 0; i < n; ++i) base[i * kLanes] += feature[i];
  }
  std::vector<float> sum(std::size_t row) const {
    const auto [g, lane] = where_[row];
    const Group& group = groups_[g];
    const float* base = group.data.data() + (lane / kLanes) * group.length * kLanes + lane % kLanes;
    std::vector<float> out(group.length);
    for (std::size_t i = 0; i < group.length; ++i) out[i] = base[i * kLanes];
    return out;
  }
  // out[row] = dot(sum(row), feature) for every row.
  void dots(std::span<const float> feature, std::vector<float>& out) const {
    out.resize(where_.size());
    for (const Group& group : groups_) {
      const std::size_t n = std::min(group.length, feature.size());
      const std::size_t blocks = (group.rows.size() + kLanes - 1) / kLanes;
      for (std::size_t b = 0; b < blocks; ++b) {
        const float* base = group.data.data() + b * group.length * kLanes;
        Lanes low{}, high{};
        for (std::size_t i = 0; i < n; ++i) {
          Lanes first_half, second_half;
          std::memcpy(&first_half, base + i * kLanes, sizeof first_half);
          std::memcpy(&second_half, base + i * kLanes + 4, sizeof second_half);
          low += first_half * feature[i];
          high += second_half * feature[i];
        }
        const std::size_t first = b * kLanes;
        const std::size_t last = std::min(group.rows.size(), first + kLanes);
        for (std::size_t k = first; k < last; ++k)
          out[group.rows[k]] = k - first < 4 ? low[k - first] : high[k - first - 4];
      }
    }
  }
  std::size_t size() const { return where_.size(); }

 private:
  struct Group {
    std::size_t length;
    std::vector<float> data;  // blocks × length × 8
    std::vector<std::size_t> rows;
  };
  std::vector<Group> groups_;
  std::vector<std::pair<std::size_t, std::size_t>> where_;  // row → (group, lane in group)
};

// Element-wise sum over the first feature's length.
void add_into(std::vector<float>& sum, std::span<const float> feature) {
  const std::size_t n = std::min(sum.size(), feature.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += feature[i];
}

// --- small catalog helpers ---

struct PersonRow {
  std::int64_t project_id = 0;
  std::optional<std::string> name;
  bool vip = false;
  bool is_private = false;
};

Result<std::optional<PersonRow>> read_person(db::Connection& c, std::int64_t id) {
  auto stmt = c.prepare_cached("SELECT project_id, name, vip, private FROM people WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<PersonRow>{};
  db::RowReader r(*stmt);
  PersonRow out{r.i64(0), r.opt_text(1), r.boolean(2), r.boolean(3)};
  if (!r.ok()) return fail(*r.error());
  return std::optional<PersonRow>(std::move(out));
}

Result<std::optional<std::int64_t>> project_of_person(db::Connection& c, std::int64_t id) {
  auto person = read_person(c, id);
  if (!person) return fail(person.error());
  if (!*person) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>((*person)->project_id);
}

// Runs a statement for every row, handing each to `each(const Statement&)`,
// which may fail. For reads that fold many feature rows as they come, rather
// than holding every row first as `db::read_all` does.
template <class F, class... Args>
Status for_each_row(db::Connection& c, std::string_view sql, F&& each, const Args&... args) {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(args...);
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    if (auto ok = each(*stmt); !ok) return fail(ok.error());
  }
}

// --- recognition ---

struct Summary {
  std::unordered_map<std::int64_t, std::string> origin;  // person → origin
};

struct Cluster {
  std::vector<std::size_t> members;  // indexes into the faces
};

// Ties that cannot be compared (NaN weights) go after every number, by id.
bool heavier_first(const Face& a, const Face& b) {
  const bool a_nan = std::isnan(a.weight), b_nan = std::isnan(b.weight);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.weight != b.weight) return a.weight > b.weight;
  return a.id < b.id;
}

struct Plan {
  std::vector<std::optional<std::int64_t>> keep;  // by face index
  std::vector<Cluster> clusters;
};

// Phase two: who keeps whom, who attaches where, and the clusters of the rest.
Plan plan(const std::vector<Face>& faces, const Summary& summary) {
  const std::size_t n = faces.size();
  Plan out;
  out.keep.assign(n, std::nullopt);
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
    if (f.usable && f.person_id && summary.origin.contains(*f.person_id)) usable_of[*f.person_id].push_back(i);
  }
  SumTable people;
  std::vector<std::int64_t> person_ids;
  std::vector<float> counts;
  for (const auto& [person, members] : usable_of) {
    const std::size_t row = people.add(faces[members.front()].feature.size());
    for (std::size_t i : members) people.accumulate(row, faces[i].feature);
    person_ids.push_back(person);
    counts.push_back(static_cast<float>(members.size()));
  }

  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i) {
    if (faces[i].usable && !faces[i].pinned && !out.keep[i]) free.push_back(i);
  }
  std::sort(free.begin(), free.end(), [&](std::size_t a, std::size_t b) { return heavier_first(faces[a], faces[b]); });

  // Attach: the sums stay as read, so each face's choice is its own and the
  // faces may be looked at in any order, on any thread.
  std::vector<std::optional<std::int64_t>> attached(free.size());
  if (people.size() > 0) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, free.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        std::vector<float> d;
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          const Face& f = faces[free[k]];
                          people.dots(f.feature, d);
                          const float self = dot(f.feature, f.feature);
                          std::optional<std::size_t> best;
                          float best_score = 0;
                          for (std::size_t p = 0; p < person_ids.size(); ++p) {
                            const bool own = f.person_id == person_ids[p];
                            const float count = own ? counts[p] - 1.0f : counts[p];
                            if (count == 0.0f) continue;
                            const float score = (own ? d[p] - self : d[p]) / count;
                            if (!best || score > best_score) {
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
  std::vector<float> members;
  std::vector<float> d;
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
      [](db::RowReader& r) { return std::pair<std::int64_t, std::string>(r.i64(0), r.text(1)); }, project_id);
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
    auto paused = privacy::paused_in(c, project_id);
    if (!paused) return fail(paused.error());
    if (*paused) return false;

    std::unordered_map<std::int64_t, std::size_t> holders;
    for (const auto& person : p.keep) {
      if (person) ++holders[*person];
    }
    std::unordered_set<std::int64_t> claimed;
    std::vector<std::int64_t> created;
    for (const Cluster& cluster : p.clusters) {
      std::unordered_set<std::int64_t> photos;
      for (std::size_t i : cluster.members) photos.insert(faces[i].photo_id);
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
      if (leader && 2 * most > cluster.members.size() && !claimed.contains(*leader) && !holders.contains(*leader)) {
        person = *leader;
      } else {
        auto inserted = c.execute("INSERT INTO people (project_id, created_at) VALUES (?1, ?2)", project_id, now);
        if (!inserted) return fail(inserted.error());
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
    for (const auto& [id, origin] : summary.origin) {
      if (origin == "auto") automatic.push_back(id);
    }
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
  struct Candidate {
    std::int64_t id = 0;
    std::vector<float> mean;
    std::size_t count = 0;
  };
  std::vector<Candidate> candidates;
  std::set<Pair> apart;
  auto read = db.read([&](db::Connection& c) -> Status {
    auto rows = for_each_row(
        c,
        "SELECT pe.id, f.feature FROM people pe JOIN photo_faces f ON f.person_id = pe.id "
        "WHERE pe.project_id = ?1 AND pe.origin = 'auto' AND pe.name IS NULL AND pe.vip = 0 AND pe.private = 0 "
        "ORDER BY pe.id",
        [&](const db::Statement& s) -> Status {
          db::RowReader r(s);
          const std::int64_t id = r.i64(0);
          auto blob = r.opt_blob(1);
          if (!r.ok()) return fail(*r.error());
          const std::vector<float> feature = decode_feature(blob ? *blob : std::vector<std::uint8_t>{});
          if (candidates.empty() || candidates.back().id != id) {
            candidates.push_back(Candidate{id, std::vector<float>(feature.size(), 0.0f), 0});
          }
          add_into(candidates.back().mean, feature);
          ++candidates.back().count;
          return {};
        },
        project_id);
    if (!rows) return fail(rows.error());
    auto pairs = apart_pairs(c, project_id);
    if (!pairs) return fail(pairs.error());
    apart = std::move(*pairs);
    return {};
  });
  if (!read) return fail(read.error());
  for (Candidate& candidate : candidates) {
    const float count = static_cast<float>(candidate.count);
    for (float& v : candidate.mean) v /= count;
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.count != b.count ? a.count > b.count : a.id < b.id;
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> merges;  // from, into
  std::unordered_set<std::int64_t> merged_away;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (merged_away.contains(candidates[j].id)) continue;
      const Pair pair = std::minmax(candidates[i].id, candidates[j].id);
      if (apart.contains(pair)) continue;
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
      auto plain = c.query_row(
          "SELECT count(*) FROM people WHERE id IN (?1, ?2) AND project_id = ?3 AND origin = 'auto' "
          "AND name IS NULL AND vip = 0 AND private = 0 "
          "AND NOT EXISTS (SELECT 1 FROM people_apart WHERE a = min(?1, ?2) AND b = max(?1, ?2))",
          [](const db::Statement& s) { return s.column_i64(0); }, from, into, project_id);
      if (!plain) return fail(plain.error());
      if (*plain != 2) continue;
      auto moved = c.execute("UPDATE photo_faces SET person_id = ?2 WHERE person_id = ?1", from, into);
      if (!moved) return fail(moved.error());
      if (auto carried = carry_apart(c, from, into); !carried) return fail(carried.error());
      auto gone = c.execute("DELETE FROM people WHERE id = ?1", from);
      if (!gone) return fail(gone.error());
      changed = true;
    }
    return changed;
  });
}

CoreError name_too_long() {
  return CoreError::invalid_input(i18n::tr("names are at most 80 characters", "nama maksimal 80 karakter"));
}

// A computed pixel position as an integer in [low, high]: NaN gives `low`,
// and nothing out of range reaches the conversion (which would be undefined).
std::uint32_t to_pixel(double value, std::uint32_t low, std::uint32_t high) {
  if (!(value >= static_cast<double>(low))) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// --- features ---

std::vector<float> decode_feature(std::span<const std::uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(blob[4 * i]) | static_cast<std::uint32_t>(blob[4 * i + 1]) << 8 |
        static_cast<std::uint32_t>(blob[4 * i + 2]) << 16 | static_cast<std::uint32_t>(blob[4 * i + 3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<std::uint8_t> encode_feature(std::span<const float> feature) {
  std::vector<std::uint8_t> out(feature.size() * 4);
  for (std::size_t i = 0; i < feature.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(feature[i]);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

float dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

bool is_usable(bool pinned, double width, double score) {
  return pinned || (width >= kMinFaceWidth && score >= kMinFaceScore);
}

// --- the face store ---

Status replace_faces(db::Connection& c, std::int64_t photo_id, const std::vector<NewFace>& faces) {
  struct Old {
    double x, y, w, h;
    std::optional<std::int64_t> person;
    bool pinned;
    bool available = true;
  };
  auto read = db::read_all(
      c, "SELECT x, y, w, h, person_id, pinned FROM photo_faces WHERE photo_id = ?1 ORDER BY idx",
      [](db::RowReader& r) { return Old{r.f64(0), r.f64(1), r.f64(2), r.f64(3), r.opt_i64(4), r.boolean(5)}; },
      photo_id);
  if (!read) return fail(read.error());
  std::vector<Old>& old = *read;
  auto gone = c.execute("DELETE FROM photo_faces WHERE photo_id = ?1", photo_id);
  if (!gone) return fail(gone.error());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const NewFace& f = faces[i];
    std::optional<std::size_t> chosen;
    double best = 0.5;
    for (std::size_t k = 0; k < old.size(); ++k) {
      const Old& o = old[k];
      if (!o.available) continue;
      const double ix = std::min(f.x + f.w, o.x + o.w) - std::max(f.x, o.x);
      const double iy = std::min(f.y + f.h, o.y + o.h) - std::max(f.y, o.y);
      if (!(ix > 0) || !(iy > 0)) continue;
      const double iou = ix * iy / (o.w * o.h + f.w * f.h - ix * iy);
      // Later old faces win ties; only IoUs above 0.5 count.
      if (iou > 0.5 && (!chosen || iou >= best)) {
        chosen = k;
        best = iou;
      }
    }
    std::optional<std::int64_t> person;
    bool pinned = false;
    if (chosen) {
      old[*chosen].available = false;
      person = old[*chosen].person;
      pinned = old[*chosen].pinned;
    }
    auto stmt = c.prepare_cached(
        "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, quality, feature, person_id, pinned) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return fail(stmt.error());
    const std::vector<std::uint8_t> blob = encode_feature(f.feature);
    stmt->bind_all(photo_id, static_cast<std::int64_t>(i), f.x, f.y, f.w, f.h, f.score, f.quality);
    stmt->bind_blob(9, blob);
    stmt->bind(10, person);
    stmt->bind(11, pinned);
    if (auto ok = stmt->run(); !ok) return fail(ok.error());
  }
  return {};
}

Result<std::vector<Face>> project_faces(db::Connection& c, std::int64_t project_id) {
  return db::read_all(
      c,
      "SELECT f.id, f.photo_id, f.feature, f.person_id, f.pinned, f.w, f.score, COALESCE(f.quality, 0.6) "
      "FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE p.project_id = ?1 ORDER BY f.id",
      [](db::RowReader& r) {
        Face f;
        f.id = r.i64(0);
        f.photo_id = r.i64(1);
        auto blob = r.opt_blob(2);
        f.person_id = r.opt_i64(3);
        f.pinned = r.boolean(4);
        const double w = r.f64(5);
        const double score = r.f64(6);
        const double quality = r.f64(7);
        if (blob) f.feature = decode_feature(*blob);
        f.weight = score * quality;
        f.usable = is_usable(f.pinned, w, score);
        return f;
      },
      project_id);
}

Result<std::set<Pair>> apart_pairs(db::Connection& c, std::int64_t project_id) {
  auto rows = db::read_all(
      c, "SELECT a.a, a.b FROM people_apart a JOIN people pe ON pe.id = a.a WHERE pe.project_id = ?1",
      [](db::RowReader& r) {
        return Pair{r.i64(0), r.i64(1)};
      },
      project_id);
  if (!rows) return fail(rows.error());
  return std::set<Pair>(rows->begin(), rows->end());
}

Status carry_apart(db::Connection& c, std::int64_t from, std::int64_t into) {
  auto carried = c.execute(
      "INSERT OR IGNORE INTO people_apart (a, b) "
      "SELECT min(?2, o), max(?2, o) FROM ("
      "SELECT CASE WHEN a = ?1 THEN b ELSE a END AS o FROM people_apart WHERE a = ?1 OR b = ?1) WHERE o != ?2",
      from, into);
  if (!carried) return fail(carried.error());
  return {};
}

// --- recognition ---

std::string fingerprint_key(std::int64_t project_id) { return "people_fingerprint:" + std::to_string(project_id); }

Result<std::string> fingerprint(db::Connection& c, std::int64_t project_id) {
  return c.query_row(
      "SELECT count(*), COALESCE(max(f.id), 0), COALESCE(sum(f.pinned), 0) FROM photo_faces f "
      "JOIN photos p ON p.id = f.photo_id WHERE p.project_id = ?1",
      [](const db::Statement& s) {
        return fmt::format("2:{}:{}:{}", s.column_i64(0), s.column_i64(1), s.column_i64(2));
      },
      project_id);
}

Result<bool> recognize(db::Database& db, std::int64_t project_id) { return recognize(db, project_id, PassHooks{}); }

Result<bool> recognize(db::Database& db, std::int64_t project_id, const PassHooks& hooks) {
  std::vector<Face> faces;
  Summary summary;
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

Result<bool> ensure_recognized(db::Database& db, std::int64_t project_id) {
  std::string print;
  auto checked = db.read([&](db::Connection& c) -> Result<bool> {
    auto paused = privacy::paused_in(c, project_id);
    if (!paused) return fail(paused.error());
    if (*paused) return true;
    auto got = fingerprint(c, project_id);
    if (!got) return fail(got.error());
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
  for (int pass = 1; again && pass < kMaxPasses; ++pass) {
    auto next = recognize(db, project_id);
    if (!next) return fail(next.error());
    again = *next;
  }
  auto paused = db.read([&](db::Connection& c) { return privacy::paused_in(c, project_id); });
  if (!paused) return fail(paused.error());
  if (*paused) return false;
  if (auto saved = settings::set(db, key, print); !saved) return fail(saved.error());
  return *first;
}

// --- edits ---

CoreError not_found(std::int64_t person_id) {
  return CoreError::not_found(i18n::tr(fmt::format("person {}", person_id), fmt::format("orang {}", person_id)));
}

CoreError face_not_found(std::int64_t face_id) {
  return CoreError::not_found(i18n::tr(fmt::format("face {}", face_id), fmt::format("wajah {}", face_id)));
}

Status assign_face(db::Database& db, std::int64_t face_id, std::optional<std::int64_t> person_id) {
  return db.write([&](db::Connection& c) -> Status {
    auto stmt =
        c.prepare_cached("SELECT p.project_id FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE f.id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(face_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(face_not_found(face_id));
    const std::int64_t face_project = stmt->column_i64(0);
    stmt->reset();
    if (person_id) {
      // A person of another project is none of this face's people. A person
      // that does not exist is left to the catalog's own refusal.
      auto project = project_of_person(c, *person_id);
      if (!project) return fail(project.error());
      if (*project && **project != face_project) return fail(not_found(*person_id));
    }
    auto changed = c.execute("UPDATE photo_faces SET person_id = ?2, pinned = 1 WHERE id = ?1", face_id, person_id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(face_not_found(face_id));
    return {};
  });
}

Status edit(db::Database& db, std::int64_t person_id, Mark mark, const MarkValue& value) {
  std::string_view sql;
  switch (mark) {
    case Mark::Vip:
      sql = "UPDATE people SET vip = ?2, origin = 'user' WHERE id = ?1";
      break;
    case Mark::Hidden:
      sql = "UPDATE people SET origin = ?2, vip = CASE WHEN ?2 = 'hidden' THEN 0 ELSE vip END WHERE id = ?1";
      break;
    case Mark::Private:
      sql =
          "UPDATE people SET private = ?2, origin = CASE WHEN origin = 'hidden' THEN 'hidden' ELSE 'user' END "
          "WHERE id = ?1";
      break;
    case Mark::Name:
      sql =
          "UPDATE people SET name = ?2, origin = CASE WHEN origin = 'hidden' THEN 'hidden' ELSE 'user' END "
          "WHERE id = ?1";
      break;
  }
  return db.write([&](db::Connection& c) -> Status {
    auto stmt = c.prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, person_id);
    std::visit([&](const auto& v) { stmt->bind(2, v); }, value);
    if (auto ok = stmt->run(); !ok) return fail(ok.error());
    if (c.changes() == 0) return fail(not_found(person_id));
    return {};
  });
}

Status rename(db::Database& db, std::int64_t person_id, std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  if (util::scalar_count(trimmed) > kMaxNameChars) return fail(name_too_long());
  if (auto problem = names::control_problem(trimmed, {"person name", "nama orang"})) return fail(*problem);
  if (trimmed.empty()) return edit(db, person_id, Mark::Name, nullptr);
  return edit(db, person_id, Mark::Name, std::string(trimmed));
}

Status merge(db::Database& db, std::int64_t from, std::int64_t into) {
  if (from == into) return {};
  return db.write([&](db::Connection& c) -> Status {
    auto source = read_person(c, from);
    if (!source) return fail(source.error());
    if (!*source) return fail(not_found(from));
    auto target = read_person(c, into);
    if (!target) return fail(target.error());
    if (!*target) return fail(not_found(into));
    if ((*source)->project_id != (*target)->project_id) return fail(not_found(from));
    auto moved = c.execute("UPDATE photo_faces SET person_id = ?2, pinned = 1 WHERE person_id = ?1", from, into);
    if (!moved) return fail(moved.error());
    const std::optional<std::string> name = (*target)->name ? (*target)->name : (*source)->name;
    const bool vip = (*target)->vip || (*source)->vip;
    const bool is_private = (*target)->is_private || (*source)->is_private;
    auto marked = c.execute("UPDATE people SET name = ?2, vip = ?3, private = ?4, origin = 'user' WHERE id = ?1", into,
                            name, vip, is_private);
    if (!marked) return fail(marked.error());
    if (auto carried = carry_apart(c, from, into); !carried) return fail(carried.error());
    auto gone = c.execute("DELETE FROM people WHERE id = ?1", from);
    if (!gone) return fail(gone.error());
    return {};
  });
}

Status keep_apart(db::Database& db, std::int64_t a, std::int64_t b) {
  if (a == b) return {};
  return db.write([&](db::Connection& c) -> Status {
    auto first = project_of_person(c, a);
    if (!first) return fail(first.error());
    if (!*first) return fail(not_found(a));
    auto second = project_of_person(c, b);
    if (!second) return fail(second.error());
    if (!*second) return fail(not_found(b));
    if (**first != **second) return fail(not_found(b));
    auto stored =
        c.execute("INSERT OR IGNORE INTO people_apart (a, b) VALUES (?1, ?2)", std::min(a, b), std::max(a, b));
    if (!stored) return fail(stored.error());
    return {};
  });
}

// --- views ---

json::Json Person::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["name"] = name ? json::Json(*name) : json::Json(nullptr);
  j["vip"] = vip;
  j["hidden"] = hidden;
  j["private"] = is_private;
  j["photoCount"] = photo_count;
  j["pickCount"] = pick_count;
  j["coverFaceId"] = cover_face_id ? json::Json(*cover_face_id) : json::Json(nullptr);
  return j;
}

json::Json PhotoFace::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["bbox"] = json::Json::array({x, y, w, h});
  j["personId"] = person_id ? json::Json(*person_id) : json::Json(nullptr);
  j["personName"] = person_name ? json::Json(*person_name) : json::Json(nullptr);
  j["vip"] = vip;
  j["private"] = is_private;
  return j;
}

json::Json Lookalike::to_json() const {
  json::Json j = json::Json::object();
  j["from"] = from;
  j["into"] = into;
  j["similarity"] = static_cast<double>(similarity);
  j["fromFaces"] = from_faces;
  j["intoFaces"] = into_faces;
  return j;
}

Result<std::vector<Person>> list(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) {
    return db::read_all(
        c,
        "SELECT pe.id, pe.name, pe.vip, pe.origin = 'hidden', pe.private, count(DISTINCT f.photo_id), "
        "count(DISTINCT CASE WHEN s.decision = 4 THEN f.photo_id END), "
        "(SELECT g.id FROM photo_faces g WHERE g.person_id = pe.id "
        "ORDER BY g.score * COALESCE(g.quality, 0.6) * g.w DESC, g.id LIMIT 1) "
        "FROM people pe LEFT JOIN photo_faces f ON f.person_id = pe.id "
        "LEFT JOIN selections s ON s.photo_id = f.photo_id WHERE pe.project_id = ?1 GROUP BY pe.id "
        "ORDER BY pe.vip DESC, count(DISTINCT f.photo_id) DESC, pe.id",
        [](db::RowReader& r) {
          Person p;
          p.id = r.i64(0);
          p.name = r.opt_text(1);
          p.vip = r.boolean(2);
          p.hidden = r.boolean(3);
          p.is_private = r.boolean(4);
          p.photo_count = r.i64(5);
          p.pick_count = r.i64(6);
          p.cover_face_id = r.opt_i64(7);
          return p;
        },
        project_id);
  });
}

Result<std::vector<PhotoFace>> faces_of_photo(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) {
    return db::read_all(
        c,
        "SELECT f.id, f.x, f.y, f.w, f.h, pe.id, pe.name, COALESCE(pe.vip, 0), COALESCE(pe.private, 0) "
        "FROM photo_faces f LEFT JOIN people pe ON pe.id = f.person_id AND pe.origin != 'hidden' "
        "WHERE f.photo_id = ?1 ORDER BY f.x, f.id",
        [](db::RowReader& r) {
          PhotoFace f;
          f.id = r.i64(0);
          f.x = r.f64(1);
          f.y = r.f64(2);
          f.w = r.f64(3);
          f.h = r.f64(4);
          f.person_id = r.opt_i64(5);
          f.person_name = r.opt_text(6);
          f.vip = r.boolean(7);
          f.is_private = r.boolean(8);
          return f;
        },
        photo_id);
  });
}

std::string name_key(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

Result<std::vector<Lookalike>> lookalikes(db::Database& db, std::int64_t project_id) {
  struct Someone {
    std::int64_t id = 0;
    std::optional<std::string> name;  // as compared: trimmed and lower-cased
    bool vip = false;
    std::vector<std::int64_t> faces;
    std::unordered_set<std::int64_t> photos;
    std::vector<float> mean;
    std::size_t held = 0;
  };
  std::vector<Someone> people;
  std::set<Pair> apart;
  auto read = db.read([&](db::Connection& c) -> Status {
    auto rows = for_each_row(
        c,
        "SELECT pe.id, pe.name, pe.vip, f.id, f.photo_id, f.feature, f.pinned OR (f.w >= ?2 AND f.score >= ?3), "
        "f.score * COALESCE(f.quality, 0.6) * f.w AS clarity "
        "FROM people pe JOIN photo_faces f ON f.person_id = pe.id "
        "WHERE pe.project_id = ?1 AND pe.origin != 'hidden' ORDER BY pe.id, clarity DESC, f.id",
        [&](const db::Statement& s) -> Status {
          db::RowReader r(s);
          const std::int64_t person = r.i64(0);
          auto name = r.opt_text(1);
          const bool vip = r.boolean(2);
          const std::int64_t face = r.i64(3);
          const std::int64_t photo = r.i64(4);
          auto blob = r.opt_blob(5);
          const bool usable = r.boolean(6);
          if (!r.ok()) return fail(*r.error());
          if (people.empty() || people.back().id != person) {
            Someone one;
            one.id = person;
            if (name) one.name = name_key(*name);
            one.vip = vip;
            people.push_back(std::move(one));
          }
          Someone& one = people.back();
          one.faces.push_back(face);
          one.photos.insert(photo);
          if (usable) {
            const std::vector<float> feature = decode_feature(blob ? *blob : std::vector<std::uint8_t>{});
            if (one.held == 0) one.mean.assign(feature.size(), 0.0f);
            add_into(one.mean, feature);
            ++one.held;
          }
          return {};
        },
        project_id, kMinFaceWidth, kMinFaceScore);
    if (!rows) return fail(rows.error());
    auto pairs = apart_pairs(c, project_id);
    if (!pairs) return fail(pairs.error());
    apart = std::move(*pairs);
    return {};
  });
  if (!read) return fail(read.error());
  std::erase_if(people, [](const Someone& one) { return one.held == 0; });
  for (Someone& one : people) {
    const float count = static_cast<float>(one.held);
    for (float& v : one.mean) v /= count;
  }

  auto shares_photo = [](const Someone& a, const Someone& b) {
    const auto& small = a.photos.size() <= b.photos.size() ? a.photos : b.photos;
    const auto& large = a.photos.size() <= b.photos.size() ? b.photos : a.photos;
    return std::any_of(small.begin(), small.end(), [&](std::int64_t photo) { return large.contains(photo); });
  };
  // True when `a` is the one to keep.
  auto keeps = [](const Someone& a, const Someone& b) {
    if (a.name.has_value() != b.name.has_value()) return a.name.has_value();
    if (a.vip != b.vip) return a.vip;
    if (a.photos.size() != b.photos.size()) return a.photos.size() > b.photos.size();
    return a.id < b.id;
  };
  auto first_faces = [](const Someone& one) {
    return std::vector<std::int64_t>(one.faces.begin(),
                                     one.faces.begin() + std::min(one.faces.size(), kLookalikeFaces));
  };
  std::vector<Lookalike> out;
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (std::size_t j = i + 1; j < people.size(); ++j) {
      const Someone& a = people[i];
      const Someone& b = people[j];
      if (apart.contains(std::minmax(a.id, b.id))) continue;
      if (a.name && b.name && *a.name != *b.name) continue;
      if (shares_photo(a, b)) continue;
      const float similarity = dot(a.mean, b.mean);
      if (similarity < kLookalike) continue;
      const bool a_kept = keeps(a, b);
      const Someone& into = a_kept ? a : b;
      const Someone& from = a_kept ? b : a;
      out.push_back(Lookalike{from.id, into.id, similarity, first_faces(from), first_faces(into)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Lookalike& x, const Lookalike& y) {
    return std::strong_order(static_cast<double>(x.similarity), static_cast<double>(y.similarity)) > 0;
  });
  return out;
}

CropRect crop_rect(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  const double side = 1.6 * std::fmax(w * W, h * H);
  const double cx = (x + w / 2) * W;
  const double cy = (y + h / 2) * H;
  const double left = std::fmin(std::fmax(W - side, 0.0), std::fmax(cx - side / 2, 0.0));
  const double top = std::fmin(std::fmax(H - side, 0.0), std::fmax(cy - side / 2, 0.0));
  CropRect r;
  const std::uint32_t cut = to_pixel(side, 1, std::max<std::uint32_t>(1, std::min(width, height)));
  r.left = to_pixel(left, 0, width > 0 ? width - 1 : 0);
  r.top = to_pixel(top, 0, height > 0 ? height - 1 : 0);
  r.width = std::min(cut, width - r.left);
  r.height = std::min(cut, height - r.top);
  return r;
}

Result<std::vector<std::uint8_t>> face_crop(db::Database& db, const std::filesystem::path& cache_root,
                                            std::int64_t face_id, std::uint32_t size) {
  struct Where {
    std::int64_t photo = 0;
    std::string uuid;
    double x = 0, y = 0, w = 0, h = 0;
  };
  auto where = db.read([&](db::Connection& c) -> Result<std::optional<Where>> {
    auto stmt = c.prepare_cached(
        "SELECT f.photo_id, pr.uuid, f.x, f.y, f.w, f.h FROM photo_faces f JOIN photos p ON p.id = f.photo_id "
        "JOIN projects pr ON pr.id = p.project_id WHERE f.id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(face_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Where>{};
    db::RowReader r(*stmt);
    Where out{r.i64(0), r.text(1), r.f64(2), r.f64(3), r.f64(4), r.f64(5)};
    if (!r.ok()) return fail(*r.error());
    return std::optional<Where>(std::move(out));
  });
  if (!where) return fail(where.error());
  if (!*where) return fail(face_not_found(face_id));
  const Where& face = **where;

  const cache::ProjectCache project(cache_root / face.uuid);
  const std::filesystem::path path = project.path(cache::CacheKind::Preview, face.photo);
  auto opened = util::open_regular(path);
  if (!opened) return fail(CoreError::io(path, opened.error()));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(opened->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  auto decoded = imaging::decode::decode_jpeg_scaled(bytes, kCropSource);
  if (!decoded) return fail(decoded.error());
  const imaging::RgbPicture& picture = decoded->picture;
  if (picture.width == 0 || picture.height == 0 || !picture.well_formed()) {
    return fail(CoreError::decode("JPEG decode failed: empty picture"));
  }
  const CropRect r = crop_rect(face.x, face.y, face.w, face.h, picture.width, picture.height);
  imaging::RgbPicture cut{r.width, r.height, std::vector<std::uint8_t>(std::size_t{r.width} * r.height * 3)};
  for (std::uint32_t row = 0; row < r.height; ++row) {
    const std::size_t from = (std::size_t{r.top + row} * picture.width + r.left) * 3;
    std::memcpy(cut.pixels.data() + std::size_t{row} * r.width * 3, picture.pixels.data() + from,
                std::size_t{r.width} * 3);
  }
  const std::uint32_t edge = std::max<std::uint32_t>(size, 1);
  return imaging::encode::encode_jpeg(imaging::resize::resize_rgb(std::move(cut), edge, edge), kCropQuality);
}

std::vector<photos::LibraryFilter> library_filters() {
  return {{photos::LibraryFilter::Kind::Key,
           "personId",
           {},
           [](const photos::FilterInput& in) -> Result<photos::FilterCondition> {
             return photos::FilterCondition{"p.id IN (SELECT photo_id FROM photo_faces WHERE person_id = ?)",
                                            {*in.query.filter.person_id}};
           },
           {}}};
}

}  // namespace bfx_core::catalog::people
