// Metadata of real camera files from Debian packages, compared with what
// exiftool reads from the same files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/test_support.hpp"
#include "formats/metadata.hpp"
#include "formats/tagset.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_formats::Metadata;
using nlohmann::json;

// The samples come from installed packages. A missing directory makes directory_iterator throw,
// which fails the test and does not skip it.
const fs::path kGoexif = "/usr/share/gocode/src/github.com/rwcarlsen/goexif";
const fs::path kGoImages = "/usr/share/go-1.19/src/image/testdata";
const fs::path kXImages = "/usr/share/gocode/src/golang.org/x/image/testdata";

std::vector<fs::path> sample_files() {
  std::vector<fs::path> files;
  for (const auto& dir : {kGoexif / "exif/samples", kGoexif / "exif/corrupt", kGoImages, kXImages}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto ext = entry.path().extension().string();
      // The comparison is case-sensitive, so files with an upper-case extension are not picked up.
      if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" || ext == ".tiff" || ext == ".tif") {
        files.push_back(entry.path());
      }
    }
  }
  files.push_back(kGoexif / "exif/sample1.jpg");
  files.push_back(kGoexif / "tiff/sample1.tif");
  // Directory order is unspecified; sorting keeps the command line and the order of failures the
  // same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// One exiftool run over all files: numeric values, family-1 group names.
std::map<std::string, json> exiftool(const std::vector<fs::path>& files, const std::string& extra = "") {
  // The options ask for JSON, unconverted numbers, group names in the keys and duplicate tags as
  // well. The extra arguments are appended directly, so they must begin with a space.
  std::string command = "exiftool -j -n -G1 -a -q -q -m" + extra;
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // Without a pipe the map stays empty, and the callers' size checks then fail.
  if (!pipe) return {};
  std::string out;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  std::map<std::string, json> by_file;
  // Records are keyed by the path as it was given on the command line, which is why callers look
  // them up with file.string().
  for (auto& record : json::parse(out, nullptr, false)) by_file[record["SourceFile"].get<std::string>()] = record;
  return by_file;
}

// EXIF tags may stand in IFD0 too; the reader looks in the EXIF IFD first.
std::string exif_key(const json& r, const std::string& name) {
  // When neither key exists this still names the IFD0 one; num and str then find nothing and
  // return an empty optional.
  return r.contains("ExifIFD:" + name) ? "ExifIFD:" + name : "IFD0:" + name;
}

// The serial tags, each with its tag number.
const std::string kSerialArgs = " -D -SerialNumber -InternalSerialNumber -CameraSerialNumber";

// Reads a value as a number, also when it was delivered as text. The whole text has to be numeric:
// "12" gives 12, "12 mm" gives nothing.
std::optional<double> num(const json& r, const std::string& key) {
  if (!r.contains(key)) return std::nullopt;
  const json& v = r[key];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      double d = std::stod(v.get<std::string>(), &used);
      if (used == v.get<std::string>().size()) return d;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> str(const json& r, const std::string& key) {
  if (!r.contains(key)) return std::nullopt;
  // Text that looks like a number arrives as a JSON number, so it is turned back into text: 5
  // becomes "5".
  std::string s = r[key].is_string() ? r[key].get<std::string>() : r[key].dump();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  // A value of only blanks or zero bytes counts as absent.
  if (s.empty()) return std::nullopt;
  return s;
}

// Returns the first key that is present. If that one is blank the result is empty, and later keys
// are not tried.
std::optional<std::string> str_of(const json& r, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (r.contains(key)) return str(r, key);  // present but empty still wins
  }
  return std::nullopt;
}

// "YYYY:MM:DD HH:MM:SS" and sub-seconds as milliseconds, computed apart from
// the reader under test.
std::optional<std::int64_t> oracle_time(const json& r) {
  auto text = str(r, exif_key(r, "DateTimeOriginal"));
  if (!text) return std::nullopt;
  int y, mo, d, h, mi, s;
  // All six fields are required, so a date without a time gives nothing.
  if (std::sscanf(text->c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Refuses impossible dates such as 30 February, and the year 0 that stands in unset dates.
  if (!date.ok() || y < 1) return std::nullopt;
  // Treats the time as if it were UTC and caps a leap second at 59. One second past midnight on 2
  // January 1970 gives (86400 + 1) * 1000 = 86401000.
  std::int64_t ms = (sys_days(date).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + std::min(s, 59)) * 1000;
  if (auto sub = str(r, exif_key(r, "SubSecTimeOriginal"))) {
    // Sub-seconds are a decimal fraction, so they are cut or padded on the right to three digits:
    // "5" means 500 ms and "1234" means 123 ms.
    std::string digits = sub->substr(0, 3);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      digits.resize(3, '0');
      ms += std::stoi(digits);
    }
  }
  return ms;
}

// A lens description from exiftool's four numbers ("18 70 3.5 4.5"): focal
// range and aperture range, each number with at most one decimal, a range
// only where its ends differ.
std::optional<std::string> oracle_lens_range(const json& r, const std::string& key) {
  auto text = str(r, key);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::vector<double> v;
  // Reading stops at the first word that is not a number, so "18 70 undef undef" keeps the focal
  // range and leaves the aperture out.
  for (double d; in >> d;) v.push_back(d);
  if (v.empty() || !(v[0] > 0)) return std::nullopt;
  // Prints one decimal and drops a final ".0": 3.5 stays "3.5", 70 becomes "70".
  auto print = [](double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", x);
    std::string t = buffer;
    if (t.ends_with(".0")) t.resize(t.size() - 2);
    return t;
  };
  // A missing or zero upper end falls back to the lower one. "18 70 3.5 4.5" gives "18-70mm
  // f/3.5-4.5", and "50 50 1.8 1.8" gives "50mm f/1.8".
  const double shortest = v[0], longest = v.size() > 1 && v[1] > 0 ? v[1] : shortest;
  std::string out =
      std::fabs(longest - shortest) < 0.05 ? print(shortest) + "mm" : print(shortest) + "-" + print(longest) + "mm";
  if (v.size() > 2 && v[2] > 0) {
    const double widest = v[2], narrowest = v.size() > 3 && v[3] > 0 ? v[3] : widest;
    out +=
        std::fabs(narrowest - widest) < 0.05 ? " f/" + print(widest) : " f/" + print(widest) + "-" + print(narrowest);
  }
  return out;
}

// The camera serial the reader gives, from exiftool's serial tags with their
// tag numbers (-D): the EXIF body serial (42033), else the DNG camera serial
// (50735), else the maker note's from the tag the reader reads (Nikon 0x1D,
// Olympus equipment 0x101, Panasonic 0x25, Canon 0x0C as a number); serials
// under other tags or of other makers are not read.
std::optional<std::string> oracle_serial(const json& ids, const json& r) {
  // Accepts a key only if it comes from the expected tag number, because exiftool uses the name
  // SerialNumber for different tags. The value is wrapped in an object of its own so that str can
  // trim it in the usual way.
  auto tagged = [&](const std::string& key, int id) -> std::optional<std::string> {
    if (!ids.contains(key) || !ids[key].is_object() || ids[key].value("id", -1) != id) return std::nullopt;
    json one;
    one[key] = ids[key]["val"];
    return str(one, key);
  };
  // The order of these checks is the reader's order of preference, so they must not be rearranged.
  for (const char* key : {"ExifIFD:SerialNumber", "IFD0:SerialNumber"}) {
    if (auto s = tagged(key, 42033)) return s;
  }
  if (auto s = tagged("IFD0:CameraSerialNumber", 50735)) return s;
  if (auto s = tagged("Nikon:SerialNumber", 0x1D)) return s;
  if (auto s = tagged("Olympus:SerialNumber", 0x101)) return s;
  if (auto s = tagged("Panasonic:InternalSerialNumber", 0x25)) return s;
  // This serial must be a positive integer; 0 means that none was recorded.
  if (ids.contains("Canon:SerialNumber") && ids["Canon:SerialNumber"].value("id", -1) == 0x0C &&
      ids["Canon:SerialNumber"]["val"].is_number_unsigned() &&
      ids["Canon:SerialNumber"]["val"].get<std::uint64_t>() > 0) {
    const auto model = str_of(r, {"IFD0:Model", "ExifIFD:Model"});
    // The width follows the model: 1234 becomes "001234" for an EOS-1D and "0000001234" for
    // others.
    const int digits = model && model->find("EOS-1D") != std::string::npos ? 6 : 10;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llu", digits,
                  static_cast<unsigned long long>(ids["Canon:SerialNumber"]["val"].get<std::uint64_t>()));
    return std::string(buffer);
  }
  return std::nullopt;
}

// Both values must be present or both absent. The tolerance is relative, with a small absolute
// part for values at or near zero: for 2.8 it is 0.00028 + 0.000001. A failed ASSERT_EQ leaves
// only this helper, so compare carries on with the next field.
void near(const std::optional<float>& ours, const std::optional<double>& theirs, const std::string& what) {
  const bool present = theirs.has_value();
  const double value = theirs.value_or(0.0);
  ASSERT_EQ(ours.has_value(), present) << what;
  if (ours) {
    EXPECT_NEAR(*ours, value, std::fabs(value) * 1e-4 + 1e-6) << what;
  }
}

// The first of the keys that exiftool reports (the reader looks in IFD0 first
// for tags below 0x8000 and in the EXIF IFD first for the others).
std::optional<std::string> str_of(const json& r, std::initializer_list<const char*> keys);

// Counts how many files really had each kind of value, so that the tests can tell agreement from
// having nothing to compare. A lens counted in maker_lens is counted in lens too.
struct Counts {
  int time = 0, gps = 0, lens = 0, serial = 0, maker_lens = 0;
};

// Compares one record with exiftool's reading of the same data.
// `serials` is exiftool's reading of the serial tags with their tag numbers.
void compare(const fs::path& file, const Metadata& m, const json& r, const json& serials, bool exif_present,
             Counts& counts) {
  SCOPED_TRACE(file.string());
  if (!exif_present) {
    // Without EXIF nothing but the size may be set; comparing whole objects also catches a stray
    // value in any other field.
    Metadata size_only;
    size_only.width = m.width;
    size_only.height = m.height;
    EXPECT_EQ(m, size_only);
  } else {
    EXPECT_EQ(m.camera_make, str_of(r, {"IFD0:Make", "ExifIFD:Make"}));
    EXPECT_EQ(m.camera_model, str_of(r, {"IFD0:Model", "ExifIFD:Model"}));
    auto software = str_of(r, {"IFD0:Software", "ExifIFD:Software"});
    // A version such as "1.10" reaches the oracle as the number 1.1, so the texts may differ while
    // the values agree.
    if (m.software && software && r.value("IFD0:Software", json()).is_number()) {
      EXPECT_EQ(std::stod(*m.software), std::stod(*software));
    } else {
      EXPECT_EQ(m.software, software);
    }
    EXPECT_EQ(m.artist, str_of(r, {"IFD0:Artist", "ExifIFD:Artist"}));
    EXPECT_EQ(m.copyright, str_of(r, {"ExifIFD:Copyright", "IFD0:Copyright"}));
    auto orientation = num(r, "IFD0:Orientation");
    // Values outside 1 to 8 have no meaning, and the reader must leave them out.
    if (orientation && (*orientation < 1 || *orientation > 8)) orientation.reset();
    EXPECT_EQ(m.orientation, orientation ? std::optional<std::uint16_t>(*orientation) : std::nullopt);

    auto iso = num(r, exif_key(r, "ISO"));
    // 0 means unknown, and 65535 is the largest value the 16-bit tag can hold, so neither is taken
    // as a real speed.
    if (iso && (*iso == 0 || *iso == 65535)) iso.reset();
    EXPECT_EQ(m.iso, iso ? std::optional<std::uint32_t>(*iso) : std::nullopt);
    auto fnumber = num(r, exif_key(r, "FNumber"));
    // The fallback needs no conversion, as exiftool already gives ApertureValue as an f-number and
    // ShutterSpeedValue in seconds.
    if (!fnumber || *fnumber <= 0) fnumber = num(r, exif_key(r, "ApertureValue"));
    if (fnumber && (*fnumber <= 0 || *fnumber >= 1024)) fnumber.reset();
    near(m.aperture, fnumber, "aperture");
    auto exposure = num(r, exif_key(r, "ExposureTime"));
    if (!exposure || *exposure <= 0) exposure = num(r, exif_key(r, "ShutterSpeedValue"));
    near(m.exposure_time, exposure, "exposure");
    auto focal = num(r, exif_key(r, "FocalLength"));
    if (focal && *focal <= 0) focal.reset();
    near(m.focal_length, focal, "focal length");
    auto focal35 = num(r, exif_key(r, "FocalLengthIn35mmFormat"));
    if (focal35 && *focal35 < 1) focal35.reset();
    near(m.focal_length_35, focal35, "35 mm focal length");
    // Unlike the fields above, zero and negative values are valid here, so nothing is filtered.
    near(m.exposure_bias, num(r, exif_key(r, "ExposureCompensation")), "bias");
    auto flash = num(r, exif_key(r, "Flash"));
    // Bit 0 of the flash value says whether it fired and the other bits are modes: 16 gives false,
    // 25 gives true.
    EXPECT_EQ(m.flash_fired, flash ? std::optional<bool>((static_cast<int>(*flash) & 1) != 0) : std::nullopt);
    static const std::map<int, std::string> kMetering = {{1, "Average"},       {2, "Center-weighted average"},
                                                         {3, "Spot"},          {4, "Multi-spot"},
                                                         {5, "Multi-segment"}, {6, "Partial"},
                                                         {255, "Other"}};
    auto metering = num(r, exif_key(r, "MeteringMode"));
    std::optional<std::string> want_metering;
    // Values without an entry, such as 0 for unknown, must leave the field empty.
    if (metering && kMetering.contains(static_cast<int>(*metering))) {
      want_metering = kMetering.at(static_cast<int>(*metering));
    }
    EXPECT_EQ(m.metering_mode, want_metering);
    auto wb = num(r, exif_key(r, "WhiteBalance"));
    std::optional<std::string> want_wb;
    if (wb && *wb == 0) want_wb = "Auto";
    if (wb && *wb == 1) want_wb = "Manual";
    EXPECT_EQ(m.white_balance, want_wb);

    auto lat = num(r, "Composite:GPSLatitude"), lon = num(r, "Composite:GPSLongitude");
    // exiftool also reads degrees stored as text; the reader takes numbers only.
    const bool numeric =
        num(r, "GPS:GPSLatitude") && num(r, "GPS:GPSLongitude") && file.filename() != "geodegrees_as_string.jpg";
    // The position 0, 0 is taken as a missing fix, and coordinates out of range are refused; in
    // both cases the reader must give no position.
    if (numeric && lat && lon && !(*lat == 0 && *lon == 0) && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) {
      EXPECT_TRUE(m.gps);
      if (m.gps) {
        EXPECT_NEAR(m.gps->first, *lat, 1e-6);
        EXPECT_NEAR(m.gps->second, *lon, 1e-6);
      }
      ++counts.gps;
    } else {
      EXPECT_FALSE(m.gps);
    }

    if (auto t = oracle_time(r)) {
      EXPECT_EQ(m.capture_time, t);
      ++counts.time;
    }
    EXPECT_EQ(m.offset_time, str(r, exif_key(r, "OffsetTimeOriginal")));

    // The branches follow the reader's order of preference: the model name, the lens range in
    // EXIF, then the maker note. Placeholder names are passed over as if the tag were missing.
    if (auto model = str(r, exif_key(r, "LensModel")); model && bfx_formats::tagset::is_meaningful(*model)) {
      // Only containment is required, so the reader may return more text than the tag holds.
      EXPECT_TRUE(m.lens_model && m.lens_model->find(*model) != std::string::npos);
      ++counts.lens;
    } else if (auto range = oracle_lens_range(r, exif_key(r, "LensInfo"))) {
      EXPECT_EQ(m.lens_model, range);
      ++counts.lens;
    } else if (auto nikon = oracle_lens_range(r, "Nikon:Lens")) {
      EXPECT_EQ(m.lens_model, nikon);
      ++counts.lens;
      ++counts.maker_lens;
    } else if (m.lens_model) {
      // from another maker note
      ++counts.lens;
      bool known = false;
      // The exact text cannot be derived here, so it is enough that exiftool also found some lens
      // tag in the file.
      for (const auto& [key, value] : r.items()) {
        if (key.ends_with(":LensModel") || key.ends_with(":LensType") || key.ends_with(":Lens") ||
            key.ends_with(":LensInfo") || key == "Composite:LensID") {
          known = true;
        }
      }
      EXPECT_TRUE(known) << *m.lens_model;
    }
    const auto serial = oracle_serial(serials, r);
    EXPECT_EQ(m.camera_serial, serial);
    if (serial) ++counts.serial;
  }
  auto width = num(r, "File:ImageWidth"), height = num(r, "File:ImageHeight");
  // A stand-alone TIFF has its size in IFD0 and not in the File group. If neither group has both
  // numbers, the size is not compared.
  if (!width) width = num(r, "IFD0:ImageWidth");
  if (!height) height = num(r, "IFD0:ImageHeight");
  if (width && height && *width > 0 && *height > 0) {
    EXPECT_EQ(m.width, std::optional<std::uint32_t>(*width));
    EXPECT_EQ(m.height, std::optional<std::uint32_t>(*height));
  }
}

bool contains_bytes(const fs::path& file, std::string_view needle) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(needle) != std::string::npos;
}

TEST(Oracle, PictureFilesMatchExiftool) {
  const auto files = sample_files();
  // Guards against an incomplete installation, where the loop would pass with few or no files.
  ASSERT_GT(files.size(), 80u);
  const auto oracle = exiftool(files);
  ASSERT_EQ(oracle.size(), files.size()) << "exiftool (libimage-exiftool-perl) must be installed";
  // This second run adds tag numbers, which turn each value into an object with "id" and "val".
  // The plain values needed elsewhere must therefore come from the first run.
  const auto serials = exiftool(files, kSerialArgs);
  Counts counts;
  int read_ok = 0;
  for (const auto& file : files) {
    const json& r = oracle.at(file.string());
    auto read = bfx_formats::read_metadata_from_path(file);
    if (!read) {
      // Only damaged JPEG structure may fail, never with an I/O error.
      EXPECT_FALSE(read.error().is_io()) << file;
      EXPECT_TRUE(r.contains("ExifTool:Warning") || r.contains("ExifTool:Error") ||
                  file.filename().string().find("truncated") != std::string::npos)
          << file << " " << read.error().to_string();
      continue;
    }
    ++read_ok;
    ASSERT_TRUE(read->first) << file;
    // PNG text chunks may hold EXIF too; the reader takes the eXIf chunk only.
    const bool exif_present = read->first->type != bfx_formats::FileKind::Type::Png || contains_bytes(file, "eXIf");
    // A PNG without an eXIf chunk is still compared in full when exiftool reports a make in IFD0.
    compare(file, read->second, r, serials.at(file.string()), exif_present || r.contains("IFD0:Make"), counts);
  }
  // Failed reads are tolerated one by one above, so this floor keeps a reader that rejects most
  // files from passing.
  EXPECT_GT(read_ok, 60);
  EXPECT_GT(counts.time, 0);
}

// The camera samples hold an APP1 EXIF segment without the rest of the JPEG:
// their TIFF blocks are compared as stand-alone EXIF files.
TEST(Oracle, CameraExifBlocksMatchExiftool) {
  bfx_test::TempDir dir;
  std::vector<fs::path> blocks;
  std::vector<std::pair<fs::path, Metadata>> ours;
  for (const auto& entry : fs::directory_iterator(kGoexif / "exif/samples")) {
    if (entry.path().extension() != ".jpg") continue;
    auto source = bfx_formats::FileSource::open(entry.path()).value();
    // The 12 bytes are SOI (2), the APP1 marker (2), the segment length (2) and the EXIF
    // identifier (6), so the TIFF block starts at offset 12.
    auto head = source.read_at(0, 12);
    if (!head || (*head)[2] != 0xFF || (*head)[3] != 0xE1) continue;
    const std::uint64_t length = std::uint64_t{(*head)[4]} << 8 | (*head)[5];
    if (length < 8) continue;
    // The segment length includes its own 2 bytes and the 6-byte identifier, hence the 8: a length
    // of 4660 leaves 4652 bytes of TIFF. The file may end before the segment does, so the result
    // is capped at what is there.
    const std::uint64_t tiff_length = std::min<std::uint64_t>(length - 8, source.len() - 12);
    auto embedded = bfx_formats::tagset::embedded_tiff_metadata(source, 12, tiff_length);
    ASSERT_TRUE(embedded) << entry.path();
    auto bytes = source.read_at(12, static_cast<std::size_t>(tiff_length)).value();
    const fs::path block = dir / (entry.path().stem().string() + ".exif");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before exiftool runs on it.
    std::ofstream(block, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    blocks.push_back(block);
    // Stored under the block's path, because the exiftool records are looked up by that path and
    // not by the sample's.
    ours.emplace_back(block, embedded->second);
  }
  ASSERT_GT(blocks.size(), 40u);
  const auto oracle = exiftool(blocks);
  ASSERT_EQ(oracle.size(), blocks.size());
  const auto serials = exiftool(blocks, kSerialArgs);
  ASSERT_EQ(serials.size(), blocks.size());
  Counts counts;
  for (const auto& [block, metadata] : ours) {
    compare(block, metadata, oracle.at(block.string()), serials.at(block.string()), true, counts);
  }
  // These floors make sure that each group of values was compared on real data, including at least
  // one lens that only a maker note supplies.
  EXPECT_GT(counts.time, 30);
  EXPECT_GT(counts.gps, 0);
  EXPECT_GT(counts.lens, 0);
  EXPECT_GT(counts.serial, 1);
  EXPECT_GT(counts.maker_lens, 0);
}

}  // namespace
