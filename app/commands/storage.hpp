// The storage page's commands, and what they need of subsystems that land
// later: running exports, the running booth event and shared client
// galleries. Each of those registers a `StorageSources` managed state with
// the functions it can answer; a function that is not set means that
// subsystem is not running anything. The web view's own cache is the window
// shell's (Host::clear_web_cache).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/state.hpp"
#include "core/error.hpp"
#include "core/storage/clear.hpp"

namespace brimcott_framesift_lib::commands::storage {

inline constexpr std::chrono::seconds kWebCacheTimeout{15};

struct StorageSources {
  // True while an export or a post export job runs.
  std::function<bool()> exports_running;
  // The running booth event's id, if any.
  std::function<std::optional<std::string>()> running_booth_event;
  // The projects whose client galleries are being shared now.
  std::function<bfx_core::Result<std::set<std::int64_t>>()> shared_projects;
};

// Asks the window shell to drop the calling web view's caches and waits at
// most `timeout` for its answer.
bfx_core::Status clear_web_cache(Host& host, std::string_view window, std::chrono::milliseconds timeout);

// The command `clear_cache`; the web view's answer is awaited for at most `web_timeout`.
bfx_core::Result<bfx_core::storage::ClearOutcome> clear_cache(const App& shell, state::AppState& app,
                                                              const std::string& window,
                                                              const bfx_core::storage::ClearRequest& request,
                                                              std::chrono::milliseconds web_timeout = kWebCacheTimeout);

}  // namespace brimcott_framesift_lib::commands::storage
