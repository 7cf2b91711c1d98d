// The Google Drive client as an export to Drive uses it: the folder the
// photographer picked as the target of an upload, or the check that an
// account is connected when none was picked. The Drive module implements
// `Drive` and manages it at start-up (`App::states()`); while no module does,
// exports refuse to go to Drive.
//
// Threading: the calls block (network) and may be made from any thread; the
// export command makes them on the runtime's blocking pool.
#pragma once

#include <string>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive {

namespace api {

// A folder in Google Drive. Exports keep it unchanged and hand it to the
// upload queue.
struct Folder {
  std::string id;
  std::string link;

  bool operator==(const Folder&) const = default;
  static constexpr auto json_table();
};

constexpr auto Folder::json_table() {
  namespace json = bfx_core::json;
  return json::table<Folder>("Folder", json::required("id", &Folder::id), json::required("link", &Folder::link));
}

}  // namespace api

class Drive {
 public:
  // A folder chosen as the target of an upload, with the name it is shown by.
  struct Target {
    api::Folder folder;
    std::string name;
  };

  virtual ~Drive() = default;

  // The folder with this Drive id, as the target of an upload; fails with the
  // client's error (no account connected, a folder that cannot be used).
  virtual bfx_core::Result<Target> folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id) = 0;
  // Succeeds when a Google account is connected; fails with the client's
  // error when none is or when Drive is not set up in this build.
  virtual bfx_core::Status require_account() = 0;
};

}  // namespace brimcott_framesift_lib::drive
