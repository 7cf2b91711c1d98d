// The guest screen in process: the display choice, the window it opens, the
// kiosk lock with the PIN lock-out on a clock the test moves, and stopping a
// running booth on the simulated camera.
#include <gtest/gtest.h>

#include "app/cameras/drivers.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/kiosk.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/runs.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace booth_panel_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
namespace machine = bfx_core::booth::machine;
using bfx_core::json::Json;
using brimcott_framesift_lib::Display;
using namespace std::chrono_literals;

const Display kMain{"A", 0, 0, 1920, 1080, 1.0};
// Without a name its id is its position, "2880,0". Its sizes are unscaled, so at scale 2 a window
// filling it is 1440 by 900.
const Display kRetina{"", 2880, 0, 2880, 1800, 2.0};

// The application with its booth commands registered, a main window on the first display, and a
// clock that stands still until a test moves it. The clock function holds a pointer to this
// object, so a Rig must stay where it was built.
struct Rig {
  bfx_test::AppFixture f;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<brimcott_framesift_lib::Registry> registry = std::make_shared<brimcott_framesift_lib::Registry>();
  std::shared_ptr<booth::BoothShell> shell;
  // Stays 0 until run_event has created an event.
  std::int64_t event_id = 0;

  Rig() {
    // Managed before the module starts, so the commands use this shell and its clock.
    shell = std::make_shared<booth::BoothShell>([this] { return now; },
                                                brimcott_framesift_lib::cameras::drivers_with(true));
    f.app.states().manage(shell);
    // The commands are registered between opening the module and starting the registry. Tests can
    // call them by name once the constructor is done.
    EXPECT_TRUE(registry->begin_module("booth-events"));
    booth::register_booth_events(*registry);
    EXPECT_TRUE(registry->start(f.app));
    f.app.states().manage(registry);
    // The displays and the main window's place are set before the window opens, so the fake window
    // system is complete when the first command asks for it.
    f.host->display_list = {kMain, kRetina};
    f.host->window_displays["main"] = kMain;
    brimcott_framesift_lib::WindowSpec main;
    main.label = "main";
    (void)f.host->open_window(main);
  }
  // Runs before the members are destroyed, so a booth still running is shut down while the
  // fixture's database and folders exist. After a test that stopped its booth there is nothing to
  // take.
  ~Rig() {
    if (auto running = shell->running().take()) running->shutdown();
  }

  // Starts a booth directly through the store and the runner, without the commands, so that a test
  // of the guest screen does not depend on them. A failed assertion returns from here only, and
  // the test then continues without a running event.
  void run_event(bool kiosk, std::vector<std::string> offered = {}) {
    const fs::path folder = f.home / "event";
    fs::create_directories(folder);
    bfx_core::booth::BoothSettings settings;
    settings.kiosk = kiosk;
    settings.templates = std::move(offered);
    // No camera id or model is asked for, which leaves the choice to the simulated driver.
    settings.source.value = bfx_core::booth::CaptureSource::Camera{"simulated", std::nullopt, std::nullopt};
    auto event = bfx_core::booth::store::create_event(*f.state->db, "Party", "2026-12-19", folder.string(),
                                                      std::nullopt, settings);
    ASSERT_TRUE(event);
    event_id = event->id;
    machine::Hooks hooks;
    hooks.drivers = brimcott_framesift_lib::cameras::drivers_with(true);
    bfx_core::booth::tpl::TemplateLibrary library(f.home / "templates");
    auto runner = machine::BoothRunner::start(f.state->db, *event, library, f.state->cache_dir / "booth" / event->uuid,
                                              {}, hooks);
    ASSERT_TRUE(runner) << runner.error().to_string();
    // This is where the commands look for the running event. Without this step the guest screen
    // would still ask for the event to be started.
    shell->running().set(std::move(*runner));
  }
};

TEST(BoothDisplays, IdsNamesAndTheMainWindowsDisplay) {
  // An unnamed display is identified by its corner, and a negative coordinate, as for a display
  // left of the main one, keeps its sign.
  EXPECT_EQ(booth::display_id(Display{"", -1440, 0, 1, 1, 1.0}), "-1440,0");
  EXPECT_EQ(booth::display_id(kMain), "A");
  for (const auto& [language, name] :
       std::vector<std::pair<std::string, std::string>>{{"en", "Display"}, {"id", "Layar"}}) {
    SCOPED_TRACE(language);
    Rig rig;
    // The language is a global setting. It is put back straight after the call and before any
    // assertion, because a failing ASSERT would leave the test and pass the language on to later
    // ones.
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code(language));
    auto listed = rig.f.call("list_displays");
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code("en"));
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(listed.value,
              Json::parse(R"([{"id":"A","name":"A","width":1920,"height":1080,"scale":1.0,"hasMainWindow":true},
        {"id":"2880,0","name":")" +
                          name + R"(","width":2880,"height":1800,"scale":2.0,"hasMainWindow":false}])"));
  }
  // Without a display for the main window, none is its; a failing system is an internal error.
  Rig rig;
  rig.f.host->window_displays.clear();
  auto listed = rig.f.call("list_displays");
  ASSERT_TRUE(listed.ok);
  for (const Json& one : listed.value) EXPECT_FALSE(one["hasMainWindow"].get<bool>());
  // A system that cannot list its displays has to surface as an error, not as an empty list.
  rig.f.host->refuse_displays = true;
  auto refused = rig.f.call("list_displays");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["code"], "internal");
}

// One arrangement of displays and the window expected on it. An empty wanted leaves the argument
// out of the call; x and y are not looked at when the window is centred; remembered is the display
// id expected in the preferences afterwards.
struct PlaceCase {
  std::string what;
  std::vector<Display> displays;
  std::optional<std::string> wanted;
  int x, y, width, height;
  bool centred, on_top;
  std::optional<std::string> remembered;
};

TEST(GuestScreen, GoesToTheChosenDisplayAndStaysOnTopOffTheMainOne) {
  // Without a usable request the window goes to the display that does not hold the main window,
  // and asking for "B", which is not connected, counts as no request. It stays on top unless it
  // shares the main window's display. With no display known it is centred at 1280 by 800 and no id
  // is remembered.
  const std::vector<PlaceCase> cases = {
      {"second display", {kMain, kRetina}, std::nullopt, 1440, 0, 1440, 900, false, true, "2880,0"},
      {"asked for the main one", {kMain, kRetina}, "A", 0, 0, 1920, 1080, false, false, "A"},
      {"asked for one gone", {kMain, kRetina}, "B", 1440, 0, 1440, 900, false, true, "2880,0"},
      {"one display", {kMain}, std::nullopt, 0, 0, 1920, 1080, false, false, "A"},
      {"no display", {}, std::nullopt, 0, 0, 1280, 800, true, true, std::nullopt},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, because opening stores the display in the preferences and that
    // could steer the next case.
    Rig rig;
    rig.f.host->display_list = c.displays;
    rig.run_event(false);
    Json args = Json::object();
    if (c.wanted) args["display"] = *c.wanted;
    auto opened = rig.f.call("open_guest_screen", args);
    ASSERT_TRUE(opened.ok) << opened.value;
    const auto& placed = rig.f.host->opened_windows.at("booth");
    EXPECT_EQ(placed.page, "index.html");
    EXPECT_EQ(placed.title, "Movra Photobooth");
    if (!c.centred) {
      EXPECT_EQ(placed.x, c.x);
      EXPECT_EQ(placed.y, c.y);
    } else {
      // A centred window carries no position, which leaves its placement to the window system.
      EXPECT_FALSE(placed.x.has_value());
    }
    EXPECT_EQ(placed.width, c.width);
    EXPECT_EQ(placed.height, c.height);
    EXPECT_EQ(placed.centred, c.centred);
    EXPECT_EQ(placed.always_on_top, c.on_top);
    EXPECT_FALSE(placed.resizable);
    EXPECT_FALSE(placed.decorations);
    EXPECT_TRUE(placed.closable);
    EXPECT_EQ(placed.background.red, 11);
    EXPECT_EQ(placed.background.green, 12);
    EXPECT_EQ(placed.background.blue, 13);
    EXPECT_EQ(rig.f.host->presentation(), brimcott_framesift_lib::kiosk::kGuestOptions);
    // Read back from the database. What is stored is the display really used: asking for the
    // missing "B" leaves "2880,0" and not "B".
    auto preferences = bfx_core::booth::load_preferences(*rig.f.state->db);
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->display, c.remembered);
    EXPECT_TRUE(rig.shell->guest().flags().open);
    // A second open focuses the window it has.
    ASSERT_TRUE(rig.f.call("open_guest_screen").ok);
    // The booth window appears once although the command ran twice, so the second call did not
    // open another.
    EXPECT_EQ(rig.f.host->opened, (std::vector<std::string>{"main", "booth"}));
    // Without the kiosk lock the window closes at the user's request and the flags follow.
    EXPECT_TRUE(rig.f.host->user_close("booth"));
    // The flags are updated some time after the close, so the test waits for them before it reads
    // the presentation.
    ASSERT_TRUE(rig.f.host->wait_for([&](auto&) { return !rig.shell->guest().flags().open; }));
    EXPECT_EQ(rig.f.host->presentation(), 0u);
  }
}

TEST(GuestScreen, RefusesWithoutAnEventOrAKioskPinAndFromItself) {
  Rig rig;
  EXPECT_EQ(error_message(rig.f.call("open_guest_screen")), "Start the event first.");
  rig.run_event(true);
  for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "Set the operator PIN first: the kiosk lock needs it."},
           {"id", "Atur PIN operator terlebih dahulu: kunci kiosk memerlukannya."}}) {
    // Checked in both languages, since the refusal is a text the operator reads. The language goes
    // back before the comparison.
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code(language));
    auto refused = rig.f.call("open_guest_screen");
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code("en"));
    EXPECT_EQ(error_message(refused), text);
  }
  EXPECT_FALSE(rig.f.host->has_window("booth"));
  for (const char* command : {"open_guest_screen", "stop_booth", "booth_remote_stop"}) {
    EXPECT_EQ(error_message(rig.f.call_from("booth", command)), "Only the operator panel can do this.") << command;
  }
  // The window system refusing the window changes nothing.
  ASSERT_TRUE(bfx_core::booth::set_pin(*rig.f.state->db, "2468"));
  // The PIN is now in place, so the refusing window system is the only obstacle left. The open
  // flag and the presentation must not have been set ahead of a window that never came.
  rig.f.host->refuse_windows = true;
  auto failed = rig.f.call("open_guest_screen");
  EXPECT_EQ(failed.value["code"], "internal");
  EXPECT_FALSE(rig.shell->guest().flags().open);
  EXPECT_EQ(rig.f.host->presentation(), 0u);
}

TEST(GuestScreen, TheKioskLockNeedsThePinWithItsLockOut) {
  Rig rig;
  // The PIN has to exist before the guest screen opens, since a kiosk event is refused without
  // one.
  ASSERT_TRUE(bfx_core::booth::set_pin(*rig.f.state->db, "2468"));
  rig.run_event(true);
  ASSERT_TRUE(rig.f.call("open_guest_screen").ok);
  EXPECT_FALSE(rig.f.host->opened_windows.at("booth").closable);
  // The full-screen bit is masked out, so it may be set or not; the remaining bits must be exactly
  // the kiosk options.
  EXPECT_EQ(rig.f.host->presentation() & ~brimcott_framesift_lib::kiosk::kFullScreen,
            brimcott_framesift_lib::kiosk::kKioskOptions);
  EXPECT_TRUE(brimcott_framesift_lib::kiosk::locked(rig.f.app));
  EXPECT_TRUE(rig.shell->guest().flags().kiosk_locked);
  // Its own close is refused while locked.
  EXPECT_FALSE(rig.f.host->user_close("booth"));
  EXPECT_TRUE(rig.f.host->has_window("booth"));
  for (int i = 0; i < 5; ++i) {
    // Before each of the five tries the wait is 0, so the lock-out begins with the fifth failure
    // and not earlier.
    EXPECT_EQ(rig.f.call_from("booth", "booth_pin_wait").value, 0);
    EXPECT_EQ(error_message(rig.f.call_from("booth", "close_guest_screen", {{"pin", "1111"}})),
              "That PIN is not correct.");
  }
  // The pad counts the lock-out down from what is left of it.
  EXPECT_EQ(rig.f.call_from("booth", "booth_pin_wait").value, 30000);
  rig.now += 12500ms;
  // 30,000 milliseconds less the 12,500 that passed on the test's clock leaves 17,500.
  EXPECT_EQ(rig.f.call_from("booth", "booth_pin_wait").value, 17500);
  EXPECT_EQ(error_message(rig.f.call_from("booth", "close_guest_screen", {{"pin", "2468"}})),
            "Too many wrong PINs. Wait 30 seconds and try again.");
  // Stopping the event shares the lock-out with the guest screen's pad, so the operator panel is
  // no way to go on guessing. The window and the run both survive the refused calls.
  EXPECT_EQ(error_message(rig.f.call("stop_booth", {{"pin", "2468"}})),
            "Too many wrong PINs. Wait 30 seconds and try again.");
  EXPECT_TRUE(rig.f.host->has_window("booth"));
  EXPECT_TRUE(rig.shell->running().runner());
  // 12.5 and 18.5 seconds make 31, just past the 30. The two calls refused in between did not
  // start the wait over; if they had, 11.5 seconds would be left here.
  rig.now += 18500ms;
  EXPECT_EQ(rig.f.call_from("booth", "booth_pin_wait").value, 0);
  auto closed = rig.f.call_from("booth", "close_guest_screen", {{"pin", "2468"}});
  ASSERT_TRUE(closed.ok) << closed.value;
  // False says that the PIN was used, so it remains set. The window, the lock, the presentation
  // and both flags are all released by this one call.
  EXPECT_EQ(closed.value, false);
  EXPECT_FALSE(rig.f.host->has_window("booth"));
  EXPECT_FALSE(brimcott_framesift_lib::kiosk::locked(rig.f.app));
  EXPECT_EQ(rig.f.host->presentation(), 0u);
  EXPECT_FALSE(rig.shell->guest().flags().open);
  EXPECT_FALSE(rig.shell->guest().flags().kiosk_locked);
  // Unlocked, closing needs no PIN.
  EXPECT_EQ(rig.f.call("close_guest_screen").value, false);
}

TEST(GuestScreen, TheRecoveryCodeUnlocksAndClearsThePin) {
  Rig rig;
  auto code = bfx_core::booth::set_pin(*rig.f.state->db, "2468");
  ASSERT_TRUE(code);
  rig.run_event(true);
  ASSERT_TRUE(rig.f.call("open_guest_screen").ok);
  // The recovery code works for stopping the event as well as for closing the guest screen. The
  // answer true reports that the code was used, and the PIN is then gone from the preferences.
  auto stopped = rig.f.call("stop_booth", {{"pin", *code}});
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value, true);
  auto preferences = bfx_core::booth::load_preferences(*rig.f.state->db);
  ASSERT_TRUE(preferences);
  EXPECT_FALSE(preferences->has_pin);
  EXPECT_FALSE(rig.f.host->has_window("booth"));
  EXPECT_FALSE(rig.shell->running().runner());
}

TEST(StopBooth, EndsTheRunAndSendsTheIdleState) {
  Rig rig;
  rig.run_event(false);
  ASSERT_TRUE(rig.f.call("open_guest_screen").ok);
  // A PIN exists, but this event has no kiosk lock, so the stop below goes through without one.
  ASSERT_TRUE(bfx_core::booth::set_pin(*rig.f.state->db, "2468"));
  auto remote = rig.f.call("booth_remote_start");
  ASSERT_TRUE(remote.ok) << remote.value;
  ASSERT_TRUE(rig.shell->remote().link());
  // Capturing starts before the stop, so the log lines counted further down belong to the calls
  // that follow.
  bfx_core::log::Capture log;
  auto stopped = rig.f.call("stop_booth");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value, false);
  EXPECT_FALSE(rig.shell->running().runner());
  EXPECT_FALSE(rig.shell->running().event_id());
  EXPECT_FALSE(rig.f.host->has_window("booth"));
  EXPECT_FALSE(rig.shell->remote().link());
  EXPECT_EQ(log.find("booth remote control off").size(), 1u);
  EXPECT_EQ(log.find("booth event stopped").size(), 1u);
  // The last state sent is what the windows are left showing: neither running nor with a guest
  // screen open.
  const auto sent = rig.f.host->events_named("booth");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().payload["running"], false);
  EXPECT_EQ(sent.back().payload["guestOpen"], false);
  // The run is ended in the catalog.
  auto logged = bfx_core::booth::store::event_log(*rig.f.state->db, rig.event_id);
  ASSERT_TRUE(logged);
  ASSERT_EQ(logged->runs.size(), 1u);
  EXPECT_TRUE(logged->runs[0].ended_at.has_value());
  // Without a running event it still answers and sends the idle state.
  const auto before = rig.f.host->events_named("booth").size();
  EXPECT_EQ(rig.f.call("stop_booth").value, false);
  const auto again = rig.f.host->events_named("booth");
  ASSERT_GT(again.size(), before);
  EXPECT_EQ(again.back().payload["running"], false);
  // Still one line: stopping with nothing running reports the state but does not log another
  // stopped event.
  EXPECT_EQ(log.find("booth event stopped").size(), 1u);
}

TEST(ChoicePreview, OnlyTheRunningEventsOfferIsDrawn) {
  Rig rig;
  const std::string refused = "This event does not offer that template.";
  // With no event running nothing is on offer, so even a preset's id is refused, with the same
  // message as for an id the event leaves out.
  EXPECT_EQ(error_message(rig.f.call_from("booth", "booth_choice_preview", {{"templateId", "4r-single"}})), refused);
  rig.run_event(false, {"strip-3", "4r-single"});
  // The choices reach the shell's state after the runner has started, not at once. Asking for a
  // preview before they are there could meet the refusal.
  ASSERT_TRUE(rig.f.host->wait_for([&](auto&) { return rig.shell->state().choices.size() == 2; }));
  auto drawn = rig.f.call_from("booth", "booth_choice_preview", {{"templateId", "4r-single"}});
  ASSERT_TRUE(drawn.ok) << drawn.value;
  EXPECT_EQ(drawn.value["width"], 480);
  EXPECT_EQ(drawn.value["height"], 720);
  // "/9j/" is the base64 form of the bytes FF D8 FF that open a JPEG, so this checks the picture
  // data and not just the declared type.
  EXPECT_TRUE(drawn.value["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
  // An id must match an offered one exactly: another template, the offered id in capitals and an
  // unknown custom id are all turned away.
  for (const char* other : {"4r-grid", "4R-SINGLE", "custom-0b8f3c52-6d1e-4f0a-9c7b-2e5d8a1f4c36"}) {
    EXPECT_EQ(error_message(rig.f.call_from("booth", "booth_choice_preview", {{"templateId", other}})), refused)
        << other;
  }
  bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code("id"));
  // Called from the operator panel this time: the limit to the event's offer holds there too, and
  // the refusal follows the language.
  auto indonesian = rig.f.call("booth_choice_preview", {{"templateId", "4r-3up"}});
  bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code("en"));
  EXPECT_EQ(error_message(indonesian), "Acara ini tidak menawarkan template itu.");
}

}  // namespace booth_panel_test
