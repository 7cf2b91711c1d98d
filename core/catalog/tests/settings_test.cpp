/*
 * Checks that settings go into app_settings as JSON text and come back through a typed get. That
 * get returns two layers, a result for the database read and an optional for the value, so absent
 * or unreadable settings are successful reads without a value. The log capture tells those two
 * apart, since only the unreadable one leaves a warning.
 */
#include "core/catalog/settings.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/time.hpp"

using namespace bfx_core;
namespace settings = bfx_core::catalog::settings;

TEST(SettingsTest, AbsentKeyReadsAsNoneWithoutLogging) {
  bfx_test::TempCatalog cat;
  log::Capture capture;
  auto v = settings::get<bool>(*cat.db, "taste.enabled");
  ASSERT_TRUE(v);
  EXPECT_FALSE(*v);
  EXPECT_TRUE(capture.records().empty());
}

TEST(SettingsTest, UpsertKeepsOneRowWithTheLatestValueAndTime) {
  bfx_test::TempCatalog cat;
  ASSERT_TRUE(settings::set(*cat.db, "k", std::string("first")));
  // The two clock readings enclose only the second write, so updated_at must have moved on from
  // the first.
  const auto before = util::now_ms();
  ASSERT_TRUE(settings::set(*cat.db, "k", std::string("a \"quoted\" \\ text")));
  const auto after = util::now_ms();
  EXPECT_EQ(**settings::get<std::string>(*cat.db, "k"), "a \"quoted\" \\ text");
  EXPECT_TRUE(cat.db->read([&](db::Connection& c) -> Status {
    auto row =
        c.query_row("SELECT COUNT(*), MAX(value), MAX(updated_at) FROM app_settings", [](const db::Statement& s) {
          return std::tuple{s.column_i64(0), s.column_text(1), s.column_i64(2)};
        });
    EXPECT_EQ(std::get<0>(*row), 1);
    EXPECT_EQ(std::get<1>(*row), R"("a \"quoted\" \\ text")");
    EXPECT_GE(std::get<2>(*row), before);
    EXPECT_LE(std::get<2>(*row), after);
    return {};
  }));
}

TEST(SettingsTest, UnreadableValuesReadAsNoneAndAreLogged) {
  bfx_test::TempCatalog cat;
  struct Case {
    const char* stored;
    bool readable;
  };
  // Whitespace after the value is accepted; other trailing text, a byte order mark in front, or
  // valid JSON of another type, such as a string, is not.
  const Case cases[] = {{"yes", false},    {"true", true},   {"true \n\t", true},
                        {"true x", false}, {"\"t\"", false}, {"\xEF\xBB\xBFtrue", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::set_text(*cat.db, "flag", c.stored));
    // Created after the write, so it covers only the read.
    log::Capture capture;
    auto v = settings::get<bool>(*cat.db, "flag");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->has_value(), c.readable) << c.stored;
    const auto warnings = capture.find("ignoring unreadable setting");
    EXPECT_EQ(warnings.empty(), c.readable) << c.stored;
    if (!warnings.empty()) {
      EXPECT_EQ(*warnings[0].field("key"), "flag");
      EXPECT_EQ(warnings[0].target, "bfx_core::catalog::settings");
    }
  }
}
