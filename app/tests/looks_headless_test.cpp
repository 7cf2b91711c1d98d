// The looks commands through bfx-headless on a temporary home: LUT import,
// listing, changes, assignment and removal; develop presets; Lightroom preset
// files and sidecars. LUT results are compared with ffmpeg's lut3d filter,
// LUT ids with b3sum, and a preset file is written by exiftool.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/tests/headless_driver.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/util/base64.hpp"

namespace looks_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using bfx_core::cache::CacheKind;
using bfx_core::imaging::RgbPicture;
using Bytes = std::vector<std::uint8_t>;

// The standard output of a command line (its arguments are the test's own).
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened looks like a command that printed nothing. Callers notice through
  // the output or the files they expect.
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  (void)::pclose(pipe);  // the output says whether it worked
  return out;
}

// A file that cannot be opened gives no bytes, so callers check the size before using the result.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 3D LUT of the given size whose colours mix the channels and bend the tones.
std::string graded_cube(int size, const std::string& head = "") {
  // `head` goes before the size line, which lets a test add comment lines without changing the
  // colours.
  std::string text = head + "LUT_3D_SIZE " + std::to_string(size) + "\n";
  // Red changes fastest and blue slowest, the order in which a .cube file lists its entries.
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r) {
        // Spreads the indexes over 0 to 1: with size 5, index 2 becomes 0.5. The size must be at
        // least 2, or this divides by zero.
        const double R = r / double(size - 1), G = g / double(size - 1), B = b / double(size - 1);
        // The weights in each mix add up to 1, so values stay within 0 to 1. The three formulas
        // differ, so swapped channels or axes would show in a comparison.
        text += fmt::format("{:.6f} {:.6f} {:.6f}\n", std::pow(0.7 * R + 0.3 * G, 0.8), 0.2 * R + 0.6 * G + 0.2 * B,
                            std::pow(0.1 * G + 0.9 * B, 1.3));
      }
  return text;
}

// Red grows to the right, green grows downwards and blue falls from 255 to 55. Both sides must be
// at least 2 because of the divisions by w - 1 and h - 1.
RgbPicture gradient(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t{y} * w + x) * 3;
      p.pixels[i] = static_cast<std::uint8_t>(255 * x / (w - 1));
      p.pixels[i + 1] = static_cast<std::uint8_t>(255 * y / (h - 1));
      p.pixels[i + 2] = static_cast<std::uint8_t>(255 - 200 * x / (w - 1));
    }
  return p;
}

RgbPicture uniform(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  // Pixels are stored as r, g, b in turn, so the byte's position modulo 3 picks the channel.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = rgb[i % 3];
  return p;
}

// Means of 16×16 blocks, per channel.
std::vector<double> block_means(const RgbPicture& p) {
  // Averaging evens out the small errors that JPEG leaves in single pixels. Blocks that would
  // cross the right or bottom edge are skipped; a 256×192 picture divides evenly into 16 by 12
  // blocks, giving 576 means.
  std::vector<double> out;
  for (std::uint32_t by = 0; by + 16 <= p.height; by += 16)
    for (std::uint32_t bx = 0; bx + 16 <= p.width; bx += 16)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::uint32_t y = by; y < by + 16; ++y)
          for (std::uint32_t x = bx; x < bx + 16; ++x) sum += p.pixels[(std::size_t{y} * p.width + x) * 3 + c];
        out.push_back(sum / 256);
      }
  return out;
}

double worst(const std::vector<double>& a, const std::vector<double>& b) {
  double w = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) w = std::max(w, std::abs(a[i] - b[i]));
  // Lists of different length give a huge difference, so a picture of the wrong size, or the empty
  // one that full() returns when decoding fails, cannot pass as a match.
  return a.size() == b.size() ? w : 1e9;
}

// `app` runs the commands, and `db` writes rows into the same catalog. Photos get a database row,
// an original file and a cached preview without going through an import.
struct LooksTest : ::testing::Test {
  bfx_test::Headless app;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path data_dir, work;
  // Numbers the photos made without a name, so they become p1.jpg, p2.jpg and so on and do not
  // overwrite each other.
  int made = 0;

  // project() fills in the id and uuid alone. `dir` is set by folder(), whose return value the
  // caller must store in `folder` before photo() can use the project.
  struct Project {
    std::int64_t id = 0;
    std::string uuid;
    std::int64_t folder = 0;
    fs::path dir;
  };
  Project main, other;

  void SetUp() override {
    // The order matters: the first project's command has to reply before the catalog is searched
    // for, and `db` must be open before folder() can insert a row.
    main = project("Looks");
    for (const auto& entry : fs::recursive_directory_iterator(app.home()))
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    ASSERT_FALSE(data_dir.empty());
    db = *bfx_core::db::Database::open(data_dir / "catalog.db");
    main.folder = folder(main, app.home() / "shoot");
    other = project("Other");
    other.folder = folder(other, app.home() / "other");
    work = app.home() / "files";
    fs::create_directories(work);
  }
  Project project(const std::string& name) {
    auto created = app.command("create_project", {{"name", name}})["ok"];
    return Project{created["id"], created["uuid"], 0, {}};
  }
  // Creates the directory, remembers it in `p` and returns the id of the new row.
  std::int64_t folder(Project& p, const fs::path& dir) {
    fs::create_directories(dir);
    p.dir = dir;
    return insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, 1, 1, "
        "'ok')",
        Json::array({p.id, dir.string()}));
  }
  std::int64_t insert(const std::string& sql, const Json& values) { return bfx_test::insert_row(*db, sql, values); }
  // Points at the cache of this project under the temporary home, so tests can place previews
  // there and look for the renders the program makes.
  bfx_core::cache::ProjectCache cache(const Project& p) const {
    return bfx_core::cache::ProjectCache(app.home() / ".cache/app.brimcott.framesift/projects" / p.uuid);
  }
  // A processed photo: its original and its cached preview are the picture as JPEG.
  std::int64_t photo(const Project& p, const RgbPicture& picture, std::string name = "",
                     const std::string& format = "jpeg") {
    if (name.empty()) name = "p" + std::to_string(++made) + ".jpg";
    const Bytes jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 95);
    // The bytes are JPEG whatever name or format is given, so a photo passed as "raw" is raw in
    // its row alone.
    std::ofstream(p.dir / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // ?4 is used twice, since a photo directly in its folder has the same relative path and file
    // name.
    const auto id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, meta_state, thumb_state, hash_state, analysis_state, ai_state, "
        "face_state) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', ?5, 1, 1, 1, ?6, ?7, 1, 1, 1, 1, 1, 1)",
        Json::array({p.id, p.folder, (p.dir / name).string(), name, format, picture.width, picture.height}));
    EXPECT_TRUE(cache(p).write(CacheKind::Preview, id, jpeg));
    return id;
  }
  // Binary mode keeps the bytes exactly as given, which matters where a test compares hashes or
  // sizes to the byte.
  fs::path file(const std::string& name, const std::string& text) {
    std::ofstream(work / name, std::ios::binary) << text;
    return work / name;
  }
  // Unwraps a successful reply. A failure is recorded with the whole reply and the test goes on
  // with null, so tests that index into the result first assert its size.
  Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    return reply.contains("ok") ? reply["ok"] : Json();
  }
  void language(const std::string& code) { ok(app.command("set_ui_language", {{"language", code}})); }
  Json media(const std::string& path) { return app.request({{"media", "bfx://localhost/" + path}}); }
  // Fetches the picture at full size with its edits applied, through the same media path the
  // window's images use, and decodes it for comparison. It is empty if decoding fails.
  RgbPicture full(std::int64_t id) {
    const Json reply = media("full/" + std::to_string(id));
    EXPECT_EQ(reply["status"], 200) << reply.dump().substr(0, 300);
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(
        *bfx_core::util::base64_decode(reply["bodyBase64"].get<std::string>()), 4294967295u);
    return decoded ? decoded->picture : RgbPicture{};
  }
  // Makes the edited renders of a photo, so their removal shows.
  void render(const Project& p, std::int64_t id) {
    // Asking for the thumbnail makes the program write the edited render to the cache. The check
    // after it matters: without it, a later "not rendered" could mean that the file had never been
    // made.
    EXPECT_EQ(media("thumb/" + p.uuid + "/" + std::to_string(id))["status"], 200);
    EXPECT_TRUE(fs::exists(cache(p).path(CacheKind::ThumbEdited, id))) << id;
  }
  bool rendered(const Project& p, std::int64_t id) { return fs::exists(cache(p).path(CacheKind::ThumbEdited, id)); }
  // Null when the photo has no edits.
  Json develop_of(std::int64_t id) { return ok(app.command("get_develops", {{"photoIds", {id}}}))[0]; }
  Json lut_ref(const std::string& id, double amount) { return Json{{"id", id}, {"amount", amount}}; }
};

TEST_F(LooksTest, LutImports) {
  // The capital extension is on purpose: it must count as a LUT file just as .cube does.
  const auto a = file("a.CUBE", graded_cube(5));
  const auto b = file("b.txt", "not a lut");
  const auto c = file("c.cube", graded_cube(3));
  Json reply = ok(app.command("import_lut_files", {{"paths", {a.string(), b.string(), c.string()}}}));
  ASSERT_EQ(reply["imported"].size(), 2u) << reply.dump();
  // The .txt file appears neither as imported nor as failed; beside real LUTs it is passed over.
  EXPECT_EQ(reply["failed"], Json::array());
  EXPECT_EQ(reply["imported"][0]["name"], "a");
  // The id is the BLAKE3 hash of the bytes.
  EXPECT_EQ(reply["imported"][0]["id"].get<std::string>(), run("b3sum --no-names " + a.string()).substr(0, 64));

  const auto notes = file("notes.txt", "x");
  // With no .cube file among the paths, the whole request is refused. An empty list, below, gets
  // the same message.
  Json refused = app.command("import_lut_files", {{"paths", {notes.string()}}});
  EXPECT_EQ(refused["error"]["code"], "invalid_input");
  EXPECT_EQ(refused["error"]["message"], "Only .cube LUT files can be imported.");
  language("id");
  EXPECT_EQ(app.command("import_lut_files", {{"paths", Json::array()}})["error"]["message"],
            "Hanya file LUT .cube yang bisa diimpor.");
  language("en");

  // Broken files are listed with the parser's messages.
  std::string short_by_one = graded_cube(33);
  // Removes the last row. The search starts before the final newline, finds the one that ends the
  // row above and cuts after it. A size of 33 needs 33³ = 35937 rows, so 35936 remain.
  short_by_one.erase(short_by_one.rfind('\n', short_by_one.size() - 2) + 1);
  const auto bad_size = file("bad.cube", "TITLE \"x\"\n# made by hand\n\nLUT_3D_SIZE many\n");
  const auto short_one = file("short.cube", short_by_one);
  reply = ok(app.command("import_lut_files", {{"paths", {bad_size.string(), short_one.string()}}}));
  EXPECT_EQ(reply["imported"], Json::array());
  // Broken files do not fail the command; each is listed with its file name and its own message.
  EXPECT_EQ(reply["failed"],
            Json::array({Json::array({"bad.cube", "Not a usable .cube LUT (line 4: LUT_3D_SIZE)."}),
                         Json::array({"short.cube", "The LUT has 35936 values where its size says 35937."})}));

  // Names and spaces from file names; a 1D LUT; the same bytes again keep the first entry.
  std::string one_d = "LUT_1D_SIZE 1024\n";
  // One number is printed three times, a straight line from 0 to 1 over 1024 entries.
  for (int i = 0; i < 1024; ++i) one_d += fmt::format("{0:.6f} {0:.6f} {0:.6f}\n", i / 1023.0);
  const auto slog = file("S-Log3_to_709-final.cube", graded_cube(4));
  const auto golf = file("Golf Log.cube", graded_cube(6));
  const auto curve = file("curve.cube", one_d);
  // Same bytes as a.CUBE, hence the same id. The reply returns the entry already stored, which is
  // why its name below is "a" and not "again".
  const auto again = file("again.cube", graded_cube(5));
  reply =
      ok(app.command("import_lut_files", {{"paths", {slog.string(), golf.string(), curve.string(), again.string()}}}));
  ASSERT_EQ(reply["imported"].size(), 4u) << reply.dump();
  // The extension is dropped, and hyphens and underscores become spaces.
  EXPECT_EQ(reply["imported"][0]["name"], "S Log3 to 709 final");
  EXPECT_EQ(reply["imported"][0]["space"], "sLog3");
  // The space is recognised from the letters of the name, even across words: the end of "Golf"
  // followed by "Log" reads as F-Log.
  EXPECT_EQ(reply["imported"][1]["space"], "fLog");
  EXPECT_EQ(reply["imported"][2]["oneD"], true);
  EXPECT_EQ(reply["imported"][2]["size"], 1024);
  EXPECT_EQ(reply["imported"][3]["name"], "a");

  // 64 MiB is the most a file may be.
  const std::string body = graded_cube(2);
  auto padded = [&](const std::string& name, std::size_t total) {
    // Adds up to exactly `total` bytes: one for "#", total - body.size() - 2 spaces, one newline
    // and the body. The padding is a comment, so the LUT stays valid and size alone decides.
    std::string text = "#" + std::string(total - body.size() - 2, ' ') + "\n" + body;
    return file(name, text);
  };
  // 64 << 20 is 67108864 bytes, the largest size accepted; the next file is one byte longer and
  // must fail.
  const auto largest = padded("largest.cube", 64u << 20);
  const auto larger = padded("larger.cube", (64u << 20) + 1);
  reply = ok(app.command("import_lut_files", {{"paths", {largest.string(), larger.string()}}}));
  EXPECT_EQ(reply["imported"].size(), 1u);
  ASSERT_EQ(reply["failed"].size(), 1u);
  EXPECT_EQ(reply["failed"][0][0], "larger.cube");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LooksTest, LutDialogListingAndChanges) {
  // Two names differ by case alone, so this test needs a file system that tells them apart. The
  // sizes differ as well, so each file has its own id.
  const auto alpha_upper = file("Alpha.cube", graded_cube(3));
  const auto alpha = file("alpha.cube", graded_cube(4));
  const auto beta = file("beta.cube", graded_cube(5));
  // Queues the answers for the file dialogs before they open: the first gets three paths, the
  // second gets null, which stands for a cancelled dialog.
  ok(app.request(
      {{"fileDialog", Json::array({Json::array({beta.string(), alpha.string(), alpha_upper.string()}), nullptr})}}));
  Json imported = ok(app.command("import_luts"));
  ASSERT_EQ(imported["imported"].size(), 3u);
  language("id");
  // Cancelling gives two empty lists, whereas import_lut_files treats an empty list of paths as an
  // error.
  EXPECT_EQ(ok(app.command("import_luts")), (Json{{"imported", Json::array()}, {"failed", Json::array()}}));
  language("en");
  const auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0]["kind"], "openFiles");
  EXPECT_EQ(dialogs[0]["title"], "Import LUTs (.cube)");
  EXPECT_EQ(dialogs[1]["title"], "Impor LUT (.cube)");
  EXPECT_EQ(dialogs[0]["filters"], Json::array({Json{{"name", "LUT"}, {"extensions", {"cube", "CUBE"}}}}));

  // Results follow the order of the chosen paths: beta is 0, alpha is 1 and Alpha is 2.
  const std::string upper_id = imported["imported"][2]["id"];
  const std::string beta_id = imported["imported"][0]["id"];
  ok(app.command("update_lut", {{"id", upper_id}, {"favorite", true}}));
  std::vector<std::string> names;
  for (const auto& info : ok(app.command("list_luts"))) names.push_back(info["name"]);
  // The import order was beta, alpha, Alpha. The list comes back by name instead, with the
  // favourite Alpha ahead of alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

  const std::string long_name(130, 'n');
  // A name that is too long is cut to 120 characters and not refused. A blank one, on the next
  // line, leaves the old name in place.
  EXPECT_EQ(ok(app.command("update_lut", {{"id", beta_id}, {"name", long_name}}))["name"], std::string(120, 'n'));
  EXPECT_EQ(ok(app.command("update_lut", {{"id", beta_id}, {"name", "   "}}))["name"], std::string(120, 'n'));
  EXPECT_EQ(app.command("update_lut", {{"id", std::string(64, '0')}, {"favorite", true}})["error"]["code"],
            "not_found");

  // A favourite change keeps the renders; a space change drops those of the photos using the LUT.
  const auto used = photo(main, uniform(64, 64, {100, 120, 140}));
  const auto unused = photo(main, uniform(64, 64, {100, 120, 140}));
  ok(app.command("apply_lut", {{"projectId", main.id}, {"photoIds", {used}}, {"lut", lut_ref(beta_id, 100)}}));
  // The second photo gets an edit without a LUT, so that it too has an edited render. It shows
  // that changing the LUT leaves other photos alone.
  ok(app.command(
      "save_develop",
      {{"projectId", main.id}, {"photoIds", {unused}}, {"develop", {{"exposure", 1}}}, {"keepCrop", false}}));
  render(main, used);
  render(main, unused);
  ok(app.command("update_lut", {{"id", beta_id}, {"favorite", true}}));
  EXPECT_TRUE(rendered(main, used));
  // The window's thumbnails of the photos using the LUT become stale with the space: their revision moves.
  const auto revisions = [&] {
    auto read = db->read([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::vector<std::int64_t>> {
      std::vector<std::int64_t> out;
      for (std::int64_t id : {used, unused}) {
        auto stmt = c.prepare("SELECT thumb_rev FROM photos WHERE id = ?1");
        if (!stmt) return bfx_core::fail(stmt.error());
        stmt->bind(1, id);
        auto row = stmt->step();
        if (!row) return bfx_core::fail(row.error());
        out.push_back(*row ? stmt->column_i64(0) : -1);
      }
      return out;
    });
    EXPECT_TRUE(read) << read.error().to_string();
    return read ? *read : std::vector<std::int64_t>{-1, -1};
  };
  const auto before = revisions();
  // The space changes how the LUT is applied, so renders made with the old one no longer fit. A
  // new name or favourite mark does not alter the picture.
  EXPECT_EQ(ok(app.command("update_lut", {{"id", beta_id}, {"space", "sLog3"}}))["space"], "sLog3");
  EXPECT_FALSE(rendered(main, used));
  EXPECT_TRUE(rendered(main, unused));
  const auto after = revisions();
  // The revision moves by exactly one for the photo using the LUT and not at all for the other.
  EXPECT_EQ(after[0], before[0] + 1);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LooksTest, ApplyLutMatchesFfmpegAndRemoveClearsThePhotos) {
  // The byte 0xA9 on its own is not valid UTF-8. The import must accept it in a comment line.
  const auto cube = file("grade.cube", graded_cube(17, "# \xa9 Studio grade\n"));
  const std::string id = ok(app.command("import_lut_files", {{"paths", {cube.string()}}}))["imported"][0]["id"];
  const RgbPicture picture = gradient(256, 192);
  const auto p100 = photo(main, picture, "g100.jpg");
  const auto p50 = photo(main, picture, "g50.jpg");
  const auto plain = photo(main, picture, "plain.jpg");
  const auto elsewhere = photo(other, picture, "o.jpg");

  // The photo of the other project is dropped and the repeated one is changed once, so a single id
  // comes back. Its `before` is null because it had no edits.
  Json change = ok(app.command(
      "apply_lut", {{"projectId", main.id}, {"photoIds", {p100, elsewhere, p100}}, {"lut", lut_ref(id, 100)}}));
  EXPECT_EQ(change["photoIds"], Json::array({p100}));
  EXPECT_EQ(change["before"], Json::array({nullptr}));
  EXPECT_EQ(change["after"][0]["lut"], lut_ref(id, 100));
  // Applying the same LUT at the same amount changes nothing, and the reply lists just the photos
  // that changed. Taking the LUT off a photo that has none, below, is the same case.
  EXPECT_EQ(ok(app.command("apply_lut", {{"projectId", main.id}, {"photoIds", {p100}}, {"lut", lut_ref(id, 100)}})),
            (Json{{"photoIds", Json::array()}, {"before", Json::array()}, {"after", Json::array()}}));
  EXPECT_EQ(ok(app.command("apply_lut", {{"projectId", main.id}, {"photoIds", {plain}}, {"lut", nullptr}}))["photoIds"],
            Json::array());
  ok(app.command("apply_lut", {{"projectId", main.id}, {"photoIds", {p50}}, {"lut", lut_ref(id, 50)}}));
  EXPECT_EQ(app.command("apply_lut", {{"projectId", 999}, {"photoIds", {p50}}})["error"]["code"], "not_found");

  // ffmpeg's tetrahedral lut3d on the same original.
  const fs::path reference = work / "reference.rgb", original = work / "original.rgb";
  const std::string source = (main.dir / "g100.jpg").string();
  // The reference is made from the photo's JPEG file, not from the picture in memory, so both
  // sides start from the same compressed pixels.
  run(
      fmt::format("ffmpeg -v error -y -i {} -vf format=rgb24,lut3d=file={}:interp=tetrahedral -f rawvideo "
                  "-pix_fmt rgb24 {}",
                  source, cube.string(), reference.string()));
  run(fmt::format("ffmpeg -v error -y -i {} -f rawvideo -pix_fmt rgb24 {}", source, original.string()));
  const Bytes ref = read_bytes(reference), orig = read_bytes(original);
  // Stops the test here if ffmpeg wrote nothing, since a missing file reads as zero bytes.
  ASSERT_EQ(ref.size(), picture.pixels.size());
  ASSERT_EQ(orig.size(), picture.pixels.size());
  const auto want100 = block_means(RgbPicture{256, 192, ref});
  RgbPicture mix{256, 192, Bytes(ref.size())};
  // An amount of 50 should lie halfway between original and graded pixel. Adding 1 rounds halves
  // up: 10 and 13 give 12. The bytes are added as int, so the sum cannot overflow.
  for (std::size_t i = 0; i < ref.size(); ++i) mix.pixels[i] = static_cast<std::uint8_t>((ref[i] + orig[i] + 1) / 2);
  const auto plain_means = block_means(RgbPicture{256, 192, orig});
  // Guards the comparisons below: if the LUT hardly changed the picture, they would pass even with
  // the LUT ignored.
  EXPECT_GT(worst(want100, plain_means), 10) << "the LUT changes the picture";
  // The limits are in levels of 0 to 255 per block mean, leaving room for JPEG loss and rounding
  // but far below the change of more than 10 just checked.
  EXPECT_LE(worst(block_means(full(p100)), want100), 2.5);
  EXPECT_LE(worst(block_means(full(p50)), block_means(mix)), 3.0);

  // Three photos in two projects use the LUT; removing it clears them and drops their renders.
  ok(app.command("apply_lut", {{"projectId", other.id}, {"photoIds", {elsewhere}}, {"lut", lut_ref(id, 100)}}));
  for (auto [p, photo_id] : {std::pair{&main, p100}, {&main, p50}, {&other, elsewhere}}) render(*p, photo_id);
  EXPECT_EQ(ok(app.command("remove_lut", {{"id", id}})), 3);
  for (auto [p, photo_id] : {std::pair{&main, p100}, {&main, p50}, {&other, elsewhere}}) {
    EXPECT_FALSE(rendered(*p, photo_id)) << photo_id;
    // The LUT was the only edit on these photos, so clearing it leaves no edits at all.
    EXPECT_EQ(develop_of(photo_id), nullptr) << photo_id;
  }
  EXPECT_EQ(ok(app.command("list_luts")), Json::array());
  EXPECT_EQ(app.command("remove_lut", {{"id", "nope"}})["error"]["code"], "not_found");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LooksTest, DevelopPresets) {
  const Json made = ok(app.command("create_develop_preset",
                                   {{"name", "  Portrait  "}, {"develop", {{"exposure", 1}}}, {"includeCrop", false}}));
  EXPECT_EQ(made["name"], "Portrait");
  EXPECT_EQ(made["importedFrom"], nullptr);
  // Names clash without regard to case, and the message quotes the name as it was just sent.
  Json taken =
      app.command("create_develop_preset", {{"name", "PORTRAIT"}, {"develop", Json::object()}, {"includeCrop", false}});
  EXPECT_EQ(taken["error"]["code"], "invalid_input");
  EXPECT_EQ(taken["error"]["message"], "a preset named \u201cPORTRAIT\u201d already exists");
  EXPECT_EQ(app.command("create_develop_preset", {{"name", "X"}, {"develop", Json::object()}, {"includeCrop", "yes"}})
                .contains("error"),
            true);
  EXPECT_EQ(app.command("rename_develop_preset",
                        {{"presetId", made["id"]}, {"name", std::string(81, 'x')}})["error"]["message"],
            "preset names must be 1\u201380 characters");
  language("id");
  EXPECT_EQ(
      app.command("create_develop_preset",
                  {{"name", "portrait"}, {"develop", Json::object()}, {"includeCrop", false}})["error"]["message"],
      "preset bernama \u201cportrait\u201d sudah ada");
  // A lone space is trimmed to an empty name, which is below the minimum of one character.
  EXPECT_EQ(app.command("rename_develop_preset", {{"presetId", made["id"]}, {"name", " "}})["error"]["message"],
            "nama preset harus 1\u201380 karakter");
  language("en");
  // A preset does not clash with itself, so changing just the case of its own name is allowed.
  EXPECT_EQ(ok(app.command("rename_develop_preset", {{"presetId", made["id"]}, {"name", "portrait"}})), nullptr);
  EXPECT_EQ(app.command("rename_develop_preset", {{"presetId", 999}, {"name", "x"}})["error"]["code"], "not_found");
  EXPECT_EQ(ok(app.command("delete_develop_preset", {{"presetId", 999}})), nullptr);
  ok(app.command("create_develop_preset", {{"name", "Beta"}, {"develop", Json::object()}, {"includeCrop", false}}));
  ok(app.command("create_develop_preset", {{"name", "alpha"}, {"develop", Json::object()}, {"includeCrop", false}}));
  std::vector<std::string> names;
  for (const auto& p : ok(app.command("list_develop_presets"))) names.push_back(p["name"]);
  // Sorted without regard to case; plain byte order would put "Beta" before "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "portrait"}));

  // A 3:2 crop is refitted to a square photo and kept on a 3:2 one.
  const Json crop = {{"cx", 0.5}, {"cy", 0.5}, {"w", 0.5}, {"h", 0.5}, {"angle", 0}, {"aspect", "3:2"}};
  const Json cropper = ok(app.command("create_develop_preset",
                                      {{"name", "Crop 3:2"}, {"develop", {{"crop", crop}}}, {"includeCrop", true}}));
  const auto square = photo(main, uniform(500, 500, {90, 90, 90}));
  const auto wide = photo(main, uniform(600, 400, {90, 90, 90}));
  const auto foreign = photo(other, uniform(600, 400, {90, 90, 90}));
  ok(app.command(
      "save_develop",
      {{"projectId", main.id}, {"photoIds", {square}}, {"develop", {{"contrast", 5}}}, {"keepCrop", false}}));
  render(main, square);
  const Json change =
      ok(app.command("apply_develop_preset",
                     {{"projectId", main.id}, {"presetId", cropper["id"]}, {"photoIds", {square, wide, foreign}}}));
  // The photo from the other project is left out, as with apply_lut.
  EXPECT_EQ(change["photoIds"], Json::array({square, wide}));
  // The refit keeps the share of the picture and restores the shape: 0.612372 × 0.408248 is 0.25,
  // the same as 0.5 × 0.5, and on the 500×500 photo it covers about 306×204 pixels, which is 3:2.
  EXPECT_NEAR(change["after"][0]["crop"]["w"].get<double>(), 0.612372, 1e-5);
  EXPECT_NEAR(change["after"][0]["crop"]["h"].get<double>(), 0.408248, 1e-5);
  EXPECT_EQ(change["after"][1]["crop"], crop);
  // The render made before the preset was applied shows the old edits, so it must be gone.
  EXPECT_FALSE(rendered(main, square));
  EXPECT_EQ(app.command("apply_develop_preset",
                        {{"projectId", main.id}, {"presetId", 999}, {"photoIds", {wide}}})["error"]["code"],
            "not_found");
  EXPECT_EQ(app.command("apply_develop_preset",
                        {{"projectId", 999}, {"presetId", cropper["id"]}, {"photoIds", {wide}}})["error"]["message"]
                    .get<std::string>()
                    .find("project 999") != std::string::npos,
            true);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LooksTest, LightroomPresetFiles) {
  const fs::path preset = work / "written.xmp";
  // The command passes through a shell, so arguments with spaces need the single quotes. The name
  // has two spaces on purpose; the import joins them into one.
  run("exiftool -q -o " + preset.string() +
      " -XMP-crs:Exposure2012=+1.20 -XMP-crs:Contrast2012=+25 '-XMP-crs:WhiteBalance=As Shot'"
      " '-XMP-crs:ToneCurvePV2012=0, 0' '-XMP-crs:ToneCurvePV2012=128, 140' '-XMP-crs:ToneCurvePV2012=255, 255'"
      " '-XMP-crs:Name=My  Preset' 2>&1");
  // Stops the test if exiftool did not write the file, instead of letting the import fail for
  // another reason.
  ASSERT_TRUE(fs::exists(preset));
  const fs::path profile = work / "profile.xmp";
  run("exiftool -q -o " + profile.string() + " -XMP-crs:PresetType=Look '-XMP-crs:CameraProfile=Camera Vivid' 2>&1");
  ASSERT_TRUE(fs::exists(profile));

  // Three answers, used up in turn by the three imports below: one file, then that file again with
  // a profile, then a cancelled dialog.
  ok(app.request({{"fileDialog", Json::array({Json::array({preset.string()}),
                                              Json::array({preset.string(), profile.string()}), nullptr})}}));
  Json first = ok(app.command("import_lightroom_presets"));
  ASSERT_EQ(first.size(), 1u) << first.dump();
  EXPECT_EQ(first[0]["status"], "added");
  EXPECT_EQ(first[0]["preset"]["name"], "My Preset");
  // The file gives no numbers for temperature and tint. "As Shot" white balance is what makes the
  // preset set those two sliders.
  EXPECT_EQ(first[0]["preset"]["sliders"], Json::array({"temperature", "tint", "exposure", "contrast"}));
  // The curve bends at 128 to 140, and the import reports it as left out instead of dropping it
  // silently.
  EXPECT_EQ(first[0]["notApplied"], Json::array({"toneCurve"}));
  EXPECT_EQ(first[0]["preset"]["importedFrom"], "written.xmp");
  EXPECT_NEAR(first[0]["preset"]["develop"]["exposure"].get<double>(), 1.2, 1e-6);
  Json second = ok(app.command("import_lightroom_presets"));
  ASSERT_EQ(second.size(), 2u);
  // Each file has its own status, so a duplicate and a failure can share one reply. The duplicate
  // points to the preset already stored.
  EXPECT_EQ(second[0]["status"], "duplicate");
  EXPECT_EQ(second[0]["preset"]["id"], first[0]["preset"]["id"]);
  EXPECT_EQ(second[1]["status"], "failed");
  EXPECT_EQ(second[1]["message"], "a profile, not a preset (Movra does not use profiles)");
  EXPECT_EQ(second[1]["notApplied"], Json::array({"profile"}));
  // A cancelled dialog gives null here, while import_luts answers with empty lists.
  EXPECT_EQ(ok(app.command("import_lightroom_presets")), nullptr);

  // One over the limit of 500. Naming the same file each time is enough, since the number of paths
  // is what is refused.
  std::vector<std::string> many(501, preset.string());
  ok(app.request({{"fileDialog", Json::array({many})}}));
  language("id");
  const Json refused = app.command("import_lightroom_presets");
  EXPECT_EQ(refused["error"]["message"], "Pilih paling banyak 500 file preset sekaligus.");
  language("en");
  const auto dialogs = app.dialogs();
  // Three dialogs from the imports above and one from the refused import. The last was opened
  // after the switch of language, so its title is Indonesian.
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0]["title"], "Import Lightroom presets");
  EXPECT_EQ(dialogs[0]["filters"], Json::array({Json{{"name", "Lightroom presets"}, {"extensions", {"xmp", "XMP"}}}}));
  EXPECT_EQ(dialogs[3]["title"], "Impor preset Lightroom");
  EXPECT_EQ(dialogs[3]["filters"][0]["name"], "Preset Lightroom");
  // Neither the duplicate, the profile nor the refused batch left a second preset behind.
  EXPECT_EQ(ok(app.command("list_develop_presets")).size(), 1u);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LooksTest, LightroomSidecars) {
  // Wraps the given attributes in the smallest XMP document that declares the names they use.
  auto sidecar = [&](const fs::path& path, const std::string& attributes) {
    std::ofstream(path) << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
                           R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
                           R"(xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )"
                        << attributes << "/></rdf:RDF></x:xmpmeta>";
  };
  const RgbPicture pic = uniform(60, 40, {120, 120, 120});
  const auto cropped = photo(main, pic, "C.jpg");
  // This photo and the next share the name IMG and differ by extension, so IMG.xmp could belong to
  // either.
  const auto dng = photo(main, pic, "IMG.DNG", "raw");
  const auto twin = photo(main, pic, "IMG.JPG");
  const auto off = photo(main, pic, "OFF.jpg");
  const auto masked = photo(main, pic, "M.jpg");
  // The edges are fractions of the photo. The centre is (0.1 + 0.9) / 2 = 0.5 and (0.2 + 0.8) / 2
  // = 0.5, the width 0.9 - 0.1 = 0.8 and the height 0.8 - 0.2 = 0.6, as checked below.
  sidecar(main.dir / "C.xmp", R"(crs:HasCrop="True" crs:CropLeft="0.1" crs:CropTop="0.2" crs:CropRight="0.9" )"
                              R"(crs:CropBottom="0.8" crs:CropAngle="3" crs:Sharpness="30")");
  sidecar(main.dir / "IMG.xmp", R"(crs:Exposure2012="+0.7" crs:Sharpness="10")");
  // Marked as having no settings, so its exposure must not be applied although the file can be
  // read.
  sidecar(main.dir / "OFF.xmp", R"(crs:HasSettings="False" crs:Exposure2012="2")");
  // The other way to name a sidecar: the full file name with .xmp added.
  sidecar(main.dir / "M.jpg.xmp", R"(crs:Exposure2012="-1" crs:WhiteBalance="Daylight")");
  // A folder of this project whose drive is gone.
  // A folder of this project whose drive is gone (its photos' files are written elsewhere).
  Project gone = main;
  // The files are written to a directory that exists, while the folder's row names one that was
  // never created. The row's path is what makes the photos count as unreachable.
  gone.dir = app.home() / "unplugged";
  fs::create_directories(gone.dir);
  gone.folder = insert(
      "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, "
      "1, 1, 'ok')",
      Json::array({main.id, (app.home() / "gone").string()}));
  const auto lost1 = photo(gone, pic, "L1.jpg");
  const auto lost2 = photo(gone, pic, "L2.jpg");
  ok(app.command(
      "save_develop",
      {{"projectId", main.id}, {"photoIds", {cropped}}, {"develop", {{"contrast", 5}}}, {"keepCrop", false}}));
  // Makes a render from the earlier contrast edit, so that its removal after the read can be seen.
  render(main, cropped);

  const Json read = ok(app.command("read_lightroom_edits", {{"projectId", main.id}}));
  // The three are C.jpg, IMG.DNG and M.jpg. IMG.JPG counts as without because the shared sidecar
  // goes to the raw file, and OFF.jpg because its sidecar has no settings.
  EXPECT_EQ(read["read"], 3);
  EXPECT_EQ(read["without"], 2);
  EXPECT_EQ(read["change"]["photoIds"], Json::array({cropped, dng, masked}));
  const Json crop = read["change"]["after"][0]["crop"];
  EXPECT_NEAR(crop["cx"].get<double>(), 0.5, 1e-6);
  EXPECT_NEAR(crop["cy"].get<double>(), 0.5, 1e-6);
  EXPECT_NEAR(crop["w"].get<double>(), 0.8, 1e-6);
  EXPECT_NEAR(crop["h"].get<double>(), 0.6, 1e-6);
  EXPECT_NEAR(crop["angle"].get<double>(), 3, 1e-6);
  EXPECT_EQ(
      read["failed"],
      Json::array({Json{{"fileName", "L1.jpg"}, {"message", "its folder cannot be reached (a disconnected drive?)"}},
                   Json{{"fileName", "L2.jpg"}, {"message", "its folder cannot be reached (a disconnected drive?)"}}}));
  // Gathered over all the sidecars and without repeats: sharpening occurs in two of them but is
  // listed once. The order is not that of reading, since white balance comes from M.jpg.
  EXPECT_EQ(read["notApplied"], Json::array({"whiteBalance", "sharpening"}));
  EXPECT_FALSE(rendered(main, cropped));
  EXPECT_EQ(develop_of(twin), nullptr);
  EXPECT_EQ(develop_of(off), nullptr);
  (void)lost1, (void)lost2;

  language("id");
  // With photoIds given, just these two photos are looked at. IMG.DNG is read again, but its
  // values are already in place, so no change is reported.
  const Json again = ok(app.command("read_lightroom_edits", {{"projectId", main.id}, {"photoIds", {lost1, dng}}}));
  EXPECT_EQ(again["failed"][0]["message"], "foldernya tidak dapat dijangkau (drive terputus?)");
  EXPECT_EQ(again["read"], 1);
  EXPECT_EQ(again["change"]["photoIds"], Json::array());
  language("en");
  // Reading sidecars for an unknown project is an error, not an empty result.
  EXPECT_EQ(app.command("read_lightroom_edits", {{"projectId", 999}})["error"]["code"], "not_found");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace looks_headless_test
