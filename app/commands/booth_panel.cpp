// The operator panel's guest-screen commands: the displays, the guest window
// on one of them (locked as a kiosk when the running event asks for it, left
// only with the operator PIN), and stopping the running event.
#include <cmath>

#include "app/commands/booth_shell.hpp"
#include "app/kiosk.hpp"
#include "app/windows.hpp"
#include "core/booth/lock.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace machine = bfx_core::booth::machine;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;

namespace {

constexpr std::string_view kPanelLog = "brimcott_framesift_lib::commands::booth::panel";
constexpr int kUnknownWidth = 1280;
constexpr int kUnknownHeight = 800;
constexpr Rgb kGuestBackground{11, 12, 13};

// The id of the display showing the main window; none when there is no main
// window or the window system cannot tell.
std::optional<std::string> main_display_id(const App& app) {
  auto shown = app.host().window_display(windows::kMain);
  if (!shown) return std::nullopt;
  return display_id(*shown);
}

// The display the guest window goes to: the one asked for, else the first
// not showing the main window, else the first; none without displays.
std::optional<Display> choose_display(const std::vector<Display>& displays, const std::optional<std::string>& wanted,
                                      const std::optional<std::string>& main_id) {
  // A wanted display that is not connected is no error; the search goes on with the rules below.
  // Example: with A showing the main window, then B and C, asking for a missing D gives B. With A
  // alone, the second loop finds nothing and A itself is returned.
  if (wanted) {
    for (const Display& display : displays) {
      if (display_id(display) == *wanted) return display;
    }
  }
  // Skipped when the main window's display is unknown, since no display could then be ruled out;
  // the first one is taken.
  if (main_id) {
    for (const Display& display : displays) {
      if (display_id(display) != *main_id) return display;
    }
  }
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

// Converts physical pixels to logical ones, rounded to the nearest: 2880 at scale 1.5 gives 1920.
// A scale that is zero, negative, infinite or NaN counts as 1, which avoids a division by zero or
// a NaN reaching lround.
int logical(double physical, double scale) {
  return static_cast<int>(std::lround(physical / (std::isfinite(scale) && scale > 0 ? scale : 1.0)));
}

}  // namespace

// A display without a name is known by its position, for example "1920,0", so that id changes when
// the display is moved in the layout. Ids are compared and remembered as plain text, so build them
// only with this function.
std::string display_id(const Display& display) {
  if (!display.name.empty()) return display.name;
  return std::to_string(display.x) + "," + std::to_string(display.y);
}

Result<std::vector<Display>> monitors(const App& app) {
  auto listed = app.host().displays();
  if (!listed) return fail(CoreError::other(listed.error().user_message()));
  return listed;
}

// The name falls back to a translated word for an unnamed display, but the id does not, so it
// stays the same across languages. A scale that is not finite leaves the default in place.
DisplayInfo display_info(const Display& display, const std::optional<std::string>& main_id) {
  DisplayInfo out;
  out.id = display_id(display);
  out.name = display.name.empty() ? bfx_core::i18n::tr("Display", "Layar") : display.name;
  out.width = display.width;
  out.height = display.height;
  if (std::isfinite(display.scale)) out.scale = display.scale;
  out.has_main_window = main_id.has_value() && *main_id == out.id;
  return out;
}

// The shell's flags are set first, then the change is announced in one of two ways. With an event
// running, the runner gets a Screen command and nothing is emitted here; without one, the shell's
// state is emitted directly.
void set_screen(const App& app, BoothShell& shell, bool guest_open, bool kiosk_locked) {
  shell.guest().set({guest_open, kiosk_locked});
  if (auto running = shell.running().runner()) {
    running->send(machine::Command{machine::Command::Screen{guest_open, kiosk_locked}});
    return;
  }
  emit(app, shell.state());
}

// `open` keeps its value until the end, where set_screen clears both flags and announces the
// change. A window that fails to close is only logged, and the flags are cleared all the same.
// Calling this with no guest window is fine: the close is skipped and the rest still runs.
void close_guest(const App& app, BoothShell& shell) {
  // The lock goes first: the window's own close handler reads it.
  shell.guest().set({shell.guest().flags().open, false});
  (void)kiosk::present(app, kiosk::PresentationMode::Normal);  // a refusal is logged there
  if (app.host().has_window(windows::kGuest)) {
    if (auto closed = app.host().close_window(windows::kGuest); !closed) {
      bfx_core::log::warn(kPanelLog, "could not close the guest screen", {{"error", closed.error().to_string()}});
    }
  }
  set_screen(app, shell, false, false);
}

namespace {

// Describes the window and opens nothing. The two callbacks outlive this call, so they hold weak
// references and look up the shell again each time they run.
WindowSpec guest_window(const App& app, const std::shared_ptr<BoothShell>& shell, const std::optional<Display>& display,
                        bool on_top, bool kiosk) {
  WindowSpec shown;
  shown.label = std::string(windows::kGuest);
  shown.page = "index.html";
  shown.title = "Movra Photobooth";
  shown.background = kGuestBackground;
  shown.visible = true;
  if (display) {
    // Position and size are divided by the same scale, so the window covers exactly the chosen
    // display. At scale 2, a 3840 by 2160 display at x 1920 gives x 960 and a size of 1920 by
    // 1080.
    shown.x = logical(display->x, display->scale);
    shown.y = logical(display->y, display->scale);
    shown.width = logical(display->width, display->scale);
    shown.height = logical(display->height, display->scale);
  } else {
    shown.width = kUnknownWidth;
    shown.height = kUnknownHeight;
    shown.centred = true;
  }
  shown.resizable = false;
  shown.decorations = false;
  shown.always_on_top = on_top;
  // Fixed when the window is made, whereas may_close reads the lock each time it is asked. That is
  // why close_guest clears the lock before closing.
  shown.closable = !kiosk;
  // Weak: the window record lives in the host, which the application holds.
  std::weak_ptr<BoothShell> weak_shell = shell;
  // With the shell gone there is no lock left to respect, so the window may close.
  shown.may_close = [weak_shell] {
    auto held = weak_shell.lock();
    return !held || !held->guest().flags().kiosk_locked;
  };
  // Covers a window that goes away by any route, not just through close_guest, and leaves the same
  // state: normal presentation and both flags off. When the application or the shell is already
  // gone there is nothing to update.
  shown.destroyed = [weak_app = app.weak(), weak_shell] {
    auto core = weak_app.lock();
    auto held = weak_shell.lock();
    if (!core || !held) return;
    const App owner(core);
    (void)kiosk::present(owner, kiosk::PresentationMode::Normal);  // a refusal is logged there
    set_screen(owner, *held, false, false);
  };
  return shown;
}

Status open_guest_screen(const App& app, const state::AppState& state, const std::shared_ptr<BoothShell>& shell,
                         const std::optional<std::string>& wanted) {
  auto running = shell->running().runner();
  if (!running) return fail(invalid("Start the event first.", "Mulai acara terlebih dahulu."));
  const machine::BoothState now = running->state();
  // `now` is a copy of the state, so the handle is let go here and the window work below does not
  // keep the runner alive.
  running.reset();
  const bool kiosk = now.event && now.event->settings.kiosk;
  if (kiosk) {
    // Checked before any window exists, because pass_lock later demands the PIN to leave the
    // kiosk. If the preferences cannot be read, the screen does not open either.
    auto preferences = bfx_core::booth::load_preferences(*state.db);
    if (!preferences) return fail(preferences.error());
    if (!preferences->has_pin) {
      return fail(invalid("Set the operator PIN first: the kiosk lock needs it.",
                          "Atur PIN operator terlebih dahulu: kunci kiosk memerlukannya."));
    }
  }
  // An open guest window is only brought to the front: it is not moved to the wanted display, and
  // its flags stay as they are.
  if (app.host().has_window(windows::kGuest)) {
    best_effort(app.host().focus_window(windows::kGuest), "focus the guest screen");
    return {};
  }
  auto displays = monitors(app);
  if (!displays) return fail(displays.error());
  const auto main_id = main_display_id(app);
  const auto chosen = choose_display(*displays, wanted, main_id);
  // False only when both displays are known and are the same one. With a single display the guest
  // window covers the main window, and keeping it on top would stop the operator from bringing the
  // panel forward.
  const bool on_top = !chosen || !main_id || display_id(*chosen) != *main_id;
  if (chosen) {
    // A convenience for the next opening: the screen opens without it.
    if (auto kept = bfx_core::booth::remember(*state.db, std::nullopt, display_id(*chosen)); !kept) {
      bfx_core::log::debug(kPanelLog, "guest display not remembered", {{"error", kept.error().to_string()}});
    }
  }
  if (auto opened = app.host().open_window(guest_window(app, shell, chosen, on_top, kiosk)); !opened) {
    return fail(CoreError::other(opened.error().user_message()));
  }
  (void)kiosk::present(app, kiosk ? kiosk::PresentationMode::Kiosk : kiosk::PresentationMode::Guest);
  // The flags change only after the window has opened, so a failed open leaves them as they were.
  set_screen(app, *shell, true, kiosk);
  bfx_core::log::info(kPanelLog, "guest screen opened", {{"kiosk", kiosk}});
  return {};
}

// The PIN while the kiosk lock is on: false without one, true for the recovery code.
Result<bool> pass_lock(const state::AppState& state, BoothShell& shell, const std::optional<std::string>& pin) {
  // Reads the lock without changing it. Both callers return on an error before they close
  // anything, so a refused PIN leaves the guest screen and its lock in place.
  if (!shell.guest().flags().kiosk_locked) return false;
  return shell.pin().check(*state.db, pin.value_or(std::string()));
}

// Returns what pass_lock found, so the panel can tell that the recovery code was used. It also
// succeeds when no event runs; the guest screen is closed and the state emitted anyway.
Result<bool> stop_booth(const App& app, const state::AppState& state, BoothShell& shell,
                        const std::optional<std::string>& pin) {
  auto passed = pass_lock(state, shell, pin);
  if (!passed) return fail(passed.error());
  // Runs while the runner is still in the shell, so the runner is told that the screen closed.
  close_guest(app, shell);
  // Both are taken out of the shell before either is stopped, so a command that arrives during the
  // wait no longer finds them there. The remote site goes first and the runner after it.
  auto site = shell.remote().take();
  auto running = shell.running().take();
  if (site) {
    // Dropped here, on the blocking pool: stopping joins the site's threads.
    site.reset();
    bfx_core::log::info(kPanelLog, "booth remote control off");
  }
  if (running) {
    // Waits for the runner's thread: it ends the session and the run on its way out.
    running->shutdown();
    running.reset();
    bfx_core::log::info(kPanelLog, "booth event stopped");
  }
  // The runner has been taken by now, so this announces the state without an event.
  emit(app, shell.state());
  return *passed;
}

}  // namespace

void register_booth_panel(Registry& registry) {
  ipc::CommandTable& table = registry.commands();
  using ipc::CallingWindow;
  using ipc::Managed;
  using ipc::Opt;

  table.add("list_displays", [](App app) -> Result<std::vector<DisplayInfo>> {
    const auto main_id = main_display_id(app);
    auto displays = monitors(app);
    if (!displays) return fail(displays.error());
    std::vector<DisplayInfo> out;
    out.reserve(displays->size());
    for (const Display& display : *displays) out.push_back(display_info(display, main_id));
    return out;
  });

  table.add("open_guest_screen",
            [](App app, CallingWindow window, Managed<state::AppState> state, Managed<BoothShell> shell,
               Opt<"display", std::string> display) -> Status {
              if (window.label == windows::kGuest) return fail(operator_only());
              return open_guest_screen(app, *state, shell.state, *display);
            });

  // Has no window check, so the guest window can call it too. While the kiosk lock is on, the PIN
  // is what guards it; with the lock off it closes without one.
  table.add("close_guest_screen",
            [](App app, Managed<state::AppState> state, Managed<BoothShell> shell,
               Opt<"pin", std::string> pin) -> Result<bool> {
              auto passed = pass_lock(*state, *shell, *pin);
              if (!passed) return fail(passed.error());
              close_guest(app, *shell);
              return *passed;
            });

  table.add("booth_pin_wait", [](Managed<BoothShell> shell) -> std::int64_t {
    return static_cast<std::int64_t>(shell->pin().left().count());
  });

  table.add("stop_booth",
            [](App app, CallingWindow window, Managed<state::AppState> state, Managed<BoothShell> shell,
               Opt<"pin", std::string> pin) -> Result<bool> {
              if (window.label == windows::kGuest) return fail(operator_only());
              return stop_booth(app, *state, *shell, *pin);
            });
}

}  // namespace brimcott_framesift_lib::commands::booth
