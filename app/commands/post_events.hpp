// What the post rendering module's jobs report to the windows, after the
// envelope of `JobReporter`: the cut-out worker's progress is one photo's
// cut-out made ("post-cutout"), and a post export ends with its summary and
// the Drive upload it queued ("post-export").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/drive/uploads.hpp"
#include "app/jobs.hpp"
#include "core/export/plan.hpp"
#include "core/json.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/exports/post_export.hpp"

namespace brimcott_framesift_lib::commands {

struct CutoutEvent {
  std::int64_t project_id = 0;
  std::int64_t photo_id = 0;
  bfx_core::posts::cutout::CutoutStatus status;
  static constexpr auto json_table();
};
constexpr auto CutoutEvent::json_table() {
  namespace json = bfx_core::json;
  using E = CutoutEvent;
  return json::table<E>("CutoutEvent", json::field("projectId", &E::project_id), json::field("photoId", &E::photo_id),
                        json::field("status", &E::status));
}

// prepare_cutouts' answer: each photo's state, and the number of the worker
// making the ones still to make (none when nothing is queued), whose
// "post-cutout" events the window follows.
struct CutoutsPrepared {
  std::vector<bfx_core::posts::cutout::CutoutReply> photos;
  std::optional<std::int64_t> job_id;
  static constexpr auto json_table();
};
constexpr auto CutoutsPrepared::json_table() {
  namespace json = bfx_core::json;
  using P = CutoutsPrepared;
  return json::table<P>("CutoutsPrepared", json::field("photos", &P::photos), json::field("jobId", &P::job_id));
}

// The upload a Drive export queued, as the queue wrote it, or null.
struct QueuedUpload {
  static constexpr std::string_view ts_name = "DriveUpload | null";
  static bfx_core::json::Json write(const std::optional<drive::uploads::DriveUpload>& upload) {
    return upload ? upload->to_json() : bfx_core::json::Json(nullptr);
  }
};

struct PostExportFinished {
  bfx_core::posts::exports::PostExportSummary summary;
  std::optional<drive::uploads::DriveUpload> upload;
  static constexpr auto json_table();
};
constexpr auto PostExportFinished::json_table() {
  namespace json = bfx_core::json;
  using F = PostExportFinished;
  return json::table<F>("PostExportFinished", json::field("summary", &F::summary),
                        json::field<QueuedUpload>("upload", &F::upload));
}

// The cut-out worker: one photo's cut-out made at a time, nothing at its end.
inline constexpr JobEvent<CutoutEvent> kCutoutEvent{"post-cutout"};
// The post exports' jobs (the job kind's name).
inline constexpr JobEvent<bfx_core::exports::ExportProgress, PostExportFinished> kPostExportEvent{"post-export"};

}  // namespace brimcott_framesift_lib::commands
