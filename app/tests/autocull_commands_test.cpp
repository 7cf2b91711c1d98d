// The auto-cull commands through bfx-headless, on a project whose groups,
// moments, scores, flags and VIP faces are set in the catalog.
#include <gtest/gtest.h>

#include "app/tests/cull_fixture.hpp"

namespace autocull_commands_test {

using bfx_core::json::Json;
using Ids = std::vector<std::int64_t>;
using Lines = std::vector<std::string>;

// Adds nothing to the inherited fixture except a suite name of its own. The fixture supplies the
// program, the project and the helpers that insert photos and groups, run a plan or an apply, and
// turn the reasons of a plan into short lines. The tests set up the catalog, then compare those
// lines and the photo ids.
struct AutoCullCommandsTest : bfx_test::CullCommandsTest {};

TEST_F(AutoCullCommandsTest, RulesAreReadStrictlyAndRefusedExactly) {
  scored(90);
  Json defaults = plan();
  ASSERT_TRUE(defaults.contains("ok")) << defaults;
  // Each line gives the verdict, the reason with its parameters and the number of photos. A 90
  // reaches the default Pick score of 75, so one photo is picked.
  EXPECT_EQ(reasons(defaults["ok"]), Lines{"pick single.high:75 x1"});
  struct Case {
    Json rules;
    const char* message;  // empty: accepted
  };
  // The limits are tried just outside the range. Equal Pick and Reject scores of 40 are refused,
  // while 41 over 40 passes. The last two cases add a second setting and still expect the message
  // about the group count, which fixes the order of the checks.
  const Case cases[] = {
      {{{"groupTopN", 0}}, "photos to pick per group must be between 1 and 10"},
      {{{"groupTopN", 11}}, "photos to pick per group must be between 1 and 10"},
      {{{"minPicksPerVip", 51}}, "picks per moment must be at most 50"},
      {{{"groupMinScore", 101}}, "scores must be between 0 and 100"},
      {{{"singlePickMin", 40}, {"singleRejectMax", 40}}, "the Reject score must be below the Pick score"},
      {{{"singlePickMin", 41}, {"singleRejectMax", 40}}, ""},
      {{{"groupTopN", 0}, {"groupMinScore", 150}}, "photos to pick per group must be between 1 and 10"},
      {{{"groupTopN", 0}, {"tasteWeight", 30}}, "photos to pick per group must be between 1 and 10"},
  };
  for (const auto& c : cases) {
    // Planning and applying must refuse alike, or a plan could promise something that the apply
    // then rejects.
    for (const char* command : {"plan_auto_cull", "apply_auto_cull"}) {
      Json reply = app.command(command, {{"projectId", project}, {"scope", {{"type", "project"}}}, {"rules", c.rules}});
      if (std::string(c.message).empty()) {
        EXPECT_TRUE(reply.contains("ok")) << reply;
        continue;
      }
      EXPECT_EQ(reply["error"], (Json{{"code", "invalid_input"}, {"message", c.message}})) << c.rules;
    }
  }
  // An apply refused writes nothing: the photo stays unset.
  EXPECT_EQ(scalar("SELECT count(*) FROM auto_decisions"), 1);  // the one accepted apply
  ASSERT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  EXPECT_EQ(plan({{"groupTopN", 0}})["error"]["message"], "jumlah foto yang di-Pick per grup harus antara 1 dan 10");
  ASSERT_EQ(app.command("set_ui_language", {{"language", "en"}})["ok"], nullptr);

  // Wrong by type and not by value: null, a negative number, a fraction, 2 to the power of 32,
  // which is one more than 32 unsigned bits hold, and an array in place of an object.
  for (const Json& bad : {Json{{"groupTopN", nullptr}}, Json{{"groupTopN", -1}}, Json{{"groupTopN", 1.5}},
                          Json{{"tasteWeight", 4294967296}}, Json::array()}) {
    // Refused by the argument reader before the body runs.
    Json reply = plan(bad);
    // The shape tells the two layers apart. The argument reader answers with a plain string,
    // whereas the rule checks above answer with a code and a message.
    ASSERT_TRUE(reply["error"].is_string()) << reply;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("invalid args `rules`")) << reply;
  }
  // In turn: an unknown type, a view without its query, no type at all, and a type that is not a
  // string.
  for (const Json& scope : {Json{{"type", "album"}}, Json{{"type", "view"}}, Json::object(), Json{{"type", 3}}}) {
    Json reply = plan(Json::object(), scope);
    ASSERT_TRUE(reply["error"].is_string()) << reply;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("invalid args `scope`")) << reply;
  }
  Json missing = app.command("plan_auto_cull",
                             {{"projectId", 999999}, {"scope", {{"type", "project"}}}, {"rules", Json::object()}});
  EXPECT_EQ(missing["error"], (Json{{"code", "not_found"}, {"message", "not found: project 999999"}}));
}

TEST_F(AutoCullCommandsTest, GroupsAreJudgedByTheirRulesAndScores) {
  // The chosen member at 59.5 is a pick, at 59.49 left for review.
  const auto a1 = scored(80), a2 = scored(59.5);
  group("visual", {a1, a2}, a2);
  const auto b1 = scored(80), b2 = scored(59.49);
  group("visual", {b1, b2}, b2);
  Json p = plan()["ok"];
  // The expected lines run from the largest count down, and equal counts by verdict and then
  // reason. The two unchosen members share one line across both groups.
  EXPECT_EQ(reasons(p), (Lines{"reject group.other:1 x2", "pick group.best:60 x1", "review group.below_min:1:60 x1"}));
  EXPECT_EQ(p["pick"], Json(Ids{a2}));
  EXPECT_EQ(p["review"], Json(Ids{b2}));
}

TEST_F(AutoCullCommandsTest, AFlaggedSecondMemberTakesItsPlace) {
  // With two places, the 90 and the flagged 85 fill them. The flagged one is then rejected for its
  // flag, and the 80 does not move up: it is rejected as ranking behind the first two.
  const auto a = scored(90), b = scored(85, 0x1), c = scored(80);
  group("near", {a, b, c});
  Json p = plan({{"groupTopN", 2}})["ok"];
  EXPECT_EQ(p["pick"], Json(Ids{a}));
  EXPECT_EQ(p["reject"], Json(Ids{b, c}));
  EXPECT_EQ(reasons(p), (Lines{"pick group.best:60 x1", "reject group.other:2 x1", "reject technical:1 x1"}));
}

TEST_F(AutoCullCommandsTest, ExactCopiesKeepOneAndReviewedGroupsAreSkipped) {
  // In the exact group the first member is kept although its copy scores 75, as no member was
  // chosen. The last argument marks the second group as reviewed, so both its photos are skipped,
  // the 40 as well.
  const auto a = scored(70), b = scored(75), c = scored(90), d = scored(40);
  group("exact", {a, b});
  group("burst", {c, d}, std::nullopt, true);
  Json p = plan()["ok"];
  EXPECT_EQ(reasons(p), (Lines{"skip skip.reviewed_group x2", "pick exact.kept:60 x1", "reject exact.copy x1"}));
  EXPECT_EQ(p["pick"], Json(Ids{a}));
  EXPECT_EQ(p["skipped"], Json(Ids{c, d}));
}

TEST_F(AutoCullCommandsTest, SinglesByScoreFlagsAnalysisAndMarks) {
  scored(80);
  scored(30);
  scored(50);
  scored(90, 0x1);
  scored(90, 0x80);  // eyes closed counts under the general preset
  shot({std::nullopt, 0, 0, 0, 1000, false});
  shot({90, 0, 4});     // picked
  shot({10, 0, 0, 2});  // rated
  Json p = plan()["ok"];
  // By the default limits 80 is a pick, 30 a reject and 50 is left for review. The two flagged
  // photos are rejected in spite of their 90, and the two that already carry a decision or a
  // rating are skipped.
  EXPECT_EQ(reasons(p),
            (Lines{"skip skip.decided x2", "pick single.high:75 x1", "reject single.low:35 x1", "reject technical:1 x1",
                   "reject technical:128 x1", "review review.not_analysed x1", "review single.middle:35:75 x1"}));
  EXPECT_EQ(p["total"], 8);
  EXPECT_EQ(p["analysisPending"], 1);
  // One pick and three rejects. Photos left for review or skipped change nothing.
  EXPECT_EQ(p["changes"], 4);
  EXPECT_EQ(p["overwrites"], 0);
  // Marked photos are now judged too, so the photo already picked, with its 90, joins the 80. Its
  // mark agrees with the verdict and is no overwrite.
  EXPECT_EQ(reasons(plan({{"onlyUnrated", false}})["ok"])[0], "pick single.high:75 x2");
  EXPECT_EQ(plan({{"onlyUnrated", false}})["ok"]["overwrites"], 1);  // the rated photo rejected
}

TEST_F(AutoCullCommandsTest, MomentsAndVipsAreCovered) {
  // The moments start at 0 and 5000, so the photos taken at 1000 to 1300 belong to the first and
  // the one at 6000 to the second.
  for (std::int64_t start : {0, 5000}) {
    bfx_test::insert_row(*db,
                         "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (?1, ?2, 'auto', 0)",
                         Json::array({project, start}));
  }
  const auto first = shot({90, 0, 0, 0, 1000});
  const auto second = shot({70, 0, 0, 0, 1100});
  const auto third = shot({80, 0, 0, 0, 1200});
  const auto fourth = shot({80, 0, 0, 0, 1300});
  const auto fifth = shot({20, 0, 0, 0, 6000});  // a moment with nothing to promote
  // With the Pick score raised to 85 just the 90 is picked outright. The moment wants two, so one
  // photo under review is promoted: the better score wins, and of the two with 80 the earlier one.
  // The rejected 20 is not lifted to cover its own moment.
  Json p = plan({{"minPicksPerMoment", 2}, {"singlePickMin", 85}})["ok"];
  EXPECT_EQ(reasons(p), (Lines{"review single.middle:35:85 x2", "pick moment.cover:2 x1", "pick single.high:85 x1",
                               "reject single.low:35 x1"}));
  EXPECT_EQ(p["pick"], Json(Ids{first, third}));
  // A VIP seen on the 70 and the second 80: its best review is promoted.
  const auto person = bfx_test::insert_row(*db, "INSERT INTO people (project_id, vip, created_at) VALUES (?1, 1, 0)",
                                           Json::array({project}));
  for (auto photo : {second, fourth}) {
    bfx_test::insert_row(*db,
                         "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) "
                         "VALUES (?1, 0, 0, 0, 1, 1, 1, 'f', ?2)",
                         Json::array({photo, person}));
  }
  // The person is on no picked photo yet, so one of the two showing them has to be promoted. The
  // 80 goes ahead of the 70; the other 80, without the person, stays under review.
  p = plan({{"minPicksPerVip", 1}, {"singlePickMin", 85}})["ok"];
  EXPECT_EQ(reasons(p), (Lines{"review single.middle:35:85 x2", "pick single.high:85 x1", "pick vip.cover:1 x1",
                               "reject single.low:35 x1"}));
  EXPECT_EQ(p["pick"], Json(Ids{first, fourth}));
  EXPECT_EQ(p["reject"], Json(Ids{fifth}));
}

TEST_F(AutoCullCommandsTest, TasteReordersGroupsButNotExactOnes) {
  const auto a = scored(70), b = scored(65);
  group("near", {a, b}, a);
  const auto c = scored(70), d = scored(65);
  group("exact", {c, d}, c);
  // Taste is set against the scores in both groups: the chosen members get 20 and the others 90.
  exec("INSERT INTO photo_taste (photo_id, score, model_at) VALUES (" + std::to_string(a) + ", 20, 0), (" +
       std::to_string(b) + ", 90, 0), (" + std::to_string(c) + ", 20, 0), (" + std::to_string(d) + ", 90, 0)");
  Json p = plan({{"tasteWeight", 100}})["ok"];
  // At weight 100 taste replaces the score. In the near group the 90 beats the chosen member. In
  // the exact group the chosen copy stays, but its 20 falls short of the minimum of 60, so it is
  // left for review and not picked.
  EXPECT_EQ(reasons(p), (Lines{"pick group.taste_best:60 x1", "reject exact.copy x1", "reject group.other:1 x1",
                               "review exact.kept_below_min:60 x1"}));
  EXPECT_EQ(p["pick"], Json(Ids{b}));
  EXPECT_EQ(taste_changed(), 0u);  // no model: the refresh scored nothing
}

TEST_F(AutoCullCommandsTest, PlansSpeakTheLanguageAndViewsNarrowWhatIsReported) {
  const auto a = scored(80), b = scored(70), c = scored(90);
  const auto g = group("near", {a, b});
  ASSERT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  Json p = plan()["ok"];
  ASSERT_EQ(p["reasons"].size(), 3u);
  EXPECT_EQ(p["reasons"][0]["text"], "Best Shot di grupnya, dengan skor 60 atau lebih");
  ASSERT_EQ(app.command("set_ui_language", {{"language", "en"}})["ok"], nullptr);
  // The view of the group reports its members as judged in the whole group.
  Json view = plan(Json::object(), {{"type", "view"}, {"query", {{"filter", {{"groupId", g}}}}}})["ok"];
  EXPECT_EQ(view["total"], 2);
  EXPECT_EQ(view["pick"], Json(Ids{a}));
  EXPECT_EQ(view["reject"], Json(Ids{b}));
  EXPECT_EQ(view["reasons"][0]["text"], "Best Shot of its group, with a score of 60 or more");
  (void)c;  // outside the view
  Json empty = plan(Json::object(), {{"type", "view"}, {"query", {{"search", "nothing like this"}}}})["ok"];
  // An empty view is no error: the reply still has its full set of fields, with empty lists and
  // zeros.
  EXPECT_EQ(empty, (Json{{"total", 0},
                         {"pick", Json::array()},
                         {"reject", Json::array()},
                         {"review", Json::array()},
                         {"skipped", Json::array()},
                         {"reasons", Json::array()},
                         {"changes", 0},
                         {"overwrites", 0},
                         {"analysisPending", 0}}));
  Json nothing = apply(Json::object(), {{"type", "view"}, {"query", {{"search", "nothing like this"}}}})["ok"];
  EXPECT_EQ(nothing, (Json{{"before", Json::array()}, {"after", Json::array()}}));
  EXPECT_EQ(scalar("SELECT count(*) FROM auto_decisions"), 0);
}

TEST_F(AutoCullCommandsTest, ApplyWritesTheChangesAndUndoes) {
  const auto keep = shot({90, 0, 3});      // stored keep: already a pick
  const auto maybe = shot({90, 0, 2});     // stored maybe: becomes 4
  const auto rated = shot({10, 0, 0, 3});  // rejected, its rating stays
  const auto middle = scored(50);
  const Json rules{{"onlyUnrated", false}};
  Json p = plan(rules)["ok"];
  // The photo with stored decision 2 becomes a pick and the one scoring 10 a reject. The stored 3
  // already counts as a pick, and the 50 is left for review. Just the rated photo counts as an
  // overwrite.
  EXPECT_EQ(p["changes"], 2);
  EXPECT_EQ(p["overwrites"], 1);
  Json change = apply(rules);
  ASSERT_TRUE(change.contains("ok")) << change;
  EXPECT_EQ(change["ok"]["before"].size(), 2u);
  EXPECT_EQ(change["ok"]["after"].size(), 2u);
  EXPECT_EQ(scalar("SELECT count(*) FROM auto_decisions"), 2);
  // The update time tells which rows the apply touched: two of the four, so the photos without a
  // change were not rewritten.
  EXPECT_EQ(scalar("SELECT count(*) FROM selections WHERE updated_at > 0"), 2);
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(keep)), 3);
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(maybe)), 4);
  // Packs two columns into one number: decision 1, the reject, times 10 plus the rating of 3 makes
  // 13.
  EXPECT_EQ(scalar("SELECT decision * 10 + rating FROM selections WHERE photo_id = " + std::to_string(rated)), 13);
  // The four rows keep their favourite mark and colour label, so writing a decision must leave the
  // other columns alone.
  EXPECT_EQ(scalar("SELECT count(*) FROM selections WHERE favorite = 1 AND color_label = 'green'"), 4);
  EXPECT_EQ(change["ok"]["before"][1]["photoId"], rated);
  EXPECT_EQ(change["ok"]["before"][1]["rating"], 3);
  EXPECT_EQ(change["ok"]["after"][1]["decision"], "reject");
  (void)middle;

  // Auto-cull's decisions are no labels until the photographer changes them.
  embed(maybe, "classic-v1", {0.1f, 0.2f});
  embed(rated, "classic-v1", {0.1f, 0.2f});
  Json status = app.command("taste_status")["ok"];
  EXPECT_EQ(status["picks"], 0);
  EXPECT_EQ(status["rejects"], 0);
  // Changing the automatic reject by hand makes it the photographer's own decision, and from then
  // on it counts as a label.
  ASSERT_EQ(app.command("set_decision", {{"ids", {rated}}, {"decision", "pick"}, {"toggle", false}})["ok"].is_object(),
            true);
  status = app.command("taste_status")["ok"];
  EXPECT_EQ(status["picks"], 1);

  // The before states undo the apply.
  ASSERT_EQ(app.command("restore_selection", {{"states", change["ok"]["before"]}})["ok"], nullptr);
  // The photo that was stored as 2 comes back as 0. The rated one also loses the decision set by
  // hand in between: 0 times 10 plus its rating gives 3.
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(maybe)), 0);
  EXPECT_EQ(scalar("SELECT decision * 10 + rating FROM selections WHERE photo_id = " + std::to_string(rated)), 3);
}

}  // namespace autocull_commands_test
