// Saved designs on disk: what a save keeps and refuses, the list's order
// and what it leaves out, renames, use in another post, deletes, image
// lookups and the tidy of unfinished saves.
#include "core/posts/designs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/export/encode.hpp"
#include "core/posts/assets.hpp"
#include "core/tests/processes.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::posts::designs {
namespace designs_test {
namespace fs = std::filesystem;
namespace tpl = booth::tpl;
using Bytes = std::vector<std::uint8_t>;

// Two lower-case uuids that serve as folder names under posts. They differ in their first group,
// so an image stored for one post lies outside the folder of the other.
constexpr std::string_view kPost = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kOtherPost = "aaaaaaaa-2222-4333-8444-555555555555";

// One temporary directory per test, with designs in post-designs and post images in posts.
// designs() and images() build a new object on each call, so what a test saves is shared through
// the disk and not through these objects. The destructor deletes the whole tree, so a Library has
// to live as long as the paths taken from it.
struct Library {
  fs::path dir;
  Library() {
    // mkdtemp writes the real name over the six X characters, so the pattern has to be a writable
    // string and dir can be set from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "bfx-designs-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  ~Library() { fs::remove_all(dir); }
  Designs designs() const { return Designs(dir / "post-designs"); }
  assets::Assets images() const { return assets::Assets(dir / "posts"); }
  // A stored PNG image of the post (its path).
  std::string image(std::string_view post, std::uint8_t shade) const {
    // The picture is 16 by 16 with 3 bytes a pixel, all 768 bytes equal to the shade, so another
    // shade gives another picture as well as another source name.
    const Bytes png = *exports::encode::png_of(Bytes(16 * 16 * 3, shade), 16, 16, 3, 1);
    const fs::path source = dir / ("src" + std::to_string(shade) + ".png");
    // The stream is a temporary that closes at the end of this statement, so the whole PNG is on
    // disk before add_image reads it.
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return *images().add_image(post, source, tpl::ImageKind::Image);
  }
};

// Layer 0 is always the photo place and the images follow from layer 1 in the order given. The
// tests below index the layers by these positions.
tpl::Template page_with(const std::vector<std::string>& images) {
  tpl::Template t;
  t.id = "page-1";
  t.name = "Page 1";
  t.canvas = {91.44f, 114.3f, 300};
  t.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
  tpl::PhotoSlot place;
  place.rect = {0, 0, 0.5f, 0.5f};
  // The photo and the crop are what a save has to drop, while the corner radius belongs to the
  // layout and has to survive it.
  place.photo = tpl::PhotoRef{42};
  place.crop = tpl::Rect{0.1f, 0.1f, 0.5f, 0.5f};
  place.radius_mm = 2;
  tpl::Layer photo_layer;
  photo_layer.id = "photo";
  photo_layer.element = place;
  t.layers.push_back(photo_layer);
  int n = 0;
  for (const std::string& path : images) {
    tpl::ImageItem item;
    item.rect = {0.5f, 0.5f, 0.2f, 0.2f};
    item.path = path;
    tpl::Layer layer;
    layer.id = "image" + std::to_string(n++);
    layer.element = item;
    t.layers.push_back(layer);
  }
  return t;
}

// Reads the file byte for byte, so line breaks reach the checks unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_TRUE needs a function returning void, and a failure here leaves just this helper: the
// calling test is marked as failed but runs on.
void age(const fs::path& path, std::chrono::seconds by) { ASSERT_TRUE(bfx_test::make_older(path, by)); }

// design.json reads back what it was written as, and a file missing a key,
// holding one twice or written as a list names what is wrong and where.
TEST(StoredDesignFile, ReadsItsOwnTextAndNamesTheFault) {
  // The two times differ, so a mix-up of createdAt and updatedAt on the way out or back would
  // show.
  const StoredDesign stored{1, "Grid", 5, 7, blank_page("page-1", "Page 1", 1080, 1080)};
  const auto text = design_text(stored);
  ASSERT_TRUE(text) << text.error().text();
  const auto back = parse_design(*text, "d/design.json");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->name, "Grid");
  EXPECT_EQ(back->created_at, 5);
  EXPECT_EQ(back->updated_at, 7);
  EXPECT_EQ(back->page, stored.page);

  const std::string page = stored.page.to_text(tpl::Form::Compact);
  // Each text breaks one thing: no page, no updatedAt, version given twice, and the values as a
  // list. The list has the right values in the right order and is still refused, because this file
  // has to be an object.
  struct Case {
    std::string text;
    std::string needle;
  } cases[] = {
      {R"({"version":1,"name":"A","createdAt":1,"updatedAt":2})", "missing field `page`"},
      {R"({"version":1,"name":"A","createdAt":1,"page":)" + page + "}", "missing field `updatedAt`"},
      {R"({"version":1,"version":1,"name":"A","createdAt":1,"updatedAt":2,"page":)" + page + "}",
       "duplicate field `version`"},
      {R"([1,"A",1,2,)" + page + "]", "struct StoredDesign"},
  };
  for (const auto& c : cases) {
    const auto read = parse_design(c.text, "d/design.json");
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind(), ErrorKind::Decode);
    // The second argument of parse_design is only a label for messages; it comes back at the front
    // of the error, and no such file has to exist.
    EXPECT_TRUE(read.error().text().starts_with("d/design.json: ")) << read.error().text();
    EXPECT_NE(read.error().text().find(c.needle), std::string::npos) << read.error().text();
  }
}

TEST(PostDesigns, SaveKeepsThePageWithoutPhotosAndItsImagesOnce) {
  Library lib;
  const Designs d = lib.designs();
  const std::string logo = lib.image(kPost, 10);
  // The same image is used in two layers, which must still give one file in the design's folder.
  tpl::Template page = page_with({logo, logo});
  // The backdrop refers to a photo as well, so the stored text must not contain it.
  page.backdrop = tpl::Backdrop{tpl::PhotoRef{42}, std::nullopt, 0, 0};
  // The name has plain spaces in front and a no-break space behind. Both have to be trimmed, so
  // trimming ASCII spaces alone would fail the next check.
  const auto saved = d.save(lib.images(), kPost, "  Summer grid\u00a0", page);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->name, "Summer grid");
  EXPECT_EQ(saved->created_at, saved->updated_at);
  const fs::path folder = d.root() / saved->id;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);  // design.json + 1 image
  const std::string text = slurp(folder / "design.json");
  EXPECT_TRUE(text.starts_with("{\"version\":1,\"name\":\"Summer grid\",\"createdAt\":")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The photo layer's id is also "photo", so the search includes the colon and brace to match a
  // photo reference and not that id.
  EXPECT_EQ(text.find("\"photo\":{"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"crop\""), std::string::npos);
  EXPECT_EQ(text.find("backdrop"), std::string::npos);
  // The opening quote directly before the file name proves that the bare name is stored, without a
  // folder. The page returned by save has the full path in the design's folder instead, as checked
  // below.
  EXPECT_NE(text.find("\"" + fs::path(logo).filename().string() + "\""), std::string::npos);
  const auto* place = std::get_if<tpl::PhotoSlot>(&saved->page.layers[0].element);
  ASSERT_NE(place, nullptr);
  EXPECT_FALSE(place->photo || place->crop);
  EXPECT_EQ(place->radius_mm, 2);
  const auto* image = std::get_if<tpl::ImageItem>(&saved->page.layers[1].element);
  EXPECT_EQ(fs::path(image->path), folder / fs::path(logo).filename());

  // Use in another post: the images are copied once, the page points at them.
  const auto used = d.use_in(lib.images(), saved->id, kOtherPost);
  ASSERT_TRUE(used);
  const fs::path copy = lib.images().folder(kOtherPost) / fs::path(logo).filename();
  EXPECT_EQ(std::get<tpl::ImageItem>(used->layers[1].element).path, copy.string());
  // The time of the first copy is kept to show that a second use finds the file in place and does
  // not write it again.
  const auto copied_at = fs::last_write_time(copy);
  const auto again = d.use_in(lib.images(), saved->id, kOtherPost);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *used);
  EXPECT_EQ(fs::last_write_time(copy), copied_at);
  EXPECT_EQ(d.use_in(lib.images(), saved->id, "post").error().to_string().find("not a post") != std::string::npos,
            true);

  // Images are served only by their content names.
  const std::string name = fs::path(logo).filename().string();
  EXPECT_TRUE(d.image(saved->id, name));
  // The whole name is put in upper case and then its last four characters are set back to .png, so
  // the refusal can only come from the upper-case stem and not from the extension.
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.replace(upper.size() - 4, 4, ".png");
  EXPECT_FALSE(d.image(saved->id, upper));
  EXPECT_FALSE(d.image(saved->id, "design.json"));
  EXPECT_FALSE(d.image("../" + saved->id, name));
}

TEST(PostDesigns, RefusalsLeaveNothingBehind) {
  Library lib;
  const Designs d = lib.designs();
  // This image is properly stored, but for the other post, so a design saved from kPost may not
  // take it.
  const std::string foreign = lib.image(kOtherPost, 20);
  // The names are one character over the limit of 80, blank once trimmed, and broken by a tab. The
  // last two cases have a good name and an image outside the post's own folder.
  struct Case {
    std::string name;
    tpl::Template page;
    std::string message;
  } cases[] = {
      {std::string(81, 'a'), page_with({}), "a design needs a name of at most 80 characters"},
      {"   ", page_with({}), "a design needs a name of at most 80 characters"},
      {"a\tb", page_with({}), "a design needs a name of at most 80 characters"},
      {"Grid", page_with({foreign}), "Choose images for a design with its “Choose…” buttons."},
      {"Grid", page_with({"/tmp/elsewhere.png"}), "Choose images for a design with its “Choose…” buttons."},
  };
  for (const auto& c : cases) {
    const auto r = d.save(lib.images(), kPost, c.name, c.page);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().user_message(), c.message);
  }
  // Sizes are summed before anything is copied: 100 MB and a byte is refused.
  const fs::path post_folder = lib.images().folder(kPost);
  // No image was added for kPost in this test, so its folder has to be made by hand before the
  // file is placed in it.
  fs::create_directories(post_folder);
  const fs::path big = post_folder / "0123456789abcdef01234567.png";
  std::ofstream(big).close();
  // Growing an empty file sets its size without writing 100 MB of data, which is enough for a
  // check that goes by file size.
  fs::resize_file(big, kDesignImagesMaxBytes + 1);
  const auto heavy = d.save(lib.images(), kPost, "Heavy", page_with({big.string()}));
  ASSERT_FALSE(heavy);
  EXPECT_EQ(heavy.error().user_message(),
            "This page's images are too large to keep as a design (more than 100 MB together).");
  // Not even the root folder may exist after the refusals, and list() has to treat the absent
  // folder as an empty list.
  EXPECT_FALSE(fs::exists(d.root()));
  EXPECT_TRUE(d.list().empty());
}

TEST(PostDesigns, ListRenameDeleteAndTheLimit) {
  Library lib;
  const Designs d = lib.designs();
  std::vector<PostDesign> saved;
  // Saves in quick succession can get the same created_at, which is why the order check further
  // down has to fall back on the id.
  for (int i = 0; i < 3; ++i) saved.push_back(*d.save(lib.images(), kPost, "D" + std::to_string(i), page_with({})));
  // A damaged one, a newer version, a half-written save and an upper-case id.
  fs::create_directories(d.root() / "bbbbbbbb-0000-4000-8000-000000000000");
  std::ofstream(d.root() / "bbbbbbbb-0000-4000-8000-000000000000" / "design.json") << "{";
  // Apart from its version number this file is complete, so it is the newer version that keeps it
  // out of the list.
  fs::create_directories(d.root() / "cccccccc-0000-4000-8000-000000000000");
  std::ofstream(d.root() / "cccccccc-0000-4000-8000-000000000000" / "design.json")
      << "{\"version\":2,\"name\":\"x\",\"createdAt\":1,\"updatedAt\":1,\"page\":"
      << page_with({}).to_text(tpl::Form::Compact) << "}";
  fs::create_directories(d.root() / (".tmp-" + saved[0].id));
  const std::string upper = "DDDDDDDD-0000-4000-8000-000000000000";
  fs::create_directories(d.root() / upper);
  // The keys are in another order, there is an unknown one and the version is 0. None of that may
  // stop the design from being read once updatedAt is a proper integer.
  std::ofstream(d.root() / upper / "design.json")
      << "{\"page\":" << page_with({}).to_text(tpl::Form::Compact)
      << ",\"name\":\"Old\",\"extra\":[1],\"updatedAt\":9e15,\"createdAt\":5,\"version\":0}";
  auto listed = d.list();
  // 9e15 is not an integer, so that one is damaged too; written as one it is kept.
  EXPECT_EQ(listed.size(), 3u);
  // Opening the file again empties it first, so the corrected text replaces the damaged one
  // completely.
  std::ofstream(d.root() / upper / "design.json")
      << "{\"page\":" << page_with({}).to_text(tpl::Form::Compact)
      << ",\"name\":\"Old\",\"extra\":[1],\"updatedAt\":" << (saved[2].updated_at + 3'600'000)
      << ",\"createdAt\":5,\"version\":0}";
  listed = d.list();
  ASSERT_EQ(listed.size(), 4u);
  // Its createdAt of 5 is far older than that of the three real saves, and the list runs from
  // newest to oldest.
  EXPECT_EQ(listed.back().id, upper);
  // Equal times are ordered by id, the greater one first. Writing the bound as i + 1 < size also
  // keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < listed.size(); ++i) {
    EXPECT_TRUE(listed[i].created_at > listed[i + 1].created_at ||
                (listed[i].created_at == listed[i + 1].created_at && listed[i].id > listed[i + 1].id));
  }
  const auto duplicate_key = parse_design("{\"version\":1,\"version\":1}", "x");
  ASSERT_FALSE(duplicate_key);
  EXPECT_EQ(duplicate_key.error().kind(), ErrorKind::Decode);

  // A rename always moves updatedAt forward, even from the future.
  const auto renamed = d.rename(upper, "New");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "New");
  // The stored time is 3,600,000 ahead of the last save, so the current time would move it
  // backwards. The rename takes the stored time plus 1 instead.
  EXPECT_EQ(renamed->updated_at, saved[2].updated_at + 3'600'000 + 1);
  EXPECT_EQ(renamed->created_at, 5);

  EXPECT_TRUE(d.remove(saved[1].id));
  // Removing the same design again has to report that it is gone rather than succeed quietly.
  const auto twice = d.remove(saved[1].id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(twice.error().text(), "This design is no longer there.");
  EXPECT_TRUE(d.remove("bbbbbbbb-0000-4000-8000-000000000000"));  // damaged ones can go too
  EXPECT_TRUE(d.remove("cccccccc-0000-4000-8000-000000000000"));

  // 200 readable designs is the most; damaged ones do not count.
  while (d.list().size() < kMaxDesigns - 1) ASSERT_TRUE(d.save(lib.images(), kPost, "More", page_with({})));
  // The loop stops at 199 readable designs, so this save makes the 200th and is still allowed; the
  // one after it is refused.
  ASSERT_TRUE(d.save(lib.images(), kPost, "Last", page_with({})));
  const auto over = d.save(lib.images(), kPost, "Over", page_with({}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().user_message(), "You have 200 designs; delete one to save another.");

  // The tidy removes unfinished saves over an hour old, nothing else.
  const fs::path old_tmp = d.root() / ".tmp-eeeeeeee-0000-4000-8000-000000000000";
  const fs::path hour_tmp = d.root() / ".tmp-ffffffff-0000-4000-8000-000000000000";
  fs::create_directories(old_tmp);
  fs::create_directories(hour_tmp);
  // One folder is a second past the hour. The other is ten seconds short of it, which leaves time
  // for the test itself to run before tidy() looks.
  age(old_tmp, std::chrono::seconds(3601));
  age(hour_tmp, std::chrono::seconds(3590));
  d.tidy();
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(hour_tmp));
  EXPECT_EQ(d.list().size(), kMaxDesigns);
}

TEST(PostDesigns, TheTidySweepsWhatKilledSavesLeft) {
  Library lib;
  Designs d = lib.designs();
  // Builds the name of a save's temporary folder, with the id of the process that made it in the
  // middle. Both folders below are brand new, so the process id and not the age has to decide
  // which one goes.
  const auto temporary = [&](int pid) {
    return d.root() / (".eeeeeeee-0000-4000-8000-000000000000." + std::to_string(pid) + "-0.bfx-part");
  };
  const fs::path killed = temporary(bfx_test::ended_pid());
  const fs::path running = temporary(::getpid());
  fs::create_directories(killed);
  // A file inside shows that the sweep removes folders that are not empty.
  std::ofstream(killed / "design.json") << "{";
  fs::create_directories(running);
  d.tidy();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running));
  // A save goes through a temporary of that scheme and leaves none.
  fs::remove_all(running);
  // The folder of the running process had to go first: its name starts with a dot, and tidy()
  // rightly left it, so the loop below would have reported it.
  ASSERT_TRUE(d.save(lib.images(), kPost, "Saved", page_with({})));
  for (const auto& e : fs::directory_iterator(d.root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

}  // namespace designs_test
}  // namespace bfx_core::posts::designs
