#include "core/booth/lock.hpp"

#include <blake3.h>

#include <array>
#include <cstring>

#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::booth {

namespace {

constexpr std::array<std::string_view, 7> kKeys = {"pinSalt",  "pinHash",     "recoverySalt", "recoveryHash",
                                                   "deviceId", "deviceLabel", "display"};

std::array<std::optional<std::string>*, 7> fields(StoredPreferences& p) {
  return {&p.pin_salt, &p.pin_hash, &p.recovery_salt, &p.recovery_hash, &p.device_id, &p.device_label, &p.display};
}

json::Json stored_text_or_null(const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); }

std::string hex_digits(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xf]);
  }
  return out;
}

// Equal lengths and bytes, looking at every byte whatever it finds.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> new_salt() {
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  std::string out;
  for (char ch : *uuid) {
    if (ch != '-') out.push_back(ch);
  }
  return out;
}

// The record on the caller's connection (inside its write when changing).
Result<StoredPreferences> read_on(db::Connection& c) {
  auto text = db::read_first(
      c, "SELECT value FROM app_settings WHERE key = ?1", [](db::RowReader& r) { return r.next<std::string>(); },
      kPreferencesKey);
  if (!text) return fail(text.error());
  if (!*text) return StoredPreferences{};
  auto parsed = json::parse(**text);
  if (!parsed) {
    catalog::settings::log_unreadable(kPreferencesKey, parsed.error());
    return StoredPreferences{};
  }
  auto record = StoredPreferences::from_json(*parsed);
  if (!record) {
    catalog::settings::log_unreadable(kPreferencesKey, record.error());
    return StoredPreferences{};
  }
  return *record;
}

Status write_on(db::Connection& c, const StoredPreferences& record) {
  auto changed = c.execute(
      "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      kPreferencesKey, json::dump(record.to_json()), util::now_ms());
  if (!changed) return fail(changed.error());
  return {};
}

// Reads, changes and writes the record in one catalog write; `change`
// returns false to leave the record unwritten.
template <class F>
auto change_record(db::Database& db, F&& change) {
  return db.write([&](db::Connection& c) -> std::invoke_result_t<F, StoredPreferences&> {
    auto record = read_on(c);
    if (!record) return fail(record.error());
    auto outcome = change(*record);
    if (!outcome) return outcome;
    if (auto written = write_on(c, *record); !written) return fail(written.error());
    return outcome;
  });
}

bool pin_matches(const StoredPreferences& record, std::string_view text) {
  if (!record.pin_salt || !record.pin_hash) return false;
  const std::string trimmed(util::trim_white_space(text));
  return same_secret(hash_secret(kPinContext, trimmed, *record.pin_salt), *record.pin_hash);
}

CoreError invalid(std::string english, std::string indonesian) {
  return CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian)));
}

}  // namespace

json::Json StoredPreferences::to_json() const {
  json::Json out = json::Json::object();
  auto copy = *this;
  const auto f = fields(copy);
  for (std::size_t i = 0; i < kKeys.size(); ++i) out[std::string(kKeys[i])] = stored_text_or_null(*f[i]);
  return out;
}

std::expected<StoredPreferences, std::string> StoredPreferences::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a map");
  StoredPreferences out;
  const auto f = fields(out);
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto it = value.find(std::string(kKeys[i]));
    if (it == value.end() || it->is_null()) continue;
    auto text = json::as_string(*it);
    if (!text) return std::unexpected(text.error());
    *f[i] = std::move(*text);
  }
  return out;
}

json::Json BoothPreferences::to_json() const { return json_table().write(*this); }

Result<StoredPreferences> stored(db::Database& db) {
  return db.read([](db::Connection& c) { return read_on(c); });
}

Result<BoothPreferences> load_preferences(db::Database& db) {
  auto record = stored(db);
  if (!record) return fail(record.error());
  return BoothPreferences{record->pin_hash.has_value(), record->recovery_hash.has_value(), record->device_id,
                          record->device_label, record->display};
}

std::optional<std::string> pin_problem(std::string_view pin) {
  bool ok = pin.size() >= 4 && pin.size() <= 8;
  for (char ch : pin) ok = ok && ch >= '0' && ch <= '9';
  if (ok) return std::nullopt;
  return i18n::tr("The PIN must be 4 to 8 digits.", "PIN harus 4 sampai 8 angka.");
}

std::string hash_secret(std::string_view context, std::string_view secret, std::string_view salt) {
  const std::string context_text(context);
  blake3_hasher hasher;
  blake3_hasher_init_derive_key(&hasher, context_text.c_str());
  blake3_hasher_update(&hasher, salt.data(), salt.size());
  blake3_hasher_update(&hasher, ":", 1);
  blake3_hasher_update(&hasher, secret.data(), secret.size());
  std::array<std::uint8_t, BLAKE3_OUT_LEN> key{};
  blake3_hasher_finalize(&hasher, key.data(), key.size());
  for (int i = 0; i < kHashRepetitions; ++i) {
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, key.data(), key.size());
    blake3_hasher_finalize(&hasher, key.data(), key.size());
  }
  return hex_digits(key.data(), key.size());
}

Result<std::string> issue_recovery(StoredPreferences& record) {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = util::random_bytes(bytes.data(), bytes.size()); !drawn) return fail(drawn.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  unsigned __int128 value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  auto code = static_cast<std::uint64_t>(value % 1000000000000ULL);
  std::string digits(12, '0');
  for (int i = 11; i >= 0; --i, code /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + code % 10);
  auto salt = new_salt();
  if (!salt) return fail(salt.error());
  record.recovery_hash = hash_secret(kRecoveryContext, digits, *salt);
  record.recovery_salt = std::move(*salt);
  return digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4);
}

Result<std::string> set_pin(db::Database& db, std::string_view pin) {
  if (auto problem = pin_problem(pin)) return fail(CoreError::invalid_input(*problem));
  return change_record(db, [&](StoredPreferences& record) -> Result<std::string> {
    auto salt = new_salt();
    if (!salt) return fail(salt.error());
    record.pin_hash = hash_secret(kPinContext, pin, *salt);
    record.pin_salt = std::move(*salt);
    return issue_recovery(record);
  });
}

Result<bool> check_pin(db::Database& db, std::string_view text) {
  auto record = stored(db);
  if (!record) return fail(record.error());
  return pin_matches(*record, text);
}

Result<UnlockOutcome> unlock(db::Database& db, std::string_view text) {
  auto pin = check_pin(db, text);
  if (!pin) return fail(pin.error());
  if (*pin) return UnlockOutcome::Pin;
  std::string candidate;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') candidate.push_back(ch);
  }
  if (candidate.size() != 12) return UnlockOutcome::Wrong;
  bool lifted = false;
  auto done = db.write([&](db::Connection& c) -> Status {
    auto record = read_on(c);
    if (!record) return fail(record.error());
    if (!record->recovery_salt || !record->recovery_hash) return {};
    if (!same_secret(hash_secret(kRecoveryContext, candidate, *record->recovery_salt), *record->recovery_hash)) {
      return {};
    }
    record->pin_salt.reset();
    record->pin_hash.reset();
    record->recovery_salt.reset();
    record->recovery_hash.reset();
    if (auto written = write_on(c, *record); !written) return fail(written.error());
    lifted = true;
    return {};
  });
  if (!done) return fail(done.error());
  return lifted ? UnlockOutcome::Recovery : UnlockOutcome::Wrong;
}

Result<std::string> new_recovery_code(db::Database& db) {
  return change_record(db, [&](StoredPreferences& record) -> Result<std::string> {
    if (!record.pin_hash) {
      return fail(invalid("Set an operator PIN first.", "Atur PIN operator terlebih dahulu."));
    }
    return issue_recovery(record);
  });
}

Status remember(db::Database& db, const std::optional<RememberedDevice>& device,
                const std::optional<std::string>& display) {
  return change_record(db, [&](StoredPreferences& record) -> Status {
    if (device) {
      record.device_id = device->first;
      record.device_label = device->second;
    }
    if (display) record.display = *display;
    return {};
  });
}

}  // namespace bfx_core::booth
