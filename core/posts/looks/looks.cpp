/*
 * Turns a photo adjustment into develop settings, a short text key and finished JPEG bytes.
 * `picture` reads the photo's revision, builds the key, and answers from the cached results or
 * claims one of the render places. A render then takes a decoded source, lets `apply` change a
 * copy, encodes it and files the result before its `Slot` ends, so woken waiters find it.
 * `from_query` reads the same one-letter parts that `look_parts` writes. Where two locks are held
 * together, the renders mutex is taken before the pictures mutex.
 */
#include "core/posts/looks/looks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include "core/db/row.hpp"
#include "core/develop/pipeline.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/render/render.hpp"

namespace bfx_core::posts::looks {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The order is part of the key text and of the query format: `tone_of` undoes it, and `read_tone`
// relies on exposure being at index 2.
std::array<float, 10> values_of(const AdjustTone& t) {
  return {t.temperature, t.tint,   t.exposure, t.contrast, t.highlights,
          t.shadows,     t.whites, t.blacks,   t.vibrance, t.saturation};
}

AdjustTone tone_of(const std::array<float, 10>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
}

// Meant for sanitised settings. Grain and LUT strength are compared without `fabs`, so only
// positive values count as a change there.
bool identity(const develop::Develop& d) {
  constexpr float e = 0.0001f;
  for (float v : {d.temperature, d.tint, d.exposure, d.contrast, d.highlights, d.shadows, d.whites, d.blacks, d.texture,
                  d.clarity, d.dehaze, d.vibrance, d.saturation}) {
    if (std::fabs(v) >= e) return false;
  }
  if (std::fabs(d.vignette_amount) >= e || d.grain_amount >= e) return false;
  if (d.lut && d.lut->amount >= e) return false;
  return !d.crop || d.crop->is_identity();
}

// A key number: three decimals, half up, the shortest text that reads back.
std::string number(double v, double not_finite = 0.0) {
  if (!std::isfinite(v)) v = not_finite;
  // 12.3456 becomes floor(12345.6 + 0.5) / 1000 = 12.346, and 0.0004 becomes floor(0.9) / 1000 =
  // 0.
  double r = std::floor(v * 1000.0 + 0.5) / 1000.0;
  if (r == 0.0) r = 0.0;  // no "-0"
  std::array<char, 64> buffer{};
  // Fixed notation never writes an exponent. The largest float has 39 digits before the point, so
  // 64 characters hold it.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), r, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

// `any` is only ever raised here, so the caller clears it before each group. It judges the rounded
// text: a value of 0.0004 prints as "0" and does not count.
std::string joined(const std::array<float, 10>& values, bool& any) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string n = number(values[i]);
    if (n != "0") any = true;
    if (i) out += ',';
    out += n;
  }
  return out;
}

// A decimal float with an optional sign, finite as a 32-bit float.
std::optional<float> read_float(std::string_view text) {
  // `from_chars` takes no leading plus, so one is removed by hand; a second one makes the text
  // invalid.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text must be used up, so "1x" fails. `from_chars` does accept "nan" and "inf", which
  // is why finiteness is tested as well.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  const auto f = static_cast<float>(v);
  // 1e39 is finite as a double but beyond the range of a float, so the narrowed value is tested
  // again.
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// Reads exactly `count` numbers separated by commas. An empty piece fails in `read_float`, so
// "1,,2" and a trailing comma give none.
std::optional<std::vector<float>> read_floats(std::string_view text, std::size_t count) {
  std::vector<float> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    auto v = read_float(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

// Reads a whole number that must fill the text. One too large for `T` gives none instead of
// wrapping: 4294967296 is refused for a 32-bit edge.
template <class T>
std::optional<T> read_integer(std::string_view text, bool allow_minus) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (!allow_minus && text.front() == '-')) return std::nullopt;
  if (text == "-") return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<AdjustTone> read_tone(std::string_view text) {
  auto v = read_floats(text, 10);
  if (!v) return std::nullopt;
  std::array<float, 10> t{};
  for (std::size_t i = 0; i < 10; ++i) {
    const float limit = i == 2 ? 5.0f : 100.0f;  // exposure is in stops
    // Out-of-range values are pulled in, not refused: a 9 becomes 5 as exposure but stays 9 as
    // contrast.
    t[i] = std::clamp((*v)[i], -limit, limit);
  }
  return tone_of(t);
}

// The caches of adjusted pictures.
struct PictureKey {
  std::string project;
  // Text from `looks::key`; empty for each adjustment without effect, so those share one entry
  // with the plain photo.
  std::string look;
  std::int64_t photo = 0;
  // A raised `thumb_rev` makes a new key. Entries of the old revision stop matching and leave as
  // newer ones push them out.
  std::int64_t rev = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const PictureKey&, const PictureKey&) = default;
};

// Holds no look, so different looks of one photo at one size share a decoded source.
struct SourceKey {
  std::string project;
  std::int64_t photo = 0;
  std::int64_t rev = 0;
  std::uint32_t edge = 0;
  bool small = false;
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

constexpr std::size_t kPictureEntries = 48;
constexpr std::size_t kPictureBytes = 33'554'432;
// Sources are raw pixels at three bytes each, up to about 20 MB for 2560 by 2560, so this count
// weighs far more than the one for JPEG results.
constexpr std::size_t kSourceEntries = 4;
constexpr int kRenders = 2;

// `flying` and `running` change together under the mutex: each claimed place has one key in
// `flying`, and no key is there twice.
struct Renders {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<PictureKey> flying;  // guarded by mutex
  int running = 0;                 // guarded by mutex
  RenderStats stats;               // guarded by mutex
};

}  // namespace

// `sources_mutex` is held on its own. Entries are shared pointers to const data, so dropping one
// from a list does not disturb a render still using it.
struct Cache::Held {
  Renders renders;
  std::mutex pictures_mutex;
  std::deque<std::pair<PictureKey, std::shared_ptr<const Bytes>>> pictures;  // most recently used first
  std::mutex sources_mutex;
  std::deque<std::pair<SourceKey, std::shared_ptr<const imaging::RgbPicture>>> sources;  // newest first
};

namespace {

// A render in flight; ending it wakes every waiter, errors included.
class Slot {
 public:
  // Counts nothing itself: the caller has already raised `running` and added the key under the
  // mutex. A copy would give the place back twice, hence the deleted copying.
  Slot(Renders& renders, PictureKey key) : renders_(renders), key_(std::move(key)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // Takes the renders mutex, so a `Slot` must not end while its own thread holds that lock.
  ~Slot() {
    Renders& r = renders_;
    {
      std::lock_guard lock(r.mutex);
      --r.running;
      std::erase(r.flying, key_);
    }
    // Waiters wait for different things, a certain key or a free place. Waking just one could pick
    // a thread that still cannot go on while another could.
    r.done.notify_all();
  }

 private:
  Renders& renders_;
  PictureKey key_;
};

}  // namespace

// Constructor and destructor are defined here because `Held` is complete only in this file, and
// `unique_ptr` needs that to delete it.
Cache::Cache() : held_(std::make_unique<Held>()) {}
Cache::~Cache() = default;

RenderStats Cache::stats() const {
  Renders& r = held_->renders;
  std::lock_guard lock(r.mutex);
  return r.stats;
}

std::optional<develop::Develop> develop_of(const PhotoAdjust& a) {
  // Strength of the look as 0 to 1. It scales the tone and the LUT; manual and quick values are
  // added in full.
  const float k = std::isfinite(a.amount) ? std::clamp(a.amount / 100.0f, 0.0f, 1.0f) : 1.0f;
  const AdjustTone& t = a.tone;
  const AdjustTone& m = a.manual;
  develop::Develop d;
  d.temperature = k * t.temperature + m.temperature + a.warmth;
  d.tint = k * t.tint + m.tint;
  // Brightness is in hundredths of a stop: exposure 0.5 at amount 80 with brightness 10 gives 0.4
  // + 0.1 = 0.5.
  d.exposure = k * t.exposure + m.exposure + a.brightness / 100.0f;
  d.contrast = k * t.contrast + m.contrast + a.contrast;
  d.highlights = k * t.highlights + m.highlights;
  d.shadows = k * t.shadows + m.shadows;
  d.whites = k * t.whites + m.whites;
  d.blacks = k * t.blacks + m.blacks;
  d.vibrance = k * t.vibrance + m.vibrance;
  d.saturation = k * t.saturation + m.saturation + a.saturation;
  if (a.lut) d.lut = develop::LutRef{a.lut->id, a.lut->amount * k};
  // Sanitising comes before the identity test because it can take away the only effect, such as a
  // LUT whose id is not valid.
  develop::Develop clean = d.sanitized();
  if (identity(clean)) return std::nullopt;
  return clean;
}

// Writes the values as stored, not scaled by the amount. A part is left out when it equals what
// `from_query` assumes for a missing one, so the joined text reads back to the same look.
std::vector<std::string> look_parts(const PhotoAdjust& a) {
  std::vector<std::string> parts;
  bool any = false;
  std::string tone = joined(values_of(a.tone), any);
  if (any) parts.push_back("t=" + tone);
  if (std::string amount = number(a.amount, 100.0); amount != "100") parts.push_back("m=" + amount);
  // Cleared again, or a look with a tone would also write an all-zero "a=" part.
  any = false;
  std::string manual = joined(values_of(a.manual), any);
  if (any) parts.push_back("a=" + manual);
  std::string quick;
  any = false;
  for (float v : {a.brightness, a.contrast, a.saturation, a.warmth}) {
    const std::string n = number(v);
    if (n != "0") any = true;
    if (!quick.empty()) quick += ',';
    quick += n;
  }
  if (any) parts.push_back("q=" + quick);
  if (a.lut) parts.push_back("l=" + a.lut->id + "," + number(a.lut->amount));
  return parts;
}

std::string key(const std::optional<PhotoAdjust>& adjust) {
  // Asked first because the parts alone do not show whether anything changes: exposure 2 at amount
  // 0 has "t=" and "m=" parts but no effect, and must give the empty key.
  if (!adjust || !develop_of(*adjust)) return {};
  std::string out;
  for (const std::string& part : look_parts(*adjust)) {
    if (!out.empty()) out += '&';
    out += part;
  }
  return out;
}

void apply(imaging::RgbPicture& picture, const PhotoAdjust& adjust, const develop::lut::Library& luts) {
  const auto d = develop_of(adjust);
  // An empty-width or malformed picture is left as it is; the band arithmetic below relies on
  // `pixels` matching the stated size.
  if (!d || picture.width == 0 || !picture.well_formed()) return;
  constexpr std::uint32_t kBand = 256;
  if (picture.height <= kBand) {
    develop::apply_tone_in(picture, *d, static_cast<float>(std::max(picture.width, picture.height)), luts);
    return;
  }
  // Bands keep the working memory of a tall picture small; each band's size
  // effects scale by its own long edge.
  const std::size_t row = std::size_t{picture.width} * 3;
  // A height of 600 gives bands of 256, 256 and 88 rows. Each is copied out, changed and written
  // back over the same rows, so `pixels` never changes size and `from` stays valid.
  for (std::uint32_t y = 0; y < picture.height; y += kBand) {
    const std::uint32_t rows = std::min(kBand, picture.height - y);
    imaging::RgbPicture band{picture.width, rows, {}};
    const auto from = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * row);
    band.pixels.assign(from, from + static_cast<std::ptrdiff_t>(rows * row));
    develop::apply_tone_in(band, *d, static_cast<float>(std::max(picture.width, rows)), luts);
    std::copy(band.pixels.begin(), band.pixels.end(), from);
  }
}

// Works on the raw text without percent-decoding. A repeated name overwrites the earlier value; a
// bad value for a known name makes the whole query invalid.
std::optional<Query> from_query(std::string_view query) {
  Query q;
  // The key leaves "m=" out at 100, so a missing part has to mean 100.
  q.adjust.amount = 100;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // One past the size ends the loop, while a start equal to the size is still a valid, empty
    // last piece.
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    // Longer names are skipped without reading their value, but only after the "=" test: "tt=1,2"
    // is ignored and "tt" alone is invalid.
    if (name.size() != 1) continue;
    switch (name.front()) {
      case 't':
      case 'a': {
        auto tone = read_tone(value);
        if (!tone) return std::nullopt;
        (name.front() == 't' ? q.adjust.tone : q.adjust.manual) = *tone;
        break;
      }
      case 'm': {
        auto v = read_float(value);
        if (!v) return std::nullopt;
        q.adjust.amount = std::clamp(*v, 0.0f, 100.0f);
        break;
      }
      case 'q': {
        auto v = read_floats(value, 4);
        if (!v) return std::nullopt;
        q.adjust.brightness = std::clamp((*v)[0], -100.0f, 100.0f);
        q.adjust.contrast = std::clamp((*v)[1], -100.0f, 100.0f);
        q.adjust.saturation = std::clamp((*v)[2], -100.0f, 100.0f);
        q.adjust.warmth = std::clamp((*v)[3], -100.0f, 100.0f);
        break;
      }
      case 'l': {
        // The id ends at the first comma and may be empty; the strength after it is required.
        const std::size_t comma = value.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        auto amount = read_float(value.substr(comma + 1));
        if (!amount) return std::nullopt;
        q.adjust.lut = develop::LutRef{std::string(value.substr(0, comma)), std::clamp(*amount, 0.0f, 100.0f)};
        break;
      }
      // Checked for form and then dropped: `picture` takes the revision from the database, not
      // from the request.
      case 'r':
        if (!read_integer<std::int64_t>(value, true)) return std::nullopt;
        break;
      case 'w': {
        auto edge = read_integer<std::uint32_t>(value, false);
        // "w=0" is raised to 64, but "w=-5" is refused because a minus is not allowed here.
        if (!edge) return std::nullopt;
        q.edge = std::clamp(*edge, kMinEdge, kMaxEdge);
        break;
      }
      default:
        break;
    }
  }
  return q;
}

Result<Revision> current(db::Database& db, std::string_view project_uuid, std::int64_t photo_id) {
  auto row = db.read([&](db::Connection& c) {
    return db::read_first(
        c,
        "SELECT p.thumb_rev, p.imported_at FROM photos p JOIN projects j ON j.id = p.project_id "
        "WHERE p.id = ?1 AND j.uuid = ?2",
        [](db::RowReader& r) {
          Revision v;
          v.rev = r.next<std::int64_t>();
          v.imported = r.next<std::int64_t>();
          return v;
        },
        photo_id, std::string(project_uuid));
  });
  // Two layers: the outer one fails when the database does, the inner one is empty when no photo
  // with this id belongs to this project.
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::not_found(fmt::format("{} {}", i18n::tr("photo", "foto"), photo_id)));
  return **row;
}

Result<Bytes> picture(db::Database& db, const develop::lut::Library& luts, Cache& cache,
                      const std::filesystem::path& cache_root, std::string_view project_uuid, std::int64_t photo_id,
                      const PhotoAdjust& adjust, std::uint32_t requested) {
  const std::uint32_t edge = std::clamp(requested, kMinEdge, kMaxEdge);
  // Clamping never crosses 512, so `edge` alone also tells the two kinds of source apart and the
  // picture key needs no such flag.
  const bool small = requested <= 512;
  auto now = current(db, project_uuid, photo_id);
  if (!now) return fail(now.error());
  // Qualified because the variable being declared hides the function of the same name.
  const PictureKey key{std::string(project_uuid), looks::key(adjust), photo_id, now->rev, edge};

  Cache::Held& c = cache.held();
  // Declared outside the block so it outlives the lock and ends on return, after the result is
  // filed.
  std::optional<Slot> slot;
  {
    std::unique_lock lock(c.renders.mutex);
    for (;;) {
      {
        // Looked up under the renders mutex too. A render files its picture before its key leaves
        // `flying`, and leaving needs that mutex, so a request sees either the picture or the
        // flying key and never renders it twice for falling in between.
        std::lock_guard pictures(c.pictures_mutex);
        auto hit = std::find_if(c.pictures.begin(), c.pictures.end(), [&](const auto& e) { return e.first == key; });
        if (hit != c.pictures.end()) {
          // Copied before the erase, which invalidates `hit`; the entry then goes to the front as
          // the most recently used.
          auto entry = *hit;
          c.pictures.erase(hit);
          c.pictures.push_front(entry);
          return *entry.second;
        }
      }
      const bool flying = std::find(c.renders.flying.begin(), c.renders.flying.end(), key) != c.renders.flying.end();
      if (flying || c.renders.running >= kRenders) {
        // Gives up the mutex while asleep. After waking everything is checked again, since the
        // render may have filed the picture, failed, or merely freed a place.
        c.renders.done.wait(lock);
        continue;
      }
      ++c.renders.running;
      ++c.renders.stats.renders;
      c.renders.stats.most_at_once = std::max(c.renders.stats.most_at_once, c.renders.running);
      c.renders.flying.push_back(key);
      // From here on each way out, errors included, gives the place back. After a failure a waiter
      // with the same key renders it itself.
      slot.emplace(c.renders, key);
      break;
    }
  }

  const SourceKey source_key{key.project, photo_id, now->rev, edge, small};
  std::shared_ptr<const imaging::RgbPicture> source;
  {
    std::lock_guard lock(c.sources_mutex);
    // A hit keeps its position, so sources leave in the order they were decoded, not by last use.
    for (const auto& [k, p] : c.sources) {
      if (k == source_key) {
        source = p;
        break;
      }
    }
  }
  if (!source) {
    auto shown = render::shown_bytes(db, luts, cache_root, project_uuid,
                                     small ? cache::CacheKind::Thumb : cache::CacheKind::Preview, photo_id);
    if (!shown) return fail(CoreError::not_found(i18n::tr("no preview yet", "belum ada pratinjau")));
    // Reading and decoding run without a lock, so cached pictures are still served meanwhile.
    auto decoded = imaging::decode::decode_jpeg_scaled(*shown, edge);
    if (!decoded) return fail(decoded.error());
    source = std::make_shared<const imaging::RgbPicture>(std::move(decoded->picture));
    std::lock_guard lock(c.sources_mutex);
    // Two renders with different looks can both miss and decode the same source; the later one
    // replaces the earlier entry.
    std::erase_if(c.sources, [&](const auto& e) { return e.first == source_key; });
    c.sources.emplace_front(source_key, source);
    if (c.sources.size() > kSourceEntries) c.sources.resize(kSourceEntries);
  }

  // The source is shared with other renders and `apply` writes in place, so it works on a copy.
  imaging::RgbPicture copy = *source;
  apply(copy, adjust, luts);
  auto jpeg = imaging::encode::encode_jpeg(copy, 88);
  if (!jpeg) return fail(jpeg.error());
  auto bytes = std::make_shared<const Bytes>(std::move(*jpeg));
  {
    std::lock_guard lock(c.pictures_mutex);
    std::erase_if(c.pictures, [&](const auto& e) { return e.first == key; });
    c.pictures.emplace_front(key, bytes);
    if (c.pictures.size() > kPictureEntries) c.pictures.resize(kPictureEntries);
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      total += c.pictures[i].second->size();
      // Walks from the newest and drops the first entry that passes the limit with all older ones:
      // 20, 10 and 5 MiB keep the first two. A single result above 32 MiB is returned but not
      // kept.
      if (total > kPictureBytes) {
        c.pictures.resize(i);
        break;
      }
    }
  }
  return *bytes;
}

}  // namespace bfx_core::posts::looks
