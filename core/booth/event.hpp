// A photobooth event's configuration and the small rules every event needs:
// the settings record with its defaults, its JSON form and its validation,
// the event name and date checks, event folder names and their creation.
// The records are plain values: the catalog stores the settings as JSON text,
// the operator panel sends them as a parsed value, and both roads read them
// with one reader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::booth {

namespace tpl {
struct Template;
}

// Where an event's photos go in Drive: the fixed place under Movra's own
// folder, or a folder the operator picked (with or without a folder of the
// event inside it).
struct DefaultPlace {
  bool operator==(const DefaultPlace&) const = default;
};
struct PickedPlace {
  std::string id;
  std::string name;
  std::string link;
  bool event_folder = false;

  bool operator==(const PickedPlace&) const = default;
  static constexpr auto json_table();
};
using DrivePlace = std::variant<DefaultPlace, PickedPlace>;

// {"kind": "default"} or {"kind": "picked", "id", "name", "link", "eventFolder"}.
json::Json place_json(const DrivePlace& place);

// The start of a Drive folder's web link ("https://drive.google.com/").
inline constexpr std::string_view kDriveLinkPrefix = "https://drive.google.com/";

struct BoothDrive {
  std::optional<std::string> account;
  std::optional<DrivePlace> place;

  bool operator==(const BoothDrive&) const = default;
  static constexpr auto json_table();

  // Trimmed account holding an "@", a picked folder of a sound id, name and
  // link; the refusal is the operator's message.
  Result<BoothDrive> validated() const;
  json::Json to_json() const;
  static std::expected<BoothDrive, std::string> from_json(const json::Json& value);
};

enum class BlinkCheck : std::uint8_t { Off, Warn };
enum class OutputMode : std::uint8_t { Print, Save };
enum class DownloadVia : std::uint8_t { Wifi, GoogleDrive };
inline constexpr std::array<std::string_view, 2> kBlinkCheckNames = {"off", "warn"};
inline constexpr std::array<std::string_view, 2> kOutputModeNames = {"print", "save"};
inline constexpr std::array<std::string_view, 2> kDownloadViaNames = {"wifi", "googleDrive"};

// Where the photos come from: a camera the guest screen uses, a folder the
// camera software saves into, or a camera the booth drives itself.
struct CaptureSource {
  struct Webcam {
    std::optional<std::string> device_id;
    std::optional<std::string> device_label;
    bool operator==(const Webcam&) const = default;
    static constexpr auto json_table();
  };
  struct HotFolder {
    std::string path;
    std::uint32_t timeout_seconds = 0;
    bool operator==(const HotFolder&) const = default;
    static constexpr auto json_table();
  };
  struct Camera {
    std::string driver;
    std::optional<std::string> camera_id;
    std::optional<std::string> model;
    bool operator==(const Camera&) const = default;
    static constexpr auto json_table();
  };

  std::variant<Webcam, HotFolder, Camera> value;

  bool operator==(const CaptureSource&) const = default;
};

struct BoothOutput {
  OutputMode mode = OutputMode::Save;
  std::optional<std::string> printer;
  std::uint8_t copies = 1;
  bool operator==(const BoothOutput&) const = default;
  static constexpr auto json_table();
};

struct BoothDownload {
  bool enabled = false;
  DownloadVia via = DownloadVia::Wifi;
  std::optional<std::string> wifi_name;
  std::optional<std::string> wifi_password;
  bool operator==(const BoothDownload&) const = default;
  static constexpr auto json_table();
};

struct BoothSettings {
  std::string template_id = "strip-3";
  std::vector<std::string> templates;
  std::uint8_t shots = 3;
  std::uint8_t countdown = 3;
  BlinkCheck blink_check = BlinkCheck::Off;
  CaptureSource source;
  BoothOutput output;
  BoothDownload download;
  BoothDrive drive;
  bool kiosk = false;
  std::optional<std::string> logo_path;

  bool operator==(const BoothSettings&) const = default;
  static constexpr auto json_table();

  // Compact JSON, every key in declared order, absent values as null.
  json::Json to_json() const;
  std::string to_json_text() const;
  // Stored text (a key given twice is refused) or a parsed IPC argument.
  static std::expected<BoothSettings, std::string> from_json_text(std::string_view text);
  static std::expected<BoothSettings, std::string> from_json(const json::Json& value);

  // A normalised copy, or the first broken rule's message (InvalidInput).
  Result<BoothSettings> validated() const;
  // A printing event's template must fit 4 × 6 in or 5 × 7 in paper.
  Status check_template(const tpl::Template& chosen) const;
};

// What an event has gathered, computed from its sessions and runs whenever
// it is read; never stored.
struct EventCounters {
  std::int64_t sessions = 0;  // finished sessions
  std::int64_t photos = 0;    // photos of sessions not deleted
  std::int64_t prints = 0;    // paper used, deleted sessions included
  std::int64_t runs = 0;
  std::int64_t run_ms = 0;  // time of the ended runs
  bool operator==(const EventCounters&) const = default;
  static constexpr auto json_table();
};

// One stored event: the reply of the event commands and the running booth's
// "event". Written to JSON only, never read from it.
struct BoothEvent {
  std::int64_t id = 0;
  std::string uuid;
  std::string name;
  std::string date;  // YYYY-MM-DD
  std::filesystem::path folder;
  std::optional<std::int64_t> project_id;
  BoothSettings settings;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_run_at;
  EventCounters counters;

  bool operator==(const BoothEvent&) const = default;
  json::Json to_json() const;
  static constexpr auto json_table();
};

// Free text as one folder or file name: control characters and / \ : * ? " < > |
// become "-", white space and dots are trimmed from both ends; never empty.
std::string folder_safe(std::string_view text);

// The longest name a folder entry may have, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// stem + suffix, the stem cut at a character boundary so the whole fits in
// one folder entry (an event name of 120 four-byte characters would not).
std::string fit_name(std::string_view stem, std::string_view suffix);

// The trimmed name, not empty and at most 120 characters.
Result<std::string> validate_name(std::string_view text);
// The trimmed text as a calendar date, rewritten as YYYY-MM-DD.
Result<std::string> validate_date(std::string_view text);
// base / "{date} {folder_safe(name)}", cut to fit one folder entry.
std::filesystem::path default_folder(const std::filesystem::path& base, std::string_view date, std::string_view name);
// Creates "originals", "composites" and "prints" (with its marker) inside an
// absolute folder; existing folders and an existing marker are kept.
Status prepare_folder(const std::filesystem::path& folder);
// Whether one folder lies inside the other, or both are one (links resolved).
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b);
// "5 March 2025" in the current language; a text that is no date unchanged.
std::string long_date(std::string_view text);

inline constexpr std::string_view kPrintsMarkerName = ".brimcott-export";
inline constexpr std::string_view kPrintsMarkerText = "Movra photobooth print sheets\n";

// ---- the records' JSON ----
//
// Each table gives a record's keys in the order written (absent values as
// null) and read; the settings are read through the cursors (event.cpp) and
// refuse the array form.

// The tagged records: "kind" first, then the fields of the kind's record.
inline constexpr std::array<std::string_view, 3> kSourceNames = {"webcam", "hotFolder", "camera"};
inline constexpr std::array<std::string_view, 2> kPlaceNames = {"default", "picked"};
struct CaptureSourceCodec {
  static constexpr std::string_view ts_name = "BoothSource";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return json::ts_tagged_keys<decltype(CaptureSource::value)>(d, "kind", kSourceNames);
  }
  static json::Json write(const CaptureSource& value);
  template <class C>
  static void read_at(C& c, CaptureSource& out);
};
struct DrivePlaceCodec {
  static constexpr std::string_view ts_name = "BoothDrivePlace";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return json::ts_tagged_keys<DrivePlace>(d, "kind", kPlaceNames);
  }
  static json::Json write(const DrivePlace& value) { return place_json(value); }
  template <class C>
  static void read_at(C& c, DrivePlace& out);
};
// The folder as UTF-8 (bytes that are not are replaced).
struct FolderCodec {
  static constexpr std::string_view ts_name = "string";
  static json::Json write(const std::filesystem::path& folder);
};

constexpr auto PickedPlace::json_table() {
  using json::required;
  return json::table<PickedPlace>("PickedPlace", required("id", &PickedPlace::id), required("name", &PickedPlace::name),
                                  required("link", &PickedPlace::link),
                                  required("eventFolder", &PickedPlace::event_folder))
      .object_only();
}
constexpr auto BoothDrive::json_table() {
  return json::table<BoothDrive>("BoothDrive", json::field("account", &BoothDrive::account),
                                 json::field<json::OrNull<DrivePlaceCodec>>("place", &BoothDrive::place))
      .object_only();
}
constexpr auto CaptureSource::Webcam::json_table() {
  return json::table<Webcam>("Webcam", json::field("deviceId", &Webcam::device_id),
                             json::field("deviceLabel", &Webcam::device_label))
      .object_only();
}
constexpr auto CaptureSource::HotFolder::json_table() {
  return json::table<HotFolder>("HotFolder", json::required("path", &HotFolder::path),
                                json::required("timeoutSeconds", &HotFolder::timeout_seconds))
      .object_only();
}
constexpr auto CaptureSource::Camera::json_table() {
  return json::table<Camera>("Camera", json::required("driver", &Camera::driver),
                             json::field("cameraId", &Camera::camera_id), json::field("model", &Camera::model))
      .object_only();
}
constexpr auto BoothOutput::json_table() {
  using json::field;
  return json::table<BoothOutput>(
             "BoothOutput",
             field<json::Word<OutputMode, kOutputModeNames, "enum OutputMode">>("mode", &BoothOutput::mode),
             field("printer", &BoothOutput::printer), field("copies", &BoothOutput::copies))
      .object_only();
}
constexpr auto BoothDownload::json_table() {
  using json::field;
  return json::table<BoothDownload>(
             "BoothDownload", field("enabled", &BoothDownload::enabled),
             field<json::Word<DownloadVia, kDownloadViaNames, "enum DownloadVia">>("via", &BoothDownload::via),
             field("wifiName", &BoothDownload::wifi_name), field("wifiPassword", &BoothDownload::wifi_password))
      .object_only();
}
constexpr auto BoothSettings::json_table() {
  using json::field;
  using S = BoothSettings;
  return json::table<S>(
             "BoothSettings", field("template", &S::template_id), field("templates", &S::templates),
             field("shots", &S::shots), field("countdown", &S::countdown),
             field<json::Word<BlinkCheck, kBlinkCheckNames, "enum BlinkCheck">>("blinkCheck", &S::blink_check),
             field<CaptureSourceCodec>("source", &S::source), field("output", &S::output),
             field("download", &S::download), field("drive", &S::drive), field("kiosk", &S::kiosk),
             field("logoPath", &S::logo_path))
      .object_only();
}
constexpr auto EventCounters::json_table() {
  using json::field;
  using E = EventCounters;
  return json::table<E>("EventCounters", field("sessions", &E::sessions), field("photos", &E::photos),
                        field("prints", &E::prints), field("runs", &E::runs), field("runMs", &E::run_ms));
}
constexpr auto BoothEvent::json_table() {
  using json::field;
  using E = BoothEvent;
  return json::table<E>("BoothEvent", field("id", &E::id), field("uuid", &E::uuid), field("name", &E::name),
                        field("date", &E::date), field<FolderCodec>("folder", &E::folder),
                        field("projectId", &E::project_id), field("settings", &E::settings),
                        field("createdAt", &E::created_at), field("updatedAt", &E::updated_at),
                        field("lastRunAt", &E::last_run_at), field("counters", &E::counters));
}

}  // namespace bfx_core::booth
