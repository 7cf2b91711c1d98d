#include "core/develop/lut.hpp"

#include <fmt/format.h>
#include <immintrin.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "blake3.h"
#include "core/develop/rgb_lanes.hpp"
#include "core/develop/settings.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/cpu.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::develop::lut {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_core::develop::lut";
constexpr std::size_t kMaxRows = 2'212'225;
constexpr std::uintmax_t kMaxFileBytes = 67'108'864;
constexpr std::size_t kCacheBound = 24;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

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
    power = integer_digits - 1;
  } else if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    for (; i < s.size() && s[i] == '0'; ++i) ++zeros;
    if (i == s.size() || !is_digit(s[i])) return false;  // all zeros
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
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view body = s;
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
      wide = body.front() == '-' ? -0.0 : 0.0;
    } else if (wide_ec != std::errc() || wide_end != body.data() + body.size()) {
      return std::nullopt;
    }
    if (!std::isfinite(wide) || std::fabs(wide) > 3.4028235677973366e38) return std::nullopt;
    value = static_cast<float>(wide);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> whole(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::string full_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string hex_digest(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : out) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// A library file or an imported one, never more than a LUT may hold; a FIFO
// or a device in its place is refused rather than waited on or read for ever.
Result<std::string> read_all(const fs::path& path) {
  auto bytes = util::read_regular(path, kMaxFileBytes);
  if (!bytes) return fail(CoreError::io(path, std::move(bytes.error())));
  return std::move(*bytes);
}

CoreError not_set_up() { return CoreError::other("the LUT library is not set up"); }

fs::path cube_of(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".cube"); }
fs::path meta_of(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".json"); }

std::optional<Meta> read_meta(const fs::path& folder, std::string_view id) {
  auto text = read_all(meta_of(folder, id));
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  auto m = Meta::from_json(*parsed);
  if (!m) return std::nullopt;
  return *m;
}

Status store_meta(const fs::path& folder, std::string_view id, const Meta& m) {
  const fs::path path = meta_of(folder, id);
  if (auto written = util::write_replacing(path, m.to_json().dump(2)); !written)
    return fail(CoreError::io(path, written.error()));
  return {};
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Status write_cube(const fs::path& path, std::string_view bytes) {
  if (auto written = util::write_replacing(path, bytes); !written) return fail(CoreError::io(path, written.error()));
  return {};
}

}  // namespace

CoreError not_a_lut(std::size_t line, std::string_view detail) {
  return CoreError::invalid_input(
      i18n::tr(fmt::format("Not a usable .cube LUT (line {}: {}).", line, detail),
               fmt::format("Bukan LUT .cube yang bisa dipakai (baris {}: {}).", line, detail)));
}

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
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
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
        std::string_view title = trim(line.substr(5));
        while (!title.empty() && title.front() == '"') title.remove_prefix(1);
        while (!title.empty() && title.back() == '"') title.remove_suffix(1);
        if (title.empty())
          lut.title.reset();
        else
          lut.title = std::string(title);
      } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
        auto v = triple();
        if (!v) return fail(not_a_lut(line_no, key));
        if (key == "DOMAIN_MIN")
          lut.domain_min = lut.shaper_min = *v;
        else
          lut.domain_max = lut.shaper_max = *v;
      } else if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
        const bool three = key == "LUT_3D_SIZE";
        const auto v = args >= 1 ? whole(t.items[1]) : std::nullopt;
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
    if (rows.size() > kMaxRows) return fail(not_a_lut(line_no, "too many values"));
  }
  for (int k = 0; k < 3; ++k)
    if (!(lut.domain_min[k] < lut.domain_max[k]))
      return fail(CoreError::invalid_input(i18n::tr("The LUT's input range is empty.", "Rentang masukan LUT kosong.")));
  for (int k = 0; k < 3; ++k)
    if (!(lut.shaper_min[k] < lut.shaper_max[k]))
      return fail(CoreError::invalid_input(i18n::tr("The LUT's input range is empty.", "Rentang masukan LUT kosong.")));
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
  if (one > 0) lut.shaper = std::vector<Rgb>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(one));
  if (size3) {
    lut.size = static_cast<std::uint32_t>(*size3);
    lut.table.assign(rows.begin() + static_cast<std::ptrdiff_t>(one), rows.end());
  } else {
    lut.size = 2;
    lut.table = identity_table(2);
    lut.domain_min = {0, 0, 0};
    lut.domain_max = {1, 1, 1};
  }
  return lut;
}

namespace {

static_assert(sizeof(Rgb) == 3 * sizeof(float), "the table is read as plain floats");

void rows_plain(const Lut& lut, const float* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb o = lut.apply({in[3 * i], in[3 * i + 1], in[3 * i + 2]});
    out[3 * i] = o[0];
    out[3 * i + 1] = o[1];
    out[3 * i + 2] = o[2];
  }
}

// Eight lanes each make the float steps of `Lut::apply`, in its order, so
// every lane gives that triple's bits; no fused multiply-add. The cells,
// tetrahedra and weights are found eight at a time; each triple's corners are
// then read whole (four floats) and weighed three channels at once, which is
// faster than gathering each channel of each corner.
class RowsAvx2 {
 public:
  // Whether the lanes can take this table: a whole cube, and a shaper of at
  // least two entries if any, of sizes whose float offsets fit 32 bits.
  static bool takes(const Lut& lut) {
    const std::size_t n = lut.size;
    const bool shaper_fits = !lut.shaper || (lut.shaper->size() >= 2 && lut.shaper->size() <= (1u << 24));
    return shaper_fits && n >= 2 && n <= 512 && lut.table.size() >= n * n * n;
  }

  // One triple's four corners weighed in [r g b -] lanes, in the lookup's
  // order of additions. The first three corners are never the last entry, so
  // their fourth float is the next entry's; the far corner may be, so it is
  // read one float early and moved into place.
  __attribute__((target("avx2"))) static __m128 triple(const float* T, const std::int32_t (&at)[4][8],
                                                       const float (&w)[4][8], int j) {
    const __m128 c0 = _mm_loadu_ps(T + at[0][j]), c1 = _mm_loadu_ps(T + at[1][j]), c2 = _mm_loadu_ps(T + at[2][j]);
    const __m128 c3 = _mm_castsi128_ps(_mm_bsrli_si128(_mm_castps_si128(_mm_loadu_ps(T + at[3][j] - 1)), 4));
    __m128 sum = _mm_add_ps(_mm_mul_ps(c0, _mm_broadcast_ss(&w[0][j])), _mm_mul_ps(c1, _mm_broadcast_ss(&w[1][j])));
    sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_broadcast_ss(&w[2][j])));
    return _mm_add_ps(sum, _mm_mul_ps(c3, _mm_broadcast_ss(&w[3][j])));
  }

  __attribute__((target("avx2"))) static void run(const Lut& lut, const float* in, float* out, std::size_t count) {
    const std::int32_t n = static_cast<std::int32_t>(lut.size);
    const float* T = lut.table.data()->data();
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 top = _mm256_set1_ps(static_cast<float>(lut.size - 1));
    const __m256i last_cell = _mm256_set1_epi32(n - 2), izero = _mm256_setzero_si256();
    const __m256i stride = _mm256_set1_epi32(n);
    bool unit[3];
    __m256 low[3], span[3];
    for (int k = 0; k < 3; ++k) {
      unit[k] = std::bit_cast<std::uint32_t>(lut.domain_min[k]) == 0 && lut.domain_max[k] == 1.0f;
      low[k] = _mm256_set1_ps(lut.domain_min[k]);
      span[k] = _mm256_set1_ps(lut.domain_max[k] - lut.domain_min[k]);
    }
    // Per tetrahedron (lane of the tables): the float offsets of its two
    // middle corners, and masks saying which fraction is largest, middle and
    // smallest (red or green; neither is blue).
    const std::int32_t dg = n, db = n * n;
    auto offset = [&](unsigned corner) {
      return 3 * (static_cast<std::int32_t>(corner & 1) + static_cast<std::int32_t>(corner >> 1 & 1) * dg +
                  static_cast<std::int32_t>(corner >> 2 & 1) * db);
    };
    alignas(32) std::int32_t second_of[8], third_of[8], red_of[3][8], green_of[3][8];
    for (int c = 0; c < 8; ++c) {
      const Tetra& t = kTetra[c];
      second_of[c] = offset(t.second);
      third_of[c] = offset(t.third);
      const std::uint8_t rank[3] = {t.hi, t.mid, t.lo};
      for (int j = 0; j < 3; ++j) {
        red_of[j][c] = rank[j] == 0 ? -1 : 0;
        green_of[j][c] = rank[j] == 1 ? -1 : 0;
      }
    }
    const __m256i seconds = _mm256_load_si256(reinterpret_cast<const __m256i*>(second_of));
    const __m256i thirds = _mm256_load_si256(reinterpret_cast<const __m256i*>(third_of));
    __m256i reds[3], greens[3];
    for (int j = 0; j < 3; ++j) {
      reds[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(red_of[j]));
      greens[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(green_of[j]));
    }
    const __m256i far = _mm256_set1_epi32(offset(7));
    const float* S = lut.shaper ? lut.shaper->data()->data() : nullptr;
    const std::int32_t m = lut.shaper ? static_cast<std::int32_t>(lut.shaper->size()) : 2;
    const __m256 shaper_top = _mm256_set1_ps(static_cast<float>(m - 1));
    const __m256i shaper_last = _mm256_set1_epi32(m - 2);
    __m256 shaper_low[3], shaper_span[3];
    for (int k = 0; k < 3; ++k) {
      shaper_low[k] = _mm256_set1_ps(lut.shaper_min[k]);
      shaper_span[k] = _mm256_set1_ps(lut.shaper_max[k] - lut.shaper_min[k]);
    }

    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const float* p = in + 3 * i;
      const rgb_lanes::Channels loaded = rgb_lanes::load8(p);
      __m256 c[3] = {loaded.r, loaded.g, loaded.b};
      if (S) {
        // The shaper's curves. A NaN has no defined entry index in the
        // lookup, so eight triples with one go to the plain lookup.
        __m256 t[3], nan = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int k = 0; k < 3; ++k) {
          const __m256 v = _mm256_div_ps(_mm256_sub_ps(c[k], shaper_low[k]), shaper_span[k]);
          t[k] = _mm256_min_ps(one, _mm256_max_ps(zero, v));
          nan = _mm256_or_ps(nan, _mm256_cmp_ps(t[k], t[k], _CMP_UNORD_Q));
        }
        if (_mm256_movemask_ps(nan) != 0) {
          rows_plain(lut, p, out + 3 * i, 8);
          continue;
        }
#pragma GCC unroll 8
        for (int k = 0; k < 3; ++k) {
          const __m256 x = _mm256_mul_ps(t[k], shaper_top);
          const __m256i at = _mm256_min_epi32(_mm256_cvttps_epi32(x), shaper_last);
          const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(at));
          const __m256i e = _mm256_add_epi32(at, _mm256_add_epi32(at, at));
          c[k] = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(S + k, e, 4), _mm256_sub_ps(one, f)),
                               _mm256_mul_ps(_mm256_i32gather_ps(S + k + 3, e, 4), f));
        }
      }

      __m256 fr[3];
      __m256i idx[3];
      // Unrolled: as loops, GCC keeps these vectors in memory.
#pragma GCC unroll 8
      for (int k = 0; k < 3; ++k) {
        const __m256 u = unit[k] ? c[k] : _mm256_div_ps(_mm256_sub_ps(c[k], low[k]), span[k]);
        // std::clamp's max then min: a NaN passes both and stays.
        const __m256 x = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, u)), top);
        // A NaN converts to INT_MIN, which the max takes to index 0 as the
        // lookup's failed x >= 0 does.
        idx[k] = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(x), last_cell), izero);
        fr[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(idx[k]));
      }
      const __m256i base = _mm256_add_epi32(
          idx[0], _mm256_mullo_epi32(stride, _mm256_add_epi32(idx[1], _mm256_mullo_epi32(stride, idx[2]))));
      const __m256i e0 = _mm256_add_epi32(base, _mm256_add_epi32(base, base));

      const __m256 rg = _mm256_cmp_ps(fr[0], fr[1], _CMP_GT_OQ);
      const __m256 first =
          _mm256_blendv_ps(_mm256_cmp_ps(fr[2], fr[1], _CMP_GT_OQ), _mm256_cmp_ps(fr[1], fr[2], _CMP_GT_OQ), rg);
      const __m256 last =
          _mm256_blendv_ps(_mm256_cmp_ps(fr[2], fr[0], _CMP_GT_OQ), _mm256_cmp_ps(fr[0], fr[2], _CMP_GT_OQ), rg);
      const __m256i code =
          _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(rg), _mm256_set1_epi32(4)),
                          _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(first), _mm256_set1_epi32(2)),
                                          _mm256_and_si256(_mm256_castps_si256(last), _mm256_set1_epi32(1))));
      __m256 f[3];  // largest, middle, smallest fraction
#pragma GCC unroll 8
      for (int j = 0; j < 3; ++j) {
        const __m256 is_red = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(reds[j], code));
        const __m256 is_green = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(greens[j], code));
        f[j] = _mm256_blendv_ps(_mm256_blendv_ps(fr[2], fr[1], is_green), fr[0], is_red);
      }
      const __m256 w0 = _mm256_sub_ps(one, f[0]), w1 = _mm256_sub_ps(f[0], f[1]), w2 = _mm256_sub_ps(f[1], f[2]),
                   w3 = f[2];
      const __m256i e1 = _mm256_add_epi32(e0, _mm256_permutevar8x32_epi32(seconds, code));
      const __m256i e2 = _mm256_add_epi32(e0, _mm256_permutevar8x32_epi32(thirds, code));
      const __m256i e3 = _mm256_add_epi32(e0, far);
      alignas(32) std::int32_t at[4][8];
      alignas(32) float w[4][8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), e0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), e1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), e2);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), e3);
      _mm256_store_ps(w[0], w0);
      _mm256_store_ps(w[1], w1);
      _mm256_store_ps(w[2], w2);
      _mm256_store_ps(w[3], w3);
      float* q = out + 3 * i;
#pragma GCC unroll 8
      for (int j = 0; j < 8; j += 4, q += 12) {
        const __m128 s0 = triple(T, at, w, j), s1 = triple(T, at, w, j + 1), s2 = triple(T, at, w, j + 2),
                     s3 = triple(T, at, w, j + 3);
        // Four triples into twelve floats.
        _mm_storeu_ps(q, _mm_insert_ps(s0, s1, 0x30));
        _mm_storeu_ps(q + 4, _mm_shuffle_ps(s1, s2, _MM_SHUFFLE(1, 0, 2, 1)));
        _mm_storeu_ps(q + 8,
                      _mm_shuffle_ps(_mm_shuffle_ps(s2, s3, _MM_SHUFFLE(0, 0, 2, 2)), s3, _MM_SHUFFLE(2, 1, 2, 0)));
      }
    }
    _mm256_zeroupper();  // before the plain code of the last triples
    rows_plain(lut, in + 3 * i, out + 3 * i, count - i);
  }
};

}  // namespace

void Lut::apply_rows(const float* in, float* out, std::size_t count) const {
  apply_rows(in, out, count, util::best_vector_path());
}

void Lut::apply_rows(const float* in, float* out, std::size_t count, VectorPath path) const {
  if (path == VectorPath::Avx2 && util::has_avx2() && RowsAvx2::takes(*this))
    return RowsAvx2::run(*this, in, out, count);
  rows_plain(*this, in, out, count);
}

std::string_view space_name(LutSpace space) { return kLutSpaceNames[static_cast<std::size_t>(space)]; }

std::optional<LutSpace> parse_space(std::string_view text) {
  for (std::size_t i = 0; i < kLutSpaceNames.size(); ++i)
    if (kLutSpaceNames[i] == text) return static_cast<LutSpace>(i);
  return std::nullopt;
}

LutSpace guess(std::string_view text) {
  std::string squeezed;
  for (char c : full_lower(text))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) squeezed.push_back(c);
  static const std::array<std::pair<std::string_view, LutSpace>, 8> rules = {{{"slog3", LutSpace::SLog3},
                                                                              {"sgamut3", LutSpace::SLog3},
                                                                              {"flog2", LutSpace::FLog2},
                                                                              {"flog", LutSpace::FLog},
                                                                              {"fgamut", LutSpace::FLog},
                                                                              {"clog3", LutSpace::CLog3},
                                                                              {"clog2", LutSpace::CLog2},
                                                                              {"cinemagamut", LutSpace::CLog2}}};
  for (const auto& [needle, space] : rules)
    if (squeezed.find(needle) != std::string::npos) return space;
  return LutSpace::Display;
}

json::Json Meta::to_json() const {
  json::Json j = json::Json::object();
  j["name"] = name;
  j["space"] = std::string(space_name(space));
  j["favorite"] = favorite;
  j["size"] = size;
  j["oneD"] = one_d;
  j["importedAt"] = imported_at;
  return j;
}

std::expected<Meta, std::string> Meta::from_json(const json::Json& value) {
  Meta m;
  std::string space;
  json::RecordReader r(value, "Meta", json::RecordReader::Form::ObjectOnly);
  r.required("name", m.name).required("space", space).field("favorite", m.favorite).required("size", m.size);
  r.field("oneD", m.one_d).required("importedAt", m.imported_at);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  auto s = parse_space(space);
  if (!s) return std::unexpected("unknown LUT space `" + space + "`");
  m.space = *s;
  return m;
}

json::Json LutInfo::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["name"] = meta.name;
  j["space"] = std::string(space_name(meta.space));
  j["favorite"] = meta.favorite;
  j["size"] = meta.size;
  j["oneD"] = meta.one_d;
  j["importedAt"] = meta.imported_at;
  return j;
}

LutInfo info(std::string_view id, const Meta& meta) { return LutInfo{std::string(id), meta}; }

Library::Library(fs::path folder) : folder_(std::move(folder)) {}

void Library::open(fs::path folder) {
  std::lock_guard lock(mutex_);
  if (!folder_) folder_ = std::move(folder);
}

std::optional<fs::path> Library::opened() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

// Drops a LUT from the cache once its files changed, and keeps loads that
// read the files before the change from putting it back.
void Library::forget_changed(std::string_view id) const {
  std::lock_guard lock(mutex_);
  cache_.erase(std::string(id));
  ++changes_;
}

std::optional<fs::path> Library::cube_path(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return std::nullopt;
  return cube_of(*dir, id);
}

std::optional<Meta> Library::meta(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return std::nullopt;
  return read_meta(*dir, id);
}

Status Library::write_meta(std::string_view id, const Meta& m) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  return store_meta(*dir, id, m);
}

Result<LutInfo> Library::import(const fs::path& path) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::error_code ec;
  const auto bytes_on_disk = fs::file_size(path, ec);
  if (ec) return fail(CoreError::io(path, ec));
  if (bytes_on_disk > kMaxFileBytes)
    return fail(CoreError::invalid_input(
        i18n::tr("The file is too large to be a LUT.", "File terlalu besar untuk sebuah LUT.")));
  auto bytes = read_all(path);
  if (!bytes) return fail(bytes.error());
  const std::string text = util::to_valid_utf8(*bytes);
  auto parsed = Lut::parse(text);
  if (!parsed) return fail(parsed.error());
  const std::string id = hex_digest(*bytes);
  const fs::path cube = cube_of(*dir, id);
  if (auto existing = read_meta(*dir, id)) {
    // An entry counts as imported only with both files; a cube lost after an
    // interrupted removal is written again under the stored meta.
    if (regular_file(cube)) return info(id, *existing);
    if (auto written = write_cube(cube, *bytes); !written) return fail(written.error());
    return info(id, *existing);
  }
  fs::create_directories(*dir, ec);
  if (ec) return fail(CoreError::io(*dir, ec));
  std::string name;
  const std::string stem = util::to_valid_utf8(path.stem().string());
  if (!trim(stem).empty()) {
    std::string replaced = stem;
    std::replace(replaced.begin(), replaced.end(), '_', ' ');
    std::replace(replaced.begin(), replaced.end(), '-', ' ');
    name = std::string(trim(replaced));
  } else {
    name = parsed->title.value_or("LUT");
  }
  const LutSpace space = guess(name + " " + parsed->title.value_or(""));
  Meta m;
  m.name = name;
  m.space = space;
  if (parsed->shaper && parsed->size == 2 && parsed->table == identity_table(2)) {
    m.one_d = true;
    m.size = static_cast<std::uint32_t>(parsed->shaper->size());
  } else {
    m.size = parsed->size;
  }
  if (auto written = write_cube(cube, *bytes); !written) return fail(written.error());
  m.imported_at = util::now_ms();
  if (auto stored = store_meta(*dir, id, m); !stored) return fail(stored.error());
  return info(id, m);
}

Result<std::vector<LutInfo>> Library::list() const {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::vector<LutInfo> out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::to_valid_utf8(it->path().filename().string());
    if (name.size() != 69 || !name.ends_with(".json")) continue;
    const std::string id = name.substr(0, 64);
    if (!valid_lut_id(id) || !regular_file(cube_of(*dir, id))) continue;
    if (auto m = read_meta(*dir, id)) out.push_back(info(id, *m));
  }
  std::vector<std::pair<std::string, LutInfo>> keyed;
  keyed.reserve(out.size());
  for (auto& e : out) keyed.emplace_back(full_lower(e.meta.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.meta.favorite != b.second.meta.favorite) return a.second.meta.favorite;
    return a.first < b.first;
  });
  out.clear();
  for (auto& [_, e] : keyed) out.push_back(std::move(e));
  return out;
}

std::shared_ptr<const Loaded> Library::get(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return nullptr;
  const std::string key(id);
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
    changes = changes_;
  }
  auto m = read_meta(*dir, id);
  if (!m) return nullptr;
  auto bytes = read_all(cube_of(*dir, id));
  if (!bytes) return nullptr;
  // Decoded as the import decoded it, so a LUT that was accepted also applies.
  auto parsed = Lut::parse(util::to_valid_utf8(*bytes));
  if (!parsed) {
    log::warn(kTarget, "a LUT in the library could not be read", {{"id", key}, {"error", parsed.error()}});
    return nullptr;
  }
  auto loaded = std::make_shared<const Loaded>(Loaded{std::move(*parsed), m->space});
  std::lock_guard lock(mutex_);
  // An update or removal since the lookup may have come between the reads of
  // the meta and the cube: this caller gets what it read, the cache does not.
  if (changes_ != changes) return loaded;
  if (cache_.size() >= kCacheBound) cache_.clear();
  cache_[key] = loaded;
  return loaded;
}

Result<LutInfo> Library::update(std::string_view id, const std::optional<std::string>& name,
                                std::optional<LutSpace> space, std::optional<bool> favorite) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::optional<Meta> m = valid_lut_id(id) ? read_meta(*dir, id) : std::nullopt;
  if (!m) return fail(CoreError::not_found("LUT"));
  if (name) {
    const std::string_view trimmed = util::trim_white_space(*name);
    if (!trimmed.empty()) {
      std::string cut;
      std::size_t count = 0, pos = 0;
      while (pos < trimmed.size() && count < 120) {
        const auto d = util::decode_utf8(trimmed, pos);
        cut.append(trimmed.substr(pos, d.length));
        pos += d.length;
        ++count;
      }
      m->name = cut;
    }
  }
  if (space) m->space = *space;
  if (favorite) m->favorite = *favorite;
  const Status stored = store_meta(*dir, id, *m);
  // After the write: a load between a drop and the write would read the old
  // space and cache it again. Also after a failed write, which may have
  // replaced the meta all the same.
  if (space) forget_changed(id);
  if (!stored) return fail(stored.error());
  return info(id, *m);
}

Status Library::remove(std::string_view id) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  if (!valid_lut_id(id)) return fail(CoreError::not_found("LUT"));
  for (const fs::path& p : {cube_of(*dir, id), meta_of(*dir, id)}) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      forget_changed(id);
      return fail(CoreError::io(p, ec));
    }
  }
  // After the files are gone, so that no load can cache the LUT again.
  forget_changed(id);
  return {};
}

std::size_t Library::cached_count() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

void Library::forget_cached() const {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace bfx_core::develop::lut
