// The font commands: the operator panel's view of the user font library
// (list, import from an open dialog, removal), and the start-up registration
// of the imported families on their own thread. Each call builds its library
// handle afresh; the library serialises its own changes.
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/state.hpp"
#include "app/windows.hpp"
#include "core/booth/user_fonts/user_fonts.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace uf = bfx_core::booth::user_fonts;
using bfx_core::CoreError;
using bfx_core::i18n::tr;
using ipc::Json;

constexpr std::string_view kFontCommandsLog = "brimcott_framesift_lib::commands::fonts";

uf::UserFonts font_library_of(const state::AppState& app) { return uf::UserFonts(app.data_dir / "fonts"); }

// The guest screen never changes the library, even past the dispatcher's guard.
Status operator_only(const ipc::CallingWindow& window) {
  if (window.label != windows::kGuest) return {};
  return bfx_core::fail(CoreError::invalid_input(
      tr("Only the operator panel can do this.", "Hanya panel operator yang dapat melakukan ini.")));
}

}  // namespace

void register_fonts(Registry& registry) {
  using ipc::Arg;
  using ipc::CallingWindow;
  using ipc::Managed;

  // Texts see only the built-in families until this thread has registered
  // the library; start-up does not wait for it.
  registry.on_start("user-fonts", [](const App& app) -> Status {
    auto state = app.state<state::AppState>();
    if (!state) return bfx_core::fail(CoreError::other("the application state is not set up"));
    auto started = app.jobs().start({"fonts", "bfx-user-fonts"},
                                    [fonts = font_library_of(*state)](JobContext&) -> bfx_core::Result<Json> {
                                      if (auto registered = fonts.register_fonts(); !registered) {
                                        bfx_core::log::warn(kFontCommandsLog, "imported fonts could not be registered",
                                                            {{"error", registered.error().to_string()}});
                                      }
                                      return Json(nullptr);
                                    });
    if (!started) return bfx_core::fail(started.error());
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  table.add("list_user_fonts",
            [](CallingWindow window, Managed<state::AppState> app) -> bfx_core::Result<std::vector<uf::UserFamily>> {
              if (auto allowed = operator_only(window); !allowed) return bfx_core::fail(allowed.error());
              return font_library_of(*app).list();
            });

  table.add("remove_user_font",
            [](CallingWindow window, Managed<state::AppState> app,
               Arg<"id", std::string> id) -> bfx_core::Result<std::vector<uf::UserFamily>> {
              if (auto allowed = operator_only(window); !allowed) return bfx_core::fail(allowed.error());
              const uf::UserFonts fonts = font_library_of(*app);
              if (auto removed = fonts.remove(*id); !removed) return bfx_core::fail(removed.error());
              if (auto registered = fonts.register_fonts(); !registered) return bfx_core::fail(registered.error());
              return fonts.list();
            });

  // A blocking command: the dialog and the import run on the pool for
  // blocking work, never on a worker of the command tasks.
  table.add("import_user_fonts",
            [](App shell, CallingWindow window,
               Managed<state::AppState> app) -> bfx_core::Result<std::optional<uf::UserFontImport>> {
              if (auto allowed = operator_only(window); !allowed) return bfx_core::fail(allowed.error());
              auto chosen = dialogs::open_files(
                  shell.host(), tr("Import fonts (.ttf, .otf)", "Impor font (.ttf, .otf)"),
                  {FileFilter{tr("Fonts (.ttf, .otf)", "Font (.ttf, .otf)"), {"ttf", "TTF", "otf", "OTF"}}});
              if (!chosen) return bfx_core::fail(other(chosen.error().user_message()));
              if (!*chosen) return std::optional<uf::UserFontImport>{};
              std::vector<fs::path> paths;
              for (auto& path : **chosen)
                if (path.is_absolute()) paths.push_back(std::move(path));
              if (paths.empty()) return std::optional<uf::UserFontImport>{};
              auto imported = font_library_of(*app).import_files(paths);
              if (!imported) return bfx_core::fail(imported.error());
              return std::optional<uf::UserFontImport>(std::move(*imported));
            });
}

}  // namespace brimcott_framesift_lib::commands
