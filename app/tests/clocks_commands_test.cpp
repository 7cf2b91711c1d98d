// The camera clock commands through bfx-headless, on JPEGs whose camera,
// serial and times exiftool wrote and a processing run read.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;

namespace clocks_commands_test {

// Writes the photos of two camera bodies as tagged JPEGs, imports them into a headless app and
// checks the clock commands on them: list, pair, suggest, refuse, sync, rescan and undo. The steps
// share one app, one project and one catalog and build on each other, so their order matters.
// Processing runs in the background, which is why steps wait for an event, a row or an idle engine
// before they read. Catalog looks into the app's own database file, so stored times are compared
// and not just the replies.
const fs::path kData = ".local/share/app.brimcott.framesift";
constexpr std::int64_t kMinute = 60000;
// A body is named by make, model and serial joined with bars, the same three values make_shoot
// writes as tags. The list shows just the last four characters of the serial, here 5678.
const std::string kCanon = "Canon|Canon EOS R5|012345678";
const std::string kNikon = "NIKON CORPORATION|NIKON Z 6|3000123";

// An empty optional leaves its tag out of the file, which is how photos without a camera or
// without a time are made.
struct Shot {
  std::string file;
  std::optional<std::string> make, model, serial;
  std::optional<std::int64_t> time;  // camera wall clock, ms
};

void write_jpeg(const fs::path& path, int variant) {
  bfx_core::imaging::RgbPicture p{48, 32, std::vector<std::uint8_t>(48 * 32 * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * (variant + 3) / 7);
  const auto bytes = *bfx_core::imaging::encode::encode_jpeg(p, 85);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the JPEGs and their tags with one exiftool run.
void make_shoot(const fs::path& folder, const std::vector<Shot>& shots) {
  fs::create_directories(folder);
  // The argument file lies beside the shoot folder, not in it, so importing the folder does not
  // meet it.
  const fs::path args = folder.parent_path() / "exiftool.args";
  std::ofstream out(args);
  int variant = 0;
  for (const Shot& s : shots) {
    write_jpeg(folder / s.file, variant++);
    if (s.make) out << "-Make=" << *s.make << "\n";
    if (s.model) out << "-Model=" << *s.model << "\n";
    if (s.serial) out << "-SerialNumber=" << *s.serial << "\n";
    if (s.time) {
      // The time is split into whole seconds and a three-digit rest. N00.jpg, at 1,699,999,900,400
      // ms, gives second 1,699,999,900 and the fraction "400". gmtime keeps the machine's time
      // zone out of the written wall clock.
      const std::time_t seconds = static_cast<std::time_t>(*s.time / 1000);
      out << "-DateTimeOriginal=" << fmt::format("{:%Y:%m:%d %H:%M:%S}", fmt::gmtime(seconds)) << "\n";
      out << "-SubSecTimeOriginal=" << fmt::format("{:03}", *s.time % 1000) << "\n";
    }
    // -execute closes one photo's options, so a tag given for one does not carry over to the next,
    // and the switches are repeated for each. -overwrite_original keeps exiftool from leaving a
    // backup copy in the folder that is about to be imported.
    out << "-overwrite_original\n-q\n" << (folder / s.file).string() << "\n-execute\n";
  }
  // Closing flushes the arguments to disk; exiftool could otherwise read an incomplete file.
  out.close();
  ASSERT_EQ(std::system(("exiftool -@ '" + args.string() + "' > /dev/null").c_str()), 0)
      << "exiftool (libimage-exiftool-perl) must be installed";
}

// Compares the whole payload, so an event with further keys does not count. The from index lets a
// caller leave out events that arrived before the step it is testing.
std::size_t count_events(const Headless& app, std::size_t from, const std::string& type, std::int64_t project) {
  std::size_t n = 0;
  for (std::size_t i = from; i < app.events().size(); ++i) {
    const Json& e = app.events()[i];
    if (e["event"] == "engine" && e["payload"] == Json{{"type", type}, {"projectId", project}}) ++n;
  }
  return n;
}

// Returns once at least one matching event is in the list and sets no time limit of its own.
// Between looks it makes a command round trip, whose reply is thrown away, and pauses for 20 ms.
void wait_for_event(Headless& app, std::size_t from, const std::string& type, std::int64_t project) {
  while (count_events(app, from, type, project) == 0) {
    app.command("list_projects");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Catalog {
  std::shared_ptr<bfx_core::db::Database> db;
  explicit Catalog(const fs::path& home) : db(*bfx_core::db::Database::open(home / kData / "catalog.db")) {}
  std::vector<std::pair<std::string, std::int64_t>> capture_times() {
    return *db->read([](bfx_core::db::Connection& c) {
      // A photo without a capture time reads as -1. Sorting by file name gives two snapshots the
      // same order, so they can be compared index by index.
      return c.query_all("SELECT file_name, COALESCE(capture_time, -1) FROM photos ORDER BY file_name",
                         [](const bfx_core::db::Statement& s) { return std::pair(s.column_text(0), s.column_i64(1)); });
    });
  }
  // Reads the first column of one row, so the query has to yield a row with an integer there.
  std::int64_t scalar(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
};

TEST(ClocksCommandsTest, ListPairSuggestAndSync) {
  Headless app;
  bfx_test::TempDir shoot;
  // The reference shoots 14 times at second 10 of its minutes, 5 to 18
  // minutes apart; the Nikon, its clock 90 s behind, takes the first 12 of
  // them (its first 89.6 s behind, to the millisecond).
  const std::int64_t start = 1'700'000'000'000 - 1'700'000'000'000 % kMinute + 10000;
  std::vector<std::int64_t> ref;
  // Each gap is a minute longer than the last: the shots fall at 0, 5, 11, 18 minutes and so on,
  // up to a gap of 17 minutes before the fourteenth. Uneven gaps matter for the suggestion,
  // because evenly spaced shots would line up at several offsets.
  for (std::int64_t i = 0, at = start; i < 14; at += (5 + i) * kMinute, ++i) ref.push_back(at);
  std::vector<Shot> shots;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    shots.push_back({fmt::format("C{:02}.jpg", i), "Canon", "Canon EOS R5", "012345678", ref[i]});
  }
  // C12 and C13 get no Nikon partner here; the time of C12 is used later for N12.jpg.
  for (std::size_t i = 0; i < 12; ++i) {
    shots.push_back(
        {fmt::format("N{:02}.jpg", i), "NIKON CORPORATION", "NIKON Z 6", "3000123", ref[i] - (i == 0 ? 89600 : 90000)});
  }
  // These two photos are counted apart from the bodies. notime.jpg carries the Canon's tags, yet
  // the Canon's count stays at 14.
  shots.push_back({"nocamera.jpg", std::nullopt, std::nullopt, std::nullopt, start + 3000});
  shots.push_back({"notime.jpg", "Canon", "Canon EOS R5", "012345678", std::nullopt});
  make_shoot(shoot / "Day", shots);

  Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Day").string()})}})["ok"];
  ASSERT_TRUE(made.is_object()) << made;
  const std::int64_t project = made["project"]["id"];
  bfx_test::wait_until_idle(app, project);
  // The import is answered before processing is done, so the list is read after the engine is idle
  // and the moments have been announced.
  wait_for_event(app, 0, "momentsChanged", project);
  Catalog cat(app.home());
  auto id_of = [&](const std::string& file) {
    return cat.scalar("SELECT id FROM photos WHERE file_name = '" + file + "'");
  };

  // The list: the reference first, the names, the serial tails, the counts.
  Json list = app.command("list_camera_clocks", {{"projectId", project}})["ok"];
  ASSERT_TRUE(list.is_object()) << list;
  ASSERT_EQ(list["bodies"].size(), 2u) << list;
  // The reference body has offset 0, and its range runs from the first to the last of the
  // reference times.
  EXPECT_EQ(list["bodies"][0], (Json{{"body", kCanon},
                                     {"name", "Canon EOS R5"},
                                     {"serialTail", "5678"},
                                     {"photos", 14},
                                     {"firstAt", ref.front()},
                                     {"lastAt", ref.back()},
                                     {"offsetMs", 0},
                                     {"reference", true}}));
  EXPECT_EQ(list["bodies"][1]["name"], "NIKON Z 6");
  EXPECT_EQ(list["bodies"][1]["serialTail"], "0123");
  EXPECT_EQ(list["bodies"][1]["photos"], 12);
  EXPECT_EQ(list["bodies"][1]["reference"], false);
  EXPECT_EQ(list["withoutCamera"], 1);
  EXPECT_EQ(list["withoutTime"], 1);

  // One instant on both clocks: 90 s, anchored on the reference either way.
  for (const auto& ids :
       {Json::array({id_of("C00.jpg"), id_of("N00.jpg")}), Json::array({id_of("N00.jpg"), id_of("C00.jpg")})}) {
    Json pair = app.command("clock_offset_from_pair", {{"projectId", project}, {"photoIds", ids}})["ok"];
    // C00 and N00 lie 89,600 ms apart, so the 90,000 here is a rounded value. Giving the photos in
    // the other order changes neither the anchor nor the sign.
    EXPECT_EQ(pair, (Json{{"anchorBody", kCanon},
                          {"body", kNikon},
                          {"relativeMs", 90000},
                          {"anchorPhotoId", id_of("C00.jpg")},
                          {"photoId", id_of("N00.jpg")}}));
  }
  struct PairRefusal {
    Json ids;
    std::string english, indonesian;
  };
  // Too few photos, the same photo twice and an unknown id share one message, while a photo
  // lacking its time or camera is named in the refusal.
  const PairRefusal pair_refusals[] = {
      {Json::array({id_of("C00.jpg")}), "Choose two photos of this project.", "Pilih dua foto dari proyek ini."},
      {Json::array({id_of("C00.jpg"), id_of("C00.jpg")}), "Choose two photos of this project.",
       "Pilih dua foto dari proyek ini."},
      {Json::array({id_of("C00.jpg"), 999999}), "Choose two photos of this project.",
       "Pilih dua foto dari proyek ini."},
      {Json::array({id_of("notime.jpg"), id_of("N00.jpg")}), "notime.jpg has no capture time.",
       "notime.jpg tidak memiliki waktu potret."},
      {Json::array({id_of("N00.jpg"), id_of("nocamera.jpg")}), "nocamera.jpg doesn't say which camera took it.",
       "nocamera.jpg tidak mencatat kamera yang memotretnya."},
      {Json::array({id_of("C00.jpg"), id_of("C01.jpg")}), "Both photos were taken with the same camera.",
       "Kedua foto diambil dengan kamera yang sama."},
  };
  // The language changes the message alone; the code stays invalid_input in both.
  for (const char* language : {"en", "id"}) {
    ASSERT_EQ(app.command("set_ui_language", {{"language", language}})["ok"], nullptr);
    for (const PairRefusal& r : pair_refusals) {
      Json refused = app.command("clock_offset_from_pair", {{"projectId", project}, {"photoIds", r.ids}});
      EXPECT_EQ(refused["error"]["code"], "invalid_input") << refused;
      EXPECT_EQ(refused["error"]["message"], std::string(language) == "en" ? r.english : r.indonesian);
    }
  }
  ASSERT_EQ(app.command("set_ui_language", {{"language", "en"}})["ok"], nullptr);

  // The suggestion finds the 90 s from the shots alone.
  Json suggested = app.command("suggest_camera_clocks", {{"projectId", project}})["ok"];
  // All twelve Nikon photos match. N00.jpg, 400 ms off the others, does not keep the verdict from
  // being exact.
  EXPECT_EQ(suggested,
            Json::array({Json{
                {"body", kNikon}, {"verdict", "exact"}, {"relativeMs", 90000}, {"confidence", 1.0}, {"matched", 12}}}))
      << suggested;

  // Refusals in both languages write nothing.
  const auto original = cat.capture_times();
  // 65 entries are one more than the limit. The number added to each serial makes the bodies
  // distinct, so the duplicate rule does not apply; they are unknown too, so the count has to be
  // checked before the cameras are looked up.
  Json many = Json::array();
  for (int i = 0; i < 65; ++i) many.push_back({{"body", kCanon + std::to_string(i)}, {"offsetMs", 0}});
  struct SyncRefusal {
    Json offsets;
    std::string english, indonesian;
  };
  // The mixed entry pairs a valid Nikon offset with an unknown camera, and the Nikon must not move
  // either. The last two cross the year limits from a shoot near 1.7 trillion ms: minus 4 trillion
  // gives -2.3 trillion, in 1897, and plus 6 trillion gives 7.7 trillion, in 2214.
  const SyncRefusal sync_refusals[] = {
      {Json::array(), "Choose a camera to sync.", "Pilih kamera yang akan diselaraskan."},
      {many, "At most 64 cameras can be synced at once.", "Paling banyak 64 kamera dapat diselaraskan sekaligus."},
      {Json::array({{{"body", kNikon}, {"offsetMs", 1000}}, {{"body", kNikon}, {"offsetMs", 1000}}}),
       "Each camera can be given one offset.", "Setiap kamera hanya dapat diberi satu selisih."},
      {Json::array({{{"body", "||"}, {"offsetMs", 0}}}), "Unknown camera.", "Kamera tidak dikenal."},
      {Json::array({{{"body", kNikon}, {"offsetMs", 1000}}, {{"body", "Leica|M11|1"}, {"offsetMs", 5000}}}),
       "Unknown camera.", "Kamera tidak dikenal."},
      {Json::array({{{"body", kNikon}, {"offsetMs", -4'000'000'000'000}}}),
       "That offset would move photos of NIKON Z 6 outside the years 1900–2200.",
       "Selisih itu akan memindahkan foto NIKON Z 6 ke luar tahun 1900–2200."},
      {Json::array({{{"body", kNikon}, {"offsetMs", 6'000'000'000'000}}}),
       "That offset would move photos of NIKON Z 6 outside the years 1900–2200.",
       "Selisih itu akan memindahkan foto NIKON Z 6 ke luar tahun 1900–2200."},
  };
  for (const char* language : {"en", "id"}) {
    ASSERT_EQ(app.command("set_ui_language", {{"language", language}})["ok"], nullptr);
    for (const SyncRefusal& r : sync_refusals) {
      Json refused = app.command("set_camera_clocks", {{"projectId", project}, {"offsets", r.offsets}});
      EXPECT_EQ(refused["error"]["code"], "invalid_input") << refused;
      EXPECT_EQ(refused["error"]["message"], std::string(language) == "en" ? r.english : r.indonesian);
    }
  }
  ASSERT_EQ(app.command("set_ui_language", {{"language", "en"}})["ok"], nullptr);
  // An offset without its milliseconds is the dispatcher's argument refusal.
  const Json shapeless =
      app.command("set_camera_clocks", {{"projectId", project}, {"offsets", Json::array({{{"body", kNikon}}})}});
  // This error is a plain string, not the object with code and message that the refusals above
  // return.
  ASSERT_TRUE(shapeless["error"].is_string()) << shapeless;
  EXPECT_TRUE(shapeless["error"].get<std::string>().starts_with("invalid args `offsets`")) << shapeless;
  EXPECT_EQ(cat.capture_times(), original);
  EXPECT_EQ(cat.scalar("SELECT count(*) FROM camera_clocks"), 0);

  // A user boundary opened by a Nikon photo follows it.
  const Json split = app.command("split_moment", {{"photoId", id_of("N05.jpg")}})["ok"];
  ASSERT_TRUE(split.is_number_integer()) << split;
  // Read before the sync, as the boundary is expected to move by the same 90 seconds as this
  // photo.
  const std::int64_t n05_before = cat.scalar("SELECT capture_time FROM photos WHERE file_name = 'N05.jpg'");

  // The sync: rounded, only the Nikon's photos move, the views hear of it and processing starts again.
  bfx_test::wait_until_idle(app, project);
  // Taken once the engine is idle, so the waits below are met by events of the sync and not by
  // those of earlier work.
  std::size_t mark = app.events().size();
  Json change = app.command("set_camera_clocks", {{"projectId", project},
                                                  {"offsets", Json::array({{{"body", kNikon}, {"offsetMs", 89500}}})}});
  ASSERT_TRUE(change["ok"].is_object()) << change;
  // The request said 89,500 and 90,000 is stored. The before list has the form of the offsets
  // argument, so it can be sent back unchanged as an undo.
  EXPECT_EQ(change["ok"], (Json{{"before", Json::array({{{"body", kNikon}, {"offsetMs", 0}}})},
                                {"after", Json::array({{{"body", kNikon}, {"offsetMs", 90000}}})},
                                {"photos", 12}}));
  const auto moved = cat.capture_times();
  ASSERT_EQ(moved.size(), original.size());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    // The test is case-sensitive: nocamera.jpg and notime.jpg start with a small n and are
    // expected to stay where they are, the latter at -1.
    const bool nikon = moved[i].first.starts_with("N");
    EXPECT_EQ(moved[i].second, original[i].second + (nikon ? 90000 : 0)) << moved[i].first;
  }
  EXPECT_EQ(cat.scalar("SELECT starts_at FROM moments WHERE id = " + std::to_string(split.get<std::int64_t>())),
            n05_before + 90000);
  // SQLite answers the comparison with 1 when it holds, so the boundary is still the user's after
  // moving.
  EXPECT_EQ(cat.scalar("SELECT origin = 'user' FROM moments WHERE id = " + std::to_string(split.get<std::int64_t>())),
            1);
  wait_for_event(app, mark, "momentsChanged", project);
  wait_for_event(app, mark, "groupsChanged", project);  // the restarted run regrouped
  bfx_test::wait_until_idle(app, project);
  Json clocks_now = app.command("list_camera_clocks", {{"projectId", project}})["ok"];
  EXPECT_EQ(clocks_now["bodies"][1]["offsetMs"], 90000);

  // The same offsets again change nothing.
  Json same = app.command("set_camera_clocks", {{"projectId", project},
                                                {"offsets", Json::array({{{"body", kNikon}, {"offsetMs", 90000}}})}});
  // The count is of photos whose time changed, not of the body's photos: 12 at the first sync, 0
  // now.
  EXPECT_EQ(same["ok"]["photos"], 0);

  // A photo the Nikon took later, found by a rescan, follows its stored offset.
  make_shoot(shoot / "Day", {{"N12.jpg", "NIKON CORPORATION", "NIKON Z 6", "3000123", ref[12] - 90000}});
  ASSERT_EQ(app.command("rescan_project", {{"projectId", project}})["ok"], nullptr);
  // Waits for the new photo's own row to be worked on first, because the engine could still look
  // idle just after the rescan was asked for.
  while (cat.scalar("SELECT count(*) FROM photos WHERE file_name = 'N12.jpg' AND thumb_state != 0") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bfx_test::wait_until_idle(app, project);
  // The camera's own reading is kept in camera_time, and capture_time is that reading plus the
  // stored offset: ref[12] - 90000 + 90000.
  EXPECT_EQ(cat.scalar("SELECT capture_time FROM photos WHERE file_name = 'N12.jpg'"), ref[12]);
  EXPECT_EQ(cat.scalar("SELECT camera_time FROM photos WHERE file_name = 'N12.jpg'"), ref[12] - 90000);

  // Sending `before` back restores every capture time.
  Json back = app.command("set_camera_clocks", {{"projectId", project}, {"offsets", change["ok"]["before"]}});
  // Twelve photos from the first sync and N12.jpg, which took the offset when it was found.
  EXPECT_EQ(back["ok"]["photos"], 13);
  auto restored = cat.capture_times();
  // The original snapshot is older than N12.jpg, so that photo is taken out here and checked by
  // itself below.
  std::erase_if(restored, [](const auto& photo) { return photo.first == "N12.jpg"; });
  EXPECT_EQ(restored, original);
  EXPECT_EQ(cat.scalar("SELECT capture_time FROM photos WHERE file_name = 'N12.jpg'"), ref[12] - 90000);
  bfx_test::wait_until_idle(app, project);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace clocks_commands_test
