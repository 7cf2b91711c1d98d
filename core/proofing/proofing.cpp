/*
 * Creates, edits, reads and deletes client galleries and records the hearts clients give. Settings
 * and sales are validated before the write transaction opens, and the sales functions then work on
 * the same connection, so a gallery, its photos and its price list belong to one transaction.
 * Reading goes through gallery_in, which joins the gallery row, the stored sales and one computed
 * order per client into a single record; creating, updating and listing return that same record.
 * Whether a photo is withheld is evaluated in SQL when a query runs, so counts can change without
 * a write here.
 */
#include "core/proofing/proofing.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/proofing/text.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::proofing {

namespace {

using i18n::tr;
using json::Json;

constexpr std::string_view kProofingLog = "bfx_core::proofing";
constexpr std::size_t kMaxName = 80;
constexpr std::size_t kMaxWatermark = 200;
constexpr std::int64_t kMaxLoves = 5000;

// Gives three answers that create_with tells apart: no row when the photo does not exist or
// belongs to another project, false when it is withheld, true when it may be shown.
const std::string& photo_check_sql() {
  static const std::string sql =
      "SELECT NOT " + privacy::withheld_sql("p.id") + " FROM photos p WHERE p.id = ?1 AND p.project_id = ?2";
  return sql;
}

// The column order must match the r.into call in gallery_in. A photo hearted by two clients counts
// once in the loved count, and a withheld photo counts both in the photo count and in the last
// column.
const std::string& gallery_sql() {
  static const std::string sql =
      "SELECT g.id, g.name, g.token, g.watermark, g.max_loves, g.created_at,"
      " (SELECT count(*) FROM proof_photos pc WHERE pc.gallery_id = g.id),"
      " (SELECT count(DISTINCT lc.photo_id) FROM proof_loves lc WHERE lc.gallery_id = g.id),"
      " (SELECT count(*) FROM proof_photos pw WHERE pw.gallery_id = g.id AND " +
      privacy::withheld_sql("pw.photo_id") + ") FROM proof_galleries g WHERE g.id = ?1";
  return sql;
}

const std::string& contains_sql() {
  static const std::string sql =
      "SELECT 1 FROM proof_photos pp WHERE pp.gallery_id = ?1 AND pp.photo_id = ?2 AND NOT " +
      privacy::withheld_sql("pp.photo_id");
  return sql;
}

// Hearts on withheld photos are left out, so they take no place in the package. With a limit of 30
// and 30 hearts of which 1 is withheld, this gives 29 and set_love still accepts one more.
const std::string& heart_count_sql() {
  static const std::string sql =
      "SELECT count(*) FROM proof_loves l WHERE l.gallery_id = ?1 AND l.viewer = ?2 COLLATE NOCASE AND NOT " +
      privacy::withheld_sql("l.photo_id");
  return sql;
}

// The clients of a gallery: its hearts and its paid marks, grouped by name without case.
constexpr std::string_view kViewersSql =
    "SELECT min(v.viewer COLLATE BINARY), sum(v.heart), coalesce(max(CASE WHEN v.heart = 1 THEN v.at END),"
    " max(CASE WHEN v.heart = 0 THEN v.at END), 0) AS last_at FROM ("
    "SELECT viewer, 1 AS heart, loved_at AS at FROM proof_loves WHERE gallery_id = ?1"
    " UNION ALL SELECT viewer, 0, paid_at FROM proof_orders WHERE gallery_id = ?1 AND paid_at IS NOT NULL) v"
    " GROUP BY v.viewer COLLATE NOCASE ORDER BY last_at DESC, 1";

// Works on the caller's connection, so inside set_love's transaction it already sees the heart
// just added or removed.
Result<std::int64_t> heart_count(db::Connection& c, std::int64_t gallery, std::string_view viewer) {
  auto row = db::read_first(
      c, heart_count_sql(), [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, viewer);
  if (!row) return fail(row.error());
  return row->value_or(0);
}

}  // namespace

std::expected<GallerySettings, std::string> GallerySettings::from_json(const Json& value) {
  return json_table().read(value);
}

// Builds a cleaned copy and leaves the original as it was, so callers must store the returned
// settings, not the ones they passed in.
Result<GallerySettings> GallerySettings::validated() const {
  GallerySettings out;
  out.name = std::string(util::trim_white_space(name));
  // Lengths are counted in Unicode scalars after trimming, not in bytes: a name of spaces alone
  // has length 0 and is refused, and accented letters do not use up the limit faster.
  const std::size_t name_length = util::scalar_count(out.name);
  if (name_length < 1 || name_length > kMaxName) {
    return fail(
        CoreError::invalid_input(tr("gallery names must be 1–80 characters", "nama galeri harus 1–80 karakter")));
  }
  // Each control character is replaced by one space, so cleaning does not change the number of
  // scalars and the length check below still measures the typed text.
  std::string mark;
  for (const char32_t c : util::to_scalars(watermark)) util::append_utf8(mark, text::is_control(c) ? U' ' : c);
  // Counted before trimming, so what the photographer typed is what is measured.
  if (util::scalar_count(mark) > kMaxWatermark) {
    return fail(
        CoreError::invalid_input(tr("the watermark is at most 200 characters", "watermark maksimal 200 karakter")));
  }
  out.watermark = std::string(util::trim_white_space(mark));
  // An absent number means no limit and passes; 0 is refused rather than read as "no limit".
  if (max_loves && (*max_loves < 1 || *max_loves > kMaxLoves)) {
    return fail(CoreError::invalid_input(
        tr("the number of photos to choose must be 1–5000", "jumlah foto yang dipilih harus 1–5000")));
  }
  out.max_loves = max_loves;
  return out;
}

Json ProofViewer::to_json() const { return json_table().write(*this); }

Json ProofGallery::to_json() const { return json_table().write(*this); }

Json GalleryLink::to_json() const { return json_table().write(*this); }

Json GalleryShare::to_json() const { return json_table().write(*this); }

Result<std::string> new_token() {
  auto uuid = util::uuid_v4();
  // A failing random source fails the creation; no weaker source may stand in.
  if (!uuid) return fail(CoreError::other(uuid.error().to_string()));
  std::string token;
  // The UUID text has 36 characters, 4 of them hyphens; dropping those leaves the 32 hexadecimal
  // digits.
  for (const char c : *uuid) {
    if (c != '-') token.push_back(c);
  }
  return token;
}

Result<ProofGallery> create_with(db::Database& db, std::int64_t project, const GallerySettings& settings,
                                 const sales::GallerySales& sales, const std::vector<std::int64_t>& photo_ids) {
  auto clean = settings.validated();
  if (!clean) return fail(clean.error());
  auto clean_sales = sales.validated();
  if (!clean_sales) return fail(clean_sales.error());
  auto token = new_token();
  if (!token) return fail(token.error());
  // Everything below shares one transaction. The gallery row goes in first because the photo rows
  // and the sizes need its id.
  auto created = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto inserted = c.execute(
        "INSERT INTO proof_galleries (project_id, token, name, watermark, max_loves, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        project, *token, clean->name, clean->watermark, clean->max_loves, std::max<std::int64_t>(util::now_ms(), 0));
    if (!inserted) return fail(inserted.error());
    const std::int64_t gallery = c.last_insert_rowid();
    std::unordered_set<std::int64_t> taken;
    bool saw_withheld = false;
    for (const std::int64_t photo : photo_ids) {
      // The cap counts accepted photos, not requested ones, so skipped ids do not use it up. Ids
      // beyond it are left out without an error.
      if (taken.size() >= kMaxGalleryPhotos) break;
      // A repeated id keeps the place of its first appearance and is not queried again.
      if (taken.contains(photo)) continue;
      auto shown = db::read_first(
          c, photo_check_sql(), [](db::RowReader& r) { return r.next<bool>(); }, photo, project);
      if (!shown) return fail(shown.error());
      // No row means an unknown photo or one from another project; it is skipped without setting
      // saw_withheld, so the message below does not blame the withheld rule for it.
      if (!*shown) continue;
      if (!**shown) {
        saw_withheld = true;
        continue;
      }
      // Inserting before reading the size makes positions start at 1 without gaps: ids 7, 7, 9
      // give photo 7 position 1 and photo 9 position 2.
      taken.insert(photo);
      auto placed = c.execute("INSERT INTO proof_photos (gallery_id, photo_id, position) VALUES (?1, ?2, ?3)", gallery,
                              photo, static_cast<std::int64_t>(taken.size()));
      if (!placed) return fail(placed.error());
    }
    // The gallery row already exists at this point, so an empty gallery is avoided by failing the
    // whole transaction. The withheld message is used as soon as one of the requested photos was
    // withheld.
    if (taken.empty()) {
      if (saw_withheld) {
        return fail(CoreError::invalid_input(
            tr("none of these photos can be shown to the client: they show someone marked Do not share",
               "tidak ada foto yang dapat ditunjukkan ke klien: semuanya menampilkan orang yang ditandai Jangan "
               "dibagikan")));
      }
      return fail(CoreError::invalid_input(
          tr("choose the photos to show the client first", "pilih dulu foto yang akan ditunjukkan ke klien")));
    }
    if (auto saved = sales::save_in(c, gallery, *clean_sales); !saved) return fail(saved.error());
    return gallery;
  });
  if (!created) return fail(created.error());
  // Runs after the transaction, since it takes the database and writes through it itself, and
  // because a failure to store the profile must not undo the new gallery.
  remember(db, *clean_sales);
  return get(db, *created);
}

// Without sales the stored sales and sizes stay untouched; the settings are written either way.
Result<ProofGallery> update_with(db::Database& db, std::int64_t gallery, const GallerySettings& settings,
                                 const std::optional<sales::GallerySales>& sales) {
  auto clean = settings.validated();
  if (!clean) return fail(clean.error());
  std::optional<sales::GallerySales> clean_sales;
  if (sales) {
    auto valid = sales->validated();
    if (!valid) return fail(valid.error());
    clean_sales = std::move(*valid);
  }
  auto changed = db.write([&](db::Connection& c) -> Result<bool> {
    auto updated = c.execute("UPDATE proof_galleries SET name = ?2, watermark = ?3, max_loves = ?4 WHERE id = ?1",
                             gallery, clean->name, clean->watermark, clean->max_loves);
    if (!updated) return fail(updated.error());
    // No changed row means that the id has no gallery; stopping here keeps save_in from adding
    // sizes for it.
    if (*updated == 0) return fail(sales::gallery_not_found(gallery));
    if (!clean_sales) return false;
    // The old sales have to be read before save_in overwrites them. The comparison decides whether
    // the studio profile is refreshed, so saving unchanged sales does not replace a newer profile
    // that came from another gallery.
    auto stored = sales::load_in(c, gallery);
    if (!stored) return fail(stored.error());
    if (auto saved = sales::save_in(c, gallery, *clean_sales); !saved) return fail(saved.error());
    return !(*stored == *clean_sales);
  });
  if (!changed) return fail(changed.error());
  if (*changed) remember(db, *clean_sales);
  return get(db, gallery);
}

// Takes a connection rather than the database so that list can build its galleries within a single
// read. The first failing step fails the whole record.
Result<ProofGallery> gallery_in(db::Connection& c, std::int64_t gallery) {
  auto row = db::read_first(
      c, gallery_sql(),
      [](db::RowReader& r) {
        ProofGallery g;
        r.into(g.id, g.name, g.token, g.watermark, g.max_loves, g.created_at, g.photo_count, g.loved_count,
               g.withheld_count);
        return g;
      },
      gallery);
  if (!row) return fail(row.error());
  if (!*row) return fail(sales::gallery_not_found(gallery));
  ProofGallery out = std::move(**row);
  auto sold = sales::load_in(c, gallery);
  if (!sold) return fail(sold.error());
  out.sales = std::move(*sold);
  // Spellings that differ only in ASCII case form one client, shown under the spelling that sorts
  // first in byte order: "ANA" and "Ana" appear as "ANA". The activity time is the latest heart,
  // or the paid time for a client without hearts.
  auto clients = db::read_all(c, kViewersSql,
                              db::columns(&ProofViewer::name, &ProofViewer::loves, &ProofViewer::last_at), gallery);
  if (!clients) return fail(clients.error());
  std::vector<std::string> names;
  names.reserve(clients->size());
  for (const auto& viewer : *clients) names.push_back(viewer.name);
  auto orders = sales::orders_in(c, gallery, out.max_loves, out.sales.extra_price, out.sales.beyond_package, names);
  if (!orders) return fail(orders.error());
  // The orders come back one per name in the order of the names, so the same index joins a client
  // with its order. Sorting or filtering either list in between would give clients each other's
  // totals.
  for (std::size_t i = 0; i < clients->size(); ++i) {
    ProofViewer& viewer = (*clients)[i];
    const sales::Order& order = (*orders)[i];
    viewer.extras = order.extras;
    viewer.prints = order.print_count;
    viewer.total = order.total;
    viewer.withheld = order.withheld;
    viewer.status = order.status;
    viewer.submitted_at = order.submitted_at;
    viewer.paid_at = order.paid_at;
    out.viewers.push_back(std::move(viewer));
  }
  return out;
}

Result<ProofGallery> get(db::Database& db, std::int64_t gallery) {
  return db.read([&](db::Connection& c) { return gallery_in(c, gallery); });
}

Result<std::vector<ProofGallery>> list(db::Database& db, std::int64_t project) {
  return db.read([&](db::Connection& c) -> Result<std::vector<ProofGallery>> {
    auto ids = db::read_all(
        c, "SELECT id FROM proof_galleries WHERE project_id = ?1 ORDER BY created_at DESC, id DESC",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, project);
    if (!ids) return fail(ids.error());
    std::vector<ProofGallery> out;
    out.reserve(ids->size());
    for (const std::int64_t id : *ids) {
      auto g = gallery_in(c, id);
      if (!g) return fail(g.error());
      out.push_back(std::move(*g));
    }
    return out;
  });
}

Status remove(db::Database& db, std::int64_t gallery) {
  return db.write([&](db::Connection& c) -> Status {
    auto done = c.execute("DELETE FROM proof_galleries WHERE id = ?1", gallery);
    if (!done) return fail(done.error());
    return {};
  });
}

// Ids without a gallery are skipped, and the set keeps one entry for several galleries of the same
// project.
Result<std::set<std::int64_t>> projects_of(db::Database& db, const std::vector<std::int64_t>& galleries) {
  return db.read([&](db::Connection& c) -> Result<std::set<std::int64_t>> {
    std::set<std::int64_t> out;
    for (const std::int64_t gallery : galleries) {
      auto project = db::read_first(
          c, "SELECT project_id FROM proof_galleries WHERE id = ?1",
          [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery);
      if (!project) return fail(project.error());
      if (*project) out.insert(**project);
    }
    return out;
  });
}

Result<bool> contains(db::Database& db, std::int64_t gallery, std::int64_t photo) {
  return db.read([&](db::Connection& c) -> Result<bool> {
    auto row = db::read_first(
        c, contains_sql(), [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, photo);
    if (!row) return fail(row.error());
    return row->has_value();
  });
}

Result<std::vector<std::int64_t>> loved_ids(db::Database& db, std::int64_t gallery,
                                            const std::optional<std::string>& viewer) {
  return db.read([&](db::Connection& c) {
    // Starting from the gallery's photos leaves out hearts on photos that are not placed in it,
    // and EXISTS yields a photo once however many clients hearted it. An absent viewer binds NULL,
    // which switches the name filter off.
    return db::read_all(
        c,
        "SELECT pp.photo_id FROM proof_photos pp WHERE pp.gallery_id = ?1 AND EXISTS (SELECT 1 FROM proof_loves l "
        "WHERE l.gallery_id = pp.gallery_id AND l.photo_id = pp.photo_id AND (?2 IS NULL OR l.viewer = ?2 COLLATE "
        "NOCASE)) ORDER BY pp.position",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery, viewer);
  });
}

void remember(db::Database& db, const sales::GallerySales& sales) {
  if (!sales.sells()) return;
  sales::GallerySales profile = sales;
  // A size id names a row of one gallery, so it has no meaning in a profile that is offered to
  // other galleries.
  for (auto& size : profile.prints) size.id.reset();
  // The key must stay the one that sales::studio reads. A failed write is logged and goes no
  // further, because the gallery itself is already saved.
  if (auto stored = catalog::settings::set(db, "studio", profile); !stored) {
    log::warn(kProofingLog, "client gallery: could not remember the studio profile",
              {{"error", stored.error().to_string()}});
  }
}

// The lock check, the count and the change share one transaction, so a paid mark or another heart
// cannot slip in between the check and the write.
Result<LoveOutcome> set_love(db::Database& db, const Shared& gallery, std::string_view viewer, std::int64_t photo,
                             bool loved) {
  return db.write([&](db::Connection& c) -> Result<LoveOutcome> {
    auto is_locked = sales::locked(c, gallery.id, viewer);
    if (!is_locked) return fail(is_locked.error());
    if (*is_locked) return LoveOutcome{LoveOutcome::Kind::Locked, 0};
    if (loved) {
      auto exists = db::read_first(
          c, "SELECT 1 FROM proof_loves WHERE gallery_id = ?1 AND photo_id = ?2 AND viewer = ?3 COLLATE NOCASE",
          [](db::RowReader& r) { return r.next<std::int64_t>(); }, gallery.id, photo, viewer);
      if (!exists) return fail(exists.error());
      auto count = heart_count(c, gallery.id, viewer);
      if (!count) return fail(count.error());
      // Answered before the limit is looked at, so repeating an existing heart in a full package
      // reports Done, not Full, and does not reopen a submitted order.
      if (*exists) return LoveOutcome{LoveOutcome::Kind::Done, *count};
      // With a package of 30, the 31st heart is refused as Full. When photos beyond the package
      // are paid for, the limit does not stop hearts; order_of counts them as extras.
      if (!gallery.paid && gallery.max_loves && *count >= *gallery.max_loves) {
        return LoveOutcome{LoveOutcome::Kind::Full, *count};
      }
      auto inserted =
          c.execute("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (?1, ?2, ?3, ?4)",
                    gallery.id, photo, viewer, std::max<std::int64_t>(util::now_ms(), 0));
      if (!inserted) return fail(inserted.error());
      // A new heart changes the order, so its submitted mark is cleared and the client has to
      // submit again.
      if (auto opened = sales::reopen(c, gallery.id, viewer); !opened) return fail(opened.error());
    } else {
      auto removed =
          c.execute("DELETE FROM proof_loves WHERE gallery_id = ?1 AND photo_id = ?2 AND viewer = ?3 COLLATE NOCASE",
                    gallery.id, photo, viewer);
      if (!removed) return fail(removed.error());
      // set_print demands a heart on the photo, so the client's prints of it go away together with
      // the heart.
      auto prints = c.execute("DELETE FROM proof_prints WHERE gallery_id = ?1 AND photo_id = ?2 AND viewer = ?3",
                              gallery.id, photo, viewer);
      if (!prints) return fail(prints.error());
      // Taking away a heart that was not there changes nothing and leaves a submitted order
      // submitted.
      if (*removed > 0) {
        if (auto opened = sales::reopen(c, gallery.id, viewer); !opened) return fail(opened.error());
      }
    }
    // Counted again after the write, so the answer includes this change.
    auto count = heart_count(c, gallery.id, viewer);
    if (!count) return fail(count.error());
    return LoveOutcome{LoveOutcome::Kind::Done, *count};
  });
}

}  // namespace bfx_core::proofing
