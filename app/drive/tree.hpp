// Movra's folder tree in an account's Drive: the root folder "Movra" (found
// once and kept in the settings per account), the folders and files under
// it and what the commands do to them. Every request goes through the
// client's account and token core; a `DriveTree` is made over the client
// where it is needed and keeps nothing of its own.
//
// Threading: as the client's: any thread, no lock held over a request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/drive/api.hpp"
#include "app/drive/client.hpp"
#include "app/drive/names.hpp"

namespace brimcott_framesift_lib::drive {

class DriveTree {
 public:
  explicit DriveTree(DriveClient& client) : client_(client) {}

  bfx_core::Result<std::optional<std::string>> find_root(bfx_core::db::Database& db, const api::Api& api);
  bfx_core::Result<std::string> root_folder(bfx_core::db::Database& db, const api::Api& api);
  struct Own {
    api::Item item;
    std::string root;
  };
  bfx_core::Result<Own> own_folder(bfx_core::db::Database& db, const api::Api& api, const std::string& id);
  bfx_core::Result<std::vector<DriveFolder>> own_tree_folder(bfx_core::db::Database& db, const api::Api& api,
                                                             const std::string& id);
  struct Entry {
    api::Item item;
    std::string parent;
  };
  bfx_core::Result<Entry> own_tree_entry(bfx_core::db::Database& db, const api::Api& api, const std::string& id);
  bfx_core::Result<std::vector<DriveFolder>> list_folders(bfx_core::db::Database& db, const api::Api& api);

  // The operations of the commands.
  bfx_core::Result<std::vector<DriveFolder>> folders(bfx_core::db::Database& db,
                                                     const std::optional<std::string>& email);
  bfx_core::Result<DriveListing> folder_contents(bfx_core::db::Database& db, const std::string& id);
  bfx_core::Result<DriveFolder> create_folder(bfx_core::db::Database& db, const std::string& name);
  bfx_core::Result<DriveEntry> create_folder_in(bfx_core::db::Database& db, const std::string& parent,
                                                const std::string& name);
  bfx_core::Status rename_folder(bfx_core::db::Database& db, const std::string& id, const std::string& name);
  bfx_core::Status rename_entry(bfx_core::db::Database& db, const std::string& id, const std::string& name);
  bfx_core::Status trash_entry(bfx_core::db::Database& db, const std::string& id);
  bfx_core::Status trash_folder(bfx_core::db::Database& db, const std::string& id);
  bfx_core::Status move_entry(bfx_core::db::Database& db, const std::string& id, const std::string& target);
  bfx_core::Status set_folder_shared(bfx_core::db::Database& db, const std::string& id, bool shared);
  bfx_core::Result<DriveStorage> storage();
  bfx_core::Result<Drive::Target> folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id);

 private:
  DriveClient& client_;
};

}  // namespace brimcott_framesift_lib::drive
