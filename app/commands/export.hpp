// The records the exports' commands and their "export" event give the window.
#pragma once

#include <optional>

#include "app/drive/uploads.hpp"
#include "app/jobs.hpp"
#include "core/export/plan.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::commands {

// The fields a finished export adds to the job's envelope: what it wrote and,
// for an export to Google Drive, the upload it queued.
struct ExportFinished {
  bfx_core::exports::ExportSummary summary;
  std::optional<drive::uploads::DriveUpload> upload;
  static constexpr auto json_table();
};
constexpr auto ExportFinished::json_table() {
  namespace json = bfx_core::json;
  using F = ExportFinished;
  return json::table<F>("ExportFinished", json::field("summary", &F::summary), json::field("upload", &F::upload));
}

// The exports' jobs report under "export" (the job kind's name).
inline constexpr JobEvent<bfx_core::exports::ExportProgress, ExportFinished> kExportEvent{"export"};

}  // namespace brimcott_framesift_lib::commands
