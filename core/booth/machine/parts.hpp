// The session machine's own records, shared by the runner and the machine's
// steps (not part of the booth's interface).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/sites/lan.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/util/channel.hpp"

namespace bfx_core::booth::machine::detail {

using Clock = std::chrono::steady_clock;
using Faces = std::vector<std::array<float, 4>>;

struct CheckResult {
  std::int64_t session_id = 0;
  std::uint8_t shot = 0;
  std::uint64_t request = 0;
  std::optional<BlinkReport> report;
};
struct DriveProgress {
  std::int64_t session_id = 0;
  std::uint8_t percent = 0;
};
struct DriveDone {
  std::int64_t session_id = 0;
  std::expected<std::string, std::string> outcome;
};
// A finished session's re-render ended: its number, and why it failed.
struct Arranged {
  std::int64_t number = 0;
  std::optional<std::string> error;
};
struct Stop {};
// The tether queued an event: a turn now rather than at the next poll.
struct Wake {};
// The spooler's answers, asked off the machine's thread (SpoolerQuestions).
struct PrinterChecked {
  std::optional<Printer> printer;  // none: not found
};
struct JobChecked {
  std::string job;
  PrintJobState state = PrintJobState::Unknown;
};

using Msg =
    std::variant<Command, CheckResult, DriveProgress, DriveDone, Arranged, Stop, Wake, PrinterChecked, JobChecked>;

struct CheckJob {
  std::int64_t session_id = 0;
  std::uint8_t shot = 0;
  std::uint64_t request = 0;
  imaging::RgbPicture photo;  // fitted within 1280 pixels
};

using MsgChannel = util::Channel<Msg>;
using CheckChannel = util::Channel<CheckJob>;

struct SharedState {
  mutable std::mutex mutex;
  BoothState state;  // guarded by mutex
};

// One take of one shot.
struct Taken {
  store::SessionPhoto photo;
  std::shared_ptr<const imaging::RgbPicture> picture;  // decoded once, at arrival
  std::string preview;
  std::optional<BlinkReport> report;  // the check's answer, when it gave one
  std::uint64_t request = 0;
  bool checked = false;
};

struct Live {
  store::BoothSession session;
  std::vector<std::optional<Taken>> shots;  // slot shot − 1
  std::deque<std::uint8_t> retakes;
  std::optional<imaging::RgbPicture> composite;
  std::string composite_media;
  bool photos_changed = false;
  std::uint8_t retakes_used = 0;
};

enum class RetryKind : std::uint8_t { None, Capture, Compose, Output };

struct Lan {
  std::optional<std::string> chosen;
  std::optional<booth::sites::LanServer> server;
  std::optional<Clock::time_point> refreshed;
};

// A Drive share in flight: its thread, joined at the latest when the
// machine ends, and its cancel flag.
struct DriveShare {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the thread as it ends
};

// The re-renders of finished sessions, one at a time in the order asked, on
// one thread ("bfx-booth-arrange") started with the first: two orders of one
// session cannot finish the other way round, and a deletion can wait until
// nothing of its session is queued or running. The destructor lets what is
// queued finish and joins the thread.
class RenderQueue {
 public:
  RenderQueue() = default;
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;
  ~RenderQueue();
  // Fails with the system's text when the thread cannot start.
  Status push(std::int64_t session_id, std::function<void()> task);
  // Until no re-render of the session is queued or running.
  void wait_for(std::int64_t session_id);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::int64_t, std::function<void()>>> tasks_;  // guarded by mutex_
  std::map<std::int64_t, int> outstanding_;                           // guarded by mutex_
  bool stopping_ = false;                                             // guarded by mutex_
  std::thread worker_;
};

// The spooler's questions of a running booth, the printer's state and a
// job's, asked on a thread of their own ("bfx-booth-printer", started with
// the first question) and answered as messages to the machine: each question
// runs the spooler's tools, which a hung spooler holds up to their limit,
// and the machine's deadlines must not wait for that. One question of each
// kind is outstanding at most; the destructor lets a running one end (at its
// tools' limit) and joins the thread.
class SpoolerQuestions {
 public:
  SpoolerQuestions(std::shared_ptr<PrintSink> sink, std::string printer, std::shared_ptr<MsgChannel> answers)
      : sink_(std::move(sink)), printer_(std::move(printer)), answers_(std::move(answers)) {}
  SpoolerQuestions(const SpoolerQuestions&) = delete;
  SpoolerQuestions& operator=(const SpoolerQuestions&) = delete;
  ~SpoolerQuestions();
  // Returns at once; fails with the system's text when the thread cannot start.
  Status ask_printer();
  Status ask_job(std::string job);

 private:
  Status wake();
  void work();
  std::shared_ptr<PrintSink> sink_;
  std::string printer_;
  std::shared_ptr<MsgChannel> answers_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool printer_asked_ = false;      // guarded by mutex_
  std::optional<std::string> job_;  // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  std::thread worker_;
};

class Machine {
 public:
  // ---- set up by the runner ----
  BoothEvent event;
  BoothState state;
  std::shared_ptr<MsgChannel> sender;
  std::shared_ptr<CheckChannel> checks;  // none without a face check
  std::unique_ptr<camera::Tether> tether;
  BoothSettings settings;
  std::vector<std::shared_ptr<const compose::Compositor>> compositors;
  std::filesystem::path work;
  Hooks hooks;
  std::unique_ptr<HotFolderWatch> hot_folder;
  std::optional<Lan> lan;
  BoothTimings timings;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<SharedState> shared_state;
  std::int64_t run_id = 0;
  Clock::time_point last_touch;

  ~Machine();

  // ---- the loop and its commands ----
  void run(MsgChannel& receiver);
  void command(Command cmd);
  void idle();
  void countdown(std::uint8_t shot);
  void capture(std::uint8_t shot);
  void processing();
  void take_frame(std::uint8_t shot, const std::vector<std::uint8_t>& jpeg);
  void problem(std::string message, RetryKind kind, std::uint8_t shot);
  void start_session();
  void checked(CheckResult result);
  void arranged(Arranged done);
  void shared(DriveDone done);
  void poll_camera();
  void poll_hot_folder(Clock::time_point now);
  void deadline_passed(Clock::time_point now);
  void exit();

  // ---- the steps of a session ----
  void take_hot_folder(std::uint8_t shot, const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& raw);
  void photo_taken(std::uint8_t shot, const std::filesystem::path& path,
                   const std::optional<std::filesystem::path>& raw);
  Status write_preview(const imaging::RgbPicture& picture, const std::string& name) const;
  void compose();
  void output(bool accepted);
  Status send_to_printer(const std::filesystem::path& file, std::int64_t number, std::optional<Paper> paper);
  std::optional<GuestDrive> share_on_drive(std::int64_t session_id);
  void end_session(store::SessionStatus status);
  void load_recent();
  void refresh_lan(Clock::time_point now);
  // Asks for the printer's state at most every `printer_check`, and not
  // again before the last question was answered; the answer (checked)
  // renews the printer status cache.
  void check_printer(Clock::time_point now);
  void checked(PrinterChecked answer);
  void checked(JobChecked answer);
  void publish();
  // The printer refused a session's print (the spooler's words): it waits
  // in the operator's print alert until a print of it goes through.
  void print_refused(std::int64_t session_id, std::int64_t number, std::string said);
  // The session no longer waits for a print: printed, cancelled or deleted.
  void print_settled(std::int64_t session_id);

  // ---- finished sessions ----
  void reprint(std::int64_t session_id);
  void arrange(std::int64_t session_id, const std::vector<std::uint8_t>& order);
  void delete_sessions(const std::vector<std::int64_t>& session_ids);
  void refresh();
  std::shared_ptr<const compose::Compositor> compositor_of(const store::BoothSession& session) const;

  std::uint8_t shots_of_session() const;
  std::vector<ShotView> shot_views() const;
  bool all_checked() const;

 private:
  std::optional<std::int64_t> thanks_session_;
  std::optional<Live> live_;
  std::deque<Arrival::Photo> waiting_;
  // Outer: checked at all; inner: the printer found.
  std::optional<std::optional<Printer>> printer_cache_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> printer_checked_at_;
  std::optional<Clock::time_point> job_polled_at_;
  bool printer_asked_ = false;  // a printer question is not answered yet
  bool job_asked_ = false;      // a job question is not answered yet
  std::optional<Clock::time_point> thanks_until_;
  std::map<std::int64_t, GuestDrive> shares_;
  std::vector<DriveShare> drive_shares_;
  std::size_t chosen_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t serial_ = 0;
  RetryKind retry_kind_ = RetryKind::None;
  std::uint8_t retry_shot_ = 0;
  bool folder_reachable_ = true;
  bool capture_extended_ = false;
  bool thanks_extended_ = false;

  void join_finished_shares();
  SpoolerQuestions& spooler();
  std::unique_ptr<SpoolerQuestions> spooler_;

  // Last, so it is joined first when the machine ends: its re-renders use
  // the database and the sender, which outlive it in their own references.
  RenderQueue renders_;
};

// "0007": the session number with at least four digits.
std::string padded(std::int64_t number);

}  // namespace bfx_core::booth::machine::detail
