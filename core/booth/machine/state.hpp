// Everything a running booth shows, as plain values: the published
// `BoothState` with its `Phase`, the session and recent-session views, the
// print job, the download site, notes; and `Command`, the record through
// which the booth's commands drive the session machine.
//
// Every record copies deeply and compares over all its fields. The state is
// written to JSON (keys in the order of its table, absent values as null);
// nothing reads it back. Publishing compares states field by field, never as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/booth/camera/camera.hpp"
#include "core/booth/event.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/booth/template.hpp"
#include "core/json.hpp"
#include "core/lan/addresses.hpp"

namespace bfx_core::booth::machine {

// The guest download through Google Drive, as the thanks screen shows it.
struct GuestDrive {
  struct Uploading {
    std::uint8_t percent = 0;  // 0 to 100
    bool operator==(const Uploading&) const = default;
  };
  struct Ready {
    std::string link;
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Uploading, Ready, Failed> value;
  bool operator==(const GuestDrive&) const = default;
  json::Json to_json() const;
  // The window's type of what to_json writes.
  static constexpr std::string_view ts_name = "GuestDrive";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return ts_text();
  }
  static std::string ts_text();
};

// The guest session's phase; "kind" tags it in JSON.
struct Phase {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Countdown {
    std::uint8_t shot = 0;
    std::uint8_t of = 0;
    std::uint8_t seconds = 0;
    bool operator==(const Countdown&) const = default;
  };
  struct Capture {
    std::uint8_t shot = 0;
    std::uint8_t of = 0;
    std::uint64_t request = 0;  // a guest-screen frame must carry it
    bool operator==(const Capture&) const = default;
  };
  struct Shot {
    std::uint8_t shot = 0;
    std::uint8_t of = 0;
    std::string media;  // the new photo's preview
    bool operator==(const Shot&) const = default;
  };
  struct Processing {
    bool operator==(const Processing&) const = default;
  };
  struct Review {
    std::string media;  // the composite's preview
    std::vector<std::uint8_t> blinked;
    std::uint8_t retakes_left = 0;
    std::int64_t ends_at = 0;  // ms since 1970
    bool operator==(const Review&) const = default;
  };
  struct Output {
    bool print = false;
    bool operator==(const Output&) const = default;
  };
  struct Thanks {
    bool printed = false;
    std::optional<std::string> token;
    std::optional<GuestDrive> drive;
    bool operator==(const Thanks&) const = default;
  };
  struct Problem {
    std::string message;  // in the current language; the operator's words
    bool retry = false;
    // The printer refused the session's print: its photos are saved, the
    // guest is told the print follows rather than the spooler's words.
    bool printer = false;
    // The session's download token when its composite exists and the QR
    // download site runs: the guest leaves with the code even so.
    std::optional<std::string> token;
    bool operator==(const Problem&) const = default;
  };
  std::variant<Idle, Countdown, Capture, Shot, Processing, Review, Output, Thanks, Problem> value;
  bool operator==(const Phase&) const = default;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // "idle", "countdown", …: the JSON tag.
  std::string_view kind() const;
  json::Json to_json() const;
  // The window's type of what to_json writes.
  static constexpr std::string_view ts_name = "BoothPhase";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    (void)d.template type<GuestDrive>();  // the thanks screen's
    return ts_text();
  }
  static std::string ts_text();
};

struct ShotView {
  std::uint8_t shot = 0;  // 1-based
  std::string media;
  bool blinked = false;
  bool operator==(const ShotView&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

struct SessionView {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::vector<ShotView> shots;  // one per photo taken, in shot order
  bool operator==(const SessionView&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

struct RecentComposite {
  std::int64_t session_id = 0;
  std::int64_t number = 0;
  std::string token;
  std::optional<std::string> drive_link;
  std::string media;
  std::vector<std::string> shots;
  std::optional<std::string> template_id;
  std::int64_t print_count = 0;
  std::string status;  // the session status text
  bool operator==(const RecentComposite&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

enum class PrintJobState : std::uint8_t { Pending, Done, Unknown };
inline constexpr std::array<std::string_view, 3> kPrintJobStates = {"pending", "done", "unknown"};
std::string_view print_job_state_name(PrintJobState state);

struct PrintJobView {
  std::int64_t session_number = 0;
  std::string printer;
  std::string job;  // the spooler's job id
  std::uint8_t copies = 0;
  PrintJobState state = PrintJobState::Pending;
  bool operator==(const PrintJobView&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

struct LanView {
  std::optional<std::string> url;
  std::optional<std::string> address;
  std::vector<bfx_core::lan::LanAddress> addresses;
  std::uint16_t port = 0;
  bool operator==(const LanView&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

// A session whose print the printer refused, waiting to be printed again.
struct WaitingPrint {
  std::int64_t session_id = 0;
  std::int64_t number = 0;
  bool operator==(const WaitingPrint&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

// What the spooler said when it last refused a print, and the sessions
// waiting for their print since; gone once none is left waiting.
struct PrintAlert {
  std::string said;                    // the spooler's own words
  std::vector<WaitingPrint> sessions;  // in the order they failed
  bool operator==(const PrintAlert&) const = default;
  static constexpr auto json_table();
  json::Json to_json() const;
};

enum class NoteLevel : std::uint8_t { Info, Warning };
inline constexpr std::array<std::string_view, 2> kNoteLevels = {"info", "warning"};

// The booth's own message {level, text}, in the language current when made.
struct Note {
  NoteLevel level = NoteLevel::Info;
  std::string text;
  bool operator==(const Note&) const = default;
  static constexpr auto json_table();
  static Note info(std::string text) { return {NoteLevel::Info, std::move(text)}; }
  static Note warning(std::string text) { return {NoteLevel::Warning, std::move(text)}; }
  json::Json to_json() const;
};

struct BoothState {
  bool running = false;
  std::optional<BoothEvent> event;
  std::optional<tpl::Template> template_;
  std::vector<tpl::Template> choices;  // event template first; empty with only one
  std::optional<std::string> capture;  // "webcam", "hotFolder", "camera"
  std::optional<camera::CameraStatus> camera;
  Phase phase;
  std::optional<SessionView> session;
  std::vector<RecentComposite> recent;
  std::vector<Note> notes;
  std::optional<Note> message;
  std::optional<PrintJobView> last_job;
  std::optional<PrintAlert> print_alert;
  std::optional<LanView> lan;
  bool guest_open = false;
  bool kiosk_locked = false;
  std::optional<std::int64_t> run_started_at;  // ms since 1970
  std::uint64_t revision = 0;

  bool operator==(const BoothState&) const = default;
  // Every field but `revision` equal: what publishing asks.
  bool same_content(const BoothState& other) const;

  static constexpr auto json_table();
  // The compact JSON text, keys in the order of its table; the templates in
  // their stored form.
  std::string to_json_text() const;
  json::Json to_json() const;
};

// The state's templates, which the template writer appends to the state's
// text in their stored form: the largest part of the state is never built as
// a tree of values on its way to the windows.
struct TemplateText {
  static void append(std::string& out, const tpl::Template& value) { value.write(out, tpl::Form::Compact); }
  static void append(std::string& out, const std::optional<tpl::Template>& value) {
    if (value) {
      append(out, *value);
    } else {
      out += "null";
    }
  }
  static void append(std::string& out, const std::vector<tpl::Template>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      append(out, list[i]);
    }
    out += ']';
  }
  template <class M>
  static json::Json write(const M& value) {
    std::string out;
    append(out, value);
    // The text is the template writer's own: it always reads back.
    return json::parse(out).value_or(json::Json());
  }
  template <class M>
  static std::string ts() {
    return std::is_same_v<M, std::vector<tpl::Template>> ? "Template[]" : "Template | null";
  }
};

// A member written by its own writer (a tagged union), shown to the window
// as the type of `Shown`.
template <class Shown>
struct NamedAs {
  using ts_of = Shown;
  template <class M>
  static json::Json write(const M& value) {
    return json::encode(value);
  }
};

// The keys of the records the window reads, in the order written; absent
// values as null.
constexpr auto ShotView::json_table() {
  using json::field;
  return json::table<ShotView>("ShotView", field("shot", &ShotView::shot), field("media", &ShotView::media),
                               field("blinked", &ShotView::blinked));
}
constexpr auto SessionView::json_table() {
  using json::field;
  return json::table<SessionView>("SessionView", field("id", &SessionView::id), field("number", &SessionView::number),
                                  field("shots", &SessionView::shots));
}
constexpr auto RecentComposite::json_table() {
  using json::field;
  using R = RecentComposite;
  return json::table<R>("RecentComposite", field("sessionId", &R::session_id), field("number", &R::number),
                        field("token", &R::token), field("driveLink", &R::drive_link), field("media", &R::media),
                        field("shots", &R::shots), field("template", &R::template_id),
                        field("printCount", &R::print_count),
                        field<json::As<store::SessionStatusWord>>("status", &R::status));
}
constexpr auto PrintJobView::json_table() {
  using json::field;
  using P = PrintJobView;
  return json::table<P>("PrintJobView", field("sessionNumber", &P::session_number), field("printer", &P::printer),
                        field("job", &P::job), field("copies", &P::copies),
                        field<json::Words<PrintJobState, kPrintJobStates>>("state", &P::state));
}
constexpr auto WaitingPrint::json_table() {
  using json::field;
  return json::table<WaitingPrint>("WaitingPrint", field("sessionId", &WaitingPrint::session_id),
                                   field("number", &WaitingPrint::number));
}
constexpr auto PrintAlert::json_table() {
  using json::field;
  return json::table<PrintAlert>("PrintAlert", field("said", &PrintAlert::said),
                                 field("sessions", &PrintAlert::sessions));
}
constexpr auto Note::json_table() {
  using json::field;
  return json::table<Note>("BoothNote", field<json::Words<NoteLevel, kNoteLevels>>("level", &Note::level),
                           field("text", &Note::text));
}
constexpr auto LanView::json_table() {
  using json::field;
  return json::table<LanView>("LanView", field("url", &LanView::url), field("address", &LanView::address),
                              field("addresses", &LanView::addresses), field("port", &LanView::port));
}
constexpr auto BoothState::json_table() {
  using json::field;
  using S = BoothState;
  return json::table<S>("BoothState", field("running", &S::running), field("event", &S::event),
                        field<TemplateText>("template", &S::template_), field<TemplateText>("choices", &S::choices),
                        field("capture", &S::capture).ts(R"("webcam" | "hotFolder" | "camera" | null)"),
                        field<NamedAs<std::optional<camera::CameraStatus>>>("camera", &S::camera),
                        field<NamedAs<Phase>>("phase", &S::phase), field("session", &S::session),
                        field("recent", &S::recent), field("notes", &S::notes), field("message", &S::message),
                        field("lastJob", &S::last_job), field("printAlert", &S::print_alert), field("lan", &S::lan),
                        field("guestOpen", &S::guest_open), field("kioskLocked", &S::kiosk_locked),
                        field("runStartedAt", &S::run_started_at), field("revision", &S::revision));
}

// What the booth's commands send the session machine.
struct Command {
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct Choose {
    std::string template_id;
    bool operator==(const Choose&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct Retake {
    std::optional<std::uint8_t> shot;  // none: every shot
    bool operator==(const Retake&) const = default;
  };
  struct Accept {
    bool operator==(const Accept&) const = default;
  };
  struct Retry {
    bool operator==(const Retry&) const = default;
  };
  struct Dismiss {
    bool operator==(const Dismiss&) const = default;
  };
  struct Frame {
    std::uint64_t request = 0;
    std::vector<std::uint8_t> jpeg;
    bool operator==(const Frame&) const = default;
  };
  struct FrameFailed {
    std::uint64_t request = 0;
    std::string reason;
    bool operator==(const FrameFailed&) const = default;
  };
  struct Reprint {
    std::int64_t session_id = 0;
    bool operator==(const Reprint&) const = default;
  };
  struct Arrange {
    std::int64_t session_id = 0;
    std::vector<std::uint8_t> order;
    bool operator==(const Arrange&) const = default;
  };
  struct DeleteSessions {
    std::vector<std::int64_t> session_ids;
    bool operator==(const DeleteSessions&) const = default;
  };
  struct Screen {
    bool guest_open = false;
    bool kiosk_locked = false;
    bool operator==(const Screen&) const = default;
  };
  struct LanAddress {
    std::string ip;
    bool operator==(const LanAddress&) const = default;
  };
  std::variant<Start, Choose, Cancel, Retake, Accept, Retry, Dismiss, Frame, FrameFailed, Reprint, Arrange,
               DeleteSessions, Screen, LanAddress>
      value;
  bool operator==(const Command&) const = default;
};

}  // namespace bfx_core::booth::machine
