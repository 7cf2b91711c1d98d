// The booth's template preview commands: a stored template (a preset or a
// user template of the library) or the editor's unsaved copy, filled with an
// event's name, date and logo, painted with placeholder photos and sent back
// as a JPEG data URL with the photo places hidden under the frame. Nothing
// is written. Previews paint at the template's full size, so at most two
// render at once. Also the template lists the template screens start from.

#include "app/commands/booth_shell.hpp"
#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/library.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/util/base64.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace tpl = bfx_core::booth::tpl;
namespace compose = bfx_core::booth::compose;
using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::i18n::tr;

constexpr std::uint32_t kDefaultEdge = 720;
constexpr std::uint32_t kSmallestEdge = 120;
constexpr std::uint32_t kLargestEdge = 1800;

struct TemplatePreview {
  std::string data_url;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> covered;
  std::vector<std::string> covered_layers;

  static constexpr auto json_table() {
    using P = TemplatePreview;
    using bfx_core::json::field;
    return bfx_core::json::table<P>("TemplatePreview", field("dataUrl", &P::data_url), field("width", &P::width),
                                    field("height", &P::height), field("covered", &P::covered),
                                    field("coveredLayers", &P::covered_layers));
  }
};

std::uint32_t edge_of(const std::optional<std::uint32_t>& max_edge) {
  return max_edge ? std::clamp(*max_edge, kSmallestEdge, kLargestEdge) : kDefaultEdge;
}

Result<TemplatePreview> render_preview(tpl::Template tmpl, const std::string& name, const std::string& date,
                                       std::optional<std::filesystem::path> logo,
                                       const std::optional<std::uint32_t>& max_edge) {
  // A 500 mm canvas at 600 dpi is 560 MB: two at a time at most.
  static bfx_core::util::Slots<2> renders;
  auto preview = [&] {
    const auto slot = renders.take();  // given back however the preview ends
    return compose::preview(std::move(tmpl), name, date, std::move(logo), edge_of(max_edge));
  }();
  if (!preview) return bfx_core::fail(preview.error());
  return TemplatePreview{"data:image/jpeg;base64," + bfx_core::util::base64_encode(preview->jpeg), preview->width,
                         preview->height, std::move(preview->covered), std::move(preview->covered_layers)};
}

tpl::TemplateLibrary library_of(const state::AppState& app) {
  return tpl::TemplateLibrary(app.data_dir / "booth-templates");
}

}  // namespace

void register_booth(ipc::CommandTable& table) {
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  booth::register_booth_printers(table);

  table.add("booth_presets", [] {
    std::vector<booth::TemplateValue> list;
    for (const tpl::Template& preset : tpl::presets()) list.push_back({preset});
    return list;
  });

  table.add("render_booth_template",
            [](Managed<state::AppState> state, Managed<booth::BoothShell> shell, Arg<"templateId", std::string> id,
               Arg<"name", std::string> name, Arg<"date", std::string> date, Opt<"logoPath", std::string> logo_path,
               Opt<"maxEdge", std::uint32_t> max_edge) -> Result<TemplatePreview> {
              auto logo = booth::preview_logo(*state, *shell, *logo_path);
              if (!logo) return bfx_core::fail(logo.error());
              auto tmpl = library_of(*state).resolve(*id);
              if (!tmpl) return bfx_core::fail(tmpl.error());
              return render_preview(std::move(*tmpl), *name, *date, std::move(*logo), *max_edge);
            });

  table.add(
      "preview_booth_template",
      [](Managed<state::AppState> state, Managed<booth::BoothShell> shell, Arg<"template", booth::TemplateValue> record,
         Arg<"name", std::string> name, Arg<"date", std::string> date, Opt<"logoPath", std::string> logo_path,
         Opt<"maxEdge", std::uint32_t> max_edge) -> Result<TemplatePreview> {
        auto logo = booth::preview_logo(*state, *shell, *logo_path);
        if (!logo) return bfx_core::fail(logo.error());
        tpl::Template tmpl = std::move(record->value);
        if (auto checked = library_of(*state).check_draft(tmpl); !checked) return bfx_core::fail(checked.error());
        return render_preview(std::move(tmpl), *name, *date, std::move(*logo), *max_edge);
      });

  // The guest screen's layout choices: the running event's own offer, with
  // its own name, date and logo (trusted: the event stored it).
  table.add("booth_choice_preview",
            [](Managed<booth::BoothShell> shell, Arg<"templateId", std::string> id,
               Opt<"maxEdge", std::uint32_t> max_edge) -> Result<TemplatePreview> {
              const auto now = shell->state();
              const tpl::Template* offered = nullptr;
              if (now.event) {
                for (const tpl::Template& choice : now.choices) {
                  if (choice.id == *id) {
                    offered = &choice;
                    break;
                  }
                }
              }
              if (!offered) {
                return bfx_core::fail(CoreError::invalid_input(
                    tr("This event does not offer that template.", "Acara ini tidak menawarkan template itu.")));
              }
              std::optional<std::filesystem::path> logo;
              if (const auto& path = now.event->settings.logo_path;
                  path && !bfx_core::util::trim_white_space(*path).empty()) {
                logo = std::filesystem::path(*path);
              }
              return render_preview(*offered, now.event->name, now.event->date, std::move(logo), *max_edge);
            });
}

}  // namespace brimcott_framesift_lib::commands
