// The guest download site over loopback.
#include "core/booth/sites/lan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/booth/store/events.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/lan/tests/slow_readers.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth::sites {
namespace lan_test {

namespace fs = std::filesystem;
using bfx_test::lan::get;

// Member order matters: folder is built from cat.dir, so cat comes first. Destruction runs
// backwards, so the server goes before the catalog it reads.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-lan"};
  fs::path folder = cat.dir / "2025-03-05 Garden Party";
  BoothEvent event;
  std::optional<LanServer> server;

  Rig() {
    EXPECT_TRUE(prepare_folder(folder));
    event = *store::create_event(*cat.db, "Garden Party", "2025-03-05", folder.string(), std::nullopt, BoothSettings{});
    // Port 0 asks the system for any free port, so test runs side by side do not compete for one.
    auto started = LanServer::start(cat.db, event, {0});
    // Google Test's ASSERT macros cannot be used in a constructor, so a failed start throws to
    // stop the test.
    if (!started) throw std::runtime_error(started.error().to_string());
    server.emplace(std::move(*started));
  }
  fs::path file(const std::string& rel, std::string_view bytes) {
    const fs::path p = folder / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are written
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A session with photos of these shots (files made), a composite and a final status.
  store::BoothSession session(std::vector<int> shots, std::string_view status = "saved",
                              std::string composite = "composites/c.jpg") {
    auto s = *store::create_session(*cat.db, event.id);
    std::vector<store::SessionPhoto> photos;
    int k = 0;
    for (int shot : shots) {
      // The file name counts with k, not with the shot, so a shot given twice still gets two
      // files. The content names the shot and the session, which lets a test tell which photo came
      // back.
      const auto p = file(fmt::format("originals/s{}-{}.jpg", s.id, ++k), fmt::format("photo {} of {}", shot, s.id));
      photos.push_back({static_cast<std::uint8_t>(shot), p.string(), std::nullopt, 1, {}});
    }
    EXPECT_TRUE(store::set_photos(*cat.db, s.id, photos));
    // An absolute composite path is stored as given and no file is made for it; a relative one is
    // created in the event folder.
    const fs::path c = composite.starts_with("/") ? fs::path(composite) : file(composite, "composite bytes");
    EXPECT_TRUE(store::set_composite(*cat.db, s.id, c.string(), ""));
    // "review" stands for a session that is not finished, so it skips finish_session().
    if (status != "review") {
      EXPECT_TRUE(store::finish_session(*cat.db, s.id, store::parse_status(status)));
    }
    // Read again from the catalog, so the caller sees the stored paths and status and not the
    // values from before the updates.
    return *store::get_session(*cat.db, s.id);
  }
  std::uint16_t port() const { return server->port(); }
};

TEST(BoothGuestSite, RoutesAndTokensAreComparedExactly) {
  Rig rig;
  const auto s = rig.session({1, 2});
  std::string upper = s.token;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto other_event =
      *store::create_event(*rig.cat.db, "Other", "2025-03-05", "/o", std::nullopt, BoothSettings{});
  // Its composite is the file that the first session made inside this event's folder, so path()
  // would accept it; only the event id in the lookup keeps this token out.
  auto foreign = *store::create_session(*rig.cat.db, other_event.id);
  ASSERT_TRUE(store::set_composite(*rig.cat.db, foreign.id, (rig.folder / "composites/c.jpg").string(), ""));
  ASSERT_TRUE(store::finish_session(*rig.cat.db, foreign.id, store::SessionStatus::Saved));
  const auto review = rig.session({1}, "review");
  const auto deleted = rig.session({1}, "deleted");
  const std::string t = "/s/" + s.token;
  // "photo-01" and "photo-+2" are served because the number is compared, not its spelling.
  // "photo-3" is a valid name, but this session has no such shot. The two altered tokens have 31
  // and 33 characters.
  const std::pair<std::string, int> cases[] = {
      {"/", 200},
      {t, 200},
      {t + "/", 200},
      {t + "?x=1", 200},
      {t + "/composite.jpg", 200},
      {t + "/photo-1.jpg", 200},
      {t + "/photo-01.jpg", 200},
      {t + "/photo-+2.jpg", 200},
      {"/s", 404},
      {"/s/", 404},
      {"/index.html", 404},
      {t + "//", 404},
      {"/s/" + upper, 404},
      {"//s/" + s.token, 404},
      {"/s/" + s.token.substr(1), 404},
      {"/s/" + s.token + "0", 404},
      {"/S/" + s.token, 404},
      {"/s/" + foreign.token, 404},
      {"/s/" + review.token, 404},
      {"/s/" + deleted.token, 404},
      {t + "/photo-0.jpg", 404},
      {t + "/photo-5.jpg", 404},
      {t + "/photo-3.jpg", 404},
      {t + "/photo-.jpg", 404},
      {t + "/photo--1.jpg", 404},
      {t + "/photo-x.jpg", 404},
      {t + "/Photo-1.jpg", 404},
      {t + "/Composite.jpg", 404},
      {t + "/..", 404},
      {t + "/%2e%2e", 404},
      {t + "/..%2fcomposite.jpg", 404},
      {t + "/composite.jpg/", 404},
      {"/s/" + s.token + "%00", 404},
      {"/s/../s/" + s.token, 404},
      {"/s/%2e%2e/" + s.token, 404},
      {t + "/" + std::string(3000, 'a'), 404},
  };
  for (const auto& [target, status] : cases) {
    const auto reply = get(rig.port(), target);
    EXPECT_EQ(reply.status, status) << target;
    // The site's own page must come back, not just the status, and no byte of the composite may
    // come with it.
    if (status == 404) {
      EXPECT_NE(reply.body.find("Photo not found"), std::string::npos) << target;
      EXPECT_EQ(reply.body.find("composite bytes"), std::string::npos) << target;
    }
  }
  // "/" is a page that exists, so the 405 can come only from the method.
  const auto post = bfx_test::lan::send_request(rig.port(), "POST / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
}

TEST(BoothGuestSite, PagesCarryTheirHeadersAndLanguage) {
  Rig rig;
  // Out of order and with shot 2 twice, to show that the page sorts the shots and lists each once.
  const auto s = rig.session({3, 1, 2, 2});
  // English comes first and Indonesian is only a second preference, so English must win.
  const auto en = get(rig.port(), "/s/" + s.token, "Accept-Language: en-US,id;q=0.9\r\n");
  ASSERT_EQ(en.status, 200);
  EXPECT_EQ(en.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(en.header("Cache-Control"), "no-store");
  EXPECT_EQ(en.header("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  EXPECT_TRUE(en.body.starts_with("<!doctype html><html lang=\"en\">"));
  EXPECT_NE(en.body.find("<title>Garden Party · 0001</title>"), std::string::npos);
  EXPECT_NE(en.body.find("5 March 2025 · Session 1"), std::string::npos);
  EXPECT_NE(en.body.find("Save the photo"), std::string::npos);
  EXPECT_EQ(en.body.find("<script"), std::string::npos);
  // find() returns npos, the largest value, when nothing matches. With three known to be found and
  // one < two < three, the other two must have been found as well.
  const auto one = en.body.find("photo-1.jpg?save");
  const auto two = en.body.find("photo-2.jpg?save");
  const auto three = en.body.find("photo-3.jpg?save");
  ASSERT_NE(three, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  // The search starts just after the first link to photo 2, so a second link for the repeated shot
  // would be caught.
  EXPECT_EQ(en.body.find("photo-2.jpg?save", two + 1), std::string::npos);
  const auto id = get(rig.port(), "/s/" + s.token, "Accept-Language: id-ID,id;q=0.9,en;q=0.8\r\n");
  EXPECT_TRUE(id.body.starts_with("<!doctype html><html lang=\"id\">"));
  EXPECT_NE(id.body.find("5 Maret 2025 · Sesi 1"), std::string::npos);
  EXPECT_NE(id.body.find("Simpan foto"), std::string::npos);
  EXPECT_NE(id.body.find("Foto satu per satu"), std::string::npos);
  EXPECT_EQ(get(rig.port(), "/nope", "Accept-Language: id\r\n").body.find("Foto tidak ditemukan") != std::string::npos,
            true);
  // A shot whose file is gone is left out.
  fs::remove(s.photos[0].path);
  // The server was not restarted: the page looks at the disk on each request, so the shot removed
  // a moment ago is already gone and the others stay.
  const auto fewer = get(rig.port(), "/s/" + s.token);
  EXPECT_EQ(fewer.body.find("photo-3.jpg?save"), std::string::npos);
  EXPECT_NE(fewer.body.find("photo-1.jpg?save"), std::string::npos);
}

TEST(BoothGuestSite, FilesAreNamedForTheGuestAndNeverLeaveTheEventFolder) {
  Rig rig;
  ASSERT_TRUE(rig.cat.db->write([&](db::Connection& c) -> Status {
    auto n = c.execute("UPDATE booth_events SET name = 'Garden Party' WHERE id = ?1", rig.event.id);
    if (!n) return fail(n.error());
    return {};
  }));
  // Six sessions use up numbers 1 to 6, so the next one is 7 and shows the padding to 0007.
  for (int i = 0; i < 6; ++i) (void)*store::create_session(*rig.cat.db, rig.event.id);
  const auto s = rig.session({1, 2});  // number 7
  const auto composite = get(rig.port(), "/s/" + s.token + "/composite.jpg");
  ASSERT_EQ(composite.status, 200);
  EXPECT_EQ(composite.body, "composite bytes");
  EXPECT_EQ(composite.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(composite.header("Cache-Control"), "private, max-age=300");
  // The name is sent twice: quoted as plain text, then percent-encoded as UTF-8, where each space
  // becomes %20.
  EXPECT_EQ(composite.header("Content-Disposition"),
            "inline; filename=\"Garden Party 0007.jpg\"; filename*=UTF-8''Garden%20Party%200007.jpg");
  // "save=1" is not the bare parameter "save", so the picture stays inline; below, "save" counts
  // even as the second parameter.
  EXPECT_EQ(get(rig.port(), "/s/" + s.token + "/composite.jpg?save=1").header("Content-Disposition"),
            composite.header("Content-Disposition"));
  EXPECT_TRUE(get(rig.port(), "/s/" + s.token + "/composite.jpg?size=1&save")
                  .header("Content-Disposition")
                  ->starts_with("attachment; filename=\"Garden Party 0007.jpg\""));
  const auto photo = get(rig.port(), "/s/" + s.token + "/photo-2.jpg?save");
  EXPECT_EQ(photo.body, fmt::format("photo 2 of {}", s.id));
  EXPECT_TRUE(photo.header("Content-Disposition")->starts_with("attachment; filename=\"Garden Party 0007-2.jpg\""));

  // A composite outside the event folder, reached through a link, or not a JPEG, is never served.
  bfx_test::TempDir outside;
  std::ofstream(outside.path() / "secret.jpg") << "outside bytes";
  // These sessions are finished, so their tokens are found and a 404 can come only from the checks
  // on the file. This one stores the outside path itself.
  const auto far = rig.session({}, "kept", (outside.path() / "secret.jpg").string());
  // The link's own path lies inside the folder and ends in .jpg, so it is refused only because it
  // is resolved first. The composites folder exists by now because the earlier session put its
  // file there.
  fs::create_symlink(outside.path() / "secret.jpg", rig.folder / "composites" / "link.jpg");
  const auto linked = rig.session({}, "kept", (rig.folder / "composites" / "link.jpg").string());
  const auto png = rig.session({}, "kept", "composites/c.png");
  // A directory in the right place with the right ending, so only the check for a regular file can
  // refuse it.
  fs::create_directories(rig.folder / "composites" / "dir.jpg");
  const auto dir = rig.session({}, "kept", (rig.folder / "composites" / "dir.jpg").string());
  for (const auto* bad : {&far, &linked, &png, &dir}) {
    const auto reply = get(rig.port(), "/s/" + bad->token + "/composite.jpg");
    EXPECT_EQ(reply.status, 404) << bad->composite_path.value_or("");
    EXPECT_EQ(reply.body.find("outside bytes"), std::string::npos);
  }
}

// Guests' phones that ask for "/" 1,500 times at once each and never read,
// from 4 addresses and from 40, leave another guest its pages at once.
TEST(BoothGuestSite, SlowReadersNeverShutAGuestOut) {
  // No session is needed: the start page is built without reading the catalog.
  Rig rig;
  for (const int addresses : {4, 40}) {
    // Adds the address count to a failure message, which would otherwise not tell the two rounds
    // apart.
    SCOPED_TRACE(fmt::format("from {} addresses", addresses));
    const auto got =
        bfx_test::lan::guest_among_slow_readers(rig.port(), "/", {.addresses = addresses, .pipelined = 1500}, "/");
    // At least 95 percent must be on time, compared in whole numbers to avoid rounding. Of 20
    // asked, 19 pass because 1900 is not below 1900, and 18 fail with 1800.
    EXPECT_GE(got.on_time * 100, got.asked * 95) << got.on_time << " of " << got.asked << " within 1 s";
  }
}

}  // namespace lan_test
}  // namespace bfx_core::booth::sites
