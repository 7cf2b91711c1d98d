/*
 * Moves auto-cull's rules, scope and outcomes between JSON and C++, and turns a reason into a
 * stored code, back again, and into a sentence. Reading JSON and checking ranges are separate
 * steps, so rules that read well may still fail validate(). A reason keeps just a kind and its
 * numbers: code() writes them as text, parse() rebuilds the same reason from that text, and text()
 * words it in the language current at the call. The three must agree on each kind's word and on
 * the order of its numbers, or stored reasons stop reading back.
 */
#include "core/autocull/rules.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/analysis/breakdown.hpp"
#include "core/i18n.hpp"

namespace bfx_core::autocull {

using i18n::tr;

json::Json AutoCullRules::to_json() const { return json_table().write(*this); }

std::expected<AutoCullRules, std::string> AutoCullRules::from_json(const json::Json& value) {
  return json_table().read(value);
}

// Tests run in a fixed order and the first failure is returned, so rules with several bad values
// report one problem at a time. All the numbers are unsigned, which is why most tests have only an
// upper limit.
Status AutoCullRules::validate() const {
  if (group_top_n == 0 || group_top_n > kMaxGroupTopN) {
    return fail(CoreError::invalid_input(
        tr(fmt::format("photos to pick per group must be between 1 and {}", kMaxGroupTopN),
           fmt::format("jumlah foto yang di-Pick per grup harus antara 1 dan {}", kMaxGroupTopN))));
  }
  // Zero passes here, unlike for group_top_n, and is the default of both fields. One message
  // serves both, so it does not tell which of them was too large.
  if (min_picks_per_moment > kMaxCoverPicks || min_picks_per_vip > kMaxCoverPicks) {
    return fail(CoreError::invalid_input(tr(fmt::format("picks per moment must be at most {}", kMaxCoverPicks),
                                            fmt::format("jumlah Pick per momen maksimal {}", kMaxCoverPicks))));
  }
  if (group_min_score > 100 || single_pick_min > 100 || single_reject_max > 100 || taste_weight > 100) {
    return fail(CoreError::invalid_input(tr("scores must be between 0 and 100", "skor harus antara 0 dan 100")));
  }
  // Equal values are refused as well: with both at 50, a score of 50 would be "50 or more" and "50
  // or less" at once. The defaults, 35 and 75, leave a middle band for review.
  if (single_reject_max >= single_pick_min) {
    return fail(CoreError::invalid_input(
        tr("the Reject score must be below the Pick score", "skor Reject harus lebih rendah daripada skor Pick")));
  }
  return {};
}

// The type decides which other keys matter: "project" ignores a query that is present, while
// "view" fails without one. Failures come back as text naming the key at fault, never as an
// exception for a wrong shape.
std::expected<AutoCullScope, std::string> AutoCullScope::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected AutoCullScope");
  auto type = value.find("type");
  if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
  auto name = json::as_string(*type);
  if (!name) return std::unexpected(name.error() + " for `type`");
  // The empty scope has no query, which the computation takes as the whole project.
  if (*name == "project") return AutoCullScope{};
  if (*name == "view") {
    auto query = value.find("query");
    if (query == value.end()) return std::unexpected(std::string("missing field `query`"));
    auto read = catalog::photos::PhotoQuery::from_json(*query);
    if (!read) return std::unexpected(read.error() + " for `query`");
    return AutoCullScope{std::move(*read)};
  }
  static constexpr std::string_view kTypes[] = {"project", "view"};
  return std::unexpected(json::unknown_variant(*type, kTypes));
}

// The result is the error text, so nullopt means success, and out is left as it was on failure.
// The position in kOutcomeNames is cast to the enum, so both must keep the same order: "review" is
// at index 2, which is AutoCullOutcome::Review.
std::optional<std::string> AutoCullOutcomeWord::read(const json::Json& value, AutoCullOutcome& out) {
  const auto& names = kOutcomeNames;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The string test has to come first, because get_ref throws when the value holds another type.
    if (value.is_string() && value.get_ref<const std::string&>() == names[i]) {
      out = static_cast<AutoCullOutcome>(i);
      return std::nullopt;
    }
  }
  return json::unknown_variant(value, names);
}

// These words are data as well as labels: they are stored, sorted on and compared by operator==.
// Renaming one makes parse() return nothing for codes already saved under the old word.
std::string CullReason::code() const {
  switch (kind_) {
    case Kind::SkipDecided:
      return "skip.decided";
    case Kind::SkipReviewedGroup:
      return "skip.reviewed_group";
    case Kind::ReviewNotAnalysed:
      return "review.not_analysed";
    case Kind::ReviewNoScore:
      return "review.no_score";
    case Kind::Technical:
      // Flags are written in decimal, so a reason holding 0x80 becomes "technical:128".
      return fmt::format("technical:{}", flags_);
    case Kind::GroupChosenBest:
      return "group.chosen_best";
    case Kind::GroupBest:
      return fmt::format("group.best:{}", a_);
    case Kind::GroupTop:
      return fmt::format("group.top:{}:{}", a_, b_);
    // The place limit comes first and the minimum score second; text() relies on the same order,
    // so "group.below_min:1:60" means top 1 and a minimum of 60.
    case Kind::GroupBelowMin:
      return fmt::format("group.below_min:{}:{}", a_, b_);
    case Kind::GroupOther:
      return fmt::format("group.other:{}", a_);
    case Kind::ExactKept:
      return fmt::format("exact.kept:{}", a_);
    case Kind::ExactKeptBelowMin:
      return fmt::format("exact.kept_below_min:{}", a_);
    case Kind::ExactCopy:
      return "exact.copy";
    case Kind::SingleHigh:
      return fmt::format("single.high:{}", a_);
    case Kind::SingleLow:
      return fmt::format("single.low:{}", a_);
    case Kind::SingleMiddle:
      return fmt::format("single.middle:{}:{}", a_, b_);
    case Kind::MomentCover:
      return fmt::format("moment.cover:{}", a_);
    case Kind::VipCover:
      return fmt::format("vip.cover:{}", a_);
    case Kind::GroupTasteBest:
      return fmt::format("group.taste_best:{}", a_);
    case Kind::GroupTasteTop:
      return fmt::format("group.taste_top:{}:{}", a_, b_);
  }
  // Each named kind returns above, so only a value outside the enum gets here. For such a value
  // text() gives an empty string instead.
  return "skip.decided";
}

// Accepts exactly what code() can write. "group.top:3:60" splits into the word "group.top" and the
// rest "3:60", which the loop takes apart into 3 and 60. Too few numbers, too many, or stray
// characters give no reason at all rather than a partly filled one.
std::optional<CullReason> CullReason::parse(std::string_view code) {
  // How many numbers follow each name, in the order code() writes them.
  struct Name {
    std::string_view word;
    Kind kind;
    int numbers;
  };
  // A new kind needs a row here besides its cases in code() and text(); without it the code is
  // written but never read back. The count of numbers must not exceed 2, the size of the values
  // array below.
  static constexpr Name kNames[] = {
      {"skip.decided", Kind::SkipDecided, 0},
      {"skip.reviewed_group", Kind::SkipReviewedGroup, 0},
      {"review.not_analysed", Kind::ReviewNotAnalysed, 0},
      {"review.no_score", Kind::ReviewNoScore, 0},
      {"technical", Kind::Technical, 1},
      {"group.chosen_best", Kind::GroupChosenBest, 0},
      {"group.best", Kind::GroupBest, 1},
      {"group.top", Kind::GroupTop, 2},
      {"group.below_min", Kind::GroupBelowMin, 2},
      {"group.other", Kind::GroupOther, 1},
      {"exact.kept", Kind::ExactKept, 1},
      {"exact.kept_below_min", Kind::ExactKeptBelowMin, 1},
      {"exact.copy", Kind::ExactCopy, 0},
      {"single.high", Kind::SingleHigh, 1},
      {"single.low", Kind::SingleLow, 1},
      {"single.middle", Kind::SingleMiddle, 2},
      {"moment.cover", Kind::MomentCover, 1},
      {"vip.cover", Kind::VipCover, 1},
      {"group.taste_best", Kind::GroupTasteBest, 1},
      {"group.taste_top", Kind::GroupTasteTop, 2},
  };
  const auto colon = code.find(':');
  // Without a colon the length is npos, so substr takes the whole code as the word.
  const std::string_view word = code.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? std::string_view{} : code.substr(colon + 1);
  for (const Name& name : kNames) {
    if (name.word != word) continue;
    std::int64_t values[2] = {0, 0};
    for (int i = 0; i < name.numbers; ++i) {
      const auto end = rest.find(':');
      const std::string_view part = rest.substr(0, end);
      const bool last = i + 1 == name.numbers;
      // A separator must follow each number but the last, and none may follow the last.
      // "group.top:3" fails on its first number, "group.top:3:60:1" on its second.
      if (part.empty() || (last != (end == std::string_view::npos))) return std::nullopt;
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), values[i]);
      // from_chars stops at the first character it cannot use, so the pointer test is what refuses
      // "60x". A minus sign does parse into a signed value and needs its own test.
      if (ec != std::errc{} || ptr != part.data() + part.size() || values[i] < 0) return std::nullopt;
      // a and b hold 32 bits, and the cast below would silently cut a larger number. Flags keep
      // all 64 bits and are exempt.
      if (name.kind != Kind::Technical && values[i] > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      rest = last ? std::string_view{} : rest.substr(end + 1);
    }
    // The loop does not run for a kind without numbers, so "skip.decided:1" and even
    // "skip.decided:" have to be refused here.
    if (name.numbers == 0 && colon != std::string_view::npos) return std::nullopt;
    if (name.kind == Kind::Technical) return technical(values[0]);
    return of(name.kind, static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]));
  }
  return std::nullopt;
}

// Both languages are formatted first and tr() picks one, so the sentence follows the language at
// the time of the call and not the one in use when the reason was stored.
std::string CullReason::text() const {
  switch (kind_) {
    case Kind::SkipDecided:
      return tr("Already decided by you (Pick, Reject, Maybe, Keep or a star rating)",
                "Sudah Anda putuskan (Pick, Reject, Maybe, Keep atau rating bintang)");
    case Kind::SkipReviewedGroup:
      return tr("In a group you marked as reviewed", "Ada di grup yang sudah Anda tandai sebagai ditinjau");
    case Kind::ReviewNotAnalysed:
      return tr("Not analysed yet", "Belum dianalisis");
    case Kind::ReviewNoScore:
      return tr("No quality score could be measured", "Skor kualitas tidak dapat diukur");
    case Kind::Technical: {
      // One joined list of flag names goes into both sentences.
      const auto names = fmt::format("{}", fmt::join(analysis::scoring::flags::describe(flags_), ", "));
      return tr(fmt::format("Severe technical problem: {}", names), fmt::format("Masalah teknis berat: {}", names));
    }
    case Kind::GroupChosenBest:
      return tr("You chose it as the Best Shot of its group", "Anda memilihnya sebagai Best Shot di grupnya");
    case Kind::GroupBest:
      return tr(fmt::format("Best Shot of its group, with a score of {} or more", a_),
                fmt::format("Best Shot di grupnya, dengan skor {} atau lebih", a_));
    case Kind::GroupTop:
      return tr(fmt::format("Among the top {} of its group, with a score of {} or more", a_, b_),
                fmt::format("Termasuk {} teratas di grupnya, dengan skor {} atau lebih", a_, b_));
    case Kind::GroupBelowMin:
      // A limit of one gets its own wording, since "among the top 1" would read badly:
      // "group.below_min:1:60" gives "Best Shot of its group, but its score is below 60".
      // GroupOther does the same.
      if (a_ == 1) {
        return tr(fmt::format("Best Shot of its group, but its score is below {}", b_),
                  fmt::format("Best Shot di grupnya, tetapi skornya di bawah {}", b_));
      }
      return tr(fmt::format("Among the top {} of its group, but its score is below {}", a_, b_),
                fmt::format("Termasuk {} teratas di grupnya, tetapi skornya di bawah {}", a_, b_));
    case Kind::GroupOther:
      if (a_ == 1) return tr("Not the Best Shot of its group", "Bukan Best Shot di grupnya");
      return tr(fmt::format("Not among the top {} of its group", a_),
                fmt::format("Tidak termasuk {} teratas di grupnya", a_));
    case Kind::ExactKept:
      return tr(fmt::format("The copy kept of identical files, with a score of {} or more", a_),
                fmt::format("Salinan yang dipertahankan dari berkas identik, dengan skor {} atau lebih", a_));
    case Kind::ExactKeptBelowMin:
      return tr(fmt::format("The copy kept of identical files, but its score is below {}", a_),
                fmt::format("Salinan yang dipertahankan dari berkas identik, tetapi skornya di bawah {}", a_));
    case Kind::ExactCopy:
      return tr("Identical to another file in the project, and only one copy is kept",
                "Identik dengan berkas lain di proyek ini, dan hanya satu salinan yang dipertahankan");
    case Kind::SingleHigh:
      return tr(fmt::format("Not in a group, with a score of {} or more", a_),
                fmt::format("Tidak ada di grup, dengan skor {} atau lebih", a_));
    case Kind::SingleLow:
      return tr(fmt::format("Not in a group, with a score of {} or less", a_),
                fmt::format("Tidak ada di grup, dengan skor {} atau kurang", a_));
    case Kind::SingleMiddle:
      // The Reject limit comes first and the Pick limit second, so the default rules read "between
      // 35 and 75".
      return tr(fmt::format("Not in a group, with a score between {} and {}", a_, b_),
                fmt::format("Tidak ada di grup, dengan skor antara {} dan {}", a_, b_));
    case Kind::MomentCover:
      return tr(fmt::format("Among the best of its moment, so each moment has at least {} picks", a_),
                fmt::format("Termasuk yang terbaik di momennya, agar tiap momen punya minimal {} Pick", a_));
    case Kind::VipCover:
      return tr(fmt::format("Among the best photos of a VIP, so each VIP has at least {} picks", a_),
                fmt::format("Termasuk foto terbaik seorang VIP, agar tiap VIP punya minimal {} Pick", a_));
    case Kind::GroupTasteBest:
      return tr(fmt::format("The best of its group by quality and your taste, with a score of {} or more", a_),
                fmt::format("Terbaik di grupnya menurut kualitas dan selera Anda, dengan skor {} atau lebih", a_));
    case Kind::GroupTasteTop:
      return tr(
          fmt::format("Among the top {} of its group by quality and your taste, with a score of {} or more", a_, b_),
          fmt::format("Termasuk {} teratas di grupnya menurut kualitas dan selera Anda, dengan skor {} atau lebih", a_,
                      b_));
  }
  return {};
}

}  // namespace bfx_core::autocull
