// The application menu: built whole from the current language and the front
// end's last MenuState, installed on the main thread, its chosen items sent
// to the main window as "menu" events.
//
// Threading: STATE is locked only to copy or replace the record. Building and
// installing run on the main thread, one after another, each reading STATE
// when it runs, so an older build never replaces a newer one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/menu/model.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::menu {

// A menu item chosen, by its id, to the main window (the shell sends the
// page's own undo, redo and select-all the same way).
inline constexpr Event<std::string> kMenuEvent{"menu"};

struct MenuState {
  bool has_project = false;
  bool grid = true;
  bool inspector_open = true;
  std::map<std::string, std::string> accelerators;  // item id to accelerator text
  // Items whose screen the window does not have yet: shown greyed out rather
  // than chosen to no effect.
  std::vector<std::string> disabled;

  // The first four keys required, "disabled" optional, other keys ignored.
  static constexpr auto json_table();
};

constexpr auto MenuState::json_table() {
  namespace json = bfx_core::json;
  using M = MenuState;
  return json::table<M>("MenuState", json::required("hasProject", &M::has_project), json::required("grid", &M::grid),
                        json::required("inspectorOpen", &M::inspector_open),
                        json::required("accelerators", &M::accelerators), json::field("disabled", &M::disabled))
      .object_only();
}

// The process-wide last MenuState (empty until the first set_menu_state).
std::optional<MenuState> current_state();
void store_state(MenuState state);
// Tests only: back to "never sent".
void reset_state_for_tests();

// The texts of one build in the current language. A predefined item's text
// is none where the platform's standard label shows (all of them in English).
struct MenuText {
  std::string product;
  std::string about;
  std::optional<std::string> hide, quit, services, hide_others, show_all;
  std::optional<std::string> undo, redo, cut, copy, paste, select_all;
  std::optional<std::string> fullscreen, minimize, zoom, close_window;
  std::string file, edit, view, photo, rating, window, help;

  static MenuText current();
};

// The label of one of the program's items in the current language; empty for
// an id that is not one of them.
std::string title(std::string_view id);
// Whether the id is one of the program's 42 items.
bool is_item_id(std::string_view id);

// Builds the whole menu from the texts and a state (none: never sent).
Result<Menu> build(const MenuText& text, const std::optional<MenuState>& state);
// Builds it for the current language and STATE.
Result<Menu> menu();

// Rebuilds and installs the menu, unless the kiosk lock is on. Failures are logged.
void apply(const App& app);
// Stores the state, then applies.
void set_menu_state(const App& app, MenuState state);
// A chosen menu item.
void on_menu_event(const App& app, std::string_view id);

}  // namespace brimcott_framesift_lib::menu
