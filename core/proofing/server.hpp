// The client gallery site on the local network: the pages, the client
// script, each shared gallery's state and the clients' actions, the photos as
// watermarked web copies and the clips as viewing copies.
//
// A gallery is reached only by its token and only while it is in the shared
// set; everything else gets one not-found page. Paths arrive raw (nothing is
// decoded), segments are compared exactly, and only integers and a digest of
// the watermark ever become part of a file name, under the web-copy folder.
// Requests run on the server's connection threads, several at once; the site
// keeps no state between requests but the shared set and what it read from
// the catalog for the pages and pictures, kept only while the catalog's
// generation stays (a commit of this process drops it, so the next request
// reads again; another process's commit within `db::kOutsideLook`), and the
// bytes of small web copies, kept while their files stay the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/error.hpp"
#include "core/export/watermark.hpp"
#include "core/json.hpp"
#include "core/lan/http.hpp"
#include "core/lan/server.hpp"
#include "core/proofing/proofing.hpp"
#include "core/proofing/sales.hpp"
#include "core/proofing/viewing/viewing_copies.hpp"

namespace bfx_core::proofing::server {

// Called with a gallery's id after a client changed something in it.
using ChangeCallback = std::function<void(std::int64_t gallery)>;

// The policy of every page: the script and pictures come from the site only.
inline constexpr std::string_view kPolicy =
    "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The phone script and the style sheet, built into the library.
std::string_view script();
std::string_view style();

// "0042.jpg" -> 42: 1 to 18 ASCII digits before ".jpg"; none otherwise.
std::optional<std::int64_t> photo_of(std::string_view segment);

// The watermark of a gallery's photos and clips.
exports::watermark::WatermarkOptions gallery_watermark(std::string_view text);

// The first 12 hexadecimal digits of the BLAKE3 digest of the watermark text.
std::string watermark_key(std::string_view text);

// What the site needs from the program around it.
struct SiteParts {
  std::shared_ptr<db::Database> db;
  std::filesystem::path projects;    // the per-project caches
  std::filesystem::path web_copies;  // <cache>/proofing
  ChangeCallback changed;
  std::shared_ptr<viewing::ViewingCopies> clips;  // none: clips answer the not-found page
  std::shared_ptr<const develop::lut::Library> luts;
};

class Site : public lan::Handler {
 public:
  explicit Site(SiteParts parts);
  ~Site() override;

  lan::Response respond(const lan::Request& request) override;

  // The shared set. Writers are serialised by the caller (the sharing state).
  void open(std::int64_t gallery);
  // Removes the gallery; true when the set is empty afterwards.
  bool close(std::int64_t gallery);
  std::vector<std::int64_t> shared() const;
  bool is_open(std::int64_t gallery) const;

  // The shared gallery of a well-formed token.
  std::optional<Shared> gallery(std::string_view token) const;
  // What the gallery sells; the empty settings (with a warning) when unreadable.
  sales::GallerySales sales(std::int64_t gallery) const;
  Result<std::optional<std::string>> project_uuid(std::int64_t photo) const;

  static lan::Response page(std::uint16_t status, std::string_view title, std::string_view body);
  static lan::Response not_found();
  static lan::Response start_page();
  lan::Response gallery_page(const Shared& gallery, std::string_view token) const;

  lan::Response state(const Shared& gallery, const lan::Request& request) const;
  lan::Response love(const Shared& gallery, std::int64_t photo, const lan::Request& request) const;
  lan::Response print(const Shared& gallery, std::int64_t photo, const lan::Request& request) const;
  lan::Response done(const Shared& gallery, const lan::Request& request) const;
  // The client's order object, or null when it cannot be read.
  json::Json order_value(const Shared& gallery, const sales::GallerySales& sold, std::string_view viewer) const;

  lan::Response photo(const Shared& gallery, std::int64_t photo, std::uint32_t edge) const;
  lan::Response clip(const Shared& gallery, std::int64_t photo, const lan::Request& request) const;

  // Where a photo's web copy of one size is kept.
  std::filesystem::path copy_path(const Shared& gallery, std::int64_t photo, std::int64_t thumb_rev,
                                  std::uint32_t edge) const;

 private:
  struct Kept;
  lan::Response route(const lan::Request& request) const;
  void changed(std::int64_t gallery) const;
  std::optional<Shared> gallery(std::string_view token, std::uint64_t generation) const;
  std::optional<sales::GallerySales> read_sales(std::int64_t gallery) const;
  lan::Response gallery_page(const Shared& gallery, std::string_view token, std::uint64_t generation) const;
  lan::Response photo(const Shared& gallery, std::int64_t photo, std::uint32_t edge, std::uint64_t generation) const;

  SiteParts parts_;
  std::unique_ptr<Kept> kept_;
  mutable std::shared_mutex set_mutex_;
  std::unordered_set<std::int64_t> set_;  // guarded by set_mutex_
};

class ProofServer {
 public:
  // Listens on every interface at 8790, or at a free port when that is taken.
  static Result<ProofServer> start(SiteParts parts);
  // The same on the port list and address given (tests and benchmarks).
  static Result<ProofServer> start_on(SiteParts parts, const std::vector<std::uint16_t>& ports,
                                      std::string_view address);

  std::uint16_t port() const { return server_.port(); }
  std::vector<std::int64_t> shared() const { return site_->shared(); }
  bool is_open(std::int64_t gallery) const { return site_->is_open(gallery); }
  Site& site() const { return *site_; }

 private:
  ProofServer(std::shared_ptr<Site> site, lan::HttpServer server);
  std::shared_ptr<Site> site_;
  lan::HttpServer server_;
};

// A JSON value with every object's keys in ascending byte order.
json::Json sorted(const json::Json& value);

}  // namespace bfx_core::proofing::server
