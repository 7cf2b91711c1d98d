#include "app/drive/accounts.hpp"

#include <libsecret/secret.h>

#include "core/i18n.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

const Account* Accounts::find(const std::string& email) const {
  for (const Account& account : list) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

const Account* Accounts::current() const {
  if (active) {
    if (const Account* found = find(*active)) return found;
  }
  return list.empty() ? nullptr : &list.front();
}

void Accounts::remove(const std::string& email) {
  std::erase_if(list, [&](const Account& a) { return a.email == email; });
  if (active && *active == email) {
    active = list.empty() ? std::nullopt : std::optional<std::string>(list.front().email);
  }
}

std::string Accounts::to_text() const { return bfx_core::json::dump(json_table().write(*this)); }

namespace {

std::optional<Account> account_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto email = value.find("email");
  auto token = value.find("refreshToken");
  if (email == value.end() || token == value.end() || !email->is_string() || !token->is_string()) {
    return std::nullopt;
  }
  return Account{email->get<std::string>(), token->get<std::string>()};
}

}  // namespace

Accounts Accounts::from_text(const std::string& text) {
  auto parsed = bfx_core::json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  if (auto single = account_of(*parsed)) return Accounts{single->email, {*single}};
  auto list = parsed->find("list");
  if (list == parsed->end() || !list->is_array()) return {};
  Accounts out;
  if (auto active = parsed->find("active"); active != parsed->end() && !active->is_null()) {
    if (!active->is_string()) return {};
    out.active = active->get<std::string>();
  }
  for (const Json& element : *list) {
    auto account = account_of(element);
    if (!account) return {};
    out.list.push_back(std::move(*account));
  }
  return out;
}

Json DriveStatus::to_json() const { return json_table().write(*this); }

namespace {

// "Don't match name": the item is found by its two attributes alone, so
// `secret-tool lookup service … account …` finds it too.
const SecretSchema* schema() {
  // Made once and kept for the process.
  static const SecretSchema* value =
      secret_schema_new("app.brimcott.framesift.GoogleDrive", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return value;
}

constexpr const char* kService = "app.brimcott.framesift";
constexpr const char* kAccount = "google-drive";

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretStore final : public AccountStore {
 public:
  Accounts load() override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    if (error) g_error_free(error);
    if (!secret) return {};
    std::string text(secret);
    secret_password_free(secret);
    return Accounts::from_text(text);
  }

  Status save(const Accounts& accounts) override {
    GError* error = nullptr;
    if (accounts.list.empty()) {
      // A missing item counts as cleared: the call then answers false without an error.
      (void)secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
      if (error) return fail(CoreError::other(take_message(error)));
      return {};
    }
    const std::string text = accounts.to_text();
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Movra: Google Drive", text.c_str(), nullptr,
                                   &error, "service", kService, "account", kAccount, nullptr);
    if (!stored || error) {
      const std::string message = take_message(error);
      return fail(CoreError::other(tr("Could not keep the sign-in in the keychain: " + message,
                                      "Tidak dapat menyimpan data masuk di keychain: " + message)));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<AccountStore> secret_store() { return std::make_unique<SecretStore>(); }

}  // namespace brimcott_framesift_lib::drive
