// The verified copy against the plain road: `cp`, `sync`, then
// `b3sum --num-threads 1` of the copies, every pass starting with the pages
// of its files dropped. Cases: 16 × 64 MiB and 2,000 × 100 KiB (one fsync a
// file), a run with a backup, and a second run over the same card.
//
//   bfx_ingest_bench [--dir=FOLDER] [--case=large|small] [--ingest-only]
//   (FOLDER on the disk to measure, default the temporary folder; one case;
//   only the first ingest of each case, for a profiler)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/smoke.hpp"
#include "core/ingest/plan.hpp"

namespace fs = std::filesystem;
namespace ingest = bfx_core::ingest;

namespace {

void drop_pages(const fs::path& root) {
  ::sync();
  if (!fs::exists(root)) return;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // a measurement, not a result
    ::close(fd);
  }
}

void make_card(const fs::path& card, int count, std::size_t size) {
  const fs::path folder = card / "DCIM/100TEST";
  fs::create_directories(folder);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(size / 8 + 1);
  for (int i = 0; i < count; ++i) {
    for (auto& w : block) w = random();
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    FILE* out = std::fopen((folder / name).c_str(), "wb");
    if (!out) std::exit(1);
    std::fwrite(block.data(), 1, size, out);
    std::fclose(out);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double reference(const fs::path& card, const fs::path& out) {
  fs::remove_all(out);
  drop_pages(card);
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "cp -r '" + card.string() + "' '" + out.string() +
                              "' && sync && b3sum --num-threads 1 '" + out.string() + "'/DCIM/100TEST/* > /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "reference command failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// The captures the program remembers between runs over a card (the card's
// status and every run fill it), kept per case as the program keeps them.
ingest::CaptureCache g_captures;

double ingest_run(const fs::path& card, const fs::path& dest, const std::optional<fs::path>& backup, bool fresh) {
  if (fresh) {
    fs::remove_all(dest);
    if (backup) fs::remove_all(*backup);
  }
  fs::create_directories(dest);
  if (backup) fs::create_directories(*backup);
  drop_pages(card);
  ingest::IngestOptions options;
  options.date_folders = false;
  const auto start = std::chrono::steady_clock::now();
  auto prepared = ingest::prepare(card / "DCIM", false, dest, backup, options);
  if (!prepared) {
    std::fprintf(stderr, "prepare: %s\n", prepared.error().to_string().c_str());
    std::exit(1);
  }
  const ingest::IngestPlan plan = std::move(*prepared).with_known_captures(g_captures);
  ingest::Cancel cancel{false};
  ingest::RunContext context;
  context.captures = &g_captures;
  auto summary = plan.run_with(cancel, nullptr, context);
  if (!summary || !summary->issues.empty()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path();
  std::string only;
  bool ingest_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--dir=")) base = arg.substr(6);
    if (arg.starts_with("--case=")) only = arg.substr(7);
    if (arg == "--ingest-only") ingest_only = true;
  }
  std::string pattern = (base / "bfx-ingest-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  struct Case {
    const char* name;
    int count;
    std::size_t size;
  };
  const Case cases[] = {
      {"large", bfx_bench::full_or_tiny(16, 2), bfx_bench::full_or_tiny<std::size_t>(64 << 20, 1 << 20)},
      {"small", bfx_bench::full_or_tiny(2000, 20), bfx_bench::full_or_tiny<std::size_t>(100 << 10, 10 << 10)},
  };
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    const fs::path card = work / c.name / "card";
    make_card(card, c.count, c.size);
    {
      std::lock_guard lock(g_captures.mutex);
      g_captures.entries.clear();  // a new card
    }
    if (ingest_only) {
      std::printf("%-5s %4d x %7zu B  ingest %7.2f s\n", c.name, c.count, c.size,
                  ingest_run(card, work / c.name / "dest", std::nullopt, true));
      fs::remove_all(work / c.name);
      continue;
    }
    const double ref = reference(card, work / c.name / "ref");
    fs::remove_all(work / c.name / "ref");
    const double copy = ingest_run(card, work / c.name / "dest", std::nullopt, true);
    const double again = ingest_run(card, work / c.name / "dest", std::nullopt, false);
    fs::remove_all(work / c.name / "dest");
    const double with_backup = ingest_run(card, work / c.name / "dest", work / c.name / "backup", true);
    std::printf(
        "%-5s %4d x %7zu B  reference %7.2f s  ingest %7.2f s  ratio %.2f  with backup %7.2f s  second run %6.3f s "
        "(%.1f %%)\n",
        c.name, c.count, c.size, ref, copy, ref / copy, with_backup, again, 100.0 * again / copy);
    fs::remove_all(work / c.name);
  }
  fs::remove_all(work);
  return 0;
}
