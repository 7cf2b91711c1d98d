// The update service: the shared `Updates` state, the check record kept in
// the settings under "updates", the status the window shows, the check, the
// download with progress ("update-progress"), the installation into the
// program folder and the restart into it, and the background loop that
// checks by itself ("updates").
//
// Threading: every operation may run on any thread. Checks take the check
// lock one after another; pending, progress and downloaded each sit behind
// a short lock of their own, never held together nor over a request; busy is
// an atomic flag that lets one download or installation run at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
};

enum class UpdatePhase { Downloading, Ready, Installing, Restarting, Failed };

struct UpdateProgress {
  std::string version;
  UpdatePhase phase = UpdatePhase::Downloading;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  bfx_core::json::Json to_json() const;
};

// The memory of the last successful check.
struct Record {
  std::optional<std::int64_t> last_checked_at;
  std::optional<std::string> last_found;
  bfx_core::json::Json to_json() const;
  // An object (other keys skipped, a missing one null) or a two-element array.
  static std::expected<Record, std::string> from_json(const bfx_core::json::Json& json);
};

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

struct Downloaded {
  std::string version;
  std::string bytes;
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

bfx_core::json::Json status(const App& app);
bfx_core::Result<bfx_core::json::Json> check(const App& app);
bfx_core::CoreError check_error(const UpdaterError& error);
bfx_core::CoreError install_error(const UpdaterError& error);

bfx_core::Status download_update(const App& app);
bfx_core::Status install_update(const App& app);

// Whether the loop's pass may skip its check.
bool recent(const std::optional<Record>& record, std::int64_t now, bool checked_before);

// The module: `Updates` and the thread "bfx-updates" at start, the commands.
void register_updates(Registry& registry);

}  // namespace brimcott_framesift_lib::updates
