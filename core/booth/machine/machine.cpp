/*
 * Runs the photo sessions of one booth event as a state machine on its own thread.
 * BoothRunner::start prepares the templates, the capture source and the LAN server, then gives a
 * Machine to that thread; face checks, camera wake-ups and user commands reach it as messages
 * through one channel. Each turn of Machine::run waits for a message or a time limit, handles it,
 * lets an expired deadline move the phase on, polls the devices and publishes the state. A session
 * goes from Idle through Countdown, Capture and Shot for its photos, then to Processing and
 * Review, while a failed step leads to Problem. Phase and deadline_ belong together and are
 * changed on the machine's thread, whereas BoothRunner::state reads a published copy under a
 * mutex.
 */
#include "core/booth/machine/machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/booth/machine/files.hpp"
#include "core/booth/machine/parts.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/runs.hpp"
#include "core/booth/validate.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/util/time.hpp"

namespace bfx_core::booth::machine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::Clock;
using detail::Machine;
using detail::RetryKind;
using store::SessionStatus;

namespace {

constexpr std::string_view kMachineLog = "bfx_core::booth::machine";
// 40 × 1,048,576 bytes, so 40 MiB. take_frame() refuses a larger webcam frame before anything is
// written to disk.
constexpr std::size_t kMaxFrameBytes = 41'943'040;

// Both texts need exactly one {} for the value. The format string is only known once the language
// is chosen, so fmt cannot check it at compile time and a malformed translation would throw when
// it is used.
std::string format_tr(std::string en, std::string id, const std::string& value) {
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), value);
}

// Joins several lambdas into one visitor for std::visit. A variant alternative that no lambda
// accepts fails to compile, so a new phase or message kind cannot be forgotten in the visits
// below.
template <class... T>
struct Overloaded : T... {
  using T::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... T>
Overloaded(T...) -> Overloaded<T...>;

// Names a command for the log by its position in the variant. The table must keep the order of
// Command's alternatives and grow with them: an inserted alternative would shift the later names,
// and one past the end would read outside the array.
std::string_view command_name(const Command& cmd) {
  static constexpr std::string_view kNames[] = {"Start",   "Choose",         "Cancel", "Retake",      "Accept",
                                                "Retry",   "Dismiss",        "Frame",  "FrameFailed", "Reprint",
                                                "Arrange", "DeleteSessions", "Screen", "LanAddress"};
  return kNames[cmd.value.index()];
}

}  // namespace

namespace detail {

// Pads with zeros to four digits and never cuts: 7 gives "0007" and 12345 stays "12345".
std::string padded(std::int64_t number) { return fmt::format("{:04}", number); }

// Upload threads must be joined before their DriveShare goes, because destroying a joinable
// std::thread ends the program. The cancel flag is set before each join so that the wait can end
// early instead of lasting as long as the upload.
Machine::~Machine() {
  for (DriveShare& share : drive_shares_) {
    share.cancel->store(true);
    if (share.thread.joinable()) share.thread.join();
  }
}

void Machine::join_finished_shares() {
  // A share whose thread said it is ending is joined at once; the others
  // wait for a later turn or for the machine's end.
  std::erase_if(drive_shares_, [](DriveShare& share) {
    if (!share.finished->load()) return false;
    // The join has to come before the erase, which destroys the thread object. With the finished
    // flag set, the wait is short and does not hold up the loop.
    if (share.thread.joinable()) share.thread.join();
    return true;
  });
}

// The main template at index 0 takes its count from the settings, held between 1 and 4. A template
// chosen by the guest takes the highest shot number among its visible photo slots: slots for shots
// 1 and 3 plus a hidden one for 4 give 3. A template without visible slots still gives 1, so a
// session has at least one photo.
std::uint8_t Machine::shots_of_session() const {
  if (chosen_ == 0) return std::max<std::uint8_t>(1, std::min<std::uint8_t>(settings.shots, 4));
  std::uint8_t highest = 0;
  for (const tpl::Layer& layer : compositors[chosen_]->template_().layers) {
    if (layer.hidden) continue;
    if (const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element)) highest = std::max(highest, slot->shot);
  }
  return std::clamp<std::uint8_t>(highest, 1, 4);
}

// Slots without a photo count as checked, and so does having no session. False therefore means
// that at least one taken photo still waits for its CheckResult.
bool Machine::all_checked() const {
  if (!live_) return true;
  return std::all_of(live_->shots.begin(), live_->shots.end(),
                     [](const std::optional<Taken>& t) { return !t || t->checked; });
}

std::vector<ShotView> Machine::shot_views() const {
  std::vector<ShotView> out;
  if (!live_) return out;
  for (std::size_t i = 0; i < live_->shots.size(); ++i) {
    const auto& t = live_->shots[i];
    if (!t) continue;
    // A blink is flagged only in Warn mode and only with a report at hand, so a photo whose check
    // is pending or gave no report appears without a warning.
    const bool blinked = settings.blink_check == BlinkCheck::Warn && t->report && t->report->closed >= 1;
    // Slots count from 0 but shots from 1. Empty slots are skipped, so the shot number, not the
    // position in the list, identifies the photo.
    out.push_back({static_cast<std::uint8_t>(i + 1), t->preview, blinked});
  }
  return out;
}

// ---- the loop ----

void Machine::run(MsgChannel& receiver) {
  while (true) {
    const auto now = Clock::now();
    Clock::duration limit =
        deadline_ ? std::max<Clock::duration>(*deadline_ - now, Clock::duration::zero()) : Clock::duration(3600s);
    // Something that must be polled shortens the wait to timings.poll; otherwise the loop could
    // sleep until the deadline. The LAN refresh caps it at 5 s and the run's heartbeat at 30 s.
    // With a deadline 12 s away, a LAN server and nothing to poll, the wait is 5 s. A deadline
    // already passed gives a wait of zero.
    const bool pending_job = state.last_job && state.last_job->state == PrintJobState::Pending;
    if (tether || (hot_folder && live_) || pending_job || settings.output.mode == OutputMode::Print) {
      limit = std::min<Clock::duration>(limit, timings.poll);
    }
    if (lan) limit = std::min<Clock::duration>(limit, 5s);
    limit = std::min<Clock::duration>(limit, 30s);
    auto msg = receiver.receive_until(now + limit);
    if (msg) {
      // Stop leaves the loop before the visit, without the rest of the turn. Its empty handler
      // below exists only because std::visit needs one for every alternative.
      if (std::holds_alternative<Stop>(*msg)) break;
      std::visit(
          Overloaded{
              [&](Command& cmd) { command(std::move(cmd)); },
              [&](CheckResult& r) { checked(std::move(r)); },
              [&](DriveProgress& p) {
                // The returns in this handler leave the lambda, not the loop, so the rest of the
                // turn still runs.
                auto it = shares_.find(p.session_id);
                if (it == shares_.end()) return;
                auto* up = std::get_if<GuestDrive::Uploading>(&it->second.value);
                const std::uint8_t percent = std::min<std::uint8_t>(p.percent, 100);
                // Progress only moves forward: with 40 stored, a late 35 is dropped, and 130 was
                // already cut to 100. Once shared() has stored a final outcome, the entry is no
                // longer Uploading and stray progress cannot overwrite it.
                if (!up || up->percent >= percent) return;
                up->percent = percent;
                if (thanks_session_ == p.session_id) {
                  if (auto* thanks = std::get_if<Phase::Thanks>(&state.phase.value);
                      thanks && thanks->drive && std::holds_alternative<GuestDrive::Uploading>(thanks->drive->value)) {
                    thanks->drive = it->second;
                  }
                }
              },
              [&](DriveDone& d) { shared(std::move(d)); },
              [&](Arranged& a) { arranged(std::move(a)); },
              [&](PrinterChecked& p) { checked(std::move(p)); },
              [&](JobChecked& j) { checked(std::move(j)); },
              [](Stop&) {},
              [](Wake&) {},
          },
          *msg);
    }
    // The clock is read again because a handler may have taken a while, for instance by composing
    // a picture. The checks below would otherwise work with a stale time.
    const auto after = Clock::now();
    if (deadline_ && *deadline_ <= after) {
      // Cleared before the handler runs, since the handler often sets the deadline of the next
      // phase. Clearing it afterwards would leave that phase without a timer.
      deadline_.reset();
      deadline_passed(after);
    }
    check_printer(after);
    if (lan && (!lan->refreshed || after - *lan->refreshed >= 5s)) refresh_lan(after);
    // At most one question about a print job is open at a time, and questions are at least twelve
    // poll intervals apart: with a poll of 250 ms, that is 3 s.
    if (state.last_job && state.last_job->state == PrintJobState::Pending && hooks.printer && !job_asked_ &&
        (!job_polled_at_ || after - *job_polled_at_ >= timings.poll * 12)) {
      // Noted before asking, so a failed request also waits the full interval instead of being
      // repeated on each turn.
      job_polled_at_ = after;
      if (auto asked = spooler().ask_job(state.last_job->job); asked) {
        job_asked_ = true;
      } else {
        log::warn(kMachineLog, "could not ask for the print job's state", {{"error", asked.error()}});
      }
    }
    if (tether) poll_camera();
    if (hot_folder && live_) poll_hot_folder(after);
    // Records that the run is still alive about every 30 s. The time is advanced before the write,
    // so a database error is not retried on each turn.
    if (after - last_touch >= 30s) {
      last_touch = after;
      if (auto touched = store::touch_run(*db, run_id); !touched) {
        log::debug(kMachineLog, "could not note the booth run", {{"error", touched.error()}});
      }
    }
    join_finished_shares();
    // Handlers change only the machine's own state; the screens get the result here, once per
    // turn. A step that blocks this thread must call publish() itself if the screens are to show
    // it first, as processing() does.
    publish();
  }
  exit();
}

// Closes what is still open once the loop has stopped. A session with a composite is kept and one
// without is cancelled. The counters are read after both the session and the run have been ended;
// if that read fails, the final state shows default counters.
void Machine::exit() {
  if (live_)
    end_session(live_->composite || live_->session.composite_path ? SessionStatus::Kept : SessionStatus::Cancelled);
  if (auto ended = store::end_run(*db, run_id); !ended) {
    log::warn(kMachineLog, "could not record the end of the booth run", {{"error", ended.error()}});
  }
  auto counters = store::counters(*db, event.id);
  event.counters = counters ? *counters : EventCounters{};
  state.event = event;
  state.running = false;
  state.run_started_at.reset();
  state.phase = {Phase::Idle{}};
  state.session.reset();
  deadline_.reset();
  publish();
}

// Moves the booth on when the current phase has run out of time. The caller has already cleared
// deadline_, so a branch that stays in its phase or enters a timed one must set it again.
void Machine::deadline_passed(Clock::time_point now) {
  std::visit(
      Overloaded{
          [](const Phase::Idle&) {},
          [](const Phase::Output&) {},
          [&](const Phase::Countdown& c) {
            // A countdown of 3 shows 3, 2 and 1 for one tick each and captures when the 1 runs
            // out; 0 is never shown.
            if (c.seconds < 2) {
              capture(c.shot);
            } else {
              state.phase = {Phase::Countdown{c.shot, c.of, static_cast<std::uint8_t>(c.seconds - 1)}};
              deadline_ = now + timings.tick;
            }
          },
          [&](const Phase::Capture& c) {
            // A file already arriving in the hot folder earns one grace period instead of a
            // timeout. The flag limits this to once per capture, so a file that never completes
            // cannot hold the booth; capture() clears it.
            if (!capture_extended_ && hot_folder && hot_folder->has_pending()) {
              capture_extended_ = true;
              deadline_ = now + timings.hot_folder_grace;
              return;
            }
            std::string text;
            if (std::holds_alternative<CaptureSource::Webcam>(settings.source.value)) {
              text = i18n::tr(
                  "The guest screen did not send a photo. Check that the camera is connected and the guest screen is "
                  "open.",
                  "Layar tamu tidak mengirim foto. Periksa apakah kamera terhubung dan layar tamu terbuka.");
            } else if (const auto* hot = std::get_if<CaptureSource::HotFolder>(&settings.source.value)) {
              text = fmt::format(
                  fmt::runtime(i18n::tr("No photo arrived in the hot folder within {} s. Check that the camera is "
                                        "connected and that the tether software saves into {}.",
                                        "Tidak ada foto yang masuk ke hot folder dalam {} detik. Periksa apakah "
                                        "kamera terhubung dan software tether menyimpan ke {}.")),
                  hot->timeout_seconds, hot->path);
            } else {
              text = fmt::format(
                  fmt::runtime(i18n::tr("The camera did not send a photo within {} s. Check that it is connected by "
                                        "USB in PC Remote mode, and that it could focus.",
                                        "Kamera tidak mengirim foto dalam {} detik. Periksa apakah kamera tersambung "
                                        "lewat USB dalam mode PC Remote, dan bisa mengunci fokus.")),
                  std::chrono::duration_cast<std::chrono::seconds>(timings.camera_wait).count());
            }
            problem(std::move(text), RetryKind::Capture, c.shot);
          },
          [&](const Phase::Shot& s) {
            if (!live_) return;
            // With no retakes listed, the session goes through its shots in order, which covers
            // both a first run and a retake of everything. With three shots, shot 2 leads to the
            // countdown for 3, and shot 3 to processing.
            if (live_->retakes.empty()) {
              if (s.shot >= shots_of_session()) {
                processing();
              } else {
                countdown(static_cast<std::uint8_t>(s.shot + 1));
              }
              return;
            }
            // When single shots are retaken, the finished one leaves the list and the other photos
            // stay as they are. A list of just shot 2 becomes empty here and goes straight to
            // processing, without asking for shot 3 again.
            std::erase(live_->retakes, s.shot);
            if (live_->retakes.empty()) {
              processing();
            } else {
              countdown(live_->retakes.front());
            }
          },
          [&](const Phase::Processing&) { compose(); },
          [&](const Phase::Review&) {
            // When nobody answers the review, Save mode still runs the output step. In other modes
            // the session is kept and the booth returns to idle without calling output().
            if (settings.output.mode == OutputMode::Save) {
              output(false);
            } else {
              end_session(SessionStatus::Kept);
              idle();
            }
          },
          [&](const Phase::Thanks& t) {
            // An upload still running lets the thanks screen stay for one more upload_wait. If the
            // upload ends in that time, shared() sets a new deadline.
            if (t.drive && std::holds_alternative<GuestDrive::Uploading>(t.drive->value) && !thanks_extended_) {
              thanks_extended_ = true;
              deadline_ = now + timings.upload_wait;
              return;
            }
            idle();
          },
          [&](const Phase::Problem&) {
            if (live_) {
              end_session(live_->composite || live_->session.composite_path ? SessionStatus::Kept
                                                                            : SessionStatus::Cancelled);
            }
            idle();
          },
      },
      Phase(state.phase).value);
}

// Takes the camera's status, then empties its event queue. Photos and failures count only during a
// capture; a photo at another time is logged and left where it is.
void Machine::poll_camera() {
  state.camera = tether->status();
  while (auto event = tether->next_event()) {
    if (const auto* photo = std::get_if<camera::TetherEvent::Photo>(&event->value)) {
      const auto* capture = std::get_if<Phase::Capture>(&state.phase.value);
      if (!live_ || !capture) {
        log::info(kMachineLog, "a photo the camera sent outside a capture was not used",
                  {{"path", photo->path.string()}});
        continue;
      }
      // Copied first because take_hot_folder() may replace the phase, which would leave the
      // capture pointer dangling.
      const std::uint8_t shot = capture->shot;
      take_hot_folder(shot, photo->path, photo->raw);
      const auto* shown = std::get_if<Phase::Shot>(&state.phase.value);
      // The camera's files are removed only if the phase shows that this very shot was taken.
      // After a failure they stay on disk. Removal errors are ignored, since the session no longer
      // needs these files.
      if (shown && shown->shot == shot) {
        std::error_code ec;
        fs::remove(photo->path, ec);  // the copy in originals is the photo now
        if (photo->raw) fs::remove(*photo->raw, ec);
      }
      continue;
    }
    // The event is not a photo here, so it must be a failed shot or a lost camera. Another event
    // kind would make std::get throw and needs its own branch above.
    const std::string& reason = std::holds_alternative<camera::TetherEvent::ShotFailed>(event->value)
                                    ? std::get<camera::TetherEvent::ShotFailed>(event->value).reason
                                    : std::get<camera::TetherEvent::Lost>(event->value).reason;
    if (const auto* capture = std::get_if<Phase::Capture>(&state.phase.value); live_ && capture) {
      problem(format_tr("The camera did not take the photo: {}", "Kamera tidak mengambil foto: {}", reason),
              RetryKind::Capture, capture->shot);
    }
  }
}

// Needs a live session, which run() checks before calling. New photos join the waiting_ queue and
// at most one is used per call, so a burst of files is spread over the coming captures.
void Machine::poll_hot_folder(Clock::time_point now) {
  folder_reachable_ = hot_folder->reachable();
  for (Arrival& arrival : hot_folder->poll(now)) {
    if (auto* photo = std::get_if<Arrival::Photo>(&arrival.value)) {
      waiting_.push_back(std::move(*photo));
      continue;
    }
    // A late RAW joins the live photo it belongs to.
    const auto& late = std::get<Arrival::LateRaw>(arrival.value);
    // A stored original is recognised by a name ending in "_" and the late file's photo name:
    // "0007-2_IMG_12.jpg" belongs to IMG_12.jpg. The underscore keeps a photo named 12.jpg from
    // matching XIMG12.jpg.
    const std::string suffix = "_" + late.photo.filename().string();
    for (auto& slot : live_->shots) {
      if (!slot) continue;
      const fs::path stored(slot->photo.path);
      const std::string name = stored.filename().string();
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      // The RAW is copied next to the stored photo under the same stem with its own extension, so
      // the two files stay recognisable as a pair.
      auto copied =
          machine::copy_into(late.raw, stored.parent_path(), stored.stem().string() + late.raw.extension().string());
      if (!copied) {
        log::warn(kMachineLog, "could not copy a late RAW", {{"error", copied.error()}, {"path", late.raw.string()}});
        break;
      }
      slot->photo.raw_path = copied->string();
      live_->photos_changed = true;
      // store::set_photos gets the session's full list of photos, not just the changed one, so the
      // taken slots are gathered again.
      std::vector<store::SessionPhoto> photos;
      for (const auto& s : live_->shots) {
        if (s) photos.push_back(s->photo);
      }
      if (auto set = store::set_photos(*db, live_->session.id, photos); !set) {
        log::warn(kMachineLog, "could not record a late RAW", {{"error", set.error()}});
      }
      break;
    }
  }
  if (const auto* capture = std::get_if<Phase::Capture>(&state.phase.value); capture && !waiting_.empty()) {
    // Moved out of the queue before the pop, which destroys the front element.
    Arrival::Photo next = std::move(waiting_.front());
    waiting_.pop_front();
    take_hot_folder(capture->shot, next.path, next.raw);
  }
}

// Takes in a face check, which may arrive after the session has ended or the shot has been
// retaken. Session, shot range and request number must all match: a result for request 5 is
// dropped if the slot now holds request 7.
void Machine::checked(CheckResult result) {
  if (!live_ || live_->session.id != result.session_id || result.shot < 1 || result.shot > live_->shots.size()) {
    return;
  }
  auto& slot = live_->shots[result.shot - 1];
  if (!slot || slot->request != result.request) return;
  // The boxes are copied before the report is moved away on the next line.
  slot->photo.faces = result.report ? result.report->boxes : Faces{};
  slot->report = std::move(result.report);
  // Set even when the check gave no report, so a photo that could not be checked does not hold up
  // the composite.
  slot->checked = true;
  std::vector<store::SessionPhoto> photos;
  for (const auto& s : live_->shots) {
    if (s) photos.push_back(s->photo);
  }
  if (auto set = store::set_photos(*db, live_->session.id, photos); !set) {
    log::warn(kMachineLog, "could not record the faces of a photo", {{"error", set.error()}});
  }
  if (state.session) state.session->shots = shot_views();
  // The last outstanding check starts composing at once instead of waiting for the check_wait
  // deadline.
  if (state.phase.is<Phase::Processing>() && all_checked()) compose();
}

// Stores how an upload ended, also when the guest has already left the thanks screen. If that
// screen still shows this session, its time is renewed but never cut below thanks_until_: with 20
// s for the link and 30 s still promised, it stays for 30 s.
void Machine::shared(DriveDone done) {
  if (done.outcome) {
    log::info(kMachineLog, "booth session shared on Google Drive", {{"session", std::to_string(done.session_id)}});
    for (RecentComposite& r : state.recent) {
      if (r.session_id == done.session_id) r.drive_link = *done.outcome;
    }
  } else {
    log::warn(kMachineLog, "booth session not shared on Google Drive",
              {{"session", std::to_string(done.session_id)}, {"error", done.outcome.error()}});
  }
  const GuestDrive outcome = done.outcome ? GuestDrive{GuestDrive::Ready{*done.outcome}}
                                          : GuestDrive{GuestDrive::Failed{done.outcome.error()}};
  shares_.insert_or_assign(done.session_id, outcome);
  if (thanks_session_ == done.session_id) {
    if (auto* thanks = std::get_if<Phase::Thanks>(&state.phase.value)) {
      thanks->drive = outcome;
      const auto now = Clock::now();
      auto until = now + (done.outcome ? timings.link_shown : timings.thanks);
      if (thanks_until_) until = std::max(until, *thanks_until_);
      deadline_ = until;
    }
  }
}

// ---- commands ----

void Machine::command(Command cmd) {
  // Each command clears the previous note first, so a note set while handling this command
  // survives until the next one.
  state.message.reset();
  const auto ignored = [&] {
    log::debug(kMachineLog, "booth command ignored in this phase",
               {{"command", command_name(cmd)}, {"phase", state.phase.kind()}});
  };
  std::visit(Overloaded{
                 [&](const Command::Start&) {
                   // A guest may start straight from the previous guest's thanks screen. Going
                   // through idle() first drops the old thanks session and returns to the main
                   // template.
                   if (state.phase.is<Phase::Thanks>()) {
                     idle();
                   } else if (!state.phase.is<Phase::Idle>()) {
                     return ignored();
                   }
                   start_session();
                 },
                 [&](const Command::Choose& c) {
                   // The choice is fixed once a session starts, because the number of shots and
                   // the slots of live_ depend on it. An unknown id leaves the current choice
                   // unchanged.
                   if (!state.phase.is<Phase::Idle>()) return ignored();
                   for (std::size_t i = 0; i < compositors.size(); ++i) {
                     if (compositors[i]->template_().id == c.template_id) {
                       chosen_ = i;
                       state.template_ = compositors[i]->template_();
                       return;
                     }
                   }
                 },
                 [&](const Command::Cancel&) {
                   if (state.phase.is<Phase::Idle>()) return ignored();
                   if (live_) end_session(SessionStatus::Cancelled);
                   idle();
                 },
                 [&](const Command::Retake& r) {
                   const auto* review = std::get_if<Phase::Review>(&state.phase.value);
                   if (!review || review->retakes_left == 0) return ignored();
                   if (!live_) return;
                   ++live_->retakes_used;
                   // The composite was built from a photo that is about to be replaced.
                   live_->composite.reset();
                   // Without a shot number, or with one out of range, everything is retaken: in a
                   // session of three shots, 2 retakes only the second, while 5 starts again from
                   // shot 1.
                   if (r.shot && *r.shot >= 1 && *r.shot <= shots_of_session()) {
                     live_->retakes = {*r.shot};
                     countdown(*r.shot);
                   } else {
                     live_->retakes.clear();
                     countdown(1);
                   }
                 },
                 [&](const Command::Accept&) {
                   if (!state.phase.is<Phase::Review>()) return ignored();
                   output(true);
                 },
                 [&](const Command::Retry&) {
                   const auto* p = std::get_if<Phase::Problem>(&state.phase.value);
                   if (!p || !p->retry) return ignored();
                   // Read and cleared before acting, because the retried step can fail at once and
                   // call problem(), which stores a new kind. Clearing it later would lose that
                   // one.
                   const RetryKind kind = retry_kind_;
                   retry_kind_ = RetryKind::None;
                   if (kind == RetryKind::Capture) capture(retry_shot_);
                   if (kind == RetryKind::Compose) processing();
                   if (kind == RetryKind::Output) output(true);
                 },
                 [&](const Command::Dismiss&) {
                   if (state.phase.is<Phase::Thanks>()) return idle();
                   if (!state.phase.is<Phase::Problem>()) return ignored();
                   if (live_) {
                     end_session(live_->composite || live_->session.composite_path ? SessionStatus::Kept
                                                                                   : SessionStatus::Cancelled);
                   }
                   idle();
                 },
                 [&](const Command::Frame& f) {
                   const auto* c = std::get_if<Phase::Capture>(&state.phase.value);
                   // A frame must carry the number of the capture now waiting. One sent for an
                   // earlier attempt arrives with an old number and is ignored, even if it is for
                   // the same shot.
                   if (!c || c->request != f.request ||
                       !std::holds_alternative<CaptureSource::Webcam>(settings.source.value)) {
                     return ignored();
                   }
                   take_frame(c->shot, f.jpeg);
                 },
                 [&](const Command::FrameFailed& f) {
                   const auto* c = std::get_if<Phase::Capture>(&state.phase.value);
                   if (!c || c->request != f.request) return ignored();
                   problem(
                       format_tr("The camera did not give a photo: {}", "Kamera tidak memberikan foto: {}", f.reason),
                       RetryKind::Capture, c->shot);
                 },
                 [&](const Command::Reprint& r) { reprint(r.session_id); },
                 [&](const Command::Arrange& a) { arrange(a.session_id, a.order); },
                 [&](const Command::DeleteSessions& d) { delete_sessions(d.session_ids); },
                 [&](const Command::Screen& s) {
                   state.guest_open = s.guest_open;
                   state.kiosk_locked = s.kiosk_locked;
                 },
                 [&](const Command::LanAddress& a) {
                   if (!lan) return;
                   lan->chosen = a.ip;
                   // Refreshed at once, so the new address need not wait for the 5 s cycle in
                   // run().
                   refresh_lan(Clock::now());
                 },
             },
             cmd.value);
}

// Checks the camera and the guest screen before creating a database row, so a refused start leaves
// no session behind. These refusals only set a note and the booth stays idle.
void Machine::start_session() {
  if (tether) {
    const camera::CameraStatus status = tether->status();
    state.camera = status;
    if (!std::holds_alternative<camera::CameraStatus::Ready>(status.value)) {
      const auto* missing = std::get_if<camera::CameraStatus::Missing>(&status.value);
      const std::string reason =
          missing ? missing->reason : i18n::tr("The camera is still connecting.", "Kamera masih menyambung.");
      state.message = Note::warning(format_tr("The camera is not ready: {}", "Kamera belum siap: {}", reason));
      return;
    }
  }
  if (std::holds_alternative<CaptureSource::Webcam>(settings.source.value) && !state.guest_open) {
    state.message = Note::warning(i18n::tr("Open the guest screen first: it takes the photos from the camera.",
                                           "Buka layar tamu terlebih dahulu: layar itulah yang mengambil foto dari "
                                           "kamera."));
    return;
  }
  auto session = store::create_session(*db, event.id);
  // There is no live session yet, so this problem offers no retry and its shot number is unused.
  if (!session) return problem(session.error().user_message(), RetryKind::None, 0);
  const std::string& template_id = compositors[chosen_]->template_().id;
  log::info(
      kMachineLog, "booth session started",
      {{"event", std::to_string(event.id)}, {"session", std::to_string(session->number)}, {"template", template_id}});
  if (auto noted = store::set_session_template(*db, session->id, template_id); !noted) {
    log::warn(kMachineLog, "could not note the session's template", {{"error", noted.error()}});
  }
  // Both the watcher and the queue start afresh, so photos queued before this session do not land
  // in it.
  if (hot_folder) hot_folder->begin();
  waiting_.clear();
  // Must read the id and number before the session is moved into live_ below.
  state.session = SessionView{session->id, session->number, {}};
  live_ = Live{};
  live_->session = std::move(*session);
  // One slot per shot of the chosen template. checked() uses this size to bound the shot numbers
  // it accepts.
  live_->shots.resize(shots_of_session());
  countdown(1);
}

// ---- phase entries ----

void Machine::idle() {
  state.phase = {Phase::Idle{}};
  state.session.reset();
  if (chosen_ != 0) {
    chosen_ = 0;
    state.template_ = compositors[0]->template_();
  }
  deadline_.reset();
  retry_kind_ = RetryKind::None;
  waiting_.clear();
  thanks_session_.reset();
}

// A setting of 0 skips the countdown phase and captures at once.
void Machine::countdown(std::uint8_t shot) {
  if (settings.countdown == 0) return capture(shot);
  state.phase = {Phase::Countdown{shot, shots_of_session(), settings.countdown}};
  deadline_ = Clock::now() + timings.tick;
}

// Each attempt gets a new request number, even for the same shot, which lets late webcam answers
// be told apart. The deadline is set before the camera is fired or a waiting photo is used, so
// that a phase change caused by the photo can set its own deadline without being overwritten here.
void Machine::capture(std::uint8_t shot) {
  ++requests_;
  capture_extended_ = false;
  state.phase = {Phase::Capture{shot, shots_of_session(), requests_}};
  const auto now = Clock::now();
  if (std::holds_alternative<CaptureSource::Webcam>(settings.source.value)) {
    deadline_ = now + timings.frame_wait;
  } else if (const auto* hot = std::get_if<CaptureSource::HotFolder>(&settings.source.value)) {
    deadline_ = now + std::chrono::seconds(hot->timeout_seconds);
  } else {
    deadline_ = now + timings.camera_wait;
  }
  if (tether) tether->shoot();
  // A photo that arrived early is used at once, without waiting for the next poll.
  if (hot_folder && !waiting_.empty()) {
    Arrival::Photo next = std::move(waiting_.front());
    waiting_.pop_front();
    take_hot_folder(shot, next.path, next.raw);
  }
}

void Machine::processing() {
  state.phase = {Phase::Processing{}};
  // With checks outstanding, composing is put off until checked() has the last result or
  // check_wait runs out, whichever comes first.
  if (live_ && !all_checked()) {
    deadline_ = Clock::now() + timings.check_wait;
    return;
  }
  // Composing takes a moment on this thread: the screens show it meanwhile.
  publish();
  compose();
}

// Accepts a frame only if it begins with the JPEG start bytes FF D8. The length is tested first,
// so an empty or tiny frame is refused before its bytes are read. The file for session 7, shot 2
// is requested as "0007-2.jpg", and unique_path() has the last word on the name.
void Machine::take_frame(std::uint8_t shot, const std::vector<std::uint8_t>& jpeg) {
  if (!live_) return;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg.size() > kMaxFrameBytes) {
    return problem(i18n::tr("The camera sent something that is not a JPEG photo.",
                            "Kamera mengirim sesuatu yang bukan foto JPEG."),
                   RetryKind::Capture, shot);
  }
  const fs::path path =
      machine::unique_path(event.folder / "originals", fmt::format("{}-{}.jpg", padded(live_->session.number), shot));
  if (auto written = util::write_file(path, jpeg); !written) {
    return problem(written.error().user_message(), RetryKind::Capture, shot);
  }
  photo_taken(shot, path, std::nullopt);
}

// Shows a failure and remembers what Retry should repeat. The shot number matters only for a
// capture; other kinds ignore it. If nobody responds within timings.problem, deadline_passed()
// ends the session and returns to idle.
void Machine::problem(std::string message, RetryKind kind, std::uint8_t shot) {
  log::warn(kMachineLog, "booth problem", {{"message", message}});
  Phase::Problem shown;
  shown.message = std::move(message);
  shown.retry = kind != RetryKind::None;
  // An output step fails only after the composite exists: the guest's
  // download works whatever the printer or the disk said.
  if (kind == RetryKind::Output && live_ && lan) shown.token = live_->session.token;
  state.phase = {std::move(shown)};
  retry_kind_ = kind;
  retry_shot_ = shot;
  deadline_ = Clock::now() + timings.problem;
}

}  // namespace detail

// ---- the runner ----

struct BoothRunner::Parts {
  std::shared_ptr<detail::MsgChannel> channel = std::make_shared<detail::MsgChannel>();
  std::shared_ptr<detail::SharedState> shared = std::make_shared<detail::SharedState>();
  std::shared_ptr<camera::FrameSlot> frames;
  std::thread machine_thread;
  std::thread faces_thread;
  std::shared_ptr<detail::CheckChannel> checks;
  std::mutex shutdown_mutex;
};

namespace {

// The face check's thread: one photo at a time, in the order sent, until
// the machine closes the channel.
void run_faces(std::shared_ptr<detail::CheckChannel> jobs, std::shared_ptr<detail::MsgChannel> out,
               std::shared_ptr<const FaceCheck> faces) {
  // receive() returns nothing once the channel is closed, which ends the loop and the thread.
  util::set_thread_name("bfx-booth-faces");
  while (auto job = jobs->receive()) {
    auto report = faces->check(job->photo);
    // Session, shot and request go back unchanged, so that Machine::checked() can tell whether the
    // photo is still the current one.
    out->send(detail::CheckResult{job->session_id, job->shot, job->request, std::move(report)});
  }
}

}  // namespace

// Builds the booth on the calling thread and starts the machine's thread last, so the setup needs
// no locking against it. The run is recorded only after the capture source and any LAN server have
// come up; if one of them fails, no run is left behind in the store.
Result<std::unique_ptr<BoothRunner>> BoothRunner::start(std::shared_ptr<db::Database> db, BoothEvent event,
                                                        const tpl::TemplateLibrary& library, const fs::path& work,
                                                        BoothTimings timings, Hooks hooks) {
  auto settings = event.settings.validated();
  if (!settings) return std::unexpected(settings.error());
  auto main_template = library.resolve(settings->template_id);
  if (!main_template) return std::unexpected(main_template.error());
  if (auto fits = settings->check_template(*main_template); !fits) return std::unexpected(fits.error());
  if (auto prepared = prepare_folder(event.folder); !prepared) return std::unexpected(prepared.error());
  const compose::EventArg texts{event.name, event.date};
  std::optional<fs::path> logo;
  if (settings->logo_path) logo = fs::path(*settings->logo_path);
  auto first = compose::Compositor::new_with(*main_template, tpl::BOOTH_RENDER_LIMITS, texts, logo);
  if (!first) return std::unexpected(first.error());

  auto machine = std::make_unique<Machine>();
  // The main template must be first: idle() returns to index 0, and shots_of_session() treats that
  // index specially.
  machine->compositors.push_back(std::make_shared<const compose::Compositor>(std::move(*first)));
  for (const std::string& id : settings->templates) {
    // The main template may also be listed among the choices and must not be offered twice.
    if (id == settings->template_id) continue;
    auto built = [&]() -> Result<compose::Compositor> {
      auto chosen = library.resolve(id);
      if (!chosen) return std::unexpected(chosen.error());
      if (auto fits = settings->check_template(*chosen); !fits) return std::unexpected(fits.error());
      return compose::Compositor::new_with(std::move(*chosen), tpl::BOOTH_RENDER_LIMITS, texts, logo);
    }();
    // An optional template that fails is left out and the booth still starts, whereas a failing
    // main template has already stopped the start above.
    if (!built) {
      log::warn(kMachineLog, "a template guests may choose is left out", {{"template", id}, {"error", built.error()}});
      continue;
    }
    machine->compositors.push_back(std::make_shared<const compose::Compositor>(std::move(*built)));
  }

  auto parts = std::make_unique<Parts>();
  std::string capture_kind = "webcam";
  if (const auto* hot = std::get_if<CaptureSource::HotFolder>(&settings->source.value)) {
    capture_kind = "hotFolder";
    // Originals are written below the event folder, so a hot folder overlapping it could report
    // the booth's own copies as new photos.
    if (overlaps(hot->path, event.folder)) {
      return std::unexpected(
          CoreError::invalid_input(i18n::tr("The hot folder must not be inside the event folder (or contain it).",
                                            "Hot folder tidak boleh berada di dalam folder acara (atau memuatnya).")));
    }
    if (!hooks.hot_folder) {
      return std::unexpected(CoreError::unsupported(i18n::tr("This build of the app cannot watch a hot folder.",
                                                             "Versi aplikasi ini tidak dapat memantau hot folder.")));
    }
    auto watch = hooks.hot_folder(hot->path);
    if (!watch) return std::unexpected(watch.error());
    machine->hot_folder = std::move(*watch);
  } else if (const auto* cam = std::get_if<CaptureSource::Camera>(&settings->source.value)) {
    capture_kind = "camera";
    std::shared_ptr<const camera::CameraDriver> driver;
    for (const auto& d : hooks.drivers) {
      // Empty entries are skipped and the first driver with the configured name is used.
      if (d && d->info().name == cam->driver) {
        driver = d;
        break;
      }
    }
    if (!driver) {
      return std::unexpected(CoreError::invalid_input(
          format_tr("This build of the app cannot control “{}” cameras.",
                    "Versi aplikasi ini tidak dapat mengendalikan kamera “{}”.", cam->driver)));
    }
    if (auto why = driver->info().unavailable) return std::unexpected(CoreError::invalid_input(*why));
    // The callback holds the channel weakly, so the tether does not keep it alive; once the
    // channel is gone, the callback does nothing. Wake carries no data: it only ends the wait in
    // run(), so that poll_camera() runs in that same turn.
    std::weak_ptr<detail::MsgChannel> wake = parts->channel;
    auto tether = camera::Tether::start(
        driver, cam->camera_id, cam->model, work / "camera-inbox",
        [wake] {
          if (auto channel = wake.lock()) channel->send(detail::Wake{});
        },
        timings.tether);
    if (!tether) return std::unexpected(tether.error());
    // Taken before the tether moves into the machine, so live_view() can read frames without going
    // through the machine's thread.
    parts->frames = (*tether)->frames();
    machine->tether = std::move(*tether);
  }
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(CoreError::io(work, ec));
  if (settings->download.enabled && settings->download.via == DownloadVia::Wifi) {
    auto server = booth::sites::LanServer::start(db, event, hooks.lan_ports);
    if (!server) return std::unexpected(server.error());
    machine->lan = detail::Lan{};
    machine->lan->server.emplace(std::move(*server));
  }
  if (auto closed = store::close_interrupted(*db, event.id); !closed) return std::unexpected(closed.error());
  if (auto marked = store::mark_run(*db, event.id); !marked) return std::unexpected(marked.error());
  const std::int64_t started_at = util::now_ms();
  auto run_id = store::start_run(*db, event.id, started_at);
  if (!run_id) return std::unexpected(run_id.error());
  auto counters = store::counters(*db, event.id);
  if (!counters) return std::unexpected(counters.error());
  // Filled in before the event is copied into the first state and into the machine, so both start
  // with the stored counts.
  event.counters = *counters;

  BoothState initial;
  initial.running = true;
  initial.run_started_at = started_at;
  initial.event = event;
  initial.template_ = machine->compositors[0]->template_();
  // The list includes the main template and stays empty when it is the only one, as there is
  // nothing to choose.
  if (machine->compositors.size() >= 2) {
    for (const auto& c : machine->compositors) initial.choices.push_back(c->template_());
  }
  if (machine->tether) initial.camera = machine->tether->status();
  initial.capture = capture_kind;
  parts->shared->state = initial;

  if (hooks.faces) parts->checks = std::make_shared<detail::CheckChannel>();
  // Copied before hooks is moved into the machine below; the moved-from object must not be read
  // afterwards.
  const std::shared_ptr<const FaceCheck> faces = hooks.faces;
  machine->event = event;
  machine->state = initial;
  machine->sender = parts->channel;
  machine->checks = parts->checks;
  machine->settings = std::move(*settings);
  machine->work = work;
  machine->hooks = std::move(hooks);
  machine->timings = timings;
  machine->db = db;
  machine->shared_state = parts->shared;
  machine->run_id = *run_id;
  machine->last_touch = Clock::now();

  std::unique_ptr<BoothRunner> runner(new BoothRunner());
  runner->event_id_ = event.id;
  runner->event_uuid_ = event.uuid;
  if (faces) {
    // std::thread throws std::system_error when the system cannot create a thread. It becomes an
    // ordinary error result here.
    try {
      parts->faces_thread = std::thread(run_faces, parts->checks, parts->channel, faces);
    } catch (const std::system_error& e) {
      return std::unexpected(CoreError::other(e.what()));
    }
  }
  // From here a failure must stop the face check's thread, which the
  // runner's shutdown does.
  runner->parts_ = std::move(parts);
  const auto now = Clock::now();
  machine->refresh_lan(now);
  machine->load_recent();
  machine->check_printer(now);
  machine->publish();
  // The windows hear of the running booth at once, even when its first
  // state is the initial one (publishing only sends changes). The machine's
  // thread has not started, so nothing can be published between.
  if (machine->hooks.on_state) {
    BoothState first;
    {
      std::lock_guard lock(runner->parts_->shared->mutex);
      first = runner->parts_->shared->state;
    }
    // Revision 0 means that publish() above sent nothing. The hook is called on a copy after the
    // lock is released, because a hook that asked for state() would otherwise block on the same
    // mutex.
    if (first.revision == 0) machine->hooks.on_state(first);
  }
  try {
    // The thread takes over the machine, so the machine is also destroyed there. The lambda is
    // mutable because reset() changes the captured pointer.
    runner->parts_->machine_thread = std::thread([m = std::move(machine), channel = runner->parts_->channel,
                                                  checks = runner->parts_->checks, id = event.id]() mutable {
      util::set_thread_name("bfx-booth-" + std::to_string(id));
      m->run(*channel);
      m.reset();  // stops the tether, the hot folder, the site and the Drive shares
      channel->close();
      // Lets run_faces() leave its loop; shutdown() could otherwise wait for it without end.
      if (checks) checks->close();
    });
  } catch (const std::system_error& e) {
    // Returning destroys the runner, whose shutdown() closes the check channel and joins the face
    // check's thread.
    return std::unexpected(CoreError::other(e.what()));
  }
  return runner;
}

BoothRunner::~BoothRunner() { shutdown(); }

// Only queues the command. It takes effect later on the machine's thread, so a state() read right
// after this call may still be the old one.
void BoothRunner::send(Command command) {
  if (parts_) parts_->channel->send(detail::Msg{std::move(command)});
}

// May be called again, as the destructor does: the joinable tests skip threads already joined, and
// the mutex makes a second caller wait for the first. It must not run on the machine's thread, for
// instance from a state hook, because a thread cannot join itself.
void BoothRunner::shutdown() {
  if (!parts_) return;
  std::lock_guard lock(parts_->shutdown_mutex);
  parts_->channel->send(detail::Stop{});
  if (parts_->machine_thread.joinable()) parts_->machine_thread.join();
  // The machine's thread normally closes this channel itself. Closing it here covers a start that
  // failed before that thread existed, where the join below would otherwise never return.
  if (parts_->checks) parts_->checks->close();
  if (parts_->faces_thread.joinable()) parts_->faces_thread.join();
}

// Returns a copy made under the lock, so the caller's snapshot does not change while the machine
// publishes newer states.
BoothState BoothRunner::state() const {
  std::lock_guard lock(parts_->shared->mutex);
  return parts_->shared->state;
}

// Gives null for webcam and hot folder sources, which have no frame slot.
std::shared_ptr<const camera::LiveFrame> BoothRunner::live_view() const {
  if (!parts_ || !parts_->frames) return nullptr;
  return parts_->frames->get();
}

}  // namespace bfx_core::booth::machine
