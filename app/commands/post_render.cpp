// The post rendering module: the looks of post photos and their cut-outs,
// the page preview, sharing pages and post exports.
// The "adjusted" and "edge" media routes serve a photo with its look and a
// cut-out's edge picture with it; `cutout_support` says what can be cut out
// here; `prepare_cutouts` answers each photo's cut-out state at once and
// queues the ones still to make. One worker, a numbered job of the shared
// `Jobs` (prepare_cutouts names it), makes them one at a time in queue order
// and reports each as its progress in the event "post-cutout", never
// dropped; it ends when the queue is empty and stops between photos at exit
// (the jobs left are dropped: the queue is not saved). It has nothing to
// cancel or show, so it is not a `JobKind`.
//
// `render_post_page` draws one page of a post as the editor holds it, and
// `post_lost_characters` lists what its texts' faces cannot draw;
// `share_post_pages` writes chosen pages into a fresh folder of the cache and
// offers them to the share sheet. A post export is a numbered job of the kind
// "post-export" (event "post-export", "cancel_post_export" and
// "reveal_post_export"): the exit cancels and joins it, so it never writes
// while the catalog closes, and a cancelled file leaves no temporary behind.
// An export to Google Drive writes into a fresh folder of the upload queue
// and hands it over when it wrote a page.
//
// The segmentation engine is the one another module provides, or the
// stand-in the program's settings name (bfx-headless only); it is installed
// at start.
#include <set>

#include "app/commands/cutout_queue.hpp"
#include "app/commands/job_kind.hpp"
#include "app/commands/modules.hpp"
#include "app/commands/post_events.hpp"
#include "app/drive/drive.hpp"
#include "app/drive/uploads.hpp"
#include "app/jobs.hpp"
#include "app/kiosk.hpp"
#include "app/program_settings.hpp"
#include "app/protocol/parse.hpp"
#include "app/protocol/routes.hpp"
#include "app/protocol/serve.hpp"
#include "app/state.hpp"
#include "core/catalog/projects.hpp"
#include "core/export/naming.hpp"
#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"
#include "core/log.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/exports/post_export.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/posts/page/lost.hpp"
#include "core/posts/page/page.hpp"
#include "core/posts/share.hpp"
#include "core/posts/store.hpp"
#include "core/util/base64.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace cutout = bfx_core::posts::cutout;
namespace looks = bfx_core::posts::looks;
namespace post_page = bfx_core::posts::page;
namespace pex = bfx_core::posts::exports;
namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::i18n::tr;
using ipc::Json;

constexpr std::string_view kPostRenderLog = "brimcott_framesift_lib::commands::posts";
constexpr std::size_t kMostCutouts = 200;

// The worker: one photo at a time until the queue is empty or a stop is asked.
bfx_core::Status drain(std::shared_ptr<state::AppState> state, std::shared_ptr<CutoutQueue> queue, JobContext& context,
                       JobReporter<CutoutEvent>& reporter) {
  for (;;) {
    CutoutJob job;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->jobs.empty() || context.stop_requested()) {
        queue->running = false;
        return {};
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    cutout::CutoutStatus status;
    try {
      status = cutout::ensure(state->posts->cutouts, *state->db, *state->luts, state->projects_dir(), job.project_uuid,
                              job.photo_id);
    } catch (...) {
      bfx_core::log::warn(kPostRenderLog, "background removal panicked", {{"photo", job.photo_id}});
      status = cutout::CutoutStatus::failed(0, tr("the background could not be removed", "latar tidak dapat dihapus"));
    }
    reporter.step(CutoutEvent{job.project_id, job.photo_id, std::move(status)});
  }
}

Result<CutoutsPrepared> prepare(const App& app, std::shared_ptr<state::AppState> state,
                                std::shared_ptr<CutoutQueue> queue, std::int64_t project_id,
                                const std::vector<std::int64_t>& photo_ids, bool urgent) {
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (std::int64_t id : photo_ids) {
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.size() > kMostCutouts) {
    return bfx_core::fail(CoreError::invalid_input(fmt::format("{} {} {}", tr("at most", "paling banyak"), kMostCutouts,
                                                               tr("photos at a time", "foto sekaligus"))));
  }
  auto project =
      state->db->read([&](bfx_core::db::Connection& c) { return bfx_core::catalog::projects::load(c, project_id); });
  if (!project) return bfx_core::fail(project.error());
  if (!*project) {
    return bfx_core::fail(CoreError::not_found(fmt::format("{} {}", tr("project", "proyek"), project_id)));
  }
  const std::string uuid = (*project)->uuid;
  CutoutsPrepared out;
  std::vector<CutoutJob> jobs;
  for (std::int64_t id : ids) {
    auto status = cutout::status(state->posts->cutouts, *state->db, state->projects_dir(), uuid, id);
    cutout::CutoutStatus s = status ? *status : cutout::CutoutStatus::failed(0, status.error().user_message());
    if (s.state == cutout::CutoutStatus::State::Pending) jobs.push_back({uuid, project_id, id});
    out.photos.push_back(cutout::CutoutReply{id, std::move(s)});
  }
  if (jobs.empty()) return out;
  std::lock_guard lock(queue->mutex);
  queue->enqueue(std::move(jobs), urgent);
  if (!queue->running) {
    // The worker waits for the lock before it takes a job, so its number is
    // kept before it can end.
    auto started = app.jobs().start_numbered(kCutoutEvent, {std::string(kCutoutEvent.name), "bfx-cutout-"},
                                             [state, queue](JobContext& context, JobReporter<CutoutEvent>& reporter) {
                                               return drain(state, queue, context, reporter);
                                             });
    // Else the jobs stay queued for the next call.
    if (!started) return bfx_core::fail(CoreError::other(started.error().to_string()));
    queue->running = true;
    queue->job = started->number;
  }
  out.job_id = queue->job;
  return out;
}

// ---- pages ----

bfx_core::posts::assets::Assets post_images(const state::AppState& state) {
  return bfx_core::posts::assets::Assets(state.data_dir / "posts");
}

// A page drawn for the editor: a JPEG as a data address, its size, and how
// many photo places it left empty.
struct PagePreview {
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t empty_places = 0;
  static constexpr auto json_table();
};
constexpr auto PagePreview::json_table() {
  namespace json = bfx_core::json;
  using P = PagePreview;
  return json::table<P>("PagePreview", json::field("dataUrl", &P::data_url), json::field("width", &P::width),
                        json::field("height", &P::height), json::field("emptyPlaces", &P::empty_places));
}

Result<PagePreview> render_page(const state::AppState& state, const bfx_core::posts::Post& post, std::uint32_t page,
                                std::uint32_t max_edge) {
  auto context = bfx_core::posts::store::context(*state.db, post.id);
  if (!context) return bfx_core::fail(context.error());
  if (page >= post.pages.size()) {
    return bfx_core::fail(CoreError::invalid_input(tr("no such page", "halaman tidak ada")));
  }
  const bfx_core::posts::Template& shown = post.pages[page];
  const auto images = post_images(state);
  for (std::string_view path : shown.image_paths()) {
    if (!images.is_post_image(fs::path(path))) return bfx_core::fail(bfx_core::posts::assets::outside());
  }
  const post_page::Source source{*state.db,           *state.luts,          *state.posts, state.projects_dir(),
                                 context->project_id, context->project_uuid};
  auto rendered = post_page::preview(source, shown, max_edge);
  if (!rendered) return bfx_core::fail(rendered.error());
  auto jpeg = bfx_core::imaging::encode::encode_jpeg(rendered->picture, 88);
  if (!jpeg) return bfx_core::fail(jpeg.error());
  return PagePreview{"data:image/jpeg;base64," + bfx_core::util::base64_encode(*jpeg), rendered->picture.width,
                     rendered->picture.height, rendered->empty_places};
}

Status share_pages(const App& app, std::string_view window, const state::AppState& state, std::int64_t post_id,
                   const std::vector<std::uint32_t>& pages, bool allow_withheld, double x, double y) {
  auto located = bfx_core::posts::store::locate(*state.db, post_id);
  if (!located) return bfx_core::fail(located.error());
  auto folder = bfx_core::posts::share_folder(state.cache_dir / "posts-share" / located->second,
                                              std::chrono::system_clock::now());
  if (!folder) return bfx_core::fail(folder.error());
  pex::PostExportOptions options;
  options.pages = pages;
  options.allow_withheld = allow_withheld;
  auto plan = pex::prepare(*state.db, post_images(state), located->first, {post_id}, options, *folder);
  if (!plan) return bfx_core::fail(plan.error());
  const std::atomic<bool> never{false};
  const pex::PostExportSummary summary =
      std::move(*plan).run(*state.db, *state.luts, *state.posts, state.projects_dir(), never, nullptr);
  if (summary.files == 0) {
    return bfx_core::fail(CoreError::other(
        fmt::format(fmt::runtime(tr("The pages could not be rendered: {}", "Halaman tidak dapat dirender: {}")),
                    summary.issues.empty() ? std::string() : summary.issues.front().message)));
  }
  std::vector<fs::path> paths(summary.files_written.begin(), summary.files_written.end());
  if (auto shared = share::share(app, window, paths, x, y); !shared) {
    return bfx_core::fail(CoreError::other(shared.error().user_message()));
  }
  return {};
}

// ---- exports ----

// The post exports' jobs, their "post-export" event and their cancel and
// reveal commands.
constexpr JobKind kPostExports{kPostExportEvent, "export {}", "ekspor {}", "post_export"};
// In the data folder: the records of the folders running exports write into
// (swept at start by the photo exports' module).
constexpr std::string_view kPostExportRecords = "running-exports";

// The upload folder of a Drive export and where in Drive it goes; whatever
// ends the export without queuing the folder removes it.
class PostDriveHandOff {
 public:
  PostDriveHandOff(std::shared_ptr<drive::uploads::Uploads> uploads, std::string id, fs::path folder,
                   std::optional<drive::api::Folder> target)
      : uploads_(std::move(uploads)), id_(std::move(id)), folder_(std::move(folder)), target_(std::move(target)) {}
  ~PostDriveHandOff() { drop(); }
  PostDriveHandOff(const PostDriveHandOff&) = delete;
  PostDriveHandOff& operator=(const PostDriveHandOff&) = delete;

  const fs::path& folder() const { return folder_; }
  void drop() {
    if (owned_) uploads_->drop_folder(id_);
    owned_ = false;
  }
  Result<drive::uploads::DriveUpload> start(std::int64_t project_id, const fs::path& written) {
    auto queued = uploads_->start(id_, project_id, bfx_core::util::file_name_of(written), written, 0, target_);
    if (queued) owned_ = false;
    return queued;
  }

 private:
  std::shared_ptr<drive::uploads::Uploads> uploads_;
  std::string id_;
  fs::path folder_;
  std::optional<drive::api::Folder> target_;
  bool owned_ = true;
};

std::string default_drive_name() { return tr("Movra designs", "Design Movra"); }

// The Drive folder's name: the subfolder, a single design's name, or the default.
Result<std::string> drive_folder_name(const state::AppState& state, const std::vector<std::int64_t>& post_ids,
                                      const std::optional<std::string>& subfolder) {
  if (subfolder && !bfx_core::util::trim_white_space(*subfolder).empty()) {
    return std::string(bfx_core::util::trim_white_space(*subfolder));
  }
  if (post_ids.size() == 1) {
    auto summary = bfx_core::posts::store::summary(*state.db, post_ids.front());
    if (!summary) return bfx_core::fail(summary.error());
    std::string name = bfx_core::exports::naming::sanitize(summary->name);
    if (!name.empty()) return name;
  }
  return default_drive_name();
}

// Why a Drive export uploads nothing: the first issue says why, the rest are counted.
std::string nothing_to_upload(const pex::PostExportSummary& summary) {
  std::string text = tr("Nothing was uploaded to Google Drive: no page could be exported.",
                        "Tidak ada yang diunggah ke Google Drive: tidak ada halaman yang bisa diekspor.");
  if (summary.issues.empty()) return text;
  text += " " + summary.issues.front().file_name + ": " + summary.issues.front().message;
  if (summary.issues.size() > 1) {
    text += fmt::format(fmt::runtime(tr(" (and {} more)", " (dan {} lainnya)")), summary.issues.size() - 1);
  }
  return text;
}

// The job's body: its value is the "finished" event's record, its error the
// "failed" one's.
Result<PostExportFinished> run_post_export(JobContext& job, JobReporter<bfx_core::exports::ExportProgress>& reporter,
                                           const std::shared_ptr<state::AppState>& state, pex::PostExportPlan plan,
                                           PostDriveHandOff* drive) {
  struct DropUnqueued {
    PostDriveHandOff* drive;
    ~DropUnqueued() {
      if (drive) drive->drop();
    }
  } drop_unqueued{drive};
  const std::int64_t project_id = plan.project_id;
  const fs::path folder = plan.folder;
  auto progress = [&](const bfx_core::exports::ExportProgress& p) { reporter.progress(p); };
  const pex::PostExportSummary summary =
      std::move(plan).run(*state->db, *state->luts, *state->posts, state->projects_dir(), job.cancel_flag(), progress,
                          state->data_dir / kPostExportRecords);
  if (!drive || summary.cancelled) return PostExportFinished{summary, std::nullopt};
  if (summary.files == 0) return bfx_core::fail(CoreError::other(nothing_to_upload(summary)));
  auto queued = drive->start(project_id, folder);
  if (!queued) {
    bfx_core::log::warn(kPostRenderLog, "could not start the upload to Google Drive",
                        {{"job_id", job.number()}, {"error", queued.error()}});
    return bfx_core::fail(CoreError::other(queued.error().user_message()));
  }
  return PostExportFinished{summary, *queued};
}

Result<std::int64_t> start_post_export(const App& app, const std::shared_ptr<state::AppState>& state,
                                       std::int64_t project_id, const std::vector<std::int64_t>& post_ids,
                                       pex::PostExportOptions options, const std::optional<std::string>& destination,
                                       bool to_drive, const std::optional<std::string>& drive_folder) {
  fs::path target;
  std::shared_ptr<PostDriveHandOff> hand_off;
  if (to_drive) {
    auto client = app.state<drive::Drive>();
    auto uploads = app.state<drive::uploads::Uploads>();
    if (!client || !uploads) return bfx_core::fail(CoreError::other("Google Drive is not available"));
    std::optional<drive::Drive::Target> picked;
    if (drive_folder && !drive_folder->empty()) {
      auto chosen = client->folder_for_upload(*state->db, *drive_folder);
      if (!chosen) return bfx_core::fail(chosen.error());
      picked = std::move(*chosen);
    } else if (auto account = client->require_account(); !account) {
      return bfx_core::fail(account.error());
    }
    std::string name;
    if (picked) {
      name = bfx_core::exports::naming::sanitize(picked->name);
    } else {
      auto named = drive_folder_name(*state, post_ids, options.subfolder);
      if (!named) return bfx_core::fail(named.error());
      name = std::move(*named);
    }
    if (bfx_core::util::trim_white_space(name).empty()) name = default_drive_name();
    auto folder = uploads->new_folder();
    if (!folder) return bfx_core::fail(folder.error());
    std::optional<drive::api::Folder> to;
    if (picked) to = std::move(picked->folder);
    hand_off =
        std::make_shared<PostDriveHandOff>(std::move(uploads), std::move(folder->id), folder->path, std::move(to));
    target = hand_off->folder();
    options.subfolder = name;
  } else {
    std::error_code ec;
    if (!destination || !destination->starts_with("/") || !fs::is_directory(*destination, ec)) {
      return bfx_core::fail(CoreError::invalid_input(
          tr("choose an existing folder to export to", "pilih folder yang sudah ada sebagai tujuan ekspor")));
    }
    target = *destination;
  }
  // A refusal from here drops a Drive export's upload folder with the last
  // reference to its hand-off.
  auto plan = pex::prepare(*state->db, post_images(*state), project_id, post_ids, options, target);
  if (!plan) return bfx_core::fail(plan.error());
  std::size_t files = 0;
  for (const auto& design : plan->planned) files += design.files.size();
  bfx_core::log::info(kPostRenderLog, "post export started",
                      {{"project_id", project_id},
                       {"posts", post_ids.size()},
                       {"files", files},
                       {"drive", to_drive ? "true" : "false"}});
  const fs::path folder = plan->folder;
  return kPostExports.start(
      app, "bfx-post-export-", folder, {},
      [state, hand_off, plan = std::make_shared<pex::PostExportPlan>(std::move(*plan))](
          JobContext& job, JobReporter<bfx_core::exports::ExportProgress>& reporter) -> Result<PostExportFinished> {
        return run_post_export(job, reporter, state, std::move(*plan), hand_off.get());
      });
}

}  // namespace

void register_post_render(Registry& registry) {
  // The engine another module provides, unless the program's settings name a stand-in.
  std::shared_ptr<const cutout::Segmenter> provided = registry.provided<cutout::Segmenter>();
  registry.on_start("cutouts", [provided](const App& app) -> Status {
    auto settings = app.state<ProgramSettings>();
    // Before any command or worker runs, so nothing holds the engine-less
    // context that the state was made with.
    if (auto state = app.state<state::AppState>()) {
      state->posts =
          std::make_shared<post_page::RenderContext>(settings && settings->segmenter ? settings->segmenter : provided);
    }
    app.states().manage(std::make_shared<CutoutQueue>());
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;
  table.add("cutout_support", [](Managed<state::AppState> state) -> cutout::CutoutSupport {
    return cutout::support(state->posts->cutouts);
  });
  table.add(
      "prepare_cutouts",
      [](App app, Managed<state::AppState> state, Managed<CutoutQueue> queue, Arg<"projectId", std::int64_t> project,
         Arg<"photoIds", std::vector<std::int64_t>> photos, Arg<"urgent", bool> urgent) -> Result<CutoutsPrepared> {
        return prepare(app, state.state, queue.state, *project, *photos, *urgent);
      });

  table.add("render_post_page",
            [](Managed<state::AppState> state, Arg<"post", bfx_core::posts::Post> post, Arg<"page", std::uint32_t> page,
               Opt<"maxEdge", std::uint32_t> max_edge) -> Result<PagePreview> {
              return render_page(*state, *post, *page, (*max_edge).value_or(1080));
            });
  table.add("post_lost_characters",
            [](Arg<"post", bfx_core::posts::Post> post) -> Result<std::vector<bfx_core::posts::LostCharacters>> {
              return bfx_core::posts::lost_characters(*post);
            });
  table.add("share_post_pages",
            [](App app, ipc::CallingWindow window, Managed<state::AppState> state, Arg<"postId", std::int64_t> post,
               Arg<"pages", std::vector<std::uint32_t>> pages, Arg<"allowWithheld", bool> allow, Arg<"x", double> x,
               Arg<"y", double> y) -> Status {
              return share_pages(app, window.label, *state, *post, *pages, *allow, *x, *y);
            });
  table.add("start_post_export",
            [](App app, Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"postIds", std::vector<std::int64_t>> posts, Arg<"options", pex::PostExportOptions> options,
               Opt<"destination", std::string> destination, Arg<"toDrive", bool> to_drive,
               Opt<"driveFolder", std::string> drive_folder) -> Result<std::int64_t> {
              return start_post_export(app, state.state, *project, *posts, *options, *destination, *to_drive,
                                       *drive_folder);
            });
  kPostExports.register_commands(table);

  // The storage page asks without the application at hand: the jobs
  // service is handed over at start.
  auto jobs = std::make_shared<std::atomic<Jobs*>>(nullptr);
  registry.on_start("post-export-jobs", [jobs](const App& app) -> Status {
    jobs->store(&app.jobs());
    return {};
  });
  registry.storage(StorageSource{[jobs] {
                                   const Jobs* service = jobs->load();
                                   return service && !service->busy(kPostExports.event.name).empty();
                                 },
                                 {},
                                 {}});

  using C = const protocol::RouteContext&;
  registry.route<protocol::Adjusted>([](C c, const protocol::Adjusted& t) {
    auto query = looks::from_query(c.query);
    if (!query) return protocol::error(400, "invalid look");
    // "as=export": the picture the post page preview paints, in the colours
    // the export writes (a tagged original's profile brought to sRGB), for
    // the editor's drawn page; every other screen keeps the cached picture's
    // own numbers.
    const bool as_export = protocol::query_value(c.query, "as") == "export";
    auto bytes = as_export ? post_page::shown_photo(*c.state.db, *c.state.luts, *c.state.posts, c.state.projects_dir(),
                                                    t.project, t.photo, query->adjust, query->edge)
                           : looks::picture(*c.state.db, *c.state.luts, c.state.posts->looks, c.state.projects_dir(),
                                            t.project, t.photo, query->adjust, query->edge);
    if (!bytes) return protocol::error(404, bytes.error().to_string());
    return protocol::respond(200, "image/jpeg", "public, max-age=31536000, immutable", std::move(*bytes));
  });
  registry.route<protocol::Edge>([](C c, const protocol::Edge& t) {
    auto stamp = protocol::query_value(c.query, "s");
    if (!stamp || !bfx_core::cache::is_mask_stamp(*stamp)) return protocol::error(400, "invalid mask stamp");
    auto query = looks::from_query(c.query);
    if (!query) return protocol::error(400, "invalid look");
    const bool any_look = !looks::key(query->adjust).empty();
    auto bytes = cutout::edge_picture(c.state.projects_dir(), t.project, t.photo, *stamp,
                                      any_look ? std::optional(query->adjust) : std::nullopt, *c.state.luts);
    if (!bytes) return protocol::error(404, "not made yet");
    return protocol::respond(200, "image/png", "public, max-age=31536000, immutable", std::move(*bytes));
  });
}

}  // namespace brimcott_framesift_lib::commands
