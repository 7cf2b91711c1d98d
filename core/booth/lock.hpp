// The operator PIN that guards the booth's operator panel, kiosk lock and
// remote control, its recovery code, and the remembered capture device and
// guest display: one small record in the catalog setting "booth". Neither
// secret is stored in the clear, only a random salt and a slow salted hash.
//
// Each changing operation reads, changes and writes the record inside one
// catalog write, so two changes at once never undo each other (a device
// remembered beside a new PIN cannot bring the old PIN back). Counting wrong
// tries and pausing is the callers' (the shell and the remote site).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::booth {

inline constexpr std::string_view kPinContext = "Movra 2024-01 photobooth operator PIN v1";
inline constexpr std::string_view kRecoveryContext = "Movra 2024-01 photobooth recovery code v1";
inline constexpr int kHashRepetitions = 50000;
inline constexpr std::string_view kPreferencesKey = "booth";

struct StoredPreferences {
  std::optional<std::string> pin_salt;
  std::optional<std::string> pin_hash;
  std::optional<std::string> recovery_salt;
  std::optional<std::string> recovery_hash;
  std::optional<std::string> device_id;
  std::optional<std::string> device_label;
  std::optional<std::string> display;
  bool operator==(const StoredPreferences&) const = default;

  // All seven keys in order, absent ones as null.
  json::Json to_json() const;
  // Keys in any order, unknown ones ignored, missing ones absent.
  static std::expected<StoredPreferences, std::string> from_json(const json::Json& value);
};

// What the operator panel sees: never a salt or a hash.
struct BoothPreferences {
  bool has_pin = false;
  bool has_recovery = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_label;
  std::optional<std::string> display;
  json::Json to_json() const;
  static constexpr auto json_table() {
    using P = BoothPreferences;
    using json::field;
    return json::table<P>("BoothPreferences", field("hasPin", &P::has_pin), field("hasRecovery", &P::has_recovery),
                          field("deviceId", &P::device_id), field("deviceLabel", &P::device_label),
                          field("display", &P::display));
  }
};

enum class UnlockOutcome : std::uint8_t { Pin, Recovery, Wrong };

// The capture device to remember: its id and label, each of which may be absent.
using RememberedDevice = std::pair<std::optional<std::string>, std::optional<std::string>>;

// An unreadable stored record counts as none (with the settings' warning).
Result<StoredPreferences> stored(db::Database& db);
Result<BoothPreferences> load_preferences(db::Database& db);
// The message when the PIN is not 4 to 8 ASCII digits (untrimmed).
std::optional<std::string> pin_problem(std::string_view pin);
// BLAKE3 key derivation of "salt:secret" under the context, then 50,000
// plain BLAKE3 hashes of the 32 bytes; 64 lower-case hex digits.
std::string hash_secret(std::string_view context, std::string_view secret, std::string_view salt);
// Stores the PIN with a fresh recovery code; returns the code as dddd-dddd-dddd.
Result<std::string> set_pin(db::Database& db, std::string_view pin);
// The trimmed text against the PIN, in constant time; false without a PIN.
Result<bool> check_pin(db::Database& db, std::string_view text);
// The PIN unlocks; the recovery code (only its digits count) unlocks and
// removes both PIN and code.
Result<UnlockOutcome> unlock(db::Database& db, std::string_view text);
// A fresh recovery pair in the record (not stored); the code as shown.
Result<std::string> issue_recovery(StoredPreferences& record);
// A new code for a set PIN; the old one stops working.
Result<std::string> new_recovery_code(db::Database& db);
// A given device replaces both fields (an absent member clears its field); a
// given display replaces it.
Status remember(db::Database& db, const std::optional<RememberedDevice>& device,
                const std::optional<std::string>& display);

}  // namespace bfx_core::booth
