#include <fstream>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "test_support.hpp"

using namespace bfx_core::log;

TEST(LogTest, FilterUsesMostSpecificTarget) {
  ASSERT_TRUE(set_filter("warn,bfx_core=info,bfx_core::db=debug"));
  struct Case {
    Level level;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      {Level::Info, "other", false},         {Level::Warn, "other", true},
      {Level::Info, "bfx_core", true},       {Level::Debug, "bfx_core::catalog", false},
      {Level::Debug, "bfx_core::db", true},  {Level::Debug, "bfx_core::db::migrations", true},
      {Level::Debug, "bfx_core_x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.expected) << c.target;
  EXPECT_FALSE(set_filter("info,=debug"));
  EXPECT_FALSE(set_filter("loud"));
  ASSERT_TRUE(set_filter(kDefaultFilter));
  EXPECT_FALSE(enabled(Level::Debug, "bfx_core"));
}

TEST(LogTest, CaptureSeesFieldsAndCallSite) {
  Capture capture;
  warn("bfx_core::catalog::settings", "ignoring unreadable setting", {{"key", "preferences"}, {"n", 3}});
  auto found = capture.find("ignoring unreadable setting");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, Level::Warn);
  EXPECT_EQ(*found[0].field("key"), "preferences");
  EXPECT_EQ(*found[0].field("n"), "3");
  EXPECT_NE(found[0].file.find("log_test.cpp"), std::string::npos);
}

TEST(LogTest, DailyFileNameAndInitWritesTheFile) {
  EXPECT_EQ(daily_file_name(2026, 3, 7), "brimcott.log.2026-03-07");
  bfx_test::TempDir dir;
  {
    auto guard = init(dir.path());
    ASSERT_TRUE(guard);
    EXPECT_FALSE(init(dir.path()));  // a second install is refused
    info("brimcott_framesift_lib", "starting Movra", {{"data", "/x"}});
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_TRUE(entry.path().filename().string().starts_with("brimcott.log."));
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("brimcott_framesift_lib: starting Movra data=/x"), std::string::npos) << text;
  }
  EXPECT_EQ(files, 1);
}
