// The running booth: `BoothRunner::start` turns a stored event into a
// running booth (its compositors, its capture source, its run in the booth
// tables) and starts the session machine on its own thread; the caller sends
// commands, reads the published state and the newest live-view picture, and
// shuts the booth down.
//
// The outside services come in as `Hooks`: camera drivers, the print sink,
// the face check, the hot-folder watcher, the Drive sharer and callbacks.
// Every duration is a `BoothTimings` field, so tests run whole sessions in
// milliseconds.
//
// Threading: the machine ("bfx-booth-" + event id) owns everything of the
// session; the face check ("bfx-booth-faces") and Drive shares
// ("bfx-booth-drive") report to it only through its message channel. The
// shared state's mutex is held only to copy or replace the state. Shutdown
// stops the machine, cancels and joins the Drive shares, and joins the face
// check, so nothing of the booth runs after it returns.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/booth/camera/camera.hpp"
#include "core/booth/camera/tether.hpp"
#include "core/booth/event.hpp"
#include "core/booth/library.hpp"
#include "core/booth/machine/state.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::booth::compose {
class Compositor;
}

namespace bfx_core::booth::machine {

// ---- printing, as the machine sees it ----

enum class Paper : std::uint8_t { Sheet4x6, Strips2x6, Sheet5x7 };
enum class PrinterState : std::uint8_t { Idle, Printing, Stopped, Unknown };

struct Printer {
  std::string name;
  bool is_default = false;
  PrinterState state = PrinterState::Unknown;
  std::optional<std::string> detail;
};

// The questions (job_state, printer) come from the booth's spooler thread
// and submit from the machine's, so an implementation answers from two
// threads at once.
class PrintSink {
 public:
  virtual ~PrintSink() = default;
  // The spooler's job id.
  virtual Result<std::string> submit(const std::string& printer, const std::filesystem::path& file, std::uint8_t copies,
                                     Paper paper, const std::string& title) = 0;
  virtual PrintJobState job_state(const std::string& printer, const std::string& job) = 0;
  virtual std::optional<Printer> printer(const std::string& name) = 0;
};

// The paper of a template from its canvas: 4 × 6 in (two strips for a strip
// pair), 5 × 7 in, or none.
std::optional<Paper> paper_of(const tpl::Template& tmpl);

// ---- the blink check, as the machine sees it ----

struct BlinkReport {
  std::vector<std::array<float, 4>> boxes;  // x, y, width, height as fractions
  std::uint32_t counted = 0;
  std::uint32_t closed = 0;
};

class FaceCheck {
 public:
  virtual ~FaceCheck() = default;
  // None: the faces could not be examined.
  virtual std::optional<BlinkReport> check(const imaging::RgbPicture& photo) const = 0;
};

// ---- the hot-folder watcher, as the machine sees it ----

struct Arrival {
  struct Photo {
    std::filesystem::path path;
    std::optional<std::filesystem::path> raw;
  };
  // The RAW of a photo already reported.
  struct LateRaw {
    std::filesystem::path raw;
    std::filesystem::path photo;
  };
  std::variant<Photo, LateRaw> value;
};

class HotFolderWatch {
 public:
  virtual ~HotFolderWatch() = default;
  const std::filesystem::path& folder() const { return folder_; }
  // Forgets what is there now: files present at a session's start are never taken.
  virtual void begin() = 0;
  virtual std::vector<Arrival> poll(std::chrono::steady_clock::time_point now) = 0;
  virtual bool reachable() const = 0;
  // A new file is seen but not yet reported (still being written).
  virtual bool has_pending() const = 0;

 protected:
  explicit HotFolderWatch(std::filesystem::path folder) : folder_(std::move(folder)) {}

 private:
  std::filesystem::path folder_;
};

using StartHotFolder = std::function<Result<std::unique_ptr<HotFolderWatch>>(const std::filesystem::path& folder)>;

// Shares a finished session on Drive: progress 0–100, the cancel flag is
// checked between steps; answers the web link or a message.
using DriveSharer = std::function<std::expected<std::string, std::string>(
    std::int64_t session_id, const std::function<void(std::uint8_t)>& progress, const std::atomic<bool>& cancel)>;

// ---- finished sessions ----

// The photos of a session in a new order: position i (from 1) takes the photo
// whose shot is the i-th entry, renumbered as shot i. The order must use each
// photo once.
Result<std::vector<store::SessionPhoto>> reorder(const std::vector<store::SessionPhoto>& photos,
                                                 const std::vector<std::uint8_t>& order);

// The previews (within 900 px) of every photo of a stored session, made in
// `root`/<event uuid> where missing, in shot order. Safe beside a running
// booth writing the same previews: every write has a temporary of its own.
Result<std::vector<ShotView>> session_previews(db::Database& db, const std::filesystem::path& root,
                                               std::int64_t session_id);

// Renders a finished session's composite again from `photos` (in their new
// order, decoded at the compositor's edge with their recorded faces), writes
// it over the session's composite, rewrites the print file only when one was
// written before, and records the photos. A session without a composite is
// not found ("composite").
Status render_again(db::Database& db, const compose::Compositor& compositor, const store::BoothSession& session,
                    const std::vector<store::SessionPhoto>& photos);

// ---- the runner ----

struct BoothTimings {
  using D = std::chrono::nanoseconds;
  D tick = std::chrono::seconds(1);
  D shot_shown = std::chrono::milliseconds(1600);
  D frame_wait = std::chrono::seconds(10);
  D camera_wait = std::chrono::seconds(20);
  D check_wait = std::chrono::seconds(5);
  D review = std::chrono::seconds(60);
  D thanks = std::chrono::seconds(6);
  D thanks_drive = std::chrono::seconds(60);
  D upload_wait = std::chrono::seconds(120);
  D link_shown = std::chrono::seconds(30);
  D problem = std::chrono::seconds(180);
  D poll = std::chrono::milliseconds(250);
  D printer_check = std::chrono::seconds(15);
  // Not one of the event's durations: how long a hot-folder capture is
  // extended, once, while a new file is still being written.
  D hot_folder_grace = std::chrono::seconds(10);
  // The tether's reconnection pace and turn.
  camera::TetherTimings tether;
};

struct Hooks {
  camera::Drivers drivers;
  // Why no face check runs, worded each time the note is made, so it reads in
  // the language of the moment (empty: the check runs).
  std::function<std::string()> blink_off;
  std::function<void(const BoothState&)> on_state;
  std::shared_ptr<PrintSink> printer;
  std::function<void(const BoothEvent&)> on_sessions_deleted;
  std::shared_ptr<const FaceCheck> faces;
  std::optional<DriveSharer> drive;
  StartHotFolder hot_folder;
  // The QR download site's addresses (tests give their own).
  std::function<std::vector<bfx_core::lan::LanAddress>()> addresses;
  // The ports the QR download site tries, in order.
  std::vector<std::uint16_t> lan_ports = {8787, 0};
};

class BoothRunner {
 public:
  // Blocking: builds the compositors, opens the source, records the run and
  // starts the machine. Everything built is released when a step fails.
  static Result<std::unique_ptr<BoothRunner>> start(std::shared_ptr<db::Database> db, BoothEvent event,
                                                    const tpl::TemplateLibrary& library,
                                                    const std::filesystem::path& work, BoothTimings timings,
                                                    Hooks hooks);
  ~BoothRunner();
  BoothRunner(const BoothRunner&) = delete;
  BoothRunner& operator=(const BoothRunner&) = delete;

  // From any thread; dropped once the machine has ended.
  void send(Command command);
  // Stops the machine and waits for it and every thread of the booth; a
  // second call returns at once.
  void shutdown();
  // A copy of the published state.
  BoothState state() const;
  // The newest live-view picture, by reference; none without a tethered
  // camera or before its first picture.
  std::shared_ptr<const camera::LiveFrame> live_view() const;
  std::int64_t event_id() const { return event_id_; }
  const std::string& event_uuid() const { return event_uuid_; }

  struct Parts;

 private:
  BoothRunner() = default;
  std::int64_t event_id_ = 0;
  std::string event_uuid_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace bfx_core::booth::machine
