// The remote-control view: what the crew's phone shows of the running booth,
// already worded in the phone's language, with the status card's look, the
// picture and the buttons, each carrying the command it posts. The phone's
// script only shows it, so every decision about what the crew may do from a
// phone is made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/machine/state.hpp"
#include "core/json.hpp"

namespace bfx_core::booth::remote {

struct Action {
  std::string action;  // the command name the button posts
  std::string label;
  bool primary = false;
  std::optional<std::uint8_t> shot;  // the photo a retake is for
  bool operator==(const Action&) const = default;
  json::Json to_json() const;
};

struct Choice {
  std::string id;
  std::string name;
  bool chosen = false;
  bool operator==(const Choice&) const = default;
  json::Json to_json() const;
};

struct View {
  std::string event;
  std::string headline;
  std::optional<std::string> detail;
  std::string tone = "busy";           // "idle", "busy", "alert" or "done"
  std::optional<std::string> picture;  // relative to the page: "m/" + file name
  std::optional<std::string> caption;
  std::optional<std::string> template_;
  std::vector<Choice> choices;
  std::vector<Action> actions;
  std::optional<std::string> note;
  bool operator==(const View&) const = default;
  // Every key always present, absent values as null, in the order above.
  json::Json to_json() const;
};

// The label shown for a template: in Indonesian the built-in ones have fixed
// labels; otherwise the template's own name.
std::string label(std::string_view id, std::string_view name);

// The view of the booth's published state in the calling thread's language;
// `message` (a failed command's text) takes the note's place before the
// state's own message.
View build_view(const machine::BoothState& state, const std::optional<std::string>& message);

}  // namespace bfx_core::booth::remote
