// The guest screen through bfx-headless on a temporary home: two displays
// set by the driver, the guest window's place and flags, the kiosk lock with
// its PIN lock-out waited out in real time (a short one: the 30 seconds are
// the in-process tests', on a clock they move), the recovery code, stopping the event, and
// the camera list with the simulated driver.
#include <gtest/gtest.h>

#include <thread>

#include "app/tests/headless_driver.hpp"

namespace booth_panel_headless_test {

using bfx_test::error_message;

using Json = bfx_core::json::Json;
using namespace std::chrono_literals;

// The event takes its pictures from the simulated driver, with the camera and model left null so
// that none in particular is asked for. Tests that start it launch the application with
// BFX_SIMULATED_CAMERA set.
Json event_args(const std::string& name, bool kiosk) {
  return Json{{"name", name},
              {"date", "2026-12-19"},
              {"settings",
               {{"countdown", 0},
                {"kiosk", kiosk},
                {"source", {{"kind", "camera"}, {"driver", "simulated"}, {"cameraId", nullptr}, {"model", nullptr}}}}}};
}

// Display A shows the main window; the second is unnamed, at (2880, 0), at scale 2.
void two_displays(bfx_test::Headless& app) {
  const Json set = app.request({{"displays", Json::parse(R"([
      {"name":"A","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"main":true},
      {"name":null,"x":2880,"y":0,"width":2880,"height":1800,"scale":2.0}])")}});
  ASSERT_EQ(set["ok"], nullptr) << set;
}

// Asks the driver anew on each call, so the result shows the window as it is now. It is null while
// no guest window is open, which the tests use to see that it closed.
Json guest_window(bfx_test::Headless& app) { return app.request({{"shell", nullptr}})["shell"]["windows"]["booth"]; }

// Creates the event and starts it, both from the operator panel. The checks are EXPECT because
// GoogleTest's ASSERT macros cannot be used in a function that returns a value.
std::int64_t start(bfx_test::Headless& app, bool kiosk) {
  const Json event = app.command("create_booth_event", event_args("Party", kiosk));
  EXPECT_TRUE(event.contains("ok")) << event;
  const Json started = app.command("start_booth", {{"eventId", event["ok"]["id"]}});
  EXPECT_TRUE(started.contains("ok")) << started;
  return event["ok"]["id"].get<std::int64_t>();
}

TEST(BoothPanelHeadless, DisplaysAreListedWithTheMainWindowsOwn) {
  bfx_test::Headless app;
  const Json one = app.command("list_displays");
  // Compared as text, so the order of the keys and the form of the scale, 1.0 and not 1, are
  // checked along with the values.
  EXPECT_EQ(bfx_core::json::dump(one["ok"]),
            R"([{"id":"HEADLESS-1","name":"HEADLESS-1","width":1920,"height":1080,"scale":1.0,"hasMainWindow":true}])");
  two_displays(app);
  for (const auto& [language, name] :
       std::vector<std::pair<std::string, std::string>>{{"en", "Display"}, {"id", "Layar"}}) {
    // An unnamed display is shown under a word in the interface language, while its id comes from
    // its position, "2880,0". The id therefore stays the same when the language changes, which
    // matters because it is what the preferences remember.
    ASSERT_TRUE(app.command("set_ui_language", {{"language", language}}).contains("ok"));
    const Json listed = app.command("list_displays");
    ASSERT_TRUE(listed.contains("ok")) << listed;
    EXPECT_EQ(listed["ok"],
              Json::parse(R"([{"id":"A","name":"A","width":1920,"height":1080,"scale":1.0,"hasMainWindow":true},
        {"id":"2880,0","name":")" +
                          name + R"(","width":2880,"height":1800,"scale":2.0,"hasMainWindow":false}])"));
  }
  // A display without width is turned down by the driver itself.
  EXPECT_TRUE(
      app.request({{"displays", Json::parse(R"([{"name":"B","x":0,"y":0,"width":0,"height":1}])")}}).contains("error"));
}

TEST(BoothPanelHeadless, TheKioskScreenNeedsThePinAndWaitsOutTheLockOut) {
  // Has to match the 3000 milliseconds given to the application below, since the test sleeps by
  // this value.
  constexpr auto kLockOut = 3s;
  bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}, {"BFX_TEST_PIN_LOCK_OUT_MS", "3000"}});
  two_displays(app);
  start(app, true);
  // The kiosk event is running but no PIN is set. Opening is refused as a whole, so there is no
  // unlocked guest window either.
  EXPECT_EQ(error_message(app.command("open_guest_screen")), "Set the operator PIN first: the kiosk lock needs it.");
  EXPECT_TRUE(guest_window(app).is_null());

  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "2468"}}).contains("ok"));
  ASSERT_EQ(app.command("open_guest_screen")["ok"], nullptr);
  const Json window = guest_window(app);
  ASSERT_TRUE(window.is_object());
  // The window is placed in scaled units: at scale 2 the display's 2880 becomes 1440 for both
  // position and width, and its height of 1800 becomes 900.
  EXPECT_EQ(window["x"], 1440);
  EXPECT_EQ(window["y"], 0);
  EXPECT_EQ(window["width"], 1440);
  EXPECT_EQ(window["height"], 900);
  EXPECT_EQ(window["alwaysOnTop"], true);
  EXPECT_EQ(window["closable"], false);
  EXPECT_EQ(window["decorations"], false);
  // Only the low nine bits are compared, so flags above them may be set or not. 0x1FA has bit 1
  // and bits 3 to 8 set, with bits 0 and 2 clear.
  EXPECT_EQ(app.request({{"shell", nullptr}})["shell"]["presentation"].get<std::uint32_t>() & 0x1FF, 0x1FAu);
  EXPECT_EQ(app.command("booth_preferences")["ok"]["display"], "2880,0");

  // Its own close is refused while it is locked.
  EXPECT_EQ(error_message(app.request({{"closeWindow", "booth"}})), "window `booth` refused to close");
  // Each of the five wrong tries still gets the plain answer. The lock-out shows from the sixth
  // try on, which is refused although its PIN is right. The message keeps saying 30 seconds even
  // with the shorter wait set here.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(error_message(app.command("close_guest_screen", {{"pin", "1357"}}, "booth")), "That PIN is not correct.");
  }
  EXPECT_EQ(error_message(app.command("close_guest_screen", {{"pin", "2468"}}, "booth")),
            "Too many wrong PINs. Wait 30 seconds and try again.");
  EXPECT_TRUE(guest_window(app).is_object());
  // The extra 300 milliseconds keep the next try clear of the exact end of the lock-out.
  std::this_thread::sleep_for(kLockOut + 300ms);
  const Json closed = app.command("close_guest_screen", {{"pin", "2468"}}, "booth");
  // False means that the PIN closed the screen; the recovery code answers true. The presentation
  // flags have to return to 0 together with the window.
  EXPECT_EQ(closed["ok"], false) << closed;
  EXPECT_TRUE(guest_window(app).is_null());
  EXPECT_EQ(app.request({{"shell", nullptr}})["shell"]["presentation"], 0);
}

// The tests' shorter waits are whole milliseconds from 1 to a day; any other
// text stops the start with the variable's name.
TEST(BoothPanelHeadless, AShorterWaitThatIsNoNumberStopsTheStart) {
  for (const char* variable : {"BFX_TEST_PIN_LOCK_OUT_MS", "BFX_TEST_SPOOLER_LIMIT_MS"}) {
    // Values just outside the range or not wholly a number: zero, a negative, a fraction, a
    // trailing space, one millisecond more than a day's 86,400,000, and twenty digits that do not
    // fit in 64 bits. The setting is read at the start, so each one needs an application of its
    // own.
    for (const char* value : {"soon", "0", "-5", "1.5", "20 ", "86400001", "99999999999999999999"}) {
      bfx_test::Headless app({}, {{variable, value}});
      EXPECT_EQ(app.finish(), 2) << variable << "=" << value;
      EXPECT_NE(app.stderr_text().find(std::string(variable) + " is not a number of milliseconds"), std::string::npos)
          << app.stderr_text();
    }
  }
}

TEST(BoothPanelHeadless, TheRecoveryCodeAndStoppingTheEvent) {
  bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}});
  two_displays(app);
  start(app, true);
  // Setting a PIN answers with the recovery code, which is passed below in the place of the PIN.
  const Json code = app.command("set_booth_pin", {{"pin", "2468"}});
  ASSERT_TRUE(code.contains("ok"));
  ASSERT_EQ(app.command("open_guest_screen")["ok"], nullptr);
  const Json recovered = app.command("close_guest_screen", {{"pin", code["ok"]}}, "booth");
  EXPECT_EQ(recovered["ok"], true) << recovered;
  // The code unlocks by removing the PIN, so a new one has to be set before the kiosk screen can
  // open again.
  EXPECT_EQ(app.command("booth_preferences")["ok"]["hasPin"], false);

  // On the main window's display the guest screen is not kept on top (the
  // kiosk lock needs a PIN again first).
  EXPECT_EQ(error_message(app.command("open_guest_screen", {{"display", "A"}})),
            "Set the operator PIN first: the kiosk lock needs it.");
  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "1357"}}).contains("ok"));
  ASSERT_EQ(app.command("open_guest_screen", {{"display", "A"}})["ok"], nullptr);
  EXPECT_EQ(guest_window(app)["alwaysOnTop"], false);
  EXPECT_EQ(guest_window(app)["x"], 0);
  EXPECT_EQ(guest_window(app)["width"], 1920);
  EXPECT_EQ(app.command("booth_preferences")["ok"]["display"], "A");

  for (const char* command : {"stop_booth", "booth_remote_stop"}) {
    EXPECT_EQ(error_message(app.command(command, Json::object(), "booth")), "Only the operator panel can do this.");
  }
  // Counted before stopping, so that the last event checked below is known to be a new one.
  const auto seen = app.events().size();
  // While the kiosk screen is locked, stopping needs the PIN even from the operator panel. A
  // missing PIN is answered like a wrong one, and the event keeps running.
  EXPECT_EQ(error_message(app.command("stop_booth")), "That PIN is not correct.");
  EXPECT_EQ(app.command("booth_state")["ok"]["running"], true);
  const Json stopped = app.command("stop_booth", {{"pin", "1357"}});
  EXPECT_EQ(stopped["ok"], false) << stopped;
  EXPECT_TRUE(guest_window(app).is_null());
  EXPECT_EQ(app.command("booth_state")["ok"]["running"], false);
  ASSERT_GT(app.events().size(), seen);
  const Json& last = app.events().back();
  EXPECT_EQ(last["event"], "booth");
  EXPECT_EQ(last["payload"]["running"], false);
  // Stopping also ends what the guest screen depends on: it cannot be opened until an event is
  // started again.
  EXPECT_EQ(error_message(app.command("open_guest_screen")), "Start the event first.");
}

TEST(BoothPanelHeadless, TheCamerasOfEveryDriver) {
  bfx_test::Headless app({}, {{"BFX_SIMULATED_CAMERA", "1"}});
  const Json listed = app.command("list_booth_cameras");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  ASSERT_EQ(listed["ok"]["drivers"].size(), 2u);
  EXPECT_EQ(listed["ok"]["drivers"][1]["name"], "simulated");
  EXPECT_EQ(listed["ok"]["drivers"][1]["unavailable"], nullptr);
  // Cameras from the other driver may be listed too, so the loop looks for the simulated one among
  // them and does not fix the length of the list.
  bool simulated = false;
  for (const Json& camera : listed["ok"]["cameras"]) {
    simulated = simulated ||
                bfx_core::json::dump(camera) == R"({"driver":"simulated","id":"sim-1","model":"Simulated camera"})";
  }
  EXPECT_TRUE(simulated) << listed;
  EXPECT_EQ(error_message(app.command("list_booth_cameras", Json::object(), "booth")),
            "Only the operator panel can do this.");
}

}  // namespace booth_panel_headless_test
