// The client gallery commands through bfx-headless on a temporary home, with
// the hearts and prints the gallery site would write put in by the test.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/commands/galleries.hpp"
#include "app/commands/modules.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "app/tests/headless_driver.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/database.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;

namespace galleries_commands_test {

// Each test gets its own program and home with two projects, plus a second connection to the same
// database. Through that connection the helpers write rows directly, while the commands under test
// go through the program.
struct GalleriesTest : ::testing::Test {
  Headless app;
  // Declared after the program, so this connection closes before the program and its home are
  // taken down.
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t project = 0;
  std::int64_t other_project = 0;
  // Numbers the folders, so each call of photos() gets a path of its own.
  int folders = 0;

  // The projects are created through the program first; its replies give the ids, and the catalog
  // file is then searched for below the home.
  void SetUp() override {
    project = app.command("create_project", {{"name", "Wedding"}})["ok"]["id"];
    other_project = app.command("create_project", {{"name", "Other"}})["ok"]["id"];
    fs::path catalog;
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") catalog = entry.path();
    }
    // A fatal failure in SetUp keeps gtest from running the test body, which would otherwise use a
    // null database.
    ASSERT_FALSE(catalog.empty());
    db = *bfx_core::db::Database::open(catalog);
  }

  // Also serves for the UPDATE and DELETE statements some tests need; the returned row id is
  // ignored there.
  std::int64_t insert(const std::string& sql, const Json& values) { return bfx_test::insert_row(*db, sql, values); }
  // Photos whose processing is all done, so the engine leaves them alone.
  std::vector<std::int64_t> photos(std::int64_t of, const std::vector<std::string>& names) {
    // A path such as "shoot1" below the home. Neither the folder nor the photos are created on
    // disk; the tests need just their rows.
    const std::string root = (app.home() / ("shoot" + std::to_string(++folders))).string();
    const auto folder =
        insert("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", Json::array({of, root}));
    std::vector<std::int64_t> ids;
    for (const auto& name : names) {
      // The name fills both rel_path and file_name through ?4. The ids come back in the order of
      // the names, so ids[0] belongs to the first one.
      ids.push_back(
          insert("INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
                 "file_mtime, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, face_state) "
                 "VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                 Json::array({of, folder, root + "/" + name, name})));
    }
    return ids;
  }
  // Gives IMG_0001.JPG and so on: ids[i] is the photo numbered i + 1.
  std::vector<std::int64_t> numbered(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      names.emplace_back(name);
    }
    return photos(project, names);
  }
  // Marks a photo as not to be shown to clients, as the withheld counts and the refusal in
  // PhotosGivenToCreate expect.
  void withhold(std::int64_t photo) {
    insert("INSERT INTO withheld_photos (photo_id, since, unrecognised) VALUES (?1, 1, 0)", Json::array({photo}));
  }
  // The viewer is stored just as spelled here, so tests can write one client in several spellings.
  // The time matters for lastAt, and most tests can leave it at the default.
  void heart(std::int64_t gallery, std::int64_t photo, const std::string& viewer, std::int64_t at = 1000) {
    insert("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (?1, ?2, ?3, ?4)",
           Json::array({gallery, photo, viewer, at}));
  }
  // The size is the id of a row in the gallery's own print sizes, as returned when the gallery was
  // made, not a label.
  void print(std::int64_t gallery, const std::string& viewer, std::int64_t photo, std::int64_t size, int quantity) {
    insert("INSERT INTO proof_prints (gallery_id, viewer, photo_id, size_id, quantity) VALUES (?1, ?2, ?3, ?4, ?5)",
           Json::array({gallery, viewer, photo, size, quantity}));
  }
  // Returns the first column of the first row, so it can read a single flag as well as a count(*).
  std::int64_t count(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
  // Returns the raw reply, so refusals can be examined. Null sales are left out of the arguments
  // altogether, which is a different request from an empty sales object.
  Json create(const Json& settings, const std::vector<std::int64_t>& ids, const Json& sales = nullptr) {
    Json args{{"projectId", project}, {"settings", settings}, {"photoIds", ids}};
    if (!sales.is_null()) args["sales"] = sales;
    return app.command("create_gallery", args);
  }
  // For galleries that must succeed: a refusal fails the test and prints the reply.
  Json made(const Json& settings, const std::vector<std::int64_t>& ids, const Json& sales = nullptr) {
    Json reply = create(settings, ids, sales);
    EXPECT_TRUE(reply.contains("ok")) << reply;
    return reply["ok"];
  }
  // The three settings with an empty watermark; a null maxLoves sets no number of photos to
  // choose.
  static Json named(const std::string& name, Json max_loves = nullptr) {
    return {{"name", name}, {"watermark", ""}, {"maxLoves", max_loves}};
  }
};

// Sizes without an id, the form for new ones; the program assigns the ids when it saves them.
Json sizes(const std::vector<std::string>& labels, std::int64_t price = 5000) {
  Json out = Json::array();
  for (const auto& l : labels) out.push_back({{"label", l}, {"price", price}});
  return out;
}

// Each case goes through create_gallery and update_gallery in both languages. One accepted gallery
// is made beforehand, so the updates have a target and the end can show that nothing about it
// changed.
TEST_F(GalleriesTest, RefusalsInBothLanguagesStoreNothing) {
  const auto ids = numbered(3);
  const Json kept = made(named("Kept"), ids);
  struct Case {
    Json settings;
    // Null when the fault lies in the settings; no sales are sent then.
    Json sales;
    const char* english;
    const char* indonesian;
  };
  // Most cases sit just past a limit: 0 and 5001 around 1–5000, nine sizes for eight, one rupiah
  // or one character too many. The blank name counts as empty once trimmed, whereas the
  // watermark's leading space does count, making 201 characters. "4R" and "4r" are the same label,
  // and the message quotes the second.
  const Case cases[] = {
      {named(" \t "), nullptr, "gallery names must be 1–80 characters", "nama galeri harus 1–80 karakter"},
      {{{"name", "G"}, {"watermark", " " + std::string(200, 'w')}},
       nullptr,
       "the watermark is at most 200 characters",
       "watermark maksimal 200 karakter"},
      {named("G", 0), nullptr, "the number of photos to choose must be 1–5000",
       "jumlah foto yang dipilih harus 1–5000"},
      {named("G", 5001), nullptr, "the number of photos to choose must be 1–5000",
       "jumlah foto yang dipilih harus 1–5000"},
      {named("G"),
       {{"beyondPackage", "paid"}, {"extraPrice", 0}},
       "the price of an extra photo must be Rp1–Rp10.000.000",
       "harga foto tambahan harus Rp1–Rp10.000.000"},
      {named("G"),
       {{"prints", sizes({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}},
       "at most 8 print sizes",
       "maksimal 8 ukuran cetak"},
      {named("G"),
       {{"prints", sizes({"4R", "4r"})}},
       "the print size \u201C4r\u201D is listed twice",
       "ukuran cetak \u201C4r\u201D tercantum dua kali"},
      {named("G"),
       {{"prints", sizes({"4R"}, 10'000'001)}},
       "print prices must be Rp0–Rp10.000.000",
       "harga cetak harus Rp0–Rp10.000.000"},
      {named("G"),
       {{"whatsapp", "12345"}},
       "the WhatsApp number must be 8–15 digits, with the country code",
       "nomor WhatsApp harus 8–15 angka, dengan kode negara"},
      {named("G"),
       {{"payment", std::string(501, 'p')}},
       "the payment instructions are at most 500 characters",
       "cara pembayaran maksimal 500 karakter"},
  };
  for (const char* language : {"en", "id"}) {
    ASSERT_TRUE(app.command("set_ui_language", {{"language", language}}).contains("ok"));
    for (const auto& c : cases) {
      // The error code is the same in both languages; the message alone is translated.
      const std::string want = std::string(language) == "en" ? c.english : c.indonesian;
      const Json created = create(c.settings, ids, c.sales);
      EXPECT_EQ(created["error"]["code"], "invalid_input") << created;
      EXPECT_EQ(created["error"]["message"], want);
      // The same faulty input against the existing gallery, which must be refused in the same
      // words.
      Json args{{"galleryId", kept["id"]}, {"settings", c.settings}};
      if (!c.sales.is_null()) args["sales"] = c.sales;
      EXPECT_EQ(app.command("update_gallery", args)["error"]["message"], want);
    }
  }
  // The single row is the gallery made at the start, and no print size was left over from a
  // refused sale.
  EXPECT_EQ(count("SELECT count(*) FROM proof_galleries"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM proof_print_sizes"), 0);
  const Json listed = app.command("list_galleries", {{"projectId", project}})["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], kept) << "the refused updates changed nothing";
  // The refused sales must not reach the studio's remembered profile either.
  EXPECT_EQ(app.command("studio_profile")["ok"]["prints"], Json::array());
}

TEST_F(GalleriesTest, WhatIsStored) {
  const auto ids = numbered(2);
  // Input as people type it. The name loses its outer spaces, runs of spaces and tabs in the label
  // shrink to one space, both kinds of carriage return in the payment text become plain line
  // feeds, and its tab becomes a space.
  const Json g = made(named("  Garden party "), ids,
                      {{"prints", sizes({"20  \u00D7\t30 cm"})},
                       {"whatsapp", "0812-3456-7890"},
                       {"payment", "BCA 123\r\nMandiri 456\rDANA\t789"}});
  EXPECT_EQ(g["name"], "Garden party");
  EXPECT_EQ(g["sales"]["prints"][0]["label"], "20 \u00D7 30 cm");
  // sizes() sent no id, so this one was assigned on saving.
  EXPECT_TRUE(g["sales"]["prints"][0]["id"].is_number_integer());
  // Dashes are dropped and the leading 0 gives way to the country code 62: 081234567890 becomes
  // 6281234567890.
  EXPECT_EQ(g["sales"]["whatsapp"], "6281234567890");
  EXPECT_EQ(g["sales"]["payment"], "BCA 123\nMandiri 456\nDANA 789");
  // A local number may start with 0 or directly with 8; an international one with + or 00. A 0
  // typed after the 62 is dropped, another country's code is kept, and a blank entry clears the
  // number.
  const std::pair<const char*, const char*> numbers[] = {
      {"0812-3456-7890", "6281234567890"},
      {"+62 812 3456 7890", "6281234567890"},
      {"812345678", "62812345678"},
      {"0062 812 345 678", "62812345678"},
      {"62 0812 345 678", "62812345678"},
      {"+1 (555) 123-4567", "15551234567"},
      {"  ", ""},
  };
  // The passes share one gallery, each overwriting the number of the one before, so the value
  // compared comes from the reply to the update just sent.
  for (const auto& [typed, stored] : numbers) {
    const Json updated = app.command(
        "update_gallery", {{"galleryId", g["id"]}, {"settings", named("G")}, {"sales", {{"whatsapp", typed}}}});
    EXPECT_EQ(updated["ok"]["sales"]["whatsapp"], stored) << typed << updated;
  }
  // Too few digits, letters among them, and a plus with no digits at all. The last is refused
  // although it has as few digits as the blank entry accepted above.
  for (const char* unusable : {"12345", "0812-ABC", "+"}) {
    EXPECT_TRUE(app.command("update_gallery",
                            {{"galleryId", g["id"]}, {"settings", named("G")}, {"sales", {{"whatsapp", unusable}}}})
                    .contains("error"))
        << unusable;
  }
}

TEST_F(GalleriesTest, TokensArePrivateAndDistinct) {
  const auto ids = numbered(1);
  // The form of a random version 4 UUID without its dashes: 32 lower-case hex digits, the 13th a 4
  // for the version and the 17th one of 8, 9, a or b for the variant.
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    const std::string token = made(named("G" + std::to_string(i)), ids)["token"];
    EXPECT_TRUE(std::regex_match(token, form)) << token;
    // The set swallows repeats, so its size at the end equals the number of galleries just when no
    // two tokens are alike.
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 200u);
}

TEST_F(GalleriesTest, PhotosGivenToCreate) {
  const auto ids = numbered(4);
  const auto theirs = photos(other_project, {"X.JPG", "Y.JPG"});
  // Of the seven entries, three count: ids[2], ids[0] and ids[3], in the order first given. The
  // other project's photo, the unknown 424242 and the two repeats are dropped without an error.
  const Json g = made(named("G"), {ids[2], theirs[0], ids[0], ids[2], 424242, ids[3], ids[0]});
  EXPECT_EQ(g["photoCount"], 3);
  // Positions run from 1 without gaps for the dropped entries. If the four ids were 1 to 4, the
  // text would be "3:1 1:2 4:3". The inner query sorts the rows before they are joined.
  EXPECT_EQ(*db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT group_concat(photo_id || ':' || position, ' ') FROM (SELECT * FROM proof_photos WHERE gallery_id = ?1 "
        "ORDER BY position)",
        [](const bfx_core::db::Statement& s) { return s.column_text(0); }, g["id"].get<std::int64_t>());
  }),
            std::to_string(ids[2]) + ":1 " + std::to_string(ids[0]) + ":2 " + std::to_string(ids[3]) + ":3");
  EXPECT_EQ(g["withheldCount"], 0);
  // ids[1] is withheld too but isn't in the gallery, so the count goes to 1 and not 2. It follows
  // the current marks, having been 0 when the gallery was created.
  withhold(ids[1]);
  withhold(ids[2]);
  EXPECT_EQ(app.command("list_galleries", {{"projectId", project}})["ok"][0]["withheldCount"], 1);
  // If everything chosen is withheld, the reason is named; photos of another project and an empty
  // list both count as nothing chosen.
  EXPECT_EQ(create(named("G"), {ids[1], ids[2]})["error"]["message"],
            "none of these photos can be shown to the client: they show someone marked Do not share");
  EXPECT_EQ(create(named("G"), theirs)["error"]["message"], "choose the photos to show the client first");
  EXPECT_EQ(create(named("G"), {})["error"]["message"], "choose the photos to show the client first");
  EXPECT_EQ(count("SELECT count(*) FROM proof_galleries"), 1);
}

// First follows what the studio profile remembers from gallery to gallery, then what becomes of
// print sizes when an order still uses one that is no longer offered.
TEST_F(GalleriesTest, StudioProfileAndPrintSizesAcrossSaves) {
  const auto ids = numbered(2);
  const Json empty{
      {"beyondPackage", "limit"}, {"extraPrice", 0}, {"prints", Json::array()}, {"whatsapp", ""}, {"payment", ""}};
  EXPECT_EQ(app.command("studio_profile")["ok"], empty);
  // An explicit but empty sales object, which must leave the profile as empty as before.
  made(named("Plain"), ids, Json::object());
  EXPECT_EQ(app.command("studio_profile")["ok"], empty);
  const Json sold{{"beyondPackage", "paid"},
                  {"extraPrice", 50000},
                  {"prints", sizes({"A", "C"})},
                  {"whatsapp", "6281234567890"},
                  {"payment", "BCA"}};
  const Json g = made(named("Selling"), ids, sold);
  Json remembered = sold;
  // The profile keeps labels and prices but no ids, since an id belongs to one gallery's size
  // while the profile is a pattern for the next gallery.
  for (auto& s : remembered["prints"]) s = Json{{"id", nullptr}, {"label", s["label"]}, {"price", s["price"]}};
  EXPECT_EQ(app.command("studio_profile")["ok"], remembered);
  made(named("Plain again"), ids);
  EXPECT_EQ(app.command("studio_profile")["ok"], remembered) << "a gallery selling nothing leaves it";

  const std::int64_t a = g["sales"]["prints"][0]["id"];
  const std::int64_t c = g["sales"]["prints"][1]["id"];
  // One heart and two prints of size C, so that withdrawing C below affects an order already made.
  heart(g["id"], ids[0], "Sari");
  print(g["id"], "Sari", ids[0], c, 2);
  // A keeps its id and gets a new price, B is new and has no id, and C is withdrawn by being left
  // out.
  Json next = sold;
  next["prints"] = Json::array({{{"id", a}, {"label", "A"}, {"price", 6000}}, {{"label", "B"}, {"price", 7000}}});
  const Json saved =
      app.command("update_gallery", {{"galleryId", g["id"]}, {"settings", named("Selling")}, {"sales", next}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  const Json offered = saved["ok"]["sales"]["prints"];
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], (Json{{"id", a}, {"label", "A"}, {"price", 6000}}));
  EXPECT_EQ(offered[1]["label"], "B");
  // B must not take over C's row, or Sari's two prints of C would turn into prints of B.
  EXPECT_NE(offered[1]["id"], c);
  // C's row stays, marked as retired, because an order still refers to it.
  EXPECT_EQ(count("SELECT retired FROM proof_print_sizes WHERE id = " + std::to_string(c)), 1);
  // Two prints of C at 5,000 plus one extra photo at 50,000 make 60,000. The gallery sets no
  // package size, so its single heart counts as extra.
  EXPECT_EQ(saved["ok"]["viewers"][0]["total"], 2 * 5000 + 50000) << "the retired size still prices its prints";
  ASSERT_EQ(count("SELECT count(*) FROM proof_prints"), 1);
  // With the order gone nothing refers to C, and the next save removes its row for good.
  insert("DELETE FROM proof_prints WHERE size_id = ?1", Json::array({c}));
  // The sizes go back with the ids they were given, so this save changes neither A nor B.
  next["prints"] = offered;
  ASSERT_TRUE(app.command("update_gallery", {{"galleryId", g["id"]}, {"settings", named("Selling")}, {"sales", next}})
                  .contains("ok"));
  EXPECT_EQ(count("SELECT count(*) FROM proof_print_sizes WHERE id = " + std::to_string(c)), 0);
  // Without sales only the settings change.
  const Json renamed = app.command("update_gallery", {{"galleryId", g["id"]}, {"settings", named("Renamed", 3)}});
  EXPECT_EQ(renamed["ok"]["name"], "Renamed");
  EXPECT_EQ(renamed["ok"]["maxLoves"], 3);
  EXPECT_EQ(renamed["ok"]["sales"]["prints"], offered);
}

TEST_F(GalleriesTest, ErrorsAndEmpties) {
  // Updating an unknown gallery is an error, while deleting one succeeds with null, so a delete
  // can be repeated without harm.
  EXPECT_EQ(app.command("update_gallery", {{"galleryId", 999}, {"settings", named("G")}})["error"],
            (Json{{"code", "not_found"}, {"message", "not found: gallery 999"}}));
  const Json deleted = app.command("delete_gallery", {{"galleryId", 999}});
  EXPECT_TRUE(deleted.contains("ok") && deleted["ok"].is_null()) << deleted;
  EXPECT_EQ(app.command("list_galleries", {{"projectId", project}})["ok"], Json::array());
  // An unknown gallery has no loved photos, which is an empty list and not an error. No viewer is
  // given here.
  EXPECT_EQ(app.command("gallery_loved_ids", {{"galleryId", 999}})["ok"], Json::array());
  EXPECT_TRUE(app.command("create_gallery",
                          {{"projectId", project}, {"settings", {{"watermark", ""}}}, {"photoIds", Json::array()}})
                  .contains("error"))
      << "settings without a name are refused before the body";
  const auto ids = numbered(1);
  const Json first = made(named("First"), ids);
  const Json second = made(named("Second"), ids);
  const Json listed = app.command("list_galleries", {{"projectId", project}})["ok"];
  ASSERT_EQ(listed.size(), 2u);
  // The newest gallery comes first.
  EXPECT_EQ(listed[0]["id"], second["id"]);
  EXPECT_EQ(listed[1]["id"], first["id"]);
  heart(first["id"], ids[0], "Sari");
  EXPECT_TRUE(app.command("delete_gallery", {{"galleryId", first["id"]}})["ok"].is_null());
  EXPECT_EQ(app.command("list_galleries", {{"projectId", project}})["ok"].size(), 1u);
  // The gallery's hearts go with it, but the photo itself stays in the project and in the other
  // gallery.
  EXPECT_EQ(count("SELECT count(*) FROM proof_loves"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 1);
}

// One client's order from hearts and prints to summary, then paid, repriced and unpaid, and last a
// long list of names. The expected totals are worked out from the rows written here.
TEST_F(GalleriesTest, OrdersOfClients) {
  // One photo more than the 200 names a summary lists, which the end of the test relies on.
  const auto ids = numbered(201);
  const Json sold{{"beyondPackage", "paid"}, {"extraPrice", 50000}, {"prints", sizes({"4R"})}};
  const Json g = made(named("Garden party", 10), ids, sold);
  const std::int64_t id = g["id"];
  const std::int64_t size = g["sales"]["prints"][0]["id"];
  // Twelve hearts under two alternating spellings at the times 1000 to 1011. The last, at i = 11,
  // is "SARI", the name the listing is expected to show.
  for (int i = 0; i < 12; ++i) heart(id, ids[static_cast<std::size_t>(i)], i % 2 ? "SARI" : "Sari", 1000 + i);
  print(id, "Sari", ids[0], size, 2);
  // A third spelling; its print joins the others, making three prints of one client.
  print(id, "sari", ids[6], size, 1);
  const Json listed = app.command("list_galleries", {{"projectId", project}})["ok"][0];
  ASSERT_EQ(listed["viewers"].size(), 1u) << listed;
  // Twelve hearts less the package of 10 leave 2 extras: 2 × 50,000 plus 3 × 5,000 is 115,000.
  EXPECT_EQ(listed["viewers"][0], (Json{{"name", "SARI"},
                                        {"loves", 12},
                                        {"lastAt", 1011},
                                        {"extras", 2},
                                        {"prints", 3},
                                        {"total", 115000},
                                        {"withheld", 0},
                                        {"status", "choosing"},
                                        {"submittedAt", nullptr},
                                        {"paidAt", nullptr}}));
  // The summary writes file names without their extension, in photo order.
  std::string names;
  for (int i = 1; i <= 12; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "IMG_%04d", i);
    names += (i > 1 ? ", " : "") + std::string(n);
  }
  // The name appears as asked for, "Sari", and not in the listing's spelling. Amounts use dots
  // between thousands in English as well.
  EXPECT_EQ(app.command("gallery_order_summary", {{"galleryId", id}, {"viewer", "Sari"}})["ok"],
            "Photo order — Garden party\nName: Sari\nChosen: 12 photos (10 in the package, 2 extra)\n" + names +
                "\nExtra photos: 2 × Rp50.000 = Rp100.000\nPrints 4R: 3 × Rp5.000 = Rp15.000\n  IMG_0001 ×2, "
                "IMG_0007 ×1\nTotal: Rp115.000");
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  EXPECT_EQ(app.command("gallery_order_summary", {{"galleryId", id}, {"viewer", "Sari"}})["ok"],
            "Pesanan foto — Garden party\nNama: Sari\nDipilih: 12 foto (10 paket, 2 tambahan)\n" + names +
                "\nFoto tambahan: 2 × Rp50.000 = Rp100.000\nCetak 4R: 3 × Rp5.000 = Rp15.000\n  IMG_0001 ×2, "
                "IMG_0007 ×1\nTotal: Rp115.000");
  // A name of nothing but spaces is refused and not taken for a client without an order.
  EXPECT_EQ(app.command("gallery_order_summary", {{"galleryId", id}, {"viewer", " "}})["error"]["message"],
            "nama klien diperlukan");
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));
  EXPECT_EQ(app.command("set_gallery_order_paid", {{"galleryId", id}, {"viewer", "\t"}, {"paid", true}})["error"],
            (Json{{"code", "invalid_input"}, {"message", "a client's name is needed"}}));
  EXPECT_EQ(app.command("set_gallery_order_paid",
                        {{"galleryId", 999}, {"viewer", "Sari"}, {"paid", true}})["error"]["message"],
            "not found: gallery 999");

  // Paid: the totals stay as they were when marked, whatever the price does later.
  const Json paid =
      app.command("set_gallery_order_paid", {{"galleryId", id}, {"viewer", "sari"}, {"paid", true}})["ok"];
  EXPECT_EQ(paid["viewers"][0]["status"], "paid");
  const Json paid_at = paid["viewers"][0]["paidAt"];
  ASSERT_TRUE(paid_at.is_number_integer());
  Json dearer = sold;
  // The size keeps its id, so this raises the price of the size already ordered and doesn't add a
  // new one.
  dearer["prints"] = Json::array({{{"id", size}, {"label", "4R"}, {"price", 9000}}});
  dearer["extraPrice"] = 60000;
  ASSERT_TRUE(
      app.command("update_gallery", {{"galleryId", id}, {"settings", named("Garden party", 10)}, {"sales", dearer}})
          .contains("ok"));
  // Puts in a payment time that the real clock wouldn't give. If the second marking wrote the time
  // anew, the 5 would be gone.
  insert("UPDATE proof_orders SET paid_at = 5 WHERE viewer = ?1", Json::array({"Sari"}));
  const Json again =
      app.command("set_gallery_order_paid", {{"galleryId", id}, {"viewer", "Sari"}, {"paid", true}})["ok"];
  // At the raised prices the order would cost 147,000; marked as paid, it keeps the 115,000 agreed
  // before.
  EXPECT_EQ(again["viewers"][0]["total"], 115000);
  EXPECT_EQ(again["viewers"][0]["paidAt"], 5) << "marking twice keeps the first paidAt";
  EXPECT_NE(app.command("gallery_order_summary", {{"galleryId", id}, {"viewer", "Sari"}})["ok"].get<std::string>().find(
                "Total: Rp115.000"),
            std::string::npos);
  // Taking the mark back returns the order to current prices: 3 × 9,000 + 2 × 60,000 = 147,000.
  const Json live =
      app.command("set_gallery_order_paid", {{"galleryId", id}, {"viewer", "Sari"}, {"paid", false}})["ok"];
  EXPECT_EQ(live["viewers"][0]["total"], 3 * 9000 + 2 * 60000);
  EXPECT_EQ(live["viewers"][0]["status"], "choosing");
  EXPECT_TRUE(live["viewers"][0]["paidAt"].is_null());

  // One heart under "limit"; then 201 names.
  const Json limit = made(named("Limit"), ids);
  heart(limit["id"], ids[0], "Budi");
  const std::string one = app.command("gallery_order_summary", {{"galleryId", limit["id"]}, {"viewer", "Budi"}})["ok"];
  EXPECT_EQ(one, "Photo order — Limit\nName: Budi\nChosen: 1 photo\nIMG_0001\nTotal: Rp0");
  // Starts at 1 because the first photo already has its heart, which makes 201 in total.
  for (std::size_t i = 1; i < ids.size(); ++i) heart(limit["id"], ids[i], "Budi");
  const std::string many = app.command("gallery_order_summary", {{"galleryId", limit["id"]}, {"viewer", "Budi"}})["ok"];
  // The cut falls after 200 names, and the rest is given as a number.
  EXPECT_NE(many.find("IMG_0200 and 1 more\nTotal: Rp0"), std::string::npos) << many.substr(many.size() - 80);
  EXPECT_EQ(many.find("IMG_0201"), std::string::npos);
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  const std::string banyak =
      app.command("gallery_order_summary", {{"galleryId", limit["id"]}, {"viewer", "Budi"}})["ok"];
  EXPECT_NE(banyak.find("IMG_0200 dan 1 lainnya\n"), std::string::npos);
  // Upper and lower case don't matter in a client's name, but a leading space does: " Budi" is
  // somebody else, with no hearts.
  EXPECT_EQ(app.command("gallery_loved_ids", {{"galleryId", limit["id"]}, {"viewer", "BUDI"}})["ok"].size(), 201u);
  EXPECT_TRUE(app.command("gallery_loved_ids", {{"galleryId", limit["id"]}, {"viewer", " Budi"}})["ok"].empty());
}

TEST_F(GalleriesTest, MatchClientList) {
  // Made for clashes: DSC_1234 exists as a JPG and a PNG, and the number 1234 also occurs in
  // IMG_1234.
  const auto ids =
      photos(project, {"DSC_1234.JPG", "DSC_1234.PNG", "DSC_1235.JPG", "DSC_1236.JPG", "IMG_1234.JPG", "DSC_0042.JPG"});
  const auto match = [&](const std::string& text) {
    return app.command("match_client_list", {{"projectId", project}, {"text", text}});
  };
  // DSC_1234 finds both its files, DSC_1235.JPG and 1236 one each. The bare 1234 fits two
  // different names and is ambiguous, DSC_9999 is missing, and 0042 is found. The words "42" and
  // "please" add no entry to the three lists.
  const Json found = match("DSC_1234, DSC_1235.JPG 1236 1234 DSC_9999 0042 42 please")["ok"];
  // ids[4], IMG_1234, is left out, as it turned up just through the ambiguous number; ids[0] and
  // ids[1] are in because their full name was written.
  EXPECT_EQ(found["photoIds"], (Json{ids[0], ids[1], ids[2], ids[3], ids[5]}));
  ASSERT_EQ(found["found"].size(), 4u);
  EXPECT_EQ(found["found"][0],
            (Json{{"name", "DSC_1234"}, {"files", {"DSC_1234.JPG", "DSC_1234.PNG"}}, {"photoIds", {ids[0], ids[1]}}}));
  EXPECT_EQ(found["found"][3]["name"], "0042");
  EXPECT_EQ(found["ambiguous"], (Json::array({{{"name", "1234"},
                                               {"files", {"DSC_1234.JPG", "DSC_1234.PNG", "IMG_1234.JPG"}},
                                               {"photoIds", {ids[0], ids[1], ids[4]}}}})));
  EXPECT_EQ(found["missing"], (Json{"DSC_9999"}));
  // A range may be written with a hyphen, a spaced en dash or the Indonesian words for "to". It is
  // reported as one entry under a single spelling, with an en dash.
  for (const char* range : {"1235-1236", "1235 \u2013 1236", "1235 s/d 1236", "1235 sampai 1236", "1235 hingga 1236"}) {
    const Json r = match(range)["ok"];
    EXPECT_EQ(r["found"], (Json::array({{{"name", "1235\u20131236"},
                                         {"files", {"DSC_1235.JPG", "DSC_1236.JPG"}},
                                         {"photoIds", {ids[2], ids[3]}}}})))
        << range;
  }
  // Exactly 100,000 characters are still accepted, and one more is refused.
  EXPECT_EQ(match(std::string(100'000, ' '))["ok"]["photoIds"], Json::array());
  EXPECT_EQ(match(std::string(100'001, ' '))["error"],
            (Json{{"code", "invalid_input"}, {"message", "the list is too long (at most 100,000 characters)"}}));
}

}  // namespace galleries_commands_test

namespace galleries_sharing_test {

using brimcott_framesift_lib::Registry;
using brimcott_framesift_lib::commands::GallerySharing;

// The gallery server's seam: what it shares names the projects the storage
// page must keep, and deleting a gallery or its project stops sharing it first.
TEST(GallerySharingTest, SharedProjectsAndDeletingAGalleryOrItsProjectStopsSharing) {
  // Here the commands run inside the test process, which gives access to the registry and the
  // sharing object that the headless program would keep to itself.
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  auto project = bfx_core::catalog::projects::create(db, "Wedding", std::nullopt);
  ASSERT_TRUE(project);
  // Holds the folder's row id, which the photo row below takes as its folder_id.
  const auto photo = bfx_test::insert_row(
      db, "INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/s', 1)", Json::array({project->id}));
  const auto id = bfx_test::insert_row(
      db,
      "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, file_mtime, "
      "imported_at) VALUES (?1, ?2, '/s/a.jpg', 'a.jpg', 'a.jpg', 'jpg', 'jpeg', 1, 1, 1)",
      Json::array({project->id, photo}));
  auto made =
      f.call("create_gallery",
             {{"projectId", project->id}, {"settings", {{"name", "G"}, {"watermark", ""}}}, {"photoIds", {id}}});
  ASSERT_TRUE(made.ok) << made.value;
  const std::int64_t gallery = made.value["id"];

  // A registry with the galleries module alone. Its commands are registered between begin_module
  // and start, and the registry is handed to the application's states before anything is shared.
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->begin_module("galleries"));
  brimcott_framesift_lib::commands::register_galleries(*registry);
  ASSERT_TRUE(registry->start(f.app));
  f.app.states().manage(registry);

  ASSERT_EQ(registry->storage_sources().size(), 1u);
  // A reference into the registry, which lives to the end of the test; the same source is asked
  // again after each change.
  const auto& source = registry->storage_sources()[0];
  // A source may come without this callback, so it is checked before it is called.
  ASSERT_TRUE(source.shared_projects);
  EXPECT_TRUE(source.shared_projects()->empty());
  auto shared = f.call("share_gallery", {{"galleryId", gallery}, {"on", true}});
  ASSERT_TRUE(shared.ok) << shared.value;
  EXPECT_EQ(shared.value["sharing"], true);
  // The answer is worked out anew at each call and names projects, while shared() below lists
  // galleries.
  EXPECT_EQ(*source.shared_projects(), (std::set<std::int64_t>{project->id}));
  auto sharing = registry->provided<GallerySharing>();
  ASSERT_TRUE(sharing);
  EXPECT_EQ(sharing->shared(), std::vector<std::int64_t>{gallery});

  auto deleted = f.call("delete_gallery", {{"galleryId", gallery}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_TRUE(deleted.value.is_null());
  // Deleting the gallery must also end its sharing, or the list would go on naming a gallery that
  // no longer exists.
  EXPECT_TRUE(sharing->shared().empty());
  EXPECT_TRUE(source.shared_projects()->empty());
  EXPECT_EQ(f.call("list_galleries", {{"projectId", project->id}}).value, Json::array());

  // Deleting the project stops its shared gallery, and the server with it.
  auto again =
      f.call("create_gallery",
             {{"projectId", project->id}, {"settings", {{"name", "H"}, {"watermark", ""}}}, {"photoIds", {id}}});
  ASSERT_TRUE(again.ok) << again.value;
  ASSERT_TRUE(f.call("share_gallery", {{"galleryId", again.value["id"]}, {"on", true}}).ok);
  EXPECT_EQ(sharing->shared(), std::vector<std::int64_t>{again.value["id"].get<std::int64_t>()});
  // This command doesn't mention the gallery, yet both the shared list and the storage page's set
  // of projects must be empty afterwards.
  auto gone = f.call("delete_project", {{"projectId", project->id}});
  ASSERT_TRUE(gone.ok) << gone.value;
  EXPECT_TRUE(sharing->shared().empty());
  EXPECT_TRUE(source.shared_projects()->empty());
}

}  // namespace galleries_sharing_test
