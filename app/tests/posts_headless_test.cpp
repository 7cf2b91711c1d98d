// The posts commands through bfx-headless on a temporary home with two
// projects of generated JPEGs: posts created, listed, planned, edited,
// copied and deleted, and the refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/commands/modules.hpp"
#include "app/tests/headless_driver.hpp"
#include "core/booth/template.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"

namespace posts_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;

// Fixture shared by the posts tests. SetUp asks the app for two projects, then opens the same
// catalog a second time, so tests can add photos and damage rows directly while every posts action
// still goes through app.command.
class PostsHeadless : public ::testing::Test {
 protected:
  bfx_test::Headless app;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path data_dir;
  std::int64_t first = 0, second = 0;
  // Counts photos over both projects. It gives each file its name and each picture its grey level,
  // so two photos of one test have neither in common.
  int made = 0;
  std::map<std::int64_t, fs::path> files;  // photo id: its file

  void SetUp() override {
    first = app.command("create_project", {{"name", "First"}})["ok"]["id"];
    second = app.command("create_project", {{"name", "Second"}})["ok"]["id"];
    // The data folder is found by searching the temporary home for the catalog file, so the tests
    // do not depend on where the app places it.
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    }
    // Stops here because an empty data_dir joined with "catalog.db" would be a relative path, and
    // the next line would open a catalog in the working directory. A fatal failure in SetUp also
    // keeps the test body from running.
    ASSERT_FALSE(data_dir.empty());
    db = *bfx_core::db::Database::open(data_dir / "catalog.db");
  }

  // A generated JPEG imported as a photo of the project.
  std::int64_t photo(std::int64_t project) {
    const fs::path dir = app.home() / ("shoot-" + std::to_string(project));
    fs::create_directories(dir);
    // Runs for every photo, but the folder row is needed once. An ignored insert adds no row, so
    // its result cannot be relied on as the folder's id; the photos insert below looks the id up
    // by project instead.
    const std::int64_t folder = bfx_test::insert_row(
        *db, "INSERT OR IGNORE INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)",
        Json::array({project, dir.string()}));
    (void)folder;
    bfx_core::imaging::RgbPicture picture;
    picture.width = 64;
    picture.height = 48;
    // made is raised only when the file is named, so the first picture is grey 40 in p1.jpg, the
    // second grey 50 in p2.jpg. The cast to one byte wraps from the 23rd photo on: 40 + 220 = 260
    // becomes 4.
    picture.pixels.assign(64 * 48 * 3, static_cast<std::uint8_t>(40 + 10 * made));
    const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 90);
    const fs::path file = dir / ("p" + std::to_string(++made) + ".jpg");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // Width and height match the generated picture, and the facts test expects that width back.
    // File size and times are just 1 and do not describe the file on disk.
    const std::int64_t id = bfx_test::insert_row(
        *db,
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height) VALUES (?1, (SELECT id FROM project_folders WHERE project_id = ?1), "
        "?2, ?3, ?3, 'jpg', 'jpeg', 1, 1, 1, 64, 48)",
        Json::array({project, file.string(), file.filename().string()}));
    files[id] = file;
    return id;
  }

  // Fills in only the arguments the caller left out, so create({}) is a valid blank post in the
  // first project and a test names just what it is about. It can never send a request that lacks
  // one of these keys.
  Json create(Json args) {
    if (!args.contains("projectId")) args["projectId"] = first;
    if (!args.contains("name")) args["name"] = "Summer";
    if (!args.contains("format")) args["format"] = Json{{"id", "ig-portrait"}, {"width", 1080}, {"height", 1350}};
    if (!args.contains("kind")) args["kind"] = Json{{"kind", "pages"}};
    if (!args.contains("photoIds")) args["photoIds"] = Json::array();
    if (!args.contains("pages")) args["pages"] = Json::array();
    return app.command("create_post", args);
  }
  // Returns the whole error object as text, so a search can match any part of it, not just the
  // message. If the reply holds no error the result is empty, and the caller's search then fails
  // as well.
  static std::string error_text(const Json& reply) {
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
    return reply.contains("error") ? reply["error"].dump() : std::string();
  }
  // A page of the format with one photo place per photo, as the editor sends it.
  static Json page_with(const std::vector<std::int64_t>& photos) {
    namespace tpl = bfx_core::booth::tpl;
    // The canvas is 1080 by 1350 pixels at 300 per inch: 1080 / 300 * 25.4 = 91.44 mm and 1350 /
    // 300 * 25.4 = 114.3 mm, the same page the ig-portrait format gives.
    tpl::Template t;
    t.id = "page-1";
    t.name = "Page 1";
    t.canvas = {91.44f, 114.3f, 300};
    t.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
    int n = 0;
    for (const std::int64_t id : photos) {
      // Every place has the same rectangle, so several photos lie on top of each other. The tests
      // only look at which photos a page names, not at how they are arranged.
      tpl::PhotoSlot place;
      place.rect = {0, 0, 0.5f, 0.5f};
      place.photo = tpl::PhotoRef{id};
      tpl::Layer layer;
      // Layer ids are l0, l1 and so on, in the order of the photos, so the first photo passed is
      // also the first layer.
      layer.id = "l" + std::to_string(n++);
      layer.element = place;
      t.layers.push_back(layer);
    }
    // Goes through the template's own text form, so the page has exactly the fields the serializer
    // writes and not a hand-written imitation.
    return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value();
  }
};

TEST_F(PostsHeadless, CreatesBlankPagesAndKeepsTheTrayInTheProject) {
  // Expected page sizes in millimetres at 300 pixels per inch. A puzzle is one page covering its
  // whole grid: 3 * 91.44 = 274.32 wide and 4 * 114.3 = 457.2 high. A panorama is one page as wide
  // as all its slides: 5 * 91.44 = 457.2, with the height of a single slide.
  struct Case {
    Json format, kind;
    double w_mm, h_mm;
  } cases[] = {
      {{{"id", "ig-portrait"}, {"width", 1080}, {"height", 1350}}, {{"kind", "pages"}}, 91.44, 114.3},
      {{{"id", "ig-portrait"}, {"width", 1080}, {"height", 1350}},
       {{"kind", "puzzle"}, {"cols", 3}, {"rows", 4}},
       274.32,
       457.2},
      {{{"id", "ig-square"}, {"width", 1080}, {"height", 1080}}, {{"kind", "panorama"}, {"slides", 5}}, 457.2, 91.44},
  };
  for (const auto& c : cases) {
    const Json reply = create({{"format", c.format}, {"kind", c.kind}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& post = reply["ok"];
    // Compared as a list, so the order of the keys counts as well as their names; adding, removing
    // or moving a field of the reply fails here.
    std::vector<std::string> keys;
    for (const auto& item : post.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "uuid", "projectId", "name", "format", "kind", "pages", "layouts",
                                              "photoIds", "feedOrder", "createdAt", "updatedAt"}));
    EXPECT_EQ(post["kind"], c.kind);
    EXPECT_NEAR(post["pages"][0]["canvas"]["widthMm"].get<double>(), c.w_mm, 0.01);
    EXPECT_NEAR(post["pages"][0]["canvas"]["heightMm"].get<double>(), c.h_mm, 0.01);
    EXPECT_TRUE(post["feedOrder"].is_null());
    EXPECT_EQ(post["createdAt"], post["updatedAt"]);
  }

  const std::int64_t a = photo(first), b = photo(first), c = photo(first), foreign = photo(second);
  // The tray keeps the order given, loses the photo of the other project and gains photos that
  // only a page shows. From b, foreign, a and a page with c and a comes b, a, c: a is already
  // there and is not repeated.
  const Json made = create({{"photoIds", {b, foreign, a}}, {"pages", Json::array({page_with({c, a})})}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_EQ(made["ok"]["photoIds"], Json::array({b, a, c}));

  const Json missing = create({{"projectId", 999}});
  EXPECT_NE(error_text(missing).find("project 999"), std::string::npos);
  // A foreign photo in the tray was dropped quietly above, but on a page it makes the whole
  // request fail.
  const Json other_photo = create({{"pages", Json::array({page_with({foreign})})}});
  EXPECT_NE(error_text(other_photo).find("a page shows a photo of another project"), std::string::npos);
  Json without_pages = create({});
  ASSERT_TRUE(without_pages.contains("ok"));
  // Sent without the create helper, which would add the missing pages. An empty list is accepted
  // and gives a blank page; leaving the key out is an error.
  Json no_pages_arg{{"projectId", first},
                    {"name", "x"},
                    {"format", {{"id", "ig-square"}, {"width", 1080}, {"height", 1080}}},
                    {"kind", {{"kind", "pages"}}},
                    {"photoIds", Json::array()}};
  EXPECT_TRUE(app.command("create_post", no_pages_arg).contains("error"));
  // 81 characters is one over the limit; the next test renames a post to exactly 80 and succeeds.
  EXPECT_NE(error_text(create({{"name", Json(std::string(81, 'a'))}})).find("a design needs a name of at most 80"),
            std::string::npos);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(PostsHeadless, TraysPlansCopiesAndDeletes) {
  const std::int64_t p1 = photo(first), p2 = photo(first), p3 = photo(first), p4 = photo(first);
  const Json post = create({{"photoIds", {p1, p2, p3, p4}}})["ok"];
  const std::int64_t id = post["id"];
  // Both photos are already in the tray, so they move instead of being added, and the reply, which
  // lists only new ones, is empty. Taking p4 and p2 out of p1, p2, p3, p4 leaves p1, p3; putting
  // them in at index 1 gives p1, p4, p2, p3.
  EXPECT_EQ(app.command("add_post_photos", {{"postId", id}, {"photoIds", {p4, p2}}, {"index", 1}})["ok"],
            Json::array());
  EXPECT_EQ(app.command("get_post", {{"postId", id}})["ok"]["photoIds"], Json::array({p1, p4, p2, p3}));
  // The reply names the removed photos in tray order, p1 before p3, although they were asked for
  // the other way round.
  EXPECT_EQ(app.command("remove_post_photos", {{"postId", id}, {"photoIds", {p3, p1}}})["ok"], Json::array({p1, p3}));
  EXPECT_EQ(app.command("get_post", {{"postId", id}})["ok"]["photoIds"], Json::array({p4, p2}));
  for (const Json& bad : {Json(-1), Json(2.5)}) {
    EXPECT_TRUE(app.command("add_post_photos", {{"postId", id}, {"photoIds", {p1}}, {"index", bad}}).contains("error"));
  }
  // A null index appends, leaving p4, p2, p1, which the copy further down is checked against. That
  // p1 is reported as new also shows the two refused calls above did not add it.
  EXPECT_EQ(app.command("add_post_photos", {{"postId", id}, {"photoIds", {p1}}, {"index", nullptr}})["ok"],
            Json::array({p1}));

  std::vector<std::int64_t> ids{id};
  for (int i = 0; i < 3; ++i) ids.push_back(create({})["ok"]["id"]);
  // ids[3] is named twice and keeps its first place, without leaving a gap: the plan is ids[3] at
  // 0, ids[1] at 1 and ids[2] at 2, not 3. The post that is not named is listed after the planned
  // ones.
  EXPECT_EQ(
      app.command("set_post_feed_order", {{"projectId", first}, {"postIds", {ids[3], ids[1], ids[3], ids[2]}}})["ok"],
      Json::array());
  const Json listed = app.command("list_posts", {{"projectId", first}})["ok"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["id"], ids[3]);
  EXPECT_EQ(listed[0]["feedOrder"], 0);
  EXPECT_EQ(listed[1]["id"], ids[1]);
  EXPECT_EQ(listed[2]["id"], ids[2]);
  EXPECT_EQ(listed[2]["feedOrder"], 2);
  EXPECT_EQ(listed[3]["id"], id);
  // No page of this post shows a photo, so the cover is the first photo of the tray, p4 after the
  // moves above.
  EXPECT_EQ(listed[3]["coverPhotoId"], p4);

  const Json renamed = app.command("rename_post", {{"postId", id}, {"name", Json(std::string(80, 'x'))}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed.dump();
  const Json copy = app.command("duplicate_post", {{"postId", id}, {"name", nullptr}});
  ASSERT_TRUE(copy.contains("ok")) << copy.dump();
  // With a null name the copy is named after its source. The 80-character name is cut to its first
  // 70 and " copy" adds 5, so the result has 75 and stays within the limit.
  std::string copy_name(70, 'x');
  copy_name.append(" copy");
  EXPECT_EQ(copy["ok"]["name"], copy_name);
  EXPECT_EQ(copy["ok"]["photoIds"], Json::array({p4, p2, p1}));
  EXPECT_TRUE(copy["ok"]["feedOrder"].is_null());

  EXPECT_TRUE(app.command("delete_post", {{"postId", copy["ok"]["id"]}})["ok"].is_null());
  EXPECT_NE(error_text(app.command("get_post", {{"postId", copy["ok"]["id"]}})).find("design"), std::string::npos);

  // A damaged document: listed without pages, and opening it says why.
  bfx_test::insert_row(*db, "UPDATE posts SET doc_json = 'broken' WHERE id = ?1", Json::array({ids[2]}));
  for (const Json& s : app.command("list_posts", {{"projectId", first}})["ok"]) {
    if (s["id"] == ids[2]) {
      EXPECT_EQ(s["pageCount"], 0);
    }
  }
  // The searched text ends in a colon and a space because the cause follows it, and the wording of
  // that cause is left open here.
  EXPECT_NE(error_text(app.command("get_post", {{"postId", ids[2]}})).find("this design cannot be read: "),
            std::string::npos);

  // An empty selection is a valid question with an empty answer, while an id that belongs to no
  // post is an error.
  const Json privacy = app.command("post_privacy", {{"postIds", Json::array()}});
  EXPECT_EQ(privacy["ok"], (Json{{"photos", Json::array()}, {"marked", 0}, {"waiting", 0}}));
  EXPECT_TRUE(app.command("post_privacy", {{"postIds", {4242}}}).contains("error"));

  // Repeated ids are answered once, in the order first asked for: p3, p1, p3 gives p3 and then p1,
  // not the order of the library.
  const Json facts = app.command("post_photo_facts", {{"projectId", first}, {"photoIds", {p3, p1, p3}}});
  ASSERT_TRUE(facts.contains("ok")) << facts.dump();
  ASSERT_EQ(facts["ok"].size(), 2u);
  EXPECT_EQ(facts["ok"][0]["id"], p3);
  EXPECT_EQ(facts["ok"][0]["width"], 64);
  EXPECT_EQ(facts["ok"][0]["decision"], "unset");
  EXPECT_EQ(facts["ok"][1]["id"], p1);
  EXPECT_EQ(app.finish(), 0);
}

// Dropped and picked images, and pages kept as designs and used again.
TEST_F(PostsHeadless, ImagesComeInAndPagesAreKeptAsDesigns) {
  const std::int64_t own = photo(first), foreign = photo(second);
  const Json post = create({})["ok"];
  const Json other_post = create({{"projectId", second}})["ok"];
  const std::int64_t id = post["id"];
  // Each post keeps its images in a folder named by its uuid, not by its numeric id.
  const fs::path folder = data_dir / "posts" / post["uuid"].get<std::string>();

  bfx_core::imaging::RgbPicture picture{30, 20, std::vector<std::uint8_t>(30 * 20 * 3, 90)};
  const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 90);
  // The upper-case extension is deliberate input: loose.JPG has to be accepted as an image.
  // bad.png has a fitting extension but no picture inside, so it gets past the name check and
  // fails only when read.
  const fs::path loose = app.home() / "loose.JPG", notes = app.home() / "notes.txt", bad = app.home() / "bad.png";
  std::ofstream(loose, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  std::ofstream(notes) << "text";
  std::ofstream(bad) << "not a picture";
  const auto path_of = [&](std::int64_t photo_id) { return files.at(photo_id).string(); };

  // One drop with every outcome. The loose image is stored, and the library photo of this project
  // is only referred to, once though dropped twice. The bare "loose.JPG" is refused since it is
  // not a full path, and the last three fail for their type, their project and their content. One
  // bad file does not stop the others.
  const Json dropped =
      app.command("add_post_image_files", {{"postId", id},
                                           {"paths",
                                            {loose.string(), path_of(own), path_of(own), loose.string(), "loose.JPG",
                                             notes.string(), path_of(foreign), bad.string()}}});
  ASSERT_TRUE(dropped.contains("ok")) << dropped.dump();
  const Json& added = dropped["ok"];
  ASSERT_EQ(added["paths"].size(), 2u);
  // The same image dropped twice yields one stored file, yet paths still has an entry for each
  // drop.
  EXPECT_EQ(added["paths"][0], added["paths"][1]);
  const fs::path stored = added["paths"][0].get<std::string>();
  EXPECT_EQ(stored.parent_path(), folder);
  EXPECT_EQ(stored.extension(), ".png");
  EXPECT_EQ(added["library"], Json::array({own}));
  // Failures come in the order of the drop and show just the file name, not the folder it came
  // from.
  EXPECT_EQ(
      added["failed"],
      (Json::array({
          Json{{"file", "loose.JPG"}, {"message", "not an image file"}},
          Json{{"file", "notes.txt"}, {"message", "not an image file"}},
          Json{{"file", fs::path(path_of(foreign)).filename().string()},
               {"message", "This photo belongs to another project; add it from that project's library."}},
          Json{{"file", "bad.png"}, {"message", "bad.png is not an image Movra can read (PNG, JPEG, WebP or TIFF)."}},
      })));
  // One more than the 20 allowed; the whole drop is refused, although each path alone would be
  // accepted.
  std::vector<std::string> many(21, loose.string());
  EXPECT_NE(error_text(app.command("add_post_image_files", {{"postId", id}, {"paths", many}}))
                .find("Drop 1\u201320 images at a time."),
            std::string::npos);
  EXPECT_NE(
      error_text(app.command("add_post_image_files", {{"postId", 999}, {"paths", {loose.string()}}})).find("not_found"),
      std::string::npos);

  // The dialog: a frame or logo is refused before it opens; a JPEG
  // background is kept byte for byte, an image becomes a PNG; cancel is null.
  EXPECT_NE(error_text(app.command("pick_post_image", {{"postId", id}, {"kind", "logo"}})).find("no frame or logo"),
            std::string::npos);
  // Queues the answers for three dialogs, used up in order: a file for the background, a file for
  // the image, then null for a cancel. The three picks below must stay in this order.
  ASSERT_TRUE(app.request({{"fileDialog",
                            Json::array({Json::array({loose.string()}), Json::array({loose.string()}), nullptr})}})
                  .contains("ok"));
  const Json background = app.command("pick_post_image", {{"postId", id}, {"kind", "background"}});
  ASSERT_TRUE(background["ok"].is_string()) << background.dump();
  std::ifstream kept(background["ok"].get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(kept), {}), jpeg);
  const Json image = app.command("pick_post_image", {{"postId", id}, {"kind", "image"}});
  // Picking the image that was dropped earlier leads to the file already stored, not to a second
  // copy.
  EXPECT_EQ(image["ok"], added["paths"][0]);
  EXPECT_TRUE(app.command("pick_post_image", {{"postId", id}, {"kind", "image"}})["ok"].is_null());
  const auto dialogs = app.dialogs();
  // Three dialogs for four picks: the refused logo never opened one.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0]["title"], "Choose a background image");
  EXPECT_EQ(dialogs[1]["title"], "Choose an image (PNG keeps transparency)");
  // Each extension is listed in lower and upper case, so a file dialog that matches case exactly
  // still offers both.
  EXPECT_EQ(dialogs[0]["filters"],
            Json::array(
                {Json{{"name", "Images"},
                      {"extensions",
                       {"png", "PNG", "jpg", "JPG", "jpeg", "JPEG", "webp", "WEBP", "tif", "TIF", "tiff", "TIFF"}}}}));

  // A page with the image kept as a design, served and used in another post.
  EXPECT_EQ(app.command("list_post_designs")["ok"], Json::array());
  // The photo place comes first and the image layer is appended last; the checks on the used
  // design below rely on that order.
  auto with_image = *bfx_core::booth::tpl::Template::from_json(page_with({own}));
  bfx_core::booth::tpl::ImageItem item;
  item.rect = {0.1f, 0.1f, 0.2f, 0.2f};
  item.path = stored.string();
  bfx_core::booth::tpl::Layer layer;
  layer.id = "logo";
  layer.element = item;
  with_image.layers.push_back(layer);
  const Json page = bfx_core::json::parse(with_image.to_text(bfx_core::booth::tpl::Form::Compact)).value();
  Json saved = app.command("save_post_design", {{"postId", id}, {"name", "Grid"}, {"page", page}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string design = saved["ok"]["id"];
  // Saving copies the image into the design's own folder under the same file name, so the design
  // does not depend on the post it was made from.
  const fs::path design_image = data_dir / "post-designs" / design / stored.filename();
  EXPECT_TRUE(fs::exists(design_image));
  const Json served =
      app.request({{"media", "bfx://localhost/post-design/" + design + "/" + stored.filename().string()}});
  EXPECT_EQ(served["status"], 200) << served.dump();
  EXPECT_EQ(served["headers"]["Cache-Control"], "private, max-age=86400, immutable");
  EXPECT_EQ(app.command("list_post_designs")["ok"][0]["id"], design);
  EXPECT_NE(
      error_text(app.command("save_post_design", {{"postId", 999}, {"name", "x"}, {"page", page}})).find("not_found"),
      std::string::npos);

  // Used in a post of the other project: the image is copied into that post's folder and the
  // layer's path rewritten to the copy. The photo place stays but loses its photo, which belongs
  // to the first project and could not be shown there.
  const Json used = app.command("use_post_design", {{"postId", other_post["id"]}, {"id", design}});
  ASSERT_TRUE(used.contains("ok")) << used.dump();
  const fs::path copy = data_dir / "posts" / other_post["uuid"].get<std::string>() / stored.filename();
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(used["ok"]["layers"].back()["path"], copy.string());
  EXPECT_FALSE(used["ok"]["layers"][0].contains("photo"));

  // Blanks around the name are trimmed, while the one inside it stays.
  EXPECT_EQ(app.command("rename_post_design", {{"id", design}, {"name", " Grid 2 "}})["ok"]["name"], "Grid 2");
  EXPECT_TRUE(app.command("delete_post_design", {{"id", design}})["ok"].is_null());
  // Switched just before the second delete, to show that the refusal follows the chosen language.
  // Searches for English messages have to come before this line.
  app.command("set_ui_language", {{"language", "id"}});
  EXPECT_NE(error_text(app.command("delete_post_design", {{"id", design}})).find("Desain ini sudah tidak ada."),
            std::string::npos);
  EXPECT_EQ(app.finish(), 0);
}

// What a launch leaves behind is tidied at the next start: images no page
// names, the folders of deleted posts and the share folder.
TEST(PostsUpkeep, TheNextStartTidiesThePostsFolders) {
  bfx_test::TempDir home;
  fs::path data_dir, kept, unused, stale_post, share, unfinished;
  {
    // Both launches get the same home, and this one ends with its block, so the second app starts
    // on the finished files of the first.
    bfx_test::Headless app(home.path());
    const std::int64_t project = app.command("create_project", {{"name", "P"}})["ok"]["id"];
    const Json post = app.command("create_post", {{"projectId", project},
                                                  {"name", "Kept"},
                                                  {"format", {{"id", "ig-square"}, {"width", 1080}, {"height", 1080}}},
                                                  {"kind", {{"kind", "pages"}}},
                                                  {"photoIds", Json::array()},
                                                  {"pages", Json::array()}});
    ASSERT_TRUE(post.contains("ok")) << post.dump();
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    }
    const fs::path folder = data_dir / "posts" / post["ok"]["uuid"].get<std::string>();
    fs::create_directories(folder);
    // No page of the post names this image, so it has to go although the post itself still exists.
    unused = folder / "0123456789abcdef01234567.png";
    // Lies in the same folder but is not an image; the tidy must leave such files alone.
    kept = folder / "notes.txt";
    std::ofstream(unused) << "x";
    std::ofstream(kept) << "x";
    // A folder named like a post's uuid for which the catalog has no post, as a deleted post would
    // leave it.
    stale_post = data_dir / "posts" / "00000000-0000-4000-8000-000000000000";
    fs::create_directories(stale_post);
    std::ofstream(stale_post / "abcdefabcdefabcdefabcdef.png") << "x";
    unfinished = data_dir / "post-designs" / ".tmp-00000000-0000-4000-8000-000000000001";
    fs::create_directories(unfinished);
    // Set after the folder is made, because making it stamps it with the present time. The folder
    // then looks two hours old and not like a save still going on.
    fs::last_write_time(unfinished, fs::file_time_type::clock::now() - std::chrono::hours(2));
    share = home.path() / ".cache/app.brimcott.framesift/posts-share";
    fs::create_directories(share / "1-0");
    EXPECT_EQ(app.finish(), 0);
  }
  bfx_test::Headless again(home.path());
  // Gone before the first command is answered.
  EXPECT_TRUE(again.command("list_posts", {{"projectId", 1}}).contains("ok"));
  EXPECT_FALSE(fs::exists(share));
  // The image tidy runs beside the commands: wait for it a while.
  for (int i = 0; i < 100 && (fs::exists(unused) || fs::exists(stale_post) || fs::exists(unfinished)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_FALSE(fs::exists(stale_post));
  EXPECT_FALSE(fs::exists(unfinished));
  // Checked only after the unused image beside it is gone, since a check before the tidy had run
  // would prove nothing.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(again.finish(), 0);
}

// A failure from outside the core keeps its own words, as an internal error.
TEST(PostsOther, CarriesTheTextUnchanged) {
  // An ordinary message, an empty one and one with characters outside ASCII: none may be replaced,
  // filled in or re-encoded on the way.
  for (const std::string text : {"the dialog could not be shown: no display", "", "ünïcode ✓"}) {
    const auto error = brimcott_framesift_lib::commands::other(text);
    EXPECT_EQ(error.kind(), bfx_core::ErrorKind::Other);
    EXPECT_EQ(error.text(), text);
    // The kind is Other inside the core, but the payload made from it carries the code "internal".
    EXPECT_EQ(bfx_core::error::code_name(bfx_core::error::ErrorPayload::from(error).code), "internal");
  }
}

}  // namespace posts_headless_test
