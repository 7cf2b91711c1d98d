// The AI and face steps of processing through bfx-headless on a temporary
// home: without the ONNX Runtime library, without models, switched off, and
// with the stand-in models installed.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>
#include <fstream>

#include "ai/provision.hpp"
#include "ai/tests/twins.hpp"
#include "app/build_info.hpp"
#include "app/tests/processing_support.hpp"
#include "core/analysis/ai_records.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/db/database.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"

namespace ai_stages_test {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::wait_until_idle;

// The catalog and the models folder both hang off this path, so it must give the same directory
// the program derives from that home. If the two drift apart, the tests would install models where
// the program does not look and read a catalog it does not write.
fs::path data_of(const fs::path& home) {
  return home / ".local/share" / std::string(brimcott_framesift_lib::build::kIdentifier);
}

// One hit is enough. The first test skips itself then, because its library-missing phase needs a
// machine where none of these four paths exists.
bool system_has_runtime() {
  for (const char* p :
       {"/usr/local/lib/libonnxruntime.so.1", "/usr/local/lib/libonnxruntime.so",
        "/usr/lib/x86_64-linux-gnu/libonnxruntime.so.1", "/usr/lib/x86_64-linux-gnu/libonnxruntime.so"}) {
    // The check follows symbolic links, so a versioned name whose target has been removed counts
    // as absent.
    if (fs::exists(p)) return true;
  }
  return false;
}

// The stand-ins' sizes and digests for BFX_MODEL_TABLE.
fs::path write_table(const fs::path& dir) {
  Json table = Json::object();
  for (auto id : bfx_ai::kModelIds) {
    const auto& e = bfx_test::twin_table()->entry(id);
    // Keyed by the registry's JSON name of the model, with the size and digest taken from the
    // twin's own entry, so the table describes exactly the files that the twin helpers know.
    table[std::string(bfx_ai::registry::json_name(id))] = {{"bytes", e.bytes}, {"sha256", e.sha256}, {"url", ""}};
  }
  const fs::path file = dir / "model-table.json";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before a caller hands its path to a new program.
  std::ofstream(file) << table.dump();
  return file;
}

// A black 1280×800 picture with a 64-pixel square of `rgb` at (640, 384).
void write_square(const fs::path& path, std::array<std::uint8_t, 3> rgb) {
  // Three bytes per pixel, row by row without padding: 1280 × 800 × 3 = 3,072,000 zero bytes,
  // which is black.
  bfx_core::imaging::RgbPicture p{1280, 800, std::vector<std::uint8_t>(1280 * 800 * 3, 0)};
  // Both ranges exclude their end, giving rows 384 to 447 and columns 640 to 703. As fractions of
  // the picture the square starts at (0.5, 0.48) and measures 0.05 by 0.08; the face box expected
  // further down is derived from these numbers.
  for (std::uint32_t y = 384; y < 448; ++y) {
    for (std::uint32_t x = 640; x < 704; ++x) std::copy(rgb.begin(), rgb.end(), &p.pixels[(y * 1280 + x) * 3]);
  }
  // The tests pass a path inside a folder that does not exist yet, and an output stream would not
  // create it.
  fs::create_directories(path.parent_path());
  const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(p, 95);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

// Red and green stripes without any blue: no stand-in face.
void write_stripes(const fs::path& path, int variant) {
  bfx_core::imaging::RgbPicture p{480, 320, std::vector<std::uint8_t>(480 * 320 * 3, 0)};
  for (std::uint32_t y = 0; y < 320; ++y) {
    for (std::uint32_t x = 0; x < 480; ++x) {
      std::uint8_t* px = &p.pixels[(y * 480 + x) * 3];
      // The remainder picks channel 0 or 1, so channel 2, blue, stays zero. The variant sets both
      // width and brightness: variant 0 gives stripes 4 pixels wide at level 60, variant 7 gives
      // 11 pixels at level 200, so the pictures differ from each other. Variants above 9 would
      // pass 255 and wrap in the cast.
      px[(x / (4 + variant)) % 2] = static_cast<std::uint8_t>(60 + 20 * variant);
    }
  }
  fs::create_directories(path.parent_path());
  const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(p, 90);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

// Opens its own handle on the catalog file that the running program writes, so assertions read
// stored rows and not the program's replies. The tests build it after a run on that home has gone
// idle; reading earlier would race with the processing.
struct Catalog {
  std::shared_ptr<bfx_core::db::Database> db;
  explicit Catalog(const fs::path& home) : db(*bfx_core::db::Database::open(data_of(home) / "catalog.db")) {}
  // Returns the first column of the first row as an integer, whatever the query computes. Besides
  // counts it therefore serves for min(id), for a masked flag value and for a comparison such as
  // score <= 40, which SQLite yields as 1 or 0.
  std::int64_t count(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
  // The name is pasted into the SQL text, so it must not hold a single quote, and it should be
  // unique in the catalog because one row is read.
  std::int64_t id_of(const std::string& file) {
    return count("SELECT id FROM photos WHERE file_name = '" + file + "'");
  }
  // Keeps two outcomes apart: no value means the column is NULL and no face result is stored,
  // while the text [] means the detector ran and found nobody.
  std::optional<std::string> faces_json(std::int64_t id) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT faces_json FROM photo_analysis WHERE photo_id = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_opt_text(0); }, id);
    });
  }
};

// The photo's result of one component, as the inspector reads it.
Json component(Headless& app, std::int64_t photo, std::string_view name) {
  const Json view = app.command("get_photo_analysis", {{"photoId", photo}})["ok"];
  for (const auto& c : view["components"]) {
    if (c["component"] == name) return c;
  }
  // This records the failure without leaving the function, since gtest's fatal assertions need a
  // void return type. The caller gets a null value and goes on to its own checks.
  ADD_FAILURE() << "no " << name << " in " << view.dump();
  return Json();
}

// Every analysed photo is unavailable for `code` with these texts.
void expect_unavailable(Headless& app, Catalog& cat, const std::string& code, const std::string& english,
                        const std::string& indonesian) {
  const std::int64_t photos = cat.count("SELECT count(*) FROM photos");
  // With an empty catalog the comparisons below would hold as 0 equals 0 and prove nothing.
  ASSERT_GT(photos, 0);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photos WHERE analysis_state = 1 AND ai_state = 3 AND face_state = 0"),
            photos);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_analysis WHERE faces_json IS NULL AND score IS NOT NULL AND "
                      "technical_flags & 388 = 0"),
            photos);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_embeddings WHERE model = 'clip-vit-b32'"), 0);
  // One photo can speak for the rest here, because the counts above compared the same states
  // against the total.
  const std::int64_t photo = cat.count("SELECT min(id) FROM photos");
  // Each line names its component: one shared reason is not three identical lines.
  for (const auto& [name, title] : {std::pair{"faces", "Faces"}, {"eyes", "Eyes"}, {"aesthetic", "Aesthetic"}}) {
    const Json c = component(app, photo, name);
    EXPECT_EQ(c["status"], "unavailable") << name;
    // The code stays the same in both languages and is what a program can test; the summary is the
    // sentence shown to the user, built from the component's title and the reason.
    EXPECT_EQ(c["reason"]["code"], code) << name;
    EXPECT_EQ(c["summary"], std::string(title) + ": " + english) << name;
  }
  // The texts are read again right after the switch, with no new run in between, so the stored
  // result has to be put into words in the language of the moment.
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  EXPECT_EQ(component(app, photo, "faces")["summary"], "Wajah: " + indonesian);
  EXPECT_EQ(component(app, photo, "aesthetic")["summary"], "Estetika: " + indonesian);
  // English is set back because the same program is checked again by later calls, which start with
  // the English sentences.
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));
}

// Creates the project, opens it and returns only when processing is idle, so callers can read the
// catalog at once. Failures inside are non-fatal checks, as the function returns a value.
std::int64_t make_project(Headless& app, const fs::path& folder) {
  const Json made = app.command("create_project_from_folders", {{"paths", Json::array({folder.string()})}})["ok"];
  const std::int64_t project = made["project"]["id"];
  // Saved as the last project, as the window does: a change of the AI settings starts its run again.
  Json prefs = app.command("get_preferences")["ok"];
  // The preferences are fetched whole and saved whole with this one field changed, which keeps the
  // other settings as they were.
  prefs["lastProjectId"] = project;
  EXPECT_TRUE(app.command("save_preferences", {{"preferences", prefs}}).contains("ok"));
  EXPECT_TRUE(app.command("open_project", {{"projectId", project}}).contains("ok"));
  wait_until_idle(app, project);
  return project;
}

// Walks one home through three reasons in turn: no library, library but no models, then switched
// off. The photos and the project stay the same, so each phase must also replace the reason left
// by the one before.
TEST(AiStagesTest, WithoutTheLibraryWithoutModelsAndSwitchedOff) {
  if (system_has_runtime()) GTEST_SKIP() << "this machine has ONNX Runtime in a system folder";
  bfx_test::TempDir home;
  bfx_test::TempDir shoot;
  write_square(shoot / "Shoot" / "blue.jpg", {0, 0, 255});
  write_stripes(shoot / "Shoot" / "stripes.jpg", 1);
  std::int64_t project = 0;
  {
    // The inner block ends the first program before a second one starts on the same home and
    // catalog. The project id outlives it because the project is stored on disk.
    Headless app(home.path(), {{"ORT_DYLIB_PATH", ""}});
    project = make_project(app, shoot / "Shoot");
    Catalog cat(home.path());
    expect_unavailable(
        app, cat, "runtime_missing",
        "ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
        "Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau "
        "tunjukkan lokasinya ke Movra.");
    EXPECT_EQ(app.finish(), 0);
  }
  const fs::path table = write_table(home.path());
  Headless app(home.path(),
               {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}, {"BFX_MODEL_TABLE", table.string()}});
  // The second program has not opened the project through make_project, so the run is asked for
  // explicitly. Only after the wait can the stored reason have moved on from the missing library.
  ASSERT_TRUE(app.command("resume_processing", {{"projectId", project}}).contains("ok"));
  wait_until_idle(app, project);
  Catalog cat(home.path());
  expect_unavailable(app, cat, "no_models", "No AI models are installed (Settings \u203a AI)",
                     "Belum ada model AI yang terpasang (Pengaturan \u203a AI)");

  // Switched off: the open project's run starts again by itself.
  EXPECT_TRUE(app.command("set_ai_settings", {{"enabled", false}, {"gpu", false}})["ok"].is_null());
  // The settings command replies before the new run is done; without this wait the check could
  // still see the earlier reason.
  wait_until_idle(app, project);
  expect_unavailable(app, cat, "ai_off", "AI analysis is turned off in Settings",
                     "Analisis AI dinonaktifkan di Pengaturan");
  EXPECT_EQ(app.finish(), 0);
}

TEST(AiStagesTest, TheStandInModelsFindTheBlueSquare) {
  bfx_test::TempDir home;
  bfx_test::TempDir shoot;
  write_square(shoot / "Shoot" / "blue.jpg", {0, 0, 255});
  write_square(shoot / "Shoot" / "red.jpg", {255, 0, 0});
  // With the two squares this makes ten photos, the number the counts below rely on. It also gives
  // the encoder more than one batch, which the check of the kept provider needs.
  for (int i = 0; i < 8; ++i) write_stripes(shoot / "Shoot" / ("stripes" + std::to_string(i) + ".jpg"), i);
  const fs::path models = data_of(home.path()) / "models";
  bfx_test::install_all_twins(models);
  // The variants go in after the full set so that they take the place of the plain detector and
  // landmark twins. The other models, the encoder among them, stay as installed, and their table
  // entries still fit.
  bfx_test::install_twin(models, bfx_ai::ModelId::FaceDetector, "variant_detector_square.onnx");
  bfx_test::install_twin(models, bfx_ai::ModelId::FaceLandmarks, "variant_landmarks_closed_present.onnx");
  // The table knows the two variants' own sizes and digests.
  Json overrides = Json::object();
  for (auto id : bfx_ai::kModelIds) {
    const auto& e = bfx_test::twin_table()->entry(id);
    // Size and digest are measured on the installed files. The twin table supplies just the file
    // name here, since its own digests describe the plain twins and not the two variants.
    const auto digest = bfx_ai::provision::sha256_file(models / e.file);
    ASSERT_TRUE(digest);
    overrides[std::string(bfx_ai::registry::json_name(id))] = {{"bytes", fs::file_size(models / e.file)},
                                                               {"sha256", *digest}};
  }
  const fs::path table = home / "model-table.json";
  std::ofstream(table) << overrides.dump();

  // Models and table are in place before the program starts, so the first run of the project
  // already has them.
  Headless app(home.path(),
               {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}, {"BFX_MODEL_TABLE", table.string()}});
  const std::int64_t project = make_project(app, shoot / "Shoot");
  Catalog cat(home.path());
  const std::int64_t blue = cat.id_of("blue.jpg"), red = cat.id_of("red.jpg");
  EXPECT_EQ(cat.count("SELECT count(*) FROM photos WHERE ai_state = 1 AND face_state = 1"), 10);

  const auto faces = bfx_core::analysis::ai::faces_from_text(*cat.faces_json(blue));
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), 1u);
  const auto& f = faces->front();
  // Twice the size of the blue square around the same centre. The square's centre is (672, 416),
  // or (0.525, 0.52) of the picture; 128 pixels each way give a width of 0.1 and a height of 0.16,
  // and the corner lies at (608, 352), or (0.475, 0.44). The tolerance is about one pixel.
  const std::array<float, 4> box{0.475f, 0.44f, 0.1f, 0.16f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(f.bbox[i], box[i], 1e-3) << i;
  ASSERT_TRUE(f.eyes);
  EXPECT_EQ(f.eyes->state, bfx_core::analysis::ai::EyeState::Closed);
  EXPECT_NEAR(f.eyes->ear, 0.1f, 1e-3);
  const Json eyes = component(app, blue, "eyes");
  EXPECT_EQ(eyes["summary"], "Eyes closed");
  EXPECT_EQ(eyes["details"], Json::array({"face 1: openness 0.10 (closed)"}));
  // The query returns the masked value itself, so the answer is 128 when the bit is set, whatever
  // other flags the photo has.
  EXPECT_EQ(cat.count("SELECT technical_flags & 128 FROM photo_analysis WHERE photo_id = " + std::to_string(blue)),
            128);
  // The comparison comes back as 1: a photo with closed eyes may not score above 40.
  EXPECT_EQ(cat.count("SELECT score <= 40 FROM photo_analysis WHERE photo_id = " + std::to_string(blue)), 1);
  // The encoder ran, but this build has no aesthetic data: unavailable, not a failure.
  EXPECT_EQ(component(app, blue, "aesthetic")["reason"]["code"], "aesthetic_data_missing");
  EXPECT_EQ(component(app, blue, "aesthetic")["summary"],
            "Aesthetic: The aesthetic scoring data is not included in this build");
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  const Json mata = component(app, blue, "eyes");
  EXPECT_EQ(mata["summary"], "Mata terpejam");
  EXPECT_EQ(mata["details"], Json::array({"wajah 1: keterbukaan 0.10 (terpejam)"}));
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));

  // The same square in red is no face: a swap of the channels would show.
  EXPECT_EQ(cat.faces_json(red), "[]");
  EXPECT_EQ(component(app, red, "faces")["summary"], "No faces detected");

  // Every photo: a unit-length CLIP row.
  auto clips = *cat.db->read([&](bfx_core::db::Connection& c) {
    // Ordering by photo makes a failing row the same one in each run.
    return c.query_all("SELECT dim, vector FROM photo_embeddings WHERE model = 'clip-vit-b32' ORDER BY photo_id",
                       [](const bfx_core::db::Statement& s) {
                         return std::pair{s.column_i64(0), s.column_blob(1)};
                       });
  });
  ASSERT_EQ(clips.size(), 10u);
  for (const auto& [dim, blob] : clips) {
    EXPECT_EQ(dim, 512);
    const auto v = bfx_core::analysis::embedding::from_blob(blob);
    double norm = 0;
    for (float x : v) norm += double{x} * x;
    // Unit length lets two vectors be compared by their dot product alone. The sum is kept in
    // double so that 512 float terms add little rounding error.
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4);
  }
  // The blue photo's face row.
  auto row = *cat.db->read([&](bfx_core::db::Connection& c) {
    return c.query_all(
        "SELECT id, x, y, w, h, score, feature FROM photo_faces WHERE photo_id = ?1",
        [](const bfx_core::db::Statement& s) {
          // The positions matter below: 0 is the id, 1 to 4 are x, y, w and h, 5 is the score and
          // 6 the feature.
          return std::tuple{s.column_i64(0), s.column_f64(1), s.column_f64(2), s.column_f64(3),
                            s.column_f64(4), s.column_f64(5), s.column_blob(6)};
        },
        blue);
  });
  ASSERT_EQ(row.size(), 1u);
  // Exact equality is meant. A float widens to double without loss, so the row and the JSON text
  // must carry the very same value, with no rounding on either path.
  EXPECT_EQ(std::get<1>(row[0]), double{f.bbox[0]});
  EXPECT_EQ(std::get<4>(row[0]), double{f.bbox[3]});
  EXPECT_EQ(std::get<5>(row[0]), double{f.score});
  // Here 512 is the length of the blob in bytes, whereas the 512 of the CLIP rows is a number of
  // components.
  ASSERT_EQ(std::get<6>(row[0]).size(), 512u);
  double norm = 0;
  for (float x : bfx_core::analysis::embedding::from_blob(std::get<6>(row[0]))) norm += double{x} * x;
  EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4);
  // Counted over the whole catalog: neither the red square nor the stripes may leave a face row.
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_faces"), 1);

  // Two AI batches measured the encoder: it runs on the CPU, and that is kept.
  EXPECT_EQ(app.command("ai_status")["ok"]["provider"], "CPU");
  const auto& clip_entry = bfx_test::twin_table()->entry(bfx_ai::ModelId::ImageEmbedding);
  std::ifstream provider_file(bfx_ai::provision::provider_path(models, clip_entry));
  const std::string provider((std::istreambuf_iterator<char>(provider_file)), {});
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  // The first line ties the choice to the model's digest, the library's stamp and the kernel
  // release; the second holds the provider. The digest from the twin table fits because the
  // encoder was not swapped for a variant.
  EXPECT_EQ(provider, clip_entry.sha256 + "|" + bfx_ai::provision::stamp(bfx_test::ort_library()).value_or("?") + "|" +
                          u.release + "\ncpu\n");

  // Switched off: faces_json goes, the face rows stay.
  const std::int64_t face_id = std::get<0>(row[0]);
  // The person is written straight into the catalog with a fixed id, so the later queries can name
  // it. The assignment itself goes through the program, and that is what sets the pin checked
  // below.
  ASSERT_TRUE(cat.db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("INSERT INTO people (id, project_id, name, created_at) VALUES (40, ?1, 'Ann', 1)", project);
  }));
  ASSERT_TRUE(app.command("assign_face", {{"faceId", face_id}, {"personId", 40}}).contains("ok"));
  EXPECT_TRUE(app.command("set_ai_settings", {{"enabled", false}, {"gpu", false}})["ok"].is_null());
  wait_until_idle(app, project);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_analysis WHERE faces_json IS NULL"), 10);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photos WHERE ai_state = 3"), 10);
  // The rows have to survive the switch, since they carry the user's assignment; the detection
  // result can be computed again, the assignment cannot.
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_faces WHERE person_id = 40 AND pinned = 1"), 1);

  // On again: the new face takes the person and the pin of the one in its place.
  EXPECT_TRUE(app.command("set_ai_settings", {{"enabled", true}, {"gpu", false}})["ok"].is_null());
  wait_until_idle(app, project);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photos WHERE ai_state = 1 AND face_state = 1"), 10);
  // A total of one shows that the old row was replaced and not joined by a second for the same
  // face.
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_faces"), 1);
  EXPECT_EQ(cat.count("SELECT count(*) FROM photo_faces WHERE person_id = 40 AND pinned = 1 AND photo_id = " +
                      std::to_string(blue)),
            1);
  EXPECT_EQ(app.finish(), 0);
}

// --- the public face detector on real photographs ---

// The picture stored so that EXIF `orientation` shows `upright` again: the
// copy's pixels are turned the other way and only the tag turns them back.
bfx_core::imaging::RgbPicture stored_for(const bfx_core::imaging::RgbPicture& upright, int orientation) {
  const std::uint32_t w = upright.width, h = upright.height;
  // A quarter turn swaps width and height; a half turn keeps them.
  const bool turned = orientation == 6 || orientation == 8;
  bfx_core::imaging::RgbPicture out{turned ? h : w, turned ? w : h, std::vector<std::uint8_t>(upright.pixels.size())};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The loop walks the stored picture and looks up which upright pixel belongs there, so no
      // target pixel is missed. With an upright picture 3 wide and 2 high, orientation 6 stores 2
      // by 3, and its corner (0, 0) takes upright (2, 0), the top right. Orientation 8 takes (0,
      // 1), the bottom left. Other values copy straight through.
      std::uint32_t ux = x, uy = y;
      if (orientation == 3) ux = w - 1 - x, uy = h - 1 - y;  // shown turned half a turn
      if (orientation == 6) ux = w - 1 - y, uy = x;          // shown turned a quarter clockwise
      if (orientation == 8) ux = y, uy = h - 1 - x;          // shown turned a quarter anticlockwise
      std::copy_n(&upright.pixels[(std::size_t{uy} * w + ux) * 3], 3,
                  &out.pixels[(std::size_t{y} * out.width + x) * 3]);
    }
  }
  return out;
}

TEST(AiStagesTest, ThePublicFaceDetectorFindsTheFacesOfRealPhotographs) {
  bfx_test::TempDir home;
  bfx_test::TempDir shoot;
  bfx_test::TempDir work;
  const fs::path data = bfx_test::source_path("ai/tests/data");
  const fs::path fixed = data / "face_detection_yunet_2023mar.onnx";

  // The dynamic-shape detector, made from the fixed-shape one as the zoo made it.
  const fs::path dynamic = work / "face_detection_yunet_2026may.onnx";
  // The command runs in a shell, hence the quotes around the paths; the error stream is joined to
  // the output so that a failing script shows its message in the test log.
  const std::string make = "/usr/bin/python3 " + bfx_test::source_path("ai/tests/make_dynamic_yunet.py").string() +
                           " '" + fixed.string() + "' '" + dynamic.string() + "' 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const auto& entry = bfx_ai::registry::ModelTable::builtin()->entry(bfx_ai::ModelId::FaceDetector);
  // The literal pins the size quoted in the refusal message below, and the next line pins it to
  // the built-in table, so the made file and the table cannot drift apart unnoticed.
  ASSERT_EQ(fs::file_size(dynamic), 229738u);
  ASSERT_EQ(fs::file_size(dynamic), entry.bytes);
  if (!entry.sha256.empty()) {
    EXPECT_EQ(bfx_ai::provision::sha256_file(dynamic), entry.sha256);
  }

  // The two photographs, and copies of the portrait stored turned with the
  // EXIF orientation that shows them upright.
  const fs::path folder = shoot / "Shoot";
  fs::create_directories(folder);
  fs::copy_file(data / "grace_hopper.jpg", folder / "grace_hopper.jpg");
  fs::copy_file(data / "astronaut.png", folder / "astronaut.png");
  std::ifstream portrait_file(data / "grace_hopper.jpg", std::ios::binary);
  const std::vector<std::uint8_t> portrait_bytes((std::istreambuf_iterator<char>(portrait_file)), {});
  auto portrait = bfx_core::imaging::decode::decode_jpeg_scaled(portrait_bytes, 4096);
  ASSERT_TRUE(portrait);
  ASSERT_EQ(portrait->picture.width, 512u);
  const int orientations[] = {3, 6, 8};
  for (int orientation : orientations) {
    const fs::path copy = folder / fmt::format("grace_hopper_o{}.jpg", orientation);
    // Storing the portrait again loses some detail. The top quality keeps that loss small, as the
    // copies must give the same faces within three pixels and the same summary.
    const auto jpeg = bfx_core::imaging::encode::encode_jpeg(stored_for(portrait->picture, orientation), 100);
    ASSERT_TRUE(jpeg);
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    // exiftool needs -n to take the orientation as a number, and -overwrite_original keeps it from
    // leaving a backup copy in the folder that is about to be imported.
    const std::string tag =
        fmt::format("exiftool -q -n -Orientation={} -overwrite_original '{}' 2>&1", orientation, copy.string());
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
  }

  // Imported through the file dialog with the program's own table: the
  // fixed-shape file is refused with what to get instead, the made one taken.
  Headless app(home.path(), {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}});
  // Queues two answers for the file dialog, used in order: the first import gets the fixed-shape
  // file and the second the dynamic one. Swapping them would swap the outcomes expected below.
  ASSERT_TRUE(
      app.request({{"fileDialog", Json::array({Json::array({fixed.string()}), Json::array({dynamic.string()})})}})
          .contains("ok"));
  const Json refused = app.command("import_model", {{"model", "face_detector"}});
  EXPECT_EQ(refused["error"]["message"],
            "model error: verification failed: " + fixed.string() +
                " is 232,589 bytes, the YuNet face detector file is 229,738 bytes. It is "
                "face_detection_yunet_2023mar.onnx, the fixed-shape version of the model; the dynamic-shape "
                "face_detection_yunet_2026may.onnx is needed");
  ASSERT_EQ(app.command("import_model", {{"model", "face_detector"}})["ok"], true);
  make_project(app, folder);
  Catalog cat(home.path());
  // Two photographs and three turned copies. They count as done although just the detector is
  // installed; the missing models show per component further down.
  EXPECT_EQ(cat.count("SELECT count(*) FROM photos WHERE ai_state = 1"), 5);

  // Faces in pixels of the picture as shown (every copy shows the portrait upright).
  std::ifstream expected_file(data / "expected_faces.json");
  const Json expected = Json::parse(expected_file)["photos"];
  struct Photo {
    std::string file;
    std::string reference;
  };
  // The portrait itself has to come first: its summary is remembered in the loop, and the turned
  // copies that follow are compared with it.
  std::vector<Photo> photos = {{"grace_hopper.jpg", "grace_hopper.jpg"}, {"astronaut.png", "astronaut.png"}};
  for (int orientation : orientations)
    photos.push_back({fmt::format("grace_hopper_o{}.jpg", orientation), "grace_hopper.jpg"});
  std::string portrait_summary;
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.file);
    const Json& want = expected[photo.reference];
    const double w = want["size"][0], h = want["size"][1];
    const std::int64_t id = cat.id_of(photo.file);
    const auto text = cat.faces_json(id);
    ASSERT_TRUE(text);
    const auto faces = bfx_core::analysis::ai::faces_from_text(*text);
    ASSERT_TRUE(faces) << faces.error();
    ASSERT_EQ(faces->size(), want["faces"].size());
    // Faces are paired by position, so the stored order has to match the order in the expected
    // file.
    for (std::size_t i = 0; i < faces->size(); ++i) {
      const auto& f = (*faces)[i];
      const Json& box = want["faces"][i]["box"];
      // Stored boxes are fractions of the picture, turned into pixels with the upright size. On a
      // picture 512 wide, an x of 0.25 becomes 128.
      const double got[4] = {f.bbox[0] * w, f.bbox[1] * h, f.bbox[2] * w, f.bbox[3] * h};
      for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], box[k].get<double>(), 3.0) << "box " << k;
      for (std::size_t k = 0; k < 5; ++k) {
        const Json& point = want["faces"][i]["landmarks"][k];
        EXPECT_NEAR(f.landmarks[k].first * w, point[0].get<double>(), 3.0) << "landmark " << k;
        EXPECT_NEAR(f.landmarks[k].second * h, point[1].get<double>(), 3.0) << "landmark " << k;
      }
    }
    // The face's sharpness is measured and explained; the copies read as the portrait does.
    const Json faces_result = component(app, id, "faces");
    EXPECT_EQ(faces_result["status"], "measured");
    ASSERT_EQ(faces_result["details"].size(), 1u);
    const std::string line = faces_result["details"][0];
    // A search from the end that may start no later than position 0 can match just there, so this
    // tests the beginning of the line.
    EXPECT_EQ(line.rfind("Face 1: ", 0), 0u) << line;
    EXPECT_NE(line.find(" \u00b7 sharpness "), std::string::npos) << line;
    if (photo.file == "grace_hopper.jpg") portrait_summary = faces_result["summary"];
    if (photo.reference == "grace_hopper.jpg") {
      EXPECT_EQ(faces_result["summary"], portrait_summary);
    }
    // Without the eye and encoder models those components say which model is missing.
    EXPECT_EQ(component(app, id, "eyes")["summary"], "Eyes: Eye model not installed");
    EXPECT_EQ(component(app, id, "aesthetic")["summary"],
              "Aesthetic: Model not installed: CLIP ViT-B/32 image encoder");
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace ai_stages_test
