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

ComponentResult result(Component c, ComponentStatus s, std::optional<float> score = std::nullopt) {
  ComponentResult r;
  r.component = c;
  r.status = s;
  r.score = score;
  return r;
}

std::vector<ComponentResult> classic(float sharp, float expo, float noise, float comp) {
  return {result(Component::Sharpness, ComponentStatus::Measured, sharp),
          result(Component::Exposure, ComponentStatus::Measured, expo),
          result(Component::Noise, ComponentStatus::Measured, noise),
          result(Component::Composition, ComponentStatus::Measured, comp)};
}

TEST(CombineTest, Table) {
  const auto pending = [](std::vector<ComponentResult> v) {
    for (auto c : {Component::Faces, Component::Eyes, Component::Aesthetic})
      v.push_back(result(c, ComponentStatus::Pending));
    return v;
  };
  auto portrait_na = classic(80, 70, 90, 60);
  portrait_na.push_back(result(Component::Faces, ComponentStatus::NotApplicable));
  portrait_na.push_back(result(Component::Eyes, ComponentStatus::NotApplicable));
  portrait_na.push_back(result(Component::Aesthetic, ComponentStatus::Measured, 70));
  auto portrait_un = portrait_na;
  portrait_un[4].status = portrait_un[5].status = ComponentStatus::Unavailable;
  Weights sharp_only{1, 0, 0, 0, 0, 0, 0};
  Weights no_exposure = Preset(Preset::General).weights();
  no_exposure.exposure = 0;
  Weights doubled = Preset(Preset::Portrait).weights();
  for (std::size_t i = 0; i < 7; ++i) doubled.at(static_cast<Component>(i)) *= 2;

  struct Case {
    const char* name;
    std::vector<ComponentResult> results;
    std::int64_t flags;
    Weights weights;
    std::optional<float> total;
    float uncapped;
    std::vector<std::string> caps;
    float confidence;
    std::size_t missing;
  };
  const Case cases[] = {
      {"worked example",
       pending(classic(80, 70, 90, 60)),
       0,
       Preset(Preset::Portrait).weights(),
       75.098f,
       75.098f,
       {},
       0.51f,
       3},
      {"severe blur",
       pending(classic(80, 70, 90, 60)),
       0x1,
       Preset(Preset::Portrait).weights(),
       35,
       75.098f,
       {"severe_blur:35"},
       0.51f,
       3},
      {"not applicable keeps confidence",
       portrait_na,
       0,
       Preset(Preset::Portrait).weights(),
       std::nullopt,
       0,
       {},
       1.0f,
       0},
      {"unavailable lowers it", portrait_un, 0, Preset(Preset::Portrait).weights(), std::nullopt, 0, {}, 0.63f, 2},
      {"focus then eyes",
       classic(70, 70, 70, 70),
       0x4 | 0x80,
       Preset(Preset::Wedding).weights(),
       40,
       70,
       {"focus_missed:45", "eyes_closed:40"},
       0.5f,
       0},
      {"no eyes cap without eyes weight",
       classic(70, 70, 70, 70),
       0x80,
       Preset(Preset::Landscape).weights(),
       70,
       70,
       {},
       0.78f / 1.0f,
       0},
      {"no exposure cap without its weight", classic(70, 70, 70, 70), 0x10, no_exposure, 70, 70, {}, 0.46f / 0.8f, 0},
      {"blur cap needs no weight",
       classic(70, 70, 70, 70),
       0x10 | 0x1,
       no_exposure,
       35,
       70,
       {"severe_blur:35"},
       0.46f / 0.8f,
       0},
      {"exactly at the cap", classic(35, 35, 35, 35), 0x1, Preset(Preset::General).weights(), 35, 35, {}, 0.66f, 0},
      {"above 100", {result(Component::Sharpness, ComponentStatus::Measured, 120)}, 0, sharp_only, 100, 120, {}, 1, 0},
      {"weights that sum to 2", pending(classic(80, 70, 90, 60)), 0, doubled, 75.098f, 75.098f, {}, 0.51f, 3},
  };
  for (const auto& c : cases) {
    auto b = combine(c.results, c.flags, Preset::Portrait, c.weights);
    ASSERT_TRUE(b) << c.name;
    if (c.total) {
      EXPECT_NEAR(b->total, *c.total, 1e-3) << c.name;
      EXPECT_NEAR(b->uncapped, c.uncapped, 1e-3) << c.name;
    }
    EXPECT_EQ(b->caps, c.caps) << c.name;
    EXPECT_NEAR(b->confidence, c.confidence, 1e-5) << c.name;
    EXPECT_EQ(b->missing.size(), c.missing) << c.name;
  }
  EXPECT_FALSE(combine({}, 0, Preset::General, Preset(Preset::General).weights()));
  const std::vector<ComponentResult> faces_only = {result(Component::Faces, ComponentStatus::Measured, 80),
                                                   result(Component::Eyes, ComponentStatus::Measured, 90)};
  EXPECT_FALSE(combine(faces_only, 0, Preset::Landscape, Preset(Preset::Landscape).weights()));
}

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
  EXPECT_EQ(m->composition.notes, (std::vector<Note>{Note::Tilted, Note::Thirds}));
  const std::string text = m->to_text();
  auto again = Measurements::from_text(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_text(), text);
  EXPECT_NE(text.find(R"("coverage":0.42)"), std::string::npos);
  const std::string value = json::dump(m->to_value());
  EXPECT_NE(value.find(R"("coverage":0.41999998688697815)"), std::string::npos) << value;
  EXPECT_EQ(value.substr(0, 7), R"({"ai":{)");

  for (const char* drop : {"components", "flags", "sharpness"}) {
    auto j = *json::parse(kStored);
    j.erase(drop);
    EXPECT_FALSE(Measurements::from_json(j)) << drop;
  }
  auto no_ai = *json::parse(kStored);
  no_ai.erase("ai");
  EXPECT_TRUE(Measurements::from_json(no_ai));
  auto bad_status = *json::parse(kStored);
  bad_status["components"][0]["status"] = "done";
  EXPECT_FALSE(Measurements::from_json(bad_status));
  auto null_global = *json::parse(kStored);
  null_global["sharpness"]["global"] = nullptr;
  EXPECT_FALSE(Measurements::from_json(null_global));
}

TEST(LocalizeTest, MakesEveryTextAgain) {
  auto m = *Measurements::from_text(kStored);
  explain::localize(m);
  const auto& c = m.components;
  EXPECT_EQ(c[0].summary, "Slight motion blur");
  EXPECT_EQ(c[0].details,
            (std::vector<std::string>{"Sharpest area around 25% across, 50% down",
                                      "42% of detailed areas are close to peak sharpness",
                                      "Edges are smeared diagonally \u2014 camera shake or subject motion",
                                      "The frame is sharp, but not on the face \u2014 focus likely missed"}));
  EXPECT_EQ(c[1].summary, "Well exposed");
  EXPECT_EQ(c[1].details[0], "Highlights clipped: 1.2%");
  EXPECT_EQ(c[2].details[0], "Estimated noise \u03c3 2.2 at preview resolution");
  EXPECT_EQ(c[3].summary, "Horizon appears tilted by 2.4\u00b0");
  EXPECT_EQ(c[3].details, (std::vector<std::string>{"Subject sits on a rule-of-thirds point"}));
  EXPECT_EQ(c[4].summary, "Face is sharp and well rendered");
  EXPECT_EQ(c[4].details,
            (std::vector<std::string>{"Face 1: 92 \u00b7 sharpness 80 \u00b7 quality 0.70 \u00b7 happy (90%)"}));
  // The eyes result stays unavailable: the fresh measured result does not match its status.
  EXPECT_EQ(c[5].summary, "Model not installed: Eye landmarks");
  EXPECT_EQ(c[5].details, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(c[6].summary, "Pleasing image");
  EXPECT_EQ(c[6].details, (std::vector<std::string>{"LAION aesthetic 6.0 / 10"}));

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
  m.ai = json::Json("not an object");
  m.components[4].status = ComponentStatus::Pending;
  m.components[4].details = {"x"};
  explain::localize(m);
  EXPECT_EQ(m.components[4].summary, "Waiting for AI analysis");
  EXPECT_TRUE(m.components[4].details.empty());
  EXPECT_EQ(m.components[6].summary, "old");  // measured AI result with no AI part keeps its text
}

}  // namespace
