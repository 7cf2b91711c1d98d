/*
 * Covers the way from a mounted volume to a described source: finding cards, walking their files,
 * reading capture facts and counting what is there. Card detection runs against a written
 * mountinfo file and a temporary root, so the machine's own mounts play no part. The other tests
 * work on small trees in temporary folders. The last one keeps one cache across several calls to
 * show when counts are reused and when they are taken again.
 */
#include "core/ingest/sources.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/ingest/tests/fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
using namespace ingest_test;

namespace {

std::vector<std::string> names(const std::vector<SourceFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

// A card as a folder "<root>/mnt/<label>" listed in a mountinfo file of the test.
struct Cards {
  // Stands in for the file system root, so "mnt/B" below it plays the part of /mnt/B.
  bfx_test::TempDir root;
  std::string lines;
  fs::path add(const std::string& mount, const std::string& dcim = "DCIM") {
    const fs::path at = root.path() / mount;
    fs::create_directories(at / dcim);
    // Follows the layout of /proc/self/mountinfo, where the mount point is the fifth field and the
    // file system type follows the lone dash.
    lines += "36 35 8:1 / " + at.string() + " rw,relatime shared:1 - vfat /dev/sdb1 rw\n";
    return at;
  }
  // Writes the lines gathered so far, so call it after the last mount has been added.
  CardPlaces places() {
    write_text(root.path() / "mountinfo", lines);
    return {root.path() / "mountinfo", root.path()};
  }
};

}  // namespace

TEST(IngestSourcesTest, CardsAreDcimFoldersOfMountedVolumes) {
  Cards cards;
  const fs::path b = cards.add("mnt/B", "dcim");
  const fs::path a = cards.add("media/A");  // /media/A: Debian's shared mount point
  // Has a DCIM folder and a mount line like the others, but lies outside the places where volumes
  // are mounted.
  cards.add("home/me/NOT_A_VOLUME");
  const fs::path no_dcim = cards.root.path() / "mnt/EMPTY";
  fs::create_directories(no_dcim);
  cards.lines += "37 35 8:2 / " + no_dcim.string() + " rw - ext4 /dev/sdc1 rw\n";
  const fs::path file_dcim = cards.root.path() / "mnt/FILE";
  write_text(file_dcim / "DCIM", "x");
  cards.lines += "38 35 8:3 / " + file_dcim.string() + " rw - ext4 /dev/sdd1 rw\n";
  const fs::path link_dcim = cards.root.path() / "mnt/LINK";
  fs::create_directories(link_dcim / "real");
  // A DCIM that is a symbolic link does not make a card, even when it leads to a real folder on
  // the same volume.
  ASSERT_EQ(::symlink((link_dcim / "real").c_str(), (link_dcim / "DCIM").c_str()), 0);
  cards.lines += "39 35 8:4 / " + link_dcim.string() + " rw - ext4 /dev/sde1 rw\n";
  cards.lines += "40 35 8:1 / " + b.string() + " rw - vfat /dev/sdb1 rw\n";  // listed twice
  // B was added before A and is listed twice, yet the result is in path order with B once.
  const auto found = detect_cards(cards.places());
  EXPECT_EQ(found, (std::vector<fs::path>{fs::canonical(a / "DCIM"), fs::canonical(b / "dcim")}));
  // A mount list that cannot be found gives no cards, not an error.
  EXPECT_TRUE(detect_cards({cards.root.path() / "absent", cards.root.path()}).empty());
}

// The folder of the mounts, /media, can itself be a mount point (a disk
// mounted there); it is no card, and the cards mounted below it still are.
TEST(IngestSourcesTest, TheMountsFolderItselfIsNoCard) {
  struct Case {
    std::vector<std::string> mounts;
    std::vector<std::string> cards;
  } cases[] = {
      {{"media"}, {}},  {{"media", "media/A"}, {"media/A/DCIM"}}, {{"media/A", "media"}, {"media/A/DCIM"}},
      {{"media/"}, {}}, {{"mnt", "run/media", "Volumes"}, {}},
  };
  for (const Case& c : cases) {
    Cards cards;
    // add() also creates a DCIM folder directly inside "media", so that mount is passed over for
    // its place and not for lacking one.
    for (const std::string& mount : c.mounts) cards.add(mount);
    std::vector<fs::path> expected;
    // canonical() needs an existing path, so the mounts have to be added first.
    for (const std::string& card : c.cards) expected.push_back(fs::canonical(cards.root.path() / card));
    EXPECT_EQ(detect_cards(cards.places()), expected) << c.mounts.front();
  }
}

TEST(IngestSourcesTest, WalksTakeWantedFilesInByteOrderSkippingHiddenEntries) {
  bfx_test::TempDir dir;
  for (const char* name :
       {"DCIM/100/IMG_0001.JPG", "DCIM/100/IMG_0001.CR3", "DCIM/100/IMG_0001.xmp", "DCIM/100/IMG_0001.CR3.XMP",
        "DCIM/100/IMG_0001.THM", "DCIM/100/notes.txt", "DCIM/100/.DS_Store", "DCIM/100/._IMG_0001.JPG",
        "DCIM/.Trashes/IMG_9.JPG", "DCIM/A.jpg", "DCIM/.jpg", "PRIVATE/M4ROOT/CLIP/C0001.MP4",
        "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "PRIVATE/M4ROOT/CLIP/C0001.XML", "AUDIO/voice.WAV", "DCIM/clip.MTS"}) {
    write_text(dir.path() / name, "data");
  }
  auto photos = walk(dir.path() / "DCIM");
  ASSERT_TRUE(photos);
  // Byte order puts folder "100" before "A.jpg" and upper case before lower case, hence ".JPG"
  // before ".xmp". The clip in DCIM is not part of a plain walk.
  EXPECT_EQ(names(*photos),
            (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.CR3.XMP", "IMG_0001.JPG", "IMG_0001.xmp", "A.jpg"}));
  EXPECT_FALSE((*photos)[1].kind);
  EXPECT_TRUE((*photos)[0].kind && (*photos)[0].kind->is_raw());
  auto all = wanted_files(dir.path() / "DCIM", true, true, true);
  ASSERT_TRUE(all);
  // The photos and sidecars come first, then the clips from the whole card in path order: AUDIO,
  // DCIM, PRIVATE. C0001.XML is left out because its name lacks the M01 part.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.CR3.XMP", "IMG_0001.JPG", "IMG_0001.xmp",
                                                   "A.jpg", "voice.WAV", "clip.MTS", "C0001.MP4", "C0001M01.XML"}));
  auto plain = wanted_files(dir.path() / "DCIM", false, false, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"clip.MTS"}));
  Cancel cancel{true};
  auto cancelled = walk(dir.path(), &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
  // An absent folder walks as empty, whereas describe_source reports it as NotFound.
  auto missing = walk(dir.path() / "absent");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(IngestSourcesTest, ClipNames) {
  for (const char* clip : {"clip.MTS", "C0001.MP4", "take.braw", "voice.WAV", "a.m2ts"})
    EXPECT_TRUE(is_video(clip)) << clip;
  // A name such as ".mp4" is all stem and has no extension, so it is no clip.
  for (const char* other : {"C0001.XML", "IMG.JPG", ".mp4", ".."}) EXPECT_FALSE(is_video(other)) << other;
  EXPECT_TRUE(is_clip_xml("C0001M01.XML"));
  EXPECT_TRUE(is_clip_xml("/x/c0001m01.xml"));
  EXPECT_FALSE(is_clip_xml("C0001.XML"));
  EXPECT_FALSE(is_clip_xml("M01.XM"));
}

// The time zone is state of the whole process, so it is reset at the end. The checks are EXPECT
// and not ASSERT, so a failed one still reaches that reset.
TEST(IngestSourcesTest, CaptureTimesKeepTheCameraClockAndFileTimesAreLocal) {
  ::setenv("TZ", "Asia/Jakarta", 1);
  ::tzset();
  // 2024-05-17 10:11:12.345 on the camera's clock.
  EXPECT_EQ(shot_date_time(1715940672345, 0), (std::pair<std::string, std::string>{"2024-05-17", "101112"}));
  // No capture time: the file time 2024-05-17 20:00:00 UTC is 03:00 the next day in Jakarta.
  EXPECT_EQ(shot_date_time(std::nullopt, 1715976000000), (std::pair<std::string, std::string>{"2024-05-18", "030000"}));
  // Both times lie some 400000 years after 1970, too far for a four-digit year, and give zeros.
  // The cast makes the product 64 bits wide; it would overflow an int.
  EXPECT_EQ(shot_date_time(std::int64_t(400000) * 365 * 86400000, std::int64_t(400000) * 365 * 86400000),
            (std::pair<std::string, std::string>{"0000-00-00", "000000"}));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(IngestSourcesTest, ReadsCaptureFactsTrimmed) {
  bfx_test::TempDir dir;
  write_bytes(dir / "a.jpg", exif_jpeg({"2024:05:17 10:11:12", std::string(" Canon "), "Canon EOS R5", "  "}));
  const Capture c = read_capture(dir / "a.jpg");
  EXPECT_EQ(c.taken, 1715940672000);
  EXPECT_EQ(c.body.make, "Canon");
  EXPECT_EQ(c.body.model, "Canon EOS R5");
  // A serial made up of spaces is trimmed to nothing and counts as absent, not as an empty string.
  EXPECT_EQ(c.body.serial, std::nullopt);
  write_text(dir / "b.jpg", "not a jpeg");
  // A file that cannot be parsed yields an empty capture, so the caller has no error to handle.
  EXPECT_EQ(read_capture(dir / "b.jpg"), Capture{});
}

TEST(IngestSourcesTest, DescribesCardsAndFoldersAndCachesTheCounts) {
  bfx_test::TempDir card;
  write_bytes(card / "DCIM/100CANON/IMG_0001.JPG", exif_jpeg({"2024:05:17 10:11:12", "Canon", "EOS R5", {}}));
  write_text(card / "DCIM/100CANON/IMG_0001.xmp", "<x/>");
  write_text(card / "PRIVATE/CLIP/C0001.MP4", "12345");
  write_text(card / "PRIVATE/CLIP/C0001M01.XML", "<x/>");
  SourceCache cache;
  auto as_card = describe_source(card / "DCIM", true, cache);
  ASSERT_TRUE(as_card);
  EXPECT_EQ(as_card->name, card.path().filename().string());
  EXPECT_EQ(as_card->counts.photos, 1u);
  EXPECT_EQ(as_card->counts.videos, 1u);
  // The five bytes are those of the MP4 alone; its XML is not added.
  EXPECT_EQ(as_card->counts.video_bytes, 5u);
  ASSERT_TRUE(as_card->counts.sample);
  EXPECT_EQ(json::dump(as_card->counts.sample->to_json()),
            R"({"fileName":"IMG_0001.JPG","date":"2024-05-17","time":"101112","camera":"EOS R5"})");
  EXPECT_TRUE(as_card->free_bytes.has_value());

  // A file added deeper down is not noticed; one in the camera subfolder is.
  write_text(card / "PRIVATE/CLIP/C0002.MP4", "1");
  // Still one clip: the cached counts are returned because the new file changed a folder that the
  // cache does not watch.
  EXPECT_EQ(describe_source(card / "DCIM", true, cache)->counts.videos, 1u);
  write_bytes(card / "DCIM/100CANON/IMG_0002.JPG", exif_jpeg({}));
  // Sets the folder time explicitly, so the change shows even if the write fell within the same
  // clock tick as the earlier one.
  set_mtime(card / "DCIM/100CANON", 2000000000);
  EXPECT_EQ(describe_source(card / "DCIM", true, cache)->counts.photos, 2u);

  auto as_folder = describe_source(card / "DCIM", false, cache);
  ASSERT_TRUE(as_folder);
  // Read as a plain folder, the same path is named after itself; as a card it took the name of the
  // folder above DCIM.
  EXPECT_EQ(as_folder->name, "DCIM");
  auto missing = describe_source(card / "nothing", false, cache);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error::code_of(missing.error()), error::ErrorCode::NotFound);
}
