/*
 * Keeps what a gallery sells and turns a client's hearts and print choices into an order with
 * totals and a readable summary. Sales input is cleaned by validated, and load_in and save_in move
 * it between the record and the tables. Orders are computed in two steps: read_facts gathers rows
 * per client and order_of does the arithmetic. Marking an order paid stores it as JSON, which
 * later reads return instead of computing it again, while changes by the client clear the
 * submitted mark through reopen. Functions that take a connection run inside the caller's
 * transaction; those that take the database open their own.
 */
#include "core/proofing/sales.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/privacy/withheld.hpp"
#include "core/proofing/text.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::proofing::sales {

namespace {

using i18n::tr;
using json::Json;

// The limits are also written out in the messages of validated, in both languages, so a changed
// number has to be changed there too.
constexpr std::int64_t kMaxPrice = 10'000'000;
constexpr std::size_t kMaxSizes = 8;
constexpr std::size_t kMaxLabel = 20;
constexpr std::size_t kMaxPayment = 500;
constexpr std::size_t kListedNames = 200;
constexpr std::string_view kStudioKey = "studio";

// These words are stored in proof_galleries and compared again in load_in and in the SQL of
// locked, so the three places must agree.
std::string_view beyond_name(BeyondPackage b) { return b == BeyondPackage::Paid ? "paid" : "limit"; }

// An empty result means success; otherwise it holds the error text and out keeps its value. A
// value that is not a string ends in the same error as an unknown word.
std::optional<std::string> decode_beyond(const Json& value, BeyondPackage& out) {
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (word == "limit") {
      out = BeyondPackage::Limit;
      return std::nullopt;
    }
    if (word == "paid") {
      out = BeyondPackage::Paid;
      return std::nullopt;
    }
  }
  return json::unknown_variant(value, kBeyondPackages);
}

// A stored size: its id is always there.
PrintSize stored_size(db::RowReader& r) {
  PrintSize size;
  // Reads id, label and price in that order, so a query that uses this function must select its
  // columns the same way.
  size.id = r.next<std::int64_t>();
  r.into(size.label, size.price);
  return size;
}

// Carriage returns become line feeds, other controls spaces, then trimmed.
std::string clean_payment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::u32string scalars = util::to_scalars(text);
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (c == U'\r') {
      out.push_back('\n');
      // The line feed of a CR LF pair is skipped, so the pair gives one line break: "a\r\nb"
      // becomes "a\nb", while two lone carriage returns give two breaks.
      if (i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
    } else if (c == U'\n') {
      out.push_back('\n');
    } else if (text::is_control(c)) {
      out.push_back(' ');
    } else {
      util::append_utf8(out, c);
    }
  }
  return std::string(util::trim_white_space(out));
}

std::string price_refused() {
  return tr("the price of an extra photo must be Rp1–Rp10.000.000", "harga foto tambahan harus Rp1–Rp10.000.000");
}

// The two ways of having no number stay apart: a missing gallery is an error, while an existing
// gallery without a package gives an empty optional.
Result<std::optional<std::int64_t>> gallery_package(db::Connection& c, std::int64_t gallery) {
  auto row = db::read_first(
      c, "SELECT max_loves FROM proof_galleries WHERE id = ?1",
      [](db::RowReader& r) { return r.next<std::optional<std::int64_t>>(); }, gallery);
  if (!row) return fail(row.error());
  if (!*row) return fail(gallery_not_found(gallery));
  return **row;
}

}  // namespace

CoreError name_needed() { return CoreError::invalid_input(tr("a client's name is needed", "nama klien diperlukan")); }

CoreError gallery_not_found(std::int64_t gallery) {
  return CoreError::not_found(tr("gallery " + std::to_string(gallery), "galeri " + std::to_string(gallery)));
}

Json PrintSize::to_json() const { return json_table().write(*this); }

std::expected<PrintSize, std::string> PrintSize::from_json(const Json& value) {
  PrintSize out;
  json::RecordReader r(value, "PrintSize", json::RecordReader::Form::ObjectOnly);
  // The id is optional because a newly typed size has no row yet; save_in takes a missing id as a
  // size to insert.
  r.field("id", out.id).required("label", out.label).required("price", out.price);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return out;
}

// Checks the shape of the JSON and the known words; price ranges, lengths and duplicates are left
// to validated, so a decoded value still has to pass through it.
std::expected<GallerySales, std::string> GallerySales::from_json(const Json& value) {
  GallerySales out;
  json::RecordReader r(value, "GallerySales", json::RecordReader::Form::ObjectOnly);
  r.custom("beyondPackage", false, [&](const Json& v) { return decode_beyond(v, out.beyond_package); })
      .field("extraPrice", out.extra_price)
      .field("prints", out.prints)
      .field("whatsapp", out.whatsapp)
      .field("payment", out.payment);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return out;
}

Json GallerySales::to_json() const { return json_table().write(*this); }

Result<GallerySales> GallerySales::validated() const {
  GallerySales out = *this;
  // A price of 0 is accepted while the package is a hard limit, because no extras are charged
  // then. Once extras are paid, the price must be at least Rp1.
  if (extra_price > kMaxPrice || extra_price < 0 || (extra_price == 0 && beyond_package == BeyondPackage::Paid)) {
    return fail(CoreError::invalid_input(price_refused()));
  }
  if (prints.size() > kMaxSizes) {
    return fail(CoreError::invalid_input(tr("at most 8 print sizes", "maksimal 8 ukuran cetak")));
  }
  for (std::size_t i = 0; i < out.prints.size(); ++i) {
    PrintSize& size = out.prints[i];
    // The label is cleaned before it is measured and compared, so two labels that differ only in
    // their spacing count as the same.
    size.label = text::without_controls(text::collapse_white_space(size.label));
    const std::size_t length = util::scalar_count(size.label);
    if (length < 1 || length > kMaxLabel) {
      return fail(CoreError::invalid_input(
          tr("print sizes need a name of 1–20 characters", "ukuran cetak perlu nama 1–20 karakter")));
    }
    // Compares with the earlier labels, which are already cleaned. Case is ignored for ASCII
    // letters, so "a4" after "A4" is refused.
    for (std::size_t j = 0; j < i; ++j) {
      if (util::equal_ascii_case(out.prints[j].label, size.label)) {
        return fail(CoreError::invalid_input(tr("the print size \u201C" + size.label + "\u201D is listed twice",
                                                "ukuran cetak \u201C" + size.label + "\u201D tercantum dua kali")));
      }
    }
    // Unlike the price of an extra photo, a print price may be 0.
    if (size.price < 0 || size.price > kMaxPrice) {
      return fail(
          CoreError::invalid_input(tr("print prices must be Rp0–Rp10.000.000", "harga cetak harus Rp0–Rp10.000.000")));
    }
  }
  // An empty optional means a number that cannot be used, while an empty string means that none
  // was typed; the latter is valid and is stored as empty.
  auto number = whatsapp_number(whatsapp);
  if (!number) {
    return fail(CoreError::invalid_input(tr("the WhatsApp number must be 8–15 digits, with the country code",
                                            "nomor WhatsApp harus 8–15 angka, dengan kode negara")));
  }
  out.whatsapp = std::move(*number);
  // Measured after cleaning, so surrounding white space and the second half of a CR LF pair do not
  // count towards the 500.
  out.payment = clean_payment(payment);
  if (util::scalar_count(out.payment) > kMaxPayment) {
    return fail(CoreError::invalid_input(
        tr("the payment instructions are at most 500 characters", "cara pembayaran maksimal 500 karakter")));
  }
  return out;
}

// Reduces a typed number to bare digits that start with the country code, taking 62 when none is
// given: "0812-3456-789" becomes "628123456789". Blank input gives an empty string; a character
// other than digits, spaces and + - ( ) . gives no number.
std::optional<std::string> whatsapp_number(std::string_view typed) {
  const std::string_view text = util::trim_white_space(typed);
  if (text.empty()) return std::string();
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ' && c != '+' && c != '-' && c != '(' && c != ')' && c != '.') {
      return std::nullopt;
    }
  }
  // A leading plus says that the country code is already there, so the digits stay as typed:
  // "+81..." must not be taken for a local number that starts with 8.
  if (text.front() != '+') {
    // "00" is tested before the single "0". The other way round, "0062812..." would turn into
    // "62062812..." instead of "62812...".
    if (digits.starts_with("00")) {
      digits.erase(0, 2);
    } else if (digits.starts_with("8")) {
      digits.insert(0, "62");
    } else if (digits.starts_with("0")) {
      digits.replace(0, 1, "62");
    }
  }
  if (digits.size() < 3) return std::nullopt;
  // Drops the local zero that is sometimes kept after the country code: "+62 0812 3456 789" gives
  // "6208123456789", and then "628123456789". It runs after the prefixes are settled, so it covers
  // numbers typed with "00" as well.
  if (digits.starts_with("620")) digits.erase(2, 1);
  // The length is checked on the final digits, including an added country code.
  if (digits.size() < 8 || digits.size() > 15) return std::nullopt;
  return digits;
}

std::string rupiah(std::int64_t amount) {
  const std::string digits = std::to_string(std::max<std::int64_t>(amount, 0));
  std::string out = "Rp";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before a digit when the number of digits left, that one included, is a multiple
    // of three: 1500000 gets dots at indexes 1 and 4 and becomes "Rp1.500.000". Negative amounts
    // are shown as Rp0.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

std::string stem(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // Cuts at the last dot, so "a.b.jpg" gives "a.b". A name whose one dot comes first, such as
  // ".photo", is kept whole rather than becoming empty.
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

Result<GallerySales> load_in(db::Connection& c, std::int64_t gallery) {
  auto row = db::read_first(
      c, "SELECT beyond_package, extra_price, whatsapp, payment FROM proof_galleries WHERE id = ?1",
      [](db::RowReader& r) {
        GallerySales s;
        std::string beyond;
        r.into(beyond, s.extra_price, s.whatsapp, s.payment);
        // A stored word other than "paid" reads as Limit, the choice that charges no extras.
        s.beyond_package = beyond == "paid" ? BeyondPackage::Paid : BeyondPackage::Limit;
        return s;
      },
      gallery);
  if (!row) return fail(row.error());
  if (!*row) return fail(gallery_not_found(gallery));
  // Returns the sizes on offer; retired ones are left out here and reach orders through
  // every_size.
  auto sizes = db::read_all(
      c, "SELECT id, label, price FROM proof_print_sizes WHERE gallery_id = ?1 AND retired = 0 ORDER BY position, id",
      stored_size, gallery);
  if (!sizes) return fail(sizes.error());
  GallerySales out = std::move(**row);
  out.prints = std::move(*sizes);
  return out;
}

// Brings the stored sizes in line with the given list. With sizes 3 and 5 on offer and a list of
// size 5 plus one without an id, 5 is updated at position 0, the new one is inserted at position 1
// and 3 is retired. A gallery id without a row is not reported here: create_with has just inserted
// it and update_with has checked it.
Status save_in(db::Connection& c, std::int64_t gallery, const GallerySales& sales) {
  auto updated = c.execute(
      "UPDATE proof_galleries SET beyond_package = ?2, extra_price = ?3, whatsapp = ?4, payment = ?5 "
      "WHERE id = ?1",
      gallery, beyond_name(sales.beyond_package), sales.extra_price, sales.whatsapp, sales.payment);
  if (!updated) return fail(updated.error());
  auto offered = db::read_all(
      c, "SELECT id FROM proof_print_sizes WHERE gallery_id = ?1 AND retired = 0",
      [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery);
  if (!offered) return fail(offered.error());
  std::set<std::int64_t> unused(offered->begin(), offered->end());
  for (std::size_t position = 0; position < sales.prints.size(); ++position) {
    const PrintSize& size = sales.prints[position];
    const auto at = static_cast<std::int64_t>(position);
    Result<std::int64_t> done;
    // Erasing both tests and uses up the id. An id given twice updates its row once and is
    // inserted as a new size the second time, and an id from another gallery is inserted here
    // instead of changing that gallery's row.
    if (size.id && unused.erase(*size.id) == 1) {
      done = c.execute("UPDATE proof_print_sizes SET position = ?2, label = ?3, price = ?4 WHERE id = ?1", *size.id, at,
                       size.label, size.price);
    } else {
      done = c.execute("INSERT INTO proof_print_sizes (gallery_id, position, label, price) VALUES (?1, ?2, ?3, ?4)",
                       gallery, at, size.label, size.price);
    }
    if (!done) return fail(done.error());
  }
  // What is left was on offer but is not in the list any more. It is retired first, not deleted,
  // because clients' prints may still refer to it and take their price from it.
  for (const std::int64_t id : unused) {
    auto retired = c.execute("UPDATE proof_print_sizes SET retired = 1 WHERE id = ?1", id);
    if (!retired) return fail(retired.error());
  }
  // Removes retired sizes that no print refers to, including those retired by an earlier save
  // whose last print has gone since.
  auto swept = c.execute(
      "DELETE FROM proof_print_sizes WHERE gallery_id = ?1 AND retired = 1 "
      "AND NOT EXISTS (SELECT 1 FROM proof_prints pr WHERE pr.size_id = proof_print_sizes.id)",
      gallery);
  if (!swept) return fail(swept.error());
  return {};
}

Result<GallerySales> studio(db::Database& db) {
  auto stored = catalog::settings::get<GallerySales>(db, kStudioKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return GallerySales{};
  // A stored profile that breaks today's rules is treated like no profile and gives the defaults,
  // so a stale setting does not block making a gallery. A failed read is still an error.
  auto valid = (*stored)->validated();
  if (!valid) return GallerySales{};
  return *valid;
}

// The enum value is the index into the word list, so both must keep the same order.
std::string_view status_name(OrderStatus status) { return kOrderStatuses[static_cast<std::size_t>(status)]; }

Json PrintLine::to_json() const { return json_table().write(*this); }

std::expected<PrintLine, std::string> PrintLine::from_json(const Json& value) { return json_table().read(value); }

Json Order::to_json() const { return json_table().write(*this); }

std::expected<Order, std::string> Order::from_json(const Json& value) { return json_table().read(value); }

Result<bool> is_paid(db::Connection& c, std::int64_t gallery, std::string_view viewer) {
  auto row = db::read_first(
      c, "SELECT 1 FROM proof_orders WHERE gallery_id = ?1 AND viewer = ?2 AND paid_at IS NOT NULL",
      [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, viewer);
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<bool> locked(db::Connection& c, std::int64_t gallery, std::string_view viewer) {
  auto paid = is_paid(c, gallery, viewer);
  // One return covers two cases: a failed read is passed on, and an unpaid client is not locked.
  if (!paid || !*paid) return paid;
  // Being paid locks the order when the gallery sells something, either extras or at least one
  // size on offer. In a gallery that sells nothing, a paid client can still change hearts.
  auto sells = db::read_first(
      c,
      "SELECT g.beyond_package = 'paid' OR EXISTS (SELECT 1 FROM proof_print_sizes s WHERE s.gallery_id = g.id "
      "AND s.retired = 0) FROM proof_galleries g WHERE g.id = ?1",
      [](db::RowReader& r) { return r.next<bool>(); }, gallery);
  if (!sells) return fail(sells.error());
  return sells->value_or(false);
}

// Clears the submitted mark alone; the paid mark and its snapshot stay. A client without an order
// row is fine, since the update then touches nothing.
Status reopen(db::Connection& c, std::int64_t gallery, std::string_view viewer) {
  auto done =
      c.execute("UPDATE proof_orders SET submitted_at = NULL WHERE gallery_id = ?1 AND viewer = ?2", gallery, viewer);
  if (!done) return fail(done.error());
  return {};
}

namespace {

// What an order is made of, read for one client or for every client of a
// gallery at once (the gallery record lists them all), so that the withheld
// rule runs once per photo rather than once per heart.
struct Facts {
  std::optional<std::int64_t> submitted_at, paid_at;
  // The order as JSON text, written by set_paid at the moment of payment.
  std::optional<std::string> paid_order;
  // Counts hearts on withheld photos; prints of such photos are dropped without being counted.
  std::int64_t withheld = 0;
  std::vector<std::string> loved_names;
  // Guards loved_names against listing a photo twice when the same client hearted it under two
  // spellings of the name.
  std::unordered_set<std::int64_t> loved;
  struct Line {
    PrintLine line;
    // Kept next to the line because PrintLine is what goes into the order, while the price is
    // needed just for the total.
    std::int64_t price;
  };
  std::vector<Line> lines;
};

// A client's key: NOCASE folds ASCII letters only, and so does this.
std::string client_key(std::string_view viewer) { return util::ascii_lower(viewer); }

// UNION removes duplicates, so a photo that is both hearted and printed, or hearted by many
// clients, is tested once. A NULL viewer covers the whole gallery.
const std::string& held_sql() {
  static const std::string sql =
      "SELECT h.photo_id FROM (SELECT photo_id FROM proof_loves WHERE gallery_id = ?1 AND (?2 IS NULL OR viewer = ?2 "
      "COLLATE NOCASE) UNION SELECT photo_id FROM proof_prints WHERE gallery_id = ?1 AND (?2 IS NULL OR viewer = ?2)) "
      "h WHERE " +
      privacy::withheld_sql("h.photo_id");
  return sql;
}

// Runs one query each for withheld photos, order marks, hearts and prints, and gathers the rows
// under the lowered client name. A client without rows has no entry, which the caller must allow
// for. The withheld set comes first because the heart and print loops both consult it.
Result<std::unordered_map<std::string, Facts>> read_facts(db::Connection& c, std::int64_t gallery,
                                                          const std::optional<std::string>& viewer) {
  std::unordered_map<std::string, Facts> out;
  auto held_rows = db::read_all(
      c, held_sql(), [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, viewer);
  if (!held_rows) return fail(held_rows.error());
  const std::unordered_set<std::int64_t> held(held_rows->begin(), held_rows->end());

  struct Mark {
    std::string viewer;
    std::optional<std::int64_t> submitted_at, paid_at;
    std::optional<std::string> paid_order;
  };
  auto marks = db::read_all(
      c,
      "SELECT viewer, submitted_at, paid_at, paid_order FROM proof_orders WHERE gallery_id = ?1 AND (?2 IS NULL OR "
      "viewer = ?2)",
      db::columns(&Mark::viewer, &Mark::submitted_at, &Mark::paid_at, &Mark::paid_order), gallery, viewer);
  if (!marks) return fail(marks.error());
  for (auto& m : *marks) {
    Facts& f = out[client_key(m.viewer)];
    f.submitted_at = m.submitted_at;
    f.paid_at = m.paid_at;
    f.paid_order = std::move(m.paid_order);
  }

  struct Heart {
    std::string viewer;
    std::int64_t photo;
    bool shown;  // still in the gallery
    std::string file_name;
  };
  auto hearts = db::read_all(
      c,
      "SELECT l.viewer, l.photo_id, pp.photo_id IS NOT NULL, p.file_name FROM proof_loves l "
      "JOIN photos p ON p.id = l.photo_id "
      "LEFT JOIN proof_photos pp ON pp.gallery_id = l.gallery_id AND pp.photo_id = l.photo_id "
      "WHERE l.gallery_id = ?1 AND (?2 IS NULL OR l.viewer = ?2 COLLATE NOCASE) ORDER BY pp.position, l.photo_id",
      db::columns(&Heart::viewer, &Heart::photo, &Heart::shown, &Heart::file_name), gallery, viewer);
  if (!hearts) return fail(hearts.error());
  for (auto& h : *hearts) {
    Facts& f = out[client_key(h.viewer)];
    // The withheld test comes first, so such a heart is counted even if its photo is no longer in
    // the gallery. A heart on another photo that has left the gallery is neither counted nor
    // listed.
    if (held.contains(h.photo)) {
      ++f.withheld;
    } else if (h.shown && f.loved.insert(h.photo).second) {
      f.loved_names.push_back(stem(h.file_name));
    }
  }

  struct Printed {
    std::string viewer;
    Facts::Line line;
  };
  // The join with proof_photos drops prints of photos that are not in the gallery. Retired sizes
  // are kept and sorted after the offered ones, so what a client chose earlier still has its
  // price.
  auto lines = db::read_all(
      c,
      "SELECT pr.viewer, pr.photo_id, pr.size_id, pr.quantity, p.file_name, s.price FROM proof_prints pr "
      "JOIN proof_photos pp ON pp.gallery_id = pr.gallery_id AND pp.photo_id = pr.photo_id "
      "JOIN photos p ON p.id = pr.photo_id JOIN proof_print_sizes s ON s.id = pr.size_id "
      "WHERE pr.gallery_id = ?1 AND (?2 IS NULL OR pr.viewer = ?2) "
      "ORDER BY pp.position, s.retired, s.position, s.id",
      [](db::RowReader& r) {
        Printed p{};
        PrintLine& line = p.line.line;
        // The select list must keep this order. The name first receives the file name and is then
        // cut to its stem.
        r.into(p.viewer, line.photo_id, line.size_id, line.quantity, line.name, p.line.price);
        line.name = stem(line.name);
        return p;
      },
      gallery, viewer);
  if (!lines) return fail(lines.error());
  for (auto& l : *lines) {
    if (held.contains(l.line.line.photo_id)) continue;
    out[client_key(l.viewer)].lines.push_back(std::move(l.line));
  }
  return out;
}

// Pure arithmetic on the gathered facts: nothing is read here, so the caller must pass sizes that
// include the retired ones.
Order order_of(const Facts& facts, const std::vector<PrintSize>& gallery_sizes, std::optional<std::int64_t> package,
               std::int64_t extra_price, BeyondPackage beyond) {
  if (facts.paid_at && facts.paid_order) {
    // A snapshot that does not read never hides the order: it is computed live.
    if (auto parsed = json::parse(*facts.paid_order)) {
      if (auto snapshot = Order::from_json(*parsed)) {
        // The snapshot fixes what was bought and at what price. Marks, withheld count and status
        // come from the current rows, since the snapshot was written before the order counted as
        // paid.
        snapshot->submitted_at = facts.submitted_at;
        snapshot->paid_at = facts.paid_at;
        snapshot->withheld = facts.withheld;
        snapshot->status = OrderStatus::Paid;
        return std::move(*snapshot);
      }
    }
  }
  Order out;
  out.loved_names = facts.loved_names;
  out.loves = static_cast<std::int64_t>(out.loved_names.size());
  std::unordered_set<std::int64_t> used;
  for (const auto& l : facts.lines) {
    out.print_count += l.line.quantity;
    out.prints_total += l.line.quantity * l.price;
    used.insert(l.line.size_id);
    out.prints.push_back(l.line);
  }
  // Keeps the sizes that are used by a line, in the order of the gallery's list. The id can be
  // read without a check because stored_size sets it.
  for (const auto& s : gallery_sizes) {
    if (used.contains(*s.id)) out.sizes.push_back(s);
  }
  out.package = package;
  out.beyond_package = beyond;
  out.extra_price = extra_price;
  // With a package of 30 and 34 hearts there are 4 extras, and at Rp10.000 each they add Rp40.000.
  // Without a package all 34 are extra; fewer hearts than the package gives 0, not a negative
  // number. Under a hard limit extras stay 0.
  if (beyond == BeyondPackage::Paid) out.extras = std::max<std::int64_t>(out.loves - package.value_or(0), 0);
  out.extras_total = out.extras * extra_price;
  out.total = out.prints_total + out.extras_total;
  out.submitted_at = facts.submitted_at;
  out.paid_at = facts.paid_at;
  // Paid wins over submitted, and an order with neither mark is still being chosen.
  out.status = facts.paid_at ? OrderStatus::Paid : facts.submitted_at ? OrderStatus::Submitted : OrderStatus::Choosing;
  out.withheld = facts.withheld;
  return out;
}

// Includes retired sizes, unlike load_in, because existing print lines may still use them.
Result<std::vector<PrintSize>> every_size(db::Connection& c, std::int64_t gallery) {
  return db::read_all(
      c, "SELECT id, label, price FROM proof_print_sizes WHERE gallery_id = ?1 ORDER BY retired, position, id",
      stored_size, gallery);
}

// Returns exactly one order per name, in the order of the names; gallery_in pairs them by index.
// The separate filter narrows the queries to one client, or reads the whole gallery when empty.
Result<std::vector<Order>> orders_for(db::Connection& c, std::int64_t gallery, std::optional<std::int64_t> package,
                                      std::int64_t extra_price, BeyondPackage beyond,
                                      const std::optional<std::string>& only, const std::vector<std::string>& viewers) {
  auto facts = read_facts(c, gallery, only);
  if (!facts) return fail(facts.error());
  auto sizes = every_size(c, gallery);
  if (!sizes) return fail(sizes.error());
  // A client without hearts, prints or marks gets an order with zero counts instead of an error.
  static const Facts kNone;
  std::vector<Order> out;
  out.reserve(viewers.size());
  for (const auto& viewer : viewers) {
    const auto it = facts->find(client_key(viewer));
    out.push_back(order_of(it == facts->end() ? kNone : it->second, *sizes, package, extra_price, beyond));
  }
  return out;
}

}  // namespace

Result<Order> order_in(db::Connection& c, std::int64_t gallery, std::optional<std::int64_t> package,
                       std::int64_t extra_price, BeyondPackage beyond, std::string_view viewer) {
  const std::string name(viewer);
  // The name serves both as the filter and as the single entry of the list, so the result has one
  // element and front() is valid.
  auto orders = orders_for(c, gallery, package, extra_price, beyond, name, {name});
  if (!orders) return fail(orders.error());
  return std::move(orders->front());
}

Result<std::vector<Order>> orders_in(db::Connection& c, std::int64_t gallery, std::optional<std::int64_t> package,
                                     std::int64_t extra_price, BeyondPackage beyond,
                                     const std::vector<std::string>& viewers) {
  return orders_for(c, gallery, package, extra_price, beyond, std::nullopt, viewers);
}

Result<PrintOutcome> set_print(db::Database& db, std::int64_t gallery, std::int64_t photo, std::string_view viewer,
                               std::int64_t size, std::int64_t quantity) {
  // Refused before the database is asked for its writer.
  if (quantity < 0 || quantity > 99) {
    return fail(CoreError::invalid_input(tr("print quantities must be 0–99", "jumlah cetak harus 0–99")));
  }
  return db.write([&](db::Connection& c) -> Result<PrintOutcome> {
    // Checked inside the write transaction, so an order cannot be marked paid between this test
    // and the change.
    auto is_locked = locked(c, gallery, viewer);
    if (!is_locked) return fail(is_locked.error());
    if (*is_locked) return PrintOutcome::Paid;
    auto retired = db::read_first(
        c, "SELECT retired FROM proof_print_sizes WHERE id = ?1 AND gallery_id = ?2",
        [](db::RowReader& r) { return r.next<bool>(); }, size, gallery);
    if (!retired) return fail(retired.error());
    // No row means that the size does not exist or belongs to another gallery.
    if (!*retired) return PrintOutcome::SizeRefused;
    auto loves = db::read_first(
        c, "SELECT 1 FROM proof_loves WHERE gallery_id = ?1 AND photo_id = ?2 AND viewer = ?3 COLLATE NOCASE",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, photo, viewer);
    if (!loves) return fail(loves.error());
    // A print needs a heart by the same client on the same photo; set_love removes the prints when
    // that heart goes.
    if (!*loves) return PrintOutcome::NotLoved;
    auto current = db::read_first(
        c, "SELECT quantity FROM proof_prints WHERE gallery_id = ?1 AND viewer = ?2 AND photo_id = ?3 AND size_id = ?4",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, viewer, photo, size);
    if (!current) return fail(current.error());
    const std::int64_t before = current->value_or(0);
    // A retired size can be reduced or removed but not increased: going from 3 to 2 is saved,
    // going from 3 to 4 is refused.
    if (**retired && quantity > before) return PrintOutcome::SizeRefused;
    Result<std::int64_t> written;
    // A quantity of 0 is stored as no row, which also lets save_in sweep a retired size once its
    // last print is gone.
    if (quantity > 0) {
      written = c.execute(
          "INSERT INTO proof_prints (gallery_id, viewer, photo_id, size_id, quantity) VALUES (?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT (gallery_id, viewer, photo_id, size_id) DO UPDATE SET quantity = excluded.quantity",
          gallery, viewer, photo, size, quantity);
    } else {
      written =
          c.execute("DELETE FROM proof_prints WHERE gallery_id = ?1 AND viewer = ?2 AND photo_id = ?3 AND size_id = ?4",
                    gallery, viewer, photo, size);
    }
    if (!written) return fail(written.error());
    // Saving the same quantity again leaves a submitted order submitted.
    if (quantity != before) {
      if (auto opened = reopen(c, gallery, viewer); !opened) return fail(opened.error());
    }
    return PrintOutcome::Saved;
  });
}

Status set_paid(db::Database& db, std::int64_t gallery, std::string_view typed, bool paid) {
  const auto viewer = viewer_name(typed);
  if (!viewer) return fail(name_needed());
  return db.write([&](db::Connection& c) -> Status {
    auto package = gallery_package(c, gallery);
    if (!package) return fail(package.error());
    if (!paid) {
      // The snapshot goes together with the mark, so the order is computed live again. Clearing a
      // client who was not paid succeeds and changes nothing.
      auto cleared =
          c.execute("UPDATE proof_orders SET paid_at = NULL, paid_order = NULL WHERE gallery_id = ?1 AND viewer = ?2",
                    gallery, *viewer);
      if (!cleared) return fail(cleared.error());
      return {};
    }
    auto already = is_paid(c, gallery, *viewer);
    if (!already) return fail(already.error());
    // A second mark keeps the first payment time and snapshot; prices changed since then do not
    // get in.
    if (*already) return {};
    auto sales = load_in(c, gallery);
    if (!sales) return fail(sales.error());
    // Computed before the mark is written, so order_of sees an unpaid client and works from the
    // live rows rather than from a snapshot.
    auto order = order_in(c, gallery, *package, sales->extra_price, sales->beyond_package, *viewer);
    if (!order) return fail(order.error());
    std::string snapshot;
    try {
      // Strict handling makes dump throw on text that is not valid UTF-8. The exception is turned
      // into an error result, and the order stays unpaid.
      snapshot = order->to_json().dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      return fail(CoreError::other(e.what()));
    }
    // A client who did not submit has no row yet, hence the insert. For an existing row the update
    // names the two paid columns only, so the submitted time survives.
    auto marked = c.execute(
        "INSERT INTO proof_orders (gallery_id, viewer, paid_at, paid_order) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (gallery_id, viewer) DO UPDATE SET paid_at = excluded.paid_at, paid_order = excluded.paid_order",
        gallery, *viewer, std::max<std::int64_t>(util::now_ms(), 0), snapshot);
    if (!marked) return fail(marked.error());
    return {};
  });
}

namespace {

std::string photos_en(std::int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The first 200 items joined by ", ", then how many were left out.
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  // With 203 items, the first 200 are listed, followed by "and 3 more".
  const std::size_t shown = std::min(items.size(), kListedNames);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  if (items.size() > shown) {
    const std::string left = std::to_string(items.size() - shown);
    out += tr(" and " + left + " more", " dan " + left + " lainnya");
  }
  return out;
}

// Words the count by what the package means. With paid extras and a package of 30, 28 hearts read
// "28 of 30 package photos" and 34 read "34 photos (30 in the package, 4 extra)"; a hard limit
// shows the plain count.
std::string chosen_line(const Order& o) {
  const std::string n = std::to_string(o.loves);
  if (o.beyond_package == BeyondPackage::Limit)
    return tr("Chosen: " + photos_en(o.loves, "photo"), "Dipilih: " + n + " foto");
  if (!o.package) {
    return tr("Chosen: " + photos_en(o.loves, "photo") + ", all extra", "Dipilih: " + n + " foto, semua tambahan");
  }
  const std::string p = std::to_string(*o.package);
  if (o.loves <= *o.package) {
    return tr("Chosen: " + n + " of " + photos_en(*o.package, "package photo"),
              "Dipilih: " + n + " dari " + p + " foto paket");
  }
  const std::string x = std::to_string(o.extras);
  return tr("Chosen: " + photos_en(o.loves, "photo") + " (" + p + " in the package, " + x + " extra)",
            "Dipilih: " + n + " foto (" + p + " paket, " + x + " tambahan)");
}

}  // namespace

// Builds the text from the order alone, without reading the database, so a paid order is described
// with the prices in its snapshot.
std::string summary(std::string_view gallery_name, std::string_view viewer, const Order& order) {
  std::vector<std::string> lines;
  lines.push_back(tr("Photo order — " + std::string(gallery_name), "Pesanan foto — " + std::string(gallery_name)));
  lines.push_back(tr("Name: " + std::string(viewer), "Nama: " + std::string(viewer)));
  lines.push_back(chosen_line(order));
  if (!order.loved_names.empty()) lines.push_back(listed(order.loved_names));
  if (order.extras > 0) {
    const std::string body =
        std::to_string(order.extras) + " × " + rupiah(order.extra_price) + " = " + rupiah(order.extras_total);
    lines.push_back(tr("Extra photos: " + body, "Foto tambahan: " + body));
  }
  for (const auto& size : order.sizes) {
    std::int64_t count = 0;
    std::vector<std::string> of_size;
    for (const auto& line : order.prints) {
      // Lines are matched to a size by id, so two sizes with the same label stay apart. Sizes
      // without an id match nothing and are left out by the count check below.
      if (!size.id || line.size_id != *size.id) continue;
      count += line.quantity;
      of_size.push_back(line.name + " ×" + std::to_string(line.quantity));
    }
    if (count <= 0) continue;
    // Three prints at Rp5.000 read "3 × Rp5.000 = Rp15.000".
    const std::string body =
        size.label + ": " + std::to_string(count) + " × " + rupiah(size.price) + " = " + rupiah(count * size.price);
    lines.push_back(tr("Prints " + body, "Cetak " + body));
    lines.push_back("  " + listed(of_size));
  }
  // Taken from the order rather than added up from the lines above, so it is the same total that
  // the gallery record shows.
  lines.push_back("Total: " + rupiah(order.total));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

Result<std::string> order_summary(db::Database& db, std::int64_t gallery, std::string_view typed) {
  const auto viewer = viewer_name(typed);
  if (!viewer) return fail(name_needed());
  // Gallery, sales and order are read within one read call on the same connection.
  return db.read([&](db::Connection& c) -> Result<std::string> {
    auto row = db::read_first(
        c, "SELECT name, max_loves FROM proof_galleries WHERE id = ?1",
        [](db::RowReader& r) { return r.next<std::pair<std::string, std::optional<std::int64_t>>>(); }, gallery);
    if (!row) return fail(row.error());
    if (!*row) return fail(gallery_not_found(gallery));
    auto sales = load_in(c, gallery);
    if (!sales) return fail(sales.error());
    auto order = order_in(c, gallery, (*row)->second, sales->extra_price, sales->beyond_package, *viewer);
    if (!order) return fail(order.error());
    return summary((*row)->first, *viewer, *order);
  });
}

}  // namespace bfx_core::proofing::sales

namespace bfx_core::proofing {

// Normalises a client's name the same way wherever a typed one comes in, so that it finds the rows
// stored under it. A name that is too long is cut to 40 Unicode scalars, not refused; one with
// nothing left gives no name.
std::optional<std::string> viewer_name(std::string_view typed) {
  constexpr std::size_t kMaxName = 40;
  const std::u32string kept = util::to_scalars(text::without_controls(text::collapse_white_space(typed)));
  std::string out;
  for (std::size_t i = 0; i < kept.size() && i < kMaxName; ++i) util::append_utf8(out, kept[i]);
  // Trimmed after the cut, because the 40th character may be a space between two words.
  std::string trimmed(util::trim_white_space(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace bfx_core::proofing
