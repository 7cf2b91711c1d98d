/*
 * Checks how develop presets are named, stored, applied to photos and imported from Lightroom XMP
 * files. gtest builds a new fixture for each test, so every test starts with its own catalog, and
 * row ids and name clashes come from that test alone. Most tests go through the presets functions
 * and read back what they return. Rows those functions would not write go in by plain SQL, and the
 * import test writes small XMP files into the fixture's directory. The last test takes a preset
 * through the edits store, where each photo's own size decides the crop it gets.
 */
#include "core/render/presets.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/tests/test_support.hpp"

namespace {

namespace presets = bfx_core::render::presets;
namespace edits = bfx_core::render::edits;
using bfx_core::develop::Crop;
using bfx_core::develop::Develop;
using bfx_core::develop::LutRef;
using N = bfx_core::develop::lightroom::LightroomNotApplied;
using Status = presets::PresetImportFile::Status;

class Presets : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  // Writes the three text columns as given, going round presets::create, so a test can store text
  // that is not valid JSON. A failed ASSERT here ends just this helper; the calling test runs on
  // with the failure recorded.
  void raw_row(const std::string& name, const std::string& settings, const std::string& sliders,
               const std::string& groups) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
      auto ok = tx.execute(
          "INSERT INTO develop_presets (name, settings, sliders, not_applied, created_at) VALUES (?1, ?2, ?3, ?4, 1)",
          name, settings, sliders, groups);
      if (!ok) return bfx_core::fail(ok.error());
      return {};
    }));
  }
  // Wraps the given crs attributes in the smallest XMP packet the import tests need. The stream is
  // a temporary, so the file is flushed and closed at the end of that statement, before the path
  // is returned.
  std::filesystem::path file(const std::string& name, const std::string& attributes) {
    const auto path = dir / name;
    std::ofstream(path) << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
                           R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
                           R"(xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )"
                        << attributes << "/></rdf:RDF></x:xmpmeta>";
    return path;
  }
};

TEST_F(Presets, NamesAreCheckedTrimmedAndUniqueWithoutCase) {
  auto made = presets::create(*db, "  Portrait \t", Develop{}, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Portrait");
  // With no LUT set, a new preset lists all slider names and then vignetteStyle, in that order.
  std::vector<std::string> want(Develop::slider_names().begin(), Develop::slider_names().end());
  want.emplace_back("vignetteStyle");
  EXPECT_EQ(made->sliders, want);

  auto again = presets::create(*db, "PORTRAIT", Develop{}, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().user_message(), "a preset named \u201cPORTRAIT\u201d already exists");
  {
    // The language holds for this block; the English messages expected further down rely on it
    // ending here.
    bfx_core::i18n::ThreadLanguage id(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(presets::taken("X").user_message(), "preset bernama \u201cX\u201d sudah ada");
    EXPECT_EQ(presets::validate(" ").error().user_message(), "nama preset harus 1\u201380 karakter");
  }
  struct Case {
    std::string name;
    bool ok;
  };
  // The limit applies after trimming: 80 letters and two spaces pass, while an ideographic space
  // (U+3000) between blanks trims to nothing and is refused. The last name looks 80 characters
  // long, but its combining accent is a character of its own, so the count is not of what the
  // reader sees.
  const Case cases[] = {{std::string(80, 'a'), true},
                        {std::string(81, 'a'), false},
                        {" \u3000 ", false},
                        {std::string(80, 'a') + "  ", true},
                        {std::string(40, 'a') + std::string(40, 'e') + "\xCC\x81", false}};
  for (const Case& c : cases) {
    auto v = presets::validate(c.name);
    EXPECT_EQ(v.has_value(), c.ok) << c.name;
    if (!v) {
      EXPECT_EQ(v.error().user_message(), "preset names must be 1\u201380 characters");
    }
  }

  // A case-only rename succeeds; another preset's name is refused; an unknown id is NotFound.
  auto other = presets::create(*db, "Other", Develop{}, true);
  EXPECT_TRUE(presets::rename(*db, made->id, "portrait"));
  EXPECT_EQ(presets::rename(*db, made->id, "OTHER").error().user_message(),
            "a preset named \u201cOTHER\u201d already exists");
  EXPECT_EQ(bfx_core::error::code_name(bfx_core::error::code_of(presets::rename(*db, 999, "x").error())), "not_found");
  EXPECT_EQ(bfx_core::error::code_name(bfx_core::error::code_of(presets::get(*db, 999).error())), "not_found");
  // Removing an id that does not exist succeeds, unlike rename and get, which answer not_found.
  EXPECT_TRUE(presets::remove(*db, 999));

  // NOCASE order, then id.
  ASSERT_TRUE(presets::create(*db, "alpha", Develop{}, true));
  ASSERT_TRUE(presets::create(*db, "Beta", Develop{}, true));
  std::vector<std::string> names;
  const auto listed = presets::list(*db);
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) names.push_back(p.name);
  // A bytewise sort would put "Beta" and "Other" before "alpha", since capitals come first in
  // ASCII. "portrait" also shows that the case-only rename was stored.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Other", "portrait"}));
}

TEST_F(Presets, CreateKeepsOrDropsTheCropAndListsTheLut) {
  Develop d;
  d.exposure = 1;
  // A crop is centre x, centre y, width and height as fractions of the photo, then the angle in
  // degrees and an optional aspect.
  d.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, std::nullopt};
  d.lut = LutRef{std::string(64, 'a'), 80};
  auto with = presets::create(*db, "With", d, true);
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->develop.crop);
  // "lut" joins the slider list when the develop carries a LUT, and comes after the others.
  EXPECT_EQ(with->sliders.back(), "lut");
  auto without = presets::create(*db, "Without", d, false);
  EXPECT_FALSE(without->develop.crop);
  // Reads the row back, so the crop must be gone from the stored settings and not just from the
  // returned value.
  EXPECT_EQ(presets::get(*db, without->id)->develop, without->develop);
}

TEST_F(Presets, StoredRowsReadTolerantly) {
  // Unreadable settings become a default Develop. Both lists lose unknown names and repeats and
  // come back in a fixed order, not the stored one: lut, exposure, foo, exposure reads as
  // exposure, lut.
  raw_row("Odd", "not json", R"(["lut","exposure","foo","exposure"])", R"(["masks","whiteBalance","masks","nope"])");
  // A list that does not parse reads as empty, and the row is still listed.
  raw_row("Broken", "{}", "[", "not json");
  auto all = presets::list(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // "Broken" sorts before "Odd", so the row inserted first is at index 1.
  EXPECT_EQ((*all)[1].sliders, (std::vector<std::string>{"exposure", "lut"}));
  EXPECT_EQ((*all)[1].develop, Develop{});
  EXPECT_EQ((*all)[1].not_applied, (std::vector<N>{N::WhiteBalance, N::Masks}));
  EXPECT_TRUE((*all)[0].sliders.empty());
  EXPECT_TRUE((*all)[0].not_applied.empty());
  // The first 20 characters are enough to fix the key order, id and then name.
  EXPECT_EQ((*all)[1].to_json().dump().substr(0, 20), R"({"id":1,"name":"Odd")");
}

TEST_F(Presets, NumberedNames) {
  EXPECT_EQ(presets::numbered("Portrait", 2), "Portrait (2)");
  // The suffix " (2)" takes four of the 80 characters, so the name is cut to 76.
  EXPECT_EQ(presets::numbered(std::string(80, 'x'), 2), std::string(76, 'x') + " (2)");
  // Here the cut at 76 leaves 75 letters and a space; the space is trimmed too, so that two spaces
  // never stand before the number.
  EXPECT_EQ(presets::numbered(std::string(75, 'x') + " yz", 2), std::string(75, 'x') + " (2)");
  EXPECT_TRUE(presets::is_numbered("PORTRAIT (2)", "Portrait"));
  // Numbering starts at 2, so "(1)" counts as a name of its own.
  EXPECT_FALSE(presets::is_numbered("Portrait (1)", "Portrait"));
  EXPECT_FALSE(presets::is_numbered("Portrait (x)", "Portrait"));
  // Too large for a 32-bit integer; it must be refused and not wrap round to some small number.
  EXPECT_FALSE(presets::is_numbered("Portrait (99999999999)", "Portrait"));
  EXPECT_FALSE(presets::is_numbered("Other (2)", "Portrait"));
}

TEST_F(Presets, OntoRefitsTheCropToThePhoto) {
  presets::DevelopPreset p;
  p.sliders = {"exposure"};
  p.develop.exposure = 1;
  // Contrast is set but not named in sliders, so the photo's own -20 has to survive. The crop
  // needs no entry in the list.
  p.develop.contrast = 50;
  p.develop.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, "3:2"};
  Develop base;
  base.contrast = -20;
  const Develop square = p.onto(base, std::pair<std::uint32_t, std::uint32_t>{500, 500});
  EXPECT_EQ(square.exposure, 1.0f);
  EXPECT_EQ(square.contrast, -20.0f);
  ASSERT_TRUE(square.crop);
  // The refit keeps the crop's area. Half of 500 by 500 each way is 62500 square pixels; at 3:2
  // that is about 306.2 by 204.1, or 0.612372 and 0.408248 of the side.
  EXPECT_NEAR(square.crop->w, 0.612372, 1e-5);
  EXPECT_NEAR(square.crop->h, 0.408248, 1e-5);
  EXPECT_EQ(square.crop->aspect, "3:2");
  // On 600 by 400 the crop is 300 by 200, already 3:2, so it comes back exactly equal, with no
  // rounding drift.
  EXPECT_EQ(p.onto(base, std::pair<std::uint32_t, std::uint32_t>{600, 400}).crop, p.develop.crop);
  // Taller than wide on this photo: reshaped to 2:3.
  p.develop.crop = Crop{0.5f, 0.5f, 0.3f, 0.8f, 0, "3:2"};
  const Develop tall = p.onto(base, std::pair<std::uint32_t, std::uint32_t>{600, 400});
  // The crop is 180 by 320 pixels here, so 3:2 is turned to 2:3, with the area again kept at
  // 57600.
  EXPECT_NEAR(tall.crop->w * 600 / (tall.crop->h * 400), 2.0 / 3.0, 1e-3);
  EXPECT_NEAR(tall.crop->w * 600 * tall.crop->h * 400, 0.3 * 600 * 0.8 * 400, 1);
  // Unknown size: "free"; free or no aspect: unchanged.
  EXPECT_EQ(p.onto(base, std::nullopt).crop->aspect, "free");
  for (std::optional<std::string> aspect : {std::optional<std::string>("free"), std::optional<std::string>()}) {
    p.develop.crop->aspect = aspect;
    EXPECT_EQ(p.onto(base, std::pair<std::uint32_t, std::uint32_t>{600, 400}).crop, p.develop.crop);
  }
  // A rotated crop that would leave the photo is scaled until its corners lie inside.
  p.develop.crop = Crop{0.5f, 0.5f, 0.9f, 0.5f, 20, "1:1"};
  const Crop r = *p.onto(base, std::pair<std::uint32_t, std::uint32_t>{600, 400}).crop;
  EXPECT_NEAR(r.w * 600, r.h * 400, 0.5);
  const float t = 20 * 0.017453292f, hw = r.w * 300, hh = r.h * 200;
  // Turns each corner about the photo's centre (300, 200) and allows half a pixel of rounding.
  for (float sx : {-1.f, 1.f})
    for (float sy : {-1.f, 1.f}) {
      const float x = 300 + sx * hw * std::cos(t) - sy * hh * std::sin(t);
      const float y = 200 + sx * hw * std::sin(t) + sy * hh * std::cos(t);
      EXPECT_GE(x, -0.5f);
      EXPECT_LE(x, 600.5f);
      EXPECT_GE(y, -0.5f);
      EXPECT_LE(y, 400.5f);
    }
  // No preset crop keeps the photo's.
  p.develop.crop.reset();
  base.crop = Crop{0.3f, 0.3f, 0.4f, 0.4f, 0, std::nullopt};
  EXPECT_EQ(p.onto(base, std::nullopt).crop, base.crop);
}

TEST_F(Presets, LightroomImport) {
  // "As Shot" white balance still counts as settings and brings in temperature and tint. The
  // double space in the name is collapsed on import, and Sharpness ends up in not_applied.
  const auto plain =
      file("Soft Light.xmp", R"(crs:Exposure2012="+1.20" crs:Contrast2012="+25" crs:WhiteBalance="As Shot" )"
                             R"(crs:Name="My  Preset" crs:Sharpness="30")");
  const auto profile = file("profile.xmp", R"(crs:PresetType="Look" crs:CameraProfile="Camera Vivid")");
  const auto local = file("local.xmp", R"(crs:PresetType="Local" crs:Exposure2012="1")");
  const auto nothing = file("nothing.xmp", R"(crs:Sharpness="40")");
  const auto unnamed = file("Warm Tone.xmp", R"(crs:Saturation="10")");
  std::ofstream(dir / "empty.xmp") << "<a/>";
  const auto taken = file("taken.xmp", R"(crs:Name="Warm Tone" crs:Saturation="20")");

  // The order matters: each result is checked by its index here. The second "unnamed" and the
  // closing "plain" must meet presets added earlier in the same call, and gone.xmp is never
  // written.
  std::vector<std::filesystem::path> paths{
      plain, profile, local, nothing, unnamed, unnamed, dir / "empty.xmp", dir / "gone.xmp", taken, plain};
  auto results = presets::import_lightroom(*db, paths);
  ASSERT_TRUE(results) << results.error().to_string();
  ASSERT_EQ(results->size(), paths.size());
  const auto& r = *results;
  EXPECT_EQ(r[0].status, Status::Added);
  EXPECT_EQ(r[0].preset->name, "My Preset");
  EXPECT_EQ(r[0].preset->sliders, (std::vector<std::string>{"temperature", "tint", "exposure", "contrast"}));
  EXPECT_EQ(r[0].preset->imported_from, "Soft Light.xmp");
  EXPECT_EQ(r[0].not_applied, std::vector<N>{N::Sharpening});
  EXPECT_EQ(r[1].status, Status::Failed);
  EXPECT_EQ(r[1].message, "a profile, not a preset (Movra does not use profiles)");
  EXPECT_EQ(r[1].not_applied, std::vector<N>{N::Profile});
  EXPECT_EQ(r[2].message, "a local adjustment preset, not a Develop preset");
  EXPECT_EQ(r[3].status, Status::NothingToApply);
  // Without crs:Name the preset is named after the file, less its extension.
  EXPECT_EQ(r[4].preset->name, "Warm Tone");
  EXPECT_EQ(r[5].status, Status::Duplicate);
  // A duplicate reports the preset already stored, so the caller can still point to it.
  EXPECT_EQ(r[5].preset->id, r[4].preset->id);
  EXPECT_EQ(r[6].message, "no Lightroom settings in this file");
  // A file that cannot be read fails by itself; the entries after it are still imported.
  EXPECT_EQ(r[7].status, Status::Failed);
  EXPECT_FALSE(r[7].message->empty());
  // Same name but other settings (saturation 20, not 10), so it is kept under a numbered name
  // instead of counting as a duplicate.
  EXPECT_EQ(r[8].preset->name, "Warm Tone (2)");
  EXPECT_EQ(r[9].status, Status::Duplicate);
  EXPECT_EQ(r[3].to_json().dump(),
            R"({"fileName":"nothing.xmp","status":"nothingToApply","preset":null,"notApplied":["sharpening"],)"
            R"("message":null})");

  // A later call finds the stored presets, numbered ones included.
  auto later = presets::import_lightroom(*db, std::vector<std::filesystem::path>{plain, taken});
  // The file's name is still "Warm Tone", whose stored settings differ, so the match has to be
  // found among the numbered names. Otherwise each import would add another copy.
  EXPECT_EQ((*later)[0].status, Status::Duplicate);
  EXPECT_EQ((*later)[1].status, Status::Duplicate);
  EXPECT_EQ((*later)[1].preset->name, "Warm Tone (2)");

  // One over the limit. The whole call is refused, and the catalog keeps the three presets it had.
  std::vector<std::filesystem::path> many(501, plain);
  auto refused = presets::import_lightroom(*db, many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_message(), "Choose at most 500 preset files at a time.");
  EXPECT_EQ(presets::list(*db)->size(), 3u);
}

TEST_F(Presets, AppliedThroughTheEditsStore) {
  const auto project = bfx_core::catalog::projects::create(*db, "P", std::nullopt)->id;
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
    if (auto r = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/x', 1)", project);
        !r)
      return bfx_core::fail(r.error());
    const auto folder = tx.last_insert_rowid();
    // The photos are rows without files, since the crop needs just width and height. The sizes are
    // those of the onto test, so the same numbers are expected.
    for (auto [w, h] : {std::pair<int, int>{500, 500}, {600, 400}}) {
      auto r = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, ?3, ?3, 'jpg', 'jpeg', 1, 1, 1, ?4, ?5)",
          project, folder, "/x/" + std::to_string(w), w, h);
      if (!r) return bfx_core::fail(r.error());
      ids.push_back(tx.last_insert_rowid());
    }
    return {};
  }));
  Develop d;
  d.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, "3:2"};
  auto preset = presets::create(*db, "Crop", d, true);
  ASSERT_TRUE(preset);
  // One change serves both photos, but each is worked out from that photo's size: the square one
  // is refitted and the 3:2 one keeps the preset's crop.
  auto change = edits::update_each(*db, project, ids, presets::preset_change(*preset));
  ASSERT_TRUE(change);
  ASSERT_EQ(change->photo_ids, ids);
  EXPECT_NEAR(change->after[0]->crop->w, 0.612372, 1e-5);
  EXPECT_NEAR(change->after[0]->crop->h, 0.408248, 1e-5);
  EXPECT_EQ(change->after[1]->crop, d.crop);
  // Applying again changes nothing.
  EXPECT_TRUE(edits::update_each(*db, project, ids, presets::preset_change(*preset))->photo_ids.empty());
}

}  // namespace
