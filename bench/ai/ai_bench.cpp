// The AI runtime's hot paths, each against its yardstick in the same run:
//   1. our own work around the models for a 2048 × 1365 preview with four
//      faces (detector inputs, suppression of 6,000 candidates, eye cuts,
//      alignment, tensors) against the classic `analyze` of the same picture;
//   2. `analyze_batch` of 8 previews against 8 one-picture calls (stand-in models);
//   3. `sha256_file` of 176 MB against `openssl dgst -sha256`;
//   4. the AI stage as a pass runs it (the AI loop's batches on the "ai"
//      worker, previews decoded on the "cpu" workers) with the public YuNet
//      detector and an encoder of the CLIP ViT-B/32 vision model's size and
//      shape with random weights (both made at bench time), over 100
//      photographs, on one processor and on all: the time per photo, the
//      encoder calls per 100 photos and the peak memory, against the
//      analysis stage per photo.
// Prints the times and ratios. The smoke run uses tiny inputs. The programs'
// allocator setting is made first, as they make it; BFX_BENCH_SYSTEM_MALLOC=1
// keeps glibc's defaults instead.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "ai/ai_runtime.hpp"
#include "ai/clip.hpp"
#include "ai/eyes.hpp"
#include "ai/face.hpp"
#include "ai/faceattr.hpp"
#include "ai/provision.hpp"
#include "bench/smoke.hpp"
#include "core/analysis/analyze.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/pipeline/analysis/ai_stage.hpp"
#include "core/pipeline/analysis/analysis_stage.hpp"
#include "core/pipeline/analysis/previews.hpp"
#include "core/tests/build_paths.hpp"
#include "core/util/cpu.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bfx_ai;
using Picture = bfx_core::imaging::RgbPicture;
using Clock = std::chrono::steady_clock;

// The process's CPU time in seconds: on a shared machine the wall clock also
// counts the time other programs held the core.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best of `runs` in CPU time, for work on the calling thread alone.
template <class F>
double best_cpu_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_seconds();
    f();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

Picture noise_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const auto base = static_cast<std::uint8_t>((x * 255 / w + y * 128 / h) & 0xff);
      for (std::size_t c = 0; c < 3; ++c) p.pixels[(y * w + x) * 3 + c] = static_cast<std::uint8_t>(base + gen() % 24);
    }
  }
  return p;
}

std::vector<face::Detection> four_faces(const Picture& p) {
  std::vector<face::Detection> out;
  for (int i = 0; i < 4; ++i) {
    const float s = static_cast<float>(p.width) / 10.0f;
    const float x = static_cast<float>(p.width) * (0.1f + 0.2f * static_cast<float>(i));
    const float y = static_cast<float>(p.height) * 0.3f;
    face::Detection d;
    d.box = {x, y, s, s * 1.2f};
    d.landmarks = {{{x + 0.3f * s, y + 0.4f * s},
                    {x + 0.7f * s, y + 0.4f * s},
                    {x + 0.5f * s, y + 0.6f * s},
                    {x + 0.35f * s, y + 0.85f * s},
                    {x + 0.65f * s, y + 0.85f * s}}};
    d.score = 0.9f;
    out.push_back(d);
  }
  return out;
}

void own_work(const Picture& picture, const std::vector<face::Detection>& faces,
              const std::vector<face::Detection>& candidates) {
  volatile float sink = 0;
  for (std::uint32_t side : {640u, 320u}) sink = sink + face::prepare(picture, side).tensor.data[0];
  sink = sink + static_cast<float>(face::nms(candidates).size());
  std::vector<Picture> aligned;
  for (const auto& d : faces) {
    const float side = 1.5f * std::max(d.box[2], d.box[3]);
    for (int pass = 0; pass < 2; ++pass) {
      auto cut = eyes::crop(picture, {d.box[0] + d.box[2] / 2, d.box[1] + d.box[3] / 2, side, 0.1f});
      if (cut) sink = sink + static_cast<float>(cut->pixels[0]);
    }
    aligned.push_back(faceattr::align(picture, d));
  }
  sink = sink + faceattr::tensor(aligned).data[0];
  sink = sink + static_cast<float>(clip::crop224(picture).pixels[0]);
}

// The detector's candidates cluster around the faces it finds: jittered
// copies of the four faces with falling scores.
std::vector<face::Detection> candidates(const std::vector<face::Detection>& faces, std::size_t n) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> jitter(-0.15f, 0.15f), score(0.6f, 1.0f);
  std::vector<face::Detection> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    face::Detection d = faces[i % faces.size()];
    const float w = d.box[2];
    d.box[0] += jitter(gen) * w;
    d.box[1] += jitter(gen) * w;
    d.box[2] *= 1.0f + jitter(gen);
    d.box[3] *= 1.0f + jitter(gen);
    d.score = score(gen);
    out[i] = d;
  }
  return out;
}

// A preview whose blue channel stays low, with four blue blocks on the
// stand-in detector's grid: four faces for the stand-in models.
Picture preview(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Picture p = noise_picture(w, h, seed);
  for (std::size_t i = 2; i < p.pixels.size(); i += 3) p.pixels[i] = static_cast<std::uint8_t>(p.pixels[i] / 8);
  const std::uint32_t block = std::max<std::uint32_t>(w / 20, 4);
  for (std::uint32_t f = 0; f < 4; ++f) {
    const std::uint32_t x0 = w / 10 + f * (w / 5), y0 = h / 3;
    for (std::uint32_t y = y0; y < std::min(h, y0 + block); ++y) {
      for (std::uint32_t x = x0; x < std::min(w, x0 + block); ++x) {
        auto* px = &p.pixels[(std::size_t{y} * w + x) * 3];
        px[0] = 20;
        px[1] = 30;
        px[2] = 250;
      }
    }
  }
  return p;
}

// --- 4. the AI stage on real-size models ---

// Counts the batches the stage hands the runtime: one encoder run each.
class CountingAi final : public bfx_core::pipeline::AiRuntime {
 public:
  explicit CountingAi(std::shared_ptr<bfx_ai::AiRuntime> inner) : inner_(std::move(inner)) {}
  mutable std::atomic<std::size_t> batches{0};
  std::string results_key() const override { return inner_->results_key(); }
  std::optional<AiError> unusable() const override { return inner_->unusable(); }
  bool has_model(ModelId model) const override { return inner_->has_model(model); }
  std::vector<bfx_core::analysis::ai::AiOutcome> analyze_batch(const std::vector<Picture>& pictures) const override {
    batches.fetch_add(1);
    return inner_->analyze_batch(pictures);
  }
  std::vector<bfx_core::pipeline::FaceIdentities> face_identities_many(
      const std::vector<bfx_core::pipeline::FacesOfPicture>& pictures) const override {
    return inner_->face_identities_many(pictures);
  }
  std::optional<bfx_core::imaging::PixelArea> face_identity_area(const bfx_core::analysis::ai::FaceObservation& face,
                                                                 bfx_core::imaging::Size size) const override {
    return inner_->face_identity_area(face, size);
  }

 private:
  std::shared_ptr<bfx_ai::AiRuntime> inner_;
};

struct NoEvents final : bfx_core::events::EventSink {
  void emit(bfx_core::events::EngineEvent) override {}
};

// The process's peak resident memory since the last reset, in MB.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool run_script(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// Photos of the portrait at preview size (alternately mirrored), each with
// its stored analysis, as the analysis stage leaves them; returns the
// analysis stage's own time per photo on this thread.
double make_photos(const std::shared_ptr<bfx_core::db::Database>& db, bfx_core::cache::ProjectCache& cache,
                   std::int64_t project, std::int64_t folder, std::size_t count, std::uint32_t w, std::uint32_t h) {
  std::ifstream file(bfx_test::source_path("ai/tests/data") / "grace_hopper.jpg", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto portrait = bfx_core::imaging::decode::decode_jpeg_scaled(bytes, 4096);
  if (!portrait) std::exit(1);
  // The portrait scaled to the preview's height in the middle of a grey frame.
  const auto ph = h, pw = static_cast<std::uint32_t>(static_cast<double>(portrait->picture.width) * h /
                                                     portrait->picture.height);
  const Picture scaled =
      bfx_core::imaging::resize::convolve(portrait->picture, pw, ph, bfx_core::imaging::resize::Filter::Triangle);
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int mirrored = 0; mirrored < 2; ++mirrored) {
    Picture frame{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 110)};
    const std::uint32_t x0 = (w - std::min(w, pw)) / 2;
    for (std::uint32_t y = 0; y < ph; ++y) {
      for (std::uint32_t x = 0; x < std::min(w, pw); ++x) {
        const std::uint32_t sx = mirrored ? pw - 1 - x : x;
        std::copy_n(&scaled.pixels[(std::size_t{y} * pw + sx) * 3], 3,
                    &frame.pixels[(std::size_t{y} * w + x0 + x) * 3]);
      }
    }
    jpegs.push_back(*bfx_core::imaging::encode::encode_jpeg(frame, 85));
  }
  bfx_test::LibraryBuilder lib(*db);
  bfx_core::pipeline::analysis::AnalysisStage analysis(cache, db, project);
  double seconds = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bfx_test::PhotoSpec shot = bfx_test::photo_in(project, folder, "P" + std::to_string(i) + ".jpg");
    shot.thumb_state = 1;
    const std::int64_t id = lib.photo(shot);
    if (!cache.write(bfx_core::cache::CacheKind::Preview, id, jpegs[i % 2])) std::exit(1);
    const auto start = Clock::now();
    std::vector<bfx_core::pipeline::ResultPair<bfx_core::analysis::AnalysisOutput>> measured;
    measured.emplace_back(id, analysis.process(id));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!db->write([&](bfx_core::db::Connection& c) { return analysis.commit(c, measured); })) std::exit(1);
  }
  return seconds / static_cast<double>(count);
}

struct StageRun {
  double seconds_per_photo = 0;
  double cpu_per_photo = 0;
  std::size_t batches = 0;
  double peak_mb = 0;
  double sessions_peak_mb = 0;  // the peak once the sessions are made, before the first photo
};

// One pass of the AI stage over every photo, with a runtime and pools made
// under the calling thread's current processor set.
StageRun run_ai_stage(const std::shared_ptr<bfx_core::db::Database>& db, const bfx_core::cache::ProjectCache& cache,
                      std::int64_t project, std::size_t count, const fs::path& models,
                      std::shared_ptr<const registry::ModelTable> table) {
  namespace pipeline = bfx_core::pipeline;
  namespace analysis = bfx_core::analysis;
  if (!db->write([&](bfx_core::db::Connection& c) { return c.execute("UPDATE photos SET ai_state = 0"); })) {
    std::exit(1);
  }
  reset_peak_rss();
  const std::size_t processors = bfx_core::util::usable_processors();
  auto ai = std::make_shared<AiRuntime>(
      AiConfig{.models_dir = models,
               .runtime_candidates = {bfx_test::source_path(".deps/onnxruntime/libonnxruntime.so.1")},
               .threads = runtime::processor_count(),
               .gpu = false,
               .table = std::move(table)});
  // Sessions made before timing, as after a pass's first batch.
  (void)ai->analyze_batch({noise_picture(640, 480, 1)});
  const double sessions_peak = peak_rss_mb();
  auto counting = std::make_shared<CountingAi>(ai);
  auto cpu = *pipeline::WorkerPool::create("cpu", std::max<std::size_t>(processors - 1, 2));
  auto ai_pool = *pipeline::WorkerPool::create("ai", 1);
  auto stage = std::make_shared<pipeline::analysis::AiStage>(
      cache, db, cpu, project, pipeline::analysis::AiTaken{std::nullopt, counting, 0, {}});
  auto run = std::make_shared<pipeline::RunShared>(project, std::vector<std::int64_t>{});
  const pipeline::RunCtx ctx{db, std::make_shared<NoEvents>(), run, run->cancel};
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  if (!pipeline::run_stage(stage, ctx, ai_pool, pipeline::analysis::kAiLoop)) std::exit(1);
  StageRun out;
  const double n = static_cast<double>(count);
  out.seconds_per_photo = std::chrono::duration<double>(Clock::now() - start).count() / n;
  out.cpu_per_photo = (cpu_seconds() - cpu_start) / n;
  out.batches = counting->batches.load();
  out.peak_mb = peak_rss_mb();
  out.sessions_peak_mb = sessions_peak;
  return out;
}

void real_models(const fs::path& dir, bool smoke) {
  if (!runtime::init({bfx_test::source_path(".deps/onnxruntime/libonnxruntime.so.1")})) return;
  const fs::path models = dir / "real-models";
  fs::create_directories(models);
  const auto builtin = registry::ModelTable::builtin();
  const auto& detector = builtin->entry(ModelId::FaceDetector);
  const auto& encoder = builtin->entry(ModelId::ImageEmbedding);
  if (!run_script("/usr/bin/python3 " + bfx_test::source_path("ai/tests/make_dynamic_yunet.py").string() + " '" +
                  (bfx_test::source_path("ai/tests/data") / "face_detection_yunet_2023mar.onnx").string() + "' '" +
                  (models / detector.file).string() + "'") ||
      !run_script("/usr/bin/python3 " + bfx_test::source_path("bench/ai/make_vit_b32.py").string() + " '" +
                  (models / encoder.file).string() + "'" + (smoke ? " --layers 1" : ""))) {
    return;
  }
  bfx_core::json::Json overrides = bfx_core::json::Json::object();
  for (const auto* e : {&detector, &encoder}) {
    overrides[std::string(registry::json_name(e->id))] = {{"bytes", fs::file_size(models / e->file)},
                                                          {"sha256", *provision::sha256_file(models / e->file)}};
  }
  auto table = std::make_shared<const registry::ModelTable>(*registry::ModelTable::with_overrides(overrides));

  auto db = std::shared_ptr<bfx_core::db::Database>(*bfx_core::db::Database::open(dir / "catalog.db"));
  bfx_test::LibraryBuilder lib(*db);
  const std::int64_t project = lib.project("Real");
  const std::int64_t folder = lib.folder(project, "/shoot");
  bfx_core::cache::ProjectCache cache(dir / "cache");
  const std::size_t count = bfx_bench::full_or_tiny<std::size_t>(100, 9);
  const double analysis =
      make_photos(db, cache, project, folder, count, bfx_bench::dimension(2048), bfx_bench::dimension(1365));

  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // All processors first: the allocator keeps what a run freed, so only the
  // first run's peak is the stage's own.
  const StageRun every = run_ai_stage(db, cache, project, count, models, table);
  (void)::sched_setaffinity(0, sizeof one, &one);
  const StageRun single = run_ai_stage(db, cache, project, count, models, table);
  (void)::sched_setaffinity(0, sizeof all, &all);
  std::printf(
      "AI stage, public detector + ViT-B/32-size encoder, %zu photos of %ux%u:\n"
      "  one processor: %.0f ms a photo (%.0f ms CPU), %zu encoder calls, peak %.0f MB (after the first run)\n"
      "  all %u processors: %.0f ms a photo (%.0f ms CPU), %zu encoder calls (%.1f per 100 photos, limit 15), "
      "peak %.0f MB (%.0f MB of it once the sessions were made)\n"
      "  analysis stage: %.0f ms a photo on one thread; AI stage on all processors / analysis %.2f\n",
      count, bfx_bench::dimension(2048), bfx_bench::dimension(1365), single.seconds_per_photo * 1e3,
      single.cpu_per_photo * 1e3, single.batches, single.peak_mb, bfx_core::util::usable_processors(),
      every.seconds_per_photo * 1e3, every.cpu_per_photo * 1e3, every.batches,
      100.0 * static_cast<double>(every.batches) / static_cast<double>(count), every.peak_mb, every.sessions_peak_mb,
      analysis * 1e3, every.seconds_per_photo / analysis);
}

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "bfx-ai-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::exit(1);
  return pattern;
}

}  // namespace

int main() {
  const bool system_malloc = std::getenv("BFX_BENCH_SYSTEM_MALLOC") != nullptr;
  if (!system_malloc && !bfx_core::pipeline::analysis::retain_freed_memory()) return 1;
  std::printf("allocator: %s\n", system_malloc ? "glibc defaults" : "the programs' setting");
  const bool smoke = bfx_bench::smoke();
  const fs::path dir = temp_folder();

  // 1. Our own work against the classic analysis, one core (CPU time).
  {
    const Picture picture = noise_picture(bfx_bench::dimension(2048), bfx_bench::dimension(1365), 1);
    const auto faces = four_faces(picture);
    const auto many = candidates(faces, bfx_bench::full_or_tiny<std::size_t>(6000, 100));
    const int runs = smoke ? 1 : 5;
    const double ours = best_cpu_of(runs, [&] { own_work(picture, faces, many); });
    const double classic = best_cpu_of(runs, [&] { (void)bfx_core::analysis::analyze(picture, std::nullopt); });
    std::printf("own work around the models: %.1f ms; analyze: %.1f ms; ratio %.3f (limit 0.25)\n", ours * 1e3,
                classic * 1e3, ours / classic);
    std::vector<Picture> aligned;
    for (const auto& d : faces) aligned.push_back(faceattr::align(picture, d));
    const auto& d = faces[0];
    const float side = 1.5f * std::max(d.box[2], d.box[3]);
    std::printf(
        "  detector inputs %.1f ms, suppression %.1f ms, eight eye cuts %.1f ms, alignment %.1f ms, "
        "tensors %.1f ms, encoder crop %.1f ms\n",
        1e3 * best_cpu_of(runs,
                          [&] {
                            for (std::uint32_t s : {640u, 320u}) (void)face::prepare(picture, s);
                          }),
        1e3 * best_cpu_of(runs, [&] { (void)face::nms(many); }),
        1e3 * best_cpu_of(runs,
                          [&] {
                            for (int i = 0; i < 8; ++i) (void)eyes::crop(picture, {d.box[0], d.box[1], side, 0.1f});
                          }),
        1e3 * best_cpu_of(runs,
                          [&] {
                            for (const auto& f : faces) (void)faceattr::align(picture, f);
                          }),
        1e3 * best_cpu_of(runs, [&] { (void)faceattr::tensor(aligned); }),
        1e3 * best_cpu_of(runs, [&] { (void)clip::crop224(picture); }));
  }

  // 2. One batch of 8 against 8 batches of one, through the stand-in models.
  if (runtime::init({bfx_test::source_path(".deps/onnxruntime/libonnxruntime.so.1")})) {
    const fs::path twins = dir / "twins";
    const fs::path models = dir / "models";
    const std::string command =
        "/usr/bin/python3 " + bfx_test::source_path("ai/tests/make_twins.py").string() + " '" + twins.string() + "'";
    if (std::system(command.c_str()) == 0) {
      fs::create_directories(models);
      bfx_core::json::Json overrides = bfx_core::json::Json::object();
      for (auto id : kModelIds) {
        const auto& e = registry::ModelTable::builtin()->entry(id);
        fs::copy_file(twins / e.file, models / e.file);
        overrides[std::string(registry::json_name(id))] = {{"bytes", fs::file_size(models / e.file)},
                                                           {"sha256", *provision::sha256_file(models / e.file)}};
      }
      auto table = std::make_shared<const registry::ModelTable>(*registry::ModelTable::with_overrides(overrides));
      const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 10);
      AiRuntime ai({.models_dir = models,
                    .runtime_candidates = {bfx_test::source_path(".deps/onnxruntime/libonnxruntime.so.1")},
                    .threads = threads,
                    .gpu = false,
                    .table = table});
      std::vector<Picture> previews;
      for (unsigned i = 0; i < 8; ++i) {
        previews.push_back(preview(bfx_bench::dimension(2048), bfx_bench::dimension(1365), 10 + i));
      }
      (void)ai.analyze_batch({previews[0]});  // sessions made before timing
      const int runs = smoke ? 1 : 3;
      const double batch = best_of(runs, [&] { (void)ai.analyze_batch(previews); });
      const double single = best_of(runs, [&] {
        for (const auto& p : previews) (void)ai.analyze_batch({p});
      });
      std::printf("analyze_batch of 8: %.1f ms; 8 single calls: %.1f ms; ratio %.3f (limit 0.5, %zu threads)\n",
                  batch * 1e3, single * 1e3, batch / single, threads);
    }
  }

  // 3. The model digest against openssl.
  {
    const std::size_t size = bfx_bench::full_or_tiny<std::size_t>(176080659, 1 << 20);
    const fs::path file = dir / "model.onnx";
    {
      std::ofstream out(file, std::ios::binary);
      std::vector<char> block(1 << 20);
      std::mt19937 gen(5);
      for (auto& c : block) c = static_cast<char>(gen());
      for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    const int runs = smoke ? 1 : 3;
    const double ours = best_of(runs, [&] { (void)provision::sha256_file(file); });
    const std::string command = "openssl dgst -sha256 '" + file.string() + "' > /dev/null";
    const double openssl = best_of(runs, [&] {
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
    });
    std::printf("sha256_file of %zu bytes: %.1f ms (%.0f MB/s); openssl: %.1f ms; speed ratio %.3f (at least 0.8)\n",
                size, ours * 1e3, static_cast<double>(size) / ours / 1e6, openssl * 1e3, openssl / ours);
  }
  // 4. The AI stage on models of the real size.
  real_models(dir, smoke);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
