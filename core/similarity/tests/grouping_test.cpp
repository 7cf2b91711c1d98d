/*
 * Tests the path from stored photos to stored similarity groups: loading the groupable photos with
 * their facts, turning settings into clustering parameters, and writing clusters over the groups
 * of an earlier run. Tests that write handmade clusters go through persist_ids or persist_with,
 * which skip the clustering step, so the members are fixed and what counts is how ids, labels,
 * bests and reviews carry over. The regroup tests run load, clustering and write together, some
 * with an edit slipped in before the write. Within a test, the groups left by one write are the
 * earlier groups of the next.
 */
#include "core/similarity/grouping.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/log.hpp"
#include "core/pipeline/fingerprint.hpp"
#include "core/similarity/groups.hpp"
#include "core/similarity/tests/similarity_fixture.hpp"

namespace {

using namespace bfx_core::similarity;
using namespace bfx_core::similarity::grouping;
namespace groups = bfx_core::similarity::groups;
using bfx_core::catalog::project_settings::GroupingSettings;

struct GroupingTest : bfx_test::GroupingTestBase {
  bfx_core::Result<Loaded> load_now() {
    return cat.db->read([&](bfx_core::db::Connection& c) { return load(c, project); });
  }

  // Writes the clusters of handmade member lists (photo ids) over the loaded input.
  bfx_core::Result<GroupingSummary> persist_ids(
      const std::vector<std::pair<std::vector<std::int64_t>, GroupKind>>& lists) {
    auto loaded = load_now();
    if (!loaded) return bfx_core::fail(loaded.error());
    return persist_with(*loaded, lists);
  }

  // Clusters name their members by index into loaded.items, so the photo ids are translated first.
  // Taking the loaded input as a parameter lets a test hand in one that has gone stale.
  bfx_core::Result<GroupingSummary> persist_with(
      const Loaded& loaded, const std::vector<std::pair<std::vector<std::int64_t>, GroupKind>>& lists) {
    std::vector<cluster::Cluster> clusters;
    for (const auto& [ids, kind] : lists) {
      cluster::Cluster c;
      c.kind = kind;
      for (std::int64_t id : ids) {
        for (std::uint32_t i = 0; i < loaded.items.size(); ++i) {
          // An id that was not loaded matches nothing and is dropped without an error, which
          // leaves the cluster smaller than the list in the test.
          if (loaded.items[i].photo_id == id) c.members.push_back(i);
        }
      }
      clusters.push_back(std::move(c));
    }
    GroupingSummary summary;
    auto ok =
        cat.db->write([&](bfx_core::db::Connection& tx) { return persist(tx, project, loaded, clusters, summary); });
    if (!ok) return bfx_core::fail(ok.error());
    return summary;
  }

  std::vector<std::int64_t> shots(int n, const std::string& prefix = "p") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(shot(prefix + std::to_string(i) + ".jpg", std::nullopt, 1000 + i));
    return ids;
  }

  struct Head {
    std::int64_t id, label, created_at;
    std::optional<std::int64_t> user_best;
    std::int64_t reviewed;
    std::string kind, origin;
  };
  // Returns manual groups too, lowest label first, so a test can index the result by label order.
  // A failed read throws, because the fatal ASSERT macros work only in functions that return void.
  std::vector<Head> heads() {
    auto rows = cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT id, label, created_at, user_best_photo_id, reviewed, kind, origin FROM similarity_groups "
          "WHERE project_id = ?1 ORDER BY label",
          [](const bfx_core::db::Statement& s) {
            return Head{s.column_i64(0), s.column_i64(1),  s.column_i64(2), s.column_opt_i64(3),
                        s.column_i64(4), s.column_text(5), s.column_text(6)};
          },
          project);
    });
    if (!rows) throw std::runtime_error(rows.error().to_string());
    return *rows;
  }
  std::vector<std::int64_t> labels() {
    std::vector<std::int64_t> out;
    for (const Head& h : heads()) out.push_back(h.label);
    return out;
  }
};

// Seven photos go in and two come out: the video, the opted-out photo, the pending one and both
// members of the manual group are left out.
TEST_F(GroupingTest, LoadTakesOnlyGroupablePhotosWithTheirFacts) {
  const auto a = shot("a.jpg", "h1", 5000, 80);
  const auto video = shot("v.mov");
  run("UPDATE photos SET format = 'video' WHERE id = ?1", video);
  const auto opted = shot("o.jpg");
  run("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", opted);
  const auto hash_only = shot("h.jpg");
  run("UPDATE photos SET thumb_state = 2, hash_state = 1, phash = -1, dhash = 5 WHERE id = ?1", hash_only);
  const auto pending = shot("p.jpg");
  run("UPDATE photos SET thumb_state = 0, hash_state = 0 WHERE id = ?1", pending);
  const auto in_manual = shot("m1.jpg", "h1");
  const auto in_manual2 = shot("m2.jpg");
  ASSERT_TRUE(groups::create_manual(*cat.db, project, {in_manual, in_manual2}));
  run("INSERT INTO photo_metadata (photo_id, camera_make, camera_model) VALUES (?1, 'Cam', 'M')", a);
  // Nulls and an empty model join to "||", which says nothing about the camera, so the body must
  // be empty rather than a value that unrelated photos would share.
  run("INSERT INTO photo_metadata (photo_id, camera_model, camera_serial) VALUES (?1, '', NULL)", hash_only);

  auto loaded = load_now();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_EQ(loaded->items.size(), 2u);
  const auto& first = loaded->items[0];
  EXPECT_EQ(first.photo_id, a);
  EXPECT_EQ(first.capture_time, 5000);
  EXPECT_EQ(first.content_hash, "h1");
  EXPECT_EQ(first.body, "Cam|M|");
  EXPECT_FALSE(first.phash);
  const auto& second = loaded->items[1];
  EXPECT_EQ(second.photo_id, hash_only);
  // The column is signed: -1 has all 64 bits set and must come back as the same bits, unsigned.
  EXPECT_EQ(second.phash, ~0ull);
  EXPECT_EQ(second.dhash, 5u);
  EXPECT_FALSE(second.body);  // "||"
  EXPECT_EQ(loaded->scores.at(a).first, 80.0f);
  EXPECT_FALSE(loaded->scores.at(hash_only).first);
  EXPECT_FALSE(loaded->learned);
}

// Six faces are stored and four loaded, so the indexes below are shifted by two: faces[2] is the
// fifth one stored. That face meets 0.06, 0.85 and 0.6 exactly and is clear, so these bounds are
// inclusive.
TEST_F(GroupingTest, LoadKeepsFacesAboveTheFloorsAndTellsClearOnes) {
  const auto a = shot("a.jpg");
  const std::vector<float> feature = {0.6f, 0.8f};
  face(a, feature, 0.03, 0.99, 0.9);         // too narrow
  face(a, feature, 0.2, 0.69, 0.9);          // detector too unsure
  face(a, feature, 0.2, 0.9, std::nullopt);  // no quality: never clear
  face(a, feature, 0.05, 0.9, 0.9);          // loaded, too small to be clear
  face(a, feature, 0.06, 0.85, 0.6);         // clear at every bound
  face(a, feature, 0.2, 0.84, 0.9);          // score below the clear bound
  auto loaded = load_now();
  ASSERT_TRUE(loaded);
  const auto& faces = loaded->items.at(0).faces;
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_EQ(faces[0].clear, false);
  EXPECT_EQ(faces[1].clear, false);
  EXPECT_EQ(faces[2].clear, true);
  EXPECT_EQ(faces[3].clear, false);
  // Features become signed bytes scaled by 127: 0.6 gives 76.2, rounded to 76, and 0.8 gives
  // 101.6, rounded to 102.
  EXPECT_EQ(faces[2].feature.values(), (std::vector<std::int8_t>{76, 102}));
}

// 94 clip embeddings for 100 loaded photos are one short; the video's is the 95th. The share is
// taken of the loaded photos: 95 of all 101 would be about 94.1 percent and would not do.
TEST_F(GroupingTest, LearnedModeNeedsClipOnNinetyFivePercent) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(shot("s" + std::to_string(i) + ".jpg"));
  const auto video = shot("v.mov");
  run("UPDATE photos SET format = 'video' WHERE id = ?1", video);
  for (int i = 0; i < 94; ++i) embedding(ids[static_cast<std::size_t>(i)], "clip-vit-b32", {1.0f, 0.0f});
  // A load takes the embeddings of one model. Photo 99 has just the classical one and photo 0 just
  // the clip one, so they trade places when the mode flips.
  embedding(ids[99], "classic-v1", {0.0f, 1.0f});
  auto loaded = load_now();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->learned);
  EXPECT_EQ(loaded->items[99].embedding->values(), (std::vector<std::int8_t>{0, 127}));
  EXPECT_FALSE(loaded->items[0].embedding);
  embedding(video, "clip-vit-b32", {1.0f, 0.0f});  // a photo that is not loaded counts too
  loaded = load_now();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->learned);
  EXPECT_EQ(loaded->items[0].embedding->values(), (std::vector<std::int8_t>{127, 0}));
  EXPECT_FALSE(loaded->items[99].embedding);
}

// Learned mode raises the near threshold by 0.02, up to a cap of 0.99, and both burst thresholds
// by 0.10. Settings in seconds become milliseconds, so -3 gives -3000.
TEST(GroupingParamsTest, ModesAndUnits) {
  GroupingSettings s;
  auto learned = params_for(s, true);
  auto classical = params_for(s, false);
  EXPECT_EQ(learned.near, std::min(0.9f + 0.02f, 0.99f));
  EXPECT_EQ(classical.near, 0.9f);
  EXPECT_EQ(learned.burst_edge, 0.82f);
  EXPECT_EQ(learned.burst_link, 0.72f);
  EXPECT_EQ(classical.burst_edge, 0.72f);
  EXPECT_EQ(classical.burst_link, 0.62f);
  EXPECT_EQ(classical.burst_gap_ms, 2000);
  EXPECT_EQ(classical.window_ms, 120000);
  EXPECT_EQ(classical.window_limit, 60u);
  EXPECT_EQ(classical.visual_distance, 6u);
  s.near_duplicate_similarity = 0.98f;
  s.time_window_seconds = -3.0f;
  // Converting 1e30 seconds or a NaN straight to a 64-bit integer is undefined in C++, so the
  // first has to stop at the largest value and the second becomes 0.
  s.burst_gap_seconds = 1e30f;
  EXPECT_EQ(params_for(s, true).near, 0.99f);
  EXPECT_EQ(params_for(s, true).window_ms, -3000);
  EXPECT_EQ(params_for(s, true).burst_gap_ms, INT64_MAX);
  s.burst_gap_seconds = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(params_for(s, true).burst_gap_ms, 0);
}

TEST_F(GroupingTest, ARegroupOverTheSamePhotosKeepsEveryGroup) {
  const auto p = shots(4);
  ASSERT_TRUE(persist_ids({{{p[0], p[1]}, GroupKind::Burst}, {{p[2], p[3]}, GroupKind::Near}}));
  // Sets values that a newly made row would not have, so the checks below can tell a kept row from
  // one deleted and inserted again.
  run("UPDATE similarity_groups SET user_best_photo_id = ?1, reviewed = 1, created_at = 5 WHERE label = 1", p[1]);
  const auto before = heads();
  auto summary = persist_ids({{{p[0], p[1]}, GroupKind::Burst}, {{p[2], p[3]}, GroupKind::Near}});
  ASSERT_TRUE(summary);
  const auto after = heads();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].label, before[i].label);
    EXPECT_EQ(after[i].created_at, before[i].created_at);
  }
  EXPECT_EQ(after[0].user_best, p[1]);
  EXPECT_EQ(after[0].reviewed, 1);
  // The user best takes the first rank, ahead of the order given in the cluster.
  EXPECT_EQ(members_of(after[0].id), (std::vector<std::int64_t>{p[1], p[0]}));
  EXPECT_EQ(summary->groups, 2);
  EXPECT_EQ(summary->photos, 4);
  EXPECT_EQ(summary->kinds, (std::map<std::string, std::int64_t>{{"burst", 1}, {"near", 1}}));
}

// Counted as a share of the new cluster, 5 of 6 and 3 of 5 reach half and 2 of 5 does not. Each
// write starts from the group the one before left, so their order matters.
TEST_F(GroupingTest, TakeoverNeedsHalfTheNewMembers) {
  const auto p = shots(12);
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[2], p[3], p[4]}, GroupKind::Burst}}));
  run("UPDATE similarity_groups SET user_best_photo_id = ?1, reviewed = 1", p[2]);
  const auto original = heads().at(0);

  // Five members plus one: taken over, the best stays, the review is undone.
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[2], p[3], p[4], p[5]}, GroupKind::Burst}}));
  auto now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, original.id);
  EXPECT_EQ(now[0].user_best, p[2]);
  EXPECT_EQ(now[0].reviewed, 0);

  // Three of five shared: taken over; the user best that left is dropped.
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[3], p[6], p[7]}, GroupKind::Burst}}));
  now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, original.id);
  EXPECT_FALSE(now[0].user_best);

  // Two of five shared: a new group with the next label; the old one goes.
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[8], p[9], p[10]}, GroupKind::Burst}}));
  now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].id, original.id);
  EXPECT_EQ(now[0].label, 2);
}

// Both halves lie wholly within the earlier group, so both could take it over, but its id can go
// to one of them. The first in the list gets it and the second becomes a new group.
TEST_F(GroupingTest, ASplitGroupGoesToTheFirstClusterAndTheLargerShareWins) {
  const auto p = shots(9);
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[2], p[3]}, GroupKind::Visual}}));
  const auto first = heads().at(0).id;
  ASSERT_TRUE(persist_ids({{{p[0], p[1]}, GroupKind::Visual}, {{p[2], p[3]}, GroupKind::Visual}}));
  auto now = heads();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].id, first);
  EXPECT_EQ(members_of(first).size(), 2u);
  EXPECT_EQ(now[1].label, 2);

  // Two earlier groups can only both qualify with half each; the one the
  // earlier-groups query gives later (here the later-made) takes over.
  const auto g1 = now[0].id, g2 = now[1].id;
  // Each earlier group covers 2 of the 4 new members, exactly half, so this is a tie. The losing
  // group is deleted.
  ASSERT_TRUE(persist_ids({{{p[0], p[1], p[2], p[3]}, GroupKind::Near}}));
  now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, g2);
  EXPECT_NE(now[0].id, g1);
}

// The second write drops the group labelled 5 and adds two pairs. Label 5 is vacant by then but is
// not given to other photos; the new groups get 6 and 7.
TEST_F(GroupingTest, NewLabelsFollowTheHighestEverGiven) {
  const auto p = shots(14);
  std::vector<std::pair<std::vector<std::int64_t>, GroupKind>> five;
  for (std::size_t g = 0; g < 5; ++g) five.push_back({{p[2 * g], p[2 * g + 1]}, GroupKind::Near});
  ASSERT_TRUE(persist_ids(five));
  EXPECT_EQ(labels(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  five.pop_back();
  five.push_back({{p[10], p[11]}, GroupKind::Near});
  five.push_back({{p[12], p[13]}, GroupKind::Near});
  ASSERT_TRUE(persist_ids(five));
  EXPECT_EQ(labels(), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 7}));
}

TEST_F(GroupingTest, NoClustersDeletesAutomaticGroupsAndRanksManualOnes) {
  const auto p = shots(4);
  ASSERT_TRUE(persist_ids({{{p[0], p[1]}, GroupKind::Near}}));
  auto manual = groups::create_manual(*cat.db, project, {p[2], p[3]});
  ASSERT_TRUE(manual);
  // The marker shows whether ranking ran on the manual group: both members must get a new reason
  // for the final count to reach 0.
  run("UPDATE group_members SET reason = 'stale' WHERE group_id = ?1", *manual);
  auto summary = persist_ids({});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->groups, 0);
  const auto now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, *manual);
  EXPECT_EQ(scalar("SELECT count(*) FROM group_members WHERE reason = 'stale'"), 0);
}

// The scores make a the best, and the others are measured against it. A group of exact copies gets
// 1.0 for similarity and confidence without any embedding.
TEST_F(GroupingTest, SimilaritiesAndConfidence) {
  const auto a = shot("a.jpg", std::nullopt, 1, 90), b = shot("b.jpg", std::nullopt, 2, 80),
             c = shot("c.jpg", std::nullopt, 3, 70), d = shot("d.jpg"), e = shot("e.jpg");
  embedding(a, "classic-v1", {1.0f, 0.0f});
  embedding(b, "classic-v1", {0.6f, 0.8f});
  embedding(c, "classic-v1", {-1.0f, 0.0f});
  ASSERT_TRUE(persist_ids({{{a, b, c}, GroupKind::Near}, {{d, e}, GroupKind::Exact}}));
  auto sims = cat.db->read([&](bfx_core::db::Connection& conn) {
    return conn.query_all(
        "SELECT gm.photo_id, gm.similarity, g.confidence FROM group_members gm "
        "JOIN similarity_groups g ON g.id = gm.group_id ORDER BY gm.photo_id",
        [](const bfx_core::db::Statement& s) {
          return std::make_tuple(s.column_i64(0), s.column_opt_f64(1), s.column_opt_f64(2));
        });
  });
  ASSERT_TRUE(sims);
  // The divisor is 127 * 127 = 16129, so the result is about 0.5984. The true length of (76, 102)
  // is about 127.2, and dividing by that would miss the tolerance of 1e-6.
  const double ab = 127.0 * 76 / 16129.0;  // (127, 0) against (76, 102)
  // The mean of b with 0.5984 and c with 0, about 0.2992. The best's own 1.0 is left out; with it
  // the mean would be about 0.53.
  const double conf_near = static_cast<float>(static_cast<float>(ab) + 0.0f) / 2.0f;
  ASSERT_EQ(sims->size(), 5u);
  EXPECT_EQ(std::get<1>((*sims)[0]), 1.0);
  EXPECT_NEAR(*std::get<1>((*sims)[1]), ab, 1e-6);
  EXPECT_EQ(std::get<1>((*sims)[2]), 0.0);  // negative cosines become 0
  EXPECT_NEAR(*std::get<2>((*sims)[0]), conf_near, 1e-6);
  EXPECT_EQ(std::get<1>((*sims)[3]), 1.0);
  EXPECT_EQ(std::get<2>((*sims)[3]), 1.0);

  // Without embeddings: no similarity, no confidence.
  ASSERT_TRUE(persist_ids({{{d, e}, GroupKind::Near}}));
  EXPECT_EQ(scalar("SELECT count(*) FROM group_members WHERE similarity IS NULL"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM similarity_groups WHERE confidence IS NULL"), 1);
}

// Each edit touches the second pair, yet the whole write must be refused, including the pair p[0],
// p[1] that still fits.
TEST_F(GroupingTest, AnEditAfterTheLoadSendsTheRegroupBackWithoutChanges) {
  const auto p = shots(4);
  struct Case {
    const char* name;
    std::function<void()> edit;
    std::size_t groups_made;
  } cases[] = {
      {"put into a manual group",
       [&] {
         ASSERT_TRUE(groups::create_manual(*cat.db, project, {p[2], p[3]}));
       },
       1},
      {"taken out of grouping", [&] { run("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", p[3]); }, 0},
      {"deleted", [&] { run("DELETE FROM photos WHERE id = ?1", p[3]); }, 0},
  };
  // The order of the cases matters: the cleanup at the end of the loop undoes opt-outs and groups
  // but cannot bring back a deleted photo, so the case that deletes p[3] comes last.
  for (const Case& c : cases) {
    ASSERT_TRUE(persist_ids({{{p[0], p[1]}, GroupKind::Near}}));
    const auto before = heads();
    auto loaded = load_now();
    ASSERT_TRUE(loaded);
    c.edit();
    auto result = persist_with(*loaded, {{{p[0], p[1]}, GroupKind::Near}, {{p[2], p[3]}, GroupKind::Near}});
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(is_input_changed(result.error())) << c.name;
    EXPECT_EQ(heads().size(), before.size() + c.groups_made) << c.name;
    EXPECT_EQ(members_of(before[0].id).size(), 2u) << c.name;
    // A fresh load groups without the edited photo.
    EXPECT_TRUE(regroup(*cat.db, project)) << c.name;
    run("UPDATE photos SET group_opt_out = 0");
    run("DELETE FROM similarity_groups");
  }
}

TEST_F(GroupingTest, RegroupFindsCopiesAndLogs) {
  const auto a = shot("a.jpg", "same"), b = shot("b.jpg", "same"), c = shot("c.jpg", "same");
  shot("d.jpg", "other");
  bfx_core::log::Capture capture;
  auto summary = regroup(*cat.db, project);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->feature, "classical");
  EXPECT_EQ(summary->groups, 1);
  EXPECT_EQ(summary->photos, 3);
  const auto now = heads();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].kind, "exact");
  EXPECT_EQ(members_of(now[0].id), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_TRUE(capture.contains("regrouped"));
}

TEST_F(GroupingTest, EmptyProjectRegroupsToNothing) {
  auto summary = regroup(*cat.db, project);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->feature, "classical");
  EXPECT_EQ(summary->groups, 0);
}

}  // namespace

namespace {

// The hook given to detail::regroup runs between the load and the write of a try, the moment when
// an edit makes the loaded input stale. A refused write leads to a new load, for at most three
// tries.
TEST_F(GroupingTest, EditsDuringARegroupAreKeptAndTheRunGoesOn) {
  std::vector<std::int64_t> copies;
  for (int i = 0; i < 5; ++i) copies.push_back(shot("c" + std::to_string(i) + ".jpg", "same"));
  // One edit during the first try: the second try, loaded afresh, writes.
  int tries = 0;
  auto once = detail::regroup(*cat.db, project, [&] {
    if (tries++ == 0) run("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", copies[0]);
  });
  ASSERT_TRUE(once) << once.error().to_string();
  EXPECT_EQ(tries, 2);
  ASSERT_EQ(heads().size(), 1u);
  EXPECT_EQ(members_of(heads()[0].id).size(), 4u);

  // An edit before every write: three tries, nothing written, grouping left needed.
  run("UPDATE photos SET group_opt_out = 0");
  // Recorded after the opt-outs are taken back, so grouping counts as up to date here and the need
  // found at the end comes from the edits in the hook.
  ASSERT_TRUE(bfx_core::pipeline::record_grouping(*cat.db, project));
  ASSERT_FALSE(*bfx_core::pipeline::grouping_needed(*cat.db, project));
  const auto before = heads();
  tries = 0;
  auto never = detail::regroup(*cat.db, project, [&] {
    // Each try opts out a different photo. The fresh load already leaves out the one from the try
    // before, so opting that one out again would change nothing and the write would go through.
    run("UPDATE photos SET group_opt_out = 1 WHERE id = ?1", copies[static_cast<std::size_t>(tries++)]);
  });
  // Running out of tries is not an error: the summary has no groups, and grouping_needed tells
  // that the work is still to be done.
  ASSERT_TRUE(never) << never.error().to_string();
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(never->groups, 0);
  EXPECT_EQ(heads().size(), before.size());
  // copies[1] and copies[2] are opted out by now but are still members, since no write went
  // through.
  EXPECT_EQ(members_of(before[0].id).size(), 4u);
  auto needed = bfx_core::pipeline::grouping_needed(*cat.db, project);
  ASSERT_TRUE(needed);
  EXPECT_TRUE(*needed);
}

}  // namespace
