// A kind of numbered job that the windows follow (exports, ingests): its
// jobs are owned in `Jobs` by the kind's name, report through the event of
// that name (the envelope of `JobReporter`) and are named by number in the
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

struct JobKind {
  std::string_view name;  // "export": the owner, the event and the commands' suffix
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
                                       std::filesystem::path source, Jobs::Body body) const;
  // "cancel_<name>" asks the job to stop (an ended or unknown job has
  // nothing to stop); "reveal_<name>" shows the folder the job writes in
  // the file manager.
  void register_commands(ipc::CommandTable& table) const;
};

}  // namespace brimcott_framesift_lib::commands
