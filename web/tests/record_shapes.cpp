// Writes the field table of every record the back end writes or reads, as
// one JSON array of {"name", "fields": [{"key", "type", "required"}],
// "direction", "declared"}; the records check (records.test.mjs) compares it
// with the interfaces of web/src/bridge.ts. A record given a field table is
// added to a list below: `declared` for those bridge.ts must declare, the
// others are checked once it declares them.
#include <iostream>

#include "ai/status.hpp"
#include "app/commands/booth/drive_share.hpp"
#include "app/drive/accounts.hpp"
#include "app/drive/booth.hpp"
#include "app/drive/client.hpp"
#include "app/drive/manifest.hpp"
#include "app/drive/names.hpp"
#include "app/updates/updates.hpp"
#include "core/autocull/plan.hpp"
#include "core/autocull/rules.hpp"
#include "core/booth/camera/camera.hpp"
#include "core/booth/event.hpp"
#include "core/booth/library.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/machine/state.hpp"
#include "core/booth/store/runs.hpp"
#include "core/booth/template.hpp"
#include "core/booth/user_fonts/user_fonts.hpp"
#include "core/catalog/analysis.hpp"
#include "core/catalog/cards.hpp"
#include "core/catalog/clocks.hpp"
#include "core/catalog/collections.hpp"
#include "core/catalog/counts.hpp"
#include "core/catalog/detail.hpp"
#include "core/catalog/marks.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/project_settings.hpp"
#include "core/catalog/projects.hpp"
#include "core/catalog/query.hpp"
#include "core/catalog/videos.hpp"
#include "core/develop/lut_library.hpp"
#include "core/export/options.hpp"
#include "core/export/plan.hpp"
#include "core/ingest/plan.hpp"
#include "core/ingest/targets.hpp"
#include "core/json.hpp"
#include "core/pipeline/purge/purge.hpp"
#include "core/pipeline/purge/retention.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/designs.hpp"
#include "core/posts/exports/post_export.hpp"
#include "core/posts/facts.hpp"
#include "core/posts/privacy.hpp"
#include "core/privacy/withheld.hpp"
#include "core/proofing/listmatch.hpp"
#include "core/proofing/proofing.hpp"
#include "core/render/presets.hpp"
#include "core/render/sidecars.hpp"
#include "core/similarity/grouping.hpp"
#include "core/similarity/groups.hpp"
#include "core/storage/clear.hpp"
#include "core/storage/report.hpp"
#include "core/taste/taste.hpp"

namespace {

using bfx_core::json::Json;

// The direction as the back end sees it: Written records leave it, Read records come in, and Both
// go either way.
enum class Way { Written, Read, Both };

// Adds the shape of each listed record, left to right, with one direction and one declared flag
// for the whole list; records that differ in either need a call of their own. Each type must have
// a static json_table(), or the call does not compile. For example, add<clocks::ClockOffset>(all,
// Way::Both, false) appends one object with "direction" set to "both" and "declared" to false. A
// type listed twice is written twice.
template <class... Records>
void add(Json& all, Way way, bool declared) {
  // Whatever is neither Written nor Read comes out as "both", so a value added to Way needs its
  // own branch here.
  const char* direction = way == Way::Written ? "written" : way == Way::Read ? "read" : "both";
  // Takes the shape by value because it adds two keys to it before moving it into the array; the
  // record's own table stays as it was.
  auto one = [&](Json shape) {
    shape["direction"] = direction;
    shape["declared"] = declared;
    all.push_back(std::move(shape));
  };
  (one(Records::json_table().shape()), ...);
}

}  // namespace

// The calls are grouped by area, and within an area split by direction and flag. Their order sets
// only the order of the output array.
int main() {
  using namespace bfx_core::catalog;
  Json all = Json::array();
  add<photos::PhotoCard, photos::GroupBadge, photos::SectionCounts, photos::PhotoDetail, photos::PhotoMetadata,
      photos::DetailPreview, photos::SelectionChange, projects::Project, projects::ProjectFolder,
      collections::Collection, analysis::AnalysisView, analysis::FocusMap>(all, Way::Written, true);
  // The query and its filter only come in, so they stand apart from the cards and details that are
  // sent out.
  add<photos::PhotoQuery, photos::PhotoFilter>(all, Way::Read, true);
  add<preferences::Preferences, photos::SelectionState>(all, Way::Both, true);
  add<project_settings::ScoringConfig, clocks::CameraClocks, clocks::CameraBody, clocks::ClockPair,
      clocks::ClockSuggestion, clocks::ClockChange, moments::Moment, videos::VideoInfo>(all, Way::Written, false);
  // The other clock records are only written; the offset is also read back, hence its separate
  // call.
  add<clocks::ClockOffset>(all, Way::Both, false);
  add<people::Person, people::PhotoFace, people::Lookalike>(all, Way::Written, false);
  // The namespace is spelled out because the booth alias is declared further down in main.
  add<bfx_core::booth::store::OpenRun, bfx_core::booth::store::CutShort>(all, Way::Written, true);

  namespace groups = bfx_core::similarity::groups;
  namespace autocull = bfx_core::autocull;
  namespace exports = bfx_core::exports;
  // The export records fall into three calls: progress, summary and issues go out, the preferences
  // and their parts go both ways, and the options of an export only come in.
  add<groups::GroupSummary, bfx_core::similarity::grouping::GroupingSummary, autocull::AutoCullPlan,
      autocull::AutoCullReasonCount, autocull::MarkedReason, exports::ExportProgress, exports::ExportSummary,
      exports::ExportIssue>(all, Way::Written, false);
  add<groups::GroupMemberView, groups::GroupSnapshot, autocull::AutoCullRules, exports::JpegOptions,
      exports::ExportPreferences, exports::naming::FileNaming, exports::watermark::WatermarkOptions>(all, Way::Both,
                                                                                                     false);
  add<exports::ExportOptions>(all, Way::Read, false);
  // These settings are read as well as written, unlike ScoringConfig from the same namespace,
  // which is listed above as written only.
  add<project_settings::ProjectSettings, project_settings::GroupingSettings>(all, Way::Both, false);

  namespace proofing = bfx_core::proofing;
  add<proofing::ProofGallery, proofing::ProofViewer, proofing::listmatch::ListMatch, proofing::listmatch::ListEntry>(
      all, Way::Written, true);
  // Has the same direction and flag as the call before it, so joining the two would give the same
  // output.
  add<proofing::GalleryShare, proofing::GalleryLink>(all, Way::Written, true);
  add<proofing::sales::GallerySales, proofing::sales::PrintSize>(all, Way::Both, true);
  namespace drive = brimcott_framesift_lib::drive;
  add<drive::DriveStatus, drive::DriveStorage, drive::DriveListing, drive::DriveFolder, drive::DriveEntry>(
      all, Way::Written, true);
  add<drive::uploads::UploadView, drive::UploadProgress, drive::DriveShare>(all, Way::Written, true);
  // PickedFolder is nested in the client class, and drive::booth is a namespace of its own, not
  // the booth alias declared later.
  add<drive::DriveClient::PickedFolder, drive::booth::BoothDriveView>(all, Way::Written, true);

  namespace posts = bfx_core::posts;
  // Only the flat records around a post are listed. The post document itself, its pages and a
  // cut-out's status are checked through whole values from record_samples.cpp.
  add<posts::facts::PostPhotoFacts, posts::exports::PostPrivacy, posts::exports::WithheldPhoto,
      posts::designs::PostDesign, posts::cutout::CutoutReply, posts::cutout::CutoutSupport,
      posts::exports::PostExportSummary>(all, Way::Written, true);
  namespace updates = brimcott_framesift_lib::updates;
  add<updates::UpdateStatus, updates::UpdateProgress, updates::AvailableUpdate>(all, Way::Written, true);

  namespace ingest = bfx_core::ingest;
  add<ingest::IngestIssue, ingest::IngestSummary, ingest::IngestProgress, ingest::CardStatus, ingest::PreviewDay,
      ingest::PreviewFolder, ingest::CardCamera, ingest::IngestPreview, ingest::IngestSample, ingest::IngestSource,
      ingest::TargetSpace, ingest::IngestTargets>(all, Way::Written, true);
  // Options and settings make the round trip, so they are kept out of the list of results above,
  // which are only sent.
  add<ingest::IngestOptions, ingest::IngestSettings>(all, Way::Both, true);
  add<ingest::IngestFolder>(all, Way::Written, false);
  namespace develop = bfx_core::develop;
  namespace render = bfx_core::render;
  add<develop::lut::LutInfo, render::presets::DevelopPreset, render::presets::PresetImportFile,
      render::edits::EditsChange, render::sidecars::LightroomEditsRead>(all, Way::Written, true);
  // LutRef is a stored choice that is also read back, while LutInfo above only goes out.
  add<develop::LutRef>(all, Way::Both, true);
  add<render::sidecars::XmpFailure>(all, Way::Written, false);
  namespace storage = bfx_core::storage;
  add<storage::ProjectStorage, storage::StorageReport>(all, Way::Written, true);
  add<storage::CatalogBackup, storage::ClearOutcome>(all, Way::Written, false);
  // The two sides of one exchange have different directions: the request comes in here, and its
  // outcome is in the written list above.
  add<storage::ClearRequest>(all, Way::Read, false);
  namespace privacy = bfx_core::privacy;
  namespace purge = bfx_core::pipeline::purge;
  add<purge::PurgeReport, purge::FaceDataSummary, purge::RetentionRun, privacy::WithheldCount>(all, Way::Written, true);
  add<bfx_core::taste::TasteStatus>(all, Way::Written, true);
  // Differs from TasteStatus only in the flag. Once bridge.ts must declare this record, it moves
  // to a call that passes true.
  add<bfx_core::taste::TasteModelInfo>(all, Way::Written, false);
  add<bfx_ai::AiStatus, bfx_ai::AiModelStatus>(all, Way::Written, true);
  namespace booth = bfx_core::booth;
  namespace machine = booth::machine;
  // These are the parts of the booth state that have a field table. BoothState and its tagged
  // phases have none to list, so record_samples.cpp writes them out variant by variant.
  add<booth::BoothEvent, booth::EventCounters, machine::ShotView, machine::SessionView, machine::RecentComposite,
      machine::PrintJobView, machine::WaitingPrint, machine::PrintAlert, machine::Note>(all, Way::Written, true);
  // The nested AdjustTone is listed next to the PhotoAdjust that holds it, so its own fields are
  // written too.
  add<booth::BoothSettings, booth::BoothOutput, booth::BoothDownload, booth::BoothDrive, booth::tpl::AdjustTone,
      booth::tpl::PhotoAdjust>(all, Way::Both, true);
  add<booth::camera::DriverInfo, booth::camera::CameraInfo, booth::BoothPreferences, booth::store::EventLog,
      booth::store::LoggedRun, booth::store::LoggedSession, booth::tpl::TemplateEntry,
      brimcott_framesift_lib::commands::booth::BoothDriveProgress,
      brimcott_framesift_lib::commands::booth::BoothDriveShare>(all, Way::Written, true);
  namespace fonts = booth::user_fonts;
  // The fonts alias is built on the booth alias, so it has to come after it.
  add<fonts::UserFace, fonts::UserFamily, fonts::FontImportFailure, fonts::UserFontImport>(all, Way::Written, true);
  std::cout << bfx_core::json::dump(all) << '\n';
  // The stream is looked at after the write, so output that failed ends in exit status 1 and not
  // in a short array that passes for a full one.
  return std::cout.good() ? 0 : 1;
}
