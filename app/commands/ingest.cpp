// Card ingest for the front end: the cards and folders it may read, the
// targets it may write, the preview, the start of an ingest on a job thread
// of its own (progress and the end through the event "ingest", the copied
// folders handed to a project), cancel, card status, eject and reveal. The
// ingests are the job kind "ingest" (`JobKind`).
#include "app/commands/ingest.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "app/commands/job_kind.hpp"
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/state.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/ingest/plan.hpp"
#include "core/ingest/targets.hpp"
#include "core/log.hpp"
#include "core/util/unicode.hpp"
#include "core/volumes/volumes.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace ingest = bfx_core::ingest;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

constexpr std::string_view kLog = "brimcott_framesift_lib::commands::ingest";

}  // namespace

// The process-wide ingest state: each guarded field has its own mutex, never
// held while another is or across a dialog, a walk or a copy.
struct IngestState {
  std::mutex allowed_mutex;
  // Canonical folders admitted through the two pick commands. The set lives in memory and starts
  // empty with each program start; the targets of earlier ingests are recognised through the saved
  // settings instead, in `target_folder`.
  std::set<fs::path> allowed;  // guarded by allowed_mutex
  ingest::SourceCache sources;
  // Shared by previews, card status, planning and the running jobs, so what one of them learns
  // about a capture is there for the next.
  ingest::CaptureCache captures;
  std::mutex preview_mutex;
  // The stop flag of the newest preview, null until the first one. It is a shared pointer because
  // a preview still running needs its own flag after a newer one has taken this place.
  std::shared_ptr<std::atomic<bool>> preview;  // guarded by preview_mutex
  // Final paths the running ingests copy to, so that two ingests into one
  // folder never share a temporary file.
  ingest::ClaimedPaths claims;
  // Filled in by `register_ingest` before the state is handed to the program and only read
  // afterwards, which is why it has no mutex.
  ingest::CardPlaces places;

  // A path that fails validation is dropped without an error, so a caller that must report the
  // failure validates first. The validation runs before the lock is taken, which keeps file system
  // access out of the locked part.
  void allow(const fs::path& path) {
    auto canonical = bfx_core::import::validate_folder(path);
    if (!canonical) return;
    std::lock_guard lock(allowed_mutex);
    allowed.insert(*canonical);
  }
  // The match is exact and the path is not made canonical here, so pass the result of
  // `validate_folder`. Admitting /a/b admits neither /a nor /a/b/c.
  bool is_allowed(const fs::path& path) {
    std::lock_guard lock(allowed_mutex);
    return allowed.count(path) > 0;
  }
  // Asks `detect_cards` on each call instead of keeping a list, so the answer follows the cards as
  // they come and go. The comparison is exact, so the path must be in the form that `detect_cards`
  // gives.
  bool is_card(const fs::path& path) const {
    for (const fs::path& card : ingest::detect_cards(places)) {
      if (card == path) return true;
    }
    return false;
  }
};

namespace {

// The one refusal for a folder that the commands do not accept as given, used for sources, targets
// and relative paths alike.
CoreError choose_first() {
  return CoreError::invalid_input(tr("Choose the folder with \u201cChoose\u2026\u201d first.",
                                     "Pilih folder melalui \u201cPilih\u2026\u201d terlebih dahulu."));
}

// A component-wise comparison: a trailing or doubled "/" makes no difference.
bool same_path(const fs::path& a, const fs::path& b) { return ingest::begins_with(a, b) && ingest::begins_with(b, a); }

// Yields the canonical source and whether it is a card. The card test comes first: a detected card
// needs no earlier choice in a dialog, and a card that was also picked as a folder is still
// treated as a card.
Result<std::pair<fs::path, bool>> source_folder(IngestState& state, const std::string& text) {
  auto path = bfx_core::import::validate_folder(text);
  if (!path) return fail(path.error());
  if (state.is_card(*path)) return std::pair{*path, true};
  if (state.is_allowed(*path)) return std::pair{*path, false};
  return fail(choose_first());
}

// Yields the canonical folder an ingest may write to. It must exist, must be either remembered
// from an earlier ingest or picked since the program started, and must not overlap the app's own
// folders. The last test applies to remembered folders as well.
Result<fs::path> target_folder(const state::AppState& app, IngestState& state, const ingest::IngestSettings& remembered,
                               const std::string& text) {
  auto path = bfx_core::import::validate_folder(text);
  if (!path) return fail(path.error());
  // The saved text is validated again before comparing, so both sides are canonical. A saved
  // folder that no longer validates, such as one on an unplugged disk, simply does not match.
  auto remembered_as = [&](const std::optional<std::string>& folder) {
    if (!folder) return false;
    auto canonical = bfx_core::import::validate_folder(*folder);
    return canonical && same_path(*canonical, *path);
  };
  // The two remembered roles are interchangeable: last time's backup folder is accepted as this
  // time's destination. The set of picked folders is consulted only when neither matches.
  if (!remembered_as(remembered.destination) && !remembered_as(remembered.backup) && !state.is_allowed(*path)) {
    return fail(choose_first());
  }
  // Overlap is refused in both directions. With a data folder /home/u/app, the target
  // /home/u/app/x is refused because it lies inside, and /home/u because it contains the app's
  // folder.
  for (const fs::path& own : {app.data_dir, app.cache_dir}) {
    auto canonical = bfx_core::import::validate_folder(own);
    // An own folder that does not validate, for example because it has not been created, is
    // skipped and does not block the ingest.
    if (!canonical) continue;
    if (ingest::begins_with(*path, *canonical) || ingest::begins_with(*canonical, *path)) {
      return fail(
          CoreError::invalid_input(tr("This folder holds the app's own catalog or cache. Choose another folder.",
                                      "Folder ini berisi katalog atau cache aplikasi. Pilih folder lain.")));
    }
  }
  return *path;
}

// A target used only for comparison, so it need not exist yet. Missing or blank text gives no
// folder, "photos/may" is refused as relative, and "/mnt/new" is taken literally when it does not
// validate.
Result<std::optional<fs::path>> compared_folder(const std::optional<std::string>& text) {
  if (!text || bfx_core::util::trim_white_space(*text).empty()) return std::optional<fs::path>();
  if (!text->starts_with("/")) return fail(choose_first());
  auto path = bfx_core::import::validate_folder(*text);
  return std::optional<fs::path>(path ? *path : fs::path(*text));
}

// Treats a folder that fails validation like one not given, so that one bad path does not keep
// `describe_ingest_targets` from describing the others.
std::optional<fs::path> valid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto path = bfx_core::import::validate_folder(*text);
  if (!path) return std::nullopt;
  return *path;
}

// The folders of a finished ingest go to the chosen project or a new one, and
// its processing starts.
Result<std::pair<std::int64_t, bool>> add_to_project(const state::AppState& app, std::optional<std::int64_t> requested,
                                                     const std::string& job_name,
                                                     const ingest::IngestSummary& summary) {
  std::int64_t project_id = 0;
  bool created = false;
  // `start_ingest` has already looked the project up, but it may have been deleted while the files
  // were copied, so it is looked up again. A failed read and a missing project give different
  // errors.
  if (requested) {
    auto found =
        app.db->read([&](bfx_core::db::Connection& c) { return bfx_core::catalog::projects::load(c, *requested); });
    if (!found) return fail(found.error());
    if (!*found) return fail(bfx_core::catalog::projects::not_found_error(*requested));
    project_id = *requested;
  } else {
    // The name falls back in steps: the trimmed job name, then the display name of the first
    // ingested folder, then "Ingest".
    std::string name(bfx_core::util::trim_white_space(job_name));
    if (name.empty() && !summary.folders.empty()) name = ingest::display_name(summary.folders.front().path);
    if (name.empty()) name = "Ingest";
    // Cuts the name to 120 decoded characters, not bytes, so a multi-byte character is never
    // split: 130 times "é" is 260 bytes and keeps 120 characters, 240 bytes. The minimum length of
    // 1 makes the loop advance even if the decoder reports a length of 0.
    std::string cut;
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size() && count < 120; ++count) {
      const std::size_t len = std::max<std::size_t>(1, bfx_core::util::decode_utf8(name, i).length);
      cut.append(name, i, len);
      i += len;
    }
    auto project = bfx_core::catalog::projects::create(*app.db, cut, std::nullopt);
    if (!project) return fail(project.error());
    project_id = project->id;
    created = true;
  }
  // The ids are collected so that the engine's run is started with exactly the folders of this
  // ingest. Each folder keeps its own `recursive` choice from the summary.
  std::vector<std::int64_t> folder_ids;
  for (const ingest::IngestFolder& folder : summary.folders) {
    auto id = bfx_core::import::add_folder(*app.db, project_id, folder.path, folder.recursive);
    if (!id) return fail(id.error());
    folder_ids.push_back(*id);
  }
  if (auto started = app.engine->start(project_id, std::move(folder_ids)); !started) return fail(started.error());
  return std::pair{project_id, created};
}

// The body of an ingest's job: the run, then the project step. Its value is
// the "finished" event's record, its error the "failed" one's; the card may
// be ejected once the last event is seen (the service lets go of the job's
// folders first). A cancel and the program's exit both stop it.
Result<IngestFinished> run_job(const App& app, JobContext& job, JobReporter<ingest::IngestProgress>& reporter,
                               std::shared_ptr<IngestState> state, ingest::IngestPlan plan,
                               std::optional<std::int64_t> project, std::string job_name) {
  auto progress = [&](const ingest::IngestProgress& p) { reporter.progress(p); };
  // The context borrows pointers into the shared state. They stay valid for the whole run because
  // `state` is held here by value as a shared pointer.
  ingest::RunContext context;
  context.claims = &state->claims;
  context.captures = &state->captures;
  auto run = plan.run_with(job.cancel_flag(), progress, context);
  if (!run) return fail(run.error());
  // The project requested by the caller is the initial value, and a successful project step
  // replaces it. `summary` refers into `finished`, so the run's result has to be moved in before
  // that reference is taken.
  IngestFinished finished{std::move(*run), project, false, std::nullopt};
  const ingest::IngestSummary& summary = finished.summary;
  // A cancelled ingest, or one that produced no folders, skips the project step and still ends as
  // "finished", with the summary telling which it was.
  if (!summary.cancelled && !summary.folders.empty()) {
    auto app_state = app.state<state::AppState>();
    // A missing application state is turned into an ordinary error, so it takes the same path
    // below as a failed project step.
    auto added = app_state ? add_to_project(*app_state, project, job_name, summary)
                           : Result<std::pair<std::int64_t, bool>>(fail(CoreError::other("no application state")));
    if (added) {
      finished.project_id = added->first;
      finished.project_created = added->second;
    } else {
      // The files are already copied at this point, so a failed project step does not fail the
      // job. It is logged, and its message travels in `import_error` beside the summary.
      bfx_core::log::warn(kLog, "ingested folders not added to a project",
                          {{"job_id", job.number()}, {"error", added.error()}});
      finished.import_error = added.error().user_message();
    }
  }
  return finished;
}

// The ingests' jobs, their "ingest" event and their cancel and reveal commands.
constexpr JobKind kIngests{kIngestEvent, "ingest {}", "ingest {}"};

// Does all checking and planning on the caller's side, so a refused folder or missing project is
// reported as the command's own error and no job starts. The settings are loaded first because
// `target_folder` compares against them.
Result<std::int64_t> start_ingest(const App& app, const std::shared_ptr<IngestState>& state,
                                  const state::AppState& app_state, const std::string& source_text,
                                  const std::string& destination_text, const std::optional<std::string>& backup_text,
                                  const ingest::IngestOptions& options, std::optional<std::int64_t> project) {
  auto remembered = ingest::load_settings(*app_state.db);
  if (!remembered) return fail(remembered.error());
  auto source = source_folder(*state, source_text);
  if (!source) return fail(source.error());
  auto destination = target_folder(app_state, *state, *remembered, destination_text);
  if (!destination) return fail(destination.error());
  std::optional<fs::path> backup;
  // Blank backup text counts as no backup, and the `nullopt` is then also what gets saved.
  if (backup_text && !bfx_core::util::trim_white_space(*backup_text).empty()) {
    auto b = target_folder(app_state, *state, *remembered, *backup_text);
    if (!b) return fail(b.error());
    backup = *b;
  }
  // Checked before anything is copied, so that an unknown project is refused now and not after a
  // long copy.
  if (project) {
    auto found =
        app_state.db->read([&](bfx_core::db::Connection& c) { return bfx_core::catalog::projects::load(c, *project); });
    if (!found) return fail(found.error());
    if (!*found) return fail(bfx_core::catalog::projects::not_found_error(*project));
  }
  auto plan = ingest::prepare(source->first, source->second, *destination, backup, options);
  if (!plan) return fail(plan.error());
  ingest::IngestPlan known = std::move(*plan).with_known_captures(state->captures);
  // Saves the canonical folders, not the text received. From then on `target_folder` accepts them
  // as remembered, without a new dialog after a restart. This happens before the job starts, so it
  // holds even if the ingest is later cancelled.
  ingest::IngestSettings chosen{ingest::path_text(*destination),
                                backup ? std::optional<std::string>(ingest::path_text(*backup)) : std::nullopt,
                                options};
  if (auto saved = ingest::save_settings(*app_state.db, chosen); !saved) return fail(saved.error());
  bfx_core::log::info(kLog, "ingest started",
                      {{"source", source->first},
                       {"photos", known.photos()},
                       {"videos", known.videos()},
                       {"card", source->second ? "true" : "false"}});
  // Read before the call below, because the capture there moves `known` away and the order in
  // which arguments are evaluated is not fixed.
  const fs::path written = known.destination();
  // The source given here is the one `eject_card` later finds in the job's record. The closure
  // holds `app` and `state` by value, since it runs after this function has returned.
  return kIngests.start(
      app, "bfx-ingest-", written, source->first,
      [app, state, plan = std::make_shared<ingest::IngestPlan>(std::move(known)), project, job_name = options.job_name](
          JobContext& job, JobReporter<ingest::IngestProgress>& reporter) -> Result<IngestFinished> {
        // Moves the plan out of the shared pointer, so this body can run only once per job.
        return run_job(app, job, reporter, state, std::move(*plan), project, job_name);
      });
}

}  // namespace

void register_ingest(Registry& registry) {
  // Created at registration so that the places can be set before any command runs; the start step
  // below then hands this same object to the program.
  auto shared = std::make_shared<IngestState>();
  // Cards are the mounted volumes of the mount table; a test points the
  // program at a mount table and root of its own.
  if (const char* mountinfo = std::getenv("BFX_INGEST_MOUNTINFO"); mountinfo && *mountinfo == '/') {
    // Only a value beginning with "/" is used. An empty or relative one leaves the default in
    // place, and the same goes for the root below.
    shared->places.mountinfo = mountinfo;
  }
  if (const char* root = std::getenv("BFX_INGEST_CARD_ROOT"); root && *root == '/') shared->places.root = root;
  registry.on_start("ingest-state", [shared](const App& app) -> Status {
    (void)app.states().manage(shared);  // one state per program; a second start keeps the first
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("list_ingest_sources", [](Managed<IngestState> state) {
    std::vector<ingest::IngestSource> out;
    for (const fs::path& card : ingest::detect_cards(state->places)) {
      auto described = ingest::describe_source(card, true, state->sources);
      // A card that cannot be described, for instance because it was pulled out meanwhile, is left
      // out, and the others are still listed.
      if (described) out.push_back(std::move(*described));
    }
    return out;
  });

  table.add("pick_ingest_folder",
            [](App app, Managed<IngestState> state,
               Arg<"purpose", std::string> purpose) -> Result<std::optional<std::string>> {
              // Any purpose other than "backup" gets the destination title. The purpose changes
              // nothing else: both kinds of folder go into the same set.
              const std::string title = *purpose == "backup"
                                            ? tr("Choose the backup folder", "Pilih folder cadangan")
                                            : tr("Choose the destination folder", "Pilih folder tujuan");
              auto chosen = dialogs::choose_folder(app.host(), title);
              if (!chosen) return fail(chosen.error());
              // Closing the dialog without a choice is not an error; the command then returns an
              // empty value.
              if (!*chosen) return std::optional<std::string>();
              auto canonical = bfx_core::import::validate_folder(**chosen);
              if (!canonical) return fail(canonical.error());
              // Needed for the returned path to be accepted by `start_ingest` later.
              state->allow(*canonical);
              return std::optional<std::string>(ingest::path_text(*canonical));
            });

  table.add(
      "pick_ingest_source", [](App app, Managed<IngestState> state) -> Result<std::optional<ingest::IngestSource>> {
        auto chosen =
            dialogs::choose_folder(app.host(), tr("Choose a folder to ingest", "Pilih folder sumber untuk Ingest"));
        if (!chosen) return fail(chosen.error());
        if (!*chosen) return std::optional<ingest::IngestSource>();
        auto canonical = bfx_core::import::validate_folder(**chosen);
        if (!canonical) return fail(canonical.error());
        fs::path source = *canonical;
        // If `card_folder` yields a folder for the choice, that folder takes its place, provided
        // it validates; otherwise the choice itself stays the source.
        if (auto dcim = ingest::card_folder(source)) {
          if (auto valid = bfx_core::import::validate_folder(*dcim)) source = *valid;
        }
        // Admits the final source and not the folder first picked, because later commands send
        // back the described source and `is_allowed` matches exactly. The card test also has to
        // follow the replacement, as it compares with the folders `detect_cards` lists.
        state->allow(source);
        const bool card = state->is_card(source);
        auto described = ingest::describe_source(source, card, state->sources);
        if (!described) return fail(described.error());
        return std::optional<ingest::IngestSource>(std::move(*described));
      });

  table.add("describe_ingest_targets",
            [](Managed<IngestState> state, Opt<"source", std::string> source,
               Opt<"destination", std::string> destination, Opt<"backup", std::string> backup) {
              std::optional<std::pair<fs::path, bool>> from;
              // The card flag is worked out here for whatever source validates; a source that is
              // neither a card nor picked is described too, as an ordinary folder.
              if (auto s = valid_or_none(*source)) from = std::pair{*s, state->is_card(*s)};
              return ingest::describe_targets(from, valid_or_none(*destination), valid_or_none(*backup));
            });

  table.add("start_ingest", [](App app, Managed<IngestState> state, Managed<state::AppState> app_state,
                               Arg<"source", std::string> source, Arg<"destination", std::string> destination,
                               Opt<"backup", std::string> backup, Arg<"options", ingest::IngestOptions> options,
                               Opt<"projectId", std::int64_t> project) {
    // Passes the shared pointer itself and not a reference to the state, so the job thread can
    // keep the state alive.
    return start_ingest(app, state.state, *app_state, *source, *destination, *backup, *options, *project);
  });

  kIngests.register_commands(table);

  table.add(
      "ingest_card_status",
      [](Managed<IngestState> state, Arg<"source", std::string> source, Opt<"destination", std::string> destination,
         Opt<"backup", std::string> backup) -> Result<ingest::CardStatus> {
        // The source must be a card or a picked folder, while the two targets are only compared
        // with and so may be missing.
        auto from = source_folder(*state, *source);
        if (!from) return fail(from.error());
        auto dest = compared_folder(*destination);
        if (!dest) return fail(dest.error());
        auto back = compared_folder(*backup);
        if (!back) return fail(back.error());
        return ingest::card_status(from->first, from->second, *dest, *back, &state->captures);
      });

  table.add(
      "preview_ingest",
      [](Managed<IngestState> state, Arg<"source", std::string> source, Opt<"destination", std::string> destination,
         Arg<"options", ingest::IngestOptions> options) -> Result<ingest::IngestPreview> {
        auto from = source_folder(*state, *source);
        if (!from) return fail(from.error());
        auto dest = compared_folder(*destination);
        if (!dest) return fail(dest.error());
        // Each preview has a flag of its own, so stopping the previous one cannot stop this one.
        // It is made after the checks above, which means a refused request leaves a running
        // preview alone.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        {
          std::lock_guard lock(state->preview_mutex);
          // Raising the old flag and storing the new one happen under one lock, so of several
          // previews started together only the last to get here keeps a lowered flag. Raising the
          // flag of a preview that has already ended does nothing.
          if (state->preview) state->preview->store(true);
          state->preview = flag;
        }
        // Runs after the lock is released; otherwise a newer preview could not get in to stop this
        // one. The local `flag` keeps the atomic alive for the whole call.
        return ingest::preview(from->first, from->second, *dest, *options, state->captures, *flag);
      });

  table.add("list_job_folders", [](Arg<"destination", std::string> destination) -> Result<std::vector<std::string>> {
    auto path = bfx_core::import::validate_folder(*destination);
    if (!path) return fail(path.error());
    return ingest::job_folders(*path);
  });

  table.add("get_ingest_settings",
            [](Managed<state::AppState> app_state) { return ingest::load_settings(*app_state->db); });

  table.add("eject_card", [](App app, Managed<IngestState> state, Arg<"source", std::string> source) -> Status {
    auto card = bfx_core::import::validate_folder(*source);
    if (!card) return fail(card.error());
    if (!state->is_card(*card)) {
      return fail(CoreError::invalid_input(
          tr("Only a memory card can be ejected here.", "Hanya kartu memori yang dapat dikeluarkan di sini.")));
    }
    // Looks only at busy jobs of the ingest kind and compares their source with the card, so an
    // ingest from another card does not prevent the ejection.
    for (const JobRecord& job : app.jobs().busy(kIngests.event.name)) {
      if (same_path(job.source, *card)) {
        return fail(CoreError::invalid_input(tr("The card is still being copied. Stop the ingest first.",
                                                "Kartu masih disalin. Hentikan Ingest terlebih dahulu.")));
      }
    }
    // The card's path is a folder inside the volume, and its parent is what gets ejected:
    // /media/u/CARD/DCIM gives /media/u/CARD.
    const fs::path volume = card->has_parent_path() ? card->parent_path() : *card;
    return bfx_core::volumes::eject(volume);
  });
}

}  // namespace brimcott_framesift_lib::commands
