/*
 * Turns engine events and progress records into JSON. The records write themselves through their
 * field tables; an event gets its type word first, and a visitor then merges in its own keys.
 */
#include "core/events.hpp"

namespace bfx_core::events {

using json::Json;

// These words repeat `kStageWords`, which the JSON uses, so the two must change together.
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

Json StageProgress::to_json() const { return json_table().write(*this); }

Json ScanProgress::to_json() const { return json_table().write(*this); }

Json ProcessingStatus::to_json() const { return json_table().write(*this); }

namespace {
// One overload for each event: a new alternative in `EngineEvent` does not compile until it has a
// word here.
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

// The event's own keys, after its type.
struct Fields {
  Json& j;
  // `Progress` has no table of its own, so this overload, preferred over the template, puts its
  // status's keys directly beside `type`.
  void operator()(const Progress& e) const { j.update(e.status.to_json()); }
  template <class T>
  void operator()(const T& e) const {
    j.update(T::json_table().write(e));
  }
};
}  // namespace

std::string_view event_type(const EngineEvent& event) { return std::visit(TypeName{}, event); }

Json to_json(const EngineEvent& event) {
  // The double braces make an object; single ones would make a two-element array. The result reads
  // {"type":"photosAdded","projectId":1,"count":3}.
  Json j = Json{{"type", std::string(event_type(event))}};
  std::visit(Fields{j}, event);
  return j;
}

}  // namespace bfx_core::events
