/*
 * Runs the post store against a real catalog database and real image folders in a temporary
 * directory. The fixture opens both and adds two projects, so that the tests can tell a project's
 * own photos and posts from foreign ones. Rows the store does not create itself, such as projects
 * and photos, are written with plain SQL, which is also how damaged columns, deleted photos and
 * fixed times are set up. The tests then go through the store's functions and compare results,
 * error texts, the order of lists and the files on disk.
 */
#include "core/posts/store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/booth/library.hpp"
#include "core/i18n.hpp"

namespace bfx_core::posts::store {
namespace store_test {
namespace fs = std::filesystem;

// A catalog in a fresh folder with two projects and their photos.
class Store : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<Database> db;
  std::optional<assets::Assets> assets;
  std::int64_t project = 0, other = 0;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bfx-posts-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    auto opened = Database::open(dir / "catalog.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = *opened;
    assets.emplace(dir / "posts");
    project = add_project("a");
    other = add_project("b");
  }
  // The fixture's handle on the database is dropped before the folder that holds catalog.db is
  // deleted.
  void TearDown() override {
    db.reset();
    fs::remove_all(dir);
  }
  void sql(std::string_view text) {
    ASSERT_TRUE(db->write([&](Connection& c) { return c.execute_batch(text); }));
  }
  // The name serves as uuid too, both bound from ?1. The folder row is needed because photo()
  // looks up its folder_id by project. A failure inside the write reaches the dereference of the
  // result, so this helper is for setup that must succeed.
  std::int64_t add_project(const std::string& name) {
    return *db->write([&](Connection& c) -> Result<std::int64_t> {
      auto ok =
          c.execute("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES (?1, ?1, 1, 1)", "uuid-" + name);
      if (!ok) return fail(ok.error());
      const std::int64_t id = c.last_insert_rowid();
      ok = c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", id, "/f/" + name);
      if (!ok) return fail(ok.error());
      return id;
    });
  }
  // With an id the row gets that id and the path '/p/<id>'. Without one SQLite picks the id and a
  // random number goes into the path, so that photos of one project do not share a path.
  std::int64_t photo(std::int64_t in_project, std::optional<std::int64_t> id = std::nullopt) {
    return *db->write([&](Connection& c) -> Result<std::int64_t> {
      auto ok = c.execute(
          "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at) VALUES (?1, ?2, (SELECT id FROM project_folders WHERE project_id = ?2), "
          "'/p/' || coalesce(?1, random()), 'x', 'x.jpg', 'jpg', 'jpeg', 1, 1, 1)",
          id, in_project);
      if (!ok) return fail(ok.error());
      return c.last_insert_rowid();
    });
  }
  NewPost blank(PostFormat format, PostKind kind = PostKind::pages()) {
    NewPost p;
    p.project_id = project;
    p.name = "Summer";
    p.format = std::move(format);
    p.kind = kind;
    return p;
  }
  // The tuple is photo id, side, hidden, opacity. Places are squares from the corner, so the side
  // alone ranks them by area. The full crop is set so that a test can see it cleared together with
  // its photo.
  static Template with_places(Template page, std::vector<std::tuple<std::int64_t, float, bool, float>> places) {
    int n = 0;
    for (const auto& [id, side, hidden, opacity] : places) {
      booth::tpl::PhotoSlot place;
      place.rect = {0, 0, side, side};
      place.photo = booth::tpl::PhotoRef{id};
      place.crop = booth::tpl::Rect{0, 0, 1, 1};
      booth::tpl::Layer layer;
      layer.id = "p" + std::to_string(n++);
      layer.hidden = hidden;
      layer.opacity = opacity;
      layer.element = place;
      page.layers.push_back(layer);
    }
    return page;
  }
  Template square(std::vector<std::tuple<std::int64_t, float, bool, float>> places) {
    return with_places(blank_page("page-1", "Page 1", 1080, 1080), std::move(places));
  }
  std::vector<std::int64_t> tray_of(std::int64_t post) {
    return *db->read([&](Connection& c) { return tray(c, post); });
  }
};

TEST_F(Store, CreatesBlankPagesOfTheWholeCanvas) {
  struct Case {
    PostFormat format;
    PostKind kind;
    std::uint32_t w, h;
  } cases[] = {
      {{"ig-portrait", 1080, 1350}, PostKind::pages(), 1080, 1350},
      {{"ig-portrait", 1080, 1350}, PostKind::puzzle(3, 4), 3240, 5400},
      {{"ig-square", 1080, 1080}, PostKind::panorama(5), 5400, 1080},
  };
  // The canvas spans the whole grid: puzzle(3, 4) of 1080 × 1350 gives 3 · 1080 = 3240 by 4 · 1350
  // = 5400, and panorama(5) gives 5 · 1080 = 5400 by 1080. It is still one page in the document.
  for (const auto& c : cases) {
    auto post = create(*db, *assets, blank(c.format, c.kind));
    ASSERT_TRUE(post) << post.error().to_string();
    ASSERT_EQ(post->pages.size(), 1u);
    EXPECT_EQ(post->pages[0].id, "page-1");
    EXPECT_EQ(post->pages[0].name, "Page 1");
    // The canvas is kept in millimetres, so this also proves that converting to pixels gives back
    // the exact side without a rounding error.
    EXPECT_EQ(booth::tpl::pixel_side(post->pages[0].canvas.width_mm, 300), c.w);
    EXPECT_EQ(booth::tpl::pixel_side(post->pages[0].canvas.height_mm, 300), c.h);
    EXPECT_FALSE(post->feed_order);
    EXPECT_EQ(post->created_at, post->updated_at);
    // One entry per page, null where the page has no layout.
    EXPECT_EQ(post->layouts, std::vector<json::Json>{json::Json(nullptr)});
    EXPECT_EQ(post->uuid.size(), 36u);
  }
}

TEST_F(Store, NewTrayIsGivenPhotosThenPagePhotosOfTheProjectOnly) {
  const std::int64_t a = photo(project), b = photo(project), c = photo(project), foreign = photo(other);
  NewPost p = blank({"ig-square", 1080, 1080});
  // The given ids come first in their own order, then photos found on the pages. The foreign one
  // is dropped without an error, and a, which is in both lists, keeps its first place: b, a, c.
  p.photo_ids = {b, foreign, a};
  p.pages = {square({{c, 0.5f, false, 1.f}, {a, 0.2f, false, 1.f}})};
  auto post = create(*db, *assets, p);
  ASSERT_TRUE(post) << post.error().to_string();
  EXPECT_EQ(post->photo_ids, (std::vector<std::int64_t>{b, a, c}));

  // The same foreign photo that the tray ignores makes the call fail when a page shows it.
  p.pages = {square({{foreign, 0.5f, false, 1.f}})};
  auto refused = create(*db, *assets, p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "a page shows a photo of another project; a design only shows its project's photos");
}

TEST_F(Store, MissingProjectLeavesNothing) {
  NewPost p = blank({"ig-square", 1080, 1080});
  p.project_id = 999;
  auto post = create(*db, *assets, p);
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(post.error().text(), "project 999");
  {
    // The language holds for this block, so the count below runs under the previous one again.
    i18n::ThreadLanguage indonesian(i18n::Lang::Indonesian);
    EXPECT_EQ(create(*db, *assets, p).error().text(), "proyek 999");
  }
  // The refused calls must not have left a row behind.
  auto count = db->read([](Connection& c) {
    return c.query_row("SELECT count(*) FROM posts", [](const db::Statement& s) { return s.column_i64(0); });
  });
  EXPECT_EQ(*count, 0);
}

TEST_F(Store, ListsPlanFirstThenNewestWithCovers) {
  const std::int64_t big = photo(project), small = photo(project), hidden = photo(project), foreign = photo(other);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(create(*db, *assets, blank({"ig-square", 1080, 1080}))->id);
  // The cover: the largest visible place; hidden or transparent ones never.
  NewPost covered = blank({"ig-square", 1080, 1080});
  // Of these, small covers 0.3 and big 0.5. The two larger places at 0.9 are ruled out, one by its
  // hidden flag and one by opacity 0, so big is the cover.
  covered.pages = {square(
      {{small, 0.3f, false, 1.f}, {hidden, 0.9f, true, 1.f}, {hidden, 0.9f, false, 0.f}, {big, 0.5f, false, 1.f}})};
  const std::int64_t with_cover = create(*db, *assets, covered)->id;
  // Posts created within the same millisecond could tie. Ten times the id gives distinct times in
  // the order of creation.
  sql("UPDATE posts SET updated_at = id * 10");
  ASSERT_TRUE(set_feed_order(*db, project, {ids[1]}));
  auto listed = list(*db, project);
  ASSERT_TRUE(listed);
  std::vector<std::int64_t> order;
  for (const auto& s : *listed) order.push_back(s.id);
  // ids[1] leads because it is in the plan, though it is older than two of the others. The rest
  // follow by falling time: with_cover, ids[2], ids[0].
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[1], with_cover, ids[2], ids[0]}));
  EXPECT_EQ((*listed)[1].cover_photo_id, big);
  // Four places but three photos: hidden is placed twice and counts once.
  EXPECT_EQ((*listed)[1].photo_count, 3u);
  EXPECT_FALSE((*listed)[0].cover_photo_id);
  (void)foreign;

  // A first page without usable photos takes the first tray photo.
  ASSERT_TRUE(add_photos(*db, ids[0], {small, big}, std::nullopt));
  // The tray's order decides here, not size: small was added before big.
  EXPECT_EQ(summary(*db, ids[0])->cover_photo_id, small);
}

TEST_F(Store, DamagedColumnsAreListedWithFallbacksAndGetSaysWhy) {
  const std::int64_t a = create(*db, *assets, blank({"ig-portrait", 1080, 1350}))->id;
  const std::int64_t b = create(*db, *assets, blank({"ig-portrait", 1080, 1350}))->id;
  // fmt reads the doubled brace as one, so the column holds a lone opening brace, which is broken
  // JSON.
  sql(fmt::format("UPDATE posts SET format_json = '{{' WHERE id = {}", a));
  sql(fmt::format("UPDATE posts SET doc_json = 'nope' WHERE id = {}", b));
  auto sa = summary(*db, a);
  ASSERT_TRUE(sa);
  // The damaged format falls back to a custom square, while the intact document still yields its
  // one page.
  EXPECT_EQ(sa->format, (PostFormat{"custom", 1080, 1080}));
  EXPECT_EQ(sa->page_count, 1u);
  auto sb = summary(*db, b);
  ASSERT_TRUE(sb);
  // Without a readable document there are no pages to count, yet the post stays in the list.
  EXPECT_EQ(sb->page_count, 0u);
  EXPECT_EQ(sb->slide_count, 0u);
  // Where summary falls back, get fails, because it would have to hand out the pages themselves.
  auto got = get(*db, *assets, b);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("this design cannot be read: ")) << got.error().text();
}

TEST_F(Store, TrayEditsAndPlan) {
  // Fixed ids let the expectations below use plain numbers.
  const std::int64_t p1 = photo(project, 1), p2 = photo(project, 2), p3 = photo(project, 3), p4 = photo(project, 4);
  const std::int64_t p9 = photo(other, 9);
  NewPost n = blank({"ig-square", 1080, 1080});
  n.photo_ids = {p1, p2, p3, p4};
  const std::int64_t post = create(*db, *assets, n)->id;
  // Nothing is new, so the returned list is empty, but both photos move. Taking 4 and 2 out leaves
  // 1, 3, and putting them in at index 1 gives 1, 4, 2, 3.
  EXPECT_EQ(*add_photos(*db, post, {p4, p2}, 1), std::vector<std::int64_t>{});
  EXPECT_EQ(tray_of(post), (std::vector<std::int64_t>{1, 4, 2, 3}));
  // Removed ids come back in tray order, not in the order asked for.
  EXPECT_EQ(*remove_photos(*db, post, {p3, p1}), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(tray_of(post), (std::vector<std::int64_t>{4, 2}));
  // The foreign 9 is skipped and the repeated 1 is added once, at the end.
  EXPECT_EQ(*add_photos(*db, post, {p9, p1, p1}, std::nullopt), std::vector<std::int64_t>{1});
  // Index 10 is past the end of a tray of three, so the photo lands last.
  EXPECT_EQ(*add_photos(*db, post, {p3}, 10), std::vector<std::int64_t>{3});
  EXPECT_EQ(tray_of(post), (std::vector<std::int64_t>{4, 2, 1, 3}));
  const std::int64_t before = get(*db, *assets, post)->updated_at;
  // An obviously old time makes it visible whether the next call touches the post. Removing a
  // photo that is not in the tray must not.
  sql("UPDATE posts SET updated_at = 5");
  EXPECT_TRUE(remove_photos(*db, post, {777})->empty());
  EXPECT_EQ(get(*db, *assets, post)->updated_at, 5);
  (void)before;
  auto gone = add_photos(*db, 4242, {p1}, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "design 4242");

  // A deleted photo leaves the tray and its place.
  NewPost shown = blank({"ig-square", 1080, 1080});
  shown.pages = {square({{p2, 0.5f, false, 1.f}})};
  const std::int64_t post2 = create(*db, *assets, shown)->id;
  // Plain SQL goes past the store, so no store call gets a chance to update the page that still
  // names photo 2.
  sql("DELETE FROM photos WHERE id = 2");
  auto after = get(*db, *assets, post2);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->photo_ids.empty());
  const auto& place = std::get<booth::tpl::PhotoSlot>(after->pages[0].layers[0].element);
  EXPECT_FALSE(place.photo);
  EXPECT_FALSE(place.crop);
  // What get returned, with its place emptied, must be accepted by save as it is.
  EXPECT_TRUE(save(*db, *assets, *after));

  std::vector<std::int64_t> posts;
  for (int i = 0; i < 3; ++i) posts.push_back(create(*db, *assets, blank({"ig-square", 1080, 1080}))->id);
  // posts[2] is named twice. Its first mention counts and the second uses up no number, so
  // posts[1] gets 2 and not 3.
  ASSERT_TRUE(set_feed_order(*db, project, {posts[2], posts[0], posts[2], posts[1]}));
  EXPECT_EQ(get(*db, *assets, posts[2])->feed_order, 0);
  EXPECT_EQ(get(*db, *assets, posts[0])->feed_order, 1);
  EXPECT_EQ(get(*db, *assets, posts[1])->feed_order, 2);
  EXPECT_FALSE(get(*db, *assets, post)->feed_order);
  const std::int64_t foreign = [&] {
    NewPost f = blank({"ig-square", 1080, 1080});
    f.project_id = other;
    return create(*db, *assets, f)->id;
  }();
  auto refused = set_feed_order(*db, project, {posts[0], foreign});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), fmt::format("design {}", foreign));
  // The return value is the plan from before the call. That it is still the three posts also
  // proves that the refused call above changed nothing.
  EXPECT_EQ(*set_feed_order(*db, project, {}), (std::vector<std::int64_t>{posts[2], posts[0], posts[1]}));
}

TEST_F(Store, SavesRaiseTimeRenamesDuplicatesAndDeletes) {
  auto post = create(*db, *assets, blank({"ig-square", 1080, 1080}));
  ASSERT_TRUE(post);
  auto first = save(*db, *assets, *post);
  auto second = save(*db, *assets, *first);
  ASSERT_TRUE(second);
  // Strictly greater, even when both saves fall within one millisecond.
  EXPECT_GT(second->updated_at, first->updated_at);
  EXPECT_GT(first->updated_at, post->updated_at);

  Post bad = *second;
  // One millimetre more makes the page a different pixel size than the format asks for.
  bad.pages[0].canvas.width_mm += 1;
  EXPECT_EQ(save(*db, *assets, bad).error().text(), "every page of this design is 1080 × 1080 px");
  EXPECT_EQ(rename(*db, 999, "x").error().text(), "design 999");
  EXPECT_EQ(rename(*db, post->id, "  Autumn ")->name, "Autumn");
  EXPECT_FALSE(rename(*db, post->id, ""));

  // An image in the post's folder goes with the copy.
  const fs::path image = assets->folder(post->uuid) / "0123456789abcdef01234567.png";
  fs::create_directories(image.parent_path());
  std::ofstream(image) << "png";
  Post with_image = *get(*db, *assets, post->id);
  booth::tpl::ImageItem item;
  item.rect = {0, 0, 1, 1};
  item.path = image.string();
  booth::tpl::Layer layer;
  layer.id = "img";
  layer.element = item;
  with_image.pages[0].layers.push_back(layer);
  // A name of 75 characters leaves no room for a suffix. The blank name below makes duplicate
  // build one itself: 70 characters are kept and " copy" adds 5, which is 75 again.
  with_image.name = std::string(75, 'x');
  auto saved = save(*db, *assets, with_image);
  ASSERT_TRUE(saved) << saved.error().to_string();
  auto copy = duplicate(*db, *assets, post->id, "   ");
  ASSERT_TRUE(copy) << copy.error().to_string();
  EXPECT_EQ(copy->name, std::string(70, 'x') + " copy");
  EXPECT_NE(copy->uuid, post->uuid);
  EXPECT_TRUE(fs::is_regular_file(assets->folder(copy->uuid) / image.filename()));
  // The copy's page must point into the copy's folder. With the old path it would lose its image
  // once the first post is removed.
  EXPECT_EQ(std::get<booth::tpl::ImageItem>(copy->pages[0].layers[0].element).path,
            (assets->folder(copy->uuid) / image.filename()).string());

  // An image outside every post folder is refused.
  Template outside_page = with_image.pages[0];
  // The name has the wrong form and the file lies beside the post folders, not in one.
  std::get<booth::tpl::ImageItem>(outside_page.layers[0].element).path = (dir / "x.png").string();
  with_image.pages = {outside_page};
  EXPECT_EQ(save(*db, *assets, with_image).error().text(), "Choose images for a design with its “Choose…” buttons.");

  ASSERT_TRUE(remove(*db, *assets, copy->id));
  EXPECT_FALSE(fs::exists(assets->folder(copy->uuid)));
  EXPECT_EQ(remove(*db, *assets, copy->id).error().text(), fmt::format("design {}", copy->id));
  EXPECT_EQ(*uuids_of_project(*db, project), std::vector<std::string>{post->uuid});
  // An unknown uuid is a successful read that holds nothing, not an error. Assets::tidy depends on
  // this difference to tell a deleted post from a failed read.
  EXPECT_FALSE(*stored_pages(*db, "no-such-uuid"));
  auto stored = stored_pages(*db, post->uuid);
  ASSERT_TRUE(stored && *stored);
  // The catalog stores the bare file name, while posts handed out by the store carry the full
  // path.
  EXPECT_EQ(std::get<booth::tpl::ImageItem>((**stored)[0].layers[0].element).path, image.filename().string());
}

TEST_F(Store, PhotosAtAFileAndOwnersOfManyIds) {
  const fs::path file = dir / "real.jpg";
  std::ofstream(file) << "x";
  const fs::path link = dir / "link.jpg";
  fs::create_symlink(file, link);
  // One file is known under two spellings in two projects: the first row holds the link's path,
  // the second the resolved one.
  const std::int64_t by_link = photo(project), by_file = photo(other);
  sql(fmt::format("UPDATE photos SET path = '{}' WHERE id = {}", link.string(), by_link));
  sql(fmt::format("UPDATE photos SET path = '{}' WHERE id = {}", fs::canonical(file).string(), by_file));
  auto pairs = photos_at(*db, link);
  ASSERT_TRUE(pairs);
  // Rows matching the path as given come before those matching its resolved form, whatever their
  // project.
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{by_link, project}, {by_file, other}}));
  EXPECT_TRUE(photos_at(*db, dir / "missing.jpg")->empty());

  std::vector<std::int64_t> ids;
  // 1200 ids spread over several statements of projects_of, which takes 500 at a time. Odd
  // positions belong to project, even ones to other.
  for (std::int64_t i = 0; i < 1200; ++i) ids.push_back(photo(i % 2 ? project : other));
  // A repeated id and an unknown one: neither may add an entry, so the map stays at 1200.
  ids.push_back(ids.front());
  ids.push_back(999999);
  auto owners = db->read([&](Connection& c) { return projects_of(c, ids); });
  ASSERT_TRUE(owners);
  EXPECT_EQ(owners->size(), 1200u);
  EXPECT_EQ(owners->at(ids[1]), project);
  EXPECT_EQ(owners->at(ids[0]), other);
}

}  // namespace store_test
}  // namespace bfx_core::posts::store
