/*
 * Keeps the app's folder tree in a Drive account: it finds or makes the root, then lists, creates,
 * renames, moves, trashes and shares what lies below it, and reads the storage quota. The
 * operations get their Api from client_, and those handed an id first prove that the item lies
 * under the root, through own_folder for direct children or own_tree_folder and own_tree_entry for
 * deeper ones. They share the root's id, kept in the settings database under one key per account.
 * find_root checks and renews that id, while own_folder only reads it and so refuses everything
 * until an id has been stored.
 */
#include "app/drive/tree.hpp"

#include <algorithm>

#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;
namespace settings = bfx_core::catalog::settings;

namespace {

// The most folders own_tree_folder reads on its way up, at one request each. A folder eight levels
// below the root is still reached, one at the ninth is refused. The bound also ends a climb that
// never meets the root.
constexpr int kTreeDepth = 8;

// The account's address is part of the key, so one account's root id is never looked up in
// another's Drive.
std::string root_key(const std::string& email) { return "drive_root_folder:" + email; }

}  // namespace

// --- The tree -------------------------------------------------------------

Result<std::optional<std::string>> DriveTree::find_root(bfx_core::db::Database& db, const api::Api& api) {
  // The stored id is tried first; the search by name runs only when there is none or its folder no
  // longer exists. Finding nothing is an empty optional, not an error, and no folder is made, so
  // callers that only read leave the Drive as it was.
  const std::string key = root_key(api.email());
  auto stored = settings::get<std::string>(db, key);
  if (!stored) return fail(stored.error());
  if (*stored) {
    auto exists = api.folder_exists(**stored);
    if (!exists) return fail(exists.error());
    if (*exists) return *stored;
  }
  auto found = api.children("root", true, std::string("Movra"));
  if (!found) return fail(found.error());
  if (found->empty()) return std::optional<std::string>{};
  const std::string id = found->back().id;  // newest first: the last is the oldest
  // Storing the pick saves the next call the search, and lets own_folder, which reads nothing but
  // this setting, accept the children of this root.
  if (auto set = settings::set<std::string>(db, key, id); !set) return fail(set.error());
  return std::optional<std::string>(id);
}

// Creates the root only after both the stored id and the search came up empty, so repeated calls
// settle on one folder. The new id overwrites a stale one under the same key.
Result<std::string> DriveTree::root_folder(bfx_core::db::Database& db, const api::Api& api) {
  auto found = find_root(db, api);
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto made = api.create_folder("Movra", std::nullopt);
  if (!made) return fail(made.error());
  if (auto set = settings::set<std::string>(db, root_key(api.email()), made->id); !set) return fail(set.error());
  return made->id;
}

// Takes one request, because the root id comes from the setting without asking whether that folder
// still exists. The root id is returned along with the item, since rename_folder needs it to look
// for equal names beside the folder.
Result<DriveTree::Own> DriveTree::own_folder(bfx_core::db::Database& db, const api::Api& api, const std::string& id) {
  if (!is_tree_id(id)) return fail(not_a_folder());
  auto root = settings::get<std::string>(db, root_key(api.email()));
  if (!root) return fail(root.error());
  if (!*root) return fail(not_a_folder());
  auto got = api.get(id);
  if (!got) return fail(got.error());
  if (!*got) return fail(not_a_folder());
  const auto& parents = (*got)->parents;
  // The root itself is refused too, which keeps it from being renamed, shared or trashed through
  // the methods that rely on this check.
  if (!(*got)->item.folder || id == **root || std::find(parents.begin(), parents.end(), **root) == parents.end()) {
    return fail(not_a_folder());
  }
  return Own{std::move((*got)->item), **root};
}

// Climbs from the folder to the root and returns the path from the outside in, without the root.
// For A/B/C under the root and the id of C, it collects C, B, A, finds the root among A's parents
// and returns A, B, C. The last element is therefore the folder asked for.
Result<std::vector<DriveFolder>> DriveTree::own_tree_folder(bfx_core::db::Database& db, const api::Api& api,
                                                            const std::string& id) {
  if (!is_tree_id(id)) return fail(not_a_folder());
  auto root = find_root(db, api);
  if (!root) return fail(root.error());
  if (!*root || id == **root) return fail(not_a_folder());
  std::vector<DriveFolder> path;
  std::string next = id;
  for (int level = 0; level < kTreeDepth; ++level) {
    auto got = api.get(next);
    if (!got) return fail(got.error());
    if (!*got || !(*got)->item.folder) return fail(not_a_folder());
    path.push_back(DriveFolder::from((*got)->item));
    const auto& parents = (*got)->parents;
    if (parents.empty()) return fail(not_a_folder());
    // The root may stand anywhere among the parents, but the climb itself follows only the first
    // one.
    if (std::find(parents.begin(), parents.end(), **root) != parents.end()) {
      std::reverse(path.begin(), path.end());
      return path;
    }
    next = parents.front();
  }
  return fail(not_a_folder());
}

// Accepts files as well as folders. The depth limit applies to the parent's path, not to the
// entry, so a file may lie one level deeper than the deepest folder accepted.
Result<DriveTree::Entry> DriveTree::own_tree_entry(bfx_core::db::Database& db, const api::Api& api,
                                                   const std::string& id) {
  if (!is_tree_id(id)) return fail(not_a_file());
  auto root = find_root(db, api);
  if (!root) return fail(root.error());
  if (!*root || id == **root) return fail(not_a_file());
  auto got = api.get(id);
  if (!got) return fail(got.error());
  if (!*got || (*got)->parents.empty()) return fail(not_a_file());
  Entry out{std::move((*got)->item), (*got)->parents.front()};
  // This has to come before the climb: own_tree_folder refuses the root, so entries directly in it
  // would otherwise be turned away.
  if (out.parent == **root) return out;
  if (!own_tree_folder(db, api, out.parent)) return fail(not_a_file());
  return out;
}

Result<std::vector<DriveFolder>> DriveTree::list_folders(bfx_core::db::Database& db, const api::Api& api) {
  auto root = find_root(db, api);
  if (!root) return fail(root.error());
  std::vector<DriveFolder> out;
  // An account without a root yet has an empty list, not an error.
  if (!*root) return out;
  auto children = api.children(**root, true, std::nullopt);
  if (!children) return fail(children.error());
  for (const auto& item : *children) out.push_back(DriveFolder::from(item));
  return out;
}

// --- Operations -------------------------------------------------------------

Result<std::vector<DriveFolder>> DriveTree::folders(bfx_core::db::Database& db,
                                                    const std::optional<std::string>& email) {
  using Out = std::vector<DriveFolder>;
  // Held in one std::function so that the named account and the current one run the same listing.
  std::function<Result<Out>(const api::Api&)> op = [&](const api::Api& api) { return list_folders(db, api); };
  if (email) return client_.with_api_as<Out>(*email, op);
  return client_.with_current<Out>(op);
}

Result<DriveListing> DriveTree::folder_contents(bfx_core::db::Database& db, const std::string& id) {
  return client_.with_current<DriveListing>([&](const api::Api& api) -> Result<DriveListing> {
    auto path = own_tree_folder(db, api, id);
    if (!path) return fail(path.error());
    auto children = api.children(id, false, std::nullopt);
    if (!children) return fail(children.error());
    DriveListing out{std::move(*path), {}};
    for (const auto& item : *children) out.entries.push_back(DriveEntry::from(item));
    // Folders come first, then by_name decides within each group. Entries that compare equal keep
    // the order in which they were received.
    std::stable_sort(out.entries.begin(), out.entries.end(), [](const DriveEntry& a, const DriveEntry& b) {
      const bool a_folder = a.kind == EntryKind::Folder;
      const bool b_folder = b.kind == EntryKind::Folder;
      if (a_folder != b_folder) return a_folder;
      return by_name(a.name, b.name) < 0;
    });
    return out;
  });
}

Result<DriveFolder> DriveTree::create_folder(bfx_core::db::Database& db, const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return client_.with_current<DriveFolder>([&](const api::Api& api) -> Result<DriveFolder> {
    // Unlike the other operations here, this one makes the root when it is missing, so the first
    // folder can be created in a fresh account.
    auto root = root_folder(db, api);
    if (!root) return fail(root.error());
    auto same = api.children(*root, true, *clean);
    if (!same) return fail(same.error());
    if (!same->empty()) return fail(name_taken(*clean));
    auto made = api.create_folder(*clean, *root);
    if (!made) return fail(made.error());
    auto got = api.get(made->id);
    if (!got) return fail(got.error());
    // The item is read again for its full details; if Drive doesn't find it, the answer is built
    // from the id and link that the creation returned.
    if (*got) return DriveFolder::from((*got)->item);
    return DriveFolder{made->id, *clean, made->link, std::nullopt, std::nullopt, false};
  });
}

Result<DriveEntry> DriveTree::create_folder_in(bfx_core::db::Database& db, const std::string& parent,
                                               const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return client_.with_current<DriveEntry>([&](const api::Api& api) -> Result<DriveEntry> {
    if (auto path = own_tree_folder(db, api, parent); !path) return fail(path.error());
    // The kind filter is off here, so a file of the same name blocks the new folder too.
    auto same = api.children(parent, false, *clean);
    if (!same) return fail(same.error());
    if (!same->empty()) return fail(name_taken_here(*clean));
    auto made = api.create_folder(*clean, parent);
    if (!made) return fail(made.error());
    auto got = api.get(made->id);
    if (!got) return fail(got.error());
    if (*got) return DriveEntry::from((*got)->item);
    DriveEntry out;
    out.id = made->id;
    out.name = *clean;
    out.kind = EntryKind::Folder;
    out.link = made->link;
    return out;
  });
}

Status DriveTree::rename_folder(bfx_core::db::Database& db, const std::string& id, const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    auto own = own_folder(db, api, id);
    if (!own) return fail(own.error());
    if (own->item.name == *clean) return {};
    auto same = api.children(own->root, true, *clean);
    if (!same) return fail(same.error());
    // The folder may turn up among the matches itself; only another id means the name is taken.
    for (const auto& item : *same) {
      if (item.id != id) return fail(name_taken(*clean));
    }
    return api.rename(id, *clean);
  });
}

Status DriveTree::rename_entry(bfx_core::db::Database& db, const std::string& id, const std::string& name) {
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    auto entry = own_tree_entry(db, api, id);
    if (!entry) return fail(entry.error());
    // The name can be checked only after the lookup, because entry_name needs to know whether the
    // entry is a folder.
    auto clean = entry_name(name, entry->item.folder);
    if (!clean) return fail(clean.error());
    if (entry->item.name == *clean) return {};
    auto same = api.children(entry->parent, false, *clean);
    if (!same) return fail(same.error());
    for (const auto& item : *same) {
      if (item.id != id) return fail(name_taken_here(*clean));
    }
    return api.rename(id, *clean);
  });
}

Status DriveTree::trash_entry(bfx_core::db::Database& db, const std::string& id) {
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    // The lookup serves purely as a check that the entry lies below the root; its result isn't
    // needed.
    if (auto entry = own_tree_entry(db, api, id); !entry) return fail(entry.error());
    return api.trash(id);
  });
}

Status DriveTree::trash_folder(bfx_core::db::Database& db, const std::string& id) {
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    // Stricter than trash_entry: only a folder directly in the root passes.
    if (auto own = own_folder(db, api, id); !own) return fail(own.error());
    return api.trash(id);
  });
}

Status DriveTree::move_entry(bfx_core::db::Database& db, const std::string& id, const std::string& target) {
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    auto entry = own_tree_entry(db, api, id);
    if (!entry) return fail(entry.error());
    auto path = own_tree_folder(db, api, target);
    if (!path) return fail(path.error());
    // Must come before the search for equal names, which would find the entry itself in its own
    // folder and report its name as taken.
    if (entry->parent == target) return {};
    // The path holds the target and all folders above it up to the root, so one search covers both
    // cases: with A/B/C, moving A into A or into C is refused. Files can't contain the target and
    // skip this.
    if (entry->item.folder &&
        std::any_of(path->begin(), path->end(), [&](const DriveFolder& folder) { return folder.id == id; })) {
      return fail(CoreError::invalid_input(
          tr("A folder can't go into itself.", "Folder tidak bisa dipindahkan ke dalam dirinya sendiri.")));
    }
    auto same = api.children(target, false, entry->item.name);
    if (!same) return fail(same.error());
    if (!same->empty()) return fail(name_taken_here(entry->item.name));
    return api.move_to(id, entry->parent, target);
  });
}

Status DriveTree::set_folder_shared(bfx_core::db::Database& db, const std::string& id, bool shared) {
  return client_.with_current<void>([&](const api::Api& api) -> Status {
    if (auto own = own_folder(db, api, id); !own) return fail(own.error());
    if (shared) return api.share_with_anyone(id);
    // Sharing ends by deleting each permission of type "anyone", and there may be several.
    // Permissions given to particular people stay. The id goes into the URLs as it is, after
    // own_folder has put it through is_tree_id.
    const std::string base = api.endpoints().base;
    auto listed = api.patiently("GET", base + "/files/" + id + "/permissions?fields=permissions(id,type)");
    if (!listed) return fail(listed.error());
    if (!listed->ok()) return fail(listed->error());
    auto parsed = bfx_core::json::parse(listed->body);
    std::vector<std::string> anyone;
    if (parsed && parsed->is_object()) {
      auto permissions = parsed->find("permissions");
      if (permissions != parsed->end() && permissions->is_array()) {
        for (const Json& permission : *permissions) {
          if (!permission.is_object()) continue;
          auto type = permission.find("type");
          auto pid = permission.find("id");
          if (type != permission.end() && *type == "anyone" && pid != permission.end() && pid->is_string()) {
            anyone.push_back(pid->get<std::string>());
          }
        }
      }
    }
    for (const std::string& permission : anyone) {
      auto removed = api.patiently("DELETE", base + "/files/" + id + "/permissions/" + permission);
      // A 404 means the permission is already gone, which is the state wanted. Other failures end
      // the loop, with earlier removals kept; a new call lists what is left.
      if (!removed) return fail(removed.error());
      if (!removed->ok() && removed->status != 404) return fail(removed->error());
    }
    return {};
  });
}

Result<DriveStorage> DriveTree::storage() {
  return client_.with_current<DriveStorage>([&](const api::Api& api) -> Result<DriveStorage> {
    auto reply = api.patiently("GET", api.endpoints().base + "/about?fields=storageQuota");
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(reply->error());
    auto parsed = bfx_core::json::parse(reply->body);
    DriveStorage out;
    // An answer without a readable quota gives the default values, not an error.
    if (!parsed || !parsed->is_object()) return out;
    auto quota = parsed->find("storageQuota");
    if (quota == parsed->end() || !quota->is_object()) return out;
    // The quota's numbers are read from JSON strings; a missing key or a value of another type
    // counts as absent.
    auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
      auto it = quota->find(key);
      if (it == quota->end() || !it->is_string()) return std::nullopt;
      return api::decimal_u64(it->get<std::string>());
    };
    out.used = number("usage").value_or(0);
    // Stays optional, unlike the other three: an absent limit must not look like a limit of 0
    // bytes.
    out.limit = number("limit");
    out.in_drive = number("usageInDrive").value_or(0);
    out.in_trash = number("usageInDriveTrash").value_or(0);
    return out;
  });
}

// Only a folder directly in the root can be an upload's target, as own_folder decides. The id,
// link and name come from that one lookup.
Result<Drive::Target> DriveTree::folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id) {
  return client_.with_current<Drive::Target>([&](const api::Api& api) -> Result<Drive::Target> {
    auto own = own_folder(db, api, folder_id);
    if (!own) return fail(own.error());
    return Drive::Target{api::Folder{own->item.id, own->item.link}, own->item.name};
  });
}

}  // namespace brimcott_framesift_lib::drive
