/*
 * Orders the members of a photo group, gives each a role with a reason, and writes the result to
 * the database. rerank_group reads a group's rows and runs rank over them twice: with the user's
 * choice for the member rows, and without it for the group's automatic best. rank sorts with
 * ranks_before, then compares each later member with the leader. Reasons are stored as short
 * codes; one table serves both code and parse, so what the first writes the second reads back.
 */
#include "core/similarity/rank.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "core/analysis/breakdown.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"

namespace bfx_core::similarity::grouping {

using i18n::tr;

namespace {

struct Code {
  Reason::Kind kind;
  std::string_view code;
  bool numbered;
};

// These spellings end up in group_members.reason, so changing one makes parse return nothing for
// rows already stored. code_of picks its fallback by index, so the order of the entries matters
// too.
constexpr Code kCodes[] = {
    {Reason::BestChosen, "best.chosen", false},
    {Reason::BestKeptCopy, "best.kept_copy", false},
    {Reason::BestScore, "best.score", true},
    {Reason::BestEarliest, "best.earliest", false},
    {Reason::SimilarIdentical, "similar.identical", false},
    {Reason::RejectFlags, "reject.flags", true},
    {Reason::AlternativeWithin, "alternative.within", true},
    {Reason::SimilarBelow, "similar.below", true},
    {Reason::SimilarFrame, "similar.frame", false},
    {Reason::SimilarNotAnalysed, "similar.not_analysed", false},
};

const Code& code_of(Reason::Kind kind) {
  for (const Code& c : kCodes) {
    if (c.kind == kind) return c;
  }
  // Entry 8 is SimilarFrame, the neutral answer for a kind that the table lacks.
  return kCodes[8];
}

// IEEE total order as an integer key.
std::int32_t total_order_key(float f) {
  // For a negative float the shifts give 0x7FFFFFFF, so the xor reverses the order of the
  // magnitudes: -0.0 becomes -1, just below +0.0 at 0. NaN gets a fixed place too, which the sort
  // needs and a plain float comparison would not give.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Negative values as 0, then the nearest integer, halves away from zero.
std::int64_t whole_points(float v) {
  // The negated test also catches NaN, which must not reach the integer cast.
  if (!(v > 0.0f)) return 0;
  return static_cast<std::int64_t>(std::round(v));
}

// kRejectFlags includes the damaged bit, so a damaged member is also a rejected one, and the
// second test in ranks_before separates undamaged members only.
bool rejected(const RankMember& m) { return (m.flags & kRejectFlags) != 0; }
bool damaged(const RankMember& m) { return (m.flags & kDamagedFlag) != 0; }

// Strictly before in the ranking's order: whole, unflagged, higher score,
// earlier (or no) capture time, lower id.
bool ranks_before(const RankMember& a, const RankMember& b) {
  if (damaged(a) != damaged(b)) return !damaged(a);
  if (rejected(a) != rejected(b)) return !rejected(a);
  if (a.score.has_value() != b.score.has_value()) return a.score.has_value();
  if (a.score) {
    const auto ka = total_order_key(*a.score), kb = total_order_key(*b.score);
    if (ka != kb) return ka > kb;
  }
  if (a.capture_time.has_value() != b.capture_time.has_value()) return !a.capture_time.has_value();
  if (a.capture_time && *a.capture_time != *b.capture_time) return *a.capture_time < *b.capture_time;
  // Distinct ids make this a total order, so the order in which the query returns rows cannot
  // change a ranking.
  return a.photo_id < b.photo_id;
}

Reason by_score(const RankMember& m) {
  if (!m.score) return Reason(Reason::BestEarliest);
  return Reason(Reason::BestScore, whole_points(*m.score));
}

}  // namespace

std::string Reason::code() const {
  const Code& c = code_of(kind_);
  if (c.numbered) return fmt::format("{}:{}", c.code, number_);
  return std::string(c.code);
}

// Accepts what code writes: best.score:87 gives BestScore with 87, while best.score without a
// number and best.chosen:1 both give nothing.
std::optional<Reason> Reason::parse(std::string_view code) {
  const auto colon = code.find(':');
  if (colon == std::string_view::npos) {
    for (const Code& c : kCodes) {
      if (!c.numbered && c.code == code) return Reason(c.kind);
    }
    return std::nullopt;
  }
  const std::string_view head = code.substr(0, colon);
  std::string_view digits = code.substr(colon + 1);
  bool negative = false;
  // std::from_chars takes no plus sign, so the sign is split off here and just a minus is put
  // back.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  // Read with the sign so the most negative value fits.
  const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), number);
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  for (const Code& c : kCodes) {
    if (c.numbered && c.code == head) return Reason(c.kind, number);
  }
  return std::nullopt;
}

std::string Reason::text() const {
  switch (kind_) {
    case BestChosen:
      return tr("Chosen by you", "Dipilih oleh Anda");
    case BestKeptCopy:
      return tr("Kept copy of identical files", "Salinan yang dipertahankan dari berkas identik");
    case BestScore:
      return tr(fmt::format("Highest quality score in the group ({})", number_),
                fmt::format("Skor kualitas tertinggi di grup ini ({})", number_));
    case BestEarliest:
      return tr("No quality analysis yet \u2014 earliest frame", "Belum ada analisis kualitas \u2014 foto paling awal");
    case SimilarIdentical:
      return tr("Identical file content (BLAKE3)", "Isi berkas identik (BLAKE3)");
    case RejectFlags:
      return fmt::format("{}", fmt::join(analysis::scoring::flags::describe(number_), ", "));
    case AlternativeWithin:
      return tr(fmt::format("Within {} points of the best shot", number_),
                fmt::format("Dalam selisih {} poin dari Best Shot", number_));
    case SimilarBelow:
      return tr(fmt::format("{} points below the best shot", number_),
                fmt::format("{} poin di bawah Best Shot", number_));
    case SimilarFrame:
      return tr("Similar frame", "Foto serupa");
    case SimilarNotAnalysed:
      return tr("Not analysed yet", "Belum dianalisis");
  }
  return {};
}

std::vector<RankedMember> rank(std::vector<RankMember> members, GroupKind kind, std::optional<std::int64_t> user_best) {
  std::stable_sort(members.begin(), members.end(), ranks_before);
  if (user_best) {
    auto it =
        std::find_if(members.begin(), members.end(), [&](const RankMember& m) { return m.photo_id == *user_best; });
    // Brings the choice to the front and moves those before it back by one, in unchanged order; a
    // swap would drop the former leader into the middle of the ranking.
    if (it != members.end()) std::rotate(members.begin(), it, it + 1);
  }
  const bool any_score =
      std::any_of(members.begin(), members.end(), [](const RankMember& m) { return m.score.has_value(); });
  std::vector<RankedMember> out;
  out.reserve(members.size());
  if (members.empty()) return out;
  const RankMember& first = members.front();
  // A user best that is not in the list leaves the automatic leader in place, and this stays false
  // so that its reason does not claim a choice.
  const bool chosen = user_best && first.photo_id == *user_best;
  Reason best_reason = chosen                     ? Reason(Reason::BestChosen)
                       : kind == GroupKind::Exact ? Reason(Reason::BestKeptCopy)
                                                  : by_score(first);
  out.push_back({first.photo_id, 0, MemberRole::Best, best_reason});
  int alternatives = 0;
  for (std::size_t i = 1; i < members.size(); ++i) {
    const RankMember& m = members[i];
    const auto position = static_cast<std::int64_t>(i);
    if (kind == GroupKind::Exact) {
      out.push_back({m.photo_id, position, MemberRole::Similar, Reason(Reason::SimilarIdentical)});
    } else if (rejected(m)) {
      out.push_back({m.photo_id, position, MemberRole::Reject, Reason(Reason::RejectFlags, m.flags & kRejectFlags)});
    } else if (m.score && first.score) {
      // Best 80 with 76, 75.5, 75 and 60 behind it: the first two become alternatives (4 and 5
      // points), the third finds both places taken and gets similar.below:5, the last
      // similar.below:20. The limit applies to the unrounded difference, so 6.4 gives
      // similar.below:6. When a user best leads a higher score the difference is negative and is
      // shown as 0.
      const float d = *first.score - *m.score;
      const std::int64_t n = whole_points(d);
      if (d <= kAlternativeWithin && alternatives < kMaxAlternatives) {
        ++alternatives;
        out.push_back({m.photo_id, position, MemberRole::Alternative, Reason(Reason::AlternativeWithin, n)});
      } else {
        out.push_back({m.photo_id, position, MemberRole::Similar, Reason(Reason::SimilarBelow, n)});
      }
    } else {
      out.push_back({m.photo_id, position, MemberRole::Similar,
                     Reason(any_score ? Reason::SimilarNotAnalysed : Reason::SimilarFrame)});
    }
  }
  return out;
}

Status rerank_group(db::Connection& tx, std::int64_t group_id) {
  auto head = db::read_value<std::pair<std::string, std::optional<std::int64_t>>>(
      tx, "SELECT kind, user_best_photo_id FROM similarity_groups WHERE id = ?1", group_id);
  if (!head) return fail(head.error());
  auto members = db::read_all(
      tx,
      "SELECT gm.photo_id, a.score, COALESCE(a.technical_flags, 0), p.capture_time "
      "FROM group_members gm JOIN photos p ON p.id = gm.photo_id LEFT JOIN photo_analysis a ON a.photo_id = "
      "gm.photo_id "
      "WHERE gm.group_id = ?1",
      [](db::RowReader& r) {
        RankMember m;
        m.photo_id = r.next<std::int64_t>();
        if (auto score = r.next<std::optional<double>>()) m.score = static_cast<float>(*score);
        r.into(m.flags, m.capture_time);
        return m;
      },
      group_id);
  if (!members) return fail(members.error());
  // automatic.front() below needs at least one member; an empty group keeps its stored best.
  if (members->empty()) return {};
  const GroupKind kind = kind_from_name(head->first);
  // rank takes its list by value: this call copies the members because the automatic ranking still
  // needs them.
  for (const RankedMember& r : rank(*members, kind, head->second)) {
    auto ok =
        tx.execute("UPDATE group_members SET rank = ?3, role = ?4, reason = ?5 WHERE group_id = ?1 AND photo_id = ?2",
                   group_id, r.photo_id, r.rank, role_name(r.role), r.reason.code());
    // A failure returns with earlier rows already updated; undoing them is up to the caller's
    // transaction.
    if (!ok) return fail(ok.error());
  }
  const auto automatic = rank(std::move(*members), kind, std::nullopt);
  auto ok =
      tx.execute("UPDATE similarity_groups SET best_photo_id = ?2 WHERE id = ?1", group_id, automatic.front().photo_id);
  if (!ok) return fail(ok.error());
  return {};
}

}  // namespace bfx_core::similarity::grouping
