// The font commands through bfx-headless on a temporary home: importing
// Debian's fonts and broken files through the dialog, the index on disk, the
// guest screen's refusals, removal, an index of a newer version, and booth
// texts drawn with imported faces, also after a restart.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>
#include <hb.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/booth/template.hpp"
#include "core/hashing/hashing.hpp"
#include "core/imaging/decode.hpp"
#include "core/util/base64.hpp"

namespace fonts_headless_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
namespace tpl = bfx_core::booth::tpl;

// The test sources and the reference at once: copies of these go through the dialog, while
// FreeType and HarfBuzz read the originals for the expected figures. The two DejaVu files are
// fixed faces of weight 400 and 700; the two Inter files are variable, covering 100 to 900 upright
// and italic.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const fs::path kInterItalic = "/usr/share/fonts/truetype/inter-vf/Inter-italic.var.ttf";
const fs::path kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// An id names a family, not a file: the regular and the bold DejaVu file both come in under
// kDejaVuId. The tests compare these literally, so the ids must come out the same on any machine
// and in each run.
const std::string kDejaVuId = "user-dejavu-sans-c57f8e";
const std::string kInterId = "user-inter-2f3a85";
const std::string kNimbusId = "user-nimbus-sans-4372e1";

// Binary mode keeps the bytes as they are on disk, since the result is hashed and compared whole.
// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FreeType's reading of a face: its metrics and the union of its Unicode maps.
struct Reading {
  // In the font's own design units; the descender is normally negative, lying below the baseline.
  int ascender = 0, descender = 0, units_per_em = 0;
  // Lower-case hex code points and ranges in ascending order, joined by single spaces, as in
  // "20-7e a0".
  std::string coverage;
};
// Gives the import test figures that don't come from the program itself. It uses EXPECT rather
// than ASSERT because a function that returns a value cannot hold gtest's fatal assertions.
Reading freetype_reading(const fs::path& path) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0);
  Reading r;
  r.units_per_em = face->units_per_EM;
  // Null when the font has no OS/2 table, hence the guard below. FreeType owns the table, so the
  // values are copied into the Reading before the face is released.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  // Bit 7 of fsSelection is USE_TYPO_METRICS: the font asks for its typographic ascender and
  // descender. Without the bit, or without the table, the hhea figures count.
  const bool typo = os2 && (os2->fsSelection & (1 << 7));
  r.ascender = typo ? os2->sTypoAscender : hhea->Ascender;
  r.descender = typo ? os2->sTypoDescender : hhea->Descender;
  // A set, because several maps of one font list the same characters, and because the folding into
  // ranges below needs ascending order without duplicates.
  std::set<FT_ULong> points;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    // Platform 0 is Unicode; platform 3 is Windows, with encoding 1 for the basic plane and 10 for
    // full Unicode. Other maps, such as Mac Roman, number characters differently and would put
    // false points into the union.
    const bool unicode = map->platform_id == 0 || (map->platform_id == 3 && map->encoding_id == 1) ||
                         (map->platform_id == 3 && map->encoding_id == 10);
    if (!unicode) continue;
    FT_Set_Charmap(face, map);
    FT_UInt glyph = 0;
    // FreeType reports the end of a map by setting the glyph index to 0, also at once for an empty
    // map. The loop therefore tests the glyph and not the character code.
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
      points.insert(c);
  }
  // Inclusive pairs of first and last code point.
  std::vector<std::pair<FT_ULong, FT_ULong>> ranges;
  // A point right after the last range extends it, and one further on opens a new range: 41, 42,
  // 43, 61 become 41-43 and 61-61.
  for (FT_ULong c : points) {
    if (!ranges.empty() && ranges.back().second + 1 == c)
      ranges.back().second = c;
    else
      ranges.emplace_back(c, c);
  }
  for (const auto& [lo, hi] : ranges) {
    if (!r.coverage.empty()) r.coverage += ' ';
    // A range of one point is written as that point alone, so the example above reads "41-43 61".
    r.coverage += lo == hi ? fmt::format("{:x}", lo) : fmt::format("{:x}-{:x}", lo, hi);
  }
  // The face goes before its library, since closing the library also destroys the faces still open
  // in it.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return r;
}

// Where HarfBuzz puts the ink of `text` in a face, at the weight given for a
// variable face, in millimetres for a text of `size_mm` scaled the way booth
// texts are: the size spans the ascender to the descender.
double ink_width_mm(const fs::path& file, std::optional<float> weight, const std::string& text, double ascender,
                    double descender, double size_mm) {
  // Blob, face, font and buffer are reference counted, and a face holds its blob as a font holds
  // its face. The four destroy calls at the end give up this function's own references.
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const int upem = static_cast<int>(hb_face_get_upem(face));
  // With the scale set to units per em, HarfBuzz reports positions in font units, the same units
  // as the ascender and descender that divide them at the end.
  hb_font_set_scale(font, upem, upem);
  // A fixed face gets nullopt and keeps its one design; a variable face would otherwise be
  // measured at its default weight.
  if (weight) {
    const hb_variation_t wght{HB_TAG('w', 'g', 'h', 't'), *weight};
    hb_font_set_variations(font, &wght, 1);
  }
  hb_buffer_t* buffer = hb_buffer_create();
  // The first -1 says the text ends at its NUL, the second that it is added up to that end.
  hb_buffer_add_utf8(buffer, text.c_str(), -1, 0, -1);
  // Shaping needs a direction and a script; they are derived here from the characters themselves.
  hb_buffer_guess_segment_properties(buffer);
  // No feature list means the default features, so the font's kerning counts in the width.
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  // Start values beyond any real glyph, so the first inked glyph replaces both. The text must hold
  // at least one such glyph, or the difference at the end means nothing.
  double pen = 0, lo = 1e9, hi = -1e9;
  for (unsigned i = 0; i < n; ++i) {
    hb_glyph_extents_t e;
    // Glyphs without ink, such as a space, move the pen but don't widen the measured span.
    if (hb_font_get_glyph_extents(font, info[i].codepoint, &e) && e.width != 0) {
      lo = std::min(lo, pen + pos[i].x_offset + e.x_bearing);
      hi = std::max(hi, pen + pos[i].x_offset + e.x_bearing + e.width);
    }
    // The pen moves after the glyph is measured, as the offsets and bearings count from the
    // position before the advance.
    pen += pos[i].x_advance;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  // The descender is negative, so the subtraction gives the full height. With 1900 and -500, ink
  // 5000 units wide at 12 mm comes to 5000 × 12 / 2400 = 25 mm.
  return (hi - lo) * size_mm / (ascender - descender);
}

// One program on one temporary home per test. The helpers queue dialog answers, send commands,
// unwrap the replies and look into the data folder behind the program's back.
struct Fonts : ::testing::Test {
  // Declared before the program, so it exists when the program starts and outlasts it when the
  // fixture is torn down.
  bfx_test::TempDir home;
  // Optional so that a test can start the program anew on the same home: finish() ends the run,
  // then emplace() begins another with the files left behind.
  std::optional<bfx_test::Headless> app{std::in_place, home.path()};
  // Lies inside the home, so a walk over the home also meets the copies and broken files put here.
  fs::path work = home.path() / "work";

  // Finds the folder by the catalog in it, so it works once the program has created its database.
  // Without one the test is marked failed and the path is empty.
  fs::path data_dir() {
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (entry.path().filename() == "catalog.db") return entry.path().parent_path();
    }
    ADD_FAILURE() << "no data folder";
    return {};
  }
  // Copies under a name of the test's choosing, which lets it vary the extension's case. An
  // existing copy is replaced, so a name can be used again.
  fs::path copy(const fs::path& from, const std::string& name) {
    fs::create_directories(work);
    fs::copy_file(from, work / name, fs::copy_options::overwrite_existing);
    return work / name;
  }
  // The bytes may contain zeros, as the string carries its length. The unnamed stream closes at
  // the end of its statement, so the file is complete before the path is returned.
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::create_directories(work);
    std::ofstream(work / name, std::ios::binary) << bytes;
    return work / name;
  }
  // Unwraps a successful reply. A refusal fails the test but lets it run on with a null value; the
  // reply is cut to 400 characters, since one that carries an image would flood the output.
  Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 400);
    return reply.contains("ok") ? reply["ok"] : Json();
  }
  // The language stays set for the commands that follow, so tests that change it and then expect
  // English set it back.
  void language(const std::string& code) { ok(app->command("set_ui_language", {{"language", code}})); }
  // Takes one answer per dialog, used in order: a list of paths, or null for a dialog the operator
  // cancels.
  void answer(const Json& answers) { ok(app->request({{"fileDialog", answers}})); }
  // A set of bare names, so comparisons don't depend on the order in which the directory is read.
  std::set<std::string> stored() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(data_dir() / "fonts")) out.insert(e.path().filename().string());
    return out;
  }

  // A 60 × 20 mm page at 300 dpi with one black text on white.
  Json page(const std::string& font, std::uint16_t weight, bool italic = false) {
    tpl::Template t;
    t.id = "draft";
    t.name = "Draft";
    t.canvas = {60, 20, 300};
    t.background = tpl::ColorBackground{"#ffffff", std::nullopt};
    tpl::TextItem text;
    text.text = "Wgh";
    // Fractions of the page. The text box ends at 0.02 + 0.85 = 0.87 of the width, short of the
    // photo place at 0.9, so the two can be told apart by column.
    text.rect = {0.02f, 0.05f, 0.85f, 0.9f};
    text.font = font;
    text.weight = weight;
    text.italic = italic;
    // The same 12 mm is passed to ink_width_mm, or the measured and computed widths could not
    // agree.
    text.size_mm = 12;
    text.color = "#000000";
    tpl::Layer layer;
    layer.id = "t1";
    layer.element = text;
    t.layers.push_back(layer);
    // A page holds at least one photo place: a small one in a corner.
    tpl::PhotoSlot place;
    place.rect = {0.9f, 0.8f, 0.08f, 0.15f};
    place.shot = 1;
    tpl::Layer photo;
    photo.id = "p1";
    photo.element = place;
    t.layers.push_back(photo);
    // The template's own text form is parsed back, so the command receives the JSON that the
    // template code itself writes.
    return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value();
  }
  // The drawn ink's width in millimetres: the dark columns left of the photo place.
  double drawn_ink_mm(const std::vector<std::uint8_t>& pixels) {
    // Matches the maxEdge of 600 asked for in drawn(): a 60 × 20 mm page becomes 600 × 200 pixels
    // of three bytes, one pixel per 0.1 mm.
    const std::size_t width = 600, height = pixels.size() / 3 / width;
    // Reversed start values: if no dark pixel turns up, first stays greater than last and the
    // width is reported as 0.
    std::size_t first = width, last = 0;
    // Stops at column 528, between the end of the text box at 522 and the photo place at 540.
    for (std::size_t x = 0; x < width * 88 / 100; ++x) {
      for (std::size_t y = 0; y < height; ++y) {
        // One channel is enough for black on white, and the middle threshold ignores the faint
        // noise JPEG leaves around edges.
        if (pixels[(y * width + x) * 3] < 128) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    // Both end columns count, hence the + 1: columns 20 to 299 are 280 pixels, or 28 mm.
    return first > last ? 0 : static_cast<double>(last - first + 1) * 60.0 / width;
  }
  // The drawn page's pixels.
  std::vector<std::uint8_t> drawn(const std::string& font, std::uint16_t weight, bool italic = false) {
    const Json reply =
        ok(app->command("preview_booth_template",
                        {{"template", page(font, weight, italic)}, {"name", ""}, {"date", ""}, {"maxEdge", 600}}));
    const std::string url = reply["dataUrl"];
    // The prefix is cut by its length without being compared; a reply of another image type would
    // fail in the decoding that follows.
    auto bytes =
        bfx_core::util::base64_decode(std::string_view(url).substr(std::string("data:image/jpeg;base64,").size()));
    EXPECT_TRUE(bytes);
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(*bytes, 0xFFFFFFFFu);
    EXPECT_TRUE(decoded);
    return decoded ? decoded->picture.pixels : std::vector<std::uint8_t>{};
  }
};

// Three imports answer from one queue: the same eleven files in English, again in Indonesian, then
// a cancelled dialog. After that come the refusals to the guest screen and the removals, each
// checked against the families and files the first import produced.
TEST_F(Fonts, ImportThroughTheDialog) {
  EXPECT_EQ(ok(app->command("list_user_fonts")), Json::array());
  // The first copy has its extension in upper case; it must be accepted, and its stored file still
  // ends in .ttf.
  const std::vector<fs::path> good = {copy(kDejaVu, "DejaVuSans.TTF"), copy(kDejaVuBold, "DejaVuSans-Bold.ttf"),
                                      copy(kInter, "Inter-roman.var.ttf"), copy(kInterItalic, "Inter-italic.var.ttf"),
                                      copy(kNimbus, "NimbusSans-Regular.otf")};
  std::string big = read_text(kDejaVu);
  // One byte more than 20 × 1024 × 1024 = 20,971,520. The start is still a valid font, so size is
  // the sole ground for refusal.
  big.resize(20'971'521, '\0');
  fs::create_directories(work / "folder.ttf");
  std::string no_outlines = read_text(kDejaVu);
  // The first "glyf" in the file is the tag in the table directory, so the outline table becomes
  // "glyx": the font still opens, but its outlines cannot be found.
  no_outlines[no_outlines.find("glyf") + 3] = 'x';
  // In the order of the messages expected below. The .woff file holds a sound TrueType font, so
  // its extension alone is at fault. The collection is a bare header whose zeros would end a plain
  // C string early, hence the explicit length of 12.
  const std::vector<fs::path> bad = {file("big.ttf", big),
                                     work / "folder.ttf",
                                     file("set.ttf", std::string("ttcf\0\1\0\0\0\0\0\0", 12)),
                                     file("words.ttf", "just some words, not a font"),
                                     file("x.woff", read_text(kDejaVu)),
                                     file("hollow.ttf", no_outlines)};
  Json paths = Json::array();
  for (const auto& p : good) paths.push_back(p.string());
  for (const auto& p : bad) paths.push_back(p.string());
  answer(Json::array({paths, paths, nullptr}));

  const Json imported = ok(app->command("import_user_fonts"));
  // Five files were accepted, yet each family is reported once, although DejaVu Sans and Inter
  // brought two files each.
  EXPECT_EQ(imported["added"], Json::array({kDejaVuId, kInterId, kNimbusId}));
  const Json& families = imported["families"];
  ASSERT_EQ(families.size(), 3u);
  EXPECT_EQ(families[0]["id"], kDejaVuId);
  EXPECT_EQ(families[0]["name"], "DejaVu Sans");
  EXPECT_EQ(families[1]["id"], kInterId);
  EXPECT_EQ(families[1]["name"], "Inter");
  EXPECT_EQ(families[2]["id"], kNimbusId);
  EXPECT_EQ(families[2]["name"], "Nimbus Sans");
  // A fixed face has a range of one weight, its low and high ends equal; a variable face states
  // both ends of its axis.
  EXPECT_EQ(families[0]["faces"][0]["weights"], Json::array({400, 400}));
  EXPECT_EQ(families[0]["faces"][1]["weights"], Json::array({700, 700}));
  ASSERT_EQ(families[1]["faces"].size(), 2u);
  EXPECT_EQ(families[1]["faces"][0]["weights"], Json::array({100, 900}));
  EXPECT_EQ(families[1]["faces"][0]["italic"], false);
  EXPECT_EQ(families[1]["faces"][1]["weights"], Json::array({100, 900}));
  EXPECT_EQ(families[1]["faces"][1]["italic"], true);

  // The pointers lead into the first reply, which stays alive and unchanged through the loop.
  const std::vector<std::pair<const Json*, fs::path>> faces = {{&families[0]["faces"][0], kDejaVu},
                                                               {&families[0]["faces"][1], kDejaVuBold},
                                                               {&families[1]["faces"][0], kInter},
                                                               {&families[1]["faces"][1], kInterItalic},
                                                               {&families[2]["faces"][0], kNimbus}};
  // The index itself plus one file per accepted face, six names in the end.
  std::set<std::string> files = {"fonts.json"};
  for (const auto& [face, source] : faces) {
    const Reading r = freetype_reading(source);
    EXPECT_EQ((*face)["ascender"], r.ascender) << source;
    EXPECT_EQ((*face)["descender"], r.descender) << source;
    EXPECT_EQ((*face)["unitsPerEm"], r.units_per_em) << source;
    EXPECT_EQ((*face)["coverage"], r.coverage) << source;
    const std::string bytes = read_text(source);
    // A stored file is named after its content: the first 24 characters of the hash plus the
    // extension. Importing the same bytes again thus leads to the same name and adds no second
    // copy.
    const std::string hash =
        bfx_core::hashing::content_hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ((*face)["file"], hash.substr(0, 24) + (source.extension() == ".otf" ? ".otf" : ".ttf"));
    files.insert((*face)["file"]);
  }
  // An exact match, so the refused files left nothing behind, not even a partial copy.
  EXPECT_EQ(stored(), files);
  const std::string index = read_text(data_dir() / "fonts" / "fonts.json");
  // The index is compared byte for byte: a version, the families just as the command returned
  // them, two-space indentation and a final newline.
  const Json whole{{"version", 1}, {"families", families}};
  EXPECT_EQ(index, whole.dump(2) + "\n");

  const std::vector<std::string> english = {
      "big.ttf is not a font file of at most 20 MB.",
      "folder.ttf is not a font file of at most 20 MB.",
      "set.ttf is a font collection (.ttc); import its fonts as separate .ttf or .otf files.",
      "words.ttf is not a font Movra can read.",
      "x.woff is not a font file (.ttf or .otf).",
      "hollow.ttf: this font has no outlines Movra can draw (colour emoji and bitmap fonts are not supported).",
  };
  ASSERT_EQ(imported["failed"].size(), english.size());
  for (std::size_t i = 0; i < english.size(); ++i) {
    EXPECT_EQ(imported["failed"][i]["file"], bad[i].filename().string());
    EXPECT_EQ(imported["failed"][i]["message"], english[i]);
  }

  language("id");
  // The second answer offers the same files once more. The refusals now come in Indonesian, and
  // the good fonts leave the list of families as it was.
  const Json again = ok(app->command("import_user_fonts"));
  const std::vector<std::string> indonesian = {
      "big.ttf bukan berkas font berukuran paling banyak 20 MB.",
      "folder.ttf bukan berkas font berukuran paling banyak 20 MB.",
      "set.ttf adalah koleksi font (.ttc); impor font-fontnya sebagai berkas .ttf atau .otf terpisah.",
      "words.ttf bukan font yang dapat dibaca Movra.",
      "x.woff bukan berkas font (.ttf atau .otf).",
      "hollow.ttf: font ini tidak memiliki garis bentuk yang dapat digambar Movra (font emoji berwarna dan bitmap "
      "tidak didukung).",
  };
  ASSERT_EQ(again["failed"].size(), indonesian.size());
  for (std::size_t i = 0; i < indonesian.size(); ++i) EXPECT_EQ(again["failed"][i]["message"], indonesian[i]);
  EXPECT_EQ(again["families"], families);
  EXPECT_EQ(ok(app->command("import_user_fonts")), Json(nullptr));  // cancelled
  language("en");

  const auto dialogs = app->dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0]["kind"], "openFiles");
  EXPECT_EQ(dialogs[0]["title"], "Import fonts (.ttf, .otf)");
  EXPECT_EQ(dialogs[0]["filters"],
            Json::array({Json{{"name", "Fonts (.ttf, .otf)"}, {"extensions", {"ttf", "TTF", "otf", "OTF"}}}}));
  EXPECT_EQ(dialogs[1]["title"], "Impor font (.ttf, .otf)");
  EXPECT_EQ(dialogs[1]["filters"][0]["name"], "Font (.ttf, .otf)");

  // The guest screen changes nothing, in either language.
  for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "Only the operator panel can do this."}, {"id", "Hanya panel operator yang dapat melakukan ini."}}) {
    language(code);
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, Json>>{{"list_user_fonts", Json::object()},
                                                   {"remove_user_font", Json{{"id", kDejaVuId}}},
                                                   {"import_user_fonts", Json::object()}}) {
      // The third argument names the window the command comes from. The message is looked for
      // anywhere in the reply, so the check doesn't depend on the form of the refusal.
      const Json reply = app->command(command, args, "booth");
      EXPECT_FALSE(reply.contains("ok")) << command;
      EXPECT_NE(reply.dump().find(text), std::string::npos) << reply.dump();
    }
  }
  language("en");
  // The refused removal named DejaVu Sans, which must still be listed.
  EXPECT_EQ(ok(app->command("list_user_fonts")), families);

  // Removing an unknown id changes nothing; DejaVu Sans takes its two files.
  EXPECT_EQ(ok(app->command("remove_user_font", {{"id", "user-none-000000"}})), families);
  EXPECT_EQ(stored(), files);
  const Json left = ok(app->command("remove_user_font", {{"id", kDejaVuId}}));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["id"], kInterId);
  // The names come from the list taken before the removal, as the reply to it no longer contains
  // this family.
  files.erase(families[0]["faces"][0]["file"]);
  files.erase(families[0]["faces"][1]["file"]);
  EXPECT_EQ(stored(), files);
  EXPECT_EQ(app->finish(), 0);
}

// Puts two unusable indexes in place, one of a newer version and one with an incomplete family.
// The commands must answer with an error in the operator's language, and the newer index must stay
// untouched.
TEST_F(Fonts, AnIndexThatCannotBeUsed) {
  EXPECT_EQ(ok(app->command("list_user_fonts")), Json::array());
  ASSERT_FALSE(data_dir().empty());
  const fs::path folder = data_dir() / "fonts";
  fs::create_directories(folder);
  // The import test shows the program writing version 1, so 2 stands for a later one.
  std::ofstream(folder / "fonts.json") << R"({"version":2,"families":[]})";
  const fs::path dejavu = copy(kDejaVu, "DejaVuSans.ttf");
  // One valid font per language, ready in case an import opens its dialog, so a refusal cannot be
  // put down to a missing answer.
  answer(Json::array({Json::array({dejavu.string()}), Json::array({dejavu.string()})}));
  for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "The imported fonts were saved by a newer version of Movra. Update Movra to use them."},
           {"id", "Font yang diimpor disimpan oleh versi Movra yang lebih baru. Perbarui Movra untuk memakainya."}}) {
    language(code);
    for (const char* command : {"list_user_fonts", "import_user_fonts"}) {
      const Json reply = app->command(command);
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      EXPECT_EQ(reply["error"]["code"], "internal");
      EXPECT_EQ(reply["error"]["message"], text);
    }
  }
  language("en");
  // No copy of the offered font was stored, and the index still has its exact bytes: the newer
  // version's list was neither emptied nor rewritten.
  EXPECT_EQ(stored(), std::set<std::string>{"fonts.json"});
  EXPECT_EQ(read_text(folder / "fonts.json"), R"({"version":2,"families":[]})");

  // The version is right this time but the family has nothing besides its id, which leads to the
  // other message. The stream replaces the earlier content.
  std::ofstream(folder / "fonts.json") << R"({"version":1,"families":[{"id":"x"}]})";
  const Json reply = app->command("list_user_fonts");
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["error"]["code"], "internal");
  const std::string message = reply["error"]["message"];
  // The start and the end are fixed, while the detail in the brackets is left open.
  EXPECT_TRUE(message.starts_with("The list of imported fonts cannot be read (")) << message;
  EXPECT_TRUE(message.ends_with(").")) << message;
  EXPECT_EQ(app->finish(), 0);
}

// Compares whole previews pixel by pixel, which works because the same page and font draw the same
// image. The test goes from no import, through import and removal, to a restart and finally to
// stored files that have vanished.
TEST_F(Fonts, BoothTextsDrawWithImportedFaces) {
  const auto dm_sans_700 = drawn("dm-sans", 700);
  const auto unknown = drawn("user-dejavu-sans-c57f8e", 700);
  EXPECT_EQ(unknown, dm_sans_700);  // not imported yet: the default font
  const fs::path inter = copy(kInter, "Inter-roman.var.ttf");
  answer(Json::array({Json::array(
      {copy(kDejaVu, "DejaVuSans.ttf").string(), copy(kDejaVuBold, "DejaVuSans-Bold.ttf").string(), inter.string()})}));
  const Json families = ok(app->command("import_user_fonts"))["families"];

  const auto bold = drawn(kDejaVuId, 700);
  const auto regular = drawn(kDejaVuId, 400);
  EXPECT_NE(bold, dm_sans_700);
  EXPECT_NE(bold, regular);
  EXPECT_EQ(drawn(kDejaVuId, 650), bold);  // the nearest face above 600 is the bold one
  // Inter has one variable file, so 650 must differ from both neighbours; a weight rounded to a
  // full hundred would equal one of them.
  const auto inter_650 = drawn(kInterId, 650);
  EXPECT_NE(inter_650, drawn(kInterId, 600));
  EXPECT_NE(inter_650, drawn(kInterId, 700));
  EXPECT_NE(inter_650, drawn("dm-sans", 650));

  // The ink lies where HarfBuzz puts it in the chosen face: 2.5 px of this
  // 600 px preview are 0.25 mm of the page.
  const double px = 60.0 / 600;
  // The second face is the bold one. Its metrics come from the import's reply, which the import
  // test compares with FreeType's.
  const Json& bold_face = families[0]["faces"][1];
  const double bold_mm =
      ink_width_mm(kDejaVuBold, std::nullopt, "Wgh", bold_face["ascender"], bold_face["descender"], 12);
  EXPECT_NEAR(drawn_ink_mm(bold), bold_mm, 2.5 * px);
  const Json& inter_face = families[1]["faces"][0];
  const double inter_mm = ink_width_mm(kInter, 650.0f, "Wgh", inter_face["ascender"], inter_face["descender"], 12);
  EXPECT_NEAR(drawn_ink_mm(inter_650), inter_mm, 2.5 * px);
  // The figures tell the faces and weights apart.
  EXPECT_GT(std::abs(ink_width_mm(kInter, 900.0f, "Wgh", inter_face["ascender"], inter_face["descender"], 12) -
                     ink_width_mm(kInter, 100.0f, "Wgh", inter_face["ascender"], inter_face["descender"], 12)),
            5 * px);

  // Removal takes effect in the running program: the very next drawing falls back to the default
  // font.
  ok(app->command("remove_user_font", {{"id", kDejaVuId}}));
  EXPECT_EQ(drawn(kDejaVuId, 700), dm_sans_700);
  EXPECT_EQ(app->finish(), 0);

  // A new start registers the library on its own thread, with no command.
  app.emplace(home.path());
  std::vector<std::uint8_t> after;
  // Until the library is registered, Inter's text may come out in the default font, so the page is
  // drawn again until it matches, up to 100 times with 20 ms between.
  for (int i = 0; i < 100; ++i) {
    after = drawn(kInterId, 650);
    if (after == inter_650) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(after, inter_650);
  EXPECT_EQ(app->finish(), 0);

  // With Inter's copy gone, its texts draw in the default font, and say so once.
  for (const auto& e : fs::directory_iterator(data_dir() / "fonts")) {
    // The index stays and still lists Inter, so the next start finds entries whose files are
    // missing.
    if (e.path().extension() == ".ttf") fs::remove(e.path());
  }
  app.emplace(home.path());
  const auto dm_sans_650 = drawn("dm-sans", 650);
  std::vector<std::uint8_t> gone;
  for (int i = 0; i < 100; ++i) {
    gone = drawn(kInterId, 650);
    // The pixels cannot show when loading is over, since the default font is drawn before and
    // after it. The logged message is the sign to wait for.
    if (app->stderr_text().find("an imported font cannot be read") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Another drawing after the message, which would add a second one if it were logged for each
  // text.
  gone = drawn(kInterId, 650);
  EXPECT_EQ(gone, dm_sans_650);
  EXPECT_EQ(app->finish(), 0);
  // Said once: at most once in each file that holds the log, and somewhere.
  std::size_t said = 0;
  for (const auto& e : fs::recursive_directory_iterator(home.path())) {
    // Databases and fonts are left out; what remains includes the program's log, wherever in the
    // home it is kept.
    if (!e.is_regular_file() || e.path().extension() == ".db" || e.path().extension() == ".ttf") continue;
    const std::string text = read_text(e.path());
    std::size_t here = 0;
    // Counts by searching on from one character past the last match.
    for (std::size_t at = 0; (at = text.find("an imported font cannot be read; its texts draw in the default font",
                                             at)) != std::string::npos;
         ++at)
      ++here;
    // The limit holds per file, because the same line may be kept in more than one place.
    EXPECT_LE(here, 1u) << e.path();
    said += here;
  }
  EXPECT_GE(said, 1u);
}

}  // namespace fonts_headless_test
