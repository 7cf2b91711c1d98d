/*
 * Checks the English and Indonesian texts made from measurements, and the scores and statuses of
 * the AI components they accompany. Measurements are built by hand, so each threshold and wording
 * can be reached without analysing a picture. The first tests cover the texts of single
 * components, the next ones the assessment of faces, eyes and aesthetics. The last ones put
 * outdated texts into stored measurements and have them localized, which must replace wording
 * while leaving the measured values alone. The language is shared state: it is switched by a scope
 * object, and code outside such a scope expects English.
 */
#include "core/analysis/explain.hpp"

#include <gtest/gtest.h>

#include "core/analysis/ai.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core::analysis;
using bfx_core::i18n::Lang;
using scoring::Component;
using scoring::ComponentResult;
using scoring::ComponentStatus;
using scoring::Unavailable;
using Strings = std::vector<std::string>;

namespace {

// Coverage is fixed at 0.5, which is why the sharpness tests below expect the same "50% of
// detailed areas" line whatever the other arguments are.
SharpnessSummary summary(float informative, float score, float anisotropy, std::optional<float> angle = std::nullopt) {
  SharpnessSummary s;
  s.informative = informative;
  s.score = score;
  s.anisotropy = anisotropy;
  s.motion_angle = angle;
  s.coverage = 0.5f;
  return s;
}

// The text in English and in Indonesian.
template <class F>
std::pair<explain::Text, explain::Text> both(F make) {
  // The first text must be made before the scope below exists, as it takes whatever language is in
  // force on entry. The second is made inside the return expression, while the scope is still
  // alive. Callers must therefore not hold an Indonesian scope of their own.
  explain::Text en = make();
  bfx_test::LanguageScope id(Lang::Indonesian);
  return {std::move(en), make()};
}

}  // namespace

TEST(ExplainTest, Sharpness) {
  struct Case {
    SharpnessSummary s;
    std::int64_t flags;
    const char* english;
    const char* indonesian;
    std::optional<std::string> motion_line;
  };
  const std::string horizontal = "Edges are smeared horizontally \u2014 camera shake or subject motion";
  // The first case scores 90 yet reports too little detail, so a low informative value outranks
  // the score. An anisotropy of 0.4 turns "Slightly soft" at 50 into "Slight motion blur", and
  // "Blurry or out of focus" at 30 into "Motion blur". The case with blur but no angle gets the
  // horizontal line.
  const Case cases[] = {
      {summary(0.01f, 90, 0), 0, "Too little detail to judge focus", "Detail terlalu sedikit untuk menilai fokus", {}},
      {summary(0.5f, 85, 0), 0, "Crisp focus on the subject", "Fokus tajam pada subjek", {}},
      {summary(0.5f, 65, 0), 0, "Good sharpness", "Ketajaman baik", {}},
      {summary(0.5f, 50, 0), 0, "Slightly soft", "Sedikit kurang tajam", {}},
      {summary(0.5f, 50, 0.4f), 0, "Slight motion blur", "Sedikit motion blur", horizontal},
      {summary(0.5f, 30, 0), 0, "Blurry or out of focus", "Buram atau tidak fokus", {}},
      {summary(0.5f, 30, 0.4f, 90.0f), 0, "Motion blur", "Motion blur",
       "Edges are smeared vertically \u2014 camera shake or subject motion"},
      {summary(0.5f, 30, 0.4f, 45.0f), 0, "Motion blur", "Motion blur",
       "Edges are smeared diagonally \u2014 camera shake or subject motion"},
      // Anisotropy matters only below a score of 75.
      {summary(0.5f, 80, 0.9f), 0, "Crisp focus on the subject", "Fokus tajam pada subjek", {}},
  };
  for (const auto& c : cases) {
    auto [en, id] = both([&] { return explain::sharpness(c.s, c.flags); });
    EXPECT_EQ(en.summary, c.english);
    EXPECT_EQ(id.summary, c.indonesian);
    Strings expected{"50% of detailed areas are close to peak sharpness"};
    if (c.motion_line) expected.push_back(*c.motion_line);
    EXPECT_EQ(en.details, expected) << c.english;
    // Compares the first line only; the Indonesian motion lines have a test of their own further
    // down.
    EXPECT_EQ(id.details.front(), "50% area berdetail mendekati ketajaman puncak");
  }
  SharpnessSummary s = summary(0.5f, 90, 0);
  s.focus_point = std::pair{0.5f, 0.254f};
  // Fixes the order of the details: focus point, coverage, then the line about the face. The table
  // above passes flags of 0 and gets no face line. The fraction 0.254 is shown as 25%.
  auto [en, id] = both([&] { return explain::sharpness(s, 0x4); });
  EXPECT_EQ(en.details,
            (Strings{"Sharpest area around 50% across, 25% down", "50% of detailed areas are close to peak sharpness",
                     "The frame is sharp, but not on the face \u2014 focus likely missed"}));
  EXPECT_EQ(id.details, (Strings{"Area paling tajam sekitar 50% dari kiri, 25% dari atas",
                                 "50% area berdetail mendekati ketajaman puncak",
                                 "Foto ini tajam, tetapi tidak pada wajah \u2014 fokus kemungkinan meleset"}));
}

TEST(ExplainTest, ExposureNoiseAndComposition) {
  ExposureReport r;
  r.key = ToneKey::Normal;
  r.score = 80.0f;
  // Clipping is shown with one decimal, so 0.015 becomes 1.5%, while the tonal range is shown as a
  // whole percentage.
  r.highlight_clip = 0.015f;
  r.shadow_clip = 0.0f;
  r.range_use = 0.5f;
  auto [en, id] = both([&] { return explain::exposure(r); });
  EXPECT_EQ(en.summary, "Well exposed");
  EXPECT_EQ(en.details, (Strings{"Highlights clipped: 1.5%", "Shadows clipped: 0.0%", "Tonal range used: 50%"}));
  EXPECT_EQ(id.summary, "Eksposur tepat");
  EXPECT_EQ(id.details,
            (Strings{"Sorotan terpotong: 1.5%", "Bayangan terpotong: 0.0%", "Rentang tonal yang terpakai: 50%"}));
  // Together with the 80.0 above this pins the boundary: 80 still counts as well exposed, 79.9
  // does not.
  r.score = 79.9f;
  EXPECT_EQ(explain::exposure(r).summary, "Acceptable exposure");
  struct Key {
    ToneKey key;
    const char* english;
    const char* indonesian;
  };
  for (const Key k : {Key{ToneKey::LowKey, "Low-key \u2014 dark by design, highlights intact",
                          "Low-key \u2014 sengaja gelap, sorotan tetap terjaga"},
                      Key{ToneKey::HighKey, "High-key \u2014 bright by design, shadows intact",
                          "High-key \u2014 sengaja terang, bayangan tetap terjaga"},
                      Key{ToneKey::Underexposed, "Underexposed \u2014 no real highlights",
                          "Kurang eksposur \u2014 tidak ada sorotan yang nyata"},
                      Key{ToneKey::Overexposed, "Overexposed", "Kelebihan eksposur"}}) {
    // The score stays at 79.9 from above, so the four different summaries here follow from the key
    // alone.
    r.key = k.key;
    auto [e, i] = both([&] { return explain::exposure(r); });
    EXPECT_EQ(e.summary, k.english);
    EXPECT_EQ(i.summary, k.indonesian);
    EXPECT_EQ(e.details.size(), 3u);
  }

  // 75 and 45 are the lowest scores of their bands, and 44.9 already falls into the next one down.
  for (auto [score, english, indonesian] :
       {std::tuple{75.0f, "Clean", "Bersih"}, std::tuple{45.0f, "Visible noise", "Noise terlihat"},
        std::tuple{44.9f, "Heavy noise", "Noise berat"}}) {
    auto [e, i] = both([&] { return explain::noise(NoiseSummary{1.25f, score}); });
    EXPECT_EQ(e.summary, english);
    EXPECT_EQ(i.summary, indonesian);
    // 1.25 is exact in binary, so it is a true tie and goes to the even digit, 1.2 and not 1.3.
    EXPECT_EQ(e.details, Strings{"Estimated noise \u03c3 1.2 at preview resolution"});
    EXPECT_EQ(i.details, Strings{"Perkiraan noise \u03c3 1.2 pada resolusi pratinjau"});
  }

  CompositionReport c;
  EXPECT_EQ(explain::composition(c).summary, "Balanced framing");
  EXPECT_TRUE(explain::composition(c).details.empty());
  // One note becomes the summary and the other the only detail line, so no text appears twice.
  c.notes = {Note::Tilted, Note::Thirds};
  // The texts show the size of the tilt without its sign, so -2.4 reads as 2.4°.
  c.horizon_tilt = -2.4f;
  auto [ce, ci] = both([&] { return explain::composition(c); });
  EXPECT_EQ(ce.summary, "Horizon appears tilted by 2.4\u00b0");
  EXPECT_EQ(ce.details, Strings{"Subject sits on a rule-of-thirds point"});
  EXPECT_EQ(ci.summary, "Cakrawala tampak miring 2.4\u00b0");
  EXPECT_EQ(ci.details, Strings{"Subjek berada di titik sepertiga (rule of thirds)"});
  // A tilt note without a measured angle still gives a full sentence, with 0.0° in it.
  EXPECT_EQ(explain::note(Note::Tilted, std::nullopt), "Horizon appears tilted by 0.0\u00b0");
  EXPECT_EQ(explain::fixed(0.5f, 0), "0");  // ties to even, as printf does
  EXPECT_EQ(explain::fixed(2.25f, 1), "2.2");
}

TEST(ExplainTest, NoteTexts) {
  struct Case {
    Note note;
    const char* english;
    const char* indonesian;
  };
  const Case cases[] = {
      {Note::Thirds, "Subject sits on a rule-of-thirds point", "Subjek berada di titik sepertiga (rule of thirds)"},
      {Note::Centred, "Centred composition", "Komposisi di tengah"},
      {Note::Unplaced, "Subject placement is neither centred nor on a third",
       "Subjek tidak berada di tengah maupun di garis sepertiga"},
      {Note::Separated, "Subject is well separated from the background", "Subjek terpisah jelas dari latar belakang"},
      {Note::EdgeWeight, "A lot of visual weight touches the frame edge", "Banyak bobot visual menyentuh tepi bingkai"},
      {Note::Tilted, "Horizon appears tilted by 2.4\u00b0", "Cakrawala tampak miring 2.4\u00b0"},
  };
  for (const auto& c : cases) {
    // The angle is passed with every note, but appears only in the text for the tilt.
    EXPECT_EQ(explain::note(c.note, -2.4f), c.english);
    // The scope ends with each pass of the loop, so the English check of the next case runs in
    // English again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(explain::note(c.note, -2.4f), c.indonesian);
  }
}

TEST(ExplainTest, MotionLinesInIndonesian) {
  struct Case {
    std::optional<float> angle;
    const char* line;
  };
  // A missing angle gives the same line as 0°. The angle loses its fraction before it is compared,
  // so 90.7 still counts as vertical.
  const Case cases[] = {
      {0.0f, "Tepi tampak terseret secara horizontal \u2014 kamera goyang atau subjek bergerak"},
      {std::nullopt, "Tepi tampak terseret secara horizontal \u2014 kamera goyang atau subjek bergerak"},
      {90.0f, "Tepi tampak terseret secara vertikal \u2014 kamera goyang atau subjek bergerak"},
      {90.7f, "Tepi tampak terseret secara vertikal \u2014 kamera goyang atau subjek bergerak"},  // truncated to 90
      {45.0f, "Tepi tampak terseret secara diagonal \u2014 kamera goyang atau subjek bergerak"},
  };
  bfx_test::LanguageScope id(Lang::Indonesian);
  for (const auto& c : cases) {
    const auto text = explain::sharpness(summary(0.5f, 30, 0.4f, c.angle), 0);
    EXPECT_EQ(text.summary, "Motion blur");
    EXPECT_EQ(text.details, (Strings{"50% area berdetail mendekati ketajaman puncak", c.line}));
  }
}

TEST(AssessTest, Faces) {
  auto face = [](float x, float y, float w, float h, std::optional<float> sharpness, std::optional<float> quality) {
    ai::FaceMeasurement f;
    f.face.bbox = {x, y, w, h};
    f.sharpness = sharpness;
    f.face.quality = quality;
    f.significant = true;
    return f;
  };
  // With no faces there is no score at all, rather than a score of 0, and the eyes repeat the
  // summary of the faces.
  const auto none = ai::assess_faces({});
  EXPECT_EQ(none.faces.status, ComponentStatus::NotApplicable);
  EXPECT_EQ(none.faces.summary, "No faces detected");
  EXPECT_EQ(none.eyes.summary, "No faces detected");
  EXPECT_FALSE(none.faces.score);

  auto small = face(0.4f, 0.4f, 0.02f, 0.03f, 50.0f, std::nullopt);
  // This face has a measured sharpness, yet it is reported as background once it is not marked
  // significant.
  small.significant = false;
  EXPECT_EQ(ai::assess_faces({small}).faces.summary, "Only small background faces");

  const auto one = ai::assess_faces({face(0.3f, 0.3f, 0.2f, 0.2f, 80.0f, 0.7f)});
  // Quality raises the result above the plain sharpness: 80 with a quality of 0.70 gives 92,
  // whereas a face with sharpness 80 and no quality scores 80 in the last test.
  EXPECT_FLOAT_EQ(*one.faces.score, 92.0f);
  EXPECT_EQ(one.faces.summary, "Face is sharp and well rendered");
  EXPECT_EQ(one.faces.details, Strings{"Face 1: 92 \u00b7 sharpness 80 \u00b7 quality 0.70"});
  EXPECT_EQ(one.face_sharpness, 80.0f);
  // No eye observations at all: the eye model is missing.
  EXPECT_EQ(one.eyes.status, ComponentStatus::Unavailable);
  EXPECT_EQ(one.eyes.reason, Unavailable(Unavailable::Code::EyeModelMissing));
  EXPECT_EQ(one.eyes.summary, "Eye model not installed");

  // The box starts at 0.005, almost on the left edge of the frame. That costs 15 points against
  // the same face further in, 92 - 15 = 77, and adds a remark to its line.
  const auto cut = ai::assess_faces({face(0.005f, 0.3f, 0.2f, 0.2f, 80.0f, 0.7f)});
  EXPECT_FLOAT_EQ(*cut.faces.score, 77.0f);
  EXPECT_EQ(cut.faces.details,
            Strings{"Face 1: 77 \u00b7 sharpness 80 \u00b7 quality 0.70 \u00b7 cut by the frame edge"});
  // With neither sharpness nor quality measured, a face still gets a score, 60.
  EXPECT_FLOAT_EQ(*ai::assess_faces({face(0.3f, 0.3f, 0.2f, 0.2f, std::nullopt, std::nullopt)}).faces.score, 60.0f);

  const auto pair = ai::assess_faces(
      {face(0.1f, 0.1f, 0.2f, 0.2f, 90.0f, std::nullopt), face(0.5f, 0.5f, 0.2f, 0.2f, 20.0f, std::nullopt)});
  // The softer face sets this value, although the summary rests on the average of 55.
  EXPECT_EQ(pair.face_sharpness, 20.0f);
  EXPECT_EQ(pair.faces.summary, "Faces are acceptable");  // (90 + 20) / 2 = 55

  auto sad = face(0.3f, 0.3f, 0.2f, 0.2f, 80.0f, std::nullopt);
  sad.face.expression = ai::ExpressionObservation{"sad", 0.8f};
  const auto unhappy = ai::assess_faces({sad});
  // The expression takes 10 points off the sharpness of 80. Its confidence of 0.8 is printed as a
  // percentage.
  EXPECT_FLOAT_EQ(*unhappy.faces.score, 70.0f);
  EXPECT_EQ(unhappy.faces.details, Strings{"Face 1: 70 \u00b7 sharpness 80 \u00b7 sad (80%)"});
  bfx_test::LanguageScope id(Lang::Indonesian);
  // The observation keeps the English label "sad"; the translation happens when the text is made.
  EXPECT_EQ(ai::assess_faces({sad}).faces.details, Strings{"Wajah 1: 70 \u00b7 ketajaman 80 \u00b7 sedih (80%)"});
  EXPECT_EQ(ai::assess_faces({sad}).faces.summary, "Wajah cukup baik");
}

TEST(AssessTest, Eyes) {
  auto with_eyes = [](std::optional<ai::EyeState> state) {
    ai::FaceMeasurement f;
    f.face.bbox = {0.3f, 0.3f, 0.2f, 0.2f};
    f.significant = true;
    // Every state gets the same openness of 0.25, so the words and scores checked below must come
    // from the state and not from the number. Without a state the face has no eye observation at
    // all.
    if (state) f.face.eyes = ai::EyeObservation{0.25f, 0.25f, 0.25f, 0.9f, *state};
    return f;
  };
  using ai::EyeState;
  const auto unknown = ai::assess_faces({with_eyes(EyeState::Unknown)});
  // Eyes that were looked at but could not be judged are not applicable. This differs from faces
  // without any eye observation, which the test above reports as a missing model.
  EXPECT_EQ(unknown.eyes.status, ComponentStatus::NotApplicable);
  EXPECT_EQ(unknown.eyes.summary, "Eyes could not be assessed (pose or size)");

  // The fourth face has no eye observation and is left out of the count, the score and the
  // details, hence "of 3". Closed and partial both count as blinking or squinting, which makes 2.
  const auto three = ai::assess_faces(
      {with_eyes(EyeState::Closed), with_eyes(EyeState::Partial), with_eyes(EyeState::Open), with_eyes(std::nullopt)});
  EXPECT_FLOAT_EQ(*three.eyes.score, 50.0f);
  EXPECT_EQ(three.eyes.summary, "2 of 3 people blinking or squinting");
  EXPECT_TRUE(three.eyes_closed);
  EXPECT_EQ(three.eyes.details, (Strings{"face 1: openness 0.25 (closed)", "face 2: openness 0.25 (partial)",
                                         "face 3: openness 0.25 (open)"}));

  const auto half = ai::assess_faces({with_eyes(EyeState::Partial)});
  EXPECT_EQ(half.eyes.summary, "Eyes half closed");
  EXPECT_FLOAT_EQ(*half.eyes.score, 50.0f);
  // A half closed eye lowers the score but does not set the closed flag; above, one closed face
  // among three was enough to set it.
  EXPECT_FALSE(half.eyes_closed);
  EXPECT_EQ(ai::assess_faces({with_eyes(EyeState::Open), with_eyes(EyeState::Open)}).eyes.summary,
            "Everyone's eyes are open (2)");
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(ai::assess_faces({with_eyes(EyeState::Open), with_eyes(EyeState::Open)}).eyes.summary,
            "Mata semua orang terbuka (2)");
  EXPECT_EQ(ai::assess_faces({with_eyes(EyeState::Closed)}).eyes.details,
            Strings{"wajah 1: keterbukaan 0.25 (terpejam)"});
}

TEST(AssessTest, Aesthetic) {
  const auto plain = ai::assess_aesthetic(ai::AestheticResult{6.0f, {}});
  EXPECT_NEAR(*plain.score, 55.0f, 1e-4f);
  EXPECT_EQ(plain.summary, "Pleasing image");
  EXPECT_EQ(plain.details, Strings{"LAION aesthetic 6.0 / 10"});
  // The prompts end in one dot, two dots or none. The details drop the dots and put the prompts in
  // curly quotes, so each pair reads the same however it was written.
  const auto rated = ai::assess_aesthetic(
      ai::AestheticResult{7.5f, {{"a sharp photo.", "a blurry photo..", 0.9f}, {"good", "bad", 0.7f}}});
  EXPECT_NEAR(*rated.score, 70.0f + 24.0f, 1e-4f);
  EXPECT_EQ(rated.summary, "Strong visual appeal");
  EXPECT_EQ(rated.details,
            (Strings{"LAION aesthetic 7.5 / 10", "\u201ca sharp photo\u201d vs \u201ca blurry photo\u201d: 90%",
                     "\u201cgood\u201d vs \u201cbad\u201d: 70%"}));
  EXPECT_EQ(ai::assess_aesthetic(ai::AestheticResult{3.0f, {}}).summary, "Weak visual appeal");
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(ai::assess_aesthetic(ai::AestheticResult{6.0f, {}}).details, Strings{"Estetika LAION 6.0 / 10"});
}

namespace {

ComponentResult stored(Component c, ComponentStatus s, std::string summary, Strings details = {},
                       std::optional<Unavailable> reason = std::nullopt, std::optional<float> score = std::nullopt) {
  // The score comes third in the result but last among the parameters, where it can be left out
  // together with the reason.
  return ComponentResult{c, s, score, std::move(summary), std::move(details), std::move(reason)};
}

Measurements stored_measurements() {
  Measurements m;
  m.sharpness = summary(0.5f, 85.0f, 0.0f);
  m.exposure.key = ToneKey::Overexposed;
  m.noise = {6.0f, 10.0f};
  // The order matters, as the tests below address components by index: 0 to 3 are measured from
  // the picture, 4 to 6 come from AI. Texts such as "old" and "stale" match no real wording, so a
  // text that was not made again shows up at once. The eyes carry an old sentence without a
  // reason, the aesthetic result a reason with a meaningless summary.
  m.components = {
      stored(Component::Sharpness, ComponentStatus::Measured, "old", {"old"}, {}, 85.0f),
      stored(Component::Exposure, ComponentStatus::Measured, "old", {}, {}, 0.0f),
      stored(Component::Noise, ComponentStatus::Measured, "old", {}, {}, 10.0f),
      stored(Component::Composition, ComponentStatus::Measured, "old", {"old"}, {}, 65.0f),
      stored(Component::Faces, ComponentStatus::Pending, "Menunggu analisis AI", {"stale"}),
      stored(Component::Eyes, ComponentStatus::Unavailable, "model not installed: Eyes", {"kept"}),
      stored(Component::Aesthetic, ComponentStatus::Unavailable, "t", {"kept"}, Unavailable::failed("x")),
  };
  return m;
}

}  // namespace

TEST(LocalizeTest, StoredTextsAreMadeAgain) {
  Measurements m = stored_measurements();
  explain::localize(m);
  EXPECT_EQ(m.components[0].summary, "Crisp focus on the subject");
  EXPECT_EQ(m.components[1].summary, "Overexposed");
  EXPECT_EQ(m.components[2].summary, "Heavy noise");
  EXPECT_EQ(m.components[3].summary, "Balanced framing");
  // The stored detail "old" has to go, since a composition report without notes has no details.
  EXPECT_TRUE(m.components[3].details.empty());
  EXPECT_EQ(m.components[4].summary, "Waiting for AI analysis");
  // A pending result loses its stored details, whereas the two unavailable results below keep
  // theirs.
  EXPECT_TRUE(m.components[4].details.empty());
  EXPECT_EQ(m.components[5].summary, "Model not installed: Eyes");
  EXPECT_EQ(m.components[5].details, Strings{"kept"});
  EXPECT_FALSE(m.components[5].reason);  // the recognised reason is not stored
  // The text comes from the reason and not from the stored summary "t". In English it is the bare
  // message; in Indonesian, further down, it gets an introduction.
  EXPECT_EQ(m.components[6].summary, "x");
  EXPECT_EQ(m.components[6].details, Strings{"kept"});

  Measurements in_indonesian = stored_measurements();
  {
    // The block ends the scope before the rest of the test, where the last call to localize
    // expects English again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    explain::localize(in_indonesian);
  }
  EXPECT_EQ(in_indonesian.components[4].summary, "Menunggu analisis AI");
  EXPECT_EQ(in_indonesian.components[5].summary, "Model belum terpasang: Eyes");
  EXPECT_EQ(in_indonesian.components[6].summary, "Analisis AI gagal: x");
  EXPECT_EQ(in_indonesian.components[2].summary, "Noise berat");
  for (std::size_t i = 0; i < m.components.size(); ++i) {
    EXPECT_EQ(in_indonesian.components[i].score, m.components[i].score);
    EXPECT_EQ(in_indonesian.components[i].status, m.components[i].status);
    EXPECT_EQ(in_indonesian.components[i].reason, m.components[i].reason);
  }
  // Nothing but the texts changes.
  Measurements reference = stored_measurements();
  // With the components swapped for fresh ones, the comparison covers everything else in the
  // measurements. It must follow the checks above, because it overwrites the texts they read.
  m.components = reference.components;
  EXPECT_EQ(m, reference);

  // An unrecognised old sentence stays as it was.
  Measurements odd = stored_measurements();
  odd.components[5].summary = "Something the old build said";
  explain::localize(odd);
  EXPECT_EQ(odd.components[5].summary, "Something the old build said");
}

TEST(LocalizeTest, AiResultsFollowTheStoredAiPart) {
  ai::FaceMeasurement face;
  face.face.bbox = {0.3f, 0.3f, 0.2f, 0.2f};
  face.sharpness = 80.0f;
  face.face.eyes = ai::EyeObservation{0.3f, 0.3f, 0.3f, 0.9f, ai::EyeState::Open};
  face.significant = true;
  ai::AiMeasurements part{std::vector{face}, ai::AestheticResult{6.0f, {}}};

  Measurements m = stored_measurements();
  // The AI part is stored as a JSON value, so localize has to read the faces and the aesthetic
  // result back before it can word them again.
  m.ai = part.to_value();
  // The stored texts are Indonesian and the language in force is English, so text that was merely
  // kept would fail the checks below.
  m.components[4] = stored(Component::Faces, ComponentStatus::Measured, "Wajah tajam", {"x"}, {}, 80.0f);
  m.components[5] = stored(Component::Eyes, ComponentStatus::Measured, "Mata terbuka", {"x"}, {}, 100.0f);
  m.components[6] = stored(Component::Aesthetic, ComponentStatus::Measured, "Gambar", {}, {}, 55.0f);
  explain::localize(m);
  EXPECT_EQ(m.components[4].summary, "Face is sharp and well rendered");
  EXPECT_EQ(m.components[4].details, Strings{"Face 1: 80 \u00b7 sharpness 80"});
  EXPECT_EQ(m.components[5].summary, "Eyes open");
  EXPECT_EQ(m.components[6].summary, "Pleasing image");
  EXPECT_EQ(m.components[4].score, 80.0f);

  // AI turned off later: the unavailable results keep their texts although faces are stored.
  Measurements off = stored_measurements();
  off.ai = part.to_value();
  for (std::size_t i = 4; i < 7; ++i) {
    // The cast relies on the enum having the same order as the components, with faces, eyes and
    // aesthetic at 4 to 6.
    off.components[i] = stored(static_cast<Component>(i), ComponentStatus::Unavailable, "old", {},
                               Unavailable(Unavailable::Code::AiOff));
  }
  explain::localize(off);
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(off.components[i].summary, "AI analysis is turned off in Settings");

  // No AI part: measured AI results keep their stored texts; an unreadable part changes nothing.
  Measurements none = stored_measurements();
  // Measured, but with no AI part beside it there is nothing to make a new text from, so the
  // Indonesian summary stays even in English.
  none.components[4] = stored(Component::Faces, ComponentStatus::Measured, "Wajah tajam", {"x"}, {}, 80.0f);
  explain::localize(none);
  EXPECT_EQ(none.components[4].summary, "Wajah tajam");
  // A box must not be a plain number, so this part cannot be read back. The stored text has to
  // survive that as well.
  none.ai = *bfx_core::json::parse(R"({"faces":[{"bbox":1}]})");
  explain::localize(none);
  EXPECT_EQ(none.components[4].summary, "Wajah tajam");
}
