/*
 * These tests check plain values, without a database: rules and scopes read from JSON, and reasons
 * turned into codes and sentences. Reading rules and validating them are two steps, where the
 * first refuses a wrong type or a number that does not fit and the second refuses a value out of
 * range. Reason codes are what gets stored, so they must survive a round trip with their numbers,
 * while the sentences are made on demand in the current language.
 */
#include "core/autocull/rules.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_support.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::autocull::AutoCullRules;
using bfx_core::autocull::AutoCullScope;
using bfx_core::autocull::CullReason;
using Kind = CullReason::Kind;
using bfx_core::json::Json;

// The text must be valid JSON, as the parse result is used unchecked. If the rules are refused,
// the test is marked failed and carries on with default rules, so a caller in a loop still reaches
// its remaining cases.
AutoCullRules read(const std::string& text) {
  auto rules = AutoCullRules::from_json(*bfx_core::json::parse(text));
  EXPECT_TRUE(rules) << text << ": " << rules.error();
  return rules ? *rules : AutoCullRules{};
}

TEST(AutoCullRulesTest, AnEmptyObjectGivesTheDefaultsAndPasses) {
  const AutoCullRules r = read("{}");
  EXPECT_EQ(r, AutoCullRules{});
  // The whole dump is compared, which fixes the key names, their order and the default values
  // together.
  EXPECT_EQ(r.to_json().dump(),
            R"({"onlyUnrated":true,"skipReviewedGroups":true,"groupTopN":1,"groupMinScore":60,)"
            R"("rejectGroupOthers":true,"rejectTechnical":true,"singlePickMin":75,"singleRejectMax":35,)"
            R"("minPicksPerMoment":0,"tasteWeight":0,"minPicksPerVip":0})");
  EXPECT_TRUE(r.validate());
  // An unknown key is ignored whatever its value, and the known keys beside it still count.
  EXPECT_EQ(read(R"({"groupTopN":3,"unknown":"x"})").group_top_n, 3u);
}

TEST(AutoCullRulesTest, MalformedValuesAreRefusedWhileReading) {
  // Null, a negative, a fraction, a number in place of a boolean and a document that is not an
  // object are all refused. 4294967296 is one more than an unsigned 32-bit field can hold, and it
  // must fail rather than wrap to 0.
  for (const char* text : {R"({"groupTopN":null})", R"({"groupTopN":-1})", R"({"groupTopN":1.5})",
                           R"({"tasteWeight":4294967296})", R"({"onlyUnrated":1})", R"([])", R"(null)"}) {
    EXPECT_FALSE(AutoCullRules::from_json(*bfx_core::json::parse(text))) << text;
  }
  // Ranges belong to validate, not to reading.
  EXPECT_EQ(read(R"({"groupMinScore":4294967295})").group_min_score, 4294967295u);
}

TEST(AutoCullRulesTest, ValidationReportsTheFirstFailingTest) {
  struct Case {
    const char* rules;
    const char* english;  // empty: valid
  };
  // Fields a case leaves out keep their defaults. The limits are tried from both sides, such as 10
  // and 11 for groupTopN, and equal pick and reject scores (40 and 40) fail where 41 and 40 pass.
  // The last two cases break two rules each and fix the order of the tests: group count, then
  // picks per moment, then the scores. In the final one, 90 is also above the default pick score
  // of 75, but the picks message comes first.
  const Case cases[] = {
      {R"({"groupTopN":0})", "photos to pick per group must be between 1 and 10"},
      {R"({"groupTopN":11})", "photos to pick per group must be between 1 and 10"},
      {R"({"groupTopN":10})", ""},
      {R"({"minPicksPerMoment":51})", "picks per moment must be at most 50"},
      {R"({"minPicksPerVip":51})", "picks per moment must be at most 50"},
      {R"({"minPicksPerVip":50,"minPicksPerMoment":50})", ""},
      {R"({"groupMinScore":101})", "scores must be between 0 and 100"},
      {R"({"tasteWeight":101})", "scores must be between 0 and 100"},
      {R"({"singlePickMin":150})", "scores must be between 0 and 100"},
      {R"({"singlePickMin":40,"singleRejectMax":40})", "the Reject score must be below the Pick score"},
      {R"({"singlePickMin":41,"singleRejectMax":40})", ""},
      {R"({"groupTopN":0,"groupMinScore":150})", "photos to pick per group must be between 1 and 10"},
      {R"({"minPicksPerVip":51,"singleRejectMax":90})", "picks per moment must be at most 50"},
  };
  for (const auto& c : cases) {
    auto valid = read(c.rules).validate();
    if (std::string(c.english).empty()) {
      EXPECT_TRUE(valid) << c.rules;
      continue;
    }
    // Stops the test here, because a valid result has no error for the next lines to read.
    ASSERT_FALSE(valid) << c.rules;
    EXPECT_TRUE(valid.error().is(ErrorKind::InvalidInput));
    EXPECT_EQ(valid.error().text(), c.english) << c.rules;
  }
}

TEST(AutoCullRulesTest, ValidationSpeaksIndonesian) {
  bfx_test::LanguageScope lang(bfx_core::i18n::Lang::Indonesian);
  struct Case {
    const char* rules;
    const char* text;
  };
  // The last case sets just the pick score: 30 is a legal score but lies under the default reject
  // score of 35.
  const Case cases[] = {
      {R"({"groupTopN":0})", "jumlah foto yang di-Pick per grup harus antara 1 dan 10"},
      {R"({"minPicksPerMoment":51})", "jumlah Pick per momen maksimal 50"},
      {R"({"tasteWeight":101})", "skor harus antara 0 dan 100"},
      {R"({"singlePickMin":30})", "skor Reject harus lebih rendah daripada skor Pick"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.rules).validate().error().text(), c.text);
}

TEST(AutoCullScopeTest, ProjectOrViewAndNothingElse) {
  auto project = AutoCullScope::from_json(Json{{"type", "project"}});
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->query);
  auto view = AutoCullScope::from_json(Json{{"type", "view"}, {"query", {{"section", "picks"}}}});
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->query);
  EXPECT_EQ(view->query->section, "picks");
  // A view needs a query and the query must be an object, so both a view without one and a view
  // with 3 are refused. An empty object has no type at all.
  for (const Json& bad : {Json{{"type", "album"}}, Json{{"type", "view"}}, Json::object(), Json{{"type", 1}},
                          Json{{"type", "view"}, {"query", 3}}, Json::array()}) {
    EXPECT_FALSE(AutoCullScope::from_json(bad)) << bad;
  }
}

TEST(CullReasonTest, CodesCarryTheirValues) {
  struct Case {
    CullReason reason;
    const char* code;
  };
  // Numbers follow the name in the order they were passed, so GroupTop with 3 and 60 gives
  // "group.top:3:60": the count first, then the score.
  const Case cases[] = {
      {CullReason::of(Kind::SkipDecided), "skip.decided"},
      {CullReason::of(Kind::SkipReviewedGroup), "skip.reviewed_group"},
      {CullReason::of(Kind::ReviewNotAnalysed), "review.not_analysed"},
      {CullReason::of(Kind::ReviewNoScore), "review.no_score"},
      {CullReason::technical(1), "technical:1"},
      {CullReason::technical(5), "technical:5"},
      {CullReason::of(Kind::GroupChosenBest), "group.chosen_best"},
      {CullReason::of(Kind::GroupBest, 60), "group.best:60"},
      {CullReason::of(Kind::GroupTop, 3, 60), "group.top:3:60"},
      {CullReason::of(Kind::GroupBelowMin, 1, 60), "group.below_min:1:60"},
      {CullReason::of(Kind::GroupOther, 2), "group.other:2"},
      {CullReason::of(Kind::ExactKept, 60), "exact.kept:60"},
      {CullReason::of(Kind::ExactKeptBelowMin, 60), "exact.kept_below_min:60"},
      {CullReason::of(Kind::ExactCopy), "exact.copy"},
      {CullReason::of(Kind::SingleHigh, 75), "single.high:75"},
      {CullReason::of(Kind::SingleLow, 35), "single.low:35"},
      {CullReason::of(Kind::SingleMiddle, 35, 75), "single.middle:35:75"},
      {CullReason::of(Kind::MomentCover, 2), "moment.cover:2"},
      {CullReason::of(Kind::VipCover, 1), "vip.cover:1"},
      {CullReason::of(Kind::GroupTasteBest, 60), "group.taste_best:60"},
      {CullReason::of(Kind::GroupTasteTop, 2, 60), "group.taste_top:2:60"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reason.code(), c.code);
    // The stored code reads back as the same reason, its numbers included.
    const auto read = CullReason::parse(c.code);
    ASSERT_TRUE(read) << c.code;
    EXPECT_EQ(read->kind(), c.reason.kind()) << c.code;
    // The kind holds no numbers, so the texts are compared too.
    EXPECT_EQ(read->text(), c.reason.text()) << c.code;
  }
  EXPECT_EQ(CullReason::of(Kind::GroupBest, 60), CullReason::of(Kind::GroupBest, 60));
  EXPECT_NE(CullReason::of(Kind::GroupBest, 60), CullReason::of(Kind::GroupBest, 61));
}

TEST(CullReasonTest, CodesThatDoNotReadGiveNoReason) {
  // Each code breaks one thing: too few or too many numbers, a number that is empty, negative, not
  // numeric or over 32 bits, a number on a reason that takes none, a trailing space, or an unknown
  // name. The whole string has to match, since a partial read would show a wrong reason.
  for (const char* code :
       {"", "group.top", "group.top:3", "group.top:3:60:1", "group.top:3:x", "group.top::60", "group.best:-1",
        "group.best:4294967296", "skip.decided:1", "single.high:75 ", "something.new:1", "technical:"}) {
    EXPECT_FALSE(CullReason::parse(code)) << code;
  }
  // 12884901888 is 3 times 2^32. Technical flags are therefore read wider than the counts and
  // scores, for which 4294967296 is already too large.
  EXPECT_EQ(CullReason::parse("technical:12884901888")->flags(), 12884901888);
}

TEST(CullReasonTest, TextsFollowTheLanguageAndTheCount) {
  // A count of 1 gets its own wording, "Best Shot", and larger counts are spelled out as "top 3".
  EXPECT_EQ(CullReason::of(Kind::GroupBelowMin, 1, 60).text(), "Best Shot of its group, but its score is below 60");
  EXPECT_EQ(CullReason::of(Kind::GroupBelowMin, 3, 60).text(),
            "Among the top 3 of its group, but its score is below 60");
  EXPECT_EQ(CullReason::of(Kind::GroupOther, 1).text(), "Not the Best Shot of its group");
  EXPECT_EQ(CullReason::of(Kind::GroupOther, 2).text(), "Not among the top 2 of its group");
  // 5 is the bits 1 and 4 together, and each set bit adds its problem to the one sentence.
  EXPECT_EQ(CullReason::technical(5).text(), "Severe technical problem: Severe blur, Focus missed the subject");
  EXPECT_EQ(CullReason::of(Kind::SingleMiddle, 35, 75).text(), "Not in a group, with a score between 35 and 75");
  bfx_test::LanguageScope lang(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(CullReason::of(Kind::GroupBest, 60).text(), "Best Shot di grupnya, dengan skor 60 atau lebih");
  EXPECT_EQ(CullReason::of(Kind::GroupOther, 1).text(), "Bukan Best Shot di grupnya");
  EXPECT_EQ(CullReason::of(Kind::VipCover, 2).text(),
            "Termasuk foto terbaik seorang VIP, agar tiap VIP punya minimal 2 Pick");
}

}  // namespace
