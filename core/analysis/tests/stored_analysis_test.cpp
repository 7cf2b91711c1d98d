/*
 * Checks that a stored analysis record can be parsed and written again without drifting, and that
 * its texts can be rebuilt in English or Indonesian. The tests share the one JSON record in
 * kStored, but each parses its own copy, so edits in one test do not reach another. The localize
 * tests parse, call explain::localize on the result in place and then compare components by index,
 * so the order of "components" in the record matters.
 */
#include <gtest/gtest.h>

#include "core/analysis/ai.hpp"
#include "core/analysis/breakdown.hpp"
#include "core/analysis/explain.hpp"
#include "core/analysis/measurements.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::analysis;
using namespace bfx_core::analysis::scoring;
using bfx_core::i18n::Lang;

namespace {

// A stored record as the analysis stage writes it, with an AI part as the merge stores it.
const char* kStored = R"({"version":1,
  "sharpness":{"subject":0.9,"global":0.5,"coverage":0.42,"informative":0.5,"anisotropy":0.4,"motion_angle":45,"focus_point":[0.25,0.5],"score":50},
  "exposure":{"mean":120,"median":118,"p01":3,"p99":250,"highlight_clip":0.012,"shadow_clip":0.001,"range_use":0.97,"key":"normal","score":80,"extra":1},
  "noise":{"sigma":2.25,"score":90},
  "composition":{"subject":null,"placement":50,"isolation":0.3,"edge_weight":0.1,"horizon_tilt":-2.4,"score":60,"notes":["tilted","Subject sits on a rule-of-thirds point","unknown"]},
  "ai":{"aesthetic":{"laion":6.0,"prompts":[]},"faces":[{"bbox":[0.2,0.2,0.3,0.4],"expression":{"confidence":0.9,"label":"happy"},"eyes":{"ear":0.31,"earLeft":0.3,"earRight":0.32,"presence":1,"state":"open"},"landmarks":[[0,0],[0,0],[0,0],[0,0],[0,0]],"quality":0.7,"score":0.99,"sharpness":80,"significant":true}]},
  "components":[
    {"component":"sharpness","status":"measured","score":50,"summary":"old","details":[]},
    {"component":"exposure","status":"measured","score":80,"summary":"old","details":[]},
    {"component":"noise","status":"measured","score":90,"summary":"old","details":[]},
    {"component":"composition","status":"measured","score":60,"summary":"old","details":[]},
    {"component":"faces","status":"measured","score":92,"summary":"old","details":[]},
    {"component":"eyes","status":"unavailable","summary":"model not installed: Eye landmarks","details":["kept"]},
    {"component":"aesthetic","status":"measured","score":55,"summary":"old","details":[]}],
  "flags":4})";

TEST(MeasurementsTest, ReadsBothFormsAndWritesBoth) {
  auto m = Measurements::from_text(kStored);
  ASSERT_TRUE(m) << m.error();
  // A note may be stored as a short code ("tilted") or as its full English sentence; both become
  // the same enum. The entry "unknown" is dropped without failing the parse.
  EXPECT_EQ(m->composition.notes, (std::vector<Note>{Note::Tilted, Note::Thirds}));
  const std::string text = m->to_text();
  auto again = Measurements::from_text(text);
  ASSERT_TRUE(again);
  // Compared with the first output instead of kStored, because the parse already dropped a note
  // and the layout differs.
  EXPECT_EQ(again->to_text(), text);
  // Coverage behaves as a single-precision number: the text form prints the short 0.42, while the
  // JSON value widens it to double and shows 0.41999998688697815.
  EXPECT_NE(text.find(R"("coverage":0.42)"), std::string::npos);
  const std::string value = json::dump(m->to_value());
  EXPECT_NE(value.find(R"("coverage":0.41999998688697815)"), std::string::npos) << value;
  EXPECT_EQ(value.substr(0, 7), R"({"ai":{)");

  // Each round parses the record afresh, so exactly one required key is missing at a time.
  for (const char* drop : {"components", "flags", "sharpness"}) {
    auto j = *json::parse(kStored);
    j.erase(drop);
    EXPECT_FALSE(Measurements::from_json(j)) << drop;
  }
  // The AI part is optional, unlike the keys above.
  auto no_ai = *json::parse(kStored);
  no_ai.erase("ai");
  EXPECT_TRUE(Measurements::from_json(no_ai));
  auto bad_status = *json::parse(kStored);
  bad_status["components"][0]["status"] = "done";
  EXPECT_FALSE(Measurements::from_json(bad_status));
  // Null is refused for this number, although kStored itself has a null composition subject that
  // parses.
  auto null_global = *json::parse(kStored);
  null_global["sharpness"]["global"] = nullptr;
  EXPECT_FALSE(Measurements::from_json(null_global));
}

TEST(LocalizeTest, MakesEveryTextAgain) {
  auto m = *Measurements::from_text(kStored);
  explain::localize(m);
  const auto& c = m.components;
  EXPECT_EQ(c[0].summary, "Slight motion blur");
  // The lines come from the stored numbers: focus_point [0.25, 0.5] gives 25% across and 50% down,
  // coverage 0.42 gives 42%, and motion_angle 45 reads as diagonal.
  EXPECT_EQ(c[0].details,
            (std::vector<std::string>{"Sharpest area around 25% across, 50% down",
                                      "42% of detailed areas are close to peak sharpness",
                                      "Edges are smeared diagonally \u2014 camera shake or subject motion",
                                      "The frame is sharp, but not on the face \u2014 focus likely missed"}));
  EXPECT_EQ(c[1].summary, "Well exposed");
  EXPECT_EQ(c[1].details[0], "Highlights clipped: 1.2%");
  // Sigma 2.25 is exact in binary, so formatting to one decimal meets a true tie and rounds to the
  // even digit, 2.2.
  EXPECT_EQ(c[2].details[0], "Estimated noise \u03c3 2.2 at preview resolution");
  // The tilt of -2.4 is shown without its sign. The tilted note has become the summary, so only
  // the thirds note remains in the details.
  EXPECT_EQ(c[3].summary, "Horizon appears tilted by 2.4\u00b0");
  EXPECT_EQ(c[3].details, (std::vector<std::string>{"Subject sits on a rule-of-thirds point"}));
  EXPECT_EQ(c[4].summary, "Face is sharp and well rendered");
  EXPECT_EQ(c[4].details,
            (std::vector<std::string>{"Face 1: 92 \u00b7 sharpness 80 \u00b7 quality 0.70 \u00b7 happy (90%)"}));
  // The eyes result stays unavailable: the fresh measured result does not match its status.
  EXPECT_EQ(c[5].summary, "Model not installed: Eye landmarks");
  // An unavailable component keeps its stored details; only its summary is worded again.
  EXPECT_EQ(c[5].details, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(c[6].summary, "Pleasing image");
  EXPECT_EQ(c[6].details, (std::vector<std::string>{"LAION aesthetic 6.0 / 10"}));

  // The second copy is parsed and localised under Indonesian. Scores must not depend on the
  // language, which the last check compares with the English copy.
  bfx_test::LanguageScope id(Lang::Indonesian);
  auto mi = *Measurements::from_text(kStored);
  explain::localize(mi);
  EXPECT_EQ(mi.components[0].summary, "Sedikit motion blur");
  EXPECT_EQ(mi.components[4].details[0], "Wajah 1: 92 \u00b7 ketajaman 80 \u00b7 kualitas 0.70 \u00b7 senang (90%)");
  EXPECT_EQ(mi.components[5].summary, "Model belum terpasang: Eye landmarks");
  EXPECT_EQ(mi.components[0].score, m.components[0].score);
}

TEST(LocalizeTest, PendingAndUnreadableAiPart) {
  auto m = *Measurements::from_text(kStored);
  // A string where an object is expected makes the AI part unreadable; localize has to cope with
  // it.
  m.ai = json::Json("not an object");
  // The waiting text follows from the status alone, and the stale detail must be cleared.
  m.components[4].status = ComponentStatus::Pending;
  m.components[4].details = {"x"};
  explain::localize(m);
  EXPECT_EQ(m.components[4].summary, "Waiting for AI analysis");
  EXPECT_TRUE(m.components[4].details.empty());
  EXPECT_EQ(m.components[6].summary, "old");  // measured AI result with no AI part keeps its text
}

}  // namespace
