/*
 * Builds small templates in memory, turns them into compositors and checks pixels, sizes and bytes
 * against values worked out by hand. Most tests take sheet(), add layers, pass the template to
 * build(), then paint with render() or look into prepared(), while at() and expect_near() read and
 * compare pixels. At the default 254 dpi a 20 mm sheet is 200 px wide, so a fraction of 0.25 lands
 * on pixel 50. sheet() puts a photo place first, which is why an added layer starts at index 1 of
 * prepared(). Tests that change the thread's language or the shared decode budget put it back at
 * their end.
 */
#include "core/booth/compose/compositor.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/booth/compose/effects.hpp"
#include "core/booth/compose/text.hpp"
#include "core/booth/presets.hpp"
#include "core/i18n.hpp"
#include "core/imaging/budget.hpp"
#include "core/tests/temp_dir.hpp"

namespace compositor_test {

using namespace bfx_core::booth::compose;
namespace tpl = bfx_core::booth::tpl;
namespace i18n = bfx_core::i18n;
using bfx_core::imaging::RgbPicture;

tpl::Layer layer(std::string id, tpl::Element element) {
  tpl::Layer l;
  l.id = std::move(id);
  l.element = std::move(element);
  return l;
}

// A photo place in the top-left corner, so that the template validates; no
// photo is given to it unless a test does.
tpl::PhotoSlot corner_place() {
  tpl::PhotoSlot p;
  p.rect = {0, 0, 0.1f, 0.1f};
  p.shot = 1;
  return p;
}

// 254 dpi: ten pixels a millimetre.
tpl::Template sheet(float w_mm, float h_mm, std::uint32_t dpi = 254, std::string background = "#FFFFFF") {
  tpl::Template t;
  t.id = "test";
  t.name = "Test";
  t.canvas = {w_mm, h_mm, dpi};
  t.background = tpl::ColorBackground{std::move(background), std::nullopt};
  t.layers.push_back(layer("p0", corner_place()));
  return t;
}

// Gives a ready compositor or throws, so callers need not check a result. The refusal test calls
// new_with itself because it wants to look at the error.
Compositor build(tpl::Template t, std::optional<EventArg> event = std::nullopt,
                 std::optional<std::filesystem::path> logo = std::nullopt,
                 const tpl::TemplateLimits& limits = tpl::BOOTH_RENDER_LIMITS) {
  auto c = Compositor::new_with(std::move(t), limits, std::move(event), std::move(logo));
  // gtest reports the exception as the test's failure.
  if (!c) throw std::runtime_error(c.error().user_message());
  return std::move(*c);
}

// Gives the same photo to every place, whatever its shot number, so the corner place of sheet()
// shows it too. Checks on photos therefore keep away from the top-left tenth of the canvas. A null
// photo leaves the places unpainted.
Pixmap render(const Compositor& c, const Photo* photo = nullptr, bool cache = true) {
  // Paints on a copy, so one compositor can be rendered again and again, even from several
  // threads, each time from the bare background.
  Pixmap canvas = c.canvas();
  c.paint_all(
      canvas, [photo](std::size_t, const tpl::Layer&) { return photo; }, cache);
  return canvas;
}

// R, G, B, A at (x, y).
std::array<int, 4> at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel. The row offset is computed as
  // size_t so that it can't overflow 32 bits.
  const std::uint8_t* d = p.data.data() + (std::size_t{y} * p.width + x) * 4;
  // Bytes are stored blue first, so indices 2, 1, 0 give red, green, blue. Colours are
  // premultiplied: white at alpha 64 reads as 64, 64, 64, 64.
  return {d[2], d[1], d[0], d[3]};
}

// Compares colour only and ignores alpha. The wanted values are doubles because a half blend of 0
// and 255 is 127.5; a tolerance of 0 is used where no blending may have touched the pixel.
void expect_near(const std::array<int, 4>& got, const std::array<double, 3>& want, double tolerance,
                 const std::string& where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << where << " channel " << c;
}

tpl::Stroke stroke(std::string color, float width_mm, std::optional<tpl::StrokeDash> dash = std::nullopt) {
  tpl::Stroke s;
  s.color = std::move(color);
  s.width_mm = width_mm;
  s.dash = dash;
  return s;
}

tpl::Shape rect_shape(tpl::Rect r, std::optional<std::string> fill, std::optional<tpl::Stroke> stroke = std::nullopt) {
  tpl::Shape s;
  s.rect = r;
  s.shape = tpl::ShapeKind::Rect;
  s.fill = std::move(fill);
  s.stroke = std::move(stroke);
  return s;
}

// Expects w × h × 4 bytes in rgba. The ASSERT inside leaves just this helper when it fails; the
// calling test goes on.
void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng that the rows are packed, and the other 0 says the samples are
  // already 8-bit.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
}

std::shared_ptr<const RgbPicture> solid_photo(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  auto p = std::make_shared<RgbPicture>(RgbPicture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)});
  // A photo has three bytes a pixel and no alpha, hence the step of 3.
  for (std::size_t i = 0; i < p->pixels.size(); i += 3) std::copy(rgb.begin(), rgb.end(), p->pixels.begin() + i);
  return p;
}

TEST(Construction, CanvasSizesAndBackgrounds) {
  struct Case {
    float w, h;
    std::uint32_t dpi;
    std::string color;
    std::uint32_t pw, ph;
    std::array<int, 3> rgb;
  };
  // 101.6 mm is 4 inches, so 300 dpi gives 1200 px. 20 mm at 72 dpi is 56.69 px, which rounds up
  // to 57. The second colour has an alpha of 0x80, yet the canvas must come out opaque black.
  const Case cases[] = {
      {101.6f, 152.4f, 300, "#F4EFE6", 1200, 1800, {0xF4, 0xEF, 0xE6}},
      {20, 20, 72, "#00000080", 57, 57, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Compositor comp = build(sheet(c.w, c.h, c.dpi, c.color));
    EXPECT_EQ(comp.size(), (bfx_core::imaging::Size{c.pw, c.ph}));
    const auto px = at(comp.canvas(), c.pw / 2, c.ph / 2);
    EXPECT_EQ((std::array<int, 4>{c.rgb[0], c.rgb[1], c.rgb[2], 255}), px) << c.color;
  }
}

TEST(Construction, GradientsRunFromTheirAngle) {
  struct Case {
    float angle;
    std::uint32_t fx, fy, lx, ly;  // where the first and the last stop show
  };
  // Angles run clockwise from straight up: at 0 the first stop is at the bottom and the last at
  // the top, at 90 the gradient runs left to right, at 180 top to bottom.
  const Case cases[] = {{0, 100, 199, 100, 0}, {90, 0, 100, 199, 100}, {180, 100, 0, 100, 199}};
  for (const Case& c : cases) {
    tpl::Template t = sheet(20, 20);
    t.background = tpl::ColorBackground{
        "#FFFFFF", tpl::Gradient{tpl::GradientKind::Linear, c.angle, {{"#FF0000", 0}, {"#0000FF", 1}}}};
    const Compositor comp = build(std::move(t));
    // Red is the first stop and blue the last. The checks ask for more than 240 rather than 255
    // because a pixel at the edge already holds a little of the other stop.
    EXPECT_GT(at(comp.canvas(), c.fx, c.fy)[0], 240) << c.angle;
    EXPECT_GT(at(comp.canvas(), c.lx, c.ly)[2], 240) << c.angle;
  }
}

TEST(Construction, RefusesWhatValidationRefuses) {
  i18n::set_thread_override(i18n::Lang::English);
  // Density is the sole thing wrong with this sheet: 601 dpi must be turned down, with a message
  // that mentions 72.
  auto c = Compositor::new_with(sheet(20, 20, 601), tpl::BOOTH_RENDER_LIMITS, std::nullopt, std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().user_message().find("72"), std::string::npos) << c.error().user_message();
  i18n::set_thread_override(std::nullopt);
}

TEST(Construction, LongDates) {
  struct Case {
    i18n::Lang lang;
    std::string in, out;
  };
  // Month and day may lack their leading zero. Whatever is not a real date comes back unchanged:
  // 30 February, free text, or a good date with a character after it.
  const Case cases[] = {
      {i18n::Lang::English, "2026-03-05", "5 March 2026"}, {i18n::Lang::Indonesian, "2026-03-05", "5 Maret 2026"},
      {i18n::Lang::English, "2026-1-1", "1 January 2026"}, {i18n::Lang::English, "2026-02-30", "2026-02-30"},
      {i18n::Lang::English, "5 March", "5 March"},         {i18n::Lang::English, "2026-03-05x", "2026-03-05x"}};
  for (const Case& c : cases) {
    i18n::set_thread_override(c.lang);
    EXPECT_EQ(long_date(c.in), c.out);
  }
  i18n::set_thread_override(std::nullopt);
}

TEST(Construction, PlacementsTurnExactly) {
  tpl::Template t = sheet(20, 20);
  tpl::Layer l = layer("s", rect_shape({0.25f, 0.25f, 0.5f, 0.5f}, "#FF0000"));
  l.rotation = 90;
  l.flip_x = true;
  t.layers.push_back(l);
  l.id = "s2";
  l.rotation = 180;
  l.flip_x = false;
  t.layers.push_back(l);
  const Compositor c = build(std::move(t));
  const Placement& turned = c.prepared()[1].placement;
  // Compared without tolerance, since a cosine of 90° computed in floating point would leave a
  // tiny non-zero value. The flip comes before the turn: (x, y) becomes (-x, y), then the
  // clockwise turn gives (-y, -x), hence -1 in both skews.
  EXPECT_EQ(turned.transform.sx, 0.f);
  EXPECT_EQ(turned.transform.kx, -1.f);
  EXPECT_EQ(turned.transform.ky, -1.f);
  EXPECT_EQ(turned.turn, 2);
  const Placement& half = c.prepared()[2].placement;
  // A half turn is expressed as mirrored columns, turn 1, together with reversed rows.
  EXPECT_EQ(half.turn, 1);
  EXPECT_TRUE(half.y_reversed);
}

TEST(Painting, InsideStrokeAtHalfOpacity) {
  for (const float opacity : {0.5f, 1.0f}) {
    tpl::Template t = sheet(20, 20);
    tpl::Layer l = layer("s", rect_shape({0.25f, 0.25f, 0.5f, 0.5f}, "#FF0000", stroke("#000000", 1)));
    l.opacity = opacity;
    t.layers.push_back(l);
    const Pixmap out = render(build(std::move(t)));
    // The box is 50..150 px; the stroke 50..60 inside it.
    const double k = 255.0 * (1 - opacity);
    // Fill and stroke fade as one group. At half opacity a black stroke over white gives 127.5;
    // fading them one after the other would let the red fill through and give 127.5, 63.75, 63.75
    // here.
    expect_near(at(out, 55, 100), {k, k, k}, 1, "stroke");
    expect_near(at(out, 50, 100), {k, k, k}, 1, "stroke edge");
    expect_near(at(out, 100, 100), {255, k, k}, 1, "fill");
    expect_near(at(out, 48, 100), {255, 255, 255}, 0, "outside");
    expect_near(at(out, 59, 59), {k, k, k}, 1, "corner");
  }
}

TEST(Painting, DottedStrokesDotAlongTheInset) {
  tpl::Template t = sheet(20, 20);
  t.layers.push_back(
      layer("s", rect_shape({0.25f, 0.25f, 0.5f, 0.5f}, std::nullopt, stroke("#000000", 1, tpl::StrokeDash::Dotted))));
  const Pixmap out = render(build(std::move(t)));
  // The inset path starts at (55, 55); dots of 10 px every 20 px along it.
  for (std::uint32_t x : {75u, 95u, 115u}) EXPECT_LT(at(out, x, 55)[0], 40) << x;
  // With a period of 20 px the gaps have their centres 10 px from those of the dots, so these
  // points must stay nearly white.
  for (std::uint32_t x : {65u, 85u, 105u}) EXPECT_GT(at(out, x, 55)[0], 215) << x;
  EXPECT_EQ(at(out, 75, 48)[0], 255);  // clipped to the outline
}

TEST(Painting, ArrowLineIsOneGroup) {
  tpl::Template t = sheet(20, 20);
  tpl::Shape line;
  // The box is 20..180 × 80..120 px, and the line runs along its middle at y = 100 with the
  // arrow's tip at the right end.
  line.rect = {0.1f, 0.4f, 0.8f, 0.2f};
  line.shape = tpl::ShapeKind::Line;
  line.stroke = stroke("#00000080", 0.5f);
  line.end_marker = tpl::LineEnd::FilledArrow;
  tpl::Layer l = layer("l", line);
  l.opacity = 0.4f;
  t.layers.push_back(l);
  const Pixmap out = render(build(std::move(t)));
  // 0.4 × 128/255 over white, on the shaft and where the arrow overlaps it.
  expect_near(at(out, 100, 100), {203.8, 203.8, 203.8}, 1, "shaft");
  // Shaft and arrow are merged before the colour's alpha and the layer's opacity apply. Blending
  // them separately would darken the overlap to about 163.
  expect_near(at(out, 175, 100), {203.8, 203.8, 203.8}, 1, "arrow over the shaft");
  expect_near(at(out, 100, 110), {255, 255, 255}, 0, "off the line");
}

TEST(Painting, LayerOutlineIsARing) {
  tpl::Template t = sheet(20, 20);
  tpl::Layer l = layer("s", rect_shape({0.25f, 0.25f, 0.5f, 0.5f}, "#FF0000"));
  l.effects = tpl::Effects{std::nullopt, stroke("#0000FF", 1)};
  t.layers.push_back(l);
  const Pixmap out = render(build(std::move(t)));
  expect_near(at(out, 100, 100), {255, 0, 0}, 0, "content");
  // The layer outline is 10 px wide and lies wholly outside the box, from 40 to 50 on this side,
  // unlike a shape's own stroke, which lies inside it.
  expect_near(at(out, 45, 100), {0, 0, 255}, 1, "ring");
  expect_near(at(out, 41, 100), {0, 0, 255}, 1, "ring outer part");
  expect_near(at(out, 38, 100), {255, 255, 255}, 0, "beyond the ring");
}

TEST(Painting, ShadowTurnsWithTheLayer) {
  tpl::Template t = sheet(20, 20);
  tpl::Layer l = layer("s", rect_shape({0.4f, 0.2f, 0.2f, 0.2f}, "#FF0000"));
  l.rotation = 90;
  // The 2 mm offset points right in the layer's own frame. The 90° turn carries it along, so on
  // the canvas it points down and the shadow covers rows 60..100.
  l.effects = tpl::Effects{tpl::TextShadow{"#000000", 0, 2, 0}, std::nullopt};
  t.layers.push_back(l);
  const Pixmap out = render(build(std::move(t)));
  // The square covers 80..120 × 40..80; its shadow moves 20 px down.
  expect_near(at(out, 100, 90), {0, 0, 0}, 1, "shadow below");
  expect_near(at(out, 125, 60), {255, 255, 255}, 0, "nothing to the right");
  expect_near(at(out, 100, 60), {255, 0, 0}, 0, "content on top");
}

TEST(Painting, BorderedPhotoFadesAsOne) {
  tpl::Template t = sheet(20, 20);
  tpl::PhotoSlot place;
  place.rect = {0.25f, 0.25f, 0.5f, 0.5f};
  place.shot = 1;
  place.border = stroke("#000000", 1);
  tpl::Layer l = layer("p1", place);
  l.opacity = 0.5f;
  t.layers.push_back(l);
  const Compositor c = build(std::move(t));
  Photo photo;
  photo.pixels = solid_photo(64, 64, {255, 0, 0});
  const Pixmap out = render(c, &photo);
  // The border hides the photo beneath it before the layer fades. Were each faded alone, red would
  // shine through and green and blue would drop to about 64.
  expect_near(at(out, 55, 100), {127.5, 127.5, 127.5}, 1, "border");
  expect_near(at(out, 100, 100), {255, 127.5, 127.5}, 1, "photo");
  expect_near(at(out, 48, 100), {255, 255, 255}, 0, "outside");
}

TEST(Painting, PhotoLookupAndEdges) {
  tpl::Template t = sheet(20, 20);
  tpl::PhotoSlot place;
  // The place covers 100..200 × 100..150 px. The square photo is cropped to its rows 25..75 and
  // doubled in size, so canvas column 110 shows photo column 5.
  place.rect = {0.5f, 0.5f, 0.5f, 0.25f};
  place.shot = 2;
  t.layers.push_back(layer("p1", place));
  const Compositor c = build(std::move(t));
  // Left half bright, right half dark; the 2:1 place shows the middle rows.
  auto pixels = std::make_shared<RgbPicture>(RgbPicture{100, 100, std::vector<std::uint8_t>(100 * 100 * 3, 0)});
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) pixels->pixels[(y * 100 + x) * 3] = x < 50 ? 200 : 40;
  }
  Photo photo{pixels, {}, {}, {}, {}};
  const Pixmap out = render(c, &photo);
  expect_near(at(out, 110, 125), {200, 0, 0}, 2, "photo's left half");
  expect_near(at(out, 190, 125), {40, 0, 0}, 2, "photo's right half");
  expect_near(at(out, 150, 160), {255, 255, 255}, 0, "below the place");
  // No photo: the place stays as the background left it.
  const Pixmap empty = render(c, nullptr);
  expect_near(at(empty, 110, 125), {255, 255, 255}, 0, "no photo");
  // A window reaching left of the photo repeats its edge column.
  PictureSource source;
  // The source holds a bare pointer, so the photo must outlive it.
  source.photo = pixels.get();
  // Forty photo pixels go to forty output pixels. Output columns 0..19 stand for photo columns
  // -20..-1 and must all repeat column 0, which is 200.
  auto edge = resample(source, {-20, 0, 40, 20}, 40, 20);
  ASSERT_TRUE(edge);
  for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(at(*edge, x, 5), (std::array<int, 4>{200, 0, 0, 255})) << x;
  // This window starts at column 100, just past the last one, so there is no photo pixel in it and
  // no picture is made.
  EXPECT_FALSE(resample(source, {100, 0, 40, 20}, 40, 20));
}

TEST(Painting, MirroredPictureIsTheReversedRows) {
  RgbPicture photo{40, 20, std::vector<std::uint8_t>(40 * 20 * 3)};
  // The values wrap at 256, but as 7 is odd they repeat only after 256 bytes. Neighbouring pixels
  // differ, so a wrong column or channel order shows.
  for (std::size_t i = 0; i < photo.pixels.size(); ++i) photo.pixels[i] = static_cast<std::uint8_t>(i * 7);
  PictureSource source;
  source.photo = &photo;
  const Bounds box{10, 10, 50, 30};
  Placement upright{10, 10, 40, 20, {}, 0, false};
  Placement mirrored = upright;
  // Maps x to 60 - x, which carries the box 10..50 onto itself with left and right swapped. The
  // turn of 1 has to agree with this matrix.
  mirrored.transform = {-1, 0, 0, 1, 60, 0};
  mirrored.turn = 1;
  const Bounds allowed{0, 0, 100, 100};
  auto a = picture(source, {0, 0, 40, 20}, box, upright, allowed);
  auto b = picture(source, {0, 0, 40, 20}, box, mirrored, allowed);
  ASSERT_TRUE(a && b);
  // The mirroring is done in the pixels, not in the transform, so both pictures are drawn with the
  // same plain shift.
  EXPECT_EQ(a->transform, b->transform);
  ASSERT_EQ(a->pixmap.width, 40u);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      ASSERT_EQ(at(a->pixmap, x, y), at(b->pixmap, 39 - x, y));
    }
  }
  // Wholly outside the photo: nothing.
  EXPECT_FALSE(picture(source, {100, 0, 40, 20}, box, upright, allowed));
  // Half outside the allowed area: starts at its edge.
  auto c = picture(source, {0, 0, 40, 20}, box, upright, Bounds{30, 0, 100, 100});
  ASSERT_TRUE(c);
  // The box 10..50 loses its part left of 30, which leaves 20 columns that start at x = 30.
  EXPECT_EQ(c->transform, Transform::translate(30, 10));
  EXPECT_EQ(c->pixmap.width, 20u);
}

TEST(Painting, PicturePaintingFoldsItsOpacity) {
  RgbaPicture image{2, 1, {200, 100, 50, 255, 255, 255, 255, 128}};
  const Placement p{0, 0, 2, 1, {}, 0, false};
  const Painting half =
      picture_painting(image, {0, 0, 2, 1}, {0, 0, 2, 1}, *outline::rounded_rect(0, 0, 2, 1, 0), p, 0.5f, {0, 0, 2, 1});
  const auto& pic = std::get<PicturePainting>(half).picture.pixmap;
  // Opacity is multiplied into the pixels: 255 × 0.5 rounds to alpha 128, and 200, 100, 50 become
  // 100, 50, 25.
  EXPECT_EQ(at(pic, 0, 0), (std::array<int, 4>{100, 50, 25, 128}));
  // Here the image's own alpha counts too: 128 × 0.5 = 64, and premultiplied white has that same
  // value in its colours.
  EXPECT_EQ(at(pic, 1, 0), (std::array<int, 4>{64, 64, 64, 64}));
}

TEST(Painting, FrameLiftsTheHiddenPlace) {
  bfx_test::TempDir dir;
  // With every pixel opaque, the frame hides all that lies beneath it. That is the condition for
  // lifting a photo place above the frame.
  std::vector<std::uint8_t> opaque(40 * 40 * 4, 255);
  write_png(dir / "frame.png", 40, 40, opaque);
  // At 0.9 the photos still show through the frame, so nothing is lifted and the layer order stays
  // as written.
  for (const float opacity : {1.0f, 0.9f}) {
    tpl::Template t = sheet(20, 20);
    tpl::PhotoSlot place;
    place.rect = {0.25f, 0.25f, 0.5f, 0.5f};
    place.shot = 1;
    t.layers.push_back(layer("p1", place));
    tpl::Layer frame = layer("f", tpl::FrameItem{(dir / "frame.png").string()});
    frame.opacity = opacity;
    t.layers.push_back(frame);
    t.layers.push_back(layer("s", rect_shape({0.45f, 0.45f, 0.1f, 0.1f}, "#00FF00")));
    const Compositor c = build(std::move(t));
    ASSERT_EQ(c.frame_layer(), 2u);
    // The corner place lies under the frame too.
    EXPECT_EQ(c.lifted(), (std::vector<bool>{opacity == 1.0f, opacity == 1.0f, false, false}));
    if (opacity == 1.0f) {
      Photo photo{solid_photo(30, 30, {0, 0, 255}), {}, {}, {}, {}};
      const Pixmap out = render(c, &photo);
      expect_near(at(out, 70, 70), {0, 0, 255}, 0, "lifted photo over the frame");
      // A lifted place goes directly above the frame, not to the very top: the green square at
      // 90..110 follows the frame and still covers the photo.
      expect_near(at(out, 100, 100), {0, 255, 0}, 0, "the layer after the frame above it");
      expect_near(at(out, 190, 190), {255, 255, 255}, 0, "the white frame");
    }
  }
}

TEST(Painting, ConcurrentFirstPaintsBuildOneEffectLayer) {
  tpl::Template t = sheet(40, 40);
  tpl::Layer l = layer("s", rect_shape({0.2f, 0.2f, 0.5f, 0.5f}, "#FF0000"));
  l.effects = tpl::Effects{tpl::TextShadow{"#000000", 2, 1, 1}, stroke("#0000FF", 0.5f)};
  t.layers.push_back(l);
  const Compositor c = build(std::move(t));
  // The reference is painted with the cache switched off, so that the threads below are the first
  // to ask for the cached layer.
  const Pixmap fresh = render(c, nullptr, false);
  // Sized before the threads start, so that no reallocation moves an element while a thread writes
  // to it. Each thread has its own element and needs no lock.
  std::vector<Pixmap> outs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&, i] { outs[i] = render(c, nullptr, true); });
  }
  for (auto& th : threads) th.join();
  // Read only after the joins, when no thread can still be filling the cache.
  const auto& wrapper = std::get<EffectsPainting>(c.prepared()[1].painting);
  ASSERT_TRUE(wrapper.cache->layer);
  for (const Pixmap& o : outs) EXPECT_EQ(o.data, fresh.data);
  // The cached layer is the one every painter drew.
  const Pixmap again = render(c, nullptr, true);
  EXPECT_EQ(again.data, fresh.data);
}

TEST(Effects, Filters) {
  std::vector<std::uint8_t> full(25, 255);
  // Five pixels in cells of two give three cells, rounded up. Pixels past the edge count as 0, so
  // an edge cell holds 255 × 2/4 = 128 and the corner 255 × 1/4 = 64.
  const auto small = effects::shrunk(full, 5, 5, 2);
  EXPECT_EQ(small.width, 3u);
  EXPECT_EQ(small.mask, (std::vector<std::uint8_t>{255, 255, 128, 255, 255, 128, 128, 128, 64}));
  std::vector<float> line{1, 1, 1, 1, 1};
  std::vector<float> scratch;
  // Each sample becomes the mean of three. Beyond the ends it counts zeros, so the first and last
  // fall to 2/3 instead of being renormalised as soften() does.
  box_blur(line, 5, 1, 1, 5, 1, scratch);
  EXPECT_FLOAT_EQ(line[0], 2.f / 3);
  EXPECT_FLOAT_EQ(line[2], 1.f);
  EXPECT_FLOAT_EQ(line[4], 2.f / 3);
  // Three box blurs in a row stand in for a Gaussian, and all widths are odd to keep it centred.
  // Variances (w² - 1)/12 add up: for 5, (80 + 80 + 120)/12 = 23.3, close to 25.
  EXPECT_EQ(box_widths(1), (std::array<std::uint32_t, 3>{1, 1, 3}));
  EXPECT_EQ(box_widths(2), (std::array<std::uint32_t, 3>{3, 3, 5}));
  EXPECT_EQ(box_widths(5), (std::array<std::uint32_t, 3>{9, 9, 11}));
  std::vector<std::uint8_t> mask{1, 2, 3, 4, 5, 6};
  // Works in place on a mask of 3 × 2. What leaves a row is lost rather than wrapped into the next
  // one, and zeros come in behind it.
  effects::shift(mask, 3, 2, 1, 0);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 2, 0, 4, 5}));
  effects::shift(mask, 3, 2, 0, 1);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 2}));
  // A shift by the full width leaves nothing of the mask.
  effects::shift(mask, 3, 2, 3, 0);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>(6, 0)));
  std::vector<std::uint8_t> dot(9, 0);
  dot[4] = 200;
  auto unchanged = dot;
  // A blur this small must leave the mask byte for byte as it was.
  effects::blur_mask(unchanged, 3, 3, 0.5);
  EXPECT_EQ(unchanged, dot);
  // A running maximum of radius 2 against a brute-force one.
  std::vector<std::uint8_t> src{3, 9, 1, 0, 0, 7, 2, 2, 0, 5, 1}, dst(src.size()), pre, suf;
  effects::max_filter(src, 2, dst, pre, suf);
  for (std::size_t x = 0; x < src.size(); ++x) {
    std::uint8_t m = 0;
    // The window is cut at both ends. The test on x comes first because x - 2 would wrap round for
    // an unsigned 0 or 1.
    for (std::size_t j = x >= 2 ? x - 2 : 0; j <= std::min(src.size() - 1, x + 2); ++j) m = std::max(m, src[j]);
    EXPECT_EQ(dst[x], m) << x;
  }
  // Dilation keeps full pixels full and reaches the radius.
  std::vector<std::uint8_t> one(41 * 41, 0);
  one[20 * 41 + 20] = 255;
  const auto grown = effects::dilate(one, 41, 41, 10);
  EXPECT_EQ(grown[20 * 41 + 20], 255);
  // Distance 10 along the row is reached and 11 is not. On the diagonal, 7 steps each way are
  // about 9.9 pixels, so that pixel is inside as well.
  EXPECT_EQ(grown[20 * 41 + 30], 255);
  EXPECT_EQ(grown[20 * 41 + 31], 0);
  EXPECT_EQ(grown[27 * 41 + 27], 255);
}

tpl::TextItem text_item(std::string text) {
  tpl::TextItem t;
  t.text = std::move(text);
  t.rect = {0.05f, 0.3f, 0.9f, 0.3f};
  t.size_mm = 3;
  t.color = "#000000";
  return t;
}

// Looks through the effects wrapper, if there is one, to the text within. Null means that the
// layer has no text to paint. The pointer belongs to the compositor and lasts no longer than it
// does.
const TextPainting* text_of(const Compositor& c, std::size_t i) {
  const Painting* p = &c.prepared()[i].painting;
  if (const auto* w = std::get_if<EffectsPainting>(p)) p = w->inner.get();
  return std::get_if<TextPainting>(p);
}

TEST(Text, EventNameAndDate) {
  struct Case {
    i18n::Lang lang;
    bool uppercase;
    const tpl::TemplateLimits* limits;
    std::string expected;
  };
  const Case cases[] = {
      {i18n::Lang::English, false, &tpl::BOOTH_RENDER_LIMITS, "Gala – 5 March 2026"},
      {i18n::Lang::Indonesian, false, &tpl::BOOTH_RENDER_LIMITS, "Gala – 5 Maret 2026"},
      {i18n::Lang::English, true, &tpl::BOOTH_RENDER_LIMITS, "GALA – 5 MARCH 2026"},
      {i18n::Lang::English, false, &tpl::PAGE_PREVIEW_LIMITS, "{event} – {date}"},
  };
  for (const Case& c : cases) {
    // Set before build(), as the date's month name is chosen while the compositor is being made.
    i18n::set_thread_override(c.lang);
    tpl::Template t = sheet(40, 40);
    tpl::TextItem item = text_item("{event} – {date}");
    item.uppercase = c.uppercase;
    t.layers.push_back(layer("t", item));
    // The spaces around the name must be trimmed. Under PAGE_PREVIEW_LIMITS the placeholders stay
    // as typed; otherwise they are filled in first and upper-cased afterwards, so the month
    // changes too.
    const Compositor comp = build(std::move(t), EventArg{" Gala ", "2026-03-05"}, std::nullopt, *c.limits);
    const TextPainting* painted = text_of(comp, 1);
    ASSERT_NE(painted, nullptr) << c.expected;
    const Placement& p = comp.prepared()[1].placement;
    // Lays out the expected string with the same item and box. Equal outline points then mean
    // equal text at an equal position. The last argument is 3 mm in pixels, 30 at this density.
    const auto expected = text::lay_out(c.expected, item, p.x, p.y, p.w, p.h, 254 * (3 / 25.4f));
    ASSERT_TRUE(expected.glyphs);
    EXPECT_EQ(painted->glyphs.points, expected.glyphs->points) << c.expected;
  }
  i18n::set_thread_override(std::nullopt);
}

TEST(Text, EmptyAndHiddenWithLogo) {
  bfx_test::TempDir dir;
  write_png(dir / "logo.png", 20, 10, std::vector<std::uint8_t>(20 * 10 * 4, 200));
  for (const bool logo_hidden : {false, true}) {
    tpl::Template t = sheet(40, 40);
    tpl::TextItem hide = text_item("Sponsor");
    hide.hide_with_logo = true;
    t.layers.push_back(layer("t", hide));
    t.layers.push_back(layer("e", text_item("{event}")));
    tpl::LogoItem logo;
    logo.rect = {0.25f, 0.7f, 0.5f, 0.2f};
    tpl::Layer l = layer("logo", logo);
    l.hidden = logo_hidden;
    t.layers.push_back(l);
    const Compositor c = build(std::move(t), EventArg{"  ", "2026-03-05"}, dir / "logo.png");
    // Only a logo that is really shown displaces the text. With the logo layer hidden, the
    // sponsor's text must stay.
    EXPECT_EQ(text_of(c, 1) != nullptr, logo_hidden);
    EXPECT_EQ(text_of(c, 2), nullptr);  // only an empty name
    if (!logo_hidden) {
      // A 2:1 logo is contained in its 200 × 80 box, centred.
      const auto& pic = std::get<PicturePainting>(c.prepared()[3].painting);
      // The box starts at (100, 280). Height is the limit: 80 px high makes the logo 160 wide, and
      // half of the spare 40 px moves it to x = 120.
      EXPECT_EQ(pic.picture.pixmap.width, 160u);
      EXPECT_EQ(pic.picture.pixmap.height, 80u);
      EXPECT_EQ(pic.picture.transform, Transform::translate(120, 280));
    }
  }
}

TEST(Text, ShadowOfAHugeBoxIsCutToTheCanvas) {
  tpl::Template t = sheet(20, 20);
  tpl::TextItem item = text_item("WIDE\nWIDE\nWIDE");
  // The box reaches from -1000 to 1000 px and the letters are 1000 px in size. A shadow pixmap
  // made for all of it would be far larger than the 200 px canvas.
  item.rect = {-5, -5, 10, 10};
  item.size_mm = 100;
  item.shadow = tpl::TextShadow{"#000000", 1, 0.5f, 0.5f};
  t.layers.push_back(layer("t", item));
  const Compositor c = build(std::move(t));
  const TextPainting* painted = text_of(c, 1);
  ASSERT_NE(painted, nullptr);
  ASSERT_TRUE(painted->shadow);
  EXPECT_LE(painted->shadow->pixmap.width, 200u);
  EXPECT_LE(painted->shadow->pixmap.height, 200u);
  EXPECT_GE(painted->shadow->x, 0);
}

TEST(Text, OutlineAtOpacityIsOneGroup) {
  tpl::Template t = sheet(40, 20);
  tpl::TextItem item = text_item("I");
  item.rect = {0, 0, 1, 1};
  item.size_mm = 15;
  item.align = tpl::TextAlign::Center;
  item.outline = stroke("#000000", 0.3f);
  tpl::Layer l = layer("t", item);
  l.opacity = 0.5f;
  t.layers.push_back(l);
  const Compositor c = build(std::move(t));
  const Pixmap out = render(c);
  // Inside the stem the fill shows at half strength, not darkened by the
  // outline under it.
  const auto b = *text_of(c, 1)->glyphs.bounds();
  const auto mid =
      at(out, static_cast<std::uint32_t>((b.left + b.right) / 2), static_cast<std::uint32_t>((b.top + b.bottom) / 2));
  // Fill and outline are joined before they fade. Each at half strength on its own would give
  // about 64 in the stem.
  expect_near(mid, {127.5, 127.5, 127.5}, 1.5, "stem");
}

}  // namespace compositor_test

namespace compositor_test {

TEST(Outputs, DecodeEdges) {
  struct Case {
    float w_mm, h_mm;
    std::uint32_t dpi;
    std::optional<tpl::Rect> place, crop;
    std::uint32_t edge;
  };
  // Without a crop the edge is 2.5 times the longer side: 1800 gives 4500 and 600 gives 1500,
  // while 10000 px runs into the cap of 8192. With a crop, the photo lies 1.5 times as wide as its
  // 600 px place, which gives 900.
  const Case cases[] = {
      {101.6f, 152.4f, 300, std::nullopt, std::nullopt, 4500},
      {1000, 1000, 254, std::nullopt, std::nullopt, 8192},
      {60, 40, 254, tpl::Rect{0, 0, 1, 1}, tpl::Rect{-0.25f, -0.25f, 1.5f, 1.5f}, 900},
      {60, 40, 254, tpl::Rect{0, 0, 1, 1}, std::nullopt, 1500},
  };
  for (const Case& c : cases) {
    tpl::Template t = sheet(c.w_mm, c.h_mm, c.dpi);
    // Drops the corner place, which would otherwise count as a photo place in the first two cases.
    // Templates without one are built under PAGE_PREVIEW_LIMITS below.
    t.layers.clear();
    if (c.place) {
      tpl::PhotoSlot p;
      p.rect = *c.place;
      p.crop = c.crop;
      if (c.crop) p.photo = tpl::PhotoRef{1};
      t.layers.push_back(layer("p", p));
    }
    t.layers.push_back(layer("s", rect_shape({0, 0, 0.1f, 0.1f}, "#000000")));
    const Compositor comp = build(std::move(t), std::nullopt, std::nullopt, tpl::PAGE_PREVIEW_LIMITS);
    EXPECT_EQ(comp.decode_edge(), c.edge) << c.w_mm;
  }
}

TEST(Outputs, SheetsAndRgb) {
  RgbPicture strip{3, 6, std::vector<std::uint8_t>(3 * 6 * 3)};
  // Each byte holds its own index, so a misplaced pixel can't pass for the right one.
  for (std::size_t i = 0; i < strip.pixels.size(); ++i) strip.pixels[i] = static_cast<std::uint8_t>(i);
  tpl::Template t = sheet(20, 60);
  t.print = tpl::PrintLayout::StripPair;
  const RgbPicture pair = build(std::move(t)).sheet(strip);
  EXPECT_EQ(pair.width, 6u);
  EXPECT_EQ(pair.height, 6u);
  // The strip is laid twice side by side. A row of the pair has 18 bytes, and its second half,
  // bytes 9 to 17, must repeat the strip's first row.
  EXPECT_TRUE(std::equal(pair.pixels.begin() + 9, pair.pixels.begin() + 18, strip.pixels.begin()));
  // A landscape composite is turned clockwise: its bottom-left pixel ends top-left.
  RgbPicture wide{6, 3, std::vector<std::uint8_t>(6 * 3 * 3)};
  for (std::size_t i = 0; i < wide.pixels.size(); ++i) wide.pixels[i] = static_cast<std::uint8_t>(i);
  const RgbPicture turned = build(sheet(30, 20)).sheet(wide);
  EXPECT_EQ(turned.width, 3u);
  EXPECT_EQ(turned.height, 6u);
  EXPECT_EQ(turned.pixels[0], wide.pixels[(2 * 6 + 0) * 3]);
  // The other end of the same turn: the top-left pixel moves to the top right, column 2 of the new
  // first row.
  EXPECT_EQ(turned.pixels[2 * 3], wide.pixels[0]);
  Pixmap canvas = Pixmap::from_rgba(1, 2, {10, 20, 30, 255, 40, 50, 60, 255});
  EXPECT_EQ(rgb_of(std::move(canvas)).pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST(Outputs, EncodeCarriesDensityAndExif) {
  RgbPicture p{16, 8, std::vector<std::uint8_t>(16 * 8 * 3, 128)};
  auto jpeg = encode(p, 95, 300);
  ASSERT_TRUE(jpeg);
  // SOI, JFIF with 300 dpi, then the EXIF APP1.
  ASSERT_GT(jpeg->size(), 40u);
  EXPECT_EQ((*jpeg)[3], 0xE0);
  // Unit 1 means dots per inch; the two bytes after it hold the horizontal density, high byte
  // first.
  EXPECT_EQ((*jpeg)[13], 1);
  EXPECT_EQ(((*jpeg)[14] << 8) | (*jpeg)[15], 300);
  // The segment length at bytes 4 and 5 counts itself, so the next marker starts at 4 plus that
  // length, for example at 20 for a length of 16.
  const std::size_t app1 = 4 + (((*jpeg)[4] << 8) | (*jpeg)[5]);
  EXPECT_EQ((*jpeg)[app1 + 1], 0xE1);
  EXPECT_EQ(std::string(jpeg->begin() + static_cast<std::ptrdiff_t>(app1) + 4,
                        jpeg->begin() + static_cast<std::ptrdiff_t>(app1) + 8),
            "Exif");
}

tpl::Template preset(std::string_view id) {
  for (tpl::Template& t : tpl::presets()) {
    if (t.id == id) return std::move(t);
  }
  throw std::runtime_error("no preset");
}

TEST(Outputs, PreviewOfAPreset) {
  struct Case {
    std::uint32_t edge, w, h;
  };
  // The edge is the longer side of the result, so 720 gives 480 × 720. A request above the
  // preset's own 1200 × 1800 px does not enlarge it.
  for (const Case& c : {Case{720, 480, 720}, Case{1800, 1200, 1800}, Case{120, 80, 120}, Case{4000, 1200, 1800}}) {
    auto p = preview(preset("4r-3up"), " Gala ", "2026-03-05", std::nullopt, c.edge);
    ASSERT_TRUE(p) << p.error().user_message();
    EXPECT_EQ(p->width, c.w);
    EXPECT_EQ(p->height, c.h);
    EXPECT_TRUE(p->covered.empty());
    EXPECT_TRUE(p->covered_layers.empty());
    EXPECT_EQ(p->jpeg[0], 0xFF);
  }
  // At full size: the background, and the placeholder's head in each place.
  const Compositor c = build(preset("4r-3up"), EventArg{" Gala ", "2026-03-05"});
  std::vector<Photo> photos;
  // Added in shot order, so that the photo at index s - 1 belongs to shot s, just as the tints are
  // looked up below.
  for (std::uint8_t s = 1; s <= 3; ++s)
    photos.push_back(Photo{std::make_shared<RgbPicture>(placeholder(s)), {}, {}, {}, {}});
  const Pixmap out = c.render(photos);
  expect_near(at(out, 2, 2), {0xF4, 0xEF, 0xE6}, 0, "background");
  const double tints[3][3] = {{196, 180, 160}, {170, 178, 186}, {186, 170, 176}};
  int place = 0;
  for (const tpl::Layer& l : c.template_().layers) {
    const auto* slot = std::get_if<tpl::PhotoSlot>(&l.element);
    if (!slot) continue;
    // The head's centre: 42 % down the placeholder, which the cover crop
    // keeps centred.
    const CropWindow w = cover_crop_at(960, 640, static_cast<std::uint32_t>(std::lround(slot->rect.w * 1200)),
                                       static_cast<std::uint32_t>(std::lround(slot->rect.h * 1800)), std::nullopt);
    // Turns the head's row in the placeholder into a fraction of the place. If the crop kept the
    // full height, y would be 0 and the result 0.42.
    const double fy = (0.42 * 640 - w.y) / w.height;
    const auto px = at(out, static_cast<std::uint32_t>((slot->rect.x + slot->rect.w / 2) * 1200),
                       static_cast<std::uint32_t>((slot->rect.y + slot->rect.h * fy) * 1800));
    const auto& t = tints[slot->shot - 1];
    // The head is drawn at 62 % of the tint, so a matching colour also proves that each place
    // received the photo of its own shot.
    expect_near(px, {t[0] * 0.62, t[1] * 0.62, t[2] * 0.62}, 2, "head of place " + std::to_string(place++));
  }
  EXPECT_EQ(place, 3);
}

// A preview asks the decode budget for its canvas before it paints: while
// the budget is spent it waits, and it runs once the memory is given back.
TEST(Outputs, PreviewWaitsForItsCanvasInTheDecodeBudget) {
  namespace budget = bfx_core::imaging::budget;
  budget::Budget& shared = budget::shared();
  const std::uint64_t limit = shared.limit();
  // The budget is shared by the whole process, so the old limit is kept above and set again at the
  // end. Reserving all 64 MiB next leaves nothing for the preview.
  shared.set_limit(std::uint64_t{64} << 20);
  std::optional<budget::Reservation> spent(shared.reserve(std::uint64_t{64} << 20));
  std::optional<bfx_core::Result<Preview>> result;
  // Atomic because it is read while the thread runs. The result itself is not, and may be read
  // only after the join.
  std::atomic<bool> painted{false};
  std::thread painter([&] {
    result = preview(sheet(20, 30), "Gala", "x", std::nullopt, 720);
    painted = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the preview is seen waiting, but for no more than 20 seconds, so that a preview
  // that never waits fails the test instead of hanging it.
  while (shared.waiting() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT rather than ASSERT: returning here would destroy a thread that has not been joined,
  // which ends the program.
  EXPECT_EQ(shared.waiting(), 1u) << "the preview waits for the budget";
  EXPECT_FALSE(painted);
  spent.reset();
  painter.join();
  ASSERT_TRUE(result && *result) << (result ? result->error().user_message() : "no result");
  // 20 mm is 200 px, and the longer side of 300 is below the 720 asked for, so the size stays.
  EXPECT_EQ((*result)->width, 200u);

  // What it holds: 200 × 300 pixels of canvas, painted copy and RGB, and one placeholder.
  shared.reset_peak();
  // The peak was reset first, otherwise the 64 MiB held above would hide the preview's own use.
  ASSERT_TRUE(preview(sheet(20, 30), "Gala", "x", std::nullopt, 720));
  // Canvas and copy take 4 bytes a pixel each and RGB 3, together 11: 660,000 bytes, plus
  // 1,843,200 for the placeholder. Afterwards all of it must have been given back.
  EXPECT_EQ(shared.peak(), 200u * 300u * 11u + 960u * 640u * 3u);
  EXPECT_EQ(shared.reserved(), 0u);

  // A template the limits refuse is refused without waiting for the budget.
  spent.emplace(shared.reserve(shared.limit()));
  std::optional<bfx_core::Result<Preview>> refused;
  std::atomic<bool> answered{false};
  std::thread refuser([&] {
    refused = preview(sheet(20, 20, 601), "Gala", "x", std::nullopt, 720);
    answered = true;
  });
  const auto refusal_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops at whichever comes first, a wait or an answer. The check after it then tells the two
  // apart.
  while (shared.waiting() == 0 && !answered && std::chrono::steady_clock::now() < refusal_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shared.waiting(), 0u);
  // Released before the join, so that even a refusal that did wait for memory could finish and the
  // join would return.
  spent.reset();
  refuser.join();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  shared.set_limit(limit);
}

TEST(Outputs, PlaceholderPixels) {
  const RgbPicture p = placeholder(1);
  // Pixel (0, 0): m = 1 - 0.35 × sqrt(0.45² + 0.5²) = 0.7646.
  EXPECT_EQ(p.pixels[0], static_cast<std::uint8_t>(196 * 0.76456));
  // The tints come round again, so a shot number beyond them still gets a picture: 5 looks like 1.
  EXPECT_EQ(placeholder(5).pixels, p.pixels);
  EXPECT_NE(placeholder(2).pixels[0], p.pixels[0]);
}

}  // namespace compositor_test

namespace compositor_test {

TEST(Outputs, WindowsAndAutoCrops) {
  tpl::Template t = sheet(20, 20);
  tpl::PhotoSlot place;
  place.rect = {0.5f, 0.25f, 1, 0.5f};  // its right half lies off the canvas
  place.shot = 1;
  t.layers.push_back(layer("p1", place));
  t.layers.push_back(layer("s", rect_shape({0, 0, 0.1f, 0.1f}, "#000000")));
  const Compositor c = build(std::move(t));
  // Layer 2 is a shape, and only a photo place has a window.
  EXPECT_FALSE(c.window(2));
  const auto w = c.window(1);
  ASSERT_TRUE(w);
  // 100 px of the 200 px box show, plus 3 px of margin.
  EXPECT_FLOAT_EQ(w->x, 0);
  // Fractions are of the place's full box, also where it leaves the canvas. The margin is added
  // only on the cut side: 103 of 200 px across, but all 100 px down.
  EXPECT_FLOAT_EQ(w->w, 103.f / 200);
  EXPECT_FLOAT_EQ(w->h, 1);
  EXPECT_EQ(w->width, 103u);
  EXPECT_EQ(w->height, 100u);
  // A 2:1 place on a 4:3 photo: the middle rows, the left part.
  const auto part = c.photo_part(1, {}, std::nullopt, 400, 300);
  ASSERT_TRUE(part);
  EXPECT_NEAR(part->x, 0, 1e-6);
  // The crop keeps 200 of the 300 rows and starts at 50, hence 50/300 and 200/300. The width is
  // the visible share, 103/200.
  EXPECT_NEAR(part->y, 0.1667, 1e-3);
  EXPECT_NEAR(part->h, 0.6667, 1e-3);
  EXPECT_NEAR(part->w, 0.515, 1e-3);
  // A photo without width has no proportions to work with, so the crop falls back to the whole
  // box.
  EXPECT_EQ(auto_crop({}, std::nullopt, 0, 300, 10, 10), (tpl::Rect{0, 0, 1, 1}));
  const tpl::Rect centred = auto_crop({}, std::nullopt, 400, 200, 100, 100);
  // The rectangle says where the whole photo lies, in units of the place. A 2:1 photo covering a
  // square is twice as wide and sticks out by half a width on each side.
  EXPECT_FLOAT_EQ(centred.x, -0.5f);
  EXPECT_FLOAT_EQ(centred.w, 2);
  // A face in the top-left corner pulls the window there, not beyond.
  const tpl::Rect face = auto_crop({{0, 0, 0.1f, 0.1f}}, std::nullopt, 400, 200, 100, 100);
  // At 0 the photo's left edge meets the place's; a larger value would leave an empty strip there.
  EXPECT_FLOAT_EQ(face.x, 0);
  EXPECT_TRUE(import_trial(preset("4r-3up")));
}

}  // namespace compositor_test

namespace compositor_test {

TEST(Effects, SoftenKeepsFlatPicturesAndBlursEdges) {
  RgbPicture flat{300, 20, std::vector<std::uint8_t>(300 * 20 * 3)};
  // Three different channel values, so that a blur that mixes channels would change the picture.
  for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
    flat.pixels[i] = 10;
    flat.pixels[i + 1] = 120;
    flat.pixels[i + 2] = 250;
  }
  RgbPicture softened = flat;
  soften(softened, 4);
  EXPECT_EQ(softened.pixels, flat.pixels);  // the weight sums renormalise the edges
  RgbPicture step{300, 20, std::vector<std::uint8_t>(300 * 20 * 3, 0)};
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 150; x < 300; ++x) std::fill_n(step.pixels.begin() + (y * 300 + x) * 3, 3, 200);
  }
  RgbPicture same = step;
  // A radius this small must change nothing at all, even at a hard edge.
  soften(same, 0.2);
  EXPECT_EQ(same.pixels, step.pixels);
  soften(step, 3);
  // Half a pixel past the edge: 200 × Φ(0.5 / 3) = 113.
  EXPECT_NEAR(step.pixels[(10 * 300 + 150) * 3], 113, 2);
  // Ten pixels are more than three times the blur's 3, so both sides have almost reached their
  // flat values again.
  EXPECT_LT(step.pixels[(10 * 300 + 140) * 3], 10);
  EXPECT_GT(step.pixels[(10 * 300 + 160) * 3], 190);
  // The columns of a block and its strips agree across the 128-column seam.
  EXPECT_EQ(step.pixels[(0 * 300 + 127) * 3], step.pixels[(19 * 300 + 127) * 3]);
}

}  // namespace compositor_test

namespace compositor_test {

TEST(Painting, TurnedPlacesTurnTheirPhoto) {
  for (const float rotation : {90.f, 45.f}) {
    tpl::Template t = sheet(20, 20);
    tpl::PhotoSlot place;
    place.rect = {0.25f, 0.25f, 0.5f, 0.5f};
    place.shot = 1;
    tpl::Layer l = layer("p1", place);
    l.rotation = rotation;
    t.layers.push_back(l);
    const Compositor c = build(std::move(t));
    // At 45° the placement also counts as a quarter turn; the transform has to supply the
    // remaining angle.
    ASSERT_EQ(c.prepared()[1].placement.turn, 2);
    auto pixels = std::make_shared<RgbPicture>(RgbPicture{100, 100, std::vector<std::uint8_t>(100 * 100 * 3, 0)});
    for (std::uint32_t y = 0; y < 100; ++y) {
      // Red goes to the left half and blue to the right, through the channel offset 0 or 2.
      for (std::uint32_t x = 0; x < 100; ++x) pixels->pixels[(y * 100 + x) * 3 + (x < 50 ? 0 : 2)] = 200;
    }
    Photo photo{pixels, {}, {}, {}, {}};
    const Pixmap out = render(c, &photo);
    // Turned clockwise, the photo's left half is on top.
    expect_near(at(out, 100, 70), {200, 0, 0}, 2, "top " + std::to_string(rotation));
    expect_near(at(out, 100, 130), {0, 0, 200}, 2, "bottom " + std::to_string(rotation));
    // Checked at 90° only. At 45° the square's corners reach about 71 px from the centre, so this
    // point, 55 px away, lies inside it.
    if (rotation == 90.f) expect_near(at(out, 45, 100), {255, 255, 255}, 0, "outside");
  }
}

}  // namespace compositor_test

namespace compositor_test {

// The dilation against its definition: five rectangles' maxima joined as a
// probabilistic union, computed directly.
TEST(Effects, DilationMatchesItsDefinition) {
  const std::uint32_t w = 90, h = 150;
  std::vector<std::uint8_t> mask(std::size_t{w} * h, 0);
  // Scatters full pixels irregularly and adds some of value 90, since partly covered pixels are
  // what tells a union from a plain maximum.
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = (i * 2654435761u >> 13) % 97 == 0 ? 255 : (i % 311 == 0 ? 90 : 0);
  for (const double radius : {5.0, 40.0}) {
    const auto got = effects::dilate(mask, w, h, radius);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        double keep = 1;
        for (int i = 0; i < 5; ++i) {
          const double a = (9.0 + 18.0 * i) * M_PI / 180.0;
          // Half sizes of five rectangles whose corners lie on the circle at 9°, 27°, 45°, 63° and
          // 81°. For radius 5 the first reaches 5 across and 1 down.
          const int rx = static_cast<int>(std::floor(radius * std::cos(a) + 0.5));
          const int ry = static_cast<int>(std::floor(radius * std::sin(a) + 0.5));
          int m = 0;
          // x and y are unsigned, so they are cast before the subtraction; otherwise a window that
          // starts above or left of the mask would wrap to a huge index.
          for (int yy = std::max(0, static_cast<int>(y) - ry); yy <= std::min<int>(h - 1, y + ry); ++yy) {
            for (int xx = std::max(0, static_cast<int>(x) - rx); xx <= std::min<int>(w - 1, x + rx); ++xx) {
              m = std::max<int>(m, mask[static_cast<std::size_t>(yy) * w + xx]);
            }
          }
          // Multiplies what each rectangle leaves uncovered. One full pixel in any of them makes
          // it 0 and the result 255; a maximum of 90 in all five gives 255 × (1 - 0.647⁵), about
          // 226.
          keep *= 1 - m / 255.0;
        }
        const int want = static_cast<int>(std::clamp(std::floor(255 * (1 - keep) + 0.5), 0.0, 255.0));
        ASSERT_EQ(got[std::size_t{y} * w + x], want) << radius << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace compositor_test
