// The one Google Drive client of the program: the build's OAuth client, the
// signed-in accounts (read once from their store, then cached), access
// tokens per account and the waiting sign-in; every request to Drive goes
// through its `with_api_as` / `with_current`. The operations on Movra's
// folder tree are `DriveTree` (tree.hpp), the transfers `DriveTransfers`
// (transfers.hpp), both made over the client where they are needed. It
// implements `Drive` for the exports and is managed at start by the Drive
// module.
//
// Threading: any thread. The accounts, the tokens and the waiting sign-in
// sit behind three mutexes no thread holds together; store writes happen
// under the account lock; no request runs under any lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/drive/accounts.hpp"
#include "app/drive/api.hpp"
#include "app/drive/drive.hpp"
#include "app/drive/manifest.hpp"
#include "app/drive/names.hpp"
#include "app/drive/oauth.hpp"

namespace brimcott_framesift_lib::drive {

struct Config {
  std::optional<oauth::Client> client;  // none: Drive is not set up in this build
  api::Endpoints endpoints;
  std::chrono::milliseconds retry_base{1000};
  // The upload queue's first wait after Drive could not be reached.
  std::chrono::milliseconds queue_retry{10'000};
  // Files of one upload in transfer at once (the benchmark compares one).
  std::size_t upload_senders = 3;
  std::chrono::seconds sign_in_wait{300};
  std::string ca_file;
};

// The build's client from its id and secret, trimmed; none when either is empty.
std::optional<oauth::Client> client_from(std::string_view id, std::string_view secret);

class DriveClient final : public Drive {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Opens an address in the user's browser.
  using Opener = std::function<bfx_core::Status(const std::string& url)>;

  DriveClient(Config config, std::unique_ptr<AccountStore> store, Clock clock = {}, api::Sleeper sleeper = {});

  bool available() const { return config_.client.has_value(); }
  const Config& config() const { return config_; }
  DriveStatus status();
  Accounts accounts();
  std::optional<Account> account();
  bool has_account(const std::string& email);
  bfx_core::Status require_account() override;
  bfx_core::Result<DriveStatus> use_account(const std::string& email);
  bfx_core::Status change(const std::function<void(Accounts&)>& edit);
  void forget(const std::string& email);
  bfx_core::Result<DriveStatus> sign_out(const std::optional<std::string>& email);
  void cancel_sign_in();
  // Before an update restart. The Secret Service item is not bound to this
  // build, so the next one reads it as it is: the item stays, no file is
  // written, and the answer is false (nothing was handed over). It waits for
  // any account change under way, so the item the next build reads is whole.
  bfx_core::Result<bool> hand_over(const std::filesystem::path& data_dir);
  bfx_core::Result<std::string> access_token_for(const std::string& email, bool force);

  // The account sign-in through the browser.
  bfx_core::Result<DriveStatus> sign_in(const Opener& open);
  // A folder the operator picks with Google's own picker in the browser
  // (`login_hint` offers an account). The folder must be one the account can
  // add to; the sign-in is kept unless that account already reads it.
  struct PickedFolder {
    std::string account;
    std::string id;
    std::string name;
    std::string link;
    bfx_core::json::Json to_json() const;
    static constexpr auto json_table() {
      using P = PickedFolder;
      using bfx_core::json::field;
      return bfx_core::json::table<P>("PickedBoothFolder", field("account", &P::account), field("id", &P::id),
                                      field("name", &P::name), field("link", &P::link));
    }
  };
  bfx_core::Result<PickedFolder> pick_folder(const Opener& open, const std::optional<std::string>& login_hint);

  // Runs `op` on an `Api` of the account, forgetting the account when Google
  // says Movra was not allowed.
  template <class T>
  bfx_core::Result<T> with_api_as(const std::string& email,
                                  const std::function<bfx_core::Result<T>(const api::Api&)>& op);
  // The same for the current account.
  template <class T>
  bfx_core::Result<T> with_current(const std::function<bfx_core::Result<T>(const api::Api&)>& op);

  // The exports' `Drive`: the folder through `DriveTree`.
  bfx_core::Result<Target> folder_for_upload(bfx_core::db::Database& db, const std::string& folder_id) override;

  static bfx_core::CoreError not_set_up();
  static bfx_core::CoreError not_connected();

 private:
  // Loads on first use; the caller holds `accounts_mutex_`.
  Accounts& loaded();
  bfx_core::Status write(const Accounts& changed);
  void cache_token(const std::string& email, const std::string& token, std::uint64_t expires_in);
  api::Api api_for(const std::string& email);

  Config config_;
  std::unique_ptr<AccountStore> store_;
  Clock clock_;
  api::Sleeper sleeper_;

  std::mutex accounts_mutex_;
  std::optional<Accounts> accounts_;  // guarded by accounts_mutex_

  struct CachedToken {
    std::string token;
    std::chrono::steady_clock::time_point expiry;
  };
  std::mutex tokens_mutex_;
  std::map<std::string, CachedToken> tokens_;  // guarded by tokens_mutex_

  std::mutex slot_mutex_;
  oauth::CancelFlag slot_;  // guarded by slot_mutex_
};

template <class T>
bfx_core::Result<T> DriveClient::with_api_as(const std::string& email,
                                             const std::function<bfx_core::Result<T>(const api::Api&)>& op) {
  if (!available()) return bfx_core::fail(not_set_up());
  if (!has_account(email)) return bfx_core::fail(not_connected());
  auto result = op(api_for(email));
  if (!result && result.error().kind() == bfx_core::ErrorKind::InvalidInput &&
      oauth::is_no_drive_access(result.error().text())) {
    forget(email);
  }
  return result;
}

template <class T>
bfx_core::Result<T> DriveClient::with_current(const std::function<bfx_core::Result<T>(const api::Api&)>& op) {
  if (auto required = require_account(); !required) return bfx_core::fail(required.error());
  auto current = account();
  if (!current) return bfx_core::fail(not_connected());
  return with_api_as<T>(current->email, op);
}

}  // namespace brimcott_framesift_lib::drive
