// Post photo looks and cut-outs through bfx-headless on a temporary home:
// the adjusted and edge media routes, cutout_support and prepare_cutouts
// with this system's engine and with the stand-in engines of the tests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/util/base64.hpp"

namespace cutouts_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using bfx_core::cache::CacheKind;
using bfx_core::imaging::RgbPicture;
using Bytes = std::vector<std::uint8_t>;
namespace cutout = bfx_core::posts::cutout;

RgbPicture disc(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> inside,
                std::array<std::uint8_t, 3> outside, double radius) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Measured from pixel centres, hence the 0.5, so the disc is symmetrical: with w = 320,
      // columns 159 and 160 are both half a pixel from the middle.
      const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
      const auto& c = std::sqrt(dx * dx + dy * dy) < radius ? inside : outside;
      std::copy(c.begin(), c.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 3));
    }
  }
  return p;
}

struct Home {
  std::unique_ptr<bfx_test::Headless> app;
  std::int64_t project = 0;
  std::string uuid;
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t folder = 0;
  int made = 0;

  explicit Home(std::map<std::string, std::string> env = {}) {
    app = std::make_unique<bfx_test::Headless>(fs::path{}, std::move(env));
    auto created = app->command("create_project", {{"name", "Posts"}})["ok"];
    project = created["id"];
    uuid = created["uuid"];
    fs::path data_dir;
    for (const auto& entry : fs::recursive_directory_iterator(app->home())) {
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    }
    db = *bfx_core::db::Database::open(data_dir / "catalog.db");
    fs::create_directories(app->home() / "shoot");
    folder = bfx_test::insert_row(*db,
                                  "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES "
                                  "(?1, ?2, 1, 1, 'ok')",
                                  Json::array({project, (app->home() / "shoot").string()}));
  }
  bfx_core::cache::ProjectCache cache() const {
    // This path has to be the one the app itself uses for the project. The tests put previews,
    // thumbnails and masks there for the app to find, and read back what it made.
    return bfx_core::cache::ProjectCache(app->home() / ".cache/app.brimcott.framesift/projects" / uuid);
  }
  // A photo whose preview (and a thumbnail within 512) is the picture.
  std::int64_t photo(const RgbPicture& picture) {
    const std::string name = "p" + std::to_string(++made) + ".jpg";
    // The row claims all processing done, and the file it names is never written: the pictures
    // served and cut out come from the cache. thumb_rev is 1, which the stamps carry as r1 and the
    // states as rev 1.
    const auto id = bfx_test::insert_row(
        *db,
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, meta_state, thumb_state, hash_state, analysis_state, ai_state, "
        "face_state, thumb_rev) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, ?5, ?6, 1, 1, 1, 1, 1, 1, 1)",
        Json::array({project, folder, (app->home() / "shoot" / name).string(), name, picture.width, picture.height}));
    EXPECT_TRUE(cache().write(CacheKind::Preview, id, *bfx_core::imaging::encode::encode_jpeg(picture, 95)));
    return id;
  }
  Json media(const std::string& path) { return app->request({{"media", "bfx://localhost/" + path}}); }
  static Bytes body(const Json& reply) {
    return *bfx_core::util::base64_decode(reply["bodyBase64"].get<std::string>());
  }
  // The reply: {"photos": [each photo's state], "jobId": the worker's number or null}.
  Json prepare(const Json& ids) {
    return app->command("prepare_cutouts", {{"projectId", project}, {"photoIds", ids}, {"urgent", false}});
  }
  // Asking is not free of effects: with an engine present, photos without a result are queued by
  // the same command.
  Json states(const Json& ids) { return prepare(ids)["ok"]["photos"]; }
  // Reads on (a cheap command collects the events sent before its reply)
  // until `count` cut-out events came, for at most 20 seconds.
  void wait_cutouts(std::size_t count) {
    wait_until([&] { return cutout_events().size() >= count; });
  }
  void wait_until(const std::function<bool()>& done) {
    // 400 rounds of 50 ms make the 20 seconds, plus the time of the commands. Running out is
    // silent, so a caller has to check the count or the end for itself afterwards.
    for (int i = 0; i < 400 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)app->command("cutout_support");
    }
  }
  bool ended(std::int64_t job) const {
    const auto all = worker_events();
    return std::any_of(all.begin(), all.end(), [&](const Json& e) {
      // Compared whole, so a last envelope with any further field would not count as the end.
      return e == Json{{"type", "finished"}, {"jobId", job}};
    });
  }
  // The photos made, in order: the workers' progress.
  std::vector<Json> cutout_events() const {
    std::vector<Json> out;
    for (const auto& e : worker_events()) {
      if (e["type"] == "progress") out.push_back(e["progress"]);
    }
    return out;
  }
  // Every envelope the workers sent.
  std::vector<Json> worker_events() const {
    std::vector<Json> out;
    for (const auto& e : app->events()) {
      if (e["event"] == "post-cutout") out.push_back(e["payload"]);
    }
    return out;
  }
};

const std::string kNote = "Removing backgrounds is not available on this system.";

TEST(CutoutsHeadless, AdjustedPicturesAndEdges) {
  Home home;
  RgbPicture grey{1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 3, 100)};
  const auto id = home.photo(grey);
  RgbPicture thumb{512, 384, std::vector<std::uint8_t>(512 * 384 * 3, 100)};
  ASSERT_TRUE(home.cache().write(CacheKind::Thumb, id, *bfx_core::imaging::encode::encode_jpeg(thumb, 95)));
  const std::string base = fmt::format("adjusted/{}/{}", home.uuid, id);
  auto size_of = [&](const std::string& query) {
    const Json reply = home.media(base + "?" + query);
    EXPECT_EQ(reply["status"], 200) << query << " " << reply.dump();
    // A reply that is not 200 holds no JPEG, and the decode result below is dereferenced without a
    // check.
    if (reply["status"] != 200) return bfx_core::imaging::Size{};
    return bfx_core::imaging::decode::decode_jpeg_scaled(Home::body(reply), 100000)->picture.size();
  };
  // The height follows the shape of the picture, rounded: 513 * 1200 / 1600 is 384.75 and gives
  // 385. A width of 10 is raised to 64, and the unknown key x is passed over.
  EXPECT_EQ(size_of("w=512"), (bfx_core::imaging::Size{512, 384}));
  EXPECT_EQ(size_of("w=513"), (bfx_core::imaging::Size{513, 385}));
  EXPECT_EQ(size_of("w=10"), (bfx_core::imaging::Size{64, 48}));
  EXPECT_EQ(size_of("x=1&w=200"), (bfx_core::imaging::Size{200, 150}));
  auto centre = [&](const std::string& query) {
    return bfx_core::imaging::decode::decode_jpeg_scaled(Home::body(home.media(base + "?" + query)), 100000)
        ->picture.pixels[(400 * 300 + 400) * 3];
  };
  // Both pictures are 800 wide and start from even grey, so only t can make the difference; the
  // margin of 10 keeps JPEG rounding from passing as one.
  EXPECT_GT(centre("t=0,0,1,0,0,0,0,0,0,0&w=800"), centre("w=800") + 10);
  // A key without a value, a negative width, a list that is too short, nan and a word are all
  // refused, while the unknown key above was not. The check below compares 12 characters, the
  // length of the fixed words.
  for (const std::string bad : {"w", "w=-5", "t=1,2,3", "m=nan", "r=abc"}) {
    const Json reply = home.media(base + "?" + bad);
    EXPECT_EQ(reply["status"], 400) << bad;
    const Bytes text = Home::body(reply);
    EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 12), "invalid look") << bad;
  }
  Home other;
  // The other project lives in another app's home, so here its uuid names nothing, though the
  // photo id exists.
  EXPECT_EQ(home.media(fmt::format("adjusted/{}/{}?w=300", other.uuid, id))["status"], 404);

  // The edge route: the stored bytes without a look, the alpha kept with one.
  cutout::Rgba edge{2, 1, {200, 100, 50, 128, 10, 20, 30, 255}};
  const Bytes png = *cutout::png_of(edge);
  ASSERT_TRUE(home.cache().write_edge(id, "r1.x_m2", png));
  const std::string edge_uri = fmt::format("edge/{}/{}?s=r1.x_m2", home.uuid, id);
  EXPECT_EQ(Home::body(home.media(edge_uri)), png);
  const Json looked = home.media(edge_uri + "&t=0,0,1,0,0,0,0,0,0,0");
  ASSERT_EQ(looked["status"], 200);
  const auto back = *cutout::rgba_of_png(Home::body(looked));
  EXPECT_NE(back, edge);
  // Four bytes a pixel, so the alphas of the two pixels are at 3 and 7. The look changes the
  // colours and must leave these alone.
  EXPECT_EQ(back.pixels[3], 128);
  EXPECT_EQ(back.pixels[7], 255);
  EXPECT_EQ(home.app->finish(), 0);
  EXPECT_EQ(other.app->finish(), 0);
}

TEST(CutoutsHeadless, WithoutAnEngineNothingIsMade) {
  Home home;
  EXPECT_EQ(home.app->command("cutout_support")["ok"], (Json{{"engine", nullptr}, {"note", kNote}}));
  const auto a = home.photo(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 60));
  const auto b = home.photo(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 60));
  // `a` is asked for twice and answered once, in the place of its first mention.
  const Json prepared = home.prepare(Json::array({a, b, a}))["ok"];
  EXPECT_EQ(prepared["jobId"], nullptr) << "nothing to make, no worker";
  const Json replies = prepared["photos"];
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (Json{{"photoId", a}, {"status", {{"state", "unavailable"}, {"reason", kNote}}}}));
  EXPECT_EQ(replies[1]["photoId"], b);
  // A photo that does not exist is a status in the list, not an error of the command; too many
  // photos or an unknown project, below, refuse the whole call.
  EXPECT_EQ(home.states(Json::array({999}))[0]["status"],
            (Json{{"state", "failed"}, {"rev", 0}, {"message", "not found: photo 999"}}));
  Json many = Json::array();
  // One more than the 200 allowed. Most of these ids name no photo, yet the refusal comes without
  // a status for any of them.
  for (int i = 0; i < 201; ++i) many.push_back(i + 1);
  const Json refused = home.prepare(many);
  EXPECT_EQ(refused["error"]["code"], "invalid_input");
  EXPECT_EQ(refused["error"]["message"], "at most 200 photos at a time");
  // The project is checked even when there are no photos to make.
  const Json missing =
      home.app->command("prepare_cutouts", {{"projectId", 9999}, {"photoIds", Json::array()}, {"urgent", true}});
  EXPECT_EQ(missing["error"]["code"], "not_found");
  EXPECT_EQ(missing["error"]["message"], "not found: project 9999");
  // A mask made earlier, by any engine, still counts.
  const fs::path placed = home.cache().mask_path(a, "r1.vs14_5_m2");
  fs::create_directories(placed.parent_path());
  // One letter is no picture, so `ready` rests on the file's name and presence and not on its
  // content. The r1 in the name matches thumb_rev 1.
  std::ofstream(placed) << "x";
  EXPECT_EQ(home.states(Json::array({a}))[0]["status"],
            (Json{{"state", "ready"}, {"rev", 1}, {"stamp", "r1.vs14_5_m2"}}));
  EXPECT_EQ(home.app->finish(), 0);
  EXPECT_TRUE(home.cutout_events().empty());
}

TEST(CutoutsHeadless, TheKeyEngineCutsOutTheDisc) {
  Home home(std::map<std::string, std::string>{{"BFX_TEST_SEGMENTER", "key:00FF00"}});
  EXPECT_EQ(home.app->command("cutout_support")["ok"], (Json{{"engine", "subjects"}, {"note", nullptr}}));
  const auto disc_id = home.photo(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 60));
  RgbPicture green{320, 240, {}};
  for (int i = 0; i < 320 * 240; ++i) green.pixels.insert(green.pixels.end(), {0, 255, 0});
  const auto green_id = home.photo(green);
  const Json prepared = home.prepare(Json::array({disc_id, green_id}))["ok"];
  EXPECT_EQ(prepared.dump().substr(0, 10), R"({"photos":)");
  const Json replies = prepared["photos"];
  EXPECT_EQ(replies[0]["status"], (Json{{"state", "pending"}, {"rev", 1}}));
  EXPECT_EQ(replies[1]["status"], (Json{{"state", "pending"}, {"rev", 1}}));
  ASSERT_TRUE(prepared["jobId"].is_number_integer());
  const std::int64_t first = prepared["jobId"];
  // Two photos made back to back are both reported: the worker's progress is never dropped.
  home.wait_cutouts(2);
  ASSERT_EQ(home.cutout_events().size(), 2u);
  for (const Json& e : home.worker_events()) EXPECT_EQ(e["jobId"], first) << e.dump();
  const auto events = home.cutout_events();
  EXPECT_EQ(events[0].dump(), Json({{"projectId", home.project},
                                    {"photoId", disc_id},
                                    {"status", {{"state", "ready"}, {"rev", 1}, {"stamp", "r1.testkey_m2"}}}})
                                  .dump());
  EXPECT_EQ(events[1]["status"], (Json{{"state", "noSubject"}, {"rev", 1}}));
  const auto mask = *cutout::grey_of_png(*cutout::read_cache_file(home.cache().mask_path(disc_id, "r1.testkey_m2")));
  const auto edge = *cutout::rgba_of_png(*cutout::read_cache_file(home.cache().edge_path(disc_id, "r1.testkey_m2")));
  EXPECT_EQ(mask.width, 320u);
  EXPECT_EQ(edge.height, 240u);
  // Row 120, column 160: the middle of the disc. Pixel 0 is the corner, in the green.
  EXPECT_EQ(mask.pixels[120 * 320 + 160], 255);
  EXPECT_EQ(mask.pixels[0], 0);
  for (std::uint32_t y = 0; y < 240; y += 4) {
    for (std::uint32_t x = 0; x < 320; x += 4) {
      // The edge picture holds a band along the outline and is transparent elsewhere. Points
      // within 8 pixels of the outline are left out: the centre pixel is about 0.7 from the
      // middle, so 59.3 from the outline, and is checked; a point at 55 is not.
      if (std::abs(std::hypot(x + 0.5 - 160, y + 0.5 - 120) - 60) > 8) {
        EXPECT_EQ(edge.pixels[(std::size_t{y} * 320 + x) * 4 + 3], 0) << x << "," << y;
      }
    }
  }
  const Json again = home.states(Json::array({disc_id, green_id}));
  EXPECT_EQ(again[0]["status"]["state"], "ready");
  EXPECT_EQ(again[1]["status"]["state"], "noSubject");
  // The worker ends with its queue empty, and says so; the next one has the next number.
  home.wait_until([&] { return home.ended(first); });
  ASSERT_TRUE(home.ended(first));
  // A develop edit raises the revision: pending again, and made anew.
  ASSERT_TRUE(home.db->write([&](bfx_core::db::Connection& c) {
    // The revision goes into the stamp, so the r1 files no longer answer for this photo: it is
    // made again as r2, and the old mask is gone afterwards.
    return c.execute("UPDATE photos SET thumb_rev = 2 WHERE id = ?1", disc_id);
  }));
  const Json remade = home.prepare(Json::array({disc_id}))["ok"];
  EXPECT_EQ(remade["photos"][0]["status"], (Json{{"state", "pending"}, {"rev", 2}}));
  home.wait_cutouts(3);
  ASSERT_EQ(home.cutout_events().size(), 3u);
  EXPECT_EQ(home.cutout_events()[2]["status"]["stamp"], "r2.testkey_m2");
  EXPECT_EQ(remade["jobId"], first + 1);
  const auto envelopes = home.worker_events();
  EXPECT_TRUE(std::any_of(envelopes.begin(), envelopes.end(), [&](const Json& e) {
    return e == Json{{"type", "progress"}, {"jobId", first + 1}, {"progress", home.cutout_events()[2]}};
  }));
  EXPECT_FALSE(fs::exists(home.cache().mask_path(disc_id, "r1.testkey_m2")));
  EXPECT_EQ(home.app->finish(), 0);
  // Counted again after the exit, when no more events can come.
  EXPECT_EQ(home.cutout_events().size(), 3u);
}

TEST(CutoutsHeadless, AFailingEngineWritesNothing) {
  Home home(std::map<std::string, std::string>{{"BFX_TEST_SEGMENTER", "fail"}});
  const auto id = home.photo(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 60));
  // The reply comes before the engine's outcome is known, so it says pending. The failure arrives
  // later as the photo's status in a progress envelope.
  EXPECT_EQ(home.states(Json::array({id}))[0]["status"]["state"], "pending");
  const Json event = home.app->wait_event("post-cutout");
  EXPECT_EQ(event["payload"]["type"], "progress");
  EXPECT_EQ(event["payload"]["progress"]["status"],
            (Json{{"state", "failed"}, {"rev", 1}, {"message", "test engine failed"}}));
  EXPECT_TRUE(home.cache().masks_of(id).empty());
  EXPECT_EQ(home.app->finish(), 0);
}

TEST(CutoutsHeadless, TheExitStopsTheWorkerBetweenPhotos) {
  Home home(std::map<std::string, std::string>{{"BFX_TEST_SEGMENTER", "key:00FF00"}});
  Json ids = Json::array();
  for (int i = 0; i < 80; ++i) ids.push_back(home.photo(disc(640, 480, {255, 0, 0}, {0, 255, 0}, 150)));
  ASSERT_EQ(home.states(ids).size(), 80u);
  // The end of input runs the exit at once: the photos not made are dropped.
  EXPECT_EQ(home.app->finish(), 0);
  const auto events = home.cutout_events();
  // Rests on 80 pictures taking longer than the exit does. Those made are the first ones in the
  // order asked; the dropped ones send no event, not even a failure.
  EXPECT_LT(events.size(), 80u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["photoId"], ids[i]);
    EXPECT_EQ(events[i]["status"]["state"], "ready");
  }
}

TEST(CutoutsHeadless, AnUnknownStandInStopsTheStart) {
  bfx_test::Headless app(fs::path{}, {{"BFX_TEST_SEGMENTER", "magic"}});
  // finish() gives the exit code, so a start that failed shows here as a value other than 0.
  EXPECT_NE(app.finish(), 0);
}

}  // namespace cutouts_headless_test
