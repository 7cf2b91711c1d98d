// Cube files read into a `Lut`: the format's lines, keywords and number
// grammar, and the refusals of a file that is not a LUT.
#include "core/develop/lut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "core/i18n.hpp"

namespace bfx_core::develop::lut {

namespace {

// 129³ + 65536, the rows of the largest 3D table and the largest 1D shaper together.
constexpr std::size_t kMaxRows = 2'212'225;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// At most `limit` tokens are kept; the count tells how many there were.
struct Tokens {
  std::array<std::string_view, 8> items{};
  std::size_t count = 0;
};
Tokens split(std::string_view line) {
  Tokens t;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // Tokens past the eighth are counted but not stored, so a check of count still catches a line
    // that is too long.
    if (t.count < t.items.size()) t.items[t.count] = line.substr(start, i - start);
    ++t.count;
  }
  return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number of the format's grammar is at least 1 in magnitude: the
// power of ten of its first significant digit is not negative. Only asked of
// numbers out of a double's range, which are either beyond it (at least 1) or
// below its smallest value (under 1).
bool at_least_one(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The power of ten of the first significant digit before the exponent.
  std::int64_t power = 0;
  bool significant = false;
  std::int64_t integer_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (significant || s[i] != '0') {
      significant = true;
      ++integer_digits;
    }
  }
  if (significant) {
    // 123.4e-5 has three integer digits, so power is 2, and the exponent brings the sum to -3:
    // under 1.
    power = integer_digits - 1;
  } else if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    for (; i < s.size() && s[i] == '0'; ++i) ++zeros;
    if (i == s.size() || !is_digit(s[i])) return false;  // all zeros
    // 0.004 has two zeros after the point, so its first significant digit stands at 10^-3.
    power = -(zeros + 1);
  } else {
    return false;
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < s.size()) {
    ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Saturated far beyond any digit count the text could hold.
    for (; i < s.size() && is_digit(s[i]); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  return power + exponent >= 0;
}

// The decimal grammar of the format, read to the nearest finite float.
std::optional<float> number(std::string_view s) {
  // The grammar is checked by hand before from_chars, which would also take words such as inf and
  // nan. Digits may stand on just one side of the point, so "5." and ".5" pass while a lone point
  // fails.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::size_t digits = i - int_start;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    digits += i - frac_start;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // An exponent mark needs digits after it; from_chars alone would read 1e as 1 and stop before
    // the e.
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view body = s;
  // from_chars takes a minus sign but not a plus.
  if (body.front() == '+') body.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest float (zero side); overflow is not finite.
    // A double's own range can be left too (1e400): its parse then gives no
    // value at all, and only the magnitude tells an overflow from a value too
    // small for any float.
    double wide = 0;
    const auto [wide_end, wide_ec] = std::from_chars(body.data(), body.data() + body.size(), wide);
    if (wide_ec == std::errc::result_out_of_range) {
      if (at_least_one(body)) return std::nullopt;
      // A value such as 1e-400 becomes zero and keeps its sign.
      wide = body.front() == '-' ? -0.0 : 0.0;
    } else if (wide_ec != std::errc() || wide_end != body.data() + body.size()) {
      return std::nullopt;
    }
    // The bound lies halfway between the largest float and 2^128, so anything above it would round
    // to infinity. The tie itself rounds there too and is caught by the last finite check.
    if (!std::isfinite(wide) || std::fabs(wide) > 3.4028235677973366e38) return std::nullopt;
    value = static_cast<float>(wide);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Takes decimal digits after an optional plus sign; an empty text, another character or a value
// beyond 64 bits gives none.
std::optional<std::uint64_t> whole(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying so that v cannot wrap: with v at 1844674407370955161 a digit of 5
    // still fits and 6 does not.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

CoreError not_a_lut(std::size_t line, std::string_view detail) {
  return CoreError::invalid_input(
      i18n::tr(fmt::format("Not a usable .cube LUT (line {}: {}).", line, detail),
               fmt::format("Bukan LUT .cube yang bisa dipakai (baris {}: {}).", line, detail)));
}

// Needs n of at least 2, since n - 1 is the divisor. The loop order puts red fastest, the layout
// Lut::apply indexes: for n = 2, entry 5 is {1, 0, 1}.
std::vector<Rgb> identity_table(std::uint32_t n) {
  std::vector<Rgb> t;
  t.reserve(std::size_t{n} * n * n);
  const float d = static_cast<float>(n - 1);
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r)
        t.push_back({static_cast<float>(r) / d, static_cast<float>(g) / d, static_cast<float>(b) / d});
  return t;
}

// One pass gathers keywords and rows; the rows stay in a single list until the end, when the sizes
// split it into shaper and cube. The first bad line ends the parse with its number, while the
// input ranges and the total row count are judged only after the last line.
Result<Lut> Lut::parse(std::string_view text) {
  Lut lut;
  std::optional<std::uint64_t> size3, size1;
  std::vector<Rgb> rows;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Counted before blank and comment lines are skipped, so messages give the line as an editor
    // numbers it, from 1.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_spaces(line);
    if (line.empty()) continue;
    const Tokens t = split(line);
    const char first = t.items[0][0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (letter) {
      const std::string_view key = t.items[0];
      const std::size_t args = t.count - 1;
      auto triple = [&]() -> std::optional<Rgb> {
        if (args != 3) return std::nullopt;
        Rgb v{};
        for (int k = 0; k < 3; ++k) {
          auto n = number(t.items[1 + k]);
          if (!n) return std::nullopt;
          v[k] = *n;
        }
        return v;
      };
      auto pair = [&]() -> std::optional<std::pair<float, float>> {
        if (args != 2) return std::nullopt;
        auto a = number(t.items[1]), b = number(t.items[2]);
        if (!a || !b) return std::nullopt;
        return std::make_pair(*a, *b);
      };
      if (key == "TITLE") {
        // 5 is the length of TITLE. The text is cut from the line rather than taken from the
        // tokens so that its inner blanks survive.
        std::string_view title = trim_spaces(line.substr(5));
        while (!title.empty() && title.front() == '"') title.remove_prefix(1);
        while (!title.empty() && title.back() == '"') title.remove_suffix(1);
        if (title.empty())
          lut.title.reset();
        else
          lut.title = std::string(title);
      } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
        auto v = triple();
        if (!v) return fail(not_a_lut(line_no, key));
        // DOMAIN lines set the range of both shaper and cube, the INPUT_RANGE lines below only one
        // of them. A later line overwrites an earlier one, so their order in the file matters when
        // both kinds appear.
        if (key == "DOMAIN_MIN")
          lut.domain_min = lut.shaper_min = *v;
        else
          lut.domain_max = lut.shaper_max = *v;
      } else if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
        const bool three = key == "LUT_3D_SIZE";
        const auto v = args >= 1 ? whole(t.items[1]) : std::nullopt;
        // Two entries are the least that can be interpolated, as Lut::apply reads entry i + 1 and
        // limits i to the size minus 2. The upper limits also keep the cubed size far from
        // overflowing.
        if (!v || *v < 2 || *v > (three ? 129u : 65536u)) return fail(not_a_lut(line_no, key));
        (three ? size3 : size1) = *v;
        // Sizes usually come first: room for every row saves regrowing a large table.
        const std::uint64_t wanted = size1.value_or(0) + (size3 ? *size3 * *size3 * *size3 : 0);
        rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kMaxRows)));
      } else if (key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") {
        auto v = pair();
        if (!v) return fail(not_a_lut(line_no, key));
        const Rgb lo{v->first, v->first, v->first}, hi{v->second, v->second, v->second};
        if (key == "LUT_3D_INPUT_RANGE") {
          lut.domain_min = lo;
          lut.domain_max = hi;
        } else {
          lut.shaper_min = lo;
          lut.shaper_max = hi;
        }
      }
      // Keywords not handled above are skipped without an error.
      continue;
    }
    if (t.count != 3) return fail(not_a_lut(line_no, "three numbers expected"));
    Rgb row{};
    for (int k = 0; k < 3; ++k) {
      auto n = number(t.items[k]);
      if (!n) return fail(not_a_lut(line_no, "three numbers expected"));
      row[k] = *n;
    }
    rows.push_back(row);
    // Checked at each row rather than at the end, so a huge file cannot grow the list without
    // bound.
    if (rows.size() > kMaxRows) return fail(not_a_lut(line_no, "too many values"));
  }
  // Waits for the last line because minimum and maximum may come in either order. Lut::apply
  // divides by these differences, so each must be above zero.
  for (int k = 0; k < 3; ++k)
    if (!(lut.domain_min[k] < lut.domain_max[k]))
      return fail(CoreError::invalid_input(i18n::tr("The LUT's input range is empty.", "Rentang masukan LUT kosong.")));
  for (int k = 0; k < 3; ++k)
    if (!(lut.shaper_min[k] < lut.shaper_max[k]))
      return fail(CoreError::invalid_input(i18n::tr("The LUT's input range is empty.", "Rentang masukan LUT kosong.")));
  // With LUT_1D_SIZE 4 and LUT_3D_SIZE 2 the file must hold 4 + 8 = 12 rows.
  const std::uint64_t one = size1.value_or(0);
  const std::uint64_t three = size3 ? *size3 * *size3 * *size3 : 0;
  const std::uint64_t expected = one + three;
  if (expected == 0)
    return fail(CoreError::invalid_input(i18n::tr("The file has no LUT_3D_SIZE or LUT_1D_SIZE: not a .cube LUT.",
                                                  "Tidak ada LUT_3D_SIZE atau LUT_1D_SIZE: bukan LUT .cube.")));
  if (rows.size() != expected)
    return fail(CoreError::invalid_input(
        i18n::tr(fmt::format("The LUT has {} values where its size says {}.", rows.size(), expected),
                 fmt::format("LUT berisi {} nilai, padahal ukurannya menyebut {}.", rows.size(), expected))));
  // Where both sizes are given, the 1D rows come first, whatever the order of the size lines.
  if (one > 0) lut.shaper = std::vector<Rgb>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(one));
  if (size3) {
    lut.size = static_cast<std::uint32_t>(*size3);
    lut.table.assign(rows.begin() + static_cast<std::ptrdiff_t>(one), rows.end());
  } else {
    // A file with only a 1D size gets an identity cube, so Lut::apply needs no special case. The
    // domain goes back to 0 .. 1 because a DOMAIN range here describes the shaper's input; left in
    // place, it would rescale the shaper's output.
    lut.size = 2;
    lut.table = identity_table(2);
    lut.domain_min = {0, 0, 0};
    lut.domain_max = {1, 1, 1};
  }
  return lut;
}

}  // namespace bfx_core::develop::lut
