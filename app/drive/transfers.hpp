// Files between the computer and Movra's Drive tree: the run of a queued
// folder upload (upload_job.cpp), single downloads and uploads and the
// pictures Drive keeps of files (downloads.cpp). Every request goes through
// the client's account and token core and the tree's checks; a
// `DriveTransfers` is made over the client where it is needed and keeps
// nothing of its own.
//
// Threading: as the client's: any thread, no lock held over a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/drive/api.hpp"
#include "app/drive/client.hpp"
#include "app/drive/manifest.hpp"
#include "app/drive/names.hpp"

namespace brimcott_framesift_lib::drive {

class DriveTransfers {
 public:
  explicit DriveTransfers(DriveClient& client) : client_(client) {}

  // One run of a queued upload: the destination folder made or checked, the
  // subfolders mirrored, every file not yet done sent (three at a time), the
  // folder shared by link. Each change to the manifest goes to `persist` at
  // once, so a run cut short anywhere goes on where it stopped. `stop` is
  // read between files and chunks; `abort` (the exit) also cuts a chunk off.
  using ProgressSink = std::function<void(const UploadProgress&)>;
  using ManifestSink = std::function<void(const uploads::Manifest&)>;
  bfx_core::Result<DriveShare> upload_job(bfx_core::db::Database& db, uploads::Manifest& manifest,
                                          const std::filesystem::path& export_folder, const std::atomic<bool>& stop,
                                          const std::atomic<bool>* abort, const ProgressSink& progress,
                                          const ManifestSink& persist);
  // The Drive folder standing for a relative folder of the upload, found or
  // made from the outside in and recorded in the manifest.
  bfx_core::Result<std::string> parent_for(const api::Api& api, uploads::Manifest& manifest, const std::string& base,
                                           const std::filesystem::path& relative, const ManifestSink& save);
  // One file of Movra's tree into `folder` under a free local name; no part
  // of a failed download stays.
  bfx_core::Result<std::filesystem::path> download(bfx_core::db::Database& db, const std::string& id,
                                                   const std::filesystem::path& folder);
  // The picture Drive keeps of a file, about `size` pixels on its longer
  // side; none when there is none to show.
  bfx_core::Result<std::optional<std::string>> thumbnail(const std::string& id, std::uint32_t size);
  // One local file into one of Movra's folders, under a free name there.
  bfx_core::Result<DriveEntry> upload_file(bfx_core::db::Database& db, const std::string& parent,
                                           const std::filesystem::path& path);

 private:
  DriveClient& client_;
};

}  // namespace brimcott_framesift_lib::drive
