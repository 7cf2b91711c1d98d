#include "app/ipc/events.hpp"

#include <cstdint>
#include <vector>

namespace brimcott_framesift_lib::ipc {

namespace {

using bfx_core::json::Json;

// A payload still written field by field says Json ("unknown" to the front
// end, which declares its shape itself until the record has a table).
const EventShape kEvents[] = {
    event<Json>("engine"),
    event<std::string>("menu"),
    event<std::string>("open-settings"),
    event<std::nullptr_t>("splash:ready"),
    event<FoldersDropped>("folders-dropped"),
    event<bool>("folder-drag"),
    event<AiDownload>("ai-download"),
    event<std::int64_t>("proofing"),
    event<Json>("updates"),
    event<Json>("update-progress"),
    event<Json>("drive-upload"),
    event<Json>("booth"),
    event<Json>("booth-drive-progress"),
    event<Json>("post-cutout"),
    // The jobs of a `JobKind` report under the kind's name.
    event<Json>("export"),
    event<Json>("ingest"),
    event<Json>("post-export"),
};

}  // namespace

std::span<const EventShape> events() { return kEvents; }

}  // namespace brimcott_framesift_lib::ipc
