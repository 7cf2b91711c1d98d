/*
 * Checks how paths map to volumes, how mountinfo text becomes mount entries, how a project's
 * folders gather into drives, and which programs an eject runs. The drive tests write folder and
 * photo rows to a catalog database and read them back through project_drives, mostly with paths
 * that do not exist on disk. The eject tests put shell scripts in place of the system tools and
 * compare the arguments those scripts recorded. Results therefore depend little on the host, apart
 * from its user names, /proc and a writable /mnt.
 */
#include "core/volumes/volumes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/import/tests/import_fixture.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::volumes::external_mount;
using bfx_core::volumes::is_mounted;
using Mount = std::optional<std::pair<std::string, std::string>>;

TEST(ExternalMount, VolumeLayouts) {
  struct Case {
    const char* path;
    Mount expected;
  };
  // Matching is by whole path components and case-sensitive, so /volumes/x/y is no volume. Under
  // /media the second component is looked up as a user name: root pushes the volume one level down
  // to CARD, while usb0 is itself the volume as long as the host has no user called that. A path
  // that stops before the volume's own component, such as /run/media/anna, gives nothing.
  const Case cases[] = {
      {"/Volumes/ShootA/2024/Day1", std::pair<std::string, std::string>{"ShootA", "/Volumes/ShootA"}},
      // root is a user on every system: its folder under /media holds volumes.
      {"/media/root/CARD/DCIM", std::pair<std::string, std::string>{"CARD", "/media/root/CARD"}},
      {"/media/root", std::nullopt},
      {"/run/media/anna/CARD", std::pair<std::string, std::string>{"CARD", "/run/media/anna/CARD"}},
      {"/mnt/backup/x", std::pair<std::string, std::string>{"backup", "/mnt/backup"}},
      // Debian's own layout, whether or not the volume is mounted now.
      {"/media/usb0", std::pair<std::string, std::string>{"usb0", "/media/usb0"}},
      {"/media/usb0/DCIM/100CANON", std::pair<std::string, std::string>{"usb0", "/media/usb0"}},
      {"/run/user/x", std::nullopt},
      {"/Volumes", std::nullopt},
      {"/Users/anna/Pictures", std::nullopt},
      {"/volumes/x/y", std::nullopt},
      {"/run/media/anna", std::nullopt},
      // The folder of the mounts itself holds no volume.
      {"/media", std::nullopt},
      {"/media/", std::nullopt},
      {"/mnt", std::nullopt},
      {"/run/media", std::nullopt},
      {"/run", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(external_mount(c.path), c.expected) << c.path;
}

TEST(MountTable, PointsAndSourcesOfEachLine) {
  bfx_test::TempDir dir;
  using bfx_core::volumes::MountEntry;
  // The source is the second field after the lone dash, so optional fields like master:1 before it
  // do not shift it. The escape \040 is octal, 4 * 8 = 32, a space. The second case has no final
  // newline and must still yield its last line; "36 35 8:1 /" has four fields where five are
  // needed to name a point.
  struct Case {
    std::string text;
    std::vector<MountEntry> entries;
  } cases[] = {
      {"36 35 98:0 / /media rw,noatime master:1 - ext4 /dev/sdz1 rw\n", {{"/media", "/dev/sdz1"}}},
      {"37 35 98:0 / /media/anna/My\\040Card rw - exfat /dev/sdy1 rw\n"
       "38 35 0:5 / /run/user/0/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw",
       {{"/media/anna/My Card", "/dev/sdy1"}, {"/run/user/0/gvfs", "gvfsd-fuse"}}},
      // No separator, no source: the point still counts.
      {"36 35 8:1 / /mnt/A rw\n", {{"/mnt/A", ""}}},
      {"36 35 8:1 /\n\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // mount_table reads it; each case overwrites the one before.
    std::ofstream(dir / "mountinfo", std::ios::binary) << c.text;
    EXPECT_EQ(bfx_core::volumes::mount_table(dir / "mountinfo"), c.entries) << c.text;
  }
  // An unreadable table gives an empty list, not an error; a folder in the file's place counts as
  // unreadable too.
  EXPECT_TRUE(bfx_core::volumes::mount_table(dir / "missing").empty());
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(bfx_core::volumes::mount_table(dir / "folder").empty());
}

TEST(IsMounted, OnlyADirectoryOnAnotherDevice) {
  bfx_test::TempDir dir;
  EXPECT_FALSE(is_mounted(dir.path()));  // left over under its parent, same device
  EXPECT_FALSE(is_mounted(dir / "missing"));
  struct stat root {
  }, proc{};
  // Some hosts have no separate file system at /proc. The check compares the same two devices as
  // is_mounted does, since the parent of /proc is the root.
  if (::stat("/", &root) == 0 && ::stat("/proc", &proc) == 0 && root.st_dev != proc.st_dev) {
    EXPECT_TRUE(is_mounted("/proc"));
  }
}

// Database fixture: the catalog base supplies db, project_id and insert_photo.
class Drives : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  // Inserts the row directly, so the path need not exist, and returns its row id for use as a
  // photo's folder id.
  std::int64_t folder(const std::string& path) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok =
          tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project_id, path);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    return *id;
  }
};

// Photos are counted per folder and summed per drive: 3 in a plus 1 in b make 4. The folder under
// /home lies on no volume and adds no drive. CARD-unplugged has no photo rows, so its count stays
// 0.
TEST_F(Drives, FoldersAndPhotosAreCountedPerDrive) {
  const auto a1 = folder("/Volumes/ShootB-unplugged/a");
  const auto a2 = folder("/Volumes/ShootB-unplugged/b");
  const auto c = folder("/media/root/CARD-unplugged/DCIM");
  folder("/home/anna/Pictures");
  for (int i = 0; i < 3; ++i) insert_photo(a1, "/Volumes/ShootB-unplugged/a/" + std::to_string(i), "x");
  insert_photo(a2, "/Volumes/ShootB-unplugged/b/1", "x");
  (void)c;
  auto drives = bfx_core::volumes::project_drives(*db, project_id);
  ASSERT_TRUE(drives) << drives.error().to_string();
  ASSERT_EQ(drives->size(), 2u);
  // Drives are ordered by mount path in byte order, where the capital V of /Volumes comes before
  // the m of /media.
  EXPECT_EQ(
      bfx_core::json::dump((*drives)[0].to_json()),
      R"({"name":"ShootB-unplugged","mount":"/Volumes/ShootB-unplugged","connected":false,"folders":2,"photos":4})");
  EXPECT_EQ(
      bfx_core::json::dump((*drives)[1].to_json()),
      R"({"name":"CARD-unplugged","mount":"/media/root/CARD-unplugged","connected":false,"folders":1,"photos":0})");
}

TEST_F(Drives, AnUnpluggedDebianVolumeIsOneDriveNamedAfterItself) {
  const std::string volume = "bfx-usb-unplugged";
  // A real entry of this name could change the connected flag expected below.
  ASSERT_FALSE(fs::exists("/media/" + volume));
  folder("/media/" + volume + "/A");
  folder("/media/" + volume + "/B");
  auto drives = bfx_core::volumes::project_drives(*db, project_id);
  ASSERT_TRUE(drives) << drives.error().to_string();
  ASSERT_EQ(drives->size(), 1u);
  EXPECT_EQ(
      bfx_core::json::dump((*drives)[0].to_json()),
      R"({"name":"bfx-usb-unplugged","mount":"/media/bfx-usb-unplugged","connected":false,"folders":2,"photos":0})");
}

// The start-up volume is listed as a link to the root; its folders are no drive.
TEST_F(Drives, AVolumeThatIsASymbolicLinkIsLeftOut) {
  // The process id keeps test runs at the same time from colliding on one link name.
  const fs::path link = "/mnt/bfx-startup-" + std::to_string(::getpid());
  std::error_code ec;
  fs::create_directory_symlink("/", link, ec);
  // Creating an entry in /mnt usually needs root rights, so an ordinary user skips this test.
  if (ec) GTEST_SKIP() << "cannot make " << link << ": " << ec.message();
  // Removes the link on every way out, including the early return of a failed ASSERT. fs::remove
  // deletes the link itself, not the root it points to.
  struct RemoveLink {
    fs::path path;
    ~RemoveLink() { fs::remove(path); }
  } remove_link{link};
  folder((link / "home").string());
  // This mount does not exist, so lstat fails and the drive is kept; finding it alone shows that
  // only the link was dropped.
  folder("/mnt/bfx-backup-unplugged/x");
  auto drives = bfx_core::volumes::project_drives(*db, project_id);
  ASSERT_TRUE(drives) << drives.error().to_string();
  ASSERT_EQ(drives->size(), 1u);
  EXPECT_EQ((*drives)[0].mount, "/mnt/bfx-backup-unplugged");
}

// A fake disk utility: records its arguments, and fails with one line on
// standard error when asked to.
struct FakeTools {
  bfx_test::TempDir dir;
  bfx_core::volumes::EjectPrograms programs;
  // `fail_on` is matched against the first argument of each call, the subcommand. "none" matches
  // no subcommand used here, so every call succeeds.
  explicit FakeTools(const std::string& fail_on) {
    write_tool("udisksctl", fail_on);
    write_tool("gio", fail_on);
    programs.udisksctl = dir / "udisksctl";
    programs.gio = dir / "gio";
    programs.mountinfo = dir / "mountinfo";
    // The third line's source is not under /dev/, which sends an eject of that mount to gio
    // instead of udisksctl.
    std::ofstream(programs.mountinfo) << "36 35 98:0 / /media/anna/CARD rw,noatime master:1 - vfat /dev/sdz1 rw\n"
                                      << "37 35 98:0 / /media/anna/My\\040Card rw - exfat /dev/sdy1 rw\n"
                                      << "38 35 0:5 / /run/user/0/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n";
  }
  void write_tool(const std::string& name, const std::string& fail_on) {
    const fs::path p = dir / name;
    // The arguments are recorded before the failure is decided, so failed calls show up in `calls`
    // as well, one line a run.
    std::ofstream(p) << "#!/bin/sh\necho \"$@\" >> \"" << (dir / "calls").string() << "\"\n"
                     << "case \"$1\" in " << fail_on
                     << ") echo 'Error unmounting /dev/sdz1: target is busy' >&2; exit 1;; esac\n";
    // Without the execute bit eject_mounted would take udisksctl as absent and fall back to gio.
    fs::permissions(p, fs::perms::owner_all);
  }
  // Empty when no tool has run, because the file is only created by the first call.
  std::string calls() {
    std::ifstream in(dir / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST(Eject, UnmountsAndPowersOffTheMountsDevice) {
  FakeTools tools("none");
  ASSERT_TRUE(bfx_core::volumes::eject_mounted("/media/anna/CARD", tools.programs));
  EXPECT_EQ(tools.calls(),
            "unmount --no-user-interaction -b /dev/sdz1\npower-off --no-user-interaction -b /dev/sdz1\n");
  EXPECT_EQ(bfx_core::volumes::mount_source(tools.programs.mountinfo, "/media/anna/My Card"), "/dev/sdy1");
}

TEST(Eject, AReaderThatCannotBePoweredOffIsStillEjected) {
  FakeTools tools("power-off");
  bfx_core::log::Capture capture;
  ASSERT_TRUE(bfx_core::volumes::eject_mounted("/media/anna/CARD", tools.programs));
  EXPECT_EQ(tools.calls(),
            "unmount --no-user-interaction -b /dev/sdz1\npower-off --no-user-interaction -b /dev/sdz1\n");
  const auto noted = capture.find("volume unmounted but not powered off");
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].level, bfx_core::log::Level::Info);
  EXPECT_EQ(*noted[0].field("mount"), "/media/anna/CARD");
  // The reason is the tool's standard error with the line end trimmed off.
  EXPECT_EQ(*noted[0].field("reason"), "Error unmounting /dev/sdz1: target is busy");
  EXPECT_TRUE(capture.find("eject failed").empty());
}

TEST(Eject, AFailureCarriesTheToolsLineInBothLanguages) {
  FakeTools tools("unmount");
  bfx_core::log::Capture capture;
  auto done = bfx_core::volumes::eject_mounted("/media/anna/CARD", tools.programs);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), bfx_core::ErrorKind::Other);
  EXPECT_EQ(
      done.error().text(),
      "The card could not be ejected (Error unmounting /dev/sdz1: target is busy). Close any app that uses it, then "
      "try again, or eject it in the file manager.");
  // A failed unmount ends the eject at once: power-off must not run on a card still in use.
  EXPECT_EQ(tools.calls(), "unmount --no-user-interaction -b /dev/sdz1\n");
  const auto warned = capture.find("eject failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("reason"), "Error unmounting /dev/sdz1: target is busy");
  // The message is built in the language current at the time of the failure, so the eject is run
  // again inside the scope.
  bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
  done = bfx_core::volumes::eject_mounted("/media/anna/CARD", tools.programs);
  ASSERT_FALSE(done);
  EXPECT_EQ(
      done.error().text(),
      "Kartu tidak dapat dikeluarkan (Error unmounting /dev/sdz1: target is busy). Tutup aplikasi yang memakainya "
      "lalu coba lagi, atau keluarkan lewat pengelola berkas.");
}

TEST(Eject, WithoutABlockDeviceTheFileManagerToolEjects) {
  // Fails gio itself, whose first argument is "mount"; udisksctl is never called for this source.
  FakeTools tools("mount");
  auto done = bfx_core::volumes::eject_mounted("/run/user/0/gvfs", tools.programs);
  ASSERT_FALSE(done);
  EXPECT_EQ(tools.calls(), "mount -e /run/user/0/gvfs\n");
  FakeTools missing("none");
  // Here the program cannot even be started, so the reason comes from the start error instead of a
  // tool's output.
  missing.programs.gio = missing.dir / "no-such-program";
  done = bfx_core::volumes::eject_mounted("/run/user/0/gvfs", missing.programs);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text().find("no-such-program could not be started: file or folder not found)"),
            std::string::npos)
      << done.error().text();
}

TEST(Eject, NothingMountedSucceedsWithoutRunningAnything) {
  // The folder is on its parent's device and so not mounted. The tool is set to fail on unmount,
  // so an attempt would show both in the result and in the calls.
  FakeTools tools("unmount");
  ASSERT_TRUE(bfx_core::volumes::eject(tools.dir.path(), tools.programs));
  EXPECT_EQ(tools.calls(), "");
}

}  // namespace
