#include "core/booth/compose/text.hpp"

#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include <fstream>

#include "core/booth/fonts/fonts.hpp"
#include "core/i18n.hpp"
#include "core/tests/fifo.hpp"
#include "core/tests/temp_dir.hpp"

namespace text_test {

using namespace bfx_core::booth::compose;
namespace fonts = bfx_core::booth::fonts;
namespace tpl = bfx_core::booth::tpl;
namespace i18n = bfx_core::i18n;

tpl::TextItem item(std::string font = "dm-sans") {
  tpl::TextItem t;
  t.font = std::move(font);
  t.weight = 500;
  t.size_mm = 10;
  t.color = "#000000";
  return t;
}

TEST(Fonts, TableMatchesTheFiles) {
  std::size_t faces = 0;
  for (const fonts::Family& fam : fonts::families()) {
    for (const fonts::Face& f : fam.faces) {
      ++faces;
      hb_font_t* font = fonts::shaper({&f, nullptr, f.weight});
      ASSERT_NE(font, nullptr) << f.file;
      hb_position_t asc = 0, desc = 0;
      ASSERT_TRUE(hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc)) << f.file;
      ASSERT_TRUE(hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc)) << f.file;
      EXPECT_EQ(asc, f.ascender) << f.file;
      EXPECT_EQ(desc, f.descender) << f.file;
    }
  }
  EXPECT_EQ(faces, 79u);
  EXPECT_EQ(fonts::families().size(), 17u);
}

TEST(Fonts, FaceChoice) {
  struct Case {
    std::string id;
    std::uint16_t weight;
    bool italic;
    std::string_view file;
  };
  const Case cases[] = {
      {"poppins", 550, false, "poppins/600SemiBold/Poppins_600SemiBold.ttf"},
      {"poppins", 350, false, "poppins/400Regular/Poppins_400Regular.ttf"},
      {"poppins", 900, false, "poppins/800ExtraBold/Poppins_800ExtraBold.ttf"},
      {"poppins", 450, false, "poppins/500Medium/Poppins_500Medium.ttf"},
      {"poppins", 600, true, "poppins/700Bold_Italic/Poppins_700Bold_Italic.ttf"},
      {"poppins", 300, true, "poppins/400Regular_Italic/Poppins_400Regular_Italic.ttf"},
      {"montserrat", 650, false, "montserrat/700Bold/Montserrat_700Bold.ttf"},
      {"montserrat", 1000, false, "montserrat/900Black/Montserrat_900Black.ttf"},
      {"bebas-neue", 400, true, "bebas-neue/400Regular/BebasNeue_400Regular.ttf"},
      {"Lora", 400, false, "dm-sans/500Medium/DMSans_500Medium.ttf"},
      {"lora", 400, false, "lora/400Regular/Lora_400Regular.ttf"},
      {"no-such-font", 700, true, "dm-sans/500Medium/DMSans_500Medium.ttf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fonts::choose(c.id, c.weight, c.italic).face->file, c.file) << c.id << " " << c.weight;
  }
}

TEST(Text, Clusters) {
  // Two glyphs of one cluster, then single ones; bytes run to the next value.
  EXPECT_EQ(text::clusters_of({0, 0, 2, 5}, 7), (std::vector<text::Cluster>{{0, 2, 0, 2}, {2, 3, 2, 5}, {3, 4, 5, 7}}));
  // Right to left: values fall along the glyph order.
  EXPECT_EQ(text::clusters_of({4, 2, 0}, 6), (std::vector<text::Cluster>{{0, 1, 4, 6}, {1, 2, 2, 4}, {2, 3, 0, 2}}));
  tpl::TextItem t = item("lora");
  EXPECT_EQ(text::cluster_count(t, "fi"), 1u);  // Lora's fi ligature
  t.tracking = 0.1f;
  EXPECT_EQ(text::cluster_count(t, "fi"), 2u);
}

TEST(Text, UpperCase) { EXPECT_EQ(text::upper("Gala – 5 März straße"), "GALA – 5 MÄRZ STRASSE"); }

TEST(Text, PlainLayoutMatchesTheShaper) {
  // DM Sans Medium at 100 px from descender to ascender line: the advance
  // is 755.53 px and the ink spans 747.2 px of it (HarfBuzz's own layout).
  const tpl::TextItem t = item();
  const auto layout = text::lay_out("Gala – 5 March 2026", t, 0, 0, 5000, 200, 100);
  ASSERT_TRUE(layout.glyphs);
  const auto b = layout.glyphs->bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->width(), 747.2, 1);
  EXPECT_FALSE(layout.highlight);
}

// A sign the text's face lacks is drawn from a fallback face at the text's
// em size; one no face has keeps its place and draws nothing.
TEST(Text, FallbackFacesDrawWhatTheFaceLacks) {
  const tpl::TextItem t = item();
  ASSERT_FALSE(fonts::fallbacks().empty()) << "DejaVu Sans (fonts-dejavu-core) is installed";
  const fonts::Shaper dm_sans(fonts::choose("dm-sans", 500, false));
  EXPECT_FALSE(fonts::has_glyph(dm_sans, U'\u2665'));
  EXPECT_TRUE(fonts::drawable(dm_sans, U'\u2665'));
  EXPECT_FALSE(fonts::drawable(dm_sans, U'\u0378'));  // unassigned
  EXPECT_FALSE(fonts::drawable(dm_sans, U'\uE000'));  // private use

  const auto heart = text::lay_out("\u2665", t, 0, 0, 5000, 200, 100);
  ASSERT_TRUE(heart.glyphs);
  const auto hb = heart.glyphs->bounds();
  ASSERT_TRUE(hb);
  // DejaVu's heart is about 0.6 em wide; the em here is 100 px times the
  // em's share of DM Sans's ascender-to-descender height.
  EXPECT_GT(hb->width(), 40);
  EXPECT_LT(hb->width(), 100);
  EXPECT_GT(hb->height(), 40);

  // The heart sits between the names, in every way of laying out a text.
  tpl::TextItem arranged = t;
  arranged.justify = true;
  for (const tpl::TextItem& how : {t, arranged}) {
    const auto with = text::lay_out("ANNA \u2665 BEN", how, 0, 0, 5000, 200, 100);
    const auto anna = text::lay_out("ANNA", how, 0, 0, 5000, 200, 100);
    ASSERT_TRUE(with.glyphs && anna.glyphs);
    const auto wb = with.glyphs->bounds(), ab = anna.glyphs->bounds();
    ASSERT_TRUE(wb && ab);
    EXPECT_GT(wb->width(), ab->width() + hb->width() + 150);
    const auto lost = text::lay_out("ANNA \u0378 BEN", how, 0, 0, 5000, 200, 100);
    ASSERT_TRUE(lost.glyphs);
    EXPECT_LT(lost.glyphs->bounds()->width(), wb->width());
  }
  // A line the face covers whole is laid out as it always was.
  EXPECT_EQ(text::cluster_count(t, "ANNA \u2665 BEN"), 10u);
}

TEST(Text, ShrinksToFit) {
  tpl::TextItem t = item();
  t.valign = tpl::TextVAlign::Top;
  // One line taller than the box keeps its size; two lines shrink to it.
  const auto one = text::lay_out("Hello", t, 0, 0, 2000, 20, 100);
  const auto two = text::lay_out("Hello\nHello", t, 0, 0, 2000, 20, 100);
  ASSERT_TRUE(one.glyphs && two.glyphs);
  EXPECT_GT(one.glyphs->bounds()->height(), 50);  // the cap height of 100 px type
  EXPECT_LE(two.glyphs->bounds()->bottom, 20.5f);
  // A line wider than the box shrinks to its width.
  const auto wide = text::lay_out("Hello world", t, 10, 0, 100, 200, 100);
  EXPECT_LE(wide.glyphs->bounds()->right, 110.5f);
  EXPECT_GE(wide.glyphs->bounds()->left, 10.f);
}

TEST(Text, PlainAndArrangedAgreeOnFlatText) {
  tpl::TextItem t = item();
  t.align = tpl::TextAlign::Center;
  const auto plain = text::lay_out("Gala night\nsecond", t, 5, 7, 400, 300, 50);
  t.highlight = tpl::TextHighlight{"#FFFF00", 0, 0};
  const auto arranged = text::lay_out("Gala night\nsecond", t, 5, 7, 400, 300, 50);
  ASSERT_TRUE(plain.glyphs && arranged.glyphs);
  ASSERT_EQ(plain.glyphs->points.size(), arranged.glyphs->points.size());
  for (std::size_t i = 0; i < plain.glyphs->points.size(); ++i) {
    ASSERT_NEAR(plain.glyphs->points[i], arranged.glyphs->points[i], 1e-3) << i;
  }
  // One box per non-empty line: two closed rectangles.
  ASSERT_TRUE(arranged.highlight);
  std::size_t closes = 0;
  for (auto v : arranged.highlight->verbs) closes += v == Path::Verb::Close;
  EXPECT_EQ(closes, 2u);
}

TEST(Text, JustifiedLinesSpanTheBox) {
  tpl::TextItem t = item();
  t.justify = true;
  t.valign = tpl::TextVAlign::Top;
  const auto layout = text::lay_out("a b c\nlast line", t, 0, 0, 1000, 400, 50);
  ASSERT_TRUE(layout.glyphs);
  // The first line reaches the right edge; the last stays natural.
  float first_right = 0, last_right = 0;
  for (std::size_t i = 0; i + 1 < layout.glyphs->points.size(); i += 2) {
    const float x = layout.glyphs->points[i], y = layout.glyphs->points[i + 1];
    if (y < 60) first_right = std::max(first_right, x);
    if (y > 80) last_right = std::max(last_right, x);
  }
  EXPECT_GT(first_right, 990);
  EXPECT_LT(last_right, 400);
}

TEST(Text, CurvedTextStaysInItsBox) {
  tpl::TextItem t = item();
  t.curve = 50;
  const auto over = text::lay_out("Happy birthday", t, 100, 100, 300, 300, 40);
  ASSERT_TRUE(over.glyphs);
  const auto b = *over.glyphs->bounds();
  EXPECT_GE(b.left, 99.f);
  EXPECT_LE(b.right, 401.f);
  EXPECT_GE(b.top, 99.f);
  EXPECT_LE(b.bottom, 401.f);
  t.curve = 0;
  t.highlight = tpl::TextHighlight{"#FFFF00", 1, 1};
  t.curve = -50;
  const auto under = text::lay_out("Happy birthday", t, 100, 100, 300, 300, 40);
  ASSERT_TRUE(under.glyphs && under.highlight);
}

}  // namespace text_test

namespace text_test {

std::shared_ptr<fonts::UserFaceData> dejavu_face(const std::filesystem::path& path) {
  auto face = std::make_shared<fonts::UserFaceData>();
  face->file = path.filename().string();
  face->weight_min = face->weight_max = 400;
  face->ascender = 1901;
  face->descender = -483;
  face->units_per_em = 2048;
  face->path = path;
  return face;
}

TEST(Fonts, ImportedFamilies) {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(std::filesystem::exists(dejavu)) << "fonts-dejavu-core (scripts/install-deps.sh)";
  bfx_test::TempDir dir;
  std::filesystem::copy_file(dejavu, dir / "gone.ttf");
  fonts::install_user_fonts({
      {"user-dejavu", "DejaVu Sans", {dejavu_face(dejavu)}},
      {"lora", "Not Lora", {dejavu_face(dejavu)}},
      {"user-gone", "Gone", {dejavu_face(dir / "gone.ttf")}},
      {"user-empty", "Empty", {}},
  });
  std::filesystem::remove(dir / "gone.ttf");
  const fonts::FaceRef user = fonts::choose("user-dejavu", 700, false);
  ASSERT_TRUE(user.user);
  EXPECT_EQ(user.weight, 400);
  // Built-in ids win over an imported family of the same id.
  EXPECT_EQ(fonts::choose("lora", 400, false).face->file, "lora/400Regular/Lora_400Regular.ttf");
  // A file deleted after registration, or a family without faces: DM Sans.
  EXPECT_EQ(fonts::choose("user-gone", 400, false).face->file, "dm-sans/500Medium/DMSans_500Medium.ttf");
  EXPECT_EQ(fonts::choose("user-empty", 400, false).face->file, "dm-sans/500Medium/DMSans_500Medium.ttf");
  // Layout uses the imported face and its metrics: DejaVu's "W" is wider
  // than DM Sans's at the same size.
  tpl::TextItem t = item("user-dejavu");
  const auto imported = text::lay_out("WWWW", t, 0, 0, 5000, 200, 100);
  const auto fallback = text::lay_out("WWWW", item("no-such"), 0, 0, 5000, 200, 100);
  ASSERT_TRUE(imported.glyphs && fallback.glyphs);
  EXPECT_NE(imported.glyphs->bounds()->width(), fallback.glyphs->bounds()->width());
  fonts::install_user_fonts({});
  EXPECT_EQ(fonts::choose("user-dejavu", 400, false).face->file, "dm-sans/500Medium/DMSans_500Medium.ttf");
}

TEST(Fonts, AnImportedFileThatIsNoFileDrawsInTheDefaultAtOnce) {
  bfx_test::TempDir dir;
  const std::filesystem::path fifo = dir / "fifo.ttf";
  bfx_test::make_fifo(fifo);
  // The FIFO first: a reader that waits on it is let go, so this fails
  // rather than hangs; the device link after it would fill memory.
  const auto from_fifo = bfx_test::without_waiting(fifo, [&] { return dejavu_face(fifo)->bytes(); });
  ASSERT_TRUE(from_fifo.has_value()) << "reading the font waited on a FIFO";
  EXPECT_FALSE(*from_fifo);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.ttf");
  EXPECT_FALSE(dejavu_face(dir / "zero.ttf")->bytes());
  // Too large for a font: refused without being read whole.
  {
    std::ofstream big(dir / "big.ttf", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(fonts::kMaxUserFontBytes));
    big.put('x');
  }
  EXPECT_FALSE(dejavu_face(dir / "big.ttf")->bytes());
  fonts::install_user_fonts({{"user-fifo", "Fifo", {dejavu_face(fifo)}}});
  EXPECT_EQ(fonts::choose("user-fifo", 400, false).face->file, "dm-sans/500Medium/DMSans_500Medium.ttf");
  fonts::install_user_fonts({});
}

}  // namespace text_test
