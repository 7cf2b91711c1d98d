/*
 * Runs a real Tether, with its own worker thread, against a scripted driver whose cameras, errors
 * and events the test changes while it runs. The test thread writes to the shared Script, the
 * worker reads it through list(), open(), poll() and shoot(), and the results come back as a
 * status, queued events and live frames. Since the worker acts in its own time, the tests wait
 * with eventually() and do not assume when a change shows. Two tests use the simulated driver
 * instead, and the last one checks the pairing of RAW files without any thread.
 */
#include "core/booth/camera/tether.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/tests/temp_dir.hpp"

namespace tether_test {

using namespace bfx_core::booth::camera;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A driver whose cameras the test plugs in and out and whose cameras report
// what the test queues.
struct Script {
  // Guards the plain fields below, which the test and the worker both touch. The two atomics are
  // read without it.
  std::mutex mutex;
  std::vector<CameraInfo> listed;
  std::optional<std::string> list_error;
  std::vector<std::string> opened;  // ids, in order
  std::deque<CameraEvent> events;   // the next poll's
  bool fail_shots = false;
  int shots = 0;
  std::atomic<int> alive{0};
  // Set back to 0 by open() and raised before a picture is handed out, so a frame numbered by the
  // current camera cannot have a number above it.
  std::atomic<std::uint64_t> views{0};  // live-view pictures since the last open
};

// Counts itself in `alive` from construction until the end of its slow destructor, which lets a
// test tell whether dropping the tether really waited.
class ScriptedCamera final : public Camera {
 public:
  explicit ScriptedCamera(std::shared_ptr<Script> script, std::string model)
      : script_(std::move(script)), model_(std::move(model)) {
    ++script_->alive;
  }
  ~ScriptedCamera() override {
    std::this_thread::sleep_for(20ms);  // a slow disconnect: the drop must wait for it
    --script_->alive;
  }
  std::string model() const override { return model_; }
  // A shot that succeeds is only counted. No photo follows by itself; a test that wants one puts
  // it in `events`.
  bfx_core::Status shoot() override {
    std::lock_guard lock(script_->mutex);
    if (script_->fail_shots) return std::unexpected(bfx_core::CoreError::other("The shutter is stuck."));
    ++script_->shots;
    return {};
  }
  // Hands over all queued events in one call, so what a test queues under one lock reaches the
  // tether as one batch.
  std::vector<CameraEvent> poll() override {
    std::lock_guard lock(script_->mutex);
    std::vector<CameraEvent> out(script_->events.begin(), script_->events.end());
    script_->events.clear();
    return out;
  }
  // Has a new picture at each call, so every turn without a loss gives the tether one more frame.
  std::optional<std::vector<std::uint8_t>> live_view() override {
    ++script_->views;
    return std::vector<std::uint8_t>{0xFF, 0xD8};
  }

 private:
  std::shared_ptr<Script> script_;
  std::string model_;
};

class ScriptedDriver final : public CameraDriver {
 public:
  explicit ScriptedDriver(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  DriverInfo info() const override { return {"scripted", "Scripted camera", std::nullopt}; }
  bfx_core::Result<std::vector<CameraInfo>> list() const override {
    std::lock_guard lock(script_->mutex);
    // A set error wins over the listed cameras, so a test must clear it before a camera can be
    // found.
    if (script_->list_error) return std::unexpected(bfx_core::CoreError::other(*script_->list_error));
    return script_->listed;
  }
  bfx_core::Result<std::unique_ptr<Camera>> open(const std::string& id, const fs::path&) const override {
    std::string model;
    {
      std::lock_guard lock(script_->mutex);
      script_->opened.push_back(id);
      script_->views = 0;
      for (const auto& c : script_->listed) {
        // The suffix makes the opened camera's model differ from the listed one, so a ready status
        // shows which of the two the tether took.
        if (c.id == id) model = c.model + " (opened)";
      }
    }
    return std::unique_ptr<Camera>(std::make_unique<ScriptedCamera>(script_, model));
  }

 private:
  std::shared_ptr<Script> script_;
};

// A retry after 40 ms and turns of 5 ms: several turns pass between two attempts to connect, and
// the tests still finish quickly.
const TetherTimings kFast{40ms, 5ms};

// One folder for the whole test process, removed as it ends.
fs::path inbox() {
  // Made at the first call and shared by the later ones. The returned folder inside it is left for
  // Tether::start to create.
  static const bfx_test::TempDir dir("bfx-tether");
  return dir / "camera-inbox";
}

// Polls every 2 ms until `done` holds or the limit passes. `done` may have effects, such as taking
// an event: it is not called again once it has returned true, so what that call took is kept.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, in case this thread slept past the limit while the condition came true.
  return done();
}

// Takes the events out of the queue, so a caller that waits for several must collect them over
// repeated calls.
std::vector<TetherEvent> drain(Tether& t) {
  std::vector<TetherEvent> out;
  while (auto e = t.next_event()) out.push_back(std::move(*e));
  return out;
}

TEST(Tether, NoCameraThenOnePluggedIn) {
  auto script = std::make_shared<Script>();
  auto tether = Tether::start(std::make_shared<ScriptedDriver>(script), std::nullopt, std::nullopt, inbox(), {}, kFast);
  ASSERT_TRUE(tether);
  Tether& t = **tether;
  // Can be checked at once, because start makes the folder before it starts the thread.
  EXPECT_TRUE(fs::is_directory(inbox()));
  ASSERT_TRUE(eventually([&] { return t.status() != CameraStatus::connecting(); }));
  EXPECT_EQ(t.status(), CameraStatus::missing("No camera found (Scripted camera). Connect it by USB, switch it on "
                                              "and turn on PC Remote in its menu."));
  // A shot while none is connected fails with the status's reason.
  t.shoot();
  ASSERT_TRUE(eventually([&] { return t.next_event().has_value(); }));
  {
    std::lock_guard lock(script->mutex);
    script->listed = {{"scripted", "cam-1", "Model A"}};
  }
  const auto plugged = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return t.status() == CameraStatus::ready("Model A (opened)"); }));
  // The next attempt came at the retry interval, not at once and not later.
  EXPECT_LT(std::chrono::steady_clock::now() - plugged, 400ms);
  // Needs its own wait: the status turns ready while connecting, and the first picture is taken in
  // the turn after it.
  ASSERT_TRUE(eventually([&] { return t.frames()->get() != nullptr; }));
  EXPECT_GE(t.frames()->get()->number, 1u);
}

TEST(Tether, ShotFailuresCarryTheReason) {
  auto script = std::make_shared<Script>();
  script->list_error = "The USB bus is busy.";
  auto tether = Tether::start(std::make_shared<ScriptedDriver>(script), std::nullopt, std::nullopt, inbox(), {}, kFast);
  ASSERT_TRUE(tether);
  Tether& t = **tether;
  ASSERT_TRUE(eventually([&] { return t.status() == CameraStatus::missing("The USB bus is busy."); }));
  t.shoot();
  std::optional<TetherEvent> event;
  ASSERT_TRUE(eventually([&] { return (event = t.next_event()).has_value(); }));
  // With no camera open, the worker takes the reason from the missing status, so the listing error
  // comes back word for word.
  EXPECT_EQ(*event, TetherEvent{TetherEvent::ShotFailed{"The USB bus is busy."}});

  {
    std::lock_guard lock(script->mutex);
    script->list_error.reset();
    script->listed = {{"scripted", "cam-1", "Model A"}};
    // Set under the same lock as the camera list, so the camera cannot be opened before its
    // shutter is made to fail.
    script->fail_shots = true;
  }
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<CameraStatus::Ready>(t.status().value); }));
  t.shoot();
  ASSERT_TRUE(eventually([&] { return (event = t.next_event()).has_value(); }));
  EXPECT_EQ(*event, TetherEvent{TetherEvent::ShotFailed{"The shutter is stuck."}});
}

// Each row names a wanted id, a wanted model and the camera expected. With "cam-2" and "Model C"
// the id wins; with "gone" and "Model C" the model decides and gives cam-3; with neither found,
// the first listed is opened.
TEST(Tether, ChoosesByIdThenModelThenFirst) {
  const struct {
    std::optional<std::string> id, model;
    const char* opened;
  } cases[] = {
      {"cam-2", "Model C", "cam-2"}, {"gone", "Model C", "cam-3"},          {std::nullopt, "Model C", "cam-3"},
      {"gone", "gone", "cam-1"},     {std::nullopt, std::nullopt, "cam-1"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->listed = {
        {"scripted", "cam-1", "Model A"}, {"scripted", "cam-2", "Model B"}, {"scripted", "cam-3", "Model C"}};
    auto tether = Tether::start(std::make_shared<ScriptedDriver>(script), c.id, c.model, inbox(), {}, kFast);
    ASSERT_TRUE(tether);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<CameraStatus::Ready>((*tether)->status().value); }));
    // Declared after the tether, so it is released before the tether is dropped. The other way
    // round, the drop would wait for a worker that may itself be waiting for this mutex.
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->opened, std::vector<std::string>{c.opened}) << c.opened;
  }
}

TEST(Tether, LossIsReportedOnceThenReconnects) {
  auto script = std::make_shared<Script>();
  script->listed = {{"scripted", "cam-1", "Model A"}};
  // Declared before the tether, because the worker thread counts in it until the tether is gone.
  std::atomic<int> wakes{0};
  auto tether = Tether::start(
      std::make_shared<ScriptedDriver>(script), std::nullopt, std::nullopt, inbox(), [&] { ++wakes; }, kFast);
  ASSERT_TRUE(tether);
  Tether& t = **tether;
  // Waits for frame 3 so that a restart of the numbering can be told from a count that simply went
  // on.
  ASSERT_TRUE(eventually([&] { return t.frames()->get() && t.frames()->get()->number >= 3; }));
  {
    std::lock_guard lock(script->mutex);
    // One batch with two losses in it: both photos must arrive, even the one behind the first
    // loss, then a single loss with the last reason.
    script->events = {{CameraEvent::Photo{"/in/a.JPG", std::nullopt}},
                      {CameraEvent::Lost{"first"}},
                      {CameraEvent::Photo{"/in/b.JPG", "/in/b.ARW"}},
                      {CameraEvent::Lost{"The camera was disconnected."}}};
  }
  std::vector<TetherEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : drain(t)) events.push_back(std::move(e));
    return events.size() >= 3;
  }));
  EXPECT_EQ(events, (std::vector<TetherEvent>{{TetherEvent::Photo{"/in/a.JPG", std::nullopt}},
                                              {TetherEvent::Photo{"/in/b.JPG", "/in/b.ARW"}},
                                              {TetherEvent::Lost{"The camera was disconnected."}}}));
  EXPECT_EQ(wakes.load(), 3);
  // Dropped and missing; a few turns later it is still missing (the retry waits).
  EXPECT_EQ(t.status(), CameraStatus::missing("The camera was disconnected."));
  // The worker empties the slot and sets the status before it sends the loss, so both are settled
  // once that event has been seen.
  EXPECT_EQ(t.frames()->get(), nullptr);
  std::this_thread::sleep_for(15ms);
  EXPECT_EQ(t.status(), CameraStatus::missing("The camera was disconnected."));
  ASSERT_TRUE(eventually([&] { return t.frames()->get() != nullptr; }));
  // Numbered anew: by the new camera's pictures alone. A late look may find a
  // later one than the first, so it is bounded by what that camera gave.
  const auto frame = t.frames()->get();
  EXPECT_GE(frame->number, 1u);
  // Without the reset the numbers would go on from at least 4 while `views` began again at 0.
  EXPECT_LE(frame->number, script->views.load());
  EXPECT_EQ(t.status(), CameraStatus::ready("Model A (opened)"));
  EXPECT_TRUE(drain(t).empty());
  std::lock_guard lock(script->mutex);
  // The first connection and one reconnection.
  EXPECT_EQ(script->opened.size(), 2u);
}

TEST(Tether, DropWaitsForTheThreadAndTheCamera) {
  auto script = std::make_shared<Script>();
  script->listed = {{"scripted", "cam-1", "Model A"}};
  auto tether = Tether::start(std::make_shared<ScriptedDriver>(script), std::nullopt, std::nullopt, inbox(), {}, kFast);
  ASSERT_TRUE(tether);
  ASSERT_TRUE(eventually([&] { return script->alive.load() == 1; }));
  // The slot is owned jointly, and stopping the tether does not empty it; only a lost camera does.
  const auto frames = (*tether)->frames();
  tether->reset();
  EXPECT_EQ(script->alive.load(), 0);
  // A reader's reference outlives the tether.
  EXPECT_NE(frames->get(), nullptr);
}

TEST(Tether, SimulatedCameraDeliversItsShots) {
  const fs::path dir = inbox().parent_path() / "sim-inbox";
  // This test writes real files, so it has its own folder and starts with it empty.
  fs::remove_all(dir);
  auto tether = Tether::start(std::make_shared<SimulatedDriver>(20ms), "sim-1", std::nullopt, dir, {}, kFast);
  ASSERT_TRUE(tether);
  Tether& t = **tether;
  ASSERT_TRUE(eventually([&] { return t.status() == CameraStatus::ready("Simulated camera"); }));
  t.shoot();
  t.shoot();
  std::vector<TetherEvent> events;
  // The two photos may come in one poll or in two, so they are gathered across calls.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : drain(t)) events.push_back(std::move(e));
    return events.size() >= 2;
  }));
  EXPECT_EQ(events, (std::vector<TetherEvent>{{TetherEvent::Photo{dir / "SIM00001.JPG", std::nullopt}},
                                              {TetherEvent::Photo{dir / "SIM00002.JPG", std::nullopt}}}));
  EXPECT_GT(fs::file_size(dir / "SIM00002.JPG"), 10'000u);
  ASSERT_TRUE(eventually([&] { return t.frames()->get() != nullptr; }));
  // Dropped before the folder is removed, so that the worker can no longer write into it.
  tether->reset();
  fs::remove_all(dir);
}

TEST(Tether, InboxThatCannotBeMadeFails) {
  const fs::path file = inbox().parent_path() / "a-file";
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << "x"; }
  // The parent of the wanted folder is a regular file, so the folder cannot be made and start
  // returns before any thread exists.
  auto tether = Tether::start(std::make_shared<SimulatedDriver>(), std::nullopt, std::nullopt, file / "inbox");
  ASSERT_FALSE(tether);
  EXPECT_TRUE(tether.error().is(bfx_core::ErrorKind::Io));
  fs::remove(file);
}

// Each row is a list of paths and the pairs expected, the leading file first and its partner
// second. A pair keeps the place where its stem first appeared: "A.ARW", "B.JPG", "a.jpg" gives
// the A pair before B, although its JPEG came last.
TEST(PairRaw, PairsByStemInFirstOrder) {
  using Pairs = std::vector<std::pair<fs::path, std::optional<fs::path>>>;
  const struct {
    std::vector<fs::path> in;
    Pairs out;
  } cases[] = {
      {{"A.ARW", "B.JPG", "a.jpg"}, {{"a.jpg", fs::path("A.ARW")}, {"B.JPG", std::nullopt}}},
      {{"C.JPG", "C.ARW", "C.HEIC"}, {{"C.HEIC", fs::path("C.JPG")}}},
      {{"DSC0001.JPG", "dsc0001.ARW"}, {{"DSC0001.JPG", fs::path("dsc0001.ARW")}}},
      {{"dsc0001.ARW", "DSC0001.JPG"}, {{"DSC0001.JPG", fs::path("dsc0001.ARW")}}},
      {{"X.ARW", "x.CR3"}, {{"X.ARW", fs::path("x.CR3")}}},
      {{"lone.jpg"}, {{"lone.jpg", std::nullopt}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_raw(c.in), c.out);
}

}  // namespace tether_test
