#include "app/commands/job_kind.hpp"

#include <fmt/format.h>

#include "app/commands/files.hpp"
#include "core/i18n.hpp"

namespace brimcott_framesift_lib::commands {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;

bfx_core::Result<std::int64_t> JobKind::start(const App& app, std::string thread, fs::path destination, fs::path source,
                                              Jobs::Body body) const {
  JobRequest request{std::string(name), std::move(thread), std::string(name), std::move(destination),
                     std::move(source)};
  auto started = app.jobs().start_numbered(std::move(request), std::move(body));
  if (!started) return fail(CoreError::other(started.error().user_message()));
  return started->number;
}

void JobKind::register_commands(ipc::CommandTable& table) const {
  using ipc::Arg;
  const std::string owner(name);
  const std::string suffix(commands.empty() ? name : commands);
  table.add_made_name("cancel_" + suffix, [owner](App app, Arg<"jobId", std::int64_t> id) {
    (void)app.jobs().cancel(owner, *id);  // an ended or unknown job has nothing to stop
  });
  table.add_made_name(
      "reveal_" + suffix,
      [owner, english = std::string(english), indonesian = std::string(indonesian)](
          App app, Arg<"jobId", std::int64_t> id) -> Status {
        auto job = app.jobs().find(owner, *id);
        if (!job) {
          return fail(CoreError::not_found(fmt::format(fmt::runtime(bfx_core::i18n::tr(english, indonesian)), *id)));
        }
        const fs::path folder = job->destination;
        std::error_code ec;
        const fs::path canonical = fs::canonical(folder, ec);
        if (ec) return fail(CoreError::other(CoreError::io(folder, ec).user_message()));
        if (auto shown = files::reveal(app.host(), {canonical}); !shown) {
          return fail(CoreError::other(shown.error().user_message()));
        }
        return {};
      });
}

}  // namespace brimcott_framesift_lib::commands
