// The machine's steps from a photo to a finished session: storing and
// previewing a take, composing, output, the Drive share, ending the session,
// the recent sessions, and publishing the state with its notes.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/booth/machine/files.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/machine/parts.hpp"
#include "core/booth/store/events.hpp"
#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/lan/addresses.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::machine {

namespace fs = std::filesystem;
using detail::Clock;
using store::SessionPhoto;
using store::SessionStatus;

namespace {

constexpr std::string_view kStepsLog = "bfx_core::booth::machine";
// Longest edges in pixels: this one for previews of takes and composites, the next for the copy
// sent to the blink check, the third for the small previews of a session's stored photos.
constexpr std::uint32_t kPreviewEdge = 1600;
constexpr std::uint32_t kCheckEdge = 1280;
constexpr std::uint32_t kPhotoPreviewEdge = 900;
constexpr std::uint8_t kPreviewQuality = 85;
constexpr std::uint8_t kCompositeQuality = 95;

imaging::RgbPicture fitted(const imaging::RgbPicture& picture, std::uint32_t edge) {
  const auto size = imaging::resize::fit_within(picture.width, picture.height, edge);
  // A picture that already fits is returned as a copy, without a resampling pass that would soften
  // it.
  if (size.width == picture.width && size.height == picture.height) return picture;
  return imaging::resize::resize_rgb(picture, size.width, size.height);
}

std::string path_text(const fs::path& path) { return util::to_valid_utf8(path.native()); }

std::int64_t modified_ms(const fs::path& path) {
  struct stat st {};
  // A file that cannot be read counts as time 0, so callers still get a usable name from it.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Whole seconds and nanoseconds joined as milliseconds: 12 s and 345,678,901 ns give 12,345.
  return std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Shortens a millisecond time for use in a file name: 1,700,000,012,345 becomes 12,345. The
// remainder in C++ keeps the sign of its input, so a negative time is lifted back into 0 to
// 999,999,999, and -1 gives 999,999,999.
std::int64_t mod_billion(std::int64_t v) {
  const std::int64_t m = v % 1'000'000'000;
  return m < 0 ? m + 1'000'000'000 : m;
}

// The preview name of one session photo, made when missing.
Result<std::string> shot_preview(const fs::path& folder, std::int64_t number, const SessionPhoto& photo) {
  // Named by capture time and not by shot number: a retaken photo gets a new name, while photos
  // that merely changed places find their old previews again.
  const std::string name = fmt::format("{}-a{}.jpg", detail::padded(number), mod_billion(photo.captured_at));
  std::error_code ec;
  // An error while looking counts as missing, and the preview is made again.
  if (fs::exists(folder / name, ec)) return name;
  auto picture = compose::load_photo(photo.path, kPhotoPreviewEdge);
  if (!picture) return std::unexpected(picture.error());
  auto jpeg = imaging::encode::encode_jpeg(fitted(*picture, kPhotoPreviewEdge), kPreviewQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (auto written = util::write_file(folder / name, *jpeg); !written) return std::unexpected(written.error());
  return name;
}

}  // namespace

// Finds the paper from the canvas size in millimetres, within 1 mm on each side. Short and long
// side are compared, so portrait and landscape give the same answer. No value means a size that
// matches none of the known papers.
std::optional<Paper> paper_of(const tpl::Template& tmpl) {
  float width = tmpl.canvas.width_mm;
  // A strip template describes one strip, but two lie side by side on the sheet: 50.8 mm becomes
  // 101.6 mm, and with a height of 152.4 mm that is Strips2x6.
  if (tmpl.print == tpl::PrintLayout::StripPair) width *= 2;
  const float s = std::min(width, tmpl.canvas.height_mm);
  const float l = std::max(width, tmpl.canvas.height_mm);
  if (std::fabs(s - 101.6f) <= 1 && std::fabs(l - 152.4f) <= 1) {
    return tmpl.print == tpl::PrintLayout::StripPair ? Paper::Strips2x6 : Paper::Sheet4x6;
  }
  if (std::fabs(s - 127.0f) <= 1 && std::fabs(l - 177.8f) <= 1) return Paper::Sheet5x7;
  return std::nullopt;
}

// The order lists the present shot numbers in their new sequence. With shots 1, 2, 3 and the order
// 3, 1, 2, the old shot 3 becomes 1, the old 1 becomes 2 and the old 2 becomes 3. The given photos
// stay untouched and may come in any sequence, since each is looked up by its shot number.
Result<std::vector<SessionPhoto>> reorder(const std::vector<SessionPhoto>& photos,
                                          const std::vector<std::uint8_t>& order) {
  const auto refused = [] {
    return std::unexpected(CoreError::invalid_input(i18n::tr("The new order must use each photo of the session once.",
                                                             "Urutan baru harus memakai setiap foto sesi tepat satu "
                                                             "kali.")));
  };
  // With equal lengths, finding each entry once is enough to prove that no photo was left out.
  if (order.size() != photos.size()) return refused();
  std::vector<SessionPhoto> out;
  std::vector<bool> used(photos.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t found = photos.size();
    for (std::size_t k = 0; k < photos.size(); ++k) {
      if (photos[k].shot == order[i]) {
        found = k;
        break;
      }
    }
    // Refuses a number no photo has as well as one that was named before.
    if (found == photos.size() || used[found]) return refused();
    used[found] = true;
    SessionPhoto moved = photos[found];
    moved.shot = static_cast<std::uint8_t>(i + 1);
    out.push_back(std::move(moved));
  }
  return out;
}

// Makes the previews of a stored session's photos below the given root, in a folder named after
// the event's uuid, and returns their names in shot order. Previews that exist are reused. One
// photo that cannot be read fails the whole request.
Result<std::vector<ShotView>> session_previews(db::Database& db, const fs::path& root, std::int64_t session_id) {
  auto session = store::get_session(db, session_id);
  if (!session) return std::unexpected(session.error());
  auto event = store::get_event(db, session->event_id);
  if (!event) return std::unexpected(event.error());
  const fs::path folder = root / event->uuid;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CoreError::io(folder, ec));
  std::vector<SessionPhoto> photos = session->photos;
  std::stable_sort(photos.begin(), photos.end(),
                   [](const SessionPhoto& a, const SessionPhoto& b) { return a.shot < b.shot; });
  std::vector<ShotView> out;
  for (const SessionPhoto& p : photos) {
    auto name = shot_preview(folder, session->number, p);
    if (!name) return std::unexpected(name.error());
    // The blink mark is false here because this path reads no check report.
    out.push_back({p.shot, std::move(*name), false});
  }
  return out;
}

// Renders a finished session anew from the photos passed in, which may be ordered differently from
// those in the session record. It overwrites the files at their recorded paths, so links to them
// keep working, and needs a session that was composed before.
Status render_again(db::Database& db, const compose::Compositor& compositor, const store::BoothSession& session,
                    const std::vector<SessionPhoto>& photos) {
  if (!session.composite_path) return std::unexpected(CoreError::not_found(i18n::tr("composite", "komposit")));
  std::vector<compose::Photo> inputs;
  for (const SessionPhoto& p : photos) {
    auto decoded = compose::load_photo(p.path, compositor.decode_edge());
    if (!decoded) return std::unexpected(decoded.error());
    compose::Photo photo;
    photo.pixels = std::make_shared<const imaging::RgbPicture>(std::move(*decoded));
    // The four numbers of each stored face box go along unchanged, so the compositor works with
    // the faces found earlier and no new detection is run.
    for (const auto& b : p.faces) photo.faces.push_back({b[0], b[1], b[2], b[3]});
    inputs.push_back(std::move(photo));
  }
  const std::uint32_t dpi = compositor.template_().canvas.dpi;
  imaging::RgbPicture rgb = compose::rgb_of(compositor.render(inputs));
  auto jpeg = compose::encode(rgb, kCompositeQuality, dpi);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (auto written = util::write_file(*session.composite_path, *jpeg); !written) return written;
  std::error_code ec;
  // Composing records a print path before there is a file; the sheet itself is written at output.
  // A missing file therefore means there is no sheet to renew.
  if (session.print_path && fs::is_regular_file(*session.print_path, ec)) {
    // The sheet consumes the picture, so the composite has to be encoded before this.
    auto sheet = compose::encode(compositor.sheet(std::move(rgb)), kCompositeQuality, dpi);
    if (!sheet) return std::unexpected(sheet.error());
    if (auto written = util::write_file(*session.print_path, *sheet); !written) return written;
  }
  // Comes last, so that the new photo list is recorded once the files that show it have been
  // written.
  return store::set_photos(db, session.id, photos);
}

namespace detail {

// Copies a photo from the hot folder, and its raw file if there is one, into the event's
// originals, then goes on with the copies. The session thus does not depend on the hot folder
// keeping its files. A failed copy of either file stops the take and offers the same shot again.
void Machine::take_hot_folder(std::uint8_t shot, const fs::path& path, const std::optional<fs::path>& raw) {
  if (!live_) return;
  const fs::path folder = event.folder / "originals";
  // Session number and shot lead the name, so cameras that reuse their file names do not mix up
  // two sessions.
  const std::string prefix = fmt::format("{}-{}_", padded(live_->session.number), shot);
  const auto name_of = [](const fs::path& p) {
    return p.has_filename() ? util::to_valid_utf8(p.filename().native()) : std::string();
  };
  auto stored = machine::copy_into(path, folder, prefix + name_of(path));
  if (!stored) return problem(stored.error().user_message(), RetryKind::Capture, shot);
  std::optional<fs::path> stored_raw;
  if (raw) {
    auto copied = machine::copy_into(*raw, folder, prefix + name_of(*raw));
    if (!copied) return problem(copied.error().user_message(), RetryKind::Capture, shot);
    stored_raw = std::move(*copied);
  }
  photo_taken(shot, *stored, stored_raw);
}

// Writes into the machine's work folder, from which a preview is later referred to by its bare
// name.
Status Machine::write_preview(const imaging::RgbPicture& picture, const std::string& name) const {
  auto jpeg = imaging::encode::encode_jpeg(fitted(picture, kPreviewEdge), kPreviewQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  return util::write_file(work / name, *jpeg);
}

// Takes a stored photo into the live session: decodes it, writes its preview, sends it to the
// blink check, replaces the shot's earlier take, records the photo list and shows the shot until
// its time is up. Only a photo that cannot be decoded stops it; a failed preview or database write
// is logged and the session goes on.
void Machine::photo_taken(std::uint8_t shot, const fs::path& path, const std::optional<fs::path>& raw) {
  const compose::Compositor& compositor = *compositors[chosen_];
  auto decoded = compose::load_photo(path, compositor.decode_edge());
  if (!decoded) {
    return problem(fmt::format(fmt::runtime(i18n::tr("The photo could not be read: {}", "Foto tidak dapat dibaca: {}")),
                               decoded.error().user_message()),
                   RetryKind::Capture, shot);
  }
  // Marks this one take. It goes into the preview's name, so a retake does not reuse the name of
  // the picture it replaces, and into the check job.
  ++serial_;
  // Shots count from 1 while the vector counts from 0; this keeps shot - 1 below in range.
  if (!live_ || shot < 1 || shot > live_->shots.size()) return;
  // Shared and constant, so composing can use the pixels without copying them.
  auto picture = std::make_shared<const imaging::RgbPicture>(std::move(*decoded));
  const std::string preview = fmt::format("{}-{}-{}.jpg", padded(live_->session.number), shot, serial_);
  if (auto written = write_preview(*picture, preview); !written) {
    log::warn(kStepsLog, "could not write a shot preview", {{"error", written.error()}});
  }
  // The check gets its own smaller copy, labelled with session, shot and serial, so its report can
  // be told apart from one for an earlier take of the same shot.
  if (checks) checks->send(CheckJob{live_->session.id, shot, serial_, fitted(*picture, kCheckEdge)});
  Taken taken;
  taken.photo.shot = shot;
  taken.photo.path = path_text(path);
  if (raw) taken.photo.raw_path = path_text(*raw);
  taken.photo.captured_at = util::now_ms();
  taken.picture = std::move(picture);
  taken.preview = preview;
  taken.request = serial_;
  // Without a checker no report will come, so the take counts as checked at once.
  taken.checked = !checks;
  // Remembered until end_session, which then calls the hook for changed photos.
  live_->photos_changed = true;
  // The rendered composite shows the old take and must not be output any more.
  live_->composite.reset();
  live_->shots[shot - 1] = std::move(taken);
  // The whole list is written each time, leaving out shots not yet taken.
  std::vector<SessionPhoto> photos;
  for (const auto& s : live_->shots) {
    if (s) photos.push_back(s->photo);
  }
  if (auto set = store::set_photos(*db, live_->session.id, photos); !set) {
    log::warn(kStepsLog, "could not record the session's photos", {{"error", set.error()}});
  }
  if (state.session) state.session->shots = shot_views();
  state.phase = {Phase::Shot{shot, shots_of_session(), preview}};
  deadline_ = Clock::now() + timings.shot_shown;
}

// Renders the live session's takes into the composite, saves it and opens the review. It runs
// again after a retake, and then overwrites the same file. Failing to encode or write the
// composite ends in a problem that can be retried; a failed preview or database write is logged.
void Machine::compose() {
  if (!live_) return;
  const auto started = Clock::now();
  const compose::Compositor& compositor = *compositors[chosen_];
  std::vector<compose::Photo> photos;
  for (const auto& s : live_->shots) {
    if (!s) continue;
    compose::Photo photo;
    photo.pixels = s->picture;
    // Faces are known only if the check has reported by now; otherwise the photo is rendered
    // without them.
    if (s->report) {
      for (const auto& b : s->report->boxes) photo.faces.push_back({b[0], b[1], b[2], b[3]});
    }
    photos.push_back(std::move(photo));
  }
  imaging::RgbPicture rgb = compose::rgb_of(compositor.render(photos));
  const std::string file = padded(live_->session.number) + ".jpg";
  // A path from an earlier round is kept, so a retake replaces the composite instead of leaving
  // two for one session.
  const fs::path composite_path = live_->session.composite_path
                                      ? fs::path(*live_->session.composite_path)
                                      : machine::unique_path(event.folder / "composites", file);
  // Only the path is settled here. The sheet is written in output, once the review is over.
  const fs::path print_path = live_->session.print_path ? fs::path(*live_->session.print_path)
                                                        : machine::unique_path(event.folder / "prints", file);
  const std::uint32_t dpi = compositor.template_().canvas.dpi;
  auto jpeg = compose::encode(rgb, kCompositeQuality, dpi);
  if (!jpeg) return problem(jpeg.error().user_message(), RetryKind::Compose, 0);
  if (auto written = util::write_file(composite_path, *jpeg); !written) {
    return problem(written.error().user_message(), RetryKind::Compose, 0);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log::info(kStepsLog, "booth composite rendered",
            {{"session", std::to_string(live_->session.number)}, {"ms", std::to_string(ms)}});
  if (auto set = store::set_composite(*db, live_->session.id, path_text(composite_path), path_text(print_path)); !set) {
    log::warn(kStepsLog, "could not record the composite", {{"error", set.error()}});
  }
  // Kept in the live session even when the database refused them, so output and a later round
  // still find the same files.
  live_->session.composite_path = path_text(composite_path);
  live_->session.print_path = path_text(print_path);
  // Each round gets a new preview name, so a window holding the previous picture is told to load
  // another.
  ++serial_;
  live_->composite_media = fmt::format("{}-c{}.jpg", padded(live_->session.number), serial_);
  std::vector<std::uint8_t> blinked;
  if (settings.blink_check == BlinkCheck::Warn) {
    for (std::size_t i = 0; i < live_->shots.size(); ++i) {
      const auto& s = live_->shots[i];
      // Reported by 1-based shot number: closed eyes in the third slot give 3.
      if (s && s->report && s->report->closed >= 1) blinked.push_back(static_cast<std::uint8_t>(i + 1));
    }
  }
  // Three retakes per session: after one used, 2 are left. The test comes before the subtraction
  // so that the result cannot go below zero and wrap in the unsigned type.
  const std::uint8_t left = live_->retakes_used >= 3 ? 0 : static_cast<std::uint8_t>(3 - live_->retakes_used);
  if (auto written = write_preview(rgb, live_->composite_media); !written) {
    log::warn(kStepsLog, "could not write the composite preview", {{"error", written.error()}});
  }
  // Kept in memory so that output need not decode the JPEG. The preview above must be written
  // first, as this empties rgb.
  live_->composite = std::move(rgb);
  const auto review_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timings.review).count();
  // The window gets the end as wall-clock time, while the machine itself waits on its own clock;
  // both ends are derived from timings.review.
  state.phase = {Phase::Review{live_->composite_media, std::move(blinked), left, util::now_ms() + review_ms}};
  deadline_ = Clock::now() + timings.review;
}

// Carries a reviewed session to its end: writes the print sheet, prints or just saves it, ends the
// session, starts the Drive share and shows the thanks. On a failure it returns early with a
// problem and leaves the session live, so the output can be retried.
void Machine::output(bool accepted) {
  state.phase = {Phase::Output{settings.output.mode == OutputMode::Print}};
  deadline_.reset();
  // Published before the slow work, since encoding and sending the print below hold up this
  // function and the window should show the output phase meanwhile.
  publish();
  if (!live_) return idle();
  const compose::Compositor& compositor = *compositors[chosen_];
  // A copy, because the sheet consumes it and a retry after a refused print needs the picture
  // again.
  std::optional<imaging::RgbPicture> composite = live_->composite;
  if (!composite && live_->session.composite_path) {
    // With no picture in memory, the saved composite is decoded instead, with 8192 as the edge
    // limit.
    auto decoded = compose::load_photo(*live_->session.composite_path, 8192);
    if (decoded) composite = std::move(*decoded);
  }
  if (!composite) {
    return problem(i18n::tr("The composite is missing.", "Hasil komposit tidak ditemukan."), RetryKind::Compose, 0);
  }
  const fs::path print_path = live_->session.print_path
                                  ? fs::path(*live_->session.print_path)
                                  : event.folder / "prints" / (padded(live_->session.number) + ".jpg");
  const std::uint32_t dpi = compositor.template_().canvas.dpi;
  auto sheet = compose::encode(compositor.sheet(std::move(*composite)), kCompositeQuality, dpi);
  if (!sheet) return problem(sheet.error().user_message(), RetryKind::Output, 0);
  if (auto written = util::write_file(print_path, *sheet); !written) {
    return problem(written.error().user_message(), RetryKind::Output, 0);
  }
  // Id and token are taken now because end_session empties live_.
  const std::int64_t session_id = live_->session.id;
  std::optional<std::string> token;
  auto thanks_time = timings.thanks;
  // A running download site takes precedence and puts the session's token on the thanks screen.
  // Both ways of downloading use the longer thanks time.
  if (lan) {
    token = live_->session.token;
    thanks_time = timings.thanks_drive;
  } else if (settings.download.enabled && settings.download.via == DownloadVia::GoogleDrive && hooks.drive) {
    thanks_time = timings.thanks_drive;
  }
  bool printed = false;
  if (settings.output.mode == OutputMode::Save) {
    end_session(SessionStatus::Saved);
  } else {
    if (auto sent = send_to_printer(print_path, live_->session.number, paper_of(compositor.template_())); !sent) {
      // The alert remembers the session even if the guest leaves without a retry.
      print_refused(session_id, live_->session.number, sent.error().user_message());
      problem(fmt::format(fmt::runtime(i18n::tr("{} The print file is saved in prints/.",
                                                "{} File cetaknya tersimpan di prints/.")),
                          sent.error().user_message()),
              RetryKind::Output, 0);
      // Must follow the call to problem, which sets the phase; std::get throws if another
      // alternative is held.
      std::get<Phase::Problem>(state.phase.value).printer = true;
      return;
    }
    print_settled(session_id);
    // Counted before end_session, which reloads the recent sessions with their print counts. The
    // paper is already on its way, so a failed count is logged and nothing more.
    if (auto counted = store::add_prints(*db, session_id, settings.output.copies); !counted) {
      log::warn(kStepsLog, "could not count the prints", {{"error", counted.error()}});
    }
    end_session(SessionStatus::Printed);
    printed = true;
  }
  const std::optional<GuestDrive> drive = share_on_drive(session_id);
  // A saved session that was not accepted goes straight back to idle; a printed one is thanked in
  // either case.
  if (!printed && !accepted) return idle();
  state.phase = {Phase::Thanks{printed, token, drive}};
  thanks_session_ = session_id;
  thanks_extended_ = false;
  deadline_ = Clock::now() + thanks_time;
  thanks_until_ = deadline_;
}

// Hands the file to the print sink and remembers the job as the one to follow; an earlier job is
// replaced. No printer hook is an error, while a missing printer name is passed on as an empty
// one.
Status Machine::send_to_printer(const fs::path& file, std::int64_t number, std::optional<Paper> paper) {
  if (!hooks.printer) {
    return std::unexpected(CoreError::unsupported(i18n::tr("No printer is set up.", "Belum ada printer.")));
  }
  const std::string printer = settings.output.printer.value_or("");
  const std::string title = fmt::format("{} {}", event.name, padded(number));
  // A canvas size that matches no known paper is printed as 4x6.
  auto job = hooks.printer->submit(printer, file, settings.output.copies, paper.value_or(Paper::Sheet4x6), title);
  if (!job) return std::unexpected(job.error());
  log::info(kStepsLog, "booth print sent",
            {{"printer", printer}, {"job", *job}, {"copies", std::to_string(settings.output.copies)}});
  state.last_job = PrintJobView{number, printer, *job, settings.output.copies, PrintJobState::Pending};
  // Starts the polling interval at the sending, as the job is known to be pending now.
  job_polled_at_ = Clock::now();
  return {};
}

// Starts the upload of a session on a thread of its own and returns what the thanks screen shows
// first: no value when Drive is not in use, uploading at 0 percent, or failed when no thread could
// be started.
std::optional<GuestDrive> Machine::share_on_drive(std::int64_t session_id) {
  if (!settings.download.enabled || settings.download.via != DownloadVia::GoogleDrive || !hooks.drive) {
    return std::nullopt;
  }
  DriveShare share;
  // Both flags are shared between the thread and its entry in drive_shares_, so neither depends on
  // the other living longer.
  share.cancel = std::make_shared<std::atomic<bool>>(false);
  share.finished = std::make_shared<std::atomic<bool>>(false);
  GuestDrive outcome{GuestDrive::Uploading{0}};
  try {
    // The thread owns copies of all it uses and reports through the sender, so it touches no
    // member of the machine and needs no lock.
    share.thread = std::thread(
        [sharer = *hooks.drive, out = sender, session_id, cancel = share.cancel, finished = share.finished] {
          util::set_thread_name("bfx-booth-drive");
          auto result = sharer(
              session_id,
              [&](std::uint8_t percent) {
                out->send(DriveProgress{session_id, percent});
              },
              *cancel);
          out->send(DriveDone{session_id, std::move(result)});
          // Set after the last message is sent, when the thread has nothing left to do but return.
          finished->store(true);
        });
    drive_shares_.push_back(std::move(share));
  } catch (const std::system_error& e) {
    outcome = GuestDrive{GuestDrive::Failed{e.what()}};
  }
  // Sharing a session again replaces its earlier outcome, which load_recent looks up for the link.
  shares_.insert_or_assign(session_id, outcome);
  return outcome;
}

// Keeps the spooler's latest words and lists each session once, at its first place. If session 7
// is refused, then 8, then 7 again, the list stays 7, 8 with the words of the third refusal.
void Machine::print_refused(std::int64_t session_id, std::int64_t number, std::string said) {
  if (!state.print_alert) state.print_alert = PrintAlert{};
  state.print_alert->said = std::move(said);
  auto& waiting = state.print_alert->sessions;
  if (std::none_of(waiting.begin(), waiting.end(), [&](const WaitingPrint& w) { return w.session_id == session_id; })) {
    waiting.push_back({session_id, number});
  }
}

void Machine::print_settled(std::int64_t session_id) {
  if (!state.print_alert) return;
  std::erase_if(state.print_alert->sessions, [&](const WaitingPrint& w) { return w.session_id == session_id; });
  // Without waiting sessions the alert goes too, spooler's words included.
  if (state.print_alert->sessions.empty()) state.print_alert.reset();
}

// Closes the live session with the given status and refreshes what depends on it: the event's
// counters and the recent list. Does nothing when no session is live.
void Machine::end_session(SessionStatus status) {
  if (!live_) return;
  // Moved out first, so that the steps below already see a machine without a live session.
  Live ended = std::move(*live_);
  live_.reset();
  // A cancelled session no longer waits for its print.
  if (status == SessionStatus::Cancelled) print_settled(ended.session.id);
  if (auto finished = store::finish_session(*db, ended.session.id, status); !finished) {
    log::warn(kStepsLog, "could not finish the booth session", {{"error", finished.error()}});
  }
  log::info(kStepsLog, "booth session finished",
            {{"session", std::to_string(ended.session.number)}, {"status", std::string(store::status_text(status))}});
  auto counters = store::counters(*db, event.id);
  // If the counters cannot be read they show as zero rather than as the outdated ones.
  event.counters = counters ? *counters : EventCounters{};
  state.event = event;
  load_recent();
  // Despite its name, the hook is also told of sessions whose photos changed.
  if (ended.photos_changed && hooks.on_sessions_deleted) hooks.on_sessions_deleted(event);
}

// Rebuilds the list of recent composites from the last 12 sessions. A session without a composite,
// or whose preview can be neither found nor made, is left out; if the sessions cannot be read, the
// list becomes empty.
void Machine::load_recent() {
  std::vector<RecentComposite> recent;
  auto sessions = store::recent_sessions(*db, event.id, 12);
  if (sessions) {
    for (const auto& s : *sessions) {
      if (!s.composite_path) continue;
      const fs::path composite(*s.composite_path);
      // The file's modification time is part of the name, so a composite rendered again gets a
      // fresh preview while an unchanged one keeps its file.
      const std::string media = fmt::format("{}-r{}.jpg", padded(s.number), mod_billion(modified_ms(composite)));
      std::error_code ec;
      if (!fs::exists(work / media, ec)) {
        auto decoded = compose::load_photo(composite, kPreviewEdge);
        if (!decoded || !write_preview(*decoded, media)) continue;
      }
      RecentComposite r;
      r.session_id = s.id;
      r.number = s.number;
      r.token = s.token;
      if (auto it = shares_.find(s.id); it != shares_.end()) {
        // The link comes from the shares held in memory, and only once the upload is ready.
        if (const auto* ready = std::get_if<GuestDrive::Ready>(&it->second.value)) r.drive_link = ready->link;
      }
      r.media = media;
      std::vector<SessionPhoto> photos = s.photos;
      std::stable_sort(photos.begin(), photos.end(),
                       [](const SessionPhoto& a, const SessionPhoto& b) { return a.shot < b.shot; });
      for (const auto& p : photos) {
        // A photo without a usable preview is skipped, so this list can be shorter than the
        // session's photos.
        if (auto name = shot_preview(work, s.number, p)) r.shots.push_back(std::move(*name));
      }
      // With a single template there is no choice to report, and the database is not asked.
      if (compositors.size() >= 2) {
        auto id = catalog::settings::get<std::string>(*db, "booth.session_template." + std::to_string(s.id));
        // The outer test is for a failed read, the inner one for a setting that was never stored.
        if (id && *id) r.template_id = **id;
      }
      r.print_count = s.print_count;
      r.status = std::string(store::status_text(s.status));
      recent.push_back(std::move(r));
    }
  }
  state.recent = std::move(recent);
}

// Looks up the computer's addresses again and rebuilds the download site's address from them. Does
// nothing unless the site's server exists.
void Machine::refresh_lan(Clock::time_point now) {
  if (!lan || !lan->server) return;
  lan->refreshed = now;
  std::vector<bfx_core::lan::LanAddress> addresses =
      hooks.addresses ? hooks.addresses() : bfx_core::lan::lan_addresses();
  std::optional<std::string> address;
  // The operator's choice counts only while the computer still has that address; otherwise the
  // first one found is used.
  if (lan->chosen) {
    for (const auto& a : addresses) {
      if (a.ip == *lan->chosen) address = a.ip;
    }
  }
  if (!address && !addresses.empty()) address = addresses.front().ip;
  LanView view;
  view.port = lan->server->port();
  // Without an address the url stays empty, which publish turns into a warning.
  if (address) view.url = fmt::format("http://{}:{}", *address, view.port);
  view.address = address;
  view.addresses = std::move(addresses);
  state.lan = std::move(view);
}

// ---- the spooler's questions ----

SpoolerQuestions::~SpoolerQuestions() {
  {
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_all();
  // The worker uses this object's members, so it has to end first. A question already under way is
  // waited for.
  if (worker_.joinable()) worker_.join();
}

Status SpoolerQuestions::ask_printer() {
  std::lock_guard lock(mutex_);
  // A flag and not a count: asking again before the worker gets to it still makes one question.
  printer_asked_ = true;
  return wake();
}

Status SpoolerQuestions::ask_job(std::string job) {
  std::lock_guard lock(mutex_);
  // Holds one job; a newer one replaces a job the worker has not yet picked up.
  job_ = std::move(job);
  return wake();
}

// Starts the worker at the first question and wakes it at later ones. The caller holds the mutex,
// so a new worker waits at its first lock until the question is in place.
Status SpoolerQuestions::wake() {
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] {
        util::set_thread_name("bfx-booth-printer");
        work();
      });
    } catch (const std::system_error& e) {
      // With no worker to answer them, the questions are dropped and the caller learns of the
      // failure.
      printer_asked_ = false;
      job_.reset();
      return fail(CoreError::other(e.code().message()));
    }
  }
  asked_.notify_all();
  return {};
}

void SpoolerQuestions::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    // The condition covers questions set before the wait began as well as wake-ups without a
    // cause.
    asked_.wait(lock, [&] { return stopping_ || printer_asked_ || job_; });
    if (stopping_) return;
    if (printer_asked_) {
      // Cleared before the lock is let go, so a question asked during the call below is kept for
      // the next turn.
      printer_asked_ = false;
      // The spooler can take seconds; with the lock held, the machine would stall in ask_printer
      // or ask_job for that long.
      lock.unlock();
      answers_->send(PrinterChecked{sink_->printer(printer_)});
      lock.lock();
    } else {
      // Neither stopping nor a printer question brought the worker here, so a job is certain to be
      // set.
      std::string job = std::move(*job_);
      job_.reset();
      lock.unlock();
      PrintJobState state = sink_->job_state(printer_, job);
      answers_->send(JobChecked{std::move(job), state});
      lock.lock();
    }
  }
}

// Made at first use, with the printer the settings name at that moment.
SpoolerQuestions& Machine::spooler() {
  if (!spooler_) {
    spooler_ = std::make_unique<SpoolerQuestions>(hooks.printer, settings.output.printer.value_or(""), sender);
  }
  return *spooler_;
}

// Asks for the printer's state at most once per interval, and only when the booth prints. The
// answer arrives later as a message and ends up in checked.
void Machine::check_printer(Clock::time_point now) {
  if (settings.output.mode != OutputMode::Print || !hooks.printer) return;
  if (printer_asked_) return;  // no pile of questions behind a hung spooler
  if (printer_checked_at_ && now - *printer_checked_at_ < timings.printer_check) return;
  // Noted before asking, so a failed attempt also waits a full interval before the next.
  printer_checked_at_ = now;
  if (auto asked = spooler().ask_printer(); !asked) {
    log::warn(kStepsLog, "could not ask for the printer's state", {{"error", asked.error()}});
    return;
  }
  // Set only once the question is accepted. After a failure no answer would come to clear it, and
  // the printer would not be asked about again.
  printer_asked_ = true;
}

void Machine::checked(PrinterChecked answer) {
  printer_asked_ = false;
  // Two levels of absence: an empty cache means no answer yet, while a cache holding no printer
  // means the spooler does not know it. publish warns about the second.
  printer_cache_ = std::move(answer.printer);
}

void Machine::checked(JobChecked answer) {
  job_asked_ = false;
  // An answer about a job that a newer print has replaced is dropped, and a job that already left
  // the pending state keeps what it has.
  if (state.last_job && state.last_job->job == answer.job && state.last_job->state == PrintJobState::Pending) {
    state.last_job->state = answer.state;
  }
}

// Rebuilds the notes from the present conditions, then hands out the state if anything in it
// changed. A note thus disappears by itself when its cause is gone.
void Machine::publish() {
  std::vector<Note> notes;
  if (settings.blink_check == BlinkCheck::Warn && hooks.blink_off) {
    notes.push_back(Note::info(fmt::format(
        fmt::runtime(i18n::tr("Blink check is off: {}", "Cek kedipan tidak aktif: {}")), hooks.blink_off())));
  }
  if (state.camera) {
    if (std::holds_alternative<camera::CameraStatus::Connecting>(state.camera->value)) {
      notes.push_back(Note::info(i18n::tr("Looking for the camera…", "Mencari kamera…")));
    } else if (const auto* missing = std::get_if<camera::CameraStatus::Missing>(&state.camera->value)) {
      notes.push_back(Note::warning(fmt::format(fmt::runtime(i18n::tr("Camera: {}", "Kamera: {}")), missing->reason)));
    }
  }
  if (hot_folder && !folder_reachable_) {
    notes.push_back(Note::warning(
        fmt::format(fmt::runtime(i18n::tr("The hot folder {} cannot be read. Is the drive connected?",
                                          "Hot folder {} tidak dapat dibaca. Apakah drive-nya terhubung?")),
                    path_text(hot_folder->folder()))));
  }
  if (state.lan && !state.lan->url) {
    notes.push_back(Note::warning(i18n::tr(
        "Download by QR: this computer is not on a network. Connect it to the event's Wi-Fi so guests can save "
        "their photos.",
        "Unduh lewat QR: komputer ini tidak terhubung ke jaringan. Sambungkan ke Wi-Fi acara agar tamu dapat "
        "menyimpan fotonya.")));
  }
  if (settings.output.mode == OutputMode::Print && printer_cache_) {
    const std::string name = settings.output.printer.value_or("");
    if (!*printer_cache_) {
      notes.push_back(Note::warning(
          fmt::format(fmt::runtime(i18n::tr("The printer “{}” is not available. Prints are still saved in prints/.",
                                            "Printer “{}” tidak tersedia. File cetak tetap disimpan di prints/.")),
                      name)));
    } else if ((*printer_cache_)->state == PrinterState::Stopped) {
      const auto& detail = (*printer_cache_)->detail;
      const std::string extra = detail ? fmt::format(" ({})", *detail) : std::string();
      notes.push_back(Note::warning(fmt::format(
          fmt::runtime(i18n::tr("The printer “{}” is stopped{}.", "Printer “{}” berhenti{}.")), name, extra)));
    }
  }
  // Set before the comparison, so that a changed note alone is enough to publish.
  state.notes = std::move(notes);
  {
    std::unique_lock lock(shared_state->mutex);
    if (state.same_content(shared_state->state)) return;
    // Counted from the shared copy, so the revision rises by exactly one with each published
    // change and not with calls that changed nothing.
    state.revision = shared_state->state.revision + 1;
    shared_state->state = state;
  }
  // Called after the lock is released, so the hook may read the shared state without blocking on
  // this thread.
  if (hooks.on_state) hooks.on_state(state);
}

}  // namespace detail

}  // namespace bfx_core::booth::machine
