// Client galleries: a fixed selection of one project's photos shown to a
// client over the local network, the clients' hearts, and the records the
// desktop window sends and receives. The sales and orders are in sales.hpp.
//
// Reads borrow a pooled reader; every write holds the catalog's one writer for
// its whole immediate transaction. The token is the only way into a gallery
// from the network, so it comes from the system's secure random source only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/proofing/sales.hpp"

namespace bfx_core::proofing {

inline constexpr std::size_t kMaxGalleryPhotos = 5000;

struct GallerySettings {
  std::string name;
  std::string watermark;
  std::optional<std::int64_t> max_loves;
  static std::expected<GallerySettings, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  // The trimmed name, the cleaned watermark; or the first rule broken.
  Result<GallerySettings> validated() const;
};

constexpr auto GallerySettings::json_table() {
  using G = GallerySettings;
  return json::table<G>("GallerySettings", json::required("name", &G::name), json::required("watermark", &G::watermark),
                        json::field("maxLoves", &G::max_loves))
      .object_only();
}

struct ProofViewer {
  std::string name;
  std::int64_t loves = 0;
  std::int64_t last_at = 0;
  std::int64_t extras = 0;
  std::int64_t prints = 0;
  std::int64_t total = 0;
  std::int64_t withheld = 0;
  sales::OrderStatus status = sales::OrderStatus::Choosing;
  std::optional<std::int64_t> submitted_at;
  std::optional<std::int64_t> paid_at;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ProofViewer::json_table() {
  using V = ProofViewer;
  using json::field;
  return json::table<V>("ProofViewer", field("name", &V::name), field("loves", &V::loves), field("lastAt", &V::last_at),
                        field("extras", &V::extras), field("prints", &V::prints), field("total", &V::total),
                        field("withheld", &V::withheld),
                        field<json::Words<sales::OrderStatus, sales::kOrderStatuses>>("status", &V::status),
                        field("submittedAt", &V::submitted_at), field("paidAt", &V::paid_at));
}

struct ProofGallery {
  std::int64_t id = 0;
  std::string name;
  std::string token;
  std::string watermark;
  std::optional<std::int64_t> max_loves;
  std::int64_t photo_count = 0;
  std::int64_t loved_count = 0;
  std::vector<ProofViewer> viewers;  // latest activity first
  std::int64_t created_at = 0;
  sales::GallerySales sales;
  std::int64_t withheld_count = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ProofGallery::json_table() {
  using G = ProofGallery;
  using json::field;
  return json::table<G>("ProofGallery", field("id", &G::id), field("name", &G::name), field("token", &G::token),
                        field("watermark", &G::watermark), field("maxLoves", &G::max_loves),
                        field("photoCount", &G::photo_count), field("lovedCount", &G::loved_count),
                        field("viewers", &G::viewers), field("createdAt", &G::created_at), field("sales", &G::sales),
                        field("withheldCount", &G::withheld_count));
}

// One address a shared gallery is reached at: one per network interface.
struct GalleryLink {
  std::string interface;  // such as wlan0
  std::string url;        // http://<ip>:<port>/g/<token>
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto GalleryLink::json_table() {
  using L = GalleryLink;
  using json::field;
  return json::table<L>("GalleryLink", field("interface", &L::interface), field("url", &L::url));
}

// Whether a gallery is served now, and its links; no links when it is not.
struct GalleryShare {
  bool sharing = false;
  std::vector<GalleryLink> links;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto GalleryShare::json_table() {
  using S = GalleryShare;
  using json::field;
  return json::table<S>("GalleryShare", field("sharing", &S::sharing), field("links", &S::links));
}

// A gallery as one request of the gallery site sees it.
struct Shared {
  std::int64_t id = 0;
  std::string name;
  std::string watermark;
  std::optional<std::int64_t> max_loves;
  bool paid = false;  // beyond the package is "paid"
};

struct LoveOutcome {
  enum class Kind { Locked, Full, Done } kind = Kind::Done;
  std::int64_t count = 0;  // the client's hearts on photos still shown
  friend bool operator==(const LoveOutcome&, const LoveOutcome&) = default;
};

// 32 lower-case hexadecimal digits of a version-4 UUID.
Result<std::string> new_token();

Result<ProofGallery> create_with(db::Database& db, std::int64_t project, const GallerySettings& settings,
                                 const sales::GallerySales& sales, const std::vector<std::int64_t>& photo_ids);
Result<ProofGallery> update_with(db::Database& db, std::int64_t gallery, const GallerySettings& settings,
                                 const std::optional<sales::GallerySales>& sales);
Result<ProofGallery> get(db::Database& db, std::int64_t gallery);
Result<ProofGallery> gallery_in(db::Connection& connection, std::int64_t gallery);
// The project's galleries, newest first.
Result<std::vector<ProofGallery>> list(db::Database& db, std::int64_t project);
// A missing gallery is no error.
Status remove(db::Database& db, std::int64_t gallery);
Result<std::set<std::int64_t>> projects_of(db::Database& db, const std::vector<std::int64_t>& galleries);
// In the gallery and not withheld now.
Result<bool> contains(db::Database& db, std::int64_t gallery, std::int64_t photo);
// The hearted photos in gallery order, of one client (compared without ASCII case) or of any.
Result<std::vector<std::int64_t>> loved_ids(db::Database& db, std::int64_t gallery,
                                            const std::optional<std::string>& viewer);
// Stores sales that sell as the studio profile (sizes without ids); never fails.
void remember(db::Database& db, const sales::GallerySales& sales);
// Sets or takes away one heart of a normalised client name.
Result<LoveOutcome> set_love(db::Database& db, const Shared& gallery, std::string_view viewer, std::int64_t photo,
                             bool loved);

}  // namespace bfx_core::proofing
