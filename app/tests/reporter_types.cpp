// Built, not run, by the ReporterTypes.* tests: a job's reports and an
// event's payload are the types their declarations name, and anything else
// does not build. "declared" builds the right ones (so a failure of the
// others is their type's, not a missing header); each other variant sends
// one thing its declaration does not name and must not build.
#include <cstdint>
#include <string>

#include "app/app.hpp"
#include "app/jobs.hpp"

namespace reporter_types {

using namespace brimcott_framesift_lib;
using bfx_core::json::Json;

struct Copied {
  std::int64_t files = 0;
  static constexpr auto json_table() {
    return bfx_core::json::table<Copied>("Copied", bfx_core::json::field("files", &Copied::files));
  }
};

inline constexpr JobEvent<Copied, Copied> kCopyEvent{"copy"};
inline constexpr Event<std::string> kChosenEvent{"chosen"};

bfx_core::Result<JobRecord> start(Jobs& jobs) {
  return jobs.start_numbered(kCopyEvent, {"copy", "bfx-copy-"},
                             [](JobContext&, JobReporter<Copied>& reporter) -> bfx_core::Result<Copied> {
#if defined(BFX_SENT_PROGRESS)
                               reporter.progress(Json{{"files", 1}});
#elif defined(BFX_SENT_STEP)
                               reporter.step(std::int64_t{1});
#else
                               reporter.progress(Copied{1});
                               reporter.step(Copied{2});
#endif
                               return Copied{2};
                             });
}

bfx_core::Status choose(const App& app) {
#if defined(BFX_SENT_PAYLOAD)
  return app.emit_all(kChosenEvent, Json("open"));
#else
  return app.emit_all(kChosenEvent, std::string("open"));
#endif
}

}  // namespace reporter_types
