/*
 * Holds the connected Google accounts, gets access tokens for them and runs the browser waits for
 * signing in and for picking a folder. Accounts are loaded from the store on first use and changed
 * as a copy that is saved, under accounts_mutex_. Access tokens live in memory under tokens_mutex_
 * and are renewed from an account's refresh token when api_for's callback asks. slot_ holds the
 * stop flag of the current browser wait, so a newer wait or cancel_sign_in can end it. The network
 * calls here run with none of these locks held.
 */
#include "app/drive/client.hpp"

#include <algorithm>
#include <thread>

#include "app/drive/tree.hpp"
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

namespace {

constexpr std::string_view kClientLog = "brimcott_framesift_lib::drive";
// Google's lifetimes are an hour; a larger one (any u64 may come) is capped
// so the expiry cannot run past the clock's range.
constexpr std::uint64_t kLongestCachedSeconds = 24 * 60 * 60;

}  // namespace

// An id or secret that is empty or only white space counts as missing, which gives no client at
// all instead of one that Google would refuse later.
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
  // The oauth calls receive the client and not the config, so the certificate file has to travel
  // inside it.
  if (config_.client) config_.client->ca_file = config_.ca_file;
}

// Call with accounts_mutex_ held, and use the returned reference only while holding it. The store
// is read on the first call; later calls answer from memory.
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

// Call with accounts_mutex_ held. Saving comes first, so after a failed save the memory still
// matches what was there before.
Status DriveClient::write(const Accounts& changed) {
  if (auto saved = store_->save(changed); !saved) return saved;
  accounts_ = changed;
  return {};
}

// Works on one copy, so the current email and the list belong to the same moment. Without a set-up
// client it returns the defaults and does not touch the account store.
DriveStatus DriveClient::status() {
  DriveStatus out;
  if (!available()) return out;
  const Accounts copy = accounts();
  out.available = true;
  if (const Account* current = copy.current()) out.email = current->email;
  for (const Account& account : copy.list) out.accounts.push_back(account.email);
  return out;
}

// Returns a copy because the lock ends with this call. Pointers from find() or current() point
// into that copy, so callers keep it in a local for as long as they use them.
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

// Keeps two refusals apart: Drive is not set up in this build, which connecting cannot cure, and
// no account is connected yet.
Status DriveClient::require_account() {
  if (!available()) return fail(not_set_up());
  if (!account()) return fail(not_connected());
  return {};
}

// An email that is not in the list is refused and the active account stays as it was.
Result<DriveStatus> DriveClient::use_account(const std::string& email) {
  {
    std::lock_guard lock(accounts_mutex_);
    Accounts copy = loaded();
    if (!copy.find(email)) return fail(not_connected());
    copy.active = email;
    if (auto written = write(copy); !written) return fail(written.error());
  }
  // Runs after the block has released accounts_mutex_, because status() takes that lock itself.
  return status();
}

// Reading, editing and saving happen under one lock, so two changes cannot overwrite each other.
// The edit must not call methods that take accounts_mutex_, such as accounts() or status().
Status DriveClient::change(const std::function<void(Accounts&)>& edit) {
  std::lock_guard lock(accounts_mutex_);
  Accounts copy = loaded();
  edit(copy);
  return write(copy);
}

// Drops an account whose access has ended. Unlike write(), it removes the account from memory even
// when saving fails, since its refresh token is of no more use in this run; the failure is only
// logged.
void DriveClient::forget(const std::string& email) {
  {
    std::lock_guard lock(accounts_mutex_);
    Accounts copy = loaded();
    copy.remove(email);
    if (auto saved = store_->save(copy); !saved) {
      bfx_core::log::warn(kClientLog, "could not forget a Google account in the keychain", {{"error", saved.error()}});
    }
    // The two locks are taken one after the other and not nested, so no lock order between them
    // has to be kept.
    accounts_ = std::move(copy);
  }
  std::lock_guard lock(tokens_mutex_);
  tokens_.erase(email);
}

// Without an email it signs out the current account, and with no account at all it just reports
// the status. Revoking comes first because it needs the refresh token that the removal discards. A
// failed revocation is logged and the account is still removed here, so signing out works offline.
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
    // Loaded again instead of reusing the first copy, because another thread may have changed the
    // accounts during the revocation request.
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

// The waiting thread shares ownership of the flag, so it can still read it after the slot is
// emptied. With no wait under way this does nothing.
void DriveClient::cancel_sign_in() {
  std::lock_guard lock(slot_mutex_);
  if (slot_) slot_->store(true);
  slot_.reset();
}

void DriveClient::cache_token(const std::string& email, const std::string& token, std::uint64_t expires_in) {
  const std::uint64_t lifetime = std::min(expires_in, kLongestCachedSeconds);
  const auto now = clock_();
  // Tokens expire here a minute early, so one is not handed out just before Google stops accepting
  // it: 3600 seconds are kept for 3540. A lifetime under 60 would make the unsigned subtraction
  // wrap around, so it expires at once and the next request renews it.
  const auto expiry = lifetime < 60 ? now : now + std::chrono::seconds(lifetime - 60);
  std::lock_guard lock(tokens_mutex_);
  tokens_[email] = CachedToken{token, expiry};
}

// Answers from the cache while the token is fresh, and otherwise trades the refresh token for a
// new one. With force the cache is skipped, for the case where a cached token is no longer
// accepted. Failures of kind InvalidInput mean that the grant is over and drop the account; other
// failures, such as a lost connection, leave it connected for a later try.
Result<std::string> DriveClient::access_token_for(const std::string& email, bool force) {
  if (!config_.client) return fail(not_set_up());
  if (!force) {
    std::lock_guard lock(tokens_mutex_);
    if (auto it = tokens_.find(email); it != tokens_.end() && clock_() < it->second.expiry) return it->second.token;
  }
  // Copied so that the token request below runs without the lock; listed points into this copy.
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
  // These two OAuth codes refuse the app's own credentials and not the user's grant. They are
  // caught before oauth::tokens reads the reply, so that the user gets a message about connecting
  // again and the account is dropped.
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
  // A valid token without the Drive permission cannot serve any call made here, so the account is
  // dropped as if its access had ended.
  if (!tokens->drive_granted) return ended(CoreError::invalid_input(oauth::no_drive_access()));
  cache_token(email, tokens->access_token, tokens->expires_in);
  return tokens->access_token;
}

// The callback keeps its own copy of the email but a bare pointer to this client, so the client
// must outlive the Api.
api::Api DriveClient::api_for(const std::string& email) {
  return api::Api(
      email, [this, email](bool force) { return access_token_for(email, force); }, config_.endpoints,
      config_.retry_base, config_.ca_file, sleeper_);
}

// Runs the whole browser sign-in and blocks until the answer, the deadline or a stop. Google
// returns a code to a listener on this machine, the code is exchanged for tokens, and the account
// is stored only after the Drive permission and a refresh token are confirmed.
Result<DriveStatus> DriveClient::sign_in(const Opener& open) {
  if (!config_.client) return fail(not_set_up());
  const oauth::Client client = *config_.client;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(slot_mutex_);
    // Ends an earlier wait before taking its place, so only the newest attempt goes on listening
    // for a browser answer.
    if (slot_) slot_->store(true);
    slot_ = flag;
  }
  auto listener = oauth::Listener::bind();
  if (!listener) return fail(listener.error());
  // The listener is bound first because the redirect address needs its port. The exchange below
  // must send the same redirect, as OAuth requires the two to match.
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
    // A newer attempt may have put its own flag here during the wait. Emptying the slot without
    // the comparison would leave that attempt impossible to cancel.
    if (slot_ == flag) slot_.reset();
  }
  if (!code) return fail(code.error());
  auto tokens = oauth::exchange(client, *code, pair->verifier, redirect);
  if (!tokens) return fail(tokens.error());
  // Google lets the user leave the Drive permission unticked. The grant is then useless, so it is
  // revoked, by the refresh token when there is one, and nothing is stored.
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
  // Removing before adding means that signing in again replaces the old refresh token instead of
  // listing the account twice. The account signed in last becomes the active one.
  auto changed = change([&](Accounts& accounts) {
    accounts.remove(email);
    accounts.list.push_back(added);
    accounts.active = email;
  });
  if (!changed) return fail(changed.error());
  // Cached after the account is saved, so no token is kept for an account that was not stored.
  cache_token(email, tokens->access_token, tokens->expires_in);
  bfx_core::log::info(kClientLog, "signed in to google drive");
  return status();
}

Json DriveClient::PickedFolder::to_json() const { return json_table().write(*this); }

// Lets the user choose a folder in the browser, checks that photos can be added to it, and
// connects the account used there if its stored grant cannot reach the folder. Accounts stay
// untouched until the folder has passed these checks.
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
  // Wrapped in a lambda so that its many early returns all lead to the block below, which frees
  // the slot before the outcome is looked at.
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
  // If several folders come back, the first one is used.
  const std::string folder_id = waited->redirect.picked.front();
  const std::string access = tokens.access_token;
  // Makes an Api on the token just received, because the account may not be stored yet and
  // access_token_for would not find it. It returns the same token even when a new one is asked
  // for. The first use has an empty email, since that call is what finds the address.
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

  // Tests whether the grant already stored can see the folder. If so, that account is left alone;
  // a failed test counts as no, and the new grant replaces the old one.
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
    // Needed only on this path: when the stored grant already works, a reply without a refresh
    // token is acceptable.
    if (!tokens.refresh_token) return fail(CoreError::other("Google gave no refresh token"));
    Account added{*email, *tokens.refresh_token};
    auto changed = change([&](Accounts& accounts) {
      // Read before remove(), which may change the active account. Picking a folder with a second
      // account leaves the first one active, unlike sign_in; the picked account becomes active
      // only if it was so already or none was.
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

Result<Drive::Target> DriveClient::folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id) {
  return DriveTree(*this).folder_for_upload(db, folder_id);
}

}  // namespace brimcott_framesift_lib::drive
