// Culling marks (decision, rating, favourite, colour label) and the
// before/after records that undo them. Every write is one BEGIN IMMEDIATE
// transaction on the catalog writer; the before states are read inside it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

// The words of a decision, in the order of its values.
inline constexpr std::array<std::string_view, 3> kDecisionWords = {"unset", "reject", "pick"};

class Decision {
 public:
  using ts_of = json::NamedWords<kDecisionWords, "Decision">;
  enum Value : std::uint8_t { Unset, Reject, Pick };
  constexpr Decision(Value v = Unset) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // The code written to the catalog: 0, 1 or 4.
  constexpr std::int64_t stored_code() const { return value_ == Pick ? 4 : value_ == Reject ? 1 : 0; }
  // Codes of every catalog generation: 3 (the former keep) is a pick, 2 (the
  // former maybe) and anything unknown are unset.
  static constexpr Decision from_stored(std::int64_t code) {
    return code == 1 ? Reject : (code == 3 || code == 4) ? Pick : Unset;
  }
  std::string_view word() const;
  std::string_view display_name() const;

  json::Json to_json() const { return std::string(word()); }
  // "unset", "reject", "pick", and the older "maybe" (unset) and "keep" (pick).
  static std::expected<Decision, std::string> from_json(const json::Json& value);

 private:
  Value value_;
};

inline constexpr std::array<std::string_view, 5> kColorLabels = {"red", "yellow", "green", "blue", "purple"};
// A colour label as the window names it, and the codec of a member that may hold one.
using ColorLabelWord = json::NamedWords<kColorLabels, "ColorLabel">;
using ColorLabelShown = json::As<std::optional<ColorLabelWord>>;
bool is_color_label(std::string_view label);
// "unknown colour label '{label}'" in the current language.
CoreError unknown_color_label(std::string_view label);

struct SelectionState {
  std::int64_t photo_id = 0;
  Decision decision;
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::string> color_label;

  bool operator==(const SelectionState&) const = default;
  json::Json to_json() const;
  // An object, or an array of exactly the five values in field order.
  static std::expected<SelectionState, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto SelectionState::json_table() {
  using S = SelectionState;
  return json::table<S>("SelectionState", json::required("photoId", &S::photo_id),
                        json::required("decision", &S::decision), json::required("rating", &S::rating),
                        json::required("favorite", &S::favorite),
                        json::field<ColorLabelShown>("colorLabel", &S::color_label));
}

struct SelectionChange {
  std::vector<SelectionState> before;
  std::vector<SelectionState> after;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto SelectionChange::json_table() {
  using C = SelectionChange;
  return json::table<C>("SelectionChange", json::field("before", &C::before), json::field("after", &C::after));
}

// The states of the ids that have a selections row, in the order given
// (repeats looked up again). Runs inside the caller's transaction.
Result<std::vector<SelectionState>> snapshot(db::Connection& writer, std::span<const std::int64_t> ids);
// Writes each state whole with one shared updated_at. Runs inside the caller's transaction.
Status write_states(db::Connection& writer, std::span<const SelectionState> states);

// With toggle, photos that all already carry the decision become unset.
Result<SelectionChange> set_decision(db::Database& db, std::span<const std::int64_t> ids, Decision decision,
                                     bool toggle);
// The last pair of an id decides it.
Result<SelectionChange> set_decisions(db::Database& db, std::span<const std::pair<std::int64_t, Decision>> pairs);
// Rating 0 to 5, else InvalidInput before anything else.
Result<SelectionChange> set_rating(db::Database& db, std::span<const std::int64_t> ids, std::int64_t rating);
// One of the five label words, or none to clear.
Result<SelectionChange> set_color_label(db::Database& db, std::span<const std::int64_t> ids,
                                        const std::optional<std::string>& label);
// All favourites become non-favourites; otherwise all become favourites.
Result<SelectionChange> toggle_favorite(db::Database& db, std::span<const std::int64_t> ids);
// Writes the states back (undo or redo); the whole list is refused when any
// rating lies outside 0 to 5 or any label is not one of the five words,
// except an older catalog's label on a photo that holds it, or held it until
// a write through this catalog handle replaced it (the undo record's before).
Status restore_states(db::Database& db, std::span<const SelectionState> states);

}  // namespace bfx_core::catalog::photos
