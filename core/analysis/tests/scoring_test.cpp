/*
 * Checks the scoring of a photo from its component results, flags and weights, and the text forms
 * that scoring produces. Small helpers build component lists, which go into combine together with
 * flag bits and the weights that effective_weights picks from a preset or a custom set. The
 * resulting breakdown is compared number by number, then written to JSON and read back. Separate
 * tables check how stored caps and flag bits are worded in English and Indonesian. The language is
 * changed only through scope objects, so an English check has to run before such an object exists
 * or after it is gone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/analysis/breakdown.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core::analysis::scoring;
using bfx_core::i18n::Lang;
using bfx_core::json::Json;

namespace {

ComponentResult measured(Component c, float score) { return {c, ComponentStatus::Measured, score, "", {}, {}}; }
// Carries no score, so combine has only the status to go by when it decides whether the component
// is missing or left out.
ComponentResult with_status(Component c, ComponentStatus s) { return {c, s, std::nullopt, "", {}, {}}; }

// Sharpness, exposure, noise and composition measured; faces, eyes and aesthetic as given.
std::vector<ComponentResult> classic(ComponentStatus ai_status, float s = 80, float e = 70, float n = 90,
                                     float c = 60) {
  // The entries stand in component order, and later tests rely on that: index 6 is the aesthetic
  // entry they overwrite.
  return {measured(Component::Sharpness, s),
          measured(Component::Exposure, e),
          measured(Component::Noise, n),
          measured(Component::Composition, c),
          with_status(Component::Faces, ai_status),
          with_status(Component::Eyes, ai_status),
          with_status(Component::Aesthetic, ai_status)};
}

}  // namespace

TEST(PresetTest, NamesAndWeights) {
  EXPECT_EQ(Preset::parse("wildlife"), Preset::Wildlife);
  // Parsing matches the exact lowercase name and falls back to General for anything else,
  // including a stray space or an empty string.
  for (const char* text : {"Portrait", " portrait", "", "portraits"}) EXPECT_EQ(Preset::parse(text), Preset::General);
  // Reading from JSON is strict where parse is lenient: an unknown name is an error instead of
  // General.
  EXPECT_FALSE(Preset::from_json(Json("Portrait")));
  EXPECT_EQ(*Preset::from_json(Json("portrait")), Preset::Portrait);
  EXPECT_EQ(effective_weights(Preset::Street, std::nullopt),
            (Weights{0.16f, 0.15f, 0.04f, 0.24f, 0.08f, 0.05f, 0.28f}));
  const Weights custom{1, 0, 0, 0, 0, 0, 0};
  // A custom set replaces the preset's weights completely; nothing of Street is blended in.
  EXPECT_EQ(effective_weights(Preset::Street, custom), custom);
  for (std::size_t p = 0; p < kPresetNames.size(); ++p) {
    // The cast relies on kPresetNames listing the names in the order of the enum values.
    const Weights w = Preset(static_cast<Preset::Value>(p)).weights();
    float sum = 0;
    for (std::size_t c = 0; c < 7; ++c) sum += w.get(static_cast<Component>(c));
    EXPECT_NEAR(sum, 1.0f, 1e-6f) << kPresetNames[p];
  }
  EXPECT_FALSE(weights_valid(Weights{}));
  EXPECT_FALSE(weights_valid(Weights{1, -1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(weights_valid(Weights{1, std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 0}));
  // Negative zero compares equal to zero, so it passes although its sign bit is set.
  EXPECT_TRUE(weights_valid(Weights{1, -0.0f, 0, 0, 0, 0, 0}));
  // The stored settings and the window read these bytes: a key per
  // component in component order, each float in its shortest form.
  EXPECT_EQ(bfx_core::json::dump(Weights{0.16f, 0.15f, 0.04f, 0.24f, 0.08f, 0.05f, 0.28f}.to_json()),
            R"({"sharpness":0.16,"exposure":0.15,"noise":0.04,"composition":0.24,"faces":0.08,"eyes":0.05,)"
            R"("aesthetic":0.28})");
  auto no_eyes = Weights{}.to_json();
  // A missing key must be reported by name and not be read as a weight of zero.
  no_eyes.erase("eyes");
  EXPECT_EQ(Weights::from_json(no_eyes).error(), "missing field `eyes`");
}

TEST(CombineTest, WorkedExample) {
  // Portrait gives the four measured components 0.24, 0.14, 0.05 and 0.08, together 0.51. Each
  // effective weight is the weight divided by that sum, so sharpness gets 0.24 / 0.51 = 0.4706.
  // The total is (80 × 0.24 + 70 × 0.14 + 90 × 0.05 + 60 × 0.08) / 0.51 = 38.3 / 0.51 = 75.098.
  const auto b = combine(classic(ComponentStatus::Pending), 0, Preset::Portrait, Preset(Preset::Portrait).weights());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->preset, Preset::Portrait);
  // Must stop the test on failure, because the lines below index the first four entries.
  ASSERT_EQ(b->contributions.size(), 4u);
  EXPECT_NEAR(b->contributions[0].effective_weight, 0.4706f, 1e-4f);
  EXPECT_NEAR(b->contributions[1].effective_weight, 0.2745f, 1e-4f);
  EXPECT_NEAR(b->contributions[2].effective_weight, 0.0980f, 1e-4f);
  EXPECT_NEAR(b->contributions[3].effective_weight, 0.1569f, 1e-4f);
  EXPECT_EQ(b->contributions[0].weight, 0.24f);
  EXPECT_NEAR(b->total, 75.098f, 1e-3f);
  EXPECT_EQ(b->uncapped, b->total);
  EXPECT_EQ(b->missing, (std::vector{Component::Faces, Component::Eyes, Component::Aesthetic}));
  EXPECT_TRUE(b->caps.empty());
  // Confidence is the share of weight that was really measured: the pending faces, eyes and
  // aesthetic hold the other 0.49.
  EXPECT_NEAR(b->confidence, 0.51f, 1e-6f);

  // Same input with the severe blur bit set: the cap cuts 75.098 to 35, while the uncapped value
  // keeps the weighted mean.
  const auto blurred =
      combine(classic(ComponentStatus::Pending), 0x1, Preset::Portrait, Preset(Preset::Portrait).weights());
  EXPECT_EQ(blurred->total, 35.0f);
  EXPECT_EQ(blurred->uncapped, b->uncapped);
  EXPECT_EQ(blurred->caps, std::vector<std::string>{"severe_blur:35"});
}

TEST(CombineTest, CasesOfThePresetsAndCaps) {
  // One row of input and expected result. When scored is false, combine must return nothing and
  // the remaining expectations are not looked at.
  struct Case {
    const char* name;
    std::vector<ComponentResult> components;
    std::int64_t flags;
    Preset preset;
    std::optional<Weights> custom;
    bool scored;
    // A negative total, uncapped or confidence means that the row does not check that value.
    float total;
    float uncapped;
    float confidence;
    std::vector<std::string> caps;
  };
  auto only = [](Component c, float s) { return std::vector{measured(c, s)}; };
  std::vector<ComponentResult> portrait_na = classic(ComponentStatus::NotApplicable);
  // With aesthetic measured, the measured Portrait weights add up to 0.63 and only faces and eyes
  // differ between the two lists. Not applicable takes their weight out of the reckoning, so
  // confidence is 1; unavailable leaves it in, so confidence is 0.63.
  portrait_na[6] = measured(Component::Aesthetic, 50);
  std::vector<ComponentResult> portrait_unavailable = classic(ComponentStatus::Unavailable);
  portrait_unavailable[6] = measured(Component::Aesthetic, 50);
  // Caps apply in a fixed order, and one is recorded only if it lowers the total. Focus then eyes
  // takes 70 to 45 and then to 40, so both are listed; blur first takes 90 to 35, after which 45,
  // 40 and 55 change nothing. A score of exactly 35 records no blur cap. The eyes and exposure
  // caps are skipped when their component has weight zero. The limit of 100 cuts 120 in the total
  // but is not listed as a cap.
  const Case cases[] = {
      {"empty", {}, 0, Preset::General, {}, false, 0, 0, 0, {}},
      {"weightless faces and eyes",
       {measured(Component::Faces, 90), measured(Component::Eyes, 90)},
       0,
       Preset::Landscape,
       {},
       false,
       0,
       0,
       0,
       {}},
      {"not applicable keeps confidence", portrait_na, 0, Preset::Portrait, {}, true, -1, -1, 1.0f, {}},
      {"unavailable lowers confidence", portrait_unavailable, 0, Preset::Portrait, {}, true, -1, -1, 0.63f, {}},
      {"focus then eyes",
       only(Component::Sharpness, 70),
       0x4 | 0x80,
       Preset::Wedding,
       {},
       true,
       40,
       70,
       -1,
       {"focus_missed:45", "eyes_closed:40"}},
      {"eyes weight zero", only(Component::Sharpness, 70), 0x80, Preset::Landscape, {}, true, 70, 70, -1, {}},
      {"exposure weight zero",
       only(Component::Sharpness, 70),
       0x10,
       Preset::General,
       Weights{1, 0, 1, 1, 1, 1, 1},
       true,
       70,
       70,
       -1,
       {}},
      {"severe blur needs no weight",
       only(Component::Sharpness, 70),
       0x10 | 0x1,
       Preset::General,
       Weights{1, 0, 1, 1, 1, 1, 1},
       true,
       35,
       70,
       -1,
       {"severe_blur:35"}},
      {"exposure cap", only(Component::Sharpness, 70), 0x8, Preset::General, {}, true, 55, 70, -1, {"exposure:55"}},
      {"exactly at the cap", only(Component::Sharpness, 35), 0x1, Preset::General, {}, true, 35, 35, -1, {}},
      {"blur makes later caps pointless",
       only(Component::Sharpness, 90),
       0x1 | 0x4 | 0x80 | 0x8,
       Preset::General,
       {},
       true,
       35,
       90,
       -1,
       {"severe_blur:35"}},
      {"a damaged file is capped first",
       only(Component::Sharpness, 94),
       0x400 | 0x1,
       Preset::General,
       {},
       true,
       35,
       94,
       -1,
       {"damaged:35"}},
      {"above 100", only(Component::Sharpness, 120), 0, Preset::General, {}, true, 100, 120, -1, {}},
      {"sharpness only weights",
       classic(ComponentStatus::Pending),
       0,
       Preset::General,
       Weights{1, 0, 0, 0, 0, 0, 0},
       true,
       80,
       80,
       1.0f,
       {}},
  };
  for (const auto& c : cases) {
    const Weights w = effective_weights(c.preset, c.custom);
    const auto b = combine(c.components, c.flags, c.preset, w);
    ASSERT_EQ(b.has_value(), c.scored) << c.name;
    // Rows without a score end here, since b is empty and must not be dereferenced.
    if (!b) continue;
    if (c.total >= 0) {
      EXPECT_FLOAT_EQ(b->total, c.total) << c.name;
    }
    if (c.uncapped >= 0) {
      EXPECT_FLOAT_EQ(b->uncapped, c.uncapped) << c.name;
    }
    if (c.confidence >= 0) {
      EXPECT_NEAR(b->confidence, c.confidence, 1e-6f) << c.name;
    }
    EXPECT_EQ(b->caps, c.caps) << c.name;
  }
}

TEST(CombineTest, WeightsAreRelative) {
  const Weights base = Preset(Preset::Event).weights();
  Weights doubled = base, fifty = base;
  for (std::size_t i = 0; i < 7; ++i) {
    // Doubling a float changes only its exponent, so sums and quotients come out bit for bit the
    // same and the checks below can ask for equality. A factor of 50 rounds, which is why that
    // comparison uses a tolerance.
    doubled.at(static_cast<Component>(i)) *= 2.0f;
    fifty.at(static_cast<Component>(i)) *= 50.0f;
  }
  const auto components = classic(ComponentStatus::Unavailable);
  const auto a = combine(components, 0, Preset::Event, base);
  const auto b = combine(components, 0, Preset::Event, doubled);
  EXPECT_EQ(a->total, b->total);
  EXPECT_EQ(a->confidence, b->confidence);
  for (std::size_t i = 0; i < a->contributions.size(); ++i) {
    EXPECT_EQ(a->contributions[i].effective_weight, b->contributions[i].effective_weight);
  }
  const auto c = combine(components, 0, Preset::Event, fifty);
  EXPECT_NEAR(a->total, c->total, 1e-4f);
  EXPECT_NEAR(a->confidence, c->confidence, 1e-6f);

  // A NaN weight counts as zero, and duplicate entries count on their own.
  Weights nan = base;
  nan.noise = std::numeric_limits<float>::quiet_NaN();
  const auto d = combine(components, 0, Preset::Event, nan);
  // Four components are measured; the one whose weight is NaN drops out and three remain.
  EXPECT_EQ(d->contributions.size(), 3u);
  auto twice = components;
  twice.push_back(measured(Component::Sharpness, 10));
  // The second sharpness entry is neither merged with the first nor replaces it, so four
  // contributions become five.
  EXPECT_EQ(combine(twice, 0, Preset::Event, base)->contributions.size(), 5u);
}

TEST(BreakdownTest, JsonForm) {
  const auto b = combine(classic(ComponentStatus::Pending), 0x1, Preset::Portrait, Preset(Preset::Portrait).weights());
  const std::string text = b->to_text();
  // Pins key order and number format: a whole float keeps its ".0", and others use the shortest
  // digits that read back to the same value.
  EXPECT_TRUE(text.starts_with(
      R"({"preset":"portrait","total":35.0,"uncapped":75.098045,"contributions":[{"component":"sharpness","weight":0.24,"effectiveWeight":)"))
      << text;
  EXPECT_NE(text.find(R"("missing":["faces","eyes","aesthetic"],"caps":["severe_blur:35"],"confidence":0.51)"),
            std::string::npos)
      << text;
  // Equality after the round trip needs every float to survive the text form exactly.
  EXPECT_EQ(*ScoreBreakdown::from_text(text), *b);
  // Anything after the closing brace makes the whole text invalid. The cases below are refused for
  // a capitalised preset, an unknown component, a missing confidence, and a contribution without
  // effectiveWeight.
  EXPECT_FALSE(ScoreBreakdown::from_text(text + " x"));
  EXPECT_FALSE(ScoreBreakdown::from_text(
      R"({"preset":"Portrait","total":1,"uncapped":1,"contributions":[],"missing":[],"caps":[],"confidence":1})"));
  EXPECT_FALSE(ScoreBreakdown::from_text(
      R"({"preset":"general","total":1,"uncapped":1,"contributions":[],"missing":["hair"],"caps":[],"confidence":1})"));
  EXPECT_FALSE(ScoreBreakdown::from_text(
      R"({"preset":"general","total":1,"uncapped":1,"contributions":[],"missing":[],"caps":[]})"));
  EXPECT_FALSE(ScoreBreakdown::from_text(
      R"({"preset":"general","total":1,"uncapped":1,"contributions":[{"component":"noise","weight":1,"score":1}],"missing":[],"caps":[],"confidence":1})"));
}

TEST(CapTextTest, StoredCapsAndOlderSentences) {
  struct Case {
    const char* stored;
    const char* english;
    const char* indonesian;
  };
  // A stored cap is a code, a colon and a limit. The digits are shown as stored, so "+55" keeps
  // its plus sign. A full English sentence is also recognised and translated. Whatever does not
  // fit comes back unchanged in both languages: an unknown code, an empty or negative limit, or
  // 4294967296, which is one more than 32 unsigned bits can hold.
  const Case cases[] = {
      {"severe_blur:35", "Severe blur \u2014 capped at 35", "Sangat buram \u2014 skor maksimal 35"},
      {"focus_missed:45", "Focus missed the subject \u2014 capped at 45",
       "Fokus meleset dari subjek \u2014 skor maksimal 45"},
      {"eyes_closed:40", "Eyes closed \u2014 capped at 40", "Mata terpejam \u2014 skor maksimal 40"},
      {"exposure:55", "Exposure badly off \u2014 capped at 55", "Eksposur sangat meleset \u2014 skor maksimal 55"},
      {"damaged:35", "Damaged file: part of the picture is missing \u2014 capped at 35",
       "Berkas rusak: sebagian gambar hilang \u2014 skor maksimal 35"},
      {"exposure:+55", "Exposure badly off \u2014 capped at +55", "Eksposur sangat meleset \u2014 skor maksimal +55"},
      {"Eyes closed \u2014 capped at 40", "Eyes closed \u2014 capped at 40", "Mata terpejam \u2014 skor maksimal 40"},
      {"exposure:lots", "exposure:lots", "exposure:lots"},
      {"exposure:4294967296", "exposure:4294967296", "exposure:4294967296"},
      {"exposure:-5", "exposure:-5", "exposure:-5"},
      {"exposure:", "exposure:", "exposure:"},
      {"glare:50", "glare:50", "glare:50"},
      {"Glare \u2014 capped at 50", "Glare \u2014 capped at 50", "Glare \u2014 capped at 50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cap_text(c.stored), c.english) << c.stored;
    // Lives until the end of this pass of the loop, so the next row's English check runs in the
    // default language again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(cap_text(c.stored), c.indonesian) << c.stored;
  }
}

TEST(FlagsTest, Describe) {
  struct Case {
    std::int64_t bit;
    const char* english;
    const char* indonesian;
  };
  const Case cases[] = {
      {0x1, "Severe blur", "Sangat buram"},
      {0x2, "Motion blur / camera shake", "Motion blur / kamera goyang"},
      {0x4, "Focus missed the subject", "Fokus meleset dari subjek"},
      {0x8, "Underexposed", "Kurang eksposur"},
      {0x10, "Overexposed", "Kelebihan eksposur"},
      {0x20, "Heavy highlight clipping", "Banyak sorotan terpotong"},
      {0x40, "Severe noise", "Noise parah"},
      {0x80, "Eyes closed", "Mata terpejam"},
      {0x100, "Face not sharp", "Wajah tidak tajam"},
      {0x200, "Tilted horizon", "Cakrawala miring"},
      {0x400, "Damaged file: part of the picture is missing", "Berkas rusak: sebagian gambar hilang"},
  };
  std::vector<std::string> all_english, all_indonesian;
  std::int64_t all = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(flags::describe(c.bit), std::vector<std::string>{c.english});
    all_english.push_back(c.english);
    all |= c.bit;
    // Declared after the English check on purpose; from here to the end of the pass, descriptions
    // are Indonesian.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(flags::describe(c.bit), std::vector<std::string>{c.indonesian});
    all_indonesian.push_back(c.indonesian);
  }
  EXPECT_TRUE(flags::describe(0).empty());
  // Increasing bit order; bits above the table are skipped.
  EXPECT_EQ(flags::describe(all | 0x800 | (std::int64_t{1} << 40)), all_english);
  EXPECT_EQ(flags::describe(0x1 | 0x80 | 0x800), (std::vector<std::string>{"Severe blur", "Eyes closed"}));
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(flags::describe(all), all_indonesian);
}
