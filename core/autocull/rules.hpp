// The shared records of auto-cull: the photographer's rules with their JSON
// form and validation, the scope of a run, the proposed outcome of a photo
// and the reason that explains it (a stable code and a bilingual text).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/query.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::autocull {

inline constexpr std::uint32_t kMaxGroupTopN = 10;
inline constexpr std::uint32_t kMaxCoverPicks = 50;

struct AutoCullRules {
  bool only_unrated = true;
  bool skip_reviewed_groups = true;
  std::uint32_t group_top_n = 1;
  std::uint32_t group_min_score = 60;
  bool reject_group_others = true;
  bool reject_technical = true;
  std::uint32_t single_pick_min = 75;
  std::uint32_t single_reject_max = 35;
  std::uint32_t min_picks_per_moment = 0;
  std::uint32_t taste_weight = 0;
  std::uint32_t min_picks_per_vip = 0;

  bool operator==(const AutoCullRules&) const = default;
  json::Json to_json() const;
  // Every key optional; strict types (no null, negative, fractional or
  // oversized numbers); unknown keys ignored. Ranges are left to validate.
  static std::expected<AutoCullRules, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  // The first failing range test as InvalidInput in the current language.
  Status validate() const;
};

constexpr auto AutoCullRules::json_table() {
  using R = AutoCullRules;
  using json::field;
  return json::table<R>(
      "AutoCullRules", field("onlyUnrated", &R::only_unrated), field("skipReviewedGroups", &R::skip_reviewed_groups),
      field("groupTopN", &R::group_top_n), field("groupMinScore", &R::group_min_score),
      field("rejectGroupOthers", &R::reject_group_others), field("rejectTechnical", &R::reject_technical),
      field("singlePickMin", &R::single_pick_min), field("singleRejectMax", &R::single_reject_max),
      field("minPicksPerMoment", &R::min_picks_per_moment), field("tasteWeight", &R::taste_weight),
      field("minPicksPerVip", &R::min_picks_per_vip));
}

// {"type":"project"} or {"type":"view","query":{...}}; the computation sees
// an absent query for the whole project.
struct AutoCullScope {
  // {type: "project"} or {type: "view", query}, as the window declares it.
  static constexpr std::string_view ts_name = "AutoCullScope";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return R"({ type: "project" } | { type: "view"; query: )" + d.template type<catalog::photos::PhotoQuery>() + " }";
  }
  std::optional<catalog::photos::PhotoQuery> query;

  static std::expected<AutoCullScope, std::string> from_json(const json::Json& value);
};

// In this order: reasons are sorted by it.
enum class AutoCullOutcome : std::uint8_t { Pick, Reject, Review, Skip };
inline constexpr std::array<std::string_view, 4> kOutcomeNames = {"pick", "reject", "review", "skip"};
inline std::string_view outcome_name(AutoCullOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}
// The JSON codec of an outcome field: its name, and back.
struct AutoCullOutcomeWord {
  using ts_of = json::NamedWords<kOutcomeNames, "AutoCullOutcome">;
  static json::Json write(AutoCullOutcome o) { return std::string(outcome_name(o)); }
  static std::optional<std::string> read(const json::Json& value, AutoCullOutcome& out);
};

class CullReason {
 public:
  enum class Kind : std::uint8_t {
    SkipDecided,
    SkipReviewedGroup,
    ReviewNotAnalysed,
    ReviewNoScore,
    Technical,
    GroupChosenBest,
    GroupBest,
    GroupTop,
    GroupBelowMin,
    GroupOther,
    ExactKept,
    ExactKeptBelowMin,
    ExactCopy,
    SingleHigh,
    SingleLow,
    SingleMiddle,
    MomentCover,
    VipCover,
    GroupTasteBest,
    GroupTasteTop,
  };

  CullReason() = default;
  static CullReason of(Kind kind, std::uint32_t a = 0, std::uint32_t b = 0) { return CullReason(kind, a, b, 0); }
  // The flags that caused a technical reject.
  static CullReason technical(std::int64_t flags) { return CullReason(Kind::Technical, 0, 0, flags); }

  Kind kind() const { return kind_; }
  std::uint32_t a() const { return a_; }
  std::uint32_t b() const { return b_; }
  std::int64_t flags() const { return flags_; }

  // "group.top:3:60", "technical:5", ...
  std::string code() const;
  // The reason a stored code names; none for a code this build does not know
  // (a catalog written by a newer one) or one whose numbers do not read.
  static std::optional<CullReason> parse(std::string_view code);
  // The explanation in the calling thread's language.
  std::string text() const;
  // Two reasons are the same when their codes are.
  bool operator==(const CullReason& other) const { return code() == other.code(); }

 private:
  CullReason(Kind kind, std::uint32_t a, std::uint32_t b, std::int64_t flags)
      : kind_(kind), a_(a), b_(b), flags_(flags) {}
  Kind kind_ = Kind::SkipDecided;
  std::uint32_t a_ = 0, b_ = 0;
  std::int64_t flags_ = 0;
};

}  // namespace bfx_core::autocull
