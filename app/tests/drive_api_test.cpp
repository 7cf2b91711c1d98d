// The Drive request layer in process against the fake Google: the waits
// between tries, lost exchanges, the body cap, and the folder reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/drive/api.hpp"
#include "app/tests/fake_google.hpp"

namespace drive_api_test {

namespace api = brimcott_framesift_lib::drive::api;
using bfx_core::ErrorKind;
using bfx_core::json::Json;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::slurp;

struct Bench {
  FakeGoogle google;
  std::vector<std::chrono::milliseconds> waits;
  int forced = 0;

  api::Api make() {
    auto settings = bfx_core::json::parse(slurp(google.settings()));
    api::Endpoints endpoints{(*settings)["base"], (*settings)["upload"]};
    return api::Api(
        "ana@example.com",
        [this](bool force) -> bfx_core::Result<std::string> {
          if (force) ++forced;
          return std::string(force ? "fresh" : "cached");
        },
        endpoints, std::chrono::milliseconds(1000), (*settings)["caFile"],
        [this](std::chrono::milliseconds wait) { waits.push_back(wait); });
  }
  void script(const Json& entry) { (void)google.control("POST", "/script", entry); }
};

using Waits = std::vector<std::chrono::milliseconds>;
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
    const auto error = reply ? reply->error() : reply.error();
    EXPECT_EQ(error.kind(), *c.error) << c.name;
    EXPECT_TRUE(error.text().starts_with(c.text)) << c.name << ": " << error.text();
  }
}

TEST(DriveApi, AnUnauthorisedAnswerRefreshesOnce) {
  Bench b;
  if (!b.google.ready()) GTEST_SKIP() << "no fake Google";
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
  EXPECT_EQ(b.forced, 2);
  const auto abouts = b.google.requests("GET", "/drive/v3/about");
  ASSERT_EQ(abouts.size(), 4u);
  EXPECT_EQ(abouts[0]["headers"]["authorization"], "Bearer cached");
  EXPECT_EQ(abouts[1]["headers"]["authorization"], "Bearer fresh");
  EXPECT_EQ(abouts[3]["headers"]["authorization"], "Bearer fresh");
}

TEST(DriveApi, FolderReads) {
  Bench b;
  if (!b.google.ready()) GTEST_SKIP() << "no fake Google";
  const Json ids = b.google.control("POST", "/seed",
                                    Json::array({{{"name", "mine"}},
                                                 {{"name", "viewer"}, {"_canAdd", false}},
                                                 {{"name", "gone"}, {"trashed", true}},
                                                 {{"name", "a file"}, {"mimeType", "image/jpeg"}}}));
  const api::Api drive = b.make();
  auto mine = drive.writable_folder(ids[0]);
  ASSERT_TRUE(mine && *mine);
  EXPECT_TRUE((*mine)->can_add);
  auto viewer = drive.writable_folder(ids[1]);
  ASSERT_TRUE(viewer && *viewer);
  EXPECT_FALSE((*viewer)->can_add);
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
  EXPECT_EQ((*got)->parents, std::vector<std::string>{"root"});
  EXPECT_FALSE(*drive.get(ids[2]));
  // A listing of more than one page, and a name with an apostrophe.
  Json many = Json::array();
  for (int i = 0; i < 450; ++i) many.push_back({{"name", "O'Brien " + std::to_string(i)}, {"parents", {ids[0]}}});
  (void)b.google.control("POST", "/seed", many);
  auto all = drive.children(ids[0], false, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 450u);
  EXPECT_EQ(b.google.requests("GET", "/drive/v3/files?").size(), 3u);
  auto one = drive.children(ids[0], true, std::string("O'Brien 7"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().name, "O'Brien 7");
}

}  // namespace drive_api_test
