/*
 * Takes a build from the update check to the restart into the new version. A background loop and
 * four commands work on one shared Updates object, which holds the pending version, the latest
 * progress and the verified package. check() fills in the pending version; downloading and
 * installing need it and run as numbered jobs. The `busy` flag admits one such job at a time and
 * makes check() answer with the current status instead. A download leaves its package in the
 * shared object; an installation takes it from there, or fetches it itself, and on success quits
 * with `busy` still set.
 */
#include "app/updates/updates.hpp"

#include <fmt/format.h>

#include <exception>

#include "app/build_info.hpp"
#include "app/drive/client.hpp"
#include "app/ipc/command_table.hpp"
#include "app/ipc/describe.hpp"
#include "app/program_settings.hpp"
#include "app/registry.hpp"
#include "app/restart.hpp"
#include "app/state.hpp"
#include "app/updates/build_update.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::updates {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kUpdatesLog = "brimcott_framesift_lib::updates";
constexpr std::chrono::milliseconds kReportEvery{150};

// Strips ASCII white space from both ends. Text of nothing but white space becomes empty, which
// release_notes counts as no notes at all.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// No database, a failed read and no stored record all come out as none. recent() takes none as
// "not checked lately", so an unreadable record leads to a new check and does not hold one up.
std::optional<Record> read_record(const App& app) {
  auto state = app.state<state::AppState>();
  if (!state || !state->db) return std::nullopt;
  auto got = bfx_core::catalog::settings::get<Record>(*state->db, kRecordKey);
  if (!got) return std::nullopt;
  return *got;
}

std::shared_ptr<Updates> updates_of(const App& app) { return app.state<Updates>(); }

// The download and the installation are numbered jobs of their own that
// report on "update-progress" (`kUpdateJobEvent`): the progress, then
// "finished" with the last state, or "failed" with the error. The status
// keeps every state, so a window opened later reads it there.
struct UpdateJob {
  // Both references are borrowed from the running job's callback, so an UpdateJob must not be kept
  // past that call.
  JobContext& context;
  JobReporter<UpdateProgress>& reporter;
};

// The status is set before the event goes out, so a window that hears the event and asks for the
// status does not read an older state.
void report(const UpdateJob& job, Updates& updates, UpdateProgress progress) {
  updates.set_progress(progress);
  job.reporter.progress(progress);
}

// What a job's body does: its last state, or its error.
using UpdateWork = std::function<Result<UpdateProgress>(const App&, const UpdateJob&)>;

// Starts the work as the next update job (`busy` already taken, and given
// back when no job starts); the job's number.
Result<std::int64_t> start_job(const App& app, Updates& updates, UpdateWork work) {
  auto started =
      app.jobs().start_numbered(kUpdateJobEvent, {std::string(kUpdateJobEvent.name), "bfx-update"},
                                [weak = app.weak(), work = std::move(work)](
                                    JobContext& job, JobReporter<UpdateProgress>& reporter) -> Result<UpdateProgress> {
                                  // The job holds the application weakly, so waiting work does not
                                  // keep it alive. If the application is gone by the time the job
                                  // runs, it ends as cancelled.
                                  auto core = weak.lock();
                                  if (!core) return fail(CoreError::cancelled());
                                  return work(App(core), UpdateJob{job, reporter});
                                });
  if (!started) {
    // The caller has already set `busy`, and without a job nobody else would clear it: every later
    // download or installation would be refused as already running.
    updates.busy.store(false);
    return fail(CoreError::other(started.error().user_message()));
  }
  return started->number;
}

CoreError already_busy() {
  return CoreError::invalid_input(
      tr("The update is already being downloaded or installed.", "Pembaruan sedang diunduh atau diinstal."));
}

// A snapshot of what a job needs. The pending version is copied, so a later check that replaces
// the shared one does not change what a running job fetches or installs.
struct Installable {
  std::shared_ptr<Updates> updates;
  Pending pending;
};

// The checks shared by downloading and installing. A build that can't install is told so before
// the pending version is looked at, so it gets that reason even when a check has found something.
// `busy` is not touched here; the callers take it afterwards.
Result<Installable> installable(const App& app) {
  auto updates = updates_of(app);
  if (!updates) return fail(CoreError::other("the update service has not started"));
  if (!can_install()) {
    return fail(CoreError::invalid_input(
        tr("Development builds don't install updates. Install a release build to try updating.",
           "Build pengembangan tidak menginstal pembaruan. Instal build rilis untuk mencoba pembaruan.")));
  }
  auto pending = updates->pending();
  if (!pending) {
    return fail(
        CoreError::invalid_input(tr("No update is waiting to be installed. Check for updates first.",
                                    "Tidak ada pembaruan yang siap diinstal. Periksa pembaruan terlebih dahulu.")));
  }
  return Installable{std::move(updates), std::move(*pending)};
}

// Where a package is written as it arrives: the cache's "updates", a
// package being fetched again when it is gone.
Result<std::filesystem::path> updates_folder(const App& app) {
  auto state = app.state<state::AppState>();
  if (!state || state->cache_dir.empty()) return fail(CoreError::other("the cache folder is not known"));
  return state->cache_dir / "updates";
}

// The download with its "downloading" reports; the package only once verified.
Result<PackageFile> fetch(const App& app, const UpdateJob& job, Updates& updates, const Pending& pending) {
  const std::string& version = pending.available.version;
  auto folder = updates_folder(app);
  if (!folder) return fail(folder.error());
  // Sent before the first byte, with the total still unknown, so a window shows the download while
  // the server has yet to answer.
  report(job, updates, {version, UpdatePhase::Downloading, 0, std::nullopt, std::nullopt});
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::chrono::steady_clock::time_point> last;
  auto got = download(
      updates.settings().feed, pending.handle,
      [&](std::size_t length, std::optional<std::uint64_t> announced) {
        // `length` is the size of this piece, not a running sum: pieces of 1000 and 500 bytes
        // bring `downloaded` to 1500.
        downloaded += length;
        total = announced;
        const auto now = std::chrono::steady_clock::now();
        // The first piece is reported because `last` is still empty. After that a piece 100 ms
        // after the last report is only counted, and one 160 ms after it is reported. The last
        // piece may thus go unreported; the caller's next state carries the full size.
        if (last && (now < *last || now - *last < kReportEvery)) return;
        last = now;
        report(job, updates, {version, UpdatePhase::Downloading, downloaded, total, std::nullopt});
      },
      [&] { return app.exiting() || job.context.stop_requested(); }, *folder);
  if (!got) {
    CoreError error = install_error(got.error());
    // Only the status is set here: the job's own "failed" event carries the error to open windows,
    // while the status keeps it for those opened later.
    updates.set_progress(UpdateProgress{version, UpdatePhase::Failed, downloaded, total, error.user_message()});
    return fail(std::move(error));
  }
  return std::move(*got);
}

}  // namespace

Json AvailableUpdate::to_json() const { return json_table().write(*this); }

Json UpdateProgress::to_json() const { return json_table().write(*this); }

Json UpdateStatus::to_json() const { return json_table().write(*this); }

Json Record::to_json() const { return json_table().write(*this); }

// Reads an object or a pair in the order checked, found. A missing key and a null both leave the
// field empty, while a wrong type refuses the whole record. {"lastCheckedAt": 5} and [5, null]
// give the same record; [5] is refused for its length.
std::expected<Record, std::string> Record::from_json(const Json& json) {
  Json checked, found;
  if (json.is_object()) {
    if (auto it = json.find("lastCheckedAt"); it != json.end()) checked = *it;
    if (auto it = json.find("lastFound"); it != json.end()) found = *it;
  } else if (json.is_array() && json.size() == 2) {
    checked = json[0];
    found = json[1];
  } else {
    return std::unexpected(std::string("the update record is neither an object nor a pair"));
  }
  Record out;
  if (!checked.is_null()) {
    if (!checked.is_number_integer()) return std::unexpected(std::string("\"lastCheckedAt\" is not an integer"));
    out.last_checked_at = checked.get<std::int64_t>();
  }
  if (!found.is_null()) {
    if (!found.is_string()) return std::unexpected(std::string("\"lastFound\" is not a text"));
    out.last_found = found.get<std::string>();
  }
  return out;
}

Settings build_settings() {
  Settings out;
  out.feed.server = std::string(build::kUpdateServer);
  out.feed.public_key = std::string(build::kUpdatePublicKey);
  return out;
}

// Lays the test values over the build's own: a key that is absent keeps the build's value, and an
// unknown key is ignored. One value of the wrong type refuses them all, and with several the last
// one read is named.
Result<Settings> settings_with(const Json& test) {
  if (!test.is_object()) return fail(CoreError::invalid_input("the update test settings are not a JSON object"));
  Settings out = build_settings();
  std::string bad;
  auto text = [&](std::string_view key, std::string& into) {
    if (auto it = test.find(key); it != test.end()) {
      if (it->is_string())
        into = it->get<std::string>();
      else
        bad = key;
    }
  };
  auto ms = [&](std::string_view key, std::chrono::milliseconds& into) {
    if (auto it = test.find(key); it != test.end()) {
      // Negative and fractional numbers are refused as the wrong type. Larger values are cut to
      // one day before the conversion to the signed millisecond count: 100000000 becomes 86400000.
      if (it->is_number_unsigned())
        into = std::chrono::milliseconds(std::min<std::uint64_t>(it->get<std::uint64_t>(), 86'400'000));
      else
        bad = key;
    }
  };
  text("server", out.feed.server);
  text("publicKey", out.feed.public_key);
  text("caFile", out.feed.ca_file);
  ms("firstDelayMs", out.first_delay);
  ms("intervalMs", out.interval);
  if (!bad.empty()) return fail(CoreError::invalid_input("the update test setting `" + bad + "` has the wrong type"));
  return out;
}

// The getters return copies, so no reference to guarded data leaves its lock. Pending version,
// progress and package each have a mutex, and these methods hold one at a time, so no lock order
// has to be kept between them. A caller that sets two of them in a row can be observed in between.
std::optional<Pending> Updates::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}
void Updates::set_pending(std::optional<Pending> value) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(value);
}
std::optional<UpdateProgress> Updates::progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}
void Updates::set_progress(std::optional<UpdateProgress> value) {
  std::lock_guard lock(progress_mutex_);
  progress_ = std::move(value);
}
// Hands the package over to the caller and leaves none behind. The exchange matters: moving out of
// the optional alone would leave it engaged, holding a package with an empty path.
std::optional<Downloaded> Updates::take_downloaded() {
  std::lock_guard lock(downloaded_mutex_);
  return std::exchange(downloaded_, std::nullopt);
}
// Setting none drops the held package, and its file on disk goes with it.
void Updates::set_downloaded(std::optional<Downloaded> value) {
  std::lock_guard lock(downloaded_mutex_);
  downloaded_ = std::move(value);
}
bool Updates::holds(const std::string& version) const {
  std::lock_guard lock(downloaded_mutex_);
  // A package whose file is gone (the cache cleared) is fetched again.
  return downloaded_ && downloaded_->version == version && std::filesystem::exists(downloaded_->package.path());
}

// A clock set before 1970 counts as 0, so the times recorded here are never negative.
std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// The UTC date of a time in milliseconds since 1970. Day 19782 gives z = 739250, era 5, doe 8765,
// yoe 23, doy 365, mp 11, and so day 29 of month 2 in 23 + 2000 + 1: "2024-02-29".
std::string date_of(std::int64_t ms) {
  // Days to the civil date, in 400-year eras counted from 0000-03-01.
  std::int64_t days = ms / 86'400'000;
  // Division rounds toward zero, so times before 1970 need one day less: -1 ms gives day 0 with a
  // negative remainder, and becomes day -1, 1969-12-31.
  if (ms % 86'400'000 < 0) --days;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. With years starting in March the
  // leap day falls at the very end of a year, so it shifts no month within it.
  const std::int64_t z = days + 719468;
  // An era of 400 years has 146097 days. Subtracting 146096 from a negative z makes the division
  // round down, which keeps doe between 0 and 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out of doe before dividing by 365; the result runs from 0 to 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months in a row from March have 153 days (31 + 30 + 31 + 30 + 31), so this maps the day
  // of the year to a month counted from March = 0.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Keeps the first ten characters when they have the shape of a date: "2024-05-01T10:00:00Z" gives
// "2024-05-01". Only digits and dashes are tested, not the month or the day. On none, check() uses
// the day of the check.
std::optional<std::string> release_date(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto it = manifest.find("pub_date");
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return std::nullopt;
  }
  return s.substr(0, 10);
}

// Returns the English notes, then the Indonesian. English falls back to the general notes, and
// Indonesian to whatever English came out as. With notes "Fixes", a blank notesEn and no notesId,
// both are "Fixes".
std::pair<std::string, std::string> release_notes(const Json& manifest, const std::optional<std::string>& notes) {
  const std::string base = notes ? trimmed(*notes) : std::string();
  if (!manifest.is_object()) return {base, base};
  auto own = [&](std::string_view key) -> std::optional<std::string> {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    std::string text = trimmed(it->get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
  };
  std::string english = own("notesEn").value_or(base);
  std::string indonesian = own("notesId").value_or(english);
  return {std::move(english), std::move(indonesian)};
}

bool can_install() { return running_program_folder().has_value(); }

// Also answers before the update service has started: the server is then the build's own, and
// nothing is available or installing. The parts are read one after another under separate locks,
// not as one snapshot.
UpdateStatus status(const App& app) {
  auto updates = updates_of(app);
  UpdateStatus out;
  if (updates) {
    if (auto pending = updates->pending()) out.available = pending->available;
    out.download = updates->progress();
  }
  const auto record = read_record(app);
  out.can_install = can_install();
  out.current_version = std::string(build::kVersion);
  out.build = std::string(build::kBuild);
  out.server = updates ? updates->settings().feed.server : std::string(build::kUpdateServer);
  if (record) out.last_checked_at = record->last_checked_at;
  out.installing = updates && updates->busy.load();
  return out;
}

// The technical text goes to the log alone. The user hears of the connection for Http, and every
// other kind is presented as an unexpected answer.
CoreError check_error(const UpdaterError& error) {
  bfx_core::log::info(kUpdatesLog, "update check failed", {{"error", error.text}});
  if (error.kind == UpdaterError::Kind::Http) {
    return CoreError::other(
        tr("Couldn't reach the update server. Check your internet connection and try again.",
           "Server pembaruan tidak dapat dihubungi. Periksa koneksi internet Anda, lalu coba lagi."));
  }
  return CoreError::other(tr("The update server gave an unexpected answer. Please try again later.",
                             "Server pembaruan memberikan jawaban yang tidak terduga. Silakan coba lagi nanti."));
}

CoreError install_error(const UpdaterError& error) {
  bfx_core::log::warn(kUpdatesLog, "update not installed", {{"error", error.text}});
  std::string english, indonesian;
  switch (error.kind) {
    case UpdaterError::Kind::Verify:
      english = "The downloaded update could not be verified, so it was not installed.";
      indonesian = "Pembaruan yang diunduh tidak dapat diverifikasi, jadi tidak diinstal.";
      break;
    case UpdaterError::Kind::Http:
    case UpdaterError::Kind::Transfer:
      english = "The download was interrupted. Check your internet connection and try again.";
      indonesian = "Unduhan terputus. Periksa koneksi internet Anda, lalu coba lagi.";
      break;
    case UpdaterError::Kind::Permission:
      english = "Installing needs permission to replace the app, and it was not given.";
      indonesian = "Penginstalan memerlukan izin untuk mengganti aplikasi, dan izin itu tidak diberikan.";
      break;
    // These kinds have no message of their own that would help, so the error text is shown in the
    // sentence itself.
    case UpdaterError::Kind::Answer:
    case UpdaterError::Kind::Install:
      english = "The update could not be installed (" + error.text + ").";
      indonesian = "Pembaruan tidak dapat diinstal (" + error.text + ").";
      break;
  }
  return CoreError::other(
      tr(english + " Your current version keeps working.", indonesian + " Versi Anda saat ini tetap dapat digunakan."));
}

Result<UpdateStatus> check(const App& app) {
  auto updates = updates_of(app);
  if (!updates) return fail(CoreError::other("the update service has not started"));
  // The background loop and the command can both call this; the lock makes the second wait, so two
  // answers are not applied at the same time.
  std::lock_guard checking(updates->check_lock);
  if (updates->busy.load()) return status(app);
  auto url = endpoint(updates->settings().feed, build::kVersion);
  if (!url) return fail(CoreError::other("update feed: " + url.error()));
  // The outer result tells whether the check worked, the inner optional whether it found a version
  // to offer.
  auto found = updates::check(*url, updates->settings().feed, build::kVersion, [&] { return app.exiting(); });
  if (!found) return fail(check_error(found.error()));
  // Asked again because a job may have started while the server was answering. The answer is then
  // discarded, so the state that job works with is not replaced, and no check is recorded.
  if (updates->busy.load()) return status(app);
  const std::int64_t now = now_ms();

  std::optional<Pending> pending;
  if (*found) {
    const Found& f = **found;
    auto [english, indonesian] = release_notes(f.manifest, f.notes);
    AvailableUpdate available{f.version, release_date(f.manifest).value_or(date_of(now)), std::move(english),
                              std::move(indonesian)};
    bfx_core::log::info(kUpdatesLog, "update available", {{"version", f.version}});
    pending = Pending{f.handle, std::move(available)};
  }
  // Written even when nothing was found, with an empty last_found, since recent() needs the time
  // of the check. A failed write is only logged: it costs an extra check later, not this answer.
  Record record{now, pending ? std::optional<std::string>(pending->available.version) : std::nullopt};
  if (auto state = app.state<state::AppState>(); state && state->db) {
    if (auto written = bfx_core::catalog::settings::set(*state->db, kRecordKey, record); !written) {
      bfx_core::log::warn(kUpdatesLog, "could not record the update check", {{"error", written.error().to_string()}});
    }
  }
  const auto progress = updates->progress();
  // Progress and package survive only when the same version is found again. With 1.3.0 downloaded,
  // finding 1.3.0 keeps the package; finding 1.4.0, or nothing, clears both, and the user has to
  // download anew.
  if (!(progress && pending && progress->version == pending->available.version)) {
    updates->set_progress(std::nullopt);
    updates->set_downloaded(std::nullopt);
  }
  updates->set_pending(std::move(pending));
  return status(app);
}

// Returns the job's number, or none when the package is already held and there is nothing to do.
Result<std::optional<std::int64_t>> download_update(const App& app) {
  auto ready = installable(app);
  if (!ready) return fail(ready.error());
  Updates& updates = *ready->updates;
  if (updates.holds(ready->pending.available.version)) return std::nullopt;
  // Tests and sets the flag in one step, so of two calls at the same moment only one goes on to
  // start a job.
  if (updates.busy.exchange(true)) return fail(already_busy());
  return start_job(
      app, updates,
      [held = ready->updates, pending = ready->pending](const App& app,
                                                        const UpdateJob& job) -> Result<UpdateProgress> {
        Updates& updates = *held;
        const std::string& version = pending.available.version;
        auto package = fetch(app, job, updates, pending);
        // Given back before the outcome is returned, so a window that hears "failed" can try again
        // at once.
        updates.busy.store(false);
        if (!package) return fail(package.error());
        // Read now because the package is moved into the shared object below, while its size is
        // still needed for the last state.
        const std::uint64_t size = package->size();
        bfx_core::log::info(kUpdatesLog, "update downloaded and verified", {{"version", version}, {"size", size}});
        updates.set_downloaded(Downloaded{version, std::move(*package)});
        UpdateProgress end{version, UpdatePhase::Ready, size, size, std::nullopt};
        updates.set_progress(end);
        return end;
      });
}

namespace {

// The installation of the pending version (fetched first unless held), then
// the restart into it.
Result<UpdateProgress> install_pending(const App& app, const UpdateJob& job, Updates& updates, const Pending& pending) {
  const std::string& version = pending.available.version;
  std::optional<PackageFile> package;
  // Taking empties the shared slot even when the package doesn't fit. One for another version
  // stays in `held` through the else branch, so its file is removed only after the new fetch has
  // ended.
  if (auto held = updates.take_downloaded();
      held && held->version == version && std::filesystem::exists(held->package.path())) {
    package.emplace(std::move(held->package));
  } else {
    auto got = fetch(app, job, updates, pending);
    if (!got) {
      // fetch() has already set the failed state; only the flag is left to give back.
      updates.busy.store(false);
      return fail(got.error());
    }
    package.emplace(std::move(*got));
  }
  const std::uint64_t size = package->size();
  const UpdateProgress installing{version, UpdatePhase::Installing, size, size, std::nullopt};
  updates.set_progress(installing);
  job.reporter.step(installing);  // never folded into the download's last report

  // Looked up again, since the folder may have changed since installable() asked, above all after
  // a long download.
  auto folder = running_program_folder();
  std::expected<void, UpdaterError> installed;
  try {
    installed = folder ? install(*folder, version, package->path())
                       : std::unexpected(UpdaterError{UpdaterError::Kind::Install, "the program folder is gone"});
  } catch (const std::exception& lost) {
    // The installation itself ended without an outcome: the package is dropped.
    CoreError error = CoreError::other(lost.what());
    updates.set_progress(UpdateProgress{version, UpdatePhase::Failed, size, size, error.user_message()});
    updates.busy.store(false);
    return fail(std::move(error));
  }
  if (!installed) {
    CoreError error = install_error(installed.error());
    // The verified package goes back to the shared object, so the next try installs without
    // downloading. That is why the phase is Ready with an error text, and not Failed as above.
    updates.set_downloaded(Downloaded{version, std::move(*package)});
    updates.set_progress(UpdateProgress{version, UpdatePhase::Ready, size, size, error.user_message()});
    // Cleared last: a new attempt can start from here on, and it must find the package and the
    // state already in place.
    updates.busy.store(false);
    return fail(std::move(error));
  }
  bfx_core::log::info(kUpdatesLog, "update installed, restarting", {{"version", version}});
  if (auto drive = app.state<drive::DriveClient>()) {
    auto state = app.state<state::AppState>();
    // Done while this process still runs, and only after the installation has succeeded. A failure
    // doesn't stop the update; it is logged and the restart goes ahead.
    auto handed = drive->hand_over(state ? state->data_dir : std::filesystem::path());
    if (handed) {
      bfx_core::log::info(kUpdatesLog, "Google sign-in handed over to the new build", {{"handed", *handed}});
    } else {
      bfx_core::log::warn(kUpdatesLog, "could not hand the Google sign-in over; the new build will ask for it",
                          {{"error", handed.error().to_string()}});
    }
  }
  UpdateProgress end{version, UpdatePhase::Restarting, size, size, std::nullopt};
  updates.set_progress(end);
  // busy stays set: nothing more is downloaded or installed in this process.
  // The exit that follows waits for this job, whose last event says so.
  if (auto restart = app.state<RestartRequest>()) restart->ask(folder->program());
  // The restart target is set before quitting, so it is known when the exit begins. Its path goes
  // through `current`, which the installation has just turned to the new version.
  app.host().quit();
  return end;
}

}  // namespace

// Works with or without an earlier download: the job uses the held package when there is one and
// otherwise fetches it under the same `busy` flag.
Result<std::int64_t> install_update(const App& app) {
  auto ready = installable(app);
  if (!ready) return fail(ready.error());
  Updates& updates = *ready->updates;
  if (updates.busy.exchange(true)) return fail(already_busy());
  return start_job(app, updates,
                   [held = ready->updates, pending = ready->pending](const App& app, const UpdateJob& job) {
                     return install_pending(app, job, *held, pending);
                   });
}

// Tells whether the loop can skip a check. A check three hours ago that found nothing counts. One
// that found 1.3.0 while 1.2.0 runs does not count on the first pass: the pending version lives
// only in memory, so a new process must find it again. Once this process has checked, it counts
// too.
bool recent(const std::optional<Record>& record, std::int64_t now, bool checked_before) {
  if (!record || !record->last_checked_at) return false;
  const std::int64_t age = now - *record->last_checked_at;
  // A negative age means the clock was set back; the record then says nothing useful and a check
  // is made.
  if (age < 0 || age >= 86'400'000) return false;
  return !record->last_found || *record->last_found == build::kVersion || checked_before;
}

namespace {

// Without a test file the build's settings apply. A test file that can't be read within 1 MiB,
// parsed or accepted is an error, which stops the service from starting instead of quietly using
// the real server.
Result<Settings> settings_of(const App& app) {
  auto program = app.state<ProgramSettings>();
  if (!program || !program->update_test) return build_settings();
  auto text = bfx_core::util::read_regular(*program->update_test, std::size_t{1} << 20);
  if (!text) return fail(CoreError::io(*program->update_test, text.error()));
  auto parsed = bfx_core::json::parse(*text);
  if (!parsed) return fail(CoreError::json(parsed.error()));
  return settings_with(*parsed);
}

// One pass of the loop: the preferences, the record, then perhaps a check.
void pass(const App& app, bool& checked_before) {
  // Read on each pass, so switching automatic checks off takes effect without a restart. If the
  // preferences can't be loaded, the check goes ahead.
  if (auto state = app.state<state::AppState>(); state && state->db) {
    auto preferences = bfx_core::catalog::preferences::load(*state->db);
    if (preferences && !preferences->auto_check_updates) return;
  }
  if (recent(read_record(app), now_ms(), checked_before)) return;
  auto checked = check(app);
  // Set after a failed check too. Such a check writes no record, so the next pass judges by the
  // age of the earlier one.
  checked_before = true;
  if (checked) (void)app.emit_all(kStatusEvent, *checked);  // a window that is gone hears it at its next status
}

}  // namespace

void register_updates(Registry& registry) {
  registry.on_start("updates", [](const App& app) -> Status {
    auto settings = settings_of(app);
    if (!settings) return fail(settings.error());
    // An instance that is already managed is kept along with its settings. The delays below are
    // therefore read from the managed object and not from `settings`, which may have been moved
    // from.
    if (!app.state<Updates>()) app.states().manage(std::make_shared<Updates>(std::move(*settings)));
    if (!app.state<RestartRequest>()) app.states().manage(std::make_shared<RestartRequest>());
    const auto first = app.state<Updates>()->settings().first_delay;
    const auto every = app.state<Updates>()->settings().interval;
    auto started = app.jobs().start({"updates", "bfx-updates"},
                                    [weak = app.weak(), first, every](JobContext& job) -> Result<Json> {
                                      bool checked_before = false;
                                      // Sweeping is done in the job, before the first wait, so the
                                      // program's start doesn't wait for the disk.
                                      if (auto folder = running_program_folder()) sweep_leftovers(*folder);
                                      // A package a killed process held is no one's.
                                      if (auto core = weak.lock()) {
                                        if (auto folder = updates_folder(App(core))) {
                                          (void)bfx_core::util::remove_dead_temporaries(*folder);
                                        }
                                      }
                                      if (!job.sleep_for(first)) return Json(nullptr);
                                      for (;;) {
                                        // The application is held only for the length of one pass,
                                        // not during the sleep, so the loop doesn't keep it alive
                                        // between checks.
                                        if (auto core = weak.lock()) pass(App(core), checked_before);
                                        if (!job.sleep_for(every)) return Json(nullptr);
                                      }
                                    });
    if (!started) return fail(started.error());
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  // update_status and check_for_updates answer with the status itself, the latter after the server
  // has replied. The other two return once their job has started, and the outcome comes through
  // its events.
  table.add("update_status", [](App app) { return status(app); });
  table.add("check_for_updates", [](App app) { return check(app); });
  table.add("download_update", [](App app) { return download_update(app); });
  table.add("install_update", [](App app) { return install_update(app); });
}

}  // namespace brimcott_framesift_lib::updates

// The "updates" event's description (app/ipc/events.cpp).
template std::string brimcott_framesift_lib::ipc::describe::ts<brimcott_framesift_lib::updates::UpdateStatus>(
    brimcott_framesift_lib::ipc::describe::Records&);
