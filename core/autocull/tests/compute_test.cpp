/*
 * Checks the auto-cull decisions at two levels. The first tests build a snapshot in memory, pass
 * it to decide() and compare one "outcome code" line per photo; the later ones fill a catalog
 * database and go through compute(), which reads the photos, groups, moments, VIPs and taste
 * before deciding. In the hand-built snapshots a photo's id is its place in the order of the add()
 * calls, counted from 1, and expected lines follow that order. Many tests run once, change one
 * field or rule and run again, so later expectations build on the earlier state.
 */
#include "core/autocull/compute.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/tests/program_library.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::autocull::AutoCullOutcome;
using bfx_core::autocull::AutoCullRules;
using bfx_core::autocull::Catalog;
using bfx_core::autocull::GroupRecord;
using bfx_core::autocull::Photo;
using bfx_core::catalog::photos::Decision;
using Outcome = AutoCullOutcome;

// A general-preset snapshot built by hand: the passes without the catalog.
struct Snapshot {
  Catalog cat;
  Snapshot() {
    // These weights make the 0x80 flag severe in the tests below; TheMaskFollowsTheWeights
    // replaces them to show the opposite.
    cat.weights = bfx_core::analysis::scoring::Preset(bfx_core::analysis::scoring::Preset::General).weights();
  }

  // Ids run from 1 without gaps, which lets group() find a photo at id - 1. The returned reference
  // points into the vector, so use it before the next add(), which may move the elements.
  Photo& add(std::optional<double> score, std::int64_t flags = 0) {
    Photo p;
    p.id = static_cast<std::int64_t>(cat.photos.size()) + 1;
    p.score = score;
    p.flags = flags;
    cat.photos.push_back(p);
    return cat.photos.back();
  }
  // Members in rank order.
  void group(std::int64_t gid, const std::string& kind, std::vector<std::int64_t> ids,
             std::optional<std::int64_t> best = std::nullopt, std::optional<std::int64_t> user_best = std::nullopt,
             bool reviewed = false) {
    std::int64_t rank = 0;
    // The place in ids becomes the rank, starting at 0. The photos must have been added already,
    // and a photo put in a second group leaves the first.
    for (auto id : ids) cat.photos[static_cast<std::size_t>(id - 1)].group = {{gid, rank++}};
    cat.groups[gid] = GroupRecord{kind, best, user_best, reviewed};
  }
  // "outcome code" per photo, in photo order.
  std::vector<std::string> run(const AutoCullRules& rules = {}) {
    // decide() works on a copy, so a test can change one field of the snapshot and run again from
    // known values.
    Catalog copy = cat;
    std::vector<std::string> out;
    for (const auto& [outcome, reason] : bfx_core::autocull::decide(copy, rules)) {
      out.push_back(std::string(bfx_core::autocull::outcome_name(outcome)) + " " + reason.code());
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST(AutoCullDecideTest, TheChosenMemberIsJudgedByItsWholeScore) {
  for (auto [score, expected] :
       {std::pair{59.5, "pick group.best:60"}, std::pair{59.49, "review group.below_min:1:60"}}) {
    Snapshot s;
    s.add(80);
    s.add(score);
    s.group(7, "visual", {1, 2}, 2);
    EXPECT_EQ(s.run(), (Lines{"reject group.other:1", expected})) << score;
  }
}

// With two places, the flagged 85 holds the second although it is rejected, so the 80 is not moved
// up. Turning off the two reject rules one after the other shows what each controls: the 80
// becomes a review, then the 85 is picked as second.
TEST(AutoCullDecideTest, AFlaggedMemberStillTakesItsPlace) {
  Snapshot s;
  s.add(90);
  s.add(85, 0x1);
  s.add(80);
  s.group(1, "near", {1, 2, 3});
  AutoCullRules rules;
  rules.group_top_n = 2;
  EXPECT_EQ(s.run(rules), (Lines{"pick group.best:60", "reject technical:1", "reject group.other:2"}));
  rules.reject_group_others = false;
  EXPECT_EQ(s.run(rules)[2], "review group.other:2");
  rules.reject_technical = false;
  EXPECT_EQ(s.run(rules)[1], "pick group.top:2:60");
}

// The opposite of a flagged member: the rejected 85 gives up its place and the 80 moves up to
// second. With only_unrated off the rejected photo is judged again, and gets the reason of a
// member outside the top 2.
TEST(AutoCullDecideTest, AMemberThePhotographerRejectedTakesNoPlace) {
  Snapshot s;
  s.add(90);
  s.add(85).decision = Decision::Reject;
  s.add(80);
  s.group(1, "near", {1, 2, 3});
  AutoCullRules rules;
  rules.group_top_n = 2;
  rules.only_unrated = false;
  EXPECT_EQ(s.run(rules), (Lines{"pick group.best:60", "reject group.other:2", "pick group.top:2:60"}));
}

// The photographer's choice beats the stored best, a score of 20 and a severe flag. Once it has a
// rating it is skipped as decided, yet it still holds the only place, so photo 1 stays rejected.
TEST(AutoCullDecideTest, TheUserBestIsPickedUnlessDecided) {
  Snapshot s;
  s.add(90);
  s.add(20, 0x1);
  s.group(1, "burst", {1, 2}, 1, 2);
  EXPECT_EQ(s.run(), (Lines{"reject group.other:1", "pick group.chosen_best"}));
  s.cat.photos[1].rating = 2;
  EXPECT_EQ(s.run(), (Lines{"reject group.other:1", "skip skip.decided"}));
}

// A photo's own decision is reported ahead of the group's reviewed mark, so photo 2 reads
// skip.decided in both runs. With no stored best, the first in rank leads.
TEST(AutoCullDecideTest, AReviewedGroupIsSkipped) {
  Snapshot s;
  s.add(90);
  s.add(70).decision = Decision::Pick;
  s.group(1, "near", {1, 2}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(s.run(), (Lines{"skip skip.reviewed_group", "skip skip.decided"}));
  AutoCullRules rules;
  rules.skip_reviewed_groups = false;
  EXPECT_EQ(s.run(rules), (Lines{"pick group.best:60", "skip skip.decided"}));
}

// Rank and not score chooses the copy to keep: the 60 stays while the 70 is rejected.
TEST(AutoCullDecideTest, ExactGroupsKeepOneCopy) {
  Snapshot s;
  s.add(60);
  s.add(70);
  s.add(std::nullopt);
  s.group(1, "exact", {1, 2, 3});
  EXPECT_EQ(s.run(), (Lines{"pick exact.kept:60", "reject exact.copy", "reject exact.copy"}));
  // A later member already picked becomes the kept copy.
  s.cat.photos[1].decision = Decision::Pick;
  // The existing pick counts only as a preference here; with only_unrated left on, photo 2 would
  // be skipped as decided.
  AutoCullRules rules;
  rules.only_unrated = false;
  EXPECT_EQ(s.run(rules), (Lines{"reject exact.copy", "pick exact.kept:60", "reject exact.copy"}));
  // Below the minimum, and rejectGroupOthers has no say.
  Snapshot low;
  low.add(40);
  low.add(50);
  low.group(2, "exact", {1, 2});
  rules = {};
  rules.reject_group_others = false;
  EXPECT_EQ(low.run(rules), (Lines{"review exact.kept_below_min:60", "reject exact.copy"}));
}

// Single photos with the default limits, 75 and 35. 74.5 rounds up to 75 and is picked, while
// 35.49 rounds down to 35 and is rejected, since the Reject limit itself is included.
TEST(AutoCullDecideTest, SinglesByTheirWholeScore) {
  Snapshot s;
  s.add(74.5);
  s.add(35.49);
  s.add(50);
  s.add(std::nullopt).not_analysed = true;
  s.add(std::nullopt);
  s.add(90, 0x1);
  // Only the severe bits reach the reason: 0x2 is dropped and the code names 128 alone.
  s.add(90, 0x80 | 0x2);
  s.add(90, 0x80);
  s.add(90).decision = Decision::Pick;
  s.add(10).rating = 1;
  // A favorite is not a decision, so this photo is judged by its score, unlike the one with a
  // single star above it.
  s.add(90).favorite = true;
  EXPECT_EQ(s.run(),
            (Lines{"pick single.high:75", "reject single.low:35", "review single.middle:35:75",
                   "review review.not_analysed", "review review.no_score", "reject technical:1", "reject technical:128",
                   "reject technical:128", "skip skip.decided", "skip skip.decided", "pick single.high:75"}));
}

// A flag stops counting as severe when the weight it depends on is zero. Landscape gives eyes no
// weight, so the photo flagged 0x80 is picked on its score of 90.
TEST(AutoCullDecideTest, TheMaskFollowsTheWeights) {
  Snapshot s;
  s.add(90, 0x80);
  s.add(90, 0x8);
  s.cat.weights = bfx_core::analysis::scoring::Preset(bfx_core::analysis::scoring::Preset::Landscape).weights();
  ASSERT_EQ(s.cat.weights.eyes, 0.0f);
  EXPECT_EQ(s.run()[0], "pick single.high:75");
  EXPECT_EQ(bfx_core::autocull::technical_mask({}, s.cat.weights) & 0x80, 0);
  s.cat.weights.exposure = 0;
  // With the exposure weight at zero too, 0x400, 0x4 and 0x1 are what remains of the mask.
  EXPECT_EQ(bfx_core::autocull::technical_mask({}, s.cat.weights), 0x405);
  AutoCullRules off;
  off.reject_technical = false;
  EXPECT_EQ(bfx_core::autocull::technical_mask(off, s.cat.weights), 0);
}

// A file cut short scores well on its flat grey rows; it is never picked:
// rejected with the severe problems, else left for review with its reason.
TEST(AutoCullDecideTest, ADamagedFileIsNeverPicked) {
  Snapshot s;
  s.add(94, 0x400);        // a single
  s.add(90, 0x400 | 0x2);  // a single, its motion blur not severe
  s.add(80);               // the burst's intact frame
  s.add(96, 0x400);        // the burst's damaged frame, chosen by the photographer
  s.add(70, 0x400);        // the last of another moment
  s.group(1, "burst", {3, 4}, 3, 4);
  s.cat.photos[4].moment = 0;
  AutoCullRules rules;
  rules.min_picks_per_moment = 1;
  // The chosen frame 4 goes to review instead of being picked, but keeps the group's place, so the
  // intact frame is rejected. Photo 5 is alone in moment 0, and the wish for one pick there does
  // not rescue it.
  EXPECT_EQ(s.run(rules), (Lines{"reject technical:1024", "reject technical:1024", "reject group.other:1",
                                 "review technical:1024", "reject technical:1024"}));
  // Without technical rejects and with a Pick limit of 30, scores of 94, 90 and 70 would all pass.
  // The damaged photos still stop at review, and moment cover does not promote photo 5 from there.
  rules.reject_technical = false;
  rules.single_pick_min = 30;
  rules.single_reject_max = 20;
  EXPECT_EQ(s.run(rules), (Lines{"review technical:1024", "review technical:1024", "reject group.other:1",
                                 "review technical:1024", "review technical:1024"}));
  // Once the photographer's choice is cleared, the intact frame leads the group again and its 80
  // is enough for a pick.
  s.cat.groups[1].user_best_photo_id.reset();
  s.cat.groups[1].best_photo_id = 3;
  EXPECT_EQ(s.run(rules)[2], "pick group.best:60");
}

// Moment 0 has one pick and needs two, so one review is promoted: the 80s tie and the earlier
// photo wins. Moment 1 has a single photo, which is promoted though two cannot be reached; the
// code carries the number asked for, not the number found.
TEST(AutoCullDecideTest, MomentCoverPromotesTheBestReviews) {
  Snapshot s;
  s.add(90);  // a pick
  s.add(70);
  s.add(80);
  s.add(80);
  s.add(50);  // another moment, no candidates of the middle
  for (std::size_t i = 0; i < 4; ++i) s.cat.photos[i].moment = 0;
  s.cat.photos[4].moment = 1;
  AutoCullRules rules;
  rules.single_pick_min = 85;
  rules.min_picks_per_moment = 2;
  EXPECT_EQ(s.run(rules), (Lines{"pick single.high:85", "review single.middle:35:85", "pick moment.cover:2",
                                 "review single.middle:35:85", "pick moment.cover:2"}));
}

// Only reviews can be promoted. A reject and a skipped photo leave nothing to choose from, so the
// moment stays without picks despite a minimum of 3.
TEST(AutoCullDecideTest, AMomentOfRejectsAndSkipsGetsNoPromotion) {
  Snapshot s;
  s.add(10);
  s.add(90).decision = Decision::Reject;
  for (auto& p : s.cat.photos) p.moment = 0;
  AutoCullRules rules;
  rules.min_picks_per_moment = 3;
  EXPECT_EQ(s.run(rules), (Lines{"reject single.low:35", "skip skip.decided"}));
}

TEST(AutoCullDecideTest, VipCoverCountsEarlierPromotions) {
  Snapshot s;
  s.add(60).vips = {5, 9};
  s.add(70).vips = {9};
  s.add(50).vips = {5};
  AutoCullRules rules;
  // The order of people matters: were person 9 handled first, photo 2 with its 70 would be
  // promoted, and then photo 1 for person 5 as well.
  rules.min_picks_per_vip = 1;
  // Person 5's best review is photo 1, which also covers person 9.
  EXPECT_EQ(s.run(rules), (Lines{"pick vip.cover:1", "review single.middle:35:75", "review single.middle:35:75"}));
  // A skipped photo that is picked counts as a pick.
  s.cat.photos[1].decision = Decision::Pick;
  // Photo 2 is now a pick of person 9, so photo 1 is not needed for that person. Person 5 is left
  // with photo 3 alone, which is promoted at a score of 50.
  s.cat.photos[0].vips = {9};
  EXPECT_EQ(s.run(rules), (Lines{"review single.middle:35:75", "skip skip.decided", "pick vip.cover:1"}));
}

// At weight 100 the blended score is the taste alone: 10, 95 and 100 in the first group. The
// flagged photo has the highest but takes no place when taste sets the order, so photo 2 leads and
// gets a taste reason.
TEST(AutoCullDecideTest, TasteOrdersGroupsButNotExactOnes) {
  Snapshot s;
  s.add(70).taste = 10;
  s.add(60).taste = 95;
  s.add(50, 0x1).taste = 100;
  s.group(1, "near", {1, 2, 3}, 1);
  s.add(70).taste = 10;
  s.add(60).taste = 95;
  s.group(2, "exact", {4, 5}, 4);
  AutoCullRules rules;
  rules.taste_weight = 100;
  // The exact group keeps its stored best, whose blended score is now 10.
  EXPECT_EQ(s.run(rules), (Lines{"reject group.other:1", "pick group.taste_best:60", "reject technical:1",
                                 "review exact.kept_below_min:60", "reject exact.copy"}));
  rules.taste_weight = 50;  // 40, 77.5, 75
  // At equal weight photo 1 blends 70 and 10 into 40. It gets the second place because the flagged
  // 75 takes none, but 40 is under the minimum of 60, hence review. The exact group's kept copy
  // also comes to 40.
  rules.group_top_n = 2;
  EXPECT_EQ(s.run(rules), (Lines{"review group.below_min:2:60", "pick group.taste_best:60", "reject technical:1",
                                 "review exact.kept_below_min:60", "reject exact.copy"}));
  // Without taste the stored best leads again and the reason goes back to the plain group.best.
  rules.taste_weight = 0;
  EXPECT_EQ(s.run(rules)[0], "pick group.best:60");
}

// Two broken links, neither of them an error. A stored best outside the group is ignored and the
// first in rank leads; a photo whose group has no record is judged as a single, here 80 against
// the limit of 75.
TEST(AutoCullDecideTest, AGroupWithoutARecordIsLeftToSingles) {
  Snapshot s;
  s.add(90);
  s.add(80);
  s.group(1, "near", {1, 2}, 7);  // a best that is not a member
  s.cat.photos[1].group = {{99, 0}};
  EXPECT_EQ(s.run(), (Lines{"pick group.best:60", "pick single.high:75"}));
}

// The snapshot read from the catalog.
struct AutoCullComputeTest : bfx_test::LibraryTest {
  // An id of 0 stands for the fixture's own project, so a test passes an id only to aim at another
  // one.
  bfx_core::Result<bfx_core::autocull::Computed> compute(
      const AutoCullRules& rules = {}, std::optional<bfx_core::catalog::photos::PhotoQuery> scope = {},
      std::int64_t id = 0) {
    return cat.db->read([&](bfx_core::db::Connection& c) {
      return bfx_core::autocull::compute(c, bfx_test::program_library(), id ? id : project, scope, rules);
    });
  }
};

// The first call has both a bad rule and an unknown project. InvalidInput has to win, which shows
// that the rules are checked before the project is looked up. A project without photos is a
// success with no proposals.
TEST_F(AutoCullComputeTest, RefusalsComeBeforeAnyRead) {
  AutoCullRules bad;
  bad.group_top_n = 0;
  auto refused = compute(bad, {}, 999999);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::InvalidInput));
  auto missing = compute({}, {}, 999999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().user_message(), "not found: project 999999");
  auto empty = compute();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->proposals.empty());
}

TEST_F(AutoCullComputeTest, ReadsPhotosGroupsMomentsVipsAndTaste) {
  auto shot = [&](const std::string& name, std::optional<double> score, std::int64_t time) {
    auto s = photo_spec(name);
    // A shot without a score is also not analysed; with its thumbnail state at 1, c.jpg is then
    // expected to be pending.
    s.analysed = score.has_value();
    s.score = score;
    s.capture_time = time;
    s.thumb_state = 1;
    return s;
  };
  auto video = shot("clip.mp4", 90, 500);
  video.format = "video";
  auto no_marks = shot("gone.jpg", 90, 500);
  no_marks.selection = false;
  auto legacy = shot("old.jpg", 90, 3000);
  // A stored decision of 3 is expected to read as Pick, although picks are written as 4.
  legacy.decision = 3;
  const auto ids = lib.photos({shot("a.jpg", 80, 1000), shot("b.jpg", 65, 1100), shot("c.jpg", std::nullopt, 2000),
                               video, no_marks, legacy, shot("d.jpg", 50, 2500)});
  lib.group(project, 1, "near", {{ids[0], "best"}, {ids[1], "other"}}, ids[0]);
  // Boundaries at 0 and 2400 divide the photos: c.jpg at 2000 falls in moment 0 and d.jpg at 2500
  // in moment 1. Were the hidden one at 1500 counted, c.jpg would be in moment 1.
  lib.moment(project, 0);
  lib.moment(project, 1500, "hidden");
  lib.moment(project, 2400);
  // Both people are VIPs, but the second has the origin 'hidden' and must not appear. So d.jpg,
  // which shows both, lists person 1 only, and c.jpg lists nobody.
  lib.exec("INSERT INTO people (id, project_id, vip, origin, created_at) VALUES (1, " + std::to_string(project) +
           ", 1, 'auto', 0), (2, " + std::to_string(project) + ", 1, 'hidden', 0)");
  for (auto [photo, person] : {std::pair{ids[6], 1}, std::pair{ids[6], 2}, std::pair{ids[2], 2}}) {
    lib.exec("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) VALUES (" +
             std::to_string(photo) + ", " + std::to_string(person) + ", 0, 0, 1, 1, 1, x'00', " +
             std::to_string(person) + ")");
  }
  lib.exec("INSERT INTO photo_taste (photo_id, score, model_at) VALUES (" + std::to_string(ids[1]) + ", 42, 0)");

  auto computed = compute();
  ASSERT_TRUE(computed) << computed.error().to_string();
  const auto& photos = computed->catalog.photos;
  // The positions below differ from those in ids: a, b, c, old and d are left, so photos[3] is
  // ids[5] and photos[4] is ids[6]. old.jpg comes before d.jpg though it was taken later, so
  // capture time does not set the order.
  ASSERT_EQ(photos.size(), 5u);  // no video, no photo without marks
  EXPECT_EQ(photos[0].id, ids[0]);
  EXPECT_EQ(photos[4].id, ids[6]);
  EXPECT_EQ(photos[3].decision, Decision::Pick);
  EXPECT_EQ(photos[2].moment, 0u);  // the hidden boundary does not count
  EXPECT_EQ(photos[4].moment, 1u);
  EXPECT_EQ(photos[4].vips, std::vector<std::int64_t>{1});
  EXPECT_TRUE(photos[2].vips.empty());
  EXPECT_EQ(photos[1].taste, 42.0);
  EXPECT_TRUE(photos[2].not_analysed);
  EXPECT_TRUE(photos[2].pending);
  ASSERT_EQ(computed->proposals.size(), 5u);
  EXPECT_EQ(computed->proposals[0].reason.code(), "group.best:60");
  EXPECT_EQ(computed->proposals[1].reason.code(), "group.other:1");
  EXPECT_EQ(computed->proposals[2].reason.code(), "review.not_analysed");
  EXPECT_EQ(computed->proposals[3].reason.code(), "skip.decided");

  // d.jpg is a single with a score of 50, left for review by default; as the one photo of person 1
  // it is promoted.
  AutoCullRules vip;
  vip.min_picks_per_vip = 1;
  auto covered = compute(vip);
  ASSERT_TRUE(covered);
  EXPECT_EQ(covered->proposals[4].reason.code(), "vip.cover:1");

  // A view of one member reports it as judged in its whole group.
  bfx_core::catalog::photos::PhotoQuery one;
  // The fixture holds a single group, so the query without a filter finds its id.
  one.filter.group_id = *cat.db->read([&](bfx_core::db::Connection& c) {
    return c.query_row("SELECT id FROM similarity_groups", [](const auto& s) { return s.column_i64(0); });
  });
  auto view = compute({}, one);
  ASSERT_TRUE(view) << view.error().to_string();
  ASSERT_EQ(view->proposals.size(), 2u);
  EXPECT_EQ(view->proposals[1].reason.code(), "group.other:1");
  bfx_core::catalog::photos::PhotoQuery none;
  // A view that matches nothing is a success with no proposals, not an error.
  none.search = "no such photo";
  auto empty = compute({}, none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->proposals.empty());
}

// The same photo, flagged 0x80 with a score of 90, is judged under three settings. It is rejected
// at first, then picked once the project's custom weights set eyes to 0.
TEST_F(AutoCullComputeTest, CustomWeightsDecideTheMask) {
  auto s = photo_spec("a.jpg");
  s.analysed = true;
  s.score = 90;
  s.flags = 0x80;
  lib.photo(s);
  auto computed = compute();
  ASSERT_TRUE(computed);
  EXPECT_EQ(computed->proposals[0].reason.code(), "technical:128");
  lib.exec(
      "UPDATE projects SET settings_json = '{\"customWeights\":{\"sharpness\":1,\"exposure\":1,\"noise\":1,"
      "\"composition\":1,\"faces\":1,\"eyes\":0,\"aesthetic\":1}}'");
  computed = compute();
  ASSERT_TRUE(computed);
  EXPECT_EQ(computed->proposals[0].reason.code(), "single.high:75");
  // Settings that do not parse are no failure: the weights come from the preset instead. Landscape
  // also gives eyes no weight, so the photo stays a pick; a fallback to the general preset would
  // reject it again.
  lib.exec("UPDATE projects SET settings_json = 'not json', scoring_preset = 'landscape'");
  computed = compute();
  ASSERT_TRUE(computed);
  EXPECT_EQ(computed->proposals[0].reason.code(), "single.high:75");
}

}  // namespace
