#include "core/events.hpp"

namespace bfx_core::events {

using json::Json;

std::string_view stage_name(StageKind kind) {
  switch (kind) {
    case StageKind::Scan:
      return "scan";
    case StageKind::Thumbnails:
      return "thumbnails";
    case StageKind::Hashing:
      return "hashing";
    case StageKind::Grouping:
      return "grouping";
    case StageKind::Analysis:
      return "analysis";
    case StageKind::Ai:
      return "ai";
    case StageKind::Faces:
      return "faces";
  }
  return "scan";
}

namespace {
Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json StageProgress::to_json() const {
  Json j = Json::object();
  j["stage"] = std::string(stage_name(stage));
  j["done"] = done;
  j["failed"] = failed;
  j["total"] = total;
  j["rate"] = opt_number(rate);
  j["etaSeconds"] = opt_number(eta_seconds);
  return j;
}

Json ScanProgress::to_json() const {
  Json j = Json::object();
  j["folder"] = folder ? Json(*folder) : Json(nullptr);
  j["found"] = found;
  j["added"] = added;
  j["changed"] = changed;
  j["unchanged"] = unchanged;
  j["missing"] = missing;
  j["skipped"] = skipped;
  j["unreadableFolders"] = unreadable_folders;
  return j;
}

void ProcessingStatus::write_fields(Json& j) const {
  j["projectId"] = project_id;
  j["running"] = running;
  j["activeStage"] = active_stage ? Json(std::string(stage_name(*active_stage))) : Json(nullptr);
  j["scan"] = scan ? scan->to_json() : Json(nullptr);
  Json list = Json::array();
  for (const auto& s : stages) list.push_back(s.to_json());
  j["stages"] = std::move(list);
  j["cancelled"] = cancelled;
  j["lastError"] = last_error ? Json(*last_error) : Json(nullptr);
}

Json ProcessingStatus::to_json() const {
  Json j = Json::object();
  write_fields(j);
  return j;
}

namespace {
struct TypeName {
  std::string_view operator()(const PhotosAdded&) const { return "photosAdded"; }
  std::string_view operator()(const PhotosUpdated&) const { return "photosUpdated"; }
  std::string_view operator()(const GroupsChanged&) const { return "groupsChanged"; }
  std::string_view operator()(const MomentsChanged&) const { return "momentsChanged"; }
  std::string_view operator()(const TasteChanged&) const { return "tasteChanged"; }
  std::string_view operator()(const PeopleChanged&) const { return "peopleChanged"; }
  std::string_view operator()(const FoldersChanged&) const { return "foldersChanged"; }
  std::string_view operator()(const Progress&) const { return "progress"; }
};

struct Fields {
  Json& j;
  void operator()(const PhotosAdded& e) const {
    j["projectId"] = e.project_id;
    j["count"] = e.count;
  }
  void operator()(const PhotosUpdated& e) const {
    j["projectId"] = e.project_id;
    j["ids"] = e.ids;
    j["metadata"] = e.metadata;
  }
  void operator()(const Progress& e) const { e.status.write_fields(j); }
  template <class T>
  void operator()(const T& e) const {
    j["projectId"] = e.project_id;
  }
};
}  // namespace

std::string_view event_type(const EngineEvent& event) { return std::visit(TypeName{}, event); }

Json to_json(const EngineEvent& event) {
  Json j = Json::object();
  j["type"] = std::string(event_type(event));
  std::visit(Fields{j}, event);
  return j;
}

}  // namespace bfx_core::events
