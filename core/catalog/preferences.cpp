/*
 * Loads and saves the preferences as one settings record, passing them through the same clean-up
 * both ways, so callers receive only allowed values.
 */
#include "core/catalog/preferences.hpp"

#include "core/catalog/settings.hpp"

namespace bfx_core::catalog::preferences {

using json::Json;

// Works on a copy. Sizes move to the nearest bound (50 becomes 96, 600 becomes 480), while unknown
// choices fall back to a fixed value.
Preferences Preferences::sanitized() const {
  Preferences p = *this;
  if (p.thumbnail_size < 96) p.thumbnail_size = 96;
  if (p.thumbnail_size > 480) p.thumbnail_size = 480;
  if (p.theme != "dark" && p.theme != "light" && p.theme != "system") p.theme = "dark";
  if (p.language != "en" && p.language != "id" && p.language != "system") p.language = "system";
  // No value is allowed and stays; an unlisted one such as 60 is cleared, not rounded.
  if (p.face_retention_days && *p.face_retention_days != 30 && *p.face_retention_days != 90 &&
      *p.face_retention_days != 180) {
    p.face_retention_days.reset();
  }
  if (p.full_cache_gb != 1 && p.full_cache_gb != 2 && p.full_cache_gb != 5 && p.full_cache_gb != 10) {
    p.full_cache_gb = 2;
  }
  return p;
}

Json Preferences::to_json() const { return json_table().write(*this); }

std::expected<Preferences, std::string> Preferences::from_json(const Json& value) { return json_table().read(value); }

Result<Preferences> load(db::Database& db) {
  auto stored = settings::get<Preferences>(db, kKey);
  if (!stored) return fail(stored.error());
  // Cleaned in memory only; the stored record is not rewritten.
  return stored->value_or(Preferences{}).sanitized();
}

Result<Preferences> save(db::Database& db, Preferences preferences) {
  Preferences clean = preferences.sanitized();
  if (auto ok = settings::set(db, kKey, clean); !ok) return fail(ok.error());
  return clean;
}

std::uint64_t full_cache_limit_bytes(std::uint32_t gb) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  switch (gb) {
    case 1:
    case 2:
    case 5:
    case 10:
      // kGiB is 64 bits wide, so 10 gives 10737418240 without wrapping at 32 bits.
      return gb * kGiB;
    default:
      return 2 * kGiB;
  }
}

}  // namespace bfx_core::catalog::preferences
