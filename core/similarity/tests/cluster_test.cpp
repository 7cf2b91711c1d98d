/*
 * Checks clustering on small hand-made items whose embeddings, hashes, times and faces are picked
 * to lie just inside or outside a threshold. The helpers build items with known cosines and turn
 * clusters back into photo ids; the tests then look at the edges from find_candidates or the
 * groups from cluster. Where one kind of edge is under test, visual_distance 0 or a near threshold
 * out of reach holds others back. The last test compares a run on one thread with a parallel one.
 */
#include "core/similarity/cluster.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>
#include <vector>

namespace {

using namespace bfx_core::similarity;
using namespace bfx_core::similarity::cluster;

// A 2-value embedding whose cosine with unit() is x / 127.
QVec toward(int x) {
  // unit() has 0 as its second value, so rounding y does not touch the cosine: 127 * x / 16129 = x
  // / 127. x must lie in -127..127, or the root is of a negative number.
  const int y = static_cast<int>(std::lround(std::sqrt(127.0 * 127.0 - x * x)));
  return QVec::from_values({static_cast<std::int8_t>(x), static_cast<std::int8_t>(y)});
}
QVec unit() { return QVec::from_values({127, 0}); }

Item item(std::int64_t id) {
  Item i;
  i.photo_id = id;
  return i;
}

// The shared default body puts items on one camera; nullopt keeps them out of bursts, as the "no
// body" case below expects.
Item timed(std::int64_t id, std::int64_t t, std::optional<std::string> body = "Cam|A|1") {
  Item i = item(id);
  i.capture_time = t;
  i.body = std::move(body);
  return i;
}

Face face(QVec f, bool clear = true) { return Face{std::move(f), clear}; }

// Clusters hold indices into items. Their order and that of their members is kept, so comparing
// the result checks the ordering as well.
std::vector<std::vector<std::int64_t>> ids_of(const std::vector<Item>& items, const std::vector<Cluster>& cs) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& c : cs) {
    std::vector<std::int64_t> ids;
    for (auto m : c.members) ids.push_back(items[m].photo_id);
    out.push_back(ids);
  }
  return out;
}

TEST(ClusterTest, NothingToJoin) {
  EXPECT_TRUE(cluster::cluster({}, {}).empty());
  EXPECT_TRUE(cluster::cluster({item(1)}, {}).empty());
  std::vector<Item> lone = {item(1), item(2)};
  lone[0].phash = 0;
  lone[1].phash = ~0ull;
  EXPECT_TRUE(cluster::cluster(lone, {}).empty());
}

TEST(ClusterTest, CopiesAreExactAndAVisualPartnerMakesThemVisual) {
  std::vector<Item> items = {item(1), item(2), item(3), item(4)};
  for (int i = 0; i < 3; ++i) items[static_cast<std::size_t>(i)].content_hash = "abc";
  // Different people on the copies: exact edges merge all the same.
  items[0].faces = {face(unit())};
  items[1].faces = {face(QVec::from_values({0, 127}))};
  auto only_copies = cluster::cluster(items, {});
  ASSERT_EQ(only_copies.size(), 1u);
  EXPECT_EQ(only_copies[0].kind, GroupKind::Exact);
  EXPECT_EQ(ids_of(items, only_copies)[0], (std::vector<std::int64_t>{1, 2, 3}));

  // One bit apart, so 3 and 4 share a visual edge. 3 has no face to compare, and through it 4
  // joins 1 and 2 as well.
  items[2].phash = 0xF0F0;
  items[3].phash = 0xF0F1;
  items[3].faces = {face(unit())};
  auto with_visual = cluster::cluster(items, {});
  ASSERT_EQ(with_visual.size(), 1u);
  EXPECT_EQ(with_visual[0].kind, GroupKind::Visual);
  EXPECT_EQ(with_visual[0].members.size(), 4u);
}

TEST(ClusterTest, VisualRadiusAndDhashGate) {
  struct Case {
    const char* name;
    std::uint32_t radius;
    std::optional<std::uint64_t> dhash_b;
    bool joined;
  } cases[] = {
      {"5 bits within 6", 6, std::nullopt, true},
      {"5 bits beyond 4", 4, std::nullopt, false},
      {"dhash 12 bits apart passes", 6, 0xFFFull, true},
      {"dhash 13 bits apart drops it", 6, 0x1FFFull, false},
  };
  for (const Case& c : cases) {
    std::vector<Item> items = {item(1), item(2)};
    items[0].phash = 0;
    items[1].phash = 0x1F;
    items[0].dhash = 0;
    items[1].dhash = c.dhash_b;
    ClusterParams p;
    p.visual_distance = c.radius;
    auto out = cluster::cluster(items, p);
    EXPECT_EQ(out.size(), c.joined ? 1u : 0u) << c.name;
    if (c.joined && !out.empty()) {
      EXPECT_EQ(out[0].kind, GroupKind::Visual) << c.name;
      auto edges = find_candidates(items, p).exact_visual;
      ASSERT_EQ(edges.size(), 1u);
      EXPECT_FLOAT_EQ(edges[0].similarity, 1.0f - 5.0f / 64.0f) << c.name;
    }
  }
}

TEST(ClusterTest, BurstEdgesFollowEmbeddingsOrHashes) {
  struct Case {
    const char* name;
    bool embeddings;
    float burst_edge;
    std::uint64_t phash_b;
    std::int64_t gap;
    std::optional<std::string> body;
    bool edge;
  } cases[] = {
      {"cosine 0.80 over 0.72", true, 0.72f, ~0ull, 1500, "C|M|1", true},
      {"cosine 0.80 under 0.82", true, 0.82f, ~0ull, 1500, "C|M|1", false},
      {"hashes 20 bits apart", false, 0.72f, 0xFFFFFull, 1500, "C|M|1", true},
      {"hashes 21 bits apart", false, 0.72f, 0x1FFFFFull, 1500, "C|M|1", false},
      {"gap too long", false, 0.72f, 0, 2001, "C|M|1", false},
      {"no body", false, 0.72f, 0, 1500, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::vector<Item> items = {timed(1, 10'000, c.body), timed(2, 10'000 + c.gap, c.body)};
    items[0].phash = 0;
    items[1].phash = c.phash_b;
    if (c.embeddings) {
      items[0].embedding = unit();
      // The hashes of these cases are 64 bits apart, far over the 20 that join a pair without
      // embeddings, so an edge has to come from the cosine.
      items[1].embedding = toward(102);  // cosine 0.803
    }
    ClusterParams p;
    p.visual_distance = 0;
    p.burst_edge = c.burst_edge;
    p.near = 0.99f;
    EXPECT_EQ(find_candidates(items, p).burst.size(), c.edge ? 1u : 0u) << c.name;
  }
  // Without a capture time there is no burst at all.
  std::vector<Item> untimed = {item(1), item(2)};
  untimed[0].body = untimed[1].body = "C|M|1";
  untimed[0].phash = untimed[1].phash = 0;
  EXPECT_TRUE(find_candidates(untimed, {}).burst.empty());
}

TEST(ClusterTest, TimedNearEdgesRespectBodiesAndTheWindowLimit) {
  ClusterParams p;
  p.cross_camera = false;
  p.near = 0.9f;
  std::vector<Item> two = {timed(1, 0, "A||"), timed(2, 10'000, "B||")};
  two[0].embedding = unit();
  two[1].embedding = toward(123);  // 0.968
  EXPECT_TRUE(find_candidates(two, p).near.empty());
  // Two unknown bodies are expected to pass even with cross_camera off, unlike two different ones.
  two[0].body.reset();
  two[1].body.reset();
  EXPECT_EQ(find_candidates(two, p).near.size(), 1u);
  p.cross_camera = true;
  two[0].body = "A||";
  EXPECT_EQ(find_candidates(two, p).near.size(), 1u);

  std::vector<Item> many;
  // The pair above joined at 10 seconds apart, so this 7-second run lies within the window. The
  // first item has 70 later ones with cosine 1, and its 60 edges show the limit on the count.
  for (int i = 0; i < 71; ++i) {
    many.push_back(timed(i + 1, i * 100, std::nullopt));
    many.back().embedding = unit();
  }
  auto near = find_candidates(many, p).near;
  std::size_t from_first = 0;
  for (const Edge& e : near) from_first += e.a == 0;
  EXPECT_EQ(from_first, 60u);

  ClusterParams negative = p;
  negative.window_ms = -1;
  EXPECT_TRUE(find_candidates(many, negative).near.empty());
}

TEST(ClusterTest, UntimedNearEdgesUseRadiusEleven) {
  std::vector<Item> items = {item(1), item(2), item(3)};
  items[0].phash = 0;
  items[1].phash = 0x7FF;  // 11 bits
  items[2].phash = 0xFFF;  // 12 bits
  // Equal embeddings leave the hash distance to decide: items 0 and 2 are 12 bits apart and get no
  // edge, while 1 and 2 differ by one bit and do.
  for (auto& i : items) i.embedding = unit();
  ClusterParams p;
  p.visual_distance = 0;
  auto near = find_candidates(items, p).near;
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0], (Edge{0, 1, 1.0f, GroupKind::Near}));
  EXPECT_EQ(near[1], (Edge{1, 2, 1.0f, GroupKind::Near}));
}

TEST(ClusterTest, DifferentPeopleVetoVisualBurstAndNear) {
  for (GroupKind kind : {GroupKind::Visual, GroupKind::Burst, GroupKind::Near}) {
    // With the second face unclear the same pair must join, which shows that there is an edge for
    // the veto to remove.
    for (bool second_clear : {true, false}) {
      std::vector<Item> items = {timed(1, 0), timed(2, 500)};
      ClusterParams p;
      p.visual_distance = kind == GroupKind::Visual ? 6 : 0;
      p.near = kind == GroupKind::Near ? 0.9f : 1.1f;
      items[0].phash = 0;
      // For Near the hashes are 64 bits apart and offer no visual edge; for the other kinds they
      // differ by one bit.
      items[1].phash = kind == GroupKind::Near ? ~0ull : 1;
      if (kind != GroupKind::Visual) {
        items[0].embedding = unit();
        items[1].embedding = toward(126);
      }
      if (kind == GroupKind::Near) items[1].body = "Other||";
      items[0].faces = {face(unit())};
      items[1].faces = {face(toward(38), second_clear)};  // cosine 0.3
      const auto out = cluster::cluster(items, p);
      EXPECT_EQ(out.size(), second_clear ? 0u : 1u) << kind_name(kind) << " clear " << second_clear;
    }
  }
}

TEST(ClusterTest, SampleAndAverageLink) {
  std::vector<std::uint32_t> eleven;
  for (std::uint32_t i = 0; i < 11; ++i) eleven.push_back(i * 10);
  // Eleven values are thinned to every second one, first and last included; a list of three comes
  // back as it is, unsorted.
  EXPECT_EQ(sample(eleven), (std::vector<std::uint32_t>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(sample({3, 1, 2}), (std::vector<std::uint32_t>{3, 1, 2}));
  std::vector<Item> items = {item(1), item(2), item(3)};
  // Without embeddings there is no cosine to average, so the result is empty and not 0.
  EXPECT_FALSE(average_link(items, {0}, {1}).has_value());
  items[0].embedding = unit();
  items[1].embedding = toward(127);
  items[2].embedding = QVec::from_values({0, 127});
  EXPECT_FLOAT_EQ(*average_link(items, {0}, {1, 2}), 0.5f);
}

TEST(ClusterTest, NearEdgesApplyHighestFirstAndNeedAnAverageLink) {
  // 2 and 3 lie on either side of 1: edges 1-2 (0.953) and 1-3 (0.929); 2 and
  // 3 are far apart (0.772).
  std::vector<Item> items = {timed(1, 0), timed(2, 1000), timed(3, 2000)};
  // Without bodies the items make no burst edges, so near edges alone can join them.
  for (auto& i : items) i.body.reset();
  items[0].embedding = unit();
  items[1].embedding = toward(121);
  items[2].embedding = QVec::from_values({118, -47});
  ClusterParams p;
  p.visual_distance = 0;
  p.near = 0.92f;
  // 1-2 merges first; 3 then needs an average link of 0.89 with {1, 2} and has 0.85.
  auto out = cluster::cluster(items, p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ids_of(items, out)[0], (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(out[0].kind, GroupKind::Near);
  p.near = 0.8f;  // the link needed falls to 0.77
  out = cluster::cluster(items, p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ids_of(items, out)[0], (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(ClusterTest, KindsFollowTheEdgesThatMerged) {
  // 1 and 2 are visual duplicates and a burst; 3 joins through a burst edge.
  std::vector<Item> items = {timed(1, 1000), timed(2, 1500), timed(3, 2000)};
  items[0].phash = 0;
  items[1].phash = 1;
  // 16 bits from the first hash and 17 from the second, within the 20 that a burst accepts.
  items[2].phash = 0xFFFF0000ull;
  ClusterParams p;
  auto out = cluster::cluster({items[0], items[1]}, p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, GroupKind::Visual);
  out = cluster::cluster(items, p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, GroupKind::Burst);
}

TEST(ClusterTest, OutputOrderedByTimeWithUntimedFirst) {
  std::vector<Item> items = {timed(1, 5000, std::nullopt), item(2),
                             timed(3, 100, std::nullopt),  item(4),
                             timed(5, 100, std::nullopt),  timed(6, 50, std::nullopt)};
  items[0].content_hash = items[1].content_hash = items[2].content_hash = "x";
  items[3].content_hash = items[4].content_hash = items[5].content_hash = "y";
  auto out = cluster::cluster(items, {});
  // Both groups begin with an untimed member, and the one with photo 2 is expected first.
  EXPECT_EQ(ids_of(items, out), (std::vector<std::vector<std::int64_t>>{{2, 3, 1}, {4, 6, 5}}));
}

// Builds scenes of five frames, 300 ms apart within a scene and 10 s between scene starts, with
// every third item from another camera. A fixed seed repeats the same items from run to run of one
// build; adding or moving a draw from rng changes what follows it.
std::vector<Item> synthetic(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> g;
  std::vector<Item> items;
  std::vector<float> base(16);
  for (std::size_t i = 0; i < n; ++i) {
    Item it = timed(static_cast<std::int64_t>(i + 1),
                    static_cast<std::int64_t>(i / 5) * 10'000 + static_cast<std::int64_t>(i % 5) * 300,
                    i % 3 ? "Cam|X|1" : "Cam|Y|2");
    if (i % 5 == 0) {
      for (auto& v : base) v = g(rng);
    }
    std::vector<float> e(base);
    float norm = 0;
    for (auto& v : e) {
      v += 0.2f * g(rng);
      norm += v * v;
    }
    // from_f32 does not normalise, and its cosine is a true one for unit vectors only.
    for (auto& v : e) v /= std::sqrt(norm);
    it.embedding = QVec::from_f32(e);
    it.phash = rng();
    // Two bits from the previous hash, which plants visual pairs: random 64-bit hashes seldom come
    // within 8 bits of each other.
    if (i % 7 == 0 && i > 0) it.phash = *items[i - 1].phash ^ 0x3;
    items.push_back(std::move(it));
  }
  return items;
}

TEST(ClusterTest, ParallelSearchesEqualOneThread) {
  const auto items = synthetic(3000, 11);
  ClusterParams p;
  p.visual_distance = 8;
  Candidates one;
  std::vector<Cluster> one_clusters;
  {
    // The cap on TBB lasts until this object is destroyed, hence the inner scope; the run after it
    // may use more threads.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = find_candidates(items, p);
    one_clusters = cluster::cluster(items, p);
  }
  const Candidates many = find_candidates(items, p);
  // Two empty results would compare equal too, so the searches must have found something.
  EXPECT_FALSE(one.exact_visual.empty());
  EXPECT_FALSE(one.near.empty());
  EXPECT_EQ(many.exact_visual, one.exact_visual);
  EXPECT_EQ(many.near, one.near);
  EXPECT_EQ(cluster::cluster(items, p), one_clusters);
}

}  // namespace
