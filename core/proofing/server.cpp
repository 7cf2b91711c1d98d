// The site object: its shared set and what it reads from the catalog, the
// photo names and watermark of its paths, and the server it runs on. Its
// pages, routes, pictures, texts, records and caches are files beside this.
#include "core/proofing/server.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/proofing/site_caches.hpp"

namespace bfx_core::proofing::server {

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;
using lan::Request;
using lan::Response;

// The test runs before a token is used as a cache key or a query argument, so a malformed one
// costs neither a lookup nor a read. Uppercase hexadecimal digits are refused.
bool is_token(std::string_view s) {
  if (s.size() != 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::int64_t> photo_of(std::string_view segment) {
  if (!segment.ends_with(".jpg")) return std::nullopt;
  const std::string_view digits = segment.substr(0, segment.size() - 4);
  // The bare name ".jpg" leaves no digits and is refused here. Eighteen nines are still below the
  // int64 maximum of about 9.22e18, so the conversion below cannot overflow and its result needs
  // no check.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  // from_chars alone would take a leading minus and stop quietly at the first other character:
  // "-5.jpg" would give -5 and "4x.jpg" would give 4.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Only the text varies between galleries. watermark_key digests that text alone, so changing one
// of the fixed numbers here leaves the key as it was.
exports::watermark::WatermarkOptions gallery_watermark(std::string_view text) {
  exports::watermark::WatermarkOptions w;
  // Text that is empty or only white space switches the watermark off; other text is passed on
  // untrimmed.
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  w.enabled = first != std::string_view::npos;
  w.text = std::string(text);
  w.logo_path.reset();
  w.anchor = exports::watermark::WatermarkAnchor::Center;
  w.margin = 4;
  w.size = 56;
  w.opacity = 38;
  w.color = exports::watermark::WatermarkColor::White;
  return w;
}

std::string watermark_key(std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  std::string hex;
  // Six bytes at two digits each. The zero padding keeps the length fixed: a byte of 10 gives
  // "0a", not "a".
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Works down through nested values: arrays keep their order, objects are rebuilt, and anything
// else is returned as it is. For {"b":1,"a":[{"d":2,"c":3}]} it inserts a before b, and c before
// d.
Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Points into the caller's value instead of copying each subtree; that value outlives the map.
  std::map<std::string, const Json*> by_key;
  for (auto it = value.begin(); it != value.end(); ++it) by_key.emplace(it.key(), &it.value());
  Json out = Json::object();
  for (const auto& [key, item] : by_key) out[key] = sorted(*item);
  return out;
}

// parts_ is declared before kept_, so it is already filled when kept_ reads the folder from it.
// The argument itself has been moved from by then.
Site::Site(SiteParts parts) : parts_(std::move(parts)), kept_(std::make_unique<Kept>(parts_.web_copies)) {}

// Defined here because Kept is an incomplete type in the header, and destroying the unique_ptr
// needs the whole of it.
Site::~Site() = default;

void Site::open(std::int64_t gallery) {
  std::unique_lock lock(set_mutex_);
  set_.insert(gallery);
}

bool Site::close(std::int64_t gallery) {
  std::unique_lock lock(set_mutex_);
  set_.erase(gallery);
  // Tested under the same lock as the erase, so no other open or close can slip between the two.
  return set_.empty();
}

std::vector<std::int64_t> Site::shared() const {
  std::shared_lock lock(set_mutex_);
  return {set_.begin(), set_.end()};
}

bool Site::is_open(std::int64_t gallery) const {
  std::shared_lock lock(set_mutex_);
  return set_.contains(gallery);
}

void Site::changed(std::int64_t gallery) const {
  // The callback is optional, and calling an empty std::function would throw.
  if (parts_.changed) parts_.changed(gallery);
}

std::optional<Shared> Site::gallery(std::string_view token) const { return gallery(token, parts_.db->generation()); }

// The generation is taken before the catalog is read and used for both find and keep. If the cache
// has moved on to a newer one meanwhile, keep drops this answer rather than filing an old row as
// new.
std::optional<Shared> Site::gallery(std::string_view token, std::uint64_t generation) const {
  if (!is_token(token)) return std::nullopt;
  const std::string key(token);
  std::optional<Shared> row;
  // Two levels of absence: a null pointer means nothing is remembered for the token, while a
  // pointer to an empty optional means the catalog was asked and has no such gallery.
  if (const auto kept = kept_->galleries.find(key, generation)) {
    row = *kept;
  } else {
    auto read = parts_.db->read([&](db::Connection& c) {
      return db::read_first(
          c, "SELECT id, name, watermark, max_loves, beyond_package FROM proof_galleries WHERE token = ?1",
          [](db::RowReader& r) {
            Shared s;
            std::string beyond;
            r.into(s.id, s.name, s.watermark, s.max_loves, beyond);
            s.paid = beyond == "paid";
            return s;
          },
          key);
    });
    // A failed read is not remembered, so the next request asks the catalog again.
    if (!read) {
      log::warn(kProofLog, "client gallery: could not read the gallery", {{"error", read.error()}});
      return std::nullopt;
    }
    row = std::move(*read);
    // Whether the gallery is shared stays out of the kept answer, because opening or closing one
    // changes only the set and not the generation.
    kept_->galleries.keep(key, std::make_shared<const std::optional<Shared>>(row), generation);
  }
  // The shared set is asked on every request: closing a gallery shuts it at once.
  if (!row || !is_open(row->id)) return std::nullopt;
  return row;
}

// None means the read failed, which gallery_page must tell apart from a gallery that sells
// nothing. The public sales() merges the two.
std::optional<sales::GallerySales> Site::read_sales(std::int64_t gallery) const {
  auto sold = parts_.db->read([&](db::Connection& c) { return sales::load_in(c, gallery); });
  if (!sold) {
    log::warn(kProofLog, "client gallery: could not read what the gallery sells", {{"error", sold.error()}});
    return std::nullopt;
  }
  return std::move(*sold);
}

sales::GallerySales Site::sales(std::int64_t gallery) const {
  return read_sales(gallery).value_or(sales::GallerySales{});
}

// An error means the read failed; an empty optional means no row matched. The inner join makes
// that the answer both for an unknown photo and for one without a project.
Result<std::optional<std::string>> Site::project_uuid(std::int64_t photo) const {
  return parts_.db->read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT pr.uuid FROM photos p JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        [](db::RowReader& r) {
          std::string uuid;
          r.into(uuid);
          return uuid;
        },
        photo);
  });
}

// --- The server ---

ProofServer::ProofServer(std::shared_ptr<Site> site, lan::HttpServer server)
    : site_(std::move(site)), server_(std::move(server)) {}

Result<ProofServer> ProofServer::start(SiteParts parts) { return start_on(std::move(parts), {8790, 0}, "0.0.0.0"); }

Result<ProofServer> ProofServer::start_on(SiteParts parts, const std::vector<std::uint16_t>& ports,
                                          std::string_view address) {
  auto site = std::make_shared<Site>(std::move(parts));
  // The site is shared with the server rather than moved into it: galleries opened through
  // ProofServer::site() must land in the same set the requests look at.
  auto server = lan::HttpServer::start(ports, site, "bfx-proofing", {}, address);
  if (!server) {
    const std::string reason = server.error().user_text();
    // The format is chosen by language at run time, so fmt cannot check it while compiling. Both
    // translations need to keep their single placeholder.
    return fail(CoreError::other(fmt::format(fmt::runtime(tr("The client gallery could not start its server: {}",
                                                             "Galeri klien tidak dapat menjalankan servernya: {}")),
                                             reason)));
  }
  return ProofServer(std::move(site), std::move(*server));
}

}  // namespace bfx_core::proofing::server
