/*
 * Stores the faces found on photos, applies the photographer's corrections and answers the queries
 * behind the people views. Functions that take a Connection work inside the caller's transaction,
 * while those that take a Database open their own read or write. Corrections leave marks in the
 * rows, a pin on a face or an origin on a person, and replace_faces carries person and pin over
 * when a photo's faces are stored anew. Pairs kept apart are stored smaller id first; merge
 * carries them to the surviving person, and lookalikes leaves them out of its suggestions.
 */
#include "core/catalog/people.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <compare>
#include <unordered_set>

#include "core/catalog/names.hpp"
#include "core/catalog/people_features.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::people {

namespace {

// --- small catalog helpers ---

struct PersonRow {
  std::int64_t project_id = 0;
  std::optional<std::string> name;
  bool vip = false;
  bool is_private = false;
};

// The outer Result reports a database failure, the inner optional is empty when the id has no row.
// Callers must test both before they dereference twice.
Result<std::optional<PersonRow>> read_person(db::Connection& c, std::int64_t id) {
  return db::read_first(c, "SELECT project_id, name, vip, private FROM people WHERE id = ?1",
                        db::columns(&PersonRow::project_id, &PersonRow::name, &PersonRow::vip, &PersonRow::is_private),
                        id);
}

// A missing person comes back as an empty optional rather than an error, so each caller decides
// how to refuse it.
Result<std::optional<std::int64_t>> project_of_person(db::Connection& c, std::int64_t id) {
  auto person = read_person(c, id);
  if (!person) return fail(person.error());
  if (!*person) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>((*person)->project_id);
}

CoreError name_too_long() {
  return CoreError::invalid_input(i18n::tr("names are at most 80 characters", "nama maksimal 80 karakter"));
}

}  // namespace

// --- the face store ---

Status replace_faces(db::Connection& c, std::int64_t photo_id, const std::vector<NewFace>& faces) {
  // An old face held in memory across the delete; `available` turns false once a new face has
  // inherited from it.
  struct Old {
    double x, y, w, h;
    std::optional<std::int64_t> person;
    bool pinned;
    bool available = true;
  };
  // Must run before the delete, which removes the persons and pins that the new faces inherit. The
  // order by idx also settles which old face counts as the later one in a tie.
  auto read = db::read_all(c, "SELECT x, y, w, h, person_id, pinned FROM photo_faces WHERE photo_id = ?1 ORDER BY idx",
                           db::columns(&Old::x, &Old::y, &Old::w, &Old::h, &Old::person, &Old::pinned), photo_id);
  if (!read) return fail(read.error());
  std::vector<Old>& old = *read;
  // An empty `faces` list therefore just clears the photo. An error after this point leaves the
  // photo without some of its faces unless the caller rolls back.
  auto gone = c.execute("DELETE FROM photo_faces WHERE photo_id = ?1", photo_id);
  if (!gone) return fail(gone.error());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const NewFace& f = faces[i];
    std::optional<std::size_t> chosen;
    double best = 0.5;
    for (std::size_t k = 0; k < old.size(); ++k) {
      const Old& o = old[k];
      if (!o.available) continue;
      const double ix = std::min(f.x + f.w, o.x + o.w) - std::max(f.x, o.x);
      const double iy = std::min(f.y + f.h, o.y + o.h) - std::max(f.y, o.y);
      // Boxes that do not meet have a negative extent, and two negatives would multiply to a
      // positive area: -0.1 by -0.2 would pass as an overlap of 0.02.
      if (!(ix > 0) || !(iy > 0)) continue;
      // Shared area over combined area. Two 0.2 by 0.2 boxes shifted by 0.05 in x share 0.15 * 0.2
      // = 0.03, and 0.03 / (0.04 + 0.04 - 0.03) is 0.6, enough to match.
      const double iou = ix * iy / (o.w * o.h + f.w * f.h - ix * iy);
      // Later old faces win ties; only IoUs above 0.5 count.
      if (iou > 0.5 && (!chosen || iou >= best)) {
        chosen = k;
        best = iou;
      }
    }
    // Without a match the new face is stored with no person and unpinned.
    std::optional<std::int64_t> person;
    bool pinned = false;
    if (chosen) {
      // The choice is greedy in list order: a later new face cannot win this old face back, even
      // with a larger overlap.
      old[*chosen].available = false;
      person = old[*chosen].person;
      pinned = old[*chosen].pinned;
    }
    auto stmt = c.prepare_cached(
        "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, quality, feature, person_id, pinned) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return fail(stmt.error());
    const std::vector<std::uint8_t> blob = encode_feature(f.feature);
    // These values fill parameters 1 to 8 by position, so their order must follow the column list;
    // the last three are bound by number.
    stmt->bind_all(photo_id, static_cast<std::int64_t>(i), f.x, f.y, f.w, f.h, f.score, f.quality);
    stmt->bind_blob(9, blob);
    stmt->bind(10, person);
    stmt->bind(11, pinned);
    if (auto ok = stmt->run(); !ok) return fail(ok.error());
  }
  return {};
}

// The 0.6 in the SQL stands for a missing quality and has to change together with kMissingQuality
// and the same number in list and lookalikes.
Result<std::vector<Face>> project_faces(db::Connection& c, std::int64_t project_id) {
  return db::read_all(
      c,
      "SELECT f.id, f.photo_id, f.feature, f.person_id, f.pinned, f.w, f.score, COALESCE(f.quality, 0.6) "
      "FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE p.project_id = ?1 ORDER BY f.id",
      [](db::RowReader& r) {
        Face f;
        std::optional<std::vector<std::uint8_t>> blob;
        double w = 0, score = 0, quality = 0;
        r.into(f.id, f.photo_id, blob, f.person_id, f.pinned, w, score, quality);
        // A face stored without a feature keeps an empty vector.
        if (blob) f.feature = decode_feature(*blob);
        // Width plays no part in the weight, only in usability: a score of 0.9 without a quality
        // weighs 0.9 * 0.6 = 0.54.
        f.weight = score * quality;
        f.usable = is_usable(f.pinned, w, score);
        return f;
      },
      project_id);
}

// Checking the project of the first person is enough, because keep_apart refuses pairs that span
// two projects. Lookups in the set must put the smaller id first.
Result<std::set<Pair>> apart_pairs(db::Connection& c, std::int64_t project_id) {
  auto rows = db::read_all(
      c, "SELECT a.a, a.b FROM people_apart a JOIN people pe ON pe.id = a.a WHERE pe.project_id = ?1",
      [](db::RowReader& r) { return r.next<Pair>(); }, project_id);
  if (!rows) return fail(rows.error());
  return std::set<Pair>(rows->begin(), rows->end());
}

Status carry_apart(db::Connection& c, std::int64_t from, std::int64_t into) {
  // The inner SELECT finds the other side of each pair of `from`; min and max restore the stored
  // order and OR IGNORE passes over pairs `into` already has. With from 7, into 3 and pairs (2,7),
  // (3,7), (7,9), the others are 2, 3 and 9, so (2,3) and (3,9) are added and 3 itself is dropped.
  auto carried = c.execute(
      "INSERT OR IGNORE INTO people_apart (a, b) "
      "SELECT min(?2, o), max(?2, o) FROM ("
      "SELECT CASE WHEN a = ?1 THEN b ELSE a END AS o FROM people_apart WHERE a = ?1 OR b = ?1) WHERE o != ?2",
      from, into);
  if (!carried) return fail(carried.error());
  return {};
}

// --- edits ---

CoreError not_found(std::int64_t person_id) {
  return CoreError::not_found(i18n::tr(fmt::format("person {}", person_id), fmt::format("orang {}", person_id)));
}

CoreError face_not_found(std::int64_t face_id) {
  return CoreError::not_found(i18n::tr(fmt::format("face {}", face_id), fmt::format("wajah {}", face_id)));
}

Status assign_face(db::Database& db, std::int64_t face_id, std::optional<std::int64_t> person_id) {
  return db.write([&](db::Connection& c) -> Status {
    auto found = db::read_first(
        c, "SELECT p.project_id FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE f.id = ?1",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, face_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(face_not_found(face_id));
    const std::int64_t face_project = **found;
    if (person_id) {
      // A person of another project is none of this face's people. A person
      // that does not exist is left to the catalog's own refusal.
      auto project = project_of_person(c, *person_id);
      if (!project) return fail(project.error());
      if (*project && **project != face_project) return fail(not_found(*person_id));
    }
    // The pin is set for an empty person too, so that "nobody" stands as the photographer's
    // decision and not as a face still to be placed.
    auto changed = c.execute("UPDATE photo_faces SET person_id = ?2, pinned = 1 WHERE id = ?1", face_id, person_id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(face_not_found(face_id));
    return {};
  });
}

// The mark picks the statement, and one shared path binds the id as ?1 and the value as ?2.
// Nothing compares the value's type with the mark, so callers must pair them as listed at Mark.
Status edit(db::Database& db, std::int64_t person_id, Mark mark, const MarkValue& value) {
  std::string_view sql;
  switch (mark) {
    case Mark::Vip:
      // Either value makes the origin `user`, so changing VIP also brings a hidden person back
      // into view.
      sql = "UPDATE people SET vip = ?2, origin = 'user' WHERE id = ?1";
      break;
    case Mark::Hidden:
      // The value is itself the new origin. Hiding clears VIP, and showing the person again does
      // not restore it.
      sql = "UPDATE people SET origin = ?2, vip = CASE WHEN ?2 = 'hidden' THEN 0 ELSE vip END WHERE id = ?1";
      break;
    case Mark::Private:
      sql =
          "UPDATE people SET private = ?2, origin = CASE WHEN origin = 'hidden' THEN 'hidden' ELSE 'user' END "
          "WHERE id = ?1";
      break;
    case Mark::Name:
      sql =
          "UPDATE people SET name = ?2, origin = CASE WHEN origin = 'hidden' THEN 'hidden' ELSE 'user' END "
          "WHERE id = ?1";
      break;
  }
  return db.write([&](db::Connection& c) -> Status {
    auto stmt = c.prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, person_id);
    // Binds whichever alternative the variant holds; nullptr becomes SQL NULL, which is how a name
    // is cleared.
    std::visit([&](const auto& v) { stmt->bind(2, v); }, value);
    if (auto ok = stmt->run(); !ok) return fail(ok.error());
    // SQLite counts a row that matched even when its values stay the same, so zero means that the
    // id does not exist.
    if (c.changes() == 0) return fail(not_found(person_id));
    return {};
  });
}

// The limit applies to the trimmed text and counts Unicode scalars, not bytes, so 80 two-byte
// letters still fit. Whether the person exists is found out last, inside edit.
Status rename(db::Database& db, std::int64_t person_id, std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  if (util::scalar_count(trimmed) > kMaxNameChars) return fail(name_too_long());
  if (auto problem = names::control_problem(trimmed, {"person name", "nama orang"})) return fail(*problem);
  // Stored as NULL rather than as an empty string, because keeps and the name comparison in
  // lookalikes treat a present value as a real name.
  if (trimmed.empty()) return edit(db, person_id, Mark::Name, nullptr);
  return edit(db, person_id, Mark::Name, std::string(trimmed));
}

Status merge(db::Database& db, std::int64_t from, std::int64_t into) {
  // Without this return the final delete would remove the very person meant to survive. It comes
  // before any lookup, so an unknown id given twice also succeeds.
  if (from == into) return {};
  return db.write([&](db::Connection& c) -> Status {
    auto source = read_person(c, from);
    if (!source) return fail(source.error());
    if (!*source) return fail(not_found(from));
    auto target = read_person(c, into);
    if (!target) return fail(target.error());
    if (!*target) return fail(not_found(into));
    if ((*source)->project_id != (*target)->project_id) return fail(not_found(from));
    // The pins make recognition keep the moved faces with `into`.
    auto moved = c.execute("UPDATE photo_faces SET person_id = ?2, pinned = 1 WHERE person_id = ?1", from, into);
    if (!moved) return fail(moved.error());
    // The target's name wins and the source's only fills a gap: an unnamed target takes "Ana" from
    // the source, a target named "Eva" stays "Eva".
    const std::optional<std::string> name = (*target)->name ? (*target)->name : (*source)->name;
    const bool vip = (*target)->vip || (*source)->vip;
    const bool is_private = (*target)->is_private || (*source)->is_private;
    // VIP and private survive if either person had them. The origin becomes `user` whatever it
    // was, so a hidden target is shown again.
    auto marked = c.execute("UPDATE people SET name = ?2, vip = ?3, private = ?4, origin = 'user' WHERE id = ?1", into,
                            name, vip, is_private);
    if (!marked) return fail(marked.error());
    // Has to come before the delete, while `from` and its pairs can still be read; otherwise
    // lookalikes could suggest people the photographer had already told apart from it.
    if (auto carried = carry_apart(c, from, into); !carried) return fail(carried.error());
    auto gone = c.execute("DELETE FROM people WHERE id = ?1", from);
    if (!gone) return fail(gone.error());
    return {};
  });
}

Status keep_apart(db::Database& db, std::int64_t a, std::int64_t b) {
  if (a == b) return {};
  return db.write([&](db::Connection& c) -> Status {
    auto first = project_of_person(c, a);
    if (!first) return fail(first.error());
    if (!*first) return fail(not_found(a));
    auto second = project_of_person(c, b);
    if (!second) return fail(second.error());
    if (!*second) return fail(not_found(b));
    if (**first != **second) return fail(not_found(b));
    // Ordering the ids makes 9, 4 and 4, 9 the same row (4, 9), the form in which lookalikes
    // searches.
    auto stored =
        c.execute("INSERT OR IGNORE INTO people_apart (a, b) VALUES (?1, ?2)", std::min(a, b), std::max(a, b));
    if (!stored) return fail(stored.error());
    return {};
  });
}

// --- views ---

json::Json Person::to_json() const { return json_table().write(*this); }
json::Json PhotoFace::to_json() const { return json_table().write(*this); }
json::Json Lookalike::to_json() const { return json_table().write(*this); }

Result<std::vector<Person>> list(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) {
    // The left joins keep people without faces, with counts of zero. DISTINCT counts photos, not
    // faces: three faces on two photos give 2. The cover is the face with the largest score *
    // quality * width, the lower id on a tie. Hidden people are listed too, with their flag set.
    return db::read_all(c,
                        "SELECT pe.id, pe.name, pe.vip, pe.origin = 'hidden', pe.private, count(DISTINCT f.photo_id), "
                        "count(DISTINCT CASE WHEN s.decision = 4 THEN f.photo_id END), "
                        "(SELECT g.id FROM photo_faces g WHERE g.person_id = pe.id "
                        "ORDER BY g.score * COALESCE(g.quality, 0.6) * g.w DESC, g.id LIMIT 1) "
                        "FROM people pe LEFT JOIN photo_faces f ON f.person_id = pe.id "
                        "LEFT JOIN selections s ON s.photo_id = f.photo_id WHERE pe.project_id = ?1 GROUP BY pe.id "
                        "ORDER BY pe.vip DESC, count(DISTINCT f.photo_id) DESC, pe.id",
                        db::columns(&Person::id, &Person::name, &Person::vip, &Person::hidden, &Person::is_private,
                                    &Person::photo_count, &Person::pick_count, &Person::cover_face_id),
                        project_id);
  });
}

Result<std::vector<PhotoFace>> faces_of_photo(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) {
    // The hidden test sits in the join condition on purpose: the face is still returned, only
    // without a person. In the WHERE clause it would drop the face, and unassigned faces with it.
    return db::read_all(
        c,
        "SELECT f.id, f.x, f.y, f.w, f.h, pe.id, pe.name, COALESCE(pe.vip, 0), COALESCE(pe.private, 0) "
        "FROM photo_faces f LEFT JOIN people pe ON pe.id = f.person_id AND pe.origin != 'hidden' "
        "WHERE f.photo_id = ?1 ORDER BY f.x, f.id",
        db::columns(&PhotoFace::id, &PhotoFace::x, &PhotoFace::y, &PhotoFace::w, &PhotoFace::h, &PhotoFace::person_id,
                    &PhotoFace::person_name, &PhotoFace::vip, &PhotoFace::is_private),
        photo_id);
  });
}

std::string name_key(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  // The root locale keeps the key independent of the machine's language; Turkish rules, for one,
  // would turn "I" into a dotless i. Accents are kept, so "José" and "Jose" differ.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Averages the usable features of each visible person, then compares every pair of people, so the
// work grows with the square of their number.
Result<std::vector<Lookalike>> lookalikes(db::Database& db, std::int64_t project_id) {
  struct Someone {
    std::int64_t id = 0;
    std::optional<std::string> name;  // as compared: trimmed and lower-cased
    bool vip = false;
    std::vector<std::int64_t> faces;
    std::unordered_set<std::int64_t> photos;
    std::vector<float> mean;
    // Number of usable faces summed into `mean`, and its divisor.
    std::size_t held = 0;
  };
  std::vector<Someone> people;
  // Rows arrive grouped by person id, so the visitor only compares with the last person added.
  // Within a person the clearest face comes first, which first_faces relies on; `clarity` serves
  // the ordering and is not read.
  auto apart = read_with_apart(
      db, project_id,
      "SELECT pe.id, pe.name, pe.vip, f.id, f.photo_id, f.feature, f.pinned OR (f.w >= ?2 AND f.score >= ?3), "
      "f.score * COALESCE(f.quality, 0.6) * f.w AS clarity "
      "FROM people pe JOIN photo_faces f ON f.person_id = pe.id "
      "WHERE pe.project_id = ?1 AND pe.origin != 'hidden' ORDER BY pe.id, clarity DESC, f.id",
      [&](db::RowReader& r) {
        std::int64_t person = 0, face = 0, photo = 0;
        std::optional<std::string> name;
        bool vip = false, usable = false;
        std::optional<std::vector<std::uint8_t>> blob;
        r.into(person, name, vip, face, photo, blob, usable);
        // A row that failed to read must not start a person from default values.
        if (!r.ok()) return;
        if (people.empty() || people.back().id != person) {
          Someone one;
          one.id = person;
          if (name) one.name = name_key(*name);
          one.vip = vip;
          people.push_back(std::move(one));
        }
        Someone& one = people.back();
        one.faces.push_back(face);
        one.photos.insert(photo);
        // An unusable face still counts among the person's faces and photos; it only stays out of
        // the mean.
        if (usable) {
          const std::vector<float> feature = decode_feature(blob ? *blob : std::vector<std::uint8_t>{});
          if (one.held == 0) one.mean.assign(feature.size(), 0.0f);
          add_into(one.mean, feature);
          ++one.held;
        }
      },
      project_id, kMinFaceWidth, kMinFaceScore);
  if (!apart) return fail(apart.error());
  // People without a usable face have no mean to compare, and dropping them here also rules out a
  // division by zero below.
  std::erase_if(people, [](const Someone& one) { return one.held == 0; });
  for (Someone& one : people) {
    const float count = static_cast<float>(one.held);
    // The mean is not normalised again. Two unit features at right angles average to a length of
    // about 0.71, so a person with scattered faces scores lower.
    for (float& v : one.mean) v /= count;
  }

  // Two people seen on the same photo are taken to be different. The walk goes over the smaller
  // set; on equal sizes `small` is a and `large` is b, never one set twice.
  auto shares_photo = [](const Someone& a, const Someone& b) {
    const auto& small = a.photos.size() <= b.photos.size() ? a.photos : b.photos;
    const auto& large = a.photos.size() <= b.photos.size() ? b.photos : a.photos;
    return std::any_of(small.begin(), small.end(), [&](std::int64_t photo) { return large.contains(photo); });
  };
  // True when `a` is the one to keep.
  auto keeps = [](const Someone& a, const Someone& b) {
    // A name outranks VIP, VIP outranks the photo count, and the lower id settles the rest: a
    // named person with 2 photos is kept over an unnamed one with 50. Ids differ, so one side
    // always wins.
    if (a.name.has_value() != b.name.has_value()) return a.name.has_value();
    if (a.vip != b.vip) return a.vip;
    if (a.photos.size() != b.photos.size()) return a.photos.size() > b.photos.size();
    return a.id < b.id;
  };
  auto first_faces = [](const Someone& one) {
    return std::vector<std::int64_t>(one.faces.begin(),
                                     one.faces.begin() + std::min(one.faces.size(), kLookalikeFaces));
  };
  std::vector<Lookalike> out;
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (std::size_t j = i + 1; j < people.size(); ++j) {
      const Someone& a = people[i];
      const Someone& b = people[j];
      if (apart->contains(std::minmax(a.id, b.id))) continue;
      // Only two different names rule a pair out; an unnamed person can still match a named one.
      if (a.name && b.name && *a.name != *b.name) continue;
      if (shares_photo(a, b)) continue;
      const float similarity = dot(a.mean, b.mean);
      // The bound is inclusive: a pair at exactly kLookalike is suggested.
      if (similarity < kLookalike) continue;
      const bool a_kept = keeps(a, b);
      const Someone& into = a_kept ? a : b;
      const Someone& from = a_kept ? b : a;
      out.push_back(Lookalike{from.id, into.id, similarity, first_faces(from), first_faces(into)});
    }
  }
  // strong_order also ranks NaN, so the comparison stays a valid ordering for any float. Equal
  // scores keep the id order in which the pairs were built.
  std::stable_sort(out.begin(), out.end(), [](const Lookalike& x, const Lookalike& y) {
    return std::strong_order(static_cast<double>(x.similarity), static_cast<double>(y.similarity)) > 0;
  });
  return out;
}

std::vector<photos::LibraryFilter> library_filters() {
  return {{photos::LibraryFilter::Kind::Key,
           "personId",
           {},
           [](const photos::FilterInput& in) -> Result<photos::FilterCondition> {
             // The subquery yields a photo once even when it holds several faces of the person.
             // The id is dereferenced directly, so this builder needs a query whose personId is
             // set.
             return photos::FilterCondition{"p.id IN (SELECT photo_id FROM photo_faces WHERE person_id = ?)",
                                            {*in.query.filter.person_id}};
           },
           {}}};
}

}  // namespace bfx_core::catalog::people
