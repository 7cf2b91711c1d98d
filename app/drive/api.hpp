// Requests to the Google Drive API (version 3) for one signed-in account:
// the bearer token, one repeat with a refreshed token after a 401, retries
// of lost exchanges, 429 and server errors, and every unwanted answer turned
// into the program's error. Also the Drive item as read.
//
// Threading: blocking; an `Api` lives for one operation on one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/drive/drive.hpp"
#include "app/drive/http.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive::api {

inline constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";
inline constexpr std::string_view kItemFields =
    "id,name,mimeType,webViewLink,size,createdTime,modifiedTime,shared,hasThumbnail";

struct Endpoints {
  std::string base = "https://www.googleapis.com/drive/v3";
  std::string upload = "https://www.googleapis.com/upload/drive/v3";
};

struct Reply {
  std::uint16_t status = 0;
  http::Headers headers;
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }
  bfx_core::CoreError error() const;
  static bfx_core::Result<std::string> file_id(const std::string& body);
};

bfx_core::CoreError dropped(const std::string& description);
std::uint64_t received(const http::Headers& headers);
std::string quoted(std::string_view text);

struct Body {
  std::string content_type;
  std::string bytes;
};

// What a new file or folder is given: its name, its mime type (a folder's)
// and the folder it goes into. A file or folder of the root names none.
struct NewItem {
  std::string mime_type;
  std::string name;
  std::vector<std::string> parents;
  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<NewItem>("NewItem", field("mimeType", &NewItem::mime_type),
                                          field("name", &NewItem::name), field("parents", &NewItem::parents));
  }
  // A file's upload names no mime type: Drive takes the bytes' own.
  static constexpr auto file_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<NewItem>("NewFile", field("name", &NewItem::name),
                                          field("parents", &NewItem::parents));
  }
  static constexpr auto root_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<NewItem>("NewRootItem", field("mimeType", &NewItem::mime_type),
                                          field("name", &NewItem::name));
  }
};

// Sleeps the calling thread between tries (tests count the waits).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct Item {
  std::optional<std::uint64_t> size;
  std::string id;
  std::string name;
  std::string mime_type;
  std::string link;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  bool folder = false;
  bool thumbnail = false;
  bool shared = false;
};

std::optional<Item> item(const bfx_core::json::Json& value);
// A decimal unsigned 64-bit number written as a JSON string ("+" allowed).
std::optional<std::uint64_t> decimal_u64(std::string_view text);

class Api {
 public:
  using TokenSource = std::function<bfx_core::Result<std::string>(bool force)>;
  struct Lost {
    std::string description;
  };
  using Outcome = std::variant<Reply, Lost, bfx_core::CoreError>;

  Api(std::string email, TokenSource tokens, Endpoints endpoints, std::chrono::milliseconds retry_base,
      std::string ca_file, Sleeper sleeper = {});

  const std::string& email() const { return email_; }
  const Endpoints& endpoints() const { return endpoints_; }

  std::chrono::milliseconds retry_base() const { return retry_base_; }
  const std::string& ca_file() const { return ca_file_; }

  // An exchange the caller shaped (streamed bodies, progress, limits) with
  // the account's token, the user agent and one renewal after a 401.
  Outcome send(http::Request request) const;
  Outcome call(const std::string& method, const std::string& url, const std::optional<Body>& body,
               const std::optional<std::pair<std::string, std::string>>& extra) const;
  bfx_core::Result<Reply> patiently(
      const std::string& method, const std::string& url, const std::optional<Body>& body = std::nullopt,
      const std::optional<std::pair<std::string, std::string>>& extra = std::nullopt) const;

  bfx_core::Result<std::vector<Item>> children(const std::string& parent, bool folders_only,
                                               const std::optional<std::string>& name) const;
  struct WithParents {
    Item item;
    std::vector<std::string> parents;
  };
  bfx_core::Result<std::optional<WithParents>> get(const std::string& id) const;
  bfx_core::Result<bool> folder_exists(const std::string& id) const;
  bfx_core::Result<Folder> create_folder(const std::string& name, const std::optional<std::string>& parent) const;
  // A folder the account may see, with whether it may add to it; none for a
  // missing, trashed or non-folder item.
  struct Writable {
    Item item;
    bool can_add = false;
  };
  bfx_core::Result<std::optional<Writable>> writable_folder(const std::string& id) const;
  bfx_core::Status share_with_anyone(const std::string& id) const;
  bfx_core::Result<std::string> email_address() const;
  bfx_core::Status trash(const std::string& id) const;
  bfx_core::Status rename(const std::string& id, const std::string& name) const;
  bfx_core::Status move_to(const std::string& id, const std::string& from, const std::string& to) const;

  // Sends one local file into the folder `parent` through a resumable
  // session and gives the new file's id. `session`, an address an earlier
  // call opened for this file, is asked how much it holds first;
  // `on_session` hears every session this call opens, before its first
  // chunk. `cancel` is read before every chunk; `abort` (the exit) cuts a
  // chunk off on its way. Session addresses are only ever used on the
  // upload endpoint's own origin: they carry the account's token.
  using SessionSink = std::function<void(const std::string& address)>;
  using ProgressSink = std::function<void(std::uint64_t bytes)>;
  // The file to send: a path opened as named (never through a link at its
  // last component), or one inside a folder of the program's own with no
  // link anywhere below that folder (util::open_beneath).
  struct Source {
    std::filesystem::path root;                                      // empty: `path` is opened as named
    std::filesystem::path path;                                      // inside `root` when there is one
    int root_fd = -1;                                                // `root` opened once, when it is
    Source(std::filesystem::path named) : path(std::move(named)) {}  // implicit: a path is the usual source
    Source(std::filesystem::path folder, std::filesystem::path inside)
        : root(std::move(folder)), path(std::move(inside)) {}
    // Beneath a folder its caller holds open (`folder` names it in errors).
    Source(int opened, std::filesystem::path folder, std::filesystem::path inside)
        : root(std::move(folder)), path(std::move(inside)), root_fd(opened) {}
    std::filesystem::path shown() const { return root.empty() ? path : root / path; }
  };
  bfx_core::Result<std::string> upload(const Source& file, const std::string& name, const std::string& parent,
                                       const std::optional<std::string>& session, const SessionSink& on_session,
                                       const std::atomic<bool>& cancel, const ProgressSink& progress,
                                       const std::atomic<bool>* abort = nullptr) const;
  // Whether an address is on the upload endpoint's origin.
  bool upload_origin(const std::string& address) const;
  // Whether a picture address Drive gave may be fetched with the token: an
  // https address on Google's picture hosts, or the API's own origin.
  bfx_core::Result<std::string> picture_url(const std::string& address) const;

 private:
  std::string email_;
  TokenSource tokens_;
  Endpoints endpoints_;
  std::chrono::milliseconds retry_base_;
  std::string ca_file_;
  Sleeper sleeper_;
};

}  // namespace brimcott_framesift_lib::drive::api
