/*
 * Reads and writes the settings row of a photo in `photo_edits`, and keeps the photo's thumbnail
 * revision in step with it. The bulk writers `set`, `update_each` and `clear_lut` share one path
 * inside a single write: find the size, `load` the current settings, build the next ones, then
 * hand both to `save`, which decides between no write, a delete and a replace. LUT lookups go in
 * two steps, a cheap text match in SQL and then an exact check on the parsed settings.
 */
#include "core/render/edits.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace bfx_core::render::edits {

namespace {

// One side of the cropped photo in whole pixels; `full` must hold a value, which `save` checks
// first. The result is never below 1: a side of 3 with a fraction of 0.1 gives 0.3, rounds to 0
// and is raised to 1.
std::optional<std::int64_t> cropped(std::optional<std::int64_t> full, float fraction) {
  const float v = std::round(static_cast<float>(*full) * fraction);
  const float sat = std::clamp(v, 0.0f, 4294967295.0f);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(sat));
}

// Empty text is not hex. That matters to `mentioning`, where an empty pattern would match every
// row, and `%` or `_` would act as LIKE wildcards.
bool is_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

json::Json EditsChange::to_json() const { return json_table().write(*this); }

Result<std::optional<develop::Develop>> load(db::Connection& c, std::int64_t photo_id) {
  auto row = db::read_first(
      c, "SELECT settings FROM photo_edits WHERE photo_id = ?1",
      [](db::RowReader& r) { return r.next<std::optional<std::string>>(); }, photo_id);
  if (!row) return fail(row.error());
  // Two layers of absence: the outer optional is empty when there is no row, the inner one when
  // the column is NULL. Both end up as no settings, not as an error.
  if (!*row || !**row) return std::optional<develop::Develop>();
  auto parsed = develop::Develop::from_json_text(***row);
  if (!parsed) return std::optional<develop::Develop>();
  return std::optional<develop::Develop>(parsed->sanitized());
}

Result<std::optional<develop::Develop>> get(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) { return load(c, photo_id); });
}

Result<std::optional<PhotoSize>> size_of(db::Connection& c, std::int64_t photo_id,
                                         std::optional<std::int64_t> project_id) {
  // A NULL second parameter switches the project test off, so the same statement serves callers
  // with and without a project.
  return db::read_first(c, "SELECT width, height FROM photos WHERE id = ?1 AND (?2 IS NULL OR project_id = ?2)",
                        db::columns(&PhotoSize::width, &PhotoSize::height), photo_id, project_id);
}

Result<bool> save(db::Connection& c, std::int64_t photo_id, const std::optional<develop::Develop>& before,
                  const develop::Develop& after, const PhotoSize& size, std::int64_t now_ms) {
  // An absent `before` counts as the default develop, so saving defaults on an untouched photo
  // writes nothing and leaves its thumbnail revision alone. The caller must pass what is stored
  // now, since the row is not read again here.
  if (before.value_or(develop::Develop{}) == after) return false;
  if (after.is_identity()) {
    if (auto r = c.execute("DELETE FROM photo_edits WHERE photo_id = ?1", photo_id); !r) return fail(r.error());
  } else {
    std::optional<std::int64_t> width, height;
    // The stored size is that of the cropped result: 6000 × 4000 with a crop of 0.5 by 0.25 gives
    // 3000 × 1000. Without a crop, or when either side is unknown, both columns are written as
    // NULL.
    if (after.crop && size.width && size.height) {
      width = cropped(size.width, after.crop->w);
      height = cropped(size.height, after.crop->h);
    }
    const std::string text = after.to_json_text();
    if (auto r = c.execute("INSERT OR REPLACE INTO photo_edits (photo_id, settings, width, height, updated_at) VALUES "
                           "(?1, ?2, ?3, ?4, ?5)",
                           photo_id, text, width, height, now_ms);
        !r)
      return fail(r.error());
  }
  // Reached after a delete as well as after a replace, because going back to the photo as shot
  // changes the picture too.
  if (auto r = c.execute("UPDATE photos SET thumb_rev = thumb_rev + 1 WHERE id = ?1", photo_id); !r)
    return fail(r.error());
  return true;
}

Result<std::vector<std::int64_t>> set(db::Database& db, const std::vector<std::int64_t>& photo_ids,
                                      const develop::Develop& develop, bool keep_crop) {
  const develop::Develop clean = develop.sanitized();
  return db.write([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    const std::int64_t now = util::now_ms();
    std::vector<std::int64_t> changed;
    for (std::int64_t id : photo_ids) {
      auto size = size_of(c, id, std::nullopt);
      if (!size) return fail(size.error());
      // An id without a photo row is passed over, while a database error ends the whole call.
      if (!*size) continue;
      auto current = load(c, id);
      if (!current) return fail(current.error());
      develop::Develop next = clean;
      // With `keep_crop` each photo retains its own crop, and one that has none ends up without a
      // crop even if the incoming develop carries one.
      if (keep_crop) next.crop = *current ? (*current)->crop : std::nullopt;
      auto wrote = save(c, id, *current, next, **size, now);
      if (!wrote) return fail(wrote.error());
      if (*wrote) changed.push_back(id);
    }
    return changed;
  });
}

// Runs `change` on each distinct photo of the project and records what was really written. The
// three lists in the result grow together, so index i means the same photo in all of them; a
// skipped or unchanged photo must add to none.
Result<EditsChange> update_each(db::Database& db, std::int64_t project_id, const std::vector<std::int64_t>& photo_ids,
                                const Change& change) {
  return db.write([&](db::Connection& c) -> Result<EditsChange> {
    const std::int64_t now = util::now_ms();
    EditsChange out;
    std::set<std::int64_t> seen;
    for (std::int64_t id : photo_ids) {
      // A repeated id would run `change` on its own earlier result and give the undo record a
      // second `before` that is not the starting state.
      if (!seen.insert(id).second) continue;
      auto size = size_of(c, id, project_id);
      if (!size) return fail(size.error());
      if (!*size) continue;
      auto current = load(c, id);
      if (!current) return fail(current.error());
      const develop::Develop base = current->value_or(develop::Develop{});
      auto next = change(id, base, **size);
      if (!next) continue;
      auto wrote = save(c, id, *current, next->sanitized(), **size, now);
      if (!wrote) return fail(wrote.error());
      if (!*wrote) continue;
      // Read back instead of copying `next`, so the record holds the stored state: it is absent
      // when `save` deleted the row for identity settings.
      auto after = load(c, id);
      if (!after) return fail(after.error());
      out.photo_ids.push_back(id);
      out.before.push_back(*current);
      out.after.push_back(*after);
    }
    return out;
  });
}

Change lut_change(std::optional<develop::LutRef> lut) {
  // The LUT is held by value in the closure, so the returned change can outlive the caller's
  // argument. An empty `lut` overwrites the base's LUT and so removes it.
  return [lut = std::move(lut)](std::int64_t, const develop::Develop& base,
                                const PhotoSize&) -> std::optional<develop::Develop> {
    develop::Develop next = base;
    next.lut = lut;
    return next;
  };
}

// Only a first sieve: the digits may occur anywhere in the settings text, and SQLite's LIKE
// ignores ASCII case by default. Callers must check the parsed settings before acting on a row.
Result<std::vector<std::pair<std::int64_t, std::string>>> mentioning(db::Connection& c, std::string_view text) {
  using Rows = std::vector<std::pair<std::int64_t, std::string>>;
  if (!is_hex(text)) return Rows{};
  return db::read_values<std::pair<std::int64_t, std::string>>(
      c,
      "SELECT e.photo_id, pr.uuid FROM photo_edits e JOIN photos p ON p.id = e.photo_id JOIN projects pr ON pr.id = "
      "p.project_id\n         WHERE e.settings LIKE '%' || ?1 || '%'",
      std::string(text));
}

Result<std::vector<std::pair<std::int64_t, std::string>>> photos_with_lut(db::Database& db, std::string_view lut_id) {
  using Rows = std::vector<std::pair<std::int64_t, std::string>>;
  return db.read([&](db::Connection& c) -> Result<Rows> {
    auto candidates = mentioning(c, lut_id);
    if (!candidates) return fail(candidates.error());
    Rows kept;
    for (auto& [id, uuid] : *candidates) {
      auto settings = load(c, id);
      if (!settings) return fail(settings.error());
      // Keeps a row only if its LUT id is exactly `lut_id`; a mere mention elsewhere in the text
      // is dropped here.
      if (*settings && (*settings)->lut && (*settings)->lut->id == lut_id) kept.emplace_back(id, uuid);
    }
    return kept;
  });
}

Status redrawn(db::Database& db, std::span<const std::int64_t> photo_ids) {
  // Returns before a write is opened when there is nothing to raise.
  if (photo_ids.empty()) return {};
  return db.write([&](db::Connection& c) -> Status {
    for (std::int64_t id : photo_ids) {
      if (auto r = c.execute("UPDATE photos SET thumb_rev = thumb_rev + 1 WHERE id = ?1", id); !r)
        return fail(r.error());
    }
    return {};
  });
}

Result<std::vector<std::pair<std::int64_t, std::string>>> clear_lut(db::Database& db, std::string_view lut_id) {
  using Rows = std::vector<std::pair<std::int64_t, std::string>>;
  // Search and change happen in the same write, so the candidates cannot be altered by another
  // writer in between.
  return db.write([&](db::Connection& c) -> Result<Rows> {
    const std::int64_t now = util::now_ms();
    auto candidates = mentioning(c, lut_id);
    if (!candidates) return fail(candidates.error());
    Rows changed;
    for (auto& [id, uuid] : *candidates) {
      auto settings = load(c, id);
      if (!settings) return fail(settings.error());
      if (!*settings || !(*settings)->lut || (*settings)->lut->id != lut_id) continue;
      develop::Develop next = **settings;
      next.lut.reset();
      auto size = size_of(c, id, std::nullopt);
      if (!size) return fail(size.error());
      // The size is needed because `save` replaces the whole row, cropped width and height
      // included. If nothing but the identity remains once the LUT is gone, the row is deleted
      // instead.
      auto wrote = save(c, id, *settings, next, size->value_or(PhotoSize{}), now);
      if (!wrote) return fail(wrote.error());
      if (*wrote) changed.emplace_back(id, uuid);
    }
    return changed;
  });
}

}  // namespace bfx_core::render::edits
