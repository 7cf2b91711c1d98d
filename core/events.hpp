// What the processing engine reports to the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::events {

enum class StageKind : std::uint8_t { Scan, Thumbnails, Hashing, Grouping, Analysis, Ai, Faces };
// The stages' words, in the order of their values.
inline constexpr std::string_view kStageWords[] = {"scan",     "thumbnails", "hashing", "grouping",
                                                   "analysis", "ai",         "faces"};
std::string_view stage_name(StageKind kind);
using StageWord = json::Words<StageKind, kStageWords>;

struct StageProgress {
  StageKind stage = StageKind::Scan;
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t total = 0;
  std::optional<double> rate;
  std::optional<double> eta_seconds;

  json::Json to_json() const;
  static constexpr auto json_table();
};
constexpr auto StageProgress::json_table() {
  using S = StageProgress;
  return json::table<S>("StageProgress", json::field<StageWord>("stage", &S::stage), json::field("done", &S::done),
                        json::field("failed", &S::failed), json::field("total", &S::total),
                        json::field("rate", &S::rate), json::field("etaSeconds", &S::eta_seconds));
}

struct ScanProgress {
  std::optional<std::string> folder;
  std::int64_t found = 0;
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t unchanged = 0;
  std::int64_t missing = 0;
  std::int64_t skipped = 0;
  // Subfolders that could not be listed (also counted in `skipped`); the
  // photos under them are left as they were.
  std::int64_t unreadable_folders = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};
constexpr auto ScanProgress::json_table() {
  using S = ScanProgress;
  return json::table<S>("ScanProgress", json::field("folder", &S::folder), json::field("found", &S::found),
                        json::field("added", &S::added), json::field("changed", &S::changed),
                        json::field("unchanged", &S::unchanged), json::field("missing", &S::missing),
                        json::field("skipped", &S::skipped), json::field("unreadableFolders", &S::unreadable_folders));
}

struct ProcessingStatus {
  std::int64_t project_id = 0;
  bool running = false;
  std::optional<StageKind> active_stage;
  std::optional<ScanProgress> scan;
  std::vector<StageProgress> stages;
  bool cancelled = false;
  std::optional<std::string> last_error;

  // The seven keys in order (the reply of processing_status).
  json::Json to_json() const;
  static constexpr auto json_table();
};
constexpr auto ProcessingStatus::json_table() {
  using P = ProcessingStatus;
  return json::table<P>("ProcessingStatus", json::field("projectId", &P::project_id),
                        json::field("running", &P::running),
                        json::field<json::OrNull<StageWord>>("activeStage", &P::active_stage),
                        json::field("scan", &P::scan), json::field("stages", &P::stages),
                        json::field("cancelled", &P::cancelled), json::field("lastError", &P::last_error));
}

struct PhotosAdded {
  std::int64_t project_id;
  std::int64_t count;
  static constexpr auto json_table();
};
struct PhotosUpdated {
  std::int64_t project_id;
  std::vector<std::int64_t> ids;
  // The commit wrote the photos' file facts (capture times, cameras), which
  // order and filter the list: a window showing it asks for it again.
  bool metadata = false;
  static constexpr auto json_table();
};
struct GroupsChanged {
  std::int64_t project_id;
  static constexpr auto json_table();
};
struct MomentsChanged {
  std::int64_t project_id;
  static constexpr auto json_table();
};
struct TasteChanged {
  std::int64_t project_id;
  static constexpr auto json_table();
};
struct PeopleChanged {
  std::int64_t project_id;
  static constexpr auto json_table();
};
struct FoldersChanged {
  std::int64_t project_id;
  static constexpr auto json_table();
};
// Its keys are its status's.
struct Progress {
  ProcessingStatus status;
};

// Each event's keys after its `type`.
constexpr auto PhotosAdded::json_table() {
  return json::table<PhotosAdded>("PhotosAdded", json::field("projectId", &PhotosAdded::project_id),
                                  json::field("count", &PhotosAdded::count));
}
constexpr auto PhotosUpdated::json_table() {
  using P = PhotosUpdated;
  return json::table<P>("PhotosUpdated", json::field("projectId", &P::project_id), json::field("ids", &P::ids),
                        json::field("metadata", &P::metadata));
}
// The events that name only their project.
template <class E>
constexpr auto project_event_table() {
  return json::table<E>("ProjectEvent", json::field("projectId", &E::project_id));
}
constexpr auto GroupsChanged::json_table() { return project_event_table<GroupsChanged>(); }
constexpr auto MomentsChanged::json_table() { return project_event_table<MomentsChanged>(); }
constexpr auto TasteChanged::json_table() { return project_event_table<TasteChanged>(); }
constexpr auto PeopleChanged::json_table() { return project_event_table<PeopleChanged>(); }
constexpr auto FoldersChanged::json_table() { return project_event_table<FoldersChanged>(); }

using EngineEvent = std::variant<PhotosAdded, PhotosUpdated, GroupsChanged, MomentsChanged, TasteChanged, PeopleChanged,
                                 FoldersChanged, Progress>;

std::string_view event_type(const EngineEvent& event);
// One object whose first key is `type`, then the variant's fields.
json::Json to_json(const EngineEvent& event);

// Receives every engine event; called concurrently from the engine's threads.
// An implementation must accept concurrent calls and never block for long.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(EngineEvent event) = 0;
};

}  // namespace bfx_core::events
