// The resumable upload in process against the fake Google (chunk sizes,
// pauses, probes and sessions as Drive sees them), and the upload manifest
// as it is kept on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/drive/api.hpp"
#include "app/drive/http.hpp"
#include "app/drive/manifest.hpp"
#include "app/tests/fake_google.hpp"
#include "core/i18n.hpp"
#include "core/tests/temp_dir.hpp"

namespace drive_transfer_test {

namespace fs = std::filesystem;
namespace api = brimcott_framesift_lib::drive::api;
namespace uploads = brimcott_framesift_lib::drive::uploads;
using bfx_core::ErrorKind;
using bfx_core::json::Json;
using bfx_test::TempDir;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::slurp;

constexpr std::uint64_t kMiB = 1'048'576;

struct Rig {
  FakeGoogle google;
  TempDir dir{"bfx-transfer"};
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> sessions;
  std::vector<std::uint64_t> progress;
  std::atomic<bool> cancel{false};
  Json settings;

  Rig() { settings = *bfx_core::json::parse(slurp(google.settings())); }

  api::Api make() {
    api::Endpoints endpoints{settings["base"], settings["upload"]};
    return api::Api(
        "ana@example.com", [](bool) -> bfx_core::Result<std::string> { return std::string("token"); }, endpoints,
        std::chrono::milliseconds(1000), settings["caFile"],
        [this](std::chrono::milliseconds wait) { waits.push_back(wait); });
  }
  fs::path file(std::uint64_t size) {
    const fs::path path = dir.path() / ("f" + std::to_string(size) + ".bin");
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 8);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  bfx_core::Result<std::string> upload(const fs::path& path, const std::optional<std::string>& session = {}) {
    return make().upload(
        path, path.filename().string(), "root", session, [this](const std::string& s) { sessions.push_back(s); },
        cancel, [this](std::uint64_t bytes) { progress.push_back(bytes); });
  }
  // The content-range of every chunk and probe sent, in order.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& put : google.requests("PUT", "/upload/")) out.push_back(put["headers"]["content-range"]);
    return out;
  }
  void script(const Json& entry) { (void)google.control("POST", "/script", entry); }
};

std::string range(std::uint64_t first, std::uint64_t length, std::uint64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(total);
}

#define REQUIRE_FAKE(rig) \
  if (!(rig).google.ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google"

TEST(DriveTransfer, ChunksFollowTheRateAndDriveGetsEveryByte) {
  struct Case {
    std::uint64_t size;
    std::vector<std::string> ranges;
  };
  const std::uint64_t twenty = 20 * kMiB;
  const std::vector<Case> cases = {
      {0, {"bytes */0"}},
      {kMiB, {range(0, kMiB, kMiB)}},
      // A fast link doubles each time, then sends the rest.
      {twenty,
       {range(0, kMiB, twenty), range(kMiB, 2 * kMiB, twenty), range(3 * kMiB, 4 * kMiB, twenty),
        range(7 * kMiB, 8 * kMiB, twenty), range(15 * kMiB, 5 * kMiB, twenty)}},
  };
  for (const auto& c : cases) {
    Rig rig;
    REQUIRE_FAKE(rig);
    const fs::path path = rig.file(c.size);
    auto id = rig.upload(path);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(rig.ranges(), c.ranges) << c.size;
    const auto opened = rig.google.requests("POST", "/upload/drive/v3/files");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["path"], "/upload/drive/v3/files?uploadType=resumable&fields=id");
    EXPECT_EQ(opened[0]["headers"]["x-upload-content-length"], std::to_string(c.size));
    EXPECT_EQ(opened[0]["body"], R"({"name":")" + path.filename().string() + R"(","parents":["root"]})");
    ASSERT_EQ(rig.sessions.size(), 1u);
    EXPECT_TRUE(rig.waits.empty());
    ASSERT_FALSE(rig.progress.empty());
    EXPECT_EQ(rig.progress.back(), c.size);
    if (c.size == 0) {
      EXPECT_EQ(rig.progress, std::vector<std::uint64_t>{0});
    }
    for (const auto& f : rig.google.files()) {
      if (f["id"] == *id) {
        EXPECT_EQ(f["size"], std::to_string(c.size));
      }
    }
  }
}

TEST(DriveTransfer, FailuresHalveTheChunkAndAskDriveHowFarItGot) {
  Rig rig;
  REQUIRE_FAKE(rig);
  const std::uint64_t twenty = 20 * kMiB;
  const fs::path path = rig.file(twenty);
  rig.script({{"match", "PUT /upload/"}, {"skip", 1}, {"count", 1}, {"status", 503}});
  auto id = rig.upload(path);
  ASSERT_TRUE(id) << id.error().to_string();
  const auto ranges = rig.ranges();
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_EQ(ranges[0], range(0, kMiB, twenty));
  EXPECT_EQ(ranges[1], range(kMiB, 2 * kMiB, twenty));  // refused
  EXPECT_EQ(ranges[2], "bytes */20971520");             // the probe after the wait
  for (std::size_t i = 3; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i], range(kMiB * (i - 2), kMiB, twenty)) << i;  // never above half again
  }
  EXPECT_EQ(rig.waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});

  // A 308 without Range: Drive took nothing, a failure: after the pause and
  // the probe it starts again at 0 with half.
  Rig again;
  const fs::path two = again.file(2 * kMiB);
  again.script({{"match", "PUT /upload/"}, {"count", 1}, {"status", 308}});
  ASSERT_TRUE(again.upload(two));
  const auto restarted = again.ranges();
  ASSERT_GE(restarted.size(), 3u);
  EXPECT_EQ(restarted[1], "bytes */2097152");
  EXPECT_EQ(restarted[2], range(0, kMiB / 2, 2 * kMiB));
  EXPECT_EQ(again.waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});

  // Six transient failures in a row: five pauses, then the sixth's error.
  Rig busy;
  busy.script({{"match", "PUT /upload/"}, {"count", 11}, {"status", 503}});
  auto failed = busy.upload(busy.file(1000));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Offline);
  EXPECT_EQ(busy.waits.size(), 5u);
  EXPECT_EQ(busy.waits.back(), std::chrono::milliseconds(16000));

  // A refusal ends at once.
  Rig refused;
  refused.script({{"match", "PUT /upload/"}, {"count", 1}, {"status", 400}});
  auto no = refused.upload(refused.file(1000));
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().text(), "Google Drive refused: HTTP 400");
  EXPECT_TRUE(refused.waits.empty());

  // Drive forgetting the session a third time in one call ends it.
  Rig forgetful;
  forgetful.script({{"match", "PUT /upload/"}, {"count", 3}, {"status", 404}});
  auto lost = forgetful.upload(forgetful.file(1000));
  ASSERT_FALSE(lost);
  EXPECT_EQ(forgetful.sessions.size(), 3u);
}

// A Drive that answers 308 and keeps nothing ends the try after the sixth
// such answer in a row, as after any other failures; a Range that claims
// more than was sent counts only what was sent; and once Drive holds every
// byte, the status probe asks it to finish.
TEST(DriveTransfer, WhatDriveSaysItHoldsIsCheckedAgainstWhatWasSent) {
  {
    Rig rig;
    REQUIRE_FAKE(rig);
    rig.script({{"match", "PUT /upload/"}, {"count", 1000}, {"status", 308}});
    auto failed = rig.upload(rig.file(1000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Offline);
    EXPECT_EQ(failed.error().text(), "Google Drive kept none of what was sent.");
    EXPECT_EQ(rig.waits.size(), 5u);
    EXPECT_EQ(rig.ranges().size(), 11u);  // six chunks, a probe after each of the first five
  }
  struct Case {
    std::uint64_t size;
    std::string claimed;  // the Range of the answer to the second chunk
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases = {
      // More than the file: Drive got the two chunks, so the rest follows.
      {4 * kMiB,
       "bytes=0-41943039",
       {range(0, kMiB, 4 * kMiB), range(kMiB, 2 * kMiB, 4 * kMiB), range(3 * kMiB, kMiB, 4 * kMiB)}},
      // Every byte, without finishing: the probe ends it.
      {3 * kMiB, "bytes=0-3145727", {range(0, kMiB, 3 * kMiB), range(kMiB, 2 * kMiB, 3 * kMiB), "bytes */3145728"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claimed);
    Rig rig;
    rig.script({{"match", "PUT /upload/"},
                {"skip", 1},
                {"count", 1},
                {"store", true},
                {"status", 308},
                {"headers", Json::array({Json::array({"range", c.claimed})})}});
    auto id = rig.upload(rig.file(c.size));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(rig.ranges(), c.ranges);
    EXPECT_TRUE(rig.waits.empty());
    for (const auto& f : rig.google.files()) {
      if (f["id"] == *id) {
        EXPECT_EQ(f["size"], std::to_string(c.size));
      }
    }
  }
}

// A 308 that keeps less than a quarter of the chunk is a failure as one that
// keeps nothing: a Drive keeping one byte more each time ends the try after
// the sixth such answer in a row, not after gigabytes sent for a byte each.
TEST(DriveTransfer, ADriveKeepingTooLittleEndsTheTry) {
  struct Case {
    std::uint64_t keep;  // the bytes Drive keeps of each scripted chunk
    unsigned count;      // how many PUTs are answered so
    std::size_t waits;   // the pauses the call makes
    bool finished;
  };
  const Case cases[] = {
      {1, 1000, 5, false},         // a byte a time: six failures in a row
      {kMiB / 4 - 1, 1, 1, true},  // just under a quarter of the first chunk: one failure
      {kMiB / 4, 1, 0, true},      // a quarter: progress, no failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Rig rig;
    REQUIRE_FAKE(rig);
    rig.script({{"match", "PUT /upload/"}, {"count", c.count}, {"keep", c.keep}, {"status", 308}});
    auto id = rig.upload(rig.file(2 * kMiB));
    EXPECT_EQ(rig.waits.size(), c.waits);
    if (c.finished) {
      ASSERT_TRUE(id) << id.error().to_string();
      continue;
    }
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::Offline);
    EXPECT_EQ(id.error().text(), "Google Drive kept too little of what was sent.");
    const auto ranges = rig.ranges();
    EXPECT_EQ(ranges.size(), 11u);  // six chunks, a probe after each of the first five
    EXPECT_EQ(ranges.at(0), range(0, kMiB, 2 * kMiB));
    EXPECT_EQ(ranges.at(1), "bytes */2097152");
    EXPECT_EQ(ranges.at(2), range(1, kMiB / 2, 2 * kMiB));  // from the byte it kept, halved
    EXPECT_EQ(rig.progress.back(), 6u);
  }
}

TEST(DriveTransfer, AStoredSessionGoesOnWhereDriveStopped) {
  Rig rig;
  REQUIRE_FAKE(rig);
  const std::uint64_t total = kMiB;
  const fs::path path = rig.file(total);
  // Open a session and stop before the first chunk.
  auto stopped = rig.make().upload(path, "f.bin", "root", std::nullopt,
                                   [&](const std::string& s) {
                                     rig.sessions.push_back(s);
                                     rig.cancel = true;
                                   },
                                   rig.cancel, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
  ASSERT_EQ(rig.sessions.size(), 1u);
  const std::string session = rig.sessions[0];
  // Half of it reaches Drive by another road.
  namespace http = brimcott_framesift_lib::drive::http;
  http::Request half;
  half.method = "PUT";
  half.url = session;
  half.ca_file = rig.settings["caFile"];
  half.headers = {{"content-range", range(0, 524'288, total)}};
  half.body = slurp(path).substr(0, 524'288);
  ASSERT_EQ(http::exchange(half)->status, 308);
  (void)rig.google.control("POST", "/clear-log");

  rig.cancel = false;
  rig.sessions.clear();
  auto id = rig.upload(path, session);
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(rig.ranges(), (std::vector<std::string>{"bytes */1048576", range(524'288, 524'288, total)}));
  EXPECT_TRUE(rig.sessions.empty());
  EXPECT_TRUE(rig.google.requests("POST", "/upload/").empty());
  EXPECT_EQ(rig.progress.front(), 524'288u);

  // A stored address elsewhere would get the token: never contacted, a new session opens.
  (void)rig.google.control("POST", "/clear-log");
  auto fresh = rig.upload(path, "https://elsewhere.example/upload?upload_id=1");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(rig.google.requests("POST", "/upload/").size(), 1u);
  EXPECT_EQ(rig.ranges(), std::vector<std::string>{range(0, total, total)});

  // A session address replied on another origin is no address at all.
  (void)rig.google.control("POST", "/set", Json{{"uploadLocation", "https://localhost:9/upload?upload_id=x"}});
  auto foreign = rig.upload(path);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), "Google Drive gave no upload address");
}

uploads::Manifest sample(const std::string& id) {
  uploads::Manifest m;
  m.id = id;
  m.project_id = 7;
  m.account = "ana@example.com";
  m.folder_name = "Wedding";
  m.export_name = "Wedding";
  m.created_at = 1700000000000;
  m.files = {{"a/b.jpg", 10, true, std::nullopt, std::string("x1")},
             {"c.jpg", 20, false, std::string("https://s/1"), std::nullopt},
             {"d.jpg", 30, true, std::nullopt, std::nullopt}};
  m.subfolders = {{"a", "F1"}};
  m.made_folders = {"F1"};
  return m;
}

TEST(DriveManifest, KeptAsTwoSpacedJsonAndReadStrictly) {
  TempDir dir;
  const fs::path folder = dir.path() / "0123abcd";
  fs::create_directories(folder);
  uploads::Manifest m = sample("0123abcd");
  ASSERT_TRUE(uploads::write_manifest(folder, m));
  const std::string text = slurp(folder / "upload.json");
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"0123abcd\",\n  \"projectId\": 7,\n  \"account\""));
  EXPECT_FALSE(text.ends_with("\n"));
  std::vector<std::string> keys;
  const Json parsed = Json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "projectId", "account", "folderName", "export", "createdAt", "withheld",
                                      "folder", "picked", "subfolders", "madeFolders", "files", "shared"}));
  auto back = uploads::read_manifest(folder);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->progress(), (brimcott_framesift_lib::drive::UploadProgress{2, 3, 40, 60, std::nullopt}));
  EXPECT_EQ(uploads::Manifest{}.progress(), (brimcott_framesift_lib::drive::UploadProgress{0, 0, 0, 0, std::nullopt}));

  m.start_over();
  EXPECT_FALSE(m.folder);
  EXPECT_TRUE(m.subfolders.empty());
  EXPECT_EQ(m.made_folders, std::vector<std::string>{"F1"});
  for (const auto& file : m.files) {
    EXPECT_FALSE(file.done);
    EXPECT_FALSE(file.session);
  }
  EXPECT_EQ(m.files[0].file_id, "x1");

  // A rename that fails leaves what stood there and no temporary beside it;
  // a folder that is gone (a discarded upload) is not made again.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "upload.json" / "inside");
  EXPECT_FALSE(uploads::write_manifest(blocked, m));
  EXPECT_TRUE(fs::is_directory(blocked / "upload.json" / "inside"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(blocked)) entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"upload.json"});
  EXPECT_FALSE(uploads::write_manifest(dir.path() / "discarded", m));
  EXPECT_FALSE(fs::exists(dir.path() / "discarded"));
}

TEST(DriveManifest, AManifestThatDoesNotReadNamesTheField) {
  uploads::Manifest m = sample("0123abcd");
  m.folder = api::Folder{"F0", "https://drive/F0"};
  const Json good = m.to_json();
  EXPECT_EQ(good["folder"], (Json{{"id", "F0"}, {"link", "https://drive/F0"}}));
  EXPECT_EQ(good["subfolders"], Json::parse(R"([["a","F1"]])"));
  struct Case {
    const char* key;
    Json value;
    std::string why;
  };
  const Case cases[] = {
      {"folder", Json{{"id", 1}, {"link", "l"}}, "invalid type: integer `1`, expected a string for `id` for `folder`"},
      {"folder", Json{{"id", "F0"}}, "missing field `link` for `folder`"},
      {"subfolders", "a", "invalid type: string \"a\", expected a sequence for `subfolders`"},
      {"subfolders", Json::parse(R"([["a"]])"),
       "invalid type: sequence, expected a tuple of 2 strings for `subfolders`"},
      {"files", nullptr, "invalid type: null, expected a sequence for `files`"},
  };
  for (const Case& c : cases) {
    Json bad = good;
    bad[c.key] = c.value;
    auto read = uploads::Manifest::from_json(bad);
    ASSERT_FALSE(read) << c.why;
    EXPECT_EQ(read.error(), c.why);
  }
  Json without = good;
  without.erase("subfolders");
  EXPECT_EQ(uploads::Manifest::from_json(without).error(), "missing field `subfolders`");
  without = good;
  without["folder"] = nullptr;
  without.erase("picked");
  auto lenient = uploads::Manifest::from_json(without);
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_FALSE(lenient->folder);
  EXPECT_FALSE(lenient->picked);
}

TEST(DriveManifest, AManifestNamingAnythingOutsideItsFolderIsUnreadable) {
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"optional keys absent",
       [](Json& j) {
         j.erase("folder");
         j.erase("picked");
         j.erase("madeFolders");
       },
       true},
      {"a later version's key", [](Json& j) { j["future"] = 1; }, true},
      {"no shared", [](Json& j) { j.erase("shared"); }, false},
      {"no files", [](Json& j) { j.erase("files"); }, false},
      {"a wrong type", [](Json& j) { j["withheld"] = "2"; }, false},
      {"a parent in a path", [](Json& j) { j["files"][0]["path"] = "../x"; }, false},
      {"an absolute path", [](Json& j) { j["files"][0]["path"] = "/etc/passwd"; }, false},
      {"a dot in a path", [](Json& j) { j["files"][0]["path"] = "a/./b.jpg"; }, false},
      {"an empty path", [](Json& j) { j["files"][0]["path"] = ""; }, false},
      {"an id of another folder", [](Json& j) { j["id"] = "other"; }, false},
      {"an export folder with a slash", [](Json& j) { j["export"] = "../../.ssh"; }, false},
      {"an export folder of dots", [](Json& j) { j["export"] = ".."; }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path folder = dir.path() / "abc";
    fs::create_directories(folder);
    Json j = sample("abc").to_json();
    c.edit(j);
    std::ofstream(folder / "upload.json") << j.dump(2);
    auto read = uploads::read_manifest(folder);
    EXPECT_EQ(static_cast<bool>(read), c.reads) << c.name;
    if (c.name == "a later version's key") {
      ASSERT_TRUE(uploads::write_manifest(folder, *read));
      EXPECT_EQ(slurp(folder / "upload.json").find("future"), std::string::npos);
    }
  }
  // Text after the object and a key given twice.
  TempDir dir;
  const fs::path folder = dir.path() / "abc";
  fs::create_directories(folder);
  const std::string good = sample("abc").to_json().dump();
  for (const std::string& bad : {good + " x", "{\"id\":\"abc\"," + good.substr(1)}) {
    std::ofstream(folder / "upload.json") << bad;
    auto read = uploads::read_manifest(folder);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().text().starts_with("serialization error: ")) << read.error().text();
  }
}

TEST(DriveManifest, KeysAndMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/c.jpg", "a/b/c.jpg"},
      {"a//b/c.jpg", "a/b/c.jpg"},
      {"a/./b/c.jpg/", "a/b/c.jpg"},
      {"./c.jpg", "./c.jpg"},
      {"", ""},
      {"a/\xff.jpg", "a/\xef\xbf\xbd.jpg"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(uploads::rel_key(path), key) << path;
  EXPECT_EQ(uploads::other_account("zoe@example.com"),
            "This upload goes to the Google Drive of zoe@example.com. Connect that account to go on, or discard the "
            "upload.");
  bfx_core::i18n::set_current(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(uploads::other_account("zoe@example.com"),
            "Unggahan ini masuk ke Google Drive zoe@example.com. Hubungkan akun itu untuk melanjutkan, atau buang "
            "unggahan ini.");
  bfx_core::i18n::set_current(bfx_core::i18n::Lang::English);
  uploads::UploadView view = uploads::info_of(sample("abc"), uploads::UploadState::Paused);
  EXPECT_EQ(
      uploads::changed_event(view).dump(),
      R"({"type":"changed","upload":{"id":"abc","projectId":7,"folderName":"Wedding","account":"ana@example.com",)"
      R"("createdAt":1700000000000,"state":"paused","progress":{"done":2,"total":3,"bytesDone":40,"bytesTotal":60,)"
      R"("current":null},"error":null,"share":null,"withheld":0,"picked":false}})");
  EXPECT_EQ(uploads::removed_event("abc").dump(), R"({"type":"removed","id":"abc"})");
}

}  // namespace drive_transfer_test
