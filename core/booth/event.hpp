// What a photobooth event is, as far as the parts outside the booth read it:
// its identity, date and folder, and where its guests' photos go in Google
// Drive. The booth's own event store builds on these records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"

namespace bfx_core::booth {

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
};
using DrivePlace = std::variant<DefaultPlace, PickedPlace>;

// {"kind": "default"} or {"kind": "picked", "id", "name", "link", "eventFolder"}.
json::Json place_json(const DrivePlace& place);

struct BoothDrive {
  std::optional<std::string> account;
  std::optional<DrivePlace> place;
};

struct BoothSettings {
  BoothDrive drive;
};

struct BoothEvent {
  std::string uuid;
  std::string name;
  std::string date;  // YYYY-MM-DD
  std::filesystem::path folder;
  BoothSettings settings;
};

// Free text as one folder or file name: control characters and / \ : * ? " < > |
// become "-", white space and dots are trimmed from both ends; never empty.
std::string folder_safe(std::string_view text);

}  // namespace bfx_core::booth
