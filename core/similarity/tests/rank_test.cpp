/*
 * Checks how the photos of a group are ordered and how each place is explained. Tables of members
 * go through rank in memory, and expect_ranked compares photo, rank, role and reason code. The
 * reason tests then cover the codes as text, parsed back and worded in two languages. The last
 * tests store groups in a catalog, call rerank_group inside a write and read the rows back, to
 * tell which columns it rewrites and which it keeps.
 */
#include "core/similarity/rank.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"
#include "core/tests/test_support.hpp"

namespace {

using namespace bfx_core::similarity;
using namespace bfx_core::similarity::grouping;

// Lists of these are written in rank order, so an entry's index is its expected rank, counted from
// 0.
struct Expect {
  std::int64_t photo;
  MemberRole role;
  std::string code;
};

void expect_ranked(const std::vector<RankedMember>& got, const std::vector<Expect>& want, const char* name) {
  // A size mismatch must stop here, as the loop indexes got by want's length. ASSERT_EQ leaves
  // only this helper, so the caller's remaining cases still run.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].photo_id, want[i].photo) << name << " #" << i;
    EXPECT_EQ(got[i].rank, static_cast<std::int64_t>(i)) << name;
    EXPECT_EQ(role_name(got[i].role), role_name(want[i].role)) << name << " #" << i;
    EXPECT_EQ(got[i].reason.code(), want[i].code) << name << " #" << i;
  }
}

// The parameter order differs from RankMember's, where the time comes second: here the often
// omitted flags and time come last. An absent score stands for a photo not yet analysed, which is
// not the same as a score of 0.
RankMember m(std::int64_t id, std::optional<float> score, std::int64_t flags = 0,
             std::optional<std::int64_t> t = std::nullopt) {
  return RankMember{id, t, score, flags};
}

using R = MemberRole;

// With a best score of 80, 78 and 75 lie within six points and become alternatives, while 73 is 7
// below and only similar. At most two alternatives are named, so 87 stays similar behind 90, 89
// and 88. Rejecting flags outweigh scores: a 95 with 0x80 falls behind a 40, and 0x400 falls
// behind even a member flagged 0x1. Flag 0x200 does not reject. Whoever ends up first is still the
// best, flagged or not.
TEST(RankTest, RolesAndReasons) {
  struct Case {
    const char* name;
    std::vector<RankMember> members;
    // For Exact groups the reasons speak of copies instead of scores, and the second member is
    // merely similar, although the order still favours the 90 over the 10.
    GroupKind kind;
    // A chosen photo leads whatever its flags or score, and the others are measured against it.
    // With 70 chosen, a 90 counts as within 0, not -20, and a 60 is 10 below. An id that is not
    // among the members, such as 7, has no effect.
    std::optional<std::int64_t> user_best;
    std::vector<Expect> want;
  } cases[] = {
      {"two alternatives within six points",
       {m(4, 73), m(1, 80), m(3, 75), m(2, 78)},
       GroupKind::Burst,
       std::nullopt,
       {{1, R::Best, "best.score:80"},
        {2, R::Alternative, "alternative.within:2"},
        {3, R::Alternative, "alternative.within:5"},
        {4, R::Similar, "similar.below:7"}}},
      {"at most two alternatives",
       {m(1, 90), m(2, 89), m(3, 88), m(4, 87)},
       GroupKind::Near,
       std::nullopt,
       {{1, R::Best, "best.score:90"},
        {2, R::Alternative, "alternative.within:1"},
        {3, R::Alternative, "alternative.within:2"},
        {4, R::Similar, "similar.below:3"}}},
      {"eyes closed ranks behind a low score; a tilted horizon does not",
       {m(1, 95, 0x80), m(2, 40), m(3, 41, 0x200)},
       GroupKind::Visual,
       std::nullopt,
       {{3, R::Best, "best.score:41"},
        {2, R::Alternative, "alternative.within:1"},
        {1, R::Reject, "reject.flags:128"}}},
      {"a damaged frame ranks behind the whole one, even a flagged one",
       {m(1, 96, 0x400), m(2, 82), m(3, 30, 0x1)},
       GroupKind::Burst,
       std::nullopt,
       {{2, R::Best, "best.score:82"}, {3, R::Reject, "reject.flags:1"}, {1, R::Reject, "reject.flags:1024"}}},
      {"only damaged frames: the best of them leads",
       {m(1, 60, 0x400), m(2, 70, 0x400)},
       GroupKind::Burst,
       std::nullopt,
       {{2, R::Best, "best.score:70"}, {1, R::Reject, "reject.flags:1024"}}},
      {"halves round away from zero",
       {m(1, 86.5f), m(2, 84.0f)},
       GroupKind::Near,
       std::nullopt,
       {{1, R::Best, "best.score:87"}, {2, R::Alternative, "alternative.within:3"}}},
      {"below a half rounds down",
       {m(1, 86.49f), m(2, 86.49f)},
       GroupKind::Near,
       std::nullopt,
       {{1, R::Best, "best.score:86"}, {2, R::Alternative, "alternative.within:0"}}},
      {"equal scores: no time first, then ids",
       {m(5, 50, 0, 100), m(3, 50), m(2, 50)},
       GroupKind::Near,
       std::nullopt,
       {{2, R::Best, "best.score:50"},
        {3, R::Alternative, "alternative.within:0"},
        {5, R::Alternative, "alternative.within:0"}}},
      {"a blurred user best still leads; a higher score is within 0",
       {m(1, 90), m(2, 70, 0x1), m(3, 60)},
       GroupKind::Burst,
       2,
       {{2, R::Best, "best.chosen"}, {1, R::Alternative, "alternative.within:0"}, {3, R::Similar, "similar.below:10"}}},
      {"an unscored user best: the others cannot be compared",
       {m(1, 90), m(2, std::nullopt)},
       GroupKind::Near,
       2,
       {{2, R::Best, "best.chosen"}, {1, R::Similar, "similar.not_analysed"}}},
      {"exact copies",
       {m(1, 10, 0x1), m(2, 90)},
       GroupKind::Exact,
       std::nullopt,
       {{2, R::Best, "best.kept_copy"}, {1, R::Similar, "similar.identical"}}},
      {"exact copies with a user best that is not first",
       {m(1, 10), m(2, 90)},
       GroupKind::Exact,
       7,
       {{2, R::Best, "best.kept_copy"}, {1, R::Similar, "similar.identical"}}},
      {"no scores at all",
       {m(2, std::nullopt, 0, 5), m(1, std::nullopt, 0, 9)},
       GroupKind::Near,
       std::nullopt,
       {{2, R::Best, "best.earliest"}, {1, R::Similar, "similar.frame"}}},
      {"some scores",
       {m(1, 50), m(2, std::nullopt)},
       GroupKind::Near,
       std::nullopt,
       {{1, R::Best, "best.score:50"}, {2, R::Similar, "similar.not_analysed"}}},
      {"a negative score counts as 0", {m(1, -3.0f)}, GroupKind::Near, std::nullopt, {{1, R::Best, "best.score:0"}}},
  };
  for (const Case& c : cases) expect_ranked(rank(c.members, c.kind, c.user_best), c.want, c.name);
}

// Score, distance and flag codes need a whole number that fits in 64 signed bits, so
// 9223372036854775808 is refused while the smallest negative value is read. The other codes must
// have no number at all. Spaces and fractions make a code unreadable.
TEST(ReasonTest, ParseReadsOnlyWellFormedCodes) {
  struct Case {
    const char* code;
    std::optional<Reason> want;
  } cases[] = {
      {"best.score:87", Reason(Reason::BestScore, 87)},
      {"similar.below:+4", Reason(Reason::SimilarBelow, 4)},
      {"alternative.within:-2", Reason(Reason::AlternativeWithin, -2)},
      {"reject.flags:-9223372036854775808", Reason(Reason::RejectFlags, INT64_MIN)},
      {"best.chosen", Reason(Reason::BestChosen)},
      {"similar.not_analysed", Reason(Reason::SimilarNotAnalysed)},
      {"best.score:", std::nullopt},
      {"best.score:8.5", std::nullopt},
      {"best.score: 8", std::nullopt},
      {"best.score:9223372036854775808", std::nullopt},
      {"best.chosen:1", std::nullopt},
      {"similar.frame ", std::nullopt},
      {"best.score", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reason::parse(c.code), c.want) << c.code;
    if (c.want) {
      // The round trip starts from the parsed reason, not from the input text, because several
      // spellings can mean one value: "+4" reads as 4.
      EXPECT_EQ(Reason::parse(c.want->code()), c.want) << c.code;
    }
  }
}

TEST(ReasonTest, TextsInBothLanguages) {
  struct Case {
    Reason reason;
    const char* en;
    const char* id;
  } cases[] = {
      {Reason(Reason::BestScore, 87), "Highest quality score in the group (87)",
       "Skor kualitas tertinggi di grup ini (87)"},
      {Reason(Reason::BestKeptCopy), "Kept copy of identical files", "Salinan yang dipertahankan dari berkas identik"},
      {Reason(Reason::SimilarIdentical), "Identical file content (BLAKE3)", "Isi berkas identik (BLAKE3)"},
      {Reason(Reason::BestEarliest), "No quality analysis yet \u2014 earliest frame",
       "Belum ada analisis kualitas \u2014 foto paling awal"},
      {Reason(Reason::AlternativeWithin, 3), "Within 3 points of the best shot", "Dalam selisih 3 poin dari Best Shot"},
      {Reason(Reason::SimilarBelow, -1), "-1 points below the best shot", "-1 poin di bawah Best Shot"},
      {Reason(Reason::BestChosen), "Chosen by you", "Dipilih oleh Anda"},
      {Reason(Reason::SimilarFrame), "Similar frame", "Foto serupa"},
      {Reason(Reason::SimilarNotAnalysed), "Not analysed yet", "Belum dianalisis"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reason.text(), c.en);
    // The scope lasts for one pass of the loop; the next pass expects English again.
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(c.reason.text(), c.id);
  }
  // Reject reasons list the flag labels, joined.
  const std::string two = Reason(Reason::RejectFlags, 0x81).text();
  // 0x81 combines 0x80 and 0x1, so two labels are joined and a separator must appear. The labels'
  // wording is left unchecked.
  EXPECT_NE(two.find(", "), std::string::npos) << two;
}

struct RerankTest : bfx_test::LibraryTest {};

// The user's choice c has no score, while a has 60 and b has 90. The stored automatic best is a,
// which is out of date, so a correct run has to replace it with b without touching the user's
// choice.
TEST_F(RerankTest, RewritesRanksAndTheAutomaticBestOnly) {
  auto a = photo_spec("a.jpg");
  a.analysed = true;
  a.score = 60;
  auto b = photo_spec("b.jpg");
  b.analysed = true;
  b.score = 90;
  auto c = photo_spec("c.jpg");
  const auto ids = lib.photos({a, b, c});
  const std::int64_t g =
      lib.group(project, 1, "burst", {{ids[0], "best"}, {ids[1], "similar"}, {ids[2], "similar"}}, ids[0], ids[2]);
  // Marks the columns that must survive with recognisable values. 0.5 and 0.25 are exact in
  // binary, so the later comparisons can use plain equality.
  lib.exec("UPDATE group_members SET similarity = 0.5; UPDATE similarity_groups SET confidence = 0.25, reviewed = 1");
  ASSERT_TRUE(cat.db->write([&](bfx_core::db::Connection& tx) { return rerank_group(tx, g); }));
  auto rows = cat.db->read([&](bfx_core::db::Connection& c) {
    return c.query_all(
        "SELECT photo_id, rank, role, reason, similarity FROM group_members WHERE group_id = ?1 ORDER BY rank",
        [](const bfx_core::db::Statement& s) {
          return std::make_tuple(s.column_i64(0), s.column_i64(1), s.column_text(2), s.column_text(3), s.column_f64(4));
        },
        g);
  });
  ASSERT_TRUE(rows);
  using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::string, double>;
  // c leads because it was chosen. b and a follow by score, but are called not analysed since c
  // offers no score to measure them against.
  EXPECT_EQ(*rows, (std::vector<Row>{{ids[2], 0, "best", "best.chosen", 0.5},
                                     {ids[1], 1, "similar", "similar.not_analysed", 0.5},
                                     {ids[0], 2, "similar", "similar.not_analysed", 0.5}}));
  auto head = cat.db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT best_photo_id, user_best_photo_id, confidence, reviewed, kind, origin FROM similarity_groups WHERE id "
        "= ?1",
        [](const bfx_core::db::Statement& s) {
          return std::make_tuple(s.column_i64(0), s.column_i64(1), s.column_f64(2), s.column_i64(3), s.column_text(4),
                                 s.column_text(5));
        },
        g);
  });
  ASSERT_TRUE(head);
  // The automatic best is now b, the highest score, although c holds rank 0: the two columns
  // record separate decisions.
  EXPECT_EQ(*head, std::make_tuple(ids[1], ids[2], 0.25, std::int64_t{1}, std::string("burst"), std::string("auto")));
}

// A group without members counts as success, so callers need not check for one first; only an
// unknown id is an error.
TEST_F(RerankTest, EmptyGroupIsLeftAloneAndAMissingOneIsNotFound) {
  const std::int64_t g = lib.group(project, 1, "near", {});
  EXPECT_TRUE(cat.db->write([&](bfx_core::db::Connection& tx) { return rerank_group(tx, g); }));
  auto missing = cat.db->write([&](bfx_core::db::Connection& tx) { return rerank_group(tx, g + 100); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(bfx_core::ErrorKind::NotFound));
}

}  // namespace
