/*
 * Checks how files become shots and how a preview sums those shots into folders, cameras and days.
 * The grouping test uses made-up SourceFile values, so it needs no disk. The preview tests write
 * small JPEGs with chosen EXIF facts to a temporary card and read the result back, partly as exact
 * JSON. The capture cache is passed in by the caller and is filled by the preview.
 */
#include "core/ingest/shots.hpp"

#include <gtest/gtest.h>

#include "core/ingest/tests/fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
using namespace ingest_test;

namespace {

// Builds the entry from the path alone; the file need not exist. A clip or its XML has video set
// and no kind, so the two marks never appear together.
SourceFile file(const std::string& path, std::int64_t ms = 0) {
  SourceFile f;
  f.path = path;
  f.name = fs::path(path).filename().string();
  f.modified_ms = ms;
  f.size = 1;
  // Takes the text after the last dot, so "IMG_0001.CR3.xmp" gives "xmp" and counts as a sidecar,
  // not as a RAW file.
  const auto ext = f.name.substr(f.name.rfind('.') + 1);
  f.kind = bfx_formats::kind_from_extension(ext);
  f.video = is_video(f.path) || is_clip_xml(f.path);
  if (f.video) f.kind.reset();
  return f;
}

std::vector<std::string> suffixes(const Shot& s) {
  std::vector<std::string> out;
  for (const auto& m : s.members) out.push_back(m.suffix);
  return out;
}

}  // namespace

TEST(IngestShotsTest, GroupsFilesOfOneCapture) {
  const std::vector<SourceFile> files = {
      file("/c/100/img_0001.jpg", 5),  file("/c/100/IMG_0001.CR3", 7), file("/c/100/IMG_0001.xmp"),
      file("/c/100/IMG_0001.CR3.xmp"), file("/c/101/IMG_0001.JPG"),    file("/c/100/IMG_0002.xmp"),
      file("/c/100/DSC0001.JPG"),      file("/c/100/DSC0001.MP4"),     file("/c/CLIP/C0001.MP4"),
      file("/c/CLIP/C0001M01.XML"),    file("/c/OTHER/C0001M01.XML")};
  const auto shots = group_shots(files);
  // Nine of the eleven files land in shots. IMG_0002.xmp has no picture beside it, and the XML in
  // OTHER has no clip in its own folder, so neither forms a shot.
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[0].stem, "img_0001");
  // The stem keeps the spelling of the jpg, which was listed first, while the members are
  // reordered: RAW, then JPEG, then sidecars.
  EXPECT_EQ(suffixes(shots[0]), (std::vector<std::string>{".CR3", ".jpg", ".xmp", ".CR3.xmp"}));
  EXPECT_EQ(shots[0].modified_ms, 7);  // the RAW file leads
  EXPECT_EQ(shots[1].folder, "/c/101");
  EXPECT_EQ(shots[2].stem, "DSC0001");
  // A picture and a clip with the same stem stay separate shots, the picture first.
  EXPECT_FALSE(shots[2].video);
  EXPECT_TRUE(shots[3].video);
  EXPECT_EQ(suffixes(shots[3]), (std::vector<std::string>{".MP4"}));
  EXPECT_EQ(suffixes(shots[4]), (std::vector<std::string>{".MP4", "M01.XML"}));
}

TEST(IngestShotsTest, PreviewListsFoldersCamerasAndDays) {
  bfx_test::TempDir card, dest;
  write_bytes(card / "DCIM/100/A_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", "Canon", "EOS R6", "1111"}));
  write_bytes(card / "DCIM/100/A_0002.JPG", exif_jpeg({"2024:05:17 10:01:00", "Canon", "EOS R5", "2222"}));
  write_bytes(card / "DCIM/100/A_0003.JPG", exif_jpeg({"2024:05:17 10:02:00", "Canon", "EOS R5", "2222"}));
  write_text(card / "DCIM/100/A_0003.xmp", "<x/>");
  IngestOptions o;
  o.job_name = "Wedding";
  o.job_folder = true;
  o.camera_folders = true;
  o.skip_days = {"2024-05-17"};  // the preview shows every day
  // Makes the job folder exist beforehand while the day folder below it does not, so both values
  // of "exists" are covered.
  fs::create_directories(dest / "Wedding");
  CaptureCache cache;
  Cancel cancel{false};
  auto p = preview(card / "DCIM", false, dest.path(), o, cache, cancel);
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->folders.size(), 4u);
  // The job folder shows zero photos because counts belong to the folder that directly receives
  // the files, here the camera folders.
  EXPECT_EQ(json::dump(p->folders[0].to_json()),
            R"({"path":"Wedding","name":"Wedding","depth":0,"exists":true,"photos":0,"videos":0,"key":"job",)"
            R"("days":[{"date":"2024-05-17","photos":0,"videos":0,"bytes":0}]})");
  EXPECT_EQ(p->folders[1].path, "Wedding/2024-05-17");
  EXPECT_FALSE(p->folders[1].exists);
  // Cameras are ordered by key, so the R5 comes before the R6 although the R6 took the first
  // picture.
  EXPECT_EQ(p->folders[2].key, "camera:Canon|EOS R5|2222");
  EXPECT_EQ(p->folders[3].key, "camera:Canon|EOS R6|1111");
  EXPECT_EQ(p->folders[2].depth, 2u);
  EXPECT_EQ(p->folders[2].photos, 2u);
  EXPECT_EQ(p->folders[3].photos, 1u);
  ASSERT_EQ(p->cameras.size(), 2u);
  EXPECT_EQ(
      json::dump(p->cameras[0].to_json()),
      R"({"key":"Canon|EOS R5|2222","name":"Canon EOS R5","serialTail":"2222","photos":2,"folder":"Canon EOS R5"})");
  ASSERT_EQ(p->days.size(), 1u);
  EXPECT_EQ(p->days[0].photos, 3u);
  // The day's size is what its copy takes: the pictures and their sidecar.
  std::uint64_t size = 0;
  for (const char* name : {"A_0001.JPG", "A_0002.JPG", "A_0003.JPG", "A_0003.xmp"}) {
    size += fs::file_size(card / "DCIM/100" / name);
  }
  EXPECT_EQ(p->days[0].bytes, size);
  EXPECT_EQ(p->folders[2].days[0].bytes + p->folders[3].days[0].bytes, size);
  // Three pictures are cached; the sidecar has no capture to keep.
  EXPECT_EQ(cache.entries.size(), 3u);

  // The cache is already full here, yet a set cancel flag still ends the preview with an error.
  Cancel stop{true};
  auto stopped = preview(card / "DCIM", false, std::nullopt, o, cache, stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
}

TEST(IngestShotsTest, PreviewWithoutFoldersFilesIntoTheDestinationItself) {
  bfx_test::TempDir card;
  write_bytes(card / "DCIM/A.JPG", exif_jpeg({}));
  write_bytes(card / "DCIM/B.JPG", exif_jpeg({}));
  IngestOptions o;
  o.date_folders = false;
  CaptureCache cache;
  Cancel cancel{false};
  auto p = preview(card / "DCIM", false, std::nullopt, o, cache, cancel);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->folders.size(), 1u);
  EXPECT_EQ(p->folders[0].path, "");
  EXPECT_EQ(p->folders[0].photos, 2u);
  // The key joins make, model and serial with bars, so a picture naming none of them gives two
  // bare bars.
  EXPECT_EQ(p->cameras[0].key, "||");
  EXPECT_EQ(p->cameras[0].name, "");
}
