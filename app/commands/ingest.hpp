// The records the ingests' "ingest" event gives the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/jobs.hpp"
#include "core/ingest/plan.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::commands {

// The fields a finished ingest adds to the job's envelope: what it copied,
// the project chosen or made for its folders (none when none was chosen and
// nothing was copied) and why the folders could not be added, if so.
struct IngestFinished {
  bfx_core::ingest::IngestSummary summary;
  std::optional<std::int64_t> project_id;
  bool project_created = false;
  std::optional<std::string> import_error;
  static constexpr auto json_table();
};
constexpr auto IngestFinished::json_table() {
  namespace json = bfx_core::json;
  using F = IngestFinished;
  return json::table<F>("IngestFinished", json::field("summary", &F::summary), json::field("projectId", &F::project_id),
                        json::field("projectCreated", &F::project_created),
                        json::field("importError", &F::import_error));
}

// The ingests' jobs report under "ingest" (the job kind's name).
inline constexpr JobEvent<bfx_core::ingest::IngestProgress, IngestFinished> kIngestEvent{"ingest"};

}  // namespace brimcott_framesift_lib::commands
