// Where a photobooth event's guest photos go in Google Drive: the event's
// folder (under Movra / Photobooth, or in or as a folder the operator
// picked), remembered per event and destination in the settings store and
// made again when it has gone, the single guest photos shared into it, and
// its group subfolders.
//
// Threading: blocking (network), no locks of its own: the booth's commands
// take turns around the calls that create folders or write the settings.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/drive/client.hpp"
#include "core/booth/event.hpp"

namespace brimcott_framesift_lib::drive::booth {

using bfx_core::booth::BoothDrive;
using bfx_core::booth::BoothEvent;
using bfx_core::booth::DrivePlace;

struct EventFolder {
  api::Folder folder;
  std::vector<std::string> path;
  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<EventFolder>("EventFolder", field("folder", &EventFolder::folder),
                                              field("path", &EventFolder::path));
  }
};

// Written by its table; read by from_json, whose refusals name the map and
// the entry that do not read.
struct Kept {
  std::map<std::string, EventFolder> places;

  bfx_core::json::Json to_json() const;
  static std::expected<Kept, std::string> from_json(const bfx_core::json::Json& value);
  static constexpr auto json_table() {
    return bfx_core::json::table<Kept>("Kept", bfx_core::json::field("places", &Kept::places));
  }
};

// A destination as the booth's settings write it.
struct PlaceValue {
  using ts_of = bfx_core::booth::DrivePlaceCodec;
  static bfx_core::json::Json write(const DrivePlace& place) { return bfx_core::booth::place_json(place); }
};

struct BoothDriveView {
  std::optional<std::string> account;
  bool connected = false;
  std::optional<DrivePlace> place;
  std::vector<std::string> path;
  std::optional<std::string> link;
  std::string next_photo;

  bfx_core::json::Json to_json() const;
  static constexpr auto json_table() {
    using V = BoothDriveView;
    using bfx_core::json::field;
    return bfx_core::json::table<V>("BoothDriveView", field("account", &V::account), field("connected", &V::connected),
                                    field<bfx_core::json::OrNull<PlaceValue>>("place", &V::place),
                                    field("path", &V::path), field("link", &V::link),
                                    field("nextPhoto", &V::next_photo));
  }
};

struct GroupFolder {
  api::Folder folder;
  bool existed = false;
};

bfx_core::CoreError account_gone(const std::string& email);
std::string event_folder_name(const BoothEvent& event);
std::vector<std::string> destination_path(const std::optional<DrivePlace>& place, const std::string& event_folder);
bfx_core::Result<std::string> free_folder_name(const api::Api& api, const std::string& parent, const std::string& name);
api::Folder folder_of(const api::Item& item);
std::string destination_key(const std::string& email, const DrivePlace& place);

struct Target {
  std::string account;
  DrivePlace place;
};
bfx_core::Result<Target> booth_target(DriveClient& drive, const BoothDrive& settings);
BoothDriveView booth_destination(DriveClient& drive, bfx_core::db::Database& db, const std::optional<BoothEvent>& event,
                                 const std::string& event_folder, const BoothDrive& settings,
                                 const std::string& next_photo);
bfx_core::Result<api::Folder> kept_event_folder(DriveClient& drive, bfx_core::db::Database& db, const api::Api& api,
                                                const BoothEvent& event, const DrivePlace& place);
bfx_core::Status prepare_booth_folder(DriveClient& drive, bfx_core::db::Database& db, const BoothEvent& event);
// The guest's link to the photo; `progress` hears whole percentages 0 to 99.
bfx_core::Result<std::string> share_booth_photo(DriveClient& drive, bfx_core::db::Database& db, const BoothEvent& event,
                                                const std::filesystem::path& file, const std::string& name,
                                                const std::function<void(unsigned)>& progress);
bfx_core::Result<GroupFolder> booth_group_folder(DriveClient& drive, bfx_core::db::Database& db,
                                                 const BoothEvent& event, const std::string& name);
bfx_core::Result<std::vector<DriveFolder>> booth_group_folders(DriveClient& drive, bfx_core::db::Database& db,
                                                               const BoothEvent& event);

}  // namespace brimcott_framesift_lib::drive::booth
