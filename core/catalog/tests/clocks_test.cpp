/*
 * Exercises the camera clock functions against temporary catalogs: naming and keying camera
 * bodies, listing them per project, working out how far two clocks differ, and storing offsets
 * that move capture times. The tests climb from pure functions to whole changes in the database,
 * and most database tests build their photos through one fixture. A body is identified throughout
 * by the text make|model|serial, and the first body listed acts as the reference the others are
 * compared with. Expected times are written as distances from kBase, so each can be checked by
 * adding up milliseconds. The later tests also check that moment boundaries move along with the
 * photos they stand at.
 */
#include "core/catalog/clocks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/catalog/moments.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/log.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
namespace clocks = bfx_core::catalog::clocks;
namespace moments = bfx_core::catalog::moments;
using bfx_core::i18n::Lang;
using std::nullopt;
using Opt = std::optional<std::string>;

namespace {

// A whole number of seconds, 20 seconds into its minute. Offsets added to it therefore round the
// same way as the bare offset would.
constexpr std::int64_t kBase = 1'700'000'000'000;
constexpr std::int64_t kMin = 60000;

TEST(ClockNames, DisplayName) {
  struct Case {
    Opt make, model;
    const char* name;
  };
  // The make is dropped only when the model already begins with the make's first word, whatever
  // the case: "NIKON CORPORATION" goes, but "OLYMPUS IMAGING CORP." stays before "e-m1". The É
  // literals are split in two because a hex escape swallows every hex digit after it, and the C of
  // CLAIR is one.
  const Case cases[] = {
      {"Canon", "Canon EOS R5", "Canon EOS R5"},
      {"NIKON CORPORATION", "NIKON Z 6", "NIKON Z 6"},
      {"SONY", "ILCE-7M4", "SONY ILCE-7M4"},
      {"  FUJIFILM ", " X-T5\t", "FUJIFILM X-T5"},
      {"   ", "X100V", "X100V"},
      {"Leica Camera AG", nullopt, "Leica Camera AG"},
      {"OLYMPUS IMAGING CORP.", "e-m1", "OLYMPUS IMAGING CORP. e-m1"},
      {"Olympus", "OLYMPUS E-M1", "OLYMPUS E-M1"},
      // Full lower-casing, not only ASCII: É and é are one letter.
      {"\xC3\x89"
       "CLAIR Optique",
       "\xC3\xA9"
       "clair X1",
       "\xC3\xA9"
       "clair X1"},
      {"\xE2\x80\x83Ricoh\xE2\x80\x83", "RICOH GR III", "RICOH GR III"},  // em spaces trimmed
      {nullopt, nullopt, "Camera"},
      {"", " ", "Camera"},
  };
  for (const Case& c : cases) EXPECT_EQ(clocks::display_name(c.make, c.model), c.name) << c.name;
  // Comes after the loop because the table expects the English "Camera" for a body with neither
  // make nor model.
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(clocks::display_name(nullopt, nullopt), "Kamera");
}

TEST(ClockNames, BodyKeyAndRounding) {
  // Keys keep the parts exactly as recorded: " X " stays untrimmed, unlike in display names, and
  // an absent part leaves its place between the bars empty. With all three absent the key equals
  // kNoCamera.
  EXPECT_EQ(clocks::body_key("Canon", "Canon EOS R5", "012345"), "Canon|Canon EOS R5|012345");
  EXPECT_EQ(clocks::body_key(nullopt, " X ", nullopt), "| X |");
  EXPECT_EQ(clocks::body_key(nullopt, nullopt, nullopt), clocks::kNoCamera);
  // Halves round away from zero, so 1500 gives 2000 and -1500 gives -2000. The two extremes come
  // back unchanged: their nearest whole second lies outside the 64-bit range, so plain rounding
  // would overflow.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1499, 1000},
      {1500, 2000},
      {-1500, -2000},
      {-1499, -1000},
      {400, 0},
      {-400, 0},
      {89500, 90000},
      {0, 0},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [ms, rounded] : cases) EXPECT_EQ(clocks::round_to_seconds(ms), rounded) << ms;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own catalog. The
// members depend on their order: lib needs the catalog, project needs lib, and folder needs
// project.
struct ClocksTest : ::testing::Test {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t project = lib.project("P");
  std::int64_t folder = lib.folder(project, "/shoot");
  // Runs on across all calls of shots() in a test, so file names in the shared folder don't
  // repeat, and the number in a name tells how many photos shots() had made by then.
  int n = 0;

  // Photos of one body at the camera times given; camera and capture time equal.
  std::vector<std::int64_t> shots(const Opt& make, const Opt& model, const Opt& serial,
                                  const std::vector<std::int64_t>& times, std::int64_t target_project = 0) {
    std::vector<bfx_test::PhotoSpec> specs;
    for (std::int64_t t : times) {
      // A target project of 0 stands for the fixture's own project. The folder stays the fixture's
      // in both cases.
      auto s =
          bfx_test::photo_in(target_project ? target_project : project, folder, "p" + std::to_string(++n) + ".jpg");
      s.capture_time = t;
      s.file_mtime = t;
      specs.push_back(s);
    }
    auto ids = lib.photos(specs);
    // With make, model and serial all absent no metadata row is written at all, which is how the
    // tests get photos without a camera.
    if (make || model || serial) {
      // An EXPECT because the ASSERT macros return without a value and so can't be used in a
      // function that returns one.
      EXPECT_TRUE(cat.db->write([&](db::Connection& c) -> Status {
        for (auto id : ids) {
          // The zone is derived from the length of the model name, so a test can foresee it:
          // "Canon EOS R5" has 12 bytes, 12 % 10 is 2, giving "+02:00". Without a model the zone
          // is null.
          auto ok = c.execute(
              "INSERT INTO photo_metadata (photo_id, camera_make, camera_model, camera_serial, offset_time) "
              "VALUES (?1, ?2, ?3, ?4, ?5)",
              id, make, model, serial,
              model ? std::optional<std::string>("+0" + std::to_string(model->size() % 10) + ":00") : nullopt);
          if (!ok) return fail(ok.error());
        }
        return {};
      }));
    }
    return ids;
  }
  // Reads the first column of one row and dereferences the result unchecked, so it suits only
  // queries sure to return a row, such as a count.
  std::int64_t scalar(const std::string& sql) {
    return *cat.db->read(
        [&](db::Connection& c) { return c.query_row(sql, [](const db::Statement& s) { return s.column_i64(0); }); });
  }
  // Covers the photos of every project in id order, so an index matches the order of insertion. A
  // missing capture time reads as -1 to keep the list plain integers.
  std::vector<std::int64_t> capture_times() {
    return *cat.db->read([&](db::Connection& c) {
      return c.query_all("SELECT COALESCE(capture_time, -1) FROM photos ORDER BY id",
                         [](const db::Statement& s) { return s.column_i64(0); });
    });
  }
  std::vector<moments::Row> stored() {
    return *cat.db->read([&](db::Connection& c) { return moments::rows(c, project); });
  }
};

std::vector<std::int64_t> spaced(std::int64_t start, std::size_t count, std::int64_t step) {
  std::vector<std::int64_t> t;
  // The index is cast first so that the product is signed; mixed with an unsigned index, a
  // negative step would wrap round. spaced(kBase + 9000, 4, 1000) ends at kBase + 12000.
  for (std::size_t i = 0; i < count; ++i) t.push_back(start + static_cast<std::int64_t>(i) * step);
  return t;
}

TEST_F(ClocksTest, BodiesInOrderAndTheClockList) {
  // Nikon goes in before Canon, so the expected order can't come from insertion. The spaces around
  // the serial stay in the key but must not reach the serial tail, which is "1234".
  shots("NIKON CORPORATION", "NIKON Z 6", "  30001234 ", spaced(kBase + 5000, 3, 1000));
  shots("Canon", "Canon EOS R5", "012345678", spaced(kBase + 9000, 4, 1000));
  shots("SONY", "ILCE-7M4", "ab", spaced(kBase, 3, 1000));
  shots(nullopt, nullopt, nullopt, {kBase});  // a row with nothing: no camera
  shots(nullopt, nullopt, nullopt, {});       // nothing
  {
    auto plain = bfx_test::photo_in(project, folder, "plain.jpg");  // no metadata row
    plain.capture_time = kBase;
    lib.photo(plain);
  }
  {
    auto untimed = bfx_test::photo_in(project, folder, "untimed.jpg");
    auto id = lib.photo(untimed);
    ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
      // Both times are cleared, so the photo has nothing to be placed by. It has no metadata
      // either, yet it counts under without_time and not under without_camera, which stays at 2.
      return c.execute("UPDATE photos SET capture_time = NULL, camera_time = NULL WHERE id = ?1", id);
    }));
  }
  // Another project's body never shows.
  const auto other = lib.project("Other");
  // Nine photos would put this body first in the list and make it the reference if projects were
  // mixed.
  shots("Canon", "Canon EOS R6", "9", spaced(kBase, 9, 1000), other);
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    // Written straight to the table, so no photo moves: the list must report the stored offset
    // itself. The key has to repeat the spaces of the serial to match the body.
    return c.execute("INSERT INTO camera_clocks VALUES (?1, 'NIKON CORPORATION|NIKON Z 6|  30001234 ', -4000, 1)",
                     project);
  }));

  auto list = clocks::list_clocks(*cat.db, project);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->bodies.size(), 3u);
  // Canon has the most photos; Nikon and Sony tie at 3 and go by name.
  EXPECT_EQ(list->bodies[0].name, "Canon EOS R5");
  EXPECT_TRUE(list->bodies[0].reference);
  EXPECT_EQ(list->bodies[0].serial_tail, "5678");
  EXPECT_EQ(list->bodies[0].photos, 4);
  EXPECT_EQ(list->bodies[0].first_at, kBase + 9000);
  EXPECT_EQ(list->bodies[0].last_at, kBase + 12000);
  EXPECT_EQ(list->bodies[1].name, "NIKON Z 6");
  EXPECT_EQ(list->bodies[1].serial_tail, "1234");
  EXPECT_EQ(list->bodies[1].offset_ms, -4000);
  EXPECT_FALSE(list->bodies[1].reference);
  EXPECT_EQ(list->bodies[2].name, "SONY ILCE-7M4");
  EXPECT_EQ(list->bodies[2].serial_tail, "ab");
  EXPECT_EQ(list->bodies[2].offset_ms, 0);
  EXPECT_EQ(list->without_camera, 2);  // the empty row and the photo without metadata
  EXPECT_EQ(list->without_time, 1);
  const json::Json j = list->to_json();
  // Comparing the dumped text fixes the order of the members as well as their names and values.
  EXPECT_EQ(json::dump(j["bodies"][2]),
            "{\"body\":\"SONY|ILCE-7M4|ab\",\"name\":\"SONY ILCE-7M4\",\"serialTail\":\"ab\",\"photos\":3,"
            "\"firstAt\":" +
                std::to_string(kBase) + ",\"lastAt\":" + std::to_string(kBase + 2000) +
                ",\"offsetMs\":0,\"reference\":false}");
  EXPECT_EQ(j["withoutCamera"], 2);

  auto zone = cat.db->read([&](db::Connection& c) { return clocks::reference_zone(c, project); });
  ASSERT_TRUE(zone);
  EXPECT_EQ(*zone, "+02:00");  // "Canon EOS R5" has 12 bytes
}

// Both bodies have two photos, and the one expected first is inserted second. In the test above
// Nikon came before Sony although its photos began five seconds later, so ties there don't go by
// time.
TEST_F(ClocksTest, ReferenceTieGoesToTheEarlierBody) {
  shots("B", "Two", nullopt, spaced(kBase + 1000, 2, 1000));
  shots("A", "One", " ", spaced(kBase, 2, 1000));
  auto list = *clocks::list_clocks(*cat.db, project);
  ASSERT_EQ(list.bodies.size(), 2u);
  EXPECT_EQ(list.bodies[0].body, "A|One| ");
  EXPECT_EQ(list.bodies[0].serial_tail, nullopt);  // blank
  EXPECT_EQ(list.bodies[1].serial_tail, nullopt);  // absent
  auto zone = cat.db->read([&](db::Connection& c) { return clocks::reference_zone(c, project); });
  EXPECT_EQ(*zone, "+03:00");
}

TEST_F(ClocksTest, EmptyProjectHasNoBodies) {
  shots(nullopt, nullopt, nullopt, {kBase});
  auto list = *clocks::list_clocks(*cat.db, project);
  EXPECT_TRUE(list.bodies.empty());
  EXPECT_EQ(list.without_camera, 1);
  // The dereference unwraps the read, which succeeds; the value inside is an empty optional.
  // Having no reference body is an answer here, not an error.
  EXPECT_EQ(*cat.db->read([&](db::Connection& c) { return clocks::reference_zone(c, project); }), nullopt);
  EXPECT_TRUE(clocks::suggest(*cat.db, project)->empty());
}

TEST_F(ClocksTest, PairsAndTheirRefusals) {
  const auto canon = shots("Canon", "Canon EOS R5", "1", spaced(kBase, 4, 60000));
  // The offset is the anchor's time minus the other photo's, rounded to seconds. Against canon[0]
  // at kBase, these three give 89600, -2500 and -2400 ms, hence 90000, -3000 and -2000.
  const auto nikon = shots("NIKON CORPORATION", "NIKON Z 6", "2", {kBase - 89600, kBase + 2500, kBase + 2400});
  const auto none = shots(nullopt, nullopt, nullopt, {kBase});
  const auto untimed = shots("Canon", "Canon EOS R5", "1", {kBase});
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    return c.execute("UPDATE photos SET capture_time = NULL, camera_time = NULL WHERE id = ?1", untimed[0]);
  }));
  // Same body key as the reference but in another project, so only the project can be the reason
  // to refuse it.
  const auto foreign = shots("Canon", "Canon EOS R5", "1", {kBase}, lib.project("Other"));

  // Either order: the reference's photo anchors; 89.6 s rounds to 90 s.
  for (const auto& [a, b] : {std::pair(canon[0], nikon[0]), std::pair(nikon[0], canon[0])}) {
    auto p = clocks::pair(*cat.db, project, a, b);
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->anchor_body, "Canon|Canon EOS R5|1");
    EXPECT_EQ(p->body, "NIKON CORPORATION|NIKON Z 6|2");
    EXPECT_EQ(p->relative_ms, 90000);
    EXPECT_EQ(p->anchor_photo_id, canon[0]);
    EXPECT_EQ(p->photo_id, nikon[0]);
  }
  EXPECT_EQ(clocks::pair(*cat.db, project, canon[0], nikon[1])->relative_ms, -3000);
  EXPECT_EQ(clocks::pair(*cat.db, project, canon[0], nikon[2])->relative_ms, -2000);
  EXPECT_EQ(json::dump(clocks::pair(*cat.db, project, canon[0], nikon[2])->to_json()),
            "{\"anchorBody\":\"Canon|Canon EOS R5|1\",\"body\":\"NIKON CORPORATION|NIKON Z 6|2\",\"relativeMs\":-2000,"
            "\"anchorPhotoId\":" +
                std::to_string(canon[0]) + ",\"photoId\":" + std::to_string(nikon[2]) + "}");

  // Each row meets one refusal, and the fourth fixes an order: with an untimed photo first and a
  // foreign one second, the message is about the missing time. The first photo's time is thus
  // checked before the second photo's project.
  const std::pair<std::int64_t, std::int64_t> refusals[] = {
      {canon[0], canon[0]},     {canon[0], 999999},  {foreign[0], nikon[0]},
      {untimed[0], foreign[0]}, {none[0], canon[0]}, {canon[0], canon[1]},
  };
  // Photo names count from p1 at canon[0] and ids rise by one per photo, so the distance between
  // ids gives the number. The untimed photo is the ninth, after four Canon, three Nikon and one
  // without a camera: p9.jpg.
  const std::string untimed_name = "p" + std::to_string(untimed[0] - canon[0] + 1) + ".jpg";
  const std::string none_name = "p" + std::to_string(none[0] - canon[0] + 1) + ".jpg";
  // Runs parallel to refusals, index by index, so a new refusal needs its text at the same place.
  const std::pair<std::string, std::string> texts[] = {
      {"Choose two photos of this project.", "Pilih dua foto dari proyek ini."},
      {"Choose two photos of this project.", "Pilih dua foto dari proyek ini."},
      {"Choose two photos of this project.", "Pilih dua foto dari proyek ini."},
      {untimed_name + " has no capture time.", untimed_name + " tidak memiliki waktu potret."},
      {none_name + " doesn't say which camera took it.", none_name + " tidak mencatat kamera yang memotretnya."},
      {"Both photos were taken with the same camera.", "Kedua foto diambil dengan kamera yang sama."},
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    for (Lang lang : {Lang::English, Lang::Indonesian}) {
      bfx_test::LanguageScope scope(lang);
      auto p = clocks::pair(*cat.db, project, refusals[i].first, refusals[i].second);
      ASSERT_FALSE(p) << i;
      EXPECT_EQ(p.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(p.error().user_message(), lang == Lang::English ? texts[i].first : texts[i].second) << i;
    }
  }
}

// ---- suggestions ----

TEST(ClockSuggestions, ShotStartsAndActivity) {
  // A frame 1500 ms after the one before still belongs to its shot, while 3001, which is 1501 ms
  // after 1500, opens a new one.
  EXPECT_EQ(clocks::shot_starts({0, 1500, 3001, 3002, 10000}), (std::vector<std::int64_t>{0, 3001, 10000}));
  // Minutes are floored, so -1 ms falls in minute -1 and not in minute 0. The counts for minutes
  // -1 to 2 are 1, 2, 0 and 1, and each becomes the logarithm of one more than the count.
  const auto a = clocks::activity({-1, 0, 59999, 120000});
  EXPECT_EQ(a.start_minute, -1);
  ASSERT_EQ(a.values.size(), 4u);
  const double x[] = {std::log(2.0), std::log(3.0), 0.0, std::log(2.0)};
  // The divisor is 31 although only four minutes exist: the mean is taken over a 31-minute window
  // in which the absent minutes count as zero.
  const double mean = (x[0] + x[1] + x[2] + x[3]) / 31.0;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a.values[i], x[i] - mean);
}

// The reference's shots at second 10 of their minutes, 5 to 16 minutes apart
// with no interval repeated.
std::vector<std::int64_t> reference_shots(std::size_t count) {
  std::vector<std::int64_t> t;
  // Cuts the time down to its minute and adds ten seconds. The remainder is 20000, so the first
  // shot stands at kBase - 10000.
  std::int64_t at = 1'700'000'000'000 - 1'700'000'000'000 % 60000 + 10000;
  for (std::size_t i = 0; i < count; ++i) {
    t.push_back(at);
    // The gap grows by a minute each time: 5, 6, 7 and so on. With no two gaps alike, a wrong
    // shift can't line up two neighbouring shots with another pair of neighbours.
    at += static_cast<std::int64_t>(5 + i) * 60000;
  }
  return t;
}

// A negative shift imitates a clock that runs behind. The correction expected from compare() has
// the opposite sign: shifting by -90000 calls for 90000.
std::vector<std::int64_t> shifted(const std::vector<std::int64_t>& t, std::int64_t by) {
  std::vector<std::int64_t> out;
  for (auto x : t) out.push_back(x + by);
  return out;
}

TEST(ClockSuggestions, Verdicts) {
  const auto ref = reference_shots(12);
  auto exact = clocks::compare("B", ref, shifted(ref, -90000));
  EXPECT_EQ(exact.verdict, clocks::ClockVerdict::Exact);
  EXPECT_EQ(exact.relative_ms, 90000);
  EXPECT_EQ(exact.matched, 12);
  EXPECT_EQ(exact.confidence, 1.0f);
  EXPECT_EQ(json::dump(exact.to_json()),
            "{\"body\":\"B\",\"verdict\":\"exact\",\"relativeMs\":90000,\"confidence\":1.0,\"matched\":12}");
  // A clock 37 minutes and 12 seconds ahead.
  auto ahead = clocks::compare("B", ref, shifted(ref, 37 * kMin + 12000));
  EXPECT_EQ(ahead.verdict, clocks::ClockVerdict::Exact);
  EXPECT_EQ(ahead.relative_ms, -(37 * kMin + 12000));

  // Four bursts of ten frames are four shots.
  std::vector<std::int64_t> bursts;
  for (int b = 0; b < 4; ++b) {
    // The ten frames lie 500 ms apart, so each burst collapses into its first frame. The 40 frames
    // leave only four shots, too few to compare.
    for (int f = 0; f < 10; ++f) bursts.push_back(ref[static_cast<std::size_t>(b)] + f * 500);
  }
  const auto too_few = clocks::compare("B", ref, bursts);
  EXPECT_EQ(too_few.verdict, clocks::ClockVerdict::TooFew);
  EXPECT_EQ(json::dump(too_few.to_json()),
            "{\"body\":\"B\",\"verdict\":\"tooFew\",\"relativeMs\":null,\"confidence\":0.0,\"matched\":0}");
  const auto nine = reference_shots(9);
  // Here it is the reference that is short, with nine shots against twelve. Either side alone can
  // make the verdict TooFew.
  EXPECT_EQ(clocks::compare("B", nine, shifted(ref, 0)).verdict, clocks::ClockVerdict::TooFew);
  EXPECT_EQ(clocks::compare("B", ref, {}).verdict, clocks::ClockVerdict::TooFew);

  // Busy two days apart: no lag within 12 hours lines them up.
  const auto unclear = clocks::compare("B", ref, shifted(ref, 48 * 60 * kMin));
  EXPECT_EQ(unclear.verdict, clocks::ClockVerdict::Unclear);
  EXPECT_EQ(unclear.relative_ms, nullopt);
  EXPECT_EQ(unclear.matched, 0);
  EXPECT_EQ(unclear.confidence, 0.0f);

  // Five shots pair by the second, seven others stand apart: the peak is
  // clear but too thinly supported, so the minute-level answer refined to it.
  std::vector<std::int64_t> few;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    // The first five shots agree on 90 seconds. The other seven would need 15, 8, 1, -6, -13, -20
    // and -27 seconds, each 7 seconds from the next, so they support neither the peak nor one
    // another.
    few.push_back(ref[i] - 90000 + (i < 5 ? 0 : 40000 + static_cast<std::int64_t>(i) * 7000));
  }
  const auto approx = clocks::compare("B", ref, few);
  EXPECT_EQ(approx.verdict, clocks::ClockVerdict::Approximate);
  EXPECT_EQ(approx.relative_ms, 90000);
  EXPECT_EQ(approx.matched, 5);
  EXPECT_GT(approx.confidence, 0.0f);
  EXPECT_LE(approx.confidence, 0.5f);
}

TEST_F(ClocksTest, SuggestReadsEveryBodyAfterTheReference) {
  const auto ref = reference_shots(14);
  shots("Canon", "Canon EOS R5", "1", ref);
  // Leaving out the last shot keeps Canon ahead by 14 photos to 13, which makes it the reference.
  // All 13 remaining shots have a partner, hence the 13 matches below.
  shots("NIKON CORPORATION", "NIKON Z 6", "2", shifted(std::vector<std::int64_t>(ref.begin(), ref.end() - 1), -90000));
  shots("SONY", "ILCE-7M4", "3", {kBase});
  // A stored offset changes capture times only: the proposal reads camera times.
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    return c.execute("UPDATE photos SET capture_time = capture_time + 7777000 WHERE project_id = ?1", project);
  }));
  auto list = clocks::suggest(*cat.db, project);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].body, "NIKON CORPORATION|NIKON Z 6|2");
  EXPECT_EQ((*list)[0].verdict, clocks::ClockVerdict::Exact);
  EXPECT_EQ((*list)[0].relative_ms, 90000);
  EXPECT_EQ((*list)[0].matched, 13);
  EXPECT_EQ((*list)[1].body, "SONY|ILCE-7M4|3");
  EXPECT_EQ((*list)[1].verdict, clocks::ClockVerdict::TooFew);
}

// ---- setting offsets ----

TEST_F(ClocksTest, RefusalsWriteNothing) {
  const auto canon = shots("Canon", "Canon EOS R5", "1", spaced(kBase, 3, kMin));
  shots("NIKON CORPORATION", "NIKON Z 6", "2", spaced(kBase, 2, kMin));
  const std::string canon_key = "Canon|Canon EOS R5|1";
  std::vector<clocks::ClockOffset> many;
  // One more than the 64 allowed. The bodies are unknown, but their offsets are zero, which is
  // accepted for unknown bodies, so only the count can be refused.
  for (int i = 0; i < 65; ++i) many.push_back({"x" + std::to_string(i), 0});
  const std::string long_key(513, 'k');
  struct Case {
    std::vector<clocks::ClockOffset> offsets;
    std::string english, indonesian;
  };
  // Canon's photos run from kBase to kBase + 2 * kMin. The first range case puts the earliest
  // photo one second before 1900; the second puts the latest exactly on the start of 2200, which
  // already counts as outside. The largest 64-bit offset must be refused as well, not wrap round
  // when added. A repeated body is refused even when both offsets agree, and one unknown body with
  // a nonzero offset refuses the whole call.
  const Case cases[] = {
      {{}, "Choose a camera to sync.", "Pilih kamera yang akan diselaraskan."},
      {many, "At most 64 cameras can be synced at once.", "Paling banyak 64 kamera dapat diselaraskan sekaligus."},
      {{{"", 1000}}, "Unknown camera.", "Kamera tidak dikenal."},
      {{{"||", 0}}, "Unknown camera.", "Kamera tidak dikenal."},
      {{{long_key, 0}}, "Unknown camera.", "Kamera tidak dikenal."},
      {{{canon_key, 1000}, {canon_key, 1000}},
       "Each camera can be given one offset.",
       "Setiap kamera hanya dapat diberi satu selisih."},
      {{{canon_key, 1000}, {"Canon|Canon EOS R5|9", 5000}}, "Unknown camera.", "Kamera tidak dikenal."},
      {{{canon_key, -2208988800000 - kBase - 1000}},
       "That offset would move photos of Canon EOS R5 outside the years 1900–2200.",
       "Selisih itu akan memindahkan foto Canon EOS R5 ke luar tahun 1900–2200."},
      {{{canon_key, 7258118400000 - kBase - 2 * kMin}},
       "That offset would move photos of Canon EOS R5 outside the years 1900–2200.",
       "Selisih itu akan memindahkan foto Canon EOS R5 ke luar tahun 1900–2200."},
      {{{canon_key, std::numeric_limits<std::int64_t>::max()}},
       "That offset would move photos of Canon EOS R5 outside the years 1900–2200.",
       "Selisih itu akan memindahkan foto Canon EOS R5 ke luar tahun 1900–2200."},
  };
  const auto before = capture_times();
  for (const Case& c : cases) {
    for (Lang lang : {Lang::English, Lang::Indonesian}) {
      bfx_test::LanguageScope scope(lang);
      auto change = clocks::set_offsets(*cat.db, project, c.offsets);
      ASSERT_FALSE(change) << c.english;
      EXPECT_EQ(change.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(change.error().user_message(), lang == Lang::English ? c.english : c.indonesian);
    }
  }
  // One of the refused calls also held a valid offset for Canon, so this shows that nothing is
  // applied in part.
  EXPECT_EQ(capture_times(), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM camera_clocks"), 0);
  // 64 pass the count; zero offsets for bodies without a row store nothing.
  many.pop_back();
  auto sixty_four = clocks::set_offsets(*cat.db, project, many);
  ASSERT_TRUE(sixty_four) << sixty_four.error().to_string();
  EXPECT_EQ(sixty_four->photos, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM camera_clocks"), 0);
  // A project that doesn't exist is reported as NotFound, apart from the InvalidInput given for
  // bad offsets.
  auto missing = clocks::set_offsets(*cat.db, 999, {{canon_key, 1000}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // The last second before 2200 and the first of 1900 pass.
  auto edge = clocks::set_offsets(*cat.db, project, {{canon_key, 7258118400000 - kBase - 2 * kMin - 1000}});
  ASSERT_TRUE(edge) << edge.error().to_string();
  // The offset is again reckoned from kBase although the call before moved these photos almost to
  // 2200. Offsets count from the camera time and replace one another; they don't add up.
  auto early = clocks::set_offsets(*cat.db, project, {{canon_key, -2208988800000 - kBase}});
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_EQ(capture_times()[0], -2208988800000);
  (void)canon;
}

TEST_F(ClocksTest, OffsetsMoveOneBodyAndComeBack) {
  const auto canon = shots("Canon", "Canon EOS R5", "1", spaced(kBase, 10, kMin));
  const auto nikon = shots("NIKON CORPORATION", "NIKON Z 6", "2", spaced(kBase + 40 * kMin, 10, kMin));
  const auto plain = shots(nullopt, nullopt, nullopt, {kBase + 5});
  const std::string canon_key = "Canon|Canon EOS R5|1";
  const std::string nikon_key = "NIKON CORPORATION|NIKON Z 6|2";
  // A photo whose camera time was never recorded takes its capture time.
  ASSERT_TRUE(cat.db->write(
      [&](db::Connection& c) { return c.execute("UPDATE photos SET camera_time = NULL WHERE id = ?1", nikon[9]); }));
  ASSERT_TRUE(moments::detect_again(*cat.db, project));
  const auto original = capture_times();

  // Covers three outcomes at once: 89500 rounds to 90000 and moves Nikon's ten photos, 400 rounds
  // to 0 and moves none, and an unknown body passes because its offset is 0. The before and after
  // lists keep the order of the request.
  auto change = clocks::set_offsets(*cat.db, project, {{nikon_key, 89500}, {canon_key, 400}, {"x|y|z", 0}});
  ASSERT_TRUE(change) << change.error().to_string();
  EXPECT_EQ(json::dump(change->to_json()),
            "{\"before\":[{\"body\":\"" + nikon_key + "\",\"offsetMs\":0},{\"body\":\"" + canon_key +
                "\",\"offsetMs\":0},{\"body\":\"x|y|z\",\"offsetMs\":0}],\"after\":[{\"body\":\"" + nikon_key +
                "\",\"offsetMs\":90000},{\"body\":\"" + canon_key +
                "\",\"offsetMs\":0},{\"body\":\"x|y|z\",\"offsetMs\":0}],\"photos\":10}");
  auto now = capture_times();
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Ids follow insertion: Canon has indexes 0 to 9, Nikon 10 to 19, and the photo without a
    // camera is 20.
    const bool is_nikon = i >= 10 && i < 20;
    EXPECT_EQ(now[i], original[i] + (is_nikon ? 90000 : 0)) << i;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM camera_clocks"), 1);  // zero offsets without a row store none
  // The unshifted capture time was saved as the camera time. Without it, going back to offset 0
  // would have no original time to return to.
  EXPECT_EQ(scalar("SELECT camera_time FROM photos WHERE id = " + std::to_string(nikon[9])), original[19]);

  // Feeding the after list back in changes nothing, since the offsets are absolute: no photo is
  // counted as moved, and before now equals what was stored.
  auto again = clocks::set_offsets(*cat.db, project, change->after);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->photos, 0);
  EXPECT_EQ(again->before, change->after);

  // The before list serves as the undo: it is a valid request in itself and restores every capture
  // time exactly.
  auto back = clocks::set_offsets(*cat.db, project, change->before);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->photos, 10);
  EXPECT_EQ(capture_times(), original);
  // The synced body keeps its row, at 0.
  EXPECT_EQ(scalar("SELECT offset_ms FROM camera_clocks WHERE body = '" + nikon_key + "'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM camera_clocks"), 1);
  (void)canon;
  (void)plain;
}

TEST_F(ClocksTest, PhotographersBoundariesFollowTheirPhotos) {
  // Canon shoots the first 30 minutes; Nikon (its clock an hour behind) the next.
  const auto canon = shots("Canon", "Canon EOS R5", "1", spaced(kBase, 10, kMin));
  // Nikon's times run from kBase - 20 to kBase - 11 minutes. The hour added below takes them to
  // minutes 40 to 49, after Canon's minutes 0 to 9.
  const auto nikon = shots("NIKON CORPORATION", "NIKON Z 6", "2", spaced(kBase - 60 * kMin + 40 * kMin, 10, kMin));
  auto split = moments::split_at(*cat.db, nikon[3]);  // a user boundary inside Nikon's photos
  ASSERT_TRUE(split);
  ASSERT_TRUE(moments::rename(*cat.db, *split, "Speeches"));
  auto change = clocks::set_offsets(*cat.db, project, {{"NIKON CORPORATION|NIKON Z 6|2", 3600000}});
  ASSERT_TRUE(change) << change.error().to_string();
  EXPECT_EQ(change->photos, 10);
  const auto rows = stored();
  // Looked up by the id that split_at() returned: the boundary must move as the same row and so
  // keep its name and origin. nikon[3] goes from minute -17 to minute 43.
  auto user = std::find_if(rows.begin(), rows.end(), [&](const moments::Row& r) { return r.id == *split; });
  ASSERT_NE(user, rows.end());
  EXPECT_EQ(user->starts_at, kBase + 43 * kMin);
  EXPECT_EQ(user->origin, "user");
  EXPECT_EQ(*moments::of_photo(*cat.db, nikon[3]), *split);
  // Moments were detected again after the change: the three Nikon photos
  // before the user boundary are too few for a moment of their own.
  auto list = *moments::list_of(*cat.db, project, nullopt);
  ASSERT_EQ(list.size(), 2u);
  // Canon's ten photos plus the three Nikon photos before the boundary; the other seven belong to
  // "Speeches".
  EXPECT_EQ(list[0].count, 13u);
  EXPECT_EQ(list[1].name, "Speeches");
  EXPECT_EQ(list[1].count, 7u);
  (void)canon;
}

TEST_F(ClocksTest, FailedDetectionAfterTheChangeIsOnlyLogged) {
  shots("Canon", "Canon EOS R5", "1", spaced(kBase, 10, kMin));
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse_moments BEFORE INSERT ON moments BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }));
  // Has to exist before the call so that it receives the message logged during it.
  log::Capture capture;
  auto change = clocks::set_offsets(*cat.db, project, {{"Canon|Canon EOS R5|1", 5000}});
  ASSERT_TRUE(change);
  EXPECT_EQ(change->photos, 10);
  EXPECT_EQ(capture.find("moments not detected again after a clock sync").size(), 1u);
}

// ---- boundaries following their photos ----

TEST_F(ClocksTest, FollowAnchorsResolvesClashes) {
  // Photo i stands at minute i, so the boundaries at minutes 1, 2 and 3 each start at the photo
  // later given as their anchor.
  const auto ids = shots("Canon", "Canon EOS R5", "1", spaced(kBase, 6, kMin));
  const auto plain = lib.moment(project, kBase + 1 * kMin, "user");
  const auto named = lib.moment(project, kBase + 2 * kMin, "user");
  const auto hidden = lib.moment(project, kBase + 3 * kMin, "hidden");
  const auto automatic = lib.moment(project, kBase + 5 * kMin, "auto");
  const auto unanchored = lib.moment(project, kBase + 4 * kMin, "user");
  ASSERT_TRUE(cat.db->write(
      [&](db::Connection& c) { return c.execute("UPDATE moments SET name = 'Vows' WHERE id = ?1", named); }));
  // Every anchored boundary's photo now stands at the automatic row's time.
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) -> Status {
    // Done in the same write as the call below, because follow_anchors() takes the new start of a
    // boundary from its photo's current capture time.
    auto moved = c.execute("UPDATE photos SET capture_time = ?2 WHERE id IN (?1, ?3, ?4)", ids[1], kBase + 5 * kMin,
                           ids[2], ids[3]);
    if (!moved) return fail(moved.error());
    return moments::follow_anchors(c, project,
                                   {{named, ids[2]}, {plain, ids[1]}, {hidden, ids[3]}, {unanchored, nullopt}});
  }));
  std::map<std::int64_t, moments::Row> by_id;
  // Keyed by id because the clash changes both the times and the number of rows, so positions in
  // the list would no longer identify a boundary.
  for (const auto& r : stored()) by_id[r.id] = r;
  EXPECT_EQ(by_id.count(automatic), 0u);  // the automatic row at the target went
  EXPECT_EQ(by_id.count(hidden), 0u);     // the hidden one clashed
  EXPECT_EQ(by_id[named].starts_at, kBase + 5 * kMin);
  EXPECT_EQ(by_id[plain].starts_at, kBase + 5 * kMin - 1);  // stood before the named one: steps down
  EXPECT_EQ(by_id[unanchored].starts_at, kBase + 4 * kMin);
  // Nothing to follow: nothing read, nothing changed.
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) { return moments::follow_anchors(c, project, {}); }));
}

}  // namespace
