// The storage page's commands, and what they need of subsystems that land
// later: running exports, the running booth event, shared client galleries
// and the web view's own cache. Each of those registers a `StorageSources`
// managed state with the functions it can answer; a function that is not
// set means that subsystem is not running anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brimcott_framesift_lib::commands::storage {

inline constexpr std::chrono::seconds kWebCacheTimeout{15};

struct StorageSources {
  // True while an export or a post export job runs.
  std::function<bool()> exports_running;
  // The running booth event's id, if any.
  std::function<std::optional<std::string>()> running_booth_event;
  // The projects whose client galleries are being shared now.
  std::function<bfx_core::Result<std::set<std::int64_t>>()> shared_projects;
  // Asks the calling web view (by window label) to drop its disk and memory
  // caches on the main thread; `done` is called once when it has.
  std::function<bfx_core::Status(std::string_view window, std::function<void()> done)> clear_web_cache;
};

}  // namespace brimcott_framesift_lib::commands::storage
