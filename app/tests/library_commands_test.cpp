// The library commands through bfx-headless: replies with their keys in
// order, errors byte for byte, in both languages. The photos are put into
// the program's catalog directly, as the folder scan would.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/headless_driver.hpp"
#include "core/catalog/tests/library_fixture.hpp"

namespace library_commands_test {

using Json = bfx_core::json::Json;
using bfx_core::json::dump;
namespace fs = std::filesystem;

// Returns the keys in the order the object yields them. The tests compare them with lists that are
// not alphabetical, such as id, name, count, createdAt, so a Json type that sorted its keys would
// break them.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Holds two ways into one catalog: `app` runs commands in the program, while `db` is the test's
// own connection for writing rows that the commands then read. gtest builds a new fixture for each
// test, so marks and collections made in one test are not seen by another.
struct LibraryCommandsTest : ::testing::Test {
  bfx_test::Headless app;
  std::int64_t project = 0;
  // In the order given to lib.photos in SetUp: ids[0] is a.jpg, ids[1] is b.jpg and ids[2] is
  // c.mp4. The expectations rely on these positions.
  std::vector<std::int64_t> ids;
  std::shared_ptr<bfx_core::db::Database> db;

  void SetUp() override {
    // Comes first because the photos need the project's id, and because the search below needs a
    // catalog on disk, which is there once this command has replied.
    project = app.command("create_project", {{"name", "Wedding"}})["ok"]["id"];
    fs::path catalog;
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") catalog = entry.path();
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing
    // catalog.
    ASSERT_FALSE(catalog.empty());
    auto opened = bfx_core::db::Database::open(catalog);
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = *opened;
    bfx_test::LibraryBuilder lib(*db);
    const auto folder = lib.folder(project, "/shoot");
    // Fills in what the three photos share. The capture times passed in are 3000, 1000 and 2000,
    // so order by time (b, c, a) differs from order of insertion (a, b, c) and a test can tell the
    // two apart.
    auto window_spec = [&](std::string name, std::int64_t capture) {
      bfx_test::PhotoSpec s;
      s.project_id = project;
      s.folder_id = folder;
      s.file_name = std::move(name);
      s.capture_time = capture;
      return s;
    };
    auto a = window_spec("a.jpg", 3000);
    // The only photo with an analysis, a score and a rating. Its decision is left alone and reads
    // back as "unset".
    a.camera = "Z 9", a.lens = "50mm", a.analysed = true, a.score = 88, a.rating = 2;
    auto b = window_spec("b.jpg", 1000);
    // Decision 4 is the stored form of what the commands report as "pick", so this photo is picked
    // before any test starts.
    b.decision = 4, b.camera = "EOS R5";
    auto c = window_spec("c.mp4", 2000);
    c.format = "video";
    ids = lib.photos({a, b, c});
    // The clip's codec data lives in a table of its own, so it is added by hand once the photo's
    // id is known. ViewsOfTheLibrary expects these values back as one codec name.
    lib.exec("INSERT INTO video_metadata (photo_id, duration_ms, codec, bit_depth, chroma) VALUES (" +
             std::to_string(ids[2]) + ", 1500, 'hvc1', 10, '4:2:2')");
  }
};

// A change replies with the full marks of the photos before and after it. Sending `before` to
// restore_selection undoes the change and sending `after` redoes it.
TEST_F(LibraryCommandsTest, MarksWithUndo) {
  const Json both = {ids[0], ids[1]};
  // The photos start out mixed, a.jpg unset and b.jpg picked. Toggling then sets both instead of
  // clearing the one that already had the decision. The request says "keep", the reply says
  // "pick".
  auto change = app.command("set_decision", {{"ids", both}, {"decision", "keep"}, {"toggle", true}});
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]);
  EXPECT_EQ(dump(change["ok"]), R"({"before":[{"photoId":)" + a +
                                    R"(,"decision":"unset","rating":2,"favorite":false,"colorLabel":null},)"
                                    R"({"photoId":)" +
                                    b +
                                    R"(,"decision":"pick","rating":0,"favorite":false,"colorLabel":null}],)"
                                    R"("after":[{"photoId":)" +
                                    a +
                                    R"(,"decision":"pick","rating":2,"favorite":false,"colorLabel":null},)"
                                    R"({"photoId":)" +
                                    b + R"(,"decision":"pick","rating":0,"favorite":false,"colorLabel":null}]})");
  // Undo must give each photo its own earlier state back: a.jpg returns to unset while b.jpg stays
  // picked, so one id is left in the picks.
  EXPECT_EQ(app.command("restore_selection", {{"states", change["ok"]["before"]}})["ok"], nullptr);
  EXPECT_EQ(app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "picks"}}}})["ok"],
            Json::array({ids[1]}));
  EXPECT_EQ(app.command("restore_selection", {{"states", change["ok"]["after"]}})["ok"], nullptr);
  // b.jpg comes first because it was taken at 1000 and a.jpg at 3000; the order of the ids in the
  // change plays no part.
  EXPECT_EQ(app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "picks"}}}})["ok"],
            Json::array({ids[1], ids[0]}));

  // One photo is named twice with different decisions. The later pair wins, so it ends as "pick"
  // and not "reject".
  auto pairs = app.command(
      "set_decisions", {{"decisions", Json::array({Json::array({ids[0], "reject"}), Json::array({ids[0], "pick"})})}});
  EXPECT_EQ(pairs["ok"]["after"][0]["decision"], "pick");
  EXPECT_EQ(app.command("set_decisions", {{"decisions", Json::array()}})["ok"],
            Json::parse(R"({"before":[],"after":[]})"));
  EXPECT_EQ(app.command("toggle_favorite", {{"ids", both}})["ok"]["after"][1]["favorite"], true);
  EXPECT_EQ(app.command("set_color_label", {{"ids", both}, {"label", "blue"}})["ok"]["after"][0]["colorLabel"], "blue");
  // Leaving `label` out clears the label. An empty string does not: further down it is refused as
  // an unknown label.
  EXPECT_EQ(app.command("set_color_label", {{"ids", both}})["ok"]["after"][0]["colorLabel"], nullptr);
  EXPECT_EQ(app.command("set_rating", {{"ids", both}, {"rating", 5}})["ok"]["after"][1]["rating"], 5);

  // Errors, byte for byte.
  EXPECT_EQ(dump(app.command("set_rating", {{"ids", both}, {"rating", 6}})["error"]),
            R"({"code":"invalid_input","message":"rating must be 0..=5, got 6"})");
  EXPECT_EQ(dump(app.command("set_color_label", {{"ids", both}, {"label", "orange"}})["error"]),
            R"({"code":"invalid_input","message":"unknown colour label 'orange'"})");
  // States sent back for an undo are checked like new input, so a rating of 9 is refused here too,
  // with a different message from set_rating's.
  const Json bad_state = Json::array({{{"photoId", ids[0]}, {"decision", "pick"}, {"rating", 9}, {"favorite", false}}});
  EXPECT_EQ(dump(app.command("restore_selection", {{"states", bad_state}})["error"]),
            R"({"code":"invalid_input","message":"rating out of range"})");
  // Arguments that cannot be read give a bare string as the error. Values that are read and then
  // refused give an object with code and message, as above.
  EXPECT_EQ(app.command("set_decision", {{"ids", both}, {"decision", "pick"}})["error"],
            "invalid args `toggle` for command `set_decision`: command set_decision missing required key toggle");
  EXPECT_EQ(app.command("set_rating", {{"ids", both}, {"rating", 2.5}})["error"],
            "invalid args `rating` for command `set_rating`: invalid type: floating point `2.5`, expected i64");
  EXPECT_TRUE(app.command("set_decisions", {{"decisions", Json::array({Json::array({ids[0]})})}})["error"].is_string());
  // Decision names are matched with their case, so "Pick" cannot be read although "pick" can.
  EXPECT_TRUE(
      app.command("set_decision", {{"ids", both}, {"decision", "Pick"}, {"toggle", false}})["error"].is_string());

  // From here the messages change language, while `code` stays the same in both.
  EXPECT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  EXPECT_EQ(dump(app.command("set_rating", {{"ids", both}, {"rating", 7}})["error"]),
            R"({"code":"invalid_input","message":"rating harus 0–5, bukan 7"})");
  EXPECT_EQ(dump(app.command("set_color_label", {{"ids", both}, {"label", ""}})["error"]),
            R"({"code":"invalid_input","message":"label warna '' tidak dikenal"})");
  // Expects 0 although many commands above were refused, so an error reply must not turn the run
  // into a failure.
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LibraryCommandsTest, ViewsOfTheLibrary) {
  auto listed = app.command("query_photo_ids", {{"projectId", project}, {"query", Json::object()}});
  // An empty query lists the whole project by capture time, earliest first: 1000, 2000, 3000.
  EXPECT_EQ(listed["ok"], Json::array({ids[1], ids[2], ids[0]}));
  // A project that does not exist gives an empty list, not a not_found error.
  EXPECT_EQ(app.command("query_photo_ids", {{"projectId", 999}, {"query", Json::object()}})["ok"], Json::array());
  EXPECT_EQ(dump(app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "Picks"}}}})["error"]),
            R"({"code":"invalid_input","message":"unknown section 'Picks'"})");
  EXPECT_EQ(
      dump(app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "collection"}}}})["error"]),
      R"({"code":"invalid_input","message":"collection id required"})");
  // An unknown sort fails while the arguments are read, hence a bare string. An unknown section,
  // as above, is refused later with a code.
  EXPECT_TRUE(
      app.command("query_photo_ids", {{"projectId", project}, {"query", {{"sort", "size"}}}})["error"].is_string());

  // Id 4242 does not exist and is left out of the reply without an error, so callers cannot match
  // cards to ids by position.
  auto cards = app.command("get_photo_cards", {{"ids", Json::array({ids[2], 4242})}})["ok"];
  ASSERT_EQ(cards.size(), 1u);
  // The count and the two end keys pin the shape of a card, so adding or moving a field there
  // means changing these lines.
  EXPECT_EQ(keys(cards[0]).size(), 37u);
  EXPECT_EQ(keys(cards[0]).front(), "id");
  EXPECT_EQ(keys(cards[0]).back(), "marked");
  EXPECT_EQ(cards[0]["codecName"], "HEVC 10-bit 4:2:2");
  EXPECT_EQ(cards[0]["lookProfile"], "rec709");
  Json too_many = Json::array();
  // The numbers 0 to 2000 make 2001 ids, one over the limit. Most of them name no photo, but the
  // request is refused for its length.
  for (int i = 0; i < 2001; ++i) too_many.push_back(i);
  EXPECT_EQ(dump(app.command("get_photo_cards", {{"ids", too_many}})["error"]),
            R"({"code":"invalid_input","message":"request at most 2000 cards at a time"})");

  // Traced from SetUp: b.jpg is the one pick, a.jpg the one scored photo. `unrated` is 1, which
  // fits c.mp4, the only one with neither a decision nor a rating: a.jpg has rating 2 and b.jpg is
  // picked.
  EXPECT_EQ(
      dump(app.command("section_counts", {{"projectId", project}})["ok"]),
      R"({"all":3,"best":1,"picks":1,"rejected":0,"groups":0,"duplicates":0,"unrated":1,"favorites":0,"problems":0})");
  EXPECT_EQ(app.command("section_counts", {{"projectId", project}, {"media", "video"}})["ok"]["all"], 1);
  // Cameras come sorted by name, so "EOS R5" precedes "Z 9" although the Z 9 photo was inserted
  // first.
  EXPECT_EQ(dump(app.command("photo_facets", {{"projectId", project}})["ok"]),
            R"({"cameras":["EOS R5","Z 9"],"lenses":["50mm"],"clips":1})");

  auto detail = app.command("get_photo_detail", {{"photoId", ids[0]}})["ok"];
  EXPECT_EQ(keys(detail), (std::vector<std::string>{"card", "path", "folderPath", "relPath", "extension", "fileSize",
                                                    "fileMtime", "orientation", "contentHash", "errorCode", "metadata",
                                                    "preview", "hashState", "analysisState", "aiState", "cameraTime"}));
  EXPECT_EQ(detail["metadata"]["cameraModel"], "Z 9");
  // Asking for one missing photo is an error, unlike get_photo_cards, which skips it.
  EXPECT_EQ(dump(app.command("get_photo_detail", {{"photoId", 4242}})["error"]),
            R"({"code":"not_found","message":"not found: photo 4242"})");
  // b.jpg was never analysed. That is a normal state, answered with null.
  EXPECT_EQ(app.command("get_photo_analysis", {{"photoId", ids[1]}})["ok"], nullptr);

  EXPECT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  EXPECT_EQ(dump(app.command("get_photo_detail", {{"photoId", 4242}})["error"]),
            R"({"code":"not_found","message":"tidak ditemukan: foto 4242"})");
  EXPECT_EQ(dump(app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "x"}}}})["error"]),
            R"({"code":"invalid_input","message":"bagian 'x' tidak dikenal"})");
  EXPECT_EQ(dump(app.command("get_photo_cards", {{"ids", too_many}})["error"]),
            R"({"code":"invalid_input","message":"minta paling banyak 2000 kartu sekaligus"})");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LibraryCommandsTest, AnalysisView) {
  // Rewrites the analysis row that SetUp made for a.jpg; without `analysed` there the UPDATE would
  // match nothing. The stored data holds codes such as severe_blur:35 and an empty summary, which
  // the command turns into sentences.
  bfx_test::LibraryBuilder(*db).exec(
      "UPDATE photo_analysis SET technical_flags = 1, score_json = "
      "'{\"preset\":\"general\",\"total\":35,\"uncapped\":80,\"contributions\":[],\"missing\":[],"
      "\"caps\":[\"severe_blur:35\"],\"confidence\":1}', measurements_json = "
      "'{\"version\":1,\"sharpness\":{\"subject\":1,\"global\":1,\"coverage\":1,\"informative\":1,\"anisotropy\":0,"
      "\"score\":90},\"exposure\":{\"mean\":1,\"median\":1,\"p01\":1,\"p99\":1,\"highlight_clip\":0,\"shadow_clip\":0,"
      "\"range_use\":1,\"key\":\"normal\",\"score\":90},\"noise\":{\"sigma\":1,\"score\":90},\"composition\":{"
      "\"placement\":1,\"isolation\":1,\"edge_weight\":0,\"score\":1,\"notes\":[]},\"ai\":null,\"components\":["
      "{\"component\":\"eyes\",\"status\":\"pending\",\"summary\":\"\",\"details\":[]}],\"flags\":1}' "
      "WHERE photo_id = " +
      std::to_string(ids[0]));
  auto view = app.command("get_photo_analysis", {{"photoId", ids[0]}})["ok"];
  EXPECT_EQ(keys(view),
            (std::vector<std::string>{"engineVersion", "score", "breakdown", "components", "technicalFlags", "issues",
                                      "measurements", "focusMap", "faces", "histogram", "taste"}));
  EXPECT_EQ(view["breakdown"]["caps"], Json::array({"Severe blur \u2014 capped at 35"}));
  EXPECT_EQ(view["issues"], Json::array({"Severe blur"}));
  EXPECT_EQ(view["components"][0]["summary"], "Waiting for AI analysis");
  EXPECT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  // The view must be fetched again, since its text is written in the language set when the command
  // runs. The row itself has not changed.
  view = app.command("get_photo_analysis", {{"photoId", ids[0]}})["ok"];
  EXPECT_EQ(view["breakdown"]["caps"], Json::array({"Sangat buram \u2014 skor maksimal 35"}));
  EXPECT_EQ(view["components"][0]["summary"], "Menunggu analisis AI");

  // An empty object is valid JSON but lacks the required fields. The command reports that as an
  // internal error and does not treat the photo as unanalysed.
  bfx_test::LibraryBuilder(*db).exec("UPDATE photo_analysis SET measurements_json = '{}' WHERE photo_id = " +
                                     std::to_string(ids[0]));
  EXPECT_EQ(dump(app.command("get_photo_analysis", {{"photoId", ids[0]}})["error"]),
            R"({"code":"internal","message":"serialization error: missing field `version`"})");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(LibraryCommandsTest, Collections) {
  auto made = app.command("create_collection", {{"projectId", project}, {"name", "  Best  "}})["ok"];
  EXPECT_EQ(keys(made), (std::vector<std::string>{"id", "name", "count", "createdAt"}));
  EXPECT_EQ(made["name"], "Best");
  const std::int64_t id = made["id"];
  // Names are compared without regard to case and after trimming, so "best" clashes with "Best".
  // The message quotes the name as it was sent.
  EXPECT_EQ(dump(app.command("create_collection", {{"projectId", project}, {"name", "best"}})["error"]),
            R"({"code":"invalid_input","message":"a collection named “best” already exists"})");
  EXPECT_EQ(dump(app.command("create_collection", {{"projectId", project}, {"name", std::string(81, 'x')}})["error"]),
            R"({"code":"invalid_input","message":"collection names must be 1–80 characters"})");
  EXPECT_EQ(app.command("create_collection", {{"projectId", project}, {"name", std::string(80, 'x')}})["ok"]["count"],
            0);
  // The reply lists just the photos that were added: the repeated id appears once and the unknown
  // 999 is dropped.
  EXPECT_EQ(
      app.command("add_to_collection", {{"collectionId", id}, {"photoIds", Json::array({ids[0], ids[0], 999})}})["ok"],
      Json::array({ids[0]}));
  EXPECT_EQ(app.command("add_to_collection", {{"collectionId", id}, {"photoIds", Json::array()}})["ok"], Json::array());
  EXPECT_EQ(app.command("query_photo_ids",
                        {{"projectId", project}, {"query", {{"section", "collection"}, {"collectionId", id}}}})["ok"],
            Json::array({ids[0]}));
  EXPECT_EQ(app.command("list_collections", {{"projectId", project}})["ok"][0]["count"], 1);
  // ids[1] was not in the collection, so the reply names ids[0] alone.
  EXPECT_EQ(
      app.command("remove_from_collection", {{"collectionId", id}, {"photoIds", Json::array({ids[1], ids[0]})}})["ok"],
      Json::array({ids[0]}));
  EXPECT_EQ(app.command("rename_collection", {{"collectionId", id}, {"name", "Keepers"}})["ok"], nullptr);
  EXPECT_EQ(dump(app.command("rename_collection", {{"collectionId", 777}, {"name", "x"}})["error"]),
            R"({"code":"not_found","message":"not found: collection 777"})");
  // Deleting a collection that does not exist succeeds, while renaming one is a not_found error.
  EXPECT_EQ(app.command("delete_collection", {{"collectionId", 777}})["ok"], nullptr);
  EXPECT_EQ(app.command("delete_collection", {{"collectionId", id}})["ok"], nullptr);
  EXPECT_EQ(app.command("list_collections", {{"projectId", 4242}})["ok"], Json::array());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace library_commands_test
