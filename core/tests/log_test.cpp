/*
 * Exercises the logger through its free functions: which levels a filter lets through, what a
 * captured record holds, and how lines reach the daily file. The filter and the installed file
 * writer are shared by the whole process, so a test puts the filter back and lets its guard go at
 * the end of a scope.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.hpp"

using namespace bfx_core::log;

TEST(LogTest, FilterUsesMostSpecificTarget) {
  ASSERT_TRUE(set_filter("warn,bfx_core=info,bfx_core::db=debug"));
  struct Case {
    Level level;
    const char* target;
    bool expected;
  };
  // The longest matching target decides. `bfx_core::db::migrations` takes debug from
  // `bfx_core::db`, while `bfx_core::catalog` has no entry of its own, falls back to
  // `bfx_core=info` and so refuses debug.
  const Case cases[] = {
      {Level::Info, "other", false},        {Level::Warn, "other", true},
      {Level::Info, "bfx_core", true},      {Level::Debug, "bfx_core::catalog", false},
      {Level::Debug, "bfx_core::db", true}, {Level::Debug, "bfx_core::db::migrations", true},
      {Level::Debug, "bfx_core_x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.expected) << c.target;
  EXPECT_FALSE(set_filter("info,=debug"));
  EXPECT_FALSE(set_filter("loud"));
  // Puts the default filter back, since the one set above would otherwise stay in force for later
  // tests in this process.
  ASSERT_TRUE(set_filter(kDefaultFilter));
  EXPECT_FALSE(enabled(Level::Debug, "bfx_core"));
}

TEST(LogTest, CaptureSeesFieldsAndCallSite) {
  Capture capture;
  warn("bfx_core::catalog::settings", "ignoring unreadable setting", {{"key", "preferences"}, {"n", 3}});
  auto found = capture.find("ignoring unreadable setting");
  // Has to stop the test on failure, because the lines below index the first record.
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
    // The inner block ends the guard's life before the file is read back below.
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

// An info line reaches the file while the program runs, without a warning or
// the exit to push it out: a crash or `kill -9` keeps what was written before.
TEST(LogTest, InfoLinesReachTheFileWithoutExit) {
  bfx_test::TempDir dir;
  auto guard = init(dir.path());
  ASSERT_TRUE(guard);
  info("bfx_core::catalog", "photos counted", {{"n", 7}});
  // Joins the text of whatever files are in the directory, so a run that crosses midnight still
  // finds the line.
  auto file_text = [&] {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  };
  // The file is written out once a second; the wait allows a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text = file_text();
  // Polls every 50 ms and leaves as soon as the line shows up; the guard stays alive meanwhile, so
  // shutdown can't be what wrote it.
  while (text.find("bfx_core::catalog: photos counted n=7") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = file_text();
  }
  EXPECT_NE(text.find("bfx_core::catalog: photos counted n=7"), std::string::npos) << text;
}
