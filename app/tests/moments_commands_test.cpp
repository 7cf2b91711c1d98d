// The moment commands through bfx-headless, on photos a processing run found.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/database.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;

namespace moments_commands_test {

constexpr std::int64_t kBase = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60000;
const fs::path kData = ".local/share/app.brimcott.framesift";

// Files the run keeps as photos in error; their photo time is the file's
// modification time, set here to the millisecond.
void make_shoot(const fs::path& folder, const std::vector<std::int64_t>& times) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const fs::path path = folder / ("p" + std::to_string(1000 + i) + ".jpg");
    std::ofstream(path) << "not really a picture";
    const auto since_epoch = std::chrono::milliseconds(times[i]);
    fs::last_write_time(
        path, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(since_epoch)));
  }
}

bool saw_moments_changed(const Headless& app, std::int64_t project) {
  for (const auto& e : app.events()) {
    if (e["event"] == "engine" && e["payload"] == Json{{"type", "momentsChanged"}, {"projectId", project}}) return true;
  }
  return false;
}

void wait_moments_changed(Headless& app, std::int64_t project) {
  while (!saw_moments_changed(app, project)) {
    app.command("list_projects");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A project made from a folder of photos taken at `times`, processed to its end
// with its moments detected; 0 (and a failed test) when it cannot be made.
std::int64_t shoot_project(Headless& app, const fs::path& folder, const std::vector<std::int64_t>& times) {
  make_shoot(folder, times);
  Json reply = app.command("create_project_from_folders", {{"paths", Json::array({folder.string()})}})["ok"];
  EXPECT_TRUE(reply.is_object()) << reply;
  if (!reply.is_object()) return 0;
  const std::int64_t project = reply["project"]["id"];
  bfx_test::wait_until_idle(app, project);
  wait_moments_changed(app, project);
  return project;
}

std::size_t moments_events_since(const Headless& app, std::size_t from, std::int64_t project) {
  std::size_t n = 0;
  for (std::size_t i = from; i < app.events().size(); ++i) {
    const Json& e = app.events()[i];
    if (e["event"] == "engine" && e["payload"] == Json{{"type", "momentsChanged"}, {"projectId", project}}) ++n;
  }
  return n;
}

std::int64_t finished_runs(bfx_core::db::Database& db, std::int64_t project) {
  return *db.read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT count(*) FROM processing_jobs WHERE project_id = ?1 AND status != 'running'",
        [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project);
  });
}

// Groups of 10, 7, 10, 8 and 10 photos a minute apart behind gaps of 25, 30,
// 40 and 45 minutes: the 7 join the moment before across the smaller gap.
// A second run with nothing changed detects nothing and says nothing; every
// moment's count is what the library's moment filter lists.
TEST(MomentsCommandsTest, SmallMomentsJoinAndASecondRunIsQuiet) {
  Headless app;
  bfx_test::TempDir shoot;
  std::vector<std::int64_t> times;
  std::int64_t t = kBase;
  const std::size_t groups[] = {10, 7, 10, 8, 10};
  const std::int64_t gaps[] = {25, 30, 40, 45};
  for (std::size_t g = 0; g < std::size(groups); ++g) {
    if (g > 0) t += (gaps[g - 1] - 1) * kMinute;
    for (std::size_t k = 0; k < groups[g]; ++k, t += kMinute) times.push_back(t);
  }
  const std::int64_t project = shoot_project(app, shoot / "Day", times);
  ASSERT_GT(project, 0);

  Json list = app.command("list_moments", {{"projectId", project}})["ok"];
  std::vector<std::int64_t> counts, ids;
  for (const Json& m : list) {
    counts.push_back(m["count"]);
    ids.push_back(m["id"]);
  }
  EXPECT_EQ(counts, (std::vector<std::int64_t>{17, 10, 8, 10}));
  for (const Json& m : list) {
    Json query = {{"section", "all"}, {"filter", {{"momentId", m["id"]}}}};
    Json listed = app.command("query_photo_ids", {{"projectId", project}, {"query", query}})["ok"];
    ASSERT_TRUE(listed.is_array()) << listed;
    EXPECT_EQ(static_cast<std::int64_t>(listed.size()), m["count"].get<std::int64_t>()) << m;
  }

  auto db = *bfx_core::db::Database::open(app.home() / kData / "catalog.db");
  double sum = 0;
  for (auto x : times) sum += static_cast<double>(x);
  const std::int64_t max_id = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT max(id) FROM photos WHERE project_id = ?1",
        [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project);
  });
  auto print = bfx_core::catalog::settings::get<std::string>(*db, "moments_fingerprint:" + std::to_string(project));
  ASSERT_TRUE(print && *print);
  EXPECT_EQ(**print, "1:45:" + std::to_string(max_id) + ":" + bfx_core::catalog::moments::format_sum(sum) + ":0");

  // A second run with nothing changed.
  bfx_test::wait_until_idle(app, project);
  const std::int64_t runs = finished_runs(*db, project);
  const std::size_t mark = app.events().size();
  ASSERT_EQ(app.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
  while (finished_runs(*db, project) == runs) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bfx_test::wait_until_idle(app, project);
  EXPECT_EQ(app.finish(), 0);  // every event sent has arrived
  EXPECT_EQ(moments_events_since(app, mark, project), 0u);
  std::vector<std::int64_t> ids_again = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_all(
        "SELECT id FROM moments WHERE project_id = ?1 AND origin != 'hidden' ORDER BY starts_at, id",
        [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project);
  });
  EXPECT_EQ(ids_again, ids);
}

TEST(MomentsCommandsTest, RunDetectsAndCommandsEdit) {
  Headless app;
  bfx_test::TempDir shoot;
  // Ten photos a minute apart, a gap of exactly 20 minutes, ten more with one
  // gap just under 6 minutes among them.
  std::vector<std::int64_t> times;
  std::int64_t t = kBase;
  for (int i = 0; i < 10; ++i, t += 60000) times.push_back(t);
  t += 1200000 - 60000;
  for (int i = 0; i < 10; ++i, t += 60000) {
    if (i == 5) t += 359999 - 60000;
    times.push_back(t);
  }
  const std::int64_t project = shoot_project(app, shoot / "Day", times);
  ASSERT_GT(project, 0);

  Json list = app.command("list_moments", {{"projectId", project}})["ok"];
  ASSERT_EQ(list.size(), 2u) << list;
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "index", "name", "pinned", "firstAt", "lastAt", "count", "picks",
                                            "rejected", "coverId"}));
  EXPECT_EQ(list[0]["count"], 10);
  EXPECT_EQ(list[0]["firstAt"], times[0]);
  EXPECT_EQ(list[0]["lastAt"], times[9]);
  EXPECT_EQ(list[1]["count"], 10);
  EXPECT_EQ(list[1]["index"], 2);
  EXPECT_EQ(list[1]["firstAt"], times[10]);
  EXPECT_EQ(list[1]["lastAt"], times[19]);
  EXPECT_EQ(list[1]["pinned"], false);
  const std::int64_t first = list[0]["id"];
  const std::int64_t second = list[1]["id"];

  // The video filter lists every moment, empty.
  Json videos = app.command("list_moments", {{"projectId", project}, {"media", "video"}})["ok"];
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0]["count"], 0);
  EXPECT_EQ(videos[1]["coverId"], nullptr);

  // Every edit that takes tells the views; a refused one sends nothing.
  const std::size_t edits_from = app.events().size();
  // Names: trimmed, 80 two-byte characters pass, 81 do not, controls do not.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  EXPECT_EQ(app.command("rename_moment", {{"momentId", second}, {"name", "  " + eighty + " "}})["ok"], nullptr);
  Json refused = app.command("rename_moment", {{"momentId", second}, {"name", eighty + "\u00e9"}});
  EXPECT_EQ(refused["error"]["code"], "invalid_input");
  EXPECT_EQ(refused["error"]["message"], "moment names must be at most 80 characters");
  EXPECT_EQ(app.command("rename_moment", {{"momentId", second}, {"name", "a\tb"}})["error"]["code"], "invalid_input");
  list = app.command("list_moments", {{"projectId", project}})["ok"];
  EXPECT_EQ(list[1]["name"], eighty);
  EXPECT_EQ(list[1]["pinned"], true);

  Json merge_first = app.command("merge_moment", {{"momentId", first}});
  EXPECT_EQ(merge_first["error"]["code"], "invalid_input");
  EXPECT_EQ(merge_first["error"]["message"], "the first moment has none before it to merge into");
  EXPECT_EQ(app.command("merge_moment", {{"momentId", second}})["ok"], first);
  list = app.command("list_moments", {{"projectId", project}})["ok"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], eighty);  // passed on
  EXPECT_EQ(list[0]["count"], 20);
  Json hidden = app.command("merge_moment", {{"momentId", second}});
  EXPECT_EQ(hidden["error"]["code"], "not_found");
  EXPECT_NE(hidden["error"]["message"].get<std::string>().find("moment " + std::to_string(second)), std::string::npos);

  // The cover is a photo of the moment: split there, twice the same id.
  const std::int64_t photo = list[0]["coverId"];
  EXPECT_EQ(app.command("moment_of_photo", {{"photoId", photo}})["ok"], first);
  const Json split = app.command("split_moment", {{"photoId", photo}})["ok"];
  ASSERT_TRUE(split.is_number_integer()) << split;
  EXPECT_EQ(app.command("split_moment", {{"photoId", photo}})["ok"], split);
  EXPECT_EQ(app.command("moment_of_photo", {{"photoId", photo}})["ok"], split);
  Json missing = app.command("split_moment", {{"photoId", 999999}});
  EXPECT_EQ(missing["error"]["code"], "not_found");
  EXPECT_EQ(app.command("moment_of_photo", {{"photoId", 999999}})["ok"], nullptr);
  // A rename, a merge and two splits took.
  while (moments_events_since(app, edits_from, project) < 4) app.command("list_projects");
  app.command("list_projects");
  EXPECT_EQ(moments_events_since(app, edits_from, project), 4u);

  // Redetection drops the hidden boundary and tells the views.
  const std::size_t events_before = app.events().size();
  EXPECT_EQ(app.command("redetect_moments", {{"projectId", project}})["ok"], nullptr);
  list = app.command("list_moments", {{"projectId", project}})["ok"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], eighty);
  EXPECT_EQ(list[1]["name"], nullptr);
  bool announced = false;
  while (!announced) {
    for (std::size_t i = events_before; i < app.events().size(); ++i) {
      const auto& e = app.events()[i];
      announced = announced || (e["event"] == "engine" && e["payload"]["type"] == "momentsChanged");
    }
    if (!announced) app.command("list_projects");
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace moments_commands_test
