// One queued upload of a folder to Drive as it lives on disk ("upload.json"
// in its own folder under the data folder's "drive-uploads") and as the
// front end sees it. The manifest is the only state an upload keeps: at the
// next start every readable one is an upload again.
//
// A manifest is a file any local program can edit, and what it names is
// sent into a folder shared by link: reading refuses an id other than its
// folder's name, an export folder that is not one plain name and a file path
// that leaves the export folder.
//
// Threading: plain values; one writer of a manifest at a time (the queue,
// then the upload's worker).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/drive/drive.hpp"
#include "app/event.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive {

// What a finished upload gives: the folder's name and link, and its files.
struct DriveShare {
  std::string folder_name;
  std::string link;
  std::uint64_t files = 0;

  bool operator==(const DriveShare&) const = default;
  static constexpr auto json_table();
};

constexpr auto DriveShare::json_table() {
  namespace json = bfx_core::json;
  return json::table<DriveShare>("DriveShare", json::required("folderName", &DriveShare::folder_name),
                                 json::required("link", &DriveShare::link),
                                 json::required("files", &DriveShare::files));
}

struct UploadProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  std::optional<std::string> current;

  bool operator==(const UploadProgress&) const = default;
  static constexpr auto json_table();
};

constexpr auto UploadProgress::json_table() {
  namespace json = bfx_core::json;
  return json::table<UploadProgress>(
      "UploadProgress", json::required("done", &UploadProgress::done), json::required("total", &UploadProgress::total),
      json::required("bytesDone", &UploadProgress::bytes_done),
      json::required("bytesTotal", &UploadProgress::bytes_total), json::field("current", &UploadProgress::current));
}

}  // namespace brimcott_framesift_lib::drive

namespace brimcott_framesift_lib::drive::uploads {

enum class UploadState { Queued, Uploading, Offline, Paused, Done };
inline constexpr std::string_view kUploadStateWords[] = {"queued", "uploading", "offline", "paused", "done"};

struct FileState {
  std::string path;
  std::uint64_t size = 0;
  bool done = false;
  std::optional<std::string> session;
  std::optional<std::string> file_id;

  bool operator==(const FileState&) const = default;
  static constexpr auto json_table();
};

constexpr auto FileState::json_table() {
  namespace json = bfx_core::json;
  return json::table<FileState>("FileState", json::required("path", &FileState::path),
                                json::required("size", &FileState::size), json::required("done", &FileState::done),
                                json::field("session", &FileState::session),
                                json::field("fileId", &FileState::file_id));
}

// [relative folder key, Drive folder id] pairs, each a two-element array.
struct FolderPairs {
  static constexpr std::string_view ts_name = "[string, string][]";
  static bfx_core::json::Json write(const std::vector<std::pair<std::string, std::string>>& pairs);
  static std::optional<std::string> read(const bfx_core::json::Json& value,
                                         std::vector<std::pair<std::string, std::string>>& out);
};

struct Manifest {
  std::string id;
  std::int64_t project_id = 0;
  std::string account;
  std::string folder_name;
  std::string export_name;
  std::int64_t created_at = 0;
  std::int64_t withheld = 0;
  std::optional<api::Folder> folder;
  bool picked = false;
  // [relative folder key, Drive folder id]
  std::vector<std::pair<std::string, std::string>> subfolders;
  std::vector<std::string> made_folders;
  std::vector<FileState> files;
  bool shared = false;

  bool operator==(const Manifest&) const = default;

  UploadProgress progress() const;
  // Forgets what the upload did in Drive so that it can run again.
  void start_over();

  bfx_core::json::Json to_json() const;
  static std::expected<Manifest, std::string> from_json(const bfx_core::json::Json& value);
  static constexpr auto json_table();
};

constexpr auto Manifest::json_table() {
  namespace json = bfx_core::json;
  using M = Manifest;
  using json::field;
  using json::required;
  return json::table<M>("Manifest", required("id", &M::id), required("projectId", &M::project_id),
                        required("account", &M::account), required("folderName", &M::folder_name),
                        required("export", &M::export_name), required("createdAt", &M::created_at),
                        required("withheld", &M::withheld), field("folder", &M::folder), field("picked", &M::picked),
                        required<FolderPairs>("subfolders", &M::subfolders), field("madeFolders", &M::made_folders),
                        required("files", &M::files), required("shared", &M::shared));
}

// The manifest of the upload folder `folder`; refused (so the folder counts
// as unreadable) when it names anything outside its own folder.
bfx_core::Result<Manifest> read_manifest(const std::filesystem::path& folder);
// Replaces the folder's "upload.json" through the one file writer, so a
// reader sees the old or the new one; a folder that is gone is not made.
bfx_core::Status write_manifest(const std::filesystem::path& folder, const Manifest& manifest);

// The key of a path: its components joined with "/", "." components after
// the first and empty ones dropped, invalid UTF-8 replaced.
std::string rel_key(const std::filesystem::path& path);

// The message for an upload whose account is not signed in, in the current language.
std::string other_account(const std::string& email);

// An upload as the front end shows it.
struct UploadView {
  std::string id;
  std::int64_t project_id = 0;
  std::string folder_name;
  std::string account;
  std::int64_t created_at = 0;
  UploadState state = UploadState::Queued;
  UploadProgress progress;
  std::optional<std::string> error;
  std::optional<DriveShare> share;
  std::int64_t withheld = 0;
  bool picked = false;

  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto UploadView::json_table() {
  namespace json = bfx_core::json;
  using State = json::NamedWordsOf<UploadState, kUploadStateWords, "UploadState">;
  return json::table<UploadView>(
      "DriveUpload", json::required("id", &UploadView::id), json::required("projectId", &UploadView::project_id),
      json::required("folderName", &UploadView::folder_name), json::required("account", &UploadView::account),
      json::required("createdAt", &UploadView::created_at), json::required<State>("state", &UploadView::state),
      json::required("progress", &UploadView::progress), json::field("error", &UploadView::error),
      json::field("share", &UploadView::share), json::required("withheld", &UploadView::withheld),
      json::required("picked", &UploadView::picked));
}

UploadView info_of(const Manifest& manifest, UploadState state);

// The payload of the "drive-upload" event: an upload that changed, whole,
// or the id of one that left the queue, told apart by its "type" word.
struct UploadChanged {
  UploadView upload;
  static constexpr auto json_table() {
    return bfx_core::json::table<UploadChanged>("UploadChanged",
                                                bfx_core::json::field("upload", &UploadChanged::upload));
  }
};
struct UploadRemoved {
  std::string id;
  static constexpr auto json_table() {
    return bfx_core::json::table<UploadRemoved>("UploadRemoved", bfx_core::json::field("id", &UploadRemoved::id));
  }
};
using UploadEvent = std::variant<UploadChanged, UploadRemoved>;
inline constexpr std::array<std::string_view, 2> kUploadEventTypes = {"changed", "removed"};
bfx_core::json::Json event_json(const UploadEvent& event);
// Written under its "type" word; told to the window as the union of both.
struct UploadEventCodec {
  static bfx_core::json::Json write(const UploadEvent& event) { return event_json(event); }
  static std::string ts(ipc::describe::Records& records);
};
// Sent by the upload queue's owner (module.cpp) as the queue reports.
inline constexpr Event<UploadEvent, UploadEventCodec> kUploadEvent{"drive-upload"};

bfx_core::json::Json changed_event(const UploadView& view);
bfx_core::json::Json removed_event(const std::string& id);

}  // namespace brimcott_framesift_lib::drive::uploads
