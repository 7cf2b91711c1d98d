// The guest download site: while an event runs with downloads over Wi-Fi,
// guests' phones open their session's page from the QR code on the local
// network and save the final photo and the single photos. Read-only: it
// reads the catalog and serves JPEG files from inside the event folder.
//
// No path is made from the request: the request only names a token and an
// item; the file is the catalog's path, resolved, inside the resolved event
// folder, a regular file with a JPEG name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/event.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/lan/http.hpp"
#include "core/lan/server.hpp"

namespace bfx_core::booth::sites {

inline constexpr std::uint16_t kGuestPort = 8787;
inline constexpr std::string_view kPageSecurityPolicy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// 32 characters, each 0-9 or a-f.
bool is_token(std::string_view text);

// The composite (shot 0) or photo n from 1 to 4.
struct Item {
  std::uint8_t shot = 0;
  bool composite() const { return shot == 0; }
  static std::optional<Item> parse(std::string_view name);
};

// A whole HTML document in the request's language, with the inline style sheet.
std::string page(i18n::Lang lang, std::string_view title, std::string_view body);

class Site : public bfx_core::lan::Handler {
 public:
  Site(std::string name, std::string date, std::filesystem::path folder, std::shared_ptr<db::Database> database,
       std::int64_t event_id);

  bfx_core::lan::Response respond(const bfx_core::lan::Request& request) override;

  std::optional<store::BoothSession> session(std::string_view token) const;
  std::optional<std::filesystem::path> path(const store::BoothSession& session, Item item) const;
  bfx_core::lan::Response file(const store::BoothSession& session, Item item, bool save) const;
  std::string session_body(const store::BoothSession& session) const;
  bfx_core::lan::Response not_found(i18n::Lang lang) const;

 private:
  const std::string name_;
  const std::string date_;
  const std::filesystem::path folder_;
  const std::shared_ptr<db::Database> database_;
  const std::int64_t event_id_;
};

class LanServer {
 public:
  // Port 8787, else any free port (tests pass their own list).
  static Result<LanServer> start(std::shared_ptr<db::Database> database, const BoothEvent& event,
                                 const std::vector<std::uint16_t>& ports = {kGuestPort, 0});
  std::uint16_t port() const { return server_.port(); }

 private:
  explicit LanServer(bfx_core::lan::HttpServer server) : server_(std::move(server)) {}
  bfx_core::lan::HttpServer server_;
};

}  // namespace bfx_core::booth::sites
