/*
 * Checks how the ingest log is loaded, written and used to decide whether a photo already has a
 * copy and whether a card may be formatted. The tests build cards and destinations in temporary
 * folders, put log lines there by hand or through `Log::record`, and then ask `find_present` or
 * `card_status`. What ties a file on the card to its copy is the identity of name, size and time,
 * so the sizes and times in the log entries must match the files made beside them. Most tests
 * change one thing at a time on the same folders, so the order of their steps matters.
 */
#include "core/ingest/ingest_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "core/hashing/hashing.hpp"
#include "core/ingest/tests/fixture.hpp"
#include "core/log.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
using namespace ingest_test;

namespace {
// The log wants 64 hex digits here. This is not the digest of the files used below, so a match
// found through the log cannot come from comparing hashes.
const std::string kHash(64, 'a');
// Size is fixed at 4 and time defaults to 5, so a line loads as Identity{name, 4, 5}. Name and
// path go in unescaped and must hold no quotes or backslashes.
std::string line(const std::string& name, const std::string& path, std::int64_t time = 5) {
  return R"({"name":")" + name + R"(","size":4,"time":)" + std::to_string(time) + R"(,"blake3":")" + kHash +
         R"(","path":")" + path + R"(","at":1})";
}
}  // namespace

// Only A and B survive. B shows that a CRLF ending is accepted; C has a malformed hash, and D to G
// have paths that are absolute, climb with "..", start with "./" or are empty. The second A line
// replaces the first. The bytes that are not UTF-8 end the loading, which is why H, a good line,
// is absent, whereas "not json" costs just its own line.
TEST(IngestLogTest, LoadsGoodLinesSkipsBadOnesAndStopsAtBrokenText) {
  bfx_test::TempDir dir;
  write_text(dir / std::string(kLogName),
             line("A.JPG", "2024/A.JPG") + "\n" + line("B.JPG", "2024/B.JPG") + "\r\n" + "not json\n" +
                 R"({"name":"C.JPG","size":4,"time":5,"blake3":"x","path":"C.JPG"})" + "\n" +
                 line("D.JPG", "/abs/D.JPG") + "\n" + line("E.JPG", "a/../E.JPG") + "\n" + line("F.JPG", "./F.JPG") +
                 "\n" + line("G.JPG", "") + "\n" + line("A.JPG", "later/A.JPG") + "\n" + "\xff\xfe\n" +
                 line("H.JPG", "H.JPG") + "\n");
  Log log = Log::load(dir.path());
  EXPECT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries().at(Identity{"A.JPG", 4, 5}), fs::path("later/A.JPG"));
  EXPECT_EQ(log.entries().at(Identity{"B.JPG", 4, 5}), fs::path("2024/B.JPG"));
}

TEST(IngestLogTest, RecordsOneCompactLinePerCopy) {
  bfx_test::TempDir dir;
  Log log = Log::load(dir.path());
  // The quotes in the name force JSON escaping, and the negative time stands for a date before the
  // epoch.
  EXPECT_TRUE(log.record({"IMG \"1\".JPG", 10, -5}, kHash, fs::path("2024-05-17") / "IMG.JPG"));
  EXPECT_TRUE(log.sync());
  std::ifstream in(dir / std::string(kLogName));
  std::string text;
  std::getline(in, text);
  // The pattern fixes the key order, allows no spaces between fields and refuses a path that
  // starts with a slash.
  const std::regex shape(
      R"(^\{"name":"[^"]*(\\"[^"]*)*","size":\d+,"time":-?\d+,"blake3":"[0-9a-f]{64}","path":"[^/][^"]*","at":\d+\}$)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  // Loading the line again proves that the escaped name is also readable, not just well shaped.
  EXPECT_EQ(Log::load(dir.path()).entries().size(), 1u);
}

TEST(IngestLogTest, AFailedWriteTurnsTheLogOffWithOneWarning) {
  bfx_test::TempDir dir;
  fs::create_directories(dir / std::string(kLogName));  // a folder in the log's place cannot be appended to
  // The capture starts before the load, so a warning given there would be counted too.
  log::Capture capture;
  Log log = Log::load(dir.path());
  EXPECT_FALSE(log.record({"A", 1, 1}, kHash, "A"));
  EXPECT_FALSE(log.record({"B", 1, 1}, kHash, "B"));
  int warnings = 0;
  for (const auto& r : capture.records()) warnings += r.message == "cannot write the ingest log";
  EXPECT_EQ(warnings, 1);
}

TEST(IngestLogTest, FindsCopiesByLogOrByContentAtThePlannedPath) {
  bfx_test::TempDir card, dest;
  write_text(card / "A.JPG", "abcd");
  write_text(dest / "moved/A.JPG", "abcd");
  write_text(dest / "plan/B.JPG", "abcd");
  write_text(dest / "plan/C.JPG", "abce");
  Log log = Log::load(dest.path());
  // The logged path differs from the planned one, as when the copy was moved after an earlier
  // ingest.
  ASSERT_TRUE(log.record({"A.JPG", 4, 1}, kHash, "moved/A.JPG"));
  Cancel cancel{false};
  // Nothing exists at plan/A.JPG, so this answer can come only from the log. The result has two
  // layers: an error outside, and inside it a path or nullopt for "no copy".
  EXPECT_EQ(*find_present(log, {"A.JPG", 4, 1}, "plan/A.JPG", card / "A.JPG", cancel), fs::path("moved/A.JPG"));
  // Same content at the planned path: adopted and logged.
  EXPECT_EQ(*find_present(log, {"A.JPG", 4, 2}, "plan/B.JPG", card / "A.JPG", cancel), fs::path("plan/B.JPG"));
  EXPECT_EQ(log.entries().at(Identity{"A.JPG", 4, 2}), fs::path("plan/B.JPG"));
  // C.JPG has the same 4 bytes in size but another last letter, so size alone must not make it a
  // copy.
  EXPECT_EQ(*find_present(log, {"A.JPG", 4, 3}, "plan/C.JPG", card / "A.JPG", cancel), std::nullopt);
  write_text(dest / "moved/A.JPG", "ab");  // shorter now
  // The log still names moved/A.JPG, but 2 bytes no longer agree with the identity's 4, and the
  // planned path is empty as well.
  EXPECT_EQ(*find_present(log, {"A.JPG", 4, 1}, "plan/none.JPG", card / "A.JPG", cancel), std::nullopt);
  Cancel stop{true};
  // Time 9 is not in the log, so the contents must be compared. plan/B.JPG would match, yet a
  // cancelled search has to give an error, not an answer.
  auto stopped = find_present(log, {"A.JPG", 4, 9}, "plan/B.JPG", card / "A.JPG", stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
}

TEST(IngestLogTest, CardStatusComparesNameSizeAndTime) {
  bfx_test::TempDir card, dest, other;
  write_bytes(card / "DCIM/100/IMG_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", {}, {}, {}}));
  const auto size = fs::file_size(card / "DCIM/100/IMG_0001.JPG");
  write_bytes(dest / "2024-05-17/IMG_0001.JPG", read_bytes(card / "DCIM/100/IMG_0001.JPG"));
  auto status = [&](std::optional<fs::path> d, std::optional<fs::path> b = {}) {
    auto s = card_status(card / "DCIM", true, d, b);
    EXPECT_TRUE(s);
    return *s;
  };
  // Logged under another card's time (same name and size): not this file's copy.
  {
    // The inner scope ends this log before `card_status` reads the destination's log for itself.
    Log log = Log::load(dest.path());
    ASSERT_TRUE(log.record({"IMG_0001.JPG", size, 42}, kHash, "2024-05-17/IMG_0001.JPG"));
  }
  EXPECT_EQ(status(dest.path()).missing, 1u);
  EXPECT_FALSE(status(dest.path()).safe_to_format);
  {
    Log log = Log::load(dest.path());
    // This is 2024-05-17 10:00:00 in milliseconds, the EXIF date above read as UTC. The identity's
    // time therefore comes from the photo's metadata and not from the file's modification time.
    ASSERT_TRUE(log.record({"IMG_0001.JPG", size, 1715940000000}, kHash, "2024-05-17/IMG_0001.JPG"));
  }
  CardStatus ok = status(dest.path());
  EXPECT_EQ(ok.files, 1u);
  EXPECT_EQ(ok.missing, 0u);
  EXPECT_TRUE(ok.safe_to_format);
  EXPECT_EQ(ok.destination, dest.path().filename().string());

  // The backup folder does not exist. It is reported by its last name, and the photo counts as
  // missing although the destination has it: a file needs a copy on each target given.
  const CardStatus unplugged = status(dest.path(), other / "gone");
  EXPECT_EQ(unplugged.unplugged, "gone");
  EXPECT_EQ(unplugged.missing, 1u);
  EXPECT_EQ(unplugged.missing_photos, 1u);
  EXPECT_FALSE(unplugged.safe_to_format);

  write_text(card / "DCIM/100/notes.txt", "x");
  write_text(card / "DCIM/100/IMG_0001.THM", "x");
  write_text(card / "DCIM/100/A.CTG", "x");
  // Just notes.txt counts. The THM beside its photo and the CTG are camera housekeeping.
  EXPECT_EQ(status(dest.path()).others, 1u);
  EXPECT_FALSE(status(dest.path()).safe_to_format);
  EXPECT_FALSE(status(std::nullopt).safe_to_format);

  bfx_test::TempDir empty;
  fs::create_directories(empty / "DCIM");
  // A card with no files has nothing missing, but it is not declared ready to format either.
  EXPECT_FALSE(card_status(empty / "DCIM", true, dest.path(), std::nullopt)->safe_to_format);
}

// A format loses every file of the card, not only those under DCIM: a clip or
// a picture the ingest does not copy, anywhere on the card, makes it unsafe;
// hidden files and a camera's housekeeping do not.
TEST(IngestLogTest, CardStatusCountsUncopiedFilesAnywhereOnTheCard) {
  bfx_test::TempDir card, dest;
  write_bytes(card / "DCIM/100/IMG_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", {}, {}, {}}));
  const auto size = fs::file_size(card / "DCIM/100/IMG_0001.JPG");
  write_bytes(dest / "2024-05-17/IMG_0001.JPG", read_bytes(card / "DCIM/100/IMG_0001.JPG"));
  {
    Log log = Log::load(dest.path());
    ASSERT_TRUE(log.record({"IMG_0001.JPG", size, 1715940000000}, kHash, "2024-05-17/IMG_0001.JPG"));
  }
  // The card must start out safe, so that a false result in the loop can come only from the case's
  // own file.
  ASSERT_TRUE(card_status(card / "DCIM", true, dest.path(), std::nullopt)->safe_to_format);
  struct Case {
    const char* file;
    std::uint64_t others;
  } cases[] = {
      {"MP_ROOT/100ANV01/MAH00001.MPG", 1},
      {"SD_VIDEO/PRG001/MOV001.MOD", 1},
      {"SD_VIDEO/PRG001/MOV002.TOD", 1},
      {"IMG_0002.JPG", 1},
      {"notes.txt", 1},
      {"DCIM/100/notes.txt", 1},
      {"PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", 0},
      {"PRIVATE/M4ROOT/STATUS.BIN", 0},
      {"PRIVATE/AVCHD/BDMV/INDEX.BDM", 0},
      {"PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL", 0},
      {"PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", 0},
      {"MISC/AUTPRINT.MRK", 0},
      {"DCIM/100/IMG_0001.THM", 0},
      {"DCIM/100/A.CTG", 0},
      {".Trashes/501/IMG_0003.JPG", 0},
      {"._IMG_0004.JPG", 0},
      {"System Volume Information/IndexerVolumeGuid", 0},
  };
  // Each file is removed before the next case, which keeps the expected count at 0 or 1.
  // IMG_0002.JPG counts because it lies outside DCIM, where the ingest does not pick up pictures;
  // the JPG in THMBNL is a camera's thumbnail and does not.
  for (const Case& c : cases) {
    write_text(card / c.file, "x");
    const auto status = card_status(card / "DCIM", true, dest.path(), std::nullopt);
    ASSERT_TRUE(status) << c.file;
    EXPECT_EQ(status->others, c.others) << c.file;
    EXPECT_EQ(status->safe_to_format, c.others == 0) << c.file;
    fs::remove(card / c.file);
  }
  // A clip the ingest copies is compared with the targets like any photo, not counted as other.
  write_text(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip");
  const auto with_clip = card_status(card / "DCIM", true, dest.path(), std::nullopt);
  ASSERT_TRUE(with_clip);
  EXPECT_EQ(with_clip->others, 0u);
  // The clip has no copy at the destination, so it alone blocks the format while `others` stays 0.
  EXPECT_EQ(with_clip->missing_videos, 1u);
  EXPECT_FALSE(with_clip->safe_to_format);
}

// The folder of the mounts itself is no volume: as a destination or backup it
// is named like any folder.
TEST(IngestLogTest, CardStatusWithTheMountsFolderAsTarget) {
  bfx_test::TempDir card;
  write_bytes(card / "DCIM/100/IMG_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", {}, {}, {}}));
  struct Case {
    std::optional<fs::path> destination, backup;
  } cases[] = {
      {fs::path("/media"), std::nullopt},
      {fs::path("/media/"), std::nullopt},
      {card / "nowhere", fs::path("/media")},
      {fs::path("/media"), fs::path("/media")},
  };
  for (const Case& c : cases) {
    const auto status = card_status(card / "DCIM", true, c.destination, c.backup);
    ASSERT_TRUE(status);
    // The count is of files on the card, so it is 1 whatever the targets are.
    EXPECT_EQ(status->files, 1u);
    if (c.backup) {
      EXPECT_EQ(status->backup, "media");
    }
    if (c.destination == fs::path("/media")) {
      EXPECT_EQ(status->destination, "media");
    }
  }
}
