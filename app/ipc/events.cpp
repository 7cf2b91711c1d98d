#include "app/ipc/events.hpp"

#include "app/commands/ai_download.hpp"
#include "app/commands/booth/drive_share.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/commands/export.hpp"
#include "app/commands/galleries.hpp"
#include "app/commands/ingest.hpp"
#include "app/commands/post_events.hpp"
#include "app/drive/manifest.hpp"
#include "app/drop_events.hpp"
#include "app/menu/menu.hpp"
#include "app/splash.hpp"
#include "app/ui_event_sink.hpp"
#include "app/updates/updates.hpp"

namespace brimcott_framesift_lib::ipc {

// Described once where the update commands are (updates.cpp): built here, in
// this batch, GCC 12 warns falsely (array-bounds) on the nested record's name.
extern template std::string describe::ts<updates::UpdateStatus>(describe::Records&);

namespace {

// Gathered only: each event is declared, with its payload, beside its sender.
const EventShape kEvents[] = {
    shape(kEngineEvent),
    shape(menu::kMenuEvent),
    shape(about::kOpenSettings),
    shape(splash::kReadyEvent),
    shape(kFoldersDropped),
    shape(kFolderDrag),
    shape(commands::kAiDownloadEvent),
    shape(commands::kProofingEvent),
    shape(updates::kStatusEvent),
    shape(updates::kUpdateJobEvent),
    shape(drive::uploads::kUploadEvent),
    shape(commands::booth::kBoothEvent),
    shape(commands::booth::kBoothDriveEvent),
    shape(commands::kCutoutEvent),
    // The jobs of a `JobKind` report under the kind's name.
    shape(commands::kExportEvent),
    shape(commands::kIngestEvent),
    shape(commands::kPostExportEvent),
};

}  // namespace

std::span<const EventShape> events() { return kEvents; }

}  // namespace brimcott_framesift_lib::ipc
