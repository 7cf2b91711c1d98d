/*
 * Exercises the booth's sessions from creation to export: numbering, tokens, photo lists, print
 * counts, finished pictures and the names of exported files. The Rig supplies a temporary catalog
 * and a folder of small stand-alone picture files. Its session helper brings a row to the wanted
 * status through the store's own calls, in the order create, set the composite, finish. Tests that
 * compare message texts first fix the language of the thread with Lang.
 */
#include "core/booth/store/sessions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/booth/store/events.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth::store {
namespace sessions_test {

namespace fs = std::filesystem;

// dir is built from cat.dir, so cat must be declared before it. The constructor makes the folder
// because opening an output file does not create missing folders.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-sessions"};
  fs::path dir = cat.dir / "files";
  Rig() { fs::create_directories(dir); }

  BoothEvent event(std::string_view name) {
    // The folder is passed as a path text; this helper does not create it on disk.
    auto e = create_event(*cat.db, name, "2025-03-05", (dir / name).string(), std::nullopt, BoothSettings{});
    if (!e) throw std::runtime_error(e.error().to_string());
    return *e;
  }
  // A session with the status and, when given, a composite file of that name.
  BoothSession session(std::int64_t event, SessionStatus status, std::string_view composite = "") {
    auto s = create_session(*cat.db, event);
    if (!s) throw std::runtime_error(s.error().to_string());
    // Without a file name the session gets no composite at all, which several tests need for a
    // finished session that has no picture.
    if (!composite.empty()) {
      const fs::path file = dir / composite;
      // The id in the text makes the contents differ between sessions, so a copy can be traced to
      // its source. The temporary stream closes at the end of the statement, before the path is
      // stored.
      std::ofstream(file, std::ios::binary) << "jpeg of " << s->id;
      EXPECT_TRUE(set_composite(*cat.db, s->id, file.string(), (dir / "print.jpg").string()));
    }
    // Capturing and Review are not finishing statuses, so finish_session is left out for them.
    // With a composite given, both therefore go through the same steps.
    if (status != SessionStatus::Capturing && status != SessionStatus::Review) {
      EXPECT_TRUE(finish_session(*cat.db, s->id, status));
    }
    // Read again because s still holds the values from creation, before the composite and the
    // status were set.
    return *get_session(*cat.db, s->id);
  }
};

// Holds the thread's language for a scope. The destructor clears the override instead of putting
// back an earlier one, so an outer Lang has no effect after an inner one ends.
struct Lang {
  explicit Lang(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~Lang() { i18n::set_thread_override(std::nullopt); }
};

// Reads the bytes unchanged thanks to binary mode. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BoothSessions, NumbersCountDeletedSessionsAndTokensAre32HexDigits) {
  Rig rig;
  const auto e = rig.event("Party");
  const auto other = rig.event("Other");
  EXPECT_EQ(*next_session_number(*rig.cat.db, e.id), 1);
  const auto s1 = *create_session(*rig.cat.db, e.id);
  const auto s2 = *create_session(*rig.cat.db, e.id);
  const auto s3 = *create_session(*rig.cat.db, e.id);
  EXPECT_EQ(s1.number, 1);
  EXPECT_EQ(s3.number, 3);
  EXPECT_EQ(s1.status, SessionStatus::Capturing);
  EXPECT_NE(s1.token, s2.token);
  for (const auto& s : {s1, s2, s3}) {
    ASSERT_EQ(s.token.size(), 32u);
    EXPECT_EQ(s.token.find_first_not_of("0123456789abcdef"), std::string::npos) << s.token;
  }
  // Session 2 is deleted before the next one is created. Counting the two remaining sessions would
  // give number 3 a second time; the expected number is 4.
  ASSERT_TRUE(finish_session(*rig.cat.db, s2.id, SessionStatus::Deleted));
  EXPECT_EQ(create_session(*rig.cat.db, e.id)->number, 4);
  // Numbers run separately for each event, so the other event starts at 1.
  EXPECT_EQ(create_session(*rig.cat.db, other.id)->number, 1);
  Lang en(i18n::Lang::English);
  EXPECT_EQ(create_session(*rig.cat.db, 999).error().text(), "photobooth event 999");
  // user_message puts the kind of error before the text, while text gives the bare subject.
  EXPECT_EQ(get_session(*rig.cat.db, 999).error().user_message(), "not found: photobooth session 999");
  Lang id(i18n::Lang::Indonesian);
  EXPECT_EQ(get_session(*rig.cat.db, 999).error().text(), "sesi photobooth 999");
}

TEST(BoothSessions, StatusTextsParseExactly) {
  // The last three rows differ from a known word by case, by a leading space or by being empty.
  // Parsing neither trims nor folds case, so they all become Failed.
  const std::pair<std::string_view, SessionStatus> cases[] = {
      {"capturing", SessionStatus::Capturing},
      {"review", SessionStatus::Review},
      {"printed", SessionStatus::Printed},
      {"saved", SessionStatus::Saved},
      {"kept", SessionStatus::Kept},
      {"cancelled", SessionStatus::Cancelled},
      {"failed", SessionStatus::Failed},
      {"deleted", SessionStatus::Deleted},
      {"Printed", SessionStatus::Failed},
      {" printed", SessionStatus::Failed},
      {"", SessionStatus::Failed},
  };
  for (const auto& [text, status] : cases) {
    EXPECT_EQ(parse_status(text), status) << text;
    // The way back is checked just for real status words. "Printed" parses as Failed, whose text
    // is "failed", so it cannot come back unchanged.
    if (status != SessionStatus::Failed || text == "failed") {
      EXPECT_EQ(status_text(status), text);
    }
  }
}

TEST(BoothSessions, PhotosRoundTripAndAnUnreadableListIsEmpty) {
  Rig rig;
  const auto e = rig.event("P");
  const auto s = *create_session(*rig.cat.db, e.id);
  // One photo has a face and no raw file, the other a raw file and no faces, so both optional
  // parts are seen filled and empty.
  std::vector<SessionPhoto> photos = {
      {1, "/o/1.jpg", std::nullopt, 1000, {{0.1f, 0.2f, 0.3f, 0.4f}}},
      {2, "/o/2.jpg", "/o/2.cr3", 2000, {}},
  };
  ASSERT_TRUE(set_photos(*rig.cat.db, s.id, photos));
  EXPECT_EQ(get_session(*rig.cat.db, s.id)->photos, photos);
  EXPECT_EQ(photos_json({photos[1]}),
            R"([{"shot":2,"path":"/o/2.jpg","rawPath":"/o/2.cr3","capturedAt":2000,"faces":[]}])");
  // The array form, missing optional keys, and other keys.
  auto read = read_photos(R"([[3,"/a",null,5],{"path":"/b","capturedAt":6,"shot":4,"x":1}])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at(0), (SessionPhoto{3, "/a", std::nullopt, 5, {}}));
  EXPECT_EQ(read->at(1), (SessionPhoto{4, "/b", std::nullopt, 6, {}}));
  // Four reasons to refuse a list: a missing shot, a key given twice, an object in place of the
  // list, and a face with three numbers instead of four.
  for (std::string_view bad :
       {R"([{"path":"/a","capturedAt":1}])", R"([{"shot":1,"shot":1,"path":"/a","capturedAt":1}])", R"({"shot":1})",
        R"([{"shot":1,"path":"/a","capturedAt":1,"faces":[[1,2,3]]}])"}) {
    EXPECT_FALSE(read_photos(bad)) << bad;
  }
  EXPECT_NE(read_photos(R"([{"path":"/a","capturedAt":1}])").error().find("missing field `shot`"), std::string::npos);
  // The broken text is written with SQL because set_photos takes records, not text.
  ASSERT_TRUE(rig.cat.db->write([&](db::Connection& c) -> Status {
    auto n = c.execute("UPDATE booth_sessions SET photos_json = 'nope' WHERE id = ?1", s.id);
    if (!n) return fail(n.error());
    return {};
  }));
  // A list that cannot be read does not make the session unreadable; it just comes back without
  // photos.
  EXPECT_TRUE(get_session(*rig.cat.db, s.id)->photos.empty());
}

TEST(BoothSessions, PrintsCountAndPrintOnlyReviewedOrFinishedSessions) {
  Rig rig;
  const auto e = rig.event("P");
  // Pairs of the status before and after printing. Review, Kept and Saved become Printed;
  // Cancelled, Deleted and Capturing stay as they are.
  const std::pair<SessionStatus, SessionStatus> cases[] = {
      {SessionStatus::Review, SessionStatus::Printed},  {SessionStatus::Kept, SessionStatus::Printed},
      {SessionStatus::Saved, SessionStatus::Printed},   {SessionStatus::Cancelled, SessionStatus::Cancelled},
      {SessionStatus::Deleted, SessionStatus::Deleted}, {SessionStatus::Capturing, SessionStatus::Capturing},
      {SessionStatus::Printed, SessionStatus::Printed},
  };
  for (const auto& [before, after] : cases) {
    // The capturing case must go without a composite, or the helper would give it the same steps
    // as the review case.
    auto s = rig.session(e.id, before, before == SessionStatus::Capturing ? "" : "c.jpg");
    ASSERT_TRUE(add_prints(*rig.cat.db, s.id, 1));
    ASSERT_TRUE(add_prints(*rig.cat.db, s.id, 2));
    const auto read = *get_session(*rig.cat.db, s.id);
    EXPECT_EQ(read.status, after) << status_text(before);
    // The amounts add up, 1 + 2 = 3, and they do so even where the status does not change.
    EXPECT_EQ(read.print_count, 3);
  }
  // Unknown ids change nothing and succeed.
  EXPECT_TRUE(add_prints(*rig.cat.db, 999, 1));
  EXPECT_TRUE(finish_session(*rig.cat.db, 999, SessionStatus::Kept));
  EXPECT_TRUE(set_composite(*rig.cat.db, 999, "/a", "/b"));
  // The choice is kept as a catalog setting whose key ends in the session id, not in the session's
  // row.
  ASSERT_TRUE(set_session_template(*rig.cat.db, 7, "strip-4"));
  EXPECT_EQ(**catalog::settings::get<std::string>(*rig.cat.db, "booth.session_template.7"), "strip-4");
}

TEST(BoothSessions, TokensFindOnlyFinishedSessionsOfTheirOwnEvent) {
  Rig rig;
  const auto e = rig.event("P");
  const auto other = rig.event("O");
  const auto done = rig.session(e.id, SessionStatus::Saved, "done.jpg");
  const auto review = rig.session(e.id, SessionStatus::Review, "review.jpg");
  // Finished but without a composite, so its token finds nothing.
  const auto bare = rig.session(e.id, SessionStatus::Kept);
  EXPECT_EQ((*finished_session_by_token(*rig.cat.db, done.token, e.id))->id, done.id);
  EXPECT_FALSE(*finished_session_by_token(*rig.cat.db, done.token, other.id));
  EXPECT_FALSE(*finished_session_by_token(*rig.cat.db, review.token, e.id));
  EXPECT_FALSE(*finished_session_by_token(*rig.cat.db, bare.token, e.id));
  EXPECT_FALSE(*finished_session_by_token(*rig.cat.db, "", e.id));
  // Three sessions exist and the limit is 12, so the single result comes from the same conditions
  // as the token search: finished and with a picture.
  auto recent = *recent_sessions(*rig.cat.db, e.id, 12);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, done.id);
}

TEST(BoothSessions, GuestPhotosAreJpegFilesUnderTheGuestName) {
  Rig rig;
  const auto e = rig.event("Party");
  // The number is padded to four digits and a longer one is kept whole. A slash in the event name
  // becomes a dash, because it would otherwise split the file name into folders.
  EXPECT_EQ(guest_photo_name("Ana & Budi", 7), "Ana & Budi 0007.jpg");
  EXPECT_EQ(guest_photo_name("a/b", 12345), "a-b 12345.jpg");
  std::vector<BoothSession> made;
  // Eleven sessions go first so that the next one gets number 12, which shows up as 0012 in the
  // guest name.
  for (int i = 0; i < 11; ++i) made.push_back(rig.session(e.id, SessionStatus::Cancelled));
  // The ending is matched without regard to case, and the guest name still ends in lower-case
  // .jpg.
  const auto twelve = rig.session(e.id, SessionStatus::Printed, "C12.JPG");
  const auto png = rig.session(e.id, SessionStatus::Kept, "c.png");
  const auto gone = rig.session(e.id, SessionStatus::Kept, "gone.jpg");
  // The row keeps its path while the file is gone. The call then succeeds with an empty photo.
  fs::remove(rig.dir / "gone.jpg");
  auto g = *guest_photo(*rig.cat.db, twelve.id);
  ASSERT_TRUE(g.photo);
  EXPECT_EQ(g.photo->first, rig.dir / "C12.JPG");
  EXPECT_EQ(g.photo->second, "Party 0012.jpg");
  EXPECT_EQ(g.event.id, e.id);
  EXPECT_FALSE(guest_photo(*rig.cat.db, png.id)->photo);
  EXPECT_FALSE(guest_photo(*rig.cat.db, gone.id)->photo);
  Lang en(i18n::Lang::English);
  // A cancelled session is an error of the call itself, unlike a missing or non-JPEG file, which
  // leaves the photo empty.
  auto unfinished = guest_photo(*rig.cat.db, made[0].id);
  EXPECT_EQ(unfinished.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(unfinished.error().text(), "This session is not finished.");
}

TEST(BoothSessions, CompositeFilesAreTheFinishedOnesHighestNumberFirst) {
  Rig rig;
  const auto e = rig.event("P");
  std::vector<BoothSession> s;
  for (int i = 1; i <= 12; ++i) {
    s.push_back(rig.session(e.id, i == 5 ? SessionStatus::Capturing : SessionStatus::Kept, fmt::format("c{}.jpg", i)));
  }
  // Indexes are one below the session numbers, so this asks for 3, 12, 5 and 7. Number 5 was not
  // finished and is dropped without an error. The order is by number: by text, c7 would come
  // before c12.
  auto files = composite_files(*rig.cat.db, {s[2].id, s[11].id, s[4].id, s[6].id});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<fs::path>{rig.dir / "c12.jpg", rig.dir / "c7.jpg", rig.dir / "c3.jpg"}));
  // An unknown id fails the whole call, where an unfinished session is merely skipped.
  EXPECT_FALSE(composite_files(*rig.cat.db, {s[2].id, 999}));
}

TEST(BoothSessions, ExportsTakeTheNextFreeNameAndNeverWriteThroughALink) {
  Rig rig;
  const auto e = rig.event("Garden Party: Day 1");
  std::vector<BoothSession> s;
  for (int i = 1; i <= 5; ++i) s.push_back(rig.session(e.id, SessionStatus::Saved, fmt::format("c{}.jpg", i)));
  const fs::path out = rig.cat.dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "Garden Party- Day 1 0005.jpg") << "old";
  // A dangling link takes its name: nothing may be written through it.
  fs::create_symlink(rig.cat.dir / "elsewhere.jpg", out / "Garden Party- Day 1 0005 (2).jpg");
  // Session 5 is asked for twice. Its plain name and the (2) are taken, so the copies get (3) and
  // (4). The result keeps the order of the request and is not sorted by number.
  auto written = export_composites(*rig.cat.db, {s[4].id, s[3].id, s[4].id}, out);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written,
            (std::vector<fs::path>{out / "Garden Party- Day 1 0005 (3).jpg", out / "Garden Party- Day 1 0004.jpg",
                                   out / "Garden Party- Day 1 0005 (4).jpg"}));
  EXPECT_EQ(slurp(out / "Garden Party- Day 1 0005.jpg"), "old");
  // exists follows the link, so this shows that no file was made at the link's target.
  EXPECT_FALSE(fs::exists(rig.cat.dir / "elsewhere.jpg"));
  EXPECT_EQ(slurp(out / "Garden Party- Day 1 0005 (3).jpg"), slurp(rig.dir / "c5.jpg"));
  // Nothing but the copies is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++entries;
  // The old file, the link itself and three copies make 5. A leftover temporary file would raise
  // the count.
  EXPECT_EQ(entries, 5u);
  EXPECT_FALSE(export_composites(*rig.cat.db, {999}, out));

  // An event name too long for one folder entry is cut to fit, twice.
  std::string camera;
  // 120 characters of four bytes each make 480 bytes, well over the 255 that common file systems
  // allow for one name.
  for (int i = 0; i < 120; ++i) camera += "\xf0\x9f\x93\xb7";
  const auto e2 = rig.event(camera);
  const auto s2 = rig.session(e2.id, SessionStatus::Kept, "wide.jpg");
  auto first = export_composites(*rig.cat.db, {s2.id, s2.id}, out);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_LE(first->at(0).filename().native().size(), 255u);
  // The name is shortened before the suffix, so the second copy still ends in its counter and
  // .jpg.
  EXPECT_TRUE(first->at(1).filename().native().ends_with(" (2).jpg"));
}

}  // namespace sessions_test
}  // namespace bfx_core::booth::store
