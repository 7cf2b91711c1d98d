#include "app/startup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/build_info.hpp"
#include "app/kiosk.hpp"
#include "app/menu/menu.hpp"
#include "app/pipeline_engine.hpp"
#include "app/splash.hpp"
#include "app/ui_event_sink.hpp"
#include "core/catalog/preferences.hpp"
#include "core/media/full.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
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

Status setup(const App& app) {
  // 1-3. Folders.
  auto folders = resolve_folders([](const char* name) { return std::getenv(name); });
  if (!folders) return bfx_core::fail(folders.error());
  for (const auto& dir : {folders->data, folders->cache, folders->log, folders->models}) {
    if (auto made = create_folder(dir); !made) return made;
  }

  // 4-6. The log; its guard flushes the file when the state store is dropped.
  if (auto guard = log::init(folders->log)) {
    app.states().manage(std::shared_ptr<log::Guard>(std::move(guard)));
  }
  log::info(kTarget, "starting Movra", {{"data", folders->data}, {"cache", folders->cache}});

  // 7. The user font library is registered by the font library (thread
  //    `bfx-user-fonts`), which is not built yet.

  // 8. The catalog: created if missing, migrated, checked.
  auto db = bfx_core::db::Database::open(folders->data / "catalog.db");
  if (!db) return bfx_core::fail(db.error());
  // A rename a crash cut short is finished or undone before anything reads photos.
  if (auto renames = bfx_core::rename::recover_renames(**db); !renames) {
    log::warn(kTarget, "interrupted renames not recovered", {{"error", renames.error().to_string()}});
  }

  // 9-10. The LUT library and the cut-out segmenter come with the looks
  //       library and the AI runtime, which are not built yet.

  // 11-12. The engine gets the event sink that forwards to the web views; it
  //        marks runs of an earlier process "interrupted" and starts its pools.
  auto sink = std::make_shared<UiEventSink>(app);
  auto pipeline = engine::PipelineEngine::create(*db, folders->cache / "projects", sink);
  if (!pipeline) return bfx_core::fail(pipeline.error());
  std::shared_ptr<engine::ProcessingEngine> engine = std::move(*pipeline);

  // 13. Preferences.
  auto prefs = preferences::load(**db);
  if (!prefs) return bfx_core::fail(prefs.error());

  // 14. The full-size cache limit.
  bfx_core::media::set_full_cache_limit(preferences::full_cache_limit_bytes(prefs->full_cache_gb));
  // 15. The face-data retention belongs to privacy and waits for it.

  // 16. The preferred language.
  apply_language_preference(app, prefs->language);

  // 17. The AI runtime is handed to the engine once both exist.

  // 18. AppState.
  auto state = std::make_shared<state::AppState>();
  state->data_dir = folders->data;
  state->cache_dir = folders->cache;
  state->models_dir = folders->models;
  state->log_dir = folders->log;
  state->db = *db;
  state->engine = std::move(engine);
  app.states().manage(state);

  // 19-21. Downloads, ExportJobs, PostExportJobs, CutoutQueue and Drive wait
  //        for the AI runtime, export, post rendering and the Drive client.

  // 22. Uploads never resume from the cache folder; the queue lives in the data folder.
  {
    std::error_code ignored;
    fs::remove_all(folders->cache / "drive-uploads", ignored);
  }

  // 23-29. Uploads, IngestState, BoothShell, the booth and post tidying,
  //        Proofing and the update service wait for their subsystems.

  // 30. The splash hand-over.
  return splash::start(app);
}

void exit_sequence(const App& app) {
  kiosk::set_locked(false);
  (void)kiosk::apply(app, kiosk::PresentationMode::Normal);

  // The booth's session runner is stopped here once the booth exists.

  auto state = app.state<state::AppState>();
  if (!state) return;
  if (state->engine) state->engine->shutdown();
  auto prefs = preferences::load(*state->db);
  if (prefs && prefs->last_project_id) {
    (void)projects::raise_last_opened(*state->db, *prefs->last_project_id, bfx_core::util::now_ms());
  }
}

}  // namespace brimcott_framesift_lib::startup
