/*
 * Stores photo_analysis rows by hand in a temporary catalog and checks the JSON that the analysis
 * view makes of them. A test writes its row with store, reads it through view and compares fields
 * of to_json, partly in both languages. The tests cover a complete row, damaged columns, a missing
 * row and components that were unavailable. One test calls score_for directly, without a catalog.
 */
#include <gtest/gtest.h>

#include "core/catalog/analysis.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
namespace view_ns = bfx_core::catalog::analysis;
namespace scoring = bfx_core::analysis::scoring;
using bfx_core::i18n::Lang;

namespace {

// Each stored summary is just "x", so a real sentence in the view proves that it was written on
// reading and not copied. The tests address the components by position: 0 is sharpness, 1
// exposure, 2 faces and 3 aesthetic.
const char* kMeasurements = R"({"version":1,
  "sharpness":{"subject":0.9,"global":0.5,"coverage":0.9,"informative":0.5,"anisotropy":0.1,"motion_angle":null,"focus_point":null,"score":85},
  "exposure":{"mean":120,"median":118,"p01":3,"p99":250,"highlight_clip":0.5,"shadow_clip":0,"range_use":0.97,"key":"overexposed","score":40},
  "noise":{"sigma":2,"score":90},
  "composition":{"subject":[0.3,0.3],"placement":90,"isolation":0.3,"edge_weight":0.1,"horizon_tilt":null,"score":70,"notes":["thirds"]},
  "ai":{"faces":[]},
  "components":[
    {"component":"sharpness","status":"measured","score":85,"summary":"x","details":[]},
    {"component":"exposure","status":"measured","score":40,"summary":"x","details":[]},
    {"component":"faces","status":"not_applicable","summary":"x","details":[]},
    {"component":"aesthetic","status":"pending","summary":"x","details":["y"]}],
  "flags":16})";

// The members depend on their order: lib is built on the open database of cat, and the initialiser
// of photo uses lib to make a project, a folder and then the photo. Moving photo above lib would
// use the builder before it exists.
struct AnalysisViewTest : ::testing::Test {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t photo = [this] {
    bfx_test::PhotoSpec s;
    s.project_id = lib.project();
    s.folder_id = lib.folder(s.project_id, "/f");
    return lib.photo(s);
  }();

  // Writes the one analysis row of the fixture's photo. INSERT OR REPLACE lets a test call this
  // repeatedly, each call dropping the values of the one before. The flags are fixed at 16
  // whatever the measurements text says.
  void store(const std::string& measurements, std::optional<std::vector<std::uint8_t>> histogram,
             std::optional<std::vector<std::uint8_t>> focus, std::optional<double> score,
             std::optional<std::string> score_json) {
    auto ok = cat.db->write([&](db::Connection& c) -> Status {
      auto stmt = c.prepare(
          "INSERT OR REPLACE INTO photo_analysis (photo_id, engine_version, measurements_json, histogram, focus_map, "
          "technical_flags, score, score_json, analyzed_at) VALUES (?1, 1, ?2, ?3, ?4, 16, ?5, ?6, 0)");
      if (!stmt) return fail(stmt.error());
      // Fills ?1 and ?2; the remaining values are bound by number, so the numbers 3 to 6 below
      // must follow the placeholders in the statement.
      stmt->bind_all(photo, measurements);
      if (histogram)
        stmt->bind_blob(3, *histogram);
      else
        stmt->bind(3, nullptr);
      if (focus)
        stmt->bind_blob(4, *focus);
      else
        stmt->bind(4, nullptr);
      stmt->bind(5, score).bind(6, score_json);
      return stmt->run();
    });
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
};

TEST_F(AnalysisViewTest, NoRowIsNoView) {
  auto v = view_ns::view(*cat.db, photo);
  ASSERT_TRUE(v);
  // The outer result succeeds and the inner optional is empty: a photo without analysis is not an
  // error.
  EXPECT_FALSE(*v);
}

TEST_F(AnalysisViewTest, AssemblesTheStoredAnalysis) {
  auto m = *bfx_core::analysis::Measurements::from_text(kMeasurements);
  // The breakdown text comes from score_for itself, so this test also shows that the view can read
  // what score_for writes.
  auto [score, breakdown] =
      view_ns::score_for(m, scoring::Preset::Product, scoring::Preset(scoring::Preset::Product).weights());
  ASSERT_TRUE(score && breakdown);
  // The view reads 256 counts of two bytes, low byte first, which takes 512 bytes; the 513th is
  // ignored. Bytes 1 and 2 give 1 + 2 * 256 = 513 for the first count, and ff ff gives 65535 for
  // the last.
  std::vector<std::uint8_t> histogram(513, 0);
  histogram[0] = 1, histogram[1] = 2, histogram[510] = 0xff, histogram[511] = 0xff;
  // The focus map starts with its columns and rows, two bytes each with the low byte first,
  // followed by one byte per cell: 2, 0 is two columns, 1, 0 is one row, and 10 and 254 are the
  // cells.
  store(kMeasurements, histogram, std::vector<std::uint8_t>{2, 0, 1, 0, 10, 254}, *score, *breakdown);
  lib.exec("INSERT INTO photo_taste (photo_id, score, model_at) VALUES (" + std::to_string(photo) + ", 0.1, 0)");

  auto v = view_ns::view(*cat.db, photo);
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_TRUE(*v);
  const json::Json j = (*v)->to_json();
  std::vector<std::string> keys;
  for (const auto& [k, value] : j.items()) keys.push_back(k);
  // The vectors are compared in order, so the position of a key counts as well as its presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"engineVersion", "score", "breakdown", "components", "technicalFlags",
                                            "issues", "measurements", "focusMap", "faces", "histogram", "taste"}));
  EXPECT_EQ(j["breakdown"]["caps"], json::Json::array({"Exposure badly off \u2014 capped at 55"}));
  EXPECT_EQ(j["issues"], json::Json::array({"Overexposed"}));
  EXPECT_EQ(j["components"][0]["summary"], "Crisp focus on the subject");
  EXPECT_EQ(j["components"][1]["summary"], "Overexposed");
  EXPECT_EQ(j["components"][3]["summary"], "Waiting for AI analysis");
  // The copy of the components inside the measurements gets the new sentences too, not just the
  // list at the top level.
  EXPECT_EQ(j["measurements"]["components"][0]["summary"], "Crisp focus on the subject");
  EXPECT_EQ(json::dump(j["focusMap"]), R"({"cols":2,"rows":1,"values":[10,254]})");
  // An empty face list stays an empty array; null is kept for faces that cannot be read, as
  // DamagedColumns checks.
  EXPECT_EQ(j["faces"], json::Json::array());
  ASSERT_EQ(j["histogram"].size(), 256u);
  EXPECT_EQ(j["histogram"][0], 513);
  EXPECT_EQ(j["histogram"][255], 65535);
  EXPECT_EQ(json::dump(j["taste"]), "0.1");

  // The same row is read again without storing anything, so the Indonesian caps, issues and
  // summaries must come from the language at reading time, while the score stays equal.
  bfx_test::LanguageScope id(Lang::Indonesian);
  const json::Json ji = (*view_ns::view(*cat.db, photo))->to_json();
  EXPECT_EQ(ji["breakdown"]["caps"][0], "Eksposur sangat meleset \u2014 skor maksimal 55");
  EXPECT_EQ(ji["issues"][0], "Kelebihan eksposur");
  EXPECT_EQ(ji["components"][3]["summary"], "Menunggu analisis AI");
  EXPECT_EQ(ji["score"], j["score"]);
}

// A damaged focus map, breakdown or face list turns into null and leaves the rest of the view
// usable. Measurements that lack a required field fail the whole view instead.
TEST_F(AnalysisViewTest, DamagedColumns) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> focus;
    std::optional<std::string> score_json;
    bool focus_present;
    bool breakdown_present;
  };
  // Three bytes cannot hold the four-byte size. A map of 2 by 2 needs four cells and has three. A
  // map of 0 by 5 needs none and has none, so it counts as present. Text after a complete
  // breakdown object makes the whole breakdown unreadable, while an empty caps list is fine.
  const Case cases[] = {
      {"three-byte focus map", std::vector<std::uint8_t>{1, 0, 1}, std::nullopt, false, false},
      {"wrong cell count", std::vector<std::uint8_t>{2, 0, 2, 0, 1, 2, 3}, std::nullopt, false, false},
      {"empty map", std::vector<std::uint8_t>{0, 0, 5, 0}, std::nullopt, true, false},
      {"trailing text after the breakdown", std::nullopt,
       std::string(
           R"({"preset":"general","total":1,"uncapped":1,"contributions":[],"missing":[],"caps":[],"confidence":1} x)"),
       false, false},
      {"breakdown without caps", std::nullopt,
       std::string(
           R"({"preset":"general","total":1,"uncapped":1,"contributions":[],"missing":[],"caps":[],"confidence":1})"),
       false, true},
  };
  for (const auto& c : cases) {
    store(kMeasurements, std::nullopt, c.focus, std::nullopt, c.score_json);
    auto v = view_ns::view(*cat.db, photo);
    ASSERT_TRUE(v && *v) << c.name;
    const json::Json j = (*v)->to_json();
    EXPECT_EQ(!j["focusMap"].is_null(), c.focus_present) << c.name;
    EXPECT_EQ(!j["breakdown"].is_null(), c.breakdown_present) << c.name;
    // No case stores a score, histogram or taste, and each must show as null rather than as 0 or
    // an empty list.
    EXPECT_TRUE(j["score"].is_null() && j["histogram"].is_null() && j["taste"].is_null()) << c.name;
  }

  // Four shapes without a usable face list: no ai at all, an array in place of the object, an
  // object without the faces key, and faces set to null. Each must leave the view readable.
  for (const char* ai : {"null", "[1]", R"({"aesthetic":null})", R"({"faces":null})"}) {
    auto m = *json::parse(kMeasurements);
    m["ai"] = *json::parse(ai);
    store(json::dump(m), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE((*view_ns::view(*cat.db, photo))->to_json()["faces"].is_null()) << ai;
  }

  store(R"({"version":1})", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto broken = view_ns::view(*cat.db, photo);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Other);
  // The message names the first absent field, so it also depends on sharpness being looked for
  // before the other parts.
  EXPECT_EQ(broken.error().user_message(), "serialization error: missing field `sharpness`");
}

// Default measurements give the weights nothing to work on, so both results are empty instead of a
// score of 0.
TEST(ScoreForTest, NothingWeightedGivesNothing) {
  bfx_core::analysis::Measurements m;
  auto [score, text] =
      view_ns::score_for(m, scoring::Preset::General, scoring::Preset(scoring::Preset::General).weights());
  EXPECT_FALSE(score);
  EXPECT_FALSE(text);
}

TEST_F(AnalysisViewTest, UnavailableResultsNameTheirComponent) {
  // Faces and eyes share the runtime's reason, the aesthetic has its own,
  // and an older row kept only the English sentence.
  const std::string measurements = R"({"version":1,
  "sharpness":{"subject":0.9,"global":0.5,"coverage":0.9,"informative":0.5,"anisotropy":0.1,"motion_angle":null,"focus_point":null,"score":85},
  "exposure":{"mean":120,"median":118,"p01":3,"p99":250,"highlight_clip":0.5,"shadow_clip":0,"range_use":0.97,"key":"overexposed","score":40},
  "noise":{"sigma":2,"score":90},
  "composition":{"subject":[0.3,0.3],"placement":90,"isolation":0.3,"edge_weight":0.1,"horizon_tilt":null,"score":70,"notes":["thirds"]},
  "ai":null,
  "components":[
    {"component":"faces","status":"unavailable","summary":"x","details":[],"reason":{"code":"runtime_missing"}},
    {"component":"eyes","status":"unavailable","summary":"x","details":[],"reason":{"code":"runtime_missing"}},
    {"component":"aesthetic","status":"unavailable","summary":"x","details":[],"reason":{"code":"aesthetic_data_missing"}},
    {"component":"eyes","status":"unavailable","summary":"Eye model not installed","details":[]},
    {"component":"faces","status":"unavailable","summary":"Something an old build said","details":[]}],
  "flags":0})";
  store(measurements, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    Lang lang;
    std::vector<std::string> summaries;
  };
  // The summaries stand in the order of the stored components. The first three are built from the
  // reason code and prefixed with the component's name, which tells apart faces and eyes sharing
  // one code. The fourth has no code, but its English sentence is recognised, prefixed and
  // translated. The fifth is not recognised and passes through unchanged in both languages.
  const Case cases[] = {
      {Lang::English,
       {"Faces: ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
        "Eyes: ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
        "Aesthetic: The aesthetic scoring data is not included in this build", "Eyes: Eye model not installed",
        "Something an old build said"}},
      {Lang::Indonesian,
       {"Wajah: Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau "
        "tunjukkan lokasinya ke Movra.",
        "Mata: Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau "
        "tunjukkan lokasinya ke Movra.",
        "Estetika: Data penilaian estetika tidak disertakan di versi ini", "Mata: Model mata belum terpasang",
        "Something an old build said"}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so one case's language ends before the next case sets its own.
    bfx_test::LanguageScope scope(c.lang);
    auto v = view_ns::view(*cat.db, photo);
    ASSERT_TRUE(v && *v);
    const json::Json j = (*v)->to_json();
    // Must stop the test on a mismatch, because the loop below indexes the components by the
    // expected count.
    ASSERT_EQ(j["components"].size(), c.summaries.size());
    for (std::size_t i = 0; i < c.summaries.size(); ++i) EXPECT_EQ(j["components"][i]["summary"], c.summaries[i]) << i;
    // The reason code stays in the JSON as stored, in either language.
    EXPECT_EQ(j["components"][2]["reason"], json::Json({{"code", "aesthetic_data_missing"}}));
  }
}

}  // namespace
