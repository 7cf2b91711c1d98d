// The booth's outside work against the plain tools, in the same run:
// - a hot folder's poll of 5,000 files already seen, in 50 subfolders, and
//   `find FOLDER -maxdepth 2 -type f` over the same folder;
// - copy_into of a 200 MB file (streamed, flushed, read back) and `cp`,
//   `sync`, `b3sum --num-threads 1` of the copy, each pass starting with
//   the files' pages dropped; the growth of the peak resident memory during
//   copy_into;
// - running `true` through the tool runner and a bare posix_spawnp and
//   waitpid of it.
//
//   bfx_booth_print_bench [--dir=FOLDER]   (FOLDER on the disk to measure,
//   default the temporary folder)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/machine/files.hpp"
#include "core/booth/machine/hot_folder.hpp"
#include "core/util/process.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace machine = bfx_core::booth::machine;

namespace {

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// Every pass of the copy figure starts from the disk: the files' pages are
// written out and dropped, as a photo just arrived from a card or network
// drive would not be in memory either.
void drop_pages(const fs::path& root) {
  ::sync();
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // a measurement, not a result
    ::close(fd);
  }
}

void tool(const std::string& program, const std::vector<std::string>& args) {
  auto ran = bfx_core::util::run(program, args, std::chrono::minutes(5));
  must(ran.has_value(), program.c_str());
}

void poll_figure(const fs::path& root) {
  const int folders = bfx_bench::full_or_tiny(50, 5);
  const int per_folder = bfx_bench::full_or_tiny(100, 10);
  const fs::path hot = root / "hot";
  for (int f = 0; f < folders; ++f) {
    const fs::path folder = hot / ("CAM" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < per_folder; ++i) {
      std::ofstream(folder / ("IMG_" + std::to_string(i) + (i % 2 ? ".JPG" : ".CR3")), std::ios::binary) << "x";
    }
  }
  auto watch = machine::HotFolder::start(hot);
  must(watch.has_value(), "hot folder");
  const auto now = std::chrono::steady_clock::now();
  const int runs = bfx_bench::full_or_tiny(20, 2);
  const double poll = bfx_bench::best_of_warmed(runs, [&] { must((*watch)->poll(now).empty(), "nothing new"); });
  const double find = bfx_bench::best_of_warmed(runs, [&] {
    tool("find", {hot.string(), "-maxdepth", "2", "-type", "f"});
  });
  std::printf("poll of %d files in %d subfolders: %.2f ms; find -maxdepth 2 -type f: %.2f ms; ratio %.2f\n",
              folders * per_folder, folders, poll * 1e3, find * 1e3, poll / find);
}

void copy_figure(const fs::path& root) {
  const std::size_t size = bfx_bench::full_or_tiny<std::size_t>(200u << 20, 2u << 20);
  const fs::path source = root / "source.jpg";
  {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block((1u << 20) / 8);
    std::ofstream out(source, std::ios::binary);
    for (std::size_t written = 0; written < size; written += block.size() * 8) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const int runs = bfx_bench::full_or_tiny(3, 1);
  const long peak_before = peak_kib();
  double copy = 1e30;
  double plain = 1e30;
  for (int n = 0; n < runs; ++n) {
    // Interleaved, so a change of load meets both.
    drop_pages(root);
    copy = std::min(copy, bfx_bench::best_of(1, [&] {
                      const fs::path folder = root / ("copies" + std::to_string(n));
                      must(machine::copy_into(source, folder, "IMG_0001.JPG").has_value(), "copy_into");
                    }));
    drop_pages(root);
    plain = std::min(plain, bfx_bench::best_of(1, [&] {
                       const fs::path copy_path = root / ("plain" + std::to_string(n) + ".jpg");
                       tool("cp", {source.string(), copy_path.string()});
                       tool("sync", {});
                       tool("b3sum", {"--num-threads", "1", copy_path.string()});
                     }));
  }
  const long peak_after = peak_kib();
  std::printf("copy_into of %zu MB: %.0f ms; cp + sync + b3sum: %.0f ms; ratio %.2f; peak memory grew %.1f MiB\n",
              size >> 20, copy * 1e3, plain * 1e3, copy / plain, double(peak_after - peak_before) / 1024.0);
}

void run_figure() {
  const int runs = bfx_bench::full_or_tiny(50, 2);
  const double through = bfx_bench::best_of_warmed(runs, [] { tool("true", {}); });
  const double bare = bfx_bench::best_of_warmed(runs, [] {
    pid_t pid = 0;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    must(::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0, "spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
  std::printf("run of a tool that exits at once: %.2f ms; bare spawn and wait: %.2f ms; difference %.2f ms\n",
              through * 1e3, bare * 1e3, (through - bare) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--dir=")) base = arg.substr(6);
  }
  std::string pattern = (base / "bfx-booth-print-XXXXXX").string();
  must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const fs::path root = pattern;
  poll_figure(root);
  copy_figure(root);
  run_figure();
  fs::remove_all(root);
  return 0;
}
