#include "app/drive/api.hpp"

#include <charconv>
#include <thread>

#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive::api {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kUserAgent = "Movra/0.6.9";
constexpr std::string_view kJsonType = "application/json; charset=UTF-8";
constexpr int kTries = 6;

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json parsed_or_null(const std::string& body) {
  auto parsed = bfx_core::json::parse(body);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

std::optional<std::string> text_of(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Body json_body(const Json& value) { return Body{std::string(kJsonType), bfx_core::json::dump(value)}; }

// The bodies of the calls that change a file.
struct Permission {
  std::string role;
  std::string type;
  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<Permission>("Permission", field("role", &Permission::role),
                                             field("type", &Permission::type));
  }
};
struct Trashed {
  bool trashed = true;
  static constexpr auto json_table() {
    return bfx_core::json::table<Trashed>("Trashed", bfx_core::json::field("trashed", &Trashed::trashed));
  }
};
struct Renamed {
  std::string name;
  static constexpr auto json_table() {
    return bfx_core::json::table<Renamed>("Renamed", bfx_core::json::field("name", &Renamed::name));
  }
};

}  // namespace

CoreError Reply::error() const {
  const Json json = parsed_or_null(body);
  const Json* error = member(json, "error");
  if (status == 403 && error) {
    for (std::string_view list : {"errors", "details"}) {
      const Json* items = member(*error, list);
      if (!items || !items->is_array()) continue;
      for (const Json& element : *items) {
        auto reason = text_of(member(element, "reason"));
        if (reason && (*reason == "insufficientPermissions" || *reason == "ACCESS_TOKEN_SCOPE_INSUFFICIENT")) {
          return CoreError::invalid_input(tr(
              "Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google "
              "Drive.",
              "Movra tidak diberi izin memakai Google Drive. Hubungkan lagi, lalu di halaman Google centang kotak izin "
              "Google Drive."));
        }
      }
    }
  }
  std::string detail = "HTTP " + std::to_string(status);
  if (error) {
    if (auto message = text_of(member(*error, "message"))) detail = *message;
  }
  if (status == 429 || status >= 500) {
    return CoreError::offline(tr("Google Drive is busy: " + detail, "Google Drive sedang sibuk: " + detail));
  }
  return CoreError::other(tr("Google Drive refused: " + detail, "Google Drive menolak: " + detail));
}

Result<std::string> Reply::file_id(const std::string& body) {
  const Json json = parsed_or_null(body);
  if (auto id = text_of(member(json, "id"))) return *id;
  return fail(CoreError::other("Google Drive gave no file id"));
}

CoreError dropped(const std::string& description) {
  return CoreError::offline(
      tr("Could not reach Google Drive: " + description, "Tidak dapat menghubungi Google Drive: " + description));
}

std::optional<std::uint64_t> decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t received(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!bfx_core::util::equal_ascii_case(name, "range")) continue;
    std::string_view last(value);
    if (auto dash = last.rfind('-'); dash != std::string_view::npos) last = last.substr(dash + 1);
    auto number = decimal_u64(bfx_core::util::trim_white_space(last));
    if (!number || *number == UINT64_MAX) return 0;
    return *number + 1;
  }
  return 0;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\'') {
      out += "\\'";
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('\'');
  return out;
}

std::optional<Item> item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = text_of(member(value, "id"));
  if (!id) return std::nullopt;
  Item out;
  out.id = std::move(*id);
  if (auto size = text_of(member(value, "size"))) out.size = decimal_u64(*size);
  out.name = text_of(member(value, "name")).value_or("");
  out.mime_type = text_of(member(value, "mimeType")).value_or("");
  out.link = text_of(member(value, "webViewLink")).value_or("");
  out.created = text_of(member(value, "createdTime"));
  out.modified = text_of(member(value, "modifiedTime"));
  out.folder = out.mime_type == kFolderMime;
  out.thumbnail = is_true(member(value, "hasThumbnail"));
  out.shared = is_true(member(value, "shared"));
  return out;
}

Api::Api(std::string email, TokenSource tokens, Endpoints endpoints, std::chrono::milliseconds retry_base,
         std::string ca_file, Sleeper sleeper)
    : email_(std::move(email)),
      tokens_(std::move(tokens)),
      endpoints_(std::move(endpoints)),
      retry_base_(retry_base),
      ca_file_(std::move(ca_file)),
      sleeper_(std::move(sleeper)) {
  if (!sleeper_) sleeper_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

Api::Outcome Api::send(http::Request request) const {
  auto token = tokens_(false);
  if (!token) return token.error();
  request.ca_file = ca_file_;
  const http::Headers own = std::move(request.headers);
  for (int attempt = 0;; ++attempt) {
    request.headers = {{"authorization", "Bearer " + *token}, {"user-agent", std::string(kUserAgent)}};
    request.headers.insert(request.headers.end(), own.begin(), own.end());
    auto answer = http::exchange(request);
    if (!answer) return Lost{answer.error()};
    if (answer->status == 401 && attempt == 0) {
      token = tokens_(true);
      if (!token) return token.error();
      continue;
    }
    return Reply{answer->status, std::move(answer->headers), std::move(answer->body)};
  }
}

Api::Outcome Api::call(const std::string& method, const std::string& url, const std::optional<Body>& body,
                       const std::optional<std::pair<std::string, std::string>>& extra) const {
  http::Request request;
  request.method = method;
  request.url = url;
  request.limit = std::chrono::seconds(120);
  if (extra) request.headers.push_back(*extra);
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    if (body) {
      request.headers.emplace_back("content-type", body->content_type);
      request.body = body->bytes;
    } else {
      request.body = std::string();
    }
  }
  return send(std::move(request));
}

Result<Reply> Api::patiently(const std::string& method, const std::string& url, const std::optional<Body>& body,
                             const std::optional<std::pair<std::string, std::string>>& extra) const {
  for (int tries = 0;; ++tries) {
    Outcome outcome = call(method, url, body, extra);
    if (auto* error = std::get_if<CoreError>(&outcome)) return fail(std::move(*error));
    if (auto* reply = std::get_if<Reply>(&outcome)) {
      const bool busy = reply->status == 429 || reply->status >= 500;
      if (!busy || tries + 1 == kTries) return std::move(*reply);
    } else if (tries + 1 == kTries) {
      return fail(dropped(std::get<Lost>(outcome).description));
    }
    sleeper_(retry_base_ * (1 << tries));
  }
}

Result<std::vector<Item>> Api::children(const std::string& parent, bool folders_only,
                                        const std::optional<std::string>& name) const {
  std::string query = api::quoted(parent) + " in parents and trashed = false";
  if (folders_only) query += " and mimeType = '" + std::string(kFolderMime) + "'";
  if (name) query += " and name = " + api::quoted(*name);
  std::vector<Item> out;
  std::optional<std::string> page_token;
  for (;;) {
    http::Headers pairs = {{"q", query},
                           {"fields", "nextPageToken,files(" + std::string(kItemFields) + ")"},
                           {"orderBy", "createdTime desc"},
                           {"pageSize", "200"}};
    if (page_token) pairs.emplace_back("pageToken", *page_token);
    auto reply = patiently("GET", endpoints_.base + "/files?" + http::form_encode(pairs));
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(reply->error());
    const Json json = parsed_or_null(reply->body);
    if (const Json* files = member(json, "files"); files && files->is_array()) {
      for (const Json& element : *files) {
        if (auto read = item(element)) out.push_back(std::move(*read));
      }
    }
    auto next = text_of(member(json, "nextPageToken"));
    if (!next || next->empty()) return out;
    page_token = std::move(next);
  }
}

Result<std::optional<Api::WithParents>> Api::get(const std::string& id) const {
  auto reply =
      patiently("GET", endpoints_.base + "/files/" + id + "?fields=" + std::string(kItemFields) + ",parents,trashed");
  if (!reply) return fail(reply.error());
  if (reply->status == 404) return std::optional<WithParents>{};
  if (reply->status != 200) return fail(reply->error());
  const Json json = parsed_or_null(reply->body);
  if (is_true(member(json, "trashed"))) return std::optional<WithParents>{};
  auto read = item(json);
  if (!read) return std::optional<WithParents>{};
  WithParents out{std::move(*read), {}};
  if (const Json* parents = member(json, "parents"); parents && parents->is_array()) {
    for (const Json& parent : *parents) {
      if (parent.is_string()) out.parents.push_back(parent.get<std::string>());
    }
  }
  return std::optional<WithParents>(std::move(out));
}

Result<bool> Api::folder_exists(const std::string& id) const {
  auto reply = patiently("GET", endpoints_.base + "/files/" + id + "?fields=id,trashed");
  if (!reply) return fail(reply.error());
  if (reply->status == 404) return false;
  if (reply->status != 200) return fail(reply->error());
  return !is_true(member(parsed_or_null(reply->body), "trashed"));
}

Result<Folder> Api::create_folder(const std::string& name, const std::optional<std::string>& parent) const {
  const NewItem folder{std::string(kFolderMime), name, parent ? std::vector{*parent} : std::vector<std::string>{}};
  const Json body = parent ? NewItem::json_table().write(folder) : NewItem::root_table().write(folder);
  auto reply = patiently("POST", endpoints_.base + "/files?fields=id,webViewLink", json_body(body));
  if (!reply) return fail(reply.error());
  if (!reply->ok()) return fail(reply->error());
  const Json json = parsed_or_null(reply->body);
  auto id = text_of(member(json, "id"));
  auto link = text_of(member(json, "webViewLink"));
  if (!id || !link) return fail(CoreError::other("Google Drive gave no folder id"));
  return Folder{std::move(*id), std::move(*link)};
}

Result<std::optional<Api::Writable>> Api::writable_folder(const std::string& id) const {
  auto reply = patiently("GET", endpoints_.base + "/files/" + id + "?fields=" + std::string(kItemFields) +
                                    ",trashed,capabilities/canAddChildren");
  if (!reply) return fail(reply.error());
  if (reply->status == 404) return std::optional<Writable>{};
  if (reply->status != 200) return fail(reply->error());
  const Json json = parsed_or_null(reply->body);
  auto read = item(json);
  if (!read || !read->folder || is_true(member(json, "trashed"))) return std::optional<Writable>{};
  const Json* capabilities = member(json, "capabilities");
  const bool can_add = capabilities && is_true(member(*capabilities, "canAddChildren"));
  return std::optional<Writable>(Writable{std::move(*read), can_add});
}

Status Api::share_with_anyone(const std::string& id) const {
  auto reply = patiently("POST", endpoints_.base + "/files/" + id + "/permissions?fields=id",
                         json_body(Permission::json_table().write({"reader", "anyone"})));
  if (!reply) return fail(reply.error());
  if (!reply->ok()) return fail(reply->error());
  return {};
}

Result<std::string> Api::email_address() const {
  auto reply = patiently("GET", endpoints_.base + "/about?fields=user(emailAddress)");
  if (!reply) return fail(reply.error());
  if (!reply->ok()) return fail(reply->error());
  const Json json = parsed_or_null(reply->body);
  const Json* user = member(json, "user");
  auto email = user ? text_of(member(*user, "emailAddress")) : std::nullopt;
  if (!email) return fail(CoreError::other("Google Drive gave no email"));
  return *email;
}

Status Api::trash(const std::string& id) const {
  auto reply = patiently("PATCH", endpoints_.base + "/files/" + id, json_body(Trashed::json_table().write({})));
  if (!reply) return fail(reply.error());
  if (!reply->ok() && reply->status != 404) return fail(reply->error());  // already gone needs no trashing
  return {};
}

Status Api::rename(const std::string& id, const std::string& name) const {
  auto reply = patiently("PATCH", endpoints_.base + "/files/" + id + "?fields=id",
                         json_body(Renamed::json_table().write({name})));
  if (!reply) return fail(reply.error());
  if (!reply->ok()) return fail(reply->error());
  return {};
}

Status Api::move_to(const std::string& id, const std::string& from, const std::string& to) const {
  auto reply = patiently(
      "PATCH", endpoints_.base + "/files/" + id + "?addParents=" + to + "&removeParents=" + from + "&fields=id",
      Body{std::string(kJsonType), "{}"});
  if (!reply) return fail(reply.error());
  if (!reply->ok()) return fail(reply->error());
  return {};
}

}  // namespace brimcott_framesift_lib::drive::api
