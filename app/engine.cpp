/*
 * Refuses to start processing where no engine is built in, with a reason worded in English and
 * Indonesian.
 */
#include "app/engine.hpp"

#include <fmt/format.h>

#include "core/i18n.hpp"

namespace brimcott_framesift_lib::engine {

// Each reason fills the sentence of its own language, so callers pass only the part after the
// colon.
bfx_core::CoreError cannot_start(std::string_view english_reason, std::string_view indonesian_reason) {
  return bfx_core::CoreError::other(bfx_core::i18n::tr(fmt::format("cannot start processing: {}", english_reason),
                                                       fmt::format("pemrosesan tidak dapat dimulai: {}",
                                                                   indonesian_reason)));
}

Status UnbuiltEngine::start(std::int64_t, std::vector<std::int64_t>) {
  return bfx_core::fail(cannot_start("the processing engine is not built into this version yet",
                                     "mesin pemrosesan belum ada di versi ini"));
}

}  // namespace brimcott_framesift_lib::engine
