/*
 * Turns the booth's published state into the JSON text the windows read, writes the TypeScript
 * text for its two tagged unions, and decides whether two states differ in anything worth
 * publishing. A whole state goes field by field through append_field in the order of its table,
 * and its value form is obtained by parsing that same text, so the two cannot drift apart. Smaller
 * records write themselves from their own tables, while the alternatives of Phase and GuestDrive
 * take theirs from Tables and get a "kind" tag picked by position in the variant. The functions
 * keep no state between calls.
 */
#include "core/booth/machine/state.hpp"

#include <array>
#include <tuple>

namespace bfx_core::booth::machine {

using json::Json;

namespace {

// One key and its value, then a comma: a codec that appends its own text
// writes it straight in, any other writes its value.
template <class M, class Codec>
void append_field(std::string& out, const json::Field<BoothState, M, Codec>& f, const BoothState& state) {
  out += '"';
  out += f.key;
  out += "\":";
  // TemplateText has append overloads for the optional template and the list, so those two fields
  // take this branch. A codec with just a write, such as NamedAs, fails the test at compile time
  // and goes through a Json value instead.
  if constexpr (requires { Codec::append(out, state.*(f.member)); }) {
    Codec::append(out, state.*(f.member));
  } else {
    out += json::dump(Codec::write(state.*(f.member)));
  }
  // Written after the last field too; to_json_text relies on finding it there.
  out += ',';
}

// Must stay in the order of the alternatives in GuestDrive's variant, as the tag is matched by
// position.
constexpr std::array<std::string_view, 3> kGuestDriveKinds = {"uploading", "ready", "failed"};
// Same order as Phase's variant, and as many words as it has alternatives: Review is alternative 5
// and so reads "review". An alternative inserted there needs its word at the same place here.
constexpr std::array<std::string_view, 9> kPhaseKinds = {"idle",   "countdown", "capture", "shot",   "processing",
                                                         "review", "output",    "thanks",  "problem"};

using json::field;

// The records' keys in the order written; absent values as null.
struct Tables {
  static constexpr auto of(const GuestDrive::Uploading&) {
    return json::table<GuestDrive::Uploading>("Uploading", field("percent", &GuestDrive::Uploading::percent));
  }
  static constexpr auto of(const GuestDrive::Ready&) {
    return json::table<GuestDrive::Ready>("Ready", field("link", &GuestDrive::Ready::link));
  }
  static constexpr auto of(const GuestDrive::Failed&) {
    return json::table<GuestDrive::Failed>("Failed", field("message", &GuestDrive::Failed::message));
  }
  static constexpr auto of(const Phase::Countdown&) {
    using P = Phase::Countdown;
    return json::table<P>("Countdown", field("shot", &P::shot), field("of", &P::of), field("seconds", &P::seconds));
  }
  static constexpr auto of(const Phase::Capture&) {
    using P = Phase::Capture;
    return json::table<P>("Capture", field("shot", &P::shot), field("of", &P::of), field("request", &P::request));
  }
  static constexpr auto of(const Phase::Shot&) {
    using P = Phase::Shot;
    return json::table<P>("Shot", field("shot", &P::shot), field("of", &P::of), field("media", &P::media));
  }
  static constexpr auto of(const Phase::Review&) {
    using P = Phase::Review;
    return json::table<P>("Review", field("media", &P::media), field("blinked", &P::blinked),
                          field("retakesLeft", &P::retakes_left), field("endsAt", &P::ends_at));
  }
  static constexpr auto of(const Phase::Output&) {
    return json::table<Phase::Output>("Output", field("print", &Phase::Output::print));
  }
  static constexpr auto of(const Phase::Thanks&) {
    using P = Phase::Thanks;
    return json::table<P>("Thanks", field("printed", &P::printed), field("token", &P::token),
                          field("drive", &P::drive));
  }
  static constexpr auto of(const Phase::Problem&) {
    using P = Phase::Problem;
    return json::table<P>("Problem", field("message", &P::message), field("retry", &P::retry),
                          field("printer", &P::printer), field("token", &P::token));
  }
};

template <class R>
Json write(const R& record) {
  // A record with its own json_table is written from that; one without it needs an overload in
  // Tables, or this does not compile.
  if constexpr (json::Tabled<R>) {
    return R::json_table().write(record);
  } else {
    return Tables::of(record).write(record);
  }
}

}  // namespace

Json GuestDrive::to_json() const {
  return json::tagged("kind", kGuestDriveKinds, value,
                      [](const auto& v) -> decltype(Tables::of(v)) { return Tables::of(v); });
}

std::string GuestDrive::ts_text() {
  json::TsNames names;
  return json::ts_tagged_by<decltype(value)>(names, "kind", kGuestDriveKinds,
                                             [](const auto& v) -> decltype(Tables::of(v)) { return Tables::of(v); });
}

std::string Phase::ts_text() {
  json::TsNames names;
  return json::ts_tagged_by<decltype(value)>(names, "kind", kPhaseKinds,
                                             [](const auto& v) -> decltype(Tables::of(v)) { return Tables::of(v); });
}

std::string_view Phase::kind() const { return kPhaseKinds[value.index()]; }

Json Phase::to_json() const {
  // Idle and Processing have no overload in Tables. The trailing return type makes the lambda
  // uncallable for them, which a caller can test, where a plain auto would be a hard error inside
  // the body.
  return json::tagged("kind", kPhaseKinds, value,
                      [](const auto& v) -> decltype(Tables::of(v)) { return Tables::of(v); });
}

Json ShotView::to_json() const { return write(*this); }
Json SessionView::to_json() const { return write(*this); }
Json RecentComposite::to_json() const { return write(*this); }

std::string_view print_job_state_name(PrintJobState state) {
  const auto i = static_cast<std::size_t>(state);
  // A value outside the enum reads as the last word, "unknown", rather than indexing past the
  // array.
  return i < kPrintJobStates.size() ? kPrintJobStates[i] : kPrintJobStates.back();
}

Json PrintJobView::to_json() const { return write(*this); }
Json WaitingPrint::to_json() const { return write(*this); }
Json PrintAlert::to_json() const { return write(*this); }
Json LanView::to_json() const { return write(*this); }
Json Note::to_json() const { return write(*this); }

// A field that is in neither tie can change without being published, so a new member of BoothState
// has to join one of them. Only revision is left out, because publishing raises it itself. The
// ties hold references, so nothing is copied.
bool BoothState::same_content(const BoothState& other) const {
  // Cheap fields first: most turns of the machine change nothing, and when
  // something changed it is nearly always the phase, the session or a note.
  const auto small = [](const BoothState& s) {
    return std::tie(s.running, s.phase, s.session, s.notes, s.message, s.last_job, s.print_alert, s.guest_open,
                    s.kiosk_locked, s.run_started_at, s.capture, s.camera, s.lan, s.recent);
  };
  if (small(*this) != small(other)) return false;
  return std::tie(event, template_, choices) == std::tie(other.event, other.template_, other.choices);
}

std::string BoothState::to_json_text() const {
  std::string out = "{";
  // The fold over the comma operator runs left to right, which keeps the keys in table order.
  std::apply([&](const auto&... f) { (append_field(out, f, *this), ...); }, json_table().fields());
  // Overwrites rather than appends, which needs at least one field: with an empty table it would
  // replace the opening brace.
  out.back() = '}';  // the last comma
  return out;
}

Json BoothState::to_json() const {
  auto parsed = json::parse(to_json_text());
  // The text is our own writer's; a failure here would be a writer fault.
  return parsed ? std::move(*parsed) : Json(nullptr);
}

}  // namespace bfx_core::booth::machine
