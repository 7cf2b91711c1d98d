// The run of plans built by the tests: copies with their names, times and
// sidecars, rendered copies on the workers, trimmed clips, XMP sidecars, the
// file list and the manifest, and cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "core/export/leftovers.hpp"
#include "core/export/plan.hpp"
#include "core/export/tests/export_fixture.hpp"
#include "core/i18n.hpp"
#include "core/tests/processes.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"

namespace ex = bfx_core::exports;
namespace fs = std::filesystem;
using export_test::TempDir;

namespace {

constexpr std::int64_t kMtime = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC

// Describes a file on disk as a plan item. The file must exist, since its size is read, and must
// have an extension, because substr(1) throws on an empty one. The time is set to kMtime and not
// read from disk, so a copy that shows kMtime got it from the item.
ex::Item item(const fs::path& path, std::int64_t id) {
  ex::Item it;
  it.id = id;
  it.path = path.string();
  it.folder_path = path.parent_path().string();
  it.rel_path = path.filename().string();
  it.file_name = path.filename().string();
  it.extension = path.extension().string().substr(1);
  it.file_size = static_cast<std::int64_t>(fs::file_size(path));
  it.file_mtime = kMtime;
  it.status = "ok";
  return it;
}

// Modification time in milliseconds, the unit of kMtime; what the file system keeps below a
// millisecond is cut off.
std::int64_t mtime_ms(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Sorted, because a directory is listed in no particular order. The order is by byte: a space
// comes before a dot, so "IMG_1 (1).JPG" precedes "IMG_1.JPG", and capitals come before small
// letters.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Two fresh folders, a cancel flag and a progress function that keeps what it is told. The reports
// pile up over several runs in one test unless they are cleared in between.
struct ExportRun : ::testing::Test {
  TempDir src, dst;
  std::atomic<bool> cancel{false};
  std::vector<ex::ExportProgress> reports;
  ex::ProgressFn progress = [this](const ex::ExportProgress& p) { reports.push_back(p); };
};

TEST_F(ExportRun, OriginalsAreCopiedWithTheirNamesTimesAndSidecars) {
  fs::create_directories(src.path / "a");
  fs::create_directories(src.path / "b");
  export_test::write_text(src.path / "a" / "IMG_1.JPG", "first photo");
  export_test::write_text(src.path / "b" / "IMG_1.JPG", "second photo, longer");
  export_test::write_text(src.path / "b" / "IMG_1.xmp", "<sidecar/>");
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.project_name = "P";
  plan.options.file_list = true;
  plan.options.csv_manifest = true;
  // Both photos have the same name and go to one folder, so the second must be renamed, and its
  // sidecar with it to stay its pair.
  plan.items = {item(src.path / "a" / "IMG_1.JPG", 1), item(src.path / "b" / "IMG_1.JPG", 2)};
  plan.items[0].score = 0.25;
  plan.items[0].exposure_time = 1.0 / 250;
  plan.items[0].focal_length = 51.5;
  plan.items[0].aperture = 2.0;
  plan.items[1].file_name = "IMG_1.JPG";
  plan.items.push_back(item(src.path / "a" / "IMG_1.JPG", 3));
  // The file is still on disk; the status alone makes the run leave this photo out. The comma and
  // the quotes in its name are there for the manifest.
  plan.items[2].status = "missing";
  plan.items[2].file_name = "gone, \"really\".JPG";
  auto summary = plan.run(cancel, progress);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->copied, 2u);
  // "first photo" is 11 bytes and "second photo, longer" 20. The 10 bytes of the sidecar are not
  // counted.
  EXPECT_EQ(summary->bytes, 11u + 20u);
  ASSERT_EQ(summary->issues.size(), 1u);
  EXPECT_EQ(summary->issues[0].message, "Original not reachable (disconnected drive or moved file)");
  // The window tells a photo left out from one that failed by this word.
  EXPECT_EQ(summary->issues[0].kind, ex::IssueKind::Skipped);
  EXPECT_EQ(summary->to_json()["issues"][0]["kind"], "skipped");
  EXPECT_EQ(names_in(dst.path), (std::vector<std::string>{"IMG_1 (1).JPG", "IMG_1 (1).xmp", "IMG_1.JPG",
                                                          "Movra manifest.csv", "filenames.txt"}));
  EXPECT_EQ(export_test::read_text(dst.path / "IMG_1 (1).JPG"), "second photo, longer");
  EXPECT_EQ(export_test::read_text(dst.path / "IMG_1 (1).xmp"), "<sidecar/>");
  EXPECT_EQ(mtime_ms(dst.path / "IMG_1.JPG"), kMtime);
  // The list holds the names the copies were given, in the order of the plan, without sidecars and
  // without the missing photo.
  EXPECT_EQ(export_test::read_text(dst.path / "filenames.txt"), "IMG_1.JPG\nIMG_1 (1).JPG\n");
  const std::string manifest = export_test::read_text(dst.path / "Movra manifest.csv");
  // The header's 160 characters include its line break, which is why the first row can be cut out
  // from position 160.
  EXPECT_EQ(ex::kManifestHeader.size(), 160u);
  ASSERT_TRUE(manifest.starts_with(ex::kManifestHeader));
  const std::string first = manifest.substr(160, manifest.find('\n', 160) - 160);
  // Numbers are rounded for the table: a score of 0.25 becomes 0.2 and 51.5 mm becomes 52, as
  // halves go to the even digit, and 1/250 s is written 0.004000. Unset values leave empty fields,
  // and the last field is the name of the copy.
  EXPECT_EQ(first, "IMG_1.JPG," + (src.path / "a" / "IMG_1.JPG").string() +
                       ",unset,0,false,,0.2,,,,,,2.0,0.004000,52,,,IMG_1.JPG");
  // A field with a comma or a quote is put in quotes and its own quotes are doubled. The row also
  // shows that a photo left out is still listed in the manifest.
  EXPECT_NE(manifest.find("\"gone, \"\"really\"\".JPG\""), std::string::npos);
  // This names the extra files of the run, the list and the manifest, and not the photos.
  EXPECT_EQ(summary->files_written, (std::vector<std::string>{(dst.path / "filenames.txt").string(),
                                                              (dst.path / "Movra manifest.csv").string()}));
  ASSERT_FALSE(reports.empty());
  // A skipped photo counts as done, so the progress reaches the full number of items.
  EXPECT_EQ(reports.back().done, 3u);
  EXPECT_EQ(reports.back().issues, 1u);
}

TEST_F(ExportRun, ACancelledRunWritesNoListAndNoTemporaryFile) {
  export_test::write_text(src.path / "x.jpg", std::string(3 << 20, 'x'));
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.options.file_list = true;
  plan.options.csv_manifest = true;
  plan.items = {item(src.path / "x.jpg", 1)};
  // The flag is set before the run starts. Cancelling is not an error: the run returns a summary
  // that says so, and the folder is left empty although a list and a manifest were asked for.
  cancel = true;
  auto summary = plan.run(cancel, progress);
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->cancelled);
  EXPECT_TRUE(fs::is_empty(dst.path));
}

TEST_F(ExportRun, ClipsToTrimGoThroughATemporaryName) {
  export_test::write_text(src.path / "clip.MTS", "whole clip");
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.items = {item(src.path / "clip.MTS", 1)};
  plan.items[0].is_video = true;
  // Marks one second of the clip, from 1000 to 2000 ms.
  plan.items[0].video_range = std::pair{1000, 2000};
  // Without the video library a marked clip is never copied whole.
  auto refused = plan.run(cancel, progress);
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->issues.size(), 1u);
  EXPECT_EQ(refused->copied, 0u);
  EXPECT_TRUE(fs::is_empty(dst.path));

  ex::RunTools tools;
  // Stands in for the video library's answer. Saying yes for .MTS is what makes the copy come out
  // as clip.mov.
  tools.is_remuxed = [](const fs::path& p) { return p.extension() == ".MTS"; };
  std::vector<fs::path> written_to;
  // A trim that writes a short text instead of video. The first call writes its file and then
  // reports a cancel, the second succeeds, so the same plan can be run through both ends.
  tools.trim = [&](const fs::path&, const fs::path& to, std::int64_t start, std::int64_t end, const std::atomic<bool>&,
                   const std::function<void(float)>& fraction) -> bfx_core::Status {
    written_to.push_back(to);
    // Written before the cancel is returned, so the first run has a partial file to clear away.
    export_test::write_text(to, "part " + std::to_string(end - start));
    fraction(1.0f);
    if (written_to.size() == 1) return bfx_core::fail(bfx_core::CoreError::cancelled());
    return {};
  };
  auto cancelled = plan.run(cancel, progress, tools);
  ASSERT_TRUE(cancelled.has_value());
  // The cancel flag was not set in this test: the error returned by the trim is enough to end the
  // run as cancelled.
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_TRUE(fs::is_empty(dst.path));  // the cancelled trim left nothing that looks exported
  EXPECT_TRUE(written_to[0].filename().string().ends_with(".bfx-part"));
  auto trimmed = plan.run(cancel, progress, tools);
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->copied, 1u);
  EXPECT_EQ(names_in(dst.path), (std::vector<std::string>{"clip.mov"}));
  // The text gives the length passed to the trim, 2000 - 1000. The file has moved from its
  // temporary name to the final one and carries the time of the original.
  EXPECT_EQ(export_test::read_text(dst.path / "clip.mov"), "part 1000");
  EXPECT_EQ(mtime_ms(dst.path / "clip.mov"), kMtime);
}

TEST_F(ExportRun, RenderedCopiesComeFromTheWorkers) {
  for (int i = 0; i < 5; ++i) {
    export_test::write_file(src.path / ("p" + std::to_string(i) + ".jpg"),
                            export_test::camera_jpeg(export_test::halves(300, 200), {}));
  }
  // Has the extension of a JPEG but cannot be decoded, so its failure comes from the render and
  // not from a missing file.
  export_test::write_text(src.path / "broken.jpg", "not a picture at all");
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.project_name = "Wedding";
  plan.options.format = ex::ExportFormat::Jpeg;
  plan.options.write_xmp = true;
  plan.options.jpeg.naming = {bfx_core::exports::naming::NamingMode::Template, "{project}_{seq}"};
  plan.options.jpeg.long_edge = 256;
  // The renderer is built from the options as they stand here, so they have to be set before this
  // call.
  auto r = bfx_core::exports::jpeg::Renderer::create(plan.options.jpeg,
                                                     std::make_shared<const bfx_core::develop::lut::Library>());
  ASSERT_TRUE(r.has_value());
  plan.renderer = std::move(*r);
  for (int i = 0; i < 5; ++i) plan.items.push_back(item(src.path / ("p" + std::to_string(i) + ".jpg"), i + 1));
  // With the next insertion the order becomes: missing, p0, p1, broken, p2, p3, p4. The broken
  // photo thus uses number 003, and p2 follows with 004.
  plan.items.insert(plan.items.begin() + 2, item(src.path / "broken.jpg", 9));
  ex::Item missing = plan.items[0];
  missing.status = "missing";
  plan.items.insert(plan.items.begin(), missing);
  ex::RunTools tools;
  // Several workers may finish out of order. The names checked below must not depend on that: they
  // follow the order of the plan.
  tools.workers = 3;
  auto summary = plan.run(cancel, progress, tools);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->rendered, 5u);
  // One issue for the missing photo and one for the broken one; neither gets a sidecar.
  EXPECT_EQ(summary->issues.size(), 2u);
  EXPECT_EQ(summary->sidecars, 5u);
  // The missing photo takes no number; the broken one does (it was tried).
  EXPECT_EQ(names_in(dst.path),
            (std::vector<std::string>{"Wedding_001.jpg", "Wedding_001.xmp", "Wedding_002.jpg", "Wedding_002.xmp",
                                      "Wedding_004.jpg", "Wedding_004.xmp", "Wedding_005.jpg", "Wedding_005.xmp",
                                      "Wedding_006.jpg", "Wedding_006.xmp"}));
  EXPECT_EQ(mtime_ms(dst.path / "Wedding_001.jpg"), kMtime);
  // Seven items in the plan, the two with issues included.
  EXPECT_EQ(reports.back().done, 7u);
}

TEST_F(ExportRun, SidecarsNextToOriginalsAreBackedUpOnce) {
  export_test::write_text(src.path / "s.CR2", "raw");
  export_test::write_text(src.path / "s.JPG", "jpg");
  // Stands for a sidecar another program left there. The exact text matters, since the backup is
  // compared with it.
  export_test::write_text(src.path / "s.xmp", "<x><rdf:Description rdf:about=\"\"/></x>");
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.options.copy_originals = false;
  plan.options.write_xmp = true;
  plan.options.xmp_location = ex::XmpLocation::NextToOriginals;
  // The raw and the JPEG share the stem "s", so both would write s.xmp. The first in the plan
  // writes it and the second becomes an issue, which keeps it from overwriting the rating.
  plan.items = {item(src.path / "s.CR2", 1), item(src.path / "s.JPG", 2)};
  plan.items[0].rating = 3;
  auto first = plan.run(cancel, progress);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sidecars, 1u);
  ASSERT_EQ(first->issues.size(), 1u);
  EXPECT_EQ(first->issues[0].message,
            (src.path / "s.xmp").string() + " is shared with another file in this export; written once");
  // The backup keeps the text from before the first export, and the rating goes into s.xmp.
  EXPECT_EQ(export_test::read_text(src.path / "s.xmp.bfx-backup"), "<x><rdf:Description rdf:about=\"\"/></x>");
  EXPECT_NE(export_test::read_text(src.path / "s.xmp").find("xmp:Rating=\"3\""), std::string::npos);
  // The second run finds s.xmp already written by the first. If it made a new backup, the file
  // with rating 3 would replace the user's own text, so the old backup has to stay as it is.
  plan.items[0].rating = 5;
  ASSERT_TRUE(plan.run(cancel, progress).has_value());
  EXPECT_NE(export_test::read_text(src.path / "s.xmp").find("xmp:Rating=\"5\""), std::string::npos);
  EXPECT_EQ(export_test::read_text(src.path / "s.xmp.bfx-backup"), "<x><rdf:Description rdf:about=\"\"/></x>");
  // With originals not copied and the sidecars going next to them, nothing belongs in the export
  // folder.
  EXPECT_TRUE(fs::is_empty(dst.path));
}

// The export folder removed mid-run, or its drive swapped for another, fails
// every later photo, never makes the folder again and ends the run failed.
TEST_F(ExportRun, AnExportFolderThatGoesAwayFailsTheRestOfTheRun) {
  // Two ways to lose the folder: its path no longer exists, or the path is still there but belongs
  // to another device.
  enum class Loss { Removed, OtherDevice };
  struct Case {
    const char* what;
    bool rendered;
    Loss loss;
  } cases[] = {
      {"copies, folder removed", false, Loss::Removed},
      {"copies, drive disconnected", false, Loss::OtherDevice},
      {"rendered, drive disconnected", true, Loss::OtherDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path dir = root.path / "Export", moved = root.path / "Moved";
    fs::create_directories(dir);
    ex::ExportPlan plan;
    plan.dir = dir;
    plan.project_name = "P";
    plan.options.file_list = true;
    ex::RunTools tools;
    // One worker, so that the photos are finished one after another and the loss falls between the
    // first and the second.
    tools.workers = 1;
    if (c.rendered) {
      plan.options.format = ex::ExportFormat::Jpeg;
      plan.options.jpeg.long_edge = 64;
      auto r = ex::jpeg::Renderer::create(plan.options.jpeg, std::make_shared<const bfx_core::develop::lut::Library>());
      ASSERT_TRUE(r.has_value());
      plan.renderer = std::move(*r);
    }
    for (int i = 0; i < 3; ++i) {
      const fs::path photo = src.path / ("p" + std::to_string(i) + ".jpg");
      export_test::write_file(photo, export_test::camera_jpeg(export_test::halves(96, 64), {}));
      plan.items.push_back(item(photo, i + 1));
    }
    // The start and the first photo see the drive the run started on.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // Plays a drive swap: the first two questions are answered with device 7, later ones with 8.
    // The counter is shared through a pointer because the function may be copied, and it is atomic
    // because a render worker may be the one asking.
    if (c.loss == Loss::OtherDevice) {
      tools.device_of = [asked](const fs::path&) -> std::optional<std::uint64_t> { return ++*asked <= 2 ? 7 : 8; };
    }
    // The fixture's reports last over the loop, so those of the previous case have to go first.
    reports.clear();
    // Moves the folder away once the first photo is reported done. A move rather than a removal
    // keeps that photo, so it can be counted under the new path afterwards.
    ex::ProgressFn after_first = [&](const ex::ExportProgress& p) {
      reports.push_back(p);
      if (c.loss == Loss::Removed && p.done == 1) fs::rename(dir, moved);
    };
    auto summary = plan.run(cancel, after_first, tools);
    // Losing the folder ends in an error and not in a summary with issues, since nothing after
    // that point could be written.
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().user_message(),
              dir.string() + ": the export folder is gone or its drive was disconnected; 2 of 3 were not exported");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().done, 3u);
    // The last report still covers the three photos: one exported and two failed.
    EXPECT_EQ(reports.back().issues, 2u);
    const fs::path kept = c.loss == Loss::Removed ? moved : dir;
    EXPECT_EQ(names_in(kept).size(), 1u);                     // the first photo, and neither the list nor the others
    EXPECT_EQ(fs::exists(dir), c.loss == Loss::OtherDevice);  // a removed folder is not made again
  }
}

// Temporaries of dead writers go when an export writes into their folder;
// a running export keeps a record of its folders, and the next start sweeps
// the folders of a record whose export never ended.
TEST_F(ExportRun, TemporariesOfDeadWritersAreSwept) {
  // The process id of a process that has already ended, so a temporary with this number has no
  // writer any more.
  const int dead = bfx_test::ended_pid();
  // A temporary's name is a dot, the file's name, the writer's process id, a number and .bfx-part.
  // This one carries the id of the test itself, which is running, so a sweep must leave it.
  const std::string live = ".b.jpg." + std::to_string(::getpid()) + "-999999.bfx-part";
  const std::string left = ".a.jpg." + std::to_string(dead) + "-3.bfx-part";
  fs::create_directories(dst.path / "01 Day");
  for (const fs::path& folder : {dst.path, dst.path / "01 Day"}) export_test::write_text(folder / left, "part");
  export_test::write_text(dst.path / live, "still being written");
  export_test::write_text(src.path / "a.jpg", "photo");
  TempDir records;
  ex::ExportPlan plan;
  plan.dir = dst.path;
  plan.items = {item(src.path / "a.jpg", 1)};
  // Sends the copy to a subfolder. The run then has two folders to sweep and to record, the export
  // folder and this one.
  plan.items[0].moment_folder = "01 Day";
  ex::RunTools tools;
  tools.records = records.path;
  std::vector<std::string> recorded;
  // Looks at the records during the run, because the run removes its record at the end and nothing
  // could be read afterwards.
  ex::ProgressFn look = [&](const ex::ExportProgress&) {
    for (const auto& e : fs::directory_iterator(records.path)) recorded.push_back(export_test::read_text(e.path()));
  };
  auto summary = plan.run(cancel, look, tools);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->copied, 1u);
  EXPECT_FALSE(fs::exists(dst.path / left));
  EXPECT_FALSE(fs::exists(dst.path / "01 Day" / left));
  EXPECT_TRUE(fs::exists(dst.path / live));
  ASSERT_FALSE(recorded.empty());
  // The record is the list of folders, each closed by a NUL byte. That byte cannot occur in a
  // path, so names with spaces or line breaks stay whole.
  EXPECT_EQ(recorded.back(), dst.path.string() + '\0' + (dst.path / "01 Day").string() + '\0');
  EXPECT_TRUE(fs::is_empty(records.path));  // the record goes with the run
  // The export's own temporaries follow the one scheme a sweep knows.
  EXPECT_EQ(bfx_core::util::temporary_owner(bfx_core::util::temp_path(dst.path / "x.jpg").filename().string()),
            ::getpid());

  // A record left by a killed export: its folders are swept at the next
  // start, a record cut short by the kill included; a live export's stays.
  export_test::write_text(dst.path / left, "part");
  export_test::write_text(src.path / left, "part");
  // The third entry has no closing NUL, as when a write was stopped half-way. It must not keep the
  // two whole entries before it from being swept.
  export_test::write_text(records.path / ("export-" + std::to_string(dead) + "-0"),
                          dst.path.string() + '\0' + src.path.string() + '\0' + "/cut sh");
  // Process 1 runs as long as the system does, so this record counts as that of a live export and
  // has to stay.
  export_test::write_text(records.path / "export-1-0", dst.path.string() + '\0');
  EXPECT_EQ(ex::sweep_interrupted(records.path), 2u);
  EXPECT_FALSE(fs::exists(dst.path / left));
  EXPECT_FALSE(fs::exists(src.path / left));
  EXPECT_EQ(names_in(records.path), std::vector<std::string>{"export-1-0"});
}

// A sidecar that cannot be read is that photo's issue: a folder named like
// it, a FIFO (read without waiting) and a device (never read without end);
// the run goes on with the next photo.
TEST_F(ExportRun, ASidecarThatCannotBeReadIsThatPhotosIssue) {
  struct Case {
    // Each case puts something in the place of d.xmp and names the reason expected after its path.
    // The functions return void, which the ASSERT inside one of them requires.
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string message;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shoot;
    export_test::write_text(shoot.path / "d.jpg", "d");
    export_test::write_text(shoot.path / "e.jpg", "e");
    // Made before the run, so the sidecar step of the first photo meets it while e.jpg has nothing
    // in its way.
    c.make(shoot.path / "d.xmp");
    ex::ExportPlan plan;
    plan.dir = dst.path;
    plan.options.copy_originals = false;
    plan.options.write_xmp = true;
    plan.options.xmp_location = ex::XmpLocation::NextToOriginals;
    plan.items = {item(shoot.path / "d.jpg", 1), item(shoot.path / "e.jpg", 2)};
    auto summary = plan.run(cancel, progress);
    ASSERT_TRUE(summary.has_value());
    // The one sidecar is that of e.jpg, which shows that the failure of d.jpg did not stop the
    // run.
    EXPECT_EQ(summary->sidecars, 1u);
    ASSERT_EQ(summary->issues.size(), 1u);
    EXPECT_EQ(summary->issues[0].message, (shoot.path / "d.xmp").string() + ": " + c.message);
    // Failed and not Skipped: the photo itself was reachable and the work on it went wrong.
    EXPECT_EQ(summary->issues[0].kind, ex::IssueKind::Failed);
    // What stood at d.xmp is still there, and neither a backup nor a temporary file was left next
    // to it.
    EXPECT_EQ(names_in(shoot.path), (std::vector<std::string>{"d.jpg", "d.xmp", "e.jpg", "e.xmp"}));
  }
}

// A copy that stops part-way (the disk full) is the photo's issue, naming the file it was to become.
TEST_F(ExportRun, ACopyThatCannotFinishNamesThePlannedFile) {
  export_test::write_text(src.path / "NOISE_0.png", std::string(1000, 'n'));
  const fs::path planned = dst.path / "NOISE_0.png";
  // The checks are joined into one returned bool instead of separate expectations, because the
  // helper takes a single yes or no from the block it runs.
  EXPECT_TRUE(bfx_test::holds_with_a_full_disk([&] {
    ex::ExportPlan plan;
    plan.dir = dst.path;
    plan.items = {item(src.path / "NOISE_0.png", 1)};
    auto summary = plan.run(cancel, {});
    // The message has to start with the planned path. The copy is written under a temporary name
    // first, and that name would mean nothing to the user, so .bfx-part must not appear.
    return summary && summary->copied == 0 && summary->issues.size() == 1 &&
           summary->issues[0].message.starts_with(planned.string() + ": ") &&
           summary->issues[0].message.find(".bfx-part") == std::string::npos;
  }));
  // The part that was written before the disk ran full has been removed.
  EXPECT_TRUE(names_in(dst.path).empty());
}

// oneTBB starts its workers from whichever thread first asks and they take
// that thread's name: only the render pool's own threads carry the export's
// name, at any moment and after the run. Checked in a fresh process, where
// the export is the first to ask.
TEST_F(ExportRun, OnlyThePoolsOwnThreadsCarryItsName) {
  // In this style the test program is started afresh for the child instead of being forked as it
  // stands, so threads and TBB workers of earlier tests are not part of it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process and ends it with a code: 0 when the names are right, 90 when no
  // renderer could be made, 91 when the run failed or rendered fewer than 8, and 92 when a thread
  // had the name that should not.
  auto run_and_count = [&] {
    for (int i = 0; i < 8; ++i) {
      export_test::write_file(src.path / ("p" + std::to_string(i) + ".jpg"),
                              export_test::camera_jpeg(export_test::halves(1200, 800), {}));
    }
    ex::ExportPlan plan;
    plan.dir = dst.path;
    plan.options.format = ex::ExportFormat::Jpeg;
    plan.options.jpeg.long_edge = 1000;
    auto r = ex::jpeg::Renderer::create(plan.options.jpeg, std::make_shared<const bfx_core::develop::lut::Library>());
    // The child leaves by _Exit, which skips the fixture's clean-up.
    auto leave = [&](int code) {
      std::error_code ec;
      fs::remove_all(src.path, ec);
      fs::remove_all(dst.path, ec);
      std::_Exit(code);
    };
    if (!r) leave(90);
    plan.renderer = std::move(*r);
    // The copies need a real develop, so that there is parallel work during which TBB can start
    // its workers from a pool thread.
    bfx_core::develop::Develop brighter;
    brighter.exposure = 0.5f;
    for (int i = 0; i < 8; ++i) {
      plan.items.push_back(item(src.path / ("p" + std::to_string(i) + ".jpg"), i + 1));
      plan.items.back().develop = brighter;
    }
    ex::RunTools tools;
    tools.workers = 4;
    // Counts the threads of this process whose name starts with the pool's. Linux keeps at most 15
    // characters of a thread name, so a prefix of 14 is compared and not the full name.
    auto named_now = [] {
      std::size_t named = 0;
      for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread that ends between the listing and the read leaves a comm
        // file that fails with ESRCH; the standard stream would throw on it.
        char name[32] = {};
        const int fd = ::open((task.path() / "comm").c_str(), O_RDONLY | O_CLOEXEC);
        // The thread ended after it was listed; it no longer counts.
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        named += got > 0 && std::string_view(name, static_cast<std::size_t>(got)).starts_with("bfx-export-jpe");
      }
      return named;
    };
    std::size_t most = 0;
    // Takes the highest count over the progress reports, since one look could miss the moment when
    // a TBB worker starts under the wrong name.
    ex::ProgressFn count = [&](const ex::ExportProgress&) { most = std::max(most, named_now()); };
    auto summary = plan.run(cancel, count, tools);
    if (!summary || summary->rendered != 8) leave(91);
    // The pool's workers outlive the run: none of them has the name.
    leave(most <= 4 && named_now() == 0 ? 0 : 92);
  };
  EXPECT_EXIT(run_and_count(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(ExportPlanning, FolderNamesAreCheckedAndMadeNew) {
  // The result column holds either the cleaned name or the message of the refusal, so one
  // comparison serves both. Spaces at the ends are trimmed, and characters that cannot be seen are
  // shown escaped in the message.
  struct Case {
    std::string name;
    std::string result;
  } cases[] = {
      {"  Wedding  ", "Wedding"},
      {"", "The export folder name is empty."},
      {".hidden", "The export folder name cannot start or end with a dot."},
      {"a/b", "The export folder name cannot contain '/'."},
      {"a|b", "The export folder name cannot contain '|'."},
      {"a\tb", "The export folder name cannot contain '\\t'."},
      {"a\x01z", "The export folder name cannot contain '\\u{1}'."},
      {"q\"", "The export folder name cannot contain '\\\"'."},
      {"x\u202egpj.exe", "The export folder name cannot contain '\\u{202e}'."},
  };
  for (const Case& c : cases) {
    auto r = ex::export_folder_name(c.name);
    EXPECT_EQ(r ? *r : r.error().user_message(), c.result) << c.name;
  }
  // The limit is checked from both sides: 120 characters pass and 121 do not.
  EXPECT_TRUE(ex::export_folder_name(std::string(120, 'a')).has_value());
  EXPECT_EQ(ex::export_folder_name(std::string(121, 'a')).error().user_message(),
            "The export folder name is longer than 120 characters.");

  TempDir dir;
  // The second call with the same name must not reuse the folder of the first; it makes "Wedding
  // (1)" beside it.
  auto first = ex::create_export_folder(dir.path, "Wedding");
  auto second = ex::create_export_folder(dir.path, "Wedding");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, dir.path / "Wedding");
  EXPECT_EQ(*second, dir.path / "Wedding (1)");
  // Each new folder gets a marker file with a fixed text. Its length is pinned as well, so a
  // change to the text is noticed here.
  EXPECT_EQ(export_test::read_text(*second / ".brimcott-export"), std::string(ex::kMarkerText));
  EXPECT_EQ(ex::kMarkerText.size(), 98u);
}

TEST(ExportPlanning, NoSpaceIsADiskFullError) {
  // The figures are bytes shown as whole megabytes, rounded down: the 5 extra bytes vanish in
  // 10240 MB, and 32 MB more than 10 GB makes 10272 MB.
  const auto e = ex::not_enough_space("/x", (10ull << 30) + 5, (10ull << 30) + (32ull << 20));
  EXPECT_EQ(bfx_core::error::code_of(e), bfx_core::error::ErrorCode::DiskFull);
  EXPECT_NE(e.user_message().find("not enough free space: 10240 MB needed, 10272 MB available"), std::string::npos);
  // The space an export keeps free is named, so the figures add up.
  const auto kept = ex::not_enough_space("/x", 10ull << 20, 50ull << 20, ex::kKeptFree);
  EXPECT_EQ(bfx_core::error::code_of(kept), bfx_core::error::ErrorCode::DiskFull);
  EXPECT_EQ(kept.user_message(), "/x: not enough free space: 74 MB needed, including 64 MB kept free, 50 MB available");
  // Changes the language of this thread for as long as the object lives, so it stands after the
  // English checks.
  bfx_core::i18n::ThreadLanguage indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(ex::not_enough_space("/x", 10ull << 20, 50ull << 20, ex::kKeptFree).user_message(),
            "/x: ruang kosong tidak cukup: perlu 74 MB, termasuk 64 MB yang dibiarkan kosong, tersedia 50 MB");
}

TEST(ExportPlanning, TargetsAndSidecarsOfAnItem) {
  ex::Item it;
  it.folder_path = "/Volumes/Card/Wedding";
  it.rel_path = "sub/day1/IMG_1.JPG";
  // With the folders not kept, the subfolders in rel_path play no part and the file goes straight
  // into /out.
  EXPECT_EQ(ex::target_dir_for("/out", false, it), fs::path("/out"));
  // With the folders kept, the path is the last name of the source folder, then the directories of
  // rel_path. A moment folder goes in front of both.
  EXPECT_EQ(ex::target_dir_for("/out", true, it), fs::path("/out/Wedding/sub/day1"));
  it.moment_folder = "03 Ceremony";
  EXPECT_EQ(ex::target_dir_for("/out", true, it), fs::path("/out/03 Ceremony/Wedding/sub/day1"));

  TempDir dir;
  export_test::write_text(dir.path / "a.b.CR2", "raw");
  export_test::write_text(dir.path / "a.XMP", "x");
  // The sidecar is found with its extension in capitals too. Once a.xmp exists beside a.XMP, the
  // lowercase one is taken.
  EXPECT_EQ(ex::existing_sidecar(dir.path / "a.b.CR2"), dir.path / "a.XMP");
  export_test::write_text(dir.path / "a.xmp", "x");
  EXPECT_EQ(ex::existing_sidecar(dir.path / "a.b.CR2"), dir.path / "a.xmp");
  EXPECT_FALSE(ex::existing_sidecar(dir.path / "none.CR2").has_value());

  ex::JpegOptions o;
  ex::Item still;
  still.size = bfx_core::imaging::Size{6000, 4000};
  // The default long edge turns 6000 x 4000 into 2048 x 1365. The estimate takes 0.7 bytes for
  // each of those pixels plus a fixed 65536 bytes for the file, about 2 MB in total.
  EXPECT_EQ(ex::rendering_estimate({still}, o.sanitized()), static_cast<std::uint64_t>(2048.0 * 1365.0 * 0.7) + 65536u);
}

}  // namespace
