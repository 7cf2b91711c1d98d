// The stand-in cut-out engines bfx-headless offers its tests through
// BFX_TEST_SEGMENTER: "key:RRGGBB" cuts out everything that is not near that
// colour (stamp "testkey"), "none" finds no subject, "fail" fails.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/posts/cutout/cutout.hpp"

namespace brimcott_framesift_lib::headless {

// The engine a value names; none for a value it does not know.
std::optional<std::shared_ptr<const bfx_core::posts::cutout::Segmenter>> test_segmenter(std::string_view value);

}  // namespace brimcott_framesift_lib::headless
