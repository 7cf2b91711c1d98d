// The application menu as plain data: what a window shell draws, built
// without any toolkit so that it can be tested and compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace brimcott_framesift_lib::menu {

// A parsed accelerator: modifiers and one key, the key named as the X
// keysym names it ("n", "comma", "BackSpace", "F5").
struct Accelerator {
  bool primary = false;  // CmdOrCtrl: Control on Linux
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;
  std::string text;  // as the front end wrote it

  bool operator==(const Accelerator&) const = default;
  // "<Primary><Shift>p": the form GTK's accelerator parser reads.
  std::string gtk_form() const;
};

// "CmdOrCtrl+Shift+P" and the like; none when a modifier or the key is not
// known, or the text is empty.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The platform's own items: they act by themselves.
enum class Predefined : std::uint8_t {
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Zoom,
  CloseWindow,
};
std::string_view predefined_name(Predefined kind);

struct Entry;

// The tree's description (Menu::to_json) writes each kind of entry from its
// table; the kind shows by its first key.
struct Item {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // set for check items
  std::optional<Accelerator> accelerator;
  static constexpr auto json_table();
};

struct PredefinedItem {
  Predefined kind;
  std::optional<std::string> label;  // none: the platform's standard label
  static constexpr auto json_table();
};

struct Separator {
  static constexpr auto json_table();
};

struct Submenu {
  std::string id;  // "window" and "help" mark the two reserved roles
  std::string title;
  bool enabled = true;
  std::vector<Entry> entries;
  static constexpr auto json_table();
};

struct Entry {
  std::variant<Item, PredefinedItem, Separator, Submenu> value;
  // The alternative's own record.
  bfx_core::json::Json to_json() const;
};

constexpr auto Item::json_table() {
  namespace json = bfx_core::json;
  // Only a check item says "checked".
  return json::table<Item>("MenuItem", json::field("id", &Item::id), json::field("label", &Item::label),
                           json::field("enabled", &Item::enabled),
                           json::field("checked", &Item::checked).omitted_when_default(),
                           json::derived<Item>("accelerator", "string | null", [](const Item& item) {
                             return item.accelerator ? json::Json(item.accelerator->text) : json::Json(nullptr);
                           }));
}

constexpr auto PredefinedItem::json_table() {
  namespace json = bfx_core::json;
  using P = PredefinedItem;
  return json::table<P>(
      "MenuPredefinedItem",
      json::derived<P>("predefined", "string",
                       [](const P& item) { return json::Json(std::string(predefined_name(item.kind))); }),
      json::field("label", &P::label));
}

constexpr auto Separator::json_table() {
  namespace json = bfx_core::json;
  return json::table<Separator>("MenuSeparator", json::derived<Separator>("separator", "true", [](const Separator&) {
                                  return json::Json(true);
                                }));
}

constexpr auto Submenu::json_table() {
  namespace json = bfx_core::json;
  using S = Submenu;
  return json::table<S>("Submenu", json::field("submenu", &S::id), json::field("title", &S::title),
                        json::field("enabled", &S::enabled), json::field("entries", &S::entries));
}

struct Menu {
  std::vector<Submenu> submenus;

  // A description of the whole tree, for the headless host and tests.
  bfx_core::json::Json to_json() const;
  // The item with this id anywhere in the tree.
  const Item* find(std::string_view id) const;
  const Submenu* find_submenu(std::string_view id) const;
};

}  // namespace brimcott_framesift_lib::menu
