// The booth's event, picker and PIN commands through bfx-headless, with the
// dialogs answered from its queue.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/tests/headless_driver.hpp"
#include "core/booth/presets.hpp"

namespace booth_events_headless_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
using Json = bfx_core::json::Json;

// The settings a new event gets when none are given, as compact JSON. The pieces join into one
// string with no line breaks, and it is compared as text, so the order of the keys counts too.
constexpr std::string_view kDefaultSettings =
    R"({"template":"strip-3","templates":[],"shots":3,"countdown":3,"blinkCheck":"off",)"
    R"("source":{"kind":"webcam","deviceId":null,"deviceLabel":null},)"
    R"("output":{"mode":"save","printer":null,"copies":1},)"
    R"("download":{"enabled":false,"via":"wifi","wifiName":null,"wifiPassword":null},)"
    R"("drive":{"account":null,"place":null},"kiosk":false,"logoPath":null})";

// Arguments for an event whose name and date have spaces around them and whose name holds a colon,
// so that one input covers both the trimming and the folder name. `settings` carries only what a
// test wants to differ from the defaults.
Json garden(Json settings = Json::object()) {
  return Json{{"name", "  Garden Party: Day 1 "}, {"date", " 2025-03-05 "}, {"settings", std::move(settings)}};
}

// Queues the answer to one file dialog and must run before the command that opens it. `paths` is
// the list of paths chosen in that dialog; it is wrapped in another array because the request
// takes a list of answers. A failed ASSERT here leaves only this helper, not the test that called
// it.
void answer(bfx_test::Headless& app, Json paths) {
  ASSERT_EQ(app.request({{"fileDialog", Json::array({std::move(paths)})}})["ok"], nullptr);
}

TEST(BoothEventCommands, CreatingAnEventMakesItsFolderProjectAndCleanRecord) {
  bfx_test::Headless app;
  const Json reply = app.command("create_booth_event", garden());
  ASSERT_TRUE(reply.contains("ok")) << bfx_core::json::dump(reply);
  const Json& e = reply["ok"];
  // The keys are compared in the order they were written, which works because this Json type keeps
  // that order and does not sort by name.
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "uuid", "name", "date", "folder", "projectId", "settings",
                                            "createdAt", "updatedAt", "lastRunAt", "counters"}));
  EXPECT_EQ(e["name"], "Garden Party: Day 1");
  EXPECT_EQ(e["date"], "2025-03-05");
  EXPECT_TRUE(e["lastRunAt"].is_null());
  EXPECT_EQ(bfx_core::json::dump(e["counters"]), R"({"sessions":0,"photos":0,"prints":0,"runs":0,"runMs":0})");
  // The event was created with an empty settings object, and the reply and record carry the full
  // defaults.
  EXPECT_EQ(bfx_core::json::dump(e["settings"]), kDefaultSettings);
  // The trimmed name keeps its colon in the record, while the folder name has a dash in its place:
  // "Garden Party: Day 1" becomes "2025-03-05 Garden Party- Day 1".
  const fs::path folder = app.home() / "Pictures" / "Movra Booth" / "2025-03-05 Garden Party- Day 1";
  EXPECT_EQ(e["folder"], folder.string());
  for (const char* sub : {"originals", "composites", "prints"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  std::ifstream marker(folder / "prints" / ".brimcott-export");
  // The marker's whole content is compared, with its closing line break.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "Movra photobooth print sheets\n");
  const Json projects = app.command("list_projects")["ok"];
  ASSERT_EQ(projects.size(), 1u);
  // The project takes the event's name as typed, colon included, and not the folder's form of it.
  EXPECT_EQ(projects[0]["name"], "Garden Party: Day 1 \u00b7 Photobooth");
  EXPECT_EQ(projects[0]["id"], e["projectId"]);
  // An event with the same name and date is no error. It gets a folder of its own with " (2)" at
  // the end, and both events are listed.
  const Json again = app.command("create_booth_event", garden());
  EXPECT_EQ(again["ok"]["folder"], folder.string() + " (2)");
  EXPECT_EQ(app.command("list_booth_events")["ok"].size(), 2u);
  EXPECT_EQ(app.command("booth_default_location")["ok"], (app.home() / "Pictures" / "Movra Booth").string());
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothEventCommands, RefusalsAreExactInBothLanguagesAndChangeNothing) {
  bfx_test::Headless app;
  const fs::path hot = app.home() / "hot";
  fs::create_directories(hot);
  // The list holds eight ids, four presets and four custom ones. The default main template,
  // strip-3, is not among them and makes the ninth, one over the limit.
  std::vector<std::string> nine;
  for (const char* id : {"strip-4", "4r-single", "4r-3up", "4r-grid"}) nine.emplace_back(id);
  // Only the last digit of the id changes, from a to d. None of these templates exists in the
  // app's home, and still the answer is about their number.
  for (char c = 'a'; c <= 'd'; ++c) nine.push_back("custom-0f8fad5b-d9cb-469f-a165-70867728950" + std::string(1, c));
  struct Case {
    Json args;
    std::string english;
    std::string indonesian;
  };
  // Each entry breaks one rule and leaves the rest valid, so the message can come from that rule
  // alone. The numbers sit just past their limits: 5 photos for 4, 11 seconds for 10, 33
  // characters for 32. The last three name paths that no dialog has returned in this run.
  const std::vector<Case> cases = {
      {Json{{"name", " "}, {"date", "2025-03-05"}, {"settings", Json::object()}}, "the event needs a name",
       "acara memerlukan nama"},
      {Json{{"name", "A"}, {"date", "5/3/2025"}, {"settings", Json::object()}}, "“5/3/2025” is not a date (YYYY-MM-DD)",
       "“5/3/2025” bukan tanggal (YYYY-MM-DD)"},
      {garden({{"shots", 5}}), "photos per session must be 1–4", "jumlah foto per sesi harus 1–4"},
      {garden({{"countdown", 11}}), "the countdown must be 0–10 seconds", "hitung mundur harus 0–10 detik"},
      {garden({{"templates", nine}}), "guests can choose from at most 8 templates",
       "tamu dapat memilih paling banyak 8 template"},
      {garden({{"output", {{"mode", "print"}}}}), "choose a printer, or save print files only",
       "pilih printer, atau simpan file cetak saja"},
      {garden({{"download", {{"wifiName", std::string(33, 'w')}}}}), "a Wi-Fi name is at most 32 characters",
       "nama Wi-Fi paling banyak 32 karakter"},
      {Json{{"name", "A"},
            {"date", "2025-03-05"},
            {"location", (app.home() / "elsewhere").string()},
            {"settings", Json::object()}},
       "Choose the location with “Change…” first.", "Pilih lokasi melalui “Ubah…” terlebih dahulu."},
      {garden({{"source", {{"kind", "hotFolder"}, {"path", hot.string()}, {"timeoutSeconds", 30}}}}),
       "Choose the hot folder with “Choose…” first.", "Pilih hot folder melalui “Pilih…” terlebih dahulu."},
      {garden({{"logoPath", (app.home() / "logo.png").string()}}), "Choose the logo with “Choose…” first.",
       "Pilih logo melalui “Pilih…” terlebih dahulu."},
  };
  // The whole table runs once per language. The text changes with the language while the error
  // code stays invalid_input, so code that has to tell errors apart can use the code.
  for (const auto& lang : {"en", "id"}) {
    app.command("set_ui_language", {{"language", lang}});
    for (const auto& c : cases) {
      const Json reply = app.command("create_booth_event", c.args);
      EXPECT_EQ(error_message(reply), std::string(lang) == "en" ? c.english : c.indonesian)
          << bfx_core::json::dump(c.args);
      EXPECT_EQ(reply["error"]["code"], "invalid_input");
    }
    // All the other arguments are valid here, so the unknown event id is what gets refused.
    const Json missing = app.command(
        "update_booth_event", {{"eventId", 999}, {"name", "A"}, {"date", "2025-03-05"}, {"settings", Json::object()}});
    EXPECT_EQ(error_message(missing),
              std::string(lang) == "en" ? "not found: photobooth event 999" : "tidak ditemukan: acara photobooth 999");
  }
  app.command("set_ui_language", {{"language", "en"}});
  // A chosen hot folder that holds the event folder's base.
  answer(app, Json::array({app.home().string()}));
  // The reply is the canonical path, which can differ from the answer given to the dialog when the
  // home lies behind a symbolic link.
  EXPECT_EQ(app.command("pick_hot_folder")["ok"], fs::canonical(app.home()).string());
  // The folder was chosen just above, so the check for a choice passes and this one is reached.
  // The event's folder would lie in Pictures under the home, and so inside the hot folder.
  EXPECT_EQ(error_message(app.command(
                "create_booth_event",
                garden({{"source", {{"kind", "hotFolder"}, {"path", app.home().string()}, {"timeoutSeconds", 30}}}}))),
            "The hot folder must not be inside the event folder (or contain it).");
  // A chosen location holding the program's own data folder.
  answer(app, Json::array({(app.home() / ".local" / "share").string()}));
  const Json chosen = app.command("pick_booth_location");
  ASSERT_TRUE(chosen.contains("ok")) << bfx_core::json::dump(chosen);
  Json in_data = garden();
  // The location is sent exactly as the dialog command returned it, which counts as chosen. What
  // is refused is the place itself: the data folder lies below it.
  in_data["location"] = chosen["ok"];
  EXPECT_EQ(error_message(app.command("create_booth_event", in_data)),
            "This folder holds the app's own catalog or cache. Choose another location.");
  // By now 22 creates have been refused: ten cases in two languages, then the hot folder and the
  // location. None of them left an event, a project or a folder.
  EXPECT_EQ(app.command("list_booth_events")["ok"], Json::array());
  EXPECT_EQ(app.command("list_projects")["ok"], Json::array());
  EXPECT_FALSE(fs::exists(app.home() / "Pictures" / "Movra Booth" / "2025-03-05 Garden Party- Day 1"));
  // A cancelled dialog replies null.
  ASSERT_EQ(app.request({{"fileDialog", Json::array({nullptr})}})["ok"], nullptr);
  // A null in the dialog queue stands for a cancelled dialog. The reply is ok with null, not an
  // error.
  EXPECT_EQ(app.command("pick_booth_location")["ok"], nullptr);
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothEventCommands, AStoredHotFolderNeedsNoNewChoiceAfterARestartAndDeleteKeepsFolderAndProject) {
  // The home belongs to the test and not to either app, so the second run finds the catalog the
  // first one wrote.
  bfx_test::TempDir home;
  const fs::path hot = home.path() / "hot";
  fs::create_directories(hot);
  Json settings = {{"source", {{"kind", "hotFolder"}, {"path", hot.string()}, {"timeoutSeconds", 30}}}};
  Json event;
  {
    bfx_test::Headless app(home.path());
    answer(app, Json::array({hot.string()}));
    ASSERT_TRUE(app.command("pick_hot_folder").contains("ok"));
    const Json made = app.command("create_booth_event", garden(settings));
    ASSERT_TRUE(made.contains("ok")) << bfx_core::json::dump(made);
    event = made["ok"];
    // The first run must end before the second opens the same home. Its list of chosen paths ends
    // with it, which is what the rest of the test depends on.
    EXPECT_EQ(app.finish(), 0);
  }
  bfx_test::Headless app(home.path());
  // Only the countdown changes. The hot folder was not chosen in this run, but it equals the one
  // stored with the event and so is accepted.
  settings["countdown"] = 5;
  const Json updated =
      app.command("update_booth_event",
                  {{"eventId", event["id"]}, {"name", "Renamed"}, {"date", "2025-03-06"}, {"settings", settings}});
  ASSERT_TRUE(updated.contains("ok")) << bfx_core::json::dump(updated);
  EXPECT_EQ(updated["ok"]["settings"]["countdown"], 5);
  // The new name and date do not move or rename the folder, so photos already in it keep their
  // paths.
  EXPECT_EQ(updated["ok"]["folder"], event["folder"]);
  const fs::path other = home.path() / "other-hot";
  fs::create_directories(other);
  // A path that differs from the stored one needs a choice in this run, even for an event that
  // already has a hot folder.
  settings["source"]["path"] = other.string();
  EXPECT_EQ(error_message(app.command(
                "update_booth_event",
                {{"eventId", event["id"]}, {"name", "Renamed"}, {"date", "2025-03-06"}, {"settings", settings}})),
            "Choose the hot folder with “Choose…” first.");
  // An event that never ran has a log with two empty lists, not an error.
  EXPECT_EQ(app.command("booth_event_log", {{"eventId", event["id"]}})["ok"],
            (Json{{"runs", Json::array()}, {"earlier", Json::array()}}));
  EXPECT_EQ(app.command("delete_booth_event", {{"eventId", event["id"]}})["ok"], nullptr);
  EXPECT_EQ(app.command("list_booth_events")["ok"], Json::array());
  // Deleting the event removes its record only. Its project and the folder on disk stay.
  EXPECT_EQ(app.command("list_projects")["ok"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(event["folder"].get<std::string>()));
  // A second delete is refused as not found. The id is dumped so that the number can be joined to
  // the text.
  EXPECT_EQ(error_message(app.command("delete_booth_event", {{"eventId", event["id"]}})),
            "not found: photobooth event " + bfx_core::json::dump(event["id"]));
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothEventCommands, ThePinCommandsGuardAndRemember) {
  bfx_test::Headless app;
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_preferences")["ok"]),
            R"({"hasPin":false,"hasRecovery":false,"deviceId":null,"deviceLabel":null,"display":null})");
  // The plain digit strings have 3 and 9 digits, one short of the range and one beyond it; another
  // has the right length but holds a letter.
  for (const char* bad : {"123", "123456789", "12a4", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"}) {
    EXPECT_EQ(error_message(app.command("set_booth_pin", {{"pin", bad}})), "The PIN must be 4 to 8 digits.") << bad;
  }
  // The guest screen's window is turned away before the body runs.
  const Json from_guest = app.command("set_booth_pin", {{"pin", "1234"}}, "booth");
  ASSERT_TRUE(from_guest.contains("error"));
  EXPECT_NE(bfx_core::json::dump(from_guest["error"]).find("Only the operator panel can do this."), std::string::npos);
  // This also shows that neither the malformed PINs nor the valid one sent by the guest window was
  // stored.
  EXPECT_EQ(error_message(app.command("new_booth_recovery_code")), "Set an operator PIN first.");
  // Six characters are accepted because the spaces are trimmed before the digits are counted. The
  // reply is a recovery code and not the PIN.
  const Json code = app.command("set_booth_pin", {{"pin", " 1234 "}});
  ASSERT_TRUE(code.contains("ok")) << bfx_core::json::dump(code);
  EXPECT_TRUE(std::regex_match(code["ok"].get<std::string>(), std::regex(R"(^\d{4}-\d{4}-\d{4}$)")));
  // A new recovery code needs only that a PIN is set. It has the same form: three groups of four
  // digits.
  const Json next = app.command("new_booth_recovery_code");
  EXPECT_TRUE(std::regex_match(next["ok"].get<std::string>(), std::regex(R"(^\d{4}-\d{4}-\d{4}$)")));
  EXPECT_EQ(app.command("remember_booth_device", {{"deviceId", "cam"}, {"deviceLabel", nullptr}})["ok"], nullptr);
  // The preferences tell only whether a PIN and a recovery code exist; neither value is in the
  // reply.
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_preferences")["ok"]),
            R"({"hasPin":true,"hasRecovery":true,"deviceId":"cam","deviceLabel":null,"display":null})");
  // Creating an event with a webcam remembers its device.
  Json cam = garden({{"source", {{"kind", "webcam"}, {"deviceId", " d1 "}, {"deviceLabel", "Front"}}}});
  ASSERT_TRUE(app.command("create_booth_event", cam).contains("ok"));
  const Json prefs = app.command("booth_preferences")["ok"];
  // The device id was sent with spaces and is remembered trimmed. It replaces the "cam" stored a
  // moment ago.
  EXPECT_EQ(prefs["deviceId"], "d1");
  EXPECT_EQ(prefs["deviceLabel"], "Front");
  EXPECT_EQ(app.finish(), 0);
}

// A preview shows a logo the operator chose in this run, or one a stored
// event names; any other is refused in both languages.
TEST(BoothEventCommands, APreviewReadsOnlyAChosenOrStoredLogo) {
  bfx_test::TempDir home;
  const fs::path logo = home.path() / "logo.png";
  const fs::path other = home.path() / "other.png";
  // The logo has to be an image that can be decoded, as the render below draws it, so the test
  // borrows one from the system and needs that file to be installed. The second copy has the same
  // content, which leaves the path as the only difference.
  fs::copy_file("/usr/share/pixmaps/debian-logo.png", logo);
  fs::copy_file("/usr/share/pixmaps/debian-logo.png", other);
  auto render = [](bfx_test::Headless& app, const fs::path& path) {
    return app.command("render_booth_template", {{"templateId", "4r-3up"},
                                                 {"name", "Gala"},
                                                 {"date", "2026-03-05"},
                                                 {"logoPath", path.string()},
                                                 {"maxEdge", 200}});
  };
  {
    bfx_test::Headless app(home.path());
    // The file exists and is a valid image; it is refused because no dialog has returned it.
    EXPECT_EQ(error_message(render(app, logo)), "Choose the logo with “Choose…” first.");
    app.command("set_ui_language", {{"language", "id"}});
    EXPECT_EQ(error_message(render(app, logo)), "Pilih logo melalui “Pilih…” terlebih dahulu.");
    app.command("set_ui_language", {{"language", "en"}});
    answer(app, Json::array({logo.string()}));
    EXPECT_EQ(app.command("pick_booth_logo")["ok"], logo.string());
    const Json shown = render(app, logo);
    ASSERT_TRUE(shown.contains("ok")) << bfx_core::json::dump(shown);
    // The preview comes back as a JPEG in a data URL, although the logo is a PNG.
    EXPECT_TRUE(shown["ok"]["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    // Storing the logo with an event is what lets the second run use it.
    ASSERT_TRUE(app.command("create_booth_event", garden({{"logoPath", logo.string()}})).contains("ok"));
    EXPECT_EQ(app.finish(), 0);
  }
  // After a restart nothing is chosen; the stored event's logo still passes, exactly as written.
  bfx_test::Headless app(home.path());
  EXPECT_TRUE(render(app, logo).contains("ok"));
  // The same picture under another path is refused: the path decides, not the content.
  EXPECT_EQ(error_message(render(app, other)), "Choose the logo with “Choose…” first.");
  // One space at the end is enough for a refusal. The path is not trimmed before it is compared,
  // unlike names and dates.
  EXPECT_EQ(error_message(render(app, logo.string() + " ")), "Choose the logo with “Choose…” first.");
  EXPECT_EQ(app.finish(), 0);
}

// The template list: presets first with what they print on, and the events
// whose main template each is (newest first); a guest choice is no use, and
// a damaged user template is left out.
TEST(BoothEventCommands, TheTemplateListNamesTheEventsUsingEach) {
  bfx_test::Headless app;
  // Reduces the list to its template ids so that order and membership can be checked in one
  // comparison.
  auto ids_of = [](const Json& list) {
    std::vector<std::string> ids;
    for (const Json& entry : list) ids.push_back(entry["template"]["id"]);
    return ids;
  };
  const Json reply = app.command("booth_templates");
  ASSERT_TRUE(reply.contains("ok")) << bfx_core::json::dump(reply);
  const Json& empty = reply["ok"];
  // The presets straight from the library, in the same order as the list, so entry i can be
  // compared with presets[i].
  const auto presets = bfx_core::booth::tpl::presets();
  ASSERT_EQ(ids_of(empty), (std::vector<std::string>{"strip-3", "strip-4", "4r-single", "4r-3up", "4r-grid"}));
  for (std::size_t i = 0; i < empty.size(); ++i) {
    const Json& entry = empty[i];
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"template", "builtin", "size", "paper", "usedBy", "choiceOf"}));
    std::string written;
    // The preset is written in its compact form and compared as text, so the command must pass it
    // on unchanged, down to the order of its keys.
    presets[i].write(written, bfx_core::booth::tpl::Form::Compact);
    EXPECT_EQ(bfx_core::json::dump(entry["template"]), written);
    EXPECT_EQ(entry["builtin"], true);
    EXPECT_EQ(entry["usedBy"], Json::array());
    // The first two presets are strips and the other three fill a 4x6 sheet. A preset added or
    // moved changes this split and the indexes used further down.
    const bool strip = i < 2;
    EXPECT_EQ(entry["size"], strip ? "strip2x6" : "portrait4x6");
    EXPECT_EQ(entry["paper"], strip ? "strips2x6" : "sheet4x6");
  }
  // The two events are created in this order, so newest first puts Resepsi before Akad in the
  // check below.
  for (const char* name : {"Akad", "Resepsi"}) {
    const Json made =
        app.command("create_booth_event",
                    {{"name", name}, {"date", "2025-03-05"}, {"settings", {{"template", "4r-3up"}, {"shots", 3}}}});
    ASSERT_TRUE(made.contains("ok")) << bfx_core::json::dump(made);
  }
  // No main template is given, so this event falls back to strip-3. 4r-grid is only offered to
  // guests and must not count as used.
  const Json offered =
      app.command("create_booth_event",
                  {{"name", "Offers"}, {"date", "2025-03-05"}, {"settings", {{"templates", {"strip-3", "4r-grid"}}}}});
  ASSERT_TRUE(offered.contains("ok")) << bfx_core::json::dump(offered);
  const fs::path damaged = app.home() / ".local/share/app.brimcott.framesift/booth-templates" /
                           "custom-0f8fad5b-d9cb-469f-a165-70867728950e";
  fs::create_directories(damaged);
  // A lone opening brace is not valid JSON. The folder has the name of a custom template, so what
  // keeps it off the list is its content.
  std::ofstream(damaged / "template.json") << "{";
  const Json used = app.command("booth_templates")["ok"];
  // The damaged template neither appears nor makes the command fail: the five presets are listed
  // as before.
  ASSERT_EQ(ids_of(used), ids_of(empty));
  // The indexes follow the order checked above: 3 is 4r-3up, 0 is strip-3 and 4 is 4r-grid.
  EXPECT_EQ(used[3]["usedBy"], (Json::array({"Resepsi", "Akad"})));
  EXPECT_EQ(used[0]["usedBy"], (Json::array({"Offers"})));
  EXPECT_EQ(used[4]["usedBy"], Json::array());
  EXPECT_EQ(app.finish(), 0);
}

// The Sony driver heads the list whatever its state; the simulated camera
// joins only when asked for, and a driver that cannot be used is not asked
// for cameras.
TEST(BoothCameraList, DriversInOrderAndTheSimulatedCameraOnlyWhenAsked) {
  {
    // The simulated camera is asked for through the environment, which is set for this app alone.
    bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}});
    const Json reply = app.command("list_booth_cameras");
    ASSERT_TRUE(reply.contains("ok")) << bfx_core::json::dump(reply);
    const Json& list = reply["ok"];
    std::vector<std::string> keys;
    for (auto it = list.begin(); it != list.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"drivers", "cameras", "problems"}));
    ASSERT_EQ(list["drivers"].size(), 2u);
    EXPECT_EQ(list["drivers"][0]["name"], "sony");
    // The raw string needs its own delimiter because the label's closing bracket is followed by a
    // quote, which would end a plain raw string early.
    const std::string simulated =
        R"j({"name":"simulated","label":"Simulated camera (development)","unavailable":null})j";
    EXPECT_EQ(bfx_core::json::dump(list["drivers"][1]), simulated);
    // Cameras follow the order of their drivers, so the simulated one is last even when real
    // cameras are attached to the machine.
    EXPECT_EQ(bfx_core::json::dump(list["cameras"].back()),
              R"({"driver":"simulated","id":"sim-1","model":"Simulated camera"})");
    // A driver that is unavailable is not reported here; that state belongs to its entry among the
    // drivers.
    EXPECT_EQ(list["problems"], Json::array());
    const Json from_guest = app.command("list_booth_cameras", Json::object(), "booth");
    ASSERT_TRUE(from_guest.contains("error"));
    EXPECT_NE(bfx_core::json::dump(from_guest["error"]).find("Only the operator panel can do this."),
              std::string::npos);
    EXPECT_EQ(app.finish(), 0);
  }
  bfx_test::Headless app;
  const Json list = app.command("list_booth_cameras")["ok"];
  // Without the variable the simulated driver is missing altogether, not listed as unavailable.
  ASSERT_EQ(list["drivers"].size(), 1u);
  EXPECT_EQ(list["drivers"][0]["name"], "sony");
  // The list may well be empty on a machine with no camera, and the check then passes with nothing
  // to compare.
  for (const Json& camera : list["cameras"]) EXPECT_EQ(camera["driver"], "sony");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace booth_events_headless_test
