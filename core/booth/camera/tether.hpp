// The tether worker: one thread ("bfx-booth-camera") owns the opened camera
// of a running event. It connects through a driver, reconnects after a loss
// (an attempt every 2 s), forwards finished files, keeps the newest live-view
// picture where the shell reads it without the machine, carries out shot
// requests and keeps the connection status the booth state shows.
//
// Threading: the status and the frame slot each have their own mutex, held
// only to copy or replace the value and never together. Commands and events
// are the only other ways in and out of the thread. Dropping the `Tether`
// stops the thread and waits for it (a camera call in flight finishes first).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/booth/camera/camera.hpp"
#include "core/error.hpp"
#include "core/util/channel.hpp"

namespace bfx_core::booth::camera {

struct TetherEvent {
  struct Photo {
    std::filesystem::path path;
    std::optional<std::filesystem::path> raw;
    bool operator==(const Photo&) const = default;
  };
  struct ShotFailed {
    std::string reason;
    bool operator==(const ShotFailed&) const = default;
  };
  struct Lost {
    std::string reason;
    bool operator==(const Lost&) const = default;
  };
  std::variant<Photo, ShotFailed, Lost> value;
  bool operator==(const TetherEvent&) const = default;
};

// The newest live-view picture; readers keep it by reference, never copied.
struct LiveFrame {
  std::uint64_t number = 0;  // 1 for the first picture after a connection
  std::vector<std::uint8_t> jpeg;
};

// The slot holding the newest frame, shared by the worker and its readers.
class FrameSlot {
 public:
  std::shared_ptr<const LiveFrame> get() const {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  // Stores the picture as the next number (1 when the slot is empty).
  void put(std::vector<std::uint8_t> jpeg);
  void clear() {
    std::lock_guard lock(mutex_);
    frame_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const LiveFrame> frame_;  // guarded by mutex_
};

// The worker's pace: how long after a failed or lost connection the next
// attempt comes, and how long each turn waits for a command.
struct TetherTimings {
  std::chrono::nanoseconds retry = std::chrono::seconds(2);
  std::chrono::nanoseconds turn = std::chrono::milliseconds(66);
};

class Tether {
 public:
  // Creates the inbox folder, then starts the thread. `notify`, when given,
  // is called on the worker thread after each event is queued, so the
  // machine wakes instead of polling.
  static Result<std::unique_ptr<Tether>> start(std::shared_ptr<const CameraDriver> driver,
                                               std::optional<std::string> camera_id, std::optional<std::string> model,
                                               const std::filesystem::path& inbox, std::function<void()> notify = {},
                                               TetherTimings timings = {});
  ~Tether();
  Tether(const Tether&) = delete;
  Tether& operator=(const Tether&) = delete;

  CameraStatus status() const;
  // Asks for one shot; returns at once (the photo or a failure comes as an event).
  void shoot();
  // The next event without waiting.
  std::optional<TetherEvent> next_event();
  const std::shared_ptr<FrameSlot>& frames() const { return frames_; }

  struct Shared;

 private:
  Tether() = default;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<FrameSlot> frames_;
  std::thread thread_;
};

// Pairs each shot's RAW file with its other file, by the file stem without
// regard to ASCII case, in the order each stem first appears. A later
// non-RAW file of a stem becomes the pair's main file and the former main
// file its RAW entry (an earlier RAW entry drops out); a RAW file replaces
// the pair's RAW entry.
std::vector<std::pair<std::filesystem::path, std::optional<std::filesystem::path>>> pair_raw(
    const std::vector<std::filesystem::path>& paths);

}  // namespace bfx_core::booth::camera
