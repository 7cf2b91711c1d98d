// The running booth's commands: starting an event, the guest screen's and
// the operator's actions, the state, the guest screen's camera frames, the
// finished sessions of the event, the address of the guest downloads; the
// running booth's pictures on the media scheme, its state as the "booth"
// event, and the template library's tidy at start.
//
// Starts take turns: between the check that no other event runs and the
// store of the new runner nothing else starts, so a second event is refused
// instead of replacing the first behind the operator's back.
#include <charconv>

#include "ai/ai_runtime.hpp"
#include "app/commands/booth_faces.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/drive/booth.hpp"
#include "app/drive/client.hpp"
#include "app/protocol/serve.hpp"
#include "core/booth/library.hpp"
#include "core/booth/machine/hot_folder.hpp"
#include "core/booth/machine/print.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/overloaded.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace fs = std::filesystem;
namespace machine = bfx_core::booth::machine;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kRunLog = "brimcott_framesift_lib::commands::booth::run";
// Counted in decoded characters, not bytes, so a reason in a script with multi-byte letters may
// take well over 300 bytes.
constexpr std::size_t kReasonChars = 300;

// Made afresh for each refusal rather than kept as a constant, because its text goes through the
// language choice in `invalid`.
CoreError not_running() { return invalid("No event is running.", "Tidak ada acara yang berjalan."); }

// One start at a time, from the check of the slot to the store of the runner.
std::mutex& start_turn() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe. `start_booth` holds this lock from its look at the slot until the new runner is
  // stored, then lets go before it stops anything.
  static std::mutex turn;
  return turn;
}

// Steps through the text by the decoded length of each character, so the cut cannot fall inside
// one: "éa" cut to 1 character keeps the 2 bytes of "é". Text that is already short enough comes
// back whole, and an empty text stays empty.
std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < chars; ++n) at += bfx_core::util::decode_utf8(text, at).length;
  return std::string(text.substr(0, at));
}

// Takes a whole number from 0 to 255, whichever of the two integer forms the JSON value holds. The
// range is tested on the 64-bit value before the cast, since a cast first would turn 300 into 44
// and let it through.
Result<std::uint8_t> byte_of(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  }
  // The same range for a number held as signed. The unsigned form was settled above, so here a
  // negative value must be ruled out as well: -1 would otherwise become 255.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= 255) {
    return static_cast<std::uint8_t>(value.get<std::int64_t>());
  }
  // Strings, null, fractions and numbers outside the range end here.
  return fail(CoreError::invalid_input("expected an integer from 0 to 255"));
}

// Header names are compared without regard to ASCII case, and the first match wins. The pointer
// leads into `body`, so it is good only while that body's headers stay untouched; null means no
// such header came.
const std::string* header_of(const ipc::RawBody& body, std::string_view name) {
  for (const auto& [key, value] : body.headers) {
    if (bfx_core::util::equal_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

// Sends under the slot's lock, so nothing reaches a runner being replaced.
Status send_to_runner(BoothShell& shell, machine::Command command, const CoreError& idle) {
  // `send` answers false when no runner took the command, and `idle` is then the refusal the
  // caller wants shown; `booth_arrange` passes a wording of its own. Success means the command was
  // handed over, not that the booth has already acted on it.
  if (!shell.running().send(std::move(command))) return fail(idle);
  return {};
}

}  // namespace

// ---- values the commands read ----

std::optional<ShotNumber> ShotNumber::parse(const Json& value) {
  // For callers that need just a yes or no: the reason from `byte_of` is dropped, and whatever it
  // refuses becomes nullopt.
  auto byte = byte_of(value);
  if (!byte) return std::nullopt;
  return ShotNumber{*byte};
}

// The JSON readers report errors as plain text where `byte_of` gives a CoreError, so the sentence
// is written out again. Keep the two wordings alike.
std::expected<ShotNumber, std::string> ShotNumber::from_json(const Json& value) {
  if (auto shot = parse(value)) return *shot;
  return std::unexpected("expected an integer from 0 to 255");
}

// Reads the object in two steps. `read_tagged` picks the alternative of `Sent` whose word in
// `kWords` matches "type"; the visit then turns it into the machine's command. Three alternatives
// need converting, and the rest are assigned as they are. An unknown or malformed action returns
// the reader's error and builds no command.
std::expected<BoothAction, std::string> BoothAction::from_json(const Json& value) {
  auto sent = bfx_core::json::read_tagged<Sent>(value, "BoothAction", "type", kWords);
  if (!sent) return std::unexpected(std::move(sent.error()));
  BoothAction out;
  std::visit(bfx_core::util::overloaded{
                 [&](const Choose& choose) { out.command.value = C::Choose{choose.template_id}; },
                 [&](const Retake& retake) {
                   // A missing shot stays nullopt instead of becoming 0, because 0 is itself a
                   // value that ShotNumber accepts.
                   out.command.value =
                       C::Retake{retake.shot ? std::optional<std::uint8_t>(retake.shot->value) : std::nullopt};
                 },
                 [&](const FrameFailed& failed) {
                   // The reason is free text from the window, so its length is bounded here,
                   // before it enters the machine. The request number is passed on unchanged.
                   out.command.value = C::FrameFailed{failed.request, first_chars(failed.reason, kReasonChars)};
                 },
                 // The others are the machine's own commands; one that is not fails to build here.
                 [&](const auto& plain) { out.command.value = plain; },
             },
             *sent);
  return out;
}

machine::BoothTimings event_timings() {
  using namespace std::chrono_literals;
  // `start_booth` uses these durations when its StartServices bring none. A field that is not
  // assigned here keeps the default of BoothTimings, so a new one needs a line below only if an
  // event wants another value.
  machine::BoothTimings t;
  t.tick = 1s;
  t.shot_shown = 1600ms;
  t.frame_wait = 10s;
  t.camera_wait = 20s;
  t.check_wait = 5s;
  t.review = 60s;
  t.thanks = 6s;
  t.thanks_drive = 60s;
  t.upload_wait = 120s;
  t.link_shown = 30s;
  t.problem = 180s;
  t.poll = 250ms;
  t.printer_check = 15s;
  return t;
}

// Reads the decimal number in the frame's header strictly: "+42" gives 42 and "007" gives 7, while
// "", "+", "-1", " 7" and "7a" give nullopt. The caller turns nullopt into a refusal of the photo.
std::optional<std::uint64_t> capture_number(std::string_view value) {
  // One leading plus is accepted, and has to be removed by hand because `from_chars` does not read
  // it. A second one fails the digit test.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Digits alone can still be too many: 18446744073709551616 is one past the largest 64-bit value,
  // so `from_chars` reports it out of range and the result is nullopt instead of a wrapped number.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Accepts dotted IPv4 text in its plain form: four decimal parts from 0 to 255. It judges the
// spelling alone, not whether this computer has the address.
bool is_network_address(std::string_view text) {
  // The longest valid text is four parts of three digits with three dots, 4 * 3 + 3 = 15.
  if (text.size() > 15) return false;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    const std::string_view part = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // A part is one to three digits without a leading zero, so "0" passes and "01" does not; some
    // address parsers would read the latter as octal. Empty text, "1..2.3" and a dot at either end
    // all give an empty part and fail here.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      // Cannot overflow, as at most three digits get this far and the largest value is 999.
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    // After a final dot `at` equals the size of the text. `substr` allows that and returns an
    // empty part, which the next pass refuses.
    at = dot + 1;
  }
  // The loop itself does not limit the number of parts, so "1.2.3" and "1.2.3.4.5" both reach this
  // test and fail it.
  return parts == 4;
}

Json BoothDriveShare::to_json() const { return json_table().write(*this); }

// ---- shared operations ----

std::mutex& drive_turn() {
  // Not recursive: code that already holds this turn must not call `share_on_drive`, which takes
  // it itself.
  static std::mutex turn;
  return turn;
}

Result<BoothDriveShare> share_on_drive(bfx_core::db::Database& db, drive::DriveClient& client, std::int64_t session_id,
                                       const std::function<void(unsigned)>& progress) {
  // One share at a time in the whole program; a share that failed midway
  // leaves the turn free (the lock is released by its guard).
  std::lock_guard turn(drive_turn());
  // Looked up once the turn is held, so a share that waited behind another sees the session as it
  // is now, not as it was when the call came in.
  auto guest = bfx_core::booth::store::guest_photo(db, session_id);
  if (!guest) return fail(guest.error());
  // A session can be found and still have no final photo; that case gets its own message, apart
  // from a failed lookup.
  if (!guest->photo) {
    return fail(invalid("This session's final photo is not on disk.", "Foto final sesi ini tidak ada di disk."));
  }
  auto link =
      drive::booth::share_booth_photo(client, db, guest->event, guest->photo->first, guest->photo->second, progress);
  if (!link) return fail(link.error());
  return BoothDriveShare{guest->session.id, guest->session.number, std::move(*link), 1};
}

// Finds the face check for a new event or the reason there is none. Without an engine, or with a
// runtime that is not the full one, the reason is NoAi; otherwise `booth_face_check` decides, with
// the enabled flag in hand. A missing check is not an error, so the event starts without it.
BlinkSetup blink_check(const state::AppState& app) {
  std::shared_ptr<bfx_core::pipeline::AiRuntime> runtime;
  bool enabled = false;
  if (app.engine) std::tie(runtime, enabled) = app.engine->ai();
  // The engine hands out its runtime by a base type. The cast gives null both for a null pointer
  // and for a runtime of another kind, so a single test covers the two.
  auto full = std::dynamic_pointer_cast<const bfx_ai::AiRuntime>(runtime);
  if (!full) return {nullptr, BlinkOff{BlinkOff::Why::NoAi, std::nullopt}};
  BoothFaceCheck chosen = booth_face_check(enabled, full);
  return {std::move(chosen.check), std::move(chosen.off)};
}

// A state that cannot be delivered is logged and dropped, and the caller learns nothing of it. A
// window that missed one can still ask through `booth_state`.
void emit(const App& app, const machine::BoothState& state) {
  if (auto sent = app.emit_all(kBoothEvent, state); !sent) {
    bfx_core::log::debug(kRunLog, "dropping booth event", {{"error", sent.error().to_string()}});
  }
}

// Also works with no event running, as the shell then makes up an idle state. Before the shell is
// managed it does nothing.
void emit_current(const App& app) {
  if (auto shell = app.state<BoothShell>()) emit(app, shell->state());
}

// ---- starting an event ----

Result<machine::BoothState> start_booth(const App& app, state::AppState& state, BoothShell& shell,
                                        std::string_view window, std::int64_t event_id, const StartServices& services) {
  // Refused before the turn is taken, so a call from the guest screen does not wait behind a start
  // in progress.
  if (window == "booth") return fail(operator_only());
  std::unique_lock turn(start_turn());
  if (const auto running = shell.running().event_id()) {
    // Starting the event that already runs is no error: the reply is its present state, and the
    // runner and its session go on undisturbed.
    if (*running == event_id) return shell.state();
    return fail(
        invalid("Another event is running. Stop it first.", "Acara lain sedang berjalan. Hentikan terlebih dahulu."));
  }
  auto event = bfx_core::booth::store::get_event(*state.db, event_id);
  if (!event) return fail(event.error());
  const bfx_core::booth::BoothSettings& settings = event->settings;
  // Both parts count: a download switched off makes Drive irrelevant, even if Drive is still the
  // chosen way.
  const bool via_drive =
      settings.download.enabled && settings.download.via == bfx_core::booth::DownloadVia::GoogleDrive;
  auto client = app.state<drive::DriveClient>();
  // The place in Drive is checked only if a client exists and reports itself available. If not,
  // the event starts all the same, and a Drive problem shows up in the share itself.
  if (via_drive && client && client->status().available) {
    if (!settings.drive.account || !settings.drive.place) {
      return fail(
          invalid("Choose where this event's photos go in Google Drive first: the event's Settings, under "
                  "Download by QR.",
                  "Pilih dulu tempat foto acara ini di Google Drive: Pengaturan acara, di bagian Unduh lewat QR."));
    }
    // Asked before the runner exists, so a target that cannot be used stops the start in front of
    // the operator instead of failing at a guest's share.
    if (auto target = drive::booth::booth_target(*client, settings.drive); !target) return fail(target.error());
  }
  BlinkSetup blink = blink_check(state);

  machine::Hooks hooks;
  hooks.drivers = shell.drivers();
  // A service the caller supplies replaces the system's own; an empty StartServices therefore
  // gives the real printers and the real hot folder.
  hooks.printer = services.printer ? services.printer : std::make_shared<bfx_core::booth::machine::SystemPrinters>();
  hooks.hot_folder = services.hot_folder ? services.hot_folder : bfx_core::booth::machine::system_hot_folder();
  hooks.faces = std::move(blink.faces);
  // The note is moved into the closure, which outlives this function, and its text is made when
  // the hook is called. With no note the hook stays unset.
  if (blink.note) hooks.blink_off = [off = std::move(*blink.note)] { return off.text(); };
  // The hooks live as long as the runner, so they hold weak handles: strong ones would keep the
  // application, its state or the Drive client alive through the booth. Each hook locks its handle
  // when called and handles the case that the object has gone.
  const std::weak_ptr<App::Core> weak = app.weak();
  hooks.on_state = [weak](const machine::BoothState& published) {
    if (auto core = weak.lock()) emit(App(core), published);
  };
  std::weak_ptr<state::AppState> weak_state = app.state<state::AppState>();
  // After sessions are deleted, the event's folder is scanned again for the project it belongs to.
  hooks.on_sessions_deleted = [weak_state](const bfx_core::booth::BoothEvent& changed) {
    if (auto held = weak_state.lock()) rescan(*held, changed.project_id, changed.folder);
  };
  // Set whenever the event uses Drive and a client exists, even if that client was not available
  // at the start, so a connection that comes back later can still be used.
  if (via_drive && client) {
    std::weak_ptr<drive::DriveClient> weak_client = client;
    hooks.drive = [weak_state, weak_client](
                      std::int64_t session_id, const std::function<void(std::uint8_t)>& progress,
                      const std::atomic<bool>& cancel) -> std::expected<std::string, std::string> {
      auto held = weak_state.lock();
      auto drive_client = weak_client.lock();
      if (!held || !drive_client)
        return std::unexpected(bfx_core::i18n::tr("The app is closing.", "Aplikasi sedang ditutup."));
      // The flag is read once, before the wait for the turn. `share_on_drive` does not receive it,
      // so from here the share runs on to its link or its own error.
      if (cancel.load()) return std::unexpected(bfx_core::i18n::tr("The app is closing.", "Aplikasi sedang ditutup."));
      auto shared = share_on_drive(*held->db, *drive_client, session_id, [&](unsigned percent) {
        // Clamped before it is narrowed to a byte, because the cast alone would turn 256 into 0.
        progress(static_cast<std::uint8_t>(std::min(percent, 100u)));
      });
      if (!shared) return std::unexpected(shared.error().user_message());
      return shared->link;
    };
  }
  if (services.addresses) hooks.addresses = services.addresses;
  // An empty list leaves the ports that Hooks has by default, rather than leaving the booth
  // without any.
  if (!services.lan_ports.empty()) hooks.lan_ports = services.lan_ports;

  // The remote site and the media scheme's booth pictures build this same path from the event's
  // uuid. A change to the layout has to be made in all of these places.
  const fs::path work = state.cache_dir / "booth" / event->uuid;
  const bfx_core::booth::tpl::TemplateLibrary library(state.data_dir / "booth-templates");
  auto started = machine::BoothRunner::start(state.db, *event, library, work,
                                             services.timings ? *services.timings : event_timings(), std::move(hooks));
  // Up to here neither the slot nor the remote site has been touched, so a failed start leaves
  // both as they were.
  if (!started) return fail(started.error());
  std::shared_ptr<machine::BoothRunner> runner = std::move(*started);

  const GuestScreen::Flags flags = shell.guest().flags();
  // Sent to the runner directly, before the slot holds it. No window can reach the runner yet, so
  // the screen's flags go ahead of any command from the slot.
  runner->send(machine::Command{machine::Command::Screen{flags.open, flags.kiosk_locked}});
  // A site still up was started with the work folder of an earlier event, so it is taken out
  // before the new runner goes in.
  auto old_site = shell.remote().take();
  std::shared_ptr<machine::BoothRunner> displaced = shell.running().take();
  shell.running().set(runner);
  // The slot now names the new event, so the next start will see it; holding the turn longer would
  // only make that start wait for threads to end.
  turn.unlock();
  // Both stop here, outside every lock: the site joins its threads, and a
  // runner left in the slot (none while starts take turns) ends its session.
  old_site.reset();
  if (displaced) displaced->shutdown();
  bfx_core::log::info(kRunLog, "booth event started", {{"event", std::to_string(event_id)}});
  // The screen's flags are on their way to the runner, behind its first
  // state: the reply carries them already, as its next state will.
  machine::BoothState reply = shell.state();
  reply.guest_open = flags.open;
  reply.kiosk_locked = flags.kiosk_locked;
  return reply;
}

// ---- the commands ----

void register_booth_run(Registry& registry, const std::shared_ptr<BoothShell>& shell) {
  // Unused images of user templates go, off the start's path; the exit
  // joins the job with every other.
  registry.on_start("booth-tidy", [](const App& app) -> Status {
    // Runs when the program starts. A missing state is reported as an error of this start step,
    // and no job is made.
    auto state = app.state<state::AppState>();
    if (!state) return fail(CoreError::other("the application state is missing"));
    const fs::path root = state->data_dir / "booth-templates";
    // `root` is captured by value, since the job goes on after this function and its local path
    // have ended.
    auto started = app.jobs().start({"booth", "bfx-booth-tidy"}, [root](JobContext&) -> Result<Json> {
      bfx_core::booth::tpl::TemplateLibrary(root).tidy();
      return Json(nullptr);
    });
    if (!started) return fail(started.error());
    return {};
  });

  registry.route<protocol::Live>([shell](const protocol::RouteContext&, const protocol::Live&) {
    auto frame = shell->running().live_view();
    // No runner, no frame yet and an empty picture all give the same 404.
    if (!frame || frame->jpeg.empty()) return protocol::error(404, "no live view");
    protocol::Response r;
    r.status = 200;
    // The address stays the same while the picture changes, hence no-store. A page of another
    // origin can read `x-live-frame` only because the last header exposes it; with that number it
    // can tell a new frame from one it has already drawn.
    r.headers = {{"Content-Type", "image/jpeg"},
                 {"Cache-Control", "no-store"},
                 {"x-live-frame", std::to_string(frame->number)},
                 {"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "x-live-frame"}};
    r.body = frame->jpeg;
    return r;
  });

  // The booth's pictures (previews of shots and composites) come from the
  // event's work folder; only regular files are read, capped, so a link or
  // a FIFO planted there never holds the media thread. Their names change
  // with every new picture, so they keep for a day.
  registry.route<protocol::BoothPhoto>([](const protocol::RouteContext& c, const protocol::BoothPhoto& t) {
    // 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB. The left operand is a size_t, so
    // the shift is done in that type.
    constexpr std::size_t kCap = std::size_t{64} << 20;
    auto bytes = bfx_core::util::read_whole_bytes(c.state.cache_dir / "booth" / t.event / t.name, kCap);
    // Whatever the cause of the failed read, the reply is a plain 404.
    if (!bytes) return protocol::error(404, "not found");
    return protocol::respond(200, "image/jpeg", "private, max-age=86400, immutable", std::move(*bytes));
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::CallingWindow;
  using ipc::Managed;
  using Ids = std::vector<std::int64_t>;

  table.add("start_booth",
            [](App app, CallingWindow window, Managed<state::AppState> state, Managed<BoothShell> booth,
               Arg<"eventId", std::int64_t> id) -> Result<machine::BoothState> {
              StartServices services;
              // Services registered as BoothServices take the place of the defaults. Without them
              // `services` stays empty, and `start_booth` falls back to the system's own.
              if (auto provided = registry_of(app)->provided<BoothServices>()) services = provided->start;
              return start_booth(app, *state, *booth, window.label, *id, services);
            });

  table.add("booth_state", [](Managed<BoothShell> booth) { return booth->state(); });

  table.add("booth_command", [](Managed<BoothShell> booth, Arg<"action", BoothAction> action) -> Status {
    return send_to_runner(*booth, std::move(action->command), not_running());
  });

  // The guest screen's camera frame travels as the call's raw body; the
  // checks run in their fixed order before anything reaches the booth, and
  // the bytes move on without being copied.
  table.add("booth_frame",
            [](CallingWindow window, Managed<BoothShell> booth, std::optional<ipc::RawBody> body) -> Status {
              // Both the main window and the guest screen may deliver frames, unlike the
              // operator's commands below, which turn the guest screen away.
              if (window.label != "main" && window.label != "booth") {
                return fail(invalid("Unknown window.", "Jendela tidak dikenal."));
              }
              if (!body)
                return fail(invalid("The photo must be sent as raw bytes.", "Foto harus dikirim sebagai byte mentah."));
              if (body->bytes.size() > kMaxFrameBytes)
                return fail(invalid("The photo is too large.", "Foto terlalu besar."));
              const std::string* header = header_of(*body, "x-booth-request");
              const auto number = header ? capture_number(*header) : std::nullopt;
              if (!number) {
                return fail(invalid("The photo has no capture number.", "Foto tidak memiliki nomor pengambilan."));
              }
              // The number is already a plain integer by now, so moving the bytes out of the body
              // cannot disturb it.
              return send_to_runner(*booth, machine::Command{machine::Command::Frame{*number, std::move(body->bytes)}},
                                    not_running());
            });

  table.add("booth_arrange",
            [](CallingWindow window, Managed<BoothShell> booth, Arg<"sessionId", std::int64_t> id,
               Arg<"order", std::vector<ShotNumber>> order) -> Status {
              if (window.label == "booth") return fail(operator_only());
              std::vector<std::uint8_t> shots;
              shots.reserve(order->size());
              // Unwraps the checked numbers in the order given. Whether they suit the session is
              // left to the runner, which alone gets the session's id with them.
              for (const ShotNumber& shot : *order) shots.push_back(shot.value);
              return send_to_runner(
                  *booth, machine::Command{machine::Command::Arrange{*id, std::move(shots)}},
                  invalid("Start the event to edit its sessions.", "Mulai acara untuk menyunting sesinya."));
            });

  table.add("booth_reprint",
            [](CallingWindow window, Managed<BoothShell> booth, Arg<"sessionId", std::int64_t> id) -> Status {
              if (window.label == "booth") return fail(operator_only());
              return send_to_runner(*booth, machine::Command{machine::Command::Reprint{*id}}, not_running());
            });

  table.add("delete_booth_sessions",
            [](CallingWindow window, Managed<BoothShell> booth, Arg<"sessionIds", Ids> ids) -> Status {
              if (window.label == "booth") return fail(operator_only());
              // The deletion is the runner's work, so it needs a running event. The rescan follows
              // through the `on_sessions_deleted` hook set in `start_booth`.
              return send_to_runner(*booth, machine::Command{machine::Command::DeleteSessions{std::move(*ids)}},
                                    not_running());
            });

  table.add("reveal_booth_session",
            [](App app, Managed<state::AppState> state, Arg<"sessionId", std::int64_t> id) -> Status {
              auto files = bfx_core::booth::store::composite_files(*state->db, {*id});
              if (!files) return fail(files.error());
              if (files->empty()) {
                return fail(invalid("The session's photo is not on disk.", "Foto sesi ini tidak ada di disk."));
              }
              std::error_code ec;
              // Resolves links and fails if the file has vanished since it was listed, so the file
              // manager is handed a real path.
              const fs::path real = fs::canonical(files->front(), ec);
              if (ec) return fail(CoreError::other(ec.message()));
              if (auto shown = app.host().reveal({real}); !shown)
                return fail(CoreError::other(shown.error().to_string()));
              return {};
            });

  table.add("share_booth_sessions",
            [](App app, CallingWindow window, Managed<state::AppState> state, Arg<"sessionIds", Ids> ids,
               Arg<"x", double> x, Arg<"y", double> y) -> Status {
              if (window.label == "booth") return fail(operator_only());
              auto files = bfx_core::booth::store::composite_files(*state->db, *ids);
              if (!files) return fail(files.error());
              if (files->empty()) {
                return fail(
                    invalid("These sessions have no photo to share.", "Sesi ini tidak memiliki foto untuk dibagikan."));
              }
              // The catalog lists the newest first; the sheet offers them in session order.
              std::reverse(files->begin(), files->end());
              if (auto shared = app.host().share(window.label, *files, *x, *y); !shared) {
                return fail(CoreError::other(shared.error().to_string()));
              }
              return {};
            });

  table.add("booth_session_photos",
            [](CallingWindow window, Managed<state::AppState> state,
               Arg<"sessionId", std::int64_t> id) -> Result<std::vector<machine::ShotView>> {
              if (window.label == "booth") return fail(operator_only());
              // Gets the folder above the events' work folders, not one event's own, and asks no
              // runner, so it also serves sessions while no event runs.
              return machine::session_previews(*state->db, state->cache_dir / "booth", *id);
            });

  table.add("set_booth_lan_address",
            [](CallingWindow window, Managed<BoothShell> booth, Arg<"ip", std::string> ip) -> Status {
              if (window.label == "booth") return fail(operator_only());
              // Checked before the send, so malformed text gets this message even when no event is
              // running.
              if (!is_network_address(*ip)) return fail(invalid("Not a network address.", "Bukan alamat jaringan."));
              return send_to_runner(*booth, machine::Command{machine::Command::LanAddress{std::move(*ip)}},
                                    not_running());
            });

  // Blocks its pool thread until the browser comes back (at most the
  // client's sign-in wait); a second pick, or a cancelled sign-in, ends it.
  table.add("booth_drive_pick_folder",
            [](App app, CallingWindow window,
               ipc::Opt<"account", std::string> account) -> Result<drive::DriveClient::PickedFolder> {
              if (window.label == "booth") return fail(operator_only());
              auto client = app.state<drive::DriveClient>();
              if (!client) return fail(drive::DriveClient::not_set_up());
              // The callback borrows `app` by reference, which holds because this call does not
              // return until the pick is over.
              auto picked =
                  client->pick_folder([&](const std::string& url) { return app.host().open_url(url); }, *account);
              if (!picked) return fail(picked.error());
              // Back from the browser to the program; a window that cannot take the focus changes nothing.
              if (app.host().has_window("main")) (void)app.host().focus_window("main");
              return std::move(*picked);
            });

  table.add("rename_booth_template",
            [](CallingWindow window, Managed<state::AppState> state, Arg<"templateId", std::string> id,
               Arg<"name", std::string> name) -> Result<TemplateValue> {
              if (window.label == "booth") return fail(operator_only());
              auto renamed =
                  bfx_core::booth::tpl::TemplateLibrary(state->data_dir / "booth-templates").rename(*id, *name);
              // A failed rename returns the library's error; on success the reply is the renamed
              // template, so the window need not fetch it again.
              if (!renamed) return fail(renamed.error());
              return TemplateValue{std::move(*renamed)};
            });
}

}  // namespace brimcott_framesift_lib::commands::booth
