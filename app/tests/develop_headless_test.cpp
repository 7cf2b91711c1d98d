// The develop engine through bfx-headless on a temporary home: live
// previews of unsaved settings, LUTs of the library folder, edited pictures
// served through the thumbnail, preview and full-size addresses, the
// automatic proposal, and the clip looks finding the library's LUTs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/tests/headless_driver.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/hashing/hashing.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/util/base64.hpp"

namespace develop_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using bfx_core::cache::CacheKind;
using bfx_core::imaging::RgbPicture;
using Bytes = std::vector<std::uint8_t>;

// The 21 sliders of a query, defaults but for the given ones.
std::string sliders(std::initializer_list<std::pair<int, float>> changed) {
  // The values are sent by position, so an index here is a place in the query. All start at 0
  // except the four set below; the pair {2, 1} puts a 1 in the third place and leaves the other
  // twenty at their defaults.
  std::array<float, 21> v{};
  v[14] = 50;  // vignette midpoint
  v[16] = 50;  // vignette feather
  v[19] = 25;  // grain size
  v[20] = 50;  // grain roughness
  for (const auto& [i, value] : changed) v[static_cast<std::size_t>(i)] = value;
  std::string out;
  for (float f : v) out += (out.empty() ? "" : ",") + fmt::format("{}", f);
  return out;
}
// Positions in the array that sliders() fills, counted from 0.
constexpr int kExposure = 2, kSaturation = 12, kVignette = 13, kGrain = 18;

// The channels are interleaved, so i % 3 picks red, green or blue for each byte. The width is
// widened before the multiplication, which keeps the product from wrapping at 32 bits.
RgbPicture uniform(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = rgb[i % 3];
  return p;
}

// Rows lie one after another, three bytes a pixel: (150, 100) in a 300 pixel wide picture is pixel
// 30150, so its red byte is at 90450. The point must lie inside the picture, as nothing checks it
// here. The channels come back as int so they can be compared with a tolerance.
std::array<int, 3> pixel(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * p.width + x) * 3;
  return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}

// Drives the program through commands and media requests, and at the same time opens its catalog
// directly to add rows that would otherwise need an import. The tests thus see the program's
// replies as well as the files it leaves in the cache.
struct DevelopHeadlessTest : ::testing::Test {
  bfx_test::Headless app;
  std::int64_t project = 0;
  std::string uuid;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path data_dir;
  fs::path shoot;
  std::int64_t folder = 0;
  int made = 0;

  void SetUp() override {
    auto created = app.command("create_project", {{"name", "Develop"}})["ok"];
    project = created["id"];
    uuid = created["uuid"];
    // The catalog is looked for by name under the temporary home instead of at a fixed path. By
    // now create_project has been answered, so the file exists.
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    }
    // With an empty path, the open below would look for catalog.db in the working directory.
    ASSERT_FALSE(data_dir.empty());
    db = *bfx_core::db::Database::open(data_dir / "catalog.db");
    shoot = app.home() / "shoot";
    fs::create_directories(shoot);
    folder = insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, 1, 1, "
        "'ok')",
        Json::array({project, shoot.string()}));
  }

  std::int64_t insert(const std::string& sql, const Json& values) { return bfx_test::insert_row(*db, sql, values); }
  // This path has to agree with the place where the program keeps its cache, or it would not find
  // the previews written by photo().
  bfx_core::cache::ProjectCache cache() const {
    return bfx_core::cache::ProjectCache(app.home() / ".cache/app.brimcott.framesift/projects" / uuid);
  }
  // A photo whose processing is done: its original and its cached preview
  // are the picture as JPEG.
  std::int64_t photo(const RgbPicture& picture, const std::string& format = "jpeg") {
    const std::string name = "p" + std::to_string(++made) + ".jpg";
    // The same bytes serve as original and as preview, so full-size and preview requests start
    // from equal pixels.
    const Bytes jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 95);
    std::ofstream(shoot / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // The format is a parameter so that the LUT test can make a video row with this helper; the
    // extension stays jpg in either case. The state columns are set to 1 so that the photo counts
    // as processed.
    const auto id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, meta_state, thumb_state, hash_state, analysis_state, ai_state, "
        "face_state) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', ?5, 1, 1, 1, ?6, ?7, 1, 1, 1, 1, 1, 1)",
        Json::array({project, folder, (shoot / name).string(), name, format, picture.width, picture.height}));
    EXPECT_TRUE(cache().write(CacheKind::Preview, id, jpeg));
    return id;
  }
  Json media(const std::string& path) { return app.request({{"media", "bfx://localhost/" + path}}); }
  std::string live_uri(std::int64_t id, const std::string& query) {
    return "develop/" + uuid + "/" + std::to_string(id) + "?" + query;
  }
  Bytes body(const Json& reply) { return *bfx_core::util::base64_decode(reply["bodyBase64"].get<std::string>()); }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value; a failed decode gives
  // an empty picture. The size limit is the largest 32-bit number, so the decoder does not scale
  // the picture down.
  RgbPicture picture(const Json& reply) {
    EXPECT_EQ(reply["status"], 200) << reply.dump();
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(body(reply), 4294967295u);
    EXPECT_TRUE(decoded);
    return decoded ? decoded->picture : RgbPicture{};
  }
  RgbPicture live(std::int64_t id, const std::string& query) { return picture(media(live_uri(id, query))); }
};

// The pictures went through JPEG, which may shift a channel by a step or so; the name and channel
// in the message tell which comparison failed.
void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " channel " << k;
}

TEST_F(DevelopHeadlessTest, LivePreviewsOfUnsavedSettings) {
  struct Case {
    std::uint8_t grey;
    float exposure;
    int want;
  };
  // The expected values fit a doubling or halving of linear light under the sRGB curve: 128 is
  // about 0.216 linear, doubled 0.432, which encodes to 176. 200 would pass 1.0 when doubled and
  // is clipped to 255.
  const Case cases[] = {{64, 1, 90}, {128, 1, 176}, {200, 1, 255}, {64, -1, 44}, {128, -1, 92}, {200, -1, 146}};
  for (const Case& c : cases) {
    const auto id = photo(uniform(300, 200, {c.grey, c.grey, c.grey}));
    const RgbPicture p = live(id, "v=" + sliders({{kExposure, c.exposure}}));
    EXPECT_EQ(p.width, 300u);
    expect_near(pixel(p, 150, 100), {c.want, c.want, c.want}, 1,
                fmt::format("grey {} exposure {}", c.grey, c.exposure));
  }

  const auto red = photo(uniform(300, 200, {255, 0, 0}));
  // Pure red turns into a neutral grey of 136, well above the 76 that the common luma weight of
  // 0.299 would give on the encoded value.
  expect_near(pixel(live(red, "v=" + sliders({{kSaturation, -100}})), 150, 100), {136, 136, 136}, 1, "saturation");

  const auto grey = photo(uniform(600, 400, {128, 128, 128}));
  const RgbPicture vignette = live(grey, "v=" + sliders({{kVignette, -100}}));
  // The corner takes the full effect while the centre must keep its 128, so a vignette that
  // darkened the whole picture would fail.
  expect_near(pixel(vignette, 0, 0), {0, 0, 0}, 1, "vignette corner");
  expect_near(pixel(vignette, 300, 200), {128, 128, 128}, 1, "vignette centre");
  const RgbPicture overlay = live(grey, "v=" + sliders({{kVignette, -100}}) + "&s=3");
  expect_near(pixel(overlay, 0, 0), {0, 0, 0}, 1, "overlay corner");
  // Compared without a tolerance: away from the vignette, the overlay must match the render with
  // default settings exactly.
  EXPECT_EQ(pixel(overlay, 300, 200), pixel(live(grey, "v=" + sliders({})), 300, 200)) << "overlay centre";

  // Grain shows, and every request gives the same bytes.
  const std::string grain = "v=" + sliders({{kGrain, 60}});
  const Json first = media(live_uri(grey, grain));
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["headers"]["Content-Type"], "image/jpeg");
  EXPECT_EQ(first["headers"]["Cache-Control"], "private, max-age=600");
  // Grain has to follow from the request and not from chance, or the picture would shimmer between
  // equal requests. The comparison after this one shows that the grain is there at all.
  EXPECT_EQ(body(media(live_uri(grey, grain))), body(first));
  EXPECT_NE(body(media(live_uri(grey, "v=" + sliders({})))), body(first));

  // A requested width of 10 is raised to a lower bound: the longer side comes out at 64.
  const RgbPicture small = live(grey, "v=" + sliders({}) + "&w=10");
  EXPECT_EQ(std::max(small.width, small.height), 64u);

  // Refused queries.
  std::string twenty = sliders({});
  // Cutting at the last comma leaves 20 values, one too few.
  twenty = twenty.substr(0, twenty.rfind(','));
  // In turn: a missing slider, s and w out of range, no v at all, and a key without a value. The
  // lone literal is wrapped in std::string because the elements of a braced list must share one
  // type for its type to be deduced.
  for (const std::string& bad : {"v=" + twenty, "v=" + sliders({}) + "&s=0", "v=" + sliders({}) + "&w=-1",
                                 std::string("w=100"), "v=" + sliders({}) + "&x"}) {
    const Json r = media(live_uri(grey, bad));
    EXPECT_EQ(r["status"], 400) << bad;
    EXPECT_EQ(body(r), Bytes(std::string_view("invalid develop settings").begin(),
                             std::string_view("invalid develop settings").end()))
        << bad;
  }
  // A photo the catalog does not have: 404 with the error.
  EXPECT_EQ(media(live_uri(999, "v=" + sliders({})))["status"], 404);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(DevelopHeadlessTest, LutsOfTheLibraryFolderApplyAndClipLooksFindThem) {
  // Two LUTs placed by hand: a size-33 identity, and an inverting size-2 LUT
  // whose comment holds a Latin-1 byte.
  const fs::path luts = data_dir / "luts";
  fs::create_directories(luts);
  // Mirrors how the library stores a LUT: the cube text and its JSON description share a name,
  // which is the content hash of the text. That hash is returned as the id to use in queries.
  auto place = [&](const std::string& name, const std::string& text, std::uint32_t size) {
    const fs::path source = app.home() / (name + ".cube");
    // The temporary stream is closed at the end of this statement, so the hash below reads the
    // complete file.
    std::ofstream(source, std::ios::binary) << text;
    const std::string id = *bfx_core::hashing::content_hash(source);
    fs::copy_file(source, luts / (id + ".cube"));
    bfx_core::develop::lut::Meta meta;
    meta.name = name;
    meta.size = size;
    meta.imported_at = 1;
    std::ofstream(luts / (id + ".json")) << meta.to_json().dump();
    return id;
  };
  // In a cube file red runs fastest and blue slowest, hence the loop order. The 33 steps divide by
  // 32 so that they run from 0 to exactly 1, which makes 35937 lines.
  std::string identity = "LUT_3D_SIZE 33\n";
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) identity += fmt::format("{} {} {}\n", r / 32.0, g / 32.0, b / 32.0);
  const std::string identity_id = place("identity", identity, 33);
  // The byte A9 on its own is not valid UTF-8, so a reader that insisted on UTF-8 would fail here.
  // The space after it ends the hex escape.
  std::string invert = "# \xa9 Studio\nLUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) invert += fmt::format("{} {} {}\n", 1 - r, 1 - g, 1 - b);
  const std::string invert_id = place("invert", invert, 2);

  const auto id = photo(uniform(300, 200, {64, 128, 200}));
  const std::string plain = "v=" + sliders({});
  // An identity LUT must not change a single byte of the JPEG compared with the same request
  // without a LUT.
  EXPECT_EQ(body(media(live_uri(id, plain + "&l=" + identity_id + ",100"))), body(media(live_uri(id, plain))));
  // At 100 the LUT applies in full: 255 - 64 = 191, 255 - 128 = 127 and 255 - 200 = 55.
  expect_near(pixel(live(id, plain + "&l=" + invert_id + ",100"), 150, 100), {191, 127, 55}, 2, "inverted");

  // A clip whose own LUT is in the library keeps it on its card; one whose
  // LUT is gone has none.
  auto clip = [&](const std::string& lut) {
    // A clip is a photo row with the format video, joined by a metadata row that names its LUT and
    // a row in selections.
    const auto clip_id = photo(uniform(64, 48, {0, 0, 0}), "video");
    insert("INSERT INTO video_metadata (photo_id, duration_ms, fps, lut_id) VALUES (?1, 4000, 25, ?2)",
           Json::array({clip_id, lut}));
    insert("INSERT INTO selections (photo_id, updated_at) VALUES (?1, 1)", Json::array({clip_id}));
    return clip_id;
  };
  // The second id has the length of a hash, but no file of that name was placed in the folder.
  const auto kept = clip(invert_id), gone = clip(std::string(64, 'a'));
  const Json cards = app.command("get_photo_cards", {{"ids", {kept, gone}}});
  ASSERT_TRUE(cards.contains("ok")) << cards.dump();
  ASSERT_EQ(cards["ok"].size(), 2u);
  // The cards come back in the order of the ids asked for, so index 0 is the clip whose LUT is
  // present.
  EXPECT_EQ(cards["ok"][0]["lookLut"], true);
  EXPECT_EQ(cards["ok"][1]["lookLut"], false);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(DevelopHeadlessTest, EditedPicturesAreMadeOnRequestAndServed) {
  const auto id = photo(uniform(600, 400, {128, 128, 128}));
  const std::string n = std::to_string(id);
  // Without settings the pictures as shot are served.
  const Json plain = media("preview/" + uuid + "/" + n);
  EXPECT_EQ(plain["status"], 200);
  std::ifstream in(cache().path(CacheKind::Preview, id), std::ios::binary);
  // The reply must equal the cached file byte for byte, so the preview is passed on and not
  // encoded again.
  EXPECT_EQ(body(plain), Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  // A request for a photo without settings must not leave an edited file behind.
  EXPECT_FALSE(fs::exists(cache().path(CacheKind::PreviewEdited, id)));

  auto saved =
      app.command("save_develop",
                  {{"projectId", project}, {"photoIds", {id}}, {"develop", {{"exposure", 1}}}, {"keepCrop", false}});
  EXPECT_EQ(saved["ok"], Json::array({id}));
  const RgbPicture thumb = picture(media("thumb/" + uuid + "/" + n));
  // The longer side is 512, so the 600 x 400 picture shrinks to about 512 x 341, and (256, 170) is
  // its centre.
  EXPECT_EQ(std::max(thumb.width, thumb.height), 512u);
  expect_near(pixel(thumb, 256, 170), {176, 176, 176}, 1, "edited thumbnail");
  EXPECT_TRUE(fs::exists(cache().path(CacheKind::ThumbEdited, id)));
  // Nobody has asked for the preview since the save, so the thumbnail request has made the edited
  // preview along the way.
  EXPECT_TRUE(fs::exists(cache().path(CacheKind::PreviewEdited, id)));
  expect_near(pixel(picture(media("preview/" + uuid + "/" + n)), 300, 200), {176, 176, 176}, 1, "edited preview");
  // The full-size address carries the photo id alone, without the project's uuid.
  const Json full = media("full/" + n);
  EXPECT_EQ(full["headers"]["Cache-Control"], "private, max-age=600");
  expect_near(pixel(picture(full), 300, 200), {176, 176, 176}, 1, "edited full size");
  EXPECT_TRUE(fs::exists(cache().path(CacheKind::FullEdited, id)));

  // A change removes the edited files; the next request makes them again.
  saved =
      app.command("save_develop",
                  {{"projectId", project}, {"photoIds", {id}}, {"develop", {{"exposure", -1}}}, {"keepCrop", false}});
  EXPECT_EQ(saved["ok"], Json::array({id}));
  // Checked before the next request, since asking for a picture would make its file again and hide
  // a stale one.
  EXPECT_FALSE(fs::exists(cache().path(CacheKind::ThumbEdited, id)));
  EXPECT_FALSE(fs::exists(cache().path(CacheKind::FullEdited, id)));
  // 92 is the value of grey 128 at exposure -1; a leftover from the first settings would show 176.
  expect_near(pixel(picture(media("preview/" + uuid + "/" + n)), 300, 200), {92, 92, 92}, 1, "changed preview");
  expect_near(pixel(picture(media("full/" + n)), 300, 200), {92, 92, 92}, 1, "changed full size");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(DevelopHeadlessTest, AutomaticProposalOfASplitPicture) {
  // 20 | 235 split at x = 296, on an 8-pixel boundary so the JPEG keeps both values.
  RgbPicture split = uniform(600, 400, {20, 20, 20});
  // Columns 296 to 599 become bright, 304 of 600, so the bright side is slightly the larger. Both
  // sides are neutral grey, which leaves the colour channels of the JPEG flat across the edge.
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 296; x < 600; ++x)
      for (int k = 0; k < 3; ++k) split.pixels[(std::size_t{y} * 600 + x) * 3 + k] = 235;
  const auto id = photo(split);
  const Json r = app.command("auto_develop", {{"projectId", project}, {"photoId", id}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // With tones near both ends, the white and black points stay at moderate values, unlike the 100
  // and -100 expected for a uniform grey.
  EXPECT_NEAR(r["ok"]["develop"]["exposure"].get<double>(), -0.34, 1e-6);
  EXPECT_EQ(r["ok"]["develop"]["whites"], 57);
  EXPECT_EQ(r["ok"]["develop"]["blacks"], -44);
  // The one edge in the picture is exactly upright, so there is no tilt to correct.
  EXPECT_TRUE(r["ok"]["straighten"].is_null());
  const Json missing = app.command("auto_develop", {{"projectId", 404}, {"photoId", id}});
  EXPECT_EQ(missing["error"]["code"], "not_found");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace develop_headless_test
