// The exchange file: exporting a user template with its pictures and
// importing it under a fresh id, and every refusal leaving the library as it
// was.
#include <gtest/gtest.h>

#include <set>

#include "core/booth/library.hpp"
#include "core/booth/tests/library_fixture.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/base64.hpp"

namespace exchange_test {

using namespace booth_library_fixture;
using tpl::ImageKind;
using tpl::TemplateLibrary;

// Drives export and import through a real TemplateLibrary on temporary folders and compares
// listings of the library's folder before and after a call to show what it wrote. Round trips
// start from Stocked, whose constructor creates a template, adds its pictures and saves it;
// refused imports start from texts that exchange() joins by hand, so that a single part can be
// wrong. The listing has to be taken before the call it judges, as tree() reads the disk at that
// moment. It holds names only, so new contents under an old name would not show in it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // With an error code, a missing root gives the end iterator instead of an exception, so a
  // library without a folder lists as empty.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string b64(const Bytes& b) { return bfx_core::util::base64_encode(b); }

// An exchange text written by hand: the template's pretty JSON and pictures.
std::string exchange(const tpl::Template& t, const std::vector<std::pair<std::string, std::string>>& images,
                     const std::string& format = std::string(tpl::kExchangeFormat), const std::string& version = "3") {
  // Nothing is escaped: format, names and Base64 go between the quotes as they are. A caller can
  // thus pass a backslash and an n and have the JSON reader see a line feed.
  std::string out = "{\"format\":\"" + format + "\"";
  // The version goes in as raw JSON, so "-1" and "3.5" become numbers and an empty text drops the
  // key.
  if (!version.empty()) out += ",\"version\":" + version;
  out += ",\"template\":" + t.to_text(tpl::Form::Compact) + ",\"images\":{";
  // A list of pairs, unlike a map, can hold one name twice, which is how the repeated key of the
  // refusal test comes about.
  for (std::size_t i = 0; i < images.size(); ++i) {
    out += (i ? ",\"" : "\"") + images[i].first + "\":\"" + images[i].second + "\"";
  }
  return out + "}}";
}

// A library with one user template using a background, a logo and a frame.
struct Stocked {
  // Declared before library, whose initializer takes its path from here; being destroyed last, the
  // folder also outlives the library.
  bfx_test::TempDir dir;
  TemplateLibrary library{dir.path() / "lib"};
  tpl::Template saved;
  // The template has to exist before add_image can store pictures for it, and the save needs the
  // paths that add_image returns.
  Stocked() {
    auto made = *library.create("Party", tpl::TemplateSize::Portrait4x6);
    write(dir.path() / "in" / "back.jpg", jpeg(40, 60, 3));
    write(dir.path() / "in" / "logo.png", png(6, 6, 1));
    write(dir.path() / "in" / "frame.png", png(12, 18, 2));
    const auto back = *library.add_image(made.id, dir.path() / "in" / "back.jpg", ImageKind::Background);
    const auto logo = *library.add_image(made.id, dir.path() / "in" / "logo.png", ImageKind::Logo);
    const auto frame = *library.add_image(made.id, dir.path() / "in" / "frame.png", ImageKind::Overlay);
    // The logo is used twice: as the logo and as an image element.
    saved = *library.save(with_pictures(made.id, "Party", back, logo, logo, frame));
  }
};

TEST(BoothExchange, ExportWritesTheFileAndImportMakesAFreshCopy) {
  Stocked s;
  auto text = s.library.export_file(s.saved.id);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_TRUE(
      text->starts_with("{\n  \"format\": \"BrimcottFramesift booth template\",\n  \"version\": 3,\n"
                        "  \"template\": {\n    \"id\": "))
      << text->substr(0, 200);
  EXPECT_TRUE(text->ends_with("\"\n  }\n}")) << "no final line feed";
  // The same object json::parse reads: keys in byte order, pictures under their names.
  auto parsed = bfx_core::json::parse(*text);
  ASSERT_TRUE(parsed.has_value());
  const auto& images = (*parsed)["images"];
  // Background, image, logo and frame make four references, but image and logo name one file: 4 -
  // 1 = 3.
  ASSERT_EQ(images.size(), 3u);  // the logo once
  std::vector<std::string> keys;
  for (auto it = images.begin(); it != images.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const std::string& key : keys) {
    EXPECT_TRUE(tpl::is_image_name(key)) << key;
    // A picture's key in the file is also its name in the template's folder, so the decoded Base64
    // can be held against the stored bytes.
    const fs::path stored = s.dir.path() / "lib" / std::string(*tpl::custom_uuid(s.saved.id)) / key;
    EXPECT_EQ(*bfx_core::util::base64_decode(images[key].get<std::string>()), read(stored));
  }
  // A saved template carries absolute paths. The exported one has to hold the bare name, or it
  // would point into this machine's folders.
  EXPECT_EQ((*parsed)["template"]["background"]["path"].get<std::string>().find('/'), std::string::npos);
  // Keys of the template nest in the file's indentation.
  EXPECT_NE(text->find("\n    \"canvas\": {\n      \"widthMm\""), std::string::npos);

  const auto before = tree(s.dir.path() / "lib");
  auto imported = s.library.import_file(bytes_of(*text));
  ASSERT_TRUE(imported.has_value()) << imported.error().to_string();
  EXPECT_NE(imported->id, s.saved.id);
  EXPECT_EQ(imported->name, "Party (2)");
  // What the import returns equals a fresh read from the disk, so nothing of it exists in memory
  // only.
  EXPECT_EQ(*s.library.resolve(imported->id), *imported);
  const fs::path folder = s.dir.path() / "lib" / std::string(*tpl::custom_uuid(imported->id));
  for (const std::string& key : keys) EXPECT_TRUE(fs::exists(folder / key)) << key;
  EXPECT_EQ(tree(folder).size(), 4u);  // three pictures and template.json
  EXPECT_EQ(imported->layers.size(), s.saved.layers.size());
  // Three pictures, template.json and the folder itself make 5 new entries; a temporary left
  // beside them would make it more.
  EXPECT_EQ(tree(s.dir.path() / "lib").size(), before.size() + 5);
  // The same bytes are not recognised as imported before: "Party" and "Party (2)" are taken by
  // now, so this copy becomes "Party (3)".
  auto again = s.library.import_file(bytes_of(*text));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->name, "Party (3)");
}

// The content decides the version written: the template of the test above exports as 3, and the
// same one with a path shape as 4.
TEST(BoothExchange, VersionFollowsPathShapes) {
  Stocked s;
  tpl::Template with_path = s.saved;
  tpl::Shape shape;
  shape.rect = {0.1f, 0.1f, 0.2f, 0.2f};
  shape.shape = tpl::ShapeKind::Path;
  shape.fill = "#112233";
  shape.path = tpl::ShapePath{"M0 0 L10 0 L10 10 Z", {0, 0, 10, 10}, tpl::PathFit::Contain, false};
  with_path.layers.push_back(layer("path", shape));
  // The copy kept the id of s.saved, so this replaces the stored template, and the export under
  // that id sees the new shape.
  ASSERT_TRUE(s.library.save(with_path).has_value());
  auto text = s.library.export_file(s.saved.id);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_NE(text->find("\n  \"version\": 4,\n"), std::string::npos);
  EXPECT_TRUE(s.library.import_file(bytes_of(*text)).has_value());
  EXPECT_EQ(s.library.export_file("strip-3").error().user_message(),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // A well-formed id without a folder, which is told apart from the preset above.
  EXPECT_EQ(s.library.export_file("custom-11111111-2222-4333-8444-555555555555").error().user_message(),
            "This template no longer exists. Choose another template in the event's settings.");
}

TEST(BoothExchange, ImportRefusalsLeaveTheLibraryUnchanged) {
  Stocked s;
  const Bytes logo = png(6, 6, 9);
  const std::string logo_name = "logo.png";
  // The import gives a fresh id, so "custom-x" need not be a valid one. This template with its
  // good picture is accepted at the end of the test, so the refusals come from the damage done to
  // it.
  const tpl::Template t = with_pictures("custom-x", "Imported", "", "", logo_name, "");
  const tpl::Template framed = with_pictures("custom-x", "Imported", "", "", "", "frame.png");
  const std::string good = b64(logo);
  std::string broken = good;
  // Position 8 lies between two groups of four characters, so a decoder that skips line breaks
  // would still accept this text.
  broken.insert(8, "\\n");
  const std::string not_template = "This is not a Movra template file (.bfxtemplate).";
  // An empty message stands for the damage message naming logo.png, one ending in a colon and a
  // space is a prefix, and the rest must match whole. In "stray bits" the text ends in AB==: two
  // characters carry 12 bits, the byte takes 8, and B leaves 0001 in the four spare ones. "bad
  // template" lacks its picture too, yet reports damage, so the template is read before its
  // pictures are looked for.
  struct Case {
    std::string what, text, message;
  } cases[] = {
      {"wrong-case format", exchange(t, {{logo_name, good}}, "brimcottFramesift booth template"), not_template},
      {"version 0", exchange(t, {{logo_name, good}}, std::string(tpl::kExchangeFormat), "0"), not_template},
      {"no version", exchange(t, {{logo_name, good}}, std::string(tpl::kExchangeFormat), ""), not_template},
      {"negative version", exchange(t, {{logo_name, good}}, std::string(tpl::kExchangeFormat), "-1"), not_template},
      {"fractional version", exchange(t, {{logo_name, good}}, std::string(tpl::kExchangeFormat), "3.5"), not_template},
      {"version 5", exchange(t, {{logo_name, good}}, std::string(tpl::kExchangeFormat), "5"),
       "This template file was made by a newer version of Movra. Update the app to import it."},
      {"not JSON", "{\"format\"", not_template},
      {"repeated key", R"({"version":3,"version":3})", not_template},
      {"repeated picture", exchange(t, {{logo_name, good}, {logo_name, good}}), not_template},
      {"missing picture", exchange(t, {}), "The template file lacks the image “logo.png”."},
      {"Base64 in lines", exchange(t, {{logo_name, broken}}), ""},
      {"stray bits", exchange(t, {{logo_name, good.substr(0, good.size() - 4) + "AB=="}}), ""},
      {"JPEG frame", exchange(framed, {{"frame.png", b64(jpeg(8, 8))}}),
       "frame.png is not a PNG image. Frames and logos need a PNG (transparency is kept)."},
      {"bad template", exchange(t, {}).replace(exchange(t, {}).find("\"canvas\""), 8, "\"canvaz\""),
       "The template file is damaged: "},
      {"bad name", exchange(with_pictures("x", "\t", "", "", "", ""), {}),
       "A template needs a name of at most 80 characters."},
  };
  // One listing serves the whole loop. Anything a case left behind would make the later ones fail
  // as well, so the first failure is the one to look at.
  const auto before = tree(s.dir.path() / "lib");
  for (const Case& c : cases) {
    auto refused = s.library.import_file(bytes_of(c.text));
    ASSERT_FALSE(refused.has_value()) << c.what;
    const std::string got = refused.error().user_message();
    if (c.message.empty()) {
      // The damaged message names the picture.
      EXPECT_TRUE(got.starts_with("The template file is damaged: logo.png: ")) << c.what << ": " << got;
    } else if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.what;
    }
    EXPECT_EQ(tree(s.dir.path() / "lib"), before) << c.what;
  }
  // A PNG whose header reads but whose body does not is refused by the trial.
  auto undecodable = s.library.import_file(bytes_of(exchange(t, {{logo_name, b64(png_claiming(64, 64))}})));
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error().kind(), bfx_core::error::ErrorKind::Decode);
  EXPECT_EQ(tree(s.dir.path() / "lib"), before);
  {
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(s.library.import_file(bytes_of("[]")).error().user_message(),
              "Ini bukan berkas template Movra (.bfxtemplate).");
  }
  // The four values as an array read too, version 1 like 4, without pictures.
  const tpl::Template plain = with_pictures("x", "Plain", "", "", "", "");
  auto listed = s.library.import_file(
      bytes_of("[\"" + std::string(tpl::kExchangeFormat) + "\",1," + plain.to_text(tpl::Form::Compact) + "]"));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  // The array holds format, version and template in that order; its name was free, so it got no
  // number.
  EXPECT_EQ(listed->name, "Plain");
  // Unreferenced pictures are neither decoded nor kept.
  auto extra = s.library.import_file(bytes_of(exchange(t, {{logo_name, good}, {"junk", "!!"}})));
  ASSERT_TRUE(extra.has_value()) << extra.error().to_string();
  // These are template.json and the logo. "!!" is not Base64, so decoding "junk" would have failed
  // the import.
  EXPECT_EQ(tree(s.dir.path() / "lib" / std::string(*tpl::custom_uuid(extra->id))).size(), 2u);
}

TEST(BoothExchange, SizeLimitsAtTheirEdges) {
  bfx_test::TempDir dir;
  TemplateLibrary library(dir.path() / "lib");
  // The whole file: exactly 125,829,120 bytes (white space after the object) passes.
  std::string text = exchange(with_pictures("x", "Edge", "", "", "", ""), {});
  text.resize(125'829'120, ' ');
  ASSERT_TRUE(library.import_file(bytes_of(text)).has_value());
  // The text is still well-formed JSON, so only its length can be the reason for the refusal.
  text += ' ';
  EXPECT_EQ(library.import_file(bytes_of(text)).error().user_message(), "The template file is larger than 120 MB.");

  // A background's Base64: exactly 55,924,056 characters (40 MB) passes.
  const Bytes background = padded(png(8, 8), 41'943'040);
  std::string encoded = b64(background);
  // Base64 turns 3 bytes into 4 characters: 41,943,040 bytes need 13,981,014 groups, the last one
  // padded, which makes 55,924,056.
  ASSERT_EQ(encoded.size(), 55'924'056u);
  const tpl::Template backed = with_pictures("x", "Backed", "bg.png", "", "", "");
  auto passed = library.import_file(bytes_of(exchange(backed, {{"bg.png", encoded}})));
  ASSERT_TRUE(passed.has_value()) << passed.error().to_string();
  // The extra character also spoils the Base64. That the message speaks of size shows that the
  // length is checked before decoding.
  encoded += 'A';
  EXPECT_EQ(library.import_file(bytes_of(exchange(backed, {{"bg.png", encoded}}))).error().user_message(),
            "bg.png is larger than 40 MB.");
  // A frame's: 27,962,028 characters is 20 MB; one more is refused before decoding.
  const tpl::Template framed = with_pictures("x", "Framed", "", "", "", "frame.png");
  EXPECT_EQ(library.import_file(bytes_of(exchange(framed, {{"frame.png", std::string(27'962'029, 'A')}})))
                .error()
                .user_message(),
            "frame.png is larger than 20 MB.");
}

// The pictures hold 41,943,040 + 3 x 20,971,520 = 104,857,600 bytes, which is under the limit of
// 125,829,120. As Base64 they take 55,924,056 + 3 x 27,962,028 = 139,810,140 characters, which is
// over it. So the export has to count the encoded length and not the bytes on disk.
TEST(BoothExchange, AnExportTheImportWouldRefuseIsRefused) {
  bfx_test::TempDir dir;
  const fs::path root = dir.path() / "lib";
  TemplateLibrary library(root);
  const std::string uuid = "22222222-3333-4444-8555-666666666666";
  const std::string names[] = {"aaaaaaaaaaaaaaaaaaaaaaaa.png", "bbbbbbbbbbbbbbbbbbbbbbbb.png",
                               "cccccccccccccccccccccccc.png", "dddddddddddddddddddddddd.png"};
  // Written past the library, whose own calls would read and check the pictures.
  put_template(root, uuid, with_pictures("x", "Huge", names[0], names[1], names[2], names[3]));
  // Sparse files: only their sizes count, as none is read before the refusal.
  const std::uint64_t sizes[] = {41'943'040, 20'971'520, 20'971'520, 20'971'520};
  // Each file is exactly as large as its role allows, so none is refused for itself and only the
  // sum is too much.
  for (int i = 0; i < 4; ++i) {
    write(root / uuid / names[i], {});
    fs::resize_file(root / uuid / names[i], sizes[i]);
  }
  const auto before = tree(root);
  auto refused = library.export_file("custom-" + uuid);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().user_message(), "The template file is larger than 120 MB.");
  EXPECT_EQ(tree(root), before);
}

}  // namespace exchange_test
