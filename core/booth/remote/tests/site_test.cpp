// The remote-control site over loopback, driving a booth stand-in that
// records what it is sent.
#include "core/booth/remote/site.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "core/lan/tests/loopback_client.hpp"
#include "core/lan/tests/slow_readers.hpp"
#include "core/log.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth::remote {
namespace site_test {

namespace fs = std::filesystem;
namespace m = bfx_core::booth::machine;
using bfx_test::lan::Reply;

// Stands in for the real booth. The server calls it from connection threads while the test thread
// fills in and reads the same fields, so the overrides take the mutex. Tests that touch a field
// without the lock do so between requests, once the previous reply has come back.
struct Booth : RemoteControl {
  std::mutex mutex;
  m::BoothState current;
  // Holds accepted commands only: a refused one returns before it is stored, so an empty list
  // proves that nothing got through.
  std::vector<m::Command> sent;
  // Worded on the connection thread, in the request's language, as the booth does.
  std::optional<std::pair<std::string, std::string>> refuse;
  // When set, the check itself fails, which is not the same as a wrong PIN: the site answers 500
  // here and 403 for a wrong PIN.
  std::optional<CoreError> pin_error;
  // Counts every call, including those that end in an error, so a test can prove that a request
  // was turned away before its PIN was looked at. Being atomic, it is read without the mutex.
  std::atomic<int> pin_checks{0};

  m::BoothState state() override {
    std::lock_guard lock(mutex);
    return current;
  }
  Status send(m::Command command) override {
    std::lock_guard lock(mutex);
    // The pair is the English text, then the Indonesian one; tr picks between them when the
    // command arrives, not when the test sets the field.
    if (refuse) return fail(CoreError::invalid_input(i18n::tr(refuse->first, refuse->second)));
    sent.push_back(std::move(command));
    return {};
  }
  Result<bool> check_pin(std::string_view pin) override {
    ++pin_checks;
    std::lock_guard lock(mutex);
    if (pin_error) return fail(*pin_error);
    return pin == "2468";
  }
};

// A running server with its booth, clock and folder. The order of the members matters: they are
// destroyed in reverse, so the server goes before the clock, the booth and the temporary folder it
// works with.
struct Rig {
  bfx_test::TempDir dir{"bfx-booth-remote"};
  // Built from dir, so it must stay declared after it.
  fs::path folder = dir / "previews";
  std::shared_ptr<Booth> booth = std::make_shared<Booth>();
  // The server's time in seconds, moved by hand, so that pauses of minutes and a cookie's whole
  // day pass without sleeping.
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1000);
  std::optional<RemoteServer> server;
  std::string base;

  // Throws on failure because gtest's ASSERT macros cannot be used in a constructor. The booth is
  // filled in before the server starts, so no lock is needed here; base can only be built
  // afterwards, since the token comes from the started server.
  Rig() {
    fs::create_directories(folder);
    booth->current.running = true;
    BoothEvent event;
    event.name = "Garden <Party>";
    booth->current.event = event;
    // Captures a copy of the shared pointer, not the rig, so the counter lives as long as the
    // clock does.
    auto clock = [s = seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(s->load())); };
    // The folder goes in as dir/./previews, so the picture tests also cover a path that is not in
    // its plain form. Port 0 lets the system pick a free one, which port() then reports.
    auto started = RemoteServer::start(booth, dir / "." / "previews", {0}, clock);
    if (!started) throw std::runtime_error(started.error().to_string());
    server.emplace(std::move(*started));
    base = "/r/" + server->site().token();
  }
  // From the loopback address `from` (127.0.0.1 when none).
  Reply ask(std::string_view method, std::string_view target, std::string_view headers = {},
            const char* from = nullptr) const {
    std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", method, target, headers);
    // No request here has a body: commands travel in the target and the PIN in a header, so a POST
    // declares a length of zero.
    if (method == "POST") request += "Content-Length: 0\r\n";
    request += "\r\n";
    return bfx_test::lan::send_request(server->port(), from, request);
  }
  Reply get(std::string_view target, std::string_view headers = {}) const { return ask("GET", target, headers); }
  // Extra headers come after the PIN's line and, as in ask, must bring their own line endings.
  Reply unlock(std::string_view pin, std::string_view headers = {}, const char* from = nullptr) const {
    return ask("POST", base + "/unlock", fmt::format("X-Movra-Pin: {}\r\n{}", pin, headers), from);
  }
  // The cookie header of a newly unlocked phone.
  std::string phone() const {
    // This is a real unlock, with its side effects: it adds a phone to those the server remembers,
    // and it clears the wrong PINs counted for 127.0.0.1.
    const Reply r = unlock("2468");
    EXPECT_EQ(r.status, 200);
    const std::string set = r.header("Set-Cookie").value_or("");
    // Keeps what a browser would send back: "movra_remote=<32 hex>; Path=..." is cut at the first
    // semicolon, leaving the name and value without the attributes.
    return "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next request asks for it.
  void file(const fs::path& p, std::string_view bytes) const { std::ofstream(p, std::ios::binary) << bytes; }
};

// Checks what a request without a cookie can reach. A wrong address gets the same "off" page
// whatever follows it; under the right token only the PIN page and its script open, and other
// paths, existing or not, give the same 401.
TEST(BoothRemoteSite, RoutesOfALockedPhone) {
  Rig rig;
  const std::string t = rig.server->site().token();
  std::string upper = t;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Has the shape of a token, 32 hex digits, so it is refused for its value and not for its form.
  const std::string other = std::string(32, 'a');
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string marker;  // a text the body must hold
  };
  // Targets are matched as written: a doubled slash, "%2e%2e" or a capital R is not tidied into a
  // valid address. Methods are case-sensitive too, so "get" is a 405. The 405 rows carry no
  // cookie, so an unsupported method is refused before the lock is considered.
  const Case cases[] = {
      {"GET", "/", 404, "Remote control is off"},
      {"GET", "/r", 404, "Remote control is off"},
      {"GET", "/r/", 404, "Remote control is off"},
      {"GET", "/r/" + other, 404, "Remote control is off"},
      {"GET", "/r/" + upper, 404, "Remote control is off"},
      {"GET", "/r/" + t + "%00", 404, "Remote control is off"},
      {"GET", "/r/%2e%2e/" + t, 404, "Remote control is off"},
      {"GET", "//r/" + t, 404, "Remote control is off"},
      {"GET", "/R/" + t, 404, "Remote control is off"},
      {"POST", "/r/" + other + "/unlock", 404, "Remote control is off"},
      {"GET", "/r/" + t, 200, "id=\"unlock\""},
      {"GET", "/r/" + t + "/", 200, "id=\"unlock\""},
      {"GET", "/r/" + t + "?x=1", 200, "id=\"unlock\""},
      {"HEAD", "/r/" + t, 200, ""},
      {"GET", "/r/" + t + "/remote.js", 200, "X-Movra-Pin"},
      {"GET", "/r/" + t + "//", 401, "{\"locked\":true}"},
      {"GET", "/r/" + t + "/state", 401, "{\"locked\":true}"},
      {"POST", "/r/" + t + "/state", 401, "{\"locked\":true}"},
      {"POST", "/r/" + t + "/do/start", 401, "{\"locked\":true}"},
      {"GET", "/r/" + t + "/m/c-1.jpg", 401, "{\"locked\":true}"},
      {"GET", "/r/" + t + "/unlock", 401, "{\"locked\":true}"},
      {"GET", "/r/" + t + "/elsewhere", 401, "{\"locked\":true}"},
      {"PUT", "/r/" + t, 405, "Method Not Allowed"},
      {"DELETE", "/r/" + t + "/state", 405, "Method Not Allowed"},
      {"get", "/r/" + t, 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    const Reply r = rig.ask(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // An empty marker is found at position 0, so this proves nothing for the HEAD row; the block
    // below checks that one.
    EXPECT_NE(r.body.find(c.marker), std::string::npos) << c.method << " " << c.target;
    if (c.method == "HEAD") {
      EXPECT_EQ(r.body, "");
      // HEAD must announce the length that GET would send, though it sends no body itself.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(rig.get(c.target).body.size()));
    }
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), "GET, HEAD, POST");
    }
  }
  // The table includes a start command without a cookie and an unlock under a wrong token; neither
  // may reach the booth.
  EXPECT_TRUE(rig.booth->sent.empty());
  EXPECT_EQ(rig.booth->pin_checks.load(), 0);
}

TEST(BoothRemoteSite, PagesHeadersAndLanguage) {
  Rig rig;
  const std::string t = rig.server->site().token();
  // Other tests rely on this shape: the token goes into a regular expression unescaped, which
  // works because hex digits have no special meaning there.
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{32}")));
  // The policy allows scripts from the site's own address but none inline, which is why the page
  // loads remote.js as a separate file. Inline styles are allowed.
  const std::string csp =
      "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src 'self'; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  const Reply pin = rig.get(rig.base);
  EXPECT_EQ(pin.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(pin.header("Content-Security-Policy"), csp);
  EXPECT_EQ(pin.header("Cache-Control"), "no-store");
  EXPECT_NE(pin.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(pin.body.find("<title>Remote control</title>"), std::string::npos);
  // The script's address is absolute because the page is served with and without a trailing slash.
  // From "/r/<token>" a relative "remote.js" would resolve to "/r/remote.js" and miss.
  EXPECT_NE(pin.body.find("<script src=\"/r/" + t + "/remote.js\" defer></script>"), std::string::npos);
  EXPECT_NE(pin.body.find("<input type=\"password\" id=\"pin\" inputmode=\"numeric\" pattern=\"[0-9]*\" "
                          "autocomplete=\"off\" maxlength=\"8\" required>"),
            std::string::npos);
  EXPECT_NE(pin.body.find(">Operator PIN</label>"), std::string::npos);

  // The regional tag id-ID must select Indonesian as plain id does.
  const Reply pin_id = rig.get(rig.base, "Accept-Language: id-ID,id;q=0.9\r\n");
  EXPECT_NE(pin_id.body.find("<html lang=\"id\">"), std::string::npos);
  EXPECT_NE(pin_id.body.find(">PIN operator</label>"), std::string::npos);
  EXPECT_NE(pin_id.body.find(">Buka</button>"), std::string::npos);
  EXPECT_NE(pin_id.body.find("Tidak terhubung. Pastikan HP ini tersambung ke Wi-Fi yang sama"), std::string::npos);

  // Even an address with no remote control behind it answers in the phone's language and under the
  // same policy, but without a script.
  const Reply off = rig.get("/r/x", "Accept-Language: id\r\n");
  EXPECT_EQ(off.header("Content-Security-Policy"), csp);
  EXPECT_NE(off.body.find("<h1>Remote control mati</h1>"), std::string::npos);
  EXPECT_EQ(off.body.find("<script"), std::string::npos);

  const Reply script = rig.get(rig.base + "/remote.js");
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.header("Cache-Control"), "no-cache");
  EXPECT_EQ(script.body, std::string(bfx_core::booth::remote::script()));

  const std::string cookie = rig.phone();
  // The address that gave the PIN page now gives the remote itself: the cookie decides, not the
  // path.
  const Reply remote = rig.get(rig.base + "/", cookie);
  EXPECT_EQ(remote.status, 200);
  // The event's name is escaped in the HTML page, while the JSON of /state carries the same name
  // unescaped.
  EXPECT_NE(remote.body.find("<h1>Garden &lt;Party&gt;</h1>"), std::string::npos);
  EXPECT_NE(remote.body.find("<section id=\"status\" class=\"card idle\"><p id=\"headline\">…</p>"), std::string::npos);
  EXPECT_NE(remote.body.find("<div id=\"actions\"></div>"), std::string::npos);
  EXPECT_EQ(remote.body.find("id=\"unlock\""), std::string::npos);
  EXPECT_EQ(rig.get(rig.base + "/remote.js", cookie).status, 200);
  // The same POST without a cookie gave 401. Only an unlocked phone learns which methods a path
  // takes, and Allow now lists those of this path, without POST.
  const Reply post_state = rig.ask("POST", rig.base + "/state", cookie);
  EXPECT_EQ(post_state.status, 405);
  EXPECT_EQ(post_state.header("Allow"), "GET, HEAD");
  const Reply elsewhere = rig.get(rig.base + "/elsewhere", cookie);
  EXPECT_EQ(elsewhere.status, 404);
  EXPECT_EQ(elsewhere.body, "Not Found\n");
}

TEST(BoothRemoteSite, UnlockSetsAScopedCookieAndTheViewFollows) {
  Rig rig;
  const Reply wrong = rig.unlock("1111");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "{\"error\":\"That PIN is not correct.\"}");
  // An empty PIN, and below a missing header, count as wrong PINs and are answered like any other.
  EXPECT_EQ(rig.unlock("", "Accept-Language: id\r\n").body, "{\"error\":\"PIN tersebut salah.\"}");
  EXPECT_EQ(rig.ask("POST", rig.base + "/unlock").status, 403);  // no header: the empty PIN

  const Reply right = rig.unlock("2468");
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, "{}");
  const std::string set = right.header("Set-Cookie").value_or("");
  // Path ties the cookie to this token's address, and 86400 seconds is one day, the same span the
  // server enforces by itself.
  EXPECT_TRUE(std::regex_match(
      set, std::regex("movra_remote=[0-9a-f]{32}; Path=" + rig.base + "; Max-Age=86400; HttpOnly; SameSite=Strict")))
      << set;
  // Another cookie comes first, so the phone's own must be found by name among several.
  const std::string cookie = "Cookie: other=1; " + set.substr(0, set.find(';')) + "\r\n";
  const Reply state = rig.get(rig.base + "/state", cookie);
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Content-Type"), "application/json; charset=utf-8");
  // Compared whole because the key order and the explicit nulls are part of what is checked: a key
  // without a value is written as null, not left out.
  EXPECT_EQ(state.body,
            "{\"event\":\"Garden <Party>\",\"headline\":\"Waiting for guests\",\"detail\":\"The guest screen is "
            "closed.\",\"tone\":\"idle\",\"picture\":null,\"caption\":null,\"template\":null,\"choices\":[],"
            "\"actions\":[{\"action\":\"start\",\"label\":\"Start session\",\"primary\":true,\"shot\":null}],"
            "\"note\":null}");
  // A cookie that differs in case, or carries more, is not the phone's.
  std::string value = set.substr(std::string("movra_remote=").size(), 32);
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(rig.get(rig.base + "/state", "Cookie: movra_remote=" + value + "\r\n").status, 401);
  // Drops the closing \r\n and adds a "0", making a value of 33 characters that starts with the
  // right 32. A comparison of the beginning alone would let it in.
  EXPECT_EQ(rig.get(rig.base + "/state", cookie.substr(0, cookie.size() - 2) + "0\r\n").status, 401);
  {
    // The lock must be released before the next request: state() takes the same mutex on the
    // connection thread, so holding it while waiting for the reply would hang the test.
    std::lock_guard lock(rig.booth->mutex);
    rig.booth->current.running = false;
  }
  const Reply off = rig.get(rig.base + "/state", cookie + "Accept-Language: id\r\n");
  EXPECT_NE(off.body.find("\"headline\":\"Acara tidak berjalan\""), std::string::npos);
  EXPECT_NE(off.body.find("\"tone\":\"alert\""), std::string::npos);

  // The phone still sends a cookie that was valid a moment ago; forgetting it on the server is
  // enough to lock the phone out.
  rig.server->site().forget_phones();
  EXPECT_EQ(rig.get(rig.base + "/state", cookie).status, 401);
  EXPECT_NE(rig.get(rig.base, cookie).body.find("id=\"unlock\""), std::string::npos);
}

TEST(BoothRemoteSite, WrongPinsPauseOnlyTheAddressThatSentThem) {
  Rig rig;
  constexpr const char* kStranger = "127.0.0.2";
  // The fifth wrong PIN starts the pause but is still answered 403; the sixth try is the first to
  // see 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.unlock(std::to_string(1000 + i), {}, kStranger).status, 403) << i;
  EXPECT_EQ(rig.booth->pin_checks.load(), 5);
  const Reply paused = rig.unlock("2468", {}, kStranger);
  EXPECT_EQ(paused.status, 429);
  EXPECT_EQ(paused.body, "{\"error\":\"Too many wrong PINs. Wait 30 seconds and try again.\"}");
  EXPECT_EQ(rig.unlock("2468", "Accept-Language: id\r\n", kStranger).body,
            "{\"error\":\"Terlalu banyak PIN yang salah. Tunggu 30 detik lalu coba lagi.\"}");
  // Still five: a paused address is refused before the booth is asked, so even the right PIN gets
  // no different answer during a pause.
  EXPECT_EQ(rig.booth->pin_checks.load(), 5);
  // The crew's phone, which sent no wrong PIN, is not paused by the stranger's.
  EXPECT_EQ(rig.unlock("2468").status, 200);
  EXPECT_EQ(rig.booth->pin_checks.load(), 6);
  *rig.seconds += 29;
  // After 29 of the 30 seconds the address is still paused. This try does not lengthen the pause,
  // since one second later PINs are checked again.
  EXPECT_EQ(rig.unlock("2468", {}, kStranger).status, 429);
  *rig.seconds += 1;
  // Each further round pauses twice as long, in the request's language.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.unlock("0000", {}, kStranger).status, 403);
  // Second round: 30 seconds doubled is 60, worded as "1 minute".
  EXPECT_EQ(rig.unlock("2468", {}, kStranger).body,
            "{\"error\":\"Too many wrong PINs. Wait 1 minute and try again.\"}");
  *rig.seconds += 60;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.unlock("0000", {}, kStranger).status, 403);
  // Third round: 60 doubled is 120 seconds, worded as "2 minutes".
  EXPECT_EQ(rig.unlock("2468", "Accept-Language: id\r\n", kStranger).body,
            "{\"error\":\"Terlalu banyak PIN yang salah. Tunggu 2 menit lalu coba lagi.\"}");
  *rig.seconds += 59;
  // 59 of the 120 seconds are gone and 61 are left, which the step below uses up exactly.
  EXPECT_EQ(rig.unlock("2468", {}, kStranger).body,
            "{\"error\":\"Too many wrong PINs. Wait 2 minutes and try again.\"}");
  *rig.seconds += 61;
  // A right PIN clears the address's count and rounds.
  EXPECT_EQ(rig.unlock("2468", {}, kStranger).status, 200);
  // Had the right PIN not cleared the rounds, this fourth pause would be 240 seconds; it is 30
  // again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.unlock("0000", {}, kStranger).status, 403);
  EXPECT_EQ(rig.unlock("2468", {}, kStranger).body,
            "{\"error\":\"Too many wrong PINs. Wait 30 seconds and try again.\"}");
  *rig.seconds += 30;
  // Four wrong, a right one, four wrong: the count starts again, no pause.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.unlock("0000").status, 403);
  EXPECT_EQ(rig.unlock("2468").status, 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.unlock("0000").status, 403);
  EXPECT_EQ(rig.unlock("2468").status, 200);
  // Many tries at once from one address share its count.
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  // The order in which the eight arrive is not fixed, so the test counts 403 and 429 together and
  // does not assert how they split. What must hold is that none unlocks and that the address ends
  // up paused.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const int s = rig.unlock("9999", {}, "127.0.0.3").status;
      if (s == 403 || s == 429) ++refused;
    });
  }
  // The threads write to refused by reference, so they must finish before it is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 8);
  EXPECT_EQ(rig.unlock("2468", {}, "127.0.0.3").status, 429);
  EXPECT_EQ(rig.unlock("2468").status, 200);

  // The PIN sent next is the right one, so only the booth's failure can explain the answer: a 500
  // with the reason and no cookie.
  rig.booth->pin_error = CoreError::other("the catalog is closed");
  *rig.seconds += 31;
  const Reply broken = rig.unlock("2468");
  EXPECT_EQ(broken.status, 500);
  EXPECT_NE(broken.body.find("the catalog is closed"), std::string::npos);
  EXPECT_EQ(broken.header("Set-Cookie"), std::nullopt);
}

// Many addresses sharing the work: past 50 wrong PINs from all of them since
// the last right one, each wrong PIN pauses its sender at once; the crew's
// address, with no wrong PIN of its own, still unlocks. One address alone
// waits longer each round: a hundred wrong PINs take more than a month.
TEST(BoothRemoteSite, WrongPinsFromAllAddressesAreBounded) {
  Rig rig;
  std::vector<std::string> addresses;
  // Thirteen addresses at four tries each leave room for 52, enough for the 49 needed, and four
  // stays below the five that pause a single address.
  for (int i = 0; i < 13; ++i) addresses.push_back(fmt::format("127.0.1.{}", i + 1));
  int sent = 0;
  for (const std::string& from : addresses) {
    // Twelve addresses send four each, 48 in all, and the thirteenth sends one to reach 49. Every
    // one of them is still answered 403, so no pause has started.
    for (int i = 0; i < 4 && sent < 49; ++i, ++sent) EXPECT_EQ(rig.unlock("0000", {}, from.c_str()).status, 403);
  }
  // The fiftieth: its sender, which had sent one wrong PIN, is paused.
  EXPECT_EQ(rig.unlock("0000", {}, "127.0.2.1").status, 403);
  EXPECT_EQ(rig.unlock("0000", {}, "127.0.2.1").status, 429);
  // The 51st wrong PIN comes from a fresh address. It gets its 403, and then even the right PIN
  // from there is refused.
  EXPECT_EQ(rig.unlock("0000", {}, "127.0.2.2").status, 403);
  EXPECT_EQ(rig.unlock("2468", {}, "127.0.2.2").status, 429);
  EXPECT_EQ(rig.unlock("2468", {}, "127.0.2.3").status, 200);

  // A second rig has its own server and clock, so nothing counted above carries over.
  Rig lone;
  std::int64_t waited = 0;
  // Counts only PINs that were really checked. A 429 does not advance the loop; it moves the clock
  // by the time the message names and tries again.
  for (int wrong = 0; wrong < 100;) {
    const Reply r = lone.unlock("0000", {}, "127.0.0.4");
    if (r.status == 403) {
      ++wrong;
      continue;
    }
    // Must stop the test, not just record a failure: with another status the loop would go on
    // without counting a wrong PIN.
    ASSERT_EQ(r.status, 429) << r.body;
    std::int64_t wait = 30;
    if (r.body.find(" minute") != std::string::npos) {
      // Reads the number after "Wait ": for "Wait 2 minutes" stoll takes the 2 and stops at the
      // space, giving 120 seconds. A text without " minute" keeps the 30 seconds set above.
      wait = 60 * std::stoll(r.body.substr(r.body.find("Wait ") + 5));
    }
    waited += wait;
    *lone.seconds += wait;
  }
  // 30 days of 86,400 seconds is 2,592,000 seconds.
  EXPECT_GT(waited, std::int64_t{30} * 86'400) << waited;
}

TEST(BoothRemoteSite, NeitherThePinNorTheCookieIsLogged) {
  // Declared before the rig so that it also captures what the server logs while starting.
  bfx_core::log::Capture log;
  Rig rig;
  // Five wrong PINs, enough to start a pause, so that the pause's own log record is among those
  // searched below.
  for (int i = 0; i < 5; ++i) rig.unlock("8642");
  *rig.seconds += 30;
  const std::string cookie = rig.phone();
  const std::string value = cookie.substr(cookie.find('=') + 1, 32);
  EXPECT_EQ(rig.get(rig.base + "/state", cookie).status, 200);
  EXPECT_EQ(rig.ask("POST", rig.base + "/do/start", cookie).status, 200);
  const auto records = log.records();
  // These two checks show that the unlock and the pause were logged at all; without them an empty
  // log would pass the search below.
  EXPECT_TRUE(log.contains("remote control: too many wrong PINs, pausing the unlock"));
  EXPECT_TRUE(log.contains("remote control: a phone unlocked"));
  for (const auto& record : records) {
    std::string all = record.message;
    // A value could sit in a field and not in the message, so both are joined into one text before
    // searching.
    for (const auto& field : record.fields) all += " " + field.key + "=" + field.value;
    for (const std::string& secret : {std::string("8642"), std::string("2468"), value}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << all;
    }
  }
}

TEST(BoothRemoteSite, TheSeventeenthPhonePushesOutTheFirst) {
  Rig rig;
  std::vector<std::string> phones;
  // Sixteen phones are remembered at a time. All 17 unlock from one address, so the limit counts
  // unlocks, not addresses.
  for (int i = 0; i < 17; ++i) phones.push_back(rig.phone());
  EXPECT_EQ(rig.get(rig.base + "/state", phones[0]).status, 401);
  EXPECT_NE(rig.get(rig.base, phones[0]).body.find("id=\"unlock\""), std::string::npos);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(rig.get(rig.base + "/state", phones[i]).status, 200) << i;
}

// A phone's cookie is refused a day after its unlock, whatever the phone
// keeps; the cookie's own Max-Age says the same day.
TEST(BoothRemoteSite, AnUnlockHoldsForADayOnTheServerToo) {
  Rig rig;
  const std::string first = rig.phone();
  *rig.seconds += 3600;
  const std::string later = rig.phone();
  struct Case {
    std::int64_t after;  // seconds since the first unlock
    int first_status;
    int later_status;
  };
  // The first phone was unlocked an hour before the second. At 86,399 seconds both hold; at 86,400
  // the first is refused, although it was used one second earlier, so use does not extend the day.
  // The second reaches its own 86,400 at 86,400 + 3600.
  const Case cases[] = {
      {86'399, 200, 200},
      {86'400, 401, 200},
      {86'400 + 3599, 401, 200},
      {86'400 + 3600, 401, 401},
  };
  // Works back to the first unlock: the clock stands at 1000 + 3600, so this is 1000.
  const std::int64_t unlocked_at = rig.seconds->load() - 3600;
  for (const auto& c : cases) {
    // Sets the time outright, so the rows do not add up.
    rig.seconds->store(unlocked_at + c.after);
    EXPECT_EQ(rig.get(rig.base + "/state", first).status, c.first_status) << c.after;
    EXPECT_EQ(rig.get(rig.base + "/state", later).status, c.later_status) << c.after;
  }
  // The page asks an expired phone for the PIN again, and a new unlock holds.
  EXPECT_NE(rig.get(rig.base, first).body.find("id=\"unlock\""), std::string::npos);
  EXPECT_EQ(rig.get(rig.base + "/state", rig.phone()).status, 200);
}

TEST(BoothRemoteSite, CommandsFromThePhone) {
  Rig rig;
  const std::string cookie = rig.phone();
  // Two different halves show where the cut falls: the first 80 characters are 50 x and 30 y.
  const std::string long_id = std::string(50, 'x') + std::string(50, 'y');
  struct Case {
    std::string target;
    int status;
    // Empty means that no command may reach the booth.
    std::optional<m::Command> sent;
  };
  // "%2B3" decodes to "+3" and is read as 3. A shot that is missing, not a number, negative or 256
  // still sends Retake, but without a shot; a missing template sends nothing. The template id is
  // cut at 80 characters, not bytes: the two-byte é plus 79 z makes 81 bytes, and the é stays
  // whole.
  const Case cases[] = {
      {"start", 200, m::Command{m::Command::Start{}}},
      {"retake?shot=2", 200, m::Command{m::Command::Retake{2}}},
      {"retake?shot=%2B3", 200, m::Command{m::Command::Retake{3}}},
      {"retake", 200, m::Command{m::Command::Retake{}}},
      {"retake?shot=x", 200, m::Command{m::Command::Retake{}}},
      {"retake?shot=256", 200, m::Command{m::Command::Retake{}}},
      {"retake?shot=-1", 200, m::Command{m::Command::Retake{}}},
      {"choose", 404, std::nullopt},
      {"choose?template=4r-grid", 200, m::Command{m::Command::Choose{"4r-grid"}}},
      {"choose?template=" + long_id, 200, m::Command{m::Command::Choose{long_id.substr(0, 80)}}},
      {"choose?template=%C3%A9" + std::string(90, 'z'), 200,
       m::Command{m::Command::Choose{"\xC3\xA9" + std::string(79, 'z')}}},
      {"cancel", 200, m::Command{m::Command::Cancel{}}},
      {"accept", 200, m::Command{m::Command::Accept{}}},
      {"retry", 200, m::Command{m::Command::Retry{}}},
      {"dismiss", 200, m::Command{m::Command::Dismiss{}}},
      {"frame", 404, std::nullopt},
      {"Start", 404, std::nullopt},
      {"reprint", 404, std::nullopt},
      {"start/", 405, std::nullopt},
      {"", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row must see only its own command.
    rig.booth->sent.clear();
    const Reply r = rig.ask("POST", rig.base + "/do/" + c.target, cookie);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.sent) {
      // Stops here if nothing was recorded, because the next line reads the first element.
      ASSERT_EQ(rig.booth->sent.size(), 1u) << c.target;
      EXPECT_EQ(rig.booth->sent[0], *c.sent) << c.target;
      // An accepted command is answered with the view in the same form as /state, so the phone
      // gets the new state without asking again.
      EXPECT_TRUE(r.body.starts_with("{\"event\":\"Garden <Party>\"")) << r.body;
    } else {
      EXPECT_TRUE(rig.booth->sent.empty()) << c.target;
    }
  }
  // Both a refusal and a booth message are set, so the note shows which one wins: the refusal. It
  // is a 200 with a note, not an HTTP error.
  rig.booth->refuse = {"No event is running.", "Tidak ada acara yang berjalan."};
  rig.booth->current.message = m::Note::warning("The printer is offline.");
  const Reply refused = rig.ask("POST", rig.base + "/do/start", cookie);
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find("\"note\":\"No event is running.\""), std::string::npos) << refused.body;
  const Reply refused_id = rig.ask("POST", rig.base + "/do/start", cookie + "Accept-Language: id\r\n");
  EXPECT_NE(refused_id.body.find("\"note\":\"Tidak ada acara yang berjalan.\""), std::string::npos);
}

TEST(BoothRemoteSite, PicturesOnlyFromInsideTheFolder) {
  Rig rig;
  const std::string cookie = rig.phone();
  rig.file(rig.folder / "c-1.jpg", "preview bytes");
  rig.file(rig.folder / "a.JPG", "upper");
  rig.file(rig.folder / ".x.jpg", "hidden");
  // This file really exists, so a 404 for a path leading to it means it was refused, not missing.
  rig.file(rig.dir / "secret.jpg", "outside bytes");
  // One link leaves the folder and one stays inside. Only the second is served, so what counts is
  // where a link leads, not that it is a link.
  fs::create_symlink(rig.dir / "secret.jpg", rig.folder / "out.jpg");
  fs::create_symlink("c-1.jpg", rig.folder / "in.jpg");
  fs::create_directories(rig.folder / "dir.jpg");
  // 61 letters plus ".jpg" make 65 characters, one too many; the 64 of the name below are
  // accepted. Both files exist, so only the length separates them.
  const std::string long_name = std::string(61, 'a') + ".jpg";
  rig.file(rig.folder / long_name, "long");
  const std::string fits = std::string(60, 'a') + ".jpg";
  rig.file(rig.folder / fits, "fits");
  const std::pair<std::string, int> cases[] = {
      {"c-1.jpg", 200},
      {"in.jpg", 200},
      {fits, 200},
      {long_name, 404},
      {"a.JPG", 404},
      {".x.jpg", 404},
      {"out.jpg", 404},
      {"dir.jpg", 404},
      {"missing.jpg", 404},
      {"../secret.jpg", 404},
      {"..%2fsecret.jpg", 404},
      {"%2e%2e/secret.jpg", 404},
      {"c-1.jpg%00", 404},
      {"c-1.jpg/", 404},
      {"/c-1.jpg", 404},
      {"", 404},
      {".jpg", 404},
      {"c_1.jpg", 404},
  };
  for (const auto& [name, status] : cases) {
    const Reply r = rig.get(rig.base + "/m/" + name, cookie);
    EXPECT_EQ(r.status, status) << name;
    // Checked whatever the status, so a wrong answer that carried the outside file would also be
    // caught.
    EXPECT_EQ(r.body.find("outside bytes"), std::string::npos) << name;
    if (status == 404) {
      // The same body for every refusal: the phone cannot tell a forbidden name from a missing
      // picture.
      EXPECT_EQ(r.body, "Not Found\n") << name;
    }
  }
  const Reply ok = rig.get(rig.base + "/m/c-1.jpg", cookie);
  EXPECT_EQ(ok.body, "preview bytes");
  EXPECT_EQ(ok.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(ok.header("Cache-Control"), "max-age=3600");
}

TEST(BoothRemoteSite, NoFreePortFailsInBothLanguages) {
  Rig rig;
  // The only port offered is the one the rig's server already holds, so there is nothing to fall
  // back on.
  auto busy = RemoteServer::start(rig.booth, rig.folder, {rig.server->port()});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().user_message().starts_with("Remote control could not start its server: "));
  // Applies to this thread until the end of the test, so the English case has to come first.
  i18n::ThreadLanguage id(i18n::Lang::Indonesian);
  auto busy_id = RemoteServer::start(rig.booth, rig.folder, {rig.server->port()});
  ASSERT_FALSE(busy_id);
  EXPECT_TRUE(busy_id.error().user_message().starts_with("Remote control tidak dapat menjalankan servernya: "));
  // Each start has an address token of its own.
  auto again = RemoteServer::start(rig.booth, rig.folder, {0});
  ASSERT_TRUE(again);
  // The booth and folder are the same as the rig's, so only the start itself can account for a
  // different token.
  EXPECT_NE(again->site().token(), rig.server->site().token());
  // The site keeps the folder with links and dots resolved.
  EXPECT_EQ(again->site().folder(), fs::canonical(rig.folder));
}

// Phones that ask for the PIN page 1,500 times at once each and never read,
// from 4 addresses and from 40, leave the crew's phone its pages at once.
TEST(BoothRemoteSite, SlowReadersNeverShutThePhonesOut) {
  Rig rig;
  for (const int addresses : {4, 40}) {
    SCOPED_TRACE(fmt::format("from {} addresses", addresses));
    // The slow readers and the measured phone ask for the same page, so they compete for the same
    // work.
    const auto got = bfx_test::lan::guest_among_slow_readers(rig.server->port(), rig.base,
                                                             {.addresses = addresses, .pipelined = 1500}, rig.base);
    // At least 95 percent on time, compared by multiplying so that integer division cannot round:
    // of 40 requests, 38 are enough, as 38 × 100 equals 40 × 95.
    EXPECT_GE(got.on_time * 100, got.asked * 95) << got.on_time << " of " << got.asked << " within 1 s";
  }
}

}  // namespace site_test
}  // namespace bfx_core::booth::remote
