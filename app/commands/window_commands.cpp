// The splash, About and menu commands.
#include "app/commands/modules.hpp"
#include "app/menu/menu.hpp"
#include "app/splash.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;

void register_window_commands(CommandTable& table) {
  table.add("splash_info", [](App app) {
    auto state = app.state<splash::Splash>();
    return state ? splash::splash_info(*state) : splash::splash_info(splash::Splash{});
  });
  table.add("splash_done", [](App app) { splash::finished(app); });
  table.add("frontend_ready", [](App app, CallingWindow window) { splash::frontend_ready(app, window.label); });
  table.add("about_info", [] { return about::about_info(); });
  table.add("about_close", [](App app) { about::close(app); });
  table.add("about_show_licenses", [](App app) { about::show_licenses(app); });
  table.add("set_menu_state",
            [](App app, Arg<"state", menu::MenuState> state) { menu::set_menu_state(app, std::move(*state)); });
}

}  // namespace brimcott_framesift_lib::commands
