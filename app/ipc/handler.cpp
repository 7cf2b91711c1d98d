/*
 * Takes a web view's call to its command and sends back the reply. The window guard comes first,
 * then the lookup in the command table, then the body, run in place or on the runtime as its mode
 * says. The outcome ends in the request's Responder, as a value or as a rejection made from the
 * error. Handler holds only the app and a shared read-only table, which its tasks copy.
 */
#include "app/ipc/handler.hpp"

#include <fmt/format.h>

#include "app/ipc/error_record.hpp"
#include "app/registry.hpp"
#include "app/windows.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::ipc {

namespace log = bfx_core::log;
using bfx_core::ErrorKind;

namespace {

constexpr std::string_view kTarget = "brimcott_framesift_lib";

// The windows that call only the commands declared theirs; none for the
// operator's windows, which call every command.
std::optional<Callers> restricted_callers(std::string_view window) {
  if (window == windows::kSplash) return Callers::Splash;
  if (window == windows::kAbout) return Callers::About;
  if (window == windows::kGuest) return Callers::Guest;
  return std::nullopt;
}

// Finishes a call: the body's value, its error payload, or the argument text.
void answer(Responder& responder, CallOutcome outcome) {
  if (outcome) {
    responder.resolve(std::move(*outcome));
    return;
  }
  responder.reject(outcome.error().rejection());
}

}  // namespace

std::optional<std::string> guard(std::string_view window, std::string_view command) {
  const auto callers = restricted_callers(window);
  if (!callers) return std::nullopt;
  // A name that is not declared belongs to no window.
  const CatalogueEntry* entry = find_in_catalogue(command);
  // The match is exact: a command declared for the splash window is refused to the guest and about
  // windows, and so is a name missing from the catalogue.
  if (entry && entry->callers == *callers) return std::nullopt;
  if (*callers == Callers::Guest) {
    log::warn(kTarget, "refused a command from the guest screen", {{"command", command}});
    return bfx_core::i18n::tr("Only the operator panel can do this.", "Hanya panel operator yang dapat melakukan ini.");
  }
  log::warn(kTarget, "refused a command from a brand window", {{"command", command}, {"window", window}});
  return std::string("not available in this window");
}

const std::string* CommandError::argument_text() const {
  const auto* argument = std::get_if<Argument>(&what_);
  return argument ? &argument->text : nullptr;
}

// Gives a plain JSON string for an argument error and the {code, message} object for a core error.
// The second path may log, so call it once per failed call.
Json CommandError::rejection() const {
  if (const auto* text = argument_text()) return Json(*text);
  return error_payload(*core());
}

Json error_payload(const bfx_core::CoreError& error) {
  if (!error.is(ErrorKind::NotFound) && !error.is(ErrorKind::InvalidInput) && !error.is(ErrorKind::Cancelled)) {
    log::warn("brimcott_framesift_lib::error", "command failed", {{"error", error.to_string()}});
  }
  return bfx_core::json::encode(ErrorRecord::of(error));
}

std::string unknown_command_text(std::string_view command) { return fmt::format("command {} not found", command); }

Handler::Handler(App app, std::shared_ptr<const CommandTable> table) : app_(std::move(app)), table_(std::move(table)) {}

bool Handler::handle(Request&& request) const {
  if (auto refusal = guard(request.window, request.command)) {
    request.responder.reject(Json(std::move(*refusal)));
    return true;
  }
  // A name missing from the table leaves the request unmoved, so the caller can still answer
  // through its responder. The task below captures the table beside this pointer, which keeps the
  // command valid if the handler goes first.
  const Command* command = table_->find(request.command);
  if (!command) return false;

  if (command->mode() == Mode::Sync) {
    answer(request.responder, command->call(app_, request));
    return true;
  }
  // The task owns the request, its reply channel included; nobody waits for it.
  auto job = [app = app_, table = table_, command, request = std::move(request)]() mutable {
    answer(request.responder, command->call(app, request));
  };
  if (command->mode() == Mode::Blocking) {
    app_.runtime().spawn_blocking(std::move(job));
  } else {
    app_.runtime().spawn(std::move(job));
  }
  return true;
}

std::shared_ptr<Handler> make_handler(App app) {
  // The table is taken before app is moved into the handler; the other order would read a
  // moved-from app.
  auto table = registry_of(app)->command_table();
  return std::make_shared<Handler>(std::move(app), std::move(table));
}

}  // namespace brimcott_framesift_lib::ipc
