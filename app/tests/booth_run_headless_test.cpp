// The running booth's commands through bfx-headless on a temporary home: the
// idle record and the refusals while no event runs, the camera frame's checks
// in their order through a raw body, the address rule, the template replies,
// and an event on the simulated camera started, driven from a phone on the
// remote-control site and refused for a second event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/util/base64.hpp"

namespace booth_run_headless_test {

using bfx_test::error_message;

using Json = bfx_core::json::Json;
using namespace std::chrono_literals;

// Builds the request by hand, since it needs a raw body and a header. The bytes are plain 0xFF
// filler and no photo, which is enough for checks that refuse before an event is involved. Without
// a header value the "headers" key is left out entirely, which is a different input from an empty
// header.
Json frame(bfx_test::Headless& app, std::size_t bytes, std::optional<std::string> header) {
  Json line = Json::object();
  line["id"] = 9000;
  line["window"] = "booth";
  line["command"] = "booth_frame";
  line["bodyBase64"] = bfx_core::util::base64_encode(std::vector<std::uint8_t>(bytes, 0xFF));
  if (header) line["headers"] = Json{{"x-booth-request", *header}};
  return app.request(std::move(line));
}

TEST(BoothRunHeadless, WhileNoEventRunsEveryCommandSaysSo) {
  bfx_test::Headless app;
  // Both windows may read the state, so the guest screen gets the same idle record as the operator
  // panel.
  for (const char* window : {"main", "booth"}) {
    const Json state = app.command("booth_state", Json::object(), window)["ok"];
    ASSERT_TRUE(state.is_object()) << window;
    EXPECT_EQ(bfx_core::json::dump(state["phase"]), R"({"kind":"idle"})");
    EXPECT_EQ(state["revision"], 0);
    // Walks over whatever fields the record has instead of listing them. A field added later must
    // also be null, an empty array or false while idle; a 0 or an empty string would fail here.
    for (auto it = state.begin(); it != state.end(); ++it) {
      if (it.key() == "phase" || it.key() == "revision") continue;
      const Json& v = it.value();
      EXPECT_TRUE(v.is_null() || v == Json::array() || v == false) << it.key() << " " << bfx_core::json::dump(v);
    }
  }
  for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "No event is running."}, {"id", "Tidak ada acara yang berjalan."}}) {
    app.command("set_ui_language", {{"language", language}});
    // Sent from the guest screen, which is allowed to give booth commands: the refusal is about
    // the missing event, not about the window.
    EXPECT_EQ(error_message(app.command("booth_command", {{"action", {{"type", "start"}}}}, "booth")), text);
  }
  app.command("set_ui_language", {{"language", "en"}});
  // The language was set back to English just above, because the texts from here on are compared
  // in English.
  EXPECT_EQ(error_message(app.command("booth_arrange", {{"sessionId", 1}, {"order", {1, 2}}})),
            "Start the event to edit its sessions.");
  // Malformed arguments are refused before the bodies run: the refusal is the reader's text.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"booth_command", {{"action", {{"type", "retake"}, {"shot", 256}}}}},
           {"booth_command", {{"action", {{"type", "frame"}}}}},
           {"booth_arrange", {{"sessionId", 1}, {"order", {-1}}}},
       }) {
    const Json reply = app.command(command, args);
    ASSERT_TRUE(reply.contains("error")) << bfx_core::json::dump(args);
    // The three inputs are a shot number one above what eight bits can hold, an action type that
    // is refused, and a negative photo number. If any of them got through to the command itself,
    // the answer would be about the missing event.
    EXPECT_TRUE(reply["error"].is_string()) << bfx_core::json::dump(reply);
  }

  // The frame's checks, in their order.
  EXPECT_EQ(error_message(app.command("booth_frame", Json::object(), "booth")), "The photo must be sent as raw bytes.");
  // The limit is 40 MiB, 40 × 1024 × 1024 = 41,943,040 bytes. One byte more is refused for its
  // size although the header "x" is no number either, so size is checked before the header.
  // Exactly 40 MiB with a proper number passes both and stops at the missing event.
  EXPECT_EQ(error_message(frame(app, 41'943'041, "x")), "The photo is too large.");
  EXPECT_EQ(error_message(frame(app, 41'943'040, "1")), "No event is running.");
  // A trailing space, a minus sign, a plus without digits, an empty value, no header at all, and
  // 2^64, which is one too large for an unsigned 64-bit number.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>("42 "), std::optional<std::string>("-1"), std::optional<std::string>("+"),
        std::optional<std::string>(""), std::optional<std::string>(),
        std::optional<std::string>("18446744073709551616")}) {
    EXPECT_EQ(error_message(frame(app, 8, bad)), "The photo has no capture number.") << bad.value_or("(missing)");
  }
  // A leading plus is accepted, and so is 2^64 - 1, the largest value that fits. Getting the "no
  // event" answer is the proof that the number was read.
  for (const char* good : {"+42", "18446744073709551615"}) {
    EXPECT_EQ(error_message(frame(app, 8, good)), "No event is running.") << good;
  }

  // In turn: a part above 255, too few parts, a leading zero, a leading space, and a name instead
  // of numbers.
  for (const char* address : {"256.1.1.1", "1.2.3", "01.2.3.4", " 1.2.3.4", "host"}) {
    EXPECT_EQ(error_message(app.command("set_booth_lan_address", {{"ip", address}})), "Not a network address.")
        << address;
  }
  // A well-formed address gets past the format check and fails on the missing event, which shows
  // the order of the two.
  EXPECT_EQ(error_message(app.command("set_booth_lan_address", {{"ip", "192.168.1.4"}})), "No event is running.");
  EXPECT_EQ(error_message(app.command("booth_remote_start")),
            "Set the operator PIN first: remote control asks for it.");
  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "2468"}}).contains("ok"));
  EXPECT_EQ(error_message(app.command("booth_remote_start")), "Start the event first.");
  EXPECT_TRUE(app.command("booth_remote_view")["ok"].is_null());

  // The built-in templates come back the same every time and cannot be renamed.
  const Json presets = app.command("booth_presets")["ok"];
  ASSERT_TRUE(presets.is_array());
  ASSERT_FALSE(presets.empty());
  // Asks a second time and compares the whole text, so a changed order or a newly made id would be
  // noticed.
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_presets")["ok"]), bfx_core::json::dump(presets));
  EXPECT_EQ(presets[0]["id"], "strip-3");
  EXPECT_EQ(error_message(app.command("rename_booth_template", {{"templateId", "strip-3"}, {"name", "Mine"}})),
            "Built-in templates cannot be changed. Duplicate it to make your own.");
  // The same request from the guest screen gets the window's refusal instead of the template's, so
  // the window is checked first.
  EXPECT_EQ(error_message(app.command("rename_booth_template", {{"templateId", "strip-3"}, {"name", "Mine"}}, "booth")),
            "Only the operator panel can do this.");
  EXPECT_EQ(app.finish(), 0);
}

// Holds a TCP port on every address until dropped.
struct HeldPort {
  // -1 means that no port is held; the destructor and the test both go by it.
  int fd = -1;
  explicit HeldPort(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding fails when something else already has the port. The socket is then closed and fd
    // goes back to -1, and the test carries on without a held port instead of failing.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

// Arguments for an event on the simulated camera with no countdown, which keeps sessions short.
// Tests change single settings in the returned value before they send it.
Json simulated_event(const std::string& name) {
  return Json{{"name", name},
              {"date", "2026-12-19"},
              {"settings",
               {{"countdown", 0},
                {"source", {{"kind", "camera"}, {"driver", "simulated"}, {"cameraId", nullptr}, {"model", nullptr}}}}}};
}

TEST(BoothRunHeadless, ASimulatedCameraEventRunsAndAPhoneDrivesIt) {
  // Taken before the program starts and, being declared first, released after the program object
  // is gone, so the port stays occupied while the site looks for one.
  HeldPort held(8788);
  bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}});
  Json warned = simulated_event("Party");
  warned["settings"]["blinkCheck"] = "warn";
  const Json party = app.command("create_booth_event", warned)["ok"];
  const Json other = app.command("create_booth_event", simulated_event("Other"))["ok"];
  ASSERT_TRUE(party.is_object() && other.is_object());
  // Has to come before start_booth: the event asks for the blink check, and the note about it is
  // expected in the start reply.
  ASSERT_TRUE(app.command("set_ai_settings", {{"enabled", false}, {"gpu", false}}).contains("ok"));

  const Json started = app.command("start_booth", {{"eventId", party["id"]}});
  ASSERT_TRUE(started.contains("ok")) << bfx_core::json::dump(started);
  EXPECT_TRUE(started["ok"]["running"].get<bool>());
  EXPECT_EQ(started["ok"]["capture"], "camera");
  EXPECT_EQ(started["ok"]["event"]["id"], party["id"]);
  // The blink check cannot run with AI switched off, and the panel says why.
  bool noted = false;
  for (const Json& note : started["ok"]["notes"]) {
    noted = noted || note["text"] == "Blink check is off: AI analysis is switched off in Settings › AI.";
  }
  EXPECT_TRUE(noted) << bfx_core::json::dump(started["ok"]["notes"]);
  // The start is also announced to the windows as an event, apart from the reply to the command
  // that caused it.
  const Json booth_event = app.wait_event("booth");
  EXPECT_TRUE(booth_event["payload"]["running"].get<bool>());

  // Starting the event that already runs is no error and gives back the same event. A different
  // event is refused, and the guest screen is refused even for the running one.
  const Json same = app.command("start_booth", {{"eventId", party["id"]}});
  ASSERT_TRUE(same.contains("ok"));
  EXPECT_EQ(same["ok"]["event"]["uuid"], party["uuid"]);
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", other["id"]}})),
            "Another event is running. Stop it first.");
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", party["id"]}}, "booth")),
            "Only the operator panel can do this.");
  EXPECT_TRUE(app.command("set_booth_lan_address", {{"ip", "192.0.2.2"}}).contains("ok"));
  // The camera's live view is on the media scheme once the camera is ready.
  Json live;
  // Waits up to about 6 s plus the time of the requests. The last reply is kept outside the loop,
  // so a failure prints what the program did answer.
  for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(10ms)) {
    live = app.request({{"id", 9001}, {"media", "bfx://localhost/live/1"}});
    if (live["status"] == 200) break;
  }
  ASSERT_EQ(live["status"], 200) << bfx_core::json::dump(live);
  EXPECT_EQ(live["headers"]["Content-Type"], "image/jpeg");
  EXPECT_EQ(live["headers"]["Cache-Control"], "no-store");
  EXPECT_EQ(live["headers"]["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(live["headers"]["Access-Control-Expose-Headers"], "x-live-frame");
  EXPECT_GT(std::stoll(live["headers"]["x-live-frame"].get<std::string>()), 0);
  const auto jpeg = bfx_core::util::base64_decode(live["bodyBase64"].get<std::string>());
  // The size is asserted first because the next lines index into the bytes. FF D8 is the marker
  // that opens a JPEG.
  ASSERT_TRUE(jpeg && jpeg->size() > 2);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);

  // The remote control: the PIN first, then the links on the port the site got.
  EXPECT_EQ(error_message(app.command("booth_remote_start")),
            "Set the operator PIN first: remote control asks for it.");
  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "2468"}}).contains("ok"));
  const Json remote = app.command("booth_remote_start");
  ASSERT_TRUE(remote.contains("ok")) << bfx_core::json::dump(remote);
  const Json links = remote["ok"]["links"];
  ASSERT_TRUE(links.is_array());
  ASSERT_FALSE(links.empty()) << "this machine has no network address to link to";
  std::smatch match;
  const std::string url = links[0]["url"].get<std::string>();
  // Group 1 is the port and group 2 the path with its token of 32 hex digits. The match keeps
  // positions inside the string it searched, so url has to be a named variable that outlives it.
  ASSERT_TRUE(std::regex_match(url, match, std::regex(R"(^http://[0-9.]+:([0-9]+)(/r/[0-9a-f]{32})$)"))) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  const std::string base = match[2].str();
  // Says something only if this test got hold of the port; otherwise nothing is known about who
  // has it.
  if (held.fd >= 0) {
    EXPECT_NE(port, 8788);
  }
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_remote_start")["ok"]), bfx_core::json::dump(remote["ok"]));
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_remote_view")["ok"]), bfx_core::json::dump(remote["ok"]));

  // The phone page answers there; the PIN unlocks it and its "start" starts a session.
  ASSERT_EQ(bfx_test::lan::get(port, base).status, 200);
  const auto unlock = bfx_test::lan::send_request(
      port, "POST " + base + "/unlock HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Movra-Pin: 2468\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(unlock.status, 200);
  const std::string set = unlock.header("Set-Cookie").value_or("");
  const std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  ASSERT_EQ(bfx_test::lan::get(port, base + "/state", cookie).status, 200);
  // A new PIN sends the phone back to the PIN page.
  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "1357"}}).contains("ok"));
  // The old cookie is refused at once. Unlocking again with the new PIN gives a second cookie, and
  // the start command below has to use that one.
  EXPECT_EQ(bfx_test::lan::get(port, base + "/state", cookie).status, 401);
  const auto again = bfx_test::lan::send_request(
      port, "POST " + base + "/unlock HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Movra-Pin: 1357\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(again.status, 200);
  const std::string set2 = again.header("Set-Cookie").value_or("");
  const std::string cookie2 = "Cookie: " + set2.substr(0, set2.find(';')) + "\r\n";
  const auto phone_start = bfx_test::lan::send_request(
      port, "POST " + base + "/do/start HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie2 + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(phone_start.status, 200);
  bool moved = false;
  // Any phase other than idle counts, since with a countdown of 0 the early phases may pass
  // between two polls.
  for (int i = 0; i < 600 && !moved; ++i, std::this_thread::sleep_for(10ms)) {
    const Json state = app.command("booth_state")["ok"];
    moved = state["phase"]["kind"] != "idle";
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(app.finish(), 0);
  // Read after finish(), when the program has ended and writes nothing more.
  EXPECT_NE(app.stderr_text().find("booth event started"), std::string::npos);
}

// One whole session on the event's own timings: the events the windows get
// and the files the session leaves.
TEST(BoothRunHeadless, ASimulatedSessionRunsOnTheEventsTimings) {
  namespace fs = std::filesystem;
  bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}});
  Json args = simulated_event("Party");
  // Replaces the helper's 0, so that the countdown steps can be seen and compared below.
  args["settings"]["countdown"] = 3;
  const Json party = app.command("create_booth_event", args)["ok"];
  ASSERT_TRUE(party.is_object());
  ASSERT_TRUE(app.command("start_booth", {{"eventId", party["id"]}}).contains("ok"));
  // Ready before the guest starts: the camera connects first.
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
    if (app.command("booth_state")["ok"]["camera"]["state"] == "ready") break;
  }
  const Json camera = app.command("booth_state")["ok"]["camera"];
  EXPECT_EQ(camera["state"], "ready");
  EXPECT_EQ(camera["model"], "Simulated camera");

  // Marks the place before the start command goes out. Events from connecting the camera stay out
  // of the later comparison, and none from the session is missed.
  const std::size_t before = app.events().size();
  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "start"}}}}).contains("ok"));
  const auto kind_of = [](const Json& e) { return e["payload"]["phase"]["kind"].get<std::string>(); };
  // Searches from the mark again on each pass, so a phase that came and went before the call is
  // still found, and the first match is returned. The result is a copy, which stays valid while
  // the list of events keeps growing.
  const auto wait_phase = [&](const std::string& kind) -> Json {
    for (;;) {
      for (std::size_t i = before; i < app.events().size(); ++i) {
        const Json& e = app.events()[i];
        if (e["event"] == "booth" && kind_of(e) == kind) return e;
      }
      app.command("booth_state");  // reads the lines that arrived meanwhile
      std::this_thread::sleep_for(20ms);
    }
  };
  const Json review = wait_phase("review");
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(review["payload"]["phase"]["media"], "0001-c4.jpg");
  // The review ends 60 s after it began. The clock is read a little after the event was sent, so
  // the expected value lies slightly late, and 2 s of tolerance covers that delay.
  EXPECT_NEAR(review["payload"]["phase"]["endsAt"].get<double>(), static_cast<double>(now_ms + 60'000), 2'000.0);
  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "accept"}}}}).contains("ok"));
  wait_phase("thanks");
  // Thanks for 6 s, then idle again.
  const auto thanked = std::chrono::steady_clock::now();
  // Starts behind the events already read and moves on after each pass, so an idle event from
  // before the thanks cannot end the wait.
  std::size_t from = app.events().size();
  for (bool idle = false; !idle;) {
    for (std::size_t i = from; i < app.events().size(); ++i)
      idle = idle || (app.events()[i]["event"] == "booth" && kind_of(app.events()[i]) == "idle");
    from = app.events().size();
    if (!idle) {
      app.command("booth_state");
      std::this_thread::sleep_for(50ms);
    }
  }
  const double thanks_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - thanked).count();
  // The timer starts when the test notices the thanks, not when it begins, so slightly less than 6
  // s may be measured. The upper bound leaves room for the 50 ms polling.
  EXPECT_GT(thanks_s, 5.5);
  EXPECT_LT(thanks_s, 8.0);

  // What the windows saw, in order: revisions rising by exactly one, the
  // countdown 3-2-1 a second apart for each shot, capture requests 1, 2, 3,
  // the shots' pictures.
  std::vector<Json> seen;
  for (std::size_t i = before; i < app.events().size(); ++i) {
    if (app.events()[i]["event"] == "booth") seen.push_back(app.events()[i]["payload"]);
  }
  ASSERT_FALSE(seen.empty());
  std::vector<std::string> countdowns, shots;
  std::vector<std::uint64_t> requests;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      // A gap would mean that a window missed a state, a repeat that two states share a number.
      EXPECT_EQ(seen[i]["revision"].get<std::uint64_t>(), seen[i - 1]["revision"].get<std::uint64_t>() + 1);
    }
    const Json& phase = seen[i]["phase"];
    if (phase["kind"] == "countdown") {
      // One entry per event, as shot:seconds; the second shot with one second to go becomes "2:1".
      countdowns.push_back(std::to_string(phase["shot"].get<int>()) + ":" +
                           std::to_string(phase["seconds"].get<int>()));
    } else if (phase["kind"] == "capture") {
      requests.push_back(phase["request"].get<std::uint64_t>());
    } else if (phase["kind"] == "shot") {
      shots.push_back(phase["media"].get<std::string>());
    }
  }
  // Since each event adds an entry, a step announced twice would fail this comparison just as a
  // skipped one would.
  EXPECT_EQ(countdowns, (std::vector<std::string>{"1:3", "1:2", "1:1", "2:3", "2:2", "2:1", "3:3", "3:2", "3:1"}));
  EXPECT_EQ(requests, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(shots, (std::vector<std::string>{"0001-1-1.jpg", "0001-2-2.jpg", "0001-3-3.jpg"}));
  // The last event and a fresh query must agree in every field, the revision included, so a window
  // that follows the events ends up with the current state.
  EXPECT_EQ(bfx_core::json::dump(app.command("booth_state")["ok"]), bfx_core::json::dump(seen.back()));

  const fs::path folder = party["folder"].get<std::string>();
  // The number appears twice in each name, as the shot and in the camera's own file name: for n =
  // 2 the file is 0001-2_SIM00002.JPG.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(fs::is_regular_file(folder / "originals" /
                                    ("0001-" + std::to_string(n) + "_SIM0000" + std::to_string(n) + ".JPG")))
        << n;
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "composites" / "0001.jpg"));
  const Json log = app.command("booth_event_log", {{"eventId", party["id"]}})["ok"];
  // The sizes are asserted before the entries are read, so an empty log stops the test here.
  ASSERT_EQ(log["runs"].size(), 1u);
  ASSERT_EQ(log["runs"][0]["sessions"].size(), 1u);
  EXPECT_EQ(log["runs"][0]["sessions"][0]["status"], "saved");
  EXPECT_EQ(log["runs"][0]["sessions"][0]["photos"], 3);
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothRunHeadless, WithoutTheSimulatedCameraItsEventDoesNotStart) {
  bfx_test::Headless app;
  // Creating the event succeeds even without the camera; the refusal comes when it is started. The
  // driver's name in the message is the one from the event's settings.
  const Json party = app.command("create_booth_event", simulated_event("Party"))["ok"];
  ASSERT_TRUE(party.is_object());
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", party["id"]}})),
            "This build of the app cannot control “simulated” cameras.");
  app.command("set_ui_language", {{"language", "id"}});
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", party["id"]}})),
            "Versi aplikasi ini tidak dapat mengendalikan kamera “simulated”.");
  // The refused starts must leave nothing half running behind.
  EXPECT_FALSE(app.command("booth_state")["ok"]["running"].get<bool>());
  EXPECT_EQ(app.finish(), 0);
}

// The camera bridge over its simulated core, found through the SDK folder
// of the build: a tethered event starts, shows its live view and takes a
// guest's three shots through the bridge.
TEST(BoothRunHeadless, ABridgedCameraEventTakesAGuestsShots) {
  namespace fs = std::filesystem;
  const fs::path sdk = bfx_test::built_file("bfx-headless").parent_path() / ".." / "camera-bridge" / "sdk";
  // Skips where the bridge was not built. The skip also leaves the test, so the canonical path
  // below is taken of a folder known to exist.
  if (!fs::exists(sdk / "libbfx_sony.so") || !fs::exists(sdk / "libCr_Core.so")) {
    GTEST_SKIP() << "the camera bridge is not built in " << sdk;
  }
  bfx_test::Headless app({}, {{"BFX_SONY_SDK_DIR", fs::canonical(sdk).string()}});
  const Json cameras = app.command("list_booth_cameras")["ok"];
  ASSERT_TRUE(cameras.is_object()) << bfx_core::json::dump(cameras);
  EXPECT_EQ(cameras["drivers"][0]["name"], "sony");
  // Null stands for "no reason against using it"; on a failure the printed reply shows the reason
  // given.
  EXPECT_TRUE(cameras["drivers"][0]["unavailable"].is_null()) << bfx_core::json::dump(cameras);
  Json args = simulated_event("Bridged");
  // Changes the driver alone; the camera id and model stay null, so the event names no particular
  // camera.
  args["settings"]["source"]["driver"] = "sony";
  const Json event = app.command("create_booth_event", args)["ok"];
  ASSERT_TRUE(event.is_object());
  const Json started = app.command("start_booth", {{"eventId", event["id"]}});
  ASSERT_TRUE(started.contains("ok")) << bfx_core::json::dump(started);
  Json state;
  // Up to about 5 s. The last state is kept for the checks and for the failure message.
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
    state = app.command("booth_state")["ok"];
    if (state["camera"]["state"] == "ready") break;
  }
  EXPECT_EQ(state["camera"]["state"], "ready") << bfx_core::json::dump(state["camera"]);
  EXPECT_EQ(state["camera"]["model"], "Simulated Camera S1");
  Json live;
  for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(10ms)) {
    live = app.request({{"media", "bfx://localhost/live/1"}});
    if (live["status"] == 200) break;
  }
  EXPECT_EQ(live["status"], 200);

  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "start"}}}}).contains("ok"));
  for (int i = 0; i < 1500; ++i, std::this_thread::sleep_for(20ms)) {
    state = app.command("booth_state")["ok"];
    // "problem" ends the wait too, so a failed shot is reported at once with its phase instead of
    // after the full 30 s or so (1500 waits of 20 ms).
    if (state["phase"]["kind"] == "review" || state["phase"]["kind"] == "problem") break;
  }
  ASSERT_EQ(state["phase"]["kind"], "review") << bfx_core::json::dump(state["phase"]);
  EXPECT_EQ(state["session"]["shots"].size(), 3u);
  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "accept"}}}}).contains("ok"));
  for (int i = 0; i < 1500; ++i, std::this_thread::sleep_for(20ms)) {
    state = app.command("booth_state")["ok"];
    // Idle alone is not enough: the wait also needs the session to appear under "recent", because
    // its status is read next.
    if (state["phase"]["kind"] == "idle" && !state["recent"].empty()) break;
  }
  ASSERT_EQ(state["recent"].size(), 1u) << bfx_core::json::dump(state["phase"]);
  EXPECT_EQ(state["recent"][0]["status"], "saved");
  const fs::path originals = fs::path(event["folder"].get<std::string>()) / "originals";
  std::size_t stored = 0;
  // Counts the regular files in the folder, so a shot stored twice would fail just like one that
  // is missing.
  for (const auto& entry : fs::directory_iterator(originals)) stored += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace booth_run_headless_test
