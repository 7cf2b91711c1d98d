/*
 * Checks how analysis records turn into JSON and back, and which texts a user sees for errors and
 * unavailable components. Many tests start from sample(), write it, change one thing and read it
 * again. Two written forms run through them: the text form keeps the declared key order and short
 * floats, the value form sorts keys and widens floats to double, and both must read back to the
 * same record. The message tests expect English as the current language on entry and switch to
 * Indonesian inside a scope that ends with each loop pass.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/analysis/ai.hpp"
#include "core/analysis/measurements.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core::analysis;
using bfx_core::i18n::Lang;
using bfx_core::json::Json;
using scoring::Component;
using scoring::ComponentResult;
using scoring::ComponentStatus;
using scoring::Unavailable;

namespace {

// Fills the fields by position: component, status, score, summary, details, reason. Leaving out
// the last two gives empty details and no reason, which drops the reason key from the JSON.
ComponentResult result(Component c, ComponentStatus s, std::optional<float> score, std::string summary,
                       std::vector<std::string> details = {}, std::optional<Unavailable> reason = std::nullopt) {
  return ComponentResult{c, s, score, std::move(summary), std::move(details), std::move(reason)};
}

// The record behind the MeasurementsTest cases. The patterns in ReadingIsStrict quote its printed
// values, such as "sigma":1.5 and "flags":514, so changing a number here means changing them too.
Measurements sample() {
  Measurements m;
  // By position: subject, global and coverage come first; motion angle 90, focus point (0.5, 0.25)
  // and score 85.5 close the list, as the fragments in TextRoundTrip show.
  m.sharpness = {0.9f, 0.5f, 0.25f, 0.75f, 0.125f, 90.0f, std::pair{0.5f, 0.25f}, 85.5f};
  m.exposure.mean = 120.5f;
  m.exposure.median = 118.0f;
  m.exposure.p01 = 3.0f;
  m.exposure.p99 = 250.0f;
  m.exposure.highlight_clip = 0.01f;
  m.exposure.shadow_clip = 0.02f;
  m.exposure.range_use = 0.9f;
  m.exposure.key = ToneKey::HighKey;
  m.exposure.score = 91.0f;
  m.noise = {1.5f, 92.0f};
  m.composition.subject = std::pair{0.3f, 0.6f};
  m.composition.placement = 88.0f;
  m.composition.isolation = 0.7f;
  m.composition.edge_weight = 0.3f;
  m.composition.horizon_tilt = -2.5f;
  m.composition.score = 70.0f;
  m.composition.notes = {Note::Thirds, Note::Separated, Note::Tilted};
  // The measured parts carry a score; the pending and unavailable ones have none and print null.
  // The two reasons cover both kinds of payload, a model name and a failure detail.
  m.components = {
      result(Component::Sharpness, ComponentStatus::Measured, 85.5f, "Crisp focus on the subject", {"a", "b"}),
      result(Component::Exposure, ComponentStatus::Measured, 91.0f, "Well exposed"),
      result(Component::Noise, ComponentStatus::Measured, 92.0f, "Clean"),
      result(Component::Composition, ComponentStatus::Measured, 70.0f, "x"),
      result(Component::Faces, ComponentStatus::Pending, std::nullopt, "Waiting for AI analysis"),
      result(Component::Eyes, ComponentStatus::Unavailable, std::nullopt, "t", {}, Unavailable::model_missing("M")),
      result(Component::Aesthetic, ComponentStatus::Unavailable, std::nullopt, "t", {}, Unavailable::failed("boom")),
  };
  // 2 + 512 = 514, the number the text checks look for.
  m.flags = 0x2 | 0x200;
  return m;
}

// Swaps the first occurrence. A missing pattern is reported as a test failure, because otherwise
// the unchanged text would be read and the case could pass or fail for the wrong reason.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws for a position past the end, so a failed search must not reach it.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(MeasurementsTest, TextRoundTrip) {
  const Measurements m = sample();
  const std::string text = m.to_text();
  // These fragments fix what an equal round trip cannot show: key order, no spaces between tokens,
  // whole floats printed with .0 and absent values written as null.
  EXPECT_TRUE(text.starts_with(R"({"version":1,"sharpness":{"subject":0.9,"global":0.5,"coverage":0.25,)"));
  EXPECT_NE(text.find(R"("motion_angle":90.0,"focus_point":[0.5,0.25],"score":85.5})"), std::string::npos);
  EXPECT_NE(text.find(R"("key":"high_key")"), std::string::npos);
  EXPECT_NE(text.find(R"("notes":["thirds","separated","tilted"])"), std::string::npos);
  EXPECT_NE(text.find(R"("ai":null,"components":[)"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"({"component":"faces","status":"pending","score":null,"summary":"Waiting for AI analysis","details":[]})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("reason":{"code":"model_missing","model":"M"})"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("flags":514})"));
  // Looks for spaces from the last key on, as the summaries earlier in the text contain some.
  EXPECT_EQ(text.find(' ', text.find("\"flags\"")), std::string::npos);
  const auto back = Measurements::from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_TRUE(back->ai.is_null());
}

TEST(MeasurementsTest, ReadingIsStrict) {
  const std::string text = sample().to_text();
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty: reads
  };
  // Each text is the sample with one change, so a refusal comes from that change alone. A missing
  // ai key and an unknown inner key are accepted; a missing or repeated field, a wrong type, an
  // unlisted variant name and trailing text are not.
  const Case cases[] = {
      {"no ai key", replaced(text, R"("ai":null,)", ""), ""},
      {"no components", replaced(text, R"("components":)", R"("other":)"), "missing field `components`"},
      {"no flags", replaced(text, R"(,"flags":514)", ""), "missing field `flags`"},
      {"duplicate key", replaced(text, R"("flags":514)", R"("flags":514,"flags":1)"), "duplicate field `flags`"},
      {"duplicate inner key", replaced(text, R"("sigma":1.5)", R"("sigma":1.5,"sigma":2)"), "duplicate field `sigma`"},
      {"unknown key inside", replaced(text, R"("sigma":1.5)", R"("sigma":1.5,"extra":[1,2])"), ""},
      {"null global", replaced(text, R"("global":0.5)", R"("global":null)"), "for `global`"},
      {"string number", replaced(text, R"("p01":3.0)", R"("p01":"3")"), "for `p01`"},
      {"bad status", replaced(text, R"("status":"pending")", R"("status":"waiting")"), "unknown variant `waiting`"},
      {"bad tone key", replaced(text, R"("key":"high_key")", R"("key":"bright")"), "unknown variant `bright`"},
      {"capitalised component", replaced(text, R"("component":"noise")", R"("component":"Noise")"), "unknown variant"},
      {"bad reason", replaced(text, R"("code":"failed")", R"("code":"crashed")"), "unknown variant `crashed`"},
      {"reason without model", replaced(text, R"(,"model":"M")", ""), "missing field `model`"},
      {"float version", replaced(text, R"("version":1)", R"("version":1.0)"), "for `version`"},
      {"trailing text", text + "x", "parse error"},
  };
  for (const auto& c : cases) {
    const auto read = Measurements::from_text(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      // ASSERT leaves the test if the text was read, so error() below is not asked of a successful
      // result.
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
}

TEST(MeasurementsTest, ArrayFormAndNonFiniteValues) {
  const Measurements m = sample();
  Json array = Json::array();
  const Json object = *bfx_core::json::parse(m.to_text());
  // Json keeps the keys in the order of the text, so the array holds the values by position, from
  // version to flags. Sorted keys would put them in the wrong places.
  for (const auto& [key, value] : object.items()) array.push_back(value);
  const auto from_array = Measurements::from_json(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, m);

  Measurements bad = m;
  // JSON has no NaN, so it is written as null. This field is a required number and refuses null,
  // so the record can be written but not read back.
  bad.sharpness.global = std::numeric_limits<float>::quiet_NaN();
  const std::string text = bad.to_text();
  EXPECT_NE(text.find(R"("global":null)"), std::string::npos);
  EXPECT_FALSE(Measurements::from_text(text));

  Measurements soft = m;
  // A component's score is optional, so the null written for infinity reads as no score and the
  // rest of the record survives.
  soft.components[0].score = std::numeric_limits<float>::infinity();
  const auto back = Measurements::from_text(soft.to_text());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->components[0].score);
}

TEST(MeasurementsTest, ValueFormIsSortedAndWidened) {
  Measurements m = sample();
  // The sample's 1.5 would look alike in both forms. 0.9 has no exact float: the text form prints
  // the shortest digits that lead back to it, while the value form holds it as a double and shows
  // 0.8999999761581421.
  m.noise.sigma = 0.9f;
  const Json value = m.to_value();
  const std::string text = bfx_core::json::dump(value);
  EXPECT_TRUE(
      text.starts_with(R"({"ai":null,"components":[{"component":"sharpness","details":["a","b"],"score":85.5,)"))
      << text;
  // Nested objects are sorted as well: score comes before sigma here, though the text form prints
  // sigma first.
  EXPECT_NE(text.find(R"("noise":{"score":92.0,"sigma":0.8999999761581421})"), std::string::npos) << text;
  EXPECT_NE(m.to_text().find(R"("noise":{"sigma":0.9,"score":92.0})"), std::string::npos);
  EXPECT_NE(text.find(R"("reason":{"code":"model_missing","model":"M"},"score":null,"status":"unavailable")"),
            std::string::npos);
  // The two forms hold the same values: reading either gives the same record.
  EXPECT_EQ(*Measurements::from_json(value), *Measurements::from_text(m.to_text()));
}

TEST(MeasurementsTest, AiPartIsAGenericValue) {
  Measurements m = sample();
  ai::AiMeasurements part;
  ai::FaceMeasurement face;
  face.face.bbox = {0.1f, 0.2f, 0.3f, 0.4f};
  face.face.quality = 0.9f;
  face.sharpness = 55.0f;
  face.significant = true;
  part.faces = std::vector{face};
  // The record holds its AI part as a JSON value, not as typed fields. The floats were widened
  // when to_value built it, so even the text form prints 0.1 as 0.10000000149011612.
  m.ai = part.to_value();
  const std::string text = m.to_text();
  EXPECT_NE(text.find(R"("ai":{"aesthetic":null,"faces":[{"bbox":[0.10000000149011612,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("quality":0.8999999761581421,"score":0.0,"sharpness":55.0,"significant":true})"),
            std::string::npos)
      << text;
  const auto back = Measurements::from_text(text);
  ASSERT_TRUE(back);
  // Reading the record leaves ai as JSON; this second step turns it back into typed faces, with
  // the doubles narrowed to the original floats.
  EXPECT_EQ(ai::AiMeasurements::from_json(back->ai), part);
  // Keys given out of order come back sorted.
  m.ai = *bfx_core::json::parse(R"({"faces":null,"aesthetic":null})");
  EXPECT_NE(m.to_text().find(R"("ai":{"aesthetic":null,"faces":null})"), std::string::npos);
}

// The two texts differ in the significant key alone, so that key decides. It has no default, while
// an absent sharpness or aesthetic reads as not set.
TEST(AiRecordsTest, FaceMeasurementNeedsSignificant) {
  const auto without =
      bfx_core::json::parse(R"({"faces":[{"bbox":[0,0,1,1],"landmarks":[[0,0],[0,0],[0,0],[0,0],[0,0]],"score":1}]})");
  EXPECT_FALSE(ai::AiMeasurements::from_json(*without));
  const auto with = bfx_core::json::parse(
      R"({"faces":[{"bbox":[0,0,1,1],"landmarks":[[0,0],[0,0],[0,0],[0,0],[0,0]],"score":1,"significant":false}]})");
  const auto read = ai::AiMeasurements::from_json(*with);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE((*read->faces)[0].sharpness);
  EXPECT_FALSE(read->aesthetic);
  // The array form of its two values.
  EXPECT_TRUE(ai::AiMeasurements::from_json(*bfx_core::json::parse("[null,null]")));
}

TEST(AiRecordsTest, FaceObservationForms) {
  ai::FaceObservation f;
  // Powers of two print exactly in either form, which leaves quality, 0.9, to show that the short
  // digits are used.
  f.bbox = {0.25f, 0.5f, 0.125f, 0.0625f};
  f.quality = 0.9f;
  const std::string text = ai::faces_to_text({f});
  // Unset eyes and expression stay in the text as null, unlike a component's reason, whose key is
  // dropped.
  EXPECT_EQ(text, R"([{"bbox":[0.25,0.5,0.125,0.0625],"landmarks":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]],)"
                  R"("score":0.0,"eyes":null,"quality":0.9,"expression":null}])");
  EXPECT_EQ(ai::faces_from_text(text), std::vector{f});
  // Missing optional keys read as absent.
  const auto bare =
      ai::faces_from_text(R"([{"bbox":[0,0,1,1],"landmarks":[[0,0],[0,0],[0,0],[0,0],[0,0]],"score":1}])");
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)[0].eyes);
  EXPECT_FALSE(ai::faces_from_text(R"([{"bbox":[0,0,1],"landmarks":[],"score":1}])"));
  EXPECT_FALSE(ai::faces_from_text(R"([{"bbox":[0,0,1,1],"bbox":[0,0,1,1],"landmarks":[],"score":1}])"));

  // By position: ear, left, right, presence, state. The keys earLeft and earRight are in camel
  // case, unlike the snake case of the measurement keys.
  ai::EyeObservation e{0.3f, 0.31f, 0.29f, 0.99f, ai::EyeState::Partial};
  EXPECT_EQ(bfx_core::json::dump(e.to_json(JsonForm::Text)),
            R"({"ear":0.3,"earLeft":0.31,"earRight":0.29,"presence":0.99,"state":"partial"})");
  EXPECT_EQ(ai::EyeObservation::from_json(e.to_json(JsonForm::Text)), e);
  EXPECT_EQ(ai::EyeObservation::from_json(e.to_json(JsonForm::Value)), e);
  auto wrong = e.to_json(JsonForm::Text);
  // An unlisted state is refused, with the accepted names in the message, rather than read as
  // unknown.
  wrong["state"] = "squint";
  EXPECT_NE(ai::EyeObservation::from_json(wrong).error().find("unknown variant `squint`, expected one of `open`, "
                                                              "`partial`, `closed`, `unknown`"),
            std::string::npos);
  auto missing = e.to_json(JsonForm::Text);
  missing.erase("presence");
  EXPECT_FALSE(ai::EyeObservation::from_json(missing));
}

TEST(AiRecordsTest, ErrorTexts) {
  using ai::AiError;
  struct Case {
    AiError error;
    const char* english;
    const char* indonesian;
  };
  // Each row holds an error and its full English and Indonesian texts, which also fix where the
  // arguments go: a path, a model title, a host or a cause.
  const Case cases[] = {
      {AiError::runtime_missing(),
       "ONNX Runtime library not found. Install ONNX Runtime, then choose its library file with the Locate button.",
       "Pustaka ONNX Runtime tidak ditemukan. Pasang ONNX Runtime, lalu pilih berkas pustakanya dengan tombol Pilih "
       "lokasi."},
      {AiError::runtime_load("/x/lib.so", "bad"), "could not load ONNX Runtime from /x/lib.so: bad",
       "ONNX Runtime tidak dapat dimuat dari /x/lib.so: bad"},
      {AiError::no_models(), "no AI models are installed", "Belum ada model AI yang terpasang"},
      {AiError::model_missing("Face detector"), "model not installed: Face detector",
       "Model belum terpasang: Face detector"},
      {AiError::model_corrupt("Encoder"), "verification failed: Encoder does not match its expected checksum",
       "Verifikasi gagal: Encoder tidak cocok dengan checksum yang diharapkan"},
      // Each digest is cut to 12 characters and followed by one ellipsis character, not three full stops.
      {AiError::wrong_file("/m.onnx", "Face detector", "0123456789abcdef", "fedcba9876543210"),
       "verification failed: /m.onnx is not the expected Face detector file (SHA-256 0123456789ab\u2026, expected "
       "fedcba987654\u2026)",
       "Verifikasi gagal: /m.onnx bukan berkas Face detector yang diharapkan (SHA-256 0123456789ab\u2026, seharusnya "
       "fedcba987654\u2026)"},
      {AiError::download_verify("Encoder"), "verification failed: downloaded Encoder failed verification",
       "Verifikasi gagal: hasil unduhan Encoder tidak lolos verifikasi"},
      {AiError::inference("x"), "inference failed: x", "Inferensi gagal: x"},
      {AiError::download("timeout"), "download failed: timeout", "Unduhan gagal: timeout"},
      {AiError::connect("h:1", "refused"),
       "could not connect to h:1. Check the internet connection and try again, or download the file on another "
       "computer and add it with the Import button. (refused)",
       "Tidak dapat terhubung ke h:1. Periksa koneksi internet lalu coba lagi, atau unduh berkasnya di komputer lain "
       "dan tambahkan dengan tombol Impor. (refused)"},
      {AiError::io("disk"), "i/o error: disk", "Kesalahan I/O: disk"},
      {AiError::cancelled(), "cancelled", "Dibatalkan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.english);
    EXPECT_EQ(c.error.message(false), c.english);
    // message picks the language by its argument, here while English is current. user_message
    // follows the current language, so it is checked once before and once inside the Indonesian
    // scope.
    EXPECT_EQ(c.error.message(true), c.indonesian);
    EXPECT_EQ(c.error.user_message(), c.english);
    const AiError copy = c.error;
    EXPECT_EQ(copy, c.error);
    // Lives until the end of the pass, so the next row meets English again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(c.error.user_message(), c.indonesian);
  }
  EXPECT_EQ(AiError::model_corrupt("Encoder").model_title(), "Encoder");
}

TEST(ComponentResultTest, ReasonsAndTheirTexts) {
  struct Case {
    Unavailable reason;
    const char* json;
    const char* english;
    const char* indonesian;
  };
  // The JSON holds a code and, where the reason needs one, a payload: model for the two codes that
  // name a model, detail for failed. The display text is not part of it; text() builds that in the
  // current language.
  const Case cases[] = {
      {Unavailable(Unavailable::Code::AiOff), R"({"code":"ai_off"})", "AI analysis is turned off in Settings",
       "Analisis AI dinonaktifkan di Pengaturan"},
      {Unavailable(Unavailable::Code::AiNotInBuild), R"({"code":"ai_not_in_build"})",
       "AI analysis is not available in this build", "Analisis AI tidak tersedia di versi ini"},
      {Unavailable(Unavailable::Code::AiNotAvailable), R"({"code":"ai_not_available"})", "AI analysis is not available",
       "Analisis AI tidak tersedia"},
      {Unavailable(Unavailable::Code::NoModels), R"({"code":"no_models"})",
       "No AI models are installed (Settings \u203a AI)", "Belum ada model AI yang terpasang (Pengaturan \u203a AI)"},
      {Unavailable(Unavailable::Code::RuntimeMissing), R"({"code":"runtime_missing"})",
       "ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
       "Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau tunjukkan "
       "lokasinya ke Movra."},
      {Unavailable::model_missing("Image encoder"), R"({"code":"model_missing","model":"Image encoder"})",
       "Model not installed: Image encoder", "Model belum terpasang: Image encoder"},
      {Unavailable::model_corrupt("Q"), R"({"code":"model_corrupt","model":"Q"})",
       "Q does not match its expected checksum", "Q tidak cocok dengan checksum yang diharapkan"},
      {Unavailable(Unavailable::Code::EyeModelMissing), R"({"code":"eye_model_missing"})", "Eye model not installed",
       "Model mata belum terpasang"},
      {Unavailable::failed("inference failed: x"), R"({"code":"failed","detail":"inference failed: x"})",
       "inference failed: x", "Analisis AI gagal: inference failed: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bfx_core::json::dump(c.reason.to_json()), c.json);
    EXPECT_EQ(Unavailable::from_json(*bfx_core::json::parse(c.json)), c.reason);
    // For failed, the English text is the detail as it stands, while the Indonesian one puts a
    // lead before it and leaves the detail untranslated.
    EXPECT_EQ(c.reason.text(), c.english);
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(c.reason.text(), c.indonesian);
  }
  // The code is required, failed also requires its detail, and an array is refused here although
  // Measurements accepts one.
  EXPECT_FALSE(Unavailable::from_json(*bfx_core::json::parse(R"({"model":"x"})")));
  EXPECT_FALSE(Unavailable::from_json(*bfx_core::json::parse(R"({"code":"failed"})")));
  EXPECT_FALSE(Unavailable::from_json(*bfx_core::json::parse(R"(["ai_off"])")));

  // A result without a reason has no reason key.
  const ComponentResult plain = result(Component::Noise, ComponentStatus::Measured, 50.0f, "s");
  EXPECT_EQ(bfx_core::json::dump(plain.to_json(JsonForm::Text)),
            R"({"component":"noise","status":"measured","score":50.0,"summary":"s","details":[]})");
}

TEST(ComponentResultTest, ReasonsFromErrorsAndOlderTexts) {
  using ai::AiError;
  // Four kinds map to a code of their own. The others checked here fold into failed, with the
  // error's English text as the detail: io("disk") becomes "i/o error: disk".
  EXPECT_EQ(Unavailable::from_ai_error(AiError::runtime_missing()), Unavailable(Unavailable::Code::RuntimeMissing));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::no_models()), Unavailable(Unavailable::Code::NoModels));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::model_missing("E")), Unavailable::model_missing("E"));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::model_corrupt("E")), Unavailable::model_corrupt("E"));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::cancelled()), Unavailable::failed("cancelled"));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::io("disk")), Unavailable::failed("i/o error: disk"));
  EXPECT_EQ(Unavailable::from_ai_error(AiError::runtime_load("p", "d")),
            Unavailable::failed("could not load ONNX Runtime from p: d"));

  struct Case {
    const char* text;
    std::optional<Unavailable> reason;
  };
  // Whole sentences are turned back into codes. "AI analysis is not available" is also the
  // beginning of the text ending in "in this build", so matching that prefix alone would give the
  // wrong code. Model names are cut out between a fixed lead and tail: "verification failed: X
  // does not match its expected checksum" yields X. An empty name still counts, but "model not
  // installed" without its colon does not.
  const Case cases[] = {
      {"AI analysis is turned off", Unavailable(Unavailable::Code::AiOff)},
      {"AI analysis is turned off in Settings", Unavailable(Unavailable::Code::AiOff)},
      {"AI analysis is not available", Unavailable(Unavailable::Code::AiNotAvailable)},
      {"AI analysis is not available in this build", Unavailable(Unavailable::Code::AiNotInBuild)},
      {"Eye model not installed", Unavailable(Unavailable::Code::EyeModelMissing)},
      {"No AI models are installed (Settings \u203a AI)", Unavailable(Unavailable::Code::NoModels)},
      {"ONNX Runtime library not found. Install it (see Settings \u203a AI) or point BrimcottFramesift at it.",
       Unavailable(Unavailable::Code::RuntimeMissing)},
      {"model not installed: Face detector", Unavailable::model_missing("Face detector")},
      {"model not installed: ", Unavailable::model_missing("")},
      {"verification failed: X does not match its expected checksum", Unavailable::model_corrupt("X")},
      {"verification failed:  does not match its expected checksum", Unavailable::model_corrupt("")},
      {"model not installed", std::nullopt},
      {"Something else entirely happened", std::nullopt},
      {"", std::nullopt},
  };
  // An unrecognised text gives no reason at all instead of failed, so the caller can tell the two
  // apart.
  for (const auto& c : cases) EXPECT_EQ(Unavailable::from_legacy(c.text), c.reason) << c.text;
}
