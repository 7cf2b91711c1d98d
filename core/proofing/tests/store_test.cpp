/*
 * Checks the storage side of galleries: which settings are accepted, which photos a new gallery
 * takes, how galleries are listed, changed and removed, and how hearts and orders add up per
 * viewer. Settings and tokens are checked by value. The rest runs on a fixture holding one project
 * of six photos and a second project with one, made anew for each test. Tests call the proofing
 * functions on the fixture's database, then compare the returned values with rows read by plain
 * SQL. States such as a submitted order or equal creation times are planted by SQL too.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/proofing/proofing.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

using namespace bfx_core;
using proofing::GallerySettings;
using proofing::LoveOutcome;
using proofing::sales::GallerySales;

namespace store_test {

// ^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$
bool token_form(const std::string& t) {
  // The length comes first, so that indexes 12 and 16 below exist. The form adds up to 32: twelve
  // digits, the 4, three digits, one of 89ab, then fifteen more.
  if (t.size() != 32) return false;
  for (const char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return t[12] == '4' && std::string_view("89ab").find(t[16]) != std::string_view::npos;
}

// Each limit is tried on both sides, such as 80 and 81 characters or 5000 and 5001 photos, and
// each refusal is compared in both languages.
TEST(GallerySettingsTest, Validation) {
  struct Case {
    GallerySettings settings;
    const char* english;  // nullptr: accepted
    const char* indonesian;
  };
  const char* name_en = "gallery names must be 1–80 characters";
  const char* name_id = "nama galeri harus 1–80 karakter";
  const char* mark_en = "the watermark is at most 200 characters";
  const char* mark_id = "watermark maksimal 200 karakter";
  const char* loves_en = "the number of photos to choose must be 1–5000";
  const char* loves_id = "jumlah foto yang dipilih harus 1–5000";
  // A name made only of blanks, the wide U+3000 among them, counts as empty. The watermark's
  // length is taken before its ends are trimmed: one space and 200 letters make 201 and are
  // refused, though trimming would leave 200.
  const Case cases[] = {
      {{" \u3000\t", "", std::nullopt}, name_en, name_id},
      {{std::string(81, 'n'), "", std::nullopt}, name_en, name_id},
      {{std::string(80, 'n'), "", std::nullopt}, nullptr, nullptr},
      {{"G", " " + std::string(200, 'w'), std::nullopt}, mark_en, mark_id},
      {{"G", std::string(200, 'w'), std::nullopt}, nullptr, nullptr},
      {{"G", "", 0}, loves_en, loves_id},
      {{"G", "", 5001}, loves_en, loves_id},
      {{"G", "", 1}, nullptr, nullptr},
      {{"G", "", 5000}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto v = c.settings.validated();
    // An accepted case has no error to read, so it must leave the loop body here.
    if (!c.english) {
      EXPECT_TRUE(v) << c.settings.name.size();
      continue;
    }
    ASSERT_FALSE(v) << c.english;
    EXPECT_EQ(v.error().user_message(), c.english);
    // The settings are validated again inside the scope, so that both the error and its text are
    // made under Indonesian. The scope ends with the loop body, and the next case is compared in
    // English again.
    bfx_test::LanguageScope id(i18n::Lang::Indonesian);
    EXPECT_EQ(c.settings.validated().error().user_message(), c.indonesian);
  }
  // Trimming takes control characters as well as blanks from both ends, here U+0001 and U+0085,
  // while the tab between two words is kept.
  auto cleaned = GallerySettings{"  Garden\tparty  ", "\u0001 \u00A9 Studio\u0085 ", 10}.validated();
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->name, "Garden\tparty") << "inside a name a tab stays";
  EXPECT_EQ(cleaned->watermark, "\u00A9 Studio");
  // A null maxLoves is read as no limit, but a missing name makes the whole object unreadable.
  auto j = json::parse(R"({"name":"G","watermark":"","maxLoves":null})");
  EXPECT_TRUE(GallerySettings::from_json(*j));
  EXPECT_FALSE(GallerySettings::from_json(*json::parse(R"({"watermark":""})")));
}

// The members are initialised in the order they stand, and the later ones use the fixture and the
// project, so f must stay first. Tests also count on the totals: six photos here and one in the
// other project make the seven rows expected after a removal.
struct StoreTest : ::testing::Test {
  bfx_test::GalleryCatalog f;
  std::int64_t project = f.project();
  std::int64_t other_project = f.project("Other");
  std::vector<std::int64_t> ids = f.numbered(project, 6);
  std::vector<std::int64_t> others = f.photos(other_project, {"X.JPG"});
  GallerySettings settings{"Garden party", "", std::nullopt};

  std::int64_t rows(const char* table) { return f.count(std::string("SELECT count(*) FROM ") + table); }
  // Photo ids in the order the gallery shows them, which lets a test compare both the choice and
  // the sequence in one step.
  std::vector<std::int64_t> positions(std::int64_t gallery) {
    return *f.db.read([&](db::Connection& c) {
      return c.query_all(
          "SELECT photo_id FROM proof_photos WHERE gallery_id = ?1 ORDER BY position",
          [](const db::Statement& s) { return s.column_i64(0); }, gallery);
    });
  }
};

// Of the seven ids given, the repeats of ids[2] and ids[0] keep only their first place, and the
// other project's photo and the unknown 99999 are dropped without an error. Three photos remain,
// numbered 1 to 3 without gaps.
TEST_F(StoreTest, CreateTakesEachShownPhotoOnceInOrder) {
  auto g =
      proofing::create_with(f.db, project, settings, {}, {ids[2], ids[0], ids[2], others[0], 99999, ids[1], ids[0]});
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(positions(g->id), (std::vector<std::int64_t>{ids[2], ids[0], ids[1]}));
  EXPECT_EQ(*f.db.read([&](db::Connection& c) {
    // The inner query sorts the rows before they are joined, since group_concat by itself promises
    // no order.
    return c.query_row("SELECT group_concat(position, ',') FROM (SELECT position FROM proof_photos ORDER BY position)",
                       [](const db::Statement& s) { return s.column_text(0); });
  }),
            "1,2,3");
  EXPECT_EQ(g->photo_count, 3);
  EXPECT_TRUE(token_form(g->token)) << g->token;
  std::vector<std::string> keys;
  // The keys are compared as a sequence, so moving a field in the written JSON fails here just as
  // renaming one does.
  const json::Json written = g->to_json();
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "token", "watermark", "maxLoves", "photoCount", "lovedCount",
                                            "viewers", "createdAt", "sales", "withheldCount"}));
  EXPECT_TRUE(written["maxLoves"].is_null());
}

TEST_F(StoreTest, RefusedCreationsStoreNothing) {
  f.withhold(ids[0]);
  f.withhold(ids[1]);
  struct Case {
    std::vector<std::int64_t> photos;
    const char* message;
  };
  // The message depends on why nothing is left: photos of the project that are all withheld give
  // the first text, while foreign or unknown ids and an empty list give the second.
  const Case cases[] = {
      {{ids[0], ids[1]}, "none of these photos can be shown to the client: they show someone marked Do not share"},
      {{others[0], 12345}, "choose the photos to show the client first"},
      {{}, "choose the photos to show the client first"},
  };
  for (const auto& c : cases) {
    auto g = proofing::create_with(f.db, project, settings, {}, c.photos);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().user_message(), c.message);
  }
  GallerySales sells;
  sells.beyond_package = proofing::sales::BeyondPackage::Paid;
  sells.extra_price = 1;
  EXPECT_FALSE(proofing::create_with(f.db, project, settings, sells, {ids[0]}));
  // The photo given is neither withheld nor unknown, so the refusal comes from the project, which
  // does not exist.
  auto nowhere = proofing::create_with(f.db, 4242, settings, {}, {ids[2]});
  ASSERT_FALSE(nowhere);
  // Counts cannot be negative, so a sum of zero proves all three tables empty.
  EXPECT_EQ(rows("proof_galleries") + rows("proof_photos") + rows("proof_print_sizes"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM app_settings WHERE key = 'studio'"), 0);
}

// A photo withheld before creation is left out, giving 5 of 6 photos and a withheld count of 0.
// One withheld afterwards keeps its place and raises the count to 1, yet contains() denies both
// alike.
TEST_F(StoreTest, WithheldCountRisesLaterAndTheCapHolds) {
  f.withhold(ids[0]);
  auto g = proofing::create_with(f.db, project, settings, {}, ids);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->photo_count, 5);
  EXPECT_EQ(g->withheld_count, 0);
  EXPECT_TRUE(*proofing::contains(f.db, g->id, ids[1]));
  f.withhold(ids[1]);
  EXPECT_EQ(proofing::get(f.db, g->id)->withheld_count, 1);
  EXPECT_FALSE(*proofing::contains(f.db, g->id, ids[1]));
  EXPECT_FALSE(*proofing::contains(f.db, g->id, ids[0]));

  // Five photos over the cap are cut from the end without an error: the last one stored is
  // many[4999], the 5000th given.
  const auto many = f.numbered(project, 5005);
  auto big = proofing::create_with(f.db, project, settings, {}, many);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->photo_count, 5000);
  EXPECT_EQ(positions(big->id).back(), many[4999]);
}

TEST_F(StoreTest, TokensAreDistinct) {
  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    const std::string token = *proofing::new_token();
    EXPECT_TRUE(token_form(token)) << token;
    tokens.insert(token);
  }
  // This text is right in length, digits and the character at index 16; only the 5 at index 12
  // breaks the form.
  EXPECT_FALSE(token_form("0123456789ab5def8123456789abcdef")) << "the version digit is checked";
  EXPECT_EQ(tokens.size(), 200u);
}

TEST_F(StoreTest, UpdateListDeleteAndProjects) {
  auto missing = proofing::update_with(f.db, 999, settings, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: gallery 999");
  {
    bfx_test::LanguageScope id(i18n::Lang::Indonesian);
    EXPECT_EQ(proofing::update_with(f.db, 999, settings, std::nullopt).error().user_message(),
              "tidak ditemukan: galeri 999");
  }
  EXPECT_TRUE(proofing::list(f.db, project)->empty());
  auto first = *proofing::create_with(f.db, project, settings, {}, ids);
  auto second = *proofing::create_with(f.db, project, {"Second", "", 3}, {}, ids);
  // Both galleries get the same creation time, so that only the id can decide their order.
  f.exec("UPDATE proof_galleries SET created_at = 5");
  auto listed = *proofing::list(f.db, project);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second.id) << "newest first, by id when times tie";
  auto changed = proofing::update_with(f.db, first.id, {" Renamed ", "W", 2}, std::nullopt);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->name, "Renamed");
  EXPECT_EQ(changed->max_loves, 2);
  EXPECT_EQ(changed->token, first.token);
  // The unknown gallery 999 adds nothing, and two galleries of one project give that project once.
  EXPECT_EQ(*proofing::projects_of(f.db, {first.id, 999, second.id}), (std::set<std::int64_t>{project}));
  f.heart(first.id, ids[0], "Sari");
  ASSERT_TRUE(proofing::remove(f.db, first.id));
  // Removing a gallery that does not exist succeeds, so a repeated removal is no error.
  ASSERT_TRUE(proofing::remove(f.db, 999));
  // Hearts and photo places go with the gallery, while the photos themselves stay. The places are
  // counted for the first gallery alone because the second still has its own.
  EXPECT_EQ(rows("proof_loves"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM proof_photos WHERE gallery_id = " + std::to_string(first.id)), 0);
  EXPECT_EQ(rows("photos"), 7);
}

// Viewers are sorted by their latest action, newest first: Ani and Sari at 300, Dewi at 250, Budi
// at 200. The hearts of "sari" at 100 and "Sari" at 300 belong to one viewer with two loves.
TEST_F(StoreTest, ViewersAreOneByNameWithoutCase) {
  auto g = *proofing::create_with(f.db, project, settings, {}, ids);
  f.heart(g.id, ids[0], "sari", 100);
  f.heart(g.id, ids[1], "Sari", 300);
  f.heart(g.id, ids[2], "Budi", 200);
  f.heart(g.id, ids[3], "Ani", 300);
  f.withhold(ids[1]);
  // Dewi has an order but no heart, which is enough to be listed, with the time of payment as her
  // last action.
  f.exec("INSERT INTO proof_orders (gallery_id, viewer, paid_at) VALUES (" + std::to_string(g.id) + ", 'Dewi', 250)");
  auto got = *proofing::get(f.db, g.id);
  ASSERT_EQ(got.viewers.size(), 4u);
  EXPECT_EQ(got.viewers[0].name, "Ani") << "equal times by name";
  EXPECT_EQ(got.viewers[1].name, "Sari");
  EXPECT_EQ(got.viewers[1].loves, 2) << "hearts on withheld photos count here";
  EXPECT_EQ(got.viewers[1].withheld, 1);
  EXPECT_EQ(got.viewers[2].name, "Dewi");
  EXPECT_EQ(got.viewers[2].loves, 0);
  EXPECT_EQ(got.viewers[2].last_at, 250);
  EXPECT_EQ(got.viewers[2].status, proofing::sales::OrderStatus::Paid);
  EXPECT_EQ(got.viewers[3].name, "Budi");
  EXPECT_EQ(got.loved_count, 4);
  EXPECT_EQ(
      got.viewers[1].to_json().dump(),
      R"({"name":"Sari","loves":2,"lastAt":300,"extras":0,"prints":0,"total":0,"withheld":1,"status":"choosing","submittedAt":null,"paidAt":null})");
  // The lookup ignores case but not the leading space tried below, so callers must pass a name
  // already trimmed. The withheld ids[1] is still returned.
  EXPECT_EQ(*proofing::loved_ids(f.db, g.id, std::string("SARI")), (std::vector<std::int64_t>{ids[0], ids[1]}));
  EXPECT_EQ(*proofing::loved_ids(f.db, g.id, std::nullopt),
            (std::vector<std::int64_t>{ids[0], ids[1], ids[2], ids[3]}));
  EXPECT_TRUE(proofing::loved_ids(f.db, g.id, std::string(" Sari"))->empty()) << "the name is not normalised";
  EXPECT_TRUE(proofing::loved_ids(f.db, 999, std::nullopt)->empty());
}

TEST_F(StoreTest, HeartsThroughTheSite) {
  auto g = *proofing::create_with(f.db, project, {"G", "", 2}, {}, ids);
  // The last field decides whether the limit of 2 may be passed: false here, true in the second
  // value below. The number in each outcome is the viewer's hearts after the call, so a refused
  // third heart still reports 2.
  const proofing::Shared shared{g.id, g.name, g.watermark, g.max_loves, false};
  using K = LoveOutcome::Kind;
  EXPECT_EQ(*proofing::set_love(f.db, shared, "Sari", ids[0], true), (LoveOutcome{K::Done, 1}));
  EXPECT_EQ(*proofing::set_love(f.db, shared, "SARI", ids[0], true), (LoveOutcome{K::Done, 1})) << "one heart row";
  EXPECT_EQ(*proofing::set_love(f.db, shared, "Sari", ids[1], true), (LoveOutcome{K::Done, 2}));
  EXPECT_EQ(*proofing::set_love(f.db, shared, "Sari", ids[2], true), (LoveOutcome{K::Full, 2}));
  EXPECT_EQ(*proofing::set_love(f.db, shared, "sari", ids[1], true), (LoveOutcome{K::Done, 2}))
      << "an existing heart skips the limit";
  f.exec("INSERT INTO proof_orders (gallery_id, viewer, submitted_at) VALUES (" + std::to_string(g.id) +
         ", 'Sari', 5)");
  EXPECT_EQ(*proofing::set_love(f.db, shared, "Sari", ids[3], false), (LoveOutcome{K::Done, 2}));
  EXPECT_EQ(f.count("SELECT count(*) FROM proof_orders WHERE submitted_at IS NOT NULL"), 1)
      << "taking away no heart keeps it submitted";
  // Taking away a heart that exists changes the choice, so the order is no longer submitted and
  // the count falls from 2 to 1.
  EXPECT_EQ(*proofing::set_love(f.db, shared, "sari", ids[1], false), (LoveOutcome{K::Done, 1}));
  EXPECT_EQ(f.count("SELECT count(*) FROM proof_orders WHERE submitted_at IS NOT NULL"), 0);
  const proofing::Shared paid{g.id, g.name, g.watermark, g.max_loves, true};
  // One heart is left at this point, so these two raise it to 2 and then to 3, past the limit of
  // 2.
  EXPECT_EQ(*proofing::set_love(f.db, paid, "Sari", ids[4], true), (LoveOutcome{K::Done, 2}));
  EXPECT_EQ(*proofing::set_love(f.db, paid, "Sari", ids[5], true), (LoveOutcome{K::Done, 3}));
  // A paid mark locks only a gallery that sells.
  ASSERT_TRUE(proofing::sales::set_paid(f.db, g.id, "Sari", true));
  EXPECT_EQ(proofing::set_love(f.db, paid, "Sari", ids[5], false)->kind, K::Done);
  // The same Shared value is passed before and after this change, so whether the gallery sells is
  // read from the catalog and not from what the caller holds.
  f.exec("UPDATE proof_galleries SET beyond_package = 'paid', extra_price = 10");
  EXPECT_EQ(proofing::set_love(f.db, paid, "Sari", ids[4], false)->kind, K::Locked);
}

}  // namespace store_test
