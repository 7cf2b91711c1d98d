/*
 * Stores named develop presets, applies them to photos and imports them from Lightroom files. A
 * row becomes a `DevelopPreset` in `from_row`, and `preset_change` wraps its `onto` as a change
 * for the edits store, where `refit` adapts a crop with a fixed ratio to each photo. Names are
 * compared without regard to ASCII case, and the check for a taken name shares a write with the
 * insert or update that relies on it. Import reads all files first and opens a write only if some
 * are worth adding.
 */
#include "core/render/presets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::render::presets {

namespace {

using develop::Crop;
namespace lr = develop::lightroom;

// The order is a contract with `from_row`, which reads the columns by position; change both
// together.
constexpr std::string_view kColumns = "id, name, settings, sliders, imported_from, not_applied, created_at";

// The tail is appended as it stands, so it must start with a space and carry values only as bound
// parameters.
std::string select(std::string_view tail) {
  return "SELECT " + std::string(kColumns) + " FROM develop_presets" + std::string(tail);
}

// The first `count` scalar values of a valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  // Moves on by whole encoded characters, so the cut never falls inside a multi-byte one; a text
  // shorter than `count` comes back complete.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += util::decode_utf8(text, pos).length;
  return std::string(text.substr(0, pos));
}

// Drops white space at the end but keeps it at the start: the view runs from the beginning of
// `text` to where the fully trimmed part ends.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// All or nothing: a single item that is not a string empties the whole list, as does text that is
// not a JSON array.
std::vector<std::string> json_texts(std::string_view text) {
  std::vector<std::string> out;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string compact(std::span<const std::string> names) {
  json::Json out = json::Json::array();
  for (const auto& n : names) out.push_back(n);
  return json::dump(out);
}

// One side of a ratio such as "16:9". `from_chars` does not accept a leading plus, so it is
// removed first, and the number must use up the whole text: "16" is read, "16x" is not. Infinity,
// NaN and negative values can still come through; `refit` rejects them.
std::optional<float> aspect_side(std::string_view text) {
  text = util::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  float v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The rectangle of the crop, in pixels and turned by its angle, lies within the photo (half a pixel of slack).
bool fitted(const develop::Crop& c, float W, float H, float theta) {
  // The corners are turned in pixels, not in fractions, because a fraction of the width and one of
  // the height are different lengths on a photo that is not square.
  const float cx = c.cx * W, cy = c.cy * H, hw = c.w * W / 2, hh = c.h * H / 2;
  const float cs = std::cos(theta), sn = std::sin(theta);
  for (float dx : {-hw, hw}) {
    for (float dy : {-hh, hh}) {
      const float x = cx + (dx * cs - dy * sn), y = cy + (dx * sn + dy * cs);
      // Written as a negated test so that a NaN coordinate, which fails every comparison, counts
      // as outside.
      if (!(x >= -0.5f && x <= W + 0.5f && y >= -0.5f && y <= H + 0.5f)) return false;
    }
  }
  return true;
}

// Shrinks or grows about the crop's centre, since `cx` and `cy` stay as they are; the ratio is
// kept because both sides take the same factor.
develop::Crop scaled(develop::Crop c, float k) {
  c.w *= k;
  c.h *= k;
  return c;
}

// The preset's crop on a photo of W × H pixels.
develop::Crop refit(const develop::Crop& p, std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  // The caller must have checked that `aspect` is set. A value without a colon, such as "free",
  // names no ratio to restore, so the crop is returned unchanged.
  const std::string_view aspect = *p.aspect;
  const std::size_t colon = aspect.find(':');
  if (colon == std::string_view::npos) return p;
  const auto a = aspect_side(aspect.substr(0, colon)), b = aspect_side(aspect.substr(colon + 1));
  if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || !(*a > 0) || !(*b > 0)) return p;
  // Without the photo's size the pixel ratio cannot be worked out, so the rectangle is kept and
  // its label becomes "free" rather than claiming a ratio it may not have.
  if (!size || size->first == 0 || size->second == 0) {
    develop::Crop free = p;
    free.aspect = "free";
    return free;
  }
  const float W = static_cast<float>(size->first), H = static_cast<float>(size->second);
  // The ratio is first taken as long side over short side, so "2:3" and "3:2" both give 1.5. The
  // crop's own shape on this photo then picks the orientation: if it is taller than wide, R
  // becomes 1/1.5.
  float R = std::max(*a, *b) / std::min(*a, *b);
  if (p.w * W < p.h * H) R = 1 / R;
  // A crop already within one percent of the ratio is left exactly as the preset has it.
  if (std::abs((p.w * W) / (p.h * H) / R - 1) < 0.01f) return p;

  const float theta = p.angle * 0.017453292f;
  const float s = std::sin(std::abs(theta)), c = std::cos(theta);
  // The tallest rectangle of ratio R whose bounding box, once turned, still fits the photo. At
  // angle 0 with 1:1 on 6000 × 4000 it is min(6000, 4000) = 4000, so `mbx` is about 0.667 and
  // `mby` is 1.
  const float hmax = std::fmin(W / (R * c + s), H / (R * s + c));
  float mbx = std::min(1.0f, R * hmax / W), mby = std::min(1.0f, hmax / H);
  if (std::isnan(mbx)) mbx = 1;
  if (std::isnan(mby)) mby = 1;
  develop::Crop candidate = p;
  // An unturned crop that spans practically the full width or height is taken to mean "as large as
  // possible", so it gets the largest rectangle of the ratio.
  if (std::abs(p.angle) < 0.001f && (p.w >= 0.999f || p.h >= 0.999f)) {
    candidate.w = mbx;
    candidate.h = mby;
  } else {
    // Otherwise the pixel area is kept while the shape changes. On 6000 × 4000 a crop of 0.5 by
    // 0.5 covers 3000 × 2000; at 1:1 both sides become the root of 6,000,000, about 2449, or 0.408
    // by 0.612. The factor `k` is capped at 1, so it can only shrink the result to the largest
    // size that fits.
    const float hp = std::sqrt((p.w * W) * (p.h * H) / R), wp = R * hp;
    const float nx = wp / W, ny = hp / H;
    const float k = std::min(std::fmin(mbx / nx, mby / ny), 1.0f);
    candidate.w = k * nx;
    candidate.h = k * ny;
  }
  if (std::abs(p.angle) < 0.001f || fitted(candidate, W, H, theta)) return candidate;
  // Halving search for the largest scale that fits about the same centre. `lo` is 0 or a scale
  // that passed the test and `hi` is one that failed, starting with the full size just rejected,
  // so using `lo` at the end gives a tested rectangle.
  float lo = 0, hi = 1;
  for (int i = 0; i < 24; ++i) {
    const float mid = (lo + hi) * 0.5f;
    if (fitted(scaled(candidate, mid), W, H, theta))
      lo = mid;
    else
      hi = mid;
  }
  // A scale this small means the centre is too near the edge, or outside, for a useful crop. The
  // fallback moves the centre to the middle of the photo and takes the largest size, keeping the
  // preset's angle and aspect.
  if (lo > 0.05f) return scaled(candidate, lo);
  develop::Crop centred = p;
  centred.cx = 0.5f;
  centred.cy = 0.5f;
  centred.w = mbx;
  centred.h = mby;
  return centred;
}

// For display and storage as text, not for opening the file. A path with no last component, such
// as one ending in a slash, is shown whole.
std::string lossy_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  return util::to_valid_utf8(name.empty() ? path.native() : name.native());
}

}  // namespace

json::Json DevelopPreset::to_json() const { return json_table().write(*this); }

json::Json PresetImportFile::to_json() const { return json_table().write(*this); }

// Starts from the photo's own settings and hands over only the sliders the preset lists. The crop
// is not governed by that list: it replaces the photo's crop whenever the preset has one, and is
// refitted only if it names an aspect.
develop::Develop DevelopPreset::onto(const develop::Develop& base,
                                     std::optional<std::pair<std::uint32_t, std::uint32_t>> size) const {
  develop::Develop result = base;
  result.take_sliders(develop, sliders);
  if (develop.crop) result.crop = develop.crop->aspect ? refit(*develop.crop, size) : *develop.crop;
  return result.sanitized();
}

// Damaged content does not fail the read: unreadable settings become the default develop, unknown
// slider names are dropped and groups that do not parse are left out, so one bad row cannot block
// the whole list.
DevelopPreset from_row(db::RowReader& r) {
  DevelopPreset p;
  std::string settings, sliders, groups;
  r.into(p.id, p.name, settings, sliders, p.imported_from, groups, p.created_at);
  p.develop = develop::Develop::from_json_text(settings).value_or(develop::Develop{}).sanitized();
  p.sliders = known_sliders(json_texts(sliders));
  std::vector<develop::lightroom::LightroomNotApplied> read;
  for (const auto& g : json_texts(groups))
    if (auto group = lr::parse_not_applied(g)) read.push_back(*group);
  p.not_applied = lr::normalized(std::move(read));
  return p;
}

// Puts names into one fixed order, without repeats or unknown entries. Import depends on this, as
// it compares slider lists element by element, where the same names in another order would count
// as different.
std::vector<std::string> known_sliders(std::span<const std::string> names) {
  std::vector<std::string> out;
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (std::string_view slider : develop::Develop::slider_names())
    if (has(slider)) out.emplace_back(slider);
  if (has("vignetteStyle")) out.emplace_back("vignetteStyle");
  if (has("lut")) out.emplace_back("lut");
  return out;
}

Result<std::string> validate(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  // The limit applies to characters after trimming, not bytes, so accented or non-Latin names get
  // the same room.
  if (trimmed.empty() || util::scalar_count(trimmed) > kMaxNameChars)
    return fail(CoreError::invalid_input(
        i18n::tr("preset names must be 1\u201380 characters", "nama preset harus 1\u201380 karakter")));
  return std::string(trimmed);
}

CoreError taken(std::string_view name) {
  const std::string n(name);
  return CoreError::invalid_input(i18n::tr("a preset named \u201c" + n + "\u201d already exists",
                                           "preset bernama \u201c" + n + "\u201d sudah ada"));
}

CoreError not_found(std::int64_t id) { return CoreError::not_found("preset " + std::to_string(id)); }

// NOCASE in SQLite folds only ASCII letters: "Warm" finds "warm", but "É" does not find "é".
Result<std::optional<DevelopPreset>> by_name(db::Connection& c, std::string_view name) {
  return db::read_first(
      c, select(" WHERE name = ?1 COLLATE NOCASE"), [](db::RowReader& r) { return from_row(r); }, name);
}

// The number counts towards the length limit. With a limit of 80, an 80-character base and n = 2,
// the suffix " (2)" takes 4, so 76 characters of the base stay. The trim stops a cut just after a
// space from leaving two spaces before the bracket.
std::string numbered(std::string_view base, std::uint32_t n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t keep = kMaxNameChars > suffix.size() ? kMaxNameChars - suffix.size() : 0;
  const std::string head = first_chars(base, keep);
  return std::string(trim_end(head)) + suffix;
}

// Tells whether `name` is what `numbered` would make from `base`. It reads the number and rebuilds
// the name, so shortened bases match too: "Warm (3)" belongs to "Warm", while "Warm (03)" does
// not, as the rebuilt text has no zero. Numbers below 2 are refused because `free_name` starts at
// 2, and ones too large for 32 bits fail to parse.
bool is_numbered(std::string_view name, std::string_view base) {
  if (!name.ends_with(')')) return false;
  const std::size_t open = name.rfind(" (");
  if (open == std::string_view::npos || open + 2 > name.size() - 1) return false;
  const std::string_view digits = name.substr(open + 2, name.size() - 1 - (open + 2));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 1) return false;
  return util::equal_ascii_case(numbered(base, n), name);
}

// Call it inside the write that will insert the name, or another writer could take it in between.
Result<std::string> free_name(db::Connection& c, std::string_view base) {
  for (std::uint32_t n = 2;; ++n) {
    std::string candidate = numbered(base, n);
    auto found = by_name(c, candidate);
    if (!found) return fail(found.error());
    if (!*found) return candidate;
  }
}

// Does no checks of its own: the caller must have settled the name and passed the sliders through
// `known_sliders`. The returned preset is built from the arguments, not read back.
Result<DevelopPreset> insert(db::Connection& c, std::string_view name, const develop::Develop& develop,
                             std::span<const std::string> sliders, const std::optional<std::string>& imported_from,
                             std::span<const develop::lightroom::LightroomNotApplied> not_applied) {
  const std::int64_t created_at = util::now_ms();
  const std::string groups = json::dump(lr::not_applied_json(not_applied));
  if (auto r = c.execute(
          "INSERT INTO develop_presets (name, settings, sliders, imported_from, not_applied, created_at) VALUES (?1, "
          "?2, ?3, ?4, ?5, ?6)",
          name, develop.to_json_text(), compact(sliders), imported_from, groups, created_at);
      !r)
    return fail(r.error());
  DevelopPreset p;
  // Must follow the INSERT on the same connection, before another insert replaces the value.
  p.id = c.last_insert_rowid();
  p.name = std::string(name);
  p.develop = develop;
  p.sliders.assign(sliders.begin(), sliders.end());
  p.imported_from = imported_from;
  p.not_applied.assign(not_applied.begin(), not_applied.end());
  p.created_at = created_at;
  return p;
}

Result<DevelopPreset> create(db::Database& db, std::string_view name, const develop::Develop& develop,
                             bool include_crop) {
  auto trimmed = validate(name);
  if (!trimmed) return fail(trimmed.error());
  develop::Develop clean = develop.sanitized();
  if (!include_crop) clean.crop.reset();
  // All sliders are listed, even those at their default, so the preset records a complete look.
  // "lut" is listed only when there is one.
  std::vector<std::string> sliders(develop::Develop::slider_names().begin(), develop::Develop::slider_names().end());
  sliders.emplace_back("vignetteStyle");
  if (clean.lut) sliders.emplace_back("lut");
  sliders = known_sliders(sliders);
  return db.write([&](db::Connection& c) -> Result<DevelopPreset> {
    auto found = by_name(c, *trimmed);
    if (!found) return fail(found.error());
    if (*found) return fail(taken(*trimmed));
    return insert(c, *trimmed, clean, sliders, std::nullopt, {});
  });
}

Result<std::vector<DevelopPreset>> list(db::Database& db) {
  return db.read([](db::Connection& c) {
    // The id settles the order of names that compare equal, which keeps the list stable between
    // calls.
    return db::read_all(c, select(" ORDER BY name COLLATE NOCASE, id"), [](db::RowReader& r) { return from_row(r); });
  });
}

Result<DevelopPreset> get(db::Database& db, std::int64_t id) {
  auto found = db.read([&](db::Connection& c) {
    return db::read_first(
        c, select(" WHERE id = ?1"), [](db::RowReader& r) { return from_row(r); }, id);
  });
  if (!found) return fail(found.error());
  if (!*found) return fail(not_found(id));
  return std::move(**found);
}

Status rename(db::Database& db, std::int64_t id, std::string_view validated_name) {
  return db.write([&](db::Connection& c) -> Status {
    auto exists = db::read_first(
        c, "SELECT 1 FROM develop_presets WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); }, id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(not_found(id));
    auto found = by_name(c, validated_name);
    if (!found) return fail(found.error());
    // A match on the preset itself is allowed, so a change of case alone, "warm" to "Warm", goes
    // through.
    if (*found && (*found)->id != id) return fail(taken(validated_name));
    if (auto r = c.execute("UPDATE develop_presets SET name = ?2 WHERE id = ?1", id, validated_name); !r)
      return fail(r.error());
    return {};
  });
}

// Succeeds for an unknown id as well, since a DELETE that matches no row is not an error.
Status remove(db::Database& db, std::int64_t id) {
  return db.write([&](db::Connection& c) -> Status {
    if (auto r = c.execute("DELETE FROM develop_presets WHERE id = ?1", id); !r) return fail(r.error());
    return {};
  });
}

// Works in two passes. The first reads each file and gives it one result in the order of `paths`;
// usable ones also become candidates. The second stores the candidates in a single write and
// completes their results through `index`. A bad file only marks its own result, but a database
// error fails the whole call.
Result<std::vector<PresetImportFile>> import_lightroom(db::Database& db, std::span<const std::filesystem::path> paths) {
  if (paths.size() > kMaxImportFiles)
    return fail(CoreError::invalid_input(
        i18n::tr("Choose at most 500 preset files at a time.", "Pilih paling banyak 500 file preset sekaligus.")));
  struct Candidate {
    std::string name;
    std::vector<std::string> sliders;
    std::string file_name;
    std::vector<develop::lightroom::LightroomNotApplied> not_applied;
    develop::Develop develop;
    std::size_t index;
  };
  std::vector<PresetImportFile> results;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    PresetImportFile result;
    result.file_name = lossy_name(paths[i]);
    auto read = lr::read_xmp_file(paths[i]);
    if (!read) {
      result.status = PresetImportFile::Status::Failed;
      result.message = read.error().user_message();
    } else if (!*read || !(*read)->has_settings) {
      result.status = PresetImportFile::Status::Failed;
      result.message = i18n::tr("no Lightroom settings in this file", "tidak ada pengaturan Lightroom di file ini");
    } else if (const lr::LightroomSettings& s = **read; s.preset_type) {
      result.status = PresetImportFile::Status::Failed;
      result.not_applied = s.not_applied;
      result.message = *s.preset_type == "Look" ? i18n::tr("a profile, not a preset (Movra does not use profiles)",
                                                           "ini profil, bukan preset (Movra tidak memakai profil)")
                                                : i18n::tr("a local adjustment preset, not a Develop preset",
                                                           "preset penyesuaian lokal, bukan preset Develop");
    } else {
      // The crop counts only if the file has a rectangle and its crop flag is on; otherwise the
      // rectangle is dropped before the preset is stored.
      const bool crop_counts = s.develop.crop && s.crop;
      if (!crop_counts && s.sliders.empty()) {
        result.status = PresetImportFile::Status::NothingToApply;
        result.not_applied = s.not_applied;
      } else {
        Candidate c;
        if (s.name) {
          c.name = *s.name;
        } else {
          // Without a name in the file, the file name minus its extension is used, and a general
          // name if cleaning leaves nothing.
          c.name = lr::clean_name(util::to_valid_utf8(paths[i].filename().stem().native()));
          if (c.name.empty()) c.name = i18n::tr("Lightroom preset", "Preset Lightroom");
        }
        c.develop = s.develop;
        if (!crop_counts) c.develop.crop.reset();
        c.sliders = known_sliders(s.sliders);
        c.not_applied = s.not_applied;
        c.file_name = result.file_name;
        c.index = i;
        candidates.push_back(std::move(c));
      }
    }
    results.push_back(std::move(result));
  }
  if (candidates.empty()) return results;

  auto written = db.write([&](db::Connection& c) -> Status {
    // Loaded once and extended with each preset added below, so two files with the same name and
    // content in one import give one Added and one Duplicate.
    auto existing = db::read_all(c, select(" ORDER BY id"), [](db::RowReader& r) { return from_row(r); });
    if (!existing) return fail(existing.error());
    for (Candidate& cand : candidates) {
      PresetImportFile& result = results[cand.index];
      result.not_applied = cand.not_applied;
      auto same = [&](const DevelopPreset& p) { return p.develop == cand.develop && p.sliders == cand.sliders; };
      auto dup = std::find_if(existing->begin(), existing->end(), [&](const DevelopPreset& p) {
        return same(p) && util::equal_ascii_case(p.name, cand.name);
      });
      // The second search covers copies stored earlier under a number. If "Warm" was saved as
      // "Warm (2)" because the name was taken, importing it again finds that copy instead of
      // adding "Warm (3)".
      if (dup == existing->end())
        dup = std::find_if(existing->begin(), existing->end(),
                           [&](const DevelopPreset& p) { return same(p) && is_numbered(p.name, cand.name); });
      if (dup != existing->end()) {
        result.status = PresetImportFile::Status::Duplicate;
        result.preset = *dup;
        continue;
      }
      std::string name = cand.name;
      auto found = by_name(c, name);
      if (!found) return fail(found.error());
      // The name is in use by a preset with different content, so the new one gets the next free
      // number and the old one stays untouched.
      if (*found) {
        auto free = free_name(c, name);
        if (!free) return fail(free.error());
        name = std::move(*free);
      }
      auto inserted = insert(c, name, cand.develop, cand.sliders, cand.file_name, cand.not_applied);
      if (!inserted) return fail(inserted.error());
      result.status = PresetImportFile::Status::Added;
      result.preset = *inserted;
      existing->push_back(std::move(*inserted));
    }
    return {};
  });
  if (!written) return fail(written.error());
  return results;
}

// The preset is held by value, so the change stays usable after the caller's copy is gone.
edits::Change preset_change(DevelopPreset preset) {
  return [preset = std::move(preset)](std::int64_t, const develop::Develop& base,
                                      const edits::PhotoSize& size) -> std::optional<develop::Develop> {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> known;
    // A missing, zero or negative side makes the whole size unknown, which leads `refit` to free
    // the ratio instead of dividing by zero. Larger values are capped before the cast, which would
    // otherwise wrap.
    if (size.width && size.height && *size.width > 0 && *size.height > 0) {
      const auto clamp = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::min<std::int64_t>(v, 4294967295));
      };
      known.emplace(clamp(*size.width), clamp(*size.height));
    }
    return preset.onto(base, known);
  };
}

}  // namespace bfx_core::render::presets
