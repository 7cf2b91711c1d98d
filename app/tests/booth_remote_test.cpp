// The remote-control site inside the application: the bridge to the running
// booth and the commands that start, show and stop the site, driven in
// process with a simulated camera and a real site on 127.0.0.1.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/cameras/drivers.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/store/events.hpp"
#include "core/i18n.hpp"
#include "core/lan/tests/loopback_client.hpp"

namespace booth_remote_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
namespace machine = bfx_core::booth::machine;
using bfx_core::json::Json;
using namespace std::chrono_literals;

// The application with the booth module registered and its shell managed.
struct Rig {
  // Declared first and so destroyed last: the shell and registry pointers below are released while
  // the application fixture still exists.
  bfx_test::AppFixture f;
  std::shared_ptr<brimcott_framesift_lib::Registry> registry = std::make_shared<brimcott_framesift_lib::Registry>();
  std::shared_ptr<booth::BoothShell> shell;

  // The shell is fetched at the end, after the module has been registered and started. The checks
  // are EXPECT because a fatal ASSERT returns from its function, which a constructor does not
  // allow.
  Rig() {
    EXPECT_TRUE(registry->begin_module("booth-events"));
    booth::register_booth_events(*registry);
    EXPECT_TRUE(registry->start(f.app));
    f.app.states().manage(registry);
    shell = f.app.state<booth::BoothShell>();
  }

  // Starts a booth on the simulated camera and puts it in the shell.
  void run_event() {
    // Works inside the fixture's temporary home. A failed ASSERT here leaves this helper but not
    // the test that called it, so the caller goes on without a booth in the shell.
    const fs::path folder = f.home / "event";
    fs::create_directories(folder);
    bfx_core::booth::BoothSettings settings;
    settings.source.value = bfx_core::booth::CaptureSource::Camera{"simulated", std::nullopt, std::nullopt};
    auto event = bfx_core::booth::store::create_event(*f.state->db, "Party", "2026-12-19", folder.string(),
                                                      std::nullopt, settings);
    ASSERT_TRUE(event);
    machine::Hooks hooks;
    hooks.drivers = brimcott_framesift_lib::cameras::drivers_with(true);
    bfx_core::booth::tpl::TemplateLibrary library(f.home / "templates");
    auto runner = machine::BoothRunner::start(f.state->db, *event, library, f.state->cache_dir / "booth" / event->uuid,
                                              {}, hooks);
    ASSERT_TRUE(runner) << runner.error().to_string();
    // The runner moves into the shell, which holds it from here on. A test that wants to end the
    // event takes it back out with take() and calls shutdown() on it.
    shell->running().set(std::move(*runner));
  }
};

// After a stop the fixed port may already belong to another test's site,
// which answers 404 for this token, or to one that is itself stopping and
// closes without a word; only this token's site would answer 200.
void expect_no_site_for(const booth::RemoteLink& link) {
  const auto gone = bfx_test::lan::get(link.port, "/r/" + link.token);
  EXPECT_TRUE(gone.status == 0 || gone.status == 404) << gone.status << " ok=" << gone.ok;
}

// Sends a POST without a body. The extra headers are spliced in as they are, so each one passed
// must end in its own \r\n; otherwise it would run into Content-Length.
bfx_test::lan::Reply post(std::uint16_t port, const std::string& target, const std::string& headers = {}) {
  return bfx_test::lan::send_request(
      port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Content-Length: 0\r\n\r\n");
}

TEST(RemoteBridge, WithoutARunningBoothShowsNotRunningAndRefusesCommands) {
  Rig rig;
  booth::RemoteBridge bridge(rig.shell, rig.f.state);
  const machine::BoothState state = bridge.state();
  EXPECT_FALSE(state.running);
  EXPECT_TRUE(state.phase.is<machine::Phase::Idle>());
  for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "No event is running."}, {"id", "Tidak ada acara yang berjalan."}}) {
    // The language holds for this thread until the end of the loop pass, so the message has to be
    // read inside the same pass.
    bfx_core::i18n::ThreadLanguage scoped(bfx_core::i18n::Lang::from_code(language));
    const auto sent = bridge.send(machine::Command{machine::Command::Start{}});
    ASSERT_FALSE(sent) << language;
    EXPECT_EQ(sent.error().user_message(), text);
  }
  // With the shell gone the site still gets answers, never a crash.
  booth::RemoteBridge orphan{std::weak_ptr<booth::BoothShell>(),
                             std::weak_ptr<brimcott_framesift_lib::state::AppState>()};
  // Both weak pointers are empty here. The state falls back to not running, while send and
  // check_pin return an error: the last line tests the outer result, not a "wrong PIN" answer
  // inside it.
  EXPECT_FALSE(orphan.state().running);
  EXPECT_FALSE(orphan.send(machine::Command{machine::Command::Start{}}));
  EXPECT_FALSE(orphan.check_pin("2468"));
}

TEST(RemoteBridge, ChecksOnlyThePinAndNeverLocksTheOperatorPanel) {
  Rig rig;
  booth::RemoteBridge bridge(rig.shell, rig.f.state);
  auto none = bridge.check_pin("2468");
  // Two layers: the outer result says that the check could be made, the inner bool whether the PIN
  // matched. A missing PIN is an ordinary "no", not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // no PIN set yet
  // set_pin hands back the recovery code, which the table below tries as if it were a PIN.
  auto code = bfx_core::booth::set_pin(*rig.f.state->db, "2468");
  ASSERT_TRUE(code);
  struct Case {
    std::string text;
    bool right;
  };
  // Spaces around the PIN are ignored, but a trailing NUL is not. That string is built with an
  // explicit length of 5, since a plain literal would be cut at the NUL and become the right PIN.
  for (const Case& c : std::vector<Case>{{"2468", true},
                                         {" 2468 ", true},
                                         {"1357", false},
                                         {"", false},
                                         {"24680", false},
                                         {*code, false},  // the recovery code is no PIN here
                                         {std::string("2468\0", 5), false}}) {
    auto right = bridge.check_pin(c.text);
    ASSERT_TRUE(right) << c.text;
    EXPECT_EQ(*right, c.right) << c.text;
  }
  // Six wrong tries in a row, and the bridge still answers each of them instead of reporting an
  // error.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(bridge.check_pin("0000"));
  // The phones' wrong PINs leave the operator panel's lock-out alone, and
  // the recovery code above removed nothing.
  auto panel = rig.shell->pin().check(*rig.f.state->db, std::string("2468"));
  // The outer result is what counts as acceptance here. The inner value is false even though the
  // PIN is right, so it must not be read like the bool from check_pin.
  ASSERT_TRUE(panel) << panel.error().to_string();
  EXPECT_FALSE(*panel);
  EXPECT_TRUE(bfx_core::booth::load_preferences(*rig.f.state->db)->has_pin);
}

TEST(BoothRemoteCommands, TheSiteDrivesTheRunningBoothUntilItStops) {
  Rig rig;
  // The PIN and the event both have to be in place before the start command, which refuses without
  // either.
  ASSERT_TRUE(rig.f.call("set_booth_pin", {{"pin", "2468"}}).ok);
  rig.run_event();
  const auto first = rig.f.call("booth_remote_start");
  ASSERT_TRUE(first.ok) << bfx_core::json::dump(first.value);
  // Kept until the end of the test: after the stop the shell has no link to give, yet the port and
  // token are still needed to probe for the site.
  const auto link = rig.shell->remote().link();
  ASSERT_TRUE(link);
  EXPECT_TRUE(std::regex_match(link->token, std::regex("^[0-9a-f]{32}$"))) << link->token;
  ASSERT_TRUE(first.value["links"].is_array());
  const auto addresses = bfx_core::lan::lan_addresses();
  // One link for each network address, in the same order. On a machine with no such address both
  // lists are empty and the loop checks nothing; the requests further down do not depend on it, as
  // they go to 127.0.0.1.
  ASSERT_EQ(first.value["links"].size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const Json& l = first.value["links"][i];
    std::vector<std::string> keys;
    for (auto it = l.begin(); it != l.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"interface", "ip", "url"}));
    EXPECT_EQ(l["interface"], addresses[i].interface);
    EXPECT_EQ(l["url"], "http://" + addresses[i].ip + ":" + std::to_string(link->port) + "/r/" + link->token);
  }
  // A second start and the view give the same links of the one site.
  const auto again = rig.f.call("booth_remote_start");
  ASSERT_TRUE(again.ok);
  // Comparing the dumped text covers the port and token inside the URLs, so a second site or a
  // fresh token would show up here.
  EXPECT_EQ(bfx_core::json::dump(again.value), bfx_core::json::dump(first.value));
  EXPECT_EQ(rig.shell->remote().link()->token, link->token);
  EXPECT_EQ(bfx_core::json::dump(rig.f.call("booth_remote_view").value), bfx_core::json::dump(first.value));

  // The page answers on 127.0.0.1; the operator PIN unlocks it.
  const std::string base = "/r/" + link->token;
  const auto pin_page = bfx_test::lan::get(link->port, base);
  ASSERT_EQ(pin_page.status, 200);
  // The locked page also answers 200, so the status alone cannot tell it from the unlocked one;
  // the unlock element in the body does.
  EXPECT_NE(pin_page.body.find("id=\"unlock\""), std::string::npos);
  EXPECT_EQ(post(link->port, base + "/unlock", "X-Movra-Pin: 1357\r\n").status, 403);
  const auto unlock = post(link->port, base + "/unlock", "X-Movra-Pin: 2468\r\n");
  ASSERT_EQ(unlock.status, 200);
  const std::string set = unlock.header("Set-Cookie").value_or("");
  // Only the name=value part before the first ";" goes back to the site; "a=b; Path=/" would
  // become "Cookie: a=b". If the header were missing, the cookie would be empty and the state
  // request below would fail its 200 check.
  const std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  const auto running = bfx_test::lan::get(link->port, base + "/state", cookie);
  ASSERT_EQ(running.status, 200);
  auto view = bfx_core::json::parse_value(running.body);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["event"], "Party");
  EXPECT_NE((*view)["headline"], "The event is not running");

  // A phone's command reaches the running booth.
  ASSERT_TRUE(rig.shell->state().phase.is<machine::Phase::Idle>());
  const auto started = post(link->port, base + "/do/start", cookie);
  EXPECT_EQ(started.status, 200);
  bool moved = false;
  // The reply to the phone does not prove that the phase has changed yet, so the shell is polled,
  // for about 2 s at most (400 waits of 5 ms).
  for (int i = 0; i < 400 && !moved; ++i, std::this_thread::sleep_for(5ms)) {
    moved = !rig.shell->state().phase.is<machine::Phase::Idle>();
  }
  EXPECT_TRUE(moved);

  // Once the booth stops, the site shows it and refuses commands.
  auto taken = rig.shell->running().take();
  ASSERT_NE(taken, nullptr);
  taken->shutdown();
  auto off = bfx_core::json::parse_value(bfx_test::lan::get(link->port, base + "/state", cookie).body);
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["headline"], "The event is not running");
  EXPECT_EQ((*off)["tone"], "alert");
  const auto refused = post(link->port, base + "/do/cancel", cookie);
  // A refused command still answers 200: the refusal travels as "note" beside the usual state
  // fields, so a phone has to read the body to notice it.
  ASSERT_EQ(refused.status, 200);
  auto note = bfx_core::json::parse_value(refused.body);
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["note"], "No event is running.");
  EXPECT_EQ((*note)["headline"], "The event is not running");

  // A new PIN sends the phone back to the PIN page.
  ASSERT_TRUE(rig.f.call("set_booth_pin", {{"pin", "1357"}}).ok);
  // The cookie was earned with the old PIN. The state address answers it with 401, while the page
  // address falls back to the PIN form.
  EXPECT_EQ(bfx_test::lan::get(link->port, base + "/state", cookie).status, 401);
  EXPECT_NE(bfx_test::lan::get(link->port, base, cookie).body.find("id=\"unlock\""), std::string::npos);

  // Stopping closes the port; the view is null again and a second stop is harmless.
  const auto stopped = rig.f.call("booth_remote_stop");
  ASSERT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_FALSE(rig.shell->remote().link());
  expect_no_site_for(*link);
  EXPECT_TRUE(rig.f.call("booth_remote_view").value.is_null());
  EXPECT_TRUE(rig.f.call("booth_remote_stop").ok);
}

TEST(BoothRemoteCommands, TheExitDropsTheSite) {
  Rig rig;
  ASSERT_TRUE(rig.f.call("set_booth_pin", {{"pin", "2468"}}).ok);
  rig.run_event();
  ASSERT_TRUE(rig.f.call("booth_remote_start").ok);
  const auto link = rig.shell->remote().link();
  ASSERT_TRUE(link);
  // Proves that the site did answer with its token before the exit; without this, the probe at the
  // end could pass for a site that had never worked.
  ASSERT_EQ(bfx_test::lan::get(link->port, "/r/" + link->token).status, 200);
  // No stop command is sent: the registry's exit alone has to end both the site and the running
  // booth.
  rig.registry->exit(rig.f.app);
  EXPECT_FALSE(rig.shell->remote().link());
  EXPECT_FALSE(rig.shell->running().runner());
  expect_no_site_for(*link);
}

TEST(BoothRemoteCommands, RefusesInTheirOrderAndStartsNothing) {
  Rig rig;
  struct Case {
    std::string what;
    std::string window;
    bool pin;
    bool event;
    std::string english;
  };
  // The order matters, as each case starts from what the last one left. The first has both PIN and
  // event, so the window is the sole reason to refuse. The second drops the PIN and keeps the
  // event; the third, lacking both, shows that the PIN is checked before the event.
  const std::vector<Case> cases{
      {"guest screen", "booth", true, true, "Only the operator panel can do this."},
      {"no PIN, event running", "main", false, true, "Set the operator PIN first: remote control asks for it."},
      {"no PIN, no event", "main", false, false, "Set the operator PIN first: remote control asks for it."},
      {"no event", "main", true, false, "Start the event first."},
  };
  // Lives outside the loop because the code issued in the first case is what removes the PIN in
  // the second.
  std::string code;
  for (const Case& c : cases) {
    const bool has_pin = bfx_core::booth::load_preferences(*rig.f.state->db)->has_pin;
    if (c.pin && !has_pin) {
      auto issued = bfx_core::booth::set_pin(*rig.f.state->db, "2468");
      ASSERT_TRUE(issued);
      code = *issued;
    } else if (!c.pin && has_pin) {
      // The recovery code removes the PIN.
      ASSERT_TRUE(bfx_core::booth::unlock(*rig.f.state->db, code));
    }
    if (c.event && !rig.shell->running().runner()) rig.run_event();
    if (!c.event) {
      if (auto taken = rig.shell->running().take()) taken->shutdown();
    }
    // Checks the set-up itself, so that a PIN left over or lost is not mistaken for a wrong
    // refusal.
    ASSERT_EQ(bfx_core::booth::load_preferences(*rig.f.state->db)->has_pin, c.pin) << c.what;
    const auto answer = rig.f.call_from(c.window, "booth_remote_start");
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(error_message(answer), c.english) << c.what;
    EXPECT_FALSE(rig.shell->remote().link()) << c.what;
  }
  EXPECT_EQ(error_message(rig.f.call_from("booth", "booth_remote_stop")), "Only the operator panel can do this.");
  // The last case has no event, so take() gives null here; the condition covers that and still
  // stops a booth if a case with an event is put last.
  if (auto taken = rig.shell->running().take()) taken->shutdown();
}

}  // namespace booth_remote_test
