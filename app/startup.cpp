#include "app/startup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/build_info.hpp"
#include "app/kiosk.hpp"
#include "app/menu/menu.hpp"
#include "app/pipeline_engine.hpp"
#include "app/registry.hpp"
#include "app/splash.hpp"
#include "app/ui_event_sink.hpp"
#include "core/catalog/galleries.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/pipeline/standard.hpp"
#include "core/rename/rename.hpp"
#include "core/util/time.hpp"

namespace brimcott_framesift_lib::startup {

namespace fs = std::filesystem;
namespace log = bfx_core::log;
namespace preferences = bfx_core::catalog::preferences;
namespace projects = bfx_core::catalog::projects;
using bfx_core::i18n::Lang;

namespace {

constexpr std::string_view kTarget = "brimcott_framesift_lib";

std::optional<fs::path> home_folder(const GetEnv& getenv) {
  if (const char* home = getenv("HOME"); home && *home) return fs::path(home);
  // No HOME: the account's own entry, as the C library knows it.
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else home/fallback.
Result<fs::path> base_folder(const GetEnv& getenv, const char* variable, std::string_view fallback) {
  if (const char* value = getenv(variable); value && *value == '/') return fs::path(value);
  auto home = home_folder(getenv);
  if (!home) return bfx_core::fail(CoreError::other("no home folder"));
  return *home / fallback;
}

Status create_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return bfx_core::fail(CoreError::io(path, ec));
  return {};
}

// The preferred language replaces the locale's; the menu, made in the
// locale's language, is rebuilt only when they differ.
void apply_language_preference(const App& app, const std::string& preference) {
  const Lang wanted = preference == "system" ? about::system_language() : Lang::from_code(preference);
  if (wanted == bfx_core::i18n::effective()) return;
  bfx_core::i18n::set_current(wanted);
  menu::apply(app);
}

}  // namespace

Status read_test_waits(const GetEnv& getenv, ProgramSettings& settings) {
  constexpr long long kDay = 86'400'000;
  for (auto [variable, wait] : {std::pair{"BFX_TEST_PIN_LOCK_OUT_MS", &settings.pin_lock_out},
                                std::pair{"BFX_TEST_SPOOLER_LIMIT_MS", &settings.spooler_limit}}) {
    const char* value = getenv(variable);
    if (!value || !*value) continue;
    const std::string_view text = value;
    long long ms = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || stop != text.data() + text.size() || ms < 1 || ms > kDay) {
      return bfx_core::fail(
          CoreError::other(std::string(variable) + " is not a number of milliseconds from 1 to 86400000"));
    }
    *wait = std::chrono::milliseconds(ms);
  }
  return {};
}

Result<Folders> resolve_folders(const GetEnv& getenv) {
  const std::string id(build::kIdentifier);
  auto data = base_folder(getenv, "XDG_DATA_HOME", ".local/share");
  if (!data) return bfx_core::fail(data.error());
  auto cache = base_folder(getenv, "XDG_CACHE_HOME", ".cache");
  if (!cache) return bfx_core::fail(cache.error());
  auto state = base_folder(getenv, "XDG_STATE_HOME", ".local/state");
  if (!state) return bfx_core::fail(state.error());
  Folders out;
  out.data = *data / id;
  out.cache = *cache / id;
  out.log = *state / "logs" / id;
  out.models = out.data / "models";
  return out;
}

void init_language() { bfx_core::i18n::set_current(about::system_language()); }

namespace {

// What the core module's start hooks hand on to each other.
struct CoreStart {
  Folders folders;
  std::shared_ptr<bfx_core::db::Database> db;
  std::shared_ptr<engine::ProcessingEngine> engine;
};

}  // namespace

void register_core(Registry& registry) {
  // The engine's own steps: the folder scan, thumbnails, hashes and the
  // grouping fingerprint.
  // The one LUT library, opened at its folder with the application state; the
  // develop, the clip looks and the LUT commands are handed it.
  auto luts = std::make_shared<bfx_core::develop::lut::Library>();
  registry.provide(luts);
  registry.step("engine", [luts](bfx_core::pipeline::Services& services) {
    services = bfx_core::pipeline::standard_services(luts);
  });
  // The catalog's schema makes the client galleries' tables, so their
  // section of the library is registered with the catalog.
  registry.library_filters(bfx_core::catalog::galleries::library_filters());

  auto shared = std::make_shared<CoreStart>();
  registry.on_start("folders", [shared](const App&) -> Status {
    auto folders = resolve_folders([](const char* name) { return std::getenv(name); });
    if (!folders) return bfx_core::fail(folders.error());
    for (const auto& dir : {folders->data, folders->cache, folders->log, folders->models}) {
      if (auto made = create_folder(dir); !made) return made;
    }
    shared->folders = std::move(*folders);
    return {};
  });
  // The log; its guard flushes the file when the state store is dropped.
  registry.on_start("log", [shared](const App& app) -> Status {
    if (auto guard = log::init(shared->folders.log)) {
      app.states().manage(std::shared_ptr<log::Guard>(std::move(guard)));
    }
    log::info(kTarget, "starting Movra", {{"data", shared->folders.data}, {"cache", shared->folders.cache}});
    return {};
  });
  // The catalog: created if missing, migrated, checked.
  registry.on_start("catalog", [shared](const App&) -> Status {
    auto db = bfx_core::db::Database::open(shared->folders.data / "catalog.db");
    if (!db) return bfx_core::fail(db.error());
    // A rename a crash cut short is finished or undone before anything reads photos.
    if (auto renames = bfx_core::rename::recover_renames(**db); !renames) {
      log::warn(kTarget, "interrupted renames not recovered", {{"error", renames.error().to_string()}});
    }
    shared->db = std::move(*db);
    return {};
  });
  // The engine, with every module's steps, gets the event sink that forwards
  // to the web views; it marks runs of an earlier process "interrupted" and
  // starts its pools.
  registry.on_start("engine", [shared](const App& app) -> Status {
    auto sink = std::make_shared<UiEventSink>(app);
    auto pipeline = engine::PipelineEngine::create(shared->db, shared->folders.cache / "projects", sink,
                                                   registry_of(app)->pipeline_services());
    if (!pipeline) return bfx_core::fail(pipeline.error());
    shared->engine = std::move(*pipeline);
    return {};
  });
  // The preferred language.
  registry.on_start("language", [shared](const App& app) -> Status {
    auto prefs = preferences::load(*shared->db);
    if (!prefs) return bfx_core::fail(prefs.error());
    apply_language_preference(app, prefs->language);
    return {};
  });
  registry.on_start("app-state", [shared, luts](const App& app) -> Status {
    auto state = std::make_shared<state::AppState>();
    state->data_dir = shared->folders.data;
    luts->open(shared->folders.data / "luts");
    state->luts = luts;
    state->cache_dir = shared->folders.cache;
    state->models_dir = shared->folders.models;
    state->log_dir = shared->folders.log;
    state->db = std::move(shared->db);
    state->engine = std::move(shared->engine);
    app.states().manage(state);
    // Uploads never resume from the cache folder; the queue lives in the data folder.
    std::error_code ignored;
    fs::remove_all(shared->folders.cache / "drive-uploads", ignored);
    return {};
  });

  registry.on_exit("engine", [](const App& app) {
    auto state = app.state<state::AppState>();
    if (state && state->engine) state->engine->shutdown();
  });
  registry.on_exit("last-opened", [](const App& app) {
    auto state = app.state<state::AppState>();
    if (!state) return;
    auto prefs = preferences::load(*state->db);
    if (prefs && prefs->last_project_id) {
      // At exit a failed write only leaves the projects listed in their old order.
      (void)projects::raise_last_opened(*state->db, *prefs->last_project_id, bfx_core::util::now_ms());
    }
  });
}

void register_shell(Registry& registry) {
  // The splash hand-over, once everything else has started.
  registry.on_start("splash", [](const App& app) { return splash::start(app); });
  registry.on_exit("kiosk", [](const App& app) {
    kiosk::set_locked(app, false);
    best_effort(kiosk::apply(app, kiosk::PresentationMode::Normal), "start in the normal presentation");
  });
}

Status setup(const App& app) { return registry_of(app)->start(app); }

void exit_sequence(const App& app) { registry_of(app)->exit(app); }

}  // namespace brimcott_framesift_lib::startup
