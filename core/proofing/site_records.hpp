// The site's answers to its page, each a record with its table: what the
// routes of the client gallery write and the page script reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/proofing/sales.hpp"

namespace bfx_core::proofing::server {

// The site's answers to its page. Every answer is written with its keys
// sorted, so a table's order is only for reading it here.
struct SiteError {
  std::string error;
  std::optional<std::int64_t> count;
  static constexpr auto json_table() {
    return json::table<SiteError>("SiteError", json::field("error", &SiteError::error));
  }
  // The refusal of a heart beyond the package says how many it holds.
  static constexpr auto full_table() {
    return json::table<SiteError>("SiteFull", json::field("error", &SiteError::error),
                                  json::field("count", &SiteError::count));
  }
};

struct SitePrint {
  std::int64_t photo = 0;
  std::int64_t size = 0;
  std::int64_t quantity = 0;
  static constexpr auto json_table() {
    using P = SitePrint;
    return json::table<P>("SitePrint", json::field("photo", &P::photo), json::field("size", &P::size),
                          json::field("quantity", &P::quantity));
  }
};

struct SiteSize {
  std::optional<std::int64_t> id;
  std::string label;
  std::int64_t price = 0;
  std::string price_text;
  static constexpr auto json_table() {
    using S = SiteSize;
    return json::table<S>("SiteSize", json::field("id", &S::id), json::field("label", &S::label));
  }
  // The shop's sizes, with their prices.
  static constexpr auto priced_table() {
    using S = SiteSize;
    return json::table<S>("SitePricedSize", json::field("id", &S::id), json::field("label", &S::label),
                          json::field("price", &S::price), json::field("priceText", &S::price_text));
  }
};
struct PricedSizes {
  static constexpr std::string_view ts_name = "SitePricedSize[]";
  static json::Json write(const std::vector<SiteSize>& sizes) {
    json::Json out = json::Json::array();
    for (const SiteSize& size : sizes) out.push_back(SiteSize::priced_table().write(size));
    return out;
  }
};

// One priced line of an order: what it is and what it costs.
struct SiteLine {
  std::string text;
  std::string amount;
  static constexpr auto json_table() {
    return json::table<SiteLine>("SiteLine", json::field("text", &SiteLine::text),
                                 json::field("amount", &SiteLine::amount));
  }
};

// A client's order as the page shows it.
struct SiteOrder {
  std::int64_t loves = 0;
  std::optional<std::int64_t> package;
  std::int64_t extras = 0;
  std::int64_t print_count = 0;
  std::int64_t prints_total = 0;
  std::int64_t total = 0;
  sales::OrderStatus status = sales::OrderStatus::Choosing;
  std::vector<SitePrint> prints;
  std::vector<SiteSize> sizes;
  std::string line;
  std::vector<SiteLine> lines;
  std::string total_text;
  std::string summary;
  static constexpr auto json_table() {
    using O = SiteOrder;
    using json::field;
    return json::table<O>("SiteOrder", field("loves", &O::loves), field("package", &O::package),
                          field("extras", &O::extras), field("printCount", &O::print_count),
                          field("printsTotal", &O::prints_total), field("total", &O::total),
                          field<json::Words<sales::OrderStatus, sales::kOrderStatuses>>("status", &O::status),
                          field("prints", &O::prints), field("sizes", &O::sizes), field("line", &O::line),
                          field("lines", &O::lines), field("totalText", &O::total_text), field("summary", &O::summary));
  }
};

// What the gallery sells, as the page offers it.
struct SiteShop {
  sales::BeyondPackage beyond = sales::BeyondPackage::Limit;
  std::optional<std::int64_t> package;
  std::int64_t extra_price = 0;
  std::string extra_price_text;
  std::vector<SiteSize> sizes;
  std::string whatsapp;
  std::string payment;
  json::Json labels;
  static constexpr auto json_table() {
    using S = SiteShop;
    using json::field;
    return json::table<S>("SiteShop",
                          field<json::Words<sales::BeyondPackage, sales::kBeyondPackages>>("beyond", &S::beyond),
                          field("package", &S::package), field("extraPrice", &S::extra_price),
                          field("extraPriceText", &S::extra_price_text), field<PricedSizes>("sizes", &S::sizes),
                          field("whatsapp", &S::whatsapp), field("payment", &S::payment), field("labels", &S::labels));
  }
};

// The gallery as one client opens it: the shop only where it sells, the
// order only for a named client there.
struct SiteState {
  std::string name;
  std::optional<std::int64_t> max;
  json::Json photos;
  json::Json loved;
  json::Json videos;
  SiteShop shop;
  json::Json order;
  static constexpr auto json_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos));
  }
  static constexpr auto shop_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteShopState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos), field("shop", &S::shop));
  }
  static constexpr auto order_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteOrderState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos), field("shop", &S::shop),
                          field("order", &S::order));
  }
};

// A heart given or taken, with the order where the gallery sells.
struct SiteLove {
  bool loved = false;
  std::int64_t count = 0;
  json::Json order;
  static constexpr auto json_table() {
    return json::table<SiteLove>("SiteLove", json::field("loved", &SiteLove::loved),
                                 json::field("count", &SiteLove::count));
  }
  static constexpr auto order_table() {
    return json::table<SiteLove>("SiteLoveOrder", json::field("loved", &SiteLove::loved),
                                 json::field("count", &SiteLove::count), json::field("order", &SiteLove::order));
  }
};

struct SiteOrderReply {
  json::Json order;
  static constexpr auto json_table() {
    return json::table<SiteOrderReply>("SiteOrderReply", json::field("order", &SiteOrderReply::order));
  }
};

// What the page script is told beside its texts.
struct PageFacts {
  std::string token;
  std::optional<std::int64_t> max;
  std::string extra_note;
  static constexpr auto json_table() {
    return json::table<PageFacts>("PageFacts", json::field("token", &PageFacts::token),
                                  json::field("max", &PageFacts::max),
                                  json::field("extraNote", &PageFacts::extra_note));
  }
};

}  // namespace bfx_core::proofing::server
