/*
 * Checks how a file's kind is found, from its extension or path alone and from its first bytes.
 * The Kinds tests cover the lookup by name, the Sniff tests the lookup by content, where the
 * extension only refines a plain TIFF or stands in for unknown content. The two use different
 * extension tables, so some names count as RAW to the sniffer and as nothing to the lookup by
 * name. Results are compared as debug text through show, with "none" for no kind. The extension
 * and brand lists are written out again here, so a change to a table has to be made in both
 * places.
 */
#include "formats/kinds.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "formats/sniff.hpp"

namespace {

using namespace bfx_formats;
using namespace std::literals;

std::string show(std::optional<FileKind> k) { return k ? k->debug() : "none"; }

// Matching ignores case but takes the whole extension: "jp" and "jpeg2" give nothing although
// "jpe" and "jpeg" are known.
TEST(Kinds, FromExtension) {
  struct Case {
    const char* ext;
    const char* kind;
  } cases[] = {
      {"JPG", "Jpeg"},
      {"Jpeg", "Jpeg"},
      {"JFIF", "Jpeg"},
      {"jpe", "Jpeg"},
      {"jpeg2", "none"},
      {"jp", "none"},
      {"", "none"},
      {"png", "Png"},
      {"TIF", "Tiff"},
      {"tiff", "Tiff"},
      {"webp", "Webp"},
      {"HIF", "Heif"},
      {"heic", "Heif"},
      {"cr3", "Raw(Cr3)"},
      {"RAF", "Raw(Raf)"},
      {"NEF", "Raw(TiffBased)"},
      {"raw", "Raw(TiffBased)"},
      {"3fr", "Raw(TiffBased)"},
      {"cap", "Raw(Other)"},
      {"ari", "Raw(Other)"},
      {"x3f", "Raw(Other)"},
      {"dcs", "none"},
      {"braw", "none"},
      {"ia", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(kind_from_extension(c.ext)), c.kind) << c.ext;
}

// Upper, lower and mixed case of an extension.
std::vector<std::string> spellings(std::string_view ext) {
  std::string upper(ext), mixed(ext);
  // The cast matters because std::toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Needs a non-empty extension. "nef" gives "nef", "NEF" and "Nef"; for "3fr" the mixed form
  // equals the lower one, as its first character is a digit.
  mixed[0] = upper[0];
  return {std::string(ext), upper, mixed};
}

TEST(Kinds, EveryExtensionOfTheTable) {
  struct Row {
    std::vector<std::string_view> extensions;
    const char* kind;
  } rows[] = {
      {{"jpg", "jpe", "jpeg", "jfif"}, "Jpeg"},
      {{"png"}, "Png"},
      {{"tif", "tiff"}, "Tiff"},
      {{"webp"}, "Webp"},
      {{"heic", "heif", "hif"}, "Heif"},
      {{"cr3"}, "Raw(Cr3)"},
      {{"raf"}, "Raw(Raf)"},
      {{"arw", "sr2", "srf", "cr2", "nef", "nrw", "dng", "orf", "pef", "rw2", "rwl",
        "srw", "3fr", "fff", "iiq", "mos", "erf", "kdc", "dcr", "mef", "gpr", "raw"},
       "Raw(TiffBased)"},
      {{"x3f", "mrw", "crw", "bay", "cap", "eip", "k25", "mdc", "rwz", "ari"}, "Raw(Other)"},
      // RAW to the sniffer only
      {{"dcs", "ptx", "pxn", "sti", "obm", "drf", "kc2", "r3d", "rdc", "cs1", "ia", "qtk", "mfw", "braw"}, "none"},
  };
  for (const auto& row : rows) {
    for (std::string_view ext : row.extensions) {
      for (const std::string& spelled : spellings(ext)) {
        EXPECT_EQ(show(kind_from_extension(spelled)), row.kind) << spelled;
        // The path lookup must agree with the extension lookup for each spelling.
        EXPECT_EQ(show(kind_of_path("dir/photo." + spelled)), row.kind) << spelled;
      }
    }
  }
}

// Only the last path component counts. A leading dot marks a hidden name and not an extension, so
// ".jpg" has none while "d/.x.jpg" does; a trailing slash is ignored, and a dot in a directory
// name does not help "dir.d/file".
TEST(Kinds, OfPath) {
  struct Case {
    const char* path;
    const char* kind;
  } cases[] = {
      {"PHOTO.JPG", "Jpeg"}, {"x.Jpeg", "Jpeg"},          {"a.JFIF", "Jpeg"}, {"/d/a.jpeg2", "none"}, {".jpg", "none"},
      {"d/.x.jpg", "Jpeg"},  {"a/b.jpg/", "Jpeg"},        {"..", "none"},     {"/", "none"},          {"a.", "none"},
      {"noext", "none"},     {"a.NEF", "Raw(TiffBased)"}, {"a.dcs", "none"},  {"dir.d/file", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(kind_of_path(c.path)), c.kind) << c.path;
  // An extension that is not valid UTF-8 gives no kind.
  EXPECT_EQ(show(kind_of_path(std::string("a.\xFF\xFE"))), "none");
  EXPECT_EQ(show(bfx_core::formats::kind_of_path("z.png")), "Png");
}

TEST(Kinds, CompactCodesAndDebugText) {
  // Codes 0 to 9 must survive the round trip; 9 stands for no kind, so it decodes to an empty
  // optional.
  for (std::uint8_t code = 0; code <= 9; ++code) EXPECT_EQ(kind_code(kind_from_code(code)), code);
  EXPECT_EQ(kind_code(FileKind::raw_of(RawKind::Raf)), 2);
  EXPECT_EQ(kind_code(FileKind::heif()), 8);
  EXPECT_EQ(kind_code(std::nullopt), 9);
  EXPECT_EQ(FileKind::raw_of(RawKind::TiffBased).debug(), "Raw(TiffBased)");
}

Bytes bytes_of(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}
// Takes a string_view so that heads may hold zero bytes. Literals with embedded zeros need the sv
// suffix or an explicit length, or they end at the first zero.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the ftyp box that opens an ISO media file: size, type, major brand, a zero minor version
// and the compatible brands. The fixed part is 16 bytes and each compatible brand adds 4, so one
// brand gives a size of 20.
Bytes ftyp(std::string_view major, std::vector<std::string_view> compatible) {
  const std::uint32_t size = static_cast<std::uint32_t>(16 + 4 * compatible.size());
  // Only the low two bytes of the big-endian size are filled in, enough for boxes below 64 KiB.
  Bytes b = bytes_of({0, 0, static_cast<int>(size >> 8), static_cast<int>(size & 0xFF)});
  b = concat(b, text_bytes("ftyp"));
  b = concat(b, text_bytes(major));
  b = concat(b, bytes_of({0, 0, 0, 0}));
  for (auto c : compatible) b = concat(b, text_bytes(c));
  b.resize(b.size() + 40, 0);  // image data follows
  return b;
}

TEST(Sniff, HeadsAndExtensions) {
  const Bytes tiff_le = concat(text_bytes("II*\0"sv), bytes_of({8, 0, 0, 0, 0, 0, 0, 0}));
  // The letters "CR" at offset 8 mark a RAW file, so this head is RAW even under the extension
  // "tif".
  const Bytes tiff_cr = concat(text_bytes(std::string_view("II*\0\x10\0\0\0CR", 10)), Bytes(6, 0));
  const Bytes tiff_be = concat(text_bytes(std::string_view("MM\0*\0\0\0\x08", 8)), Bytes(4, 0));
  // This head and the next have other bytes where plain TIFF has its number 42, and are RAW
  // without help from the extension.
  const Bytes rw2 = concat(text_bytes(std::string_view("IIU\0\x08\0\0\0", 8)), Bytes(4, 0));
  const Bytes orf = concat(text_bytes(std::string_view("IIRO\x08\0\0\0", 8)), Bytes(4, 0));
  const Bytes jpeg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
  const Bytes png = bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
  const Bytes raf = concat(text_bytes("FUJIFILMCCD-RAW 0201"), Bytes(20, 0));
  const Bytes webp = concat(text_bytes("RIFF\x10\0\0\0WEBPVP8 "sv), Bytes(8, 0));
  // Recognised content beats the extension: a JPEG named "png" is a JPEG. Plain TIFF turns into
  // TIFF-based RAW under a RAW extension, even "cr3". Content that is not recognised is Raw(Other)
  // under a RAW extension and nothing otherwise.
  struct Case {
    Bytes head;
    const char* ext;
    const char* kind;
  } cases[] = {
      {jpeg, "png", "Jpeg"},
      {png, "", "Png"},
      {raf, "", "Raw(Raf)"},
      {webp, "", "Webp"},
      {tiff_le, "tif", "Tiff"},
      {tiff_le, "dng", "Raw(TiffBased)"},
      {tiff_le, "cr3", "Raw(TiffBased)"},
      {tiff_le, "dcs", "Raw(TiffBased)"},
      {tiff_be, ".TIFF", "Tiff"},
      {tiff_cr, "tif", "Raw(TiffBased)"},
      {rw2, "", "Raw(TiffBased)"},
      {orf, "jpg", "Raw(TiffBased)"},
      {ftyp("heic", {"mif1"}), "", "Heif"},
      {ftyp("avif", {}), "", "Heif"},
      {ftyp("isom", {"mp41", "heic"}), "", "Heif"},
      {ftyp("isom", {"crx "}), "", "Raw(Cr3)"},
      {ftyp("crx ", {}), "", "Raw(Cr3)"},
      {ftyp("isom", {"mp41"}), "mp4", "none"},
      {ftyp("isom", {"mp41"}), "cr3", "Raw(Other)"},
      {ftyp("isom", {"mp41"}), "tif", "none"},
      {text_bytes("hello world, just text"), "dcs", "Raw(Other)"},
      {text_bytes("hello world, just text"), "jpg", "none"},
      {Bytes{}, "", "none"},
      {Bytes{}, "NEF", "Raw(Other)"},
      {Bytes(tiff_le.begin(), tiff_le.begin() + 5), "tif", "none"},  // too short for the TIFF test
      {Bytes(tiff_le.begin(), tiff_le.begin() + 5), "nef", "Raw(Other)"},
      {bytes_of({0xFF, 0xD8, 0xFF}), "", "Jpeg"},
      {bytes_of({0xFF, 0xD8}), "", "none"},
  };
  int i = 0;
  // The counter names the failing row, since several rows share an extension.
  for (const auto& c : cases) {
    SliceSource src(c.head);
    EXPECT_EQ(show(sniff::sniff(src, c.ext)), c.kind) << "case " << i << " ext " << c.ext;
    ++i;
  }
}

TEST(Sniff, EveryRawExtensionAndHeifBrand) {
  const std::vector<std::string_view> tiff_raw = {"arw", "sr2", "srf", "cr2", "nef", "nrw", "dng", "orf", "pef",
                                                  "rw2", "rwl", "srw", "3fr", "fff", "iiq", "mos", "erf", "kdc",
                                                  "dcr", "mef", "gpr", "raw", "dcs", "k25", "mdc", "ptx", "pxn",
                                                  "rwz", "sti", "cap", "eip", "ari", "obm"};
  const std::vector<std::string_view> other_raw = {"x3f", "mrw", "crw", "cr3", "raf", "bay", "drf", "kc2",
                                                   "r3d", "rdc", "cs1", "ia",  "qtk", "mfw", "braw"};
  const std::vector<std::string_view> brands = {"mif1", "msf1", "heic", "heix", "heim", "heis",
                                                "hevc", "hevx", "hevm", "hevs", "avif", "avis"};
  // Vector equality also fixes the order of the entries, not just their presence.
  EXPECT_EQ(std::vector<std::string_view>(sniff::TIFF_RAW_EXTENSIONS.begin(), sniff::TIFF_RAW_EXTENSIONS.end()),
            tiff_raw);
  EXPECT_EQ(std::vector<std::string_view>(sniff::OTHER_RAW_EXTENSIONS.begin(), sniff::OTHER_RAW_EXTENSIONS.end()),
            other_raw);
  EXPECT_EQ(std::vector<std::string_view>(sniff::HEIF_BRANDS.begin(), sniff::HEIF_BRANDS.end()), brands);

  const Bytes tiff_head = concat(text_bytes("II*\0"sv), bytes_of({8, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes unknown_head = text_bytes("hello world, just text");
  // Both lists must behave alike here: on a TIFF head an extension from either one gives
  // Raw(TiffBased), on an unknown head Raw(Other).
  for (const auto* list : {&tiff_raw, &other_raw}) {
    for (std::string_view ext : *list) {
      for (const std::string& spelled : spellings(ext)) {
        SliceSource tiff(tiff_head), unknown(unknown_head);
        EXPECT_EQ(show(sniff::sniff(tiff, spelled)), "Raw(TiffBased)") << spelled;
        // A leading dot on the extension makes no difference.
        EXPECT_EQ(show(sniff::sniff(tiff, "." + spelled)), "Raw(TiffBased)") << spelled;
        EXPECT_EQ(show(sniff::sniff(unknown, spelled)), "Raw(Other)") << spelled;
        // Without content to look at, even the TIFF-based extensions are only known as Raw(Other).
        EXPECT_EQ(show(sniff::raw_by_extension(ext)), "Raw(Other)") << ext;
      }
    }
  }
  // The counterpart: extensions outside the RAW lists leave a TIFF head as Tiff and do not rescue
  // unknown content.
  for (std::string_view ext : {"tif", "tiff", "jpg", "png", "heic", "txt"}) {
    SliceSource tiff(tiff_head), unknown(unknown_head);
    EXPECT_EQ(show(sniff::sniff(tiff, ext)), "Tiff") << ext;
    EXPECT_EQ(show(sniff::sniff(unknown, ext)), "none") << ext;
  }

  for (std::string_view brand : brands) {
    struct Case {
      Bytes head;
      const char* kind;
    } cases[] = {
        {ftyp(brand, {}), "Heif"},                // as major brand
        {ftyp("isom", {"mp41", brand}), "Heif"},  // as a compatible brand
        {ftyp(brand, {"crx "}), "Raw(Cr3)"},      // a CR3 brand wins
    };
    for (const auto& c : cases) {
      SliceSource src(c.head);
      EXPECT_EQ(show(sniff::sniff(src, "")), c.kind) << brand;
      // The extension "jpg" must not override a brand.
      EXPECT_EQ(show(sniff::sniff(src, "jpg")), c.kind) << brand;
    }
    // brands are compared byte for byte
    std::string upper(brand);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Bytes shouted = ftyp(upper, {});
    SliceSource src(shouted);
    EXPECT_EQ(show(sniff::sniff(src, "")), "none") << upper;
  }
}

TEST(Sniff, BrandsBeyondTheBoxSizeAreIgnoredAndExtensionsNormalise) {
  // box size 16: the compatible brand after it is not part of the box
  Bytes b = ftyp("isom", {"heic"});
  // Byte 3 is the low byte of the box size, which was 20 with one compatible brand. At 16 the box
  // ends right before "heic", so only "isom" is left to judge by.
  b[3] = 16;
  SliceSource src(b);
  EXPECT_EQ(show(sniff::sniff(src, "")), "none");
  Bytes cr3 = ftyp("isom", {"mp41"});
  SliceSource cr3_src(cr3);
  EXPECT_EQ(sniff::sniff(cr3_src, ".CR3"), sniff::sniff(cr3_src, "cr3"));
  // The sniffer's helper knows "braw", which the lookup by name gives as "none".
  EXPECT_EQ(show(sniff::raw_by_extension("braw")), "Raw(Other)");
  EXPECT_EQ(show(sniff::raw_by_extension("png")), "none");
}

}  // namespace
