// Exports for the front end: start (checked and planned at once, then run on
// a job thread of its own with progress and the end through the event
// "export"), cancel, reveal, the remembered settings, the destination and
// logo dialogs, the live preview of the rendering settings and the face blur
// check. `ExportJobs` remembers every export of the process; the storage page
// reads whether one runs through this module's storage source.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "app/commands/files.hpp"
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/state.hpp"
#include "core/develop/render/edits.hpp"
#include "core/export/plan.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/util/base64.hpp"
#include "video/media.hpp"
#include "video/remux.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace ex = bfx_core::exports;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

constexpr std::string_view kLog = "brimcott_framesift_lib::commands::export";

struct Job {
  fs::path destination;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> running;
};

}  // namespace

// Every export started since the process started; ids from 1.
struct ExportJobs {
  std::atomic<std::int64_t> next_id{0};
  std::mutex mutex;
  std::map<std::int64_t, Job> jobs;  // guarded by mutex

  bool any_running() {
    std::lock_guard lock(mutex);
    for (const auto& [_, job] : jobs) {
      if (job.running->load()) return true;
    }
    return false;
  }
};

namespace {

// Clip trimming through the video library, above the core.
ex::RunTools run_tools() {
  ex::RunTools tools;
  tools.is_remuxed = [](const fs::path& path) { return bfx_video::remux::is_remuxed(path); };
  tools.trim = [](const fs::path& source, const fs::path& destination, std::int64_t start, std::int64_t end,
                  const std::atomic<bool>& cancel, const std::function<void(float)>& progress) -> Status {
    auto done = bfx_video::export_range(source, destination, start, end, cancel, progress);
    if (done) return {};
    const bfx_video::VideoError& e = done.error();
    switch (e.kind()) {
      case bfx_video::VideoError::Kind::Io:
        return fail(CoreError::io(source, e.io_error()));
      case bfx_video::VideoError::Kind::Unsupported:
        return fail(CoreError::unsupported(e.text()));
      case bfx_video::VideoError::Kind::Cancelled:
        return fail(CoreError::cancelled());
      case bfx_video::VideoError::Kind::Failed:
        break;
    }
    return fail(CoreError::decode(e.text()));
  };
  return tools;
}

bool existing_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && path.starts_with("/") && fs::is_directory(path, ec);
}

void run_job(const App& app, std::int64_t id, ex::ExportPlan plan, std::shared_ptr<std::atomic<bool>> cancel,
             std::shared_ptr<std::atomic<bool>> running, std::stop_token stop) {
  // The program's exit stops the export as a cancel does.
  std::stop_callback on_exit(stop, [cancel] { cancel->store(true); });
  struct Done {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Done() { flag->store(false); }
  } done{running};
  auto last_sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto progress = [&](const ex::ExportProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (now < last_sent || now - last_sent < std::chrono::milliseconds(120)) return;
    last_sent = now;
    Json payload = Json::object();
    payload["type"] = "progress";
    payload["jobId"] = id;
    payload["progress"] = p.to_json();
    (void)app.emit_all("export", payload);  // a window that cannot be reached misses one report
  };
  auto summary = plan.run(*cancel, progress, run_tools());
  Json event = Json::object();
  if (!summary) {
    bfx_core::log::warn(kLog, "export failed", {{"job_id", id}, {"error", summary.error()}});
    event["type"] = "failed";
    event["jobId"] = id;
    event["error"] = summary.error().user_message();
  } else {
    event["type"] = "finished";
    event["jobId"] = id;
    event["summary"] = summary->to_json();
    event["upload"] = nullptr;
  }
  (void)app.emit_all("export", event);  // nothing more can be done for a window that is gone
}

Result<std::int64_t> start_export(const App& app, const std::shared_ptr<ExportJobs>& jobs, const state::AppState& state,
                                  std::int64_t project_id, const ex::ExportScope& scope,
                                  const ex::ExportOptions& options, const std::string& destination, bool to_drive) {
  if (to_drive) return fail(CoreError::other("Google Drive is not available"));
  if (!existing_folder(destination)) {
    return fail(CoreError::invalid_input(
        tr("choose an existing folder to export to", "pilih folder yang sudah ada sebagai tujuan ekspor")));
  }
  if (options.format != ex::ExportFormat::Jpeg && !options.copy_originals && !options.write_xmp && !options.file_list &&
      !options.csv_manifest) {
    return fail(CoreError::invalid_input(
        tr("choose at least one thing to export", "pilih setidaknya satu hal untuk diekspor")));
  }
  auto plan = ex::prepare(*state.db, project_id, scope, options, destination);
  if (!plan) return fail(plan.error());
  bfx_core::log::info(kLog, "export started",
                      {{"project_id", project_id},
                       {"photos", plan->items.size()},
                       {"format", options.format == ex::ExportFormat::Jpeg ? "jpeg" : "originals"},
                       {"drive", "false"}});
  ex::ExportPreferences remembered{options.format, options.jpeg, destination, false};
  if (auto saved = ex::save_preferences(*state.db, remembered); !saved) {
    bfx_core::log::warn(kLog, "could not remember the export settings", {{"error", saved.error()}});
  }
  const std::int64_t id = jobs->next_id.fetch_add(1) + 1;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    std::lock_guard lock(jobs->mutex);
    jobs->jobs[id] = Job{plan->dir, cancel, running};
  }
  auto started = app.jobs().start({"export", "bfx-export-" + std::to_string(id), ""},
                                  [app, id, plan = std::make_shared<ex::ExportPlan>(std::move(*plan)), cancel,
                                   running](JobContext& job) -> Result<Json> {
                                    run_job(app, id, std::move(*plan), cancel, running, job.stop_token());
                                    return Json(nullptr);
                                  });
  if (!started) {
    running->store(false);
    return fail(CoreError::other(started.error().user_message()));
  }
  return id;
}

Json preview_json(const ex::jpeg::PreviewImage& p) {
  Json j = Json::object();
  j["dataUrl"] = "data:image/jpeg;base64," + bfx_core::util::base64_encode(p.bytes);
  j["width"] = p.width;
  j["height"] = p.height;
  j["exportWidth"] = p.export_size ? Json(p.export_size->width) : Json(nullptr);
  j["exportHeight"] = p.export_size ? Json(p.export_size->height) : Json(nullptr);
  j["sourceName"] = p.source_name;
  j["fileName"] = p.file_name;
  j["note"] = p.note ? Json(*p.note) : Json(nullptr);
  return j;
}

Result<Json> face_blur_check(bfx_core::db::Database& db, std::int64_t project_id, const ex::ExportScope& scope,
                             ex::FaceBlur mode) {
  auto ids = ex::resolve_scope(db, project_id, scope);
  if (!ids) return fail(ids.error());
  return db.read([&](bfx_core::db::Connection& c) -> Result<Json> {
    auto plan = bfx_core::privacy::blur::plan(c, project_id, *ids, mode);
    if (!plan) return fail(plan.error());
    const std::vector<std::int64_t> distinct = bfx_core::privacy::distinct(*ids);
    std::int64_t photos = 0;
    for (std::size_t start = 0; start < distinct.size(); start += bfx_core::privacy::kIdChunk) {
      const std::size_t n = std::min(bfx_core::privacy::kIdChunk, distinct.size() - start);
      auto stmt = c.prepare("SELECT count(*) FROM photos WHERE project_id = ? AND id IN (" +
                            bfx_core::privacy::placeholders(n) + ")");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, project_id);
      for (std::size_t i = 0; i < n; ++i) stmt->bind(static_cast<int>(i + 2), distinct[start + i]);
      auto row = stmt->step();
      if (!row) return fail(row.error());
      photos += stmt->column_i64(0);
    }
    std::int64_t with_faces = 0, faces = 0, left_out = 0;
    for (const auto& [id, censor] : *plan) {
      if (std::holds_alternative<bfx_core::privacy::blur::LeftOut>(censor)) {
        ++left_out;
      } else if (const auto* f = std::get_if<bfx_core::privacy::blur::Faces>(&censor)) {
        auto settings = bfx_core::catalog::edits::load(c, id);
        if (!settings) return fail(settings.error());
        const std::optional<bfx_core::develop::Crop> crop = *settings ? (*settings)->crop : std::nullopt;
        const auto n = static_cast<std::int64_t>(f->in_crop(crop));
        faces += n;
        with_faces += n > 0;
      }
    }
    return Json{{"photos", photos}, {"photosWithFaces", with_faces}, {"faces", faces}, {"leftOut", left_out}};
  });
}

}  // namespace

void register_export(Registry& registry) {
  auto shared = std::make_shared<ExportJobs>();
  registry.on_start("export-jobs", [shared](const App& app) -> Status {
    (void)app.states().manage(shared);  // one state per program; a second start keeps the first
    return {};
  });
  registry.storage(StorageSource{[shared] { return shared->any_running(); }, {}, {}});

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("start_export",
            [](App app, Managed<ExportJobs> jobs, Managed<state::AppState> state,
               Arg<"projectId", std::int64_t> project, Arg<"scope", ex::ExportScope> scope,
               Arg<"options", ex::ExportOptions> options, Arg<"destination", std::string> destination,
               Opt<"toDrive", bool> to_drive, Opt<"driveFolder", std::string> drive_folder) -> Result<std::int64_t> {
              (void)drive_folder;  // a Drive folder is only looked at once Google Drive is built in
              return start_export(app, jobs.state, *state, *project, *scope, *options, *destination,
                                  (*to_drive).value_or(false));
            });

  table.add("cancel_export", [](Managed<ExportJobs> jobs, Arg<"jobId", std::int64_t> id) {
    std::lock_guard lock(jobs->mutex);
    if (auto it = jobs->jobs.find(*id); it != jobs->jobs.end()) it->second.cancel->store(true);
  });

  table.add("reveal_export", [](App app, Managed<ExportJobs> jobs, Arg<"jobId", std::int64_t> id) -> Status {
    fs::path folder;
    {
      std::lock_guard lock(jobs->mutex);
      auto it = jobs->jobs.find(*id);
      if (it == jobs->jobs.end()) {
        return fail(CoreError::not_found(fmt::format(fmt::runtime(tr("export {}", "ekspor {}")), *id)));
      }
      folder = it->second.destination;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return fail(CoreError::other(CoreError::io(folder, ec).user_message()));
    if (auto shown = files::reveal(app.host(), {canonical}); !shown) {
      return fail(CoreError::other(shown.error().user_message()));
    }
    return {};
  });

  table.add("get_export_preferences", [](Managed<state::AppState> state) -> Result<Json> {
    auto preferences = ex::load_preferences(*state->db);
    if (!preferences) return fail(preferences.error());
    return preferences->to_json();
  });

  table.add("pick_export_destination", [](App app) -> Result<std::optional<std::string>> {
    auto chosen = dialogs::choose_folder(app.host(), tr("Export to folder", "Ekspor ke folder"));
    if (!chosen) return fail(chosen.error());
    if (!*chosen || !(*chosen)->is_absolute()) return std::optional<std::string>();
    return std::optional<std::string>((*chosen)->string());
  });

  table.add("pick_watermark_logo", [](App app) -> Result<std::optional<std::string>> {
    auto chosen = dialogs::open_file(app.host(), tr("Choose a PNG logo", "Pilih logo PNG"), {{"PNG", {"png", "PNG"}}});
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::optional<std::string>();
    if (!(*chosen)->is_absolute()) return fail(CoreError::other("the chosen logo is not a local file"));
    return std::optional<std::string>((*chosen)->string());
  });

  table.add("render_export_preview",
            [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo,
               Arg<"options", ex::JpegOptions> options) -> Result<Json> {
              auto preview = ex::jpeg::render_preview(*state->db, state->projects_dir(), *photo, *options);
              if (!preview) return fail(preview.error());
              return preview_json(*preview);
            });

  table.add("face_blur_check",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"scope", ex::ExportScope> scope, Arg<"mode", Json> mode) -> Result<Json> {
              auto blur = bfx_core::privacy::blur::face_blur_from_json(*mode);
              if (!blur) return fail(CoreError::invalid_input(blur.error()));
              return face_blur_check(*state->db, *project, *scope, *blur);
            });
}

}  // namespace brimcott_framesift_lib::commands
