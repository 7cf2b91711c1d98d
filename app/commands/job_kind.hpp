// A kind of numbered job that the windows follow (exports, ingests): its
// jobs are owned in `Jobs` by the kind's name, report through its `JobEvent`
// of that name (the envelope of `JobReporter`) and are named by number in the
// kind's two commands, "cancel_<name>" and "reveal_<name>". A module with
// such jobs starts them and adds those commands here, so every kind answers
// alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/ipc/command_table.hpp"
#include "app/jobs.hpp"

namespace brimcott_framesift_lib::commands {

// "cancel_<suffix>" asks the owner's job to stop (an ended or unknown job
// has nothing to stop); "reveal_<suffix>" shows the folder the job writes in
// the file manager, or says `english`/`indonesian` of a number never given.
void register_job_commands(ipc::CommandTable& table, std::string_view owner, std::string_view suffix,
                           std::string_view english, std::string_view indonesian);

template <class Progress, class Finished>
struct JobKind {
  // Its name ("export") is the owner, the event and the commands' suffix.
  JobEvent<Progress, Finished> event;
  // The not-found text of a number the kind never gave ("export {}"), in
  // each language.
  std::string_view english;
  std::string_view indonesian;
  // The commands' suffix when it differs from the name ("post_export" for
  // the kind "post-export").
  std::string_view commands = {};

  // Starts a job of the kind on a thread named `thread` and its number;
  // gives the number, which the start command answers with.
  bfx_core::Result<std::int64_t> start(const App& app, std::string thread, std::filesystem::path destination,
                                       std::filesystem::path source, ReportingBody<Progress, Finished> body) const {
    JobRequest request{std::string(event.name), std::move(thread), std::move(destination), std::move(source)};
    auto started = app.jobs().start_numbered(event, std::move(request), std::move(body));
    if (!started) return bfx_core::fail(bfx_core::CoreError::other(started.error().user_message()));
    return started->number;
  }
  void register_commands(ipc::CommandTable& table) const {
    register_job_commands(table, event.name, commands.empty() ? event.name : commands, english, indonesian);
  }
};

}  // namespace brimcott_framesift_lib::commands
