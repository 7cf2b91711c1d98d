/*
 * Pins which ingest options are accepted, how they are written as JSON and which of them outlive
 * the run in the catalog. The validation table starts each row from default options, applies one
 * change and compares the refusal text or the accepted job name. The JSON test goes through
 * from_json and to_json without a catalog. The settings test saves and loads through a temporary
 * catalog, then writes the stored text directly to see how partial and unreadable values load.
 */
#include "core/ingest/options.hpp"

#include <gtest/gtest.h>

#include "core/catalog/settings.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;

// Values are checked where they would be used: a blank job name passes until job_folder is on, and
// "{nope}" passes until rename is on. Length is different, as 121 characters are refused even with
// the job folder off. The first row breaks two rules, no media and no job name, and must report
// the media one.
TEST(IngestOptionsTest, ValidateRefusesInOrder) {
  struct Case {
    std::function<void(IngestOptions&)> change;
    std::optional<std::string> message;  // none: accepted
    // Has three states for accepted rows: none expects no job folder name, an empty string skips
    // the comparison, and other text must equal the returned name.
    std::optional<std::string> result;
  } cases[] = {
      {[](IngestOptions& o) { o.photos = o.videos = false, o.job_folder = true; },
       "Choose what to copy: photos, videos or both.",
       {}},
      {[](IngestOptions& o) { o.job_name = "   "; }, {}, {}},
      {[](IngestOptions& o) { o.job_name = "   ", o.job_folder = true; }, "Enter a job name for the job folder.", {}},
      {[](IngestOptions& o) { o.job_name = std::string(121, 'a'); },
       "Use at most 120 characters for the job name.",
       {}},
      {[](IngestOptions& o) {
         // Each of these letters takes two bytes in UTF-8, so the name is 240 bytes long but 120
         // characters. It is accepted because the limit counts characters.
         for (int i = 0; i < 120; ++i) o.job_name += "\u00e9";
         o.job_folder = true;
       },
       {},
       std::string()},
      {[](IngestOptions& o) { o.job_name = " Wedding ", o.job_folder = true; }, {}, std::string("Wedding")},
      {[](IngestOptions& o) { o.job_name = ".Wedding", o.job_folder = true; },
       "A folder name cannot start or end with a dot.",
       {}},
      {[](IngestOptions& o) { o.template_text = "{nope}"; }, {}, {}},
      {[](IngestOptions& o) { o.template_text = "{nope}", o.rename = true; },
       "\u201c{nope}\u201d is not a naming token. Use {date}, {time}, {job}, {seq}, {original} or {camera}.",
       {}},
      {[](IngestOptions& o) { o.camera_names["|a|"] = "x/y"; }, {}, {}},
      {[](IngestOptions& o) { o.camera_names["|a|"] = "x/y", o.camera_folders = true; },
       "A folder name cannot contain \u201c/\u201d.",
       {}},
      {[](IngestOptions& o) { o.folder_names["video"] = "a:b", o.date_folders = false; },
       "A folder name cannot contain \u201c:\u201d.",
       {}},
      {[](IngestOptions& o) { o.skip_days = {"2024-13-40"}; }, {}, {}},
      {[](IngestOptions& o) { o.skip_days = {"2024-5-1"}; }, "\"2024-5-1\" is not a date (YYYY-MM-DD).", {}},
      {[](IngestOptions& o) { o.skip_days = {"2024/05/01"}; }, "\"2024/05/01\" is not a date (YYYY-MM-DD).", {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    IngestOptions o;
    c.change(o);
    auto checked = o.validate();
    if (c.message) {
      ASSERT_FALSE(checked) << row;
      EXPECT_TRUE(checked.error().is(ErrorKind::InvalidInput));
      EXPECT_EQ(checked.error().text(), *c.message) << row;
    } else {
      // The streamed error text is evaluated only when the assertion fails, so error() is not
      // called on an accepted result.
      ASSERT_TRUE(checked) << row << checked.error().text();
      if (c.result && !c.result->empty()) {
        EXPECT_EQ(*checked, c.result) << row;
      }
      if (!c.result) {
        EXPECT_EQ(*checked, std::nullopt) << row;
      }
    }
    ++row;
  }
}

TEST(IngestOptionsTest, JsonFormKeysDefaultsAndRefusals) {
  auto empty = IngestOptions::from_json(json::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, IngestOptions{});
  // The exact text fixes the key order as well as the defaults.
  EXPECT_EQ(json::dump(IngestOptions{}.to_json()),
            R"({"jobName":"","jobFolder":false,"dateFolders":true,"rename":false,"template":"{date}_{job}_{seq}",)"
            R"("photos":true,"videos":true,"cameraFolders":false,"cameraNames":{},"folderNames":{},"skipDays":[]})");
  auto extra =
      IngestOptions::from_json(*json::parse(R"({"jobName":"A","unknown":1,"skipDays":["2024-05-02","2024-05-01"]})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->job_name, "A");
  EXPECT_EQ(extra->skip_days, (std::set<std::string>{"2024-05-01", "2024-05-02"}));
  // A repeated key is refused by the parser, before from_json sees it.
  EXPECT_FALSE(json::parse(R"({"jobName":"A","jobName":"B"})"));
  auto wrong = IngestOptions::from_json(json::Json(3));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct IngestOptions"), std::string::npos);
}

TEST(IngestOptionsTest, SettingsKeepCameraAndVideoNamesOnly) {
  bfx_test::TempCatalog cat;
  auto defaults = load_settings(*cat.db);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, IngestSettings{});
  IngestSettings s;
  s.destination = "/data/photos";
  // The name for a single day belongs to one ingest and is dropped on saving, as are the skipped
  // days; the "video" name is kept.
  s.options.folder_names = {{"day:2024-05-17", "Ceremony"}, {"video", "Clips"}};
  s.options.camera_names = {{"|X|", "Body"}};
  s.options.skip_days = {"2024-05-17"};
  ASSERT_TRUE(save_settings(*cat.db, s));
  auto back = load_settings(*cat.db);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->destination, "/data/photos");
  EXPECT_EQ(back->options.folder_names, (std::map<std::string, std::string>{{"video", "Clips"}}));
  EXPECT_EQ(back->options.camera_names, s.options.camera_names);
  EXPECT_TRUE(back->options.skip_days.empty());

  ASSERT_TRUE(catalog::settings::set_text(*cat.db, "ingest", R"({"destination":"/d"})"));
  EXPECT_EQ(load_settings(*cat.db)->destination, "/d");
  EXPECT_EQ(load_settings(*cat.db)->backup, std::nullopt);
  // Stored text that does not parse loads as the defaults, not as an error.
  ASSERT_TRUE(catalog::settings::set_text(*cat.db, "ingest", "not json"));
  EXPECT_EQ(*load_settings(*cat.db), IngestSettings{});
}
