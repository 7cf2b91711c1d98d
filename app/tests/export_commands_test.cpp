// Exports through bfx-headless on a temporary home, with the catalog rows
// written by the test: originals copied into a new export folder with the
// file list and the manifest, rendered copies with their metadata, the live
// preview, cancellation, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/db/database.hpp"
#include "core/export/exif.hpp"
#include "core/export/plan.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/privacy/tests/faces_fixture.hpp"
#include "core/tests/processes.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;

namespace export_commands_test {

// Milliseconds since the epoch. photo() stores this in file_mtime but leaves the file on disk with
// the time it was written, so a copy whose st_mtim.tv_sec is 1,700,000,000 (this value / 1000)
// must have got its time from the catalog row.
constexpr std::int64_t kMtime = 1'700'000'000'000;

// A reply's or event's keys in the order they were written.
std::vector<std::string> keys_of(const Json& record) {
  // Works because Json iterates its keys in the order they were written. With a type that sorts
  // its keys, the order checks on the finished event, the preview and the face check would fail.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// Binary mode keeps the bytes as they are, so copies of pictures can be compared as strings. A
// file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Builds a small JPEG in memory that carries camera metadata: a patterned picture is encoded at
// quality 85, then an EXIF segment made from the Metadata below is inserted into the encoded
// bytes. Callers choose the size and the ISO that they later look for in the export.
std::vector<std::uint8_t> camera_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t iso) {
  // size_t{w} comes first so that the whole product is computed in size_t and not in 32 bits.
  bfx_core::imaging::RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  // Texture in both directions, so that a mosaic over any part shows.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    // i / 3 is the pixel's number, so its three channels get one value and the picture is grey. In
    // a picture 64 wide, byte 195 is pixel 65, at column 1 and row 1: 1 * 7 + 1 * 13 = 20.
    p.pixels[i] = static_cast<std::uint8_t>(((i / 3) % w * 7 + (i / 3 / w) * 13) % 251);
  }
  auto encoded = bfx_core::imaging::encode::encode_jpeg(p, 85);
  EXPECT_TRUE(encoded.has_value());
  bfx_formats::Metadata m;
  m.iso = iso;
  m.camera_make = "Camera";
  // The position is set so that the test of rendered copies, which expects no GPS tag in the
  // output, starts from metadata that has one.
  m.gps = std::pair{1.0, 2.0};
  namespace exif = bfx_core::exports::exif;
  auto tiff = exif::build_tiff(exif::basic_entries(m, w, h, true, true));
  return exif::insert_segments(*encoded, {*exif::app1_segment(tiff)});
}

// Returns what the command prints on standard output and drops its exit status. A tool that is not
// installed therefore gives an empty string, which the caller takes as the sign to leave out its
// checks.
std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts its own program and its job ids
// count from 1 again. The tests write catalog rows through db while the program runs on the same
// file. db is declared after app, so this handle is released before the program's driver goes
// away.
struct ExportCommandsTest : ::testing::Test {
  bfx_test::Headless app;
  std::int64_t project = 0;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path shoot, out;

  void SetUp() override {
    // This command has to come before the search below: its reply means that the program is up and
    // has a catalog to find. The id it returns is the project that the rows of folder() and
    // photo() belong to.
    project = app.command("create_project", {{"name", "Wedding"}})["ok"]["id"];
    fs::path catalog;
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      // The catalog is found by its file name, so the fixture does not depend on where under the
      // home directory the program keeps it.
      if (entry.path().filename() == "catalog.db") catalog = entry.path();
    }
    ASSERT_FALSE(catalog.empty());
    db = *bfx_core::db::Database::open(catalog);
    shoot = app.home() / "shoot";
    out = app.home() / "out";
    // An export is refused unless its destination exists, so out is made here. shoot needs no such
    // step, as folder() makes the directories it is given.
    fs::create_directories(out);
  }

  std::int64_t insert(const std::string& sql, const Json& values) { return bfx_test::insert_row(*db, sql, values); }
  // Makes the directory and registers it as a folder of the project. The row's id is what photo()
  // needs as folder_id, so call this first. Registering it also makes the path a refused
  // destination, which RequestsThatCannotRunAreRefused relies on.
  std::int64_t folder(const fs::path& path) {
    fs::create_directories(path);
    return insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, 1, 1, 'ok')",
        Json::array({project, path.string()}));
  }
  // Writes a real file and a catalog row that agrees with it in path and size, as if the import
  // had already run. The state columns are set to 1, which counts as done: the face test puts
  // ai_state and face_state back to 0 to get a photo not yet looked at. Format and extension are
  // always JPEG, so a test that wants a clip updates the row afterwards.
  std::int64_t photo(std::int64_t folder_id, const fs::path& path, const std::vector<std::uint8_t>& bytes,
                     std::int64_t width = 0, std::int64_t height = 0) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream above is a temporary, closed at the end of its statement, so the file is complete
    // on disk before its row exists. ?4 is used twice: rel_path and file_name both get the bare
    // file name.
    const auto id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, face_state, width, "
        "height) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', ?5, ?6, 1, 1, 1, 1, 1, 1, 1, ?7, ?8)",
        Json::array({project, folder_id, path.string(), path.filename().string(),
                     static_cast<std::int64_t>(bytes.size()), kMtime, width, height}));
    insert("INSERT INTO selections (photo_id, updated_at) VALUES (?1, 1)", Json::array({id}));
    return id;
  }

  // The reply comes before the job is over: "ok" holds the job's id, to be passed to outcome(),
  // and a refused request holds "error" instead.
  Json start(const Json& scope, const Json& options, const std::string& destination) {
    return app.command("start_export",
                       {{"projectId", project}, {"scope", scope}, {"options", options}, {"destination", destination}});
  }
  // The final event of a job, pumping the program's output meanwhile.
  Json outcome(std::int64_t job) {
    // app.events() keeps the events already seen, so each round scans them from the beginning and
    // the job id picks out the right one. Anything but "progress" counts as the end, whatever its
    // type, so callers check the type themselves. Pass the id of a job that was really started,
    // since the loop has no limit.
    for (;;) {
      for (const auto& e : app.events()) {
        if (e["event"] == "export" && e["payload"]["jobId"] == job && e["payload"]["type"] != "progress")
          return e["payload"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      app.command("app_info");
    }
  }
  // Null stands for a request that was accepted, so comparing the result with an expected error
  // fails instead of throwing.
  Json error_of(const Json& reply) { return reply.contains("error") ? reply["error"] : Json(nullptr); }
};

// Two originals with the same file name from two folders go into one export, which forces a
// rename. The names given then have to agree in the folder and in filenames.txt.
TEST_F(ExportCommandsTest, OriginalsGoIntoANewExportFolder) {
  const auto day = folder(shoot / "Day");
  const auto card = folder(shoot / "Card");
  const auto a = photo(day, shoot / "Day/IMG_1.jpg", camera_jpeg(64, 48, 100));
  const auto b = photo(card, shoot / "Card/IMG_1.jpg", camera_jpeg(32, 48, 200));
  // The spaces around the name are trimmed: the folder looked for below is "Wedding".
  const Json options = {{"subfolder", " Wedding "}, {"fileList", true}, {"csvManifest", true}};
  const Json scope = {{"type", "photos"}, {"ids", {a, b}}};
  Json started = start(scope, options, out.string());
  ASSERT_EQ(started["ok"], 1) << started.dump();
  const Json done = outcome(1);
  ASSERT_EQ(done["type"], "finished") << done.dump();
  EXPECT_EQ(done["summary"]["copied"], 2);
  EXPECT_EQ(done["summary"]["cancelled"], false);
  EXPECT_EQ(done["upload"], nullptr);
  // The envelope's keys come first, then the end's record.
  EXPECT_EQ(keys_of(done), (std::vector<std::string>{"type", "jobId", "summary", "upload"}));
  // Progress first (the first report goes out at once), then exactly one end.
  std::size_t progress = 0, finished = 0;
  // Every event of job 1 that is not progress is counted as an end, so a second end of another
  // type would be caught too. The check inside the progress branch proves the order: a report that
  // came after the end would find finished at 1.
  for (const auto& e : app.events()) {
    if (e["event"] != "export" || e["payload"]["jobId"] != 1) continue;
    if (e["payload"]["type"] == "progress") {
      EXPECT_EQ(finished, 0u);
      ++progress;
    } else {
      ++finished;
    }
  }
  EXPECT_GE(progress, 1u);
  EXPECT_EQ(finished, 1u);
  const fs::path wedding = out / "Wedding";
  EXPECT_EQ(fs::file_size(wedding / ".brimcott-export"), 98u);
  EXPECT_EQ(read_text(wedding / "IMG_1.jpg"), read_text(shoot / "Day/IMG_1.jpg"));
  // Both originals are called IMG_1.jpg, so the second one in the scope gets " (1)" before its
  // extension. Comparing each copy with its own source shows that the two were not swapped.
  EXPECT_EQ(read_text(wedding / "IMG_1 (1).jpg"), read_text(shoot / "Card/IMG_1.jpg"));
  struct stat st {};
  ASSERT_EQ(::stat((wedding / "IMG_1.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kMtime / 1000);
  EXPECT_EQ(read_text(wedding / "filenames.txt"), "IMG_1.jpg\nIMG_1 (1).jpg\n");
  const std::string manifest = read_text(wedding / "Movra manifest.csv");
  EXPECT_EQ(manifest.substr(0, 160), bfx_core::exports::kManifestHeader);
  // Three line ends: the header and one row for each of the two photos.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3);
  // Files are written under a temporary name ending in .bfx-part, so one still here would mean a
  // copy that was never given its final name.
  for (const auto& entry : fs::directory_iterator(wedding)) {
    EXPECT_FALSE(entry.path().string().ends_with(".bfx-part")) << entry.path();
  }
  // The next export with the same folder name makes a new folder.
  ASSERT_EQ(start(scope, options, out.string())["ok"], 2);
  EXPECT_EQ(outcome(2)["type"], "finished");
  EXPECT_TRUE(fs::exists(out / "Wedding (1)" / ".brimcott-export"));
  // The settings are remembered.
  EXPECT_EQ(app.command("get_export_preferences")["ok"]["destination"], out.string());
  // "Show in File Manager" of a finished export opens its own folder.
  const Json revealed = app.command("reveal_export", {{"jobId", 2}});
  EXPECT_TRUE(revealed.contains("ok") && revealed["ok"].is_null()) << revealed.dump();
  ASSERT_FALSE(app.desktop().empty());
  // The expected path goes through canonical() because the program reveals the resolved path,
  // which differs from out if the temporary directory is reached through a symbolic link.
  EXPECT_EQ(app.desktop().back(),
            (Json{{"desktop", "reveal"}, {"paths", {fs::canonical(out / "Wedding (1)").string()}}}));
}

TEST_F(ExportCommandsTest, RenderedCopiesCarryTheirMetadataAndThePreviewMatches) {
  const auto day = folder(shoot / "Day");
  // An ISO of 102400 does not fit the 16-bit ISO tag, whose largest value is 65535. The copy must
  // therefore carry 65535 there and the true number in ISOSpeed, as checked below.
  const auto a = photo(day, shoot / "Day/a.jpg", camera_jpeg(600, 400, 102400), 600, 400);
  Json options = {{"format", "jpeg"},
                  {"subfolder", "Rendered"},
                  {"jpeg", {{"longEdge", 300}, {"naming", {{"mode", "template"}, {"template", "{project}_{seq}"}}}}}};
  // The template gives the name Wedding_001.jpg: {project} is the project's name and {seq} the
  // first number, padded to three digits.
  ASSERT_EQ(start({{"type", "photos"}, {"ids", {a}}}, options, out.string())["ok"], 1);
  const Json done = outcome(1);
  ASSERT_EQ(done["type"], "finished") << done.dump();
  EXPECT_EQ(done["summary"]["rendered"], 1);
  const fs::path copy = out / "Rendered" / "Wedding_001.jpg";
  ASSERT_TRUE(fs::exists(copy));
  const std::string tags = run_tool("exiftool -G1 -a -s '" + copy.string() + "' 2>/dev/null");
  // exiftool is optional on the machine: with no output these checks are left out and the rest of
  // the test still runs. -G1 prints the group in brackets before each tag, hence the search for
  // "[XMP".
  if (!tags.empty()) {
    EXPECT_NE(tags.find("ExifVersion                     : 0232"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ColorSpace                      : sRGB"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ISO                             : 65535"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ISOSpeed                        : 102400"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("GPS"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("[XMP"), std::string::npos) << tags;
  }
  Json preview = app.command("render_export_preview", {{"photoId", a}, {"options", {{"longEdge", 300}}}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  EXPECT_TRUE(preview["ok"]["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  // The long edge goes from 600 to 300, so the short one goes from 400 to 200. These are the sizes
  // of the file an export would write; the preview picture has its own width and height keys.
  EXPECT_EQ(preview["ok"]["exportWidth"], 300);
  EXPECT_EQ(preview["ok"]["exportHeight"], 200);
  EXPECT_EQ(preview["ok"]["fileName"], "a.jpg");
  EXPECT_EQ(keys_of(preview["ok"]), (std::vector<std::string>{"dataUrl", "width", "height", "exportWidth",
                                                              "exportHeight", "sourceName", "fileName", "note"}));
  Json tiff = app.command("render_export_preview",
                          {{"photoId", a}, {"options", {{"format", "tiff"}, {"longEdge", nullptr}}}})["ok"];
  // A null longEdge means no resizing, so the TIFF keeps 600 x 400. Its name follows the format
  // asked for, not the source's extension.
  EXPECT_EQ(tiff["exportWidth"], 600);
  EXPECT_EQ(tiff["exportHeight"], 400);
  EXPECT_EQ(tiff["fileName"], "a.tif");
  EXPECT_EQ(app.command("render_export_preview", {{"photoId", 999}, {"options", Json::object()}})["error"]["code"],
            "not_found");
}

TEST_F(ExportCommandsTest, PrivateFacesAreBlurredAndUnsureOnesLeftOut) {
  const auto day = folder(shoot / "Day");
  const auto seen = photo(day, shoot / "Day/seen.jpg", camera_jpeg(400, 300, 100), 400, 300);
  const auto unseen = photo(day, shoot / "Day/unseen.jpg", camera_jpeg(400, 300, 100), 400, 300);
  // The box is the same one that is given to the face row below, so the analysis and the face
  // table agree on the single face in seen.jpg.
  insert(
      "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, analyzed_at) "
      "VALUES (?1, 1, '{}', '[{\"bbox\":[0.4,0.4,0.2,0.2]}]', 0)",
      Json::array({seen}));
  // Makes unseen.jpg a photo whose faces were never looked for. It cannot be known whether someone
  // private is in it, so the check counts it in leftOut and the export reports it as an issue.
  auto states = db->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE photos SET ai_state = 0, face_state = 0 WHERE id = ?1", unseen);
  });
  ASSERT_TRUE(states.has_value());
  bfx_test::FaceRows rows(*db);
  const auto secret = rows.person(project, std::string("Ana"), true);
  rows.face(seen, 0, secret, {0.4, 0.4, 0.2, 0.2});
  const Json scope = {{"type", "photos"}, {"ids", {seen, unseen}}};
  Json check = app.command("face_blur_check", {{"projectId", project}, {"scope", scope}, {"mode", "private"}});
  EXPECT_EQ(check["ok"], (Json{{"photos", 2}, {"photosWithFaces", 1}, {"faces", 1}, {"leftOut", 1}})) << check.dump();

  auto png_export = [&](const std::string& name, const std::string& blur, std::int64_t job) {
    // PNG is lossless, so rows that were not blurred can be compared byte for byte between the two
    // exports. A null longEdge keeps 400 x 300, on which the row numbers below depend. The outer
    // format asks for rendered copies; the inner one sets their file type.
    Json options = {{"format", "jpeg"},
                    {"subfolder", name},
                    {"jpeg", {{"format", "png"}, {"longEdge", nullptr}, {"metadata", "none"}, {"faceBlur", blur}}}};
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns the
    // job's outcome.
    EXPECT_EQ(start(scope, options, out.string())["ok"], job);
    return outcome(job);
  };
  const Json blurred = png_export("Blurred", "private", 1);
  ASSERT_EQ(blurred["type"], "finished") << blurred.dump();
  EXPECT_EQ(blurred["summary"]["rendered"], 1);
  EXPECT_EQ(blurred["summary"]["blurredFaces"], 1);
  ASSERT_EQ(blurred["summary"]["issues"].size(), 1u);
  EXPECT_EQ(blurred["summary"]["issues"][0]["fileName"], "unseen.jpg");
  EXPECT_TRUE(blurred["summary"]["issues"][0]["message"].get<std::string>().starts_with(
      "not exported: Movra has not looked for faces in this photo yet"));
  ASSERT_EQ(png_export("Plain", "off", 2)["type"], "finished");
  const std::string a = read_text(out / "Blurred" / "seen.png"), b = read_text(out / "Plain" / "seen.png");
  auto blurred_px =
      bfx_core::imaging::general::decode(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
  auto plain_px =
      bfx_core::imaging::general::decode(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  ASSERT_TRUE(blurred_px.has_value() && plain_px.has_value());
  ASSERT_EQ(blurred_px->size(), plain_px->size());
  // The face (the middle of the picture) is painted over; rows far from it are untouched.
  auto row = [](const bfx_core::imaging::RgbPicture& p, std::uint32_t y) {
    // One row is width * 3 bytes. At 400 wide, row 5 covers bytes 6000 to 7199.
    return std::vector<std::uint8_t>(p.pixels.begin() + y * p.width * 3, p.pixels.begin() + (y + 1) * p.width * 3);
  };
  // On a picture 300 high the face box runs from 0.4 * 300 = 120 to 0.6 * 300 = 180, so row 150
  // crosses its middle while rows 5 and 295 lie more than 100 rows away from it.
  EXPECT_NE(row(*blurred_px, 150), row(*plain_px, 150));
  EXPECT_EQ(row(*blurred_px, 5), row(*plain_px, 5));
  EXPECT_EQ(row(*blurred_px, 295), row(*plain_px, 295));
  EXPECT_FALSE(fs::exists(out / "Blurred" / "unseen.png"));
}

// Clips are never blurred: a clip showing someone marked Do not share stays
// out of a blurred export, and the check says so before it starts.
TEST_F(ExportCommandsTest, AClipWithSomeoneNotToShareIsLeftOutOfABlurredExport) {
  const auto day = folder(shoot / "Day");
  const auto still = photo(day, shoot / "Day/still.jpg", camera_jpeg(400, 300, 100), 400, 300);
  const auto clip = photo(day, shoot / "Day/clip.mp4", {0, 0, 0, 24}, 400, 300);
  auto as_clip = db->write([&](bfx_core::db::Connection& c) {
    // photo() writes every row as a JPEG, so the row is turned into a clip here. The four bytes in
    // the file are no real video; the row's format is what makes it one.
    return c.execute("UPDATE photos SET format = 'video', extension = 'mp4' WHERE id = ?1", clip);
  });
  ASSERT_TRUE(as_clip.has_value());
  bfx_test::FaceRows rows(*db);
  const auto secret = rows.person(project, std::string("Ana"), true);
  rows.face(still, 0, secret, {0.4, 0.4, 0.2, 0.2});
  rows.face(clip, 0, secret, {0.4, 0.4, 0.2, 0.2});
  const Json scope = {{"type", "photos"}, {"ids", {still, clip}}};
  Json check = app.command("face_blur_check", {{"projectId", project}, {"scope", scope}, {"mode", "private"}});
  // Both files have a face row, yet photosWithFaces and faces are 1: the clip is counted in
  // leftOut alone.
  EXPECT_EQ(check["ok"], (Json{{"photos", 2}, {"photosWithFaces", 1}, {"faces", 1}, {"leftOut", 1}})) << check.dump();
  Json options = {{"format", "jpeg"}, {"subfolder", "Blurred"}, {"jpeg", {{"faceBlur", "private"}}}};
  ASSERT_EQ(start(scope, options, out.string())["ok"], 1);
  const Json done = outcome(1);
  ASSERT_EQ(done["type"], "finished") << done.dump();
  EXPECT_EQ(done["summary"]["rendered"], 1);
  // A clip cannot be rendered, but it must not slip out as a plain copy of the original either.
  EXPECT_EQ(done["summary"]["copied"], 0);
  ASSERT_EQ(done["summary"]["issues"].size(), 1u);
  EXPECT_EQ(done["summary"]["issues"][0]["fileName"], "clip.mp4");
  EXPECT_EQ(done["summary"]["issues"][0]["message"],
            "not exported: this clip shows a face that would have to be blurred, and faces in clips cannot be blurred");
  EXPECT_FALSE(fs::exists(out / "Blurred" / "clip.mp4"));
}

// A sidecar that cannot be read (a folder named like it) is that photo's
// issue; the export goes on and ends with its one "finished" event.
TEST_F(ExportCommandsTest, AnUnreadableSidecarIsThatPhotosIssue) {
  const auto day = folder(shoot / "Day");
  // Three bytes are enough here, since originals are copied without being decoded.
  const auto a = photo(day, shoot / "Day/a.jpg", {1, 2, 3});
  const auto b = photo(day, shoot / "Day/b.jpg", {4, 5, 6});
  fs::create_directory(shoot / "Day/a.xmp");
  Json options = {{"subfolder", "S"}, {"writeXmp", true}, {"xmpLocation", "nextToOriginals"}};
  ASSERT_EQ(start({{"type", "photos"}, {"ids", {a, b}}}, options, out.string())["ok"], 1);
  // Bounded: a job that died without its event would otherwise be waited for ever.
  Json done;
  // 1500 rounds of 20 ms give the job at least 30 seconds. If no end comes, done stays null and
  // the assertion after the loop fails.
  for (int i = 0; i < 1500 && done.is_null(); ++i) {
    for (const auto& e : app.events()) {
      if (e["event"] == "export" && e["payload"]["jobId"] == 1 && e["payload"]["type"] != "progress")
        done = e["payload"];
    }
    if (done.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.command("app_info");
  }
  ASSERT_EQ(done["type"], "finished") << done.dump();
  // Both photos are copied although the sidecar of a.jpg fails: only b.xmp is written, so sidecars
  // is 1 and there is one issue.
  EXPECT_EQ(done["summary"]["copied"], 2);
  EXPECT_EQ(done["summary"]["sidecars"], 1);
  ASSERT_EQ(done["summary"]["issues"].size(), 1u);
  EXPECT_EQ(done["summary"]["issues"][0]["message"], (shoot / "Day/a.xmp").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(shoot / "Day/b.xmp"));
}

// A file a pulled card cut short keeps its pictures (its lost rows grey): an
// export that includes it, copied or rendered, says so of that file alone.
TEST_F(ExportCommandsTest, ADamagedPhotoIsNamedInTheIssuesOfEitherKindOfExport) {
  const auto day = folder(shoot / "Day");
  const auto whole = camera_jpeg(600, 400, 100);
  const auto a = photo(day, shoot / "Day/whole.jpg", whole, 600, 400);
  const auto b =
      photo(day, shoot / "Day/cut.jpg",
            std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 5)),
            600, 400);
  // insert() serves here to run an UPDATE, and its result is not used. The damage is recorded by
  // hand because no import runs in this test; the issue's text comes from this record.
  insert("UPDATE photos SET error_code = 'damaged', error_message = ?2 WHERE id = ?1",
         Json::array({b, "the picture data ends early or is corrupt: part of the picture is missing"}));
  struct Case {
    const char* language;
    Json options;
    const char* counted;
    const char* message;
  };
  const Case cases[] = {
      {"en",
       {{"subfolder", "Copied"}},
       "copied",
       "the picture data ends early or is corrupt: part of the picture is missing"},
      {"id",
       {{"subfolder", "Rendered"}, {"format", "jpeg"}, {"jpeg", {{"longEdge", 300}}}},
       "rendered",
       "data gambar berakhir terlalu awal atau rusak: sebagian gambar hilang"},
  };
  // Both cases run in one program, so the second export is job 2. ++job checks the id in the reply
  // and is then the one waited for.
  std::int64_t job = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(app.command("set_ui_language", {{"language", c.language}}).contains("ok"));
    ASSERT_EQ(start({{"type", "photos"}, {"ids", {a, b}}}, c.options, out.string())["ok"], ++job);
    const Json done = outcome(job);
    ASSERT_EQ(done["type"], "finished") << done.dump();
    EXPECT_EQ(done["summary"][c.counted], 2) << c.language;
    // The row holds the English text, so the Indonesian case shows that the message is translated
    // when it is reported. The kind is "note" because the photo was exported: it is part of the
    // count of 2 above.
    EXPECT_EQ(done["summary"]["issues"],
              Json::array({{{"fileName", "cut.jpg"}, {"message", c.message}, {"kind", "note"}}}))
        << c.language;
  }
}

// The dialog says how many photos a copy of the originals would drop the
// edits of: develop settings and crops count, settings that change nothing,
// clips, photos of another project and repeated ids do not.
TEST_F(ExportCommandsTest, EditedPhotosAreCountedOnce) {
  const auto day = folder(shoot / "Day");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(photo(day, shoot / ("Day/" + std::to_string(i) + ".jpg"), camera_jpeg(32, 24, 100), 32, 24));
  }
  insert("UPDATE photos SET format = 'video' WHERE id = ?1", Json::array({ids[3]}));
  // ids[0] has an exposure, ids[1] a crop, ids[2] empty settings, ids[3] an exposure on a clip,
  // and ids[4] has no row. Only the first two count, which gives the 2 below; {ids[0], ids[0],
  // ids[4]} gives 1.
  const Json edits = Json::array({Json::array({ids[0], R"({"exposure":0.5})"}),
                                  Json::array({ids[1], R"({"crop":{"cx":0.5,"cy":0.5,"w":0.5,"h":0.5,"angle":0}})"}),
                                  Json::array({ids[2], "{}"}), Json::array({ids[3], R"({"exposure":0.5})"})});
  for (const auto& e : edits) {
    insert("INSERT INTO photo_edits (photo_id, settings, updated_at) VALUES (?1, ?2, 1)", e);
  }
  auto count = [&](std::int64_t in, const std::vector<std::int64_t>& photos) {
    return app.command("count_edited_photos", {{"projectId", in}, {"photoIds", photos}});
  };
  EXPECT_EQ(count(project, ids)["ok"], 2);
  EXPECT_EQ(count(project, {ids[0], ids[0], ids[4]})["ok"], 1);
  EXPECT_EQ(count(project, {})["ok"], 0);
  EXPECT_EQ(count(project + 1, ids)["ok"], 0);
}

// A killed export leaves the record of the folders it wrote into: the next
// start removes the temporaries dead processes left there, and the record.
TEST(ExportStartTest, TheNextStartSweepsWhatAKilledExportLeft) {
  // No fixture here: the leftovers have to be in place before the program starts, while the
  // fixture starts it first.
  bfx_test::TempDir home;
  const pid_t child = bfx_test::ended_pid();
  const fs::path folder = home.path() / "out" / "Wedding";
  fs::create_directories(folder);
  // The temporary's name holds the id of the process that wrote it. ended_pid() gives the id of a
  // process that has ended, so the sweep can tell that nobody is still writing this file.
  const fs::path left = folder / (".IMG_1.jpg." + std::to_string(child) + "-4.bfx-part");
  std::ofstream(left) << "half a photo";
  std::ofstream(folder / "IMG_0.jpg") << "a photo";
  const fs::path records = home.path() / ".local/share/app.brimcott.framesift/running-exports";
  fs::create_directories(records);
  const fs::path record = records / ("export-" + std::to_string(child) + "-0");
  // Each folder in a record ends with a NUL, the one byte that cannot be part of a path.
  std::ofstream(record) << folder.string() << '\0';
  bfx_test::Headless app(home.path());
  // The reply shows that the program is up, so the start's sweep can be checked from here on.
  // IMG_0.jpg has a final name and must survive it.
  EXPECT_TRUE(app.command("app_info").contains("ok"));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(folder / "IMG_0.jpg"));
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(ExportCommandsTest, ACancelledCopyLeavesNothingHalfWritten) {
  const auto day = folder(shoot / "Day");
  const auto big = photo(day, shoot / "Day/big.jpg", {1, 2, 3});
  // A large sparse original: reading it costs little, copying it all would take a while.
  fs::resize_file(shoot / "Day/big.jpg", 1ull << 30);
  // The row has to give the new size of 2^30 bytes (1 GiB) too, as photo() recorded the 3 bytes
  // first written.
  auto sized = db->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE photos SET file_size = ?1 WHERE id = ?2", std::int64_t{1} << 30, big);
  });
  ASSERT_TRUE(sized.has_value());
  Json options = {{"subfolder", "Cancelled"}, {"fileList", true}, {"csvManifest", true}};
  ASSERT_EQ(start({{"type", "photos"}, {"ids", {big}}}, options, out.string())["ok"], 1);
  EXPECT_EQ(app.command("cancel_export", {{"jobId", 1}})["ok"], nullptr);
  const Json done = outcome(1);
  ASSERT_EQ(done["type"], "finished") << done.dump();
  // A cancelled job still ends with "finished"; the flag in its summary tells the difference.
  EXPECT_EQ(done["summary"]["cancelled"], true);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out / "Cancelled")) left.push_back(entry.path().filename().string());
  // Just the marker made with the folder remains: no part of the copy, and neither the file list
  // nor the manifest, although both were asked for.
  EXPECT_EQ(left, std::vector<std::string>{".brimcott-export"});
}

TEST_F(ExportCommandsTest, RequestsThatCannotRunAreRefused) {
  const auto day = folder(shoot / "Day");
  const auto a = photo(day, shoot / "Day/a.jpg", {1, 2, 3});
  const Json scope = {{"type", "photos"}, {"ids", {a}}};
  auto message = [&](const Json& reply) { return error_of(reply)["message"]; };
  EXPECT_EQ(message(start(scope, Json::object(), "relative/dir")), "choose an existing folder to export to");
  EXPECT_EQ(message(start(scope, {{"copyOriginals", false}}, out.string())), "choose at least one thing to export");
  EXPECT_TRUE(message(start(scope, Json::object(), (shoot / "Day").string()))
                  .get<std::string>()
                  .starts_with("This folder is part of the project, so the copies would be imported again."));
  EXPECT_EQ(message(start(scope, {{"subfolder", "a\tb"}}, out.string())),
            "The export folder name cannot contain '\\t'.");
  EXPECT_EQ(message(start(scope, {{"subfolder", ".x"}}, out.string())),
            "The export folder name cannot start or end with a dot.");
  // No photo has the id 12345, so the scope comes out empty.
  EXPECT_EQ(message(start({{"type", "photos"}, {"ids", {12345}}}, Json::object(), out.string())), "nothing to export");
  EXPECT_EQ(
      message(start(scope, {{"format", "jpeg"}, {"jpeg", {{"naming", {{"mode", "template"}, {"template", "{Seq}"}}}}}},
                    out.string())),
      "Unknown name part \u201c{Seq}\u201d. Use {original}, {seq}, {date}, {time} or {project}.");
  Json drive = app.command("start_export", {{"projectId", project},
                                            {"scope", scope},
                                            {"options", Json::object()},
                                            {"destination", out.string()},
                                            {"toDrive", true}});
  // The queue is there; this build has no Drive client set up.
  EXPECT_EQ(error_of(drive),
            (Json{{"code", "invalid_input"}, {"message", "Google Drive is not set up in this build of Movra."}}));
  EXPECT_EQ(error_of(app.command("reveal_export", {{"jobId", 99}})),
            (Json{{"code", "not_found"}, {"message", "not found: export 99"}}));
  EXPECT_EQ(app.command("cancel_export", {{"jobId", 99}})["ok"], nullptr);
  // The answers are queued and used in order, one for each pick below; null stands for a dialog
  // the user dismissed, and the command then replies null.
  ASSERT_TRUE(app.request({{"fileDialog", Json::array({Json::array({out.string()}), nullptr,
                                                       Json::array({"/logos/mark.PNG"}), nullptr})}})
                  .contains("ok"));
  EXPECT_EQ(app.command("pick_export_destination")["ok"], out.string());
  EXPECT_EQ(app.command("pick_export_destination")["ok"], nullptr);
  EXPECT_EQ(app.command("pick_watermark_logo")["ok"], "/logos/mark.PNG");
  EXPECT_EQ(app.command("pick_watermark_logo")["ok"], nullptr);
  const auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0]["title"], "Export to folder");
  EXPECT_EQ(dialogs[2]["title"], "Choose a PNG logo");
  EXPECT_EQ(dialogs[2]["filters"][0]["name"], "PNG");
  // Each refused export above was given out or another folder, and none may have created its
  // export folder before it was refused.
  EXPECT_TRUE(fs::is_empty(out));
  Json check = app.command("face_blur_check",
                           {{"projectId", project}, {"scope", {{"type", "photos"}, {"ids", {a, a}}}}, {"mode", "off"}});
  // The same id given twice counts as one photo.
  EXPECT_EQ(check["ok"], (Json{{"photos", 1}, {"photosWithFaces", 0}, {"faces", 0}, {"leftOut", 0}}));
  EXPECT_EQ(keys_of(check["ok"]), (std::vector<std::string>{"photos", "photosWithFaces", "faces", "leftOut"}));
  // A mode that is not one of the words is refused before anything is read.
  const Json unknown = app.command(
      "face_blur_check", {{"projectId", project}, {"scope", {{"type", "photos"}, {"ids", {a}}}}, {"mode", "everyone"}});
  ASSERT_TRUE(unknown.contains("error")) << unknown.dump();
  EXPECT_NE(unknown.dump().find("everyone"), std::string::npos) << unknown.dump();
}

}  // namespace export_commands_test
