/*
 * Pins down the answers and exact texts of the ingest target checks: size formatting, the
 * free-space rule, and where destination and backup folders may lie. Messages are compared whole,
 * so rewording one breaks a test. A LanguageScope switches the texts to Indonesian until its test
 * ends, which is why the English expectations come first. The placement test works on real folders
 * under a temporary directory.
 */
#include "core/ingest/targets.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
namespace fs = std::filesystem;

TEST(IngestTargetsTest, SizeTexts) {
  // One byte short of 1 GB still shows in MB, and is rounded rather than cut: truncation would
  // give 1023 MB.
  EXPECT_EQ(format_size((1ull << 30) - 1), "1024 MB");
  EXPECT_EQ(format_size(1ull << 30), "1.0 GB");
  EXPECT_EQ(format_size(0), "0 MB");
  EXPECT_EQ(format_size(100ull << 20), "100 MB");
  bfx_test::LanguageScope indonesian(i18n::Lang::Indonesian);
  EXPECT_EQ(format_size(5ull << 29), "2,5 GB");
}

TEST(IngestTargetsTest, SpaceRuleKeepsAMarginAndNamesTheDrive) {
  // The limit is inclusive: 100 MB plus the 64 MB margin is exactly the 164 MB available.
  EXPECT_TRUE(space_problem_with("/d", 100ull << 20, 164ull << 20, false));
  auto refused = space_problem_with("/d", 100ull << 20, 163ull << 20, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::code_of(refused.error()), error::ErrorCode::DiskFull);
  EXPECT_EQ(refused.error().user_message(),
            "/d: Not enough free space on the destination drive: 164 MB needed, including 64 MB kept free, 163 MB "
            "available.");
  auto backup = space_problem_with("/b", 100ull << 20, 48ull << 20, true);
  ASSERT_FALSE(backup);
  EXPECT_EQ(
      backup.error().user_message(),
      "/b: Not enough free space on the backup drive: 164 MB needed, including 64 MB kept free, 48 MB available.");
  // UINT64_MAX plus the margin wraps in 64 bits to just under 64 MB, which would seem to fit, yet
  // the answer must be a refusal.
  EXPECT_FALSE(space_problem_with("/d", UINT64_MAX, UINT64_MAX - 1, false));
  bfx_test::LanguageScope indonesian(i18n::Lang::Indonesian);
  auto id = space_problem_with("/d", 100ull << 20, 48ull << 20, false);
  ASSERT_FALSE(id);
  EXPECT_EQ(
      id.error().user_message(),
      "/d: Ruang kosong di drive tujuan tidak cukup: perlu 164 MB, termasuk 64 MB yang dibiarkan kosong, tersedia "
      "48 MB.");
  // 1 GB plus 64 MB is 1.0625 GB, hence 1,1 GB, while the available amount stays in MB: each size
  // picks its own unit.
  auto id_backup = space_problem_with("/b", 1ull << 30, 48ull << 20, true);
  ASSERT_FALSE(id_backup);
  EXPECT_EQ(id_backup.error().user_message(),
            "/b: Ruang kosong di drive cadangan tidak cukup: perlu 1,1 GB, termasuk 64 MB yang dibiarkan kosong, "
            "tersedia 48 MB.");
  EXPECT_EQ(error::code_of(id.error()), error::ErrorCode::DiskFull);
}

TEST(IngestTargetsTest, PlacementRules) {
  bfx_test::TempDir dir;
  // src2 begins with the text of src without lying inside it, so comparing paths as plain text
  // prefixes would wrongly refuse it.
  for (const char* f : {"card/DCIM", "card/other", "src", "src2", "dest", "dest/inner", "back"})
    fs::create_directories(dir / f);
  // A row without a message must be accepted. The first two rows differ only in `card`; src//sub/
  // is never created and has a doubled slash, yet must count as inside src.
  struct Case {
    fs::path source;
    bool card;
    fs::path dest;
    std::optional<fs::path> backup;
    std::optional<std::string> message;
  } cases[] = {
      {dir / "card/DCIM",
       true,
       dir / "card/other",
       {},
       "Choose a destination that is not on the card: nothing is ever written to the card."},
      {dir / "card/DCIM", false, dir / "card/other", {}, {}},
      {dir / "src", false, dir / "src", {}, "The destination cannot be inside the source folder or contain it."},
      {dir / "src", false, dir.path(), {}, "The destination cannot be inside the source folder or contain it."},
      {dir / "src", false, dir / "src2", {}, {}},
      {dir / "src", false, dir / "dest", dir / "src//sub/",
       "The backup folder cannot be inside the source folder or contain it."},
      {dir / "src", false, dir / "dest", dir / "dest/inner",
       "The backup must go to a different folder: the destination and backup folders cannot be the same or inside each "
       "other."},
      {dir / "src", false, dir / "dest", dir / "back", {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    auto s = check_targets(c.source, c.card, c.dest, c.backup);
    if (c.message) {
      // ASSERT ends the test here because an accepted row has no error for the next line to read.
      ASSERT_FALSE(s) << row;
      EXPECT_EQ(s.error().text(), *c.message) << row;
    } else {
      EXPECT_TRUE(s) << row << (s ? "" : s.error().text());
    }
    ++row;
  }
  // Without a source the destination and backup are still compared, and a trailing slash does not
  // make them different folders.
  const auto described = describe_targets(std::nullopt, dir / "dest", dir / "dest/");
  EXPECT_TRUE(described.problem.has_value());
  EXPECT_TRUE(described.same_volume);
  EXPECT_FALSE(describe_targets(std::nullopt, dir / "dest", std::nullopt).problem);
  EXPECT_TRUE(describe_targets(std::nullopt, dir / "dest", std::nullopt).destination->free_bytes.has_value());
}
