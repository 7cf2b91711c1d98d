// The update service through bfx-headless against a fake update server on
// 127.0.0.1 (TLS with the test's own authority, app/tests/fake_updates.py),
// with packages signed by a key the test makes, and installs into a copy of
// the program in a program folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/headless_driver.hpp"
#include "app/tests/secret_service.hpp"
#include "app/tests/update_support.hpp"
#include "app/updates/updates.hpp"

namespace updates_headless_test {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::SecretService;
using bfx_test::TempDir;
using bfx_test::updates::Entry;
using bfx_test::updates::FakeUpdates;
using bfx_test::updates::make_archive;
using bfx_test::updates::ProgramCopy;
using bfx_test::updates::Signer;

// The English wording, compared as a whole. The first test also switches the program to Indonesian
// and expects the translated sentence, so a change of this text in the program has to be made in
// both places.
const std::string kUnexpected = "The update server gave an unexpected answer. Please try again later.";
const std::string kNotVerified =
    "The downloaded update could not be verified, so it was not installed. Your current version keeps working.";

// The program's data folder under a test's home. It holds catalog.db, which sql() opens directly,
// and drive-handover.json in the sign-in tests.
fs::path data_dir(const fs::path& home) { return home / ".local" / "share" / "app.brimcott.framesift"; }

// What the updates folder holds: the packages written there.
std::vector<fs::path> package_files(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code passed, a folder that does not exist gives an empty range instead of an
  // exception. Tests that expect no package therefore pass whether the folder is empty or was
  // never made.
  for (const auto& e : fs::directory_iterator(home / ".cache" / "app.brimcott.framesift" / "updates", ec)) {
    out.push_back(e.path());
  }
  return out;
}

// A line of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; 0 when unread.
std::uint64_t status_bytes(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match, so a longer key with the same beginning is not taken. stoull
    // skips the blanks after it and stops before the unit: "VmRSS:    2048 kB" gives 2048, times
    // 1024 is 2097152 bytes.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// Runs SQL on the program's catalog with the SQLite shell (the statement
// goes in on standard input, so its quotes need no escaping).
std::string sql(const fs::path& home, const std::string& statement) {
  // The same file is overwritten by each call, so calls on one home must not overlap.
  const fs::path file = home / "statement.sql";
  bfx_test::updates::write_file(file, statement + ";\n");
  // The shell's error output is joined to its normal output, so a failed statement comes back as
  // text in the result and shows up in the comparison that uses it.
  return bfx_test::fake_google::run("sqlite3 '" + (data_dir(home) / "catalog.db").string() + "' < '" + file.string() +
                                    "' 2>&1");
}

std::string stored_record(const fs::path& home) {
  // The SQLite shell ends its row with a newline. It is cut off so that the record can be compared
  // as text and parsed. Without a row the result is empty.
  std::string out = sql(home, "SELECT value FROM app_settings WHERE key = 'updates'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The JSON goes between single quotes in the SQL, so it must not contain a single quote itself.
// The records used here hold numbers, nulls and version strings. An existing row is replaced, so a
// test can set the state the next start will read.
void store_record(const fs::path& home, const std::string& json) {
  (void)sql(home, "INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES ('updates', '" + json + "', 0)");
}

// `more` is taken by value, so the caller's map is unchanged and can be used for a second start,
// as the install test does.
std::map<std::string, std::string> env_of(const fs::path& settings, std::map<std::string, std::string> more = {}) {
  more["BFX_UPDATE_TEST"] = settings.string();
  return more;
}

// Gives the payloads without their envelope, in the order the driver recorded them. It looks only
// at what has been read from the program so far.
std::vector<Json> events_named(const Headless& app, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : app.events()) {
    if (e["event"] == name) out.push_back(e["payload"]);
  }
  return out;
}

// The last event of update job `job` ("finished" or "failed"), pumping the
// program's output meanwhile.
Json update_end(Headless& app, const Json& job) {
  // There is no time limit in this loop: it ends when the job has told an event other than
  // "progress". Pass the id of a job that was really started, which is why callers first assert
  // that the command answered with a number.
  for (;;) {
    for (const Json& e : events_named(app, "update-progress")) {
      // The id matters because one program runs several jobs in a test. Without it, the end of an
      // earlier download would be taken for the end of the install that follows.
      if (e["jobId"] == job && e["type"] != "progress") return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)app.command("app_info");
  }
}

// The states the update jobs told, in order: each progress's, and the last
// state of a job that finished.
std::vector<Json> update_states(const Headless& app) {
  std::vector<Json> out;
  // Copied, not referenced, because the fields are erased below.
  for (Json e : events_named(app, "update-progress")) {
    if (e["type"] == "progress") {
      out.push_back(e["progress"]);
    } else if (e["type"] == "finished") {
      // A finished event carries the state's fields beside "type" and "jobId". Without those two
      // it has the same shape as a progress entry, so the tests can compare both alike. Failed
      // events add nothing to the list.
      e.erase("type");
      e.erase("jobId");
      out.push_back(e);
    }
  }
  return out;
}

// A release of version `version` holding this very program, so the restarted
// copy runs.
std::string release_archive() {
  // The mode 0755 lets the installed binary be started. release.txt is there so that a test can
  // tell through the "current" link which version it reaches.
  return make_archive({{"bin/bfx-headless", Entry::Kind::File,
                        bfx_test::updates::read_file(bfx_test::built_file("bfx-headless")), 0755},
                       {"share/movra/release.txt", Entry::Kind::File, "0.7.0", 0644}});
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// be written in the test body, before anything needs the server.
#define REQUIRE_SERVER(server) \
  if (!(server).ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake update server"

TEST(UpdatesHeadless, StatusAndCheck) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  Signer signer;
  TempDir home;
  // Without a program path the driver starts the built program, which does not count as an
  // installed copy, so canInstall is false below.
  Headless app(home.path(), env_of(server.settings(signer.public_key())));
  Json expected = Json::parse(
      R"({"enabled":true,"canInstall":false,"currentVersion":"0.6.9","build":"269","server":"","lastCheckedAt":null,"available":null,"installing":false,"download":null})");
  // The address is filled in from the running fake, since it is not known when the expected JSON
  // is written.
  expected["server"] = server.base();
  EXPECT_EQ(app.command("update_status")["ok"], expected);

  // 204 means there is nothing newer. That is a successful check: it sets lastCheckedAt and writes
  // a record whose lastFound is null.
  server.answer(204);
  // Taken before the command, so the time the program notes cannot be earlier than this.
  const auto before = brimcott_framesift_lib::updates::now_ms();
  Json checked = app.command("check_for_updates");
  ASSERT_TRUE(checked.contains("ok")) << checked.dump();
  EXPECT_EQ(checked["ok"]["available"], nullptr);
  EXPECT_GE(checked["ok"]["lastCheckedAt"].get<std::int64_t>(), before);
  auto record = Json::parse(stored_record(home.path()));
  EXPECT_EQ(record, Json({{"lastCheckedAt", checked["ok"]["lastCheckedAt"]}, {"lastFound", nullptr}}));
  const auto request = server.requests("/api/")[0];
  EXPECT_EQ(request["path"],
            "/api/v1/updates/linux/" + brimcott_framesift_lib::updates::machine() + "/0.6.9?bundle=archive");
  EXPECT_EQ(request["accept"], "application/json");
  EXPECT_EQ(request["agent"], "Movra/0.6.9");

  // The publishing time is cut down to its date. A notesEn of blanks counts as no text: the result
  // is expected to hold "Fixes" and not the single space.
  server.answer(200, server.manifest("0.7.0", "sig", {{"pub_date", "2025-03-01T10:00:00+07:00"}, {"notesEn", " "}}));
  checked = app.command("check_for_updates");
  EXPECT_EQ(checked["ok"]["available"],
            Json::parse(R"({"version":"0.7.0","pubDate":"2025-03-01","notesEn":"Fixes","notesId":"Fixes"})"));
  EXPECT_EQ(Json::parse(stored_record(home.path()))["lastFound"], "0.7.0");
  EXPECT_EQ(app.command("update_status")["ok"]["available"]["version"], "0.7.0");

  // No pub_date is given here, and the program is expected to fill in the current day.
  server.answer(200, server.manifest("0.7.1", "sig"));
  checked = app.command("check_for_updates");
  EXPECT_EQ(checked["ok"]["available"]["pubDate"],
            brimcott_framesift_lib::updates::date_of(brimcott_framesift_lib::updates::now_ms()));

  struct Failure {
    const char* name;
    int status;
    Json body;
  };
  // The first case fails by its status. The other two come with 200 and must fail by their
  // content: one has an entry for another platform only, the other is no JSON object.
  const std::vector<Failure> failures{
      {"server error", 500, Json("oops")},
      {"no Linux entry",
       200,
       {{"version", "0.8.0"}, {"platforms", {{"darwin-aarch64-app", {{"url", "https://x"}, {"signature", "s"}}}}}}},
      {"not JSON", 200, Json("not json")},
  };
  // The record left by the last good check, which found 0.7.1. A failed check must leave it byte
  // for byte, because the background loop decides from it whether a check is due.
  const std::string kept = stored_record(home.path());
  for (const auto& f : failures) {
    server.answer(f.status, f.body);
    Json failed = app.command("check_for_updates");
    EXPECT_EQ(failed["error"]["code"], "internal") << f.name;
    EXPECT_EQ(failed["error"]["message"], kUnexpected) << f.name;
    EXPECT_EQ(stored_record(home.path()), kept) << f.name;
  }
  (void)app.command("set_ui_language", {{"language", "id"}});
  // The last answer set was the broken one, so this check fails the same way and only the language
  // of the message differs.
  EXPECT_EQ(app.command("check_for_updates")["error"]["message"],
            "Server pembaruan memberikan jawaban yang tidak terduga. Silakan coba lagi nanti.");
  EXPECT_EQ(app.finish(), 0);

  // A closed port: the server cannot be reached, and the record stays.
  const int port = [] {
    // The address keeps port 0, so bind lets the system choose a free port and getsockname reads
    // which one it was. After the close nothing listens there and a connection is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }();
  // This start uses the home that was switched to Indonesian above, so the language is set back
  // before the English message is compared. The record in it is still the one held in `kept`.
  Headless closed(home.path(), env_of(server.settings(signer.public_key(),
                                                      {{"server", "https://127.0.0.1:" + std::to_string(port)}})));
  (void)closed.command("set_ui_language", {{"language", "en"}});
  Json unreachable = closed.command("check_for_updates");
  EXPECT_EQ(unreachable["error"]["message"],
            "Couldn't reach the update server. Check your internet connection and try again.");
  EXPECT_EQ(stored_record(home.path()), kept);
  EXPECT_EQ(closed.finish(), 0);
}

TEST(UpdatesHeadless, TheLoopChecksWhenTheRecordAllows) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  Signer signer;
  TempDir home;
  server.answer(204);
  // Short enough for several passes of the loop within a test: with a first delay of 100 ms and an
  // interval of 400 ms, passes fall near 100, 500, 900 and 1300 ms.
  const Json quick = {{"firstDelayMs", 100}, {"intervalMs", 400}};
  {
    // No record: a check after the first delay, told through "updates".
    Headless app(home.path(), env_of(server.settings(signer.public_key(), quick)));
    const Json event = app.wait_event("updates");
    EXPECT_EQ(event["payload"]["available"], nullptr);
    EXPECT_FALSE(event["payload"]["lastCheckedAt"].is_null());
    EXPECT_EQ(app.finish(), 0);
  }
  // 3,600,000 ms is one hour, recent enough that the record alone holds back a check unless it
  // names a version other than the running one.
  const std::int64_t hour_ago = brimcott_framesift_lib::updates::now_ms() - 3'600'000;
  struct Case {
    const char* name;
    Json record;
    std::size_t requests;  // in about three intervals
  };
  // The cases differ only in lastFound. Null or the running 0.6.9 means no update was waiting, so
  // nothing is asked. 0.7.0 means one was found, and the restarted program has to ask again to
  // know about it.
  const std::vector<Case> cases{
      {"nothing found an hour ago", {{"lastCheckedAt", hour_ago}, {"lastFound", nullptr}}, 0},
      {"this version found an hour ago", {{"lastCheckedAt", hour_ago}, {"lastFound", "0.6.9"}}, 0},
      {"another version found an hour ago", {{"lastCheckedAt", hour_ago}, {"lastFound", "0.7.0"}}, 1},
  };
  // Each check finds 0.7.0 again, so only the loop's own mark keeps a later
  // pass from asking once more.
  server.answer(200, server.manifest("0.7.0", "sig"));
  for (const auto& c : cases) {
    // Written while no program is running, since each one is finished at the end of its round. The
    // next start then reads exactly this record.
    store_record(home.path(), c.record.dump());
    // The fake's list of requests grows through the whole test, so each case counts from its own
    // starting point.
    const std::size_t before = server.requests("/api/").size();
    Headless app(home.path(), env_of(server.settings(signer.public_key(), quick)));
    // Covers the passes near 100, 500, 900 and 1300 ms. A loop that asked on every pass would send
    // about four requests where the last case allows one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    EXPECT_EQ(server.requests("/api/").size() - before, c.requests) << c.name;
    EXPECT_EQ(app.finish(), 0);
  }

  // autoCheckUpdates off: no request, but a check on request still asks.
  {
    // This run only stores the preference and uses the settings without the short delays. The
    // preference is kept in the home and takes effect in the next start.
    Headless app(home.path(), env_of(server.settings(signer.public_key())));
    Json preferences = app.command("get_preferences")["ok"];
    // The whole object is read, changed in one field and sent back, so the other preferences keep
    // their values.
    preferences["autoCheckUpdates"] = false;
    ASSERT_TRUE(app.command("save_preferences", {{"preferences", preferences}}).contains("ok"));
    EXPECT_EQ(app.finish(), 0);
  }
  (void)sql(home.path(), "DELETE FROM app_settings WHERE key = 'updates'");
  // The record was just deleted, so a check would be due after 100 ms, as in the first block of
  // this test. That no request comes within 900 ms is then due to the preference and not to a
  // recent record.
  const std::size_t before = server.requests("/api/").size();
  Headless app(home.path(), env_of(server.settings(signer.public_key(), quick)));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(server.requests("/api/").size(), before);
  EXPECT_TRUE(app.command("check_for_updates").contains("ok"));
  EXPECT_EQ(server.requests("/api/").size(), before + 1);
  EXPECT_TRUE(events_named(app, "updates").empty()) << "a check on request sends no event";
  EXPECT_EQ(app.finish(), 0);
}

TEST(UpdatesHeadless, DownloadsInstallsAndRestartsIntoTheNewVersion) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  SecretService secrets;
  Signer signer;
  ProgramCopy copy;
  TempDir home;
  const std::string package = release_archive();
  // Sending 256 KiB at a time with 40 ms between makes the download last long enough for reports
  // between the first and the last one, which the size check below relies on.
  server.package(package, {{"chunk", 256 * 1024}, {"delayMs", 40}});
  // The signature is made over both the version and the package, so the version in the manifest
  // has to be the one that was signed.
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)));
  const fs::path drive = home.path() / "drive.json";
  bfx_test::updates::write_file(drive, R"({"clientId":"1-test.apps.example","clientSecret":"s"})");
  const std::string accounts =
      R"({"active":"ana@example.com","list":[{"email":"ana@example.com","refreshToken":"r1"}]})";
  std::map<std::string, std::string> more{{"BFX_DRIVE_TEST", drive.string()}};
  // Without a keyring the download and the install are still tested. The skip comes only near the
  // end, just before the checks that need the stored sign-in.
  if (secrets.ready()) {
    ASSERT_TRUE(secrets.store(accounts)) << "the keyring did not keep the test's item";
    more["DBUS_SESSION_BUS_ADDRESS"] = secrets.address();
  }
  const auto settings = server.settings(signer.public_key());
  // Started from the copy in its own program folder, which is what makes canInstall true.
  Headless app(home.path(), env_of(settings, more), false, copy.running().string());
  EXPECT_EQ(app.command("update_status")["ok"]["canInstall"], true);
  ASSERT_EQ(app.command("check_for_updates")["ok"]["available"]["version"], "0.7.0");

  const auto started = std::chrono::steady_clock::now();
  Json downloaded = app.command("download_update");
  ASSERT_EQ(downloaded["ok"], 1) << downloaded.dump();
  const Json end = update_end(app, 1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(end["type"], "finished") << end.dump();
  auto progress = update_states(app);
  // The first state, the last one and at least one between. This also keeps the subtraction of 2
  // below from wrapping around, since size() is unsigned.
  ASSERT_GE(progress.size(), 3u);
  // The first state is told before the server has given a length, so the total is still null.
  EXPECT_EQ(progress.front(),
            Json::parse(R"({"version":"0.7.0","phase":"downloading","downloaded":0,"total":null,"error":null})"));
  const std::uint64_t size = package.size();
  EXPECT_EQ(
      progress.back(),
      Json({{"version", "0.7.0"}, {"phase", "ready"}, {"downloaded", size}, {"total", size}, {"error", nullptr}}));
  std::uint64_t last = 0;
  // Leaves out the first and the last state, which were compared above. The reports between must
  // grow strictly, so one that repeats the same count fails as well.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["phase"], "downloading");
    EXPECT_EQ(progress[i]["total"], size);
    EXPECT_GT(progress[i]["downloaded"].get<std::uint64_t>(), last);
    last = progress[i]["downloaded"].get<std::uint64_t>();
  }
  // At most one report every 150 ms, besides the first and the last.
  EXPECT_LE(progress.size() - 2, 1 + std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 150);
  EXPECT_EQ(app.command("update_status")["ok"]["download"]["phase"], "ready");
  const auto held = package_files(home.path());
  ASSERT_EQ(held.size(), 1u) << "the verified package waits in its file";
  EXPECT_EQ(bfx_test::updates::read_file(held[0]), package);

  // The held package answers a second download with null: no job is started, no event is sent and
  // the server sees no second request.
  const std::size_t events_before = app.events().size();
  EXPECT_EQ(app.command("download_update")["ok"], nullptr);
  EXPECT_EQ(app.events().size(), events_before) << "the held package is not fetched again";
  EXPECT_EQ(server.requests("/package").size(), 1u);

  Json installed = app.command("install_update");
  // Job numbers count the jobs that were started. The download was 1, and the repeated
  // download_update started none, so the install is 2.
  ASSERT_EQ(installed["ok"], 2) << installed.dump() << app.stderr_text();
  const Json restart = app.wait_desktop(0);
  EXPECT_EQ(restart["desktop"], "restart");
  // The restart goes to program() and not to running(), the file this program was started from,
  // which belongs to the old version.
  EXPECT_EQ(restart["path"], copy.program().string());
  EXPECT_EQ(app.finish(), 0);
  // Collected again from the whole list of events, so it now ends with the install. "restarting"
  // comes from the finished event, which update_states() adds like a progress entry.
  progress = update_states(app);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2]["phase"], "installing");
  EXPECT_EQ(progress.back()["phase"], "restarting");
  EXPECT_EQ(events_named(app, "update-progress").back()["type"], "finished");
  EXPECT_TRUE(package_files(home.path()).empty()) << "the installed package is removed";

  // The link is relative to the program folder. Reading release.txt through it shows that it leads
  // to the unpacked files.
  EXPECT_EQ(fs::read_symlink(copy.root() / "current"), "versions/0.7.0");
  EXPECT_EQ(bfx_test::updates::read_file(copy.root() / "current" / "share" / "movra" / "release.txt"), "0.7.0");
  EXPECT_TRUE(fs::exists(copy.running("0.6.9"))) << "the previous version is kept";
  EXPECT_FALSE(fs::exists(data_dir(home.path()) / "drive-handover.json"));
  if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring or dbus is missing: the sign-in is not checked";
  EXPECT_EQ(secrets.lookup(), accounts);
  // Starts what the restart would start, with the same home and keyring, so the new version must
  // find the sign-in the old one used.
  Headless next(home.path(), env_of(settings, more), false, copy.program().string());
  EXPECT_EQ(next.command("drive_status")["ok"]["accounts"], Json::parse(R"(["ana@example.com"])"));
  EXPECT_EQ(next.finish(), 0);
}

TEST(UpdatesHeadless, RefusesWhatCannotBeInstalled) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  // The program is given only the public key of `signer`. What `other` signs is well formed but
  // made with a key the program does not know.
  Signer signer, other;
  const std::string package = release_archive();
  server.package(package);
  {
    // A build tree sees new versions but does not install them.
    TempDir home;
    Headless app(home.path(), env_of(server.settings(signer.public_key())));
    server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)));
    ASSERT_TRUE(app.command("check_for_updates").contains("ok"));
    for (const char* command : {"download_update", "install_update"}) {
      Json refused = app.command(command);
      EXPECT_EQ(refused["error"]["code"], "invalid_input");
      EXPECT_EQ(refused["error"]["message"],
                "Development builds don't install updates. Install a release build to try updating.");
    }
    EXPECT_EQ(app.finish(), 0);
  }
  ProgramCopy copy;
  TempDir home;
  // One program runs through all the cases, so each failure must also leave it able to check and
  // download again.
  Headless app(home.path(), env_of(server.settings(signer.public_key())), false, copy.running().string());
  EXPECT_EQ(app.command("install_update")["error"]["message"],
            "No update is waiting to be installed. Check for updates first.");

  // A signature is the Base64 of a few text lines: a heading, the signed facts and at the end the
  // Ed25519 signature of the lines before it. no_version is correctly signed with the right key,
  // so it can only be refused because it does not name a version.
  auto signature_of = [&](const std::string& lines) { return brimcott_framesift_lib::updates::base64_encode(lines); };
  const std::string digest = brimcott_framesift_lib::updates::sha256_hex(package);
  const std::string no_version = "movra update signature 1\nsha256 " + digest + "\n";
  // `signature` goes into the manifest, `served` is the body the fake sends, `how` changes the way
  // it is sent, and `message` is the exact text expected in both the event and the status.
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    Json how;
    std::string message;
  };
  // Flips one bit in the middle and keeps the length, so a comparison of sizes would not notice it
  // and the content itself has to be checked.
  const std::string tampered = [&] {
    std::string out = package;
    out[out.size() / 2] ^= 1;
    return out;
  }();
  const std::vector<Case> cases{
      {"tampered byte", signer.sign("0.7.0", package), tampered, Json::object(), kNotVerified},
      {"oversized", signer.sign("0.7.0", package), package + "more", Json::object(), kNotVerified},
      {"another version", signer.sign("0.7.1", package), package, Json::object(), kNotVerified},
      {"no version line", signature_of(no_version + "ed25519 " + signer.sign_text(no_version) + "\n"), package,
       Json::object(), kNotVerified},
      {"bad Base64", "@@@", package, Json::object(), kNotVerified},
      {"another key", other.sign("0.7.0", package), package, Json::object(), kNotVerified},
      {"truncated",
       signer.sign("0.7.0", package),
       package,
       {{"cut", package.size() / 2}},
       "The download was interrupted. Check your internet connection and try again. Your current version keeps "
       "working."},
      // A package announced past the cap is refused before any of it is
      // read, for what it is, not as a lost connection.
      {"announced at 10 GiB",
       signer.sign("0.7.0", package),
       package,
       {{"announce", 10737418240}},
       "The update could not be installed (the package is larger than 1 GiB). Your current version keeps working."},
  };
  for (const auto& c : cases) {
    server.package(c.served, c.how);
    server.answer(200, server.manifest("0.7.0", c.signature));
    ASSERT_TRUE(app.command("check_for_updates").contains("ok")) << c.name;
    Json started = app.command("download_update");
    ASSERT_TRUE(started["ok"].is_number_integer()) << c.name << started.dump();
    // The download job itself fails: the package is verified as part of it, not first at the
    // install.
    const Json failed = update_end(app, started["ok"]);
    EXPECT_EQ(failed["type"], "failed") << c.name;
    EXPECT_EQ(failed["error"], (Json{{"code", "internal"}, {"message", c.message}})) << c.name;
    const Json last = app.command("update_status")["ok"]["download"];
    EXPECT_EQ(last["phase"], "failed") << c.name;
    EXPECT_EQ(last["error"], c.message) << c.name;
    // Nothing may be counted as downloaded, which shows that the refusal came from the announced
    // length of 10 GiB and not after reading up to the limit.
    if (c.how.contains("announce")) {
      EXPECT_EQ(last["downloaded"], 0) << c.name;
    }
    EXPECT_EQ(fs::read_symlink(copy.root() / "current"), "versions/0.6.9") << c.name;
    // A single expected entry, so the order in which the directory is listed does not matter. A
    // partly unpacked version would appear as a second name.
    std::vector<std::string> versions;
    for (const auto& e : fs::directory_iterator(copy.root() / "versions")) versions.push_back(e.path().filename());
    EXPECT_EQ(versions, std::vector<std::string>{"0.6.9"}) << c.name << ": nothing extracted";
    EXPECT_TRUE(package_files(home.path()).empty()) << c.name << ": no package file is left";
  }

  // A signed archive that reaches outside: verified, but not installed.
  const std::string escaping =
      make_archive({{"bin/bfx-headless", Entry::Kind::File, "x", 0755}, {"../x", Entry::Kind::File, "outside", 0644}});
  // The signature is valid, so the download finishes. The path "../x" is found only when the
  // archive is unpacked by the install.
  server.package(escaping);
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", escaping)));
  ASSERT_TRUE(app.command("check_for_updates").contains("ok"));
  Json fetching = app.command("download_update");
  ASSERT_TRUE(fetching["ok"].is_number_integer()) << fetching.dump();
  ASSERT_EQ(update_end(app, fetching["ok"])["type"], "finished");
  const std::size_t fetched = server.requests("/package").size();
  // The second round shows that a failed install keeps the verified package. The phase is "ready"
  // again, now with the error beside it, and the next try uses the same file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Json started = app.command("install_update");
    ASSERT_TRUE(started["ok"].is_number_integer()) << started.dump();
    const Json refused = update_end(app, started["ok"]);
    EXPECT_EQ(refused["type"], "failed");
    const std::string message = refused["error"]["message"].get<std::string>();
    // The reason in the parentheses is left open, so the test holds only the sentence around it.
    EXPECT_TRUE(message.starts_with("The update could not be installed (")) << message;
    EXPECT_TRUE(message.ends_with("). Your current version keeps working.")) << message;
    const Json last = app.command("update_status")["ok"]["download"];
    EXPECT_EQ(last["phase"], "ready");
    EXPECT_EQ(last["error"], message);
  }
  EXPECT_EQ(server.requests("/package").size(), fetched) << "retrying downloads nothing";
  EXPECT_EQ(fs::read_symlink(copy.root() / "current"), "versions/0.6.9");
  // Unpacked from a folder inside "versions", "../x" would land here. From a folder directly in
  // the program folder it would land in the place checked next.
  EXPECT_FALSE(fs::exists(copy.root() / "versions" / "x"));
  EXPECT_FALSE(fs::exists(copy.root() / "x"));
  EXPECT_EQ(app.finish(), 0);
}

// A large package goes to its file as it arrives: the program's memory grows
// by far less than the package while it downloads and verifies.
TEST(UpdatesHeadless, ALargePackageIsWrittenToItsFileNotHeldInMemory) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  Signer signer;
  ProgramCopy copy;
  TempDir home;
  // 200 MiB of plain bytes and no archive. That is enough because this test downloads and verifies
  // but never installs.
  std::string package(200u << 20, '\0');
  // A cheap changing pattern instead of a block of zeros: index 1 gives 1, 42 gives 42 and 43
  // gives 44.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131) >> 7);
  server.package(package, {{"chunk", 1 << 20}});
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)));
  Headless app(home.path(), env_of(server.settings(signer.public_key())), false, copy.running().string());
  ASSERT_EQ(app.command("check_for_updates")["ok"]["available"]["version"], "0.7.0");
  // The peak is counted from here on.
  {
    // On Linux, writing 5 to clear_refs sets the peak, VmHWM, back to the present size. Otherwise
    // a higher peak from the start of the program could be counted as the download's.
    std::ofstream clear("/proc/" + std::to_string(app.pid()) + "/clear_refs");
    clear << "5";
    // Closed by hand because the stream is buffered: a refused write may show only when the buffer
    // is flushed, and the state is tested on the next line.
    clear.close();
    if (!clear) GTEST_SKIP() << "the peak of the program's memory cannot be reset here";
  }
  const std::uint64_t before = status_bytes(app.pid(), "VmRSS");
  // status_bytes() gives 0 when the line could not be read, and the comparison below would then
  // mean nothing.
  ASSERT_GT(before, 0u);
  Json started = app.command("download_update");
  ASSERT_TRUE(started["ok"].is_number_integer()) << started.dump();
  ASSERT_EQ(update_end(app, started["ok"])["type"], "finished") << app.stderr_text();
  const std::uint64_t peak = status_bytes(app.pid(), "VmHWM");
  // The smaller of the two is subtracted, so a peak below the first reading gives 0 and not a huge
  // unsigned number. From 40 MiB to a peak of 70 MiB is a growth of 30 MiB, below the limit of 64,
  // while holding the 200 MiB package would go far past it.
  EXPECT_LT(peak - std::min(peak, before), std::uint64_t{64} << 20) << "peak " << peak << ", before " << before;
  const auto held = package_files(home.path());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(fs::file_size(held[0]), package.size()) << "the verified package, whole";
  EXPECT_EQ(app.finish(), 0);
  EXPECT_TRUE(package_files(home.path()).empty()) << "a package held at the exit goes with it";
}

TEST(UpdatesHeadless, OneCheckAtATimeAndNoneWhileADownloadRuns) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  Signer signer;
  ProgramCopy copy;
  TempDir home;
  const std::string package = release_archive();
  // Slow answers and a slow package, so the calls below overlap.
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)), 600);
  server.package(package, {{"chunk", 64 * 1024}, {"delayMs", 20}});
  Headless app(home.path(), env_of(server.settings(signer.public_key())), false, copy.running().string());

  // Two checks at once: the second asks the server itself, after the first has its answer.
  const auto first = app.send_command("check_for_updates");
  const auto second = app.send_command("check_for_updates");
  EXPECT_EQ(app.reply_to(first)["ok"]["available"]["version"], "0.7.0");
  EXPECT_EQ(app.reply_to(second)["ok"]["available"]["version"], "0.7.0");
  const auto asked = server.requests("/api/");
  ASSERT_EQ(asked.size(), 2u);
  const auto answered = server.answered(2);
  ASSERT_EQ(answered.size(), 2u);
  // Comparing times shows the order, which the count of two requests alone would not: two
  // overlapping requests would also be counted as two.
  EXPECT_GE(asked[1]["at"].get<double>(), answered[0]) << "the second request waited for the first answer";

  // While the package downloads, a check answers the status at once without
  // a request, and a second download is refused.
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)));
  const Json download = app.command("download_update");
  ASSERT_TRUE(download["ok"].is_number_integer()) << download.dump();
  (void)app.wait_event("update-progress");
  // The first progress event has been awaited, so the download is certainly running. "installing"
  // is true for a download too, not just for the unpacking.
  Json during = app.command("check_for_updates");
  EXPECT_EQ(during["ok"]["installing"], true);
  EXPECT_EQ(during["ok"]["download"]["phase"], "downloading");
  // Still the two requests from the start of the test, so the check was answered from the state
  // the program already had.
  EXPECT_EQ(server.requests("/api/").size(), 2u);
  Json again = app.command("download_update");
  EXPECT_EQ(again["error"]["code"], "invalid_input");
  EXPECT_EQ(again["error"]["message"], "The update is already being downloaded or installed.");
  EXPECT_EQ(update_end(app, download["ok"])["type"], "finished");
  EXPECT_EQ(app.command("update_status")["ok"]["installing"], false);
  EXPECT_EQ(app.finish(), 0);
}

TEST(UpdatesHeadless, AProgramFolderThatCannotBeChangedKeepsTheRunningVersion) {
  FakeUpdates server;
  REQUIRE_SERVER(server);
  Signer signer;
  ProgramCopy copy;
  TempDir home;
  const std::string package = release_archive();
  server.package(package);
  server.answer(200, server.manifest("0.7.0", signer.sign("0.7.0", package)));
  // The versions may be written, the link beside them may not be replaced.
  fs::permissions(copy.root(), fs::perms(0555));
  Headless app(home.path(), env_of(server.settings(signer.public_key())), true, copy.running().string());
  ASSERT_TRUE(app.command("check_for_updates").contains("ok"));
  // Called without download_update first: with no package held, this one job fetches the package
  // and then tries to install it.
  Json started = app.command("install_update");
  ASSERT_TRUE(started["ok"].is_number_integer()) << started.dump();
  const Json refused = update_end(app, started["ok"]);
  // Given back before the results are checked, because entries in a folder without write
  // permission cannot be removed when the copy is cleaned up.
  fs::permissions(copy.root(), fs::perms(0755));
  EXPECT_EQ(refused["type"], "failed");
  EXPECT_EQ(refused["error"]["message"],
            "Installing needs permission to replace the app, and it was not given. Your current version keeps "
            "working.")
      << app.stderr_text();
  // The failure came after the download, so the verified package is kept for another try and the
  // phase is not "failed".
  EXPECT_EQ(app.command("update_status")["ok"]["download"]["phase"], "ready");
  EXPECT_EQ(fs::read_symlink(copy.root() / "current"), "versions/0.6.9");
  EXPECT_FALSE(fs::exists(copy.root() / "versions" / "0.7.0"));
  EXPECT_EQ(app.finish(), 0);
}

TEST(UpdatesHeadless, AHandedOverSignInIsTakenOverAtStart) {
  SecretService secrets;
  if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring or dbus is missing: no Secret Service";
  ASSERT_TRUE(secrets.wait_ready()) << "the keyring did not start";
  TempDir home;
  const fs::path file = data_dir(home.path()) / "drive-handover.json";
  // The program has not run in this home yet, so its data folder has to be made before the file
  // can be put there.
  fs::create_directories(file.parent_path());
  // The active account is the second in the list. The status must take its email from "active" and
  // still list the accounts in their stored order.
  const std::string accounts =
      R"({"active":"bo@example.com","list":[{"email":"ana@example.com","refreshToken":"r1"},{"email":"bo@example.com","refreshToken":"r2"}]})";
  bfx_test::updates::write_file(file, accounts);
  fs::permissions(file, fs::perms(0600));
  const fs::path drive = home.path() / "drive.json";
  bfx_test::updates::write_file(drive, R"({"clientId":"1-test.apps.example","clientSecret":"s"})");
  const std::map<std::string, std::string> env{{"BFX_DRIVE_TEST", drive.string()},
                                               {"DBUS_SESSION_BUS_ADDRESS", secrets.address()}};
  {
    Headless app(home.path(), env);
    EXPECT_EQ(
        app.command("drive_status")["ok"],
        Json::parse(R"({"available":true,"email":"bo@example.com","accounts":["ana@example.com","bo@example.com"]})"));
    EXPECT_EQ(app.finish(), 0);
    EXPECT_NE(app.stderr_text().find("kept the Google sign-in handed over by the last build"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(file));
  // Compared as text, so the sign-in must reach the Secret Service exactly as it stood in the
  // file.
  EXPECT_EQ(secrets.lookup(), accounts);

  // Not JSON: deleted with a warning; the item in the Secret Service stays.
  bfx_test::updates::write_file(file, "not json r3");
  Headless app(home.path(), env);
  // The two accounts can only come from the Secret Service, where the first start put them.
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"].size(), 2u);
  EXPECT_EQ(app.finish(), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(app.stderr_text().find("could not keep the Google sign-in handed over by the last build"),
            std::string::npos);
  EXPECT_EQ(app.stderr_text().find("r3"), std::string::npos) << "the file's content is never logged";
  EXPECT_EQ(secrets.lookup(), accounts);
}

}  // namespace updates_headless_test
