// Every event the back end sends the windows, with its payload's type: the
// front end's `Events` map is written from this list, and an event sent under
// a name that is not here is refused by the records check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/describe.hpp"

namespace brimcott_framesift_lib::ipc {

struct EventShape {
  std::string_view name;
  std::string (*payload)(describe::Records&);
};

template <class Payload>
constexpr EventShape event(std::string_view name) {
  return {name, [](describe::Records& records) { return describe::ts<Payload>(records); }};
}

// The events of a job's `JobReporter`: JobEvent<its progress, the fields of
// its "finished">.
template <class Progress, class Finished>
constexpr EventShape job_event(std::string_view name) {
  return {name, [](describe::Records& records) {
            return "JobEvent<" + describe::ts<Progress>(records) + ", " + describe::ts<Finished>(records) + ">";
          }};
}

std::span<const EventShape> events();

// "ai-download": a model download's progress and end.
struct AiDownload {
  std::string model;  // the model's word
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string state;  // "downloading", "installed", "cancelled" or "failed"
  std::optional<std::string> error;
  static constexpr auto json_table();
};
constexpr auto AiDownload::json_table() {
  namespace json = bfx_core::json;
  using D = AiDownload;
  return json::table<D>("AiDownload", json::field("model", &D::model).ts("AiModelId"), json::field("done", &D::done),
                        json::field("total", &D::total),
                        json::field("state", &D::state).ts(R"("downloading" | "installed" | "cancelled" | "failed")"),
                        json::field("error", &D::error));
}

// "folders-dropped": what the window shell found in a drop on a page.
struct FoldersDropped {
  std::vector<std::string> paths;  // local folders
  std::int64_t ignored = 0;        // entries that are not local folders
  std::vector<std::string> files;  // the local regular files among them
  static constexpr auto json_table();
};
constexpr auto FoldersDropped::json_table() {
  namespace json = bfx_core::json;
  using F = FoldersDropped;
  return json::table<F>("FoldersDropped", json::field("paths", &F::paths), json::field("ignored", &F::ignored),
                        json::field("files", &F::files));
}

}  // namespace brimcott_framesift_lib::ipc
