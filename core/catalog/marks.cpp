/*
 * Changes the marks of photos and returns their states before and after, so that a change can be
 * undone. The setters pass a rule to change_marks, which takes a snapshot, applies the rule to a
 * copy and writes the copy back in one transaction. restore_states writes such states back after
 * its own checks. Both paths record replaced older labels in a temporary table, and a restore
 * consults it before accepting a label outside the known words.
 */
#include "core/catalog/marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

namespace {
// The words from_json accepts, listed in its error message. It does not compare against this list,
// so a word added to one must be added to the other.
constexpr std::array<std::string_view, 5> kDecisionWordsRead = {"maybe", "unset", "reject", "keep", "pick"};

constexpr std::string_view kSnapshotSql =
    "SELECT decision, rating, favorite, color_label FROM selections WHERE photo_id = ?1";
// The parameter order is the one write_states binds. As an UPDATE it changes only photos that
// already have a marks row and adds none.
constexpr std::string_view kWriteSql =
    "UPDATE selections SET decision = ?2, rating = ?3, favorite = ?4, color_label = ?5, updated_at = ?6 "
    "WHERE photo_id = ?1";

// Labels outside the five words come only from older catalogs. When a write
// replaces one, the writer connection keeps (photo, label) in a temporary
// table for the life of the catalog handle, as long as the interface keeps
// the undo record that holds it, so undoing restores that label exactly while
// a label the catalog never held for that photo is still refused.
constexpr std::string_view kDisplacedTableSql =
    "CREATE TEMP TABLE IF NOT EXISTS displaced_labels "
    "(photo_id INTEGER NOT NULL, label TEXT NOT NULL, PRIMARY KEY (photo_id, label)) WITHOUT ROWID";
// OR IGNORE because a photo can lose the same label more than once: change, undo, change again.
constexpr std::string_view kRememberDisplacedSql =
    "INSERT OR IGNORE INTO temp.displaced_labels (photo_id, label) VALUES (?1, ?2)";
constexpr std::string_view kWasDisplacedSql = "SELECT 1 FROM temp.displaced_labels WHERE photo_id = ?1 AND label = ?2";

bool is_older_label(const std::optional<std::string>& label) { return label && !is_color_label(*label); }

// Remembers the older label each photo held before this write replaced it.
// Runs inside the caller's transaction.
Status remember_displaced(db::Connection& c, std::span<const std::pair<std::int64_t, std::string>> displaced) {
  // Leaves the temporary table uncreated when there is nothing to remember, so code that reads the
  // table has to create it first, as restore_states does.
  if (displaced.empty()) return {};
  if (auto ok = c.execute_batch(kDisplacedTableSql); !ok) return ok;
  for (const auto& [photo_id, label] : displaced) {
    if (auto ok = c.execute(kRememberDisplacedSql, photo_id, label); !ok) return fail(ok.error());
  }
  return {};
}

CoreError rating_error(std::int64_t rating) {
  return CoreError::invalid_input(i18n::tr(fmt::format("rating must be 0..=5, got {}", rating),
                                           fmt::format("rating harus 0\u20135, bukan {}", rating)));
}

bool rating_valid(std::int64_t rating) { return rating >= 0 && rating <= 5; }

// The write procedure shared by the culling operations: snapshot, apply the
// rule to a copy, write it back, all in one immediate transaction.
template <class Rule>
Result<SelectionChange> change_marks(db::Database& db, std::span<const std::int64_t> ids, Rule&& rule) {
  if (ids.empty()) return SelectionChange{};
  return db.write([&](db::Connection& c) -> Result<SelectionChange> {
    auto before = snapshot(c, ids);
    if (!before) return fail(before.error());
    SelectionChange change;
    // The copy has the same length and order as the snapshot, and the loop below pairs the two by
    // index, so a rule may change values but must not add, remove or reorder states.
    change.after = *before;
    rule(*before, change.after);
    std::vector<std::pair<std::int64_t, std::string>> displaced;
    for (std::size_t i = 0; i < before->size(); ++i) {
      const auto& held = (*before)[i].color_label;
      if (is_older_label(held) && change.after[i].color_label != held)
        displaced.emplace_back((*before)[i].photo_id, *held);
    }
    if (auto ok = remember_displaced(c, displaced); !ok) return fail(ok.error());
    if (auto ok = write_states(c, change.after); !ok) return fail(ok.error());
    change.before = std::move(*before);
    return change;
  });
}
}  // namespace

std::string_view Decision::word() const { return kDecisionWords[value_]; }

std::string_view Decision::display_name() const {
  switch (value_) {
    case Unset:
      return "Unset";
    case Reject:
      return "Reject";
    case Pick:
      return "Pick";
  }
  return "Unset";
}

std::expected<Decision, std::string> Decision::from_json(const Json& value) {
  // "maybe" is read as Unset and "keep" as Pick. The match is exact, so "Pick" is refused, as is a
  // value that is not a string.
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "unset" || s == "maybe") return Decision(Unset);
    if (s == "reject") return Decision(Reject);
    if (s == "pick" || s == "keep") return Decision(Pick);
  }
  return std::unexpected(json::unknown_variant(value, kDecisionWordsRead));
}

bool is_color_label(std::string_view label) {
  return std::find(kColorLabels.begin(), kColorLabels.end(), label) != kColorLabels.end();
}

CoreError unknown_color_label(std::string_view label) {
  return CoreError::invalid_input(
      i18n::tr(fmt::format("unknown colour label '{}'", label), fmt::format("label warna '{}' tidak dikenal", label)));
}

Json SelectionState::to_json() const { return json_table().write(*this); }

std::expected<SelectionState, std::string> SelectionState::from_json(const Json& value) {
  // The table below also reads arrays; one of 3 elements is refused here with its length in the
  // message.
  if (value.is_array() && value.size() != 5) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct SelectionState with 5 elements", value.size()));
  }
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json SelectionChange::to_json() const { return json_table().write(*this); }

// Returns the states in the order of ids. A photo without a marks row is skipped and a repeated id
// is read again, so {7, 9, 7} with no row for 9 gives two states of 7. Callers must match by
// photo_id, not by position in ids.
Result<std::vector<SelectionState>> snapshot(db::Connection& c, std::span<const std::int64_t> ids) {
  std::vector<SelectionState> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    auto state = db::read_first(
        c, kSnapshotSql,
        [id](db::RowReader& r) {
          SelectionState s;
          s.photo_id = id;
          s.decision = Decision::from_stored(r.next<std::int64_t>());
          r.into(s.rating, s.favorite, s.color_label);
          return s;
        },
        id);
    if (!state) return fail(state.error());
    if (*state) out.push_back(std::move(**state));
  }
  return out;
}

Status write_states(db::Connection& c, std::span<const SelectionState> states) {
  if (states.empty()) return {};
  // One time for the whole batch, so photos changed together carry the same updated_at.
  const std::int64_t now = util::now_ms();
  auto stmt = c.prepare_cached(kWriteSql);
  if (!stmt) return fail(stmt.error());
  for (const auto& s : states) {
    stmt->reset();
    stmt->bind_all(s.photo_id, s.decision.stored_code(), s.rating, s.favorite, s.color_label, now);
    if (auto ok = stmt->run(); !ok) return ok;
  }
  return {};
}

Result<SelectionChange> set_decision(db::Database& db, std::span<const std::int64_t> ids, Decision decision,
                                     bool toggle) {
  return change_marks(db, ids, [&](const auto& before, auto& after) {
    Decision target = decision;
    // The toggle looks at the selection as a whole: Pick on {Pick, Unset} makes both Pick, and a
    // second Pick then makes both Unset. For an empty snapshot all_of is true, but there is
    // nothing to change.
    if (toggle && std::all_of(before.begin(), before.end(), [&](const auto& s) { return s.decision == decision; })) {
      target = Decision::Unset;
    }
    for (auto& s : after) s.decision = target;
  });
}

Result<SelectionChange> set_decisions(db::Database& db, std::span<const std::pair<std::int64_t, Decision>> pairs) {
  std::vector<std::int64_t> ids;
  ids.reserve(pairs.size());
  std::unordered_map<std::int64_t, Decision> last;
  last.reserve(pairs.size());
  for (const auto& [id, d] : pairs) {
    ids.push_back(id);
    // Assignment lets the last pair win: (5, Pick) then (5, Reject) gives both copies of 5 Reject,
    // so the order of their writes does not matter.
    last[id] = d;
  }
  return change_marks(db, ids, [&](const auto&, auto& after) {
    // at cannot throw here: snapshot returns only ids it was given, and each of them is in the
    // map.
    for (auto& s : after) s.decision = last.at(s.photo_id);
  });
}

Result<SelectionChange> set_rating(db::Database& db, std::span<const std::int64_t> ids, std::int64_t rating) {
  if (!rating_valid(rating)) return fail(rating_error(rating));
  return change_marks(db, ids, [&](const auto&, auto& after) {
    for (auto& s : after) s.rating = rating;
  });
}

Result<SelectionChange> set_color_label(db::Database& db, std::span<const std::int64_t> ids,
                                        const std::optional<std::string>& label) {
  // No label clears the mark. An older label is refused here even for a photo that holds it;
  // restore_states is the way to bring one back.
  if (label && !is_color_label(*label)) return fail(unknown_color_label(*label));
  return change_marks(db, ids, [&](const auto&, auto& after) {
    for (auto& s : after) s.color_label = label;
  });
}

Result<SelectionChange> toggle_favorite(db::Database& db, std::span<const std::int64_t> ids) {
  return change_marks(db, ids, [&](const auto& before, auto& after) {
    // A mixed selection becomes favourite throughout; it is cleared only when each photo already
    // was one.
    const bool all = std::all_of(before.begin(), before.end(), [](const auto& s) { return s.favorite; });
    for (auto& s : after) s.favorite = !all;
  });
}

Status restore_states(db::Database& db, std::span<const SelectionState> states) {
  // All ratings are checked before the transaction, so one bad state refuses the restore as a
  // whole.
  for (const auto& s : states) {
    if (!rating_valid(s.rating)) {
      return fail(CoreError::invalid_input(i18n::tr("rating out of range", "rating di luar rentang")));
    }
  }
  // A restore writes what the interface sends back; only the five label
  // words may reach the catalog, as through set_color_label, except an older
  // catalog's label on the photo that holds it or held it until a write of
  // this catalog handle replaced it: undo records hold exactly those.
  return db.write([&](db::Connection& c) -> Status {
    if (states.empty()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(states.size());
    for (const auto& s : states) ids.push_back(s.photo_id);
    // Read inside the write transaction, so the labels compared are those the write below
    // replaces.
    auto current = snapshot(c, ids);
    if (!current) return fail(current.error());
    std::unordered_map<std::int64_t, std::optional<std::string>> held;
    for (auto& s : *current) held.try_emplace(s.photo_id, std::move(s.color_label));

    bool table_ready = false;
    for (const auto& s : states) {
      if (!is_older_label(s.color_label)) continue;
      const auto now = held.find(s.photo_id);
      if (now != held.end() && now->second == s.color_label) continue;
      if (!table_ready) {
        // Without the table the lookup would fail as a bad statement and not as a missing row; one
        // creation per call is enough.
        if (auto ok = c.execute_batch(kDisplacedTableSql); !ok) return ok;
        table_ready = true;
      }
      auto was = c.query_row(
          kWasDisplacedSql, [](const db::Statement&) { return true; }, s.photo_id, *s.color_label);
      // NotFound means there is no record of this photo losing this label, so the label is
      // refused; other errors are passed on as they are.
      if (!was && !was.error().is(ErrorKind::NotFound)) return fail(was.error());
      if (!was) return fail(unknown_color_label(*s.color_label));
    }
    std::vector<std::pair<std::int64_t, std::string>> displaced;
    for (const auto& s : states) {
      const auto now = held.find(s.photo_id);
      // A restore can itself replace an older label, for example when a change is redone, and must
      // remember it so that a later undo is accepted.
      if (now != held.end() && is_older_label(now->second) && s.color_label != now->second) {
        displaced.emplace_back(s.photo_id, *now->second);
      }
    }
    if (auto ok = remember_displaced(c, displaced); !ok) return ok;
    return write_states(c, states);
  });
}

}  // namespace bfx_core::catalog::photos
