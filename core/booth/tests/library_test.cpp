// The template library on temporary folders: names, ids, reading, the list,
// pictures, saving, new templates and tidying.
#include "core/booth/library.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/booth/tests/library_fixture.hpp"
#include "core/booth/validate.hpp"
#include "core/hashing/hashing.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/tests/test_support.hpp"

namespace library_test {

using namespace booth_library_fixture;
using bfx_core::error::ErrorKind;
using tpl::ImageKind;
using tpl::TemplateLibrary;

constexpr const char* kUuidA = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
constexpr const char* kUuidB = "11111111-2222-4333-8444-555555555555";

std::string id_of(const std::string& uuid) { return "custom-" + uuid; }

// Every entry under a folder, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

std::string message(const bfx_core::CoreError& e) { return e.user_message(); }

TEST(BoothLibrary, NamesAreTrimmedCountedInCharactersAndFreeOfControls) {
  const std::string greek80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "λ";
    return s;
  }();
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: refused
  } cases[] = {
      {"  Party  ", "Party"},
      {"\u3000Party\u2003", "Party"},
      {greek80, greek80},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::nullopt},
      {greek80 + "λ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"Par\tty", std::nullopt},
      {"Par\u0085ty", std::nullopt},
      {"Par\u007Fty", std::nullopt},
      {"Par\u009Fty", std::nullopt},
      {"Party\u00A0Time", "Party\u00A0Time"},
  };
  for (const Case& c : cases) {
    auto checked = tpl::check_name(c.name);
    if (c.stored) {
      ASSERT_TRUE(checked.has_value()) << c.name;
      EXPECT_EQ(*checked, *c.stored);
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(message(checked.error()), "A template needs a name of at most 80 characters.");
    }
  }
  bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(message(tpl::check_name("").error()), "Template memerlukan nama paling banyak 80 karakter.");
}

TEST(BoothLibrary, IdsAndImageNames) {
  const std::string uuid = kUuidA;
  struct IdCase {
    std::string id;
    bool user, known;
  } ids[] = {
      {"custom-" + uuid, true, true},
      {"custom-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", false, false},
      {"custom-{" + uuid + "}", false, false},
      {"custom-0f1e2d3c4b5a49788695a4b3c2d1e0f0", false, false},
      {"custom-" + uuid + " ", false, false},
      {uuid, false, false},
      {"strip-3", false, true},
      {"4r-grid", false, true},
      {"strip-9", false, false},
  };
  for (const IdCase& c : ids) {
    EXPECT_EQ(tpl::custom_uuid(c.id).has_value(), c.user) << c.id;
    EXPECT_EQ(tpl::is_known_id(c.id), c.known) << c.id;
  }
  EXPECT_EQ(*tpl::custom_uuid("custom-" + uuid), uuid);
  auto made = tpl::new_id();
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(tpl::custom_uuid(*made).has_value()) << *made;
  EXPECT_EQ((*made)[7 + 14], '4');  // version 4
  EXPECT_NE(*made, *tpl::new_id());

  const std::string hex = "0123456789abcdef01234567";
  struct NameCase {
    std::string text;
    bool ok;
  } names[] = {
      {hex + ".png", true},
      {hex + ".jpg", true},
      {hex + ".PNG", false},
      {hex + ".jpeg", false},
      {hex + ".png.png", false},
      {hex, false},
      {hex + "8.png", false},
      {hex.substr(1) + ".png", false},
      {"0123456789ABCDEF01234567.png", false},
      {"0123456789abcdeg01234567.png", false},
      {"", false},
  };
  for (const NameCase& c : names) EXPECT_EQ(tpl::is_image_name(c.text), c.ok) << c.text;
}

TEST(BoothLibrary, ImageKindArguments) {
  using bfx_core::json::Json;
  EXPECT_EQ(*tpl::image_kind_from_json(Json("overlay")), ImageKind::Overlay);
  EXPECT_EQ(*tpl::image_kind_from_json(Json::parse(R"({"logo":null})")), ImageKind::Logo);
  EXPECT_EQ(tpl::image_kind_from_json(Json("frame")).error(),
            "unknown variant `frame`, expected one of `background`, `overlay`, `logo`, `image`");
  EXPECT_EQ(tpl::image_kind_from_json(Json(3)).error(), "invalid type: integer `3`, expected string or map");
  EXPECT_FALSE(tpl::image_kind_from_json(Json::parse(R"({"logo":1})")).has_value());
}

TEST(BoothLibrary, PictureChecksByRole) {
  const Bytes small_png = png(8, 8);
  struct Case {
    const char* what;
    Bytes bytes;
    bool png_only;
    std::optional<std::string> extension;  // else the message
    std::string text = {};
    ErrorKind kind = ErrorKind::InvalidInput;
  };
  const std::vector<Case> cases = {
      {"png logo", small_png, true, "png"},
      {"jpeg background", jpeg(16, 8), false, "jpg"},
      {"png background", small_png, false, "png"},
      {"jpeg as frame", jpeg(16, 8), true, std::nullopt,
       "x is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {"text as background", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, false, std::nullopt,
       "x is not a PNG or JPEG image."},
      {"two bytes", Bytes{0xFF, 0xD8}, false, std::nullopt, "x is not a PNG or JPEG image."},
      {"8192 px logo", png_claiming(8192, 8192), true, "png"},
      {"8193 px logo", png_claiming(8193, 10), true, std::nullopt,
       "x is 8193 × 10 pixels; use at most 8192 pixels per side."},
      {"12000 px background", png_claiming(12000, 12000), false, "png"},
      {"12001 px background", png_claiming(5, 12001), false, std::nullopt,
       "x is 5 × 12001 pixels; use at most 12000 pixels per side."},
      {"zero width", png_claiming(0, 4), true, std::nullopt, "x is 0 × 4 pixels; use at most 8192 pixels per side."},
      {"20 MB logo", padded(small_png, 20'971'520), true, "png"},
      {"20 MB + 1 logo", padded(small_png, 20'971'521), true, std::nullopt, "x is larger than 20 MB."},
      {"40 MB background", padded(small_png, 41'943'040), false, "png"},
      {"40 MB + 1 background", padded(small_png, 41'943'041), false, std::nullopt, "x is larger than 40 MB."},
      {"cut header", Bytes(small_png.begin(), small_png.begin() + 20), true, std::nullopt,
       "x: the PNG header (IHDR) is missing or cut short", ErrorKind::Decode},
      {"jpeg without frame", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, false, std::nullopt, "x: the JPEG header cannot be read",
       ErrorKind::Decode},
  };
  for (const Case& c : cases) {
    auto checked = tpl::check_image(c.bytes, c.png_only, "x");
    if (c.extension) {
      ASSERT_TRUE(checked.has_value()) << c.what << ": " << checked.error().to_string();
      EXPECT_EQ(*checked, *c.extension) << c.what;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.what;
      EXPECT_EQ(checked.error().kind(), c.kind) << c.what;
      EXPECT_EQ(c.kind == ErrorKind::Decode ? checked.error().text() : message(checked.error()), c.text) << c.what;
    }
  }
}

TEST(BoothLibrary, ResolveReadsPresetsAndUserFolders) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  const std::string pic = tpl::image_name_for(png(4, 4), "png");
  // The id inside the file is not trusted; the folder's name is.
  put_template(dir.path(), kUuidA, with_pictures("custom-whatever", "Party", "", pic, "", ""));
  write(dir.path() / kUuidA / pic, png(4, 4));
  auto read = library.resolve(id_of(kUuidA));
  ASSERT_TRUE(read.has_value()) << message(read.error());
  EXPECT_EQ(read->id, id_of(kUuidA));
  EXPECT_EQ(std::get<tpl::ImageItem>(read->layers.back().element).path, (dir.path() / kUuidA / pic).string());

  auto preset = library.resolve("strip-3");
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(*preset, tpl::presets().front());

  struct Refusal {
    std::string id;
    std::string text;
  } refusals[] = {
      {"custom-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", "unknown template “custom-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0”"},
      {"nothing", "unknown template “nothing”"},
      {id_of(kUuidB), "This template no longer exists. Choose another template in the event's settings."},
  };
  for (const Refusal& r : refusals) {
    auto refused = library.resolve(r.id);
    ASSERT_FALSE(refused.has_value()) << r.id;
    EXPECT_EQ(message(refused.error()), r.text);
  }
}

TEST(BoothLibrary, TemplateFileSizeLimitAndBrokenFiles) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  const fs::path file = dir.path() / kUuidA / "template.json";
  // Padded with trailing spaces to exactly the limit, then one byte more.
  std::string text = json_of(tpl::blank("x", "Big", tpl::TemplateSize::Portrait4x6));
  text.resize(1'048'576, ' ');
  write_text(file, text);
  ASSERT_TRUE(library.resolve(id_of(kUuidA)).has_value());
  write_text(file, text + " ");
  auto refused = library.resolve(id_of(kUuidA));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message(refused.error()), file.string() + " is too large for a template.");

  struct Broken {
    std::string text;
    std::string starts;
    ErrorKind kind = ErrorKind::InvalidInput;
  } broken[] = {
      {"{", file.string() + " cannot be read: "},
      {R"({"id":"a","name":"n","name":"m"})", file.string() + " cannot be read: "},
      {"\xff\xfe", "", ErrorKind::Io},
  };
  for (const Broken& b : broken) {
    write_text(file, b.text);
    auto r = library.resolve(id_of(kUuidA));
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().kind(), b.kind) << b.text;
    EXPECT_TRUE(message(r.error()).starts_with(b.starts)) << message(r.error());
  }
  // A reference that is not an image name reaches outside the folder.
  write_text(file, json_of(with_pictures("x", "Out", "", "../elsewhere.png", "", "")));
  EXPECT_EQ(message(library.resolve(id_of(kUuidA)).error()), "The template refers to an image outside its folder.");
}

TEST(BoothLibrary, ListShowsPresetsThenSortedUserTemplatesLeavingBrokenOnesOut) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  auto only_presets = library.list();
  ASSERT_TRUE(only_presets.has_value());  // the root need not exist
  EXPECT_EQ(*only_presets, tpl::presets());
  const std::string uuids[] = {"aaaaaaaa-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000002",
                               "aaaaaaaa-0000-4000-8000-000000000003", "aaaaaaaa-0000-4000-8000-000000000004"};
  put_template(dir.path(), uuids[0], tpl::blank("x", "beta", tpl::TemplateSize::Portrait4x6));
  put_template(dir.path(), uuids[1], tpl::blank("x", "Alpha", tpl::TemplateSize::Portrait4x6));
  put_template(dir.path(), uuids[2], tpl::blank("x", "alpha", tpl::TemplateSize::Portrait4x6));
  write_text(dir.path() / uuids[3] / "template.json", R"({"id":"x","id":"y"})");
  // Neither a leftover of an interrupted write, an upper-case folder nor a file is listed.
  put_template(dir.path(), std::string(".new-") + kUuidA, tpl::blank("x", "new", tpl::TemplateSize::Portrait4x6));
  put_template(dir.path(), "AAAAAAAA-0000-4000-8000-000000000005",
               tpl::blank("x", "up", tpl::TemplateSize::Portrait4x6));
  write_text(dir.path() / kUuidB, "not a folder");
  auto all = library.list();
  ASSERT_TRUE(all.has_value());
  const std::size_t n = tpl::presets().size();
  ASSERT_EQ(all->size(), n + 3);
  EXPECT_EQ((*all)[n].id, id_of(uuids[1]));  // alpha, by id
  EXPECT_EQ((*all)[n + 1].id, id_of(uuids[2]));
  EXPECT_EQ((*all)[n + 2].name, "beta");
}

TEST(BoothLibrary, CreateGivesUniqueNames) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path() / "booth-templates");
  const std::string preset_name = tpl::presets().front().name;
  const std::string long_name(80, 'n');
  struct Case {
    std::string asked, stored;
  } cases[] = {
      {"  Party  ", "Party"},     {"Party", "Party (2)"}, {"PARTY", "PARTY (3)"},
      {preset_name, preset_name}, {long_name, long_name}, {long_name, std::string(74, 'n') + " (2)"},
  };
  for (const Case& c : cases) {
    auto made = library.create(c.asked, tpl::TemplateSize::Strip2x6);
    ASSERT_TRUE(made.has_value()) << c.asked << ": " << made.error().to_string();
    EXPECT_EQ(made->name, c.stored);
    auto again = library.resolve(made->id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *made);
  }
  EXPECT_FALSE(library.create("\t", tpl::TemplateSize::Strip2x6).has_value());
}

TEST(BoothLibrary, EntriesTellSizePaperAndUsers) {
  struct Case {
    float w, h;
    bool pair;
    std::optional<tpl::TemplateSize> size;
    std::optional<std::string_view> paper;
  } cases[] = {
      {101, 152, false, std::nullopt, "sheet4x6"},
      {101.6f, 152.4f, false, tpl::TemplateSize::Portrait4x6, "sheet4x6"},
      {152.4f, 101.6f, false, tpl::TemplateSize::Landscape4x6, "sheet4x6"},
      {50.8f, 152.4f, true, tpl::TemplateSize::Strip2x6, "strips2x6"},
      {127, 177.8f, true, std::nullopt, std::nullopt},
      {127, 177.8f, false, tpl::TemplateSize::Portrait5x7, "sheet5x7"},
      {177.8f, 127, false, tpl::TemplateSize::Landscape5x7, "sheet5x7"},
      {63.5f, 177.8f, true, std::nullopt, "sheet5x7"},
      {50.8f, 152.4f, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    tpl::Template t = tpl::blank("custom-" + std::string(kUuidA), "T", tpl::TemplateSize::Portrait4x6);
    t.canvas.width_mm = c.w;
    t.canvas.height_mm = c.h;
    t.print = c.pair ? tpl::PrintLayout::StripPair : tpl::PrintLayout::Single;
    const tpl::TemplateEntry e = tpl::entry_of(t, {});
    EXPECT_EQ(e.size, c.size) << c.w << " x " << c.h;
    EXPECT_EQ(e.paper, c.paper) << c.w << " x " << c.h;
  }
  const std::vector<tpl::EventUse> events = {{"B", id_of(kUuidA)}, {"Other", "strip-3"}, {"A", id_of(kUuidA)}};
  const tpl::TemplateEntry used = tpl::entry_of(tpl::blank(id_of(kUuidA), "T", tpl::TemplateSize::Strip2x6), events);
  EXPECT_EQ(used.used_by, (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(used.builtin);
  const std::string text = used.to_json();
  EXPECT_TRUE(text.starts_with("{\"template\":{\"id\":\"" + id_of(kUuidA) + "\""));
  EXPECT_TRUE(text.ends_with(R"(,"builtin":false,"size":"strip2x6","paper":"strips2x6","usedBy":["B","A"]})")) << text;
  EXPECT_TRUE(tpl::entry_of(tpl::presets().front(), {}).to_json().ends_with(R"("usedBy":[]})"));
  EXPECT_TRUE(tpl::entry_of(tpl::presets().front(), {}).builtin);
}

TEST(BoothLibrary, DeleteRefusesPresetsAndTemplatesInUse) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(made.has_value());
  const std::vector<tpl::EventUse> two = {{"A", made->id}, {"Other", "strip-3"}, {"B", made->id}};
  const std::vector<tpl::EventUse> one = {{"A", made->id}};
  EXPECT_EQ(message(library.delete_template(made->id, two).error()),
            "This template is used by “A”, “B”. Choose another template for those events first.");
  EXPECT_EQ(message(library.delete_template(made->id, one).error()),
            "This template is used by “A”. Choose another template for that event first.");
  {
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(message(library.delete_template(made->id, two).error()),
              "Template ini dipakai oleh “A”, “B”. Pilih template lain untuk acara tersebut terlebih dahulu.");
  }
  EXPECT_EQ(message(library.delete_template("strip-3", {}).error()),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  ASSERT_TRUE(library.delete_template(made->id, {}).has_value());
  EXPECT_EQ(message(library.resolve(made->id).error()),
            "This template no longer exists. Choose another template in the event's settings.");
  EXPECT_TRUE(tree(dir.path()).empty());
}

TEST(BoothLibrary, AddImageStoresPicturesByContentOnce) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path() / "lib");
  auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(made.has_value());
  const fs::path folder = dir.path() / "lib" / std::string(*tpl::custom_uuid(made->id));
  const Bytes logo = png(6, 6);
  write(dir.path() / "in" / "logo.png", logo);
  auto first = library.add_image(made->id, dir.path() / "in" / "logo.png", ImageKind::Logo);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  const std::string name = fs::path(*first).filename().string();
  EXPECT_EQ(name, bfx_core::hashing::content_hash(std::span<const std::uint8_t>(logo)).substr(0, 24) + ".png");
  EXPECT_EQ(fs::path(*first), folder / name);
  EXPECT_EQ(read(*first), logo);
  auto second = library.add_image(made->id, dir.path() / "in" / "logo.png", ImageKind::Logo);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);

  write(dir.path() / "in" / "photo.png", jpeg(10, 10));  // a JPEG under a PNG name
  write(dir.path() / "in" / "big.png", padded(png(4, 4), 20'971'521));
  fs::create_directory(dir.path() / "in" / "folder.png");
  struct Case {
    std::string file;
    ImageKind kind;
    std::optional<std::string> text;  // none: accepted
  } cases[] = {
      {"photo.png", ImageKind::Overlay,
       "photo.png is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {"photo.png", ImageKind::Logo,
       "photo.png is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {"photo.png", ImageKind::Image,
       "photo.png is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {"photo.png", ImageKind::Background, std::nullopt},
      {"big.png", ImageKind::Logo, "big.png is not an image file of at most 20 MB."},
      {"big.png", ImageKind::Background, std::nullopt},
      {"folder.png", ImageKind::Background, "folder.png is not an image file of at most 40 MB."},
  };
  for (const Case& c : cases) {
    auto added = library.add_image(made->id, dir.path() / "in" / c.file, c.kind);
    if (c.text) {
      ASSERT_FALSE(added.has_value()) << c.file;
      EXPECT_EQ(message(added.error()), *c.text);
    } else {
      ASSERT_TRUE(added.has_value()) << c.file << ": " << added.error().to_string();
    }
  }
  auto missing = library.add_image(made->id, dir.path() / "in" / "none.png", ImageKind::Logo);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(message(library.add_image("strip-3", dir.path() / "in" / "logo.png", ImageKind::Logo).error()),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // template.json, the logo, the JPEG background and the big background.
  EXPECT_EQ(tree(folder).size(), 4u);
}

}  // namespace library_test
