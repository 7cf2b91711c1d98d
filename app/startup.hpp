// Start-up and shutdown: the folders, the setup step that creates the log,
// the catalog, the engine and the managed states in their fixed order, and
// the exit sequence.
#pragma once

#include <filesystem>
#include <functional>

#include "app/app.hpp"
#include "app/program_settings.hpp"

namespace brimcott_framesift_lib {
class Registry;
}

namespace brimcott_framesift_lib::startup {

struct Folders {
  std::filesystem::path data;
  std::filesystem::path cache;
  std::filesystem::path log;
  std::filesystem::path models;
};

// $XDG_DATA_HOME, $XDG_CACHE_HOME and $XDG_STATE_HOME/logs (their defaults
// under the home folder when unset, empty or relative), each followed by the
// identifier. Fails when a folder needs the home folder and there is none.
using GetEnv = std::function<const char*(const char*)>;
Result<Folders> resolve_folders(const GetEnv& getenv);

// The shorter waits a test gives the program it starts (bfx-headless, or a
// window it drives), in whole milliseconds from 1 to a day: the PIN lock-out
// from BFX_TEST_PIN_LOCK_OUT_MS and the print spooler tools' limit from
// BFX_TEST_SPOOLER_LIMIT_MS. Unset or empty: the program's own. Any other
// text fails, naming the variable.
Status read_test_waits(const GetEnv& getenv, ProgramSettings& settings);

// The language of the system locale becomes the application language.
void init_language();

// The core module: the folders, the log, the catalog, the engine with the
// modules' steps, the preferred language and AppState at start; the engine
// shut down and the last project's last-opened time raised at exit.
void register_core(Registry& registry);
// The shell module: the splash hand-over at start, the kiosk lock cleared at exit.
void register_shell(Registry& registry);

// The setup step: every module's start hooks in order; an error ends the start.
Status setup(const App& app);
// The exit sequence: every module's exit hooks, the last module first.
void exit_sequence(const App& app);

}  // namespace brimcott_framesift_lib::startup
