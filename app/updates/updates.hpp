// The update service: the shared `Updates` state, the check record kept in
// the settings under "updates", the status the window shows, the check, the
// download as a job reporting on "update-progress", the installation into the
// program folder and the restart into it, and the background loop that
// checks by itself ("updates").
//
// Threading: every operation may run on any thread. Checks take the check
// lock one after another; pending, progress and downloaded each sit behind
// a short lock of their own, never held together nor over a request; busy is
// an atomic flag that lets one download or installation run at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/updates/feed.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib {
class Registry;
}

namespace brimcott_framesift_lib::updates {

// The found update as the window sees it.
struct AvailableUpdate {
  std::string version;
  std::string pub_date;  // YYYY-MM-DD
  std::string notes_en;
  std::string notes_id;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto AvailableUpdate::json_table() {
  using A = AvailableUpdate;
  using bfx_core::json::field;
  return bfx_core::json::table<A>("AvailableUpdate", field("version", &A::version), field("pubDate", &A::pub_date),
                                  field("notesEn", &A::notes_en), field("notesId", &A::notes_id));
}

enum class UpdatePhase { Downloading, Ready, Installing, Restarting, Failed };
inline constexpr std::array<std::string_view, 5> kUpdatePhases = {"downloading", "ready", "installing", "restarting",
                                                                  "failed"};
struct UpdatePhaseWord : bfx_core::json::Words<UpdatePhase, kUpdatePhases> {
  using ts_of = bfx_core::json::NamedWords<kUpdatePhases, "UpdatePhase">;
};

struct UpdateProgress {
  std::string version;
  UpdatePhase phase = UpdatePhase::Downloading;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto UpdateProgress::json_table() {
  using P = UpdateProgress;
  using bfx_core::json::field;
  return bfx_core::json::table<P>("UpdateProgress", field("version", &P::version),
                                  field<UpdatePhaseWord>("phase", &P::phase), field("downloaded", &P::downloaded),
                                  field("total", &P::total), field("error", &P::error));
}

// The download and the installation: numbered jobs of their own that report
// their progress, then "finished" with the last state.
inline constexpr JobEvent<UpdateProgress, UpdateProgress> kUpdateJobEvent{"update-progress"};

// What the window shows of the service.
struct UpdateStatus {
  bool enabled = true;
  bool can_install = false;
  std::string current_version;
  std::string build;
  std::string server;
  std::optional<std::int64_t> last_checked_at;
  std::optional<AvailableUpdate> available;
  bool installing = false;
  std::optional<UpdateProgress> download;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto UpdateStatus::json_table() {
  using S = UpdateStatus;
  using bfx_core::json::field;
  return bfx_core::json::table<S>("UpdateStatus", field("enabled", &S::enabled), field("canInstall", &S::can_install),
                                  field("currentVersion", &S::current_version), field("build", &S::build),
                                  field("server", &S::server), field("lastCheckedAt", &S::last_checked_at),
                                  field("available", &S::available), field("installing", &S::installing),
                                  field("download", &S::download));
}

// The status after a check made by the service itself, to every window.
inline constexpr Event<UpdateStatus> kStatusEvent{"updates"};

// The memory of the last successful check.
struct Record {
  std::optional<std::int64_t> last_checked_at;
  std::optional<std::string> last_found;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
  // An object (other keys skipped, a missing one null) or a two-element array.
  static std::expected<Record, std::string> from_json(const bfx_core::json::Json& json);
};

// Written as its table says; read by from_json, which also takes the pair
// form and keeps its own refusals.
constexpr auto Record::json_table() {
  using R = Record;
  using bfx_core::json::field;
  return bfx_core::json::table<R>("UpdateRecord", field("lastCheckedAt", &R::last_checked_at),
                                  field("lastFound", &R::last_found));
}

inline constexpr std::string_view kRecordKey = "updates";

// Where the service looks, and when the loop checks: the build's values,
// which the test hook replaces.
struct Settings {
  FeedSettings feed;
  std::chrono::milliseconds first_delay{20'000};
  std::chrono::milliseconds interval{3'600'000};
};
Settings build_settings();
// The build's values with those of a test file laid over them (keys
// "server", "publicKey", "caFile", "firstDelayMs", "intervalMs", all optional).
bfx_core::Result<Settings> settings_with(const bfx_core::json::Json& test);

struct Pending {
  Handle handle;
  AvailableUpdate available;
};

// The verified package of a version, in its file in the updates folder.
struct Downloaded {
  std::string version;
  PackageFile package;
};

class Updates {
 public:
  explicit Updates(Settings settings) : settings_(std::move(settings)) {}
  const Settings& settings() const { return settings_; }

  std::mutex check_lock;
  std::atomic<bool> busy{false};

  std::optional<Pending> pending() const;
  void set_pending(std::optional<Pending> value);
  std::optional<UpdateProgress> progress() const;
  void set_progress(std::optional<UpdateProgress> value);
  std::optional<Downloaded> take_downloaded();
  void set_downloaded(std::optional<Downloaded> value);
  // Whether a package of that version is held.
  bool holds(const std::string& version) const;

 private:
  Settings settings_;
  mutable std::mutex pending_mutex_;
  std::optional<Pending> pending_;  // guarded by pending_mutex_
  mutable std::mutex progress_mutex_;
  std::optional<UpdateProgress> progress_;  // guarded by progress_mutex_
  mutable std::mutex downloaded_mutex_;
  std::optional<Downloaded> downloaded_;  // guarded by downloaded_mutex_
};

// Wall-clock milliseconds since 1970, 0 before it.
std::int64_t now_ms();
// The UTC date of that instant, YYYY-MM-DD.
std::string date_of(std::int64_t ms);
// The first ten characters of "pub_date" when they read YYYY-MM-DD.
std::optional<std::string> release_date(const bfx_core::json::Json& manifest);
// English and Indonesian notes: "notesEn" / "notesId" when not blank, else
// the facility's notes (the English ones for Indonesian).
std::pair<std::string, std::string> release_notes(const bfx_core::json::Json& manifest,
                                                  const std::optional<std::string>& notes);

// Whether this copy can replace itself (runs from a program folder).
bool can_install();

UpdateStatus status(const App& app);
bfx_core::Result<UpdateStatus> check(const App& app);
bfx_core::CoreError check_error(const UpdaterError& error);
bfx_core::CoreError install_error(const UpdaterError& error);

// Start the download (none when the package is already held) or the
// installation as a job reporting on "update-progress"; its number.
bfx_core::Result<std::optional<std::int64_t>> download_update(const App& app);
bfx_core::Result<std::int64_t> install_update(const App& app);

// Whether the loop's pass may skip its check.
bool recent(const std::optional<Record>& record, std::int64_t now, bool checked_before);

// The module: `Updates` and the thread "bfx-updates" at start, the commands.
void register_updates(Registry& registry);

}  // namespace brimcott_framesift_lib::updates
