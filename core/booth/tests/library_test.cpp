// The template library on temporary folders: names, ids, reading, the list,
// pictures, saving, new templates and tidying.
#include "core/booth/library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/booth/tests/library_fixture.hpp"
#include "core/booth/validate.hpp"
#include "core/hashing/hashing.hpp"
#include "core/log.hpp"
#include "core/tests/file_access.hpp"
#include "core/tests/processes.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/file.hpp"

namespace library_test {

using namespace booth_library_fixture;
using bfx_core::error::ErrorKind;
using tpl::ImageKind;
using tpl::TemplateLibrary;

// Runs the library on temporary folders and judges it by the value or message a call returns and
// by what the folder then holds. Templates get there through create, add_image and save, as in
// Stocked, or straight onto the disk through put_template and write_text, which is how broken and
// leftover folders come about. The checks of names, ids, picture bytes and entries are free
// functions and need no library. Tests share no state, but within one the order counts, as names
// and pictures stay taken for the steps that follow.
constexpr const char* kUuidA = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
// Some tests use it as a well-formed id with no folder behind it, others put a broken or blocking
// folder under it. A test that needs it absent must not create it first.
constexpr const char* kUuidB = "11111111-2222-4333-8444-555555555555";

// The folder carries the bare uuid and the template's id adds the prefix, so tests turn one into
// the other here and through custom_uuid.
std::string id_of(const std::string& uuid) { return "custom-" + uuid; }

// Every entry under a folder, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // A missing root yields an empty set rather than an exception. Folders count as entries too, so
  // an empty one left behind still shows.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

std::string message(const bfx_core::CoreError& e) { return e.user_message(); }

// The name a writer with this process id gives a folder of this template
// while it writes or removes it.
std::string temporary_of(const std::string& uuid, int pid) {
  // The leading dot and the added parts keep the name from being a plain uuid, so the list passes
  // over such a folder. The process id is what tidy uses to tell a running writer's folder from a
  // dead one's.
  return "." + uuid + "." + std::to_string(pid) + "-0.bfx-part";
}

// The limit counts characters and not bytes: λ takes two bytes in UTF-8, so 80 of them are 160
// bytes and still pass, while an 81st is refused.
TEST(BoothLibrary, NamesAreTrimmedCountedInCharactersAndFreeOfControls) {
  const std::string greek80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "λ";
    return s;
  }();
  // Trimming goes by Unicode white space, so the ideographic space U+3000 and the em space U+2003
  // fall away at the ends, and a name of spaces alone ends up empty and is refused. Controls are
  // refused inside a name, including DEL and the range up to U+009F; U+00A0 lies just past that
  // range and stays.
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
  // Set last, as it holds until the test ends and the messages above are compared in English.
  bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(message(tpl::check_name("").error()), "Template memerlukan nama paling banyak 80 karakter.");
}

TEST(BoothLibrary, IdsAndImageNames) {
  const std::string uuid = kUuidA;
  // A user id has exactly one spelling: lower case, hyphens, no braces and nothing after it.
  // Otherwise two ids could mean one folder. Known adds the presets to that and goes by form
  // alone, as no folder exists in this test.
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
  // "custom-" takes 7 characters, and the version digit of a uuid stands at 8 + 1 + 4 + 1 = 14,
  // after two groups and their hyphens.
  EXPECT_EQ((*made)[7 + 14], '4');  // version 4
  EXPECT_NE(*made, *tpl::new_id());

  const std::string hex = "0123456789abcdef01234567";
  // A picture name is 24 lower-case hex digits with .png or .jpg. The rows miss this by one step
  // each way: hex with an added 8 has 25 digits, hex without its first has 23, and one name holds
  // a g.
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
  // The kind may also come as the single key of a map, with null as its value; the last line of
  // the test shows that another value is refused.
  EXPECT_EQ(*tpl::image_kind_from_json(Json::parse(R"({"logo":null})")), ImageKind::Logo);
  EXPECT_EQ(tpl::image_kind_from_json(Json("frame")).error(),
            "unknown variant `frame`, expected one of `background`, `overlay`, `logo`, `image`");
  // The error tells the wrong type and the value found, so a caller passing a number learns both.
  EXPECT_EQ(tpl::image_kind_from_json(Json(3)).error(), "invalid type: integer `3`, expected string or map");
  EXPECT_FALSE(tpl::image_kind_from_json(Json::parse(R"({"logo":1})")).has_value());
}

// A role comes down to png_only, which decides three things together. When true, only PNG passes,
// with sides up to 8192 pixels and 20 MB; when false, PNG or JPEG pass, with sides up to 12000 and
// 40 MB.
TEST(BoothLibrary, PictureChecksByRole) {
  const Bytes small_png = png(8, 8);
  struct Case {
    const char* what;
    Bytes bytes;
    bool png_only;
    // A row that sets this expects success and leaves text and kind at their defaults. The
    // extension follows from the bytes, as no file name with an ending is passed in.
    std::optional<std::string> extension;  // else the message
    std::string text = {};
    ErrorKind kind = ErrorKind::InvalidInput;
  };
  // The large sizes come from png_claiming, which changes the header of a 4 x 4 picture. They pass
  // because this check reads no further; a full decode would refuse them. A side of 0 gets the
  // same message as one that is too long. "cut header" keeps 20 bytes, which ends after the width
  // in bytes 16 to 19 and leaves the height out. "jpeg without frame" holds just the start and end
  // markers.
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
      // A Decode error is compared by its own text, the others by the message meant for the user.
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
  // The name was made from these same bytes, so file and reference agree.
  write(dir.path() / kUuidA / pic, png(4, 4));
  auto read = library.resolve(id_of(kUuidA));
  ASSERT_TRUE(read.has_value()) << message(read.error());
  EXPECT_EQ(read->id, id_of(kUuidA));
  // The file holds the bare name and resolve puts the folder before it. The image is the only
  // picture given, so its layer is the last one.
  EXPECT_EQ(std::get<tpl::ImageItem>(read->layers.back().element).path, (dir.path() / kUuidA / pic).string());

  auto preset = library.resolve("strip-3");
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(*preset, tpl::presets().front());

  // A malformed id is reported as unknown with its text, while a well-formed one without a folder
  // counts as a template that was removed. The upper-case uuid belongs to the first group.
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
  // 1,048,576 is 1024 x 1024. White space after the object is allowed in JSON, so the text stays
  // readable and only its length is put to the test.
  text.resize(1'048'576, ' ');
  write_text(file, text);
  ASSERT_TRUE(library.resolve(id_of(kUuidA)).has_value());
  write_text(file, text + " ");
  auto refused = library.resolve(id_of(kUuidA));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message(refused.error()), file.string() + " is too large for a template.");

  // A repeated key is refused instead of letting the last one win. The bytes FF FE are not UTF-8
  // and fail as a read, with kind Io, before any JSON is looked at; their empty prefix matches
  // whatever the message is.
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
    // The same library object sees each rewritten text, so resolve goes to the file again on each
    // call.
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
  // The uuids differ in their last digit only, which makes the order by id plain to see.
  const std::string uuids[] = {"aaaaaaaa-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000002",
                               "aaaaaaaa-0000-4000-8000-000000000003", "aaaaaaaa-0000-4000-8000-000000000004"};
  // "beta" has the lowest id and must still come last, so the sorting goes by name. "Alpha" and
  // "alpha" count as equal without regard to case, and there the id decides.
  put_template(dir.path(), uuids[0], tpl::blank("x", "beta", tpl::TemplateSize::Portrait4x6));
  put_template(dir.path(), uuids[1], tpl::blank("x", "Alpha", tpl::TemplateSize::Portrait4x6));
  put_template(dir.path(), uuids[2], tpl::blank("x", "alpha", tpl::TemplateSize::Portrait4x6));
  // This is valid JSON for a lenient parser; the repeated key is what makes the template broken.
  write_text(dir.path() / uuids[3] / "template.json", R"({"id":"x","id":"y"})");
  // Neither a leftover of an interrupted write, an upper-case folder nor a file is listed.
  put_template(dir.path(), temporary_of(kUuidA, ::getpid()), tpl::blank("x", "new", tpl::TemplateSize::Portrait4x6));
  // The record inside is fine and only the folder's name is wrong, so it is the name that keeps it
  // out.
  put_template(dir.path(), "AAAAAAAA-0000-4000-8000-000000000005",
               tpl::blank("x", "up", tpl::TemplateSize::Portrait4x6));
  // The name would pass as a template's folder, but it belongs to a file.
  write_text(dir.path() / kUuidB, "not a folder");
  // Has to exist before list() runs, or the warning would be gone by the time the test looks for
  // it.
  bfx_core::log::Capture log;
  auto all = library.list();
  // The broken one is left out once, named with its error.
  const auto left_out = log.find("booth template left out");
  // The folders and the file that are no templates by name or kind give no warning: one entry
  // means that the broken template alone was reported.
  ASSERT_EQ(left_out.size(), 1u);
  ASSERT_NE(left_out[0].field("id"), nullptr);
  EXPECT_EQ(*left_out[0].field("id"), id_of(uuids[3]));
  ASSERT_NE(left_out[0].field("error"), nullptr);
  EXPECT_NE(left_out[0].field("error")->find("duplicate field `id`"), std::string::npos);
  EXPECT_EQ(left_out[0].level, bfx_core::log::Level::Warn);
  ASSERT_TRUE(all.has_value());
  const std::size_t n = tpl::presets().size();
  // Four user templates were written under valid names, and one of them is broken: 4 - 1 = 3 after
  // the presets.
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
  // The rows build on each other, so their order matters. "PARTY" gets 3 because "Party" and
  // "Party (2)" are compared without case, yet it keeps its own spelling. A preset's name is not
  // reserved. The second long name is cut to 74 letters, which with the 4 characters of " (2)"
  // makes 78 and stays under the limit of 80.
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
    // A fresh read has to give the same record, so create returns what it stored, trimmed and
    // numbered name included.
    EXPECT_EQ(*again, *made);
  }
  EXPECT_FALSE(library.create("\t", tpl::TemplateSize::Strip2x6).has_value());
}

TEST(BoothLibrary, EntriesTellSizePaperAndUsers) {
  // Size needs canvas and print layout to match a known format, while paper only asks which sheet
  // the print fits. 101 x 152 is slightly off and has no size, but goes on the 4x6 sheet. A pair
  // counts double in width: 2 x 50.8 = 101.6 gives 4x6 and 2 x 63.5 = 127 gives 5x7, whereas 2 x
  // 127 = 254 fits neither. A single 50.8 wide strip gets no paper.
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
    // The blank template's measures are replaced, so its starting size has no bearing on the rows.
    t.canvas.width_mm = c.w;
    t.canvas.height_mm = c.h;
    t.print = c.pair ? tpl::PrintLayout::StripPair : tpl::PrintLayout::Single;
    const tpl::TemplateEntry e = tpl::entry_of(t, {});
    EXPECT_EQ(e.size, c.size) << c.w << " x " << c.h;
    EXPECT_EQ(e.paper, c.paper) << c.w << " x " << c.h;
  }
  // A guest choice of an event whose main template is another is listed apart; as its own main one, once.
  const std::vector<tpl::EventUse> events = {{"B", id_of(kUuidA), {}},
                                             {"Other", "strip-3", {"4r-grid", id_of(kUuidA)}},
                                             {"A", id_of(kUuidA), {id_of(kUuidA)}},
                                             {"None", "strip-3", {"4r-grid"}}};
  const tpl::TemplateEntry used = tpl::entry_of(tpl::blank(id_of(kUuidA), "T", tpl::TemplateSize::Strip2x6), events);
  // The names keep the order of the events and are not sorted. "None" mentions the template
  // nowhere and is in neither list.
  EXPECT_EQ(used.used_by, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(used.choice_of, (std::vector<std::string>{"Other"}));
  EXPECT_FALSE(used.builtin);
  const std::string text = bfx_core::json::dump(tpl::TemplateEntry::json_table().write(used));
  EXPECT_TRUE(text.starts_with("{\"template\":{\"id\":\"" + id_of(kUuidA) + "\""));
  // The order of the keys is part of the check, as the text is compared and not the parsed object.
  EXPECT_TRUE(text.ends_with(
      R"(,"builtin":false,"size":"strip2x6","paper":"strips2x6","usedBy":["B","A"],"choiceOf":["Other"]})"))
      << text;
  const tpl::TemplateEntry preset = tpl::entry_of(tpl::presets().front(), {});
  // Empty lists are written out rather than dropped, so a reader of the JSON can count on both
  // keys.
  EXPECT_TRUE(
      bfx_core::json::dump(tpl::TemplateEntry::json_table().write(preset)).ends_with(R"("usedBy":[],"choiceOf":[]})"));
  EXPECT_TRUE(tpl::entry_of(tpl::presets().front(), {}).builtin);
}

TEST(BoothLibrary, DeleteRefusesPresetsAndTemplatesInUse) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(made.has_value());
  // "Other" uses a preset, so the message has to leave it out and name only A and B, in the order
  // given.
  const std::vector<tpl::EventUse> two = {{"A", made->id, {}}, {"Other", "strip-3", {}}, {"B", made->id, {}}};
  const std::vector<tpl::EventUse> one = {{"A", made->id, {}}};
  EXPECT_EQ(message(library.delete_template(made->id, two).error()),
            "This template is used by “A”, “B”. Choose another template for those events first.");
  // One event gets the singular wording, "that event", where two get "those events".
  EXPECT_EQ(message(library.delete_template(made->id, one).error()),
            "This template is used by “A”. Choose another template for that event first.");
  {
    // The inner block ends this before the next messages, which are compared in English again.
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(message(library.delete_template(made->id, two).error()),
              "Template ini dipakai oleh “A”, “B”. Pilih template lain untuk acara tersebut terlebih dahulu.");
  }
  // No event is passed here, so the refusal comes from the preset itself and not from its being in
  // use.
  EXPECT_EQ(message(library.delete_template("strip-3", {}).error()),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // The refused deletions above left the template in place, as this one still finds it.
  ASSERT_TRUE(library.delete_template(made->id, {}).has_value());
  EXPECT_EQ(message(library.resolve(made->id).error()),
            "This template no longer exists. Choose another template in the event's settings.");
  // Neither the template's folder nor a temporary name it was moved to may remain.
  EXPECT_TRUE(tree(dir.path()).empty());
}

TEST(BoothLibrary, DeletingRenamesTheFolderAwayBeforeRemovingIt) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(made.has_value());
  const std::string uuid(*tpl::custom_uuid(made->id));
  // Something in the folder that cannot be removed: the removal stops half
  // way, as a kill would stop it.
  const fs::path stuck = dir.path() / uuid / "stuck";
  // Files in a folder without write permission cannot be unlinked. Reading and entering stay
  // allowed, so the removal gets as far as "file" and stops there.
  fs::create_directories(stuck);
  write_text(stuck / "file", "x");
  fs::permissions(stuck, fs::perms::owner_read | fs::perms::owner_exec);
  {
    bfx_test::HonourFilePermissions honour;
    // The call reports success although the removal fails: once the folder is renamed, the
    // template is gone for the library.
    EXPECT_TRUE(library.delete_template(made->id, {}).has_value());
  }
  // The template is gone at once, whatever the removal left; the rest is
  // under a temporary name that the next sweep takes.
  EXPECT_FALSE(library.resolve(made->id).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / uuid));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  // The new name carries the id of this process, which the sweep reads to learn whether the writer
  // is still running.
  EXPECT_EQ(bfx_core::util::temporary_owner(left[0].filename().string()), ::getpid());
  // Write permission is given back so that the temporary folder can be cleared when the test ends.
  fs::permissions(left[0] / "stuck", fs::perms::owner_all);
}

TEST(BoothLibrary, AddImageStoresPicturesByContentOnce) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path() / "lib");
  auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(made.has_value());
  const fs::path folder = dir.path() / "lib" / std::string(*tpl::custom_uuid(made->id));
  const Bytes logo = png(6, 6);
  // The source lies beside the library and not in it, so the path returned must be that of a copy.
  write(dir.path() / "in" / "logo.png", logo);
  auto first = library.add_image(made->id, dir.path() / "in" / "logo.png", ImageKind::Logo);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  const std::string name = fs::path(*first).filename().string();
  // The name is the first 24 digits of the content's hash plus the extension found from the bytes.
  // Equal contents therefore meet in one file, and adding the logo again returns the same path.
  EXPECT_EQ(name, bfx_core::hashing::content_hash(std::span<const std::uint8_t>(logo)).substr(0, 24) + ".png");
  EXPECT_EQ(fs::path(*first), folder / name);
  EXPECT_EQ(read(*first), logo);
  auto second = library.add_image(made->id, dir.path() / "in" / "logo.png", ImageKind::Logo);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);

  write(dir.path() / "in" / "photo.png", jpeg(10, 10));  // a JPEG under a PNG name
  // One byte over 20 MB: too much for a logo, but well within the 40 MB of a background.
  write(dir.path() / "in" / "big.png", padded(png(4, 4), 20'971'521));
  fs::create_directory(dir.path() / "in" / "folder.png");
  // The bytes decide and not the ending, so photo.png is refused as a frame, logo or image but
  // accepted as a background. For big.png and the folder the wording differs from that of
  // check_image: add_image turns them down itself, as not being a file of a fitting size.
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
  // A file that is not there is a failed read, unlike the folder above, which is bad input.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(message(library.add_image("strip-3", dir.path() / "in" / "logo.png", ImageKind::Logo).error()),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // template.json, the logo, the JPEG background and the big background.
  EXPECT_EQ(tree(folder).size(), 4u);
}

// A library with one user template holding a logo picture of its own.
struct Stocked {
  // Comes before library, which is built from its path, and is removed after it.
  bfx_test::TempDir dir;
  TemplateLibrary library{dir.path() / "lib"};
  tpl::Template made;
  fs::path folder;
  std::string logo;  // absolute
  // The logo is stored but not yet referred to: made is the record from before the picture was
  // added, and template.json names no picture. A test that needs it in use has to save the
  // template first, or tidy would take it.
  Stocked() {
    made = *library.create("Party", tpl::TemplateSize::Portrait4x6);
    folder = dir.path() / "lib" / std::string(*tpl::custom_uuid(made.id));
    write(dir.path() / "in" / "logo.png", png(6, 6, 1));
    logo = *library.add_image(made.id, dir.path() / "in" / "logo.png", ImageKind::Logo);
  }
};

TEST(BoothLibrary, LocateAndDraftsAcceptOnlyLibraryPictures) {
  Stocked s;
  const fs::path root = s.dir.path() / "lib";
  const std::string name = fs::path(s.logo).filename().string();
  // The result is the template's folder and the picture's name, which together make up the path
  // again.
  EXPECT_EQ(s.library.locate(s.logo), std::optional(std::pair{s.folder, name}));
  EXPECT_TRUE(s.library.contains(s.logo));
  const std::string uuid(*tpl::custom_uuid(s.made.id));
  // Two of these paths reach the real picture through "..", and are refused all the same: a path
  // is judged by its spelling and not by where it leads. The others sit in a temporary folder, a
  // subfolder or outside the root, or name a file that is no picture.
  const fs::path outside[] = {
      s.dir.path() / "in" / "logo.png", root / uuid / ".." / uuid / name,
      root / "x" / ".." / uuid / name,  root / temporary_of(uuid, ::getpid()) / name,
      root / uuid / "sub" / name,       s.dir.path() / uuid / name,
      root / uuid / "template.json",
  };
  for (const fs::path& p : outside) EXPECT_FALSE(s.library.locate(p).has_value()) << p;
  // Located but not there.
  EXPECT_FALSE(s.library.contains(root / uuid / ("ffffffffffffffffffffffff.png")));

  // The path is the absolute one that add_image returned, which is the form a draft has to use
  // before it is saved.
  tpl::Template draft = with_pictures(s.made.id, "Party", "", "", s.logo, "");
  EXPECT_TRUE(s.library.check_draft(draft).has_value());
  // This file has the same bytes as the stored logo, so it is the place alone that makes the draft
  // fail.
  draft = with_pictures(s.made.id, "Party", "", "", (s.dir.path() / "in" / "logo.png").string(), "");
  EXPECT_EQ(message(s.library.check_draft(draft).error()), "Choose images for a template with its “Choose…” buttons.");
}

TEST(BoothLibrary, SaveCopiesPicturesAndRefusesWithoutTouchingTheFile) {
  Stocked s;
  auto other = s.library.create("Other", tpl::TemplateSize::Portrait4x6);
  ASSERT_TRUE(other.has_value());
  const fs::path other_folder = s.dir.path() / "lib" / std::string(*tpl::custom_uuid(other->id));
  const std::string logo_name = fs::path(s.logo).filename().string();
  write(s.dir.path() / "in" / "back.jpg", jpeg(20, 30));
  // Stored for the first template, which the save below does not touch; this makes both pictures
  // foreign to the other one.
  const std::string back = *s.library.add_image(s.made.id, s.dir.path() / "in" / "back.jpg", ImageKind::Background);

  // The other template uses the first one's pictures: they are copied over.
  auto saved = s.library.save(with_pictures(other->id, "  Renamed  ", back, "", s.logo, ""));
  ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
  EXPECT_EQ(saved->name, "Renamed");
  // The logo is the last layer, so its path comes last. It points into the other template's own
  // folder now.
  EXPECT_EQ(saved->image_paths().back(), (other_folder / logo_name).string());
  EXPECT_EQ(read(other_folder / logo_name), read(s.logo));
  EXPECT_TRUE(fs::exists(s.logo));  // copied, not moved
  const std::string stored = read_text(other_folder / "template.json");
  EXPECT_NE(stored.find("\"" + logo_name + "\""), std::string::npos);
  // Paths are cut down to names on writing, so template.json does not depend on where the library
  // lies.
  EXPECT_EQ(stored.find(s.dir.path().string()), std::string::npos);
  EXPECT_EQ(*s.library.resolve(other->id), *saved);

  const std::string jpeg_name = fs::path(back).filename().string();
  // The picture rows cover a path outside the library, a JPEG in the frame's place and a
  // well-formed path with no file behind it. "PARTY" collides with the first template's "Party",
  // as names are compared without case. The last two records have nothing to be saved into: a
  // preset and an id without a folder.
  struct Refusal {
    tpl::Template record;
    std::string text;
  } refusals[] = {
      {with_pictures(other->id, "Renamed", "", "", (s.dir.path() / "in" / "logo.png").string(), ""),
       "Choose images for a template with its “Choose…” buttons."},
      {with_pictures(other->id, "Renamed", "", "", "", back),
       jpeg_name + " is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {with_pictures(other->id, "Renamed", "", "", (s.folder / "ffffffffffffffffffffffff.png").string(), ""),
       "Choose images for a template with its “Choose…” buttons."},
      {with_pictures(other->id, "PARTY", "", "", "", ""), "A template named “PARTY” exists already."},
      {with_pictures(other->id, "", "", "", "", ""), "A template needs a name of at most 80 characters."},
      {with_pictures("strip-3", "Mine", "", "", "", ""),
       "Built-in templates cannot be changed. Duplicate it to make your own."},
      {with_pictures(id_of(kUuidB), "Mine", "", "", "", ""),
       "This template no longer exists. Choose another template in the event's settings."},
  };
  for (const Refusal& r : refusals) {
    auto refused = s.library.save(r.record);
    ASSERT_FALSE(refused.has_value()) << r.text;
    EXPECT_EQ(message(refused.error()), r.text);
    // The whole text is compared after each refusal, so a file rewritten with even a small change
    // would show.
    EXPECT_EQ(read_text(other_folder / "template.json"), stored) << r.text;
  }
  // A template that fails validation is refused too (no photo place).
  tpl::Template invalid = *saved;
  // Everything else in the record was accepted a moment ago, so the resolution is what the
  // validation objects to.
  invalid.canvas.dpi = 10;
  ASSERT_FALSE(s.library.save(invalid).has_value());
  EXPECT_EQ(read_text(other_folder / "template.json"), stored);
  // Alone with its name, a template may change its case.
  auto recased = s.library.save(with_pictures(s.made.id, "PARTY", "", "", "", ""));
  // The template's own old name "Party" does not count as taken, or it could not be changed to
  // "PARTY".
  ASSERT_TRUE(recased.has_value()) << recased.error().to_string();
  EXPECT_EQ(recased->name, "PARTY");
}

TEST(BoothLibrary, RenameAndDuplicateKeepPictures) {
  Stocked s;
  // The logo has to be in the saved record, or the duplicate would have no picture to copy.
  ASSERT_TRUE(s.library.save(with_pictures(s.made.id, "Party", "", "", s.logo, "")).has_value());
  auto renamed = s.library.rename(s.made.id, " Gala ");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().to_string();
  EXPECT_EQ(renamed->name, "Gala");
  EXPECT_EQ(*s.library.resolve(s.made.id), *renamed);
  // "Gala" belongs to the source by now, so the copy gets a number instead of a refusal.
  auto copy = s.library.duplicate(s.made.id, "Gala");
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_EQ(copy->name, "Gala (2)");
  EXPECT_NE(copy->id, s.made.id);
  const std::string logo_name = fs::path(s.logo).filename().string();
  const fs::path copy_folder = s.dir.path() / "lib" / std::string(*tpl::custom_uuid(copy->id));
  EXPECT_EQ(read(copy_folder / logo_name), read(s.logo));
  // Unlike duplicate, rename does not number a taken name but refuses it, again without regard to
  // case.
  EXPECT_EQ(message(s.library.rename(copy->id, "gala").error()), "A template named “gala” exists already.");
  EXPECT_EQ(message(s.library.rename("strip-3", "x").error()),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // A preset cannot be changed, but it may be the source of a copy.
  auto from_preset = s.library.duplicate("strip-3", "Strip");
  ASSERT_TRUE(from_preset.has_value()) << from_preset.error().to_string();
  EXPECT_EQ(from_preset->layers, tpl::presets().front().layers);
}

TEST(BoothLibrary, WriteNewLeavesNoFolderWhenAnyStepFails) {
  bfx_test::TempDir dir;
  const fs::path root = dir.path() / "lib";
  bool trial_ran = false;
  // Stands in for the decoding of pictures. It refuses by the template's name, so that just one
  // case fails at this step, and trial_ran proves that write_new called it.
  TemplateLibrary library(root, [&](const tpl::Template& t) -> bfx_core::Status {
    trial_ran = true;
    if (t.name == "refused by the trial") return bfx_core::fail(bfx_core::CoreError::decode("no"));
    return {};
  });
  const Bytes logo = png(5, 5);
  const std::string logo_name = tpl::image_name_for(logo, "png");
  const std::string uuid = kUuidA;
  fs::create_directories(root / kUuidB / "in the way");  // the final folder is taken
  // Each record fails at another step, so the loop shows the cleaning up after each of them. The
  // ids repeat, which works only because a failed case leaves nothing under its uuid.
  struct Case {
    std::string what;
    tpl::Template record;
    tpl::Pictures pictures;
    bool trial;
  };
  tpl::Template bad_dpi = with_pictures(id_of(uuid), "dpi", "", "", logo_name, "");
  bad_dpi.canvas.dpi = 1;
  std::vector<Case> cases;
  // The picture's name is empty, which leaves no file to write it to.
  cases.push_back({"picture write", with_pictures(id_of(uuid), "w", "", "", "", ""), {{"", logo}}, false});
  cases.push_back(
      {"not an image name", with_pictures(id_of(uuid), "n", "", "", "../x.png", ""), {{logo_name, logo}}, false});
  cases.push_back({"validation", bad_dpi, {{logo_name, logo}}, false});
  cases.push_back(
      {"trial", with_pictures(id_of(uuid), "refused by the trial", "", "", logo_name, ""), {{logo_name, logo}}, true});
  // The folder of this id exists already and is not empty, so the finished template cannot be
  // renamed onto it; an empty folder could be replaced.
  cases.push_back({"rename", with_pictures(id_of(kUuidB), "r", "", "", logo_name, ""), {{logo_name, logo}}, false});
  cases.push_back({"preset id", with_pictures("strip-3", "p", "", "", "", ""), {}, false});
  for (const Case& c : cases) {
    auto made = library.write_new(c.record, c.pictures, c.trial);
    EXPECT_FALSE(made.has_value()) << c.what;
    // The listing must be just the blocking folder and its content: no target folder, no temporary
    // one and no stray picture.
    EXPECT_EQ(tree(root), (std::set<std::string>{kUuidB, std::string(kUuidB) + "/in the way"})) << c.what;
  }
  // The decode trial refuses a picture whose header reads but whose body does not.
  EXPECT_TRUE(trial_ran);
  // Built without a trial of its own, so the library's default one runs and really decodes the
  // pictures.
  TemplateLibrary decoding(root);
  const Bytes cut = png_claiming(64, 64);
  const std::string cut_name = tpl::image_name_for(cut, "png");
  auto undecodable =
      decoding.write_new(with_pictures(id_of(uuid), "cut", "", "", cut_name, ""), {{cut_name, cut}}, true);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error().kind(), ErrorKind::Decode);
  // A template can hold several pictures, so the error starts with the name of the one that
  // failed.
  EXPECT_TRUE(undecodable.error().text().starts_with(cut_name + ": ")) << undecodable.error().text();
  // Uses the uuid of the failed attempt just above, which must have left it free.
  auto fine = decoding.write_new(with_pictures(id_of(uuid), "fine", "", "", logo_name, ""), {{logo_name, logo}}, true);
  ASSERT_TRUE(fine.has_value()) << fine.error().to_string();
  EXPECT_TRUE(fs::exists(root / uuid / logo_name));
  // Nothing but the template's folder: no temporary left beside it.
  for (const auto& e : fs::directory_iterator(root)) {
    EXPECT_FALSE(bfx_core::util::temporary_owner(e.path().filename().string())) << e.path();
  }
}

TEST(BoothLibrary, TidyRemovesOnlyUnusedPictures) {
  Stocked s;
  const fs::path root = s.dir.path() / "lib";
  // Puts the logo to use. Without this save it would be a spare picture too, and tidy would remove
  // it.
  ASSERT_TRUE(s.library.save(with_pictures(s.made.id, "Party", "", "", s.logo, "")).has_value());
  write(s.dir.path() / "in" / "spare.png", png(7, 7));
  // Added but not saved into the template, so nothing refers to it.
  const std::string spare = *s.library.add_image(s.made.id, s.dir.path() / "in" / "spare.png", ImageKind::Image);
  write_text(s.folder / "notes.txt", "kept");
  // Tidy considers only names of the form it gives itself; the upper-case ending puts this file
  // outside of them.
  write_text(s.folder / "ffffffffffffffffffffffff.PNG", "kept: not an image name");
  // A broken template keeps every picture; so does a write still running.
  // A killed writer's folder goes whole.
  const std::string broken_pic = "eeeeeeeeeeeeeeeeeeeeeeee.png";
  // A lone brace cannot be read, so there is no telling which pictures the template uses.
  write_text(root / kUuidB / "template.json", "{");
  write(root / kUuidB / broken_pic, png(3, 3));
  // The id of this test's own process marks the folder as belonging to a writer that still runs.
  write(root / temporary_of(kUuidA, ::getpid()) / broken_pic, png(3, 3));
  // The same name with the id of a process that has ended, so the two folders differ in the writer
  // only.
  const fs::path killed = root / temporary_of(kUuidA, bfx_test::ended_pid());
  write(killed / broken_pic, png(3, 3));
  s.library.tidy();
  EXPECT_FALSE(fs::exists(spare));
  EXPECT_TRUE(fs::exists(s.logo));
  EXPECT_TRUE(fs::exists(s.folder / "template.json"));
  EXPECT_TRUE(fs::exists(s.folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(s.folder / "ffffffffffffffffffffffff.PNG"));
  EXPECT_TRUE(fs::exists(root / kUuidB / broken_pic));
  EXPECT_TRUE(fs::exists(root / temporary_of(kUuidA, ::getpid()) / broken_pic));
  // The folder itself must go and not just the picture in it.
  EXPECT_FALSE(fs::exists(killed));
  TemplateLibrary(s.dir.path() / "missing").tidy();  // nothing to do, no failure
}

// An earlier release saved and imported into ".new-<uuid>", naming no writer:
// one an hour old goes with its pictures; a recent one, and names that only
// look like it, stay.
TEST(BoothLibrary, TidySweepsWhatAnEarlierReleaseLeft) {
  Stocked s;
  const fs::path root = s.dir.path() / "lib";
  // The age lies on either side of one hour for the true names. The lookalikes are all two hours
  // old, so they stay because of their names: no uuid, a character too many, a missing dot or
  // another prefix.
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool swept;
  };
  const std::vector<Case> cases{
      {std::string(".new-") + kUuidA, std::chrono::hours(2), true},
      {std::string(".new-") + kUuidB, std::chrono::minutes(5), false},
      {".new-notes", std::chrono::hours(2), false},
      {std::string(".new-") + kUuidA + "x", std::chrono::hours(2), false},
      {std::string("new-") + kUuidA, std::chrono::hours(2), false},
      {std::string(".old-") + kUuidA, std::chrono::hours(2), false},
  };
  for (const Case& c : cases) {
    write(root / c.name / "eeeeeeeeeeeeeeeeeeeeeeee.png", png(3, 3));
    // Comes after the write, since adding a file to the folder would make its time recent again.
    ASSERT_TRUE(bfx_test::make_older(root / c.name, c.age)) << c.name;
  }
  s.library.tidy();
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(root / c.name), c.swept) << c.name;
  }
  // The sweep also goes past the ordinary template, whose folder must be left as it is.
  EXPECT_TRUE(fs::exists(s.folder / "template.json"));
}

TEST(BoothLibrary, WritersTakeTurnsAndReadersNeverFail) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path());
  std::atomic<bool> done{false};
  std::atomic<int> failed_lists{0};
  // Lists again and again while folders are being written and renamed; a half-written one must not
  // make a listing fail.
  std::thread reader([&] {
    while (!done) failed_lists += library.list().has_value() ? 0 : 1;
  });
  std::vector<std::thread> writers;
  // Sized before the threads start, so the elements do not move and each writer can fill its own
  // without a lock.
  std::vector<std::string> names(8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index is copied, as the loop goes on changing it while the thread runs; the rest
    // outlives the threads and is taken by reference.
    writers.emplace_back([&, i] {
      auto made = library.create("Party", tpl::TemplateSize::Portrait4x6);
      // A failed create leaves its name empty, which the checks after the joins notice.
      if (made) names[i] = made->name;
    });
  }
  for (auto& t : writers) t.join();
  // Set only after the last writer has ended, so the reader covers the whole time of writing; its
  // join then makes the count final.
  done = true;
  reader.join();
  EXPECT_EQ(failed_lists, 0);
  // One check of free names at a time: every name differs.
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  // Eight writers asking for one name must get "Party" and the numbers 2 to 8 without a gap. A
  // single failure would still give eight distinct texts, one of them empty, but "Party (8)" would
  // be missing.
  EXPECT_TRUE(distinct.contains("Party") && distinct.contains("Party (8)"));
  // Counts what is on the disk, so names handed out without a stored template would be found here.
  EXPECT_EQ(library.list()->size(), tpl::presets().size() + names.size());
}

}  // namespace library_test
