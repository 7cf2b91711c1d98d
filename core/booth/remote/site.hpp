// The remote-control site: the crew drives a running booth from a phone on
// the local network. The phone unlocks with the operator PIN; the site then
// answers the booth's state as a worded view (view.hpp) and passes on the
// few commands a phone may send. It reaches the booth only through
// `RemoteControl`.
//
// Outside input: the path's segments are compared exactly as received
// (never decoded); a picture is read only under a name that passed a strict
// rule, resolved and checked to lie inside the picture folder; wrong PINs
// count per client address, so a stranger with the link pauses only their
// own address, never the crew's; the PIN header and the cookie are never
// logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/booth/machine/state.hpp"
#include "core/error.hpp"
#include "core/lan/http.hpp"
#include "core/lan/server.hpp"

namespace bfx_core::booth::remote {

inline constexpr std::uint16_t kRemotePort = 8788;
inline constexpr std::string_view kCookieName = "movra_remote";
inline constexpr std::size_t kMaxPhones = 16;
// How long an unlock holds: the cookie's Max-Age, and the site's own limit.
inline constexpr std::chrono::seconds kUnlockLife{86'400};
inline constexpr std::uint32_t kWrongPinsBeforePause = 5;
inline constexpr std::chrono::seconds kPinPause{30};
// Each further pause of an address is twice the one before, up to a day: one
// address trying every four-digit PIN takes months.
inline constexpr std::chrono::seconds kLongestPinPause{86'400};
// Wrong PINs from all addresses together since the last right one, past which
// every wrong PIN pauses the address that sent it: many addresses sharing the
// work still take days for every four-digit PIN.
inline constexpr std::uint32_t kSiteWrongPinsBeforeStrict = 50;
// Addresses whose wrong PINs are remembered; past it, those not paused now
// are forgotten first.
inline constexpr std::size_t kMaxPinAddresses = 4096;
inline constexpr std::string_view kRemoteSecurityPolicy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The booth as the site sees it. Called from every connection thread.
class RemoteControl {
 public:
  virtual ~RemoteControl() = default;
  virtual machine::BoothState state() = 0;
  // An error when the booth refuses the command (no event running, …).
  virtual Status send(machine::Command command) = 0;
  // Whether the text is the operator PIN.
  virtual Result<bool> check_pin(std::string_view pin) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The phone's script, built in from site/remote.js.
std::string_view script();

// The command a phone posts under this name, or none for a name that is not
// one (the booth's other commands cannot be sent from a phone).
std::optional<machine::Command> command(std::string_view name, const bfx_core::lan::Request& request);

// A whole HTML document in the calling thread's language; `script` is the
// address of a script to load, when given.
std::string shell(std::string_view title, std::string_view body, std::optional<std::string_view> script);
// The remote page and the PIN page, as whole documents.
std::string page(const machine::BoothState& state, std::string_view token);
std::string pin_page(std::string_view token);

class Site : public bfx_core::lan::Handler {
 public:
  Site(std::string token, std::filesystem::path folder, std::shared_ptr<RemoteControl> control, Clock clock);

  bfx_core::lan::Response respond(const bfx_core::lan::Request& request) override;

  bfx_core::lan::Response unlock(const bfx_core::lan::Request& request);
  bfx_core::lan::Response state(const std::optional<std::string>& message);
  bfx_core::lan::Response picture(std::string_view name) const;

  const std::string& token() const { return token_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Every unlocked phone must unlock again (the PIN changed).
  void forget_phones();

 private:
  bool unlocked(const bfx_core::lan::Request& request) const;

  // One client address's wrong PINs.
  struct Attempts {
    std::uint32_t wrong = 0;   // since its last pause or right PIN
    std::uint32_t rounds = 0;  // pauses since its last right PIN
    std::optional<std::chrono::steady_clock::time_point> paused_until;
    std::chrono::seconds pause{0};  // the length of the last pause
  };
  Attempts& attempts_of(std::uint32_t client, std::chrono::steady_clock::time_point now);

  const std::filesystem::path folder_;
  const std::string token_;
  const std::shared_ptr<RemoteControl> control_;
  const Clock clock_;
  // An unlocked phone's cookie and when it unlocked: the cookie lives a day
  // on the phone, and the site does not take the phone's word for it.
  struct Phone {
    std::string cookie;
    std::chrono::steady_clock::time_point unlocked_at;
  };
  mutable std::mutex phones_mutex_;
  std::deque<Phone> phones_;  // guarded by phones_mutex_, oldest first
  // Always taken before phones_mutex_, never inside it.
  std::mutex attempts_mutex_;
  std::unordered_map<std::uint32_t, Attempts> attempts_;  // guarded by attempts_mutex_, by client address
  std::uint32_t site_wrong_ = 0;                          // guarded by attempts_mutex_
};

// The running site; dropping it stops the server and forgets every phone.
class RemoteServer {
 public:
  // Port 8788, else any free port (tests pass their own list and clock).
  static Result<RemoteServer> start(
      std::shared_ptr<RemoteControl> control, const std::filesystem::path& folder,
      const std::vector<std::uint16_t>& ports = {kRemotePort, 0},
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::uint16_t port() const { return server_.port(); }
  Site& site() const { return *site_; }

 private:
  RemoteServer(bfx_core::lan::HttpServer server, std::shared_ptr<Site> site)
      : server_(std::move(server)), site_(std::move(site)) {}
  bfx_core::lan::HttpServer server_;
  std::shared_ptr<Site> site_;
};

// A new address or cookie token: a random version-4 UUID without hyphens.
Result<std::string> new_token();

}  // namespace bfx_core::booth::remote
