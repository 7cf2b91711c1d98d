// The site's routes: a request's path to its answer, and the answers to
// the page script: a gallery's state for one client, their hearts, prints
// and the order they send.
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/site_caches.hpp"
#include "core/proofing/site_records.hpp"
#include "core/proofing/site_texts.hpp"
#include "core/util/time.hpp"

namespace bfx_core::proofing::server {

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;
using lan::Request;
using lan::Response;

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  // Missing and empty parameters end here, so the s.front() below has a character to look at.
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // At most one sign has been taken off by now, so "+5" passes while "+-5", " 5", "5.0" and a lone
  // "-" are refused.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  // Digits alone do not make a number that fits: 18446744073709551616 is one past the unsigned
  // range and comes back with an error code.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  // The magnitude is parsed unsigned because the lowest value has no positive twin:
  // "-9223372036854775808" gives kMax + 1, which is returned as INT64_MIN directly, since casting
  // it and then negating would overflow. The same digits without the minus are refused.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (value > kMax + 1) return std::nullopt;
    return value == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
  }
  if (value > kMax) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The keys are sorted here, just before dumping, so the replies that go through this helper have
// the same key order whatever order their table lists.
Response json_reply(std::uint16_t status, const Json& value) {
  return Response::json(status, json::dump(sorted(value)));
}
// The code is a short word for the page script to act on, not a text to show. The count passed as
// nullopt is not listed in this table, so it is not written.
Response error_reply(std::uint16_t status, std::string_view code) {
  return json_reply(status, SiteError::json_table().write({std::string(code), std::nullopt}));
}

// Without a "v" parameter there is no client: the actions answer that with 400 "name", while state
// still answers, leaving out what belongs to one person.
std::optional<std::string> client(const Request& request) {
  const auto typed = request.param("v");
  if (!typed) return std::nullopt;
  return viewer_name(*typed);
}

// The Allow header is written only when the caller names the methods.
Response not_allowed(std::optional<std::string_view> allow) {
  Response r = Response::text(405, "Method Not Allowed");
  if (allow) r.header("Allow", *allow);
  return r;
}

}  // namespace

Response Site::respond(const Request& request) { return route(request); }

// Matches from the general to the particular: method, start page, script, then the gallery, which
// must be found before any of its own paths are looked at. An unknown gallery is therefore a 404
// whatever follows its name. HEAD takes the same branches as GET.
Response Site::route(const Request& request) const {
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "POST") return not_allowed("GET, HEAD, POST");
  const bool post = method == "POST";
  const auto parts = lan::path_segments(request.path);
  if (parts.size() == 1 && parts[0].empty()) return start_page();
  if (parts.size() == 2 && parts[0] == "assets" && parts[1] == "gallery.js") {
    if (post) return not_allowed(std::nullopt);
    // With "no-cache" a browser may store the script but has to ask again before using it, so a
    // page does not run on with an old one.
    Response r;
    r.status = 200;
    r.content_type = "text/javascript; charset=utf-8";
    r.body = std::string(script());
    r.header("Cache-Control", "no-cache");
    return r;
  }
  if (parts.size() < 2 || parts[0] != "g") return not_found();
  // One look at the catalog's generation serves every answer of this request.
  const std::uint64_t generation = parts_.db->generation();
  // The reference g points into found, so found has to stay alive until the answer is built.
  const auto found = gallery(parts[1], generation);
  if (!found) return not_found();
  const Shared& g = *found;
  const std::size_t n = parts.size();
  const std::string_view a = n > 2 ? parts[2] : std::string_view{};
  // A trailing slash leaves an empty third segment, so "/g/name" and "/g/name/" both open the
  // page.
  if (n == 2 || (n == 3 && a.empty())) {
    return post ? not_allowed("GET, HEAD") : gallery_page(g, parts[1], generation);
  }
  // Posts are settled entirely inside this block. One that matches no action gets a 405, even on a
  // path that no GET would answer either.
  if (post) {
    if (n == 3 && a == "done") return done(g, request);
    if (n == 4 && (a == "love" || a == "print")) {
      // The action paths carry a bare id, while photo_of is given file names, so the ending is
      // added: "42" is looked up as "42.jpg".
      const auto id = photo_of(std::string(parts[3]) + ".jpg");
      if (!id) return not_found();
      return a == "love" ? love(g, *id, request) : print(g, *id, request);
    }
    return not_allowed("GET, HEAD");
  }
  if (n == 3 && a == "state") return state(g, request);
  if (n == 4 && (a == "t" || a == "p")) {
    const auto id = photo_of(parts[3]);
    if (!id) return not_found();
    // The edge is chosen here and not taken from the request, so a client can ask for two sizes
    // only. It is also part of the stored copy's name, so changing a number makes new copies
    // rather than reusing the old ones.
    return photo(g, *id, a == "t" ? 480 : 1600, generation);
  }
  if (n == 4 && a == "v" && parts[3].ends_with(".mp4")) {
    // The four characters of ".mp4" are swapped for ".jpg" to use the same id parser: "42.mp4"
    // becomes "42.jpg".
    const auto id = photo_of(std::string(parts[3].substr(0, parts[3].size() - 4)) + ".jpg");
    if (!id) return not_found();
    return clip(g, *id, request);
  }
  return not_found();
}

// --- State and client actions ---

Json Site::order_value(const Shared& g, const sales::GallerySales& sold, std::string_view viewer) const {
  // Reads the order afresh with the gallery's present prices and package, so callers that save
  // something must do so before calling this. A failed read is logged and gives null: the reply
  // around it still goes out as a 200 with an empty order.
  auto order = parts_.db->read([&](db::Connection& c) {
    return sales::order_in(c, g.id, g.max_loves, sold.extra_price, sold.beyond_package, viewer);
  });
  if (!order) {
    log::warn(kProofLog, "client gallery: could not read an order", {{"error", order.error()}});
    return nullptr;
  }
  const sales::Order& o = *order;
  SiteOrder view;
  view.loves = o.loves;
  view.package = o.package;
  view.extras = o.extras;
  view.print_count = o.print_count;
  view.prints_total = o.prints_total;
  view.total = o.total;
  view.status = o.status;
  for (const auto& p : o.prints) view.prints.push_back({p.photo_id, p.size_id, p.quantity});
  // The price text stays empty because an order's sizes are written with the plain table, which
  // has only id and label. The priced table belongs to the shop.
  for (const auto& s : o.sizes) view.sizes.push_back({s.id, s.label, s.price, {}});
  view.line = order_line(o);
  view.lines = order_lines(o);
  view.total_text = sales::rupiah(o.total);
  view.summary = sales::summary(g.name, viewer, o);
  return sorted(SiteOrder::json_table().write(view));
}

// Builds the gallery's lists first and then picks one of three tables: no shop, a shop without a
// client, or a shop with that client's order. A failed read of the list, the hearts or the formats
// empties that part and does not fail the whole reply.
Response Site::state(const Shared& g, const Request& request) const {
  struct Listed {
    std::int64_t id = 0;
    std::string file_name;
  };
  static const std::string kListSql =
      "SELECT pp.photo_id, p.file_name FROM proof_photos pp JOIN photos p ON p.id = pp.photo_id WHERE "
      "pp.gallery_id = ?1 AND NOT " +
      privacy::withheld_sql("pp.photo_id") + " ORDER BY pp.position";
  auto listed = parts_.db->read([&](db::Connection& c) {
    return db::read_all(
        c, kListSql,
        [](db::RowReader& r) {
          Listed l;
          r.into(l.id, l.file_name);
          return l;
        },
        g.id);
  });
  std::vector<Listed> photos = listed ? std::move(*listed) : std::vector<Listed>{};
  std::unordered_set<std::int64_t> in_gallery;
  Json ids = Json::array();
  Json labels = Json::array();
  // One pass fills both arrays, so labels[i] names the photo in ids[i]. Skipping a photo in one
  // and not the other would shift the names.
  for (const auto& p : photos) {
    in_gallery.insert(p.id);
    ids.push_back(p.id);
    labels.push_back(sales::stem(p.file_name));
  }
  const auto viewer = client(request);
  Json loved = Json::array();
  if (viewer) {
    if (auto hearts = loved_ids(*parts_.db, g.id, *viewer)) {
      for (const std::int64_t id : *hearts) {
        // A heart can outlive its photo's place in the gallery, or belong to one now withheld.
        // Only ids that are in the list just sent are passed on.
        if (in_gallery.contains(id)) loved.push_back(id);
      }
    }
  }
  // One cached query per photo, in one borrowed reader.
  std::unordered_set<std::int64_t> clips;
  auto found = parts_.db->read([&](db::Connection& c) -> Status {
    for (const auto& p : photos) {
      auto is_clip = db::read_first(
          c, "SELECT format = 'video' FROM photos WHERE id = ?1",
          [](db::RowReader& r) { return r.next<std::int64_t>(); }, p.id);
      if (!is_clip) return fail(is_clip.error());
      if (*is_clip && **is_clip != 0) clips.insert(p.id);
    }
    return {};
  });
  // A failure halfway leaves a partial set, so it is dropped and no photo is presented as a clip.
  if (!found) clips.clear();
  if (parts_.clips) {
    const auto mark = gallery_watermark(g.watermark);
    for (const std::int64_t id : clips) {
      auto uuid = project_uuid(id);
      if (!uuid || !*uuid) continue;
      // Only starts the copy early; the clip route answers for it.
      (void)parts_.clips->viewing_copy(parts_.db, parts_.projects, **uuid, id, mark);
    }
  }
  Json videos = Json::array();
  // The set has no useful order, so the clips are listed by walking the photos again, which keeps
  // the gallery's order.
  for (const auto& p : photos) {
    if (clips.contains(p.id)) videos.push_back(p.id);
  }
  SiteState out;
  out.name = g.name;
  out.max = g.max_loves;
  out.photos = std::move(ids);
  out.loved = std::move(loved);
  out.videos = std::move(videos);
  const sales::GallerySales sold = sales(g.id);
  // Labels and prices are left out entirely for a gallery that does not sell.
  if (!sold.sells()) return json_reply(200, SiteState::json_table().write(out));
  SiteShop& shop = out.shop;
  shop.beyond = sold.beyond_package;
  shop.package = g.max_loves;
  shop.extra_price = sold.extra_price;
  shop.extra_price_text = sales::rupiah(sold.extra_price);
  for (const auto& s : sold.prints) shop.sizes.push_back({s.id, s.label, s.price, sales::rupiah(s.price)});
  shop.whatsapp = sold.whatsapp;
  shop.payment = sold.payment;
  shop.labels = std::move(labels);
  if (!viewer) return json_reply(200, SiteState::shop_table().write(out));
  out.order = order_value(g, sold, *viewer);
  return json_reply(200, SiteState::order_table().write(out));
}

// Checks the name, then the photo, before writing. After a saved change the cached state is told
// through changed(), and only then is the order read for the reply.
Response Site::love(const Shared& g, std::int64_t photo, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside) return not_found();
  const auto on = request.param("on");
  // Only the exact text "0" takes a heart away. A missing or empty value, "1" and even "00" all
  // give one.
  const bool wanted = !on || on->size() != 1 || (*on)[0] != '0';
  auto outcome = set_love(*parts_.db, g, *viewer, photo, wanted);
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not save a love", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  switch (outcome->kind) {
    case LoveOutcome::Kind::Locked:
      return error_reply(409, "paid");
    case LoveOutcome::Kind::Full:
      // This refusal uses the fuller table, so the page can say how many photos the package holds.
      return json_reply(409, SiteError::full_table().write({"full", outcome->count}));
    case LoveOutcome::Kind::Done:
      break;
  }
  changed(g.id);
  const sales::GallerySales sold = sales(g.id);
  // The order given as nullptr is only a filler: this table does not list it.
  if (!sold.sells()) return json_reply(200, SiteLove::json_table().write({wanted, outcome->count, nullptr}));
  return json_reply(200, SiteLove::order_table().write({wanted, outcome->count, order_value(g, sold, *viewer)}));
}

// The checks run from name to photo, shop, quantity and size, and the first to fail decides the
// answer: with both numbers bad, the client hears "quantity". Nothing is written until all have
// passed.
Response Site::print(const Shared& g, std::int64_t photo, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside) return not_found();
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return not_found();
  const auto quantity = integer(request.param("q"));
  // Zero is accepted and passed on to set_print; -1 and 100 are refused here.
  if (!quantity || *quantity < 0 || *quantity > 99) return error_reply(400, "quantity");
  const auto size = integer(request.param("s"));
  if (!size) return error_reply(400, "size");
  auto outcome = sales::set_print(*parts_.db, g.id, photo, *viewer, *size, *quantity);
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not save prints", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  switch (*outcome) {
    case sales::PrintOutcome::NotLoved:
      return error_reply(409, "notLoved");
    case sales::PrintOutcome::SizeRefused:
      return error_reply(400, "size");
    case sales::PrintOutcome::Paid:
      return error_reply(409, "paid");
    case sales::PrintOutcome::Saved:
      break;
  }
  changed(g.id);
  return json_reply(200, SiteOrderReply::json_table().write({order_value(g, sold, *viewer)}));
}

// Marks the client's order as sent. Sending again is allowed and moves the time forward, as long
// as the order is not locked.
Response Site::done(const Shared& g, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return not_found();
  enum class Outcome { Submitted, Locked, Empty };
  static const std::string kHeartsSql =
      "SELECT count(*) FROM proof_loves l WHERE l.gallery_id = ?1 AND l.viewer = ?2 COLLATE NOCASE AND NOT " +
      privacy::withheld_sql("l.photo_id");
  // The lock, the hearts and the insert are handled in one write call on one connection, so the
  // decision rests on the same data that the mark is added to.
  auto outcome = parts_.db->write([&](db::Connection& c) -> Result<Outcome> {
    auto is_locked = sales::locked(c, g.id, *viewer);
    if (!is_locked) return fail(is_locked.error());
    if (*is_locked) return Outcome::Locked;
    auto hearts = db::read_first(
        c, kHeartsSql, [](db::RowReader& r) { return r.next<std::int64_t>(); }, g.id, *viewer);
    if (!hearts) return fail(hearts.error());
    // Hearts on withheld photos are not counted, so a client whose only hearts are on such photos
    // has nothing to send.
    if (hearts->value_or(0) == 0) return Outcome::Empty;
    // There is one row for a gallery and viewer, so a second send updates it instead of adding
    // another. A clock set before 1970 is stored as 0.
    auto marked = c.execute(
        "INSERT INTO proof_orders (gallery_id, viewer, submitted_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (gallery_id, viewer) DO UPDATE SET submitted_at = excluded.submitted_at",
        g.id, *viewer, std::max<std::int64_t>(util::now_ms(), 0));
    if (!marked) return fail(marked.error());
    return Outcome::Submitted;
  });
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not send an order", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  if (*outcome == Outcome::Empty) return error_reply(409, "empty");
  if (*outcome == Outcome::Submitted) changed(g.id);
  // A locked order lands here too, unchanged and without a call to changed(): the page gets a
  // normal reply and reads the order's status from it.
  return json_reply(200, SiteOrderReply::json_table().write({order_value(g, sold, *viewer)}));
}

}  // namespace bfx_core::proofing::server
