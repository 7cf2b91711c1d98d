// The scoring commands through bfx-headless.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/analysis/measurements.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
namespace scoring = bfx_core::analysis::scoring;

namespace scoring_commands_test {

// Checks how a project's scoring choice turns measured components into a photo's score. The first
// two tests put a photo and its analysis straight into the catalog database under the program's
// home, change the choice with set_scoring and read the result with get_photo_analysis, so the
// expected scores can be worked out by hand. The last test lets the engine analyse two generated
// JPEGs and then reads both the tables and the command's answer. A project must exist before rows
// are added for it, because they carry its id.
const fs::path kData = ".local/share/app.brimcott.framesift";

// One analysed photo with sharpness 80 and exposure 60 measured, stored with score 1.
std::int64_t add_analysed_photo(const fs::path& home, std::int64_t project, std::int64_t flags = 0) {
  auto db = bfx_core::db::Database::open(home / kData / "catalog.db");
  // Failures here throw, because gtest's ASSERT macros need a function that returns void and this
  // one returns the photo's id.
  if (!db) throw std::runtime_error("catalog");
  bfx_core::analysis::Measurements m;
  // The summary "x" is a marker: PhotoAnalysis expects it to be replaced by a real text. Faces is
  // pending and has no value, so it must take no part in a score.
  m.components = {{scoring::Component::Sharpness, scoring::ComponentStatus::Measured, 80.0f, "x", {}, {}},
                  {scoring::Component::Exposure, scoring::ComponentStatus::Measured, 60.0f, "x", {}, {}},
                  {scoring::Component::Faces, scoring::ComponentStatus::Pending, std::nullopt, "x", {}, {}}};
  m.flags = flags;
  auto id = (*db)->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
    auto folder =
        c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/shoot', 0)", project);
    if (!folder) return bfx_core::fail(folder.error());
    // The id has to be read before the next insert, which would replace it with its own.
    const std::int64_t folder_id = c.last_insert_rowid();
    auto photo = c.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at) VALUES (?1, ?2, '/shoot/a.jpg', 'a.jpg', 'a.jpg', 'jpg', 'jpeg', 1, 0, 0)",
        project, folder_id);
    if (!photo) return bfx_core::fail(photo.error());
    const std::int64_t photo_id = c.last_insert_rowid();
    // Score 1.0 with no score_json matches none of the scores the tests expect, so it cannot pass
    // for a computed one. The flags go both into the measurements text and into their own column.
    auto row = c.execute(
        "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, technical_flags, score, score_json, "
        "analyzed_at) VALUES (?1, 1, ?2, ?3, 1.0, NULL, 0)",
        photo_id, m.to_text(), flags);
    if (!row) return bfx_core::fail(row.error());
    return photo_id;
  });
  if (!id) throw std::runtime_error(id.error().to_string());
  return *id;
}

// Sharpness has its own weight and the other six share one: weights(1, 0) scores by sharpness
// alone, weights(0, 0) is the set that must be refused.
Json weights(float sharpness, float rest) {
  return Json{{"sharpness", sharpness}, {"exposure", rest}, {"noise", rest},    {"composition", rest},
              {"faces", rest},          {"eyes", rest},     {"aesthetic", rest}};
}

TEST(ScoringCommandsTest, ReadAndChangeTheScoringChoice) {
  Headless app;
  const std::int64_t project = app.command("create_project", {{"name", "P"}})["ok"]["id"];
  const std::int64_t photo = add_analysed_photo(app.home(), project);

  Json config = app.command("get_scoring_config", {{"projectId", project}})["ok"];
  // Comparing the whole text fixes the key order and the way the numbers are written. Without
  // custom weights the effective ones are the preset's.
  EXPECT_EQ(bfx_core::json::dump(config),
            R"({"preset":"general","presetWeights":{"sharpness":0.28,"exposure":0.2,"noise":0.08,"composition":0.1,)"
            R"("faces":0.12,"eyes":0.1,"aesthetic":0.12},"customWeights":null,"effective":{"sharpness":0.28,)"
            R"("exposure":0.2,"noise":0.08,"composition":0.1,"faces":0.12,"eyes":0.1,"aesthetic":0.12}})");

  config =
      app.command("set_scoring", {{"projectId", project}, {"preset", "product"}, {"customWeights", nullptr}})["ok"];
  EXPECT_EQ(config["preset"], "product");
  EXPECT_EQ(config["customWeights"], nullptr);
  EXPECT_EQ(config["effective"], config["presetWeights"]);
  Json view = app.command("get_photo_analysis", {{"photoId", photo}})["ok"];
  // Only the two measured components count, and their weights are the divisor: (27.2 + 18) / 0.64
  // = 70.625.
  EXPECT_NEAR(view["score"].get<double>(), (0.34 * 80 + 0.30 * 60) / 0.64, 1e-3);
  EXPECT_EQ(view["breakdown"]["preset"], "product");
  EXPECT_EQ(app.wait_event("engine")["payload"], (Json{{"type", "groupsChanged"}, {"projectId", project}}));

  // Custom weights replace the preset's.
  config = app.command("set_scoring",
                       {{"projectId", project}, {"preset", "street"}, {"customWeights", weights(1, 0)}})["ok"];
  EXPECT_EQ(config["customWeights"], config["effective"]);
  EXPECT_EQ(config["effective"]["sharpness"], 1.0);
  // With exposure at weight 0 the score is 80 * 1 / 1, the sharpness value itself.
  EXPECT_EQ(app.command("get_photo_analysis", {{"photoId", photo}})["ok"]["score"], 80.0);

  // Refusals: nothing is written.
  EXPECT_EQ(
      bfx_core::json::dump(app.command(
          "set_scoring", {{"projectId", project}, {"preset", "street"}, {"customWeights", weights(0, 0)}})["error"]),
      R"({"code":"invalid_input","message":"weights must be non-negative and not all zero"})");
  // Still the score from the accepted weights above.
  EXPECT_EQ(app.command("get_photo_analysis", {{"photoId", photo}})["ok"]["score"], 80.0);
  // Arguments the readers refuse never reach the body: a plain text answers them.
  const Json wrong_preset = app.command("set_scoring", {{"projectId", project}, {"preset", "Street"}})["error"];
  ASSERT_TRUE(wrong_preset.is_string()) << wrong_preset;
  EXPECT_NE(wrong_preset.get<std::string>().find("unknown variant `Street`"), std::string::npos) << wrong_preset;
  // A custom set has to name all seven components; a missing one is not read as zero.
  Json no_eyes = weights(1, 0);
  no_eyes.erase("eyes");
  const Json without_eyes =
      app.command("set_scoring", {{"projectId", project}, {"preset", "street"}, {"customWeights", no_eyes}})["error"];
  ASSERT_TRUE(without_eyes.is_string()) << without_eyes;
  EXPECT_NE(without_eyes.get<std::string>().find("missing field `eyes`"), std::string::npos) << without_eyes;
  EXPECT_EQ(app.command("get_scoring_config", {{"projectId", project}})["ok"]["preset"], "street");

  // An unknown project is found out by the command's body, so the error is an object with a code.
  // The second call leaves out customWeights, which is allowed.
  EXPECT_EQ(app.command("get_scoring_config", {{"projectId", 999}})["error"]["code"], "not_found");
  EXPECT_EQ(app.command("set_scoring", {{"projectId", 999}, {"preset", "general"}})["error"]["code"], "not_found");
  EXPECT_EQ(app.finish(), 0);
}

TEST(ScoringCommandsTest, PhotoAnalysis) {
  Headless app;
  const std::int64_t project = app.command("create_project", {{"name", "P"}})["ok"]["id"];
  const std::int64_t photo = add_analysed_photo(app.home(), project, 0x1);
  // A photo that does not exist is answered with null, not with an error.
  EXPECT_EQ(app.command("get_photo_analysis", {{"photoId", photo + 1}})["ok"], nullptr);

  // The inserted row has no breakdown; choosing a preset, even the general one a new project
  // starts with, has the photo scored.
  app.command("set_scoring", {{"projectId", project}, {"preset", "general"}});
  const Json view = app.command("get_photo_analysis", {{"photoId", photo}})["ok"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  // The list is compared in order, so moving a key in the answer fails as well as losing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"engineVersion", "score", "breakdown", "components", "technicalFlags",
                                            "issues", "measurements", "focusMap", "faces", "histogram", "taste"}));
  // Uncapped, the general weights would give (0.28 * 80 + 0.2 * 60) / 0.48, about 71.7; the flag
  // passed above brings it down to 35.
  EXPECT_EQ(view["score"], 35.0);
  EXPECT_EQ(view["breakdown"]["caps"], Json::array({"Severe blur \u2014 capped at 35"}));
  EXPECT_EQ(view["issues"], Json::array({"Severe blur"}));
  EXPECT_EQ(view["components"][2]["summary"], "Waiting for AI analysis");
  EXPECT_EQ(view["components"][0]["summary"], "Too little detail to judge focus");  // made again, not "x"
  EXPECT_EQ(app.finish(), 0);
}

TEST(ScoringCommandsTest, TheEngineAnalysesEveryPhotoAfterItsThumbnail) {
  Headless app;
  bfx_test::TempDir shoot;
  // Two real photographs: a flat grey frame and a sharp pattern.
  const auto write_jpeg = [&](const std::string& name, auto pixel) {
    bfx_core::imaging::RgbPicture p{640, 480, std::vector<std::uint8_t>(640 * 480 * 3)};
    for (std::uint32_t y = 0; y < 480; ++y) {
      for (std::uint32_t x = 0; x < 640; ++x) {
        const std::uint8_t v = pixel(x, y);
        // The same value in all three channels makes the pixel grey.
        for (int c = 0; c < 3; ++c) p.pixels[(y * 640 + x) * 3 + c] = v;
      }
    }
    auto jpeg = bfx_core::imaging::encode::encode_jpeg(p, 95);
    // A failed ASSERT leaves this lambda only, not the test.
    ASSERT_TRUE(jpeg);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // folder is imported.
    std::ofstream(shoot / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  };
  write_jpeg("grey.jpg", [](std::uint32_t, std::uint32_t) { return std::uint8_t{128}; });
  // Squares of 16 pixels: (0, 0) gives 30 and (16, 0) gives 220.
  write_jpeg("pattern.jpg", [](std::uint32_t x, std::uint32_t y) { return ((x / 16 + y / 16) % 2) ? 220 : 30; });

  const Json created = app.command("create_project_from_folders", {{"paths", Json::array({shoot.path().string()})}});
  const std::int64_t project = created["ok"]["project"]["id"];
  // The tables are read only once processing has stopped; before that, rows could still be
  // missing.
  for (;;) {
    const Json status = app.command("processing_status", {{"projectId", project}})["ok"];
    if (!status["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto db = bfx_core::db::Database::open(app.home() / kData / "catalog.db");
  ASSERT_TRUE(db);
  const auto rows = (*db)->read([](bfx_core::db::Connection& c) {
    // Inner joins drop a photo that lacks its analysis or its embedding, so two rows prove that
    // both photos have both. Sorting by name puts grey.jpg first and pattern.jpg second, which the
    // indexes below rely on.
    return c.query_all(
        "SELECT p.id, p.file_name, p.analysis_state, length(a.histogram), e.dim FROM photos p "
        "JOIN photo_analysis a ON a.photo_id = p.id JOIN photo_embeddings e ON e.photo_id = p.id "
        "AND e.model = 'classic-v1' ORDER BY p.file_name",
        [](const bfx_core::db::Statement& s) {
          return std::tuple{s.column_i64(0), s.column_text(1), s.column_i64(2), s.column_i64(3), s.column_i64(4)};
        });
  });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& [id, name, state, histogram, dim] : *rows) {
    EXPECT_EQ(state, 1) << name;
    EXPECT_EQ(histogram, 512) << name;
    EXPECT_EQ(dim, 384) << name;
  }
  const Json grey = app.command("get_photo_analysis", {{"photoId", std::get<0>((*rows)[0])}})["ok"];
  // A flat frame has no detail to judge, so its first component gets no value instead of a low
  // one.
  EXPECT_EQ(grey["components"][0]["status"], "not_applicable");
  EXPECT_EQ(grey["breakdown"]["preset"], "general");
  const Json pattern = app.command("get_photo_analysis", {{"photoId", std::get<0>((*rows)[1])}})["ok"];
  EXPECT_EQ(pattern["components"][0]["summary"], "Crisp focus on the subject");
  EXPECT_EQ(pattern["issues"], Json::array());
  EXPECT_GT(pattern["score"].get<double>(), grey["score"].get<double>());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace scoring_commands_test
