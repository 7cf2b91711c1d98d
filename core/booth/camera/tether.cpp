/*
 * Keeps one camera connected from a background thread and carries its photos, losses and live
 * pictures to the rest of the program. Callers put commands in one channel and take events from
 * another, while the status sits behind a mutex and the newest live frame in a slot of its own.
 * Only the worker thread touches the camera: it connects, retries after a failure or a loss, and
 * polls once a turn. Dropping the Tether sends a stop through the command channel and waits for
 * the thread. Apart from this, pair_raw matches RAW files with their pictures by name.
 */
#include "core/booth/camera/tether.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/thread.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::booth::camera {

namespace fs = std::filesystem;
using TetherClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTetherLog = "bfx_core::booth::camera";

enum class TetherCommand : std::uint8_t { Shoot, Stop };

}  // namespace

// Owned by both the Tether and its worker. `notify` has no lock: it is set before the thread
// starts and not changed afterwards.
struct Tether::Shared {
  util::Channel<TetherCommand> commands;
  util::Channel<TetherEvent> events;
  mutable std::mutex status_mutex;
  CameraStatus status = CameraStatus::connecting();  // guarded by status_mutex
  std::function<void()> notify;

  void set_status(CameraStatus next) {
    std::lock_guard lock(status_mutex);
    status = std::move(next);
  }
  // Returns a copy, since a reference would be read after the lock is gone.
  CameraStatus get_status() const {
    std::lock_guard lock(status_mutex);
    return status;
  }
  // The event is queued before the call to `notify`, so whoever it wakes finds it. `notify` runs
  // on the worker thread and may be empty; it must not drop the Tether, which would have the
  // thread join itself.
  void send(TetherEvent event) {
    events.send(std::move(event));
    if (notify) notify();
  }
};

void FrameSlot::put(std::vector<std::uint8_t> jpeg) {
  auto next = std::make_shared<LiveFrame>();
  next->jpeg = std::move(jpeg);
  std::lock_guard lock(mutex_);
  // Counts from 1 in an empty slot, so the numbers start again after clear(). A new frame replaces
  // the old one and does not overwrite it.
  next->number = frame_ ? frame_->number + 1 : 1;
  frame_ = std::move(next);
}

namespace {

class Worker {
 public:
  Worker(std::shared_ptr<Tether::Shared> shared, std::shared_ptr<FrameSlot> frames,
         std::shared_ptr<const CameraDriver> driver, std::optional<std::string> wanted_id,
         std::optional<std::string> wanted_model, fs::path inbox, TetherTimings timings)
      : shared_(std::move(shared)),
        frames_(std::move(frames)),
        driver_(std::move(driver)),
        wanted_id_(std::move(wanted_id)),
        wanted_model_(std::move(wanted_model)),
        inbox_(std::move(inbox)),
        timings_(timings) {}

  void run() {
    // Due now, so the first attempt does not wait for a retry interval.
    auto next_attempt = TetherClock::now();
    while (true) {
      if (!camera_ && TetherClock::now() >= next_attempt) {
        connect();
        // Counted from the end of the attempt, so a slow listing still leaves a full interval
        // before the next.
        next_attempt = TetherClock::now() + timings_.retry;
      }
      bool stop = false;
      // Takes all waiting commands before the turn. Shots queued ahead of a stop still reach the
      // camera; anything behind the stop is left.
      while (auto command = shared_->commands.try_receive()) {
        if (*command == TetherCommand::Stop) {
          stop = true;
          break;
        }
        shoot();
      }
      if (stop) break;
      if (camera_ && turn()) next_attempt = TetherClock::now() + timings_.retry;
      // Serves as the pause between turns, but ends early when a command comes, so a shot does not
      // wait out the turn.
      const auto command = shared_->commands.receive_until(TetherClock::now() + timings_.turn);
      if (!command) continue;
      if (*command == TetherCommand::Stop) break;
      shoot();
    }
    // Disconnects on the thread that used the camera and before run() returns, so the join in
    // ~Tether covers it.
    camera_.reset();
  }

 private:
  // Every way out but the last leaves `camera_` empty and a missing status, whose text shoot()
  // later gives as its reason. The status does not go back to connecting during a retry.
  void connect() {
    const auto listed = driver_->list();
    if (!listed) {
      shared_->set_status(CameraStatus::missing(listed.error().user_message()));
      return;
    }
    if (listed->empty()) {
      // The text is picked at run time, so its placeholder is not checked when compiling: each
      // translation must make do with the one argument, the driver's label.
      shared_->set_status(CameraStatus::missing(
          fmt::format(fmt::runtime(i18n::tr(
                          "No camera found ({}). Connect it by USB, switch it on and turn on PC Remote in its menu.",
                          "Kamera tidak ditemukan ({}). Sambungkan dengan USB, nyalakan, lalu aktifkan PC Remote di "
                          "menunya.")),
                      driver_->info().label)));
      return;
    }
    // Points into `listed`, which must outlive it. The wanted id is tried first, then the wanted
    // model, then the first camera.
    const CameraInfo* chosen = nullptr;
    if (wanted_id_) {
      for (const CameraInfo& c : *listed) {
        if (c.id == *wanted_id_) {
          chosen = &c;
          break;
        }
      }
    }
    if (!chosen && wanted_model_) {
      for (const CameraInfo& c : *listed) {
        if (c.model == *wanted_model_) {
          chosen = &c;
          break;
        }
      }
    }
    if (!chosen) chosen = &listed->front();
    auto opened = driver_->open(chosen->id, inbox_);
    if (!opened) {
      shared_->set_status(CameraStatus::missing(opened.error().user_message()));
      return;
    }
    log::info(kTetherLog, "booth camera connected", {{"model", chosen->model}, {"driver", chosen->driver}});
    camera_ = std::move(*opened);
    shared_->set_status(CameraStatus::ready(camera_->model()));
  }

  // One turn with a camera: its events, its live view; true when it was lost.
  bool turn() {
    // Acted on only after the whole batch, so photos reported behind a loss are still sent; with
    // several losses the last reason stays.
    std::optional<std::string> lost;
    for (CameraEvent& event : camera_->poll()) {
      if (auto* photo = std::get_if<CameraEvent::Photo>(&event.value)) {
        shared_->send({TetherEvent::Photo{std::move(photo->path), std::move(photo->raw)}});
      } else {
        lost = std::move(std::get<CameraEvent::Lost>(event.value).reason);
      }
    }
    if (!lost) {
      if (auto picture = camera_->live_view()) frames_->put(std::move(*picture));
      return false;
    }
    log::warn(kTetherLog, "booth camera lost", {{"reason", *lost}});
    // Camera, frames and status are settled before the event goes out, so a reader of the loss
    // does not find the old state. The reason is copied into the status first because the event
    // then takes it.
    camera_.reset();
    frames_->clear();
    shared_->set_status(CameraStatus::missing(*lost));
    shared_->send({TetherEvent::Lost{std::move(*lost)}});
    return true;
  }

  // A shot that starts sends nothing; its photo comes later through turn(). Only a failure sends
  // an event here.
  void shoot() {
    if (camera_) {
      if (auto shot = camera_->shoot(); !shot) shared_->send({TetherEvent::ShotFailed{shot.error().user_message()}});
      return;
    }
    const CameraStatus status = shared_->get_status();
    std::string reason;
    if (const auto* missing = std::get_if<CameraStatus::Missing>(&status.value)) {
      reason = missing->reason;
    } else {
      reason = i18n::tr("The camera is still connecting.", "Kamera masih menyambung.");
    }
    shared_->send({TetherEvent::ShotFailed{std::move(reason)}});
  }

  std::shared_ptr<Tether::Shared> shared_;
  std::shared_ptr<FrameSlot> frames_;
  std::shared_ptr<const CameraDriver> driver_;
  std::optional<std::string> wanted_id_;
  std::optional<std::string> wanted_model_;
  fs::path inbox_;
  TetherTimings timings_;
  std::unique_ptr<Camera> camera_;
};

}  // namespace

Result<std::unique_ptr<Tether>> Tether::start(std::shared_ptr<const CameraDriver> driver,
                                              std::optional<std::string> camera_id, std::optional<std::string> model,
                                              const fs::path& inbox, std::function<void()> notify,
                                              TetherTimings timings) {
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return std::unexpected(CoreError::io(inbox, ec));
  std::unique_ptr<Tether> tether(new Tether());
  tether->shared_ = std::make_shared<Shared>();
  tether->shared_->notify = std::move(notify);
  tether->frames_ = std::make_shared<FrameSlot>();
  auto worker = std::make_shared<Worker>(tether->shared_, tether->frames_, std::move(driver), std::move(camera_id),
                                         std::move(model), inbox, timings);
  try {
    // Started last, when all that the worker uses is in place. The thread holds its own reference
    // to the worker.
    tether->thread_ = std::thread([worker] {
      util::set_thread_name("bfx-booth-camera");
      worker->run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(CoreError::other(e.what()));
  }
  return tether;
}

Tether::~Tether() {
  // Covers a start that failed to create its thread, where there is nothing to stop.
  if (!thread_.joinable()) return;
  shared_->commands.send(TetherCommand::Stop);
  thread_.join();
  // Closed after the join, since the worker may send events until it ends.
  shared_->events.close();
}

CameraStatus Tether::status() const { return shared_->get_status(); }

void Tether::shoot() { shared_->commands.send(TetherCommand::Shoot); }

std::optional<TetherEvent> Tether::next_event() { return shared_->events.try_receive(); }

std::vector<std::pair<fs::path, std::optional<fs::path>>> pair_raw(const std::vector<fs::path>& paths) {
  using Pair = std::pair<fs::path, std::optional<fs::path>>;
  // The folder and the extension do not count: "/a/DSC1.JPG" and "/b/dsc1.ARW" both give "dsc1".
  // Only A to Z are folded, whatever the locale.
  const auto key_of = [](const fs::path& p) -> std::optional<std::string> {
    if (!p.has_filename()) return std::nullopt;
    std::string stem = p.stem().string();
    for (char& c : stem) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return stem;
  };
  std::vector<Pair> out;
  // keys[i] belongs to out[i]; the two grow together.
  std::vector<std::optional<std::string>> keys;
  for (const fs::path& path : paths) {
    const auto key = key_of(path);
    const auto kind = bfx_formats::kind_of_path(path);
    // A path of unknown kind counts as not RAW, so it can lead a pair.
    const bool raw = kind && kind->is_raw();
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    if (i == keys.size()) {
      out.push_back({path, std::nullopt});
      keys.push_back(key);
    } else if (!raw) {
      // The leader steps back before it is overwritten: "A.ARW" then "a.jpg" ends as a.jpg with
      // A.ARW as partner.
      out[i].second = std::move(out[i].first);
      out[i].first = path;
    } else {
      // A RAW file does not take the lead: "X.ARW" then "x.CR3" keeps X.ARW in front.
      out[i].second = path;
    }
  }
  return out;
}

}  // namespace bfx_core::booth::camera
