/*
 * Scans the run's queued folders one by one until the queue is empty, adding up their counts and
 * waking the other loops after each batch so that they can start on the new photos. A folder that
 * fails is logged, shown as the last error and passed over; a cancel ends the scan with an error.
 */
#include "core/import/scan.hpp"
#include "core/log.hpp"
#include "core/pipeline/engine.hpp"

namespace bfx_core::pipeline {

namespace {

void add_counts(events::ScanProgress& total, const events::ScanProgress& folder) {
  total.found += folder.found;
  total.added += folder.added;
  total.changed += folder.changed;
  total.unchanged += folder.unchanged;
  total.missing += folder.missing;
  total.skipped += folder.skipped;
  total.unreadable_folders += folder.unreadable_folders;
}

}  // namespace

Status scan_queued(const Engine& engine, RunShared& run) {
  db::Database& db = *engine.database();
  events::EventSink& sink = *engine.sink();
  events::ScanProgress totals;
  for (;;) {
    std::int64_t folder_id = 0;
    {
      // Held just for the pop, so folders can be queued while a long scan goes on.
      std::lock_guard lock(run.queue_mutex);
      if (run.scan_queue.empty()) return {};
      folder_id = run.scan_queue.front();
      run.scan_queue.pop_front();
    }
    if (run.cancel->load()) return fail(CoreError::cancelled());
    run.set_active_stage(events::StageKind::Scan);

    auto on_batch = [&](const events::ScanProgress& folder, bool added) {
      // `totals` holds finished folders alone, and a batch's counts are added to a copy: after 100
      // photos in earlier folders, batches reporting 30 and then 50 show 130 and 150, not 180.
      events::ScanProgress shown = totals;
      add_counts(shown, folder);
      shown.folder = folder.folder;
      {
        std::lock_guard lock(run.status_mutex);
        run.status.scan = shown;
      }
      if (folder.changed > 0 || added) sink.emit(events::PhotosAdded{run.project_id, folder.added});
      run.notify();
    };
    std::vector<CoreError> unreadable;
    auto counts = import::scan_folder(db, run.project_id, folder_id, *run.cancel, on_batch, &unreadable);
    if (counts) {
      add_counts(totals, *counts);
      if (!unreadable.empty()) {
        // The folder is done, but not all of it could be seen: the run says so.
        std::lock_guard lock(run.status_mutex);
        run.status.scan = totals;
        run.status.last_error = unreadable.front().user_message();
      }
      // Sent with a count of 0: nothing was added, but photos that went missing change what the
      // project shows.
      if (counts->missing > 0) sink.emit(events::PhotosAdded{run.project_id, 0});
      sink.emit(events::FoldersChanged{run.project_id});
    } else if (counts.error().is(ErrorKind::Cancelled)) {
      return fail(counts.error());
    } else {
      log::warn("bfx_core::pipeline", "folder scan failed", {{"folder_id", folder_id}, {"error", counts.error()}});
      {
        std::lock_guard lock(run.status_mutex);
        run.status.last_error = counts.error().user_message();
      }
      sink.emit(events::FoldersChanged{run.project_id});
    }
    run.set_active_stage(events::StageKind::Thumbnails);
  }
}

}  // namespace bfx_core::pipeline
