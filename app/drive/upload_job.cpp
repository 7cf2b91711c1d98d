// One run of a queued folder upload. The job's own thread alone changes the
// manifest and reports; up to three file threads send, and tell it what
// happened through one channel.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "app/drive/oauth.hpp"
#include "app/drive/transfers.hpp"
#include "app/drive/tree.hpp"
#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::ErrorKind;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using uploads::Manifest;

namespace {

// One file still to send, copied out of the manifest so that a sender thread never reads the
// manifest while the job's thread changes it.
struct Upload {
  fs::path local;  // inside the upload folder: the export folder's name, then the file's path in it
  std::string name;
  std::string parent;
  // The address kept from an earlier run, if any; `api.upload` gets it along with the file.
  std::optional<std::string> session;
  // Position in `manifest.files`. Messages carry it back so the job's thread knows which entry to
  // change.
  std::size_t index = 0;
};

struct SaidSession {
  std::size_t index;
  std::string address;
};
struct SaidProgress {
  std::size_t index;
  std::uint64_t bytes;
};
struct SaidDone {
  std::size_t index;
  std::string file_id;
};
struct SaidFailed {
  std::size_t index;
  CoreError error;
};
struct SaidEnd {};  // one sender has ended
using Said = std::variant<SaidSession, SaidProgress, SaidDone, SaidFailed, SaidEnd>;

// An unbounded first-in, first-out queue with many senders and one taker. The order matters: a
// sender's end is taken only after everything it said before.
class Channel {
 public:
  void send(Said said) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(said));
    }
    // One wake-up is enough because only the job's thread takes. It comes after the lock is
    // released, so the woken thread does not run straight into a held mutex.
    ready_.notify_one();
  }
  Said take() {
    std::unique_lock lock(mutex_);
    // The condition covers a message queued before the wait began as well as a spurious wake-up.
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Said out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Said> queue_;
};

// "a/b/c.jpg" gives "c.jpg"; a key without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string last_name(std::string_view key) {
  const auto slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

// "a/b/c.jpg" gives "a/b"; "c.jpg" gives an empty string, which `parent_for` answers with the
// destination itself.
std::string relative_folder(std::string_view key) {
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(key.substr(0, slash));
}

CoreError folder_gone(const std::string& name) {
  return CoreError::invalid_input(
      tr("The folder “" + name +
             "” this upload goes into is no longer in Google Drive (deleted, or in the trash). Restore it from Drive's "
             "trash to go on, or discard the upload.",
         "Folder “" + name +
             "” tujuan unggahan ini sudah tidak ada di Google Drive (dihapus, atau di Sampah). Pulihkan dari Sampah "
             "Drive untuk melanjutkan, atau buang unggahan ini."));
}

}  // namespace

// Returns the Drive id of the folder for `relative`, making missing levels from the top down by
// calling itself on the parent path. For "a/b" with nothing known, the calls go down to the empty
// path, which is `base`, then "a" is made in `base` and "b" in "a". Each id is remembered in
// `manifest.subfolders`, so later files in the same folder cost no request.
Result<std::string> DriveTransfers::parent_for(const api::Api& api, Manifest& manifest, const std::string& base,
                                               const fs::path& relative, const ManifestSink& save) {
  if (relative.empty()) return base;
  const std::string key = uploads::rel_key(relative);
  if (key.empty()) return base;
  for (const auto& [known, id] : manifest.subfolders) {
    if (known == key) return id;
  }
  auto parent = parent_for(api, manifest, base, relative.parent_path(), save);
  if (!parent) return fail(parent.error());
  const std::string name = bfx_core::util::to_valid_utf8(relative.filename().native());
  // A picked destination may already hold a subfolder of this name, and the first match is used
  // instead of making a second. It is left out of `made_folders`, which takes only folders created
  // here.
  if (manifest.picked) {
    auto listed = api.children(*parent, true, name);
    if (!listed) return fail(listed.error());
    if (!listed->empty()) {
      manifest.subfolders.emplace_back(key, listed->front().id);
      save(manifest);
      return listed->front().id;
    }
  }
  auto made = api.create_folder(name, *parent);
  if (!made) return fail(made.error());
  manifest.subfolders.emplace_back(key, made->id);
  manifest.made_folders.push_back(made->id);
  // Handed over after each folder, so a failure further on does not lose the id and lead to the
  // same folder being made again.
  save(manifest);
  return made->id;
}

Result<DriveShare> DriveTransfers::upload_job(bfx_core::db::Database& db, Manifest& manifest,
                                              const fs::path& export_folder, const std::atomic<bool>& stop,
                                              const std::atomic<bool>* abort, const ProgressSink& progress,
                                              const ManifestSink& persist) {
  return client_.with_api_as<DriveShare>(manifest.account, [&](const api::Api& api) -> Result<DriveShare> {
    // The upload folder, opened once through no link: every file comes from
    // beneath it, so the folder renamed away and a link put in its place
    // while the job runs sends nothing from where the link points.
    const fs::path upload_folder = export_folder.parent_path();
    auto folder = bfx_core::util::open_folder(upload_folder);
    if (!folder) return fail(CoreError::io(upload_folder, folder.error()));

    UploadProgress shown = manifest.progress();
    progress(shown);

    // The destination.
    if (manifest.folder) {
      auto exists = api.folder_exists(manifest.folder->id);
      if (!exists) return fail(exists.error());
      // A vanished destination ends the job only if it was picked. Otherwise the manifest starts
      // over, and progress is taken from it again because the old counts no longer hold.
      if (!*exists) {
        if (manifest.picked) return fail(folder_gone(manifest.folder_name));
        manifest.start_over();
        persist(manifest);
        shown = manifest.progress();
        progress(shown);
      }
    }
    if (!manifest.folder) {
      auto root = DriveTree(client_).root_folder(db, api);
      if (!root) return fail(root.error());
      auto made = api.create_folder(manifest.folder_name, *root);
      if (!made) return fail(made.error());
      // Recorded before any file is sent, so a later run finds this folder instead of making
      // another.
      manifest.folder = *made;
      persist(manifest);
    }
    const std::string destination = manifest.folder->id;

    // What is still to send.
    std::deque<Upload> queue;
    // Files already in each picked parent, by the parent's id: names with sizes, listed once per
    // folder rather than once per file.
    std::map<std::string, std::vector<std::pair<std::string, std::optional<std::uint64_t>>>> listings;
    // This pass finishes before any sender starts, so every parent folder exists by then and
    // `parent_for` works on the manifest from one thread.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
      uploads::FileState& file = manifest.files[i];
      if (file.done) continue;
      if (stop.load() || (abort && abort->load())) return fail(CoreError::cancelled());
      auto parent = parent_for(api, manifest, destination, fs::path(relative_folder(file.path)), persist);
      if (!parent) return fail(parent.error());
      const std::string name = last_name(file.path);
      if (manifest.picked) {
        auto cached = listings.find(*parent);
        if (cached == listings.end()) {
          auto listed = api.children(*parent, false, std::nullopt);
          if (!listed) return fail(listed.error());
          std::vector<std::pair<std::string, std::optional<std::uint64_t>>> files;
          for (const api::Item& item : *listed) {
            if (!item.folder) files.emplace_back(item.name, item.size);
          }
          cached = listings.emplace(*parent, std::move(files)).first;
        }
        bool there = false;
        for (const auto& [other, size] : cached->second) {
          // Both name and size must match. A listed file of unknown size never counts as already
          // there, so the local one is sent.
          if (other == name && size && *size == file.size) there = true;
        }
        if (there) {
          file.done = true;
          file.session.reset();
          persist(manifest);
          ++shown.done;
          shown.bytes_done += static_cast<std::int64_t>(file.size);
          progress(shown);
          continue;
        }
      }
      queue.push_back(Upload{export_folder.filename() / file.path, name, *parent, file.session, i});
    }

    // The senders.
    std::mutex queue_mutex;
    std::atomic<bool> halt{false};
    Channel channel;
    // Never more threads than files, and at least one if there is a file: 2 files with a setting
    // of 3 give 2 senders, 5 files with a setting of 0 give 1. An empty queue gives none, and the
    // job goes straight on to sharing.
    const std::size_t senders = std::min(queue.size(), std::max<std::size_t>(1, client_.config().upload_senders));
    std::vector<std::jthread> threads;
    threads.reserve(senders);
    for (std::size_t n = 0; n < senders; ++n) {
      threads.emplace_back([&] {
        bfx_core::util::set_thread_name("bfx-drive-file");
        for (;;) {
          // Checked between files. `halt` is not passed to `api.upload`, so after one sender fails
          // the others finish the file in hand but take no new one.
          if (halt.load() || stop.load() || (abort && abort->load())) break;
          Upload next;
          {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) break;
            next = std::move(queue.front());
            queue.pop_front();
          }
          const std::size_t index = next.index;
          // Opened from the upload folder down, through no link: a link put
          // in the export after it was listed sends nothing from elsewhere.
          auto sent = api.upload(
              api::Api::Source(folder->get(), upload_folder, next.local), next.name, next.parent, next.session,
              [&](const std::string& address) {
                channel.send(SaidSession{index, address});
              },
              stop,
              [&](std::uint64_t bytes) {
                channel.send(SaidProgress{index, bytes});
              },
              abort);
          if (sent) {
            channel.send(SaidDone{index, std::move(*sent)});
          } else {
            halt = true;
            channel.send(SaidFailed{index, sent.error()});
          }
        }
        // Sent exactly once, on whichever way the loop is left; the job's thread counts these to
        // know when to stop taking.
        channel.send(SaidEnd{});
      });
    }

    // Bytes of files done before the senders began. The shown total is this plus `completed` plus
    // the bytes in flight: 100 + 40 + 15 gives 155.
    const std::int64_t base = shown.bytes_done;
    std::int64_t completed = 0;
    std::map<std::size_t, std::uint64_t> in_flight;
    std::optional<CoreError> first_error;
    for (std::size_t ended = 0; ended < senders;) {
      Said said = channel.take();
      if (std::holds_alternative<SaidEnd>(said)) {
        ++ended;
        continue;
      }
      if (auto* s = std::get_if<SaidSession>(&said)) {
        // Stored as soon as it is known, so that a run after an interruption can pass it to
        // `api.upload` again.
        manifest.files[s->index].session = s->address;
        persist(manifest);
        const std::string name = last_name(manifest.files[s->index].path);
        shown.current = name.empty() ? std::nullopt : std::optional<std::string>(name);
      } else if (auto* p = std::get_if<SaidProgress>(&said)) {
        in_flight[p->index] = p->bytes;
      } else if (auto* d = std::get_if<SaidDone>(&said)) {
        // Dropped before the full size joins `completed`, or the file's bytes would be counted
        // twice.
        in_flight.erase(d->index);
        uploads::FileState& file = manifest.files[d->index];
        file.done = true;
        file.session.reset();
        file.file_id = d->file_id;
        persist(manifest);
        completed += static_cast<std::int64_t>(file.size);
        ++shown.done;
      } else if (auto* f = std::get_if<SaidFailed>(&said)) {
        // A failed file's partial bytes leave the total, so the shown progress can go back.
        in_flight.erase(f->index);
        // A stop reported first gives way to a real failure after it.
        if (!first_error || (first_error->kind() == ErrorKind::Cancelled && f->error.kind() != ErrorKind::Cancelled)) {
          first_error = f->error;
        }
      }
      std::int64_t flying = 0;
      for (const auto& [index, bytes] : in_flight) flying += static_cast<std::int64_t>(bytes);
      shown.bytes_done = base + completed + flying;
      progress(shown);
    }
    threads.clear();  // joins: every sender has said its end

    if (first_error) return fail(std::move(*first_error));
    // A sender that sees the stop between two files just ends and reports no failure, so
    // `first_error` can be empty with files still queued. Without this check such a run would go
    // on to share an incomplete folder.
    if (stop.load() || (abort && abort->load())) return fail(CoreError::cancelled());

    // Reached only when every file is done. The flag is kept so that a repeated run does not ask
    // for sharing again.
    if (!manifest.shared) {
      if (auto shared = api.share_with_anyone(destination); !shared) return fail(shared.error());
      manifest.shared = true;
      persist(manifest);
    }
    shown.current.reset();
    progress(shown);
    return DriveShare{manifest.folder_name, manifest.folder->link, manifest.files.size()};
  });
}

}  // namespace brimcott_framesift_lib::drive
