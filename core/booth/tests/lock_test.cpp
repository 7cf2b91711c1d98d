/*
 * Checks the booth's PIN lock end to end: which PINs are accepted, how secrets are hashed, what
 * the "booth" settings record holds, and how unlocking changes it. The tests that touch storage
 * each open their own temporary catalog and drive set_pin, remember, check_pin and unlock against
 * it, so state carries over only within one test. A recovery code exists only alongside a PIN, and
 * using it clears both while leaving the remembered device and display. The last test runs
 * remember and set_pin at the same time on one database.
 */
#include "core/booth/lock.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth {
namespace lock_test {

// Whether the text is `count` characters all from `chars` (the sanitizer
// build cannot compile std::regex without a false warning).
bool all_of(const std::string& text, std::size_t count, std::string_view chars) {
  return text.size() == count && text.find_first_not_of(chars) == std::string::npos;
}
// The form is 4-4-4 digits with dashes at 4 and 9, as in "1234-5678-9012". The size test comes
// first so that the two indexed reads stay in range.
bool recovery_form(const std::string& code) {
  if (code.size() != 14 || code[4] != '-' || code[9] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && i != 9 && (code[i] < '0' || code[i] > '9')) return false;
  }
  return true;
}

// Holds a language override for the current thread while in scope. The destructor clears the
// override rather than restoring an earlier one, so after an inner Lang ends, an outer one no
// longer applies.
struct Lang {
  explicit Lang(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~Lang() { i18n::set_thread_override(std::nullopt); }
};

// The outer dereference takes the result and the inner one the optional text, so call this only
// once a record has been stored.
std::string stored_text(db::Database& db) { return **catalog::settings::get_text(db, "booth"); }

TEST(BoothLock, PinsMustBeFourToEightAsciiDigits) {
  Lang en(i18n::Lang::English);
  // The full-width digits are multi-byte characters in UTF-8, so looking like digits is not
  // enough. Surrounding spaces are refused here, although check_pin later accepts " 4321 ".
  const std::pair<std::string_view, bool> cases[] = {
      {"1234", true},   {"12345678", true}, {"123", false},      {"123456789", false}, {"12a4", false},
      {" 1234", false}, {"1234 ", false},   {"１２３４", false}, {"", false},          {"12-34", false},
  };
  for (const auto& [pin, ok] : cases) {
    const auto problem = pin_problem(pin);
    EXPECT_EQ(!problem, ok) << pin;
    if (problem) {
      EXPECT_EQ(*problem, "The PIN must be 4 to 8 digits.");
    }
  }
  Lang id(i18n::Lang::Indonesian);
  EXPECT_EQ(pin_problem("1"), "PIN harus 4 sampai 8 angka.");
}

TEST(BoothLock, TheHashIsDerivedThenChained) {
  // The same steps written out with the library directly.
  blake3_hasher h;
  // The library wants a NUL-terminated context, which a string_view does not promise. The
  // temporary string lives until the call returns.
  blake3_hasher_init_derive_key(&h, std::string(kPinContext).c_str());
  const std::string material = "salt:1234";
  blake3_hasher_update(&h, material.data(), material.size());
  std::uint8_t key[32];
  blake3_hasher_finalize(&h, key, 32);
  // Each round is a plain hash of the previous 32 bytes, so the context and salt enter only
  // through the first derivation. Changing the round count changes every hash.
  for (int i = 0; i < 50000; ++i) {
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, key, 32);
    blake3_hasher_finalize(&h, key, 32);
  }
  // Each snprintf writes two digits and a NUL that the next one overwrites; the last starts at 62
  // and puts its NUL at 64, hence 65 bytes.
  char want[65];
  for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02x", key[i]);
  EXPECT_EQ(hash_secret(kPinContext, "1234", "salt"), std::string(want, 64));
  EXPECT_NE(hash_secret(kRecoveryContext, "1234", "salt"), hash_secret(kPinContext, "1234", "salt"));
  EXPECT_NE(hash_secret(kPinContext, "1234", "salt2"), hash_secret(kPinContext, "1234", "salt"));
  EXPECT_EQ(kPinContext.size(), 40u);
  EXPECT_EQ(kRecoveryContext.size(), 41u);
}

TEST(BoothLock, SettingThePinStoresOnlySaltsAndHashesAndShowsACodeOnce) {
  bfx_test::TempCatalog cat("bfx-booth-lock");
  EXPECT_EQ(json::dump(load_preferences(*cat.db)->to_json()),
            R"({"hasPin":false,"hasRecovery":false,"deviceId":null,"deviceLabel":null,"display":null})");
  EXPECT_FALSE(*check_pin(*cat.db, "1234"));
  {
    Lang en(i18n::Lang::English);
    auto bad = set_pin(*cat.db, "12a4");
    EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(bad.error().text(), "The PIN must be 4 to 8 digits.");
    // A refused PIN must leave no record behind, not even an empty one.
    EXPECT_FALSE(catalog::settings::get_text(*cat.db, "booth")->has_value());
  }
  auto code = set_pin(*cat.db, "4321");
  ASSERT_TRUE(code);
  EXPECT_TRUE(recovery_form(*code)) << *code;
  const std::string text = stored_text(*cat.db);
  auto parsed = *json::parse(text);
  std::vector<std::string> keys;
  // Neither secret is stored as a value. (A substring search of the whole
  // text would sometimes find the four digits inside a random hex salt.)
  const std::string code_digits = code->substr(0, 4) + code->substr(5, 4) + code->substr(10, 4);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    keys.push_back(it.key());
    // The device and display have not been set at this point, so values that are not strings are
    // skipped before being read as text.
    if (!it.value().is_string()) continue;
    const std::string value = it.value().get<std::string>();
    EXPECT_NE(value, "4321") << it.key();
    EXPECT_EQ(value.find(code_digits), std::string::npos) << it.key();
  }
  // The comparison is order-sensitive, so it fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"pinSalt", "pinHash", "recoverySalt", "recoveryHash", "deviceId",
                                            "deviceLabel", "display"}));
  constexpr std::string_view hex = "0123456789abcdef";
  EXPECT_TRUE(all_of(parsed["pinSalt"].get<std::string>(), 32, hex));
  EXPECT_TRUE(all_of(parsed["pinHash"].get<std::string>(), 64, hex));
  EXPECT_TRUE(all_of(parsed["recoverySalt"].get<std::string>(), 32, hex));
  EXPECT_TRUE(all_of(parsed["recoveryHash"].get<std::string>(), 64, hex));
  EXPECT_TRUE(*check_pin(*cat.db, " 4321 "));
  EXPECT_FALSE(*check_pin(*cat.db, "4322"));
  // Unlocking with the PIN leaves it in place, as the flags below confirm; only a recovery code
  // removes it.
  EXPECT_EQ(*unlock(*cat.db, "4321"), UnlockOutcome::Pin);
  const auto prefs = *load_preferences(*cat.db);
  EXPECT_TRUE(prefs.has_pin);
  EXPECT_TRUE(prefs.has_recovery);
}

TEST(BoothLock, RecoveryCodesLiftThePinOnceAndOnlyTheNewestWorks) {
  bfx_test::TempCatalog cat("bfx-booth-lock");
  ASSERT_TRUE(remember(*cat.db, RememberedDevice{"cam-1", "Front camera"}, "HDMI-1"));
  const std::string first = *set_pin(*cat.db, "1234");
  const std::string second = *set_pin(*cat.db, "5678");
  // Setting a second PIN replaces the recovery code as well, so the first code stops working.
  EXPECT_EQ(*unlock(*cat.db, first), UnlockOutcome::Wrong);
  const std::string digits = second.substr(0, 4) + second.substr(5, 4) + second.substr(10, 4);
  // Eleven digits, thirteen digits and the replaced PIN: a code must match in full, with no prefix
  // or extra digit tolerated.
  for (const std::string& wrong : {digits.substr(0, 11), digits + "0", std::string("1234")}) {
    EXPECT_EQ(*unlock(*cat.db, wrong), UnlockOutcome::Wrong) << wrong;
  }
  // These strings serve only as layouts: dashed, spaced and bare digits. Their own digits are out
  // of date once the loop sets the PIN again.
  for (const std::string& typed :
       {second, second.substr(0, 4) + " " + second.substr(5, 4) + " " + second.substr(10, 4), digits}) {
    SCOPED_TRACE(typed);
    // The previous round's recovery removed the PIN, and new_recovery_code fails without one, so
    // each round sets it afresh.
    ASSERT_TRUE(set_pin(*cat.db, "5678"));
    const std::string code = *new_recovery_code(*cat.db);
    EXPECT_TRUE(*check_pin(*cat.db, "5678"));
    // Typed in the same form as the case, with the newest code's digits.
    std::string form = typed;
    // Advances only on digits, so separators stay put: layout "5555 6666 7777" with code
    // "0123-4567-8901" becomes "0123 4567 8901".
    std::size_t d = 0;
    const std::string code_digits = code.substr(0, 4) + code.substr(5, 4) + code.substr(10, 4);
    for (char& ch : form) {
      if (ch >= '0' && ch <= '9') ch = code_digits[d++];
    }
    EXPECT_EQ(*unlock(*cat.db, form), UnlockOutcome::Recovery);
    const auto prefs = *load_preferences(*cat.db);
    EXPECT_FALSE(prefs.has_pin);
    EXPECT_FALSE(prefs.has_recovery);
    EXPECT_EQ(prefs.device_id, "cam-1");
    EXPECT_EQ(prefs.device_label, "Front camera");
    EXPECT_EQ(prefs.display, "HDMI-1");
    EXPECT_EQ(*unlock(*cat.db, form), UnlockOutcome::Wrong);
  }
  Lang en(i18n::Lang::English);
  // The last round's recovery left no PIN, which is what makes this call fail.
  EXPECT_EQ(new_recovery_code(*cat.db).error().text(), "Set an operator PIN first.");
}

TEST(BoothLock, RememberReplacesOnlyWhatIsGiven) {
  bfx_test::TempCatalog cat("bfx-booth-lock");
  ASSERT_TRUE(remember(*cat.db, RememberedDevice{" cam ", "Label"}, std::nullopt));
  ASSERT_TRUE(remember(*cat.db, std::nullopt, "D2"));
  auto p = *load_preferences(*cat.db);
  EXPECT_EQ(p.device_id, " cam ");
  EXPECT_EQ(p.device_label, "Label");
  EXPECT_EQ(p.display, "D2");
  // A device is replaced as a whole: giving an id without a label clears the old label, while the
  // nullopt display leaves "D2" alone.
  ASSERT_TRUE(remember(*cat.db, RememberedDevice{"cam2", std::nullopt}, std::nullopt));
  p = *load_preferences(*cat.db);
  EXPECT_EQ(p.device_id, "cam2");
  EXPECT_FALSE(p.device_label);
  EXPECT_EQ(p.display, "D2");
  // An unreadable record reads as none.
  ASSERT_TRUE(catalog::settings::set_text(*cat.db, "booth", "[1]"));
  EXPECT_EQ(*stored(*cat.db), StoredPreferences{});
}

TEST(BoothLock, ANewPinAmidRememberedDevicesIsKept) {
  bfx_test::TempCatalog cat("bfx-booth-lock");
  // A different first PIN makes a lost update visible: if remember wrote back a record it read
  // before a set_pin, "1111" would work again.
  ASSERT_TRUE(set_pin(*cat.db, "1111"));
  std::atomic<bool> stop{false};
  std::thread rememberer([&] {
    for (int i = 0; !stop; ++i) {
      EXPECT_TRUE(remember(*cat.db, RememberedDevice{"cam" + std::to_string(i), std::nullopt}, std::nullopt));
    }
  });
  std::string code;
  for (int i = 0; i < 5; ++i) code = *set_pin(*cat.db, "2222");
  // The flag must be set before the join, or the loop would never end. Joining before the checks
  // means no write can still be under way.
  stop = true;
  rememberer.join();
  EXPECT_TRUE(*check_pin(*cat.db, "2222"));
  EXPECT_FALSE(*check_pin(*cat.db, "1111"));
  EXPECT_EQ(*unlock(*cat.db, code), UnlockOutcome::Recovery);
}

}  // namespace lock_test
}  // namespace bfx_core::booth
