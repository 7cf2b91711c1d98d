// Group ranking: every group has one best shot; the other members are
// alternatives, similar shots or rejects, each with a short reason stored as
// a code and shown as an English or Indonesian sentence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/scoring.hpp"
#include "core/db/database.hpp"
#include "core/similarity/cluster.hpp"

namespace bfx_core::similarity::grouping {

// A damaged file (its picture partly made up by the decoder) ranks after
// every member that is not, whatever its score.
inline constexpr std::int64_t kDamagedFlag = bfx_core::analysis::scoring::flags::kDamaged;
// Severe blur, focus missed, under- and overexposed, eyes closed, a damaged file.
inline constexpr std::int64_t kRejectFlags = 0x9D | kDamagedFlag;
inline constexpr float kAlternativeWithin = 6.0f;
inline constexpr int kMaxAlternatives = 2;

struct RankMember {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> capture_time;
  std::optional<float> score;
  std::int64_t flags = 0;
};

enum class MemberRole : std::uint8_t { Best, Alternative, Similar, Reject };
inline constexpr std::array<std::string_view, 4> kRoleNames = {"best", "alternative", "similar", "reject"};
inline std::string_view role_name(MemberRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }
using MemberRoleWord = json::NamedWords<kRoleNames, "MemberRole">;

class Reason {
 public:
  enum Kind : std::uint8_t {
    BestChosen,
    BestKeptCopy,
    BestScore,  // number: the best shot's score
    BestEarliest,
    SimilarIdentical,
    RejectFlags,        // number: the member's reject flags
    AlternativeWithin,  // number: points below the best shot
    SimilarBelow,       // number: points below the best shot
    SimilarFrame,
    SimilarNotAnalysed,
  };

  Reason(Kind kind, std::int64_t number = 0) : kind_(kind), number_(number) {}

  Kind kind() const { return kind_; }
  std::int64_t number() const { return number_; }
  std::string code() const;
  static std::optional<Reason> parse(std::string_view code);
  // In the calling thread's language.
  std::string text() const;
  bool operator==(const Reason&) const = default;

 private:
  Kind kind_;
  std::int64_t number_;
};

struct RankedMember {
  std::int64_t photo_id = 0;
  std::int64_t rank = 0;
  MemberRole role = MemberRole::Similar;
  Reason reason{Reason::SimilarFrame};
};

// Members in rank order; the user best, when a member, leads. Never fails;
// the list must not be empty.
std::vector<RankedMember> rank(std::vector<RankMember> members, GroupKind kind, std::optional<std::int64_t> user_best);

// Ranks one stored group again inside the caller's write transaction: the
// member rows' rank, role and reason, and the group's automatic best.
Status rerank_group(db::Connection& tx, std::int64_t group_id);

}  // namespace bfx_core::similarity::grouping
