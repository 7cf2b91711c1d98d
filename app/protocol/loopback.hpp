// The loopback "bfx-media" route: WebKitGTK's media player cannot read the
// "bfx" scheme, so the web views play clips over HTTP from 127.0.0.1 at
// "http://127.0.0.1:<port>/<token>/video/<project uuid>/<photo id>". The token
// is 32 random bytes in hex, new each run; only this computer's own pages,
// which the shell hands the address, know it.
//
// Threading: the server's connection threads call the site at once; start
// and stop run on the start-up and exit hooks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/lan/server.hpp"

namespace brimcott_framesift_lib::protocol {

// 32 bytes of getrandom in lower-case hex.
Result<std::string> new_media_token();

// How long a connection of the route may take to send its request head.
inline constexpr std::chrono::milliseconds kMediaHeadDeadline{2000};
// The route's server limits: a connection takes a slot only once its request
// carries the token, so other local processes cannot hold the slots.
bfx_core::lan::ServerLimits media_limits(const std::string& token);

// The clips of the "video" kind, for one token and port.
class MediaSite : public bfx_core::lan::Handler {
 public:
  MediaSite(App app, std::string token) : app_(std::move(app)), token_(std::move(token)) {}
  // The port the answers are for; a Host header naming another is refused.
  void set_port(std::uint16_t port) { port_.store(port); }
  bfx_core::lan::Response respond(const bfx_core::lan::Request& request) override;

 private:
  App app_;
  std::string token_;
  std::atomic<std::uint16_t> port_{0};
};

// The running route, provided by the videos module.
class MediaServer {
 public:
  // Listens on 127.0.0.1 at a free port with a new token.
  Status start(const App& app);
  void stop();
  // "http://127.0.0.1:<port>/<token>/", none while stopped.
  std::optional<std::string> base() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<bfx_core::lan::HttpServer> server_;
  std::string base_;
};

}  // namespace brimcott_framesift_lib::protocol
