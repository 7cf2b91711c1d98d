// The operator panel's template library commands: new templates from a
// paper size, copies, saving the editor's copy, deleting one no event uses,
// pictures chosen in a dialog, and the exchange files that carry a template
// between machines. The library on disk does the work under its own lock;
// these bodies add the window check, the dialogs and the event list.
#include <fmt/format.h>

#include "app/commands/booth_shell.hpp"
#include "app/dialogs.hpp"
#include "app/windows.hpp"
#include "core/booth/library.hpp"
#include "core/booth/reader.hpp"
#include "core/booth/store/events.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace fs = std::filesystem;
namespace tpl = bfx_core::booth::tpl;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;

namespace {

constexpr std::string_view kLibraryLog = "brimcott_framesift_lib::commands::booth::library";
constexpr std::string_view kExchangeExtension = ".bfxtemplate";

// Builds a new library object on each call, over the same folder under the data directory. What
// two commands share is therefore the folder on disk, not an object in memory.
tpl::TemplateLibrary library_at(const state::AppState& app) {
  return tpl::TemplateLibrary(app.data_dir / "booth-templates");
}

// Turns the library's record into the reply type that goes back over IPC. An error passes through
// unchanged, and the record is moved rather than copied.
Result<TemplateValue> reply_of(Result<tpl::Template> record) {
  if (!record) return fail(record.error());
  return TemplateValue{std::move(*record)};
}

struct ImageDialog {
  std::string title;
  std::vector<std::string> extensions;
};

// The extensions are listed in lower and upper case, so a dialog filter that compares case exactly
// still shows LOGO.PNG. Only a background may be a JPEG, as the other kinds can carry
// transparency.
ImageDialog image_dialog(tpl::ImageKind kind) {
  switch (kind) {
    case tpl::ImageKind::Background:
      return {tr("Choose a background image (PNG or JPEG)", "Pilih gambar latar (PNG atau JPEG)"),
              {"png", "PNG", "jpg", "JPG", "jpeg", "JPEG"}};
    case tpl::ImageKind::Overlay:
      return {tr("Choose a frame (PNG with transparency)", "Pilih bingkai (PNG dengan transparansi)"), {"png", "PNG"}};
    case tpl::ImageKind::Logo:
      return {tr("Choose a PNG logo", "Pilih logo PNG"), {"png", "PNG"}};
    case tpl::ImageKind::Image:
      return {tr("Choose an image (PNG, transparency is kept)", "Pilih gambar (PNG, transparansi dipertahankan)"),
              {"png", "PNG"}};
  }
  // Reached only by a value outside the four kinds. With no default case, a compiler can warn when
  // a new kind is added and not handled above.
  return {};
}

FileFilter exchange_filter() { return FileFilter{"Movra template", {"bfxtemplate"}}; }

// A path's native bytes need not be valid UTF-8, while messages, log fields and replies are text.
// Use the result for those only: the file work keeps the fs::path itself.
std::string path_text(const fs::path& path) { return bfx_core::util::to_valid_utf8(path.native()); }

// The imported template, or none when the dialog was cancelled. Named whole:
// GCC 12 sees a false overflow in the name an optional reply is given.
struct ImportedTemplate {
  using ts_of = std::optional<tpl::TemplateShape>;
  // None is written as JSON null, which is how the panel tells a cancelled import from a failed
  // one.
  std::optional<TemplateValue> stored;
  bfx_core::json::Json to_json() const { return stored ? stored->to_json() : bfx_core::json::Json(nullptr); }
};

}  // namespace

// The dialog's answer with the exchange extension: replaced when it has
// another, added when it has none.
fs::path exchange_path(const fs::path& chosen) {
  // The comparison is exact, case included: "party.bfxtemplate" is returned as it is, "party"
  // becomes "party.bfxtemplate", and "party.zip" becomes "party.bfxtemplate" too. Only the part
  // from the last dot is replaced, so "party.v1.2" gives "party.v1.bfxtemplate".
  if (chosen.extension() == kExchangeExtension) return chosen;
  fs::path out = chosen;
  out.replace_extension(kExchangeExtension);
  return out;
}

// Returns the path written, or an empty optional when the dialog was cancelled, which counts as
// success. The steps run as resolve, dialog, check of the final name, then write, so nothing is
// written until the operator has chosen a place.
Result<std::optional<std::string>> export_template(const App& app, const state::AppState& state,
                                                   const std::string& id) {
  const tpl::TemplateLibrary library = library_at(state);
  // Resolved before the dialog opens, so an unknown id fails at once instead of after the operator
  // has picked a file. The record also gives the name to suggest.
  auto resolved = library.resolve(id);
  if (!resolved) return fail(resolved.error());
  const std::string suggested = bfx_core::booth::folder_safe(resolved->name) + std::string(kExchangeExtension);
  auto picked =
      dialogs::save_file(app.host(), tr("Export template", "Ekspor template"), suggested, {exchange_filter()});
  if (!picked) return fail(picked.error());
  if (!*picked) return std::optional<std::string>();
  const fs::path target = exchange_path(**picked);
  // The dialog asked about the name the operator typed only: a file under
  // the changed name is not replaced unasked.
  if (target != **picked) {
    // Example: the operator types "party.zip", so the dialog asked about that name, but the target
    // is "party.bfxtemplate". If that file exists the export stops here with a message.
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // existing file.
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
      return fail(invalid(
          fmt::format("{} exists already. Choose it in the dialog to replace it.", path_text(target.filename())),
          fmt::format("{} sudah ada. Pilih berkas itu di dialog untuk menggantinya.", path_text(target.filename()))));
    }
  }
  // The exchange text is built only now, so a cancelled dialog or a refused name costs no work. It
  // is asked for by id again, not made from the record resolved above.
  auto text = library.export_file(id);
  if (!text) return fail(text.error());
  if (auto written = bfx_core::util::write_file(target, *text); !written) {
    return fail(written.error());
  }
  bfx_core::log::info(kLibraryLog, "booth template exported", {{"file", path_text(target)}});
  return std::optional<std::string>(path_text(target));
}

// Takes a path already chosen, so it opens no dialog and checks no window; the command that calls
// it does both. The bytes are read whole first, then import_file gets them, and the reply holds
// the record as the library stored it.
Result<TemplateValue> import_template(const state::AppState& state, const fs::path& file) {
  // Read capped: a file that grows while it is read, or a FIFO, stops at the
  // limit instead of filling memory.
  auto bytes = bfx_core::util::read_whole_bytes(file, tpl::kExchangeMaxBytes);
  if (!bytes) {
    // Too large and out of memory get messages of their own, because neither has a system error
    // that would explain it. What is left is reported as an I/O error with the path and the
    // system's code.
    if (bytes.error().kind == bfx_core::util::WholeReadError::Kind::TooLarge) {
      return fail(invalid("The template file is larger than 120 MB.", "Berkas template lebih besar dari 120 MB."));
    }
    if (bytes.error().kind == bfx_core::util::WholeReadError::Kind::NoMemory) {
      return fail(CoreError::other("not enough memory to read the template file"));
    }
    return fail(CoreError::io(file, bytes.error().system));
  }
  auto stored = library_at(state).import_file(*bytes);
  if (!stored) return fail(stored.error());
  bfx_core::log::info(kLibraryLog, "booth template imported", {{"template", stored->id}});
  return TemplateValue{std::move(*stored)};
}

// Each handler refuses the guest window before it opens a dialog or touches the library, so a new
// command here needs the same first line.
void register_booth_library(Registry& registry) {
  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::CallingWindow;
  using ipc::Managed;

  table.add("create_booth_template",
            [](CallingWindow window, Managed<state::AppState> state, Arg<"name", std::string> name,
               Arg<"size", tpl::TemplateSize> size) -> Result<TemplateValue> {
              if (window.label == windows::kGuest) return fail(operator_only());
              return reply_of(library_at(*state).create(*name, *size));
            });

  table.add("duplicate_booth_template",
            [](CallingWindow window, Managed<state::AppState> state, Arg<"templateId", std::string> id,
               Arg<"name", std::string> name) -> Result<TemplateValue> {
              if (window.label == windows::kGuest) return fail(operator_only());
              return reply_of(library_at(*state).duplicate(*id, *name));
            });

  table.add("save_booth_template",
            [](CallingWindow window, Managed<state::AppState> state,
               Arg<"template", TemplateValue> record) -> Result<TemplateValue> {
              if (window.label == windows::kGuest) return fail(operator_only());
              return reply_of(library_at(*state).save(std::move(record->value)));
            });

  table.add(
      "delete_booth_template",
      [](CallingWindow window, Managed<state::AppState> state, Arg<"templateId", std::string> id) -> bfx_core::Status {
        if (window.label == windows::kGuest) return fail(operator_only());
        // The event list is read first, since the library does not know which events use a
        // template and is told through `uses`. If the list cannot be read, the delete is refused:
        // without it, a template still in use could not be told from a free one.
        auto events = bfx_core::booth::store::list_events(*state->db);
        if (!events) return fail(events.error());
        const auto uses = event_uses(*events);
        return library_at(*state).delete_template(*id, uses);
      });

  table.add("pick_booth_template_image",
            [](App app, CallingWindow window, Managed<state::AppState> state, Arg<"templateId", std::string> id,
               Arg<"kind", tpl::ImageKind> kind) -> Result<std::optional<std::string>> {
              if (window.label == windows::kGuest) return fail(operator_only());
              ImageDialog dialog = image_dialog(*kind);
              // Title and extensions are moved out of `dialog`, so it must not be read after this
              // call.
              auto picked = dialogs::open_file(app.host(), std::move(dialog.title),
                                               {FileFilter{"PNG / JPEG", std::move(dialog.extensions)}});
              if (!picked) return fail(picked.error());
              if (!*picked) return std::optional<std::string>();
              // The reply is the string add_image gives back, not the path the operator picked.
              auto stored = library_at(*state).add_image(*id, **picked, *kind);
              if (!stored) return fail(stored.error());
              return std::optional<std::string>(std::move(*stored));
            });

  table.add("export_booth_template",
            [](App app, CallingWindow window, Managed<state::AppState> state,
               Arg<"templateId", std::string> id) -> Result<std::optional<std::string>> {
              if (window.label == windows::kGuest) return fail(operator_only());
              return export_template(app, *state, *id);
            });

  table.add("import_booth_template",
            [](App app, CallingWindow window, Managed<state::AppState> state) -> Result<ImportedTemplate> {
              if (window.label == windows::kGuest) return fail(operator_only());
              auto picked =
                  dialogs::open_file(app.host(), tr("Import a template", "Impor template"), {exchange_filter()});
              if (!picked) return fail(picked.error());
              // A cancelled dialog is a success with no template, so the panel shows no error.
              if (!*picked) return ImportedTemplate{};
              auto stored = import_template(*state, **picked);
              if (!stored) return fail(stored.error());
              return ImportedTemplate{std::move(*stored)};
            });
}

}  // namespace brimcott_framesift_lib::commands::booth
