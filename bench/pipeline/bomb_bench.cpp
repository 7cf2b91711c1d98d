// A processing run over folders of decompression bombs: progressive JPEGs of
// a few hundred bytes declaring 13000 x 13000 pixels and PNGs declaring
// 18000 x 18000, one per folder. Prints the run's time, the process's peak
// resident memory and the most the decode budget held at once, against the
// budget plus 300 MB.
//
//   bfx_bomb_bench [--folders=8] [--budget-mb=N (default: the process's)] [--cpu=N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/catalog/projects.hpp"
#include "core/imaging/budget.hpp"
#include "core/import/folders.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/standard.hpp"
#include "core/pipeline/tests/bombs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bfx_core;

// Drops events, so no time or memory goes into handling them here.
class NoSink : public events::EventSink {
 public:
  void emit(events::EngineEvent) override {}
};

// The prefix includes the equals sign, so "--folders=12" is read from its tenth character on and
// gives 12. The first match wins, and stol throws if no number follows.
long option(int argc, char** argv, const char* name, long fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::stol(argv[i] + prefix.size());
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = static_cast<int>(option(argc, argv, "folders", 8));
  const long budget_mb = option(argc, argv, "budget-mb", 0);
  auto& budget = imaging::budget::shared();
  // Shifting by 20 turns megabytes into bytes. Zero, the fallback, or a negative value keeps the
  // process's own limit.
  if (budget_mb > 0) budget.set_limit(static_cast<std::uint64_t>(budget_mb) << 20);
  pipeline::EngineConfig config = pipeline::EngineConfig::default_config();
  config.cpu = static_cast<std::size_t>(option(argc, argv, "cpu", static_cast<long>(config.cpu)));

  // The process id keeps runs at the same time apart; the removal clears what an earlier process
  // with the same id may have left.
  const fs::path home = fs::temp_directory_path() / ("bfx-bench-bombs-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto db = db::Database::open(home / "catalog.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().to_string().c_str());
    return 1;
  }
  const auto project = catalog::projects::create(**db, "Bombs", std::nullopt)->id;
  for (const auto& folder : bfx_test::bombs::write_bomb_folders(home / "bombs", folders)) {
    if (!import::add_folder(**db, project, folder, true)) return 1;
  }
  auto engine =
      pipeline::Engine::create(*db, home / "cache", std::make_shared<NoSink>(), config, pipeline::standard_services());
  if (!engine) return 1;

  // Both peaks are reset after the setup, so that creating the catalog and writing the bombs don't
  // count towards the run.
  budget.reset_peak();
  bfx_test::bombs::reset_peak_resident();
  const auto start = std::chrono::steady_clock::now();
  if (!engine->start(project, {})) return 1;
  // start returns while the work goes on, so the clock is read only once the engine is idle.
  engine->wait_idle();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Taken before the shutdown and cleanup, which are not part of the run.
  const std::uint64_t peak = bfx_test::bombs::peak_resident();
  engine->shutdown();
  fs::remove_all(home);

  // Read back from the budget, so it is right with or without --budget-mb.
  const std::uint64_t limit = budget.limit();
  std::printf("%d JPEG + %d PNG bomb folders, %zu cpu workers: %.1f s\n", folders, folders, config.cpu, seconds);
  std::printf("budget %llu MB, most reserved at once %llu MB, peak resident %llu MB (limit %llu MB): %s\n",
              static_cast<unsigned long long>(limit >> 20), static_cast<unsigned long long>(budget.peak() >> 20),
              static_cast<unsigned long long>(peak >> 20), static_cast<unsigned long long>((limit >> 20) + 300),
              peak < limit + (std::uint64_t{300} << 20) ? "within" : "OVER");
  // The comparison is in bytes and strict: with a 1,024 MB budget, a peak of 1,324 MB already
  // counts as over. Exit code 3 sets this apart from the 1 of a failed setup. The budget's own
  // peak is printed but does not affect the result.
  return peak < limit + (std::uint64_t{300} << 20) ? 0 : 3;
}
