// The running booth's commands in process: a webcam event started through
// `start_booth` with short timings, its guest sessions driven by actions and
// camera frames, its finished sessions revealed, shared and shown; and the
// values the commands read (actions, capture numbers, addresses, timings,
// the PIN lock-out on a clock of the test's own).
#include <gtest/gtest.h>

#include <thread>

#include "ai/ai_runtime.hpp"
#include "ai/registry.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/booth/camera/camera.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"

namespace booth_run_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
namespace machine = bfx_core::booth::machine;
namespace ipc = brimcott_framesift_lib::ipc;
using bfx_core::json::Json;
using namespace std::chrono_literals;

// Timings for a booth driven by a test. Steps that just let time pass shrink to 10 ms, while
// frame_wait and review stay at seconds, because the test thread has to encode and send a picture,
// or send the accept, while those phases last. Fields not set here keep their defaults.
machine::BoothTimings quick() {
  machine::BoothTimings t;
  t.tick = 10ms;
  t.shot_shown = 10ms;
  t.frame_wait = 5s;
  t.check_wait = 10ms;
  t.review = 30s;
  t.thanks = 10ms;
  t.thanks_drive = 10ms;
  t.poll = 10ms;
  return t;
}

// The order of the members matters: f is declared first and so destroyed last, after the shell and
// the registry that work on its app.
struct Rig {
  bfx_test::AppFixture f;
  std::shared_ptr<brimcott_framesift_lib::Registry> registry = std::make_shared<brimcott_framesift_lib::Registry>();
  std::shared_ptr<booth::BoothShell> shell;

  // The services have to be provided before the registry starts, so that a booth started later
  // picks up the short timings. Port 0 asks the system for a free port, which keeps test runs from
  // colliding on a fixed one. The shell is fetched last, once the start has run.
  Rig() {
    EXPECT_TRUE(registry->begin_module("booth-events"));
    booth::register_booth_events(*registry);
    auto services = std::make_shared<booth::BoothServices>();
    services->start.timings = quick();
    services->start.lan_ports = {0};
    EXPECT_TRUE(registry->provide(services));
    EXPECT_TRUE(registry->start(f.app));
    f.app.states().manage(registry);
    shell = f.app.state<booth::BoothShell>();
  }
  // Runs before any member is destroyed, so a booth still running shuts down while the fixture's
  // database and host exist. take() gives null when the test never started an event or has already
  // stopped it.
  ~Rig() {
    if (auto running = shell->running().take()) running->shutdown();
  }

  // Makes an event whose folder is named after it under the fixture's home, so two events in one
  // rig need different names. A failure is recorded without ending the test, and the id is then 0.
  std::int64_t event(const std::string& name) {
    const fs::path folder = f.home / name;
    fs::create_directories(folder);
    bfx_core::booth::BoothSettings settings;
    // Without a countdown a session asks for its pictures at once.
    settings.countdown = 0;
    auto made =
        bfx_core::booth::store::create_event(*f.state->db, name, "2026-12-19", folder.string(), std::nullopt, settings);
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? made->id : 0;
  }

  // A camera frame as the guest screen sends it: the raw body and its header.
  bfx_test::AppFixture::Answer frame(std::vector<std::uint8_t> bytes, std::optional<std::string> header,
                                     std::string window = "booth") {
    // The promise is shared because the responder's callback holds it too: a reply that comes
    // after the wait below has given up still finds a live promise. The lambda borrows the
    // parameters by reference and moves from them, so it must have run before this function
    // returns.
    auto promise = std::make_shared<std::promise<bfx_test::AppFixture::Answer>>();
    auto future = promise->get_future();
    f.host->on_main([&] {
      ipc::Request request;
      request.command = "booth_frame";
      request.window = std::move(window);
      ipc::RawBody body;
      body.bytes = std::move(bytes);
      // No header and an empty header are different requests: nullopt adds nothing, while an empty
      // string adds the header with an empty value.
      if (header) body.headers.emplace_back("X-Booth-Request", *header);
      request.body = std::move(body);
      request.responder = ipc::Responder([promise](ipc::Reply reply) {
        promise->set_value({true, reply.ok, std::move(reply.value)});
      });
      f.handler->handle(std::move(request));
    });
    // A command that never replies ends the test with an exception after 30 seconds instead of
    // hanging the suite.
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no reply");
    return future.get();
  }

  // Polls the shell until pred accepts a state and returns that same snapshot, so the caller reads
  // its values from the state that matched. On a timeout it records a failure and returns the
  // current state, which may not satisfy pred. A phase shorter than the pause between two looks
  // can be missed, so wait for states that last until the next input.
  template <class Pred>
  machine::BoothState wait_for(Pred pred) {
    // 3000 looks with 5 ms between them give the booth at least 15 seconds.
    for (int i = 0; i < 3000; ++i) {
      machine::BoothState now = shell->state();
      if (pred(now)) return now;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the booth never reached the awaited state: " << shell->state().to_json_text();
    return shell->state();
  }

  // One whole guest session: start, a JPEG per capture request, accept.
  void session(int shots) {
    // An ASSERT in a helper leaves the helper and not the test, so after a failure here the
    // calling test carries on with its next line.
    ASSERT_TRUE(f.call("booth_command", {{"action", {{"type", "start"}}}}).ok);
    for (int shot = 1; shot <= shots; ++shot) {
      const auto capture = wait_for([](const machine::BoothState& s) { return s.phase.is<machine::Phase::Capture>(); });
      // If the wait timed out in another phase, std::get throws here, which ends the test.
      const auto request = std::get<machine::Phase::Capture>(capture.phase.value).request;
      const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(
          bfx_core::booth::camera::scene(900, 600, true, static_cast<std::uint32_t>(shot), 0.0f), 80);
      // The plus sign is deliberate input: a capture number may carry one, so "+1" counts as 1.
      const auto sent = frame(jpeg, "+" + std::to_string(request));
      ASSERT_TRUE(sent.ok) << bfx_core::json::dump(sent.value);
      // Waits until this request is settled, seen either as another phase or as a new request
      // number. Without it the next pass could find the old request still showing and send a
      // second frame for it.
      wait_for([&](const machine::BoothState& s) {
        const auto* c = std::get_if<machine::Phase::Capture>(&s.phase.value);
        return !c || c->request != request;
      });
    }
    wait_for([](const machine::BoothState& s) { return s.phase.is<machine::Phase::Review>(); });
    // The booth stays in review until it is told to go on. The wait for Idle after it lets a
    // following session begin from a clean start.
    ASSERT_TRUE(f.call("booth_command", {{"action", {{"type", "accept"}}}}).ok);
    wait_for([](const machine::BoothState& s) { return s.phase.is<machine::Phase::Idle>(); });
  }
};

TEST(BoothRun, AWebcamEventRunsSessionsFromFramesAndServesItsFinishedSessions) {
  Rig rig;
  const std::int64_t party = rig.event("Party");
  const std::int64_t other = rig.event("Other");
  // Set before the start, whose reply is expected to report guestOpen as true.
  rig.shell->guest().set({true, false});

  const auto started = rig.f.call("start_booth", {{"eventId", party}});
  ASSERT_TRUE(started.ok) << bfx_core::json::dump(started.value);
  EXPECT_TRUE(started.value["running"].get<bool>());
  EXPECT_TRUE(started.value["guestOpen"].get<bool>());
  EXPECT_EQ(started.value["event"]["id"], party);
  // The same event again answers its state; another is refused.
  const auto again = rig.f.call("start_booth", {{"eventId", party}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["event"]["uuid"], started.value["event"]["uuid"]);
  EXPECT_EQ(error_message(rig.f.call("start_booth", {{"eventId", other}})), "Another event is running. Stop it first.");
  // The refused start of the other event has left the first one running.
  EXPECT_EQ(rig.shell->running().event_id(), party);
  EXPECT_EQ(error_message(rig.f.call_from("booth", "start_booth", {{"eventId", party}})),
            "Only the operator panel can do this.");

  rig.session(3);
  rig.session(3);
  // The newest session comes first, so index 0 holds number 2. The limit of 10 is above the two
  // expected, so a stray third session would show up in the size.
  auto sessions = bfx_core::booth::store::recent_sessions(*rig.f.state->db, party, 10);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  const auto second = (*sessions)[0];
  const auto first = (*sessions)[1];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(second.number, 2);

  // The published states reached the windows as "booth" events, revisions rising.
  const auto events = rig.f.host->events_named("booth");
  // Makes sure the loop below has states to compare; with an empty list it would pass without
  // checking anything.
  ASSERT_GT(events.size(), 10u);
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GT(events[i].payload["revision"].get<std::uint64_t>(),
              events[i - 1].payload["revision"].get<std::uint64_t>());
  }

  const auto photos = rig.f.call("booth_session_photos", {{"sessionId", first.id}});
  ASSERT_TRUE(photos.ok) << bfx_core::json::dump(photos.value);
  ASSERT_EQ(photos.value.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The keys are collected in the order they are stored, so the comparison checks their order as
    // well as their names.
    std::vector<std::string> keys;
    for (auto it = photos.value[i].begin(); it != photos.value[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"shot", "media", "blinked"}));
    // Shots count from 1: the photo at index 0 is shot 1.
    EXPECT_EQ(photos.value[i]["shot"], i + 1);
  }
  EXPECT_EQ(error_message(rig.f.call_from("booth", "booth_session_photos", {{"sessionId", first.id}})),
            "Only the operator panel can do this.");

  ASSERT_TRUE(rig.f.call("reveal_booth_session", {{"sessionId", first.id}}).ok);
  ASSERT_EQ(rig.f.host->revealed.size(), 1u);
  // The reveal hands over the resolved path, so the expected one goes through canonical too. The
  // share below is compared with the stored paths as they are.
  EXPECT_EQ(rig.f.host->revealed[0], std::vector<fs::path>{fs::canonical(*first.composite_path)});
  const auto shared =
      rig.f.call("share_booth_sessions", {{"sessionIds", {second.id, first.id}}, {"x", 10.5}, {"y", 20.0}});
  ASSERT_TRUE(shared.ok) << bfx_core::json::dump(shared.value);
  ASSERT_EQ(rig.f.host->shared.size(), 1u);
  // The ids were sent as second, first, yet the files come out as first, second: the order of the
  // request does not carry over.
  EXPECT_EQ(rig.f.host->shared[0], (std::vector<fs::path>{*first.composite_path, *second.composite_path}));

  // The operator's session commands go to the running booth; an order of
  // 256 or -1 is no argument at all.
  EXPECT_TRUE(rig.f.call("booth_arrange", {{"sessionId", first.id}, {"order", {2, 1, 3}}}).ok);
  // An empty list is accepted and removes nothing.
  EXPECT_TRUE(rig.f.call("delete_booth_sessions", {{"sessionIds", Json::array()}}).ok);
  // A reprint of an event that only saves is the booth's to refuse: its
  // message shows the command arrived.
  EXPECT_TRUE(rig.f.call("booth_reprint", {{"sessionId", first.id}}).ok);
  // The ok reply says no more than that the command was taken. The refusal appears later as a
  // message in the booth's state, so it has to be waited for.
  rig.wait_for([](const machine::BoothState& s) {
    return s.message && s.message->text.starts_with("This event saves print files only");
  });
  ASSERT_TRUE(rig.f.call("delete_booth_sessions", {{"sessionIds", {second.id}}}).ok);
  // The deletion also finishes after its reply; one of the two sessions is left, the first, which
  // the calls below still use.
  rig.wait_for([](const machine::BoothState& s) { return s.recent.size() == 1; });
  // 256 is one above the largest byte value, -1 is below zero and 1.5 is not whole. In the first
  // list the valid 1 does not rescue the 256 beside it.
  for (const Json& order : {Json{1, 256}, Json{-1}, Json{1.5}}) {
    const auto refused = rig.f.call("booth_arrange", {{"sessionId", first.id}, {"order", order}});
    EXPECT_FALSE(refused.ok);
    // Checks the form of the refusal, a plain string, and leaves its wording open.
    EXPECT_TRUE(refused.value.is_string()) << bfx_core::json::dump(refused.value);
  }
  EXPECT_TRUE(rig.f.call("set_booth_lan_address", {{"ip", "10.0.0.7"}}).ok);
  // The leading zero in the last part is what makes this address invalid.
  EXPECT_EQ(error_message(rig.f.call("set_booth_lan_address", {{"ip", "10.0.0.07"}})), "Not a network address.");

  // Stopped, the same commands find no event.
  rig.shell->running().take()->shutdown();
  EXPECT_EQ(error_message(rig.f.call("booth_arrange", {{"sessionId", first.id}, {"order", {1}}})),
            "Start the event to edit its sessions.");
  EXPECT_EQ(error_message(rig.f.call("booth_reprint", {{"sessionId", first.id}})), "No event is running.");
  EXPECT_EQ(error_message(rig.f.call("delete_booth_sessions", {{"sessionIds", {first.id}}})), "No event is running.");
  // The finished sessions stay readable without a running event.
  EXPECT_EQ(rig.f.call("booth_session_photos", {{"sessionId", first.id}}).value.size(), 3u);
  // Another event starts now that the first has stopped.
  const auto next = rig.f.call("start_booth", {{"eventId", other}});
  ASSERT_TRUE(next.ok) << bfx_core::json::dump(next.value);
  // The event refused at the beginning now runs; the rig's destructor stops it.
  EXPECT_EQ(next.value["event"]["id"], other);
}

TEST(BoothRun, AStartEmptiesTheRemoteSiteAndRefusalsLeaveTheShellAlone) {
  Rig rig;
  const std::int64_t party = rig.event("Party");
  // No event has the id 999, so the start fails and must not leave a half-started runner in the
  // shell.
  EXPECT_FALSE(rig.f.call("start_booth", {{"eventId", 999}}).ok);
  EXPECT_FALSE(rig.shell->running().runner());
  ASSERT_TRUE(rig.f.call("set_booth_pin", {{"pin", "2468"}}).ok);
  ASSERT_TRUE(rig.f.call("start_booth", {{"eventId", party}}).ok);
  ASSERT_TRUE(rig.f.call("booth_remote_start").ok);
  // Proves that there is a link to lose; without this the check after the restart could pass with
  // no remote site ever made.
  ASSERT_TRUE(rig.shell->remote().link());
  // Stopped and started again: the old site is gone with the old run.
  rig.shell->running().take()->shutdown();
  ASSERT_TRUE(rig.f.call("start_booth", {{"eventId", party}}).ok);
  // Looked at after the second start, so it holds whether the stop or the new start cleared the
  // link.
  EXPECT_FALSE(rig.shell->remote().link());
  EXPECT_TRUE(rig.f.call("booth_remote_view").value.is_null());
}

// No event is started here, so a frame that passes the other checks ends at "No event is running."
// The order is window, size, capture number, running event. Cases with two faults pin it down: the
// oversized body also has the bad header "x", and the size is what gets reported.
TEST(BoothRun, FramesAreCheckedInOrderBeforeReachingTheBooth) {
  Rig rig;
  // Sixteen bytes of 0xFF are no picture, which does not matter because these answers come before
  // the content counts.
  const std::vector<std::uint8_t> small(16, 0xFF);
  // The body must be filled in for each case, since the loop dereferences it unchecked.
  struct Case {
    std::string window;
    std::optional<std::vector<std::uint8_t>> body;
    std::optional<std::string> header;
    std::string text;
  };
  // Both limits are tested on either side: kMaxFrameBytes passes and one byte more fails;
  // 18446744073709551615, the largest 64-bit number, passes and the next one fails.
  const std::vector<Case> cases{
      {"posts", small, "1", "Unknown window."},
      {"booth", std::vector<std::uint8_t>(booth::kMaxFrameBytes + 1), "x", "The photo is too large."},
      {"booth", std::vector<std::uint8_t>(booth::kMaxFrameBytes), "1", "No event is running."},
      {"main", small, "42 ", "The photo has no capture number."},
      {"booth", small, "-1", "The photo has no capture number."},
      {"booth", small, "+", "The photo has no capture number."},
      {"booth", small, "", "The photo has no capture number."},
      {"booth", small, std::nullopt, "The photo has no capture number."},
      {"booth", small, "18446744073709551616", "The photo has no capture number."},
      {"booth", small, "+42", "No event is running."},
      {"booth", small, "18446744073709551615", "No event is running."},
  };
  for (const Case& c : cases) {
    const auto answer = rig.frame(*c.body, c.header, c.window);
    EXPECT_EQ(error_message(answer), c.text) << c.window << " " << c.header.value_or("(none)");
  }
  // JSON arguments are no frame.
  EXPECT_EQ(error_message(rig.f.call_from("booth", "booth_frame", {{"jpeg", "/9j/"}})),
            "The photo must be sent as raw bytes.");
}

TEST(BoothRunValues, ActionsReadAsTheirCommands) {
  using C = machine::Command;
  struct Case {
    Json action;
    std::optional<C> command;  // none: refused
  };
  // Reasons are cut to 300 characters, counted as characters and not bytes. 500 x's become 300. In
  // the later case 299 x's and two é make 301 characters, so one é is dropped; the result is 301
  // bytes long in UTF-8, and no character is split.
  const std::string long_reason(500, 'x');
  // A shot of null reads like an absent one, but a shot outside 0 to 255 refuses the whole action
  // instead of being ignored. "frame" is no action, as pictures travel as raw bytes.
  const std::vector<Case> cases{
      {{{"type", "start"}}, C{C::Start{}}},
      {{{"type", "choose"}, {"template", "strip-4"}}, C{C::Choose{"strip-4"}}},
      {{{"type", "choose"}}, std::nullopt},
      {{{"type", "cancel"}}, C{C::Cancel{}}},
      {{{"type", "retake"}}, C{C::Retake{}}},
      {{{"type", "retake"}, {"shot", nullptr}}, C{C::Retake{}}},
      {{{"type", "retake"}, {"shot", 2}}, C{C::Retake{2}}},
      {{{"type", "retake"}, {"shot", 256}}, std::nullopt},
      {{{"type", "retake"}, {"shot", -1}}, std::nullopt},
      {{{"type", "accept"}}, C{C::Accept{}}},
      {{{"type", "retry"}}, C{C::Retry{}}},
      {{{"type", "dismiss"}}, C{C::Dismiss{}}},
      {{{"type", "frameFailed"}, {"request", 7}, {"reason", long_reason}}, C{C::FrameFailed{7, std::string(300, 'x')}}},
      {{{"type", "frameFailed"}, {"request", 7}, {"reason", std::string(299, 'x') + "\u00e9\u00e9"}},
       C{C::FrameFailed{7, std::string(299, 'x') + "\u00e9"}}},
      {{{"type", "frameFailed"}, {"request", -7}, {"reason", "x"}}, std::nullopt},
      {{{"type", "frameFailed"}, {"request", 7}}, std::nullopt},
      {{{"type", "frame"}}, std::nullopt},
      {{{"kind", "start"}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = booth::BoothAction::from_json(c.action);
    // Refused cases stop here, because they have no command to compare with.
    if (!c.command) {
      EXPECT_FALSE(read) << bfx_core::json::dump(c.action);
      continue;
    }
    ASSERT_TRUE(read) << bfx_core::json::dump(c.action) << ": " << read.error();
    // Compares the whole command, so a wrong shot number or reason fails just as a wrong kind
    // does.
    EXPECT_TRUE(read->command == *c.command) << bfx_core::json::dump(c.action);
  }
}

// A capture number is decimal digits with at most one plus in front; blanks, a minus, exponents
// and hex are refused. An empty pair of braces in the table means no number. An address is four
// decimal parts from 0 to 255 without leading zeros, though a lone 0 is fine.
TEST(BoothRunValues, CaptureNumbersAndAddressesFollowTheirRules) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> numbers{
      {"42", 42},   {"+42", 42},
      {"0", 0},     {"18446744073709551615", 18446744073709551615ull},
      {"42 ", {}},  {" 42", {}},
      {"-1", {}},   {"+", {}},
      {"", {}},     {"18446744073709551616", {}},
      {"4\t2", {}}, {"++1", {}},
      {"1e3", {}},  {"0x10", {}},
  };
  // The quotes make leading and trailing blanks visible when a row fails.
  for (const auto& [text, number] : numbers) EXPECT_EQ(booth::capture_number(text), number) << "'" << text << "'";
  const std::vector<std::pair<std::string, bool>> addresses{
      {"192.168.1.20", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"256.1.1.1", false},
      {"1.2.3", false},       {"01.2.3.4", false},  {" 1.2.3.4", false},       {"1.2.3.4 ", false},
      {"host", false},        {"1.2.3.4.5", false}, {"1..3.4", false},         {"", false},
      {"1.2.3.-4", false},    {"1.2.3.4/", false},
  };
  for (const auto& [text, ok] : addresses) EXPECT_EQ(booth::is_network_address(text), ok) << "'" << text << "'";
}

// Pins the real timings, which the other tests replace with quick(). Changing one on purpose means
// changing its row here. Nanoseconds hold seconds and milliseconds alike without rounding, and a
// failure names its row counted from 1, so "timing 2" is shot_shown.
TEST(BoothRunValues, AnEventRunsOnItsFixedTimings) {
  const machine::BoothTimings t = booth::event_timings();
  const std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> table{
      {t.tick, 1s},      {t.shot_shown, 1600ms}, {t.frame_wait, 10s},    {t.camera_wait, 20s},  {t.check_wait, 5s},
      {t.review, 60s},   {t.thanks, 6s},         {t.thanks_drive, 60s},  {t.upload_wait, 120s}, {t.link_shown, 30s},
      {t.problem, 180s}, {t.poll, 250ms},        {t.printer_check, 15s},
  };
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].first, table[i].second) << "timing " << i + 1;
}

TEST(BoothRunValues, TheOperatorPinLocksOutOnTheShellsOwnClock) {
  bfx_test::AppFixture f;
  // The shell's clock reads this variable by reference, so adding to it moves time on without
  // sleeping.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  booth::BoothShell shell([&] { return now; }, {});
  ASSERT_TRUE(bfx_core::booth::set_pin(*f.state->db, "2468"));
  const auto wrong = [&] { return shell.pin().check(*f.state->db, std::string("1357")); };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(wrong().error().user_message(), "That PIN is not correct.");
  auto right = shell.pin().check(*f.state->db, std::string("2468"));
  ASSERT_TRUE(right);
  EXPECT_FALSE(*right);  // four wrong, then the PIN: the count starts again
  // The fifth wrong PIN still gets the ordinary message; the lock shows from the next try on.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong().error().user_message(), "That PIN is not correct.") << i;
  const std::string locked = "Too many wrong PINs. Wait 30 seconds and try again.";
  // While locked, even the right PIN is refused, and so is an absent one.
  EXPECT_EQ(shell.pin().check(*f.state->db, std::string("2468")).error().user_message(), locked);
  EXPECT_EQ(shell.pin().check(*f.state->db, std::nullopt).error().user_message(), locked);
  // The lock ends at exactly 30 seconds: 29999 ms is still locked and 1 ms more opens it. The
  // three refused tries in between have not lengthened it.
  now += 29999ms;
  EXPECT_EQ(shell.pin().check(*f.state->db, std::string("2468")).error().user_message(), locked);
  now += 1ms;
  right = shell.pin().check(*f.state->db, std::string("2468"));
  ASSERT_TRUE(right) << right.error().to_string();
  EXPECT_FALSE(*right);
  // An absent PIN is the empty text: wrong, and counted.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(shell.pin().check(*f.state->db, std::nullopt));
  // Four absent PINs and this wrong one make five, so the next try is locked out.
  EXPECT_EQ(wrong().error().user_message(), "That PIN is not correct.");
  EXPECT_EQ(wrong().error().user_message(), locked);
}

TEST(BoothRunValues, RepliesKeepTheirKeysInOrder) {
  const Json share = booth::BoothDriveShare{4, 2, "https://drive.google.com/file/d/x/view", 1}.to_json();
  std::vector<std::string> keys;
  for (auto it = share.begin(); it != share.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "number", "link", "files"}));
  // The full text also fixes the compact form, without spaces, and that the numbers are written as
  // numbers.
  EXPECT_EQ(bfx_core::json::dump(share),
            R"({"sessionId":4,"number":2,"link":"https://drive.google.com/file/d/x/view","files":1})");
}

TEST(BoothRunValues, TheBlinkCheckSaysWhyItCannotRun) {
  bfx_test::AppFixture f;
  using bfx_core::i18n::Lang;
  using bfx_core::i18n::ThreadLanguage;
  ThreadLanguage english(Lang::English);
  // The reason is made once at the start and worded when the note is shown,
  // in the language of that moment.
  const auto words = [](const std::optional<booth::BlinkOff>& off, Lang lang) {
    // The language holds for this scope, which includes making the returned text.
    ThreadLanguage in(lang);
    return off ? off->text() : std::string("(none)");
  };
  // The fake engine has no AI runtime.
  const auto none = booth::blink_check(*f.state);
  EXPECT_FALSE(none.faces);
  EXPECT_EQ(words(none.note, Lang::English), "AI is not available.");
  EXPECT_EQ(words(none.note, Lang::Indonesian), "AI tidak tersedia.");
  // A runtime without its models (and, outside the suite, without its
  // library): off, then on with the reason it cannot run.
  bfx_ai::AiConfig config;
  config.models_dir = f.home / "models";
  // Nothing creates this path, so no library can be loaded from it.
  config.runtime_candidates = {f.home / "missing" / "libonnxruntime.so.1"};
  config.table = bfx_ai::registry::ModelTable::builtin();
  auto runtime = std::make_shared<bfx_ai::AiRuntime>(config);
  ASSERT_TRUE(f.engine->set_ai(runtime, false));
  const auto off = booth::blink_check(*f.state);
  EXPECT_FALSE(off.faces);
  EXPECT_EQ(words(off.note, Lang::English), "AI analysis is switched off in Settings › AI.");
  EXPECT_EQ(words(off.note, Lang::Indonesian), "Analisis AI dimatikan di Pengaturan › AI.");
  ASSERT_TRUE(f.engine->set_ai(runtime, true));
  const auto unusable = booth::blink_check(*f.state);
  EXPECT_FALSE(unusable.faces);
  ASSERT_TRUE(unusable.note);
  // The reason can differ from one machine to another, so the expected text is asked of the
  // runtime itself. The next check keeps two empty texts from counting as a match.
  EXPECT_EQ(words(unusable.note, Lang::English), runtime->blink_unavailable()->user_message());
  EXPECT_FALSE(words(unusable.note, Lang::English).empty());
  // The lambda limits Indonesian to this one call; the comparison after it runs under the test's
  // English again.
  const std::string indonesian = [&] {
    ThreadLanguage in(Lang::Indonesian);
    return runtime->blink_unavailable()->user_message();
  }();
  EXPECT_EQ(words(unusable.note, Lang::Indonesian), indonesian);
}

}  // namespace booth_run_test
