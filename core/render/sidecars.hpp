// Lightroom and Camera Raw sidecars next to a project's photos: each photo's
// sidecar is found (IMG_1.CR3.xmp, then IMG_1.xmp and IMG_1.XMP; the JPEG twin
// of a raw file only looks for its own IMG_1.JPG.xmp, so it never takes the raw
// file's sidecar), read, and laid over the photo's stored settings as one
// undoable change in one write transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lightroom.hpp"
#include "core/render/edits.hpp"

namespace bfx_core::render::sidecars {

struct XmpFailure {
  std::string file_name;
  std::string message;
  static constexpr auto json_table();
};

constexpr auto XmpFailure::json_table() {
  using X = XmpFailure;
  using json::field;
  return json::table<X>("XmpFailure", field("fileName", &X::file_name), field("message", &X::message));
}

// What one reading found and changed.
struct LightroomEditsRead {
  render::edits::EditsChange change;
  std::uint32_t read = 0;     // photos whose sidecar gave settings
  std::uint32_t without = 0;  // reachable photos without a sidecar with settings
  std::vector<XmpFailure> failed;
  std::vector<develop::lightroom::LightroomNotApplied> not_applied;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto LightroomEditsRead::json_table() {
  using L = LightroomEditsRead;
  using json::field;
  return json::table<L>("LightroomEditsRead", field("change", &L::change), field("read", &L::read),
                        field("without", &L::without), field("failed", &L::failed),
                        field<develop::lightroom::NotAppliedList>("notApplied", &L::not_applied));
}

// The photos of the project (all, or those of `photo_ids`), in id order.
Result<LightroomEditsRead> read_sidecars(db::Database& db, std::int64_t project_id,
                                         const std::optional<std::vector<std::int64_t>>& photo_ids);

// The Lightroom change of the edits store's update_each: each photo's entry
// laid over its settings; a photo without an entry is left alone.
render::edits::Change lightroom_change(std::map<std::int64_t, develop::lightroom::LightroomSettings> settings);

}  // namespace bfx_core::render::sidecars
