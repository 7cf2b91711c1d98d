/*
 * Works out how far the clocks of a project's cameras are apart and shifts capture times to line
 * them up. Photos are grouped into bodies by make, model and serial, and the first entry of bodies
 * is the reference for the others. An offset can be measured from two photos (pair) or estimated
 * from the shooting rhythm (suggest, through compare); both work on the cameras' own times, so
 * offsets already applied don't distort them. set_offsets stores absolute offsets in camera_clocks
 * and derives capture_time again from camera_time plus offset, then lets the moments follow.
 */
#include "core/catalog/clocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/catalog/moments.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::clocks {

namespace {

constexpr std::string_view kTarget = "bfx_core::catalog::clocks";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The SQL parts every statement here is built from.
constexpr std::string_view kBody =
    "COALESCE(m.camera_make, '') || '|' || COALESCE(m.camera_model, '') || '|' || COALESCE(m.camera_serial, '')";
// The time the camera itself recorded. camera_time is filled by the first set_offsets; until then
// capture_time is still unshifted and stands in for it.
constexpr std::string_view kTime = "COALESCE(p.camera_time, p.capture_time)";

// Fills in the placeholders of the fixed statements in this file. The search goes on behind each
// inserted value, so inserted text is not scanned again for the same key. Values that vary at run
// time belong in bound parameters, not here.
std::string sql(std::string_view text) {
  std::string out(text);
  auto put = [&](std::string_view key, std::string_view value) {
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size())) {
      out.replace(at, key.size(), value);
    }
  };
  put("{body}", kBody);
  put("{time}", kTime);
  put("{none}", kNoCamera);
  return out;
}

// Casting a double outside the integer's range is undefined, so the ends are caught first. The
// upper literal rounds to 2^63 as a double, which is already one past kMax; hence >= and not >.
std::int64_t saturate(double value) {
  if (value >= 9223372036854775807.0) return kMax;
  if (value <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(value);
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // An overflowing product has no zero factor, so the two signs alone tell which end it ran past.
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum can overflow only when both terms have the same sign, so looking at b is enough.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

// Whole seconds of a difference given exactly.
std::int64_t seconds_of(__int128 ms) {
  // Callers pass 128 bits because the difference of two 64-bit times may not fit in 64. Halves
  // round away from zero, and extreme values stop at the integer's ends instead of wrapping.
  return saturating_mul(saturate(std::round(static_cast<double>(ms) / 1000.0)), 1000);
}

// Rounds down where plain division rounds towards zero. For -1 and 60000 the quotient is 0 with a
// remainder, so the result is -1; otherwise the minutes on both sides of 1970 would fall into one
// bin.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Returns a view into text, the whole of it when there is no white space. It steps by decoded
// scalars, so a multi-byte character is never split.
std::string_view first_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = util::decode_utf8(text, pos);
    if (d.valid && util::is_white_space(d.scalar)) return text.substr(0, pos);
    pos += d.length;
  }
  return text;
}

// The last four scalars of the trimmed serial; none when blank.
std::optional<std::string> serial_tail(const std::optional<std::string>& serial) {
  if (!serial) return std::nullopt;
  const std::string_view trimmed = util::trim_white_space(*serial);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < trimmed.size(); pos += util::decode_utf8(trimmed, pos).length) starts.push_back(pos);
  // Cuts at the start of a scalar, not at a byte count. "1234567" has seven starts, so the cut is
  // at the fourth and gives "4567"; four scalars or fewer are kept whole.
  const std::size_t from = starts.size() > 4 ? starts[starts.size() - 4] : 0;
  return std::string(trimmed.substr(from));
}

}  // namespace

// Must build the same text as the SQL in kBody, or keys made here won't match stored or grouped
// ones. Missing parts become empty, so a photo with none of the three has the key "||". Nothing is
// trimmed.
std::string body_key(const std::optional<std::string>& make, const std::optional<std::string>& model,
                     const std::optional<std::string>& serial) {
  return fmt::format("{}|{}|{}", make.value_or(""), model.value_or(""), serial.value_or(""));
}

std::string display_name(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  const std::string_view m = make ? util::trim_white_space(*make) : std::string_view{};
  const std::string_view n = model ? util::trim_white_space(*model) : std::string_view{};
  if (!m.empty() && !n.empty()) {
    // Leaves out the make when the model already begins with its first word, ignoring case: "Acme
    // Corp" and "ACME X1" give "ACME X1", while "Acme Corp" and "X1" give "Acme Corp X1".
    if (util::unicode_lower(n).starts_with(util::unicode_lower(first_word(m)))) return std::string(n);
    return fmt::format("{} {}", m, n);
  }
  if (!m.empty()) return std::string(m);
  if (!n.empty()) return std::string(n);
  return i18n::tr("Camera", "Kamera");
}

// 1499 gives 1000, 1500 gives 2000 and -1500 gives -2000.
std::int64_t round_to_seconds(std::int64_t ms) { return seconds_of(ms); }

CoreError invalid(const char* english, const char* indonesian) {
  return CoreError::invalid_input(i18n::tr(english, indonesian));
}

CoreError invalid(std::string english, std::string indonesian) {
  return CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian)));
}

// ---- bodies, offsets, the clock list ----

Result<std::vector<BodyRow>> bodies(db::Connection& c, std::int64_t project_id) {
  // One row for each body that has at least one photo with a time; photos without a recorded
  // camera are left out. NULL and an empty text share a key, and max skips the NULL. The first and
  // last times are the camera's own, before any offset.
  auto rows =
      db::read_all(c,
                   sql("SELECT {body} AS body, max(m.camera_make), max(m.camera_model), max(m.camera_serial), "
                       "count(*), min({time}), max({time}) FROM photos p JOIN photo_metadata m ON m.photo_id = p.id "
                       "WHERE p.project_id = ?1 AND {time} IS NOT NULL GROUP BY body HAVING body != '{none}'"),
                   db::columns(&BodyRow::body, &BodyRow::make, &BodyRow::model, &BodyRow::serial, &BodyRow::photos,
                               &BodyRow::first, &BodyRow::last),
                   project_id);
  if (!rows) return fail(rows.error());
  std::vector<BodyRow> out = std::move(*rows);
  // The order decides which body is the reference: most photos, then the earliest first photo. The
  // key settles the remaining ties, so the same data gives the same reference on each call.
  std::sort(out.begin(), out.end(), [](const BodyRow& a, const BodyRow& b) {
    if (a.photos != b.photos) return a.photos > b.photos;
    if (a.first != b.first) return a.first < b.first;
    return a.body < b.body;
  });
  // The reference keeps its place, and the others are ordered by photo count and then by name.
  // With two bodies there is just one other, so nothing needs sorting.
  if (out.size() >= 3) {
    std::vector<std::pair<std::string, BodyRow>> rest;
    // The name is made before the row is emptied: std::move is only a cast, and the row is moved
    // when emplace_back builds the pair.
    for (std::size_t i = 1; i < out.size(); ++i) rest.emplace_back(out[i].name(), std::move(out[i]));
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
      if (a.second.photos != b.second.photos) return a.second.photos > b.second.photos;
      return a.first < b.first;
    });
    for (std::size_t i = 0; i < rest.size(); ++i) out[i + 1] = std::move(rest[i].second);
  }
  return out;
}

// A body without a stored row is missing from the map; list_clocks and set_offsets read that as an
// offset of 0.
Result<std::unordered_map<std::string, std::int64_t>> offsets_in(db::Connection& c, std::int64_t project_id) {
  auto rows = db::read_values<std::pair<std::string, std::int64_t>>(
      c, "SELECT body, offset_ms FROM camera_clocks WHERE project_id = ?1", project_id);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, std::int64_t> out;
  for (auto& [body, offset] : *rows) out.insert_or_assign(std::move(body), offset);
  return out;
}

// The zone text found on most photos of the reference body; on a tie, the one that sorts first.
// None when the project has no bodies or the reference body has no zone recorded.
Result<std::optional<std::string>> reference_zone(db::Connection& c, std::int64_t project_id) {
  auto list = bodies(c, project_id);
  if (!list) return fail(list.error());
  if (list->empty()) return std::optional<std::string>{};
  auto zone = db::read_first(
      c,
      sql("SELECT m.offset_time FROM photos p JOIN photo_metadata m ON m.photo_id = p.id "
          "WHERE p.project_id = ?1 AND {body} = ?2 AND m.offset_time IS NOT NULL "
          "GROUP BY m.offset_time ORDER BY count(*) DESC, m.offset_time LIMIT 1"),
      [](db::RowReader& r) { return r.next<std::optional<std::string>>(); }, project_id, list->front().body);
  if (!zone) return fail(zone.error());
  // Flattens two layers: no row at all and a row holding no value both come out as none.
  return zone->value_or(std::nullopt);
}

json::Json CameraBody::to_json() const { return json_table().write(*this); }
json::Json CameraClocks::to_json() const { return json_table().write(*this); }

Result<CameraClocks> list_clocks(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<CameraClocks> {
    auto offsets = offsets_in(c, project_id);
    if (!offsets) return fail(offsets.error());
    auto rows = bodies(c, project_id);
    if (!rows) return fail(rows.error());
    CameraClocks out;
    for (const BodyRow& row : *rows) {
      CameraBody b;
      b.body = row.body;
      b.name = row.name();
      b.serial_tail = serial_tail(row.serial);
      b.photos = row.photos;
      b.first_at = row.first;
      b.last_at = row.last;
      auto stored = offsets->find(row.body);
      b.offset_ms = stored == offsets->end() ? 0 : stored->second;
      // Set before the body is added, so just the first one, the reference, gets true.
      b.reference = out.bodies.empty();
      out.bodies.push_back(std::move(b));
    }
    // The LEFT JOIN also counts photos that have no metadata row. Photos without a time are left
    // to the next count, so no photo is in both.
    auto without_camera = db::read_value<std::int64_t>(
        c,
        sql("SELECT count(*) FROM photos p LEFT JOIN photo_metadata m ON m.photo_id = p.id "
            "WHERE p.project_id = ?1 AND {time} IS NOT NULL AND (m.photo_id IS NULL OR {body} = '{none}')"),
        project_id);
    if (!without_camera) return fail(without_camera.error());
    auto without_time = db::read_value<std::int64_t>(
        c, sql("SELECT count(*) FROM photos p WHERE p.project_id = ?1 AND {time} IS NULL"), project_id);
    if (!without_time) return fail(without_time.error());
    out.without_camera = *without_camera;
    out.without_time = *without_time;
    return out;
  });
}

// ---- pairs ----

json::Json ClockPair::to_json() const { return json_table().write(*this); }

// Measures an offset from two photos taken to show the same instant. relative_ms is what must be
// added to the times of body to match anchor_body: if the anchor photo says 10:00:00 and the other
// 09:58:30, it is 90000. Both times are the cameras' own. The order of the two arguments doesn't
// change the result.
Result<ClockPair> pair(db::Database& db, std::int64_t project_id, std::int64_t photo_a, std::int64_t photo_b) {
  auto not_two = [] { return invalid("Choose two photos of this project.", "Pilih dua foto dari proyek ini."); };
  if (photo_a == photo_b) return fail(not_two());
  struct Photo {
    std::int64_t id = 0;
    std::int64_t project = 0;
    std::string file_name;
    std::optional<std::int64_t> time;
    std::string body;
  };
  using Read = std::pair<std::array<std::optional<Photo>, 2>, std::vector<std::string>>;
  auto read = db.read([&](db::Connection& c) -> Result<Read> {
    Read out;
    const std::int64_t ids[] = {photo_a, photo_b};
    for (int k = 0; k < 2; ++k) {
      // The project is read and not filtered on, so that a missing photo and one of another
      // project end in the same refusal below.
      auto photo = db::read_first(
          c,
          sql("SELECT p.project_id, p.file_name, {time}, {body} "
              "FROM photos p LEFT JOIN photo_metadata m ON m.photo_id = p.id WHERE p.id = ?1"),
          [&](db::RowReader& r) {
            Photo p;
            p.id = ids[k];
            r.into(p.project, p.file_name, p.time, p.body);
            return p;
          },
          ids[k]);
      if (!photo) return fail(photo.error());
      out.first[static_cast<std::size_t>(k)] = std::move(*photo);
    }
    auto list = bodies(c, project_id);
    if (!list) return fail(list.error());
    for (BodyRow& b : *list) out.second.push_back(std::move(b.body));
    return out;
  });
  if (!read) return fail(read.error());
  const auto& [photos, order] = *read;
  for (const auto& p : photos) {
    if (!p || p->project != project_id) return fail(not_two());
    if (!p->time) {
      return fail(invalid(fmt::format("{} has no capture time.", p->file_name),
                          fmt::format("{} tidak memiliki waktu potret.", p->file_name)));
    }
    if (p->body == kNoCamera) {
      return fail(invalid(fmt::format("{} doesn't say which camera took it.", p->file_name),
                          fmt::format("{} tidak mencatat kamera yang memotretnya.", p->file_name)));
    }
  }
  const Photo& a = *photos[0];
  const Photo& b = *photos[1];
  if (a.body == b.body) {
    return fail(invalid("Both photos were taken with the same camera.", "Kedua foto diambil dengan kamera yang sama."));
  }
  // Both bodies are in the list by now: the photos belong to the project and have a time and a
  // camera, which is what bodies asks for.
  auto position = [&](const std::string& key) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), key) - order.begin());
  };
  // The body nearer the front of the list is the anchor, so the reference body is the anchor
  // whenever it takes part.
  const bool b_first = position(b.body) < position(a.body);
  const Photo& anchor = b_first ? b : a;
  const Photo& other = b_first ? a : b;
  ClockPair out;
  out.anchor_body = anchor.body;
  out.body = other.body;
  out.relative_ms = seconds_of(static_cast<__int128>(*anchor.time) - *other.time);
  out.anchor_photo_id = anchor.id;
  out.photo_id = other.id;
  return out;
}

// ---- suggestions ----

std::optional<std::string> ClockVerdictWord::read(const json::Json& value, ClockVerdict& out) {
  // The position in this list is cast to ClockVerdict, so names and enumerators must keep the same
  // order.
  static constexpr std::string_view names[] = {"exact", "approximate", "unclear", "tooFew"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (value.is_string() && value.get_ref<const std::string&>() == names[i]) {
      out = static_cast<ClockVerdict>(i);
      return std::nullopt;
    }
  }
  return json::unknown_variant(value, names);
}

json::Json ClockSuggestion::to_json() const { return json_table().write(*this); }

// Keeps the first time of each burst; times must be ascending. The gap is measured from the
// previous frame, not from the start of the burst, so a long run stays one shot: with a gap limit
// G, the times 0, G, 2G and 3G+1 give the starts 0 and 3G+1.
std::vector<std::int64_t> shot_starts(const std::vector<std::int64_t>& times) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i == 0 || static_cast<__int128>(times[i]) - times[i - 1] > kBurstGapMs) out.push_back(times[i]);
  }
  return out;
}

// Turns times into one value per minute that shows how busy the minute was against its
// surroundings. Times must be ascending, since the first and last set the size of the array and
// the others are indexed into it. Its length grows with the time span, which is why compare
// narrows the times with window_of first.
Activity activity(const std::vector<std::int64_t>& times) {
  Activity out;
  if (times.empty()) return out;
  const std::int64_t s = floor_div(times.front(), 60000);
  const std::int64_t e = floor_div(times.back(), 60000);
  const auto n = static_cast<std::size_t>(e - s + 1);
  std::vector<std::uint32_t> counts(n, 0);
  for (std::int64_t t : times) ++counts[static_cast<std::size_t>(floor_div(t, 60000) - s)];
  std::vector<double> x(n);
  // The logarithm keeps a busy minute from drowning the rest: one shot counts 0.69, seven count
  // 2.08, not seven times as much.
  for (std::size_t i = 0; i < n; ++i) x[i] = std::log(1.0 + static_cast<double>(counts[i]));
  out.start_minute = s;
  out.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i >= 15 ? i - 15 : 0;
    const std::size_t to = std::min(n - 1, i + 15);
    double sum = 0.0;
    for (std::size_t k = from; k <= to; ++k) sum += x[k];
    // Takes away the mean of the 31 minutes around this one. The divisor stays 31 at the edges, as
    // if the minutes outside had no shots: a single shot on its own gives 0.69 - 0.69 / 31 = 0.67.
    out.values[i] = x[i] - sum / 31.0;
  }
  return out;
}

namespace {

// The shot starts within 540 hours of the median shot start.
std::vector<std::int64_t> window_of(const std::vector<std::int64_t>& starts) {
  // Needs sorted starts and at least one of them; compare checks the count first. The median is
  // used so that a few photos with a wildly wrong date can't pull the window away.
  const std::int64_t median = starts[starts.size() / 2];
  const std::int64_t low = saturating_add(median, -kWindowMs);
  const std::int64_t high = saturating_add(median, kWindowMs);
  // Both ends of the window are included.
  auto from = std::lower_bound(starts.begin(), starts.end(), low);
  auto to = std::upper_bound(starts.begin(), starts.end(), high);
  return {from, to};
}

double sum_of_squares(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  return sum;
}

// The offset and confidence keep their defaults, so the verdict is all the caller gets.
ClockSuggestion without_offset(std::string body, ClockVerdict verdict) {
  ClockSuggestion out;
  out.body = std::move(body);
  out.verdict = verdict;
  return out;
}

// Sorted copy's middle value (index 120 of the 241 bins).
template <class T>
T median_of(std::array<T, 241> values) {
  std::nth_element(values.begin(), values.begin() + 120, values.end());
  return values[120];
}

}  // namespace

// Estimates what to add to body_times so that they match reference_times; both must be ascending.
// First the activity of both bodies is compared at each whole-minute lag to find a coarse offset.
// Then the differences between single shots near that offset are counted by second to refine it.
// The verdict tells how far this got: too few shots, no distinct lag, minutes only or a distinct
// second.
ClockSuggestion compare(std::string body, const std::vector<std::int64_t>& reference_times,
                        const std::vector<std::int64_t>& body_times) {
  const std::vector<std::int64_t> r_starts = shot_starts(reference_times);
  const std::vector<std::int64_t> b_starts = shot_starts(body_times);
  // Counts shots after bursts are folded, so one long burst can't pass as many shots.
  if (r_starts.size() < kMinShots || b_starts.size() < kMinShots) {
    return without_offset(std::move(body), ClockVerdict::TooFew);
  }
  const std::vector<std::int64_t> r = window_of(r_starts);
  const std::vector<std::int64_t> o = window_of(b_starts);
  const Activity a = activity(r);
  const Activity b = activity(o);
  const double norm = std::sqrt(sum_of_squares(a.values) * sum_of_squares(b.values));
  // The correlation is divided by norm. Written with a negation, the test turns away NaN as well
  // as zero.
  if (!(norm > 0.0)) return without_offset(std::move(body), ClockVerdict::Unclear);

  // Correlation over the lags: A at minute m + L times B' at minute m.
  constexpr std::size_t kLags = 2 * kMaxLagMinutes + 1;
  std::vector<double> corr(kLags, 0.0);
  const std::int64_t a_start = a.start_minute;
  const std::int64_t a_end = a_start + static_cast<std::int64_t>(a.values.size()) - 1;
  const std::int64_t b_start = b.start_minute;
  const std::int64_t b_end = b_start + static_cast<std::int64_t>(b.values.size()) - 1;
  for (std::size_t k = 0; k < kLags; ++k) {
    const std::int64_t lag = static_cast<std::int64_t>(k) - kMaxLagMinutes;
    // The minutes of B that have a partner in A at this lag. With A at minutes 100 to 200, B at 90
    // to 150 and a lag of 20, they are 90 to 150, and A is read from index 90 + 20 - 100 = 10.
    // Without overlap the sum stays 0.
    const std::int64_t from = std::max(b_start, a_start - lag);
    const std::int64_t to = std::min(b_end, a_end - lag);
    double sum = 0.0;
    if (from <= to) {
      const double* av = a.values.data() + (from + lag - a_start);
      const double* bv = b.values.data() + (from - b_start);
      const auto count = static_cast<std::size_t>(to - from + 1);
      for (std::size_t i = 0; i < count; ++i) sum += av[i] * bv[i];
    }
    corr[k] = sum / norm;
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < kLags; ++k) {
    if (corr[k] > corr[best]) best = k;
  }
  const double s = corr[best];
  // The strongest rival lag. Lags within 10 minutes of the best are left out because they belong
  // to the same peak; starting from 0 ignores negative rivals.
  double v = 0.0;
  for (std::size_t k = 0; k < kLags; ++k) {
    const std::int64_t apart = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(best);
    if ((apart > 10 || apart < -10) && corr[k] > v) v = corr[k];
  }
  // The peak must be strong and stand apart: 0.40 against a rival of 0.37 is unclear. Passing this
  // also makes s positive for the division below.
  if (s < 0.2 || s - v < 0.05) return without_offset(std::move(body), ClockVerdict::Unclear);
  const std::int64_t coarse = (static_cast<std::int64_t>(best) - kMaxLagMinutes) * 60000;
  // At most 0.5, as the offset is known to the minute at best. A peak of 0.4 with a rival of 0.1
  // gives 0.5 * 0.75 = 0.375.
  const auto base_confidence = static_cast<float>(0.5 * std::min(1.0, (s - v) / s));

  // Shot differences near the coarse offset, and their histogram by second.
  std::vector<std::int64_t> diffs;
  // Shots come in ascending order, so the lower edge just moves forward and is not reset for each
  // shot. The reach of 122 seconds is the outermost bin, 120, plus the 2 seconds within which
  // support is gathered below.
  std::size_t lower = 0;
  for (std::int64_t shot : o) {
    const __int128 centre = static_cast<__int128>(shot) + coarse;
    while (lower < r.size() && r[lower] < centre - 122000) ++lower;
    for (std::size_t k = lower; k < r.size() && r[k] <= centre + 122000; ++k) diffs.push_back(r[k] - shot);
  }
  std::array<std::int64_t, 241> hist{};
  for (std::int64_t d : diffs) {
    // Bin 120 stands for the coarse offset itself; a difference 37.4 seconds above it goes into
    // bin 157.
    const double second = std::round(static_cast<double>(d - coarse) / 1000.0);
    if (second >= -120.0 && second <= 120.0) ++hist[static_cast<std::size_t>(static_cast<int>(second) + 120)];
  }
  // Spreads each count over its neighbours with the weights 1, 2, 3, 2, 1, so that matches
  // scattered over adjacent seconds add up to one peak. Bins past either end count as 0.
  std::array<std::int64_t, 241> smooth{};
  for (std::size_t i = 0; i < 241; ++i) {
    auto h = [&](std::ptrdiff_t at) { return at < 0 || at > 240 ? 0 : hist[static_cast<std::size_t>(at)]; };
    const auto at = static_cast<std::ptrdiff_t>(i);
    smooth[i] = h(at - 2) + 2 * h(at - 1) + 3 * h(at) + 2 * h(at + 1) + h(at + 2);
  }
  std::size_t peak = 0;
  for (std::size_t i = 1; i < 241; ++i) {
    if (smooth[i] > smooth[peak]) peak = i;
  }
  // The best rival at least 9 seconds from the peak. Smoothing reaches two bins each way, so the
  // two values share no difference.
  std::int64_t second = 0;
  for (std::size_t i = 0; i < 241; ++i) {
    const std::size_t apart = i > peak ? i - peak : peak - i;
    if (apart >= 9) second = std::max(second, smooth[i]);
  }
  // The medians stand for the background of chance pairs, which grows when both cameras shoot
  // often. In a sparse histogram they are 0.
  const std::int64_t smooth_median = median_of(smooth);
  const std::int64_t raw_median = median_of(hist);
  const std::int64_t p = smooth[peak] - smooth_median;
  const std::int64_t q = second - smooth_median;
  // With a coarse offset of 3600000 and the peak in bin 157, this is 3637000.
  const std::int64_t peak_offset = coarse + (static_cast<std::int64_t>(peak) - 120) * 1000;
  std::vector<std::int64_t> support;
  for (std::int64_t d : diffs) {
    const std::int64_t off = d - peak_offset;
    if (off >= -2000 && off <= 2000) support.push_back(d);
  }
  const auto m = static_cast<std::int64_t>(support.size());
  // Support spans four seconds, about four bins, so four times the background is taken off as
  // chance. 14 supporting pairs over a raw median of 1 leave 10.
  const std::int64_t matched = std::max<std::int64_t>(0, m - 4 * raw_median);
  // The peak must rise at least twice as high above the background as its rival. Taking the rival
  // as 1 or more keeps a nearly empty histogram from passing.
  const bool clear = p >= 2 * std::max<std::int64_t>(q, 1);

  ClockSuggestion out;
  out.body = std::move(body);
  out.matched = matched;
  if (matched > 5 && clear) {
    std::sort(support.begin(), support.end());
    out.verdict = ClockVerdict::Exact;
    // support isn't empty here, since matched never exceeds its size. The median lets the pairs
    // themselves settle the offset, not the edge of a bin.
    out.relative_ms = round_to_seconds(support[support.size() / 2]);
    // p is at least 2 once clear holds, so the division is sound. A peak of 12 with a rival of 3
    // gives 0.75.
    const double c = 1.0 - static_cast<double>(std::max<std::int64_t>(q, 0)) / static_cast<double>(p);
    out.confidence = static_cast<float>(std::clamp(c, 0.0, 1.0));
    return out;
  }
  out.verdict = ClockVerdict::Approximate;
  out.confidence = base_confidence;
  // A clear peak with few matches still gives its second; without a clear peak only the minute
  // from the correlation is kept.
  out.relative_ms = matched <= 5 && clear ? peak_offset : coarse;
  return out;
}

// Compares each further body with the reference and returns the results in the order of bodies.
// With fewer than two bodies there is nothing to compare and the list is empty.
Result<std::vector<ClockSuggestion>> suggest(db::Database& db, std::int64_t project_id) {
  using Read = std::pair<std::vector<std::string>, std::map<std::string, std::vector<std::int64_t>>>;
  auto read = db.read([&](db::Connection& c) -> Result<Read> {
    Read out;
    auto list = bodies(c, project_id);
    if (!list) return fail(list.error());
    for (BodyRow& b : *list) out.first.push_back(std::move(b.body));
    if (out.first.size() < 2) return out;
    // Sorting by body and then time puts each body's rows together and in ascending order, which
    // compare depends on.
    auto rows = db::read_values<std::pair<std::string, std::int64_t>>(
        c,
        sql("SELECT {body} AS body, {time} FROM photos p JOIN photo_metadata m ON m.photo_id = p.id "
            "WHERE p.project_id = ?1 AND {time} IS NOT NULL ORDER BY 1, 2"),
        project_id);
    if (!rows) return fail(rows.error());
    std::vector<std::int64_t>* current = nullptr;
    std::string current_key;
    for (auto& [key, time] : *rows) {
      // The map is looked up just when the key changes. The pointer stays valid because a std::map
      // doesn't move its entries on insertion, and the key is moved away only after the lookup.
      if (!current || key != current_key) {
        current = &out.second[key];
        current_key = std::move(key);
      }
      current->push_back(time);
    }
    return out;
  });
  if (!read) return fail(read.error());
  const auto& [order, times] = *read;
  std::vector<ClockSuggestion> out;
  if (order.size() < 2) return out;
  // Static, because times_of returns a reference that must outlive the call.
  static const std::vector<std::int64_t> kNone;
  auto times_of = [&](const std::string& key) -> const std::vector<std::int64_t>& {
    auto found = times.find(key);
    return found == times.end() ? kNone : found->second;
  };
  const auto& reference = times_of(order.front());
  for (std::size_t i = 1; i < order.size(); ++i) out.push_back(compare(order[i], reference, times_of(order[i])));
  return out;
}

// ---- setting offsets ----

json::Json ClockOffset::to_json() const { return json_table().write(*this); }

std::expected<ClockOffset, std::string> ClockOffset::from_json(const json::Json& value) {
  return json_table().read(value);
}

json::Json ClockChange::to_json() const { return json_table().write(*this); }

namespace {

Status check_request(const std::vector<ClockOffset>& offsets) {
  if (offsets.empty()) return fail(invalid("Choose a camera to sync.", "Pilih kamera yang akan diselaraskan."));
  if (offsets.size() > kMaxOffsets) {
    return fail(
        invalid("At most 64 cameras can be synced at once.", "Paling banyak 64 kamera dapat diselaraskan sekaligus."));
  }
  // The views point into offsets, which outlives the set.
  std::unordered_set<std::string_view> seen;
  for (const ClockOffset& o : offsets) {
    if (o.body.empty() || o.body == kNoCamera || util::scalar_count(o.body) > kMaxBodyChars) {
      return fail(invalid("Unknown camera.", "Kamera tidak dikenal."));
    }
    // The upsert in set_offsets would otherwise let the last of two offsets win without a word.
    if (!seen.insert(o.body).second) {
      return fail(invalid("Each camera can be given one offset.", "Setiap kamera hanya dapat diberi satu selisih."));
    }
  }
  return {};
}

// For each photographer's boundary, the photo that opens its moment now.
Result<std::vector<moments::Anchor>> read_anchors(db::Connection& c, std::int64_t project_id) {
  // Must run before capture times are shifted, because it finds photos by their present time. Rows
  // with the origin "auto" get no anchor.
  auto rows = moments::rows(c, project_id);
  if (!rows) return fail(rows.error());
  std::vector<moments::Anchor> out;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const moments::Row& row = (*rows)[i];
    if (row.origin == "auto") continue;
    const bool hidden = row.origin == "hidden";
    // A moment lasts until the next boundary that isn't hidden, while a hidden one ends at the
    // next boundary of either kind. With a shown boundary at 10:00, a hidden one at 10:20 and a
    // shown one at 11:00, the first looks for its photo up to 11:00. The last is open-ended.
    std::int64_t end = kMax;
    for (std::size_t k = i + 1; k < rows->size(); ++k) {
      if (hidden || (*rows)[k].origin != "hidden") {
        end = (*rows)[k].starts_at;
        break;
      }
    }
    auto found = db::read_first(
        c,
        "SELECT p.id FROM photos p WHERE p.project_id = ?1 AND COALESCE(p.capture_time, p.file_mtime) >= ?2 AND "
        "COALESCE(p.capture_time, p.file_mtime) < ?3 ORDER BY COALESCE(p.capture_time, p.file_mtime), p.id LIMIT 1",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, project_id, row.starts_at, end);
    if (!found) return fail(found.error());
    // When no photo falls in the range, the anchor is still added, without a photo.
    out.push_back(moments::Anchor{row.id, *found});
  }
  return out;
}

}  // namespace

// Replaces the offsets of the given bodies; they are not added to the stored ones. The result
// holds the offsets before and after, so applying before again brings back the earlier times. The
// order of the steps inside the write matters, as each one reads what the previous ones left.
Result<ClockChange> set_offsets(db::Database& db, std::int64_t project_id, const std::vector<ClockOffset>& offsets) {
  if (auto project = projects::get(db, project_id); !project) return fail(project.error());
  if (auto ok = check_request(offsets); !ok) return fail(ok.error());
  ClockChange change;
  for (const ClockOffset& o : offsets) change.after.push_back({o.body, round_to_seconds(o.offset_ms)});
  const std::int64_t now = util::now_ms();

  auto written = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto list = bodies(c, project_id);
    if (!list) return fail(list.error());
    std::unordered_map<std::string_view, const BodyRow*> by_key;
    for (const BodyRow& b : *list) by_key.emplace(b.body, &b);
    for (const ClockOffset& o : change.after) {
      // An offset of 0 skips the lookup, so a body that no longer has photos can still be reset.
      if (o.offset_ms == 0) continue;
      auto found = by_key.find(o.body);
      if (found == by_key.end()) return fail(invalid("Unknown camera.", "Kamera tidak dikenal."));
      const BodyRow& b = *found->second;
      // Tests the first and last photo, which covers those between. Both times are unshifted, as
      // is right for an absolute offset, and the sum is made in 128 bits so that a huge offset
      // can't wrap into the range.
      if (static_cast<__int128>(b.first) + o.offset_ms < kEarliestMs ||
          static_cast<__int128>(b.last) + o.offset_ms >= kLatestMs) {
        const std::string name = b.name();
        return fail(invalid(fmt::format("That offset would move photos of {} outside the years 1900–2200.", name),
                            fmt::format("Selisih itu akan memindahkan foto {} ke luar tahun 1900–2200.", name)));
      }
    }
    // Saves the camera's own time before capture_time is changed. Rows that already have one are
    // left alone, or a second sync would save a shifted time as the original.
    auto kept = c.execute(
        "UPDATE photos SET camera_time = capture_time WHERE project_id = ?1 AND camera_time IS NULL AND "
        "capture_time IS NOT NULL",
        project_id);
    if (!kept) return fail(kept.error());
    // Read before the new offsets are stored, or before would equal after.
    auto old = offsets_in(c, project_id);
    if (!old) return fail(old.error());
    for (const ClockOffset& o : change.after) {
      auto found = old->find(o.body);
      change.before.push_back({o.body, found == old->end() ? 0 : found->second});
    }
    auto anchors = read_anchors(c, project_id);
    if (!anchors) return fail(anchors.error());
    for (const ClockOffset& o : change.after) {
      // Nothing stored and nothing asked for needs no row. A stored offset is overwritten with 0,
      // not deleted.
      if (o.offset_ms == 0 && !old->contains(o.body)) continue;
      auto stored = c.execute(
          "INSERT INTO camera_clocks (project_id, body, offset_ms, updated_at) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (project_id, body) DO UPDATE SET offset_ms = excluded.offset_ms, updated_at = "
          "excluded.updated_at",
          project_id, o.body, o.offset_ms, now);
      if (!stored) return fail(stored.error());
    }
    // Starts from camera_time, so repeated syncs don't pile up: 10:00:00 with an offset of 90000
    // becomes 10:01:30, and with a later offset of 0 it is 10:00:00 again. Photos without a stored
    // offset get 0.
    const std::string shifted =
        sql("camera_time + COALESCE((SELECT cc.offset_ms FROM camera_clocks cc JOIN photo_metadata m ON m.photo_id = "
            "photos.id WHERE cc.project_id = photos.project_id AND cc.body = {body}), 0)");
    // Covers the whole project but touches just the rows whose time really changes, so that the
    // count tells how many photos moved. IS NOT also compares NULL properly.
    auto moved = c.execute(fmt::format("UPDATE photos SET capture_time = {0} WHERE project_id = ?1 AND camera_time IS "
                                       "NOT NULL AND capture_time IS NOT ({0})",
                                       shifted),
                           project_id);
    if (!moved) return fail(moved.error());
    // Comes after the shift, so that the boundaries can move to where their opening photos are
    // now.
    if (auto followed = moments::follow_anchors(c, project_id, *anchors); !followed) return fail(followed.error());
    return *moved;
  });
  if (!written) return fail(written.error());
  change.photos = *written;
  if (change.photos > 0) {
    // The offsets are already written at this point, so a failure here is logged and the change is
    // still returned.
    if (auto detected = moments::detect_again(db, project_id); !detected) {
      log::warn(kTarget, "moments not detected again after a clock sync",
                {{"project_id", project_id}, {"error", detected.error().to_string()}});
    }
  }
  return change;
}

}  // namespace bfx_core::catalog::clocks
