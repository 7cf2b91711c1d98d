/*
 * Pins down the JSON form of the booth's state and the rules for comparing states and commands. A
 * filled sample state is the common starting point; tests copy or extend it, write it out and
 * compare the text or the parsed values. The same state can be written in several ways, directly
 * as text, through its field table and as a JSON value, and these must agree. Comparison comes in
 * two strengths: full equality, and equality of content that leaves the revision out.
 */
#include "core/booth/machine/state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/booth/presets.hpp"
#include "core/i18n.hpp"

namespace state_test {

using namespace bfx_core::booth;
using namespace bfx_core::booth::machine;
using bfx_core::json::Json;

// Fills the event, template and start time, because the comparison test changes or clears them in
// place and would otherwise reach into empty optionals. Two choices are needed since tests use the
// second one. The revision and everything else keep their defaults.
BoothState running_state() {
  BoothState s;
  s.running = true;
  BoothEvent event;
  event.id = 7;
  event.uuid = "u-7";
  event.name = "Wedding";
  event.date = "2026-12-19";
  event.folder = "/tmp/event";
  s.event = event;
  const auto presets = tpl::presets();
  s.template_ = presets.at(0);
  s.choices = {presets.at(0), presets.at(4)};
  s.capture = "camera";
  s.camera = camera::CameraStatus::ready("Simulated camera");
  s.run_started_at = 1'700'000'000'000;
  return s;
}

// Returns keys in the order the JSON value holds them, which lets a test check order as well as
// presence.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

// Every key is present even in a default state: an unset optional is written as null and an empty
// list as [], so a reader never has to handle a missing key.
TEST(BoothStateJson, KeysInOrderAndAbsentValuesAsNull) {
  BoothState s;
  const Json j = Json::parse(s.to_json_text());
  // The order is part of the check, as vectors compare element by element. Keys are in camel case
  // and differ from some member names, such as last_job and "lastJob".
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"running", "event", "template", "choices", "capture", "camera", "phase",
                                      "session", "recent", "notes", "message", "lastJob", "printAlert", "lan",
                                      "guestOpen", "kioskLocked", "runStartedAt", "revision"}));
  for (const char* key : {"event", "template", "capture", "camera", "session", "message", "lastJob", "printAlert",
                          "lan", "runStartedAt"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["choices"], Json::array());
  EXPECT_EQ(j["phase"].dump(), R"({"kind":"idle"})");
}

// The text the windows get is appended field by field for speed: it must be
// exactly what the state's table writes, for an idle state and a full one.
TEST(BoothStateJson, TextIsWhatItsTableWrites) {
  BoothState full = running_state();
  // The largest 64-bit unsigned value; a detour through a signed or floating type would change it.
  full.revision = 18'446'744'073'709'551'615ull;
  // A value nested three deep, a drive link inside the drive inside the phase, so that the
  // appended text is tried on inner records too.
  full.phase.value = Phase::Thanks{true, "tok", GuestDrive{GuestDrive::Ready{"https://drive.example/x"}}};
  full.session = SessionView{12, 3, {{1, "0003-1-1.jpg", true}}};
  full.notes = {Note::warning("Printer is out of paper.")};
  // The first field is left empty to cover a null within a record that is itself present.
  full.lan = LanView{std::nullopt, "192.168.1.5", {{"wlan0", "192.168.1.5"}}, 8080};
  for (const BoothState& s : {BoothState{}, full}) {
    // The table's output is the reference. The two must match character for character, so a field
    // added to the table but not to the appended text, or put in another place, fails here.
    const Json value = BoothState::json_table().write(s);
    EXPECT_EQ(s.to_json_text(), bfx_core::json::dump(value));
    std::vector<std::string> declared;
    // Held: a range over a member of a temporary would outlive the temporary.
    const Json shape = BoothState::json_table().shape();
    for (const Json& f : shape["fields"]) declared.push_back(f["key"].get<std::string>());
    // The table's description of its fields must list the same keys, in the same order, as the
    // values it writes.
    EXPECT_EQ(keys_of(value), declared);
  }
}

TEST(BoothStateJson, RunningStateWritesItsRecords) {
  BoothState s = running_state();
  s.revision = 18'446'744'073'709'551'615ull;
  // Two shots, with the blink mark differing, show that the flag belongs to a single shot and not
  // to the session.
  s.session = SessionView{12, 3, {{1, "0003-1-1.jpg", false}, {2, "0003-2-2.jpg", true}}};
  s.notes = {Note::warning("Printer is out of paper.")};
  s.message = Note::info("Saved.");
  s.last_job = PrintJobView{3, "Booth printer", "Booth-17", 2, PrintJobState::Pending};
  // Each pair is a session id followed by its number, so {12, 3} comes out as sessionId 12 and
  // number 3.
  s.print_alert = PrintAlert{"lp: Error - out of paper", {{12, 3}, {14, 5}}};
  s.lan = LanView{"http://192.168.1.5:8080", "192.168.1.5", {{"wlan0", "192.168.1.5"}}, 8080};
  s.recent = {RecentComposite{12, 3, "tok", std::nullopt, "0003-r.jpg", {"0003-1-1.jpg"}, "strip-3", 1, "printed"}};
  const std::string text = s.to_json_text();
  const Json j = Json::parse(text);
  // Read back as an unsigned 64-bit number, since a signed type could not hold it.
  EXPECT_EQ(j["revision"].get<std::uint64_t>(), 18'446'744'073'709'551'615ull);
  EXPECT_EQ(j["camera"].dump(), R"({"state":"ready","model":"Simulated camera"})");
  EXPECT_EQ(j["capture"], "camera");
  EXPECT_EQ(j["event"]["name"], "Wedding");
  // The template is embedded in its own compact form instead of a second format made for the
  // state.
  EXPECT_EQ(j["template"].dump(), s.template_->to_text(tpl::Form::Compact));
  ASSERT_EQ(j["choices"].size(), 2u);
  // The sample's second choice is the preset at index 4, so this also checks that the order of
  // choices is kept.
  EXPECT_EQ(j["choices"][1]["id"], "4r-grid");
  EXPECT_EQ(j["session"].dump(), R"({"id":12,"number":3,"shots":[{"shot":1,"media":"0003-1-1.jpg","blinked":false},)"
                                 R"({"shot":2,"media":"0003-2-2.jpg","blinked":true}]})");
  EXPECT_EQ(j["notes"].dump(), R"([{"level":"warning","text":"Printer is out of paper."}])");
  EXPECT_EQ(j["message"].dump(), R"({"level":"info","text":"Saved."})");
  EXPECT_EQ(j["lastJob"].dump(),
            R"({"sessionNumber":3,"printer":"Booth printer","job":"Booth-17","copies":2,"state":"pending"})");
  EXPECT_EQ(j["printAlert"].dump(), R"({"said":"lp: Error - out of paper",)"
                                    R"("sessions":[{"sessionId":12,"number":3},{"sessionId":14,"number":5}]})");
  EXPECT_EQ(j["lan"].dump(), R"({"url":"http://192.168.1.5:8080","address":"192.168.1.5",)"
                             R"("addresses":[{"interface":"wlan0","ip":"192.168.1.5"}],"port":8080})");
  EXPECT_EQ(j["recent"].dump(), R"([{"sessionId":12,"number":3,"token":"tok","driveLink":null,"media":"0003-r.jpg",)"
                                R"("shots":["0003-1-1.jpg"],"template":"strip-3","printCount":1,"status":"printed"}])");
  EXPECT_EQ(j["runStartedAt"], 1'700'000'000'000);
  // The JSON value built directly must equal the one parsed from the text.
  EXPECT_EQ(s.to_json(), j);
}

TEST(BoothStateJson, EveryPhase) {
  // Cases differ where a phase has optional or empty parts: a review with and without blinked
  // shots, thanks with no drive and with each kind of drive, and a problem with and without a
  // token. Unset parts appear as null, and an empty blink list as [].
  const struct {
    Phase phase;
    const char* text;
  } cases[] = {
      {{Phase::Idle{}}, R"({"kind":"idle"})"},
      {{Phase::Countdown{1, 3, 3}}, R"({"kind":"countdown","shot":1,"of":3,"seconds":3})"},
      {{Phase::Capture{2, 3, 18'446'744'073'709'551'615ull}},
       R"({"kind":"capture","shot":2,"of":3,"request":18446744073709551615})"},
      {{Phase::Shot{3, 3, "0001-3-3.jpg"}}, R"({"kind":"shot","shot":3,"of":3,"media":"0001-3-3.jpg"})"},
      {{Phase::Processing{}}, R"({"kind":"processing"})"},
      {{Phase::Review{"0001-c4.jpg", {1, 3}, 2, 1'700'000'060'000}},
       R"({"kind":"review","media":"0001-c4.jpg","blinked":[1,3],"retakesLeft":2,"endsAt":1700000060000})"},
      {{Phase::Review{"0001-c4.jpg", {}, 0, 5}},
       R"({"kind":"review","media":"0001-c4.jpg","blinked":[],"retakesLeft":0,"endsAt":5})"},
      {{Phase::Output{true}}, R"({"kind":"output","print":true})"},
      {{Phase::Thanks{false, std::nullopt, std::nullopt}},
       R"({"kind":"thanks","printed":false,"token":null,"drive":null})"},
      {{Phase::Thanks{true, "abc", GuestDrive{GuestDrive::Uploading{42}}}},
       R"({"kind":"thanks","printed":true,"token":"abc","drive":{"kind":"uploading","percent":42}})"},
      {{Phase::Thanks{false, std::nullopt, GuestDrive{GuestDrive::Ready{"https://d/x"}}}},
       R"({"kind":"thanks","printed":false,"token":null,"drive":{"kind":"ready","link":"https://d/x"}})"},
      {{Phase::Thanks{false, std::nullopt, GuestDrive{GuestDrive::Failed{"no"}}}},
       R"({"kind":"thanks","printed":false,"token":null,"drive":{"kind":"failed","message":"no"}})"},
      {{Phase::Problem{"The camera is missing.", true, false, std::nullopt}},
       R"({"kind":"problem","message":"The camera is missing.","retry":true,"printer":false,"token":null})"},
      {{Phase::Problem{"lp: out of paper", true, true, "tok"}},
       R"({"kind":"problem","message":"lp: out of paper","retry":true,"printer":true,"token":"tok"})"},
  };
  for (const auto& c : cases) {
    // The phase is checked alone first and then inside a state below, because the state's text is
    // put together by separate code.
    EXPECT_EQ(bfx_core::json::dump(c.phase.to_json()), c.text);
    BoothState s;
    s.phase = c.phase;
    EXPECT_EQ(Json::parse(s.to_json_text())["phase"].dump(), c.text);
  }
}

// Only the field that suits the state is written: a reason when missing, a model when ready, and
// neither while connecting.
TEST(BoothStateJson, CameraStatuses) {
  EXPECT_EQ(camera::CameraStatus::connecting().to_json().dump(), R"({"state":"connecting"})");
  EXPECT_EQ(camera::CameraStatus::missing("No camera.").to_json().dump(),
            R"({"state":"missing","reason":"No camera."})");
  EXPECT_EQ(camera::CameraStatus::ready("A7").to_json().dump(), R"({"state":"ready","model":"A7"})");
  EXPECT_NE(camera::CameraStatus::ready("A7"), camera::CameraStatus::ready("A7 "));
  // Equal text is not enough; the state itself counts, so ready "x" and missing "x" differ.
  EXPECT_NE(camera::CameraStatus::ready("x"), camera::CameraStatus::missing("x"));
}

TEST(BoothStateCompare, EveryFieldButRevisionCounts) {
  const BoothState base = running_state();
  // One change for each field. Some reach inside a record, such as a session counter, a template's
  // layers or a choice's name, to show that comparison goes all the way down. Others set an
  // optional to a default record, which must still differ from an empty optional. A new field of
  // the state needs its own entry here.
  const std::vector<std::pair<const char*, std::function<void(BoothState&)>>> changes = {
      {"running", [](BoothState& s) { s.running = false; }},
      {"event counters", [](BoothState& s) { s.event->counters.sessions += 1; }},
      {"template", [](BoothState& s) { s.template_->layers.pop_back(); }},
      {"choice", [](BoothState& s) { s.choices[1].name = "other"; }},
      {"capture", [](BoothState& s) { s.capture = "webcam"; }},
      {"camera", [](BoothState& s) { s.camera = camera::CameraStatus::missing("gone"); }},
      {"phase",
       [](BoothState& s) {
         s.phase = {Phase::Countdown{1, 3, 3}};
       }},
      {"session",
       [](BoothState& s) {
         s.session = SessionView{1, 1, {}};
       }},
      {"recent", [](BoothState& s) { s.recent.push_back({}); }},
      {"notes", [](BoothState& s) { s.notes.push_back(Note::info("x")); }},
      {"message", [](BoothState& s) { s.message = Note::info("x"); }},
      {"last job", [](BoothState& s) { s.last_job = PrintJobView{}; }},
      {"print alert", [](BoothState& s) { s.print_alert = PrintAlert{}; }},
      {"lan", [](BoothState& s) { s.lan = LanView{}; }},
      {"guest open", [](BoothState& s) { s.guest_open = true; }},
      {"kiosk", [](BoothState& s) { s.kiosk_locked = true; }},
      {"run start", [](BoothState& s) { s.run_started_at.reset(); }},
  };
  for (const auto& [what, change] : changes) {
    // A fresh copy each time, so a difference comes from this change alone and not from earlier
    // ones.
    BoothState changed = base;
    change(changed);
    EXPECT_FALSE(changed.same_content(base)) << what;
    // Asked from both sides, because a comparison that looked at just one side's values could pass
    // in one direction.
    EXPECT_FALSE(base.same_content(changed)) << what;
  }
  BoothState later = base;
  later.revision = 9;
  // A higher revision alone is no change of content, while full equality still sees it.
  EXPECT_TRUE(later.same_content(base));
  EXPECT_NE(later, base);
}

TEST(BoothCommand, RetakeOfAllShotsDiffersFromOneShot) {
  // An empty Retake asks for all shots, so it must not be taken for a request that names one.
  EXPECT_NE(Command{Command::Retake{}}, Command{Command::Retake{2}});
  EXPECT_EQ(Command{Command::Retake{2}}, Command{Command::Retake{2}});
  // Same first value and same length, with one differing byte: the comparison has to read the
  // frame's data.
  const Command a{Command::Frame{1, {0xFF}}};
  const Command b{Command::Frame{1, {0xFE}}};
  EXPECT_NE(a, b);
}

}  // namespace state_test
