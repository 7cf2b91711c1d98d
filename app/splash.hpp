// The splash hand-over and the About window.
//
// Threading: the flags are atomic; splash_done and frontend_ready arrive on
// runtime threads, the splash window's destruction on the main thread. The
// reveal's atomic exchange lets exactly one caller show the main window.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::splash {

// Managed state, registered by the shell configuration.
struct Splash {
  std::atomic<bool> done{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> revealed{false};
};

// To the splash window: the main window is ready behind it.
inline constexpr Event<std::nullptr_t> kReadyEvent{"splash:ready"};

inline constexpr std::chrono::milliseconds kWatchdog{8000};
inline constexpr std::chrono::milliseconds kCloseDelay{600};

// The last setup step: reveal at once when there is no splash window, else
// start the watchdog thread `bfx-splash`. Fails only when the thread cannot start.
Status start(const App& app, std::chrono::milliseconds watchdog = kWatchdog);
// The main front end reports ready (ignored from any other window).
void frontend_ready(const App& app, std::string_view window);
// The splash finished: its page said so, or its window was destroyed.
void finished(const App& app);
// Shows the main window once and closes the splash.
void reveal(const App& app);
// Hides the window at once and closes it a moment later (thread `bfx-splash-close`).
void close_quietly(const App& app, std::string_view label, std::chrono::milliseconds delay = kCloseDelay);

// What the splash page shows.
struct SplashInfo {
  std::string language;
  std::string version;
  bool ready = false;
  static constexpr auto json_table();
};
constexpr auto SplashInfo::json_table() {
  namespace json = bfx_core::json;
  return json::table<SplashInfo>("SplashInfo", json::field("language", &SplashInfo::language),
                                 json::field("version", &SplashInfo::version),
                                 json::field("ready", &SplashInfo::ready));
}

SplashInfo splash_info(const Splash& splash);

}  // namespace brimcott_framesift_lib::splash

namespace brimcott_framesift_lib::about {

// To the main window: open the settings at the named page ("about").
inline constexpr Event<std::string> kOpenSettings{"open-settings"};

// What the About window shows, in the current language.
struct AboutInfo {
  std::string language;
  std::string version;
  std::string build;
  std::string copyright;
  std::string description;
  std::string developer;
  std::string credits;
  std::string licenses;
  static constexpr auto json_table();
};
constexpr auto AboutInfo::json_table() {
  namespace json = bfx_core::json;
  using A = AboutInfo;
  return json::table<A>("AboutInfo", json::field("language", &A::language), json::field("version", &A::version),
                        json::field("build", &A::build), json::field("copyright", &A::copyright),
                        json::field("description", &A::description), json::field("developer", &A::developer),
                        json::field("credits", &A::credits), json::field("licenses", &A::licenses));
}

AboutInfo about_info();
// Opens the About window, or focuses it; does nothing while it is closing.
void open_window(const App& app);
// Hands the licences over to the main window and closes the About window.
void show_licenses(const App& app);
void close(const App& app);
// The system locale's language (LC_ALL, LC_MESSAGES, LANG); English when none is set.
bfx_core::i18n::Lang system_language();

}  // namespace brimcott_framesift_lib::about
