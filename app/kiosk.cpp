/*
 * Switches the desktop chrome between presentation modes and keeps one flag that says whether the
 * kiosk lock is on. A change goes through present: the flag is set, the option bits are worked out
 * and handed to the host on the main thread, then the menu is installed or removed to match. The
 * menu code reads the same flag and installs nothing while it is up, so it must be down before a
 * menu is asked for.
 */
#include "app/kiosk.hpp"

#include <atomic>
#include <memory>

#include "app/menu/menu.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::kiosk {

namespace log = bfx_core::log;

namespace {
constexpr std::string_view kTarget = "brimcott_framesift_lib::kiosk";

// The application's lock: a plain flag with no data behind it, so relaxed
// ordering is enough.
struct Lock {
  std::atomic<bool> on{false};
};
}  // namespace

std::string_view mode_name(PresentationMode mode) {
  switch (mode) {
    case PresentationMode::Normal:
      return "Normal";
    case PresentationMode::Guest:
      return "Guest";
    case PresentationMode::Kiosk:
      return "Kiosk";
  }
  return "Normal";
}

std::uint32_t options_for(PresentationMode mode) {
  switch (mode) {
    case PresentationMode::Normal:
      return 0;
    case PresentationMode::Guest:
      return kGuestOptions;
    case PresentationMode::Kiosk:
      return kKioskOptions;
  }
  return 0;
}

// Only the full-screen bit of the old value survives, so no other bit of the previous mode can
// linger. From 0x405 to Kiosk: 0x405 & 0x400 is 0x400, and 0x400 | 0x1FA gives 0x5FA.
std::uint32_t next_options(std::uint32_t current, PresentationMode mode) {
  return (current & kFullScreen) | options_for(mode);
}

// With no Lock in the states yet the answer is false, and asking does not create one.
bool locked(const App& app) {
  const auto lock = app.state<Lock>();
  return lock && lock->on.load(std::memory_order_relaxed);
}

void set_locked(const App& app, bool value) {
  auto lock = app.state<Lock>();
  if (!lock) {
    if (!value) return;  // never locked: nothing to clear
    // Made by the first lock; a second thread's at the same time is dropped.
    (void)app.states().manage(std::make_shared<Lock>());
    lock = app.state<Lock>();
    if (!lock) return;  // the states were cleared: the exit has begun
  }
  lock->on.store(value, std::memory_order_relaxed);
}

Status apply(const App& app, PresentationMode mode) {
  Host& host = app.host();
  if (!host.on_main_thread()) {
    log::warn(kTarget, "presentation options can only be changed on the main thread");
    return bfx_core::fail(CoreError::other("presentation options can only be changed on the main thread"));
  }
  const std::uint32_t options = next_options(host.presentation(), mode);
  auto set = host.set_presentation(options);
  if (!set) {
    log::error(kTarget, "presentation options refused", {{"e", set.error()}, {"mode", mode_name(mode)}});
    // Zero drops the full-screen bit too. The caller still gets the first refusal, whatever this
    // second call returns.
    best_effort(host.set_presentation(0), "leave the kiosk presentation");
  }
  return set;
}

Status present(const App& app, PresentationMode mode) {
  // Set before the hop to the main thread, so a menu::apply running in between already sees the
  // new lock value.
  set_locked(app, mode == PresentationMode::Kiosk);
  Status outcome;
  // The closure writes outcome by reference, so it has to be finished by the time run_on_main
  // returns.
  auto ran = run_on_main(app, [&] {
    auto applied = apply(app, mode);
    if (mode == PresentationMode::Kiosk) {
      if (!applied) {
        // Nothing is locked: do not leave the flag up and the menu gone.
        set_locked(app, false);
        menu::apply(app);
        outcome = std::move(applied);
        return;
      }
      if (auto removed = app.host().remove_menu(); !removed) {
        log::warn(kTarget, "could not remove the menu for the kiosk lock", {{"error", removed.error()}});
      }
    } else {
      menu::apply(app);
      if (!applied) outcome = std::move(applied);
    }
  });
  if (!ran) {
    log::warn(kTarget, "could not change the presentation options", {{"error", ran.error()}});
    if (mode == PresentationMode::Kiosk) set_locked(app, false);
    outcome = std::move(ran);
  }
  log::info(kTarget, "booth presentation", {{"mode", mode_name(mode)}});
  return outcome;
}

}  // namespace brimcott_framesift_lib::kiosk

namespace brimcott_framesift_lib::share {

// In a view 800 high, y = 200 gives 600, or stays 200 when flipped.
double anchor_y(double y, bool flipped, double view_height) { return flipped ? y : view_height - y; }

Status share(const App& app, std::string_view window, const std::vector<std::filesystem::path>& paths, double x,
             double y) {
  return app.host().share(window, paths, x, y);
}

}  // namespace brimcott_framesift_lib::share
