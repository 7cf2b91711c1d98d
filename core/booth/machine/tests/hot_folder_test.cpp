// The hot folder on a real folder, its clock given by the test: what counts
// as a new shot, when a file counts as written, how JPEG and RAW files pair.
#include "core/booth/machine/hot_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/tests/temp_dir.hpp"

namespace hot_folder_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bfx_core::booth::machine::Arrival;
using bfx_core::booth::machine::HotFolder;
using Clock = std::chrono::steady_clock;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0 some picture bytes ") + "\xFF\xD9";

void write(const fs::path& path, std::string_view bytes, bool append = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// What one poll reported, as text: "photo NAME[+RAW]" or "late RAW>NAME".
std::vector<std::string> names(const std::vector<Arrival>& arrivals) {
  std::vector<std::string> out;
  for (const Arrival& a : arrivals) {
    if (const auto* p = std::get_if<Arrival::Photo>(&a.value)) {
      out.push_back("photo " + p->path.filename().string() + (p->raw ? "+" + p->raw->filename().string() : ""));
    } else {
      const auto& l = std::get<Arrival::LateRaw>(a.value);
      out.push_back("late " + l.raw.filename().string() + ">" + l.photo.filename().string());
    }
  }
  return out;
}

using List = std::vector<std::string>;

struct Watch {
  bfx_test::TempDir dir;
  fs::path folder = dir.path() / "hot";
  std::unique_ptr<HotFolder> hot;
  Clock::time_point t0 = Clock::now();
  Watch() { fs::create_directories(folder); }
  void start() {
    auto started = HotFolder::start(folder);
    ASSERT_TRUE(started) << started.error().text();
    hot = std::move(*started);
  }
  List at(Clock::duration since_start) { return names(hot->poll(t0 + since_start)); }
};

TEST(HotFolder, FilesThereAtTheStartAndOtherFilesAreNeverTaken) {
  Watch w;
  write(w.folder / "OLD.JPG", kJpeg);
  w.start();
  write(w.folder / "OLD.JPG", kJpeg + "more");  // changed after the start: still old
  write(w.folder / ".hidden.jpg", kJpeg);
  write(w.folder / ".cache" / "IMG_1.JPG", kJpeg);
  write(w.folder / "a" / "b" / "DEEP.JPG", kJpeg);
  write(w.folder / "pic.png", "png");
  write(w.folder / "pic.tif", "tif");
  write(w.folder / "pic.webp", "webp");
  write(w.folder / "pic.heic", "heic");
  write(w.folder / "EMPTY.JPG", "");
  write(w.dir.path() / "outside.jpg", kJpeg);
  fs::create_symlink(w.dir.path() / "outside.jpg", w.folder / "LINK.JPG");
  fs::create_directory_symlink(w.dir.path(), w.folder / "linked");
  for (auto t : {0s, 1s, 3s, 20s, 60s}) EXPECT_EQ(w.at(t), List{}) << t.count();
  // Only the empty file is waiting (it never counts as written).
  EXPECT_TRUE(w.hot->has_pending());
  fs::remove(w.folder / "EMPTY.JPG");
  EXPECT_EQ(w.at(61s), List{});
  EXPECT_FALSE(w.hot->has_pending());
}

TEST(HotFolder, AJpegIsTakenOnceStillWholeAndPaired) {
  Watch w;
  w.start();
  write(w.folder / "IMG_1.JPG", kJpeg.substr(0, 10));
  EXPECT_EQ(w.at(0ms), List{});
  write(w.folder / "IMG_1.JPG", kJpeg.substr(10), true);
  // Grown since the last look: unchanged for 0.7 s from here.
  EXPECT_EQ(w.at(1000ms), List{});
  EXPECT_EQ(w.at(1699ms), List{});
  EXPECT_EQ(w.at(1700ms), List{});  // complete now, waits for a partner
  EXPECT_EQ(w.at(3199ms), List{});
  EXPECT_EQ(w.at(3200ms), List{"photo IMG_1.JPG"});
  EXPECT_EQ(w.at(10s), List{});
  EXPECT_FALSE(w.hot->has_pending());
}

TEST(HotFolder, AJpegWithoutItsEndIsTakenAfterTenSeconds) {
  Watch w;
  w.start();
  write(w.folder / "CUT.JPG", kJpeg.substr(0, 12));
  EXPECT_EQ(w.at(0s), List{});
  EXPECT_EQ(w.at(1s), List{});
  EXPECT_EQ(w.at(9999ms), List{});
  EXPECT_EQ(w.at(10s), List{});  // taken as complete; the partner wait follows
  EXPECT_EQ(w.at(11500ms), List{"photo CUT.JPG"});
}

TEST(HotFolder, JpegAndRawOfOneShot) {
  Watch w;
  w.start();
  write(w.folder / "IMG_1.JPG", kJpeg);
  EXPECT_EQ(w.at(0ms), List{});
  write(w.folder / "img_1.arw", "raw bytes");
  EXPECT_EQ(w.at(500ms), List{});
  EXPECT_EQ(w.at(700ms), List{});
  EXPECT_EQ(w.at(1200ms), List{"photo IMG_1.JPG+img_1.arw"});
  // Case is folded in full: the pair is found beyond ASCII too.
  write(w.folder / "ÄBC.JPG", kJpeg);
  write(w.folder / "äbc.CR3", "raw");
  EXPECT_EQ(w.at(2s), List{});
  EXPECT_EQ(w.at(2700ms), List{"photo ÄBC.JPG+äbc.CR3"});
}

TEST(HotFolder, ARawStillGrowingFollowsItsJpeg) {
  Watch w;
  w.start();
  write(w.folder / "IMG_10.JPG", kJpeg);
  write(w.folder / "IMG_10.CR3", "r");
  EXPECT_EQ(w.at(0s), List{});
  std::string raw = "r";
  // The RAW grows every second for ten seconds.
  List got;
  Clock::duration when{};
  for (int s = 1; s <= 10 && got.empty(); ++s) {
    raw += "more";
    write(w.folder / "IMG_10.CR3", raw);
    for (auto ms : {0ms, 500ms}) {
      when = std::chrono::seconds(s) + ms;
      got = w.at(when);
      if (!got.empty()) break;
    }
  }
  // The JPEG was complete at 0.7 s (the poll at 1 s) and went alone 6 s later.
  EXPECT_EQ(got, List{"photo IMG_10.JPG"});
  EXPECT_EQ(when, 7s);
  // Its last growth was seen at 7 s: still for 0.7 s, then late.
  EXPECT_EQ(w.at(7600ms), List{});
  EXPECT_EQ(w.at(7700ms), List{"late IMG_10.CR3>IMG_10.JPG"});
  EXPECT_EQ(w.at(20s), List{});
}

TEST(HotFolder, ShotKeysAfterAShotWasTaken) {
  Watch w;
  w.start();
  write(w.folder / "IMG_1.JPG", kJpeg);
  EXPECT_EQ(w.at(0s), List{});
  EXPECT_EQ(w.at(1s), List{});
  EXPECT_EQ(w.at(2500ms), List{"photo IMG_1.JPG"});
  // Same name in a subfolder: another shot. Same key here: a JPEG never
  // again, a RAW as the late RAW of the first.
  write(w.folder / "sub" / "IMG_1.JPG", kJpeg);
  write(w.folder / "img_1.jpeg", kJpeg);
  write(w.folder / "IMG_1.NEF", "raw");
  EXPECT_EQ(w.at(3s), List{});
  EXPECT_EQ(w.at(4s), List{"late IMG_1.NEF>IMG_1.JPG"});
  EXPECT_EQ(w.at(5500ms), List{"photo IMG_1.JPG"});
  EXPECT_EQ(w.at(60s), List{});
  EXPECT_TRUE(w.hot->has_pending());  // the second JPEG of the key stays
  // The next session starts from what is there now.
  w.hot->begin();
  EXPECT_FALSE(w.hot->has_pending());
  write(w.folder / "IMG_1.NEF", "raw again");
  EXPECT_EQ(w.at(61s), List{});
  EXPECT_EQ(w.at(62s), List{});
}

TEST(HotFolder, ALoneRawAndOrderOfArrival) {
  Watch w;
  w.start();
  write(w.folder / "B.CR2", "raw");
  EXPECT_EQ(w.at(0s), List{});
  write(w.folder / "A.JPG", kJpeg);
  EXPECT_EQ(w.at(1s), List{});
  EXPECT_EQ(w.at(2s), List{});
  // Both became reportable in this poll: the older first.
  EXPECT_EQ(w.at(3500ms), (List{"photo B.CR2", "photo A.JPG"}));
}

TEST(HotFolder, AFolderThatGoesAwayAndComesBack) {
  Watch w;
  w.start();
  EXPECT_TRUE(w.hot->reachable());
  EXPECT_EQ(w.hot->folder(), fs::canonical(w.folder));
  fs::rename(w.folder, w.dir.path() / "away");
  EXPECT_FALSE(w.hot->reachable());
  EXPECT_EQ(w.at(1s), List{});
  fs::rename(w.dir.path() / "away", w.folder);
  EXPECT_TRUE(w.hot->reachable());
  write(w.folder / "X.JPG", kJpeg);
  EXPECT_EQ(w.at(2s), List{});
  EXPECT_EQ(w.at(3s), List{});
  EXPECT_EQ(w.at(4500ms), List{"photo X.JPG"});
  // The start refuses what validate_folder refuses.
  EXPECT_FALSE(HotFolder::start(w.dir.path() / "missing"));
  EXPECT_FALSE(HotFolder::start("relative/folder"));
  write(w.dir.path() / "file", "x");
  EXPECT_FALSE(HotFolder::start(w.dir.path() / "file"));
}

TEST(HotFolder, ASessionStartedWhileTheFolderIsAwayDoesNotTakeOldPhotos) {
  Watch w;
  w.start();
  write(w.folder / "IMG_1.JPG", kJpeg);
  EXPECT_EQ(w.at(0s), List{});
  EXPECT_EQ(w.at(1s), List{});
  EXPECT_EQ(w.at(2500ms), List{"photo IMG_1.JPG"});
  write(w.folder / "IMG_2.JPG", kJpeg);  // of the session that ends now
  fs::rename(w.folder, w.dir.path() / "away");
  w.hot->begin();
  EXPECT_EQ(w.at(3s), List{});
  fs::rename(w.dir.path() / "away", w.folder);
  // Back: what is there now is the start of the new session.
  for (auto t : {4s, 5s, 7s, 20s}) EXPECT_EQ(w.at(t), List{}) << t.count();
  write(w.folder / "IMG_3.JPG", kJpeg);
  EXPECT_EQ(w.at(21s), List{});
  EXPECT_EQ(w.at(22s), List{});
  EXPECT_EQ(w.at(23500ms), List{"photo IMG_3.JPG"});
}

TEST(HotFolder, AFifoNamedLikeAJpegHoldsNothingUp) {
  Watch w;
  w.start();
  ASSERT_EQ(::mkfifo((w.folder / "PIPE.JPG").c_str(), 0600), 0);
  write(w.folder / "REAL.JPG", kJpeg);
  EXPECT_EQ(w.at(0s), List{});
  EXPECT_EQ(w.at(1s), List{});
  EXPECT_EQ(w.at(2500ms), List{"photo REAL.JPG"});
}

}  // namespace hot_folder_test
