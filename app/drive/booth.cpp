/*
 * Finds or creates the Drive folder for a photobooth event, then uploads and shares photos and
 * makes group subfolders inside it. The operations that touch Drive first pass booth_target, which
 * turns the event's settings into an account and a place, and then run with an Api for that
 * account. kept_event_folder is the centre: it looks up the settings record under destination_key,
 * checks the folder with Drive, and creates and records one when needed. booth_destination and
 * booth_group_folders read the same record but create nothing. The record is read, changed and
 * written back whole, so callers must take turns.
 */
#include "app/drive/booth.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "app/drive/tree.hpp"
#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive::booth {

namespace fs = std::filesystem;
namespace json = bfx_core::json;
namespace settings = bfx_core::catalog::settings;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::booth::DefaultPlace;
using bfx_core::booth::PickedPlace;
using bfx_core::i18n::tr;
using json::Json;

namespace {

// Serves as the folder name searched for and created on Drive and as the name in the stored and
// displayed path. With another value, a lookup under the root would no longer match the folder
// already in use.
constexpr std::string_view kPhotobooth = "Photobooth";
constexpr std::string_view kViewer = "https://drive.google.com";

// Keyed by uuid, so renaming the event or moving its local folder leaves the record reachable.
std::string kept_key(const BoothEvent& event) { return "booth_drive:" + event.uuid; }

// An event with nothing stored yet yields an empty Kept, while a failed read stays an error.
// Callers can therefore search places directly, and kept_event_folder does not mistake an
// unreadable record for a missing one and create a second folder.
Result<Kept> read_kept(bfx_core::db::Database& db, const BoothEvent& event) {
  auto kept = settings::get<Kept>(db, kept_key(event));
  if (!kept) return fail(kept.error());
  return kept->value_or(Kept{});
}

// The Api of the event's account, with the checks every Drive-touching
// operation makes first.
template <class T>
Result<T> as_target(DriveClient& drive, const BoothEvent& event, const std::function<Result<T>(const api::Api&)>& op) {
  // A failure here returns before op runs, so an op may dereference event.settings.drive.place
  // without checking it again.
  auto target = booth_target(drive, event.settings.drive);
  if (!target) return fail(target.error());
  return drive.with_api_as<T>(target->account, op);
}

}  // namespace

Json Kept::to_json() const { return json_table().write(*this); }

// Reads strictly from the outside in: the record, the places map, then the folder of each entry.
// The first part that does not read refuses the whole value, so a caller gets no partly filled
// map.
std::expected<Kept, std::string> Kept::from_json(const Json& value) {
  Kept out;
  json::Json places;
  json::RecordReader r(value, "Kept", json::RecordReader::Form::ObjectOnly);
  r.required("places", places);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  // Tested before the loop so that a list or a plain value is refused by its type instead of being
  // walked as if it had destination keys.
  if (!places.is_object()) return std::unexpected("invalid type: " + json::describe(places) + ", expected a map");
  for (const auto& [key, entry] : places.items()) {
    EventFolder kept;
    json::Json folder;
    json::RecordReader e(entry, "EventFolder", json::RecordReader::Form::ObjectOnly);
    e.required("folder", folder).required("path", kept.path);
    if (auto done = e.finish(); !done) return std::unexpected(done.error());
    json::RecordReader f(folder, "Folder", json::RecordReader::Form::ObjectOnly);
    f.required("id", kept.folder.id).required("link", kept.folder.link);
    if (auto done = f.finish(); !done) return std::unexpected(done.error());
    out.places.emplace(key, std::move(kept));
  }
  return out;
}

Json BoothDriveView::to_json() const { return json_table().write(*this); }

CoreError account_gone(const std::string& email) {
  return CoreError::invalid_input(
      tr("The Google account " + email +
             " chosen for this event is not connected. Connect it again, or choose another account for the event.",
         "Akun Google " + email +
             " yang dipilih untuk acara ini tidak terhubung. Hubungkan lagi, atau pilih akun lain untuk acara ini."));
}

// Prefers the last part of the event's local folder, so that the Drive folder carries the same
// name. That part is passed over when it is empty (a path ending in a slash), is a dot entry, is
// not valid UTF-8 or is refused by folder_name; the date and the made-safe event name are used
// then.
std::string event_folder_name(const BoothEvent& event) {
  const std::string last = event.folder.filename().native();
  if (!last.empty() && last != "." && last != ".." && bfx_core::util::is_valid_utf8(last)) {
    if (auto clean = folder_name(last)) return *clean;
  }
  return event.date + " " + bfx_core::booth::folder_safe(event.name);
}

// Gives the names to display, outermost first, without asking Drive. With event folder "Gala", a
// picked folder "Clients" gives Clients / Gala, or just Clients when photos go straight into it;
// the default place gives Movra / Photobooth / Gala. No place gives an empty path.
std::vector<std::string> destination_path(const std::optional<DrivePlace>& place, const std::string& event_folder) {
  if (!place) return {};
  if (const auto* picked = std::get_if<PickedPlace>(&*place)) {
    if (picked->event_folder) return {picked->name, event_folder};
    return {picked->name};
  }
  return {"Movra", std::string(kPhotobooth), event_folder};
}

// Drive allows several folders with one name, so uniqueness has to be arranged here. The children
// are listed once and compared exactly, case included: if "Gala" and "Gala (2)" exist, the result
// is "Gala (3)". The loop ends because the list is finite. Nothing is reserved, so the caller must
// create the folder before another caller asks.
Result<std::string> free_folder_name(const api::Api& api, const std::string& parent, const std::string& name) {
  auto children = api.children(parent, true, std::nullopt);
  if (!children) return fail(children.error());
  auto taken = [&](const std::string& candidate) {
    return std::any_of(children->begin(), children->end(),
                       [&](const api::Item& item) { return item.name == candidate; });
  };
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

api::Folder folder_of(const api::Item& item) { return api::Folder{item.id, item.link}; }

// Separates the remembered folders by account and by way of use. A picked folder with id X gives
// "|picked:X/event" after the email when the event gets its own subfolder and "|picked:X" when it
// does not, so switching the option back finds the earlier entry again. These strings are stored,
// and changing their form would orphan the existing entries.
std::string destination_key(const std::string& email, const DrivePlace& place) {
  if (const auto* picked = std::get_if<PickedPlace>(&place)) {
    return email + "|picked:" + picked->id + (picked->event_folder ? "/event" : "");
  }
  return email + "|default";
}

// Checks in the order in which a user can act on the answers: Drive set up at all, account and
// place both chosen, account still connected. Success guarantees that both optionals were set.
Result<Target> booth_target(DriveClient& drive, const BoothDrive& chosen) {
  if (!drive.available()) return fail(DriveClient::not_set_up());
  if (!chosen.account || !chosen.place) {
    return fail(CoreError::invalid_input(
        tr("Choose where this event's photos go in Google Drive first (the account and the folder).",
           "Pilih dulu tempat foto acara ini di Google Drive (akun dan foldernya).")));
  }
  if (!drive.has_account(*chosen.account)) return fail(account_gone(*chosen.account));
  return Target{*chosen.account, *chosen.place};
}

// Builds the view from the settings and the stored record alone, without asking Drive whether the
// folder still exists. A read error is treated like a missing record: the view then shows the
// planned path and no link. Without an event there is no uuid to look up, so the planned path is
// shown as well.
BoothDriveView booth_destination(DriveClient& drive, bfx_core::db::Database& db, const std::optional<BoothEvent>& event,
                                 const std::string& event_folder, const BoothDrive& chosen,
                                 const std::string& next_photo) {
  BoothDriveView view;
  view.account = chosen.account;
  view.place = chosen.place;
  view.next_photo = next_photo;
  view.connected = chosen.account && drive.has_account(*chosen.account);
  std::optional<EventFolder> found;
  if (chosen.account && chosen.place && event) {
    if (auto kept = read_kept(db, *event)) {
      auto it = kept->places.find(destination_key(*chosen.account, *chosen.place));
      if (it != kept->places.end()) found = it->second;
    }
  }
  // The stored path wins over the planned one because the real folder may have been given a
  // number, such as "Gala (2)".
  if (found) {
    view.path = found->path;
    view.link = found->folder.link;
  } else {
    view.path = destination_path(chosen.place, event_folder);
  }
  return view;
}

// Returns the remembered folder while Drive still has it, and otherwise creates one and records
// it. The api must belong to the event's chosen account, since its email becomes part of the key.
Result<api::Folder> kept_event_folder(DriveClient& drive, bfx_core::db::Database& db, const api::Api& api,
                                      const BoothEvent& event, const DrivePlace& place) {
  const std::string key = destination_key(api.email(), place);
  auto kept = read_kept(db, event);
  if (!kept) return fail(kept.error());
  if (auto it = kept->places.find(key); it != kept->places.end()) {
    auto exists = api.folder_exists(it->second.folder.id);
    // A failed check is not the same as a folder that is gone. Going on here after a network error
    // would create a duplicate beside a folder that still exists.
    if (!exists) return fail(exists.error());
    if (*exists) return it->second.folder;
  }
  const std::string name = event_folder_name(event);
  EventFolder made;
  if (const auto* picked = std::get_if<PickedPlace>(&place)) {
    // Tells three cases apart: the request failed, the folder cannot be reached (an empty
    // optional), or it is reachable but takes no additions. The last one is refused before
    // anything is created.
    auto writable = api.writable_folder(picked->id);
    if (!writable) return fail(writable.error());
    if (!*writable) return fail(picked_unreachable());
    const api::Item& folder = (*writable)->item;
    if (!(*writable)->can_add) return fail(read_only(folder.name));
    if (picked->event_folder) {
      auto free = free_folder_name(api, folder.id, name);
      if (!free) return fail(free.error());
      auto created = api.create_folder(*free, folder.id);
      if (!created) return fail(created.error());
      made = EventFolder{*created, {folder.name, *free}};
    } else {
      // The picked folder itself becomes the event's folder, so nothing is created and its own
      // name is the whole path.
      made = EventFolder{folder_of(folder), {folder.name}};
    }
  } else {
    auto root = DriveTree(drive).root_folder(db, api);
    if (!root) return fail(root.error());
    auto booths = api.children(*root, true, std::string(kPhotobooth));
    if (!booths) return fail(booths.error());
    std::string photobooth;
    if (!booths->empty()) {
      photobooth = booths->back().id;  // listed newest first: the oldest is the one in use
    } else {
      auto created = api.create_folder(std::string(kPhotobooth), *root);
      if (!created) return fail(created.error());
      photobooth = created->id;
    }
    auto free = free_folder_name(api, photobooth, name);
    if (!free) return fail(free.error());
    auto created = api.create_folder(*free, photobooth);
    if (!created) return fail(created.error());
    made = EventFolder{*created, {"Movra", std::string(kPhotobooth), *free}};
  }
  // Replaces a stale entry under this key and leaves the event's other destinations in the map,
  // since the whole record is written back.
  kept->places[key] = made;
  if (auto stored = settings::set<Kept>(db, kept_key(event), *kept); !stored) return fail(stored.error());
  return made.folder;
}

// Makes sure the folder exists before the first photo needs it. The bool only fills the value type
// that as_target asks for.
Status prepare_booth_folder(DriveClient& drive, bfx_core::db::Database& db, const BoothEvent& event) {
  auto done = as_target<bool>(drive, event, [&](const api::Api& api) -> Result<bool> {
    auto folder = kept_event_folder(drive, db, api, event, *event.settings.drive.place);
    if (!folder) return fail(folder.error());
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

// Uploads the photo unless it is already there, opens it to anyone with the link and returns that
// link. The file is measured before Drive is contacted, so a missing file fails early. The size
// serves both to recognise an earlier upload and to scale the progress.
Result<std::string> share_booth_photo(DriveClient& drive, bfx_core::db::Database& db, const BoothEvent& event,
                                      const fs::path& file, const std::string& name,
                                      const std::function<void(unsigned)>& progress) {
  auto target = booth_target(drive, event.settings.drive);
  if (!target) return fail(target.error());
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(CoreError::io_errno(file, errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  return drive.with_api_as<std::string>(target->account, [&](const api::Api& api) -> Result<std::string> {
    auto folder = kept_event_folder(drive, db, api, event, target->place);
    if (!folder) return fail(folder.error());
    auto same = api.children(folder->id, false, name);
    if (!same) return fail(same.error());
    std::optional<std::string> id;
    for (const api::Item& item : *same) {
      // Same name and same byte count is taken as the same photo, which lets a repeat after a
      // failed sharing step reuse the upload. A namesake of another or unknown size does not
      // match, and the file is uploaded beside it.
      if (!item.folder && item.size && *item.size == size) id = item.id;
      if (id) break;
    }
    unsigned told = 0;
    bool any = false;
    // Passes on rising values only, so a repeated or lower percentage is not heard. The any flag
    // lets a first 0 through, which the comparison with told alone would swallow.
    auto report = [&](unsigned percent) {
      if (any && percent <= told) return;
      told = percent;
      any = true;
      if (progress) progress(percent);
    };
    if (!id) {
      const std::atomic<bool> never{false};
      auto sent = api.upload(file, name, folder->id, std::nullopt, {}, never, [&](std::uint64_t bytes) {
        // Uploading fills 0 to 95, leaving room for sharing and the link: 3,000,000 of 4,000,000
        // bytes gives 71. The min holds the result at 95 if more bytes are reported than were
        // measured, and the max avoids dividing by zero for an empty file.
        report(static_cast<unsigned>(std::min(bytes, size) * 95 / std::max<std::uint64_t>(size, 1)));
      });
      if (!sent) return fail(sent.error());
      id = *sent;
    }
    // Covers a reused photo, where no upload reported anything, and an upload whose last report
    // stayed below 95.
    if (!any || told < 95) report(95);
    if (auto shared = api.share_with_anyone(*id); !shared) return fail(shared.error());
    if (told <= 98) report(99);
    auto got = api.get(*id);
    if (!got) return fail(got.error());
    // The item may be absent or carry no link; the address is then built from the file id.
    if (*got && !(*got)->item.link.empty()) return (*got)->item.link;
    return std::string(kViewer) + "/file/d/" + *id + "/view";
  });
}

// Cleans the wanted name before contacting Drive, then reuses a folder of that name or creates it.
// The flag in the result is true for a reused folder, so a caller can tell joining a group from
// starting one.
Result<GroupFolder> booth_group_folder(DriveClient& drive, bfx_core::db::Database& db, const BoothEvent& event,
                                       const std::string& wanted) {
  auto clean = folder_name(wanted);
  if (!clean) return fail(clean.error());
  return as_target<GroupFolder>(drive, event, [&](const api::Api& api) -> Result<GroupFolder> {
    auto folder = kept_event_folder(drive, db, api, event, *event.settings.drive.place);
    if (!folder) return fail(folder.error());
    // Lists files as well as folders, so that a file already holding the name is noticed. A folder
    // anywhere in the list wins; if there are only files, the name is refused.
    auto same = api.children(folder->id, false, *clean);
    if (!same) return fail(same.error());
    for (const api::Item& item : *same) {
      if (item.folder) return GroupFolder{folder_of(item), true};
    }
    if (!same->empty()) return fail(name_taken_here(*clean));
    auto created = api.create_folder(*clean, folder->id);
    if (!created) return fail(created.error());
    return GroupFolder{*created, false};
  });
}

// A pure lookup: an event with no recorded folder, or one whose folder has gone, gives an empty
// list and not an error, and no folder is created just to list it.
Result<std::vector<DriveFolder>> booth_group_folders(DriveClient& drive, bfx_core::db::Database& db,
                                                     const BoothEvent& event) {
  return as_target<std::vector<DriveFolder>>(
      drive, event, [&](const api::Api& api) -> Result<std::vector<DriveFolder>> {
        auto kept = read_kept(db, event);
        if (!kept) return fail(kept.error());
        auto it = kept->places.find(destination_key(api.email(), *event.settings.drive.place));
        if (it == kept->places.end()) return std::vector<DriveFolder>{};
        auto exists = api.folder_exists(it->second.folder.id);
        if (!exists) return fail(exists.error());
        if (!*exists) return std::vector<DriveFolder>{};
        auto children = api.children(it->second.folder.id, true, std::nullopt);
        if (!children) return fail(children.error());
        std::vector<DriveFolder> out;
        for (const api::Item& item : *children) out.push_back(DriveFolder::from(item));
        return out;
      });
}

}  // namespace brimcott_framesift_lib::drive::booth
