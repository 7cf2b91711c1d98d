// Post page rendering without the application: the part geometry, the
// preview cache, the backdrop's softening and the page's pieces.
#include "core/posts/page/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "core/cache/project_cache.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/posts/page/lost.hpp"

namespace bfx_core::posts::page {
namespace page_test {
namespace fs = std::filesystem;
namespace tpl = booth::tpl;
using Bytes = std::vector<std::uint8_t>;

// Red grows from 0 at the left edge to 255 at the right, green likewise from top to bottom, so a
// pixel's value tells which spot of the source it came from. In a picture 200 wide, column 100 has
// red 100 * 255 / 199 = 128. The max with 1 keeps a side of one pixel from dividing by zero.
RgbPicture ramp(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      px[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
      px[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
      px[2] = 90;
    }
  }
  return p;
}

TEST(PostParts, WithinClampsIntoThePhoto) {
  struct Case {
    Rect in, out;
  } cases[] = {
      {{-0.2f, 0.5f, 0.5f, 0.8f}, {0, 0.5f, 0.3f, 0.5f}},
      {{1.5f, 0, 0.2f, 1}, {1, 0, 0, 1}},
      {{0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  // In the first case the region runs from -0.2 to 0.3 across and from 0.5 to 1.3 down; what is
  // left inside the photo is 0 to 0.3 and 0.5 to 1. The second starts right of the photo and
  // collapses to no width at the edge, and the third lies inside and must come back as it was.
  for (const auto& c : cases) {
    const Rect r = within(c.in);
    EXPECT_NEAR(r.x, c.out.x, 1e-6);
    EXPECT_NEAR(r.y, c.out.y, 1e-6);
    EXPECT_NEAR(r.w, c.out.w, 1e-6);
    EXPECT_NEAR(r.h, c.out.h, 1e-6);
  }
}

TEST(PostParts, CutResamplesTheRegionAndNeverFails) {
  const RgbPicture p = ramp(200, 100);
  EXPECT_EQ(cut(p, 10, 10, 50, 50, 0, 0).size(), (imaging::Size{1, 1}));
  // A region of no width still gives a picture of the asked size.
  EXPECT_EQ(cut(p, 199, 0, 0, 100, 7, 9).size(), (imaging::Size{7, 9}));
  // The right half: its left column is the ramp's middle.
  const RgbPicture half = cut(p, 100, 0, 100, 100, 100, 100);
  // Column 0 of the half is column 100 of the ramp, red 128, and column 99 is the ramp's last, red
  // 255. The tolerance of 3 leaves room for resampling.
  EXPECT_NEAR(half.pixels[(50 * 100 + 0) * 3], 128, 3);
  EXPECT_NEAR(half.pixels[(50 * 100 + 99) * 3], 254, 3);
  // A strong reduction uses the whole region too.
  const RgbPicture small = cut(p, 0, 0, 200, 100, 10, 5);
  // Each of the ten output columns stands for 20 source columns. The first covers reds 0 to 24 and
  // the last 230 to 255, so averages near 12 and 243 stay clear of the limits.
  EXPECT_LT(small.pixels[0], 30);
  EXPECT_GT(small.pixels[(2 * 10 + 9) * 3], 225);
  // An empty picture gives black of the asked size.
  EXPECT_EQ(cut(RgbPicture{}, 0, 0, 1, 1, 3, 2).pixels, Bytes(18, 0));
}

TEST(PostParts, FoldAndFitted) {
  develop::Crop crop;
  crop.cx = 0.5f;
  crop.cy = 0.5f;
  crop.w = 0.5f;
  crop.h = 0.5f;
  // The crop covers 0.25 to 0.75 of the photo on both axes. Its upper left quarter is therefore
  // 0.25 to 0.5, which has its centre at 0.375 and sides of 0.25.
  const develop::Crop folded = fold(crop, Rect{0, 0, 0.5f, 0.5f}, 1000, 800);
  EXPECT_NEAR(folded.cx, 0.375, 1e-6);
  EXPECT_NEAR(folded.cy, 0.375, 1e-6);
  EXPECT_NEAR(folded.w, 0.25, 1e-6);
  EXPECT_NEAR(folded.h, 0.25, 1e-6);
  EXPECT_FALSE(folded.aspect);
  // A turned crop carries the centre along its own axes.
  crop.angle = 90;
  // The part's centre lies at 0.75 across the crop and midway down, an offset of 0.25 * 0.5 =
  // 0.125 along the crop's own x axis. At 90 degrees that offset points up the photo, so cy drops
  // from 0.5 to 0.375 while cx stays. The photo is square here, so no side ratio enters the
  // numbers.
  const develop::Crop turned = fold(crop, Rect{0.5f, 0.25f, 0.5f, 0.5f}, 1000, 1000);
  EXPECT_NEAR(turned.cx, 0.5, 1e-5);
  EXPECT_NEAR(turned.cy, 0.375, 1e-5);
  EXPECT_FLOAT_EQ(turned.angle, 90);

  // Counts the calls, so that the checks below can tell a part that was kept from one that was
  // worked out again with the same result.
  int asked = 0;
  const Refit refit = [&](double, double) {
    ++asked;
    return std::optional<Rect>(Rect{0.1f, 0.1f, 0.8f, 0.8f});
  };
  const Rect part{0, 0, 1, 1};
  // The ratios 3000:2000 = 1.5 and 4000:2700 = 1.48 are close enough to count as the same shape,
  // so the part is kept and the callback is not asked.
  EXPECT_FALSE(fitted(part, 3000, 2000, 4000, 2700, refit).second);
  EXPECT_EQ(asked, 0);
  // 2000:1500 is 1.33, a different shape, so the callback's rectangle is returned along with true.
  const auto again = fitted(part, 3000, 2000, 2000, 1500, refit);
  EXPECT_TRUE(again.second);
  EXPECT_EQ(again.first, (Rect{0.1f, 0.1f, 0.8f, 0.8f}));
  // A side of 0 gives no shape to compare with, so the part is kept and the count stays at 1.
  EXPECT_FALSE(fitted(part, 0, 2000, 2000, 1500, refit).second);
  EXPECT_EQ(asked, 1);
}

TEST(PostParts, CutPiecesKeepsAWholePageAndCutsTiles) {
  RgbPicture page = ramp(90, 120);
  // Taken before the move: moving a vector hands over its buffer, so the same address afterwards
  // proves that no pixels were copied.
  const std::uint8_t* data = page.pixels.data();
  auto whole = cut_pieces(std::move(page), PostKind::pages());
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].second.pixels.data(), data);  // handed back, not copied
  auto tiles = cut_pieces(ramp(90, 120), PostKind::puzzle(3, 4));
  ASSERT_EQ(tiles.size(), 12u);
  for (const auto& [piece, picture] : tiles) {
    EXPECT_EQ(picture.size(), (imaging::Size{30, 30}));
    // piece.x and piece.y are offsets in page pixels. A tile in the last column starts at x = 60,
    // where the ramp's red is 60 * 255 / 89 = 171.
    EXPECT_EQ(picture.pixels[0], ramp(90, 120).pixels[(std::size_t{piece.y} * 90 + piece.x) * 3]);
  }
}

TEST(PostPages, PlaceholderBackdropLayerAndSoftening) {
  EXPECT_EQ(placeholder().size(), (imaging::Size{64, 64}));
  EXPECT_EQ(Bytes(placeholder().pixels.begin(), placeholder().pixels.begin() + 3), (Bytes{222, 219, 212}));
  EXPECT_EQ(Bytes(placeholder().pixels.end() - 3, placeholder().pixels.end()), (Bytes{204, 200, 193}));

  Template page;
  page.canvas = {50, 50, 300};
  page.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
  tpl::Layer text;
  text.id = "t";
  text.element = tpl::TextItem{};
  page.layers.push_back(text);
  // Without a backdrop the page comes back unchanged and there is nothing to soften.
  auto plain = with_backdrop(page);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->page, page);
  EXPECT_FALSE(plain->backdrop);
  page.backdrop = tpl::Backdrop{{7}, tpl::Rect{0, 0, 1, 1}, 5, 0.3f};
  auto split = with_backdrop(page);
  ASSERT_TRUE(split);
  // The backdrop becomes an ordinary photo slot at index 0, ahead of the text layer, with the
  // backdrop's photo and rectangle. The field on the page is cleared and its value handed back
  // beside the page, so the blur and dim are not lost.
  ASSERT_EQ(split->page.layers.size(), 2u);
  EXPECT_EQ(split->page.layers[0].id, "_backdrop");
  const auto& slot = std::get<tpl::PhotoSlot>(split->page.layers[0].element);
  EXPECT_EQ(slot.photo, (tpl::PhotoRef{7}));
  EXPECT_EQ(slot.rect, (tpl::Rect{0, 0, 1, 1}));
  EXPECT_FALSE(split->page.backdrop);
  EXPECT_EQ(split->backdrop, page.backdrop);
  // The id of the added layer is reserved: a page with a backdrop and a layer of that name is
  // refused, as two layers would otherwise share one id.
  page.layers[0].id = "_backdrop";
  auto clash = with_backdrop(page);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().user_message(), "a layer cannot be called _backdrop");

  // σ below 0.25: dimmed only; dim 1 makes it black.
  RgbPicture dot{9, 9, Bytes(9 * 9 * 3, 0)};
  for (int c = 0; c < 3; ++c) dot.pixels[(4 * 9 + 4) * 3 + c] = 200;
  RgbPicture dimmed = dot;
  soften_backdrop(dimmed, tpl::Backdrop{{1}, std::nullopt, 0.01f, 0.5f}, 300);
  // A dim of 0.5 halves the dot's 200 to 100, and the black around it stays 0 because nothing was
  // spread.
  EXPECT_EQ(dimmed.pixels[(4 * 9 + 4) * 3], 100);
  EXPECT_EQ(dimmed.pixels[0], 0);
  RgbPicture black = ramp(20, 20);
  soften_backdrop(black, tpl::Backdrop{{1}, std::nullopt, 0.01f, 1.f}, 300);
  EXPECT_EQ(black.pixels, Bytes(20 * 20 * 3, 0));
  // A blur spreads the dot evenly both ways and keeps its weight.
  RgbPicture blurred = dot;
  soften_backdrop(blurred, tpl::Backdrop{{1}, std::nullopt, 0.5f, 0}, 300);
  auto at = [&](int x, int y) { return int(blurred.pixels[(std::size_t(y) * 9 + x) * 3]); };
  EXPECT_LT(at(4, 4), 200);
  EXPECT_GT(at(3, 4), 0);
  EXPECT_EQ(at(3, 4), at(5, 4));
  EXPECT_EQ(at(4, 3), at(4, 5));
  EXPECT_EQ(at(3, 4), at(4, 3));
  // The weights are those that fall inside: a flat picture stays flat to its edges.
  RgbPicture flat{30, 20, Bytes(30 * 20 * 3, 100)};
  soften_backdrop(flat, tpl::Backdrop{{1}, std::nullopt, 2.f, 0}, 300);
  EXPECT_EQ(flat.pixels, Bytes(30 * 20 * 3, 100));
  EXPECT_EQ(backdrop_divisor(5, 300), 11u);
  EXPECT_EQ(backdrop_divisor(0, 300), 1u);
}

TEST(PostPages, FileNames) {
  EXPECT_EQ(file_name("/a/b/IMG_1.jpg"), "IMG_1.jpg");
  // A path that ends in the root or in a parent step has no file name and gives an empty text. In
  // the last case the byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(file_name("/"), "");
  EXPECT_EQ(file_name("/a/.."), "");
  EXPECT_EQ(file_name(std::string("/a/b\xff.jpg")), "b\xEF\xBF\xBD.jpg");
}

// The preview pictures kept across calls.
class KeptPictures : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<db::Database> db;
  develop::lut::Library luts;
  // Shared by all tests of the fixture and of those derived from it, so each SetUp takes a photo
  // id that no earlier test in the process has used.
  static inline std::int64_t next_photo = 500;
  std::int64_t photo = 0;

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // it holds the real path only after the call.
    std::string pattern = (fs::temp_directory_path() / "bfx-post-render-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    db = *db::Database::open(dir / "catalog.db");
    photo = next_photo++;
    // The project is inserted without an id. The folder and photo rows, and the sources built in
    // the tests, count on it being 1, the first in a new catalog. The size and thumb_rev given
    // here match what info() reports.
    auto ok = db->write([&](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('kp', 'kp', 1, 1);"
          "INSERT INTO project_folders (project_id, path, added_at) VALUES (1, '/f', 1);" +
          fmt::format("INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
                      "file_size, file_mtime, imported_at, width, height, thumb_rev) VALUES ({}, 1, 1, '/p/{}.jpg', "
                      "'x', 'x', 'jpg', 'jpeg', 1, 1, 1000, 1600, 1200, 3)",
                      photo, photo));
    });
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  void TearDown() override {
    // The fixture lets go of the database before the directory that holds its file is deleted.
    db.reset();
    fs::remove_all(dir);
  }
  // Built by hand rather than read from the catalog. Passing another rev stands for a photo whose
  // picture has changed since it was kept.
  facts::PhotoInfo info(std::int64_t rev = 3) const {
    facts::PhotoInfo i;
    i.id = photo;
    i.facts.id = photo;
    i.facts.width = 1600;
    i.facts.height = 1200;
    i.facts.thumb_rev = rev;
    return i;
  }
  void preview(std::uint32_t w, std::uint32_t h) {
    // The folder is the source's projects directory plus the project's uuid, so preview_picture
    // finds the JPEG written here.
    const cache::ProjectCache pc(dir / "projects" / "kp");
    ASSERT_TRUE(pc.write(cache::CacheKind::Preview, photo, *imaging::encode::encode_jpeg(ramp(w, h), 90)));
  }
};

TEST_F(KeptPictures, AreFoundAtTheirEdgeOrWhenTheSourceRanShort) {
  preview(1600, 1200);
  RenderContext context;
  const Source source{*db, luts, context, dir / "projects", 1, "kp"};
  EXPECT_EQ(kept_picture(source, info(), 1000, ""), nullptr);
  auto made = preview_picture(source, info(), 1000, "", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::max(made->width, made->height), 1000u);
  EXPECT_EQ(kept_picture(source, info(), 1000, ""), made);
  // A kept picture serves any request up to its own edge, and the same object is handed out rather
  // than a smaller copy.
  EXPECT_EQ(kept_picture(source, info(), 800, ""), made);
  // Not short: a larger edge is made again and replaces the smaller entry.
  EXPECT_EQ(kept_picture(source, info(), 1200, ""), nullptr);
  auto larger = preview_picture(source, info(), 1200, "", std::nullopt);
  ASSERT_TRUE(larger);
  EXPECT_EQ(std::max(larger->width, larger->height), 1200u);
  EXPECT_EQ(kept_picture(source, info(), 1000, ""), larger);
  // A short picture (the preview has no more pixels) serves any edge.
  auto most = preview_picture(source, info(), 2048, "", std::nullopt);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->width, 1600u);
  EXPECT_EQ(kept_picture(source, info(), 4000, ""), most);
  // A look keeps its own entry beside the plain picture.
  tpl::PhotoAdjust look;
  look.brightness = 40;
  const std::string key = looks::key(look);
  auto looked = preview_picture(source, info(), 500, key, look);
  ASSERT_TRUE(looked);
  EXPECT_NE(looked, most);
  const auto total = [](const RgbPicture& p) { return std::accumulate(p.pixels.begin(), p.pixels.end(), 0.0); };
  // The pictures differ in size, so their means per byte are compared and not their sums.
  EXPECT_GT(total(*looked) / looked->pixels.size(), total(*most) / most->pixels.size() + 5);
  EXPECT_EQ(kept_picture(source, info(), 500, key), looked);
  // Another revision finds nothing.
  EXPECT_EQ(kept_picture(source, info(4), 500, ""), nullptr);
  // Another application's context holds none of them.
  RenderContext other;
  const Source elsewhere{*db, luts, other, dir / "projects", 1, "kp"};
  EXPECT_EQ(kept_picture(elsewhere, info(), 500, key), nullptr);
  EXPECT_EQ(other.pictures.usage(), (std::pair<std::uint64_t, std::size_t>{0, 0}));
  // Two entries remain, the plain picture and the one with the look: the 1000 and 1200 versions
  // were replaced and do not count.
  EXPECT_EQ(context.pictures.usage().second, 2u);
}

class PostTexts : public KeptPictures {};

// The exported page draws a heart no built-in family has: the ink after
// "ANNA" grows by the heart's against the same text without it.
TEST_F(PostTexts, ExportDrawsAHeartFromTheFallbackFace) {
  RenderContext context;
  const Source source{*db, luts, context, dir / "projects", 1, "kp"};
  const auto page_of = [](std::string text) {
    Template page;
    page.name = "Names";
    page.canvas = {80, 20, 300};
    page.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
    tpl::Layer layer;
    layer.id = "names";
    tpl::TextItem item;
    item.text = std::move(text);
    item.rect = {0, 0, 1, 1};
    item.font = "dm-sans";
    item.size_mm = 8;
    item.color = "#000000";
    layer.element = item;
    page.layers.push_back(layer);
    return page;
  };
  const std::atomic<bool> cancel{false};
  // Returns the ink from column from onward and the column just past the last dark pixel. A black
  // pixel counts 1, a white one 0 and a grey edge its share; red alone is enough as the text is
  // black on white.
  const auto ink_from = [&](const std::string& text, std::uint32_t from) {
    auto rendered = export_page(source, page_of(text), cancel);
    EXPECT_TRUE(rendered) << rendered.error().to_string();
    // EXPECT_TRUE does not stop the lambda, so a failed render has to leave here before its
    // picture is read.
    if (!rendered) return std::pair<double, std::uint32_t>{0, 0};
    const RgbPicture& p = rendered->picture;
    double ink = 0;
    std::uint32_t right = 0;
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const int v = p.pixels[(std::size_t{y} * p.width + x) * 3];
        if (v < 128) right = std::max(right, x + 1);
        if (x >= from) ink += (255 - v) / 255.0;
      }
    }
    return std::pair{ink, right};
  };
  const std::uint32_t after_anna = ink_from("ANNA", 0).second;
  ASSERT_GT(after_anna, 0u);
  const double heart = ink_from("ANNA \u2665 BEN", after_anna).first;
  // Both spaces stay when the heart is taken out, so the heart is the only difference between the
  // two texts.
  const double none = ink_from("ANNA  BEN", after_anna).first;
  // The heart at 8 mm and 300 dpi covers some 1750 pixels; the letters
  // after it only shift.
  EXPECT_GT(heart - none, 1000) << heart << " against " << none;
  // U+0378 is an unassigned code point. The small tolerance means that it must leave no visible
  // mark, such as a box for a missing glyph.
  const double lost = ink_from("ANNA \u0378 BEN", after_anna).first;
  EXPECT_NEAR(lost, none, 40);
}

// What no face can draw, by text: hearts and the older emoji are in none of
// the built-in families but drawn from a fallback face; newer emoji and
// characters no face has are lost, and a hidden text loses nothing.
TEST(PostPages, LostCharactersAreSaidPerText) {
  struct Case {
    std::string font;
    std::uint16_t weight;
    std::string text;
    bool hidden;
    // Each lost character is expected once, in order of appearance: the second text has U+1F970
    // twice but names it once. A line break and the variation selector U+FE0F do not count as
    // lost.
    std::string lost;
  } cases[] = {
      {"dm-sans", 500, "ANNA \u2665 BEN", false, ""},
      {"great-vibes", 400, "Anna & Ben \U0001F970\u2665\U0001F600\U0001F970", false, "\U0001F970"},
      {"bebas-neue", 400, "ANNA \u2665\uFE0F BEN\nJUNI \u2605", false, ""},
      {"playfair-display", 400, "Caf\u00e9 au lait \uE000\u0378", false, "\uE000\u0378"},
      {"montserrat", 700, "\u2665\u0378", true, ""},
  };
  Post post;
  post.pages.resize(2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    tpl::Layer layer;
    layer.id = "text-" + std::to_string(i);
    layer.hidden = cases[i].hidden;
    tpl::TextItem item;
    item.text = cases[i].text;
    item.font = cases[i].font;
    item.weight = cases[i].weight;
    layer.element = item;
    post.pages[i % 2].layers.push_back(layer);
  }
  // Expected page by page and then by layer, while the cases were dealt out in turn: 0, 2 and 4 to
  // the first page, 1 and 3 to the second. Texts that lose nothing have no entry, which leaves
  // text-1 and text-3, both on page 1.
  std::vector<LostCharacters> want;
  for (std::size_t p = 0; p < 2; ++p) {
    for (std::size_t i = p; i < std::size(cases); i += 2) {
      if (!cases[i].lost.empty()) {
        want.push_back({static_cast<std::uint32_t>(p), "text-" + std::to_string(i), cases[i].text, cases[i].lost});
      }
    }
  }
  EXPECT_EQ(lost_characters(post), want);
}

}  // namespace page_test
}  // namespace bfx_core::posts::page
