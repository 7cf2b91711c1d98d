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
std::string_view stage_name(StageKind kind);

struct StageProgress {
  StageKind stage = StageKind::Scan;
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t total = 0;
  std::optional<double> rate;
  std::optional<double> eta_seconds;

  json::Json to_json() const;
};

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
};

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
  void write_fields(json::Json& object) const;
};

struct PhotosAdded {
  std::int64_t project_id;
  std::int64_t count;
};
struct PhotosUpdated {
  std::int64_t project_id;
  std::vector<std::int64_t> ids;
  // The commit wrote the photos' file facts (capture times, cameras), which
  // order and filter the list: a window showing it asks for it again.
  bool metadata = false;
};
struct GroupsChanged {
  std::int64_t project_id;
};
struct MomentsChanged {
  std::int64_t project_id;
};
struct TasteChanged {
  std::int64_t project_id;
};
struct PeopleChanged {
  std::int64_t project_id;
};
struct FoldersChanged {
  std::int64_t project_id;
};
struct Progress {
  ProcessingStatus status;
};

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
