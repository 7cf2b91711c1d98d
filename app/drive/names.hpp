// What the front end is shown of Drive items, and the rules for the names
// of folders and files in Movra's Drive folder: cleaning, the free-name
// numbering and the natural name order.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/drive/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive {

enum class EntryKind { Folder, Image, Video, File };
inline constexpr std::string_view kEntryKinds[] = {"folder", "image", "video", "file"};

struct DriveEntry {
  std::string id;
  std::string name;
  EntryKind kind = EntryKind::File;
  std::string link;
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified_at;
  bool shared = false;
  bool thumbnail = false;

  static DriveEntry from(const api::Item& item);
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DriveEntry::json_table() {
  using E = DriveEntry;
  using bfx_core::json::field;
  return bfx_core::json::table<E>(
      "DriveEntry", field("id", &E::id), field("name", &E::name),
      field<bfx_core::json::NamedWordsOf<EntryKind, kEntryKinds, "DriveEntryKind">>("kind", &E::kind),
      field("link", &E::link), field("size", &E::size), field("modifiedAt", &E::modified_at),
      field("shared", &E::shared), field("thumbnail", &E::thumbnail));
}

struct DriveFolder {
  std::string id;
  std::string name;
  std::string link;
  std::optional<std::string> created_at;
  std::optional<std::string> modified_at;
  bool shared = false;

  static DriveFolder from(const api::Item& item);
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DriveFolder::json_table() {
  using F = DriveFolder;
  using bfx_core::json::field;
  return bfx_core::json::table<F>("DriveFolder", field("id", &F::id), field("name", &F::name), field("link", &F::link),
                                  field("createdAt", &F::created_at), field("modifiedAt", &F::modified_at),
                                  field("shared", &F::shared));
}

struct DriveListing {
  std::vector<DriveFolder> path;
  std::vector<DriveEntry> entries;

  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DriveListing::json_table() {
  using L = DriveListing;
  using bfx_core::json::field;
  return bfx_core::json::table<L>("DriveListing", field("path", &L::path), field("entries", &L::entries));
}

struct DriveStorage {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  std::uint64_t in_drive = 0;
  std::uint64_t in_trash = 0;

  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DriveStorage::json_table() {
  using S = DriveStorage;
  using bfx_core::json::field;
  return bfx_core::json::table<S>("DriveStorage", field("used", &S::used), field("limit", &S::limit),
                                  field("inDrive", &S::in_drive), field("inTrash", &S::in_trash));
}

bfx_core::Result<std::string> folder_name(std::string_view text);
bfx_core::Result<std::string> entry_name(std::string_view text, bool folder);

bfx_core::CoreError name_taken(const std::string& name);
bfx_core::CoreError name_taken_here(const std::string& name);
bfx_core::CoreError not_a_folder();
// A picked folder Drive no longer gives, and one the account may only view.
bfx_core::CoreError picked_unreachable();
bfx_core::CoreError read_only(const std::string& name);
bfx_core::CoreError not_a_file();

std::string free_name(const std::string& name, const std::vector<std::string>& taken);

// Natural order: digit runs by value, other runs by their lower-cased bytes,
// ties by the whole names' bytes.
std::strong_ordering by_name(std::string_view a, std::string_view b);
std::vector<std::pair<bool, std::string>> name_parts(std::string_view name);

// Ids the tree accepts: 1 to 200 ASCII letters, digits, "-" or "_".
bool is_tree_id(std::string_view id);

}  // namespace brimcott_framesift_lib::drive
