// Post page previews, sharing and exports through bfx-headless on a
// temporary home: sizes, empty places, refusals in both languages, cut-outs
// from a mask placed in the cache, the written files' names and segments,
// the job events, cancelling and the exit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/booth/template.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/export/encode.hpp"
#include "core/export/exif.hpp"
#include "core/export/jpeg.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/util/base64.hpp"

namespace post_render_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
namespace tpl = bfx_core::booth::tpl;
using bfx_core::cache::CacheKind;
using bfx_core::imaging::RgbPicture;
using Bytes = std::vector<std::uint8_t>;

// Pixels are three bytes each with no padding between rows, so 300 × 450 takes 405,000 bytes. The
// width is widened to size_t before multiplying, which keeps a large size from wrapping in 32
// bits.
RgbPicture flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::copy(c.begin(), c.end(), p.pixels.begin() + i * 3);
  return p;
}

// Returns ints rather than bytes so that differences can go below zero and failures print numbers,
// not characters. The caller must keep x and y inside the picture; nothing checks them here.
std::array<int, 3> pixel(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const auto* px = p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
  return {px[0], px[1], px[2]};
}

// A file that cannot be opened gives an empty vector, so a wrong path shows up later, when the
// bytes are decoded or searched.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The APPn segments of a JPEG before its scan: (marker, payload).
std::vector<std::pair<int, Bytes>> segments(const Bytes& jpeg) {
  std::vector<std::pair<int, Bytes>> out;
  // The first two bytes are the start-of-image marker, which has no length.
  std::size_t at = 2;
  // Stops at the start-of-scan marker 0xDA, where compressed data begins, or where no marker
  // stands. Every segment before that is kept, whatever its marker; the callers pick out the ones
  // they want.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker. At offset 2 with a
    // length of 16, the payload is bytes 6 to 19, 14 in all, and the next marker stands at 20.
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    out.emplace_back(jpeg[at + 1], Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length));
    at += 2 + length;
  }
  return out;
}

// The size is compared first, so a payload shorter than the text is never read past its end. The
// string_view carries its own length, which lets a caller look for text holding a zero byte.
bool starts_with(const Bytes& b, std::string_view text) {
  return b.size() >= text.size() && std::equal(text.begin(), text.end(), b.begin());
}

// Drives the headless program from outside. Projects and posts are made with its commands, while
// photo rows go straight into its database and previews and masks straight into its cache, so a
// test can set up states such as a mask that no model produced. Results come back as replies, as
// job events and as files on disk.
struct Home {
  bfx_test::Headless app;
  std::int64_t project = 0;
  std::string uuid;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path data_dir;
  fs::path shoot;
  int made = 0;

  Home() {
    auto created = app.command("create_project", {{"name", "Posts"}})["ok"];
    project = created["id"];
    uuid = created["uuid"];
    // The data folder is found by looking for the catalog rather than by a fixed path. This works
    // only after create_project, by which time the program has written its database.
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") data_dir = entry.path().parent_path();
    }
    // A second handle on the database the running program uses, for rows that are set up without a
    // command.
    db = *bfx_core::db::Database::open(data_dir / "catalog.db");
    // This folder holds the originals and is registered as part of the project, which is why an
    // export into it is refused. Output folders are therefore made elsewhere.
    shoot = app.home() / "shoot";
    fs::create_directories(shoot);
    (void)bfx_test::insert_row(*db,
                               "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES "
                               "(?1, ?2, 1, 1, 'ok')",
                               Json::array({project, shoot.string()}));
  }
  // Has to be the very folder the program uses for its cache, or the previews and masks written
  // here would go unseen.
  fs::path cache_root() const { return app.home() / ".cache/app.brimcott.framesift/projects"; }
  bfx_core::cache::ProjectCache cache() const { return bfx_core::cache::ProjectCache(cache_root() / uuid); }
  // A photo whose original file and cached preview are the picture.
  std::int64_t photo(const RgbPicture& picture, std::string name = {}) {
    // Only unnamed photos move the counter, so they become p1.jpg, p2.jpg and so on, and do not
    // overwrite each other in the shoot folder.
    if (name.empty()) name = "p" + std::to_string(++made) + ".jpg";
    const Bytes jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 95);
    return photo_file(picture, name, "jpg", "jpeg", jpeg);
  }
  // A photo whose original is `file` and whose cached preview is the picture
  // as the thumbnail stage keeps it: its pixels as they are, untagged.
  std::int64_t photo_file(const RgbPicture& picture, const std::string& name, std::string_view extension,
                          std::string_view format, const Bytes& file) {
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before a row points to it.
    std::ofstream(shoot / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    // The numbered parameters do not appear in order: the name ?3 is used twice, and extension and
    // format are ?6 and ?7 though their columns come before width and height, ?4 and ?5. A change
    // to the statement has to keep the array in step with the numbers.
    const auto id = bfx_test::insert_row(
        *db,
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, meta_state, thumb_state, hash_state, analysis_state, ai_state, "
        "face_state, thumb_rev) VALUES (?1, (SELECT id FROM project_folders WHERE project_id = ?1), ?2, ?3, ?3, "
        "?6, ?7, 1, 1, 1, ?4, ?5, 1, 1, 1, 1, 1, 1, 1)",
        Json::array({project, (shoot / name).string(), name, picture.width, picture.height, extension, format}));
    // The preview is encoded from the picture, not from the file, so the two can differ on
    // purpose: a tagged, cut or deleted original still has a whole preview.
    EXPECT_TRUE(cache().write(CacheKind::Preview, id, *bfx_core::imaging::encode::encode_jpeg(picture, 95)));
    return id;
  }
  // A stored post of the pages (format custom at the first page's size).
  Json post(const std::string& name, const std::vector<tpl::Template>& pages, Json kind = Json{{"kind", "pages"}},
            Json format = Json()) {
    // The default is a page of 100 × 150 mm at 300 dpi: 100 / 25.4 × 300 is 1181 and 150 / 25.4 ×
    // 300 is 1772 when rounded. A null format stands for it.
    if (format.is_null()) format = Json{{"id", "custom"}, {"width", 1181}, {"height", 1772}};
    Json list = Json::array();
    for (const auto& p : pages) list.push_back(bfx_core::json::parse(p.to_text(tpl::Form::Compact)).value());
    const Json reply = app.command("create_post", {{"projectId", project},
                                                   {"name", name},
                                                   {"format", format},
                                                   {"kind", kind},
                                                   {"photoIds", Json::array()},
                                                   {"pages", list}});
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    // The whole stored post is returned, not just its id, because previews are given the document
    // while exports look it up by id.
    return reply["ok"];
  }
  // Sends the post itself, so a test can edit the returned JSON and preview a document that was
  // never stored. Pages count from 0, and maxEdge is left out when not given, to reach the
  // program's own default.
  Json preview(const Json& post, std::uint32_t page, std::optional<std::uint32_t> edge = std::nullopt) {
    Json args{{"post", post}, {"page", page}};
    if (edge) args["maxEdge"] = *edge;
    return app.command("render_post_page", args);
  }
  static RgbPicture decoded(const Json& reply) {
    const std::string url = reply["ok"]["dataUrl"];
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,"));
    // The prefix checked above is 23 characters long; the base64 text starts right after it.
    const Bytes bytes = *bfx_core::util::base64_decode(url.substr(23));
    // The limit of 100000 is far above any page here, so the picture is decoded at its full size
    // and its width and height can be compared.
    return bfx_core::imaging::decode::decode_jpeg_scaled(bytes, 100000)->picture;
  }
  // Creates the folder because an export refuses a destination that does not exist.
  fs::path folder(const std::string& name) {
    const fs::path dir = app.home() / "out" / name;
    fs::create_directories(dir);
    return dir;
  }
  // The reply holds the job number under "ok" or a refusal under "error". Getting a number only
  // means that the job began; its result comes with the events.
  Json start(const Json& post_ids, Json options, const fs::path& destination) {
    return app.command("start_post_export", {{"projectId", project},
                                             {"postIds", post_ids},
                                             {"options", std::move(options)},
                                             {"destination", destination.string()},
                                             {"toDrive", false}});
  }
  // The job's events until its end.
  std::vector<Json> events_of(std::int64_t job) { return app.job_reports("post-export", job, "cutout_support"); }
  // Waits for the job to end and expects it to end as finished, which also covers a cancelled run.
  // The event is returned for its summary.
  Json finished(std::int64_t job) {
    const auto events = events_of(job);
    EXPECT_EQ(events.back()["type"], "finished") << events.back().dump();
    return events.back();
  }
};

// A page of 100 × 150 mm with a white background and the layers.
tpl::Template page_of(std::vector<tpl::Layer> layers, std::string background = "#FFFFFF") {
  tpl::Template t;
  t.id = "page";
  t.name = "Page";
  // Millimetres and dpi, so a page drawn in full is 1181 × 1772 pixels.
  t.canvas = {100.f, 150.f, 300};
  t.background = tpl::ColorBackground{std::move(background), std::nullopt};
  t.layers = std::move(layers);
  return t;
}

// The rectangle is given in fractions of the page, so {0, 0, 1, 1} covers it all. Without a photo
// the place counts as empty; with cutout set, the photo is to be shown without its background.
tpl::Layer place(std::string id, tpl::Rect rect, std::optional<std::int64_t> photo, bool cutout = false) {
  tpl::PhotoSlot slot;
  slot.rect = rect;
  slot.shot = 1;
  if (photo) slot.photo = tpl::PhotoRef{*photo};
  slot.cutout = cutout;
  tpl::Layer layer;
  layer.id = std::move(id);
  layer.element = std::move(slot);
  return layer;
}

// A grey mask, left half 255, stored as the photo's current cut-out.
void place_mask(Home& home, std::int64_t photo, std::uint32_t w, std::uint32_t h) {
  bfx_core::posts::cutout::Mask mask{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  for (std::uint32_t y = 0; y < h; ++y) {
    // One byte per pixel: 255 keeps the subject and 0 removes. For a width of 400, columns 0 to
    // 199 are kept.
    for (std::uint32_t x = 0; x < w / 2; ++x) mask.pixels[std::size_t{y} * w + x] = 255;
  }
  const fs::path path = home.cache().mask_path(photo, "r1.test_m2");
  // An ofstream does not create directories and would write nothing without an error, leaving the
  // photo with no mask.
  fs::create_directories(path.parent_path());
  const Bytes png = *bfx_core::posts::cutout::png_of(mask);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

TEST(PostRenderHeadless, PreviewSizesEmptyPlacesAndRefusals) {
  Home home;
  const Json post = home.post("Sizes", {page_of({place("empty", {0.25f, 0.25f, 0.5f, 0.5f}, std::nullopt)})});
  // The edge limits the longer side and keeps the proportions. For 1000 the width is 1181 × 1000 /
  // 1772 = 666; without a value the height is 1080; 0 is raised to a height of 16, with a width of
  // 11; and 100000 stops at the page's own size rather than enlarging it.
  struct Case {
    std::optional<std::uint32_t> edge;
    std::uint32_t w, h;
  } cases[] = {{1000, 666, 1000}, {std::nullopt, 720, 1080}, {0, 11, 16}, {100000, 1181, 1772}};
  for (const auto& c : cases) {
    const Json reply = home.preview(post, 0, c.edge);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    // The names are compared as a list, so the order of the keys in the reply is checked as well
    // as their presence.
    std::vector<std::string> keys;
    for (const auto& item : reply["ok"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dataUrl", "width", "height", "emptyPlaces"}));
    EXPECT_EQ(reply["ok"]["width"], c.w);
    EXPECT_EQ(reply["ok"]["height"], c.h);
    EXPECT_EQ(reply["ok"]["emptyPlaces"], 1);
    const RgbPicture shown = Home::decoded(reply);
    EXPECT_EQ(shown.width, c.w);
    EXPECT_EQ(shown.height, c.h);
    // The 11 × 16 preview is too small for single pixels to mean much after JPEG compression. In
    // the others the centre lies in the empty place, which spans a quarter to three quarters of
    // the page, and shows its grey filling.
    if (c.w > 100) {
      const auto grey = pixel(shown, c.w / 2, c.h / 2);
      EXPECT_NEAR(grey[0], 213, 8);
      EXPECT_NEAR(grey[1], 210, 8);
      EXPECT_NEAR(grey[2], 203, 8);
      EXPECT_GT(pixel(shown, 2, 2)[0], 245);  // the white page outside the place
    }
  }

  // The backdrop's layer name is taken; without the backdrop the page renders.
  const std::int64_t photo = home.photo(flat(300, 400, {200, 30, 30}));
  tpl::Template clash = page_of({place("_backdrop", {0, 0, 1, 1}, photo)});
  Json with = home.post("Clash", {clash});
  const Json no_backdrop = home.preview(with, 0, 200);
  EXPECT_TRUE(no_backdrop.contains("ok")) << no_backdrop.dump();
  // The backdrop is added to the returned JSON only. The stored post stays as it was, and the
  // preview judges the document it is sent.
  with["pages"][0]["backdrop"] = Json{{"photo", {{"id", photo}}}, {"blurMm", 4}, {"dim", 0.2}};
  for (const auto& [language, text] : {std::pair{"en", "a layer cannot be called _backdrop"},
                                       std::pair{"id", "lapisan tidak boleh bernama _backdrop"}}) {
    home.app.command("set_ui_language", {{"language", language}});
    EXPECT_EQ(home.preview(with, 0, 200)["error"]["message"], text);
    // The post has one page, so page 1 is already past the end.
    EXPECT_EQ(home.preview(post, 1)["error"]["message"],
              std::string(language) == "en" ? "no such page" : "halaman tidak ada");
  }
  home.app.command("set_ui_language", {{"language", "en"}});

  // An image layer outside the posts folder.
  const fs::path outside = home.app.home() / "logo.png";
  {
    // A valid 4 × 4 PNG, so the refusal further down comes from where the file lies and not from
    // its contents.
    const Bytes png = *bfx_core::posts::cutout::png_of(bfx_core::posts::cutout::Mask{4, 4, Bytes(16, 128)});
    std::ofstream(outside, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  Json imaged = post;
  tpl::ImageItem image;
  image.rect = {0, 0, 0.5f, 0.5f};
  image.path = outside.string();
  tpl::Layer layer;
  layer.id = "img";
  layer.element = image;
  // The page is replaced in a copy of the reply and goes straight to the preview, without passing
  // through create_post.
  imaged["pages"][0] = bfx_core::json::parse(page_of({layer}).to_text(tpl::Form::Compact)).value();
  const Json refused = home.preview(imaged, 0);
  EXPECT_EQ(refused["error"]["message"], "Choose images for a design with its \u201cChoose\u2026\u201d buttons.")
      << refused.dump();
  // Ends the program and returns its exit code, so each test also checks a clean end. No command
  // can follow it.
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, BackdropsAreSoftenedAndDimmed) {
  Home home;
  // Stripes a blur evens out; the dim halves them.
  RgbPicture stripes = flat(600, 900, {200, 200, 200});
  // Every second column is made black and the others stay at 200, so a blur wider than a few
  // columns brings them all to about 100, and a dim of 0.5 takes that to 50.
  for (std::uint32_t y = 0; y < 900; ++y) {
    for (std::uint32_t x = 0; x < 600; x += 2)
      std::fill_n(stripes.pixels.begin() + (std::size_t{y} * 600 + x) * 3, 3, 0);
  }
  const std::int64_t photo = home.photo(stripes);
  tpl::Template page = page_of({});
  // The blur is 6 mm on a page 100 mm wide. The photo has the page's proportions with 600 columns
  // across, so one stripe is about a sixth of a millimetre and vanishes in it.
  page.backdrop = tpl::Backdrop{{photo}, std::nullopt, 6, 0.5f};
  const Json post = home.post("Backdrop", {page});
  const RgbPicture shown = Home::decoded(home.preview(post, 0, 600));
  const fs::path out = home.folder("backdrop");
  ASSERT_EQ(home.start(Json::array({post["id"]}), Json::object(), out)["ok"], 1);
  // The page has a backdrop but no places, and a backdrop does not count as one.
  EXPECT_EQ(home.finished(1)["summary"]["emptyPlaces"], 0);
  const RgbPicture exported =
      bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / "Backdrop 01.jpg"), 100000)->picture;
  for (const RgbPicture* p : {&shown, &exported}) {
    // The last two columns are neighbours: without the blur one could be dark and the other light,
    // so both being near 50 shows that the stripes are gone.
    for (std::uint32_t x : {p->width / 3, p->width / 2, p->width / 2 + 1}) {
      const auto c = pixel(*p, x, p->height / 2);
      EXPECT_NEAR(c[0], 50, 10) << p->width << " " << x;  // (0 + 200) / 2, halved
      EXPECT_NEAR(c[2], 50, 10) << p->width << " " << x;
    }
  }
  EXPECT_EQ(home.app.finish(), 0);
}

// Originals tagged with a wide-gamut profile: the preview and the photos of
// the drawn page show their colours converted to sRGB as the export writes
// them, not their own numbers.
TEST(PostRenderHeadless, TaggedOriginalsPreviewInTheExportsColours) {
  Home home;
  const RgbPicture green = flat(300, 450, {60, 160, 90});
  const Bytes& p3 = bfx_core::exports::jpeg::p3_profile();
  // Only the profile is added; the pixel numbers stay those of the green picture. The same numbers
  // now stand for a stronger green, which is what tells a converted picture from an unconverted
  // one.
  const Bytes jpeg = bfx_core::exports::exif::insert_segments(*bfx_core::imaging::encode::encode_jpeg(green, 95),
                                                              bfx_core::exports::exif::icc_segments(p3));
  const Bytes png = *bfx_core::exports::encode::png_of({green.pixels, {}}, green.width, green.height, {}, p3);
  const Bytes tiff = *bfx_core::exports::encode::tiff({green.pixels, {}}, green.width, green.height, std::nullopt, p3);
  // file is a reference, so the byte vectors above must outlive the cases, and the temporary
  // result of a call must not be put here.
  struct Case {
    std::string name, extension, format;
    const Bytes& file;
    Json develop;  // settings of the photo, or null
  };
  const Case cases[] = {{"Tagged jpeg", "jpg", "jpeg", jpeg, nullptr},
                        {"Tagged png", "png", "png", png, nullptr},
                        {"Tagged tiff", "tif", "tiff", tiff, nullptr},
                        {"Tagged and developed", "jpg", "jpeg", jpeg, Json{{"exposure", 0.5}, {"saturation", -30}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The original carries the profile while the cached preview holds the bare numbers, so a page
    // drawn from the preview without conversion would miss the export's colours.
    const std::int64_t photo = home.photo_file(green, c.name + "." + c.extension, c.extension, c.format, c.file);
    // The settings are saved before the post is made and drawn. The reply lists the photos that
    // were changed, which must be this one alone.
    if (!c.develop.is_null()) {
      const Json saved = home.app.command("save_develop", {{"projectId", home.project},
                                                           {"photoIds", Json::array({photo})},
                                                           {"develop", c.develop},
                                                           {"keepCrop", false}});
      ASSERT_EQ(saved["ok"], Json::array({photo})) << saved.dump();
    }
    const Json post = home.post(c.name, {page_of({place("p", {0.f, 0.f, 1.f, 1.f}, photo)})});
    const RgbPicture shown = Home::decoded(home.preview(post, 0, 600));
    const fs::path out = home.folder(c.name);
    const Json started = home.start(Json::array({post["id"]}), Json::object(), out);
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    (void)home.finished(started["ok"].get<std::int64_t>());
    const RgbPicture exported =
        bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / (c.name + " 01.jpg")), 100000)->picture;
    // Each picture is read at its own centre, since the preview is 400 × 600 and the export 1181 ×
    // 1772. The photo is one flat colour, so the scale does not matter.
    const auto s = pixel(shown, shown.width / 2, shown.height / 2);
    const auto e = pixel(exported, exported.width / 2, exported.height / 2);
    // The editor's drawn page asks for the photo in the export's colours;
    // without "as=export" the picture keeps the cached preview's numbers.
    const auto fetched = [&](std::string_view query) {
      const Json reply =
          home.app.request({{"media", fmt::format("bfx://localhost/adjusted/{}/{}?w=600{}", home.uuid, photo, query)}});
      // The reply holds a whole picture in base64, so only its first 300 characters are printed on
      // failure.
      EXPECT_EQ(reply["status"], 200) << reply.dump().substr(0, 300);
      const Bytes body = *bfx_core::util::base64_decode(reply.value("bodyBase64", std::string()));
      const RgbPicture p = bfx_core::imaging::decode::decode_jpeg_scaled(body, 100000)->picture;
      return pixel(p, p.width / 2, p.height / 2);
    };
    const auto drawn = fetched("&as=export");
    // P3's green is past sRGB's: its red goes to nothing.
    if (c.develop.is_null()) {
      EXPECT_LT(e[0], 30);
      EXPECT_NEAR(fetched("")[0], 60, 4);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(s[i], e[i], 3) << i;
      EXPECT_NEAR(drawn[i], e[i], 3) << i;
    }
  }
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, CutoutsInThePreviewAndTheExport) {
  Home home;
  const std::int64_t red = home.photo(flat(400, 600, {220, 20, 20}));
  place_mask(home, red, 400, 600);
  const std::int64_t green = home.photo(flat(400, 600, {20, 200, 20}), "unmasked.jpg");
  // Both pages ask for a cut-out on a blue page of (16, 32, 240), but only the first photo has a
  // mask. The second must fall back to the whole photo and be reported.
  const Json post = home.post("Cut", {page_of({place("cut", {0, 0, 1, 1}, red, true)}, "#1020F0"),
                                      page_of({place("whole", {0, 0, 1, 1}, green, true)}, "#1020F0")});
  const RgbPicture shown = Home::decoded(home.preview(post, 0, 600));
  // An eighth and seven eighths of the width lie well clear of the mask's edge in the middle. On
  // the left the red photo remains; on the right the blue page shows through.
  const auto left = pixel(shown, shown.width / 8, shown.height / 2);
  const auto right = pixel(shown, shown.width * 7 / 8, shown.height / 2);
  EXPECT_GT(left[0], 180);
  EXPECT_LT(left[2], 80);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);

  const fs::path out = home.folder("cut");
  const Json started = home.start(Json::array({post["id"]}), Json::object(), out);
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const Json done = home.finished(started["ok"]);
  const Json& summary = done["summary"];
  ASSERT_EQ(summary["files"], 2) << done.dump();
  const RgbPicture exported =
      bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / "Cut 01.jpg"), 100000)->picture;
  // The same two sides on the full page: x 100 and x 1080 of 1181, at half the height, 886 of
  // 1772.
  EXPECT_GT(pixel(exported, 100, 886)[0], 180);
  EXPECT_GT(pixel(exported, 1080, 886)[2], 200);
  const RgbPicture whole =
      bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / "Cut 02.jpg"), 100000)->picture;
  // The right side is green here, where a cut-out with the other photo's mask would show blue: the
  // photo was drawn whole.
  EXPECT_GT(pixel(whole, 1080, 886)[1], 170);
  ASSERT_EQ(summary["issues"].size(), 1) << summary.dump();
  EXPECT_EQ(summary["issues"][0]["fileName"], "Cut 02.jpg");
  EXPECT_EQ(summary["issues"][0]["message"],
            "unmasked.jpg: its background could not be removed (Removing backgrounds is not available on this "
            "system.), so the whole photo is shown");
  EXPECT_EQ(home.app.finish(), 0);
}

// A cut-out place over an uncut one of its group showing the same photo
// puts the subject in front; without a mask it shows nothing and is never
// an empty place.
TEST(PostRenderHeadless, PairsShowTheirFrontOnlyWithAMask) {
  Home home;
  const std::int64_t masked = home.photo(flat(400, 600, {220, 20, 20}), "masked.jpg");
  place_mask(home, masked, 400, 600);
  const std::int64_t bare = home.photo(flat(400, 600, {220, 20, 20}), "bare.jpg");
  // Builds the two places in drawing order, the uncut one first and the cut-out one over it. The
  // shared group and the same photo in both are what make them a pair.
  auto pair = [](std::int64_t photo) {
    tpl::Layer back = place("back", {0, 0, 1, 1}, photo);
    tpl::Layer front = place("front", {0, 0, 1, 1}, photo, true);
    back.group = front.group = "g";
    return page_of({back, front}, "#1020F0");
  };
  const Json post = home.post("Pair", {pair(masked), pair(bare)});
  for (std::uint32_t page : {0u, 1u}) {
    const Json reply = home.preview(post, page, 400);
    EXPECT_EQ(reply["ok"]["emptyPlaces"], 0) << page;
    const RgbPicture shown = Home::decoded(reply);
    // The mask removes the right side from the front place, so red there comes from the place
    // behind it. On the second page the front has no mask and draws nothing, with the same result.
    EXPECT_GT(pixel(shown, shown.width * 7 / 8, shown.height / 2)[0], 180) << page;
  }
  const fs::path out = home.folder("pair");
  ASSERT_EQ(home.start(Json::array({post["id"]}), Json::object(), out)["ok"], 1);
  const Json summary = home.finished(1)["summary"];
  EXPECT_EQ(summary["files"], 2);
  EXPECT_EQ(summary["emptyPlaces"], 0);
  // Only the page without a mask is reported. Its message differs from that of a lone cut-out
  // place, where the whole photo is shown instead.
  ASSERT_EQ(summary["issues"].size(), 1) << summary.dump();
  EXPECT_EQ(summary["issues"][0]["fileName"], "Pair 02.jpg");
  EXPECT_EQ(summary["issues"][0]["message"],
            "bare.jpg: its subject could not be put in front of the text, so only the photo under it shows");
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, ExportsChosenPagesWithTheirSegmentsAndEvents) {
  Home home;
  const std::int64_t a = home.photo(flat(600, 900, {90, 120, 150}));
  std::vector<tpl::Template> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(page_of({place("p", {0.1f, 0.1f, 0.8f, 0.8f}, a)}));
  const Json post = home.post("Spring sale", pages);
  const std::int64_t id = post["id"];

  const fs::path plain = home.folder("plain");
  // Pages count from 0 and file names from 1. The repeated 2 is used once and 99 is dropped,
  // leaving pages 0 and 2 for a total of 2 and the files 01 and 03.
  const Json first = home.start(Json::array({id}), Json{{"pages", {2, 0, 2, 99}}}, plain);
  ASSERT_EQ(first["ok"], 1) << first.dump();
  const auto events = home.events_of(1);
  ASSERT_GE(events.size(), 2u);
  const Json& progress = events.front();
  EXPECT_EQ(progress["type"], "progress");
  for (const char* key : {"done", "total", "bytesDone", "bytesTotal", "current", "issues"}) {
    EXPECT_TRUE(progress["progress"].contains(key)) << key;
  }
  EXPECT_EQ(progress["progress"]["total"], 2);
  // Exactly one end event: a second one would mean that the job reported its result twice.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Json& e) { return e["type"] == "finished"; }), 1);
  const Json& end = events.back();
  EXPECT_EQ(end["type"], "finished");
  EXPECT_TRUE(end["upload"].is_null());
  std::vector<std::string> keys;
  for (const auto& item : end["summary"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"posts", "files", "bytes", "destination", "filesWritten", "issues",
                                            "cancelled", "emptyPlaces"}));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(plain)) written.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"Spring sale 01.jpg", "Spring sale 03.jpg"}));
  // The summary gives full paths with symbolic links resolved, so the expected ones are made
  // canonical as well. They follow the order of the pages, although page 2 was asked for first.
  EXPECT_EQ(end["summary"]["filesWritten"], Json::array({(fs::canonical(plain) / "Spring sale 01.jpg").string(),
                                                         (fs::canonical(plain) / "Spring sale 03.jpg").string()}));
  const Bytes jpeg = read_file(plain / "Spring sale 01.jpg");
  const auto picture = bfx_core::imaging::decode::decode_jpeg_scaled(jpeg, 100000)->picture;
  EXPECT_EQ(picture.width, 1181u);
  EXPECT_EQ(picture.height, 1772u);
  bool jfif = false, icc = false, exif = false;
  for (const auto& [marker, payload] : segments(jpeg)) {
    if (marker == 0xE0 && starts_with(payload, std::string_view("JFIF\0", 5))) {
      // After the five bytes of the name and two of version comes the unit, 1 for dots per inch,
      // then the two densities as big-endian pairs: 1 × 256 + 44 = 300 dpi each way.
      jfif = payload[7] == 1 && payload[8] == 1 && payload[9] == 44 && payload[10] == 1 && payload[11] == 44;
    }
    // The flags are collected with "or" because several segments can share a marker, and a later
    // one of another kind must not clear what was found.
    icc = icc || (marker == 0xE2 && starts_with(payload, "ICC_PROFILE"));
    exif = exif || (marker == 0xE1 && starts_with(payload, "Exif"));
  }
  EXPECT_TRUE(jfif);
  EXPECT_TRUE(icc);
  // Exif data is written only on request, so a plain export has none; the run below asks for it
  // with "metadata".
  EXPECT_FALSE(exif);

  const fs::path with_exif = home.folder("exif");
  const Json second = home.start(Json::array({id}), Json{{"pages", {1}}, {"metadata", true}}, with_exif);
  ASSERT_EQ(second["ok"], 2) << second.dump();
  EXPECT_EQ(home.finished(2)["summary"]["files"], 1);
  exif = false;
  for (const auto& [marker, payload] : segments(read_file(with_exif / "Spring sale 02.jpg"))) {
    exif = exif || (marker == 0xE1 && starts_with(payload, "Exif"));
  }
  EXPECT_TRUE(exif);

  // PNG carries the sRGB profile.
  const fs::path png_dir = home.folder("png");
  const Json third = home.start(Json::array({id}), Json{{"pages", {3}}, {"format", "png"}}, png_dir);
  ASSERT_EQ(third["ok"], 3) << third.dump();
  EXPECT_EQ(home.finished(3)["summary"]["files"], 1);
  const Bytes png = read_file(png_dir / "Spring sale 04.png");
  // The chunk's name is plain text inside the PNG, so searching the bytes for it is enough and no
  // parser is needed.
  const std::string text(png.begin(), png.end());
  EXPECT_NE(text.find("iCCP"), std::string::npos);

  // Cancelling a job that does not exist is quietly accepted, while revealing one is an error that
  // names it.
  EXPECT_TRUE(home.app.command("cancel_post_export", {{"jobId", 99}})["ok"].is_null());
  EXPECT_EQ(home.app.command("reveal_post_export", {{"jobId", 99}})["error"]["message"], "not found: export 99");
  // Job 1 has long finished, and its destination can still be revealed.
  EXPECT_TRUE(home.app.command("reveal_post_export", {{"jobId", 1}})["ok"].is_null());
  EXPECT_EQ(home.app.desktop().back()["desktop"], "reveal");
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, NamesFilesAndFolders) {
  Home home;
  const std::int64_t a = home.photo(flat(400, 300, {100, 100, 100}), "IMG_0001.jpg");
  // A 3 × 4 puzzle: twelve files, 01 the bottom-right tile.
  tpl::Template puzzle = page_of({place("p", {0, 0, 1, 1}, a)});
  // Three by four inches at 300 dpi is 900 × 1200 pixels, which the puzzle cuts into twelve tiles
  // of 300 × 300.
  puzzle.canvas = {3 * 25.4f, 4 * 25.4f, 300};
  const Json tiles = home.post("Grid", {puzzle}, Json{{"kind", "puzzle"}, {"cols", 3}, {"rows", 4}},
                               Json{{"id", "custom"}, {"width", 300}, {"height", 300}});
  const fs::path grid = home.folder("grid");
  ASSERT_EQ(home.start(Json::array({tiles["id"]}), Json::object(), grid)["ok"], 1);
  EXPECT_EQ(home.finished(1)["summary"]["files"], 12);
  for (int n = 1; n <= 12; ++n) EXPECT_TRUE(fs::exists(grid / fmt::format("Grid {:02}.jpg", n))) << n;
  EXPECT_EQ(bfx_core::imaging::decode::decode_jpeg_scaled(read_file(grid / "Grid 01.jpg"), 10000)->picture.size(),
            (bfx_core::imaging::Size{300, 300}));

  // Two designs of one name.
  const Json one = home.post("Twin", {page_of({})});
  const Json two = home.post("Twin", {page_of({})});
  const fs::path twins = home.folder("twins");
  // With more than one design in a run, each gets a folder numbered by its place in the list, so
  // equal design names and equal file names do not collide.
  ASSERT_EQ(home.start(Json::array({one["id"], two["id"]}), Json::object(), twins)["ok"], 2);
  EXPECT_EQ(home.finished(2)["summary"]["files"], 2);
  EXPECT_TRUE(fs::exists(twins / "01 Twin" / "Twin 01.jpg"));
  EXPECT_TRUE(fs::exists(twins / "02 Twin" / "Twin 01.jpg"));

  // "original": the largest photo names the page.
  const Json originals =
      home.post("Originals", {page_of({place("p", {0, 0, 1, 1}, a)}), page_of({place("p", {0, 0, 1, 1}, a)})},
                Json{{"kind", "pages"}}, Json{{"id", "original"}, {"width", 1181}, {"height", 1772}});
  // Both pages show the same photo and so ask for the same file name; the second gets " (1)"
  // rather than replacing the first.
  const fs::path named = home.folder("named");
  const Json started = home.start(Json::array({originals["id"]}), Json::object(), named);
  ASSERT_EQ(started["ok"], 3) << started.dump();
  EXPECT_EQ(home.finished(3)["summary"]["files"], 2);
  EXPECT_TRUE(fs::exists(named / "IMG_0001.jpg"));
  EXPECT_TRUE(fs::exists(named / "IMG_0001 (1).jpg"));
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, RefusesBadExportsWritingNothing) {
  Home home;
  const std::int64_t a = home.photo(flat(400, 600, {100, 100, 100}));
  const Json post = home.post("Refused", {page_of({place("p", {0, 0, 1, 1}, a)})});
  const Json other = home.post("Other", {page_of({})});
  const fs::path out = home.folder("refused");
  // Withheld: a face row of a person marked private.
  const auto person = bfx_test::insert_row(
      *home.db, "INSERT INTO people (project_id, name, private, created_at) VALUES (?1, 'P', 1, 1)",
      Json::array({home.project}));
  (void)bfx_test::insert_row(*home.db,
                             "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) "
                             "VALUES (?1, 0, 0.1, 0.1, 0.2, 0.2, 0.9, X'00', ?2)",
                             Json::array({a, person}));
  // Each case breaks one rule. All but the last allow withheld photos, because the post's photo
  // has such a face and that refusal could otherwise stand in for the one being tested; the last
  // leaves the option out to meet it.
  struct Case {
    Json ids, options;
    std::string destination;
    std::string en, id;
  } cases[] = {
      {Json::array({post["id"]}), Json{{"pages", {99}}, {"allowWithheld", true}}, out.string(),
       "choose at least one page to export", "pilih setidaknya satu halaman untuk diekspor"},
      {Json::array({post["id"], other["id"]}), Json{{"pages", {0}}, {"allowWithheld", true}}, out.string(),
       "pages can be chosen for one design at a time", "halaman hanya dapat dipilih untuk satu design sekaligus"},
      {Json::array({post["id"]}), Json{{"allowWithheld", true}}, "relative/folder",
       "choose an existing folder to export to", "pilih folder yang sudah ada sebagai tujuan ekspor"},
      {Json::array({post["id"]}), Json{{"allowWithheld", true}}, (out / "missing").string(),
       "choose an existing folder to export to", "pilih folder yang sudah ada sebagai tujuan ekspor"},
      {Json::array({post["id"]}), Json{{"allowWithheld", true}}, home.shoot.string(),
       "This folder is part of the project, so the files would be imported again. Export into a new folder, or "
       "choose a destination outside the project's folders.",
       "Folder ini bagian dari proyek, jadi berkasnya akan diimpor lagi. Ekspor ke folder baru, atau pilih tujuan "
       "di luar folder proyek."},
      {Json::array({post["id"]}), Json::object(), out.string(),
       "1 photo(s) in these designs show someone marked Do not share, or faces Movra has not recognised yet. "
       "Confirm that they may be shared to export them.",
       "1 foto dalam design ini menampilkan orang yang ditandai Jangan dibagikan, atau wajah yang belum dikenali "
       "Movra. Konfirmasikan bahwa foto tersebut boleh dibagikan untuk mengekspornya."},
  };
  for (const auto& c : cases) {
    // The language is switched in the running program, so the same refusal is asked for twice and
    // compared with both texts.
    for (const char* language : {"en", "id"}) {
      home.app.command("set_ui_language", {{"language", language}});
      const Json reply = home.start(c.ids, c.options, c.destination);
      EXPECT_EQ(reply["error"]["message"], std::string(language) == "en" ? c.en : c.id) << reply.dump();
    }
  }
  home.app.command("set_ui_language", {{"language", "en"}});
  // One value is too large and the other is not a whole number. Withheld photos are not allowed
  // here either, yet the answer has to be about the quality.
  for (const Json& quality : {Json(300), Json(80.5)}) {
    const Json reply = home.start(Json::array({post["id"]}), Json{{"quality", quality}}, out);
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
    EXPECT_NE(reply["error"].dump().find("quality"), std::string::npos) << reply.dump();
  }
  // Checked after all the refusals and before the first accepted run, so a file left by any of
  // them would be seen.
  EXPECT_TRUE(fs::is_empty(out));
  // The first export of the process is still number 1: refusals take none.
  ASSERT_EQ(home.start(Json::array({post["id"]}), Json{{"allowWithheld", true}}, out)["ok"], 1);
  EXPECT_EQ(home.finished(1)["summary"]["files"], 1);
  EXPECT_EQ(home.app.finish(), 0);
}

TEST(PostRenderHeadless, MissingOriginalsCancelsShareAndExit) {
  Home home;
  const std::int64_t a = home.photo(flat(800, 1200, {60, 160, 60}), "gone.jpg");
  // The original is deleted after its row and preview were made, so the photo is still known and
  // only its file is gone.
  fs::remove(home.shoot / "gone.jpg");
  const Json lost = home.post("Lost", {page_of({place("p", {0, 0, 1, 1}, a)})});
  const fs::path out = home.folder("lost");
  ASSERT_EQ(home.start(Json::array({lost["id"]}), Json::object(), out)["ok"], 1);
  const Json summary = home.finished(1)["summary"];
  ASSERT_EQ(summary["files"], 1);
  ASSERT_EQ(summary["issues"].size(), 1);
  const std::string message = summary["issues"][0]["message"];
  // The reason in the brackets comes from reading the file and is not compared; only the text
  // around it is.
  EXPECT_TRUE(message.starts_with("gone.jpg: its original could not be read (")) << message;
  EXPECT_TRUE(message.ends_with("), so its preview was used")) << message;
  const auto shown = bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / "Lost 01.jpg"), 100000)->picture;
  EXPECT_GT(pixel(shown, 590, 886)[1], 140);

  // A cancel between pages: what was written stays listed, no temporary is left.
  const std::int64_t b = home.photo(flat(3000, 4000, {120, 60, 60}));
  // Twelve pages with a photo of 3000 × 4000 make the run long enough for a cancel to arrive
  // before its end.
  std::vector<tpl::Template> many(12, page_of({place("p", {0, 0, 1, 1}, b)}));
  const Json long_post = home.post("Long", many);
  const fs::path cancelled = home.folder("cancelled");
  // The loop that follows waits for the first file, so the cancel meets a run that has already
  // written something.
  ASSERT_EQ(home.start(Json::array({long_post["id"]}), Json::object(), cancelled)["ok"], 2);
  while (!fs::exists(cancelled / "Long 01.jpg")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(home.app.command("cancel_post_export", {{"jobId", 2}})["ok"].is_null());
  const Json stopped = home.finished(2)["summary"];
  EXPECT_EQ(stopped["cancelled"], true);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cancelled)) {
    // A name beginning with a dot would be a temporary that the cancelled run left behind.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    ++files;
  }
  // The summary must agree with the folder in both its count and its list, and fewer than twelve
  // files prove that the cancel cut the run short.
  EXPECT_EQ(files, stopped["files"].get<std::size_t>());
  EXPECT_EQ(stopped["filesWritten"].size(), files);
  EXPECT_LT(files, 12u);

  // Sharing writes into the post's share folder and offers the files.
  const Json shared = home.app.command(
      "share_post_pages", {{"postId", lost["id"]}, {"pages", {0}}, {"allowWithheld", false}, {"x", 10}, {"y", 20}});
  ASSERT_TRUE(shared["ok"].is_null()) << shared.dump();
  const Json sheet = home.app.desktop().back();
  EXPECT_EQ(sheet["desktop"], "share");
  ASSERT_EQ(sheet["paths"].size(), 1);
  // The uuid in the path keeps the files of each post apart. The path is resolved before it is
  // compared, because the home may lie behind a symbolic link.
  const fs::path share_root =
      home.app.home() / ".cache/app.brimcott.framesift/posts-share" / lost["uuid"].get<std::string>();
  EXPECT_TRUE(sheet["paths"][0].get<std::string>().starts_with(fs::weakly_canonical(share_root).string()))
      << sheet.dump();
  EXPECT_TRUE(fs::exists(sheet["paths"][0].get<std::string>()));

  // A share that renders no page says why.
  const Json broken = home.post("Broken", {page_of({})});
  // Changes the stored page to a resolution the renderer refuses, which the post can only get
  // after it has been created.
  ASSERT_TRUE(home.db->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE posts SET doc_json = replace(doc_json, '\"dpi\":300', '\"dpi\":200') WHERE id = ?1",
                     broken["id"].get<std::int64_t>());
  }));
  const Json unrendered = home.app.command(
      "share_post_pages", {{"postId", broken["id"]}, {"pages", {0}}, {"allowWithheld", false}, {"x", 1}, {"y", 1}});
  const std::string why = unrendered["error"]["message"];
  // The fixed text is 33 characters long, so more than 34 means that a reason follows it.
  EXPECT_TRUE(why.starts_with("The pages could not be rendered: ") && why.size() > 34) << unrendered.dump();

  // The exit cancels and joins a running export and leaves no temporary.
  const fs::path at_exit = home.folder("exit");
  // Number 3 shows that the two shares before it took no number from the exports. The program is
  // told to finish straight away, while the twelve pages are still being written.
  ASSERT_EQ(home.start(Json::array({long_post["id"]}), Json::object(), at_exit)["ok"], 3);
  EXPECT_EQ(home.app.finish(), 0);
  for (const auto& entry : fs::directory_iterator(at_exit)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// An original cut to a tenth of its bytes still decodes, its lower rows made
// up flat grey: the export names it in its issues, in the language of the
// run, and draws the page from the photo's preview instead.
TEST(PostRenderHeadless, CutShortOriginalsAreNamedAndDrawnFromTheirPreview) {
  Home home;
  // Green with a fine pattern, so that the compressed data is mostly scans.
  RgbPicture picture = flat(1200, 1600, {60, 160, 60});
  // Adds 0 to 22 to each byte, so the largest value is 160 + 22 = 182 and no byte wraps.
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] += static_cast<std::uint8_t>(i * 7 % 23);
  Bytes cut = *bfx_core::imaging::encode::encode_jpeg(picture, 95);
  // Cutting from the end keeps the headers and the first scan data, so the file still opens as a
  // JPEG and only its later rows are missing.
  cut.resize(cut.size() / 10);
  const std::int64_t a = home.photo_file(picture, "cut.jpg", "jpg", "jpeg", cut);
  const Json post = home.post("Cut", {page_of({place("p", {0, 0, 1, 1}, a)})});
  // Both languages run in the same program, so the job numbers go on from 1 to 2.
  int job = 0;
  for (const auto& [language, said] :
       {std::pair{"en",
                  "cut.jpg: its original could not be read (decode failed: the picture data ends early or is "
                  "corrupt: part of the picture is missing), so its preview was used"},
        std::pair{"id",
                  "cut.jpg: berkas aslinya tidak dapat dibaca (gambar tidak dapat dibaca: data gambar berakhir "
                  "terlalu awal atau rusak: sebagian gambar hilang), jadi pratinjaunya yang dipakai"}}) {
    home.app.command("set_ui_language", {{"language", language}});
    // Each run has its own folder, so both can write "Cut 01.jpg" under that exact name.
    const fs::path out = home.folder(std::string("cut-") + language);
    ASSERT_EQ(home.start(Json::array({post["id"]}), Json::object(), out)["ok"], ++job);
    const Json summary = home.finished(job)["summary"];
    ASSERT_EQ(summary["files"], 1) << summary.dump();
    ASSERT_EQ(summary["issues"].size(), 1) << summary.dump();
    EXPECT_EQ(summary["issues"][0]["fileName"], "Cut 01.jpg");
    EXPECT_EQ(summary["issues"][0]["message"].get<std::string>(), said);
    // The lower part of the page is the photo's green, not the made-up grey.
    const auto shown = bfx_core::imaging::decode::decode_jpeg_scaled(read_file(out / "Cut 01.jpg"), 100000)->picture;
    // One row near the top and one in the part that was cut off. Grey has equal channels, so it
    // cannot be above 140 in green and below 110 in red at once; only the photo's own green passes
    // both checks.
    for (const std::uint32_t y : {shown.height / 4, shown.height * 3 / 4}) {
      const auto [r, g, b] = pixel(shown, shown.width / 2, y);
      EXPECT_GT(g, 140) << y;
      EXPECT_LT(r, 110) << y;
    }
  }
  home.app.command("set_ui_language", {{"language", "en"}});
}

}  // namespace post_render_headless_test
