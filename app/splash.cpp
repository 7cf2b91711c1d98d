/*
 * Hands the screen over from the splash window to the main window, and serves the About window.
 * The main front end sets ready and the end of the splash sets done; whichever comes second calls
 * reveal(), and a timed job calls it if that takes too long. Both the splash and the About window
 * are closed through close_quietly(), which hides first and closes later.
 */
#include "app/splash.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/build_info.hpp"
#include "app/windows.hpp"
#include "core/log.hpp"
#include "core/util/thread.hpp"

namespace brimcott_framesift_lib::splash {

namespace log = bfx_core::log;
using bfx_core::json::Json;

namespace {
constexpr std::string_view kTarget = "brimcott_framesift_lib::splash";
}

Status start(const App& app, std::chrono::milliseconds watchdog) {
  // With no splash window there is no page to report the end, so waiting for both flags would only
  // delay the main window.
  if (!app.host().has_window(windows::kSplash)) {
    reveal(app);
    return {};
  }
  // The job holds the application weakly: it must not keep alive what owns it.
  auto started =
      app.jobs().start({"splash", "bfx-splash"}, [weak = app.weak(), watchdog](JobContext& job) -> Result<Json> {
        if (!job.sleep_for(watchdog)) return Json(nullptr);
        auto core = weak.lock();
        if (!core) return Json(nullptr);
        const App app(core);
        auto state = app.state<Splash>();
        // This check only spares the warning after a normal hand-over; the exchange in reveal() is
        // what settles a race.
        if (state && !state->revealed.load()) {
          log::warn(kTarget,
                    "the splash or the frontend did not report in; showing the main "
                    "window anyway");
          reveal(app);
        }
        return Json(nullptr);
      });
  if (!started) return bfx_core::fail(started.error());
  return {};
}

void frontend_ready(const App& app, std::string_view window) {
  if (window != windows::kMain) return;
  auto state = app.state<Splash>();
  if (!state) return;
  // Each side stores its own flag before it reads both, so when this and finished() run at the
  // same time at least one of them sees both set. If both do, reveal() lets one through.
  state->ready.store(true);
  best_effort(app.emit_to(windows::kSplash, kReadyEvent, nullptr), "tell the splash it is ready");
  if (state->done.load() && state->ready.load()) reveal(app);
}

void finished(const App& app) {
  auto state = app.state<Splash>();
  if (!state) return;
  state->done.store(true);
  if (state->done.load() && state->ready.load()) reveal(app);
}

void reveal(const App& app) {
  auto state = app.state<Splash>();
  // exchange returns the old value, so the first caller gets false and goes on while later ones
  // return. The flag is set before the splash closes, because the splash's destruction calls
  // finished(), which can come back here.
  if (state && state->revealed.exchange(true)) return;
  Host& host = app.host();
  if (host.has_window(windows::kMain)) {
    best_effort(host.show_window(windows::kMain), "show the main window");
    best_effort(host.focus_window(windows::kMain), "focus the main window");
  }
  if (host.has_window(windows::kSplash)) close_quietly(app, windows::kSplash);
}

void close_quietly(const App& app, std::string_view label, std::chrono::milliseconds delay) {
  best_effort(app.host().hide_window(label), "hide the splash");
  auto started =
      app.jobs().start({"splash", "bfx-splash-close"},
                       [weak = app.weak(), label = std::string(label), delay](JobContext& job) -> Result<Json> {
                         // At exit the windows go with the loop; nothing is left to close.
                         if (!job.sleep_for(delay)) return Json(nullptr);
                         if (auto core = weak.lock())
                           best_effort(App(core).host().close_window(label), "close the splash");
                         return Json(nullptr);
                       });
  // With no job to close it later, the window is closed at once rather than left hidden.
  if (!started) best_effort(app.host().close_window(label), "close the splash");
}

SplashInfo splash_info(const Splash& splash) {
  // The ready flag goes along so that a page that asks after kReadyEvent was sent can still learn
  // of it.
  return {std::string(bfx_core::i18n::effective().code()), std::string(build::kVersion), splash.ready.load()};
}

}  // namespace brimcott_framesift_lib::splash

namespace brimcott_framesift_lib::about {

namespace log = bfx_core::log;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

// The values are matched to AboutInfo's fields by position; all are strings, so a swapped pair
// would still compile.
AboutInfo about_info() {
  return {
      std::string(bfx_core::i18n::effective().code()),
      std::string(build::kVersion),
      std::string(build::kBuild),
      std::string(build::kCopyright),
      tr("Offline-first photo culling for photographers.",
         "Seleksi foto untuk fotografer, mengutamakan kerja offline."),
      tr(std::string(build::kDeveloperEnglish), std::string(build::kDeveloperIndonesian)),
      tr("Includes LibRaw (CDDL-1.0) and other open-source components.",
         "Menyertakan LibRaw (CDDL-1.0) dan komponen sumber terbuka lainnya."),
      tr("Licences", "Lisensi"),
  };
}

void open_window(const App& app) {
  Host& host = app.host();
  if (host.has_window(windows::kAbout)) {
    // The visibility may be unknown; the window is then focused as if it were visible.
    const auto visible = host.is_visible(windows::kAbout);
    // A hidden About window is being closed quietly: leave it be.
    if (!visible || *visible) best_effort(host.focus_window(windows::kAbout), "focus the about window");
    return;
  }
  if (auto opened = host.open_window(windows::about_window()); !opened) {
    log::warn("brimcott_framesift_lib::about", "could not open the About window", {{"error", opened.error()}});
  }
}

void show_licenses(const App& app) {
  best_effort(app.emit_to(windows::kMain, kOpenSettings, std::string("about")), "open the settings");
  Host& host = app.host();
  if (host.has_window(windows::kMain)) {
    best_effort(host.show_window(windows::kMain), "show the main window");
    best_effort(host.focus_window(windows::kMain), "focus the main window");
  }
  if (host.has_window(windows::kAbout)) splash::close_quietly(app, windows::kAbout);
}

void close(const App& app) {
  if (app.host().has_window(windows::kAbout)) splash::close_quietly(app, windows::kAbout);
}

bfx_core::i18n::Lang system_language() {
  // The first variable that is set and not empty wins: with LC_ALL empty, LC_MESSAGES unset and
  // LANG=id_ID.UTF-8, from_code gets the value of LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return bfx_core::i18n::Lang::from_code(value);
  }
  return bfx_core::i18n::Lang::English;
}

}  // namespace brimcott_framesift_lib::about
