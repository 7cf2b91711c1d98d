/*
 * Builds a job kind's cancel and reveal handlers, which reach a job through `Jobs` by owner name
 * and number.
 */
#include "app/commands/job_kind.hpp"

#include <fmt/format.h>

#include "app/commands/files.hpp"
#include "core/i18n.hpp"

namespace brimcott_framesift_lib::commands {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;

void register_job_commands(ipc::CommandTable& table, std::string_view name, std::string_view suffix,
                           std::string_view english, std::string_view indonesian) {
  using ipc::Arg;
  // The handlers outlive this call, so they capture owned strings; a captured view could dangle.
  const std::string owner(name);
  table.add_made_name("cancel_" + std::string(suffix), [owner](App app, Arg<"jobId", std::int64_t> id) {
    (void)app.jobs().cancel(owner, *id);  // an ended or unknown job has nothing to stop
  });
  table.add_made_name(
      "reveal_" + std::string(suffix),
      [owner, english = std::string(english), indonesian = std::string(indonesian)](
          App app, Arg<"jobId", std::int64_t> id) -> Status {
        auto job = app.jobs().find(owner, *id);
        if (!job) {
          // The language is picked on each call, so the template is known only at run time:
          // "export {}" with number 7 gives "export 7".
          return fail(CoreError::not_found(fmt::format(fmt::runtime(bfx_core::i18n::tr(english, indonesian)), *id)));
        }
        const fs::path folder = job->destination;
        std::error_code ec;
        const fs::path canonical = fs::canonical(folder, ec);
        // `canonical` needs an existing path, so a folder deleted since the job ran ends here,
        // before the file manager is asked.
        if (ec) return fail(CoreError::other(CoreError::io(folder, ec).user_message()));
        if (auto shown = files::reveal(app.host(), {canonical}); !shown) {
          return fail(CoreError::other(shown.error().user_message()));
        }
        return {};
      });
}

}  // namespace brimcott_framesift_lib::commands
