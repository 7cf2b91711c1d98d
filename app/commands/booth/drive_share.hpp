// The records of a finished session shared on Drive by the operator: the
// job's progress and its end, under the event "booth-drive-progress".
#pragma once

#include <cstdint>
#include <string>

#include "app/jobs.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::commands::booth {

// How far the upload of the session's photo is, in whole percent.
struct BoothDriveProgress {
  std::int64_t session_id = 0;
  std::uint32_t percent = 0;
  static constexpr auto json_table() {
    using P = BoothDriveProgress;
    using bfx_core::json::field;
    return bfx_core::json::table<P>("BoothDriveProgress", field("sessionId", &P::session_id),
                                    field("percent", &P::percent));
  }
};

// A session shared on Drive: the link to its photo.
struct BoothDriveShare {
  std::int64_t session_id = 0;
  std::int64_t number = 0;
  std::string link;
  std::uint32_t files = 0;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table() {
    using S = BoothDriveShare;
    using bfx_core::json::field;
    return bfx_core::json::table<S>("BoothDriveShare", field("sessionId", &S::session_id), field("number", &S::number),
                                    field("link", &S::link), field("files", &S::files));
  }
};

inline constexpr JobEvent<BoothDriveProgress, BoothDriveShare> kBoothDriveEvent{"booth-drive-progress"};

}  // namespace brimcott_framesift_lib::commands::booth
