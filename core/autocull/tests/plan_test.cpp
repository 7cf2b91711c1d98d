/*
 * The tests fill a small catalog with photos of known score, decision, rating and flags, plan or
 * apply an auto-cull over it, and compare the result with what the database then holds. One
 * fixture seeds the photos and reads the rows back as text. The first test is a chain in which
 * plan, apply, second plan, stored reasons and undo each work on the state the step before left,
 * so its blocks cannot be reordered. The other two check that an empty scope, refused rules or a
 * failure halfway leaves the rows as they were.
 */
#include "core/autocull/plan.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/tests/program_library.hpp"
#include "core/tests/test_support.hpp"

namespace {

using bfx_core::autocull::AutoCullOutcome;
using bfx_core::autocull::AutoCullRules;
using bfx_core::catalog::photos::Decision;
using bfx_core::json::Json;

struct AutoCullPlanTest : bfx_test::LibraryTest {
  // The label and the favourite mark are set on purpose: they come back in the rows() text, so an
  // apply that dropped either would show. With the default arguments the photo has no decision,
  // rating or flags, and the score alone tells it apart.
  std::int64_t shot(const std::string& name, std::optional<double> score, std::int64_t decision = 0,
                    std::int64_t rating = 0, std::int64_t flags = 0) {
    auto s = photo_spec(name);
    s.analysed = true;
    s.score = score;
    s.decision = decision;
    s.rating = rating;
    s.flags = flags;
    s.thumb_state = 1;
    s.label = "red";
    s.favorite = true;
    return lib.photo(s);
  }
  // The read result is dereferenced unchecked, so the SQL has to be valid and give a row with an
  // integer in its first column.
  std::int64_t scalar(const std::string& sql) {
    return *cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
  // Each photo becomes "id:decision/rating/favorite/label/auto decision" plus a space, so photo 7
  // picked by auto-cull reads "7:4/0/1/red/4 ". The left join keeps photos without an auto-cull
  // record, and the sort by id makes two dumps comparable as plain strings.
  std::string rows() {
    auto all = *cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT s.photo_id, s.decision, s.rating, s.favorite, s.color_label, ad.decision FROM selections s "
          "LEFT JOIN auto_decisions ad ON ad.photo_id = s.photo_id ORDER BY s.photo_id",
          [](const bfx_core::db::Statement& s) {
            // A missing label or record prints as "-", which keeps "no record" apart from a
            // recorded decision of 0.
            return std::to_string(s.column_i64(0)) + ":" + std::to_string(s.column_i64(1)) + "/" +
                   std::to_string(s.column_i64(2)) + "/" + std::to_string(s.column_i64(3)) + "/" +
                   s.column_opt_text(4).value_or("-") + "/" +
                   (s.is_null(5) ? std::string("-") : std::to_string(s.column_i64(5)));
          });
    });
    std::string out;
    for (const auto& r : all) out += r + " ";
    return out;
  }
};

TEST_F(AutoCullPlanTest, CountsAndReasonsInTheirOrder) {
  AutoCullRules rules;
  // The default is true. It is turned off here because b, c, d and e already carry a decision or a
  // rating and have to be judged too, which is why skipped is expected to be empty.
  rules.only_unrated = false;
  const auto a = shot("a.jpg", 90);           // pick, change
  const auto b = shot("b.jpg", 90, 4);        // pick, already picked
  const auto c = shot("c.jpg", 90, 3);        // pick, stored keep: no change
  const auto d = shot("d.jpg", 90, 2);        // pick, stored maybe: change, no overwrite
  const auto e = shot("e.jpg", 10, 0, 3);     // reject over a rating: overwrite
  const auto f = shot("f.jpg", 50, 0, 0, 1);  // technical:1
  const auto g = shot("g.jpg", 50, 0, 0, 4);  // technical:4
  const auto h = shot("h.jpg", 50);           // review
  // h is left out of the update, so it is the one photo that counts as pending further down.
  lib.exec("UPDATE photos SET analysis_state = 1, ai_state = 1 WHERE id != " + std::to_string(h));
  auto plan = bfx_core::autocull::plan(*cat.db, bfx_test::program_library(), project, std::nullopt, rules);
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->total, 8u);
  EXPECT_EQ(plan->pick, (std::vector<std::int64_t>{a, b, c, d}));
  EXPECT_EQ(plan->reject, (std::vector<std::int64_t>{e, f, g}));
  EXPECT_EQ(plan->review, (std::vector<std::int64_t>{h}));
  EXPECT_TRUE(plan->skipped.empty());
  EXPECT_EQ(plan->changes, 5u);     // a, d, e, f, g
  EXPECT_EQ(plan->overwrites, 1u);  // e
  EXPECT_EQ(plan->analysis_pending, 1u);
  Json reasons = plan->to_json()["reasons"];
  ASSERT_EQ(reasons.size(), 5u);
  // A reason lists every photo it applies to, whether or not its decision will change: b and c are
  // counted here although neither is among the changes.
  EXPECT_EQ(reasons[0], (Json{{"outcome", "pick"},
                              {"code", "single.high:75"},
                              {"text", "Not in a group, with a score of 75 or more"},
                              {"count", 4},
                              {"photoIds", Json::array({a, b, c, d})}}));
  std::vector<std::string> order;
  for (const auto& r : reasons) order.push_back(r["outcome"].get<std::string>() + " " + r["code"].get<std::string>());
  // Outcomes come as pick, reject, review. Within reject, the score reason stands before the
  // technical ones. f and g score 50, between 35 and 75, so it is their flags that reject them.
  EXPECT_EQ(order, (std::vector<std::string>{"pick single.high:75", "reject single.low:35", "reject technical:1",
                                             "reject technical:4", "review single.middle:35:75"}));
  // The names are compared in the order they were written, not sorted, so the JSON object has to
  // keep its insertion order.
  const auto keys = plan->to_json();
  std::vector<std::string> names;
  for (const auto& [k, v] : keys.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"total", "pick", "reject", "review", "skipped", "reasons", "changes",
                                             "overwrites", "analysisPending"}));

  // The apply writes exactly the changes, keeping ratings, favourites and labels.
  auto change = bfx_core::autocull::apply(*cat.db, bfx_test::program_library(), project, std::nullopt, rules);
  ASSERT_TRUE(change) << change.error().to_string();
  ASSERT_EQ(change->before.size(), 5u);
  ASSERT_EQ(change->after.size(), 5u);
  // b, c and h get no record, since nothing is written for them.
  EXPECT_EQ(scalar("SELECT count(*) FROM auto_decisions"), 5);
  // The states follow the changes in the order a, d, e, f, g, so index 1 is d and index 2 is e. d
  // was stored with decision 2, yet its before state reads as Unset.
  EXPECT_EQ(change->before[1].photo_id, d);
  EXPECT_EQ(change->before[1].decision, Decision::Unset);
  EXPECT_EQ(change->after[1].decision, Decision::Pick);
  EXPECT_EQ(change->after[2].rating, 3);
  EXPECT_EQ(change->after[2].color_label, "red");
  // Where a photo was changed, its decision and its record agree (4 and 4, or 1 and 1). b shows 4
  // with "-": it was picked beforehand, so auto-cull claims no part in it.
  EXPECT_EQ(rows(), std::to_string(a) + ":4/0/1/red/4 " + std::to_string(b) + ":4/0/1/red/- " + std::to_string(c) +
                        ":3/0/1/red/- " + std::to_string(d) + ":4/0/1/red/4 " + std::to_string(e) + ":1/3/1/red/1 " +
                        std::to_string(f) + ":1/0/1/red/1 " + std::to_string(g) + ":1/0/1/red/1 " + std::to_string(h) +
                        ":0/0/1/red/- ");
  // A second apply on the result has nothing left to change.
  auto again = bfx_core::autocull::plan(*cat.db, bfx_test::program_library(), project, std::nullopt, rules);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->changes, 0u);

  // The reasons stay with the photos the apply marked, and come in the language asked for.
  auto marked = bfx_core::autocull::marked_reasons(*cat.db, project);
  ASSERT_TRUE(marked) << marked.error().to_string();
  std::vector<std::string> said;
  for (const auto& m : *marked) {
    said.push_back(std::to_string(m.photo_id) + " " + std::string(bfx_core::autocull::outcome_name(m.outcome)) + " " +
                   m.code);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      std::to_string(a) + " pick single.high:75", std::to_string(d) + " pick single.high:75",
                      std::to_string(e) + " reject single.low:35", std::to_string(f) + " reject technical:1",
                      std::to_string(g) + " reject technical:4"}));
  {
    // The table keeps the reason's code, and the sentence is made when it is read, so the same
    // rows answer in another language without a new apply.
    bfx_test::LanguageScope lang(bfx_core::i18n::Lang::Indonesian);
    auto in_id = bfx_core::autocull::marked_reasons(*cat.db, project);
    ASSERT_TRUE(in_id);
    EXPECT_EQ(in_id->front().text, "Tidak ada di grup, dengan skor 75 atau lebih");
  }
  // A code this build cannot read (from a newer one) is left out, not shown wrong.
  lib.exec("UPDATE auto_decisions SET reason = 'something.new:1' WHERE photo_id = " + std::to_string(a));
  EXPECT_EQ(bfx_core::autocull::marked_reasons(*cat.db, project)->size(), 4u);
  // The photographer's own mark takes the reason away.
  lib.exec("UPDATE selections SET decision = 1 WHERE photo_id = " + std::to_string(d));
  // A reason is reported while the photo's decision equals the recorded one. d now holds 1 against
  // a record of 4 and drops out, taking the count from 4 to 3.
  EXPECT_EQ(bfx_core::autocull::marked_reasons(*cat.db, project)->size(), 3u);
  // Puts d back in step with its record, so that the empty list expected after the undo is the
  // work of restore_states and not of this edit.
  lib.exec("UPDATE selections SET decision = 4 WHERE photo_id = " + std::to_string(d));

  // The before states undo it (the records of auto-cull stay, as the decisions no longer match them).
  ASSERT_TRUE(bfx_core::catalog::photos::restore_states(*cat.db, change->before));
  EXPECT_TRUE(bfx_core::autocull::marked_reasons(*cat.db, project)->empty());
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(a)), 0);
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(e)), 0);
  // The before state carries the rating as well, so undoing the reject leaves e's 3 stars in
  // place.
  EXPECT_EQ(scalar("SELECT rating FROM selections WHERE photo_id = " + std::to_string(e)), 3);
}

TEST_F(AutoCullPlanTest, EmptyScopesAndBadRulesWriteNothing) {
  // A score of 90 would be a pick under the default rules, so the empty plan below can come from
  // nothing but the search.
  shot("a.jpg", 90);
  const std::string before = rows();
  bfx_core::catalog::photos::PhotoQuery none;
  none.search = "nothing matches this";
  auto plan = bfx_core::autocull::plan(*cat.db, bfx_test::program_library(), project, none, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->to_json().dump(),
            R"({"total":0,"pick":[],"reject":[],"review":[],"skipped":[],"reasons":[],"changes":0,)"
            R"("overwrites":0,"analysisPending":0})");
  auto change = bfx_core::autocull::apply(*cat.db, bfx_test::program_library(), project, none, {});
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->before.empty() && change->after.empty());
  AutoCullRules bad;
  // 10 lies below the default reject limit of 35, which makes the two score limits contradict each
  // other.
  bad.single_pick_min = 10;
  auto refused = bfx_core::autocull::apply(*cat.db, bfx_test::program_library(), project, std::nullopt, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the Reject score must be below the Pick score");
  EXPECT_EQ(rows(), before);
}

// The trigger lets a's record through and refuses b's. In SQLite, RAISE(ABORT) undoes just the
// failing statement and keeps the transaction open, so a's changes vanish only if apply rolls back
// its own transaction. rows() covers both tables, so a leftover decision or a leftover record
// would be seen.
TEST_F(AutoCullPlanTest, AFailedRecordRollsTheWholeApplyBack) {
  shot("a.jpg", 90);
  const auto b = shot("b.jpg", 10);
  const std::string before = rows();
  lib.exec("CREATE TRIGGER refuse AFTER INSERT ON auto_decisions WHEN NEW.photo_id = " + std::to_string(b) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto change = bfx_core::autocull::apply(*cat.db, bfx_test::program_library(), project, std::nullopt, {});
  ASSERT_FALSE(change);
  EXPECT_EQ(rows(), before);
}

}  // namespace
