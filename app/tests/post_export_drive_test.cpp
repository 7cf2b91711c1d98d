// Post exports to Google Drive in process, with the fake Drive client and
// upload queue: the written folder is queued once under its name (the
// picked folder's, the subfolder, the one design's or the default); a
// cancelled run, a run that wrote nothing and refusals remove the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/app_fixture.hpp"
#include "app/tests/drive_fakes.hpp"
#include "core/booth/template.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/imaging/encode.hpp"

namespace post_export_drive_test {

namespace fs = std::filesystem;
namespace drive = brimcott_framesift_lib::drive;
namespace tpl = bfx_core::booth::tpl;
using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::json::Json;

// Runs the export command in process against one temporary project and hands the tests what came
// out of it. A test makes photos and posts with the helpers, starts an export to Drive and waits
// for its last event, then compares that event with what the two fakes recorded and with the
// folders left on disk. The fakes are shared between the Rig and the app's states, so a test can
// change the account or read the queue while the app uses the same objects. Job numbers and the
// queue belong to one Rig, so each new Rig counts from 1 again.
struct Rig {
  explicit Rig(bool services = true) {
    if (services) {
      EXPECT_TRUE(fixture.app.states().manage<drive::Drive>(fake_drive));
      EXPECT_TRUE(fixture.app.states().manage<drive::uploads::Uploads>(fake_uploads));
    }
    db = fixture.state->db;
    auto made = bfx_core::catalog::projects::create(*db, "Wedding", std::nullopt);
    project = made->id;
    uuid = made->uuid;
    // Nothing here creates the directory "gone" or any file in it, so the originals cannot be read
    // and the pages have to be drawn from the cached previews.
    folder = insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, 1, 1, 'ok')",
        project, (fixture.home / "gone").string());
  }
  template <class... Values>
  std::int64_t insert(const std::string& sql, const Values&... values) {
    // The row id is read inside the same write callback as the insert, on the same connection, so
    // it belongs to this row. A failed insert marks the test as failed and yields 0 rather than
    // stopping it.
    auto id = db->write([&](bfx_core::db::Connection& c) -> Result<std::int64_t> {
      if (auto ok = c.execute(sql, values...); !ok) return bfx_core::fail(ok.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : 0;
  }
  // A photo known only by its cached preview.
  std::int64_t photo(const std::string& name) {
    // The name is bound once as ?4 and fills both rel_path and file_name. The size 60 × 90 has to
    // agree with the picture encoded below.
    const std::int64_t id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, face_state, width, "
        "height, thumb_rev) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, 1, 1, 1, 1, 1, 1, 60, 90, 1)",
        project, folder, (fixture.home / "gone" / name).string(), name);
    bfx_core::imaging::RgbPicture p{60, 90, std::vector<std::uint8_t>(60 * 90 * 3, 120)};
    // The cache lies under the project's uuid and files previews by photo id, so the row must
    // exist before its preview can be written.
    const bfx_core::cache::ProjectCache cache(fixture.state->projects_dir() / uuid);
    EXPECT_TRUE(cache.write(bfx_core::cache::CacheKind::Preview, id, *bfx_core::imaging::encode::encode_jpeg(p, 90)));
    return id;
  }
  // Stores a post through the create_post command and returns its id. Without a photo the page is
  // a bare white background, which still exports; with one, a single place covers the whole page.
  // The same page is repeated for the number of pages asked for.
  std::int64_t post(const std::string& name, std::optional<std::int64_t> shown, std::size_t pages = 1) {
    tpl::Template page;
    page.id = "p";
    page.name = "P";
    // 25.4 mm at 300 dpi is one inch, so 300 pixels, the width and height the format below states.
    page.canvas = {25.4f, 25.4f, 300};
    page.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
    if (shown) {
      tpl::PhotoSlot slot;
      slot.rect = {0, 0, 1, 1};
      slot.shot = 1;
      slot.photo = tpl::PhotoRef{*shown};
      tpl::Layer layer;
      layer.id = "l";
      layer.element = slot;
      page.layers.push_back(layer);
    }
    Json list = Json::array();
    for (std::size_t i = 0; i < pages; ++i)
      list.push_back(bfx_core::json::parse(page.to_text(tpl::Form::Compact)).value());
    const auto made = fixture.call("create_post", {{"projectId", project},
                                                   {"name", name},
                                                   {"format", {{"id", "custom"}, {"width", 300}, {"height", 300}}},
                                                   {"kind", {{"kind", "pages"}}},
                                                   {"photoIds", Json::array()},
                                                   {"pages", list}});
    EXPECT_TRUE(made.ok) << made.value.dump();
    return made.value["id"];
  }
  // Returns the answer without judging it, since some tests expect a refusal. The driveFolder key
  // is left out altogether when no folder is picked, so that the run has to find a name itself.
  bfx_test::AppFixture::Answer start(const Json& posts, const Json& options,
                                     const std::optional<std::string>& folder = std::nullopt) {
    Json args = {{"projectId", project}, {"postIds", posts}, {"options", options}, {"toDrive", true}};
    if (folder) args["driveFolder"] = *folder;
    return fixture.call("start_post_export", args);
  }
  // Waits for the job's last event: progress events are passed over, and the first other type ends
  // the wait. It gives a null Json when none arrives.
  Json outcome(std::int64_t job) {
    std::optional<Json> found;
    const bool ended = fixture.host->wait_for([&](bfx_test::FakeHost& h) {
      for (const auto& e : h.events_named("post-export")) {
        if (e.payload["jobId"] == job && e.payload["type"] != "progress") found = e.payload;
      }
      return found.has_value();
    });
    EXPECT_TRUE(ended) << "post export " << job << " sent no last event";
    // The event can be sent before the job has ended, so the job is joined too; otherwise a test
    // could look at the upload folders while the run is still at work. A job that is no longer
    // registered needs no wait.
    if (auto record = fixture.app.jobs().find("post-export", job)) (void)fixture.app.jobs().wait(record->id);
    return found.value_or(Json());
  }
  std::vector<std::string> upload_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms keep a root that does not exist from throwing: the loop then ends at
    // once and the list is empty, the same result as a root with nothing in it.
    for (fs::directory_iterator it(fake_uploads->root(), ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }

  // The fixture must stay the first member: the initializer of fake_uploads reads its home, and
  // members are built in the order they are declared and destroyed in reverse.
  bfx_test::AppFixture fixture;
  std::shared_ptr<bfx_test::FakeDrive> fake_drive = std::make_shared<bfx_test::FakeDrive>();
  std::shared_ptr<bfx_test::FakeUploads> fake_uploads =
      std::make_shared<bfx_test::FakeUploads>(fixture.home / "data" / "drive-uploads");
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t project = 0;
  std::int64_t folder = 0;
  std::string uuid;
};

TEST(PostExportDriveTest, WrittenPagesAreQueuedOnceUnderTheirName) {
  Rig rig;
  const std::int64_t a = rig.photo("a.jpg");
  const std::int64_t one = rig.post("Spring sale", a), two = rig.post("Autumn", a);
  const drive::api::Folder picked{"f1", "https://drive.example/f1"};
  // The fake account holds one folder. The last case passes its id "f1" and expects its name
  // "Client picks" on the upload and the folder itself as the target.
  rig.fake_drive->folders = {{picked, "Client picks"}};
  // Each case is one way to find the name: the default for two designs, the design's own name for
  // one, the subfolder with its outer spaces trimmed, and the picked folder. Two designs get a
  // numbered folder each with its own marker file, while a single design writes straight into the
  // top folder.
  struct Case {
    Json posts, options;
    std::optional<std::string> folder;
    std::string name;
    std::vector<std::string> files;
  } cases[] = {
      {Json::array({one, two}),
       Json::object(),
       std::nullopt,
       "Movra designs",
       {".brimcott-export", "01 Spring sale", "01 Spring sale/.brimcott-export", "01 Spring sale/Spring sale 01.jpg",
        "02 Autumn", "02 Autumn/.brimcott-export", "02 Autumn/Autumn 01.jpg"}},
      {Json::array({one}), Json::object(), std::nullopt, "Spring sale", {".brimcott-export", "Spring sale 01.jpg"}},
      {Json::array({one}),
       Json{{"subfolder", " Week 3 "}},
       std::nullopt,
       "Week 3",
       {".brimcott-export", "Spring sale 01.jpg"}},
      {Json::array({one}), Json::object(), "f1", "Client picks", {".brimcott-export", "Spring sale 01.jpg"}},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = rig.start(c.posts, c.options, c.folder);
    ASSERT_TRUE(started.ok) << started.value.dump();
    // n is both the expected job number and, further down, the expected length of the queue,
    // because all cases share one Rig.
    ASSERT_EQ(started.value, static_cast<std::int64_t>(++n));
    const Json done = rig.outcome(started.value.get<std::int64_t>());
    ASSERT_EQ(done["type"], "finished") << done.dump();
    // The queue keeps the uploads of earlier cases, so a length of exactly n proves that this run
    // added one entry, and the newest entry is its own.
    const auto queued = rig.fake_uploads->started();
    ASSERT_EQ(queued.size(), n);
    EXPECT_EQ(queued.back().folder_name, c.name);
    EXPECT_EQ(queued.back().files, c.files);
    EXPECT_EQ(queued.back().target, c.folder ? std::optional(picked) : std::nullopt);
    EXPECT_EQ(done["upload"]["folderName"], c.name);
  }
  EXPECT_TRUE(rig.fake_uploads->dropped().empty());
}

TEST(PostExportDriveTest, RunsThatQueueNothingAndRefusalsRemoveTheFolder) {
  {
    // Nothing written: every page fails to render (a page the renderer refuses).
    Rig rig;
    const std::int64_t post = rig.post("Broken", std::nullopt, 4);
    // The stored document is changed behind the command's back, since the post has to be created
    // valid first. The replace reaches all four pages, so not one of them can be drawn.
    ASSERT_TRUE(rig.db->write([&](bfx_core::db::Connection& c) {
      return c.execute("UPDATE posts SET doc_json = replace(doc_json, '\"dpi\":300', '\"dpi\":200') WHERE id = ?1",
                       post);
    }));
    const auto started = rig.start(Json::array({post}), Json::object());
    ASSERT_TRUE(started.ok) << started.value.dump();
    const Json done = rig.outcome(started.value.get<std::int64_t>());
    ASSERT_EQ(done["type"], "failed") << done.dump();
    const std::string error = done["error"]["message"];
    EXPECT_TRUE(error.starts_with("Nothing was uploaded to Google Drive: no page could be exported. Broken 01.jpg: "))
        << error;
    // The message spells out the first page's failure and counts the rest: four failed pages are
    // one named and three more.
    EXPECT_TRUE(error.ends_with(" (and 3 more)")) << error;
    EXPECT_EQ(rig.fake_uploads->dropped(), rig.fake_uploads->made());
    EXPECT_TRUE(rig.upload_folders().empty());
  }
  {
    // Cancelled at its first progress: finished, cancelled, nothing queued.
    Rig rig;
    const std::int64_t post = rig.post("Many", rig.photo("a.jpg"), 6);
    brimcott_framesift_lib::Jobs* jobs = &rig.fixture.app.jobs();
    // The listener is added before the start so that it sees the first progress event. With six
    // pages in the post, that cancel comes while there is still work left.
    rig.fixture.app.listen("post-export", [jobs](const Json& event) {
      if (event["type"] == "progress") (void)jobs->cancel("post-export", event["jobId"].get<std::int64_t>());
    });
    const auto started = rig.start(Json::array({post}), Json::object());
    ASSERT_TRUE(started.ok) << started.value.dump();
    const Json done = rig.outcome(started.value.get<std::int64_t>());
    ASSERT_EQ(done["type"], "finished") << done.dump();
    EXPECT_EQ(done["summary"]["cancelled"], true);
    EXPECT_EQ(done["upload"], nullptr);
    EXPECT_TRUE(rig.fake_uploads->started().empty());
    EXPECT_TRUE(rig.upload_folders().empty());
  }
  {
    // Refusals: the services missing, the account, the plan.
    Rig without(false);
    const auto refused = without.start(Json::array({without.post("A", std::nullopt)}), Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["message"], "Google Drive is not available");
    Rig rig;
    const std::int64_t post = rig.post("A", std::nullopt);
    rig.fake_drive->account_error = CoreError::invalid_input("Connect Google Drive first.");
    EXPECT_EQ(rig.start(Json::array({post}), Json::object()).value["message"], "Connect Google Drive first.");
    rig.fake_drive->account_error.reset();
    // The post has one page, number 0, so choosing page 7 leaves nothing to export.
    EXPECT_EQ(rig.start(Json::array({post}), Json{{"pages", {7}}}).value["message"],
              "choose at least one page to export");
    // Of the two refusals only the second made a folder: the account is checked before one is
    // created, the pages after. That one folder must have been dropped again.
    EXPECT_EQ(rig.fake_uploads->made().size(), 1u);
    EXPECT_EQ(rig.fake_uploads->dropped(), rig.fake_uploads->made());
    EXPECT_TRUE(rig.upload_folders().empty());
    // A refused prepare takes no job number.
    const auto first = rig.start(Json::array({post}), Json::object());
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(first.value, 1);
    EXPECT_EQ(rig.outcome(1)["type"], "finished");
  }
}

}  // namespace post_export_drive_test
