// The booth's event, picker and operator-lock commands, over `BoothShell`.
#include "app/commands/booth_shell.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "app/cameras/drivers.hpp"
#include "app/dialogs.hpp"
#include "app/program_settings.hpp"
#include "core/booth/library.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/runs.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/catalog/projects.hpp"
#include "core/export/watermark.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/util/unicode.hpp"
#include "core/util/user_dirs.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kBoothLog = "brimcott_framesift_lib::commands::booth";
// Counted in characters, as `project_name` applies it, and includes the suffix added there.
constexpr std::size_t kMaxProjectName = 120;

// From the proposal of a free event folder until it is made: two creates
// with one date and name at once must not share a folder.
std::mutex& folder_turn() {
  // Built on first use, and shared by all creates in the process. `create_event` holds it from the
  // search for a free name until `prepare_folder` has finished.
  static std::mutex turn;
  return turn;
}

// A path is bytes and need not be valid UTF-8, while the window and the log need text. Bytes that
// are not valid get replaced, so the result may no longer name the same file; the pickers refuse
// such paths first for that reason.
std::string text_of(const fs::path& path) { return bfx_core::util::to_valid_utf8(path.native()); }

CoreError not_text() {
  return invalid("Movra can't use this name: it is not valid text. Rename it or choose another.",
                 "Movra tidak dapat memakai nama ini karena bukan teks yang sah. Ganti namanya atau pilih yang lain.");
}

// A name not taken, or taken by an empty folder that can be listed.
bool free_for_event(const fs::path& path) {
  // Looks at the name itself and does not follow a link, so a link counts as taken even when it
  // points to an empty folder or to nothing.
  struct stat st {};
  // Only "no such file" means the name is free. Any other failure, such as a parent that may not
  // be entered, says nothing about the name, so it counts as taken.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be listed might hold files, so it is treated as taken.
  if (!dir) return false;
  bool empty = true;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Every listing contains these two entries, so they do not make a folder count as used. The
    // first other entry settles the answer and ends the loop.
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// Adds the suffix first and cuts afterwards. The suffix has 13 characters, so an event name of up
// to 107 keeps it whole, and a longer one loses part or all of it at the limit of 120.
std::string project_name(std::string_view event_name) {
  const std::string whole = std::string(event_name) + " \u00b7 Photobooth";
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < whole.size() && chars < kMaxProjectName; ++chars) {
    const auto decoded = bfx_core::util::decode_utf8(whole, at);
    // Copies whole characters, so the cut cannot split one; the middle dot of the suffix is two
    // bytes but counts as one.
    out.append(whole, at, decoded.length);
    at += decoded.length;
  }
  return out;
}

// Does nothing for an event that takes its pictures from another source. A failed write is logged
// as a warning and not returned, so the caller carries on.
void remember_webcam(bfx_core::db::Database& db, const bfx_core::booth::BoothSettings& settings) {
  const auto* webcam = std::get_if<bfx_core::booth::CaptureSource::Webcam>(&settings.source.value);
  if (!webcam) return;
  // The device is a convenience for the next event; the event stands without it.
  if (auto kept = bfx_core::booth::remember(
          db, bfx_core::booth::RememberedDevice{webcam->device_id, webcam->device_label}, std::nullopt);
      !kept) {
    bfx_core::log::warn(kBoothLog, "could not remember the booth device", {{"error", kept.error().to_string()}});
  }
}

// Two things can fail here: the library may not resolve the chosen id, or the settings may not fit
// the template it finds. Create and update both ask this before they write anything.
Status check_template(const state::AppState& app, const bfx_core::booth::BoothSettings& settings) {
  auto chosen = bfx_core::booth::tpl::TemplateLibrary(app.data_dir / "booth-templates").resolve(settings.template_id);
  if (!chosen) return fail(chosen.error());
  return settings.check_template(*chosen);
}

// A folder picked in a dialog, resolved and remembered as chosen.
Result<std::optional<std::string>> pick_folder(const App& shell, BoothShell& booth, std::string title) {
  // A dialog closed without a choice gives an empty optional and not an error, so the window can
  // tell a change of mind from a failure.
  auto picked = dialogs::choose_folder(shell.host(), std::move(title));
  if (!picked) return fail(picked.error());
  if (!*picked) return std::optional<std::string>();
  // Tested on the raw path, before `text_of` could replace bytes and return the name of some other
  // folder.
  if (!bfx_core::util::is_valid_utf8((*picked)->native())) return fail(not_text());
  auto canonical = bfx_core::import::validate_folder(**picked);
  if (!canonical) return fail(canonical.error());
  // The resolved path is what gets remembered, and its text is what the window receives. When the
  // window sends that text back, `new_event_folder` and `check_paths` look it up among the chosen
  // paths.
  booth.paths().allow(*canonical);
  return std::optional<std::string>(text_of(*canonical));
}

Result<bfx_core::booth::BoothEvent> create_event(const App& shell, const state::AppState& app, BoothShell& booth,
                                                 const std::string& name_text, const std::string& date_text,
                                                 const std::optional<std::string>& location,
                                                 const bfx_core::booth::BoothSettings& given) {
  // Name, date, settings and template are checked before anything touches the disk or the catalog,
  // so a rejected form leaves no folder or project behind.
  auto name = bfx_core::booth::validate_name(name_text);
  if (!name) return fail(name.error());
  auto date = bfx_core::booth::validate_date(date_text);
  if (!date) return fail(date.error());
  // From here on the validated copy is used and not `given`.
  auto settings = given.validated();
  if (!settings) return fail(settings.error());
  if (auto fits = check_template(app, *settings); !fits) return fail(fits.error());
  fs::path folder;
  {
    // Proposal, path check and creation share one hold of the lock. Released in between, two
    // creates could both be offered the same free folder.
    std::lock_guard turn(folder_turn());
    auto proposed = new_event_folder(app, booth, location, *date, *name);
    if (!proposed) return fail(proposed.error());
    folder = std::move(*proposed);
    // There are no earlier settings, so null is passed: a hot folder or logo then counts as new
    // and must have been picked.
    if (auto paths = check_paths(booth, *settings, nullptr, folder); !paths) return fail(paths.error());
    if (auto made = bfx_core::booth::prepare_folder(folder); !made) return fail(made.error());
  }
  // The event's photos belong to a catalog project, so that has to exist first: its id is needed
  // both to add the folder and to store the event.
  auto project = bfx_core::catalog::projects::create(*app.db, project_name(*name), std::nullopt);
  if (!project) return fail(project.error());
  if (auto added = bfx_core::import::add_folder(*app.db, project->id, folder, true); !added) {
    return fail(added.error());
  }
  auto event = bfx_core::booth::store::create_event(*app.db, *name, *date, text_of(folder), project->id, *settings);
  if (!event) return fail(event.error());
  // Comes after the event is stored, so an event that could not be created does not change the
  // remembered webcam.
  remember_webcam(*app.db, *settings);
  bfx_core::log::info(kBoothLog, "booth event created",
                      {{"event", std::to_string(event->id)}, {"folder", text_of(folder)}});
  (void)shell;
  return event;
}

Result<bfx_core::booth::BoothEvent> update_event(const state::AppState& app, const BoothShell& booth, std::int64_t id,
                                                 const std::string& name, const std::string& date,
                                                 const bfx_core::booth::BoothSettings& given) {
  // Compares an optional with an id; with no event running it is empty and equals no id, so the
  // update goes ahead.
  if (booth.running().event_id() == id) {
    return fail(
        invalid("Stop the event before changing its settings.", "Hentikan acara sebelum mengubah pengaturannya."));
  }
  // The stored event is needed for its old settings and its folder: `check_paths` asks for a new
  // pick only where a path differs from them.
  auto stored = bfx_core::booth::store::get_event(*app.db, id);
  if (!stored) return fail(stored.error());
  auto settings = given.validated();
  if (!settings) return fail(settings.error());
  if (auto fits = check_template(app, *settings); !fits) return fail(fits.error());
  if (auto paths = check_paths(booth, *settings, &stored->settings, stored->folder); !paths) {
    return fail(paths.error());
  }
  remember_webcam(*app.db, *settings);
  return bfx_core::booth::store::update_event(*app.db, id, name, date, *settings);
}

// The outcome of an export. `count` is the number of files written, not of sessions asked for, and
// `folder` is text for display made by `text_of`.
struct ExportedSessions {
  std::string folder;
  std::size_t count = 0;
  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<ExportedSessions>("ExportedSessions", field("folder", &ExportedSessions::folder),
                                                   field("count", &ExportedSessions::count));
  }
};

// The operator panel's camera list: every driver, the cameras of those that
// can be used, and a line for each driver that could not list its cameras.
struct BoothCameras {
  std::vector<bfx_core::booth::camera::DriverInfo> drivers;
  std::vector<bfx_core::booth::camera::CameraInfo> cameras;
  // One line for each driver whose listing failed, made of its label, a colon and the error's
  // message.
  std::vector<std::string> problems;
  static constexpr auto json_table() {
    using C = BoothCameras;
    using bfx_core::json::field;
    return bfx_core::json::table<C>("BoothCameras", field("drivers", &C::drivers), field("cameras", &C::cameras),
                                    field("problems", &C::problems));
  }
};

}  // namespace

// The one place where the booth's refusals get their language: both texts are given, English
// first, and `tr` yields the one that goes into the error.
CoreError invalid(std::string english, std::string indonesian) {
  return CoreError::invalid_input(bfx_core::i18n::tr(std::move(english), std::move(indonesian)));
}

CoreError photo_not_on_disk() {
  return invalid("This session's final photo is not on disk.", "Foto final sesi ini tidak ada di disk.");
}

// Only the message. Each command has to compare the calling window's label with "booth" itself,
// before it does any work.
CoreError operator_only() {
  return invalid("Only the operator panel can do this.", "Hanya panel operator yang dapat melakukan ini.");
}

// Uses the program's own camera drivers; the other constructor takes a list from its caller.
BoothShell::BoothShell(Clock clock) : BoothShell(std::move(clock), cameras::drivers()) {}

BoothShell::BoothShell(Clock clock, bfx_core::booth::camera::Drivers drivers)
    : drivers_(std::move(drivers)), pin_(std::move(clock)) {}

bfx_core::booth::machine::BoothState BoothShell::state() const {
  // The pointer obtained here keeps the runner alive while its state is read, even if the slot is
  // emptied meanwhile.
  if (auto running = running_.runner()) return running->state();
  // With no event running the state is a default one, except for the guest screen's flags: that
  // screen can be open or locked without an event, and the panel has to show it.
  bfx_core::booth::machine::BoothState fresh;
  const GuestScreen::Flags flags = guest_.flags();
  fresh.guest_open = flags.open;
  fresh.kiosk_locked = flags.kiosk_locked;
  return fresh;
}

// Only names the folder. It is `new_event_folder` that creates it, so asking for the default
// location leaves nothing on disk.
Result<fs::path> default_root() {
  auto pictures = bfx_core::util::user_folder("PICTURES", "Pictures");
  if (!pictures) return fail(CoreError::other("the home folder is not known"));
  return *pictures / "Movra Booth";
}

Result<fs::path> new_event_folder(const state::AppState& app, const BoothShell& shell,
                                  const std::optional<std::string>& location, std::string_view date,
                                  std::string_view name) {
  // Finds the folder for a new event: settle the base, create it, refuse the app's own folders,
  // then try names until one is free. The event's folder itself is not made here, so its name
  // stays free only while the caller holds the folder lock through `prepare_folder`.
  auto root = default_root();
  if (!root) return fail(root.error());
  fs::path base = *root;
  // A location of nothing but white space counts as none and leads to the default root.
  const std::string trimmed = location ? std::string(bfx_core::util::trim_white_space(*location)) : std::string();
  if (!trimmed.empty()) {
    const fs::path wanted(trimmed);
    // The default root needs no pick, whether it is written exactly the same or just resolves to
    // the same place. Any other location must have come from the dialog.
    const bool same = canonical_or_same(wanted) == canonical_or_same(*root) || wanted == *root;
    if (!same && !shell.paths().chosen(wanted)) {
      return fail(
          invalid("Choose the location with “Change…” first.", "Pilih lokasi melalui “Ubah…” terlebih dahulu."));
    }
    base = wanted;
  }
  std::error_code ec;
  // An existing folder is no error here. It must exist before the next step resolves it, and on a
  // first run the default root may not.
  fs::create_directories(base, ec);
  if (ec) return fail(CoreError::io(base, ec));
  auto resolved = bfx_core::import::validate_folder(base);
  if (!resolved) return fail(resolved.error());
  for (const fs::path& own : {app.data_dir, app.cache_dir}) {
    std::error_code own_ec;
    const fs::path real = fs::canonical(own, own_ec);
    // An own folder that cannot be resolved, for instance because it is not there yet, is passed
    // over.
    if (own_ec) continue;
    // Compared on resolved paths, so a link cannot hide that the location and the app's folder
    // overlap.
    if (bfx_core::booth::overlaps(*resolved, real)) {
      return fail(invalid("This folder holds the app's own catalog or cache. Choose another location.",
                          "Folder ini berisi katalog atau cache aplikasi. Pilih lokasi lain."));
    }
  }
  const fs::path candidate = bfx_core::booth::default_folder(*resolved, date, name);
  // An empty folder of that name is used as it stands, so preparing one by hand does not lead to a
  // numbered second one.
  if (free_for_event(candidate)) return candidate;
  const std::string component = std::string(date) + " " + bfx_core::booth::folder_safe(name);
  // Numbering starts at 2, as the plain name is the first: with "Wedding" and "Wedding (2)" both
  // in use, the result is "Wedding (3)". The number is handed to `fit_name` apart from the name.
  for (int n = 2;; ++n) {
    const fs::path next = *resolved / bfx_core::booth::fit_name(component, " (" + std::to_string(n) + ")");
    if (free_for_event(next)) return next;
  }
}

Status check_paths(const BoothShell& shell, const bfx_core::booth::BoothSettings& settings,
                   const bfx_core::booth::BoothSettings* previous, const fs::path& event_folder) {
  // The capture source is a variant, and only its hot-folder kind has a path to check. `settings`
  // must be the new ones and `previous` the stored ones, or null for a new event.
  if (const auto* hot = std::get_if<bfx_core::booth::CaptureSource::HotFolder>(&settings.source.value)) {
    const auto* before =
        previous ? std::get_if<bfx_core::booth::CaptureSource::HotFolder>(&previous->source.value) : nullptr;
    // Also true when the event used another kind of source before. An unchanged path is not asked
    // for again, so an event can be edited later without repeating its pick.
    const bool changed = !before || before->path != hot->path;
    if (changed && !shell.paths().chosen(hot->path)) {
      return fail(
          invalid("Choose the hot folder with “Choose…” first.", "Pilih hot folder melalui “Pilih…” terlebih dahulu."));
    }
    // Done for an unchanged path too, since the folder may have been moved or removed after the
    // event was stored.
    auto real = bfx_core::import::validate_folder(hot->path);
    if (!real) return fail(real.error());
    // Uses the resolved path, so a hot folder that reaches the event folder through a link is
    // refused too. Either one containing the other counts.
    if (bfx_core::booth::overlaps(*real, event_folder)) {
      return fail(invalid("The hot folder must not be inside the event folder (or contain it).",
                          "Hot folder tidak boleh berada di dalam folder acara (atau memuatnya)."));
    }
  }
  if (settings.logo_path) {
    // Both sides are optional, so a logo added where there was none counts as changed. Removing a
    // logo skips the whole block.
    const bool changed = !previous || previous->logo_path != settings.logo_path;
    if (changed && !shell.paths().chosen(*settings.logo_path)) {
      return fail(invalid("Choose the logo with “Choose…” first.", "Pilih logo melalui “Pilih…” terlebih dahulu."));
    }
  }
  return {};
}

Result<std::optional<fs::path>> preview_logo(const state::AppState& app, const BoothShell& shell,
                                             const std::optional<std::string>& logo_path) {
  // No logo, or a blank path, is a normal answer: an empty optional and no error.
  if (!logo_path || bfx_core::util::trim_white_space(*logo_path).empty()) return std::optional<fs::path>();
  const fs::path logo(*logo_path);
  // A path picked in this run is accepted at once, without reading the catalog.
  if (shell.paths().chosen(logo)) return std::optional<fs::path>(logo);
  auto events = bfx_core::booth::store::list_events(*app.db);
  if (!events) return fail(events.error());
  for (const bfx_core::booth::BoothEvent& event : *events) {
    // A path saved with some event is accepted as well, so its preview works without a new pick.
    // The text has to match exactly, white space included.
    if (event.settings.logo_path == *logo_path) return std::optional<fs::path>(logo);
  }
  return fail(invalid("Choose the logo with “Choose…” first.", "Pilih logo melalui “Pilih…” terlebih dahulu."));
}

std::vector<bfx_core::booth::tpl::EventUse> event_uses(const std::vector<bfx_core::booth::BoothEvent>& events) {
  std::vector<bfx_core::booth::tpl::EventUse> uses;
  uses.reserve(events.size());
  for (const bfx_core::booth::BoothEvent& event : events) {
    // Keeps the event's name beside both its chosen template and its own list of templates, which
    // is what `entry_of` gets to work out where a template is in use.
    uses.push_back({event.name, event.settings.template_id, event.settings.templates});
  }
  return uses;
}

Result<std::vector<bfx_core::booth::tpl::TemplateEntry>> booth_templates(const state::AppState& app) {
  // The events are read first because every entry is built against the whole list of uses. A
  // failure of either read fails the reply as a whole.
  auto events = bfx_core::booth::store::list_events(*app.db);
  if (!events) return fail(events.error());
  const auto uses = event_uses(*events);
  auto templates = bfx_core::booth::tpl::TemplateLibrary(app.data_dir / "booth-templates").list();
  if (!templates) return fail(templates.error());
  std::vector<bfx_core::booth::tpl::TemplateEntry> out;
  out.reserve(templates->size());
  // `record` is moved from, which is fine because the list is local and is not read again.
  for (bfx_core::booth::tpl::Template& record : *templates) out.push_back(entry_of(std::move(record), uses));
  return out;
}

// A best effort: callers get no result, and failures go to the debug log. An event without a
// project, or a program without an engine, has nothing to scan.
void rescan(const state::AppState& app, std::optional<std::int64_t> project_id, const fs::path& folder) {
  if (!project_id || !app.engine) return;
  // An unfinished run for another project is left alone and this scan is skipped. A finished run,
  // or one for the same project, does not stand in the way.
  if (auto run = app.engine->active_run(); run && !run->finished && run->project_id != *project_id) return;
  auto added = bfx_core::import::add_folder(*app.db, *project_id, folder, true);
  if (!added) {
    bfx_core::log::debug(kBoothLog, "booth folder not added to its project", {{"error", added.error().to_string()}});
    return;
  }
  // `added` is what `add_folder` returned for this folder, and passing it alone keeps the scan to
  // that folder instead of the whole project.
  if (auto started = app.engine->start(*project_id, {*added}); !started) {
    bfx_core::log::debug(kBoothLog, "booth photos not scanned now", {{"error", started.error().to_string()}});
  }
}

void register_booth_events(Registry& registry) {
  // Made here so that the storage page's source can ask it; managed for the
  // commands once the program starts.
  auto shell_state = std::make_shared<BoothShell>();
  registry.on_start("booth-shell", [shell_state](const App& app) -> Status {
    // Set before the shell is managed, so no command can reach the lock while it still has its
    // default. Without the setting that default stays.
    if (auto settings = app.state<ProgramSettings>(); settings && settings->pin_lock_out) {
      shell_state->pin().set_lock_out(*settings->pin_lock_out);
    }
    app.states().manage<BoothShell>(shell_state);
    return {};
  });
  // Lets the storage page learn which event is running. The closure shares ownership of the shell,
  // so it can be asked before the shell is managed.
  registry.storage(StorageSource{{}, [shell_state] { return shell_state->running().event_uuid(); }, {}});
  // Before the engine stops: the running booth ends its session and run and
  // joins every thread it started.
  register_booth_remote(registry, shell_state);
  register_booth_run(registry, shell_state);
  register_booth_panel(registry);
  register_booth_library(registry);
  register_booth_drive(registry);
  registry.on_exit("booth-runner", [shell_state](const App&) {
    // `take` empties the slot first, so a command arriving now finds no runner and is refused,
    // while the one taken out shuts down here.
    if (auto running = shell_state->running().take()) running->shutdown();
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::CallingWindow;
  using ipc::Managed;
  using ipc::Opt;
  using Ids = std::vector<std::int64_t>;

  // ---- pickers ----
  table.add("booth_default_location", []() -> Result<std::string> {
    auto root = default_root();
    if (!root) return fail(root.error());
    return text_of(*root);
  });
  table.add("pick_booth_location", [](App shell, Managed<BoothShell> booth) {
    return pick_folder(shell, *booth,
                       bfx_core::i18n::tr("Where should event folders go?", "Di mana folder acara disimpan?"));
  });
  table.add("pick_hot_folder", [](App shell, Managed<BoothShell> booth) {
    return pick_folder(shell, *booth,
                       bfx_core::i18n::tr("Choose the hot folder (where the camera software saves photos)",
                                          "Pilih hot folder (tempat software kamera menyimpan foto)"));
  });
  table.add("pick_booth_logo", [](App shell, Managed<BoothShell> booth) -> Result<std::optional<std::string>> {
    auto picked = dialogs::open_file(shell.host(), bfx_core::i18n::tr("Choose a PNG logo", "Pilih logo PNG"),
                                     {FileFilter{"PNG", {"png"}}});
    if (!picked) return fail(picked.error());
    if (!*picked) return std::optional<std::string>();
    if (!bfx_core::util::is_valid_utf8((*picked)->native())) return fail(not_text());
    // The file is loaded just to prove that it can serve as a logo, and the picture is dropped. A
    // file that fails is not added to the chosen paths.
    if (auto logo = bfx_core::exports::watermark::load_logo(**picked); !logo) return fail(logo.error());
    // Remembered as picked, not resolved as `pick_folder` does, so the path allowed here is the
    // very one whose text is returned.
    booth->paths().allow(**picked);
    return std::optional<std::string>(text_of(**picked));
  });

  // ---- events ----
  table.add("create_booth_event",
            [](App shell, Managed<state::AppState> app, Managed<BoothShell> booth, Arg<"name", std::string> name,
               Arg<"date", std::string> date, Opt<"location", std::string> location,
               Arg<"settings", bfx_core::booth::BoothSettings> settings) {
              return create_event(shell, *app, *booth, *name, *date, *location, *settings);
            });
  table.add("update_booth_event",
            [](Managed<state::AppState> app, Managed<BoothShell> booth, Arg<"eventId", std::int64_t> id,
               Arg<"name", std::string> name, Arg<"date", std::string> date,
               Arg<"settings", bfx_core::booth::BoothSettings> settings) {
              return update_event(*app, *booth, *id, *name, *date, *settings);
            });
  table.add("delete_booth_event",
            [](Managed<state::AppState> app, Managed<BoothShell> booth, Arg<"eventId", std::int64_t> id) -> Status {
              // An empty slot equals no id, so the refusal applies only to the event that is
              // running.
              if (booth->running().event_id() == *id) {
                return fail(invalid("Stop the event first.", "Hentikan acara terlebih dahulu."));
              }
              return bfx_core::booth::store::delete_event(*app->db, *id);
            });
  table.add("list_booth_events",
            [](Managed<state::AppState> app) { return bfx_core::booth::store::list_events(*app->db); });
  table.add("booth_templates", [](Managed<state::AppState> app) { return booth_templates(*app); });
  table.add("booth_event_log", [](Managed<state::AppState> app, Arg<"eventId", std::int64_t> id) {
    return bfx_core::booth::store::event_log(*app->db, *id);
  });
  // The runs the program did not stop: none of them is the running event's.
  table.add("booth_interrupted_runs",
            [](Managed<state::AppState> app,
               Managed<BoothShell> booth) -> Result<std::vector<bfx_core::booth::store::OpenRun>> {
              auto runs = bfx_core::booth::store::open_runs(*app->db);
              if (!runs) return fail(runs.error());
              const auto running = booth->running().event_id();
              // With no event running the predicate is false for every run, and the list is
              // returned whole.
              std::erase_if(
                  *runs, [&](const bfx_core::booth::store::OpenRun& r) { return running && *running == r.event_id; });
              return runs;
            });
  table.add("reveal_booth_event",
            [](App shell, Managed<state::AppState> app, Arg<"eventId", std::int64_t> id) -> Status {
              auto event = bfx_core::booth::store::get_event(*app->db, *id);
              if (!event) return fail(event.error());
              fs::path target = event->folder;
              std::error_code ec;
              // Shows the finished pictures if their folder exists, and the event's folder
              // otherwise. An error that this test leaves in `ec` does no harm, because
              // `canonical` clears it on success.
              if (fs::is_directory(event->folder / "composites", ec)) target = event->folder / "composites";
              const fs::path real = fs::canonical(target, ec);
              if (ec) return fail(CoreError::other(ec.message()));
              if (auto shown = shell.host().reveal({real}); !shown) {
                return fail(CoreError::other(shown.error().to_string()));
              }
              return {};
            });
  table.add("export_booth_sessions",
            [](App shell, CallingWindow window, Managed<state::AppState> app,
               Arg<"sessionIds", Ids> ids) -> Result<std::optional<ExportedSessions>> {
              if (window.label == "booth") return fail(operator_only());
              auto picked =
                  dialogs::choose_folder(shell.host(), bfx_core::i18n::tr("Export the photos to", "Ekspor foto ke"));
              if (!picked) return fail(picked.error());
              // A cancelled dialog gives an empty optional, which the window can tell from an
              // export that wrote 0 files.
              if (!*picked) return std::optional<ExportedSessions>();
              auto written = bfx_core::booth::store::export_composites(*app->db, *ids, **picked);
              if (!written) return fail(written.error());
              return std::optional<ExportedSessions>(ExportedSessions{text_of(**picked), written->size()});
            });

  // ---- the operator lock ----
  table.add("booth_preferences",
            [](Managed<state::AppState> app) { return bfx_core::booth::load_preferences(*app->db); });
  table.add("remember_booth_device",
            [](Managed<state::AppState> app, Opt<"deviceId", std::string> id,
               Opt<"deviceLabel", std::string> label) -> Status {
              return bfx_core::booth::remember(*app->db, bfx_core::booth::RememberedDevice{*id, *label}, std::nullopt);
            });
  // While the guest screen is locked as a kiosk, the current PIN is asked
  // first (with the shared lock-out).
  table.add("set_booth_pin",
            [](CallingWindow window, Managed<state::AppState> app, Managed<BoothShell> booth,
               Arg<"pin", std::string> pin, Opt<"current", std::string> current) -> Result<std::string> {
              if (window.label == "booth") return fail(operator_only());
              if (booth->guest().flags().kiosk_locked) {
                // The check goes through the shell's own PIN lock and not straight to the stored
                // PIN, so wrong tries here count towards the shared lock-out.
                if (auto ok = booth->pin().check(*app->db, *current); !ok) return fail(ok.error());
              }
              // White space around the new PIN is dropped before it is stored. The text returned
              // on success is a code, not the PIN.
              auto code = bfx_core::booth::set_pin(*app->db, bfx_core::util::trim_white_space(*pin));
              // Phones were admitted with the old PIN, so they are forgotten once the new one is
              // stored. A failed change leaves them signed in.
              if (code) booth->remote().forget_phones();
              return code;
            });
  table.add("new_booth_recovery_code",
            [](CallingWindow window, Managed<state::AppState> app, Managed<BoothShell> booth,
               Opt<"current", std::string> current) -> Result<std::string> {
              if (window.label == "booth") return fail(operator_only());
              // The same gate as in `set_booth_pin`: without it, whoever stands at a locked kiosk
              // could obtain a fresh code without knowing the PIN.
              if (booth->guest().flags().kiosk_locked) {
                if (auto ok = booth->pin().check(*app->db, *current); !ok) return fail(ok.error());
              }
              return bfx_core::booth::new_recovery_code(*app->db);
            });
  // The drivers are asked one after the other, with no shell lock held (the
  // list is the shell's own, fixed for the process); a driver that cannot
  // list its cameras becomes a line of problems, never the reply.
  table.add("list_booth_cameras", [](CallingWindow window, Managed<BoothShell> booth) -> Result<BoothCameras> {
    if (window.label == "booth") return fail(operator_only());
    BoothCameras reply;
    for (const auto& driver : booth->drivers()) {
      // The reference points into the vector and would dangle after the next `emplace_back`. It is
      // used only within this pass, before that can happen.
      const bfx_core::booth::camera::DriverInfo& info = reply.drivers.emplace_back(driver->info());
      // Such a driver stays in the reply, so the panel can show it, but it is not asked for
      // cameras and adds no line to `problems`.
      if (info.unavailable) continue;
      auto found = driver->list();
      if (!found) {
        reply.problems.push_back(info.label + ": " + found.error().user_message());
        continue;
      }
      // Cameras are appended in the order of the drivers. A driver that finds none adds nothing,
      // and that is not a problem line.
      reply.cameras.insert(reply.cameras.end(), found->begin(), found->end());
    }
    return reply;
  });
}

}  // namespace brimcott_framesift_lib::commands::booth
