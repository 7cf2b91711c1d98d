// Exports for the front end: start (checked and planned at once, then run on
// a job thread of its own with progress and the end through the event
// "export"), cancel, reveal, the remembered settings, the destination and
// logo dialogs, the live preview of the rendering settings and the face blur
// check. The exports are the job kind "export" (`JobKind`); the storage page
// reads whether one runs through this module's storage source. An export to
// Google Drive writes into a fresh folder of the Drive upload queue and hands
// it to the queue when it wrote a photo; the Drive client and the queue are
// managed states of the Drive module, and without them a Drive export is
// refused.
#include "app/commands/export.hpp"

#include <atomic>
#include <memory>

#include "app/commands/job_kind.hpp"
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/drive/drive.hpp"
#include "app/drive/uploads.hpp"
#include "app/state.hpp"
#include "core/db/row.hpp"
#include "core/export/leftovers.hpp"
#include "core/export/plan.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/render/edits.hpp"
#include "core/util/base64.hpp"
#include "core/util/unicode.hpp"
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

constexpr std::string_view kExportLog = "brimcott_framesift_lib::commands::export";
// In the data folder: the records of the folders running exports write into.
constexpr std::string_view kRecords = "running-exports";

// Clip trimming through the video library, above the core; the records of
// the folders written into in `records`.
ex::RunTools run_tools(const fs::path& records) {
  ex::RunTools tools;
  tools.records = records;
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

// The upload folder of a Drive export and where in Drive it goes. The export
// owns the folder until the queue takes it: whatever ends the export without
// queuing it (a refusal after the folder was made, a failed or cancelled run,
// nothing written, a job that never started) removes it.
class DriveHandOff {
 public:
  DriveHandOff(std::shared_ptr<drive::uploads::Uploads> uploads, std::string upload_id,
               std::optional<drive::api::Folder> target)
      : uploads_(std::move(uploads)), upload_id_(std::move(upload_id)), target_(std::move(target)) {}
  ~DriveHandOff() { drop(); }
  DriveHandOff(const DriveHandOff&) = delete;
  DriveHandOff& operator=(const DriveHandOff&) = delete;

  void drop() {
    if (owned_) uploads_->drop_folder(upload_id_);
    owned_ = false;
  }
  // Queues the written folder; the queue owns the upload folder once this succeeds.
  Result<drive::uploads::DriveUpload> start(std::int64_t project_id, const fs::path& folder, std::uint64_t withheld) {
    auto queued = uploads_->start(upload_id_, project_id, bfx_core::util::to_valid_utf8(folder.filename().string()),
                                  folder, withheld, target_);
    if (queued) owned_ = false;
    return queued;
  }

 private:
  std::shared_ptr<drive::uploads::Uploads> uploads_;
  std::string upload_id_;
  std::optional<drive::api::Folder> target_;
  bool owned_ = true;
};

// Why a Drive export that ran to its end uploads nothing: no photo was
// copied or rendered; the first issue says why, the rest are counted.
std::string nothing_to_upload(const ex::ExportSummary& summary) {
  std::string text = tr("Nothing was uploaded to Google Drive: no photo could be exported.",
                        "Tidak ada yang diunggah ke Google Drive: tidak ada foto yang bisa diekspor.");
  if (summary.issues.empty()) return text;
  const ex::ExportIssue& first = summary.issues.front();
  text += " " + first.file_name + ": " + first.message;
  if (summary.issues.size() > 1) {
    text += fmt::format(fmt::runtime(tr(" (and {} more)", " (dan {} lainnya)")), summary.issues.size() - 1);
  }
  return text;
}

// The body of an export's job; a cancel and the program's exit both stop it.
// Its value is the "finished" event's record, its error the "failed" one's.
// A Drive export's folder is queued or removed before the last event goes
// out, however the body ends.
Result<ExportFinished> run_job(JobContext& job, JobReporter<ex::ExportProgress>& reporter, ex::ExportPlan plan,
                               std::int64_t project_id, DriveHandOff* drive, const fs::path& records) {
  // Dropping a folder the queue has taken does nothing.
  struct DropUnqueued {
    DriveHandOff* drive;
    ~DropUnqueued() {
      if (drive) drive->drop();
    }
  } drop_unqueued{drive};
  auto progress = [&](const ex::ExportProgress& p) { reporter.progress(p); };
  auto summary = plan.run(job.cancel_flag(), progress, run_tools(records));
  if (!summary) return fail(summary.error());
  if (!drive || summary->cancelled) return ExportFinished{*summary, std::nullopt};
  if (summary->copied + summary->rendered == 0) return fail(CoreError::other(nothing_to_upload(*summary)));
  auto queued = drive->start(project_id, plan.dir, summary->withheld);
  if (!queued) {
    bfx_core::log::warn(kExportLog, "could not start the upload to Google Drive",
                        {{"job_id", job.number()}, {"error", queued.error()}});
    return fail(queued.error());
  }
  return ExportFinished{*summary, *queued};
}

// A Drive export: the target folder resolved (or an account required), the
// options bent to what goes to Drive, and a fresh upload folder to write into.
struct DriveExport {
  ex::ExportOptions options;
  std::string destination;
  std::shared_ptr<DriveHandOff> hand_off;
};

Result<DriveExport> prepare_drive(const App& app, bfx_core::db::Database& db, ex::ExportOptions options,
                                  const std::optional<std::string>& drive_folder) {
  auto client = app.state<drive::Drive>();
  auto uploads = app.state<drive::uploads::Uploads>();
  if (!client || !uploads) return fail(CoreError::other("Google Drive is not available"));
  std::optional<drive::Drive::Target> target;
  if (drive_folder && !drive_folder->empty()) {
    auto chosen = client->folder_for_upload(db, *drive_folder);
    if (!chosen) return fail(chosen.error());
    target = std::move(*chosen);
  } else if (auto account = client->require_account(); !account) {
    return fail(account.error());
  }
  std::string name;
  if (target) {
    name = target->name;
  } else if (options.subfolder && !bfx_core::util::trim_white_space(*options.subfolder).empty()) {
    name = *options.subfolder;
  } else {
    name = tr("Movra export", "Ekspor Movra");
  }
  // Drive gets the photos alone: no sidecars, lists or manifests, and never a
  // photo withheld from sharing.
  options.subfolder = name;
  options.include_existing_sidecars = false;
  options.write_xmp = false;
  options.file_list = false;
  options.csv_manifest = false;
  options.withhold_from_clients = true;
  if (options.format != ex::ExportFormat::Jpeg && !options.copy_originals) {
    return fail(CoreError::invalid_input(
        tr("choose photos to put in the Drive folder", "pilih foto untuk dimasukkan ke folder Drive")));
  }
  auto folder = uploads->new_folder();
  if (!folder) return fail(folder.error());
  std::optional<drive::api::Folder> to;
  if (target) to = std::move(target->folder);
  return DriveExport{std::move(options), folder->path.string(),
                     std::make_shared<DriveHandOff>(std::move(uploads), std::move(folder->id), std::move(to))};
}

// The exports' jobs, their "export" event and their cancel and reveal commands.
constexpr JobKind kExports{kExportEvent, "export {}", "ekspor {}"};

Result<std::int64_t> start_export(const App& app, const state::AppState& state, std::int64_t project_id,
                                  const ex::ExportScope& scope, const ex::ExportOptions& sent,
                                  const std::string& sent_destination, bool to_drive,
                                  const std::optional<std::string>& drive_folder) {
  ex::ExportOptions options = sent;
  std::string destination = sent_destination;
  std::shared_ptr<DriveHandOff> hand_off;
  if (to_drive) {
    auto drive = prepare_drive(app, *state.db, sent, drive_folder);
    if (!drive) return fail(drive.error());
    options = std::move(drive->options);
    destination = std::move(drive->destination);
    hand_off = std::move(drive->hand_off);
  } else if (!existing_folder(destination)) {
    return fail(CoreError::invalid_input(
        tr("choose an existing folder to export to", "pilih folder yang sudah ada sebagai tujuan ekspor")));
  }
  if (options.format != ex::ExportFormat::Jpeg && !options.copy_originals && !options.write_xmp && !options.file_list &&
      !options.csv_manifest) {
    return fail(CoreError::invalid_input(
        tr("choose at least one thing to export", "pilih setidaknya satu hal untuk diekspor")));
  }
  // From here a refusal drops a Drive export's upload folder with the last
  // reference to its hand-off.
  auto plan = ex::prepare(*state.db, registry_of(app)->library(), state.luts, project_id, scope, options, destination);
  if (!plan) return fail(plan.error());
  bfx_core::log::info(kExportLog, "export started",
                      {{"project_id", project_id},
                       {"photos", plan->items.size()},
                       {"format", options.format == ex::ExportFormat::Jpeg ? "jpeg" : "originals"},
                       {"drive", to_drive ? "true" : "false"}});
  // A Drive export never replaces the remembered folder.
  std::optional<std::string> remembered_folder = destination;
  if (to_drive) {
    auto earlier = ex::load_preferences(*state.db);
    remembered_folder = earlier ? earlier->destination : std::nullopt;
  }
  ex::ExportPreferences remembered{options.format, options.jpeg, remembered_folder, to_drive};
  if (auto saved = ex::save_preferences(*state.db, remembered); !saved) {
    bfx_core::log::warn(kExportLog, "could not remember the export settings", {{"error", saved.error()}});
  }
  // Taken before the plan moves into the job: the two arguments are read in
  // no fixed order, and the job's folder is what "Show in File Manager" opens.
  fs::path folder = plan->dir;
  return kExports.start(app, "bfx-export-", std::move(folder), {},
                        [project_id, hand_off, records = state.data_dir / kRecords,
                         plan = std::make_shared<ex::ExportPlan>(std::move(*plan))](
                            JobContext& job, JobReporter<ex::ExportProgress>& reporter) -> Result<ExportFinished> {
                          return run_job(job, reporter, std::move(*plan), project_id, hand_off.get(), records);
                        });
}

// The live preview of the rendering settings: the picture as a data address
// the window shows at once, and the size the export would write.
struct ExportPreview {
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> export_width;
  std::optional<std::uint32_t> export_height;
  std::string source_name;
  std::string file_name;
  std::optional<std::string> note;

  static ExportPreview of(const ex::jpeg::PreviewImage& p) {
    return {"data:image/jpeg;base64," + bfx_core::util::base64_encode(p.bytes),
            p.width,
            p.height,
            p.export_size ? std::optional(p.export_size->width) : std::nullopt,
            p.export_size ? std::optional(p.export_size->height) : std::nullopt,
            p.source_name,
            p.file_name,
            p.note};
  }
  static constexpr auto json_table();
};
constexpr auto ExportPreview::json_table() {
  namespace json = bfx_core::json;
  using P = ExportPreview;
  return json::table<P>("ExportPreview", json::field("dataUrl", &P::data_url), json::field("width", &P::width),
                        json::field("height", &P::height), json::field("exportWidth", &P::export_width),
                        json::field("exportHeight", &P::export_height), json::field("sourceName", &P::source_name),
                        json::field("fileName", &P::file_name), json::field("note", &P::note));
}

// What face blur would do to an export's photos: how many there are, how
// many show faces to blur and how many, and how many it leaves out.
struct FaceBlurCheck {
  std::int64_t photos = 0;
  std::int64_t photos_with_faces = 0;
  std::int64_t faces = 0;
  std::int64_t left_out = 0;
  static constexpr auto json_table();
};
constexpr auto FaceBlurCheck::json_table() {
  namespace json = bfx_core::json;
  using F = FaceBlurCheck;
  return json::table<F>("FaceBlurCheck", json::field("photos", &F::photos),
                        json::field("photosWithFaces", &F::photos_with_faces), json::field("faces", &F::faces),
                        json::field("leftOut", &F::left_out));
}

// The blur mode the check is asked about, read as the export's rendering
// settings read theirs (the word, or the one-key map form).
struct BlurMode {
  ex::FaceBlur mode = ex::FaceBlur::Off;
  using ts_of = bfx_core::privacy::blur::FaceBlurWord;
  static std::expected<BlurMode, std::string> from_json(const Json& value) {
    auto mode = bfx_core::privacy::blur::face_blur_from_json(value);
    if (!mode) return std::unexpected(mode.error());
    return BlurMode{*mode};
  }
};

Result<FaceBlurCheck> face_blur_check(bfx_core::db::Database& db, const bfx_core::catalog::photos::Library& library,
                                      std::int64_t project_id, const ex::ExportScope& scope, ex::FaceBlur mode) {
  auto ids = ex::resolve_scope(db, library, project_id, scope);
  if (!ids) return fail(ids.error());
  return db.read([&](bfx_core::db::Connection& c) -> Result<FaceBlurCheck> {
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
      auto counted = bfx_core::db::read_rows(*stmt, [](bfx_core::db::RowReader& r) { return r.next<std::int64_t>(); });
      if (!counted) return fail(counted.error());
      if (!counted->empty()) photos += counted->front();
    }
    std::int64_t with_faces = 0, faces = 0, left_out = 0;
    for (const auto& [id, censor] : *plan) {
      if (std::holds_alternative<bfx_core::privacy::blur::LeftOut>(censor)) {
        ++left_out;
      } else if (const auto* f = std::get_if<bfx_core::privacy::blur::Faces>(&censor)) {
        auto settings = bfx_core::render::edits::load(c, id);
        if (!settings) return fail(settings.error());
        const std::optional<bfx_core::develop::Crop> crop = *settings ? (*settings)->crop : std::nullopt;
        const auto n = static_cast<std::int64_t>(f->in_crop(crop));
        faces += n;
        with_faces += n > 0;
      }
    }
    return FaceBlurCheck{photos, with_faces, faces, left_out};
  });
}

}  // namespace

void register_export(Registry& registry) {
  // The storage page asks without the application at hand: the jobs service
  // is handed over at start.
  auto jobs = std::make_shared<std::atomic<Jobs*>>(nullptr);
  registry.on_start("export-jobs", [jobs](const App& app) -> Status {
    jobs->store(&app.jobs());
    // The temporaries an export left when the program was killed or crashed.
    if (auto state = app.state<state::AppState>()) ex::sweep_interrupted(state->data_dir / kRecords);
    return {};
  });
  registry.storage(StorageSource{[jobs] {
                                   const Jobs* service = jobs->load();
                                   return service && !service->busy(kExports.event.name).empty();
                                 },
                                 {},
                                 {}});

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("start_export",
            [](App app, Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"scope", ex::ExportScope> scope, Arg<"options", ex::ExportOptions> options,
               Arg<"destination", std::string> destination, Opt<"toDrive", bool> to_drive,
               Opt<"driveFolder", std::string> drive_folder) -> Result<std::int64_t> {
              return start_export(app, *state, *project, *scope, *options, *destination, (*to_drive).value_or(false),
                                  *drive_folder);
            });

  kExports.register_commands(table);

  table.add("count_edited_photos", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
                                      Arg<"photoIds", std::vector<std::int64_t>> photos) {
    return ex::edited_count(*state->db, *project, *photos);
  });

  table.add("get_export_preferences", [](Managed<state::AppState> state) { return ex::load_preferences(*state->db); });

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
               Arg<"options", ex::JpegOptions> options) -> Result<ExportPreview> {
              auto preview = ex::jpeg::render_preview(*state->db, state->luts, state->projects_dir(), *photo, *options);
              if (!preview) return fail(preview.error());
              return ExportPreview::of(*preview);
            });

  table.add("face_blur_check", [](App app, Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
                                  Arg<"scope", ex::ExportScope> scope, Arg<"mode", BlurMode> mode) {
    return face_blur_check(*state->db, registry_of(app)->library(), *project, *scope, mode->mode);
  });
}

}  // namespace brimcott_framesift_lib::commands
