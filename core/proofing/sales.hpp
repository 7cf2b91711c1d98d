// What a client gallery sells (the package, extra photos, print sizes), the
// photographer's remembered studio profile, and each client's order with its
// paid snapshot and summary text.
//
// Prices are whole Rupiah. Client names compare without the case of ASCII
// letters everywhere: the order tables' columns are NOCASE and every query
// over hearts says COLLATE NOCASE, so "Sari" and "SARI" are one client.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::proofing::sales {

enum class BeyondPackage { Limit, Paid };
inline constexpr std::string_view kBeyondPackages[] = {"limit", "paid"};
using BeyondPackageWord = json::NamedWordsOf<BeyondPackage, kBeyondPackages, "BeyondPackage">;

struct PrintSize {
  std::optional<std::int64_t> id;  // none for a size not stored yet
  std::string label;
  std::int64_t price = 0;
  json::Json to_json() const;
  static std::expected<PrintSize, std::string> from_json(const json::Json& value);
  friend bool operator==(const PrintSize&, const PrintSize&) = default;
  static constexpr auto json_table();
};

constexpr auto PrintSize::json_table() {
  using P = PrintSize;
  using json::field;
  return json::table<P>("PrintSize", field("id", &P::id), field("label", &P::label), field("price", &P::price));
}

struct GallerySales {
  BeyondPackage beyond_package = BeyondPackage::Limit;
  std::int64_t extra_price = 0;
  std::vector<PrintSize> prints;
  std::string whatsapp;
  std::string payment;

  // Every key optional (an empty object sells nothing); integers only.
  static std::expected<GallerySales, std::string> from_json(const json::Json& value);
  json::Json to_json() const;
  // The cleaned record, or the first rule broken as InvalidInput.
  Result<GallerySales> validated() const;
  // Paid extra photos, or at least one print size on offer.
  bool sells() const { return beyond_package == BeyondPackage::Paid || !prints.empty(); }
  friend bool operator==(const GallerySales&, const GallerySales&) = default;
  // The written form; reading stays with from_json, whose every key is optional.
  static constexpr auto json_table();
};

constexpr auto GallerySales::json_table() {
  using G = GallerySales;
  using json::field;
  return json::table<G>("GallerySales", field<BeyondPackageWord>("beyondPackage", &G::beyond_package),
                        field("extraPrice", &G::extra_price), field("prints", &G::prints),
                        field("whatsapp", &G::whatsapp), field("payment", &G::payment));
}

// Digits with the country code (Indonesian rules for national numbers), the
// empty text for an empty input, or none for an unusable number.
std::optional<std::string> whatsapp_number(std::string_view text);
// "Rp1.234.567"; a negative amount is written as Rp0.
std::string rupiah(std::int64_t amount);
// The file name without its last extension, as clients see a photo's name.
std::string stem(std::string_view file_name);

// What the gallery sells, with only the offered sizes (each with its id).
Result<GallerySales> load_in(db::Connection& connection, std::int64_t gallery);
// Stores validated sales inside the caller's write transaction. Sizes keep
// their rows while listed with their id; a size left out is retired while
// prints refer to it, else deleted.
Status save_in(db::Connection& connection, std::int64_t gallery, const GallerySales& sales);
// The remembered profile that prefills a new gallery; the empty profile when
// none is stored or the stored one no longer passes validation.
Result<GallerySales> studio(db::Database& db);

enum class OrderStatus { Choosing, Submitted, Paid };
inline constexpr std::string_view kOrderStatuses[] = {"choosing", "submitted", "paid"};
std::string_view status_name(OrderStatus status);

struct PrintLine {
  std::int64_t photo_id = 0;
  std::int64_t size_id = 0;
  std::int64_t quantity = 0;
  std::string name;
  json::Json to_json() const;
  static std::expected<PrintLine, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto PrintLine::json_table() {
  using P = PrintLine;
  using json::field;
  return json::table<P>("PrintLine", field("photo_id", &P::photo_id), field("size_id", &P::size_id),
                        field("quantity", &P::quantity), field("name", &P::name));
}

// One client's order. Its JSON (snake_case) is the snapshot kept when the
// order is marked paid; reading it is lenient, missing keys keep defaults.
struct Order {
  std::int64_t loves = 0;
  std::optional<std::int64_t> package;
  BeyondPackage beyond_package = BeyondPackage::Limit;
  std::int64_t extra_price = 0;
  std::int64_t extras = 0;
  std::int64_t extras_total = 0;
  std::vector<PrintLine> prints;
  std::vector<PrintSize> sizes;
  std::int64_t print_count = 0;
  std::int64_t prints_total = 0;
  std::int64_t total = 0;
  OrderStatus status = OrderStatus::Choosing;
  std::optional<std::int64_t> submitted_at;
  std::optional<std::int64_t> paid_at;
  std::vector<std::string> loved_names;
  std::int64_t withheld = 0;
  json::Json to_json() const;
  static std::expected<Order, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto Order::json_table() {
  using O = Order;
  using json::field;
  return json::table<O>("Order", field("loves", &O::loves), field("package", &O::package),
                        field<BeyondPackageWord>("beyond_package", &O::beyond_package),
                        field("extra_price", &O::extra_price), field("extras", &O::extras),
                        field("extras_total", &O::extras_total), field("prints", &O::prints), field("sizes", &O::sizes),
                        field("print_count", &O::print_count), field("prints_total", &O::prints_total),
                        field("total", &O::total),
                        field<json::NamedWordsOf<OrderStatus, kOrderStatuses, "OrderStatus">>("status", &O::status),
                        field("submitted_at", &O::submitted_at), field("paid_at", &O::paid_at),
                        field("loved_names", &O::loved_names), field("withheld", &O::withheld));
}

enum class PrintOutcome { Saved, NotLoved, SizeRefused, Paid };

Result<bool> is_paid(db::Connection& connection, std::int64_t gallery, std::string_view viewer);
// Paid, in a gallery that sells: the client may change nothing.
Result<bool> locked(db::Connection& connection, std::int64_t gallery, std::string_view viewer);
// Clears the client's submitted mark.
Status reopen(db::Connection& connection, std::int64_t gallery, std::string_view viewer);
Result<Order> order_in(db::Connection& connection, std::int64_t gallery, std::optional<std::int64_t> package,
                       std::int64_t extra_price, BeyondPackage beyond, std::string_view viewer);
// The orders of the given clients of one gallery, read together: what
// order_in gives for each, at a few queries for the whole gallery.
Result<std::vector<Order>> orders_in(db::Connection& connection, std::int64_t gallery,
                                     std::optional<std::int64_t> package, std::int64_t extra_price,
                                     BeyondPackage beyond, const std::vector<std::string>& viewers);
// One print line set to `quantity` (0 removes it), in one write transaction.
Result<PrintOutcome> set_print(db::Database& db, std::int64_t gallery, std::int64_t photo, std::string_view viewer,
                               std::int64_t size, std::int64_t quantity);
// Marks the client's order paid (keeping the first snapshot) or takes the mark back.
Status set_paid(db::Database& db, std::int64_t gallery, std::string_view viewer, bool paid);
// The order summary text in the current language, lines joined by LF.
std::string summary(std::string_view gallery_name, std::string_view viewer, const Order& order);
// The summary of one client's order, as the photographer copies it.
Result<std::string> order_summary(db::Database& db, std::int64_t gallery, std::string_view viewer);

// "a client's name is needed"
CoreError name_needed();
// NotFound "gallery {}"
CoreError gallery_not_found(std::int64_t gallery);

}  // namespace bfx_core::proofing::sales

namespace bfx_core::proofing {

// The name a client typed, normalised: white space collapsed, control
// characters dropped, at most 40 characters; none when nothing is left.
std::optional<std::string> viewer_name(std::string_view typed);

}  // namespace bfx_core::proofing
