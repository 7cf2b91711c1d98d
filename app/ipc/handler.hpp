// The one command handler of the program: the window guard, then the
// dispatcher over the command table.
//
// Threading: handle() is called on the main thread (where synchronous bodies
// run); task bodies run on the runtime and answer from there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/ipc/command_table.hpp"
#include "app/ipc/request.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib::ipc {

// The guard: the refusal text when the window may not call the command (the
// refusal is logged), none when it may.
std::optional<std::string> guard(std::string_view window, std::string_view command);

// The reply of a failed body: {"code", "message"}; logs "command failed"
// unless the error is NotFound, InvalidInput or Cancelled.
Json error_payload(const bfx_core::CoreError& error);

// The shell's answer to a name that is not in the table.
std::string unknown_command_text(std::string_view command);

class Handler {
 public:
  Handler(App app, std::shared_ptr<const CommandTable> table);

  // The handler of every command request. Returns true when it answered the
  // request or handed it to a task (refusals included); false only for a
  // name that is not in the table: the request is then left untouched and
  // the caller answers it itself.
  bool handle(Request&& request) const;

  const CommandTable& table() const { return *table_; }

 private:
  App app_;
  std::shared_ptr<const CommandTable> table_;
};

// The handler over the full table: every module's commands, the rest answering
// that their owner is not built yet.
std::shared_ptr<Handler> make_handler(App app);

}  // namespace brimcott_framesift_lib::ipc
