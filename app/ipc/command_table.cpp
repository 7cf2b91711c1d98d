/*
 * Keeps one slot per catalogue entry and an index from name to slot position, both laid out by the
 * constructor and never resized afterwards. Registration fills a slot through install, complete
 * gives each slot still empty a body that fails, and find hands slots out. Until complete has run,
 * calling an unfilled slot throws std::bad_function_call.
 */
#include "app/ipc/command_table.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/i18n.hpp"

namespace brimcott_framesift_lib::ipc {

// Key "id" of command "open" gives "invalid args `id` for command `open`: command open missing
// required key id".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

std::string bad_key_text(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string missing_state_text(std::string_view command, std::string_view type_name) {
  return fmt::format("state `{}` is not managed for command `{}`", type_name, command);
}

bfx_core::CoreError not_built_error(const CatalogueEntry& entry) {
  const std::string owner = owner_label(entry.owner);
  return bfx_core::CoreError::other(
      bfx_core::i18n::tr(fmt::format("{} is not built into this version yet ({})", owner, entry.name),
                         fmt::format("{} belum ada di versi ini ({})", owner, entry.name)));
}

CommandTable::CommandTable() {
  const auto entries = catalogue();
  commands_.reserve(entries.size());
  for (const auto& entry : entries) {
    // The size before the push is the position the new slot takes, 0 for the first. Keys are views
    // of the catalogue's text, which must outlive the table.
    index_.emplace(entry.name, commands_.size());
    commands_.push_back(Command{&entry, false, nullptr, nullptr, nullptr});
  }
}

void CommandTable::install(std::string_view name, std::function<CallOutcome(const App&, Request&)> call,
                           CommandShape (*shape)(describe::Records&), const char* source) {
  const auto it = index_.find(name);
  // A wrong name here is a mistake in the program, found by the table test
  // the first time it runs.
  if (it == index_.end()) {
    std::fprintf(stderr, "command `%.*s` is not in the command catalogue\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  Command& command = commands_[it->second];
  if (command.built) {
    std::fprintf(stderr, "command `%.*s` is registered twice\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  command.built = true;
  command.call = std::move(call);
  command.shape = shape;
  command.source = source;
}

void CommandTable::complete() {
  for (auto& command : commands_) {
    // built and shape stay unset for the slots filled below, so a reader of shape must allow for
    // null.
    if (command.call) continue;
    const CatalogueEntry* entry = command.entry;
    // The error is made anew on each call, so its text is not fixed at start-up.
    command.call = [entry](const App&, Request&) -> CallOutcome { return std::unexpected(not_built_error(*entry)); };
  }
}

const Command* CommandTable::find(std::string_view name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &commands_[it->second];
}

}  // namespace brimcott_framesift_lib::ipc
