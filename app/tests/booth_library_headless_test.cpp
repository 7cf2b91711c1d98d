// The template library's commands and exchange files through bfx-headless,
// on a temporary home, with the dialogs answered from the driver's queue.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "app/commands/booth_shell.hpp"
#include "app/tests/headless_driver.hpp"

namespace booth_library_headless_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
using Json = bfx_core::json::Json;

// Queues one answer for the next file dialog, so it has to run before the command that opens that
// dialog. The driver takes a list of answers, which is why the value is wrapped in an array once
// more: an array of paths is a choice, and a null stands for a cancelled dialog. A failed
// assertion only leaves this helper, and the calling test goes on.
void answer(bfx_test::Headless& app, Json paths) {
  ASSERT_EQ(app.request({{"fileDialog", Json::array({std::move(paths)})}})["ok"], nullptr);
}

// Writes an RGBA picture whose bytes are all 200, alpha included, so it is a real PNG with partial
// transparency. The size is widened before multiplying, so the product is not computed in 32 bits;
// 40 by 20 gives 3200 bytes. libpng rejects the structure unless its version is set, and a row
// stride of 0 lets it take the rows as tightly packed.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 200);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Replaces whatever the file held. The length comes from the view and not from a terminator, so
// zero bytes inside the content are written too. The stream closes on return, so a command sent
// afterwards reads the full content.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder on disk that the commands work on, inside the driver's temporary home. Tests look in
// here to change or check a template behind the application's back.
fs::path library(bfx_test::Headless& app) { return app.home() / ".local/share/app.brimcott.framesift/booth-templates"; }

// Hands back the raw reply without checking it, because callers use it both for successes and for
// names that must be refused.
Json create(bfx_test::Headless& app, const std::string& name, const std::string& size = "portrait4x6") {
  return app.command("create_booth_template", {{"name", name}, {"size", size}});
}

TEST(BoothLibraryCommands, AnEmptyLibraryListsThePresetsBuiltInAndUnused) {
  bfx_test::Headless app;
  const Json listed = app.command("booth_templates");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  ASSERT_EQ(listed["ok"].size(), 5u);
  for (const Json& entry : listed["ok"]) {
    SCOPED_TRACE(entry["template"]["id"].get<std::string>());
    EXPECT_TRUE(entry["builtin"].get<bool>());
    EXPECT_EQ(entry["usedBy"], Json::array());
    // The paper follows from the size: a strip prints on strips2x6, and the other size found among
    // the presets, portrait4x6, prints on sheet4x6.
    const bool strip = entry["size"] == "strip2x6";
    EXPECT_TRUE(strip || entry["size"] == "portrait4x6") << entry["size"];
    EXPECT_EQ(entry["paper"], strip ? "strips2x6" : "sheet4x6");
  }
}

TEST(BoothLibraryCommands, NamesAreMadeUniqueAndUsedTemplatesStay) {
  bfx_test::Headless app;
  ASSERT_TRUE(create(app, "Party").contains("ok"));
  // A second one differing only in case, as another machine's copy may come.
  const Json second = create(app, "party");
  ASSERT_TRUE(second.contains("ok"));
  // Names are compared without regard to case, so "party" collides with the existing "Party" and
  // takes a number, while keeping its own spelling.
  EXPECT_EQ(second["ok"]["name"], "party (2)");
  {
    // The template's folder is its id without the leading "custom-", which is the seven characters
    // cut off here.
    const fs::path file = library(app) / second["ok"]["id"].get<std::string>().substr(7) / "template.json";
    std::ifstream in(file);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The quotes are part of the search, so only a whole JSON string matches. With them the text
    // is 11 characters long, nine for the name and two quotes, which is the count replaced below.
    const auto at = text.find("\"party (2)\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "\"party\"");
    in.close();
    write_bytes(file, text);
  }
  const Json third = create(app, "PARTY", "strip2x6");
  ASSERT_TRUE(third.contains("ok")) << third;
  // The library now holds "Party" and "party" and nothing numbered, since the file was edited. The
  // new name therefore gets (2), the first free number, and not (3). It also shows that names are
  // taken from the files as they stand, not from what the commands created earlier.
  EXPECT_EQ(third["ok"]["name"], "PARTY (2)");
  // The edges of a valid name: 81 characters is one past the limit, then come an empty name, one
  // of spaces only, and one with a control character inside. They share a single message.
  for (const std::string& refused : {std::string(81, 'a'), std::string(""), std::string("   "), std::string("a\tb")}) {
    EXPECT_EQ(error_message(create(app, refused)), "A template needs a name of at most 80 characters.") << refused;
  }
  // Duplicating is the way to get an editable template from a preset, so the copy must carry a
  // custom id. It also serves below as the template that no event uses.
  const Json copy = app.command("duplicate_booth_template", {{"templateId", "strip-3"}, {"name", "Strip copy"}});
  ASSERT_TRUE(copy.contains("ok")) << copy;
  EXPECT_TRUE(copy["ok"]["id"].get<std::string>().starts_with("custom-"));

  // An event whose main template it is keeps it from being deleted.
  const std::string used = third["ok"]["id"];
  // Only the template is given; the event is created without the other settings being spelled out.
  Json settings = Json::object();
  settings["template"] = used;
  const Json event =
      app.command("create_booth_event", {{"name", "Wedding"}, {"date", "2025-06-01"}, {"settings", settings}});
  ASSERT_TRUE(event.contains("ok")) << event;
  EXPECT_EQ(error_message(app.command("delete_booth_template", {{"templateId", used}})),
            "This template is used by \u201cWedding\u201d. Choose another template for that event first.");
  const Json listed = app.command("booth_templates")["ok"];
  bool seen = false;
  for (const Json& entry : listed) {
    // The list holds the presets and the other templates too. The flag makes the test fail if the
    // used template is missing, because the expectations inside the loop would then not run at
    // all.
    if (entry["template"]["id"] != used) continue;
    seen = true;
    EXPECT_EQ(entry["usedBy"], Json::array({"Wedding"}));
    EXPECT_EQ(entry["size"], "strip2x6");
    EXPECT_EQ(entry["paper"], "strips2x6");
  }
  EXPECT_TRUE(seen);
  const std::string builtin = "Built-in templates cannot be changed. Duplicate it to make your own.";
  EXPECT_EQ(error_message(app.command("delete_booth_template", {{"templateId", "strip-3"}})), builtin);
  // An unused one goes.
  const std::string spare = copy["ok"]["id"];
  // A successful deletion answers null. The folder has to be gone as well, and a second deletion
  // of the same id is told that the template no longer exists, so deleting twice is an error and
  // not a silent success.
  EXPECT_EQ(app.command("delete_booth_template", {{"templateId", spare}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(library(app) / spare.substr(7)));
  EXPECT_EQ(error_message(app.command("delete_booth_template", {{"templateId", spare}})),
            "This template no longer exists. Choose another template in the event's settings.");
  // The guest screen may not change them.
  const Json record = listed[0]["template"];
  // The arguments are the union of what these commands take, so that none is refused for a missing
  // one and the window check is what answers. The last parameter of the call names the window it
  // comes from, here the guest screen.
  for (const char* name : {"create_booth_template", "delete_booth_template", "export_booth_template",
                           "import_booth_template", "pick_booth_template_image", "save_booth_template"}) {
    EXPECT_EQ(
        error_message(app.command(
            name, {{"templateId", used}, {"name", "x"}, {"size", "strip2x6"}, {"kind", "logo"}, {"template", record}},
            "booth")),
        "Only the operator panel can do this.")
        << name;
  }
}

// A template, a size or a picture kind that does not read is the shell's
// argument refusal, before the body runs: no dialog, no lookup, no logo.
TEST(BoothLibraryCommands, ArgumentsThatDoNotReadAreRefusedBeforeTheBody) {
  bfx_test::Headless app;
  const Json made = create(app, "Kinds");
  ASSERT_TRUE(made.contains("ok")) << made;
  const std::string id = made["ok"]["id"];
  // A record the application made itself, with one field given the wrong type, so that the name is
  // the only thing in it that can fail to read.
  Json unnamed = made["ok"];
  unnamed["name"] = 5;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Some rows hold a second problem that the body would find, such as a preset that cannot be
  // changed or a post that was not created here. The expected text names the unreadable argument,
  // which shows that reading comes first.
  const std::vector<Case> cases = {
      {"create_booth_template",
       {{"name", "A4"}, {"size", "a4"}},
       "invalid args `size` for command `create_booth_template`: unknown variant `a4`, expected one of "
       "`portrait4x6`, `landscape4x6`, `strip2x6`, `portrait5x7`, `landscape5x7`"},
      {"pick_booth_template_image",
       {{"templateId", id}, {"kind", "sticker"}},
       "invalid args `kind` for command `pick_booth_template_image`: unknown variant `sticker`, expected one of "
       "`background`, `overlay`, `logo`, `image`"},
      {"pick_booth_template_image",
       {{"templateId", "strip-3"}, {"kind", 3}},
       "invalid args `kind` for command `pick_booth_template_image`: invalid type: integer `3`, expected string or "
       "map"},
      {"save_booth_template",
       {{"template", unnamed}},
       "invalid args `template` for command `save_booth_template`: invalid type: integer `5`, expected a string"},
      {"preview_booth_template",
       {{"template", unnamed}, {"name", "Gala"}, {"date", "x"}, {"logoPath", "/etc/hostname"}},
       "invalid args `template` for command `preview_booth_template`: invalid type: integer `5`, expected a string"},
      {"pick_post_image",
       {{"postId", 999}, {"kind", "sticker"}},
       "invalid args `kind` for command `pick_post_image`: unknown variant `sticker`, expected one of `background`, "
       "`overlay`, `logo`, `image`"},
  };
  const std::size_t dialogs = app.dialogs().size();
  for (const Case& c : cases) {
    const Json reply = app.command(c.command, c.args);
    // This refusal is a bare string and not the form that error_message reads, so it is checked
    // for its type and compared directly.
    ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << c.command << " " << reply;
    EXPECT_EQ(reply["error"], c.error);
  }
  // The driver records the dialogs that were opened, so an unchanged count proves that none of the
  // refused commands reached one.
  EXPECT_EQ(app.dialogs().size(), dialogs);
  // Both the object form and the word of a size or a kind read.
  EXPECT_TRUE(
      app.command("create_booth_template", {{"name", "Map"}, {"size", {{"strip2x6", nullptr}}}}).contains("ok"));
}

TEST(BoothLibraryCommands, PicturesAreStoredByContentOnce) {
  bfx_test::Headless app;
  const Json made = create(app, "Logos");
  ASSERT_TRUE(made.contains("ok"));
  const std::string id = made["ok"]["id"];
  const fs::path outside = app.home() / "pictures";
  fs::create_directories(outside);
  // JPEG opening bytes under a .png name, so the refusal must come from the content and not from
  // the extension. The length 11 is given because the literal holds zero bytes; without it the
  // string would end after the fourth byte.
  write_bytes(outside / "logo.png", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(64, '\0'));
  write_png(outside / "real.png", 40, 20);

  answer(app, Json::array({(outside / "logo.png").string()}));
  EXPECT_EQ(error_message(app.command("pick_booth_template_image", {{"templateId", id}, {"kind", "logo"}})),
            "logo.png is not a PNG image. Frames and logos need a PNG (transparency is kept).");
  std::string stored;
  // The same file is picked twice. The stored name is 24 hexadecimal digits with the extension,
  // and the second pick must return the path of the first, so equal content does not pile up as
  // further copies.
  for (int pick = 0; pick < 2; ++pick) {
    answer(app, Json::array({(outside / "real.png").string()}));
    const Json reply = app.command("pick_booth_template_image", {{"templateId", id}, {"kind", "logo"}});
    ASSERT_TRUE(reply.contains("ok")) << reply;
    const std::string path = reply["ok"];
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("[0-9a-f]{24}\\.png"))) << path;
    EXPECT_TRUE(fs::path(path).is_absolute());
    EXPECT_TRUE(fs::is_regular_file(path));
    if (pick == 0) stored = path;
    EXPECT_EQ(path, stored);
  }
  // The most recent dialog is the one from the second pick. Its filter lists the extension in both
  // letter cases, so files named in capitals can be chosen too.
  const Json dialog = app.dialogs().back();
  EXPECT_EQ(dialog["title"], "Choose a PNG logo");
  EXPECT_EQ(dialog["filters"], Json::parse(R"([{"name":"PNG / JPEG","extensions":["png","PNG"]}])"));
  // Cancelled: nothing, and a preset is refused only once a file is chosen.
  answer(app, nullptr);
  EXPECT_EQ(app.command("pick_booth_template_image", {{"templateId", id}, {"kind", "background"}})["ok"], nullptr);
  answer(app, Json::array({(outside / "real.png").string()}));
  EXPECT_EQ(error_message(app.command("pick_booth_template_image", {{"templateId", "strip-3"}, {"kind", "logo"}})),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
}

TEST(BoothExchangeCommands, ExportAddsTheExtensionAndImportsGetNewNames) {
  bfx_test::Headless app;
  const Json made = create(app, "party");
  ASSERT_TRUE(made.contains("ok"));
  const std::string id = made["ok"]["id"];
  const fs::path out = app.home() / "out";
  fs::create_directories(out);

  answer(app, Json::array({(out / "party").string()}));
  const Json exported = app.command("export_booth_template", {{"templateId", id}});
  ASSERT_TRUE(exported.contains("ok")) << exported;
  // The answer is the path really written, which differs from the one typed in the dialog because
  // the extension was added.
  EXPECT_EQ(exported["ok"], (out / "party.bfxtemplate").string());
  EXPECT_TRUE(fs::is_regular_file(out / "party.bfxtemplate"));
  const Json dialog = app.dialogs().back();
  // The name suggested in the dialog is made from the template's name.
  EXPECT_EQ(dialog["name"], "party.bfxtemplate");
  EXPECT_EQ(dialog["title"], "Export template");

  // The dialog never asked about party.bfxtemplate when "party" was typed: it stays.
  const auto before = fs::file_size(out / "party.bfxtemplate");
  write_bytes(out / "party.bfxtemplate", "keep me");
  answer(app, Json::array({(out / "party").string()}));
  EXPECT_EQ(error_message(app.command("export_booth_template", {{"templateId", id}})),
            "party.bfxtemplate exists already. Choose it in the dialog to replace it.");
  // Still the seven bytes of "keep me": the refusal came before anything was written to the file.
  EXPECT_EQ(fs::file_size(out / "party.bfxtemplate"), 7u);
  // Chosen in the dialog itself, it is replaced.
  answer(app, Json::array({(out / "party.bfxtemplate").string()}));
  ASSERT_TRUE(app.command("export_booth_template", {{"templateId", id}}).contains("ok"));
  EXPECT_EQ(fs::file_size(out / "party.bfxtemplate"), before);

  answer(app, Json::array({(out / "preset").string()}));
  EXPECT_EQ(error_message(app.command("export_booth_template", {{"templateId", "strip-3"}})),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // A path had been provided for the preset's export, and still no file may appear under it.
  EXPECT_FALSE(fs::exists(out / "preset.bfxtemplate"));
  EXPECT_EQ(error_message(
                app.command("export_booth_template", {{"templateId", "custom-0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36"}})),
            "This template no longer exists. Choose another template in the event's settings.");

  // The file was exported from "party", which is still in the library, so the first import becomes
  // (2) and the second, meeting that one as well, (3). Each gets an id of its own, so an import
  // does not overwrite the original.
  for (const char* expected : {"party (2)", "party (3)"}) {
    answer(app, Json::array({(out / "party.bfxtemplate").string()}));
    const Json imported = app.command("import_booth_template");
    ASSERT_TRUE(imported.contains("ok")) << imported;
    EXPECT_EQ(imported["ok"]["name"], expected);
    EXPECT_NE(imported["ok"]["id"], id);
  }
  answer(app, nullptr);
  EXPECT_EQ(app.command("import_booth_template")["ok"], nullptr);
  // Five presets, the created "party" and two imports make eight; the cancelled import added
  // nothing.
  EXPECT_EQ(app.command("booth_templates")["ok"].size(), 8u);

  // Too large, by one byte past 120 MB (a sparse file: nothing is read).
  {
    // 125,829,120 is 120 times 1024 times 1024. Seeking there and writing one byte gives a file of
    // 125,829,121 bytes. The surrounding block closes the stream before the import looks at the
    // size.
    std::ofstream big(out / "big.bfxtemplate", std::ios::binary);
    big.seekp(125'829'120);
    big.put('x');
  }
  answer(app, Json::array({(out / "big.bfxtemplate").string()}));
  EXPECT_EQ(error_message(app.command("import_booth_template")), "The template file is larger than 120 MB.");
  // Valid JSON under the right extension, yet not a template: the content decides.
  write_bytes(out / "notes.bfxtemplate", R"({"hello":"world"})");
  answer(app, Json::array({(out / "notes.bfxtemplate").string()}));
  EXPECT_EQ(error_message(app.command("import_booth_template")), "This is not a Movra template file (.bfxtemplate).");
  // A FIFO holds no thread: it is refused at once.
  ASSERT_EQ(::mkfifo((out / "pipe.bfxtemplate").c_str(), 0600), 0);
  answer(app, Json::array({(out / "pipe.bfxtemplate").string()}));
  EXPECT_TRUE(app.command("import_booth_template").contains("error"));
  // The count is the same as before the three bad files, so a refused import leaves no partial
  // template behind.
  EXPECT_EQ(app.command("booth_templates")["ok"].size(), 8u);
}

TEST(BoothExchangeCommands, TheDialogsAnswerTakesTheExtension) {
  namespace booth = brimcott_framesift_lib::commands::booth;
  // The last extension is replaced, whatever it is: "my.party" loses ".party" because the text
  // after the dot counts as one. An extension in capitals comes out in lower case, so the path
  // written can differ from the path chosen.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/party", "/a/party.bfxtemplate"},
      {"/a/party.json", "/a/party.bfxtemplate"},
      {"/a/party.bfxtemplate", "/a/party.bfxtemplate"},
      {"/a/my.party", "/a/my.bfxtemplate"},
      {"/a/party.BFXTEMPLATE", "/a/party.bfxtemplate"},
  };
  for (const auto& [chosen, written] : cases) EXPECT_EQ(booth::exchange_path(chosen), fs::path(written)) << chosen;
}

}  // namespace booth_library_headless_test
