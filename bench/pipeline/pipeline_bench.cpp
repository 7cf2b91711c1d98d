// A whole processing run over a folder of camera-like 24-megapixel JPEGs
// (made here, once, under the temp folder) with every step the program
// installs, the single-core cost of one photo's thumbnail work, and how soon
// the first thumbnails of a large folder are announced.
//
//   bfx_pipeline_bench [--photos=500] [--big=2000] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "bench/smoke.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/row.hpp"
#include "core/imaging/encode.hpp"
#include "core/import/folders.hpp"
#include "core/pipeline/analysis/ai_stage.hpp"
#include "core/pipeline/analysis/analysis_stage.hpp"
#include "core/pipeline/analysis/previews.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/stages/thumb_stage.hpp"
#include "core/pipeline/standard.hpp"
#include "core/similarity/install.hpp"
#include "core/taste/taste.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace bfx_core;

int g_photos = 500;
int g_big = 2000;
const fs::path kData = fs::temp_directory_path() / "bfx-bench-pipeline";

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// An APP1 Exif segment: make, model, orientation and the capture time.
std::vector<std::uint8_t> exif_segment(int index) {
  const std::string make = "Brimcott";
  const std::string model = "Bench R5";
  const std::string when = fmt::format("2024:05:01 10:{:02}:{:02}", (index / 60) % 60, index % 60);
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
  put32(tiff, 8);
  // IFD0: 4 entries at 8; its data follows the IFD.
  const std::uint32_t ifd0_size = 2 + 4 * 12 + 4;
  const std::uint32_t make_at = 8 + ifd0_size;
  const std::uint32_t model_at = make_at + static_cast<std::uint32_t>(make.size() + 1);
  const std::uint32_t exif_at = model_at + static_cast<std::uint32_t>(model.size() + 1);
  const std::uint32_t exif_size = 2 + 12 + 4;
  const std::uint32_t when_at = exif_at + exif_size;
  put16(tiff, 4);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(tiff, tag);
    put16(tiff, type);
    put32(tiff, count);
    put32(tiff, value);
  };
  entry(0x010f, 2, static_cast<std::uint32_t>(make.size() + 1), make_at);
  entry(0x0110, 2, static_cast<std::uint32_t>(model.size() + 1), model_at);
  entry(0x0112, 3, 1, 1);
  entry(0x8769, 4, 1, exif_at);
  put32(tiff, 0);
  tiff.insert(tiff.end(), make.begin(), make.end());
  tiff.push_back(0);
  tiff.insert(tiff.end(), model.begin(), model.end());
  tiff.push_back(0);
  put16(tiff, 1);
  entry(0x9003, 2, static_cast<std::uint32_t>(when.size() + 1), when_at);
  put32(tiff, 0);
  tiff.insert(tiff.end(), when.begin(), when.end());
  tiff.push_back(0);

  std::vector<std::uint8_t> segment = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const std::size_t length = segment.size() - 2;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  return segment;
}

// A 6000 x 4000 picture with gradients and fine texture, so that it encodes
// to a camera-like size.
imaging::RgbPicture synthetic(int variant) {
  imaging::RgbPicture p{6000, 4000, {}};
  p.pixels.resize(std::size_t{6000} * 4000 * 3);
  std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(variant) * 7919u;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const std::size_t at = (std::size_t{y} * p.width + x) * 3;
      const int grain = static_cast<int>(noise & 31) - 16;
      p.pixels[at] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / p.width) + grain, 0, 255));
      p.pixels[at + 1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / p.height) + grain, 0, 255));
      p.pixels[at + 2] = static_cast<std::uint8_t>(std::clamp(
          static_cast<int>((x / 97 + y / 89 + static_cast<std::uint32_t>(variant)) % 7) * 36 + grain, 0, 255));
    }
  }
  return p;
}

// The shoot folder: `count` distinct JPEG files (made once and kept).
fs::path shoot_folder(int count) {
  const fs::path dir = kData / fmt::format("shoot-{}", count);
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::vector<std::uint8_t>> bases;
  for (int v = 0; v < 4; ++v) {
    auto jpeg = imaging::encode::encode_jpeg(synthetic(v), 92);
    if (!jpeg) throw std::runtime_error(jpeg.error().to_string());
    bases.push_back(std::move(*jpeg));
  }
  for (int i = 0; i < count; ++i) {
    const auto& base = bases[static_cast<std::size_t>(i) % bases.size()];
    std::vector<std::uint8_t> file(base.begin(), base.begin() + 2);
    auto exif = exif_segment(i);
    file.insert(file.end(), exif.begin(), exif.end());
    const std::string note = fmt::format("frame {}", i);
    file.insert(file.end(), {0xff, 0xfe, 0, static_cast<std::uint8_t>(note.size() + 2)});
    file.insert(file.end(), note.begin(), note.end());
    file.insert(file.end(), base.begin() + 2, base.end());
    std::ofstream(dir / fmt::format("IMG_{:04}.JPG", i), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::ofstream(dir / "done") << "ok";
  return dir;
}

// `count` names for the files of `source`, as hard links (a large folder
// without the disk space of one).
fs::path linked_folder(const fs::path& source, int count) {
  const fs::path dir = kData / fmt::format("linked-{}", count);
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(source)) {
    if (e.path().extension() == ".JPG") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (int i = 0; i < count; ++i) {
    fs::create_hard_link(files[static_cast<std::size_t>(i) % files.size()], dir / fmt::format("L_{:05}.JPG", i));
  }
  std::ofstream(dir / "done") << "ok";
  return dir;
}

class TimingSink : public events::EventSink {
 public:
  void emit(events::EngineEvent event) override {
    if (std::holds_alternative<events::PhotosUpdated>(event)) {
      std::lock_guard lock(mutex_);
      if (!first_update_) first_update_ = Clock::now();
    }
  }
  std::optional<Clock::time_point> first_update() {
    std::lock_guard lock(mutex_);
    return first_update_;
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> first_update_;
};

struct Fixture {
  fs::path home;
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;
  std::int64_t folder = 0;

  explicit Fixture(const fs::path& photos) {
    home = kData / fmt::format("home-{}", ::getpid());
    fs::remove_all(home);
    db = *db::Database::open(home / "catalog.db");
    project = catalog::projects::create(*db, "Bench", std::nullopt)->id;
    folder = *import::add_folder(*db, project, photos, true);
  }
  ~Fixture() { fs::remove_all(home); }
};

double g_single_core_ms = 0;

// The steps the program's modules install (app/startup.cpp and the command
// modules' `registry.step`), so that a run here does what an import does:
// thumbnails, hashes, analysis, the AI and face steps (which, with no AI
// runtime set, mark the photos' AI results unavailable, as an import without
// models does), grouping, moments, people and taste.
pipeline::Services program_services() {
  pipeline::Services s = pipeline::standard_services();
  pipeline::analysis::install_analysis(s);
  pipeline::analysis::install_ai(s);
  pipeline::analysis::install_faces(s);
  similarity::install_grouping(s);
  s.detect_moments = catalog::moments::ensure_detected;
  s.recognise_people = catalog::people::ensure_recognized;
  s.refresh_taste = taste::refresh;
  return s;
}

// Processor seconds this process has used (all threads).
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of this process's threads by name, sampled from
// /proc/self/task while a run goes on: the run's threads are gone by the time
// it returns, so the last sample of each thread stands for its whole life.
class ThreadClock {
 public:
  ThreadClock() : ticks_(static_cast<double>(::sysconf(_SC_CLK_TCK))) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sample();
    });
  }
  ThreadClock(const ThreadClock&) = delete;
  ThreadClock& operator=(const ThreadClock&) = delete;
  ~ThreadClock() { stop(); }

  void stop() {
    stop_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }

  // The processor seconds of every thread whose name starts with `prefix`.
  double seconds(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    double total = 0;
    for (const auto& [tid, seen] : seen_) {
      if (seen.first.starts_with(prefix)) total += static_cast<double>(seen.second) / ticks_;
    }
    return total;
  }

 private:
  void sample() {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(task.path() / "stat");
      // getline, not a stream iterator: a thread that has just ended makes the
      // read fail with ESRCH, which the iterator throws and getline only flags.
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // pid (comm) state ... utime stime: the 14th and 15th fields, counted
      // after the name's closing parenthesis (a name may hold spaces).
      const auto open = stat.find('(');
      const auto close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
      }
      std::lock_guard lock(mutex_);
      seen_[task.path().filename().string()] = {stat.substr(open + 1, close - open - 1), utime + stime};
    }
  }

  const double ticks_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, long long>> seen_;  // by thread id: name, ticks
  std::thread sampler_;
};

// One photo's thumbnail work (metadata, decode, preview, thumbnail, hashes,
// cache writes) on one thread.
void BM_ThumbnailOnePhoto(benchmark::State& state) {
  const fs::path photos = shoot_folder(g_photos);
  Fixture f(photos);
  auto engine = pipeline::Engine::create(f.db, f.home / "cache", std::make_shared<TimingSink>(),
                                         pipeline::EngineConfig{2, 2}, {});
  (void)engine->start(f.project, {});  // scans without stages
  engine->wait_idle();
  auto ids = f.db->read([&](db::Connection& c) {
    return db::read_values<std::int64_t>(c, "SELECT id FROM photos ORDER BY id LIMIT 16");
  });
  pipeline::stages::ThumbStage stage(cache::ProjectCache(f.home / "cache" / "p"), f.db, f.project);
  std::size_t next = 0;
  std::size_t done = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    auto result = stage.process((*ids)[next++ % ids->size()]);
    if (!result) state.SkipWithError(result.error().message.c_str());
    ++done;
  }
  g_single_core_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(done);
  state.counters["ms_per_photo"] = g_single_core_ms;
}
BENCHMARK(BM_ThumbnailOnePhoto)->Unit(benchmark::kMillisecond)->Iterations(bfx_bench::full_or_tiny(24, 1));

// The whole run, as an import runs it: scan, thumbnails and previews with
// metadata and perceptual hashes, content hashes, analysis and the closing
// steps, until the engine is idle.
void BM_WholeRun(benchmark::State& state) {
  const fs::path photos = shoot_folder(g_photos);
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f(photos);
    auto engine = pipeline::Engine::create(f.db, f.home / "cache", std::make_shared<TimingSink>(),
                                           pipeline::EngineConfig::default_config(), program_services());
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    ThreadClock threads;
    if (auto ok = engine->start(f.project, {}); !ok) state.SkipWithError(ok.error().to_string().c_str());
    engine->wait_idle();
    threads.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double run_cpu = cpu_seconds() - cpu0;
    // How many processors the run kept busy on average: on a loaded machine
    // this shows whether the engine or the machine held it back.
    state.counters["busy_processors"] = run_cpu / seconds;
    // The run's processor time, and what its scan (on the run's own thread)
    // and its progress monitor took of it: both mostly wait.
    state.counters["run_cpu_s"] = run_cpu;
    state.counters["scan_thread_cpu_s"] = threads.seconds("bfx-run-");
    state.counters["progress_cpu_s"] = threads.seconds("bfx-progress");
    state.counters["scan_progress_share"] =
        (threads.seconds("bfx-run-") + threads.seconds("bfx-progress")) / std::max(run_cpu, 1e-9);
    state.PauseTiming();
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const auto done = f.db->read([&](db::Connection& c) {
      return db::read_value<std::int64_t>(
          c, "SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1 AND analysis_state = 1");
    });
    const double rate = static_cast<double>(*done) / seconds;
    state.counters["photos"] = static_cast<double>(*done);
    state.counters["photos_per_s"] = rate;
    state.counters["cores"] = static_cast<double>(cores);
    if (g_single_core_ms > 0) {
      const double single = 1000.0 / g_single_core_ms;
      state.counters["single_core_per_s"] = single;
      state.counters["share_of_target"] = rate / (0.8 * static_cast<double>(cores - 1) * single);
    }
    engine->shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Time from start to the first photosUpdated event on a large folder.
void BM_FirstThumbnailEvent(benchmark::State& state) {
  const fs::path photos = linked_folder(shoot_folder(g_photos), g_big);
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f(photos);
    auto sink = std::make_shared<TimingSink>();
    auto engine = pipeline::Engine::create(f.db, f.home / "cache", sink, pipeline::EngineConfig::default_config(),
                                           pipeline::standard_services());
    state.ResumeTiming();
    const auto t0 = Clock::now();
    (void)engine->start(f.project, {});
    while (!sink->first_update()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["first_event_ms"] = std::chrono::duration<double, std::milli>(*sink->first_update() - t0).count();
    state.PauseTiming();
    engine->cancel(f.project);
    engine->shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstThumbnailEvent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The programs' allocator setting, made first as they make it.
  if (!pipeline::analysis::retain_freed_memory()) return 1;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--photos=", 9) == 0) {
      g_photos = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--big=", 6) == 0) {
      g_big = std::atoi(argv[i] + 6);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
