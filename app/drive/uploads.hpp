// The Drive upload queue as exports use it: a fresh upload folder to write
// into, its removal when nothing is to be uploaded, and the queuing of a
// written folder. The Drive module implements `Uploads` and manages it at
// start-up (`App::states()`) beside `Drive`.
//
// Ownership: the folder `new_folder` makes belongs to its caller until
// `start` succeeds, and to the queue from then on; a caller that does not
// queue it removes it with `drop_folder`.
//
// Threading: every call may be made from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/drive/drive.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive::uploads {

// One queued upload as the front end shows it. Exports only pass it on (the
// `upload` of their "finished" event), so it is kept as the queue wrote it.
struct DriveUpload {
  bfx_core::json::Json view;
  // The queue's record as its own table declares it.
  static constexpr std::string_view ts_name = "DriveUpload";

  bfx_core::json::Json to_json() const { return view; }
};

// A new, empty upload folder: its id is its name.
struct UploadFolder {
  std::string id;
  std::filesystem::path path;
};

class Uploads {
 public:
  virtual ~Uploads() = default;

  // Makes a new upload folder under the queue's own folder; an I/O error for
  // the path when it cannot.
  virtual bfx_core::Result<UploadFolder> new_folder() = 0;
  // Removes an upload folder that will not be queued, with everything in it.
  // A failure is the queue's to log; the caller goes on.
  virtual void drop_folder(const std::string& id) = 0;
  // Queues the written folder `folder` (inside the upload folder `id`) for
  // the active Google account, uploaded under `folder_name` into `target`
  // when one was picked; `withheld` is the number of photos the export held
  // back, shown with the upload. The queue owns the upload folder once this
  // succeeds.
  virtual bfx_core::Result<DriveUpload> start(const std::string& id, std::int64_t project_id,
                                              const std::string& folder_name, const std::filesystem::path& folder,
                                              std::uint64_t withheld, const std::optional<api::Folder>& target) = 0;
};

}  // namespace brimcott_framesift_lib::drive::uploads
