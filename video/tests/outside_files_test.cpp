// The video readers and writers against what someone may put in a clip's or
// a sidecar's place, and against a crash in the middle of a write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/util/file.hpp"
#include "video/container.hpp"
#include "video/maker.hpp"
#include "video/media.hpp"
#include "video/remux.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video_test;
namespace fs = std::filesystem;
namespace util = bfx_core::util;

// A FIFO never written to, or the endless /dev/zero, under the given name.
struct Trap {
  const char* name;
  std::function<void(const fs::path&)> place;
};

const Trap kTraps[] = {
    {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
};

// Runs `reader` in a child process that may take a few seconds and a bounded
// amount of memory: a reader that waits on a FIFO or reads /dev/zero without
// end is killed there rather than holding the test. The child exits 0 when
// the reader answered and its answer was the refusal expected.
[[noreturn]] void refuse_in_child(const std::function<bool()>& reader) {
  ::alarm(5);
  const rlimit memory{std::size_t{2} << 30, std::size_t{2} << 30};
  (void)::setrlimit(RLIMIT_AS, &memory);
  std::_Exit(reader() ? 0 : 3);
}

void expect_prompt_refusal(const std::function<bool()>& reader) {
  EXPECT_EXIT(refuse_in_child(reader), ::testing::ExitedWithCode(0), "");
}

// Writes in a child whose files may not grow past 8 KiB: the write is killed
// part way, as by a crash.
[[noreturn]] void write_in_child(const std::function<void()>& write) {
  ::alarm(20);
  const rlimit size{8192, 8192};
  (void)::setrlimit(RLIMIT_FSIZE, &size);
  write();
  std::_Exit(0);
}

TEST(OutsideFiles, ReadersRefuseFifosAndDevicesWithoutWaiting) {
  TempDir dir;
  // A real clip whose open virtual movie is then served after its file was
  // replaced, as the playback routes keep a clip open between requests.
  const auto kept = make_clip(dir, "kept.mts", "-c:v libx264 -g 12 -pix_fmt yuv420p -an -f mpegts",
                              "testsrc2=size=160x120:rate=25", "", 1);
  auto remux = remux::Remux::open(kept);
  ASSERT_TRUE(remux) << remux.error().text();

  struct Reader {
    const char* name;
    const char* file;  // the name the trap takes
    std::function<bool(const fs::path& folder)> refuses;
  };
  const Reader readers[] = {
      {"transport stream index", "x.mts", [](const fs::path& folder) { return !remux::Remux::open(folder / "x.mts"); }},
      {"MXF index", "x.mxf", [](const fs::path& folder) { return !remux::Remux::open(folder / "x.mxf"); }},
      {"box reader", "x.mp4", [](const fs::path& folder) { return !container::read(folder / "x.mp4"); }},
      {"Sony XML sidecar", "C0001M01.XML",
       [](const fs::path& folder) { return !maker::sidecar_only(folder / "C0001.MP4"); }},
      {"virtual movie bytes", "kept.mts",
       [&](const fs::path&) {
         std::vector<std::uint8_t> buffer(4096);
         return !remux->read_at(0, buffer);
       }},
      {"virtual movie written", "kept.mts",
       [&](const fs::path& folder) { return !remux->write(folder / "out.mov", remux->tracks()); }},
  };
  for (const auto& trap : kTraps) {
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " on " + trap.name);
      const fs::path folder = dir.path() / (std::string(trap.name) + "-" + reader.file);
      fs::create_directories(folder);
      const fs::path at = reader.file == std::string("kept.mts") ? kept : folder / reader.file;
      fs::remove(at);
      trap.place(at);
      expect_prompt_refusal([&] { return reader.refuses(folder); });
    }
    fs::remove(kept);
  }
}

// A writer killed in the middle of its file (here by the file size limit,
// as a crash or a kill would) leaves its temporary under the program's one
// naming scheme, so that the next run's sweep knows it for a dead writer's.
TEST(OutsideFiles, ACrashedWritersTemporaryIsKnownAndSwept) {
  TempDir dir;
  const auto clip = make_clip(dir, "c.mts", "-c:v libx264 -g 12 -pix_fmt yuv420p -c:a ac3 -f mpegts",
                              "testsrc2=size=320x240:rate=25", "sine=sample_rate=48000", 2);
  const auto mp4 = make_clip(dir, "c.mp4", "-c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac",
                             "testsrc2=size=320x240:rate=25", "sine=sample_rate=48000", 2);
  auto remux = remux::Remux::open(clip);
  ASSERT_TRUE(remux) << remux.error().text();

  struct Writer {
    const char* name;
    std::function<void(const fs::path& output)> write;
  };
  const Writer writers[] = {
      {"virtual movie", [&](const fs::path& out) { (void)remux->write(out, remux->tracks()); }},
      {"range export",
       [&](const fs::path& out) {
         const std::atomic<bool> cancel{false};
         (void)export_range(mp4, out, 0, 1500, cancel, {});
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = dir.path() / writer.name;
    fs::create_directories(folder);
    EXPECT_EXIT(write_in_child([&] { writer.write(folder / "out.mp4"); }), ::testing::KilledBySignal(SIGXFSZ), "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    const auto owner = util::temporary_owner(left[0]);
    ASSERT_TRUE(owner) << left[0];
    EXPECT_FALSE(util::process_alive(*owner));
    EXPECT_EQ(util::remove_dead_temporaries(folder), 1u);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

}  // namespace
