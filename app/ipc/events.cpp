#include "app/ipc/events.hpp"

#include <cstdint>
#include <variant>
#include <vector>

#include "app/commands/booth/drive_share.hpp"
#include "app/commands/export.hpp"
#include "app/commands/ingest.hpp"
#include "app/commands/post_events.hpp"
#include "app/drive/manifest.hpp"
#include "app/updates/updates.hpp"
#include "core/booth/machine/state.hpp"
#include "core/events.hpp"
#include "core/export/plan.hpp"

namespace brimcott_framesift_lib::ipc {

// Described once where the update commands are (updates.cpp): built here, in
// this batch, GCC 12 warns falsely (array-bounds) on the nested record's name.
extern template std::string describe::ts<updates::UpdateStatus>(describe::Records&);

namespace {

using bfx_core::json::Json;
namespace engine = bfx_core::events;

// The record an engine event writes after its `type`.
template <class E>
struct KeysOf {
  using type = E;
};
template <>
struct KeysOf<engine::Progress> {
  using type = engine::ProcessingStatus;
};

// One object per event: ({ type: "<word>" } & <its record>) | ...
std::string engine_events(describe::Records& records) {
  std::string out;
  auto one = [&]<class E>(E) {
    const std::string word(engine::event_type(engine::EngineEvent{E{}}));
    out += (out.empty() ? "" : " | ") + ("({ type: \"" + word + "\" } & ") +
           describe::ts<typename KeysOf<E>::type>(records) + ")";
  };
  [&]<class... E>(std::variant<E...>*) { (one(E{}), ...); }(static_cast<engine::EngineEvent*>(nullptr));
  return out;
}

// A payload that is one of several records, told apart by the word under
// "type" (`json::tagged`): ({ type: "<word>" } & <its record>) | ...
template <class V, const auto& words>
std::string tagged_events(describe::Records& records) {
  std::string out;
  std::size_t at = 0;
  auto one = [&]<class A>(A*) {
    out += (at ? " | " : "") + ("({ type: \"" + std::string(words[at]) + "\" } & ") + describe::ts<A>(records) + ")";
    ++at;
  };
  [&]<class... A>(std::variant<A...>*) { (one(static_cast<A*>(nullptr)), ...); }(static_cast<V*>(nullptr));
  return out;
}

// A payload still written field by field says Json ("unknown" to the front
// end, which declares its shape itself until the record has a table).
const EventShape kEvents[] = {
    {"engine", engine_events},
    event<std::string>("menu"),
    event<std::string>("open-settings"),
    event<std::nullptr_t>("splash:ready"),
    event<FoldersDropped>("folders-dropped"),
    event<bool>("folder-drag"),
    job_event<AiDownloadProgress, AiDownloadFinished>("ai-download"),
    event<std::int64_t>("proofing"),
    event<updates::UpdateStatus>("updates"),
    job_event<updates::UpdateProgress, updates::UpdateProgress>("update-progress"),
    {"drive-upload", tagged_events<drive::uploads::UploadEvent, drive::uploads::kUploadEventTypes>},
    event<bfx_core::booth::machine::BoothState>("booth"),
    job_event<commands::booth::BoothDriveProgress, commands::booth::BoothDriveShare>("booth-drive-progress"),
    job_event<commands::CutoutEvent>("post-cutout"),
    // The jobs of a `JobKind` report under the kind's name.
    job_event<bfx_core::exports::ExportProgress, commands::ExportFinished>("export"),
    job_event<bfx_core::ingest::IngestProgress, commands::IngestFinished>("ingest"),
    job_event<bfx_core::exports::ExportProgress, commands::PostExportFinished>("post-export"),
};

}  // namespace

std::span<const EventShape> events() { return kEvents; }

}  // namespace brimcott_framesift_lib::ipc
