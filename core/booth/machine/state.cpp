#include "core/booth/machine/state.hpp"

#include <array>
#include <tuple>

namespace bfx_core::booth::machine {

using json::Json;

namespace {

Json opt_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

template <class T>
Json opt_json(const std::optional<T>& value) {
  return value ? Json(value->to_json()) : Json(nullptr);
}

template <class T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(item.to_json());
  return out;
}

void append_value(std::string& out, std::string_view key, const Json& value) {
  out += '"';
  out += key;
  out += "\":";
  out += json::dump(value);
  out += ',';
}

constexpr std::array<std::string_view, 3> kGuestDriveKinds = {"uploading", "ready", "failed"};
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
  static constexpr auto of(const LanView&) {
    return json::table<LanView>("LanView", field("url", &LanView::url), field("address", &LanView::address),
                                field("addresses", &LanView::addresses), field("port", &LanView::port));
  }
};

template <class R>
Json write(const R& record) {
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

std::string_view Phase::kind() const { return kPhaseKinds[value.index()]; }

Json Phase::to_json() const {
  return json::tagged("kind", kPhaseKinds, value,
                      [](const auto& v) -> decltype(Tables::of(v)) { return Tables::of(v); });
}

Json ShotView::to_json() const { return write(*this); }
Json SessionView::to_json() const { return write(*this); }
Json RecentComposite::to_json() const { return write(*this); }

std::string_view print_job_state_name(PrintJobState state) {
  const auto i = static_cast<std::size_t>(state);
  return i < kPrintJobStates.size() ? kPrintJobStates[i] : kPrintJobStates.back();
}

Json PrintJobView::to_json() const { return write(*this); }
Json WaitingPrint::to_json() const { return write(*this); }
Json PrintAlert::to_json() const { return write(*this); }
Json LanView::to_json() const { return write(*this); }
Json Note::to_json() const { return write(*this); }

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
  append_value(out, "running", running);
  append_value(out, "event", opt_json(event));
  out += "\"template\":";
  if (template_) {
    template_->write(out, tpl::Form::Compact);
  } else {
    out += "null";
  }
  out += ",\"choices\":[";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i) out += ',';
    choices[i].write(out, tpl::Form::Compact);
  }
  out += "],";
  append_value(out, "capture", opt_text(capture));
  append_value(out, "camera", opt_json(camera));
  append_value(out, "phase", phase.to_json());
  append_value(out, "session", opt_json(session));
  append_value(out, "recent", list_json(recent));
  append_value(out, "notes", list_json(notes));
  append_value(out, "message", opt_json(message));
  append_value(out, "lastJob", opt_json(last_job));
  append_value(out, "printAlert", opt_json(print_alert));
  append_value(out, "lan", opt_json(lan));
  append_value(out, "guestOpen", guest_open);
  append_value(out, "kioskLocked", kiosk_locked);
  append_value(out, "runStartedAt", run_started_at ? Json(*run_started_at) : Json(nullptr));
  out += "\"revision\":";
  out += std::to_string(revision);
  out += '}';
  return out;
}

Json BoothState::to_json() const {
  auto parsed = json::parse(to_json_text());
  // The text is our own writer's; a failure here would be a writer fault.
  return parsed ? std::move(*parsed) : Json(nullptr);
}

}  // namespace bfx_core::booth::machine
