// Google's OAuth 2.0 for installed applications: PKCE (S256), the
// authorization address, the loopback listener's wait for the redirect, the
// token endpoint's form and reply, revocation.
//
// Nothing here keeps state; the caller owns the listener, the cancel flag
// and the deadline. Nothing here logs a token, a code, a verifier, a state
// or an authorization address.
//
// Threading: the waits and requests block their thread (a blocking task);
// only the cancel flag is shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive::oauth {

struct Endpoints {
  std::string auth = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string revoke = "https://oauth2.googleapis.com/revoke";
};

inline constexpr std::string_view kDriveScope = "https://www.googleapis.com/auth/drive.file";

struct Client {
  std::string id;
  std::string secret;
  Endpoints endpoints;
  // Tests' own certificate authority; empty: the system's.
  std::string ca_file;
};

struct Pkce {
  std::string verifier;   // two version-4 UUIDs as 64 lower-case hex digits
  std::string challenge;  // SHA-256 of the verifier, Base64url without fill
};

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> email;
  std::uint64_t expires_in = 3600;
  bool drive_granted = true;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using Deadline = std::chrono::steady_clock::time_point;
using Pairs = std::vector<std::pair<std::string, std::string>>;

bfx_core::Result<Pkce> pkce();
std::string challenge_of(std::string_view verifier);
// A version-4 UUID as 32 lower-case hex digits.
bfx_core::Result<std::string> random_state();

// The address of the account sign-in; empty when `auth` is not an address.
std::string auth_url(const Client& client, const std::string& redirect, const std::string& challenge,
                     const std::string& state);

// The address of the folder-picking sign-in (Google's consent page lets the
// user pick a Drive folder); `login_hint` names the account to offer.
std::string picker_url(const Client& client, const std::string& redirect, const std::string& challenge,
                       const std::string& state, const std::optional<std::string>& login_hint);

// A loopback listener on 127.0.0.1 with a port the system chose; closed when dropped.
class Listener {
 public:
  static bfx_core::Result<Listener> bind();
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
  Listener& operator=(Listener&&) = delete;
  ~Listener();
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct PageTexts {
  std::string title;
  std::string message;
};

struct Redirect {
  std::string code;
  std::vector<std::string> picked;
};

bfx_core::Result<Redirect> receive(const Listener& listener, const std::string& state, const CancelFlag& cancel,
                                   Deadline deadline, const PageTexts& page);
bfx_core::Result<std::string> receive_code(const Listener& listener, const std::string& state, const CancelFlag& cancel,
                                           Deadline deadline);

// The page the browser is shown, byte for byte.
std::string page(const std::string& title, const std::string& message);
// The decoded value of the first query pair with the key.
std::optional<std::string> parse_redirect(std::string_view query, std::string_view key);
// The ids of "picked_file_ids" that pass the id rule, in their order.
std::vector<std::string> picked_ids(std::string_view query);

struct FormReply {
  std::uint16_t status = 0;
  bfx_core::json::Json body;
};

bfx_core::Result<FormReply> post_form(const std::string& endpoint, const Pairs& pairs, const std::string& ca_file);
bfx_core::Result<Tokens> tokens(std::uint16_t status, const bfx_core::json::Json& body);
bfx_core::Result<Tokens> exchange(const Client& client, const std::string& code, const std::string& verifier,
                                  const std::string& redirect);
bfx_core::Status revoke(const Client& client, const std::string& token);

bfx_core::CoreError network(const std::string& description);
std::string no_drive_access();
// The not-allowed text in either language: a language switch while a call
// ran must not hide it.
bool is_no_drive_access(const std::string& text);

}  // namespace brimcott_framesift_lib::drive::oauth
