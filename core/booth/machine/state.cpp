#include "core/booth/machine/state.hpp"

#include <tuple>

namespace bfx_core::booth::machine {

using json::Json;

namespace {

template <class T>
Json opt_json(const std::optional<T>& value) {
  return value ? Json(value->to_json()) : Json(nullptr);
}

Json opt_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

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

}  // namespace

Json GuestDrive::to_json() const {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Uploading>) {
          return Json{{"kind", "uploading"}, {"percent", v.percent}};
        } else if constexpr (std::is_same_v<T, Ready>) {
          return Json{{"kind", "ready"}, {"link", v.link}};
        } else {
          return Json{{"kind", "failed"}, {"message", v.message}};
        }
      },
      value);
}

std::string_view Phase::kind() const {
  static constexpr std::string_view kKinds[] = {"idle",   "countdown", "capture", "shot",   "processing",
                                                "review", "output",    "thanks",  "problem"};
  return kKinds[value.index()];
}

Json Phase::to_json() const {
  Json out = Json::object();
  out["kind"] = kind();
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Countdown>) {
          out["shot"] = v.shot;
          out["of"] = v.of;
          out["seconds"] = v.seconds;
        } else if constexpr (std::is_same_v<T, Capture>) {
          out["shot"] = v.shot;
          out["of"] = v.of;
          out["request"] = v.request;
        } else if constexpr (std::is_same_v<T, Shot>) {
          out["shot"] = v.shot;
          out["of"] = v.of;
          out["media"] = v.media;
        } else if constexpr (std::is_same_v<T, Review>) {
          out["media"] = v.media;
          Json blinked = Json::array();
          for (std::uint8_t shot : v.blinked) blinked.push_back(shot);
          out["blinked"] = std::move(blinked);
          out["retakesLeft"] = v.retakes_left;
          out["endsAt"] = v.ends_at;
        } else if constexpr (std::is_same_v<T, Output>) {
          out["print"] = v.print;
        } else if constexpr (std::is_same_v<T, Thanks>) {
          out["printed"] = v.printed;
          out["token"] = opt_text(v.token);
          out["drive"] = opt_json(v.drive);
        } else if constexpr (std::is_same_v<T, Problem>) {
          out["message"] = v.message;
          out["retry"] = v.retry;
          out["printer"] = v.printer;
          out["token"] = opt_text(v.token);
        }
      },
      value);
  return out;
}

Json ShotView::to_json() const { return Json{{"shot", shot}, {"media", media}, {"blinked", blinked}}; }

Json SessionView::to_json() const { return Json{{"id", id}, {"number", number}, {"shots", list_json(shots)}}; }

Json RecentComposite::to_json() const {
  Json out = Json::object();
  out["sessionId"] = session_id;
  out["number"] = number;
  out["token"] = token;
  out["driveLink"] = opt_text(drive_link);
  out["media"] = media;
  out["shots"] = shots;
  out["template"] = opt_text(template_id);
  out["printCount"] = print_count;
  out["status"] = status;
  return out;
}

std::string_view print_job_state_name(PrintJobState state) {
  switch (state) {
    case PrintJobState::Pending:
      return "pending";
    case PrintJobState::Done:
      return "done";
    case PrintJobState::Unknown:
      break;
  }
  return "unknown";
}

Json PrintJobView::to_json() const {
  return Json{{"sessionNumber", session_number},
              {"printer", printer},
              {"job", job},
              {"copies", copies},
              {"state", print_job_state_name(state)}};
}

Json WaitingPrint::to_json() const { return Json{{"sessionId", session_id}, {"number", number}}; }

Json PrintAlert::to_json() const { return Json{{"said", said}, {"sessions", list_json(sessions)}}; }

Json LanView::to_json() const {
  return Json{
      {"url", opt_text(url)}, {"address", opt_text(address)}, {"addresses", list_json(addresses)}, {"port", port}};
}

Json Note::to_json() const { return Json{{"level", level == NoteLevel::Info ? "info" : "warning"}, {"text", text}}; }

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
