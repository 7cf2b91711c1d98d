#include "app/drive/client.hpp"

#include <algorithm>
#include <thread>

#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;
namespace settings = bfx_core::catalog::settings;

namespace {

constexpr std::string_view kClientLog = "brimcott_framesift_lib::drive";
constexpr int kTreeDepth = 8;
// Google's lifetimes are an hour; a larger one (any u64 may come) is capped
// so the expiry cannot run past the clock's range.
constexpr std::uint64_t kLongestCachedSeconds = 24 * 60 * 60;

std::string root_key(const std::string& email) { return "drive_root_folder:" + email; }

}  // namespace

std::optional<oauth::Client> client_from(std::string_view id, std::string_view secret) {
  const auto trimmed_id = bfx_core::util::trim_white_space(id);
  const auto trimmed_secret = bfx_core::util::trim_white_space(secret);
  if (trimmed_id.empty() || trimmed_secret.empty()) return std::nullopt;
  return oauth::Client{std::string(trimmed_id), std::string(trimmed_secret), oauth::Endpoints{}, {}};
}

CoreError DriveClient::not_set_up() {
  return CoreError::invalid_input(
      tr("Google Drive is not set up in this build of Movra.", "Google Drive belum disiapkan di build Movra ini."));
}

CoreError DriveClient::not_connected() {
  return CoreError::invalid_input(tr("Connect Google Drive first (Settings › Google Drive, or the export dialog).",
                                     "Hubungkan Google Drive dulu (Pengaturan › Google Drive, atau dialog ekspor)."));
}

DriveClient::DriveClient(Config config, std::unique_ptr<AccountStore> store, Clock clock, api::Sleeper sleeper)
    : config_(std::move(config)), store_(std::move(store)), clock_(std::move(clock)), sleeper_(std::move(sleeper)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (config_.client) config_.client->ca_file = config_.ca_file;
}

Accounts& DriveClient::loaded() {
  if (!accounts_) accounts_ = store_->load();
  return *accounts_;
}

bfx_core::Result<bool> DriveClient::hand_over(const std::filesystem::path& data_dir) {
  (void)data_dir;  // the place of a hand-over file, which this store never needs
  std::lock_guard lock(accounts_mutex_);
  (void)loaded();  // loaded under the lock, so a change still being stored has ended
  return false;
}

Status DriveClient::write(const Accounts& changed) {
  if (auto saved = store_->save(changed); !saved) return saved;
  accounts_ = changed;
  return {};
}

DriveStatus DriveClient::status() {
  DriveStatus out;
  if (!available()) return out;
  const Accounts copy = accounts();
  out.available = true;
  if (const Account* current = copy.current()) out.email = current->email;
  for (const Account& account : copy.list) out.accounts.push_back(account.email);
  return out;
}

Accounts DriveClient::accounts() {
  std::lock_guard lock(accounts_mutex_);
  return loaded();
}

std::optional<Account> DriveClient::account() {
  const Accounts copy = accounts();
  if (const Account* current = copy.current()) return *current;
  return std::nullopt;
}

bool DriveClient::has_account(const std::string& email) {
  if (!available()) return false;
  return accounts().find(email) != nullptr;
}

Status DriveClient::require_account() {
  if (!available()) return fail(not_set_up());
  if (!account()) return fail(not_connected());
  return {};
}

Result<DriveStatus> DriveClient::use_account(const std::string& email) {
  {
    std::lock_guard lock(accounts_mutex_);
    Accounts copy = loaded();
    if (!copy.find(email)) return fail(not_connected());
    copy.active = email;
    if (auto written = write(copy); !written) return fail(written.error());
  }
  return status();
}

Status DriveClient::change(const std::function<void(Accounts&)>& edit) {
  std::lock_guard lock(accounts_mutex_);
  Accounts copy = loaded();
  edit(copy);
  return write(copy);
}

void DriveClient::forget(const std::string& email) {
  {
    std::lock_guard lock(accounts_mutex_);
    Accounts copy = loaded();
    copy.remove(email);
    if (auto saved = store_->save(copy); !saved) {
      bfx_core::log::warn(kClientLog, "could not forget a Google account in the keychain", {{"error", saved.error()}});
    }
    accounts_ = std::move(copy);
  }
  std::lock_guard lock(tokens_mutex_);
  tokens_.erase(email);
}

Result<DriveStatus> DriveClient::sign_out(const std::optional<std::string>& email) {
  const Accounts copy = accounts();
  std::optional<std::string> target = email;
  if (!target) {
    if (const Account* current = copy.current()) target = current->email;
  }
  if (!target) return status();
  if (const Account* listed = copy.find(*target); listed && config_.client) {
    if (auto revoked = oauth::revoke(*config_.client, listed->refresh_token); !revoked) {
      bfx_core::log::warn(kClientLog, "could not revoke the Google token", {{"error", revoked.error()}});
    }
  }
  {
    std::lock_guard lock(accounts_mutex_);
    Accounts changed = loaded();
    changed.remove(*target);
    if (auto written = write(changed); !written) return fail(written.error());
  }
  {
    std::lock_guard lock(tokens_mutex_);
    tokens_.erase(*target);
  }
  return status();
}

void DriveClient::cancel_sign_in() {
  std::lock_guard lock(slot_mutex_);
  if (slot_) slot_->store(true);
  slot_.reset();
}

void DriveClient::cache_token(const std::string& email, const std::string& token, std::uint64_t expires_in) {
  const std::uint64_t lifetime = std::min(expires_in, kLongestCachedSeconds);
  const auto now = clock_();
  const auto expiry = lifetime < 60 ? now : now + std::chrono::seconds(lifetime - 60);
  std::lock_guard lock(tokens_mutex_);
  tokens_[email] = CachedToken{token, expiry};
}

Result<std::string> DriveClient::access_token_for(const std::string& email, bool force) {
  if (!config_.client) return fail(not_set_up());
  if (!force) {
    std::lock_guard lock(tokens_mutex_);
    if (auto it = tokens_.find(email); it != tokens_.end() && clock_() < it->second.expiry) return it->second.token;
  }
  const Accounts copy = accounts();
  const Account* listed = copy.find(email);
  if (!listed) return fail(not_connected());
  const oauth::Client& client = *config_.client;
  auto ended = [&](CoreError error) -> Result<std::string> {
    forget(email);
    return fail(std::move(error));
  };
  auto reply = oauth::post_form(client.endpoints.token,
                                {{"grant_type", "refresh_token"},
                                 {"refresh_token", listed->refresh_token},
                                 {"client_id", client.id},
                                 {"client_secret", client.secret}},
                                client.ca_file);
  if (!reply) {
    if (reply.error().kind() == bfx_core::ErrorKind::InvalidInput) return ended(reply.error());
    return fail(reply.error());
  }
  if (reply->body.is_object()) {
    auto error = reply->body.find("error");
    if (error != reply->body.end() && error->is_string() &&
        (*error == "invalid_client" || *error == "unauthorized_client")) {
      return ended(
          CoreError::invalid_input(tr("Movra's access to Google Drive has ended. Connect Google Drive again.",
                                      "Akses Movra ke Google Drive sudah berakhir. Hubungkan Google Drive lagi.")));
    }
  }
  auto tokens = oauth::tokens(reply->status, reply->body);
  if (!tokens) {
    if (tokens.error().kind() == bfx_core::ErrorKind::InvalidInput) return ended(tokens.error());
    return fail(tokens.error());
  }
  if (!tokens->drive_granted) return ended(CoreError::invalid_input(oauth::no_drive_access()));
  cache_token(email, tokens->access_token, tokens->expires_in);
  return tokens->access_token;
}

api::Api DriveClient::api_for(const std::string& email) {
  return api::Api(
      email, [this, email](bool force) { return access_token_for(email, force); }, config_.endpoints,
      config_.retry_base, config_.ca_file, sleeper_);
}

Result<DriveStatus> DriveClient::sign_in(const Opener& open) {
  if (!config_.client) return fail(not_set_up());
  const oauth::Client client = *config_.client;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(slot_mutex_);
    if (slot_) slot_->store(true);
    slot_ = flag;
  }
  auto listener = oauth::Listener::bind();
  if (!listener) return fail(listener.error());
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port());
  auto pair = oauth::pkce();
  if (!pair) return fail(pair.error());
  auto state = oauth::random_state();
  if (!state) return fail(state.error());
  const std::string address = oauth::auth_url(client, redirect, pair->challenge, *state);
  if (address.empty()) return fail(CoreError::other("the Google sign-in address is not valid"));
  if (auto opened = open(address); !opened) return fail(CoreError::other(opened.error().text()));
  const auto deadline = std::chrono::steady_clock::now() + config_.sign_in_wait;
  auto code = oauth::receive_code(*listener, *state, flag, deadline);
  {
    std::lock_guard lock(slot_mutex_);
    if (slot_ == flag) slot_.reset();
  }
  if (!code) return fail(code.error());
  auto tokens = oauth::exchange(client, *code, pair->verifier, redirect);
  if (!tokens) return fail(tokens.error());
  if (!tokens->drive_granted) {
    const std::string& token = tokens->refresh_token ? *tokens->refresh_token : tokens->access_token;
    if (auto revoked = oauth::revoke(client, token); !revoked) {
      bfx_core::log::warn(kClientLog, "could not revoke the Google token", {{"error", revoked.error()}});
    }
    return fail(CoreError::invalid_input(oauth::no_drive_access()));
  }
  if (!tokens->refresh_token) return fail(CoreError::other("Google gave no refresh token"));
  const std::string email = tokens->email ? *tokens->email : tr("Google account", "Akun Google");
  Account added{email, *tokens->refresh_token};
  auto changed = change([&](Accounts& accounts) {
    accounts.remove(email);
    accounts.list.push_back(added);
    accounts.active = email;
  });
  if (!changed) return fail(changed.error());
  cache_token(email, tokens->access_token, tokens->expires_in);
  bfx_core::log::info(kClientLog, "signed in to google drive");
  return status();
}

Json DriveClient::PickedFolder::to_json() const { return json_table().write(*this); }

Result<DriveClient::PickedFolder> DriveClient::pick_folder(const Opener& open,
                                                           const std::optional<std::string>& login_hint) {
  if (!config_.client) return fail(not_set_up());
  const oauth::Client client = *config_.client;
  // One browser wait at a time: a pick or sign-in still waiting ends.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(slot_mutex_);
    if (slot_) slot_->store(true);
    slot_ = flag;
  }
  struct Answered {
    oauth::Redirect redirect;
    oauth::Tokens tokens;
  };
  auto waited = [&]() -> Result<Answered> {
    auto listener = oauth::Listener::bind();
    if (!listener) return fail(listener.error());
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port());
    auto pair = oauth::pkce();
    if (!pair) return fail(pair.error());
    auto state = oauth::random_state();
    if (!state) return fail(state.error());
    const std::string address = oauth::picker_url(client, redirect, pair->challenge, *state, login_hint);
    if (address.empty()) return fail(CoreError::other("the Google sign-in address is not valid"));
    if (auto opened = open(address); !opened) return fail(CoreError::other(opened.error().text()));
    const auto deadline = std::chrono::steady_clock::now() + config_.sign_in_wait;
    const oauth::PageTexts texts{
        tr("Folder chosen", "Folder dipilih"),
        tr("Movra will put the photobooth sessions there. You can close this tab and go back to Movra.",
           "Movra akan menaruh sesi photobooth di sana. Tab ini boleh ditutup; kembali ke Movra.")};
    auto received = oauth::receive(*listener, *state, flag, deadline, texts);
    if (!received) return fail(received.error());
    auto tokens = oauth::exchange(client, received->code, pair->verifier, redirect);
    if (!tokens) return fail(tokens.error());
    return Answered{std::move(*received), std::move(*tokens)};
  }();
  {
    std::lock_guard lock(slot_mutex_);
    if (slot_ == flag) slot_.reset();
  }
  if (!waited) return fail(waited.error());
  const oauth::Tokens& tokens = waited->tokens;
  if (waited->redirect.picked.empty()) {
    return fail(CoreError::invalid_input(tr("No folder was chosen.", "Tidak ada folder yang dipilih.")));
  }
  const std::string folder_id = waited->redirect.picked.front();
  const std::string access = tokens.access_token;
  const auto fresh = [&](const std::string& email) {
    return api::Api(
        email, [access](bool) -> Result<std::string> { return access; }, config_.endpoints, config_.retry_base,
        config_.ca_file, sleeper_);
  };
  auto email = fresh("").email_address();
  if (!email) return fail(email.error());
  auto folder = fresh(*email).writable_folder(folder_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(picked_unreachable());
  if (!(*folder)->can_add) return fail(read_only((*folder)->item.name));

  bool kept = false;
  if (has_account(*email)) {
    auto readable = with_api_as<bool>(*email, [&](const api::Api& api) -> Result<bool> {
      auto seen = api.writable_folder(folder_id);
      if (!seen) return fail(seen.error());
      return seen->has_value();
    });
    kept = readable && *readable;
  }
  if (!kept) {
    if (!tokens.refresh_token) return fail(CoreError::other("Google gave no refresh token"));
    Account added{*email, *tokens.refresh_token};
    auto changed = change([&](Accounts& accounts) {
      const bool was_active = accounts.active == *email;
      accounts.remove(*email);
      accounts.list.push_back(added);
      if (was_active || !accounts.active) accounts.active = *email;
    });
    if (!changed) return fail(changed.error());
    cache_token(*email, access, tokens.expires_in);
  }
  bfx_core::log::info(kClientLog, "google drive folder picked");
  return PickedFolder{*email, folder_id, (*folder)->item.name, (*folder)->item.link};
}

// --- The tree -------------------------------------------------------------

Result<std::optional<std::string>> DriveClient::find_root(bfx_core::db::Database& db, const api::Api& api) {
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
  if (auto set = settings::set<std::string>(db, key, id); !set) return fail(set.error());
  return std::optional<std::string>(id);
}

Result<std::string> DriveClient::root_folder(bfx_core::db::Database& db, const api::Api& api) {
  auto found = find_root(db, api);
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto made = api.create_folder("Movra", std::nullopt);
  if (!made) return fail(made.error());
  if (auto set = settings::set<std::string>(db, root_key(api.email()), made->id); !set) return fail(set.error());
  return made->id;
}

Result<DriveClient::Own> DriveClient::own_folder(bfx_core::db::Database& db, const api::Api& api,
                                                 const std::string& id) {
  if (!is_tree_id(id)) return fail(not_a_folder());
  auto root = settings::get<std::string>(db, root_key(api.email()));
  if (!root) return fail(root.error());
  if (!*root) return fail(not_a_folder());
  auto got = api.get(id);
  if (!got) return fail(got.error());
  if (!*got) return fail(not_a_folder());
  const auto& parents = (*got)->parents;
  if (!(*got)->item.folder || id == **root || std::find(parents.begin(), parents.end(), **root) == parents.end()) {
    return fail(not_a_folder());
  }
  return Own{std::move((*got)->item), **root};
}

Result<std::vector<DriveFolder>> DriveClient::own_tree_folder(bfx_core::db::Database& db, const api::Api& api,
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
    if (std::find(parents.begin(), parents.end(), **root) != parents.end()) {
      std::reverse(path.begin(), path.end());
      return path;
    }
    next = parents.front();
  }
  return fail(not_a_folder());
}

Result<DriveClient::Entry> DriveClient::own_tree_entry(bfx_core::db::Database& db, const api::Api& api,
                                                       const std::string& id) {
  if (!is_tree_id(id)) return fail(not_a_file());
  auto root = find_root(db, api);
  if (!root) return fail(root.error());
  if (!*root || id == **root) return fail(not_a_file());
  auto got = api.get(id);
  if (!got) return fail(got.error());
  if (!*got || (*got)->parents.empty()) return fail(not_a_file());
  Entry out{std::move((*got)->item), (*got)->parents.front()};
  if (out.parent == **root) return out;
  if (!own_tree_folder(db, api, out.parent)) return fail(not_a_file());
  return out;
}

Result<std::vector<DriveFolder>> DriveClient::list_folders(bfx_core::db::Database& db, const api::Api& api) {
  auto root = find_root(db, api);
  if (!root) return fail(root.error());
  std::vector<DriveFolder> out;
  if (!*root) return out;
  auto children = api.children(**root, true, std::nullopt);
  if (!children) return fail(children.error());
  for (const auto& item : *children) out.push_back(DriveFolder::from(item));
  return out;
}

// --- Operations -------------------------------------------------------------

Result<std::vector<DriveFolder>> DriveClient::folders(bfx_core::db::Database& db,
                                                      const std::optional<std::string>& email) {
  using Out = std::vector<DriveFolder>;
  std::function<Result<Out>(const api::Api&)> op = [&](const api::Api& api) { return list_folders(db, api); };
  if (email) return with_api_as<Out>(*email, op);
  return with_current<Out>(op);
}

Result<DriveListing> DriveClient::folder_contents(bfx_core::db::Database& db, const std::string& id) {
  return with_current<DriveListing>([&](const api::Api& api) -> Result<DriveListing> {
    auto path = own_tree_folder(db, api, id);
    if (!path) return fail(path.error());
    auto children = api.children(id, false, std::nullopt);
    if (!children) return fail(children.error());
    DriveListing out{std::move(*path), {}};
    for (const auto& item : *children) out.entries.push_back(DriveEntry::from(item));
    std::stable_sort(out.entries.begin(), out.entries.end(), [](const DriveEntry& a, const DriveEntry& b) {
      const bool a_folder = a.kind == EntryKind::Folder;
      const bool b_folder = b.kind == EntryKind::Folder;
      if (a_folder != b_folder) return a_folder;
      return by_name(a.name, b.name) < 0;
    });
    return out;
  });
}

Result<DriveFolder> DriveClient::create_folder(bfx_core::db::Database& db, const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return with_current<DriveFolder>([&](const api::Api& api) -> Result<DriveFolder> {
    auto root = root_folder(db, api);
    if (!root) return fail(root.error());
    auto same = api.children(*root, true, *clean);
    if (!same) return fail(same.error());
    if (!same->empty()) return fail(name_taken(*clean));
    auto made = api.create_folder(*clean, *root);
    if (!made) return fail(made.error());
    auto got = api.get(made->id);
    if (!got) return fail(got.error());
    if (*got) return DriveFolder::from((*got)->item);
    return DriveFolder{made->id, *clean, made->link, std::nullopt, std::nullopt, false};
  });
}

Result<DriveEntry> DriveClient::create_folder_in(bfx_core::db::Database& db, const std::string& parent,
                                                 const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return with_current<DriveEntry>([&](const api::Api& api) -> Result<DriveEntry> {
    if (auto path = own_tree_folder(db, api, parent); !path) return fail(path.error());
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

Status DriveClient::rename_folder(bfx_core::db::Database& db, const std::string& id, const std::string& name) {
  auto clean = folder_name(name);
  if (!clean) return fail(clean.error());
  return with_current<void>([&](const api::Api& api) -> Status {
    auto own = own_folder(db, api, id);
    if (!own) return fail(own.error());
    if (own->item.name == *clean) return {};
    auto same = api.children(own->root, true, *clean);
    if (!same) return fail(same.error());
    for (const auto& item : *same) {
      if (item.id != id) return fail(name_taken(*clean));
    }
    return api.rename(id, *clean);
  });
}

Status DriveClient::rename_entry(bfx_core::db::Database& db, const std::string& id, const std::string& name) {
  return with_current<void>([&](const api::Api& api) -> Status {
    auto entry = own_tree_entry(db, api, id);
    if (!entry) return fail(entry.error());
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

Status DriveClient::trash_entry(bfx_core::db::Database& db, const std::string& id) {
  return with_current<void>([&](const api::Api& api) -> Status {
    if (auto entry = own_tree_entry(db, api, id); !entry) return fail(entry.error());
    return api.trash(id);
  });
}

Status DriveClient::trash_folder(bfx_core::db::Database& db, const std::string& id) {
  return with_current<void>([&](const api::Api& api) -> Status {
    if (auto own = own_folder(db, api, id); !own) return fail(own.error());
    return api.trash(id);
  });
}

Status DriveClient::move_entry(bfx_core::db::Database& db, const std::string& id, const std::string& target) {
  return with_current<void>([&](const api::Api& api) -> Status {
    auto entry = own_tree_entry(db, api, id);
    if (!entry) return fail(entry.error());
    auto path = own_tree_folder(db, api, target);
    if (!path) return fail(path.error());
    if (entry->parent == target) return {};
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

Status DriveClient::set_folder_shared(bfx_core::db::Database& db, const std::string& id, bool shared) {
  return with_current<void>([&](const api::Api& api) -> Status {
    if (auto own = own_folder(db, api, id); !own) return fail(own.error());
    if (shared) return api.share_with_anyone(id);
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
      if (!removed) return fail(removed.error());
      if (!removed->ok() && removed->status != 404) return fail(removed->error());
    }
    return {};
  });
}

Result<DriveStorage> DriveClient::storage() {
  return with_current<DriveStorage>([&](const api::Api& api) -> Result<DriveStorage> {
    auto reply = api.patiently("GET", api.endpoints().base + "/about?fields=storageQuota");
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(reply->error());
    auto parsed = bfx_core::json::parse(reply->body);
    DriveStorage out;
    if (!parsed || !parsed->is_object()) return out;
    auto quota = parsed->find("storageQuota");
    if (quota == parsed->end() || !quota->is_object()) return out;
    auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
      auto it = quota->find(key);
      if (it == quota->end() || !it->is_string()) return std::nullopt;
      return api::decimal_u64(it->get<std::string>());
    };
    out.used = number("usage").value_or(0);
    out.limit = number("limit");
    out.in_drive = number("usageInDrive").value_or(0);
    out.in_trash = number("usageInDriveTrash").value_or(0);
    return out;
  });
}

Result<Drive::Target> DriveClient::folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id) {
  return with_current<Target>([&](const api::Api& api) -> Result<Target> {
    auto own = own_folder(db, api, folder_id);
    if (!own) return fail(own.error());
    return Target{api::Folder{own->item.id, own->item.link}, own->item.name};
  });
}

}  // namespace brimcott_framesift_lib::drive
