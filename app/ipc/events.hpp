// Every event the back end sends the windows, with its payload's type: the
// front end's `Events` map is written from this list, and an event sent under
// a name that is not here is refused by the records check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/ipc/describe.hpp"
#include "app/ipc/error_record.hpp"
#include "core/pipeline/engine.hpp"

namespace brimcott_framesift_lib::ipc {

struct EventShape {
  std::string_view name;
  std::string (*payload)(describe::Records&);
};

template <class Payload>
constexpr EventShape event(std::string_view name) {
  return {name, [](describe::Records& records) { return describe::ts<Payload>(records); }};
}

// The events of a job that reports through `JobReporter` under `name`:
// {type: "progress", jobId, progress: Progress}, then {type: "finished",
// jobId, ...the fields of Finished} or {type: "failed", jobId, error: the
// error's record}.
template <class Progress, class Finished = void>
constexpr EventShape job_event(std::string_view name) {
  return {name, [](describe::Records& records) {
            // The envelope JobReporter writes (app/jobs.cpp), once for every job.
            records.add_alias("JobEvent<P, F, E>", [] {
              return std::string(R"({ type: "progress"; jobId: number; progress: P } | )"
                                 R"(({ type: "finished"; jobId: number } & F) | )"
                                 R"({ type: "failed"; jobId: number; error: E })");
            });
            const std::string progress = describe::ts<Progress>(records);
            const std::string error = describe::ts<ErrorRecord>(records);
            if constexpr (std::is_void_v<Finished>) {
              return "JobEvent<" + progress + ", {}, " + error + ">";
            } else {
              return "JobEvent<" + progress + ", " + describe::ts<Finished>(records) + ", " + error + ">";
            }
          }};
}

std::span<const EventShape> events();

// "ai-download": the jobs of model downloads. Each report names its model
// (the window follows a download by model): the bytes so far, then whether
// the download ended by a cancel or installed the model.
struct AiDownloadProgress {
  std::string model;  // the model's word
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  static constexpr auto json_table();
};
constexpr auto AiDownloadProgress::json_table() {
  namespace json = bfx_core::json;
  using D = AiDownloadProgress;
  return json::table<D>("AiDownloadProgress",
                        json::field<json::As<bfx_core::pipeline::ModelIdWord>>("model", &D::model),
                        json::field("done", &D::done), json::field("total", &D::total));
}
struct AiDownloadFinished {
  std::string model;
  bool cancelled = false;
  static constexpr auto json_table();
};
constexpr auto AiDownloadFinished::json_table() {
  namespace json = bfx_core::json;
  using D = AiDownloadFinished;
  return json::table<D>("AiDownloadFinished",
                        json::field<json::As<bfx_core::pipeline::ModelIdWord>>("model", &D::model),
                        json::field("cancelled", &D::cancelled));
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
