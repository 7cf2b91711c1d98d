// The user font library over made-up fonts and the Debian font packages: the
// import rules one by one, the index on disk, removal, registration and
// changes made by several threads at once.
#include "core/booth/user_fonts/user_fonts.hpp"

#include <gtest/gtest.h>
#include <hb.h>

#include <fstream>
#include <thread>

#include "core/booth/fonts/fonts.hpp"
#include "core/booth/user_fonts/tests/font_builder.hpp"
#include "core/i18n.hpp"
#include "core/tests/processes.hpp"
#include "core/tests/temp_dir.hpp"

namespace user_fonts_test {

namespace fs = std::filesystem;
namespace uf = bfx_core::booth::user_fonts;
using namespace font_builder;

// The tests read these fonts from the fixed paths where the Debian packages put them. Without a
// package the tests that use it fail, since read_bytes gives an empty vector for a file it cannot
// open.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const fs::path kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of its statement, so the file is complete when
// its path is returned and can be imported in the same expression. A file already there under that
// name is replaced.
fs::path put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return folder / name;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps the cmap in an sfnt that holds nothing else. read_face would refuse such a file for its
// lack of head, hhea and maxp, but coverage reads the cmap alone, so calling it directly tests the
// subtable readers by themselves.
std::string coverage_of(const Bytes& cmap_table) {
  const Bytes file = sfnt({{"cmap", cmap_table}});
  // The blob is read-only and points into file without a copy, so file has to outlive both the
  // blob and the face.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file.data()), static_cast<unsigned>(file.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  std::string out = uf::coverage(face);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

TEST(UserFontNames, FileNamesOfTheLibrary) {
  const std::string hex24 = "0123456789abcdef01234567";
  // A good name has 24 lower-case hex digits, a dot and ttf or otf, 28 characters in all. The name
  // with an underscore has the right length, so it takes the test for the dot at position 24 to
  // refuse it.
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {hex24 + ".ttf", true},
           {hex24 + ".otf", true},
           {hex24 + ".TTF", false},
           {"0123456789ABCDEF01234567.ttf", false},
           {hex24 + ".woff", false},
           {hex24.substr(1) + ".ttf", false},
           {hex24 + "0.ttf", false},
           {hex24 + "_ttf", false},
           {"fonts.json", false},
           {"", false},
       }) {
    EXPECT_EQ(uf::is_font_file_name(name), ok) << name;
  }
}

TEST(UserFontNames, CleanNames) {
  // Two bytes but one character. Seventy of them are 140 bytes and have to come back as sixty, 120
  // bytes, so a limit counted in bytes would fail here.
  const std::string e_acute = "\xC3\xA9";
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += e_acute;
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += e_acute;
  // The literal with Nim is split because the b of bus, written right after the escape for 7F,
  // would be read as one more hex digit. In the last case the sixtieth character is the space,
  // which the cut keeps and the second trim removes, leaving 59 letters.
  for (const auto& [raw, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"  Inter  ", "Inter"},
           {"\x01Nim\x7F"
            "bus\xC2\x85 Sans\t",
            "Nimbus Sans"},
           {"\xE3\x80\x80Wide\xE3\x80\x80", "Wide"},  // ideographic space is white space
           {"   ", std::nullopt},
           {"\x01\x02", std::nullopt},
           {"", std::nullopt},
           {seventy, sixty},
           {std::string(59, 'a') + " bcd", std::string(59, 'a')},
       }) {
    EXPECT_EQ(uf::clean_name(raw), want) << raw;
  }
}

TEST(UserFontNames, Ids) {
  // Case and outer spaces change neither slug nor hash, so the three spellings share an id. The
  // hashes are spelled out because ids are stored in the index and import finds a family by
  // computing its id again.
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"DejaVu Sans", "user-dejavu-sans-c57f8e"},
           {"dejavu sans", "user-dejavu-sans-c57f8e"},
           {" DEJAVU SANS ", "user-dejavu-sans-c57f8e"},
           {"Inter", "user-inter-2f3a85"},
           {"Nimbus Sans", "user-nimbus-sans-4372e1"},
       }) {
    EXPECT_EQ(uf::font_id(name), want) << name;
  }
  // Cuts off "user-" in front, 5 characters, and the dash with the 6 hash digits at the end, 7
  // more: 12 in all.
  auto slug = [](const std::string& name) {
    const std::string id = uf::font_id(name);
    return id.substr(5, id.size() - 12);
  };
  EXPECT_EQ(slug("DejaVu-Sans"), "dejavu-sans");
  // Both names give the slug dejavu-sans; the hash of the whole name keeps their ids apart.
  EXPECT_NE(uf::font_id("DejaVu-Sans"), uf::font_id("DejaVu Sans"));
  EXPECT_NE(uf::font_id("DejaVuSans"), uf::font_id("DejaVu Sans"));
  // Each character outside the ASCII letters and digits counts as a dash and a run of dashes
  // shrinks to one, so this is -n-code- before its ends are trimmed.
  EXPECT_EQ(slug("--Ünï code--"), "n-code");
  EXPECT_EQ(slug("日本語"), "font");
  EXPECT_EQ(slug("!!!"), "font");
  EXPECT_EQ(slug("a---b"), "a-b");
  EXPECT_EQ(slug(std::string(40, 'a')), std::string(27, 'a'));
  // The slug is first 26 letters, a dash and a b. The cut to 27 leaves the dash last, and the
  // second trim takes it away.
  EXPECT_EQ(slug(std::string(26, 'a') + " b"), std::string(26, 'a'));
  // Full Unicode lower-casing: the hash of "Ä" is the hash of "ä".
  EXPECT_EQ(uf::font_id("\xC3\x84rger"), uf::font_id("\xC3\xA4rger"));
}

TEST(UserFontCoverage, SubtablesAndFormats) {
  // want is the text that coverage returns: lower-case hex ranges in rising order, parted by
  // spaces, a single code point without a dash.
  struct Case {
    const char* what;
    Bytes cmap;
    std::string want;
  };
  // With a delta of 0x10000 - 0x42, the code point 0x42 adds up to 0x10000, which is glyph 0 in 16
  // bits, so the range splits into 41 and 43. In the glyph array case the middle entry is 0, so 62
  // is left out. The format 12 group that starts at glyph 0xFFF0 has 16 ids left up to 0xFFFF, so
  // 100 to 10f remain of it.
  const std::vector<Case> cases = {
      {"two ranges", cmap({{3, 1, format4({{0x20, 0x7E, 1}, {0xA0, 0xFF, 1}})}}), "20-7e a0-ff"},
      {"one code point", cmap({{3, 1, format4({{0x41, 0x41, 5}})}}), "41"},
      {"a delta that maps one code point to glyph 0",
       cmap({{3, 1, format4({{0x41, 0x43, static_cast<std::uint16_t>(0x10000 - 0x42)}})}}), "41 43"},
      {"overlapping segments out of order", cmap({{3, 1, format4({{0x50, 0x60, 1}, {0x40, 0x55, 1}})}}), "40-60"},
      {"a segment through the glyph array", cmap({{3, 1, format4({{0x61, 0x63, 0, {5, 0, 7}}})}}), "61 63"},
      {"a backwards segment adds nothing", cmap({{3, 1, format4({{0x50, 0x40, 1}, {0x30, 0x31, 1}})}}), "30-31"},
      {"format 12 starting at glyph 0", cmap({{3, 10, format12({{0x1F600, 0x1F602, 0}})}}), "1f601-1f602"},
      {"format 12 stops at glyph 0xFFFF", cmap({{3, 10, format12({{0x100, 0x200, 0xFFF0}})}}), "100-10f"},
      {"format 12 past the last code point",
       cmap({{0, 4, format12({{0x110000, 0x110005, 1}, {0x10FFF0, 0x120000, 1}})}}), "10fff0-10ffff"},
      {"format 13", cmap({{3, 10, format12({{0x30, 0x39, 3}, {0x40, 0x45, 0}}, 13)}}), "30-39"},
      {"format 4 under encoding 10 is not Unicode", cmap({{3, 10, format4({{0x20, 0x7E, 1}})}}), ""},
      {"a Macintosh subtable is not Unicode", cmap({{1, 0, format0({{0x41, 1}})}}), ""},
      {"format 0 of platform 0", cmap({{0, 3, format0({{0x41, 1}, {0x42, 2}, {0x44, 0}})}}), "41-42"},
      {"format 6", cmap({{3, 1, format6(0x100, {1, 2, 0, 4})}}), "100-101 103"},
      {"subtables merged", cmap({{3, 1, format4({{0x20, 0x30, 1}})}, {3, 10, format12({{0x31, 0x40, 9}})}}), "20-40"},
      {"no cmap records", cmap({}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(coverage_of(c.cmap), c.want) << c.what;

  // A subtable cut short or pointing past the table gives what it can, never more.
  Bytes cut = cmap({{3, 1, format4({{0x20, 0x7E, 1}})}});
  // The six bytes cut off take the segment's range offset with them, and format4 stops at a
  // segment whose four values cannot all be read, so nothing is added.
  cut.resize(cut.size() - 6);
  EXPECT_EQ(coverage_of(cut), "");
  Bytes far = cmap({{3, 1, format4({{0x20, 0x7E, 1}})}});
  // Byte 8 is the top byte of the first record's subtable offset: 4 bytes of header, 2 of platform
  // and 2 of encoding come before it. The offset then lies far past the table and the subtable
  // reads as empty.
  far[8] = 0x7F;
  EXPECT_EQ(coverage_of(far), "");
}

// Gives each test a library in a temporary directory of its own. dir has to stay the first member:
// members are built in order of declaration, folder and sources take their paths from dir, and
// fonts takes folder. The library folder is not created here, so a test can meet a library that
// does not exist yet.
struct Library : ::testing::Test {
  bfx_test::TempDir dir;
  fs::path folder = dir.path() / "fonts";
  fs::path sources = dir.path() / "in";
  uf::UserFonts fonts{folder};

  // Writes a built font among the sources, outside the library folder, so stored does not count
  // it.
  fs::path made(const std::string& name, const Options& o) { return put(sources, name, font(o)); }
  // The names in the library folder, sorted because a directory is listed in no fixed order. A
  // folder not yet created counts as empty.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Library, RefusalsAndTheirTexts) {
  // The refusals are compared word for word, so the language is fixed for this thread.
  bfx_core::i18n::ThreadLanguage english(bfx_core::i18n::Lang::English);
  Bytes big = read_bytes(kDejaVu);
  // One byte above the limit. Zeros behind the tables do not bother the checks of the content, so
  // the size alone gets this file refused.
  big.resize(uf::kMaxFontBytes + 1, 0);
  // A directory named like a font passes the extension check and has to be stopped by the check
  // for a regular file.
  fs::create_directories(sources / "folder.ttf");
  Options no_outlines;
  no_outlines.outlines = "";
  Options small_em, huge_em, flat, no_glyphs;
  // The accepted em runs from 16 to 16384, so 15 and 16385 are the nearest values outside.
  small_em.upem = 15;
  huge_em.upem = 16385;
  // The ascender has to lie above the descender; two zeros are equal and so refused.
  flat.ascender = flat.descender = 0;
  no_glyphs.glyphs = 0;
  Bytes renamed = read_bytes(kDejaVu);
  {
    // The table directory names the outlines "glyx" instead of "glyf".
    const std::string bytes(renamed.begin(), renamed.end());
    const std::size_t at = bytes.find("glyf");
    // Makes sure the match is the tag in the table directory, 12 bytes of header and 16 for each
    // of up to 30 records, and not the same letters in the table data. A search that found nothing
    // fails here too, since npos is larger.
    ASSERT_LT(at, 12 + 16 * 30u);
    // is_sfnt does not ask for glyf, so the altered font gets as far as the outline check and its
    // own message.
    renamed[at + 3] = 'x';
  }
  // Twelve bytes are the least for which read_face reports a collection; a shorter file with this
  // tag is called unreadable.
  Bytes collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0};
  const std::string text = "this is not a font at all, just words in a file";
  struct Case {
    fs::path path;
    std::string want;
  };
  // import checks the name first, then the kind and size of the file, then the content. The first
  // four cases hold a good font, so the name alone is at fault; ".ttf" counts as a name without an
  // extension. Cases 0 and 6 are used again by index below, so a new case belongs at the end.
  const std::vector<Case> cases = {
      {put(sources, "x.woff", read_bytes(kDejaVu)), "x.woff is not a font file (.ttf or .otf)."},
      {put(sources, "x.ttc", read_bytes(kDejaVu)), "x.ttc is not a font file (.ttf or .otf)."},
      {put(sources, "noextension", read_bytes(kDejaVu)), "noextension is not a font file (.ttf or .otf)."},
      {put(sources, ".ttf", read_bytes(kDejaVu)), ".ttf is not a font file (.ttf or .otf)."},
      {put(sources, "big.ttf", big), "big.ttf is not a font file of at most 20 MB."},
      {sources / "folder.ttf", "folder.ttf is not a font file of at most 20 MB."},
      {put(sources, "c.ttf", collection),
       "c.ttf is a font collection (.ttc); import its fonts as separate .ttf or .otf files."},
      {put(sources, "words.ttf", Bytes(text.begin(), text.end())), "words.ttf is not a font Movra can read."},
      {made("em15.ttf", small_em), "em15.ttf is not a font Movra can read."},
      {made("em16385.ttf", huge_em), "em16385.ttf is not a font Movra can read."},
      {made("flat.ttf", flat), "flat.ttf is not a font Movra can read."},
      {made("empty.ttf", no_glyphs), "empty.ttf is not a font Movra can read."},
      {made("bitmap.ttf", no_outlines),
       "bitmap.ttf: this font has no outlines Movra can draw (colour emoji and bitmap fonts are not supported)."},
      {put(sources, "renamed.ttf", renamed),
       "renamed.ttf: this font has no outlines Movra can draw (colour emoji and bitmap fonts are not supported)."},
  };
  for (const Case& c : cases) {
    auto got = fonts.import(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().user_message(), c.want);
    EXPECT_TRUE(got.error().is(bfx_core::ErrorKind::InvalidInput)) << c.path;
  }
  // Each refusal comes before the copy and the index are written, so the library holds nothing.
  EXPECT_EQ(stored(), std::vector<std::string>{});

  auto missing = fonts.import(sources / "missing.ttf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(bfx_core::ErrorKind::Io));
  // The length is passed because a string built from the literal alone would end at the NUL after
  // the first letter.
  auto nul = fonts.import(fs::path(std::string("a\0b.ttf", 7)));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is(bfx_core::ErrorKind::Io));

  bfx_core::i18n::ThreadLanguage indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(fonts.import(cases[0].path).error().user_message(), "x.woff bukan berkas font (.ttf atau .otf).");
  EXPECT_EQ(fonts.import(cases[6].path).error().user_message(),
            "c.ttf adalah koleksi font (.ttc); impor font-fontnya sebagai berkas .ttf atau .otf terpisah.");
}

TEST_F(Library, WhatAFaceRecords) {
  // Each case is a change to the builder's default font and the facts expected of it; the defaults
  // here are those of an upright face of weight 400.
  struct Case {
    std::string what;
    Options o;
    std::string file = "face.ttf";
    std::string family;
    std::array<std::uint16_t, 2> weights{400, 400};
    bool italic = false;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, auto change, std::string family, std::array<std::uint16_t, 2> w = {400, 400},
                 bool italic = false, std::string file = "face.ttf") {
    Options o;
    // The number of the case goes in as salt, so that two cases with the same options still have
    // different bytes.
    o.salt = static_cast<std::uint32_t>(cases.size());
    change(o);
    cases.push_back({std::move(what), o, std::move(file), std::move(family), w, italic});
  };
  add(
      "the family name", [](Options&) {}, "Test Sans");
  add(
      "typographic family first",
      [](Options& o) {
        // Added behind the default names, so a reader that took the first family name it met would
        // answer Test Sans.
        o.names.push_back({3, 1, 0x0409, 16, u"Typo"});
      },
      "Typo");
  add(
      "US English first",
      [](Options& o) {
        // The German name comes first in the table, so going by table order would give Deutsch.
        o.names = {{3, 1, 0x0407, 1, u"Deutsch"}, {3, 1, 0x0409, 1, u"English"}};
      },
      "English");
  add(
      "other languages next",
      [](Options& o) {
        o.names = {{3, 1, 0x0407, 1, u"Deutsch"}};
      },
      "Deutsch");
  add(
      "controls only are skipped",
      [](Options& o) {
        // The name with id 16 holds a control and a space and cleans to nothing; the search goes
        // on to the id 1 name of platform 0.
        o.names = {{3, 1, 0x0409, 16, u"\x01 "}, {0, 3, 0, 1, u"Uni"}};
      },
      "Uni");
  add(
      "Macintosh names are not read",
      [](Options& o) {
        // Records of platform 1 are passed over, which leaves the stem of the file name.
        o.names = {{1, 0, 0, 1, u"Mac"}};
      },
      "my stem", {400, 400}, false, "my stem.ttf");
  add(
      "no names: the stem", [](Options& o) { o.names = {}; }, "stem", {400, 400}, false, "stem.TTF");
  add(
      "no names, a blank stem", [](Options& o) { o.names = {}; }, "Font", {400, 400}, false, "   .ttf");
  add(
      "a surrogate pair",
      [](Options& o) {
        // U+1F600 is stored as the two units D83D and DE00 and has to come back as one character
        // of four UTF-8 bytes.
        o.names = {{3, 1, 0x0409, 1, u"A\U0001F600"}};
      },
      "A\xF0\x9F\x98\x80");
  // Axis limits are 16.16 fixed point, so a weight is shifted up by 16 bits.
  add("a weight axis", [](Options& o) { o.wght = {{100 << 16, 900 << 16}}; }, "Test Sans", {100, 900});
  // Weights from an axis are held to 1 to 1000, whereas the weight class in the cases below is
  // held to 100 to 900.
  add("an axis past the range", [](Options& o) { o.wght = {{0, 1200 << 16}}; }, "Test Sans", {1, 1000});
  add("an axis rounded half away from zero",
      [](Options& o) {
        // 300.5 rounds to 301. The limits are also given the wrong way round, and the smaller has
        // to come first in the result.
        o.wght = {{(300 << 16) + 0x8000, 250 << 16}};
      },
      "Test Sans", {250, 301});
  add("a heavy weight class", [](Options& o) { o.weight_class = 950; }, "Test Sans", {900, 900});
  add("a light weight class", [](Options& o) { o.weight_class = 50; }, "Test Sans", {100, 100});
  add("no OS/2", [](Options& o) { o.weight_class.reset(); }, "Test Sans", {400, 400});
  add(
      "the italic bit", [](Options& o) { o.fs_selection = 1; }, "Test Sans", {400, 400}, true);
  // The selection bits sit at bytes 62 and 63, so a table of 62 bytes ends just before them and
  // the bit does not count.
  add(
      "the italic bit of a short OS/2", [](Options& o) { o.fs_selection = 1, o.os2_size = 62; }, "Test Sans",
      {400, 400}, false);
  add(
      "a slanted post", [](Options& o) { o.italic_angle = -12 << 16; }, "Test Sans", {400, 400}, true);
  add(
      "an upright post", [](Options& o) { o.italic_angle = 0; }, "Test Sans", {400, 400}, false);
  add(
      "the smallest em", [](Options& o) { o.upem = 16; }, "Test Sans");
  add(
      "CFF outlines", [](Options& o) { o.outlines = "CFF "; }, "Test Sans", {400, 400}, false, "face.otf");
  for (const Case& c : cases) {
    const Bytes bytes = font(c.o);
    // read_face works on bytes alone, so no file is written here; the caller passes the name for
    // messages and the stem for the fallback name.
    auto facts = uf::read_face(bytes, c.file, fs::path(c.file).stem().string());
    ASSERT_TRUE(facts) << c.what << ": " << facts.error().to_string();
    EXPECT_EQ(facts->family, c.family) << c.what;
    EXPECT_EQ(facts->face.weights, c.weights) << c.what;
    EXPECT_EQ(facts->face.italic, c.italic) << c.what;
    EXPECT_EQ(facts->face.coverage, "20-7e") << c.what;
  }
  // Through the whole import: the stored name and its extension.
  auto family = fonts.import(put(sources, "stem.TTF", font(cases[6].o)));
  // Case 6 is the font without names, so the stem of the source decides the family name.
  ASSERT_TRUE(family) << family.error().to_string();
  EXPECT_EQ(family->name, "stem");
  ASSERT_EQ(family->faces.size(), 1u);
  // The source ended in .TTF; the copy gets the lower-case extension that is_font_file_name
  // requires.
  EXPECT_TRUE(family->faces[0].file.ends_with(".ttf"));
  EXPECT_TRUE(uf::is_font_file_name(family->faces[0].file));
  EXPECT_EQ(family->faces[0].ascender, 800);
  EXPECT_EQ(family->faces[0].descender, -200);
  EXPECT_EQ(family->faces[0].units_per_em, 1000);
}

TEST_F(Library, DebianFacesAndTheIndex) {
  EXPECT_EQ(*fonts.list(), std::vector<uf::UserFamily>{});
  // A file of exactly kMaxFontBytes is still accepted; the refusal test uses one byte more.
  Bytes largest = read_bytes(kDejaVuBold);
  largest.resize(uf::kMaxFontBytes, 0);  // padding after the tables is allowed
  // DejaVu Sans comes twice with the same bytes under different paths, and one more font follows
  // the bad file, which must not end the import.
  auto result = fonts.import_files({put(sources, "DejaVuSans.TTF", read_bytes(kDejaVu)), kInter,
                                    put(sources, "DejaVuSans-Bold.ttf", largest), kNimbus,
                                    put(sources, "bad.ttf", Bytes(100, 7)), kDejaVu});
  ASSERT_TRUE(result) << result.error().to_string();
  // Each id appears once, in the order of first success, though three of the sources belong to
  // DejaVu Sans.
  EXPECT_EQ(result->added,
            (std::vector<std::string>{"user-dejavu-sans-c57f8e", "user-inter-2f3a85", "user-nimbus-sans-4372e1"}));
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].file, "bad.ttf");
  ASSERT_EQ(result->families.size(), 3u);
  const uf::UserFamily& dejavu = result->families[0];
  EXPECT_EQ(dejavu.name, "DejaVu Sans");
  ASSERT_EQ(dejavu.faces.size(), 2u);
  // Faces are sorted by slant and then weight, so regular comes before bold.
  EXPECT_EQ(dejavu.faces[0].weights, (std::array<std::uint16_t, 2>{400, 400}));
  EXPECT_EQ(dejavu.faces[1].weights, (std::array<std::uint16_t, 2>{700, 700}));
  EXPECT_EQ(result->families[1].faces[0].weights, (std::array<std::uint16_t, 2>{100, 900}));
  EXPECT_EQ(result->families[2].name, "Nimbus Sans");
  EXPECT_TRUE(result->families[2].faces[0].file.ends_with(".otf"));
  EXPECT_EQ(*fonts.list(), result->families);
  // Importing DejaVu Sans twice stored it once.
  EXPECT_EQ(stored().size(), 5u);

  // Pins the layout on disk: two-space indents, the version first and a newline at the end.
  const std::string index = text_of(folder / "fonts.json");
  EXPECT_TRUE(index.starts_with("{\n  \"version\": 1,\n  \"families\": [\n    {\n      \"id\": ")) << index;
  EXPECT_TRUE(index.ends_with("}\n"));
  EXPECT_NE(index.find("\"weights\": [\n            400,\n            400\n          ],"), std::string::npos);

  // Registered: the layout finds the faces in the library folder.
  const auto chosen = bfx_core::booth::fonts::choose("user-dejavu-sans-c57f8e", 700, false);
  // import_files registers the library before it returns, which import alone does not do.
  ASSERT_TRUE(chosen.user);
  EXPECT_EQ(chosen.user->path, folder / dejavu.faces[1].file);

  // Removal deletes that family's copies and no other file.
  ASSERT_TRUE(fonts.remove("user-unknown-000000"));
  // Removing an id that is not in the index succeeds and changes nothing.
  EXPECT_EQ(fonts.list()->size(), 3u);
  ASSERT_TRUE(fonts.remove(dejavu.id));
  const auto left = stored();
  // The Inter copy, the Nimbus Sans copy and fonts.json remain.
  EXPECT_EQ(left.size(), 3u);
  for (const auto& f : dejavu.faces) EXPECT_EQ(std::count(left.begin(), left.end(), f.file), 0);
  ASSERT_TRUE(fonts.register_fonts());
  // remove changes the folder and the index; the layout lets go of the family when the library is
  // registered again.
  EXPECT_FALSE(bfx_core::booth::fonts::choose("user-dejavu-sans-c57f8e", 700, false).user);
}

TEST_F(Library, RegisteringSweepsImportsAKillStopped) {
  fs::create_directories(folder);
  // The name of a temporary carries the id of the process that writes it. An ended process can no
  // longer finish its file, so this one has to go.
  const fs::path killed = folder / (".Poppins.ttf." + std::to_string(bfx_test::ended_pid()) + "-3.bfx-part");
  // The test's own process is alive, so a file under its id may still be in use and has to stay.
  const fs::path running = folder / (".Inter.ttf." + std::to_string(::getpid()) + "-4.bfx-part");
  std::ofstream(killed) << "half a font";
  std::ofstream(running) << "half a font";
  ASSERT_TRUE(fonts.register_fonts());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running));
}

TEST_F(Library, ANewVersionOfAFaceReplacesTheOld) {
  Options first, second;
  // The salt changes the bytes but not the family, weight or slant, so the second font takes the
  // place of the first under another hash.
  second.salt = 1;
  auto a = fonts.import(made("a.ttf", first));
  ASSERT_TRUE(a);
  auto b = fonts.import(made("b.ttf", second));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->faces.size(), 1u);
  EXPECT_NE(a->faces[0].file, b->faces[0].file);
  // The first copy is gone. A hex name sorts before fonts.json because its second character is at
  // most f, which comes before o.
  EXPECT_EQ(stored(), (std::vector<std::string>{b->faces[0].file, "fonts.json"}));
  // Names that differ only in case share the family.
  Options upper;
  upper.names = {{3, 1, 0x0409, 1, u"TEST SANS"}};
  upper.weight_class = 700;
  auto c = fonts.import(made("c.ttf", upper));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, b->id);
  // The family keeps the spelling of its first import; the weight of 700 adds a second face to it.
  EXPECT_EQ(c->name, "Test Sans");
  EXPECT_EQ(c->faces.size(), 2u);
  // A hyphen makes another family.
  Options hyphen;
  hyphen.names = {{3, 1, 0x0409, 1, u"Test-Sans"}};
  auto d = fonts.import(made("d.ttf", hyphen));
  ASSERT_TRUE(d);
  EXPECT_NE(d->id, b->id);
}

TEST_F(Library, TheIndexAsRead) {
  // Writes the index without going through UserFonts, so that texts write would not produce can be
  // tried.
  auto write_index = [&](const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "fonts.json", std::ios::binary) << text;
  };
  const std::string face = R"({"file":"0123456789abcdef01234567.ttf","weights":[400,400],"italic":false,)"
                           R"("ascender":800,"descender":-200,"unitsPerEm":1000,"coverage":"41","extra":1})";
  // Well-formed apart from the upper-case digits in the file name.
  const std::string bad_face = R"({"file":"0123456789ABCDEF01234567.ttf","weights":[400,400],"italic":false,)"
                               R"("ascender":800,"descender":-200,"unitsPerEm":1000,"coverage":"41"})";
  auto family = [](const std::string& id, const std::string& faces) {
    return R"({"id":")" + id + R"(","name":"N","faces":[)" + faces + "]}";
  };
  // Version 0 and unknown members are accepted. The first family keeps its one good face; the
  // second has none left and drops out.
  write_index(R"({"version":0,"unknown":[1],"families":[)" + family("user-a-000000", face + "," + bad_face) + "," +
              family("user-b-000000", bad_face) + "]}");
  auto listed = fonts.list();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].faces.size(), 1u);

  bfx_core::i18n::ThreadLanguage english(bfx_core::i18n::Lang::English);
  const std::string prefix = "The list of imported fonts cannot be read (";
  // In order: a repeated member, no families, a version below zero, text after the end, an
  // ascender of 40000 where a signed 16-bit number ends at 32767, an array at the top, and no JSON
  // at all.
  for (const std::string& text : {
           std::string("{\"version\":1,\"families\":[],\"version\":1}"),
           std::string("{\"version\":1}"),
           std::string("{\"version\":-1,\"families\":[]}"),
           std::string("{\"version\":1,\"families\":[]} x"),
           R"({"version":1,"families":[)" +
               family("user-a-000000", std::string(face).replace(face.find("800"), 3, "40000")) + "]}",
           std::string("[1,[]]"),
           std::string("not json"),
       }) {
    write_index(text);
    auto got = fonts.list();
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().user_message().starts_with(prefix)) << text << ": " << got.error().user_message();
    EXPECT_TRUE(got.error().is(bfx_core::ErrorKind::Other));
  }

  write_index(R"({"version":2,"families":[]})");
  const std::string newer = "The imported fonts were saved by a newer version of Movra. Update Movra to use them.";
  EXPECT_EQ(fonts.list().error().user_message(), newer);
  EXPECT_EQ(fonts.import(kDejaVu).error().user_message(), newer);
  EXPECT_EQ(fonts.remove("user-a-000000").error().user_message(), newer);
  // import and remove read the index first and stop there, so neither a copy of the font nor a
  // rewritten index appears.
  EXPECT_EQ(stored(), std::vector<std::string>{"fonts.json"});
  EXPECT_EQ(text_of(folder / "fonts.json"), R"({"version":2,"families":[]})");

  // The byte FF is not valid UTF-8. This is found before parsing, so the error is of kind Io and
  // not the one about an unreadable list.
  write_index("{\"version\":1,\"families\":[{\"id\":\"\xFF\"}]}");
  EXPECT_TRUE(fonts.list().error().is(bfx_core::ErrorKind::Io));
}

TEST_F(Library, TheFaceLimitAndWhatDeletionKeeps) {
  // 200 faces already in the index (their files need not exist).
  std::vector<uf::UserFamily> full;
  // Ten families of twenty faces. The weights run from 100 to 299, so no two faces share their
  // weights and slant.
  for (int i = 0; i < 200; ++i) {
    uf::UserFace f;
    // Padded to 24 hex digits, since list drops a face whose file name has another form.
    f.file = fmt::format("{:024x}.ttf", i);
    f.weights = {static_cast<std::uint16_t>(100 + i), static_cast<std::uint16_t>(100 + i)};
    if (i % 20 == 0) full.push_back({"user-f-" + std::to_string(i), "F", {}});
    full.back().faces.push_back(f);
  }
  full.push_back({uf::font_id("Test Sans"), "Test Sans", {}});
  full.back().faces.push_back(uf::UserFace{"ffffffffffffffffffffffff.ttf", {400, 400}, false, 800, -200, 1000, ""});
  // Takes out face 19, which leaves 199 and the Test Sans face.
  full[0].faces.pop_back();  // 200 in all with the Test Sans face
  {
    // write takes no lock and leaves that to its caller. The block ends the lock before import,
    // which locks the same mutex itself.
    std::lock_guard lock(uf::WRITES);
    ASSERT_TRUE(fonts.write(full));
  }
  bfx_core::i18n::ThreadLanguage english(bfx_core::i18n::Lang::English);
  Options bold;
  // Weight 700 is a new face of Test Sans and would be the 201st.
  bold.weight_class = 700;
  EXPECT_EQ(fonts.import(made("bold.ttf", bold)).error().user_message(),
            "bold.ttf was not imported: Movra keeps at most 200 imported fonts. Remove some first.");
  auto replaced = fonts.import(made("regular.ttf", Options{}));
  // The built font is upright with weight 400 like the stored face, so it replaces that one and
  // the count stays at 200.
  ASSERT_TRUE(replaced) << replaced.error().to_string();

  // Only copies no face uses go; the index and foreign files never.
  put(folder, "notes.txt", {1});
  // Face 1 in the index names this file, so it has to survive; the one ending in fff is named by
  // no face.
  put(folder, "000000000000000000000001.ttf", {1});
  put(folder, "000000000000000000000fff.ttf", {1});
  const auto families = *fonts.list();
  fonts.delete_unused(families, "fonts.json");
  fonts.delete_unused(families, "notes.txt");
  fonts.delete_unused(families, "000000000000000000000001.ttf");
  fonts.delete_unused(families, "000000000000000000000fff.ttf");
  fonts.delete_unused(families, "000000000000000000000abc.ttf");  // already gone
  const auto left = stored();
  EXPECT_EQ(std::count(left.begin(), left.end(), "000000000000000000000001.ttf"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "000000000000000000000fff.ttf"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "fonts.json"), 1);
}

TEST_F(Library, ImportsAndRemovalsAtOnce) {
  constexpr int kThreads = 4, kEach = 6;
  std::vector<fs::path> files;
  // Twenty-four families, Family A to Family X, with their files written before the threads start.
  for (int i = 0; i < kThreads * kEach; ++i) {
    Options o;
    const std::u16string name = u"Family " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    o.names = {{3, 1, 0x0409, 1, name}};
    files.push_back(made("f" + std::to_string(i) + ".ttf", o));
  }
  const std::string doomed = uf::font_id("Family A");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; thread 1 imports
    // files 6 to 11.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!fonts.import(files[t * kEach + i])) ++failures;
      }
    });
  }
  // Removing a family that is not there succeeds, so the rounds before its import do not count as
  // failures.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      if (!fonts.remove(doomed)) ++failures;
      if (!fonts.register_fonts()) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // The import of Family A may come after the thread's last removal. One more removal here makes
  // the end certain: 23 families.
  ASSERT_TRUE(fonts.remove(doomed));
  const auto families = *fonts.list();
  EXPECT_EQ(families.size(), static_cast<std::size_t>(kThreads * kEach - 1));
  // Every copy on disk is used by exactly one face, and every face has its copy.
  std::vector<std::string> used;
  // Each family was given a single font, so its first face is its only one.
  for (const auto& f : families) used.push_back(f.faces.at(0).file);
  used.push_back("fonts.json");
  std::sort(used.begin(), used.end());
  EXPECT_EQ(stored(), used);
}

}  // namespace user_fonts_test
