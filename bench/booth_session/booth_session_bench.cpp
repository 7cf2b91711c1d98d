// Prints the running booth's figures:
// - each step of a take and a composite on a 6000 × 4000 JPEG: the verified
//   copy into originals, the decode at the template's edge, the shot preview,
//   compose (paint, RGB, encode, write) and the print sheet;
// - photo arrival (the camera reports the file) to the published Shot, over
//   whole sessions with zero phase timings, against `djpeg` decoding the same
//   file in the same run (wanted: at most 1.25 times);
// - Processing to Review on 4r-grid (wanted: at most 0.5 s; run the bench
//   under `taskset -c N` for the one-core figure);
// - an idle running booth without a camera: processor time over 30 s
//   (wanted: at most 0.5 % of one core);
// - `publish` with nothing changed, 12 recent sessions and 8 choices
//   (wanted: at most 50 µs).
// The suite's smoke run (BFX_BENCH_SMOKE) uses small pictures and short waits.
#include <fmt/format.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/smoke.hpp"
#include "core/booth/camera/camera.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/machine/files.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/machine/parts.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/validate.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/util/file.hpp"

namespace {

namespace fs = std::filesystem;
namespace booth = bfx_core::booth;
namespace machine = bfx_core::booth::machine;
namespace camera = bfx_core::booth::camera;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the shortest of the passes, since other load on the computer can only lengthen one. There
// is no warming pass: the first counts like the others, and with runs at 1 it is the figure. Zero
// runs would return 1e30.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, ms_since(start));
  }
  return best;
}

// Unwraps a result, or turns its error into an exception that main catches, prints and answers
// with exit code 1. The value is moved out, so the result is taken by value.
template <class T>
T must(bfx_core::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}
void must(const bfx_core::Status& s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}

// The simulated scene with sensor-like grain, so the file is as large as a
// camera's (flat colours alone would compress to a tenth).
std::vector<std::uint8_t> big_jpeg() {
  // The smoke run gets smaller sides here; main prints the size through the same dimension calls,
  // so the two must keep the same arguments.
  const auto w = bfx_bench::dimension(6000), h = bfx_bench::dimension(4000);
  auto picture = camera::scene(w, h, true, 3, 2.0f);
  // A xorshift generator with a fixed start gives the same grain, and so the same input, in each
  // run of the bench. The start must not be zero: shifts and exclusive-ors of zero stay zero, and
  // the grain would become a constant -12.
  std::uint32_t state = 2463534242u;
  for (auto& v : picture.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder 0 to 24 becomes a grain of -12 to 12. Both operands are made int first, so
    // that a sum below zero is clamped and does not wrap: a value of 5 with grain -12 gives -7 and
    // is stored as 0.
    v = static_cast<std::uint8_t>(std::clamp(int(v) + int(state % 25) - 12, 0, 255));
  }
  return must(bfx_core::imaging::encode::encode_jpeg(picture, 92));
}

// A camera that writes the prepared JPEG into its folder for each shot and
// notes when it reported the file.
struct Delivery {
  // Guards arrivals, which the camera fills while a session runs. The JPEG bytes are read without
  // it, so they must be in place before the runner starts and stay unchanged after that.
  std::mutex mutex;
  std::vector<std::uint8_t> jpeg;
  // In the order of the shots: session_figures pairs entry i with the i-th published Shot.
  std::vector<Clock::time_point> arrivals;
};

// shoot only counts a request, and the next poll writes the file and reports it. The two share
// pending_ without a lock, so calls on one camera must not overlap.
class FileCamera final : public camera::Camera {
 public:
  FileCamera(std::shared_ptr<Delivery> d, fs::path folder) : d_(std::move(d)), folder_(std::move(folder)) {}
  std::string model() const override { return "Bench camera"; }
  bfx_core::Status shoot() override {
    ++pending_;
    return {};
  }
  std::vector<camera::CameraEvent> poll() override {
    std::vector<camera::CameraEvent> out;
    // Serves all requests counted since the last poll, one file and one event for each. The shot
    // number goes on rising across polls, so names run DSC00001.JPG, DSC00002.JPG and never repeat
    // within one camera.
    for (; pending_ > 0; --pending_) {
      const fs::path path = folder_ / fmt::format("DSC{:05}.JPG", ++shots_);
      {
        // The inner block closes the stream, so the file is complete on disk before its arrival is
        // noted or its path handed on.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(d_->jpeg.data()), static_cast<std::streamsize>(d_->jpeg.size()));
      }
      std::lock_guard lock(d_->mutex);
      // Taken after the write, so the time the bench itself spends on making the file stays out of
      // the arrival figure.
      d_->arrivals.push_back(Clock::now());
      out.push_back({camera::CameraEvent::Photo{path, std::nullopt}});
    }
    return out;
  }
  std::optional<std::vector<std::uint8_t>> live_view() override { return std::nullopt; }

 private:
  std::shared_ptr<Delivery> d_;
  fs::path folder_;
  int pending_ = 0;
  int shots_ = 0;
};

// Hands the same Delivery to any camera it opens, which is how the arrival times get back to
// session_figures. The "bench" id in info must match the one in that function's Camera source.
class FileDriver final : public camera::CameraDriver {
 public:
  explicit FileDriver(std::shared_ptr<Delivery> d) : d_(std::move(d)) {}
  camera::DriverInfo info() const override { return {"bench", "Bench", std::nullopt}; }
  bfx_core::Result<std::vector<camera::CameraInfo>> list() const override {
    return std::vector<camera::CameraInfo>{{"bench", "b-1", "Bench camera"}};
  }
  // A newly opened camera starts its numbering at 1 again, so opening a second one on the same
  // folder would write over the first one's files.
  bfx_core::Result<std::unique_ptr<camera::Camera>> open(const std::string&, const fs::path& folder) const override {
    return std::unique_ptr<camera::Camera>(std::make_unique<FileCamera>(d_, folder));
  }

 private:
  std::shared_ptr<Delivery> d_;
};

// The reference for photo arrival. It goes through the shell, so starting the shell and the
// process is part of the time; the decoded picture goes to /dev/null, so no disk write is.
double djpeg_ms(const fs::path& file, int runs) {
  const std::string command = fmt::format("djpeg -outfile /dev/null '{}'", file.string());
  return best_ms(runs, [&] {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("djpeg failed");
  });
}

// Takes the booth's own pauses out of the sessions, so that what lies between arrival and Shot, or
// Processing and Review, is work and not waiting.
machine::BoothTimings zero_timings() {
  machine::BoothTimings t;
  t.tick = t.shot_shown = t.check_wait = t.review = t.thanks = t.thanks_drive = t.upload_wait = t.link_shown =
      t.problem = Clock::duration::zero();
  // A capture waits for the camera; zero would end it at once as a problem.
  t.camera_wait = t.frame_wait = 60s;
  t.tether = {50ms, 66ms};
  return t;
}

// The steps build on each other and must keep their order: the decode leaves the photo that the
// preview and compose use, and compose leaves the RGB picture that the sheet is made from.
void step_figures(const std::string& template_id, const fs::path& file, int runs) {
  bfx_test::TempDir dir("bfx-booth-steps");
  booth::tpl::Template tmpl;
  for (auto& t : booth::tpl::presets()) {
    if (t.id == template_id) tmpl = t;
  }
  const auto compositor = must(booth::compose::Compositor::new_with(
      tmpl, booth::tpl::BOOTH_RENDER_LIMITS, booth::compose::EventArg{"Bench", "2026-12-19"}, std::nullopt));
  // Gives each pass a new target name, 0001-1_DSC.JPG, then 0001-2_DSC.JPG, so that no pass meets
  // the file of the one before.
  int n = 0;
  const double copy = best_ms(runs, [&] {
    must(booth::machine::copy_into(file, dir.path() / "originals", fmt::format("0001-{}_DSC.JPG", ++n)));
  });
  bfx_core::imaging::RgbPicture photo;
  const double decode =
      best_ms(runs, [&] { photo = must(booth::compose::load_photo(file, compositor.decode_edge())); });
  const double preview = best_ms(runs, [&] {
    const auto size = bfx_core::imaging::resize::fit_within(photo.width, photo.height, 1600);
    const auto fitted =
        size.width == photo.width ? photo : bfx_core::imaging::resize::resize_rgb(photo, size.width, size.height);
    must(bfx_core::util::write_file(dir.path() / "p.jpg", must(bfx_core::imaging::encode::encode_jpeg(fitted, 85))));
  });
  // Four photos cover the four shots of 4r-grid; strip-3, whose sessions take three, is handed the
  // same four. The pixel copies are made here, outside the timed part.
  std::vector<booth::compose::Photo> photos(4);
  for (auto& p : photos) p.pixels = std::make_shared<const bfx_core::imaging::RgbPicture>(photo);
  bfx_core::imaging::RgbPicture rgb;
  const double compose = best_ms(runs, [&] {
    rgb = booth::compose::rgb_of(compositor.render(photos));
    must(bfx_core::util::write_file(dir.path() / "c.jpg",
                                    must(booth::compose::encode(rgb, 95, compositor.template_().canvas.dpi))));
  });
  const double sheet = best_ms(runs, [&] {
    must(bfx_core::util::write_file(
        dir.path() / "s.jpg",
        must(booth::compose::encode(compositor.sheet(rgb), 95, compositor.template_().canvas.dpi))));
  });
  fmt::print(
      "| {} steps (ms): copy; decode at {} px; shot preview; compose; print sheet | {:.1f}; {:.1f}; {:.1f}; {:.1f}; "
      "{:.1f} |\n",
      template_id, compositor.decode_edge(), copy, decode, preview, compose, sheet);
}

// Runs real sessions one after another. The on_state hook notes times under the mutex while this
// thread waits on the condition variable, so the hook has to be called from another thread.
void session_figures(const std::string& template_id, std::uint8_t shots, const fs::path& file, double djpeg,
                     int sessions) {
  bfx_test::TempCatalog cat("bfx-booth-session-bench");
  const fs::path folder = cat.dir / "event";
  fs::create_directories(folder);
  booth::BoothSettings settings;
  settings.template_id = template_id;
  settings.shots = shots;
  settings.countdown = 0;
  settings.source.value = booth::CaptureSource::Camera{"bench", std::nullopt, std::nullopt};
  auto event = must(
      bfx_core::booth::store::create_event(*cat.db, "Bench", "2026-12-19", folder.string(), std::nullopt, settings));
  auto delivery = std::make_shared<Delivery>();
  {
    std::ifstream in(file, std::ios::binary);
    delivery->jpeg.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::mutex mutex;
  std::condition_variable cv;
  // One entry per published Shot state. The pairing with arrivals holds as long as a photo leads
  // to exactly one such publish.
  std::vector<Clock::time_point> shots_shown;
  std::optional<Clock::time_point> processing_at;
  std::vector<double> processing_ms;
  int idle_count = 0;
  bool was_idle = true;
  machine::Hooks hooks;
  hooks.drivers = {std::make_shared<FileDriver>(delivery)};
  hooks.on_state = [&](const machine::BoothState& s) {
    std::lock_guard lock(mutex);
    if (s.phase.is<machine::Phase::Shot>()) shots_shown.push_back(Clock::now());
    if (s.phase.is<machine::Phase::Processing>()) processing_at = Clock::now();
    // Clearing the start time makes a second publish of the same Review add nothing; a Review
    // without a Processing before it is not counted either.
    if (s.phase.is<machine::Phase::Review>() && processing_at) {
      processing_ms.push_back(ms_since(*processing_at));
      processing_at.reset();
    }
    const bool idle = s.phase.is<machine::Phase::Idle>();
    // Counts entries into Idle, not publishes of it. As was_idle starts true, the Idle states
    // before the first session do not count: Idle, Idle, Shot, Idle gives 1.
    if (idle && !was_idle) ++idle_count;
    was_idle = idle;
    cv.notify_all();
  };
  booth::tpl::TemplateLibrary library(cat.dir / "templates");
  auto runner = must(machine::BoothRunner::start(cat.db, event, library, cat.dir / "work", zero_timings(), hooks));
  // Polls for a ready camera, 200 times 5 ms or about one second, and then goes on either way.
  for (int i = 0; i < 200 && !std::holds_alternative<camera::CameraStatus::Ready>(runner->state().camera->value); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  for (int s = 0; s < sessions; ++s) {
    runner->send({machine::Command::Start{}});
    std::unique_lock lock(mutex);
    // Session 0 needs a count of 1, session 1 a count of 2. The predicate is tested before
    // waiting, so a session that ended before the lock was taken is not missed.
    if (!cv.wait_for(lock, 120s, [&] { return idle_count > s; })) throw std::runtime_error("a session did not end");
  }
  // Has to come before the figures are worked out: shots_shown and processing_ms are read below
  // without their mutex.
  runner->shutdown();
  std::vector<double> arrival;
  {
    std::lock_guard lock(delivery->mutex);
    for (std::size_t i = 0; i < std::min(delivery->arrivals.size(), shots_shown.size()); ++i) {
      arrival.push_back(std::chrono::duration<double, std::milli>(shots_shown[i] - delivery->arrivals[i]).count());
    }
  }
  std::sort(arrival.begin(), arrival.end());
  std::sort(processing_ms.begin(), processing_ms.end());
  // With an even count this is the upper of the two middle values: four sessions of three shots
  // give 12 times, and index 6 is the seventh smallest.
  const double median = arrival.empty() ? 0 : arrival[arrival.size() / 2];
  fmt::print("| {} photo arrival to published Shot, median of {} / djpeg {:.1f} ms | {:.1f} ms = {:.2f}× | ≤ 1.25× |\n",
             template_id, arrival.size(), djpeg, median, median / djpeg);
  if (!processing_ms.empty()) {
    fmt::print("| {} Processing to Review, median of {} (best {:.0f}) | {:.0f} ms | ≤ 500 ms |\n", template_id,
               processing_ms.size(), processing_ms.front(), processing_ms[processing_ms.size() / 2]);
  }
}

// User and system time of the whole process, so the runner's threads are counted along with the
// calling one.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void idle_figure() {
  bfx_test::TempCatalog cat("bfx-booth-idle-bench");
  fs::create_directories(cat.dir / "event");
  booth::BoothSettings settings;
  settings.source.value = booth::CaptureSource::Webcam{};
  auto event = must(bfx_core::booth::store::create_event(*cat.db, "Idle", "2026-12-19", (cat.dir / "event").string(),
                                                         std::nullopt, settings));
  booth::tpl::TemplateLibrary library(cat.dir / "templates");
  auto runner = must(machine::BoothRunner::start(cat.db, event, library, cat.dir / "work", {}, {}));
  // Lets the work of starting up pass before the first reading.
  std::this_thread::sleep_for(200ms);
  const auto seconds = bfx_bench::full_or_tiny(30, 1);
  const double before = cpu_seconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds() - before;
  const double wall = ms_since(start) / 1000;
  runner->shutdown();
  // The main thread sleeps through the interval, so the time used is the booth's: 0.15 s over 30 s
  // would print 0.5 %.
  fmt::print("| idle running booth without a camera, {} s | {:.3f} % of one core | ≤ 0.5 % |\n", seconds,
             100 * used / wall);
}

// Fills a Machine by hand and calls publish directly, with no runner, so nothing but the call
// itself is in the figure.
void publish_figure() {
  using machine::detail::Machine;
  Machine m;
  m.shared_state = std::make_shared<machine::detail::SharedState>();
  m.state.running = true;
  m.state.event = booth::BoothEvent{};
  m.state.event->name = "Bench";
  auto presets = booth::tpl::presets();
  m.state.template_ = presets[0];
  for (int i = 0; i < 8; ++i) {
    auto t = presets[static_cast<std::size_t>(i) % presets.size()];
    // The choices go round the presets, so one may come up twice; the index at the end keeps the
    // ids distinct.
    t.id = fmt::format("{}-{}", t.id, i);
    m.state.choices.push_back(std::move(t));
  }
  for (int i = 0; i < 12; ++i) {
    machine::RecentComposite r;
    r.session_id = i + 1;
    r.number = i + 1;
    r.token = fmt::format("{:032x}", i);
    r.media = fmt::format("{:04}-r123456.jpg", i + 1);
    for (int s = 1; s <= 3; ++s) r.shots.push_back(fmt::format("{:04}-a{}.jpg", i + 1, 1000 + s));
    r.status = "printed";
    m.state.recent.push_back(std::move(r));
  }
  m.state.capture = "webcam";
  m.publish();  // the first publish copies the state
  const int calls = bfx_bench::full_or_tiny(20000, 10);
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) m.publish();
  // An average over all calls, not a best pass: 200 ms for 20,000 calls is 10 µs.
  const double us = ms_since(start) * 1000 / calls;
  // The revision must still stand where the first publish put it; otherwise the loop would have
  // timed real publishes.
  if (m.shared_state->state.revision != 1) throw std::runtime_error("an unchanged publish published");
  fmt::print("| publish with nothing changed, 12 recent sessions, 8 choices | {:.2f} µs | ≤ 50 µs |\n", us);
}

}  // namespace

int main() {
  // Line buffering brings out each row as soon as it is done, even into a pipe, so the rows before
  // a failure are kept.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    bfx_test::TempDir dir("bfx-booth-session-photo");
    const fs::path file = dir.path() / "DSC.JPG";
    {
      const auto jpeg = big_jpeg();
      // The temporary stream closes at the end of this statement, so djpeg and the steps find a
      // complete file.
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      fmt::print("booth session bench: a {} × {} JPEG of {:.1f} MB\n", bfx_bench::dimension(6000),
                 bfx_bench::dimension(4000), static_cast<double>(jpeg.size()) / 1e6);
    }
    const int runs = bfx_bench::full_or_tiny(5, 1);
    const double djpeg = djpeg_ms(file, runs);
    fmt::print("| figure | result | target |\n|---|---|---|\n");
    fmt::print("| djpeg of the same file | {:.1f} ms | reference |\n", djpeg);
    step_figures("strip-3", file, runs);
    step_figures("4r-grid", file, runs);
    const int sessions = bfx_bench::full_or_tiny(4, 1);
    session_figures("strip-3", 3, file, djpeg, sessions);
    session_figures("4r-grid", 4, file, djpeg, sessions);
    publish_figure();
    idle_figure();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "booth session bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
