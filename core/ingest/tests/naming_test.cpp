/*
 * Checks how names for copied photos are made: templates are parsed and rendered, typed folder
 * names are judged, metadata is turned into text fit for a file name, and a free stem is picked in
 * the target folder. Text that a user types as a template or folder name is refused with a
 * message, while values filled into a name are repaired. The later tests cover what already exists
 * on disk, and the folder levels a shot goes into. Tests that touch the disk work in a temporary
 * folder.
 */
#include "core/ingest/naming.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/ingest/options.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/controls.hpp"
#include "core/util/unicode.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
namespace fs = std::filesystem;

namespace {

// Job and sequence number are the parts that vary; the expected names below rely on the other
// values.
NameFields fields(std::string job, std::uint32_t seq) {
  return NameFields{"2024-05-17", "093000", std::move(job), "IMG_0001", "X-T5", seq};
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace

// An empty job takes one neighbouring separator with it, so "{date}_{job}_{seq}" gives
// "2024-05-17_0001" without a double underscore. If nothing at all is left, as with "{job}" alone,
// the original name is used. The number is padded to 4 digits but never cut, so 12345 stays whole.
// The job "  a/b. " is trimmed at both ends and its slash becomes a dash.
TEST(IngestNamingTest, RendersTemplatesDroppingOneSeparatorPerEmptyValue) {
  struct Case {
    const char* templ;
    const char* job;
    std::uint32_t seq;
    const char* expected;
  } cases[] = {
      {"{date}_{job}_{seq}", "", 1, "2024-05-17_0001"},
      {"{date}_{job}_{seq}", "Wedding", 1, "2024-05-17_Wedding_0001"},
      {"{job}_{seq}", "", 1, "0001"},
      {"{job}", "", 1, "IMG_0001"},
      {"{seq}", "", 12345, "12345"},
      {"{seq}", "", 0, "0000"},
      {"{original}-{camera}", "", 3, "IMG_0001-X-T5"},
      {"{time}_{job}", "  a/b. ", 1, "093000_a-b"},
  };
  for (const Case& c : cases) {
    auto name = render_name(c.templ, fields(c.job, c.seq));
    ASSERT_TRUE(name) << c.templ;
    EXPECT_EQ(*name, c.expected) << c.templ;
  }
}

TEST(IngestNamingTest, RefusesBadTemplatesWithTheirMessages) {
  struct Case {
    std::string templ;
    std::string message;
  };
  // Tokens are case-sensitive, and one runs from its opening brace to the next closing one, so
  // "{se{q}" is reported whole. A template without any token is refused because all photos would
  // get the same name.
  const std::vector<Case> cases = {
      {"  ", "Enter a naming template."},
      {"{Seq}", "\u201c{Seq}\u201d is not a naming token. Use {date}, {time}, {job}, {seq}, {original} or {camera}."},
      {"{se{q}", "\u201c{se{q}\u201d is not a naming token. Use {date}, {time}, {job}, {seq}, {original} or {camera}."},
      {"a}{seq}", "A \u201c}\u201d has no matching \u201c{\u201d."},
      {"{seq}_{", "A \u201c{\u201d is not closed with \u201c}\u201d."},
      {"plain", "Add at least one token, such as {seq} or {original}, so that every photo gets its own name."},
      {".{seq}", "A file name cannot start with a dot."},
      {"a\t{seq}", "File names cannot contain \u201c\\t\u201d."},
      {"a:{seq}", "File names cannot contain \u201c:\u201d."},
  };
  for (const Case& c : cases) {
    auto parsed = parse_template(c.templ);
    ASSERT_FALSE(parsed) << c.templ;
    EXPECT_TRUE(parsed.error().is(ErrorKind::InvalidInput));
    EXPECT_EQ(parsed.error().text(), c.message) << c.templ;
  }
  // The dot rule concerns the first character as typed; with a space ahead of it, the template
  // parses.
  EXPECT_TRUE(parse_template(" .{seq}"));
  // Built in two steps: g++ 12 misreads `std::string(n, c) + "..."` here as an
  // out-of-bounds copy (-Warray-bounds).
  std::string long_template(121, 'a');
  long_template += "{seq}";
  ASSERT_FALSE(parse_template(long_template));
  EXPECT_EQ(parse_template(long_template).error().text(), "Use at most 120 characters.");
}

TEST(IngestNamingTest, FolderNamesAndSafeTexts) {
  EXPECT_EQ(folder_name_problem(""), "Enter a folder name.");
  EXPECT_EQ(folder_name_problem("Job."), "A folder name cannot start or end with a dot.");
  EXPECT_EQ(folder_name_problem("a/b"), "A folder name cannot contain \u201c/\u201d.");
  EXPECT_EQ(folder_name_problem(std::string("a\x01", 2)), "A folder name cannot contain \u201c\\u{1}\u201d.");
  EXPECT_EQ(folder_name_problem("Wedding"), std::nullopt);
  // Spaces and dots are stripped from both ends, and the slash inside becomes a dash. When nothing
  // remains, as in the next line, the result is empty and the caller has to choose a fallback.
  EXPECT_EQ(file_safe(" .X/T5.. "), "X-T5");
  EXPECT_EQ(file_safe(" . "), "");
}

// Direction controls make a name display as another ("IMG\u202egpj.exe"
// shows as "IMGexe.jpg"): every name made from a template, a job name, a
// camera's metadata or a card's own names is held to the rule of a renamed
// photo's name.
TEST(IngestNamingTest, DirectionControlsNeverReachAMadeName) {
  // These are the first and last characters of Unicode's two runs of direction controls, U+202A to
  // U+202E and U+2066 to U+2069.
  for (const char* control : {"\u202a", "\u202e", "\u2066", "\u2069"}) {
    const std::string c = control;
    // Messages show the control in this visible form, since printing it raw would reorder the
    // message itself.
    const std::string shown = bfx_core::util::shown_char(bfx_core::util::to_scalars(c).front());
    auto templ = parse_template("{original}" + c + "gpj.exe");
    ASSERT_FALSE(templ) << shown;
    EXPECT_EQ(templ.error().text(), "File names cannot contain \u201c" + shown + "\u201d.");
    EXPECT_EQ(folder_name_problem("Job" + c + "A"), "A folder name cannot contain \u201c" + shown + "\u201d.");
    EXPECT_EQ(file_safe("X" + c + "T5"), "X-T5");
    NameFields named = fields("Wed" + c + "ding", 1);
    named.original = "IMG" + c + "gpj.exe";
    named.camera = "EOS" + c + "R5";
    // Original, job and camera each carry a control, so all three values must be repaired, not
    // just the job.
    EXPECT_EQ(*render_name("{original}_{job}_{camera}", named), "IMG-gpj.exe_Wed-ding_EOS-R5");
    // A job made of nothing but a control counts as empty, so the original name steps in.
    EXPECT_EQ(*render_name("{job}", fields(c, 1)), "IMG_0001");
    IngestOptions o;
    o.camera_folders = true;
    EXPECT_EQ(o.camera_folder(Body{std::string("Canon"), "EOS" + c + "R5", std::nullopt}), "Canon EOS-R5");
  }
}

TEST(IngestNamingTest, PathNames) {
  EXPECT_EQ(display_name("/media/me/CARD"), "CARD");
  EXPECT_EQ(display_name("/media/me/CARD/"), "CARD");
  EXPECT_EQ(display_name("/"), "");
  Body body{std::nullopt, std::string("X-T5"), std::string("0123456789")};
  // The key joins make, model and serial with bars. A missing make keeps its place, so the key
  // starts with a bar.
  EXPECT_EQ(body.key(), "|X-T5|0123456789");
  // The tail is the last 4 characters, or the whole serial if it is shorter.
  EXPECT_EQ(body.serial_tail(), "6789");
  EXPECT_EQ((Body{{}, {}, std::string("AB")}.serial_tail()), "AB");
}

TEST(IngestNamingTest, AllocatesFreeStemsPastFilesLinksHandedAndClaimedNames) {
  bfx_test::TempDir dir;
  const fs::path day = dir.path() / "day";
  touch(day / "IMG_0001.JPG");
  ASSERT_EQ(::symlink("/nowhere", (day / "IMG_0002.CR3").c_str()), 0);
  // The next three calls share this set, and each adds the stem it returns.
  std::set<std::string> handed;
  // A file at one member's name, a dangling link at another's.
  EXPECT_EQ(allocate_stem("IMG_0001", {{day, ".CR3"}, {day, ".JPG"}}, handed), "IMG_0001 (1)");
  // The link's target does not exist, so a check that follows links would call the name free.
  EXPECT_EQ(allocate_stem("IMG_0002", {{day, ".CR3"}}, handed), "IMG_0002 (1)");
  // A name handed out earlier in the same ingest, in another letter case.
  EXPECT_EQ(allocate_stem("img_0001 (1)", {{day, ".cr3"}}, handed), "img_0001 (1) (1)");
  // A name another ingest is copying to.
  ClaimedPaths claims;
  // Separate sets stand for two ingests that know nothing of each other's names; only `claims` is
  // shared, so it alone makes the second one step aside.
  std::set<std::string> other;
  std::vector<std::string> first_claim;
  EXPECT_EQ(allocate_stem("IMG_0003", {{day, ".JPG"}}, other, &claims, &first_claim), "IMG_0003");
  std::set<std::string> mine;
  std::vector<std::string> second_claim;
  EXPECT_EQ(allocate_stem("IMG_0003", {{day, ".JPG"}}, mine, &claims, &second_claim), "IMG_0003 (1)");
  // No file was ever written under this name, so giving up the claim is enough to make it free
  // again.
  claims.release(first_claim);
  std::set<std::string> later;
  EXPECT_EQ(allocate_stem("IMG_0003", {{day, ".JPG"}}, later, &claims, nullptr), "IMG_0003");
}

TEST(IngestNamingTest, JobFoldersLeaveOutDaysHiddenFoldersFilesAndLinks) {
  bfx_test::TempDir dir;
  fs::create_directories(dir.path() / "2024-05-17");
  fs::create_directories(dir.path() / ".hidden");
  fs::create_directories(dir.path() / "Wedding");
  fs::create_directories(dir.path() / "Portraits");
  touch(dir.path() / "file.txt");
  ASSERT_EQ(::symlink((dir.path() / "Wedding").c_str(), (dir.path() / "Link").c_str()), 0);
  // The old modification time puts Portraits after Wedding, which shows that the newest folder
  // comes first; alphabetical order would be the reverse.
  const timespec old_time[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "Portraits").c_str(), old_time, 0), 0);
  EXPECT_EQ(job_folders(dir.path()), (std::vector<std::string>{"Wedding", "Portraits"}));
  EXPECT_TRUE(job_folders(dir.path() / "missing").empty());
}

TEST(IngestNamingTest, ShotFoldersAndCameraFolders) {
  IngestOptions o;
  o.camera_folders = true;
  // Custom names are looked up by level key and trimmed. The blank name for "video" counts as
  // none, so that level keeps its default, "Video".
  o.folder_names["day:2024-05-17"] = "  Ceremony ";
  o.folder_names["video"] = " ";
  const Body canon{std::string("Canon"), std::string("Canon EOS R5"), std::string("123")};
  // Levels run from job to day to camera, each with the key under which it can be renamed. The
  // model already starts with the make, so the folder is not "Canon Canon EOS R5".
  EXPECT_EQ(
      o.shot_folders(std::string("Wedding"), "2024-05-17", false, canon),
      (std::vector<FolderLevel>{
          {"Wedding", "job"}, {"Ceremony", "day:2024-05-17"}, {"Canon EOS R5", "camera:Canon|Canon EOS R5|123"}}));
  // Without a job that level is left out, and a video gets the "Video" level in place of a camera
  // folder even though camera folders are on.
  EXPECT_EQ(o.shot_folders(std::nullopt, "2024-05-18", true, canon),
            (std::vector<FolderLevel>{{"2024-05-18", "day:2024-05-18"}, {"Video", "video"}}));
  // The name belongs to the full body key, serial included, so two bodies of one model can have
  // different folders.
  o.camera_names[canon.key()] = " Second body ";
  EXPECT_EQ(o.camera_folder(canon), "Second body");
  EXPECT_EQ(o.camera_folder(Body{}), "Unknown camera");
}
