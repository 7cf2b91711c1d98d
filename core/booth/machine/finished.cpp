// The operator's steps on finished sessions while the booth runs: print one
// again, put its photos in a new order, delete sessions. They never touch the
// live session, the phase or the deadline; their answer is the state's
// message.
#include <fmt/format.h>

#include <system_error>

#include "core/booth/machine/parts.hpp"
#include "core/booth/store/deletion.hpp"
#include "core/booth/store/events.hpp"
#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::machine::detail {

namespace fs = std::filesystem;
using store::BoothSession;

namespace {

constexpr std::string_view kFinishedLog = "bfx_core::booth::machine";
constexpr std::uint32_t kReprintEdge = 8192;
constexpr std::uint8_t kSheetQuality = 95;

// Both texts need one {} for the padded number. The language is picked at run time, so the format
// string cannot be checked when compiling.
std::string with_number(std::string en, std::string id, std::int64_t number) {
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), padded(number));
}

}  // namespace

// ---- the re-render queue ----

RenderQueue::~RenderQueue() {
  {
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep. The join below then lasts until the queued tasks have run.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Queues a task and returns at once. The thread starts with the first task; if it cannot start,
// nothing has been queued and the caller gets the error. A new worker blocks on the mutex held
// here, so it finds the task already in place.
Status RenderQueue::push(std::int64_t session_id, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] {
        util::set_thread_name("bfx-booth-arrange");
        work();
      });
    } catch (const std::system_error& e) {
      return fail(CoreError::other(e.code().message()));
    }
  }
  tasks_.emplace_back(session_id, std::move(task));
  // Counts tasks that are waiting or running, so wait_for also covers one that has already left
  // the deque.
  ++outstanding_[session_id];
  changed_.notify_all();
  return {};
}

// Blocks until the session has no task waiting or running, and returns at once when it has none. A
// task must not call this for its own session: its count falls only after it returns, so it would
// wait for itself.
void RenderQueue::wait_for(std::int64_t session_id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !outstanding_.contains(session_id); });
}

void RenderQueue::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    // What was queued before the stop still runs: an accepted order is
    // carried out, so the files and the catalog agree.
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // An empty queue gets past the wait only when stopping, so this is the worker's one way out.
    if (tasks_.empty()) return;
    auto [session_id, task] = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked, so push can go on adding work during a long render.
    lock.unlock();
    task();
    lock.lock();
    // Lowered only once the task is done. With two orders queued for one session the count goes 2,
    // 1, then the entry is erased, and that is what wait_for looks for.
    if (--outstanding_[session_id] == 0) outstanding_.erase(session_id);
    changed_.notify_all();
  }
}

// ---- the commands ----

std::shared_ptr<const compose::Compositor> Machine::compositor_of(const BoothSession& session) const {
  // The session's remembered template matters only when there is a choice. A setting that is
  // absent, unreadable or names a template not loaded here falls back to the first compositor, so
  // the list must not be empty.
  if (compositors.size() >= 2) {
    auto id = catalog::settings::get<std::string>(*db, "booth.session_template." + std::to_string(session.id));
    if (id && *id) {
      for (const auto& c : compositors) {
        if (c->template_().id == **id) return c;
      }
    }
  }
  return compositors.front();
}

// Counters that cannot be read become default ones instead of stopping the refresh. They are set
// before the event is copied into the state, or the panel would get the previous numbers.
void Machine::refresh() {
  auto counters = store::counters(*db, event.id);
  event.counters = counters ? *counters : EventCounters{};
  state.event = event;
  load_recent();
}

void Machine::reprint(std::int64_t session_id) {
  const auto warn = [&](std::string text) { state.message = Note::warning(std::move(text)); };
  // The steps sit in a lambda called on the spot, so that each early return with a warning still
  // reaches the refresh at the end.
  [&] {
    if (settings.output.mode == OutputMode::Save) {
      return warn(i18n::tr("This event saves print files only; choose a printer in the event settings.",
                           "Acara ini hanya menyimpan file cetak; pilih printer di pengaturan acara."));
    }
    auto session = store::get_session(*db, session_id);
    if (!session) return warn(session.error().user_message());
    if (session->event_id != event.id || !session->finished()) {
      return warn(i18n::tr("Only finished sessions of this event can be printed again.",
                           "Hanya sesi acara ini yang sudah selesai yang dapat dicetak ulang."));
    }
    const auto compositor = compositor_of(*session);
    std::error_code ec;
    fs::path file;
    // The saved print file is used as it is when it still exists. Otherwise the sheet is built
    // again from the composite and written to the recorded path, or under prints/ by session
    // number when none is recorded.
    if (session->print_path && fs::is_regular_file(*session->print_path, ec)) {
      file = *session->print_path;
    } else {
      if (!session->composite_path) {
        return warn(CoreError::not_found(i18n::tr("composite", "komposit")).user_message());
      }
      file = session->print_path ? fs::path(*session->print_path)
                                 : event.folder / "prints" / (padded(session->number) + ".jpg");
      auto composite = compose::load_photo(*session->composite_path, kReprintEdge);
      if (!composite) return warn(composite.error().user_message());
      auto sheet =
          compose::encode(compositor->sheet(std::move(*composite)), kSheetQuality, compositor->template_().canvas.dpi);
      if (!sheet) return warn(sheet.error().user_message());
      if (auto written = util::write_file(file, *sheet); !written) return warn(written.error().user_message());
    }
    // The copies are added to the session only after the printer has taken the job, so a refused
    // one leaves the count alone.
    if (auto sent = send_to_printer(file, session->number, paper_of(compositor->template_())); !sent) {
      print_refused(session->id, session->number, sent.error().user_message());
      return warn(sent.error().user_message());
    }
    print_settled(session->id);
    // A failure here concerns the count alone: the sheet has already been sent.
    if (auto counted = store::add_prints(*db, session->id, settings.output.copies); !counted) {
      return warn(counted.error().user_message());
    }
    state.message =
        Note::info(with_number("Session {} sent to the printer.", "Sesi {} dikirim ke printer.", session->number));
  }();
  refresh();
}

// Checks the session and the order right away, but leaves the slow rendering to the queue's
// thread. The result comes back as an Arranged message, which arranged() turns into the state's
// text.
void Machine::arrange(std::int64_t session_id, const std::vector<std::uint8_t>& order) {
  auto session = store::get_session(*db, session_id);
  if (!session) {
    state.message = Note::warning(session.error().user_message());
    return;
  }
  if (session->event_id != event.id || !session->finished() || !session->composite_path) {
    state.message = Note::warning(i18n::tr("Only finished sessions of this event can be rearranged.",
                                           "Hanya sesi acara ini yang sudah selesai yang dapat disusun ulang."));
    return;
  }
  auto photos = reorder(session->photos, order);
  if (!photos) {
    state.message = Note::warning(photos.error().user_message());
    return;
  }
  // The task runs on another thread, so it carries its own session, photo order, compositor and
  // sender and does not capture the machine.
  auto task = [db = db, compositor = compositor_of(*session), out = sender, session = std::move(*session),
               photos = std::move(*photos)] {
    const auto started = std::chrono::steady_clock::now();
    const Status done = render_again(*db, *compositor, session, photos);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log::info(kFinishedLog, "booth session rendered again",
              {{"session", std::to_string(session.number)}, {"ms", ms}, {"ok", done.has_value() ? "true" : "false"}});
    out->send(Msg{Arranged{session.number, done ? std::nullopt : std::optional(done.error().user_message())}});
  };
  // Only a failure to queue is reported here; on success the message stays as it was until the
  // render has finished.
  if (auto queued = renders_.push(session_id, std::move(task)); !queued) {
    state.message = Note::warning(queued.error().user_message());
  }
}

// Handles the answer of a queued render. The recent list is reloaded, but unlike after a reprint
// or a deletion the counters are not read again.
void Machine::arranged(Arranged done) {
  state.message =
      done.error ? Note::warning(*done.error)
                 : Note::info(with_number("Session {} rearranged.", "Foto sesi {} sudah disusun ulang.", done.number));
  load_recent();
}

// Takes each session by itself, so one failure does not stop the rest. The first failure still
// decides the message: when the first of three ids is live and the other two are deleted, the
// operator sees the warning.
void Machine::delete_sessions(const std::vector<std::int64_t>& session_ids) {
  std::optional<std::string> first_failure;
  std::vector<store::DeletedSession> deleted;
  for (const std::int64_t id : session_ids) {
    if (live_ && live_->session.id == id) {
      if (!first_failure) {
        first_failure =
            i18n::tr("Only a finished session can be deleted.", "Hanya sesi yang sudah selesai yang dapat dihapus.");
      }
      continue;
    }
    // A re-render of this session would write its composite back into the
    // event folder and its old photo paths into the deleted row.
    renders_.wait_for(id);
    auto gone = store::delete_session(*db, id);
    if (!gone) {
      if (!first_failure) first_failure = gone.error().user_message();
      continue;
    }
    log::info(kFinishedLog, "booth session deleted",
              {{"session", std::to_string(gone->number)}, {"folder", gone->folder}});
    print_settled(id);
    deleted.push_back(std::move(*gone));
  }
  if (first_failure) {
    state.message = Note::warning(*first_failure);
  } else if (deleted.size() == 1) {
    // The folder name comes from the file system as raw bytes, so it is made valid UTF-8 before it
    // goes into the message.
    state.message = Note::info(fmt::format(
        fmt::runtime(i18n::tr("Session {} deleted. Its files are in the event "
                              "folder, under {}.",
                              "Sesi {} dihapus. Filenya ada di folder acara, di {}.")),
        padded(deleted[0].number), "deleted/" + util::to_valid_utf8(deleted[0].folder.filename().native())));
  } else {
    state.message = Note::info(
        fmt::format(fmt::runtime(i18n::tr("{} sessions deleted. Their files are in the event folder, under {}/.",
                                          "{} sesi dihapus. Filenya ada di folder acara, di {}/.")),
                    deleted.size(), "deleted"));
  }
  refresh();
  // Called once for the whole command, even if some of the sessions failed, and after the refresh
  // so that the event it receives has the new counters.
  if (!deleted.empty() && hooks.on_sessions_deleted) hooks.on_sessions_deleted(event);
}

}  // namespace bfx_core::booth::machine::detail
