// The template preview commands through bfx-headless on a temporary home: a
// preset rendered at the requested edges, an unsaved template painted as it
// stands, pictures of a library template (frames, logos, masked images), the
// template lists, the logos a preview trusts, and the refusals that leave
// nothing behind.
#include <gtest/gtest.h>
#include <hb.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/tests/headless_driver.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/fonts/fonts.hpp"
#include "core/booth/template.hpp"
#include "core/imaging/decode.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/util/base64.hpp"

namespace booth_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using bfx_core::imaging::RgbPicture;

// The JPEG of a reply's data URL, decoded.
RgbPicture picture_of(const Json& reply) {
  // `reply` is the object under "ok", not the whole answer of the command. Only the part after the
  // prefix is base64, so the prefix is checked first and its length then says where decoding
  // starts.
  const std::string url = reply["dataUrl"];
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const auto bytes = bfx_core::util::base64_decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(*bytes, 0xFFFFFFFFu);
  EXPECT_TRUE(decoded);
  return std::move(decoded->picture);
}

// Pixels lie row by row, three bytes each with no padding. In a picture 1200 wide, (1, 1) starts
// at byte (1 × 1200 + 1) × 3 = 3603. Nothing is checked here: x and y must lie inside the picture.
std::array<int, 3> at(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* d = p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
  return {d[0], d[1], d[2]};
}

// The pictures come back as JPEG, so a painted colour returns only roughly. Each caller picks a
// tolerance for its spot, and a miss in one channel still lets the others be reported.
void expect_near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance,
                 const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

// A 20 × 20 mm template with one photo place, as the editor sends it.
Json small_template(std::uint32_t dpi, const std::string& background) {
  namespace tpl = bfx_core::booth::tpl;
  tpl::Template t;
  t.id = "draft";
  t.name = "Draft";
  // The resolution goes in unchecked, which lets Refusals build a template of 601 dpi.
  t.canvas = {20, 20, dpi};
  t.background = tpl::ColorBackground{background, std::nullopt};
  tpl::PhotoSlot place;
  // Fractions of the canvas: the place runs from 12 mm to 18 mm both ways, so the pixels near the
  // top-left corner show the bare background.
  place.rect = {0.6f, 0.6f, 0.3f, 0.3f};
  place.shot = 1;
  tpl::Layer layer;
  layer.id = "p1";
  layer.element = place;
  t.layers.push_back(layer);
  // Going through the template's own text form gives the command the same field names and layout
  // that a saved template has.
  return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value();
}

// `maxEdge` bounds the longer side, and the shorter one follows the preset's 2:3 shape. Left out,
// it gives 720. Both 0 and 119 are raised to 120, which makes 80 × 120, and 4000 gives no more
// than 1800.
TEST(BoothPreview, PresetAtTheRequestedEdges) {
  bfx_test::Headless app;
  struct Case {
    Json edge;
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{nullptr, 480, 720}, Case{1800, 1200, 1800}, Case{0, 80, 120}, Case{119, 80, 120},
                        Case{4000, 1200, 1800}}) {
    Json args{{"templateId", "4r-3up"}, {"name", " Gala "}, {"date", "2026-03-05"}};
    // A null edge stands for a call without the argument, so the default size is tested and not an
    // explicit null.
    if (!c.edge.is_null()) args["maxEdge"] = c.edge;
    const Json reply = app.command("render_booth_template", args);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["width"], c.w);
    EXPECT_EQ(reply["ok"]["height"], c.h);
    // No frame hides a place of this preset, so both lists must be present and empty.
    EXPECT_EQ(reply["ok"]["covered"], Json::array());
    EXPECT_EQ(reply["ok"]["coveredLayers"], Json::array());
    const RgbPicture p = picture_of(reply["ok"]);
    EXPECT_EQ(p.width, c.w);
    expect_near(at(p, 1, 1), {0xF4, 0xEF, 0xE6}, 4, "background");
  }
  EXPECT_EQ(app.finish(), 0);
}

// At full size, "4r-3up" shows its rule and, in each photo place, the
// placeholder of its photo number with the silhouette's head (42 % down the
// placeholder, kept centred by the cover crop) at the tint × 0.62.
TEST(BoothPreview, PresetAtFullSizeShowsItsRuleAndEachPlaceholdersHead) {
  bfx_test::Headless app;
  const Json reply =
      app.command("render_booth_template",
                  {{"templateId", "4r-3up"}, {"name", " Gala "}, {"date", "2026-03-05"}, {"maxEdge", 1800}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const RgbPicture p = picture_of(reply["ok"]);
  ASSERT_EQ(p.width, 1200u);
  // The layer positions are read from the preset list, so the test follows the preset's layout and
  // holds no copy of it. The assertion after the loop stops the test if the id is gone.
  Json preset;
  const Json presets = app.command("booth_presets");
  for (const Json& t : presets["ok"]) {
    if (t["id"] == "4r-3up") preset = t;
  }
  ASSERT_FALSE(preset.is_null());
  // One row per photo number, red, green and blue; photo 1 reads row 0.
  const double tints[3][3] = {{196, 180, 160}, {170, 178, 186}, {186, 170, 176}};
  int places = 0, rules = 0;
  for (const Json& l : preset["layers"]) {
    const Json& r = l["rect"];
    const double x = r["x"], y = r["y"], w = r["w"], h = r["h"];
    // The kind is tested first because `fill` is read only from a shape.
    if (l["kind"] == "shape" && l["fill"] == "#D4A85C") {
      expect_near(at(p, static_cast<std::uint32_t>((x + w / 2) * 1200), static_cast<std::uint32_t>((y + h / 2) * 1800)),
                  {0xD4, 0xA8, 0x5C}, 6, "the rule");
      ++rules;
    }
    if (l["kind"] != "photo") continue;
    const int shot = l["shot"];
    // The placeholder is 960 × 640 and is cropped to the shape of the place. The crop is computed
    // from the place's size in pixels on the 1200 × 1800 sheet.
    const auto crop =
        bfx_core::booth::compose::cover_crop_at(960, 640, static_cast<std::uint32_t>(std::lround(w * 1200)),
                                                static_cast<std::uint32_t>(std::lround(h * 1800)), std::nullopt);
    // The head sits at row 0.42 × 640 = 268.8 of the placeholder. This turns it into a fraction of
    // the visible part: a crop from row 32 with a height of 576 would put it at (268.8 − 32) / 576
    // = 0.41 of the place.
    const double fy = (0.42 * 640 - crop.y) / crop.height;
    const auto& t = tints[shot - 1];
    // For photo 1 the expected colour is 196 × 0.62 = 121, 180 × 0.62 = 111 and 160 × 0.62 = 99,
    // cut to whole numbers. The tolerance of 5 covers the cut and the JPEG loss.
    expect_near(at(p, static_cast<std::uint32_t>((x + w / 2) * 1200), static_cast<std::uint32_t>((y + h * fy) * 1800)),
                {static_cast<int>(t[0] * 0.62), static_cast<int>(t[1] * 0.62), static_cast<int>(t[2] * 0.62)}, 5,
                "the head of photo " + std::to_string(shot));
    ++places;
  }
  // Without these counts the loop would pass even if no layer matched and nothing had been
  // compared.
  EXPECT_EQ(places, 3);
  EXPECT_GE(rules, 1);
  EXPECT_EQ(app.finish(), 0);
}

// Where HarfBuzz puts the ink of one centred line of the DM Sans file in a
// text box of the canvas (pixels): the size spans the face's ascender to
// its descender, the line sits in the middle of the box, and tracking adds
// `tracking` × size between characters. Left, top, right, bottom.
std::array<double, 4> harfbuzz_ink(const std::string& line, double box_x, double box_y, double box_w, double box_h,
                                   double size, double tracking) {
  const bfx_core::booth::fonts::Face* dm = bfx_core::booth::fonts::built_in_face("DMSans_500Medium.ttf");
  EXPECT_NE(dm, nullptr);
  if (!dm) return {};
  // Read-only mode makes HarfBuzz use the face's bytes in place, without a copy and without a
  // callback to free them. They must stay valid until the blob is destroyed below.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(dm->begin), static_cast<unsigned>(dm->data().size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const int upem = static_cast<int>(hb_face_get_upem(face));
  // With the scale set to the units per em, advances and extents come back in font units. `scale`
  // below turns them into pixels.
  hb_font_set_scale(font, upem, upem);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, line.c_str(), -1, 0, -1);
  // Shaping needs a direction, and this takes direction and script from the text itself.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  // Pixels per font unit. An ascender of 1000 and a descender of −300, for instance, would make a
  // size of 26 px come to 26 / 1300 = 0.02. The descender is negative, so subtracting it adds its
  // depth.
  const double scale = size / (dm->ascender - dm->descender);
  double pen = 0, left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (unsigned i = 0; i < n; ++i) {
    hb_glyph_extents_t e;
    // Blank glyphs, such as the spaces of the date, have no ink and must not widen the box. They
    // still move the pen below.
    if (hb_font_get_glyph_extents(font, info[i].codepoint, &e) && e.width != 0) {
      left = std::min(left, pen + (pos[i].x_offset + e.x_bearing) * scale);
      right = std::max(right, pen + (pos[i].x_offset + e.x_bearing + e.width) * scale);
      // HarfBuzz counts y upwards and gives a negative height, while the picture counts downwards,
      // hence the minus signs. A capital with a bearing of 700 and a height of −700 reaches from
      // −700 to 0 around the baseline.
      top = std::min(top, -e.y_bearing * scale);
      bottom = std::max(bottom, -(e.y_bearing + e.height) * scale);
    }
    // Tracking goes between glyphs and not after the last, so four glyphs get three gaps. After
    // the loop `pen` is the full width of the line, which the centring relies on.
    pen += pos[i].x_advance * scale + (i + 1 < n ? tracking * size : 0);
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  // The line is centred by its advance width and not by its ink, so side bearings can leave the
  // ink slightly off centre.
  const double x0 = box_x + (box_w - pen) / 2;
  // The line is as high as `size`. In a box 100 px high that starts at 200, a size of 60 puts the
  // top of the line at 220, and the baseline lies one ascender below that.
  const double baseline = box_y + (box_h - size) / 2 + dm->ascender * scale;
  return {x0 + left, baseline + top, x0 + right, baseline + bottom};
}

// The box of the pixels darker than `threshold` (red channel) in a region.
std::array<double, 4> drawn_ink(const RgbPicture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                std::uint32_t y1, int threshold) {
  // If no pixel is dark enough these start values are returned, and they are so far off that any
  // comparison with a real box fails.
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y) {
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      if (at(p, x, y)[0] >= threshold) continue;
      left = std::min(left, static_cast<double>(x));
      // A pixel covers a full unit, so the right and bottom edges lie one past its index. A single
      // dark pixel in column 7 gives 7 to 8, which can be compared with the outline's edges.
      right = std::max(right, x + 1.0);
      top = std::min(top, static_cast<double>(y));
      bottom = std::max(bottom, y + 1.0);
    }
  }
  return {left, top, right, bottom};
}

// The name and the date in words, in capitals, lie where HarfBuzz puts them.
TEST(BoothPreview, TheEventsTextsLieWhereHarfBuzzPutsThem) {
  // The sheet is asked for at its full 1200 × 1800, so fractions of a rect turn straight into
  // pixels and the text size can be computed at 300 dpi.
  bfx_test::Headless app;
  const Json reply =
      app.command("render_booth_template",
                  {{"templateId", "4r-3up"}, {"name", " Gala "}, {"date", "2026-03-05"}, {"maxEdge", 1800}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const RgbPicture p = picture_of(reply["ok"]);
  const Json presets = app.command("booth_presets");
  int texts = 0;
  for (const Json& t : presets["ok"]) {
    if (t["id"] != "4r-3up") continue;
    for (const Json& l : t["layers"]) {
      if (l["kind"] != "text") continue;
      // The preset's texts are told apart by this marker alone, and any other text layer is
      // compared as the date.
      const bool event = l["text"] == "{event}";
      const Json& r = l["rect"];
      const double x = r["x"].get<double>() * 1200, y = r["y"].get<double>() * 1800;
      const double w = r["w"].get<double>() * 1200, h = r["h"].get<double>() * 1800;
      // Millimetres to pixels at 300 dpi: 4 mm would be 4 × 300 / 25.4 = 47.2 px.
      const double size = l["sizeMm"].get<double>() * 300 / 25.4;
      const auto want = harfbuzz_ink(event ? "Gala" : "5 MARCH 2026", x, y, w, h, size, l["tracking"].get<double>());
      // Halfway between the text's red and the background's.
      const int threshold = event ? (0x1C + 0xF4) / 2 : (0x9A + 0xF4) / 2;
      // The threshold is 136 for the name and 199 for the date, because the date's colour is
      // lighter. The search stays inside the layer's own box, so other dark parts of the sheet
      // cannot count as ink.
      const auto got = drawn_ink(p, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                 static_cast<std::uint32_t>(x + w), static_cast<std::uint32_t>(y + h), threshold);
      for (int e = 0; e < 4; ++e)
        EXPECT_NEAR(got[e], want[e], 2.5) << (event ? "the name" : "the date") << " edge " << e;
      ++texts;
    }
  }
  // Both texts must have been found and compared, or the loop would prove nothing.
  EXPECT_EQ(texts, 2);
  EXPECT_EQ(app.finish(), 0);
}

// 20 mm at 72 dpi is 56.7 px, rounded to 57. No `maxEdge` is given, and the small canvas is not
// enlarged to the default edge. The date "x" is no calendar date and is still accepted.
TEST(BoothPreview, UnsavedTemplate) {
  bfx_test::Headless app;
  const Json reply = app.command("preview_booth_template",
                                 {{"template", small_template(72, "#00000080")}, {"name", "Gala"}, {"date", "x"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["width"], 57);
  EXPECT_EQ(reply["ok"]["height"], 57);
  const RgbPicture p = picture_of(reply["ok"]);
  // Had the alpha of 0x80 been blended over white, this pixel would be a mid grey.
  expect_near(at(p, 5, 5), {0, 0, 0}, 4, "black, its alpha ignored");
  EXPECT_EQ(app.finish(), 0);
}

// Each refusal changes one thing in an otherwise valid call, so the message can only come from
// that one thing.
TEST(BoothPreview, Refusals) {
  bfx_test::Headless app;
  // 601 is the first value above the upper limit.
  const Json too_fine = app.command("preview_booth_template",
                                    {{"template", small_template(601, "#FFFFFF")}, {"name", "Gala"}, {"date", "x"}});
  EXPECT_EQ(too_fine["error"]["code"], "invalid_input");
  EXPECT_EQ(too_fine["error"]["message"], "the template's resolution must be 72–600 dpi");
  const Json logo =
      app.command("render_booth_template",
                  {{"templateId", "4r-3up"}, {"name", "Gala"}, {"date", "2026-03-05"}, {"logoPath", "/etc/hostname"}});
  EXPECT_EQ(logo["error"]["code"], "invalid_input");
  EXPECT_EQ(logo["error"]["message"], "Choose the logo with “Choose…” first.");
  // White space only is no logo.
  EXPECT_TRUE(app.command("render_booth_template",
                          {{"templateId", "4r-3up"}, {"name", "Gala"}, {"date", "2026-03-05"}, {"logoPath", "  "}})
                  .contains("ok"));
  Json outside = small_template(72, "#FFFFFF");
  outside["background"] = {{"kind", "image"}, {"path", "/usr/share/pixmaps/debian-logo.png"}};
  const Json picture = app.command("preview_booth_template", {{"template", outside}, {"name", "Gala"}, {"date", "x"}});
  EXPECT_EQ(picture["error"]["code"], "invalid_input");
  EXPECT_EQ(picture["error"]["message"], "Choose images for a template with its “Choose…” buttons.");
  EXPECT_EQ(app.command("render_booth_template",
                        {{"templateId", "no-such"}, {"name", "Gala"}, {"date", "x"}})["error"]["message"],
            "unknown template “no-such”");
  // Neither the refusals nor the one successful render may have created the library folder.
  EXPECT_FALSE(fs::exists(app.home() / ".local/share/app.brimcott.framesift/booth-templates"));
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, IndonesianRefusals) {
  // The language comes from the environment of the started program, so this covers the messages as
  // the program itself words them.
  bfx_test::Headless app({}, {{"LC_ALL", "id_ID.UTF-8"}});
  const Json too_fine = app.command("preview_booth_template",
                                    {{"template", small_template(601, "#FFFFFF")}, {"name", "Gala"}, {"date", "x"}});
  EXPECT_EQ(too_fine["error"]["message"], "resolusi template harus 72–600 dpi");
  const Json logo = app.command(
      "preview_booth_template",
      {{"template", small_template(72, "#FFFFFF")}, {"name", "Gala"}, {"date", "x"}, {"logoPath", "/tmp/logo.png"}});
  EXPECT_EQ(logo["error"]["message"], "Pilih logo melalui “Pilih…” terlebih dahulu.");
  EXPECT_EQ(app.finish(), 0);
}

namespace tpl = bfx_core::booth::tpl;

// Fields other than the id and the element keep their defaults. Tests that need an opacity or a
// hidden layer set it on the result.
tpl::Layer layer_of(std::string id, tpl::Element element) {
  tpl::Layer l;
  l.id = std::move(id);
  l.element = std::move(element);
  return l;
}

// 254 dpi: ten pixels a millimetre; a small photo place in the top-left
// corner, so that the template validates.
tpl::Template sheet_of(float w_mm, float h_mm) {
  // A sheet of 40 × 40 mm becomes 400 × 400 px, and the corner place fills 0.05 × 400 = 20 px of
  // it. Tests that keep this place must sample outside those 20 px.
  tpl::Template t;
  t.id = "draft";
  t.name = "Draft";
  t.canvas = {w_mm, h_mm, 254};
  t.background = tpl::ColorBackground{"#FFFFFF", std::nullopt};
  tpl::PhotoSlot corner;
  corner.rect = {0, 0, 0.05f, 0.05f};
  corner.shot = 1;
  t.layers.push_back(layer_of("p0", corner));
  return t;
}

Json record_of(const tpl::Template& t) { return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value(); }

// A user template's folder in the home's library, holding solid RGBA pictures
// named as the library names them.
class LibraryFolder {
 public:
  // The folder is made at once, under the home the program runs on. The last part of the path is
  // the template's id, which the list shows with "custom-" in front.
  explicit LibraryFolder(const fs::path& home)
      : folder_(home / ".local/share/app.brimcott.framesift/booth-templates/0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36") {
    fs::create_directories(folder_);
  }
  // Returns the full path, ready to be put into a template. `hex` becomes the file name without
  // its ending.
  std::string picture(const std::string& hex, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
    png_image image{};
    // libpng's simplified interface refuses a structure without its version, and the fields not
    // set here must be zero.
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    const fs::path path = folder_ / (hex + ".png");
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
    return path.string();
  }

 private:
  fs::path folder_;
};

// An edge of 1800 is above the size of the sheets used here, so nothing is scaled down and reply
// pixels equal canvas pixels. Entries of `extra` add to the arguments or replace them. The whole
// reply is returned, so callers can check for success or for an error.
Json preview(bfx_test::Headless& app, const tpl::Template& t, Json extra = Json::object()) {
  Json args{{"template", record_of(t)}, {"name", "Gala"}, {"date", "2026-03-05"}, {"maxEdge", 1800}};
  for (auto& [key, value] : extra.items()) args[key] = value;
  return app.command("preview_booth_template", args);
}

TEST(BoothPreview, AnOpaqueFrameLiftsThePlaceItHides) {
  bfx_test::Headless app;
  LibraryFolder library(app.home());
  const std::string frame = library.picture("0123456789abcdef01234567", 40, 40, {20, 40, 60, 255});
  // At full opacity the frame hides the place, which is then reported and lifted. At 0.9 the place
  // shows through, so both lists stay empty.
  for (const float opacity : {1.0f, 0.9f}) {
    tpl::Template t = sheet_of(40, 40);
    // Without the corner place, "p1" is the only one the frame can hide, and the lists must name
    // just that one.
    t.layers.clear();
    tpl::PhotoSlot place;
    place.rect = {0.25f, 0.25f, 0.5f, 0.5f};
    place.shot = 1;
    t.layers.push_back(layer_of("p1", place));
    tpl::Layer over = layer_of("f", tpl::FrameItem{frame});
    over.opacity = opacity;
    // Later layers lie over earlier ones, so the frame has to be added after the place.
    t.layers.push_back(over);
    const Json reply = preview(app, t);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const bool opaque = opacity == 1.0f;
    EXPECT_EQ(reply["ok"]["covered"], opaque ? Json::array({1}) : Json::array()) << opacity;
    EXPECT_EQ(reply["ok"]["coveredLayers"], opaque ? Json::array({"p1"}) : Json::array()) << opacity;
    const RgbPicture p = picture_of(reply["ok"]);
    const auto head = bfx_core::booth::compose::placeholder(1);
    if (opaque) {
      // The lifted place shows over the frame: the placeholder's light corner, not the frame's blue.
      const std::uint8_t* corner = head.pixels.data();
      // The place starts at 0.25 × 400 = 100 px, so (105, 105) lies just inside its corner.
      expect_near(at(p, 105, 105), {corner[0], corner[1], corner[2]}, 12, "the lifted place");
    }
    // Beside the place, the frame over the white background.
    const auto over_white = [&](int c) { return static_cast<int>(std::lround(opacity * c + (1 - opacity) * 255)); };
    // At 0.9 the frame's red is about 0.9 × 20 + 0.1 × 255 = 43.5; at 1.0 it is plainly 20.
    expect_near(at(p, 20, 20), {over_white(20), over_white(40), over_white(60)}, 6, "the frame beside the place");
  }
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, ALogoIsContainedAndItsTextsShowWhenItIsHidden) {
  bfx_test::Headless app;
  LibraryFolder library(app.home());
  const std::string logo = library.picture("89abcdef0123456789abcdef", 20, 10, {220, 30, 30, 255});
  for (const bool hidden : {false, true}) {
    tpl::Template t = sheet_of(40, 40);
    tpl::LogoItem mark;
    mark.rect = {0.25f, 0.1f, 0.5f, 0.2f};  // 200 × 80 px at (100, 40)
    mark.image = logo;
    tpl::Layer l = layer_of("logo", mark);
    // The same template is drawn twice, and only this flag differs. The logo and the sponsor's
    // text must swap.
    l.hidden = hidden;
    t.layers.push_back(l);
    tpl::TextItem sponsor;
    sponsor.text = "SPONSOR";
    sponsor.rect = {0.1f, 0.6f, 0.8f, 0.3f};
    sponsor.size_mm = 8;
    sponsor.color = "#000000";
    sponsor.align = tpl::TextAlign::Center;
    sponsor.hide_with_logo = true;
    t.layers.push_back(layer_of("t", sponsor));
    const Json reply = preview(app, t);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const RgbPicture p = picture_of(reply["ok"]);
    if (!hidden) {
      // 2:1 in a 5:2 box: 160 × 80, centred, so 20 px of white at each end.
      for (const std::uint32_t x : {125u, 200u, 275u}) expect_near(at(p, x, 80), {220, 30, 30}, 10, "the logo");
      // The logo covers x from 120 to 280, so 105 and 295 fall into the empty ends of its box.
      for (const std::uint32_t x : {105u, 295u}) expect_near(at(p, x, 80), {255, 255, 255}, 10, "beside the logo");
    } else {
      expect_near(at(p, 200, 80), {255, 255, 255}, 6, "no logo");
    }
    // The text's box runs from (40, 240) to (360, 360). The darkest pixel in all of it tells
    // whether any letter was drawn, without relying on where one lies.
    int darkest = 255;
    for (std::uint32_t y = 240; y < 360; ++y) {
      for (std::uint32_t x = 40; x < 360; ++x) darkest = std::min(darkest, at(p, x, y)[0]);
    }
    if (hidden) {
      EXPECT_LT(darkest, 60) << "the sponsor's text shows once the logo is hidden";
    } else {
      EXPECT_GT(darkest, 240) << "the sponsor's text gives way to the logo";
    }
  }
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, AnEllipseMaskFollowsTheContainedImage) {
  bfx_test::Headless app;
  LibraryFolder library(app.home());
  const std::string picture = library.picture("fedcba9876543210fedcba98", 20, 10, {30, 60, 220, 255});
  tpl::Template t = sheet_of(40, 40);
  tpl::ImageItem image;
  image.rect = {0.25f, 0.25f, 0.5f, 0.5f};  // 200 × 200 px at (100, 100); the image is 200 × 100 at (100, 150)
  image.path = picture;
  image.fit = tpl::ImageFit::Contain;
  image.mask = tpl::PhotoMask::Ellipse;
  t.layers.push_back(layer_of("i", image));
  const Json reply = preview(app, t);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const RgbPicture p = picture_of(reply["ok"]);
  struct Case {
    std::uint32_t x, y;
    bool inside;
    const char* what;
  };
  // The ellipse has its centre at (200, 200) and half axes of 100 and 50. For (112, 158), 0.88² +
  // 0.84² = 1.48 is above 1, so it is outside. An ellipse over the whole box would have half axes
  // of 100 and 100 and give 0.95, which would show blue there.
  for (const Case& c : {Case{200, 200, true, "the centre"}, Case{110, 200, true, "near the left end"},
                        Case{290, 200, true, "near the right end"}, Case{200, 160, true, "near the top"},
                        Case{112, 158, false, "the image's corner"}, Case{200, 135, false, "above the image"},
                        Case{200, 265, false, "below the image"}}) {
    expect_near(at(p, c.x, c.y), c.inside ? std::array<int, 3>{30, 60, 220} : std::array<int, 3>{255, 255, 255}, 12,
                c.what);
  }
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, APlaceOfThePlaceholdersSizeShowsItUnscaled) {
  bfx_test::Headless app;
  tpl::Template t;
  t.id = "draft";
  t.name = "Draft";
  t.canvas = {81.28f, 54.18667f, 300};  // 960 × 640 px
  t.background = tpl::ColorBackground{"#000000", std::nullopt};
  tpl::PhotoSlot place;
  // The place fills a canvas of exactly the placeholder's size, so neither crop nor scaling
  // applies and the two pictures can be compared byte by byte.
  place.rect = {0, 0, 1, 1};
  place.shot = 1;
  t.layers.push_back(layer_of("p1", place));
  const Json reply = preview(app, t);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  ASSERT_EQ(reply["ok"]["width"], 960);
  ASSERT_EQ(reply["ok"]["height"], 640);
  const RgbPicture p = picture_of(reply["ok"]);
  const RgbPicture want = bfx_core::booth::compose::placeholder(1);
  // The sizes must agree before the loop, which reads both pictures with one index.
  ASSERT_EQ(p.pixels.size(), want.pixels.size());
  double sum = 0;
  int worst = 0;
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    const int d = std::abs(int{p.pixels[i]} - int{want.pixels[i]});
    sum += d;
    worst = std::max(worst, d);
  }
  // Quality 88 of a smooth picture with one hard silhouette edge.
  EXPECT_LT(sum / static_cast<double>(p.pixels.size()), 1.5);
  EXPECT_LT(worst, 40);
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, PresetsAndTheTemplateList) {
  bfx_test::Headless app;
  const Json presets = app.command("booth_presets");
  ASSERT_TRUE(presets.contains("ok")) << presets.dump();
  std::vector<std::string> ids;
  for (const Json& p : presets["ok"]) ids.push_back(p["id"]);
  // The order matters as well as the names: the lines below pick presets by index, 3 being
  // "4r-3up" and 0 "strip-3".
  EXPECT_EQ(ids, (std::vector<std::string>{"strip-3", "strip-4", "4r-single", "4r-3up", "4r-grid"}));
  // A preset read back is a template the editor can preview as it is.
  const Json drawn =
      app.command("preview_booth_template", {{"template", presets["ok"][3]}, {"name", "Gala"}, {"date", "2026-03-05"}});
  ASSERT_TRUE(drawn.contains("ok")) << drawn.dump();
  EXPECT_EQ(drawn["ok"]["width"], 480);

  const Json fresh = app.command("booth_templates");
  ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
  ASSERT_EQ(fresh["ok"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fresh["ok"][i]["template"], presets["ok"][i]);
    EXPECT_EQ(fresh["ok"][i]["builtin"], true);
    EXPECT_EQ(fresh["ok"][i]["usedBy"], Json::array());
  }
  EXPECT_EQ(fresh["ok"][3]["size"], "portrait4x6");
  EXPECT_EQ(fresh["ok"][0]["paper"], "strips2x6");

  // A user template on disk joins the list after the presets.
  LibraryFolder library(app.home());
  // 101.6 × 152.4 mm is 4 × 6 inches, which is why the list reports this template as
  // "portrait4x6".
  tpl::Template mine = sheet_of(101.6f, 152.4f);
  mine.name = "Mine";
  const fs::path folder =
      app.home() / ".local/share/app.brimcott.framesift/booth-templates" / "0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36";
  {
    // The inner block closes the stream, so the file is complete on disk before the program is
    // asked for the list.
    std::ofstream out(folder / "template.json");
    out << mine.to_text(tpl::Form::Pretty) << "\n";
  }
  // The program is still the one started above, so a new template shows up without a restart. Its
  // id comes from the folder: the file itself says "draft".
  const Json listed = app.command("booth_templates");
  ASSERT_EQ(listed["ok"].size(), 6u) << listed.dump();
  EXPECT_EQ(listed["ok"][5]["template"]["id"], "custom-0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36");
  EXPECT_EQ(listed["ok"][5]["template"]["name"], "Mine");
  EXPECT_EQ(listed["ok"][5]["builtin"], false);
  EXPECT_EQ(listed["ok"][5]["size"], "portrait4x6");
  EXPECT_TRUE(
      app.command("render_booth_template",
                  {{"templateId", "custom-0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36"}, {"name", "Gala"}, {"date", "x"}})
          .contains("ok"));
  EXPECT_EQ(app.finish(), 0);
}

// A logo the operator picked in this run is drawn, and after a restart a
// logo a stored event names still is; a file named by neither is refused.
TEST(BoothPreview, PickedAndStoredLogosAreTrusted) {
  // Declared before both runs, so the home with its stored event outlasts the first one and serves
  // the second.
  bfx_test::TempDir home;
  const fs::path outside = home.path() / "Pictures";
  fs::create_directories(outside);
  const auto write_logo = [&](const fs::path& path) {
    std::vector<std::uint8_t> pixels(20 * 10 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::array<std::uint8_t, 4>{30, 160, 40, 255}[i % 4];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 20;
    image.height = 10;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
  };
  const fs::path logo = outside / "logo.png", stranger = outside / "other.png";
  write_logo(logo);
  write_logo(stranger);
  tpl::Template t = sheet_of(40, 40);
  tpl::LogoItem mark;
  // The layer names no picture of its own, so what is drawn here comes from `logoPath`.
  mark.rect = {0.25f, 0.1f, 0.5f, 0.2f};
  t.layers.push_back(layer_of("logo", mark));
  const auto expect_drawn = [&](const Json& reply, const std::string& what) {
    ASSERT_TRUE(reply.contains("ok")) << what << ": " << reply.dump();
    const RgbPicture p = picture_of(reply["ok"]);
    expect_near(at(p, 200, 80), {30, 160, 40}, 10, what);
    expect_near(at(p, 105, 80), {255, 255, 255}, 10, what + ", contained in its box");
  };
  {
    bfx_test::Headless app(home.path());
    // The very same call is refused before the pick and accepted after it, so it is the pick that
    // makes the difference.
    EXPECT_EQ(preview(app, t, {{"logoPath", logo.string()}})["error"]["message"],
              "Choose the logo with “Choose…” first.");
    // Sets up the answer of the next file dialog, one dialog with one chosen path, and so has to
    // come before the pick command.
    ASSERT_TRUE(app.request({{"fileDialog", Json::array({Json::array({logo.string()})})}}).contains("ok"));
    const Json picked = app.command("pick_booth_logo");
    ASSERT_EQ(picked["ok"], logo.string()) << picked.dump();
    expect_drawn(preview(app, t, {{"logoPath", logo.string()}}), "the picked logo");
    Json settings = bfx_core::json::parse(R"({"logoPath":null})").value();
    settings["logoPath"] = logo.string();
    // Storing the event writes the logo's path into the home, where the second run can find it.
    const Json event =
        app.command("create_booth_event", {{"name", "Gala"}, {"date", "2026-03-05"}, {"settings", settings}});
    ASSERT_TRUE(event.contains("ok")) << event.dump();
    EXPECT_EQ(app.finish(), 0);
  }
  // Nothing is picked in this run, so only the stored event can vouch for the logo.
  bfx_test::Headless again(home.path());
  expect_drawn(preview(again, t, {{"logoPath", logo.string()}}), "the stored event's logo");
  // This file lies beside the accepted logo and has the same content. Its refusal shows that trust
  // goes to the single file and not to its folder.
  EXPECT_EQ(preview(again, t, {{"logoPath", stranger.string()}})["error"]["message"],
            "Choose the logo with “Choose…” first.");
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace booth_headless_test
