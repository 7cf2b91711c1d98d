/*
 * Exercises preferences, which are kept as one JSON text under a single settings key. The tests
 * write raw text through the settings to see what a load makes of it, and read raw text back to
 * see what a save stores. A readable value outside its limits is corrected alone, while a value of
 * the wrong type costs the whole record and logs a warning.
 */
#include "core/catalog/preferences.hpp"

#include <gtest/gtest.h>

#include "core/catalog/settings.hpp"
#include "core/log.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using bfx_core::catalog::preferences::Preferences;
namespace prefs = bfx_core::catalog::preferences;
namespace settings = bfx_core::catalog::settings;

TEST(PreferencesTest, DefaultsSaveAsTwelveKeysInOrder) {
  bfx_test::TempCatalog cat;
  auto loaded = prefs::load(*cat.db);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Preferences{});
  ASSERT_TRUE(prefs::save(*cat.db, *loaded));
  // The text is compared whole, so the key order counts, and unset values must appear as null
  // instead of being left out.
  EXPECT_EQ(**settings::get_text(*cat.db, "preferences"),
            R"({"theme":"dark","thumbnailSize":196,"inspectorOpen":true,"lastProjectId":null,"aiEnabled":true,)"
            R"("gpuAcceleration":true,"aiRuntimePath":null,"shortcuts":{},"language":"system",)"
            R"("autoCheckUpdates":true,"faceRetentionDays":null,"fullCacheGb":2})");
}

TEST(PreferencesTest, SanitisesOnLoad) {
  bfx_test::TempCatalog cat;
  struct Case {
    const char* stored;
    Preferences expected;
  };
  auto with = [](auto change) {
    Preferences p;
    change(p);
    return p;
  };
  // Sizes move to the nearer bound, 40 to 96 and 1000 to 480. Choices from a fixed set go back to
  // the default instead: a cache of 20 becomes 2, not 10. Names match by exact case, so "EN" gives
  // "system", and unknown keys are ignored.
  const Case cases[] = {
      {R"({"thumbnailSize":40})", with([](Preferences& p) { p.thumbnail_size = 96; })},
      {R"({"thumbnailSize":1000})", with([](Preferences& p) { p.thumbnail_size = 480; })},
      {R"({"thumbnailSize":97})", with([](Preferences& p) { p.thumbnail_size = 97; })},
      {R"({"thumbnailSize":479})", with([](Preferences& p) { p.thumbnail_size = 479; })},
      {R"({"theme":"Dark","language":"EN"})", Preferences{}},
      {R"({"theme":"light","language":"id"})", with([](Preferences& p) {
         p.theme = "light";
         p.language = "id";
       })},
      {R"({"language":"fr","faceRetentionDays":60,"fullCacheGb":3})", Preferences{}},
      {R"({"faceRetentionDays":90,"fullCacheGb":10})", with([](Preferences& p) {
         p.face_retention_days = 90;
         p.full_cache_gb = 10;
       })},
      {R"({"fullCacheGb":0})", Preferences{}},
      {R"({"fullCacheGb":20})", Preferences{}},
      {R"({"lastProjectId":null,"extra":[1,{"x":2}]})", Preferences{}},
      {R"({"lastProjectId":12})", with([](Preferences& p) { p.last_project_id = 12; })},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::set_text(*cat.db, "preferences", c.stored));
    EXPECT_EQ(*prefs::load(*cat.db), c.expected) << c.stored;
  }
}

TEST(PreferencesTest, OneBadFieldDiscardsTheWholeRecord) {
  bfx_test::TempCatalog cat;
  // The light theme next to a bad size is lost too. A size of -1 is unreadable, unlike 40, which
  // is readable and gets clamped. A repeated key also spoils the record.
  for (const char* stored :
       {R"({"thumbnailSize":-1,"theme":"light"})", R"({"thumbnailSize":196.5,"theme":"light"})",
        R"({"thumbnailSize":"196","theme":"light"})", R"({"theme":null})", R"({"theme":"light","theme":"dark"})",
        R"([])", R"({"shortcuts":{"a":1}})", R"({"aiEnabled":1})"}) {
    ASSERT_TRUE(settings::set_text(*cat.db, "preferences", stored));
    // A new capture for each record ties the single expected warning to this load.
    log::Capture capture;
    EXPECT_EQ(*prefs::load(*cat.db), Preferences{}) << stored;
    const auto warnings = capture.find("ignoring unreadable setting");
    ASSERT_EQ(warnings.size(), 1u) << stored;
    EXPECT_EQ(*warnings[0].field("key"), "preferences");
  }
}

TEST(PreferencesTest, SaveSanitisesAndSortsShortcuts) {
  bfx_test::TempCatalog cat;
  Preferences p;
  p.theme = "blue";
  p.shortcuts = {{"b", "B"}, {"a", "A"}};
  p.ai_runtime_path = "/opt/ort.so";
  auto saved = prefs::save(*cat.db, p);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->theme, "dark");
  const auto text = **settings::get_text(*cat.db, "preferences");
  EXPECT_NE(text.find(R"("shortcuts":{"a":"A","b":"B"})"), std::string::npos);
  // What save returns equals what a later load gives, so a caller can carry on with it in place of
  // the value it passed in.
  EXPECT_EQ(*prefs::load(*cat.db), *saved);
}

TEST(PreferencesTest, FullCacheLimit) {
  EXPECT_EQ(prefs::full_cache_limit_bytes(5), 5368709120ull);
  EXPECT_EQ(prefs::full_cache_limit_bytes(1), 1073741824ull);
  // 3 is not an accepted size, so the default of 2 applies: 2 * 1073741824 = 2147483648.
  EXPECT_EQ(prefs::full_cache_limit_bytes(3), 2147483648ull);
}
