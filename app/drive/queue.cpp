/*
 * Takes an exported folder from disk to a shared Drive folder and keeps the entry shown to the
 * user in step with it. start_as() lists the files, writes a manifest into the upload folder, adds
 * a map entry and calls run(), which starts a thread in work(). The manifest on disk is what a
 * worker, remove() and restore() read back, while the map holds the view, the stop flag and the
 * two marks. A worker ends through update(), halt() or stopped(), and each change of the entry is
 * followed by an event sent after the map's lock is released.
 */
#include "app/drive/queue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "app/drive/transfers.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace brimcott_framesift_lib::drive::uploads {

namespace fs = std::filesystem;
namespace json = bfx_core::json;
using bfx_core::CoreError;
using bfx_core::ErrorKind;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using json::Json;

namespace {

constexpr std::string_view kQueueLog = "brimcott_framesift_lib::drive::uploads";
// A worker waiting for its turn looks at its stop flags this often, so a pause takes effect within
// about 200 ms.
constexpr auto kGatePoll = std::chrono::milliseconds(200);
constexpr auto kOfflineStep = std::chrono::milliseconds(100);
constexpr auto kProgressEvery = std::chrono::milliseconds(150);

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Component by component, bytes within a component: "a/b.jpg" before "a b.jpg".
bool path_less(const fs::path& a, const fs::path& b) {
  // Comparing whole strings would put "a b.jpg" first, because a space (0x20) sorts before "/"
  // (0x2F).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// One file found by list_files(): its path relative to the export folder and its size in bytes
// when listed.
struct Listed {
  fs::path path;
  std::uint64_t size = 0;
};

// Every regular file under the export folder `name` of the upload folder
// `base` whose name does not begin with ".", by its path inside the export
// folder. Each folder is opened from the upload folder down without following
// a link (util::open_beneath), so the listing never leaves the export: a link
// in it is passed over, as what it points at may lie anywhere, and the folder
// it goes to is shared with anyone who has its address. The export folder
// itself a link is refused.
Result<std::vector<Listed>> list_files(const fs::path& base, const std::string& name) {
  std::vector<Listed> out;
  // Folders still to be read, as paths below `base`. A list instead of recursion keeps one
  // directory open at a time, and the order of the walk does not matter because the result is
  // sorted at the end.
  std::vector<fs::path> folders{fs::path(name)};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    auto opened = bfx_core::util::open_beneath(base, folder, O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(CoreError::io(base / folder, opened.error()));
    DIR* raw = ::fdopendir(opened->get());
    if (!raw) return fail(CoreError::io_errno(base / folder, errno));
    (void)opened->release();  // the listing owns it now
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(raw, ::closedir);
    std::vector<std::string> names;
    for (;;) {
      // readdir() returns null both at the end and on an error. Only errno tells them apart, so it
      // has to be cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return fail(CoreError::io_errno(base / folder, errno));
        break;
      }
      // This also drops "." and "..", without which a folder would be put back on the list
      // endlessly.
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
      struct stat st {};
      // The entry is examined relative to the open directory and without following a link. A link
      // is then neither a folder nor a regular file and falls through both branches below.
      if (::fstatat(::dirfd(dir.get()), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(CoreError::io_errno(base / folder / entry, errno));
      }
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(folder / entry);
      } else if (S_ISREG(st.st_mode)) {
        // The export's own name is taken off: "export/a/b.jpg" listed under "export" becomes
        // "a/b.jpg".
        out.push_back(Listed{(folder / entry).lexically_relative(name), static_cast<std::uint64_t>(st.st_size)});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    if (path_less(a.path, b.path)) return true;
    if (path_less(b.path, a.path)) return false;
    return a.size < b.size;
  });
  return out;
}

CoreError not_connected() { return DriveClient::not_connected(); }

}  // namespace

UploadQueue::UploadQueue(fs::path dir, std::shared_ptr<DriveClient> drive, std::shared_ptr<bfx_core::db::Database> db,
                         Emit emit, Starter starter, std::chrono::milliseconds retry)
    : dir_(std::move(dir)),
      retry_(retry),
      drive_(std::move(drive)),
      db_(std::move(db)),
      emit_(std::move(emit)),
      starter_(std::move(starter)) {}

void UploadQueue::send(const UploadEvent& event) {
  if (emit_) emit_(event);
}

// The UUID without its hyphens (36 characters become 32) is both the folder's name and the key of
// the later map entry. No entry exists until start_as(), and until a manifest is written restore()
// would delete the folder.
Result<UploadFolder> UploadQueue::new_folder() {
  auto uuid = bfx_core::util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  std::string id;
  for (char ch : *uuid) {
    if (ch != '-') id.push_back(ch);
  }
  const fs::path path = dir_ / id;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(CoreError::io(path, ec));
  return UploadFolder{id, path};
}

void UploadQueue::drop_folder(const std::string& id) {
  std::error_code ec;
  fs::remove_all(dir_ / id, ec);
  if (ec) bfx_core::log::warn(kQueueLog, "could not remove an unused Drive upload folder", {{"error", ec.message()}});
}

Result<DriveUpload> UploadQueue::start(const std::string& id, std::int64_t project_id, const std::string& folder_name,
                                       const fs::path& folder, std::uint64_t withheld,
                                       const std::optional<api::Folder>& target) {
  // The account signed in now is fixed for the whole upload: it goes into the manifest, and later
  // steps ask for that account by name.
  const DriveStatus status = drive_->status();
  if (!status.email) return fail(not_connected());
  auto view = start_as(*status.email, id, project_id, folder_name, folder, withheld, target);
  if (!view) return fail(view.error());
  return DriveUpload{json::encode(*view)};
}

Result<UploadView> UploadQueue::start_as(const std::string& account, const std::string& id, std::int64_t project_id,
                                         const std::string& folder_name, const fs::path& folder, std::uint64_t withheld,
                                         const std::optional<api::Folder>& target) {
  if (!drive_->has_account(account)) return fail(not_connected());
  Manifest m;
  // Only the last component of `folder` is used. The export is looked for directly under dir_/id,
  // so it must have been written there.
  m.export_name = bfx_core::util::file_name_of(folder);
  auto listed = list_files(dir_ / id, m.export_name);
  if (!listed) return fail(listed.error());
  m.id = id;
  m.project_id = project_id;
  m.account = account;
  m.folder_name = folder_name;
  m.created_at = now_ms();
  m.withheld = static_cast<std::int64_t>(withheld);
  m.folder = target;
  // Remembers that the target came from the caller. remove() relies on it to leave that folder
  // itself in place.
  m.picked = target.has_value();
  for (const Listed& file : *listed) m.files.push_back(FileState{rel_key(file.path), file.size, false, {}, {}});
  // The manifest must be on disk before the entry is run, since the worker reads it from there.
  // From here on the upload also survives a restart through restore().
  if (auto written = write_manifest(dir_ / id, m); !written) return fail(written.error());
  UploadView view = info_of(m, UploadState::Queued);
  {
    std::lock_guard lock(jobs_mutex_);
    // Added as not running, because run() returns at once for an entry already marked running.
    jobs_[id] = Job{view, std::make_shared<std::atomic<bool>>(false), false, false};
  }
  run(id);
  // Read again because run() may already have changed the entry, for example to Paused with an
  // error when no thread could be started. The first view serves if the entry is already gone.
  if (auto now = get(id)) return *now;
  return view;
}

std::vector<UploadView> UploadQueue::list() {
  std::vector<UploadView> out;
  {
    std::lock_guard lock(jobs_mutex_);
    for (const auto& [id, job] : jobs_) out.push_back(job.view);
  }
  // Oldest first. Entries created in the same millisecond are ordered by id, so the list does not
  // shuffle between calls.
  std::sort(out.begin(), out.end(), [](const UploadView& a, const UploadView& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  return out;
}

std::optional<UploadView> UploadQueue::get(const std::string& id) {
  std::lock_guard lock(jobs_mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.view;
}

// Takes jobs_mutex_ itself through get(), so a caller must have released it. Sends nothing when
// the entry is gone.
void UploadQueue::changed(const std::string& id) {
  if (auto view = get(id)) send(UploadChanged{*view});
}

void UploadQueue::run(const std::string& id) {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard lock(jobs_mutex_);
    auto it = jobs_.find(id);
    // Testing and setting `running` under one lock keeps two callers from starting two workers for
    // one entry.
    if (it == jobs_.end() || it->second.running) return;
    Job& job = it->second;
    job.running = true;
    job.discard = false;
    // A new flag for each run: the old one may still be raised by an earlier pause and would stop
    // the new worker at once.
    job.stop = std::make_shared<std::atomic<bool>>(false);
    job.view.state = UploadState::Queued;
    job.view.error.reset();
    stop = job.stop;
  }
  changed(id);
  // The body holds a reference, so the queue outlives its workers. This requires the queue to be
  // owned by a shared_ptr.
  auto self = shared_from_this();
  auto started = starter_("bfx-drive-upload",
                          [self, id, stop](const std::atomic<bool>& exiting) { self->work(id, stop, exiting); });
  if (!started) {
    // Left running, the entry could never be resumed: it stops with the reason.
    bfx_core::log::warn(kQueueLog, "could not start an upload thread", {{"error", started.error().to_string()}});
    halt(id, started.error().user_message());
  }
}

void UploadQueue::work(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop,
                       const std::atomic<bool>& exiting) {
  // The first flag is raised by pause() and discard(), the second by the program's exit. Both are
  // looked at again after each wait.
  const auto halted = [&] { return stop->load() || exiting.load(); };
  if (halted()) return stopped(id);
  std::unique_lock gate(gate_, std::defer_lock);
  // Polled instead of locked, as a blocking lock could not notice a stop. Once taken, the gate is
  // held until this function returns, offline waits included, so other uploads queue behind this
  // one.
  while (!gate.try_lock()) {
    std::this_thread::sleep_for(kGatePoll);
    if (halted()) return stopped(id);
  }
  auto manifest = read_manifest(dir_ / id);
  if (!manifest) return halt(id, manifest.error().user_message());
  const fs::path export_folder = dir_ / id / manifest->export_name;
  std::chrono::milliseconds wait = retry_;
  if (halted()) return stopped(id);
  for (;;) {
    // Checked before each attempt, as the user may have signed out or changed accounts during an
    // offline wait. The two messages tell "nobody signed in" from "someone else signed in".
    if (!drive_->has_account(manifest->account)) {
      if (!drive_->status().email) return halt(id, not_connected().user_message());
      return halt(id, other_account(manifest->account));
    }
    {
      std::lock_guard lock(jobs_mutex_);
      if (auto it = jobs_.find(id); it != jobs_.end()) {
        it->second.view.state = UploadState::Uploading;
        it->second.view.error.reset();
      }
    }
    changed(id);
    // Set one second back, well beyond kProgressEvery, so the first progress report is sent at
    // once.
    auto last_sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto on_progress = [&](const UploadProgress& progress) {
      {
        std::lock_guard lock(jobs_mutex_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return;
        // The view is updated on each report and only the events are thinned out, so get() and
        // list() show the latest progress.
        it->second.view.progress = progress;
      }
      const auto now = std::chrono::steady_clock::now();
      // After an event at 0 ms, a report at 100 ms is not sent and one at 160 ms is. The report
      // with `done` equal to `total` is sent however soon it comes.
      if (now >= last_sent && now - last_sent < kProgressEvery && progress.done != progress.total) return;
      last_sent = now;
      changed(id);
    };
    const auto persist = [&](const Manifest& m) {
      // A failed write is only logged and does not end the transfer; the manifest on disk then
      // lags behind what was uploaded.
      if (auto written = write_manifest(dir_ / id, m); !written) {
        bfx_core::log::warn(kQueueLog, "could not keep how far the upload got",
                            {{"error", written.error().to_string()}});
      }
    };
    auto share =
        DriveTransfers(*drive_).upload_job(*db_, *manifest, export_folder, *stop, &exiting, on_progress, persist);
    if (share) {
      bfx_core::log::info(kQueueLog, "shared on Google Drive", {{"id", id}, {"files", manifest->files.size()}});
      std::error_code ec;
      // The local export goes before the entry turns Done, because discard() on a Done entry
      // touches only the map. Finished uploads are therefore not found by restore() after a
      // restart.
      fs::remove_all(dir_ / id, ec);
      if (ec) bfx_core::log::warn(kQueueLog, "could not remove an uploaded export", {{"error", ec.message()}});
      return update(id, *share, *manifest);
    }
    const CoreError& error = share.error();
    // Three outcomes: a cancelled transfer goes to stopped(), an unreachable Drive falls through
    // to the wait below, and any other error halts the entry with its message until it is resumed.
    if (error.kind() == ErrorKind::Cancelled) return stopped(id);
    if (error.kind() != ErrorKind::Offline) {
      bfx_core::log::warn(kQueueLog, "upload to Google Drive stopped", {{"id", id}, {"error", error.to_string()}});
      return halt(id, error.user_message());
    }
    bfx_core::log::info(kQueueLog, "Google Drive unreachable; the upload waits",
                        {{"id", id}, {"error", error.to_string()}});
    {
      std::lock_guard lock(jobs_mutex_);
      if (auto it = jobs_.find(id); it != jobs_.end()) {
        it->second.view.state = UploadState::Offline;
        it->second.view.error = error.user_message();
      }
    }
    changed(id);
    // Slept in steps of at most 100 ms, so a pause, a discard or the exit need not sit out the
    // whole wait.
    for (auto waited = std::chrono::milliseconds(0); waited < wait;) {
      if (halted()) return stopped(id);
      const auto step = std::min(wait - waited, std::chrono::milliseconds(kOfflineStep));
      std::this_thread::sleep_for(step);
      waited += step;
    }
    // Doubles up to a cap of 60 seconds: with a retry of 10 s the waits are 10, 20, 40, 60, 60. A
    // retry above 60 s is its own cap, so 90 s stays 90 s. The wait starts over only with a new
    // worker.
    wait = std::min(wait * 2, std::max(retry_, std::chrono::milliseconds(std::chrono::seconds(60))));
    if (halted()) return stopped(id);
  }
}

// Paused covers both a stop that was asked for, with no error, and a failure, with its message.
// Clearing `running` is what lets run() start the entry again.
void UploadQueue::halt(const std::string& id, std::optional<std::string> error) {
  bool found = false;
  {
    std::lock_guard lock(jobs_mutex_);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      it->second.running = false;
      it->second.view.state = UploadState::Paused;
      it->second.view.error = std::move(error);
      found = true;
    }
  }
  if (found) changed(id);
}

void UploadQueue::update(const std::string& id, const DriveShare& share, const Manifest& manifest) {
  bool found = false;
  {
    std::lock_guard lock(jobs_mutex_);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      it->second.running = false;
      it->second.view.state = UploadState::Done;
      it->second.view.progress = manifest.progress();
      it->second.view.error.reset();
      it->second.view.share = share;
      found = true;
    }
  }
  if (found) changed(id);
}

// Reached after a pause, a discard or the exit. For a discard `running` stays set until remove()
// erases the entry, so a resume in between starts no second worker.
void UploadQueue::stopped(const std::string& id) {
  bool discard = false;
  {
    std::lock_guard lock(jobs_mutex_);
    if (auto it = jobs_.find(id); it != jobs_.end()) discard = it->second.discard;
  }
  if (discard) return remove(id);
  halt(id, std::nullopt);
}

// Only raises the flag; the state turns Paused when the worker notices and calls halt(). On an
// entry that is not running it has no lasting effect, as run() makes a new flag.
void UploadQueue::pause(const std::string& id) {
  std::lock_guard lock(jobs_mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end() && it->second.stop) *it->second.stop = true;
}

Status UploadQueue::resume(const std::string& id) {
  auto view = get(id);
  if (!view) return fail(CoreError::not_found(tr("upload", "unggahan")));
  // A finished upload has nothing left to run, so this succeeds without doing anything. An entry
  // already running is likewise left alone, by run().
  if (view->state == UploadState::Done) return {};
  run(id);
  return {};
}

void UploadQueue::discard(const std::string& id) {
  // The choice is made under the lock and carried out after it, since sending events and starting
  // threads must not happen while the map is locked.
  enum class Then { Removed, Thread, Worker } then;
  {
    std::lock_guard lock(jobs_mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    if (it->second.view.state == UploadState::Done) {
      // Only the list entry goes; what was shared on Drive stays there.
      jobs_.erase(it);
      then = Then::Removed;
    } else {
      it->second.discard = true;
      if (it->second.stop) *it->second.stop = true;
      // An idle entry has no worker to clean up after it, so it gets a thread of its own: remove()
      // calls Drive and deletes files, which would block the caller.
      then = it->second.running ? Then::Worker : Then::Thread;
    }
  }
  if (then == Then::Removed) return send(UploadRemoved{id});
  if (then == Then::Worker) return;  // the worker removes it once it notices
  auto self = shared_from_this();
  auto started = starter_("bfx-drive-discard", [self, id](const std::atomic<bool>&) { self->remove(id); });
  if (!started) {
    // The entry stays marked; a resume runs it again and clears the mark.
    bfx_core::log::warn(kQueueLog, "could not start a discard thread", {{"error", started.error().to_string()}});
  }
}

// Moves to the Drive trash what the upload made, then deletes the local folder and the entry.
// Without a readable manifest or the upload's account the Drive part is passed over and the local
// part still runs.
void UploadQueue::remove(const std::string& id) {
  if (auto manifest = read_manifest(dir_ / id); manifest && drive_->has_account(manifest->account)) {
    std::vector<std::string> trash;
    // In a folder the caller gave, only the uploaded files with a known id and the folders made
    // there are trashed, so the user's other contents stay. Otherwise the upload's whole folder
    // goes.
    if (manifest->picked) {
      for (const FileState& file : manifest->files) {
        if (file.file_id) trash.push_back(*file.file_id);
      }
      trash.insert(trash.end(), manifest->made_folders.begin(), manifest->made_folders.end());
    } else if (manifest->folder) {
      trash.push_back(manifest->folder->id);
    }
    for (const std::string& drive_id : trash) {
      auto moved = drive_->with_api_as<bool>(manifest->account, [&](const api::Api& api) -> Result<bool> {
        if (auto trashed = api.trash(drive_id); !trashed) return fail(trashed.error());
        return true;
      });
      // One failure is logged and the loop goes on, so the remaining items are still tried.
      if (!moved) {
        bfx_core::log::warn(kQueueLog, "could not move what a discarded upload made to the Drive trash",
                            {{"error", moved.error().to_string()}});
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir_ / id, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    bfx_core::log::warn(kQueueLog, "could not remove a discarded upload", {{"error", ec.message()}});
  }
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.erase(id);
  }
  send(UploadRemoved{id});
}

void UploadQueue::restore() {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  std::vector<Manifest> kept;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_error;
    // is_directory() follows links, so links need their own test. Stray files and links are left
    // as they are.
    if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
    auto manifest = read_manifest(it->path());
    // No readable manifest means there is nothing to resume from, so the folder is deleted.
    if (!manifest) {
      std::error_code removed;
      fs::remove_all(it->path(), removed);
      if (removed) {
        bfx_core::log::warn(kQueueLog, "could not remove an unfinished export for Drive",
                            {{"error", removed.message()}});
      }
      continue;
    }
    std::lock_guard lock(jobs_mutex_);
    // An entry already in the map may have a worker; replacing it would lose its stop flag and its
    // running mark.
    if (!jobs_.contains(manifest->id)) kept.push_back(std::move(*manifest));
  }
  // Entries are added and run only after the walk has ended, since a worker may delete its folder.
  for (const Manifest& m : kept) {
    {
      std::lock_guard lock(jobs_mutex_);
      // Listed as Paused first. If the upload's account is not signed in, it stays that way until
      // resume() is called.
      jobs_[m.id] = Job{info_of(m, UploadState::Paused), std::make_shared<std::atomic<bool>>(false), false, false};
    }
    changed(m.id);
    if (drive_->has_account(m.account)) {
      bfx_core::log::info(kQueueLog, "going on with an upload to Google Drive", {{"id", m.id}});
      run(m.id);
    }
  }
}

}  // namespace brimcott_framesift_lib::drive::uploads
