// The Drive request layer in process against the fake Google: the waits
// between tries, lost exchanges, the body cap, and the folder reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/drive/api.hpp"
#include "app/drive/client.hpp"
#include "app/drive/module.hpp"
#include "app/tests/fake_google.hpp"

namespace drive_api_test {

namespace api = brimcott_framesift_lib::drive::api;
using bfx_core::ErrorKind;
using bfx_core::json::Json;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::slurp;

// Runs one Api against its own fake server and records what the request layer asks for from
// outside: the waits and the forced refreshes. The closures built in make() hold this Bench by
// pointer, so it must stay in place for as long as the Api is used.
struct Bench {
  FakeGoogle google;
  std::vector<std::chrono::milliseconds> waits;
  int forced = 0;

  api::Api make() {
    // The settings are dereferenced without a check, so the tests ask google.ready() before they
    // call make().
    auto settings = bfx_core::json::parse(slurp(google.settings()));
    api::Endpoints endpoints{(*settings)["base"], (*settings)["upload"]};
    // The last argument takes the place of sleeping. It only notes each wait, so a case with 1 + 2
    // + 4 + 8 + 16 = 31 seconds of waits still runs at once.
    return api::Api(
        "ana@example.com",
        [this](bool force) -> bfx_core::Result<std::string> {
          // The two token texts differ so that the Authorization header of a logged request shows
          // whether it was sent before or after a forced refresh.
          if (force) ++forced;
          return std::string(force ? "fresh" : "cached");
        },
        endpoints, std::chrono::milliseconds(1000), (*settings)["caFile"],
        [this](std::chrono::milliseconds wait) { waits.push_back(wait); });
  }
  void script(const Json& entry) { (void)google.control("POST", "/script", entry); }
};

using Waits = std::vector<std::chrono::milliseconds>;
// Five waits lie between six tries, doubling from the base of 1000 ms that make() passes in.
const Waits kAllWaits = {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                         std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
                         std::chrono::milliseconds(16000)};

TEST(DriveApi, RetriesWaitTwiceAsLongEachTime) {
  struct Case {
    std::string name;
    Json script;
    Waits waits;
    std::optional<ErrorKind> error;  // none: the call answers 200
    std::string text;
  };
  // Five failures leave the sixth try to succeed, while six use up every try, so the same waits
  // end once in a 200 and once in an error. The oversized text is one byte more than 10 MiB: its
  // 200 counts as a failed try, and the second try gets an ordinary answer. The 404 and the 403
  // end at the first answer, with no wait.
  const std::vector<Case> cases = {
      {"five busy", {{"status", 500}, {"count", 5}}, kAllWaits, std::nullopt, ""},
      {"six busy", {{"status", 503}, {"count", 6}}, kAllWaits, ErrorKind::Offline, "Google Drive is busy: HTTP 503"},
      {"six lost",
       {{"status", 0}, {"count", 6}, {"drop", true}},
       kAllWaits,
       ErrorKind::Offline,
       "Could not reach Google Drive: "},
      {"too big, once",
       {{"status", 200}, {"count", 1}, {"text", std::string(10 * 1024 * 1024 + 1, 'x')}},
       {std::chrono::milliseconds(1000)},
       std::nullopt,
       ""},
      {"not found at once", {{"status", 404}, {"count", 1}}, {}, ErrorKind::Other, "Google Drive refused: HTTP 404"},
      {"a 403 other than scope",
       {{"status", 403}, {"count", 1}, {"body", {{"error", {{"message", "rate"}}}}}},
       {},
       ErrorKind::Other,
       "Google Drive refused: rate"},
  };
  for (const auto& c : cases) {
    Bench b;
    if (!b.google.ready()) GTEST_SKIP() << "no fake Google";
    // The row is const and names no request, so a copy gets the match that ties it to the about
    // call below.
    Json entry = c.script;
    entry["match"] = "GET /drive/v3/about";
    b.script(entry);
    const api::Api drive = b.make();
    auto reply = drive.patiently("GET", drive.endpoints().base + "/about?fields=user(emailAddress)");
    EXPECT_EQ(b.waits, c.waits) << c.name;
    if (!c.error) {
      ASSERT_TRUE(reply) << c.name << reply.error().text();
      EXPECT_EQ(reply->status, 200) << c.name;
      continue;
    }
    // A refusal that Google did answer can arrive as a Reply, which error() turns into an error,
    // while a lost exchange has no Reply and fails the Result itself. Both are brought to one
    // error here.
    const auto error = reply ? reply->error() : reply.error();
    EXPECT_EQ(error.kind(), *c.error) << c.name;
    // Only the start is compared, because the text for a lost exchange goes on after the colon.
    EXPECT_TRUE(error.text().starts_with(c.text)) << c.name << ": " << error.text();
  }
}

TEST(DriveApi, AnUnauthorisedAnswerRefreshesOnce) {
  Bench b;
  if (!b.google.ready()) GTEST_SKIP() << "no fake Google";
  // Two 401 answers cover the first request and its repeat. The call must then give up: a third
  // try would be answered normally and the failure expected below would not come.
  b.script({{"match", "GET /drive/v3/about"}, {"status", 401}, {"count", 2}});
  const api::Api drive = b.make();
  auto first = drive.email_address();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "Google Drive refused: HTTP 401");
  EXPECT_EQ(b.forced, 1);
  // One 401 only: the repeat with the fresh token answers.
  b.script({{"match", "GET /drive/v3/about"}, {"status", 401}, {"count", 1}});
  auto second = drive.email_address();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "ana@example.com");
  // The count runs over both calls, so this is one forced refresh for each of them, not two for
  // the second.
  EXPECT_EQ(b.forced, 2);
  const auto abouts = b.google.requests("GET", "/drive/v3/about");
  // Each call sent two requests, one with the cached token and one with the fresh one. Indexes 0
  // and 1 belong to the first call, 2 and 3 to the second.
  ASSERT_EQ(abouts.size(), 4u);
  EXPECT_EQ(abouts[0]["headers"]["authorization"], "Bearer cached");
  EXPECT_EQ(abouts[1]["headers"]["authorization"], "Bearer fresh");
  EXPECT_EQ(abouts[3]["headers"]["authorization"], "Bearer fresh");
}

TEST(DriveApi, FolderReads) {
  Bench b;
  if (!b.google.ready()) GTEST_SKIP() << "no fake Google";
  // The ids come back in the order of the items sent, which is what ids[0] to ids[3] below rely
  // on.
  const Json ids = b.google.control("POST", "/items",
                                    Json::array({{{"name", "mine"}},
                                                 {{"name", "viewer"}, {"_canAdd", false}},
                                                 {{"name", "gone"}, {"trashed", true}},
                                                 {{"name", "a file"}, {"mimeType", "image/jpeg"}}}));
  const api::Api drive = b.make();
  auto mine = drive.writable_folder(ids[0]);
  // There are two layers to check: the outer result says the question was answered, the inner one
  // that a usable folder is there.
  ASSERT_TRUE(mine && *mine);
  EXPECT_TRUE((*mine)->can_add);
  auto viewer = drive.writable_folder(ids[1]);
  // A folder that can only be viewed is still returned. The caller has to look at can_add before
  // putting anything into it.
  ASSERT_TRUE(viewer && *viewer);
  EXPECT_FALSE((*viewer)->can_add);
  // A trashed folder, an item that is not a folder and an unknown id all give a successful but
  // empty answer, so "not there" can be told from "could not ask".
  for (const std::string& id : {ids[2].get<std::string>(), ids[3].get<std::string>(), std::string("missing")}) {
    auto none = drive.writable_folder(id);
    ASSERT_TRUE(none) << id;
    EXPECT_FALSE(*none) << id;
  }
  EXPECT_TRUE(*drive.folder_exists(ids[0]));
  EXPECT_FALSE(*drive.folder_exists(ids[2]));
  EXPECT_FALSE(*drive.folder_exists("missing"));
  auto got = drive.get(ids[0]);
  ASSERT_TRUE(got && *got);
  // The item was created without parents, and it reads back as lying in "root".
  EXPECT_EQ((*got)->parents, std::vector<std::string>{"root"});
  EXPECT_FALSE(*drive.get(ids[2]));
  // A listing of more than one page, and a name with an apostrophe.
  Json many = Json::array();
  for (int i = 0; i < 450; ++i) many.push_back({{"name", "O'Brien " + std::to_string(i)}, {"parents", {ids[0]}}});
  (void)b.google.control("POST", "/items", many);
  auto all = drive.children(ids[0], false, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 450u);
  // The question mark keeps the count to listings, since a read by id has the id after "files/".
  // Three requests for 450 items fit a page of 150 to 224. The count is taken before the next
  // children() call, which would add to it.
  EXPECT_EQ(b.google.requests("GET", "/drive/v3/files?").size(), 3u);
  // The name holds an apostrophe, which has to be escaped inside the query, and "O'Brien 70" to
  // "O'Brien 79" also begin with this text. A single hit shows that the whole name is matched.
  auto one = drive.children(ids[0], true, std::string("O'Brien 7"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().name, "O'Brien 7");
}

}  // namespace drive_api_test

namespace drive_api_test {

namespace drive = brimcott_framesift_lib::drive;

// Gives the client one connected account. Saving reports success and keeps nothing, so each new
// client starts with the account again, whatever an earlier one did to it.
class OneAccount final : public drive::AccountStore {
 public:
  drive::Accounts load() override { return {"ana@example.com", {{"ana@example.com", "refresh-first"}}}; }
  bfx_core::Status save(const drive::Accounts&) override { return {}; }
};

// Access tokens are reused until a minute before they end, on the client's
// clock; a lifetime beyond a day is held for a day (it would overflow it).
TEST(DriveTokensCache, ReusedUntilAMinuteBeforeTheEnd) {
  FakeGoogle google;
  if (!google.ready()) GTEST_SKIP() << "no fake Google";
  struct Case {
    std::uint64_t lifetime;
    std::int64_t reused_until;  // seconds after the refresh; -1: never reused
  };
  // The last second of reuse is the lifetime less 61: 3600 gives 3539 and 61 gives 0. With 59 or
  // 60 no time is left once the minute is taken off. The largest 64-bit value is cut to 86400
  // seconds, which gives 86339.
  const std::vector<Case> cases = {{3600, 3539}, {59, -1}, {60, -1}, {61, 0}, {18446744073709551615ull, 86339}};
  for (const auto& c : cases) {
    auto settings = bfx_core::json::parse(slurp(google.settings()));
    auto config = drive::config_with(*settings);
    ASSERT_TRUE(config);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto start = now;
    // The client reads its time through a reference to now, so assigning to now moves its clock
    // without any sleeping. now has to outlive the client.
    drive::DriveClient client(std::move(*config), std::make_unique<OneAccount>(), [&] { return now; });
    // Counts since the log was last cleared. The fake serves all the cases, so without the
    // clearing below the refreshes of earlier rows would be counted too.
    auto refreshes = [&] { return google.requests("POST", "/token").size(); };
    (void)google.control("POST", "/clear-log");
    (void)google.control("POST", "/script",
                         Json{{"match", "POST /token"},
                              {"status", 200},
                              {"count", 1},
                              {"body", {{"access_token", "t"}, {"expires_in", c.lifetime}}}});
    ASSERT_TRUE(client.access_token_for("ana@example.com", false));
    ASSERT_EQ(refreshes(), 1u);
    // Rows with -1 skip this block. For them the second question below comes at start + 0, the
    // very moment of the refresh, and must still fetch a new token.
    if (c.reused_until >= 0) {
      now = start + std::chrono::seconds(c.reused_until);
      EXPECT_EQ(*client.access_token_for("ana@example.com", false), "t") << c.lifetime;
      EXPECT_EQ(refreshes(), 1u) << c.lifetime;
    }
    // One second past the last reuse. The scripted "t" was good for one answer, so any other token
    // shows that a new request was made, and the count confirms it.
    now = start + std::chrono::seconds(c.reused_until + 1);
    auto later = client.access_token_for("ana@example.com", false);
    ASSERT_TRUE(later);
    EXPECT_NE(*later, "t") << c.lifetime;
    EXPECT_EQ(refreshes(), 2u) << c.lifetime;
    // A forced refresh never takes the cache.
    ASSERT_TRUE(client.access_token_for("ana@example.com", true));
    EXPECT_EQ(refreshes(), 3u);
  }
}

TEST(DriveTokensCache, AnEndedClientForgetsTheAccountAndAnOutageKeepsIt) {
  FakeGoogle google;
  if (!google.ready()) GTEST_SKIP() << "no fake Google";
  struct Case {
    Json script;
    ErrorKind kind;
    bool kept;
  };
  // What ends the connection gives InvalidInput and drops the account: an unknown client, an ended
  // grant, or a granted scope without Drive even though the status is 200. A busy or unreachable
  // server gives Offline and says nothing about the grant, so the account stays.
  const std::vector<Case> cases = {
      {{{"status", 401}, {"body", {{"error", "invalid_client"}}}}, ErrorKind::InvalidInput, false},
      {{{"status", 400}, {"body", {{"error", "invalid_grant"}}}}, ErrorKind::InvalidInput, false},
      {{{"status", 200}, {"body", {{"access_token", "t"}, {"scope", "openid email"}}}}, ErrorKind::InvalidInput, false},
      {{{"status", 503}, {"body", {{"error", "busy"}}}}, ErrorKind::Offline, true},
      {{{"status", 0}, {"drop", true}}, ErrorKind::Offline, true},
  };
  for (const auto& c : cases) {
    auto config = drive::config_with(*bfx_core::json::parse(slurp(google.settings())));
    // Each row needs its own client, because a row that forgets the account would leave nothing
    // for the next one to ask about.
    drive::DriveClient client(std::move(*config), std::make_unique<OneAccount>());
    Json entry = c.script;
    entry["match"] = "POST /token";
    // One scripted answer has to settle the outcome. A second request would get the fake's
    // ordinary token and the expected failure would not happen.
    entry["count"] = 1;
    (void)google.control("POST", "/script", entry);
    auto token = client.access_token_for("ana@example.com", false);
    ASSERT_FALSE(token) << c.script.dump();
    EXPECT_EQ(token.error().kind(), c.kind) << c.script.dump();
    EXPECT_EQ(client.has_account("ana@example.com"), c.kept) << c.script.dump();
  }
}

}  // namespace drive_api_test

namespace drive_api_test {

namespace oauth = brimcott_framesift_lib::drive::oauth;

// The loopback wait in process: the picked ids of a folder-picking redirect,
// a cancel while idle, a long request line judged on what was read.
TEST(DriveListener, PickedIdsCancelAndLongRequests) {
  auto listener = oauth::Listener::bind();
  ASSERT_TRUE(listener);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Starts as a failure, so a receive() that never stored its result cannot pass for a success.
  bfx_core::Result<oauth::Redirect> got = bfx_core::fail(bfx_core::CoreError::other("not run"));
  // receive() blocks until a redirect arrives, so it runs on its own thread while this one plays
  // the browser. got is written there and may be read here only after the join.
  std::thread wait([&] { got = oauth::receive(*listener, "st", cancel, deadline, {"Picked", "Done"}); });
  const std::string long_line =
      bfx_test::fake_google::plain_http(listener->port(), "GET", "/?" + std::string(20000, 'x'));
  // EXPECT and not ASSERT until the join: an early return would destroy a thread that is still
  // joinable, which ends the process. The 404 does not end the wait, as the next request is still
  // served.
  EXPECT_TRUE(long_line.starts_with("HTTP/1.1 404 Not Found\r\n"));
  // The state must be the "st" that receive() was given. Of the list, " abc " is trimmed, the
  // empty entry is skipped and "a b" is dropped for its inner space, which leaves abc, a-b and
  // x_y.
  const std::string page = bfx_test::fake_google::plain_http(
      listener->port(), "GET", "/?state=st&code=c&picked_file_ids=%20abc%20,a-b,,a%20b,x_y");
  wait.join();
  EXPECT_NE(page.find("<h1>Picked</h1><p>Done</p>"), std::string::npos);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "c");
  EXPECT_EQ(got->picked, (std::vector<std::string>{"abc", "a-b", "x_y"}));

  // The same listener is used for a second wait, this time with nobody connecting.
  std::thread idle([&] { got = oauth::receive(*listener, "st", cancel, deadline, {"t", "m"}); });
  // Gives the thread time to settle into its wait, so that the cancel reaches an idle receive()
  // and not one that has yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  cancel->store(true);
  idle.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));  // well before the deadline
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
}

}  // namespace drive_api_test
