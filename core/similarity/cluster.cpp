/*
 * Turns a list of photo items into disjoint groups by collecting candidate pairs and then merging
 * them greedily. Items are addressed by their index in the input throughout, and photo ids serve
 * only to break ties in time order. The merge takes exact and visual pairs first, then bursts,
 * then near pairs from most to least similar. Each merge test looks at the groups as they stand at
 * that moment, so changing the order of the edges can change the result.
 */
#include "core/similarity/cluster.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "core/similarity/bits.hpp"
#include "core/similarity/mih.hpp"
#include "core/similarity/parallel.hpp"

namespace bfx_core::similarity {

GroupKind kind_from_name(std::string_view name) {
  if (name == "exact") return GroupKind::Exact;
  if (name == "visual") return GroupKind::Visual;
  if (name == "burst") return GroupKind::Burst;
  return GroupKind::Near;
}

}  // namespace bfx_core::similarity

namespace bfx_core::similarity::cluster {

namespace {

// Maps a distance of 0 to 64 bits onto 1 to 0: 6 differing bits give about 0.906, 20 give 0.6875.
float hash_similarity(std::uint32_t distance) { return 1.0f - static_cast<float>(distance) / 64.0f; }

int hamming(std::uint64_t a, std::uint64_t b) { return bits_set(a ^ b); }

float embedding_cosine(const Item& x, const Item& y) {
  if (!x.embedding || !y.embedding) return 0.0f;
  return QVec::cosine(*x.embedding, *y.embedding);
}

// Time order of the output and of the searches: photos without a time first.
bool time_before(const Item& x, const Item& y) {
  // The photo id as last key makes the order total for distinct ids, so std::sort gives the same
  // result on every run.
  if (x.capture_time.has_value() != y.capture_time.has_value()) return !x.capture_time.has_value();
  if (x.capture_time && *x.capture_time != *y.capture_time) return *x.capture_time < *y.capture_time;
  return x.photo_id < y.photo_id;
}

// Links each copy only to the one before it, which is enough to join them all: copies at 0, 4 and
// 7 give 0-4 and 4-7. The map's keys are views into the items' strings, so the items must outlive
// it.
void exact_edges(const std::vector<Item>& items, std::vector<Edge>& out) {
  std::map<std::string_view, std::vector<std::uint32_t>> by_hash;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].content_hash) by_hash[*items[i].content_hash].push_back(i);
  }
  for (const auto& [hash, list] : by_hash) {
    for (std::size_t k = 1; k < list.size(); ++k) out.push_back({list[k - 1], list[k], 1.0f, GroupKind::Exact});
  }
}

// The index knows only positions in the hash list, so p translates each one back to an item index.
// The two vectors must therefore be filled in step.
void visual_edges(const std::vector<Item>& items, const ClusterParams& params, std::vector<Edge>& out) {
  std::vector<std::uint32_t> p;
  std::vector<std::uint64_t> hashes;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].phash) {
      p.push_back(i);
      hashes.push_back(*items[i].phash);
    }
  }
  if (p.size() < 2) return;
  const mih::MultiIndex index(std::move(hashes));
  auto found = parallel_collect<Edge, std::vector<mih::Neighbour>>(
      p.size(), [&](std::size_t i, std::vector<mih::Neighbour>& scratch, std::vector<Edge>& edges) {
        index.neighbours_of(i, params.visual_distance, scratch);
        const Item& x = items[p[i]];
        for (const mih::Neighbour& n : scratch) {
          const Item& y = items[p[n.position]];
          // Such a pair is already linked by exact_edges. A visual edge as well would set the
          // visual flag and turn a group of pure copies from Exact into Visual.
          if (x.content_hash && y.content_hash && *x.content_hash == *y.content_hash) continue;
          // The second hash can only veto, and only if both photos have one; without it the phash
          // distance decides alone.
          if (x.dhash && y.dhash && hamming(*x.dhash, *y.dhash) > 12) continue;
          edges.push_back({p[i], p[n.position], hash_similarity(n.distance), GroupKind::Visual});
        }
      });
  out.insert(out.end(), found.begin(), found.end());
}

// Compares only neighbours in time from the same body, so a long burst is linked as a chain: with
// a gap of 2000 ms, shots at 0, 1500 and 3400 are all linked although the ends lie 3400 ms apart.
// Photos without a time or a body take no part.
void burst_edges(const std::vector<Item>& items, const ClusterParams& params, std::vector<Edge>& out) {
  std::map<std::string_view, std::vector<std::uint32_t>> by_body;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].capture_time && items[i].body) by_body[*items[i].body].push_back(i);
  }
  for (auto& [body, list] : by_body) {
    std::sort(list.begin(), list.end(),
              [&](std::uint32_t a, std::uint32_t b) { return time_before(items[a], items[b]); });
    for (std::size_t k = 1; k < list.size(); ++k) {
      const Item& x = items[list[k - 1]];
      const Item& y = items[list[k]];
      if (*y.capture_time - *x.capture_time > params.burst_gap_ms) continue;
      // When both embeddings exist their cosine is final, and a low one does not fall back to the
      // hashes. The hashes count only when an embedding is missing.
      if (x.embedding && y.embedding) {
        const float c = QVec::cosine(*x.embedding, *y.embedding);
        if (c >= params.burst_edge) out.push_back({list[k - 1], list[k], c, GroupKind::Burst});
      } else if (x.phash && y.phash) {
        const int d = hamming(*x.phash, *y.phash);
        if (d <= 20)
          out.push_back({list[k - 1], list[k], hash_similarity(static_cast<std::uint32_t>(d)), GroupKind::Burst});
      }
    }
  }
}

// Each photo looks only forward in time, so a pair is tested once, and window_limit bounds the
// work per photo in dense series.
void timed_near_edges(const std::vector<Item>& items, const ClusterParams& params, std::vector<Edge>& out) {
  std::vector<std::uint32_t> t;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].capture_time && items[i].embedding) t.push_back(i);
  }
  std::sort(t.begin(), t.end(), [&](std::uint32_t a, std::uint32_t b) { return time_before(items[a], items[b]); });
  auto found = parallel_collect<Edge, char>(t.size(), [&](std::size_t i, char&, std::vector<Edge>& edges) {
    const Item& x = items[t[i]];
    std::uint32_t visited = 0;
    for (std::size_t j = i + 1; j < t.size() && visited < params.window_limit; ++j) {
      const Item& y = items[t[j]];
      // The list is sorted by time, so every later photo lies outside the window too.
      if (*y.capture_time - *x.capture_time > params.window_ms) break;
      // Counted before the camera test, so photos from other bodies also use up the limit.
      ++visited;
      if (!params.cross_camera && x.body != y.body) continue;
      const float c = QVec::cosine(*x.embedding, *y.embedding);
      if (c >= params.near) edges.push_back({t[i], t[j], c, GroupKind::Near});
    }
  });
  out.insert(out.end(), found.begin(), found.end());
}

// Without times there is no window to narrow the search, so a loose phash radius picks the pairs
// and the embedding decides. A pair with just one timed photo gets no near edge from either
// search.
void untimed_near_edges(const std::vector<Item>& items, const ClusterParams& params, std::vector<Edge>& out) {
  std::vector<std::uint32_t> u;
  std::vector<std::uint64_t> hashes;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (!items[i].capture_time && items[i].phash && items[i].embedding) {
      u.push_back(i);
      hashes.push_back(*items[i].phash);
    }
  }
  if (u.size() < 2) return;
  const mih::MultiIndex index(std::move(hashes));
  std::vector<mih::Neighbour> found;
  for (std::size_t i = 0; i < u.size(); ++i) {
    index.neighbours_of(i, 11, found);
    for (const mih::Neighbour& n : found) {
      const float c = embedding_cosine(items[u[i]], items[u[n.position]]);
      if (c >= params.near) out.push_back({u[i], u[n.position], c, GroupKind::Near});
    }
  }
}

// Union-find that also keeps each group's member list and the kinds of edges that formed it. Both
// are valid only at a root, so call find before reading them; kinds is indexed by the GroupKind
// value.
struct Clusters {
  std::vector<std::uint32_t> parent;
  std::vector<std::vector<std::uint32_t>> members;
  std::vector<std::array<bool, 4>> kinds;

  explicit Clusters(std::size_t n) : parent(n), members(n), kinds(n) {
    std::iota(parent.begin(), parent.end(), 0u);
    for (std::uint32_t i = 0; i < n; ++i) members[i] = {i};
  }

  std::uint32_t find(std::uint32_t x) {
    while (parent[x] != x) {
      // Pointing each visited node at its grandparent shortens the path for later lookups.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }

  void unite(std::uint32_t a, std::uint32_t b, GroupKind kind) {
    std::uint32_t ra = find(a);
    std::uint32_t rb = find(b);
    if (ra != rb) {
      std::uint32_t stay = ra, join = rb;
      // The shorter list is appended to the longer one, which keeps copying low over many merges.
      if (members[ra].size() < members[rb].size()) std::swap(stay, join);
      parent[join] = stay;
      auto& into = members[stay];
      into.insert(into.end(), members[join].begin(), members[join].end());
      members[join] = {};
      for (std::size_t k = 0; k < 4; ++k) kinds[stay][k] = kinds[stay][k] || kinds[join][k];
      kinds[join] = {};
      ra = stay;
    }
    // Also reached when both were already in one group, so a further edge can still add its kind.
    kinds[ra][static_cast<std::size_t>(kind)] = true;
  }
};

// The size test comes before the cosine so that only vectors of equal length are compared; an
// empty feature resembles nothing.
bool resemble(const Face& a, const Face& b) {
  return !a.feature.empty() && a.feature.size() == b.feature.size() && QVec::cosine(a.feature, b.feature) >= 0.5f;
}

bool any_clear(const std::vector<Item>& items, const std::vector<std::uint32_t>& list) {
  for (std::uint32_t i : list) {
    for (const Face& f : items[i].faces) {
      if (f.clear) return true;
    }
  }
  return false;
}

// Some clear face on side `from` resembles some face on side `to`.
bool clear_face_found(const std::vector<Item>& items, const std::vector<std::uint32_t>& from,
                      const std::vector<std::uint32_t>& to) {
  for (std::uint32_t i : from) {
    for (const Face& f : items[i].faces) {
      // Only the face searched for has to be clear; it may match an unclear face on the other
      // side.
      if (!f.clear) continue;
      for (std::uint32_t j : to) {
        for (const Face& g : items[j].faces) {
          if (resemble(f, g)) return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

Candidates find_candidates(const std::vector<Item>& items, const ClusterParams& params) {
  // Exact edges must precede visual ones, because exact merges ignore faces and the face test on
  // visual edges then sees whole sets of copies.
  Candidates c;
  exact_edges(items, c.exact_visual);
  visual_edges(items, params, c.exact_visual);
  burst_edges(items, params, c.burst);
  timed_near_edges(items, params, c.near);
  untimed_near_edges(items, params, c.near);
  return c;
}

std::vector<std::uint32_t> sample(const std::vector<std::uint32_t>& members) {
  const std::size_t n = members.size();
  if (n <= 6) return members;
  std::vector<std::uint32_t> out;
  out.reserve(6);
  // For 11 members this takes positions 0, 2, 4, 6 and 8, then 10 below. Large groups thus cost at
  // most 36 cosines per link.
  for (std::size_t k = 0; k < 5; ++k) out.push_back(members[k * (n - 1) / 5]);
  out.push_back(members[n - 1]);
  return out;
}

std::optional<float> average_link(const std::vector<Item>& items, const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b) {
  const auto sa = sample(a);
  const auto sb = sample(b);
  float sum = 0.0f;
  int count = 0;
  for (std::uint32_t x : sa) {
    if (!items[x].embedding) continue;
    for (std::uint32_t y : sb) {
      if (!items[y].embedding) continue;
      sum += QVec::cosine(*items[x].embedding, *items[y].embedding);
      ++count;
    }
  }
  // No value means that nothing could be compared, which the callers take as no objection to a
  // merge.
  if (count == 0) return std::nullopt;
  return sum / static_cast<float>(count);
}

bool different_people(const std::vector<Item>& items, const std::vector<std::uint32_t>& a,
                      const std::vector<std::uint32_t>& b) {
  // A side without clear faces proves nothing, so the merge is not blocked.
  if (!any_clear(items, a) || !any_clear(items, b)) return false;
  if (clear_face_found(items, a, b)) return false;
  // Both directions are needed, since clear_face_found demands clarity only of its first side.
  if (clear_face_found(items, b, a)) return false;
  return true;
}

std::vector<Cluster> cluster(const std::vector<Item>& items, const ClusterParams& params) {
  if (items.size() < 2) return {};
  Candidates edges = find_candidates(items, params);
  Clusters c(items.size());

  for (const Edge& e : edges.exact_visual) {
    const std::uint32_t ra = c.find(e.a), rb = c.find(e.b);
    // Identical files are joined whatever their faces show. A pair already in one group passes as
    // well, just to record its kind.
    if (ra == rb || e.kind == GroupKind::Exact || !different_people(items, c.members[ra], c.members[rb])) {
      c.unite(e.a, e.b, e.kind);
    }
  }
  for (const Edge& e : edges.burst) {
    const std::uint32_t ra = c.find(e.a), rb = c.find(e.b);
    // Skipping here means the burst kind is not recorded: two visual duplicates taken in one burst
    // stay Visual.
    if (ra == rb) continue;
    const auto link = average_link(items, c.members[ra], c.members[rb]);
    if ((!link || *link >= params.burst_link) && !different_people(items, c.members[ra], c.members[rb])) {
      c.unite(e.a, e.b, GroupKind::Burst);
    }
  }
  // The strongest pairs merge first, so weaker ones are judged against groups already formed. The
  // stable sort keeps equal pairs in search order.
  std::stable_sort(edges.near.begin(), edges.near.end(),
                   [](const Edge& x, const Edge& y) { return x.similarity > y.similarity; });
  // The group average may lie slightly under the edge threshold. With near at 0.9 the bound is
  // 0.87: if A and B are joined and C matches them at 0.80 and 0.91, the average of 0.855 keeps C
  // out.
  const float near_link = params.near - 0.03f;
  for (const Edge& e : edges.near) {
    const std::uint32_t ra = c.find(e.a), rb = c.find(e.b);
    if (ra == rb) continue;
    const auto link = average_link(items, c.members[ra], c.members[rb]);
    if ((!link || *link >= near_link) && !different_people(items, c.members[ra], c.members[rb])) {
      c.unite(e.a, e.b, GroupKind::Near);
    }
  }

  std::vector<Cluster> out;
  auto before = [&](std::uint32_t a, std::uint32_t b) { return time_before(items[a], items[b]); };
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    // Only roots hold a member list, and a group of one is no group.
    if (c.parent[i] != i || c.members[i].size() < 2) continue;
    Cluster cl;
    cl.members = std::move(c.members[i]);
    std::sort(cl.members.begin(), cl.members.end(), before);
    const auto& f = c.kinds[i];
    const bool exact = f[3], visual = f[2], burst = f[1], near = f[0];
    // Exact needs exact edges alone. Among the rest burst outranks near, and near outranks visual,
    // so copies plus one visual duplicate become Visual.
    if (exact && !visual && !burst && !near) {
      cl.kind = GroupKind::Exact;
    } else if (burst) {
      cl.kind = GroupKind::Burst;
    } else if (near) {
      cl.kind = GroupKind::Near;
    } else {
      cl.kind = GroupKind::Visual;
    }
    out.push_back(std::move(cl));
  }
  std::sort(out.begin(), out.end(),
            [&](const Cluster& a, const Cluster& b) { return before(a.members[0], b.members[0]); });
  return out;
}

}  // namespace bfx_core::similarity::cluster
