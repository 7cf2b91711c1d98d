// The queue of folder uploads to Drive: one entry per upload folder under
// the data folder's "drive-uploads", one worker per running entry, one
// transfer at a time (the gate), waits and retries while Drive cannot be
// reached, pause, resume and discard, the "drive-upload" events, and at
// start every unfinished upload on disk back in the list.
//
// Threading: every call may be made from any thread. `jobs_mutex_` guards
// the map and is never held while an event is sent, a file is touched or
// Drive is called; `gate_` is held by the one worker transferring (the map
// may be locked under it, never the other way round). Workers run as jobs of
// the program's job service, so the exit stops and joins them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/drive/client.hpp"
#include "app/drive/manifest.hpp"
#include "app/drive/uploads.hpp"
#include "core/db/database.hpp"

namespace brimcott_framesift_lib::drive::uploads {

class UploadQueue final : public Uploads, public std::enable_shared_from_this<UploadQueue> {
 public:
  using Emit = std::function<void(const UploadEvent& event)>;
  // Starts a body on a named thread the exit stops and joins; the body is
  // given the flag the exit raises. Fails when no thread can be started.
  using Body = std::function<void(const std::atomic<bool>& exiting)>;
  using Starter = std::function<bfx_core::Status(const std::string& thread, Body body)>;

  UploadQueue(std::filesystem::path dir, std::shared_ptr<DriveClient> drive, std::shared_ptr<bfx_core::db::Database> db,
              Emit emit, Starter starter, std::chrono::milliseconds retry = std::chrono::seconds(10));

  const std::filesystem::path& dir() const { return dir_; }

  bfx_core::Result<UploadFolder> new_folder() override;
  void drop_folder(const std::string& id) override;
  bfx_core::Result<DriveUpload> start(const std::string& id, std::int64_t project_id, const std::string& folder_name,
                                      const std::filesystem::path& folder, std::uint64_t withheld,
                                      const std::optional<api::Folder>& target) override;
  bfx_core::Result<UploadView> start_as(const std::string& account, const std::string& id, std::int64_t project_id,
                                        const std::string& folder_name, const std::filesystem::path& folder,
                                        std::uint64_t withheld, const std::optional<api::Folder>& target);

  std::vector<UploadView> list();
  std::optional<UploadView> get(const std::string& id);
  void pause(const std::string& id);
  bfx_core::Status resume(const std::string& id);
  void discard(const std::string& id);
  // Every readable upload folder back in the list; run on its own thread at start.
  void restore();

 private:
  struct Job {
    UploadView view;
    std::shared_ptr<std::atomic<bool>> stop;
    bool discard = false;
    bool running = false;
  };

  void run(const std::string& id);
  void work(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop, const std::atomic<bool>& exiting);
  void halt(const std::string& id, std::optional<std::string> error);
  void update(const std::string& id, const DriveShare& share, const Manifest& manifest);
  void stopped(const std::string& id);
  void remove(const std::string& id);
  void changed(const std::string& id);
  void send(const UploadEvent& event);

  std::filesystem::path dir_;
  std::chrono::milliseconds retry_;
  std::shared_ptr<DriveClient> drive_;
  std::shared_ptr<bfx_core::db::Database> db_;
  Emit emit_;
  Starter starter_;
  std::mutex jobs_mutex_;
  std::map<std::string, Job> jobs_;  // guarded by jobs_mutex_
  std::mutex gate_;
};

}  // namespace brimcott_framesift_lib::drive::uploads
