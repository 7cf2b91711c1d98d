// The signed-in Google accounts: the record kept in the Secret Service, the
// status the front end is shown, and the store the client reads and writes
// them through.
//
// Threading: the records are plain values; `SecretStore` may be used from any
// thread (libsecret's synchronous calls run their own main context).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive {

struct Account {
  std::string email;
  std::string refresh_token;

  bool operator==(const Account&) const = default;
  static constexpr auto json_table();
};

constexpr auto Account::json_table() {
  using bfx_core::json::field;
  return bfx_core::json::table<Account>("Account", field("email", &Account::email),
                                        field("refreshToken", &Account::refresh_token));
}

struct Accounts {
  std::optional<std::string> active;
  std::vector<Account> list;

  bool operator==(const Accounts&) const = default;

  // The active account while it is listed, else the first one, else none.
  const Account* current() const;
  const Account* find(const std::string& email) const;
  // Removes every account of that e-mail; an active one passes to the first left.
  void remove(const std::string& email);

  // Compact, keys "active" then "list" ({"email", "refreshToken"} each).
  std::string to_text() const;
  // The stored text: one {"email","refreshToken"} object (an older form, made
  // the active account) or the full record; anything else reads as none.
  static Accounts from_text(const std::string& text);
  static constexpr auto json_table();
};

constexpr auto Accounts::json_table() {
  using bfx_core::json::field;
  return bfx_core::json::table<Accounts>("Accounts", field("active", &Accounts::active),
                                         field("list", &Accounts::list));
}

// What the front end is told about the sign-in.
struct DriveStatus {
  bool available = false;
  std::optional<std::string> email;
  std::vector<std::string> accounts;

  bfx_core::json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DriveStatus::json_table() {
  using S = DriveStatus;
  using bfx_core::json::field;
  return bfx_core::json::table<S>("DriveStatus", field("available", &S::available), field("email", &S::email),
                                  field("accounts", &S::accounts));
}

class AccountStore {
 public:
  virtual ~AccountStore() = default;
  // Never fails: anything unreadable gives no accounts.
  virtual Accounts load() = 0;
  // An empty list removes the stored item.
  virtual bfx_core::Status save(const Accounts& accounts) = 0;
};

// The one item of the desktop's Secret Service with the attributes
// service = "app.brimcott.framesift" and account = "google-drive"; there is
// no fallback to a file, so without a Secret Service nothing is kept.
std::unique_ptr<AccountStore> secret_store();

}  // namespace brimcott_framesift_lib::drive
