// The template preview commands through bfx-headless on a temporary home: a
// preset rendered at the requested edges, an unsaved template painted as it
// stands, and the refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/headless_driver.hpp"
#include "core/booth/template.hpp"
#include "core/imaging/decode.hpp"
#include "core/util/base64.hpp"

namespace booth_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using bfx_core::imaging::RgbPicture;

// The JPEG of a reply's data URL, decoded.
RgbPicture picture_of(const Json& reply) {
  const std::string url = reply["dataUrl"];
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const auto bytes = bfx_core::util::base64_decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(*bytes, 0xFFFFFFFFu);
  EXPECT_TRUE(decoded);
  return std::move(decoded->picture);
}

std::array<int, 3> at(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* d = p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
  return {d[0], d[1], d[2]};
}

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
  t.canvas = {20, 20, dpi};
  t.background = tpl::ColorBackground{background, std::nullopt};
  tpl::PhotoSlot place;
  place.rect = {0.6f, 0.6f, 0.3f, 0.3f};
  place.shot = 1;
  tpl::Layer layer;
  layer.id = "p1";
  layer.element = place;
  t.layers.push_back(layer);
  return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value();
}

TEST(BoothPreview, PresetAtTheRequestedEdges) {
  bfx_test::Headless app;
  struct Case {
    Json edge;
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{nullptr, 480, 720}, Case{1800, 1200, 1800}, Case{0, 80, 120}, Case{119, 80, 120},
                        Case{4000, 1200, 1800}}) {
    Json args{{"templateId", "4r-3up"}, {"name", " Gala "}, {"date", "2026-03-05"}};
    if (!c.edge.is_null()) args["maxEdge"] = c.edge;
    const Json reply = app.command("render_booth_template", args);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["width"], c.w);
    EXPECT_EQ(reply["ok"]["height"], c.h);
    EXPECT_EQ(reply["ok"]["covered"], Json::array());
    EXPECT_EQ(reply["ok"]["coveredLayers"], Json::array());
    const RgbPicture p = picture_of(reply["ok"]);
    EXPECT_EQ(p.width, c.w);
    expect_near(at(p, 1, 1), {0xF4, 0xEF, 0xE6}, 4, "background");
  }
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, UnsavedTemplate) {
  bfx_test::Headless app;
  const Json reply = app.command("preview_booth_template",
                                 {{"template", small_template(72, "#00000080")}, {"name", "Gala"}, {"date", "x"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["width"], 57);
  EXPECT_EQ(reply["ok"]["height"], 57);
  const RgbPicture p = picture_of(reply["ok"]);
  expect_near(at(p, 5, 5), {0, 0, 0}, 4, "black, its alpha ignored");
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, Refusals) {
  bfx_test::Headless app;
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
  EXPECT_FALSE(fs::exists(app.home() / ".local/share/app.brimcott.framesift/booth-templates"));
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothPreview, IndonesianRefusals) {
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

}  // namespace booth_headless_test
