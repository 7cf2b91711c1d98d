// The Drive commands through bfx-headless against a fake Google on
// 127.0.0.1 (TLS with the test's own authority, app/tests/fake_google.py),
// with the accounts in a private Secret Service (a D-Bus session of the
// test's own and gnome-keyring-daemon) or with none at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/drive/http.hpp"
#include "app/drive/manifest.hpp"
#include "app/tests/fake_google.hpp"
#include "app/tests/headless_driver.hpp"
#include "app/tests/secret_service.hpp"
#include "core/tests/temp_dir.hpp"

namespace drive_headless_test {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::SecretService;
using bfx_test::TempDir;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::plain_http;
using bfx_test::fake_google::run;
using bfx_test::fake_google::slurp;
using bfx_test::fake_google::spawn;
using bfx_test::fake_google::stop;

const std::string kScope = "https://www.googleapis.com/auth/drive.file";

// The bus address is passed in rather than taken from a SecretService, so that a test can also
// give one where nobody listens.
std::map<std::string, std::string> program_env(const fs::path& settings, const std::string& bus) {
  return {{"BFX_DRIVE_TEST", settings.string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
}

// The pairs stay in a vector in the order they were sent, because the tests check that order too.
// An address without a '?' is decoded as an empty query.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  const auto q = url.find('?');
  return brimcott_framesift_lib::drive::http::form_decode(q == std::string::npos ? "" : url.substr(q + 1));
}

// The first pair with the key wins. A missing key gives an empty string, so it can't be told from
// a key with an empty value.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return {};
}

// A sign-in waiting for its redirect: the address the browser got, its port and state.
struct Waiting {
  // The number drive_connect was sent under. Its reply comes only when the sign-in ends, so a test
  // collects it later with reply_to.
  std::int64_t id = 0;
  std::string url;
  std::uint16_t port = 0;
  std::string state;
};

// Sends drive_connect without waiting for the reply, since that reply needs the redirect a test
// has still to make. What it waits for is the browser being opened, counted from the desktop
// messages already there so that an earlier sign-in's address isn't taken. The code challenge is
// then given to the fake, which needs it before the code is exchanged.
Waiting start_sign_in(Headless& app, const FakeGoogle& google) {
  Waiting out;
  const std::size_t before = app.desktop().size();
  out.id = app.send_command("drive_connect");
  Json opened = app.wait_desktop(before);
  EXPECT_EQ(opened["desktop"], "openUrl");
  out.url = opened["url"].get<std::string>();
  const auto pairs = query_pairs(out.url);
  out.state = value_of(pairs, "state");
  const std::string redirect = value_of(pairs, "redirect_uri");
  out.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  (void)google.control("POST", "/set", Json{{"challenge", value_of(pairs, "code_challenge")}});
  return out;
}

// Plays the browser coming back from Google. The result is the whole raw answer, with status line
// and headers, so tests can look at those as well as the page.
std::string redirect(const Waiting& waiting, const std::string& query) {
  return plain_http(waiting.port, "GET", "/?" + query);
}

// Runs a whole sign-in that the browser sees succeed. The page depends on the redirect alone and
// comes before the outcome is known: the returned reply can still be an error, as when the account
// can't be kept.
Json sign_in(Headless& app, const FakeGoogle& google) {
  Waiting waiting = start_sign_in(app, google);
  const std::string page = redirect(waiting, "state=" + waiting.state + "&code=good-code&scope=openid+email+" +
                                                 bfx_core::json::Json(kScope).get<std::string>());
  EXPECT_NE(page.find("<h1>Movra "), std::string::npos) << page;  // connected, in either language
  return app.reply_to(waiting.id);
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on without its fakes.
#define REQUIRE_FAKES(google, secrets)                                                    \
  if (!(google).ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google"; \
  if (!(secrets).ready()) GTEST_SKIP() << "gnome-keyring or dbus is missing: no Secret Service"

// No BFX_DRIVE_TEST is given here, so the program has no Drive client. The commands that need one
// must say so in the chosen language, while those with nothing to do or with a bad argument answer
// before that check.
TEST(DriveHeadless, WithoutAClientNothingIsSetUp) {
  Headless app;
  EXPECT_EQ(app.command("drive_status")["ok"], Json::parse(R"({"available":false,"email":null,"accounts":[]})"));
  const Json refused = app.command("drive_connect");
  EXPECT_EQ(refused["error"]["code"], "invalid_input");
  EXPECT_EQ(refused["error"]["message"], "Google Drive is not set up in this build of Movra.");
  (void)app.command("set_ui_language", {{"language", "id"}});
  EXPECT_EQ(app.command("drive_connect")["error"]["message"], "Google Drive belum disiapkan di build Movra ini.");
  (void)app.command("set_ui_language", {{"language", "en"}});
  // An empty list is a success with nothing done, and it's answered before the missing client is
  // noticed. The same goes for the move, whose destination doesn't exist.
  EXPECT_TRUE(app.command("drive_trash", {{"ids", Json::array()}})["ok"].is_null());
  EXPECT_TRUE(app.command("drive_move", {{"ids", Json::array()}, {"to", "x"}})["ok"].is_null());
  EXPECT_EQ(app.command("drive_folders")["error"]["message"], "Google Drive is not set up in this build of Movra.");
  // A bad name is told before the missing set-up.
  EXPECT_EQ(app.command("drive_create_folder", {{"name", " "}})["error"]["message"], "Enter a name for the folder.");
  // The name argument is left out altogether. That is answered with a bare string, not with the
  // code and message object that the commands' own errors have.
  EXPECT_TRUE(app.command("drive_rename", {{"id", "x"}})["error"].is_string());

  // The files for an upload: the chosen paths, or none when cancelled.
  ASSERT_TRUE(app.request({{"fileDialog", Json::parse(R"([["/photos/a.jpg","/photos/b.jpg"],null])")}}).contains("ok"));
  EXPECT_EQ(app.command("drive_pick_files")["ok"], Json::parse(R"(["/photos/a.jpg","/photos/b.jpg"])"));
  EXPECT_EQ(app.command("drive_pick_files")["ok"], Json::array());
  // The cancelled dialog counts as well: it was shown, and only its answer was null.
  ASSERT_EQ(app.dialogs().size(), 2u);
  EXPECT_EQ(app.dialogs()[0]["kind"], "openFiles");
  EXPECT_EQ(app.dialogs()[0]["title"], "Upload to Google Drive");

  struct Link {
    std::string url;
    bool opens;
  };
  // The refused links each differ from an accepted form in a small way: no slash after the host,
  // the scheme in capitals, or http in place of https. An accepted link must reach the desktop
  // exactly as it was given.
  for (const auto& link : std::vector<Link>{{"https://wa.me/", true},
                                            {"https://drive.google.com", false},
                                            {"HTTPS://drive.google.com/x", false},
                                            {"http://drive.google.com/x", false},
                                            {"https://drive.google.com/drive/folders/abc", true}}) {
    const std::size_t before = app.desktop().size();
    const Json reply = app.command("open_share_link", {{"url", link.url}});
    if (link.opens) {
      EXPECT_TRUE(reply["ok"].is_null()) << link.url;
      ASSERT_EQ(app.desktop().size(), before + 1);
      EXPECT_EQ(app.desktop().back(), (Json{{"desktop", "openUrl"}, {"url", link.url}}));
    } else {
      EXPECT_EQ(reply["error"],
                Json::parse(R"({"code":"invalid_input","message":"not a Google Drive or WhatsApp link"})"))
          << link.url;
      // A refusal has to come before anything is opened, so the count of desktop messages must not
      // have moved.
      EXPECT_EQ(app.desktop().size(), before);
    }
  }
  for (const auto& line : app.desktop()) EXPECT_NE(line["url"], "https://accounts.google.com");
  EXPECT_EQ(app.finish(), 0);
}

TEST(DriveHeadless, ATestFileThatDoesNotReadStopsTheStart) {
  TempDir dir;
  std::ofstream(dir.path() / "bad.json") << "{not json";
  Headless app({}, {{"BFX_DRIVE_TEST", (dir.path() / "bad.json").string()}});
  // Settings that are named but can't be parsed end the program with a failure. Having no settings
  // at all, as in the test above, only leaves Drive not set up.
  EXPECT_NE(app.finish(), 0);
}

// Two programs run one after the other on the same home and the same Secret Service. The first has
// ended before the keyring and the files are searched, so what is found there is what it really
// left behind, and the second can know the account only from that.
TEST(DriveHeadless, SignInKeepsTheAccountInTheSecretService) {
  FakeGoogle google;
  SecretService secrets;
  REQUIRE_FAKES(google, secrets);
  TempDir home;
  const auto env = program_env(google.settings(), secrets.address());
  {
    Headless app(home.path(), env);
    Waiting waiting = start_sign_in(app, google);
    // The nine pairs in their order.
    const auto pairs = query_pairs(waiting.url);
    // Only the keys are compared, as a list, so a missing, extra or reordered pair fails the test.
    // The values differ on each run and are checked one by one below.
    std::vector<std::string> keys;
    for (const auto& [k, v] : pairs) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                              "code_challenge_method", "state", "access_type", "prompt"}));
    // The '&' on both sides pins the whole pair: without the closing one, port 4123 would also
    // match 41234.
    EXPECT_NE(waiting.url.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(waiting.port) + "&"),
              std::string::npos);
    EXPECT_NE(waiting.url.find("&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&"),
              std::string::npos);
    EXPECT_TRUE(waiting.url.ends_with("&prompt=consent+select_account"));
    EXPECT_EQ(waiting.state.size(), 32u);

    // The site icon and another sign-in's state get an empty 404; the wait goes on.
    for (const char* target : {"/favicon.ico", "/?state=other&code=x"}) {
      const std::string answer = plain_http(waiting.port, "GET", target);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer;
      EXPECT_NE(answer.find("content-length: 0\r\n"), std::string::npos);
    }
    // The earlier stray requests must not have used up the listener. This redirect carries the
    // right state on the same port and still gets the page.
    const std::string page = redirect(waiting, "state=" + waiting.state + "&code=good-code");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(page.find("<h1>Movra is connected to Google Drive</h1>"), std::string::npos);
    EXPECT_EQ(app.reply_to(waiting.id)["ok"],
              Json::parse(R"({"available":true,"email":"ana@example.com","accounts":["ana@example.com"]})"));

    // The code exchange: six pairs in order; the fake checked the verifier against the challenge.
    const auto exchanges = google.requests("POST", "/token");
    // Exactly one exchange: a code is good for one use. It has to be an ASSERT because the next
    // line reads the first entry.
    ASSERT_EQ(exchanges.size(), 1u);
    const auto form = brimcott_framesift_lib::drive::http::form_decode(exchanges[0]["body"].get<std::string>());
    std::vector<std::string> form_keys;
    for (const auto& [k, v] : form) form_keys.push_back(k);
    EXPECT_EQ(form_keys, (std::vector<std::string>{"grant_type", "code", "code_verifier", "redirect_uri", "client_id",
                                                   "client_secret"}));
    const std::string verifier = value_of(form, "code_verifier");
    // The verifier has the shape of two random UUIDs without dashes, joined: 32 + 32 = 64 hex
    // digits. The version digit 4 stands at index 12 of each, so at 12 and at 32 + 12 = 44.
    ASSERT_EQ(verifier.size(), 64u);
    EXPECT_EQ(verifier[12], '4');
    EXPECT_EQ(verifier[44], '4');
    EXPECT_EQ(verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    // OAuth wants the same redirect address in the exchange as in the sign-in address, port
    // included.
    EXPECT_EQ(value_of(form, "redirect_uri"), "http://127.0.0.1:" + std::to_string(waiting.port));
    // The program is ended first so that its error output is complete when it's searched for the
    // tokens and the verifier.
    EXPECT_EQ(app.finish(), 0);
    EXPECT_EQ(app.stderr_text().find("refresh-first"), std::string::npos);
    EXPECT_EQ(app.stderr_text().find("access-first"), std::string::npos);
    EXPECT_EQ(app.stderr_text().find(verifier), std::string::npos);
  }
  // Compared as text, so the order of the keys and the lack of spaces count too. The access token
  // must not be kept, only the refresh token.
  EXPECT_EQ(secrets.lookup(),
            R"({"active":"ana@example.com","list":[{"email":"ana@example.com","refreshToken":"refresh-first"}]})");
  // Neither token may be in a file of the home, whatever the file is: settings, database or log.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = slurp(entry.path());
    EXPECT_EQ(text.find("refresh-first"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("access-first"), std::string::npos) << entry.path();
  }
  // A new start reads the account back.
  Headless again(home.path(), env);
  EXPECT_EQ(again.command("drive_status")["ok"]["email"], "ana@example.com");
  EXPECT_EQ(again.finish(), 0);
}

// One program goes through the cases in both languages, one sign-in after another. Each round
// therefore also shows that the refusal before it left nothing behind that stops a new sign-in.
TEST(DriveHeadless, RefusedSignIns) {
  FakeGoogle google;
  SecretService secrets;
  REQUIRE_FAKES(google, secrets);
  struct Case {
    std::string name;
    std::string query;                   // after the state; empty: cancelled by the command
    Json token;                          // the token reply, null: the default
    std::string code;                    // of the error
    std::array<std::string, 2> message;  // of the error, English and Indonesian
    std::array<std::string, 2> page;     // what the browser is shown
  };
  const std::array<std::string, 2> not_allowed = {
      "Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google Drive.",
      "Movra tidak diberi izin memakai Google Drive. Hubungkan lagi, lalu di halaman Google centang kotak izin Google "
      "Drive."};
  // Shown where the redirect itself was in order and the failure came only with the token reply,
  // after the browser had been answered.
  const std::array<std::string, 2> connected = {"Movra is connected to Google Drive",
                                                "Movra terhubung ke Google Drive"};
  const std::array<std::string, 2> not_connected = {"<h1>Not connected</h1>", "<h1>Tidak terhubung</h1>"};
  // Where a case fails decides its page. A redirect whose scope lacks Drive is refused at once, so
  // the browser is told. "&code=c" names no scope and passes, so the browser sees the connected
  // page, and the reply then fails on the token's scope or on the missing refresh token. That last
  // error has the same text in both languages.
  const std::vector<Case> cases = {
      {"cancel", "", nullptr, "cancelled", {"operation cancelled", "operasi dibatalkan"}, {"", ""}},
      {"declined",
       "&error=access_denied",
       nullptr,
       "cancelled",
       {"operation cancelled", "operasi dibatalkan"},
       not_connected},
      {"other error",
       "&error=server_error",
       nullptr,
       "internal",
       {"Google refused the sign-in (server_error).", "Google menolak proses masuk (server_error)."},
       not_connected},
      {"no drive on the redirect",
       "&code=c&scope=openid+email",
       nullptr,
       "invalid_input",
       not_allowed,
       {"Google Drive was not allowed", "Google Drive tidak diizinkan"}},
      {"no drive in the token reply",
       "&code=c",
       {{"access_token", "a"}, {"refresh_token", "r-nodrive"}, {"scope", "openid email"}},
       "invalid_input",
       not_allowed,
       connected},
      {"no refresh token",
       "&code=c",
       {{"access_token", "a"}},
       "internal",
       {"Google gave no refresh token", "Google gave no refresh token"},
       connected},
  };
  Headless app({}, program_env(google.settings(), secrets.address()));
  for (std::size_t lang = 0; lang < 2; ++lang) {
    (void)app.command("set_ui_language", {{"language", lang == 0 ? "en" : "id"}});
    for (const auto& c : cases) {
      (void)google.control("POST", "/set", Json{{"token", c.token}});
      (void)google.control("POST", "/clear-log");
      // The token reply and the empty log have to be in place before the sign-in starts. The log
      // then holds this round's requests alone, which the revoke count below relies on.
      Waiting waiting = start_sign_in(app, google);
      if (c.query.empty()) {
        EXPECT_TRUE(app.command("drive_cancel_connect")["ok"].is_null());
      } else {
        const std::string page = redirect(waiting, "state=" + waiting.state + c.query);
        EXPECT_NE(page.find(c.page[lang]), std::string::npos) << c.name << page;
      }
      const Json reply = app.reply_to(waiting.id);
      EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
      EXPECT_EQ(reply["error"]["message"], c.message[lang]) << c.name;
      // Only one case hands the program a refresh token that it then turns down, and it must end
      // that grant with Google. In the others no refresh token ever arrived, so there is nothing
      // to revoke.
      const auto revoked = google.requests("POST", "/revoke");
      if (c.name == "no drive in the token reply") {
        ASSERT_EQ(revoked.size(), 1u);
        EXPECT_EQ(revoked[0]["body"], "token=r-nodrive");
      } else {
        EXPECT_TRUE(revoked.empty()) << c.name;
      }
    }
  }
  // After 6 cases in 2 languages, so 12 refused sign-ins, no account may be listed or kept.
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"], Json::array());
  EXPECT_EQ(secrets.lookup(), "");
  // Cancelling with nothing waiting changes nothing.
  EXPECT_TRUE(app.command("drive_cancel_connect")["ok"].is_null());
  EXPECT_EQ(app.finish(), 0);
}

// One program holds several accounts in turn. The order matters: each step counts on the accounts
// and the active one that the steps before it left.
TEST(DriveHeadless, ANewerSignInEndsTheOneWaiting) {
  FakeGoogle google;
  SecretService secrets;
  REQUIRE_FAKES(google, secrets);
  Headless app({}, program_env(google.settings(), secrets.address()));
  Waiting first = start_sign_in(app, google);
  Waiting second = start_sign_in(app, google);
  // Each wait has a listener of its own, so a late redirect to the first port can't be taken for
  // the second sign-in's.
  EXPECT_NE(first.port, second.port);
  // Nothing was sent to the first port: starting the second sign-in is what ended it, and its
  // command still gets a reply.
  EXPECT_EQ(app.reply_to(first.id)["error"]["code"], "cancelled");
  // The first one's end leaves the second's flag: a cancel still reaches it.
  EXPECT_TRUE(app.command("drive_cancel_connect")["ok"].is_null());
  EXPECT_EQ(app.reply_to(second.id)["error"]["code"], "cancelled");
  // A third one goes through, and a second sign-in of the same address replaces it.
  EXPECT_EQ(sign_in(app, google)["ok"]["accounts"], Json::array({"ana@example.com"}));
  (void)google.control("POST", "/set",
                       Json{{"token",
                             {{"access_token", "a2"},
                              {"refresh_token", "refresh-second"},
                              {"id_token", "h.eyJlbWFpbCI6ImFuYUBleGFtcGxlLmNvbSJ9.s"}}}});
  EXPECT_EQ(sign_in(app, google)["ok"]["accounts"], Json::array({"ana@example.com"}));
  // There is still one entry, with the new refresh token in place of refresh-first. An appended
  // entry would show the address twice in the list.
  EXPECT_EQ(secrets.lookup(),
            R"({"active":"ana@example.com","list":[{"email":"ana@example.com","refreshToken":"refresh-second"}]})");
  EXPECT_TRUE(google.requests("POST", "/revoke").empty());  // the old grant is not ended: the new one would end too
  // Without an identity the account is named in the program's language.
  (void)google.control("POST", "/set", Json{{"token", {{"access_token", "a3"}, {"refresh_token", "r3"}}}});
  EXPECT_EQ(sign_in(app, google)["ok"]["email"], "Google account");
  (void)app.command("set_ui_language", {{"language", "id"}});
  // An account is known by the name it got when it signed in. The same nameless sign-in after a
  // change of language is therefore a third entry, and the earlier "Google account" isn't renamed.
  EXPECT_EQ(sign_in(app, google)["ok"]["accounts"],
            Json::parse(R"(["ana@example.com","Google account","Akun Google"])"));
  // Switching and signing out.
  EXPECT_EQ(app.command("drive_use_account", {{"email", "ana@example.com"}})["ok"]["email"], "ana@example.com");
  // Choosing an address that isn't in the list is refused, and the active account stays as it was,
  // which the sign-out below depends on.
  EXPECT_EQ(app.command("drive_use_account", {{"email", "bob@example.com"}})["error"]["code"], "invalid_input");
  const Json out = app.command("drive_disconnect", {{"email", nullptr}});
  EXPECT_EQ(out["ok"]["accounts"], Json::parse(R"(["Google account","Akun Google"])"));
  const auto revoked = google.requests("POST", "/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0]["body"], "token=refresh-second");
  EXPECT_EQ(app.finish(), 0);
}

TEST(DriveHeadless, ASignInThatTakesTooLong) {
  FakeGoogle google;
  SecretService secrets;
  REQUIRE_FAKES(google, secrets);
  // The limit is cut to 2 seconds so the test can wait it out. No redirect is made in either
  // round, so only the limit can end the sign-in.
  Headless app({}, program_env(google.settings({{"signInSeconds", 2}}), secrets.address()));
  Waiting waiting = start_sign_in(app, google);
  EXPECT_EQ(app.reply_to(waiting.id)["error"],
            Json::parse(R"({"code":"invalid_input","message":"Signing in to Google took too long. Try again."})"));
  (void)app.command("set_ui_language", {{"language", "id"}});
  // A second sign-in after the first ran out shows that the program can start again, with the
  // message now in the other language.
  waiting = start_sign_in(app, google);
  EXPECT_EQ(app.reply_to(waiting.id)["error"]["message"], "Masuk ke Google terlalu lama. Coba lagi.");
  EXPECT_EQ(app.finish(), 0);
}

TEST(DriveHeadless, WithoutASecretServiceNothingIsKept) {
  FakeGoogle google;
  // The macro isn't used here because the test needs no Secret Service, only the fake Google.
  if (!google.ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google";
  TempDir home;
  // The bus address names a socket that is never made, so the program finds no session bus and has
  // nowhere to keep the account.
  Headless app(home.path(), program_env(google.settings(), "unix:path=" + (home.path() / "no-bus").string()));
  const Json reply = sign_in(app, google);
  // The sign-in itself went well and the browser saw the connected page. Keeping the account is
  // what fails, and then it must not be listed as connected either.
  EXPECT_EQ(reply["error"]["code"], "internal");
  EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Could not keep the sign-in in the keychain: "))
      << reply.dump();
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"], Json::array());
  EXPECT_EQ(app.finish(), 0);
  // The program must not fall back to a file when the keychain can't be reached, so the refresh
  // token may not turn up under the home.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(slurp(entry.path()).find("refresh-first"), std::string::npos);
    }
  }
}

// A signed-in program for the browsing and request cases.
struct SignedIn {
  FakeGoogle google;
  SecretService secrets;
  TempDir home{"bfx-drive-home"};
  std::map<std::string, std::string> env;
  // Declared last so that it's destroyed first: the program goes before its home folder, its
  // Secret Service and the fake Google.
  std::unique_ptr<Headless> app;

  // Gives false when a fake can't run, and the test must then skip by itself, as a skip in here
  // would end only this function. The log is cleared at the end so that a test counts its own
  // requests without those of the sign-in.
  bool start(Json settings = Json::object()) {
    if (!google.ready() || !secrets.ready()) return false;
    env = program_env(google.settings(std::move(settings)), secrets.address());
    app = std::make_unique<Headless>(home.path(), env);
    const Json status = sign_in(*app, google);
    EXPECT_EQ(status["ok"]["email"], "ana@example.com") << status.dump();
    (void)google.control("POST", "/clear-log");
    return true;
  }
  // The program again on the same home, with its account kept.
  void restart() {
    // The old program has to end before the next one starts, or two would work on the same home
    // and upload queue.
    EXPECT_EQ(app->finish(), 0);
    // This destroys the old Headless, so a reference to *app taken before a restart is dead. Tests
    // that restart take theirs afterwards.
    app = std::make_unique<Headless>(home.path(), env);
  }
  // The program's data folder (the one folder under the home's XDG data).
  fs::path data() const {
    // The folder is looked up instead of named. Call it only after start(), because the iterator
    // throws when the share folder isn't there. An empty path means that it holds no folder.
    for (const auto& entry : fs::directory_iterator(home.path() / ".local" / "share")) {
      if (entry.is_directory()) return entry.path();
    }
    return {};
  }
};

TEST(DriveHeadless, BrowsingTheAppsFolderTree) {
  SignedIn s;
  if (!s.start()) GTEST_SKIP() << "no fake Google or no Secret Service";
  Headless& app = *s.app;
  EXPECT_EQ(app.command("drive_folders")["ok"], Json::array());
  // Looking at the folders must not create the root folder in the account: that waits until
  // something is put in it.
  EXPECT_TRUE(s.google.requests("POST", "/drive/v3/files").empty());

  const Json trips = app.command("drive_create_folder", {{"name", " Trips "}})["ok"];
  ASSERT_TRUE(trips.is_object()) << trips.dump();
  std::vector<std::string> keys;
  for (auto& [k, v] : trips.items()) keys.push_back(k);
  // The keys are compared in the order they're written, not only as a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "link", "createdAt", "modifiedAt", "shared"}));
  EXPECT_EQ(trips["name"], "Trips");
  const auto created = s.google.requests("POST", "/drive/v3/files");
  // Two creations for one command: the root folder, missing until now, and then Trips inside it.
  // The name went out without the spaces it was typed with.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["body"], R"({"mimeType":"application/vnd.google-apps.folder","name":"Movra"})");
  EXPECT_NE(created[1]["body"].get<std::string>().find(R"("name":"Trips","parents":[)"), std::string::npos);
  EXPECT_EQ(app.command("drive_create_folder", {{"name", "Trips"}})["error"]["message"],
            "There is already a folder named \u201cTrips\u201d in Movra's Drive folder.");
  EXPECT_EQ(app.command("drive_create_folder", {{"name", std::string(121, 'x')}})["error"]["message"],
            "That folder name is too long.");
  EXPECT_EQ(app.command("drive_folders")["ok"][0]["id"], trips["id"]);

  // Contents: folders first, natural order in each group.
  const std::string trip = trips["id"].get<std::string>();
  // The answer is the list of new ids in the order given, so seeded[0] is img10 and seeded[2] is
  // zeta. An item without a mimeType is a folder, as zeta is here and the levels are below.
  const Json seeded = s.google.control(
      "POST", "/items",
      Json::array({{{"name", "img10"}, {"mimeType", "image/jpeg"}, {"parents", {trip}}, {"size", "10"}},
                   {{"name", "photo 10"}, {"mimeType", "image/jpeg"}, {"parents", {trip}}},
                   {{"name", "zeta"}, {"parents", {trip}}},
                   {{"name", "img2"}, {"mimeType", "image/jpeg"}, {"parents", {trip}}},
                   {{"name", "Photo 9"}, {"mimeType", "video/mp4"}, {"parents", {trip}}}}));
  const Json listing = app.command("drive_folder_contents", {{"id", trip}})["ok"];
  std::vector<std::string> names;
  for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
  // Numbers in a name count by value and case is ignored: img2 comes before img10, and "Photo 9"
  // before "photo 10". Plain text order would put img10 first.
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "img2", "img10", "Photo 9", "photo 10"}));
  EXPECT_EQ(listing["path"].size(), 1u);
  // Drive gives sizes as text, and the view turns "10" into a number. Index 2 is img10 in the
  // sorted list.
  EXPECT_EQ(listing["entries"][2]["size"], 10);

  // Eight levels below the root folder are in the tree, the ninth is not.
  std::vector<std::string> chain{trip};
  for (int level = 2; level <= 9; ++level) {
    chain.push_back(s.google.control(
        "POST", "/items", Json::array({{{"name", "level " + std::to_string(level)}, {"parents", {chain.back()}}}}))[0]);
  }
  const Json eighth = app.command("drive_folder_contents", {{"id", chain[7]}});
  // The path has one entry for each level and leaves out the root folder: 8 for the eighth level,
  // as it was 1 for the trip.
  EXPECT_EQ(eighth["ok"]["path"].size(), 8u) << eighth.dump();
  EXPECT_EQ(
      app.command("drive_folder_contents", {{"id", chain[8]}})["error"],
      Json::parse(
          R"x({"code":"not_found","message":"not found: that folder in Google Drive (it was deleted, or it isn't one of Movra's)"})x"));
  // An id with a character that doesn't belong in one gets the same not_found as an unknown
  // folder.
  EXPECT_EQ(app.command("drive_folder_contents", {{"id", "a.b"}})["error"]["code"], "not_found");

  // chain[3] is two levels below chain[1], so the check has to look at all the folders above the
  // destination, not just at whether the two ids are equal.
  EXPECT_EQ(app.command("drive_move", {{"ids", {chain[1]}}, {"to", chain[3]}})["error"]["message"],
            "A folder can't go into itself.");
  const Json moved = app.command("drive_move", {{"ids", {seeded[0]}}, {"to", chain[1]}});
  EXPECT_TRUE(moved["ok"].is_null()) << moved.dump();
  EXPECT_TRUE(app.command("drive_rename", {{"id", seeded[0]}, {"name", "renamed.jpg"}})["ok"].is_null());
  EXPECT_EQ(app.command("drive_rename", {{"id", seeded[0]}, {"name", ".hidden"}})["error"]["code"], "invalid_input");
  EXPECT_TRUE(app.command("drive_share_folder", {{"id", trip}, {"shared", true}})["ok"].is_null());
  const auto shared = s.google.requests("POST", "/drive/v3/files/" + trip + "/permissions");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["body"], R"({"role":"reader","type":"anyone"})");
  EXPECT_TRUE(app.command("drive_share_folder", {{"id", trip}, {"shared", false}})["ok"].is_null());
  // Taking the link back deletes the permission by its own id, which follows the path given here.
  EXPECT_EQ(s.google.requests("DELETE", "/drive/v3/files/" + trip + "/permissions/").size(), 1u);
  EXPECT_TRUE(app.command("drive_trash", {{"ids", {seeded[1], seeded[2]}}})["ok"].is_null());
  EXPECT_TRUE(app.command("drive_trash_folder", {{"id", trip}})["ok"].is_null());
  for (const auto& file : s.google.files()) {
    // Only the three items that were named are marked. What lies inside the trip, such as img2 and
    // the level folders, keeps its own flag false even though its folder is in the trash.
    const bool gone = file["id"] == seeded[1] || file["id"] == seeded[2] || file["id"] == trips["id"];
    EXPECT_EQ(file["trashed"], gone) << file.dump();
    if (file["id"] == seeded[0]) {
      EXPECT_EQ(file["name"], "renamed.jpg");
      EXPECT_EQ(file["parents"], Json::array({chain[1]}));
    }
  }
  EXPECT_EQ(app.command("drive_storage")["ok"], Json::parse(R"({"used":100,"limit":null,"inDrive":60,"inTrash":0})"));

  // Every Drive request carried the bearer token and the user agent.
  int drive_requests = 0;
  // The log runs from the end of the sign-in to here, so it covers the requests of all the
  // commands above.
  for (const auto& entry : s.google.log()) {
    if (!entry["path"].get<std::string>().starts_with("/drive/v3")) continue;
    ++drive_requests;
    EXPECT_TRUE(entry["headers"]["authorization"].get<std::string>().starts_with("Bearer access-first"));
    EXPECT_EQ(entry["headers"]["user-agent"], "Movra/0.6.9");
  }
  // Keeps the loop from passing on an empty or nearly empty log.
  EXPECT_GT(drive_requests, 20);
  EXPECT_EQ(app.finish(), 0);
}

TEST(DriveHeadless, RetriesRefreshesAndWithdrawnAccess) {
  SignedIn s;
  if (!s.start()) GTEST_SKIP() << "no fake Google or no Secret Service";
  Headless& app = *s.app;
  // Makes the fake answer the next `count` quota requests with the given status. After those it
  // answers as usual, so one call here sets up a fault and its end.
  auto script = [&](int status, int count, Json body = nullptr) {
    (void)s.google.control(
        "POST", "/script",
        Json{{"match", "GET /drive/v3/about"}, {"status", status}, {"count", count}, {"body", body}});
  };
  // Five busy answers, then the quota.
  script(503, 5);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app.command("drive_storage")["ok"]["used"], 100);
  const auto took = std::chrono::steady_clock::now() - started;
  // The waits double from 20 ms: 20 + 40 + 80 + 160 + 320 = 620 ms before the sixth try. Only a
  // lower bound is checked, since a slow machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(20 * (1 + 2 + 4 + 8 + 16)));
  // Five busy answers and the one that succeeded.
  EXPECT_EQ(s.google.requests("GET", "/drive/v3/about").size(), 6u);

  // Six: busy with Drive's message.
  script(503, 6, Json{{"error", {{"message", "Backend Error"}}}});
  // The sixth busy answer is the last one tolerated, so the command gives up as offline. The part
  // after the colon comes from Drive's own reply.
  EXPECT_EQ(app.command("drive_storage")["error"],
            Json::parse(R"({"code":"offline","message":"Google Drive is busy: Backend Error"})"));

  // A 401: one refresh, then the repeat with the new token.
  (void)s.google.control("POST", "/clear-log");
  script(401, 1);
  EXPECT_EQ(app.command("drive_storage")["ok"]["used"], 100);
  const auto refreshes = s.google.requests("POST", "/token");
  ASSERT_EQ(refreshes.size(), 1u);
  const auto form = brimcott_framesift_lib::drive::http::form_decode(refreshes[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : form) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "refresh_token", "client_id", "client_secret"}));
  // The refresh must use the refresh token kept at sign-in, not the access token that was just
  // refused.
  EXPECT_EQ(value_of(form, "refresh_token"), "refresh-first");
  const auto abouts = s.google.requests("GET", "/drive/v3/about");
  ASSERT_EQ(abouts.size(), 2u);
  // The first request went out with the old token and its repeat with another, so the refreshed
  // token really was put to use.
  EXPECT_EQ(abouts[0]["headers"]["authorization"], "Bearer access-first");
  EXPECT_NE(abouts[1]["headers"]["authorization"], "Bearer access-first");

  // Withdrawn access: the not-allowed text, and the account is gone everywhere.
  script(403, 1, Json::parse(R"({"error":{"errors":[{"reason":"insufficientPermissions"}],"message":"no"}})"));
  EXPECT_EQ(app.command("drive_storage")["error"]["message"],
            "Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google "
            "Drive.");
  // The reason in the 403 means the grant no longer covers Drive. Trying again can't help, so the
  // account is dropped from the list and from the Secret Service.
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"], Json::array());
  EXPECT_EQ(s.secrets.lookup(), "");
  EXPECT_EQ(app.finish(), 0);
}

namespace uploads = brimcott_framesift_lib::drive::uploads;

// An upload folder as an export leaves it: the manifest and its files.
void place_upload(const fs::path& queue, const std::string& id, const std::string& account,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  uploads::Manifest m;
  m.id = id;
  m.project_id = 3;
  m.account = account;
  m.folder_name = "Wedding";
  m.export_name = "Wedding";
  // The length of the id sets the uploads apart in time: "zz" gets 1700000000002 and "aaaa"
  // 1700000000004. Ids of the same length get the same time.
  m.created_at = 1700000000000 + static_cast<std::int64_t>(id.size());
  for (const auto& [path, bytes] : files) {
    const fs::path file = queue / id / "Wedding" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    m.files.push_back({path, bytes.size(), false, std::nullopt, std::nullopt});
  }
  // With no files the loop makes no folder, and the manifest still needs one to be written in.
  fs::create_directories(queue / id);
  // A failed ASSERT here leaves only this function: the test is marked as failed but goes on.
  ASSERT_TRUE(uploads::write_manifest(queue / id, m));
}

// Waits (a minute at most) for a "drive-upload" event, after the first
// `from` events, that shows the upload in the state; gives its view.
Json wait_for_state(Headless& app, const std::string& id, const std::string& wanted, std::size_t from = 0) {
  for (int i = 0; i < 1200; ++i) {
    const auto& events = app.events();
    for (std::size_t n = from; n < events.size(); ++n) {
      const Json& upload = events[n]["payload"]["upload"];
      if (events[n]["event"] == "drive-upload" && upload.is_object() && upload["id"] == id &&
          upload["state"] == wanted) {
        return upload;
      }
    }
    (void)app.command("drive_uploads");  // reads the lines that came meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the upload never became " << wanted << ": " << app.command("drive_uploads").dump();
  return Json::object();
}

// The position of the first event showing the upload in the state.
std::size_t event_index(const Headless& app, const std::string& id, const std::string& state) {
  const auto& events = app.events();
  for (std::size_t n = 0; n < events.size(); ++n) {
    const Json& upload = events[n]["payload"]["upload"];
    if (upload.is_object() && upload["id"] == id && upload["state"] == state) return n;
  }
  return events.size();
}

// The uploads are laid down while the first program still runs, and the restart makes a new one
// read them. Four kinds are there: a good one, one with a bad path, a folder without a manifest,
// and one for an account that isn't signed in.
TEST(DriveHeadless, TheQueueTakesUpUploadsLeftOnDisk) {
  SignedIn s;
  if (!s.start(Json{{"queueRetryMs", 200}})) GTEST_SKIP() << "no fake Google or no Secret Service";
  const fs::path queue = s.data() / "drive-uploads";
  place_upload(queue, "aaaa", "ana@example.com", {{"a.jpg", std::string(100, 'a')}, {"day1/b.jpg", "bb"}});
  fs::create_directories(queue / "aaaa" / "Wedding");
  // This file is in the folder but not in the manifest, so it shows that the manifest decides what
  // is sent.
  std::ofstream(queue / "aaaa" / "Wedding" / ".hidden") << "never sent";
  // A manifest pointing out of its folder, and a folder without one.
  place_upload(queue, "bbbbbb", "ana@example.com", {{"c.jpg", "c"}});
  {
    // The manifest is changed after it was written, because place_upload would also create the
    // file that the path names.
    Json evil = Json::parse(slurp(queue / "bbbbbb" / "upload.json"));
    evil["files"][0]["path"] = "../x";
    std::ofstream(queue / "bbbbbb" / "upload.json") << evil.dump(2);
  }
  fs::create_directories(queue / "cccccccc");
  // An upload for an account that is not signed in.
  place_upload(queue, "zz", "zoe@example.com", {{"z.jpg", "z"}});
  s.restart();
  Headless& app = *s.app;

  const Json done = wait_for_state(app, "aaaa", "done");
  EXPECT_EQ(done["share"]["folderName"], "Wedding");
  EXPECT_EQ(done["share"]["files"], 2);
  // The bytes are those of both files: 100 for a.jpg and 2 for day1/b.jpg.
  EXPECT_EQ(done["progress"], Json::parse(R"({"done":2,"total":2,"bytesDone":102,"bytesTotal":102,"current":null})"));
  // A finished upload's folder is deleted. The two unusable ones are deleted as well, without
  // being sent.
  EXPECT_FALSE(fs::exists(queue / "aaaa"));
  EXPECT_FALSE(fs::exists(queue / "bbbbbb"));
  EXPECT_FALSE(fs::exists(queue / "cccccccc"));
  std::vector<std::string> states;
  for (const auto& e : app.events()) {
    if (e["event"] == "drive-upload" && e["payload"]["upload"]["id"] == "aaaa") {
      const std::string state = e["payload"]["upload"]["state"];
      // Progress repeats a state in many events, so neighbours that are equal are taken as one and
      // just the changes are left.
      if (states.empty() || states.back() != state) states.push_back(state);
    }
  }
  // What is found on disk is shown as paused first, and only then does it queue and go.
  EXPECT_EQ(states, (std::vector<std::string>{"paused", "queued", "uploading", "done"}));

  // In Drive: Movra / Wedding / {a.jpg, day1 / b.jpg}, the folder shared by link.
  std::map<std::string, Json> by_name;
  for (const auto& f : s.google.files()) by_name[f["name"]] = f;
  ASSERT_TRUE(by_name.contains("Wedding") && by_name.contains("day1") && by_name.contains("b.jpg"));
  EXPECT_EQ(by_name["Wedding"]["parents"][0], by_name["Movra"]["id"]);
  EXPECT_EQ(by_name["a.jpg"]["parents"][0], by_name["Wedding"]["id"]);
  EXPECT_EQ(by_name["day1"]["parents"][0], by_name["Wedding"]["id"]);
  EXPECT_EQ(by_name["b.jpg"]["parents"][0], by_name["day1"]["id"]);
  EXPECT_FALSE(by_name.contains(".hidden"));
  EXPECT_FALSE(by_name.contains("c.jpg"));
  // One request in all: the upload's own folder is shared and that covers what is in it, so day1
  // needs no sharing of its own.
  const auto shared = s.google.requests("POST", "/drive/v3/files/" + by_name["Wedding"]["id"].get<std::string>());
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["body"], R"({"role":"reader","type":"anyone"})");

  // The other account's upload waits, and says why once resumed.
  const Json other = wait_for_state(app, "zz", "paused");
  // Found at the start, it waits without an error. The reason appears only after someone asks for
  // it to go on.
  EXPECT_TRUE(other["error"].is_null());
  EXPECT_TRUE(app.command("drive_upload_resume", {{"id", "zz"}})["ok"].is_null());
  // The resume command answers before the queue has looked at the account, so the error is polled
  // for, at least 100 x 50 ms = 5 seconds before giving up.
  for (int i = 0; i < 100 && app.command("drive_uploads")["ok"][0]["error"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(app.command("drive_uploads")["ok"][0]["error"],
            "This upload goes to the Google Drive of zoe@example.com. Connect that account to go on, or discard the "
            "upload.");
  EXPECT_EQ(app.command("drive_upload_resume", {{"id", "nope"}})["error"],
            Json::parse(R"({"code":"not_found","message":"not found: upload"})"));
  (void)app.command("set_ui_language", {{"language", "id"}});
  EXPECT_EQ(app.command("drive_upload_resume", {{"id", "nope"}})["error"]["message"], "tidak ditemukan: unggahan");
  (void)app.command("set_ui_language", {{"language", "en"}});
  // A done upload stays done; discarding it only drops it from the list.
  EXPECT_TRUE(app.command("drive_upload_resume", {{"id", "aaaa"}})["ok"].is_null());
  EXPECT_TRUE(app.command("drive_upload_discard", {{"id", "aaaa"}})["ok"].is_null());
  EXPECT_EQ(app.command("drive_uploads")["ok"].size(), 1u);
  // Discarding an upload that is done must leave what it delivered: nothing in Drive is in the
  // trash.
  for (const auto& f : s.google.files()) EXPECT_FALSE(f["trashed"]) << f.dump();
  EXPECT_EQ(app.finish(), 0);
}

// The folder an upload sends is shared with anyone: a link put in it (the
// export folder itself, or a folder inside it) is never followed, and
// nothing from where it points reaches Drive.
TEST(DriveHeadless, AnUploadNeverFollowsALinkOutOfItsFolder) {
  SignedIn s;
  if (!s.start(Json{{"queueRetryMs", 200}})) GTEST_SKIP() << "no fake Google or no Secret Service";
  const fs::path queue = s.data() / "drive-uploads";
  const fs::path secret = s.home.path() / "private";
  fs::create_directories(secret / "day1");
  // The files behind the links have the names the manifests list, so following a link would find a
  // file to send. They hold 6 bytes where the real ones hold 2, which tells them apart in Drive.
  std::ofstream(secret / "a.jpg") << "secret";
  std::ofstream(secret / "day1" / "b.jpg") << "secret";
  place_upload(queue, "aaaa", "ana@example.com", {{"day1/b.jpg", "bb"}});
  // The real folder is taken away after the manifest is written, and the link takes its place.
  // Here it's a folder inside the export; for bbbb below it's the export folder itself.
  fs::remove_all(queue / "aaaa" / "Wedding" / "day1");
  fs::create_directory_symlink(secret / "day1", queue / "aaaa" / "Wedding" / "day1");
  place_upload(queue, "bbbb", "ana@example.com", {{"a.jpg", "aa"}});
  fs::remove_all(queue / "bbbb" / "Wedding");
  fs::create_directory_symlink(secret, queue / "bbbb" / "Wedding");
  s.restart();
  Headless& app = *s.app;
  // Collected by error and not by state, because an upload found on disk is shown as paused before
  // it's tried at all. The error is what says that it was tried and halted.
  std::map<std::string, Json> halted;
  for (int i = 0; i < 1200 && halted.size() < 2; ++i) {
    const Json listed = app.command("drive_uploads");
    for (const Json& upload : listed["ok"]) {
      if (!upload["error"].is_null()) halted[upload["id"].get<std::string>()] = upload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(halted.size(), 2u) << app.command("drive_uploads").dump();
  for (const auto& [id, upload] : halted) {
    EXPECT_EQ(upload["state"], "paused") << id;
    EXPECT_NE(upload["error"].get<std::string>().find("too many links in the path"), std::string::npos) << upload;
  }
  // No file content was sent at all. The sizes below are a second check, on what Drive ended up
  // with.
  EXPECT_TRUE(s.google.requests("PUT", "/upload/").empty());
  for (const auto& f : s.google.files()) EXPECT_NE(f["size"], "6") << f.dump();
  EXPECT_EQ(app.finish(), 0);
}

// The upload folder swapped for a link while its files go: the files not yet
// opened still come from the folder the upload began with, never from where
// the link points.
TEST(DriveHeadless, AnUploadFolderSwappedForALinkSendsNothingFromElsewhere) {
  SignedIn s;
  if (!s.start(Json{{"queueRetryMs", 200}})) GTEST_SKIP() << "no fake Google or no Secret Service";
  const fs::path queue = s.data() / "drive-uploads";
  const fs::path secret = s.home.path() / "private";
  std::vector<std::pair<std::string, std::string>> files;
  // Both places hold the same five names, "ok" in the upload and "secret" behind the link. With
  // three senders, at least 5 - 3 = 2 files are still unopened when the folder is swapped.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
    files.emplace_back(name, "ok");
    fs::create_directories(secret / "Wedding");
    std::ofstream(secret / "Wedding" / name) << "secret";
  }
  place_upload(queue, "aaaa", "ana@example.com", files);
  // Slow enough that the last files are opened well after the first
  // session: each of the three senders opens its next file only once its
  // file's chunk is answered, half a second after its session is.
  (void)s.google.control("POST", "/set", Json{{"delayMs", 500}});
  s.restart();
  Headless& app = *s.app;
  // The first session request is the sign that the upload has begun and holds its folder. It's
  // polled every 5 ms because the swap must fit into the half second before the fake answers.
  for (int i = 0; i < 2000 && s.google.requests("POST", "/upload/").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(s.google.requests("POST", "/upload/").empty());
  // Makes sure that the swap comes in time: once a chunk had gone, some later files might have
  // been opened already.
  ASSERT_TRUE(s.google.requests("PUT", "/upload/").empty());
  // A rename leaves the folder and its files whole, so a program that holds the folder open can
  // still read them. Opening by path would now lead through the link to the other files.
  fs::rename(queue / "aaaa", queue / "moved");
  fs::create_directory_symlink(secret, queue / "aaaa");
  const Json done = wait_for_state(app, "aaaa", "done");
  EXPECT_EQ(done["share"]["files"], 5);
  std::size_t sent = 0;
  for (const auto& f : s.google.files()) {
    if (!f["name"].get<std::string>().ends_with(".jpg")) continue;
    ++sent;
    EXPECT_EQ(f["size"], "2") << f.dump();
  }
  // All five have to be there, or the size check could pass on files that never arrived.
  EXPECT_EQ(sent, 5u);
  EXPECT_EQ(app.finish(), 0);
}

TEST(DriveHeadless, PausedUploadsResumeAndDiscardedOnesTrashWhatTheyMade) {
  SignedIn s;
  if (!s.start(Json{{"queueRetryMs", 200}})) GTEST_SKIP() << "no fake Google or no Secret Service";
  const fs::path queue = s.data() / "drive-uploads";
  // Drive unreachable for the first tries: "offline", then done.
  (void)s.google.control("POST", "/script",
                         Json{{"match", "POST /drive/v3/files"}, {"count", 12}, {"status", 0}, {"drop", true}});
  place_upload(queue, "offline1", "ana@example.com", {{"a.jpg", "aaaa"}});
  place_upload(queue, "second", "ana@example.com", {{"b.jpg", "bbbb"}});
  s.restart();
  Headless& app = *s.app;
  wait_for_state(app, "offline1", "done");
  wait_for_state(app, "second", "done");
  // Whichever took the gate first met the dropped connections and waited
  // offline; the other stayed queued behind the gate until it was done.
  const bool offline_first = event_index(app, "offline1", "uploading") < event_index(app, "second", "uploading");
  const std::string first = offline_first ? "offline1" : "second";
  const std::string later = offline_first ? "second" : "offline1";
  // The upload is done by now, and this finds the earlier offline event by searching from the
  // start.
  const Json offline = wait_for_state(app, first, "offline");
  EXPECT_TRUE(offline["error"].get<std::string>().starts_with("Could not reach Google Drive: ")) << offline.dump();
  // Uploads go one at a time: the later one may not begin until the first is done, even while the
  // first only waits for the network.
  EXPECT_LT(event_index(app, first, "done"), event_index(app, later, "uploading"));
  // Equal to the count of events, so the later upload was never offline.
  EXPECT_EQ(event_index(app, later, "offline"), app.events().size());

  // A picked destination: discarding trashes exactly the files and folders the upload made.
  const Json picked = s.google.control("POST", "/items", Json::array({{{"name", "Picked"}}}));
  place_upload(queue, "pick", "ana@example.com", {{"x/p.jpg", "pp"}, {"q.jpg", std::string(6'000'000, 'q')}});
  {
    // place_upload only writes uploads that make their own folder, so the picked destination is
    // put into the manifest afterwards.
    auto m = uploads::read_manifest(queue / "pick");
    ASSERT_TRUE(m);
    m->folder = brimcott_framesift_lib::drive::api::Folder{picked[0], "https://drive.google.com/x"};
    m->picked = true;
    ASSERT_TRUE(uploads::write_manifest(queue / "pick", *m));
  }
  // The big file is held up long enough to pause while it goes.
  (void)s.google.control("POST", "/set", Json{{"delayMs", 400}});
  s.restart();
  Headless& again = *s.app;
  wait_for_state(again, "pick", "uploading");
  // Paused once the big file's session is kept and a chunk or two are in.
  for (int i = 0; i < 400 && slurp(queue / "pick" / "upload.json").find("\"session\": \"https") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Needed because this upload was already shown as paused when the program started: without the
  // count, the wait below would match that old event.
  const std::size_t before_pause = again.events().size();
  EXPECT_TRUE(again.command("drive_upload_pause", {{"id", "pick"}})["ok"].is_null());
  const Json paused = wait_for_state(again, "pick", "paused", before_pause);
  EXPECT_TRUE(paused["error"].is_null());
  // The rewritten manifest keeps what Drive holds and the session to go on in.
  const std::string kept = slurp(queue / "pick" / "upload.json");
  EXPECT_TRUE(kept.starts_with("{\n  \"id\": \"pick\",\n")) << kept;
  EXPECT_NE(kept.find("\"madeFolders\": [\n    \""), std::string::npos) << kept;
  auto paused_manifest = uploads::read_manifest(queue / "pick");
  ASSERT_TRUE(paused_manifest);
  // files[1] is q.jpg, the second file given to place_upload.
  ASSERT_TRUE(paused_manifest->files[1].session) << kept;  // q.jpg was on its way
  // Resumed, it asks Drive how far the session got before sending more.
  (void)s.google.control("POST", "/set", Json{{"delayMs", 400}});
  EXPECT_TRUE(again.command("drive_upload_resume", {{"id", "pick"}})["ok"].is_null());
  bool probed = false;
  for (int i = 0; i < 200 && !probed; ++i) {
    for (const auto& put : s.google.requests("PUT", "/upload/")) {
      // A range of '*' with the total alone is how a resumable upload asks what has arrived. It
      // sends none of the 6,000,000 bytes, so seeing it proves the old session was taken up and
      // not started anew.
      if (put["headers"]["content-range"] == "bytes */6000000") probed = true;
    }
    if (!probed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(probed);
  // Discarded while it goes on: everything it made goes to the trash.
  EXPECT_TRUE(again.command("drive_upload_discard", {{"id", "pick"}})["ok"].is_null());
  (void)s.google.control("POST", "/set", Json{{"delayMs", 0}});
  // The discard is answered before the work is done. The folder disappears once the upload has
  // stopped and its items are in the trash, so that is waited for before Drive is checked.
  for (int i = 0; i < 100 && fs::exists(queue / "pick"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(queue / "pick"));
  for (const auto& f : s.google.files()) {
    const bool made = f["name"] == "x" || f["name"] == "p.jpg" || f["name"] == "q.jpg";
    if (f["id"] == picked[0]) {
      EXPECT_FALSE(f["trashed"]) << "the picked folder itself stays";
    }
    if (made) {
      EXPECT_TRUE(f["trashed"]) << f.dump();
    }
  }
  EXPECT_EQ(again.finish(), 0);
}

TEST(DriveHeadless, DownloadsThumbnailsAndSingleFiles) {
  SignedIn s;
  if (!s.start()) GTEST_SKIP() << "no fake Google or no Secret Service";
  Headless& app = *s.app;
  const Json root = app.command("drive_create_folder", {{"name", "Share"}})["ok"];
  const std::string share = root["id"];
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";
  // The ids come back in this order: 0 the PDF, 1 the document, 2 the file whose download breaks
  // off, 3 the picture, 4 the trashed picture. The fields with an underscore tell the fake what to
  // serve.
  const Json ids = s.google.control(
      "POST", "/items",
      Json::array({{{"name", "Report.pdf"}, {"mimeType", "application/pdf"}, {"parents", {share}}, {"_content", "pdf"}},
                   {{"name", "Notes"}, {"mimeType", "application/vnd.google-apps.document"}, {"parents", {share}}},
                   {{"name", "cut.jpg"},
                    {"mimeType", "image/jpeg"},
                    {"parents", {share}},
                    {"_content", "0123456789"},
                    {"_drop", true}},
                   {{"name", "pic.png"},
                    {"mimeType", "image/png"},
                    {"parents", {share}},
                    {"thumbnailLink", "SELF/thumbs/PIC=s220"},
                    {"_thumbB64", png}},
                   {{"name", "gone.png"},
                    {"mimeType", "image/png"},
                    {"parents", {share}},
                    {"trashed", true},
                    {"thumbnailLink", "SELF/thumbs/x=s220"}}}));
  // The Downloads folder is made by the first download.
  const fs::path downloads = s.home.path() / "Downloads";
  ASSERT_FALSE(fs::exists(downloads));
  std::vector<std::string> written;
  // The same file three times: an existing download isn't overwritten, and the number goes before
  // the extension.
  for (int i = 0; i < 3; ++i) {
    const Json reply = app.command("drive_download", {{"id", ids[0]}});
    ASSERT_TRUE(reply["ok"].is_string()) << reply.dump();
    written.push_back(fs::path(reply["ok"].get<std::string>()).filename());
  }
  EXPECT_EQ(written, (std::vector<std::string>{"Report.pdf", "Report 2.pdf", "Report 3.pdf"}));
  EXPECT_EQ(slurp(downloads / "Report 2.pdf"), "pdf");
  // A Google document has no bytes of its own to fetch, so it's refused rather than saved empty.
  EXPECT_EQ(app.command("drive_download", {{"id", ids[1]}})["error"]["message"], "Only files can be downloaded.");
  (void)app.command("set_ui_language", {{"language", "id"}});
  EXPECT_EQ(app.command("drive_download", {{"id", ids[1]}})["error"]["message"], "Hanya file yang bisa diunduh.");
  (void)app.command("set_ui_language", {{"language", "en"}});
  EXPECT_EQ(app.command("drive_download", {{"id", ids[2]}})["error"]["code"], "offline");
  // The connection broke after the download had begun, and no partial file may be left under the
  // final name.
  EXPECT_FALSE(fs::exists(downloads / "cut.jpg"));

  EXPECT_TRUE(app.command("drive_reveal_download", {{"path", (downloads / "Report.pdf").string()}})["ok"].is_null());
  EXPECT_EQ(app.desktop().back()["desktop"], "reveal");
  // Three ways not to be a download: a path outside the folder, the folder itself, and a name in
  // it with no file.
  for (const fs::path& outside : {s.home.path() / "Report.pdf", downloads, downloads / "missing.pdf"}) {
    EXPECT_EQ(app.command("drive_reveal_download", {{"path", outside.string()}})["error"]["message"], "not a download");
  }

  const Json thumb = app.command("drive_thumbnail", {{"id", ids[3]}, {"size", 4000}});
  EXPECT_EQ(thumb["ok"], "data:image/png;base64," + png) << thumb.dump();
  // The wanted size replaces the one at the end of the link, held between 64 and 2048: 4000
  // becomes s2048 here, and 10 becomes s64 below.
  ASSERT_EQ(s.google.requests("GET", "/thumbs/PIC=s2048").size(), 1u);
  (void)app.command("drive_thumbnail", {{"id", ids[3]}, {"size", 10}});
  EXPECT_EQ(s.google.requests("GET", "/thumbs/PIC=s64").size(), 1u);
  // A picture in the trash has no thumbnail to show even though Drive still gives a link. That is
  // a null and not an error, and so is an id with a slash.
  EXPECT_TRUE(app.command("drive_thumbnail", {{"id", ids[4]}, {"size", 220}})["ok"].is_null());
  EXPECT_TRUE(app.command("drive_thumbnail", {{"id", "a/b"}, {"size", 220}})["ok"].is_null());
  (void)s.google.control("POST", "/script",
                         Json{{"match", "GET /thumbs/"},
                              {"count", 1},
                              {"status", 302},
                              {"headers", Json::array({Json::array({"location", "https://localhost:1/pic"})})}});
  // A redirect to another host is refused, and the message names only that host.
  EXPECT_EQ(app.command("drive_thumbnail", {{"id", ids[3]}, {"size", 220}})["error"]["message"],
            "Google Drive gave a picture elsewhere (localhost)");

  // Into the library folder: a clean folder name, a document passed over.
  const Json library = app.command("drive_download_to_library",
                                   {{"ids", {ids[0], ids[1], share, ids[0]}}, {"folderName", "Wedding/Party"}});
  ASSERT_TRUE(library["ok"].is_string()) << library.dump();
  // The slash in the wanted name becomes a dash, so it stays one folder and not two nested ones.
  const fs::path party = s.home.path() / "Pictures" / "Movra" / "Google Drive" / "Wedding-Party";
  EXPECT_EQ(library["ok"], party.string());
  // The first id was given twice and gives two files, the second one numbered. The document and
  // the folder in the list are skipped without failing the rest.
  EXPECT_TRUE(fs::exists(party / "Report.pdf") && fs::exists(party / "Report 2.pdf"));
  // With no ids the folder's path is still given. Nothing usable is left of " .. ", so the folder
  // is called Drive.
  EXPECT_EQ(app.command("drive_download_to_library", {{"ids", Json::array()}, {"folderName", " .. "}})["ok"],
            (s.home.path() / "Pictures" / "Movra" / "Google Drive" / "Drive").string());

  // One file up, beside a folder of its name.
  (void)s.google.control("POST", "/items", Json::array({{{"name", "photo.jpg"}, {"parents", {share}}}}));
  const fs::path photo = s.home.path() / "photo.jpg";
  std::ofstream(photo) << "jpeg bytes";
  const Json up = app.command("drive_upload_file", {{"parent", share}, {"path", photo.string()}});
  // The item already there is a folder, yet its name counts as taken, so the file goes up under
  // the next free name.
  EXPECT_EQ(up["ok"]["name"], "photo 2.jpg") << up.dump();
  // A folder is refused by its path, before anything is sent.
  EXPECT_EQ(app.command("drive_upload_file", {{"parent", share}, {"path", s.home.path().string()}})["error"]["message"],
            s.home.path().string() + " is a folder: only files are uploaded.");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace drive_headless_test
