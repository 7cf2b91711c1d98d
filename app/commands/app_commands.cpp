// Facts of the build, the preferences, the interface language and the licence notices.
#include <fmt/format.h>

#include <filesystem>

#include "app/build_info.hpp"
#include "app/commands/modules.hpp"
#include "app/menu/menu.hpp"
#include "core/catalog/preferences.hpp"
#include "core/db/database.hpp"
#include "core/i18n.hpp"
#include "core/media/full.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace preferences = bfx_core::catalog::preferences;
using bfx_core::json::Json;

namespace {

// The program and where it keeps its files, for the settings' About part.
struct AppInfo {
  std::string name;
  std::string tagline;
  std::string version;
  std::string build;
  std::string commit;
  std::string author;
  std::string copyright;
  std::string platform;
  // Both folders are text for display: app_info makes them valid UTF-8, so a folder whose name
  // holds other bytes may not read exactly as on disk.
  std::string data_dir;
  std::string cache_dir;
  std::int64_t schema_version = 0;
  static constexpr auto json_table();
};
// The keys are what the window reads: a member can be renamed freely, but renaming a key such as
// dataDir changes the reply.
constexpr auto AppInfo::json_table() {
  namespace json = bfx_core::json;
  using A = AppInfo;
  return json::table<A>("AppInfo", json::field("name", &A::name), json::field("tagline", &A::tagline),
                        json::field("version", &A::version), json::field("build", &A::build),
                        json::field("commit", &A::commit), json::field("author", &A::author),
                        json::field("copyright", &A::copyright), json::field("platform", &A::platform),
                        json::field("dataDir", &A::data_dir), json::field("cacheDir", &A::cache_dir),
                        json::field("schemaVersion", &A::schema_version));
}

// Fills AppInfo by position, so the values must stay in the order of its fields: ten of them are
// strings in a row, and two swapped ones would still compile.
AppInfo app_info(const state::AppState& app) {
  return {std::string(build::kProductName),
          std::string(build::kTagline),
          std::string(build::kVersion),
          std::string(build::kBuild),
          std::string(build::kCommit),
          std::string(build::kAuthor),
          std::string(build::kCopyright),
          std::string(build::kPlatform),
          bfx_core::util::to_valid_utf8(app.data_dir.native()),
          bfx_core::util::to_valid_utf8(app.cache_dir.native()),
          bfx_core::db::kSchemaVersion};
}

// Reads the stored preferences before writing, for two uses: the runtime path the caller may not
// change, and the old cache limit the new one is compared with. Returns the preferences as saved.
Result<preferences::Preferences> save(const App& shell, const state::AppState& app, preferences::Preferences received) {
  auto stored = preferences::load(*app.db);
  if (!stored) return bfx_core::fail(stored.error());
  // The runtime library is chosen through its own command only.
  received.ai_runtime_path = stored->ai_runtime_path;
  // received is moved from here, so what follows reads saved.
  auto saved = preferences::save(*app.db, std::move(received));
  if (!saved) return bfx_core::fail(saved.error());
  // Takes effect in the running program at once, whether the limit went up or down.
  bfx_core::media::set_full_cache_limit(preferences::full_cache_limit_bytes(saved->full_cache_gb));
  // From 20 to 10 the trim starts; from 10 to 20, or with the limit unchanged, it does not.
  if (saved->full_cache_gb < stored->full_cache_gb) {
    // A lower limit trims every project's full-size cache in the background;
    // a job that cannot start is not reported.
    (void)shell.jobs().start({"preferences", "bfx-trim-full"},
                             [cache_dir = app.cache_dir](JobContext&) -> Result<Json> {
                               // Uses the job's own copy of the path, as save may have returned by
                               // now.
                               bfx_core::media::trim_full_caches(cache_dir);
                               return Json(nullptr);
                             });
  }
  return saved;
}

// With the error code, a path that cannot be examined counts as no file instead of throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Tries the notices in the resource folder first, then the fallback path of the build, and opens
// the first that is a file. An unknown resource folder ends it before the fallback is tried.
Status open_notices(const App& app) {
  using bfx_core::i18n::tr;
  auto resources = app.host().resource_dir();
  if (!resources) return bfx_core::fail(CoreError::other("the resource folder of the program is not known"));
  std::filesystem::path chosen = *resources / "licenses" / "THIRD-PARTY-NOTICES.txt";
  if (!is_file(chosen)) chosen = std::filesystem::path(std::string(build::kNoticesFallback));
  if (!is_file(chosen)) {
    return bfx_core::fail(
        CoreError::other(tr(fmt::format("The licence list is written by release builds ({}).", build::kNoticesStep),
                            fmt::format("Daftar lisensi ditulis oleh build rilis ({}).", build::kNoticesStep))));
  }
  if (auto opened = app.host().open_path(chosen); !opened) {
    return bfx_core::fail(CoreError::other(opened.error().to_string()));
  }
  return {};
}

}  // namespace

void register_app_commands(CommandTable& table) {
  table.add("app_info", [](Managed<state::AppState> app) { return app_info(*app); });
  table.add("get_preferences", [](Managed<state::AppState> app) { return preferences::load(*app->db); });
  table.add("save_preferences",
            [](App shell, Managed<state::AppState> app, Arg<"preferences", preferences::Preferences> received) {
              return save(shell, *app, std::move(*received));
            });
  // The language is switched before the menu is applied; the other way round the menu would be
  // applied with the old language still current. The command itself saves no preference.
  table.add("set_ui_language", [](App app, Arg<"language", std::string> language) {
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code(*language));
    menu::apply(app);
  });
  table.add("open_third_party_notices", [](App app) { return open_notices(app); });
}

}  // namespace brimcott_framesift_lib::commands
