// The storage page's commands, and what they need of other subsystems:
// running exports, the running booth event and shared client galleries. Each
// of those adds a `StorageSource` to the registry (Registry::storage) with
// the functions it can answer; the storage commands ask every source. The
// web view's own cache is the window shell's (Host::clear_web_cache).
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

// What the sources registered by the modules hold in use now: the running
// booth events and the shared projects of every source.
bfx_core::Result<bfx_core::storage::InUse> in_use(const App& shell);
// Whether any source runs an export now.
bool exports_running(const App& shell);

// Asks the window shell to drop the calling web view's caches and waits at
// most `timeout` for its answer.
bfx_core::Status clear_web_cache(Host& host, std::string_view window, std::chrono::milliseconds timeout);

// The command `clear_cache`; the web view's answer is awaited for at most `web_timeout`.
bfx_core::Result<bfx_core::storage::ClearOutcome> clear_cache(const App& shell, state::AppState& app,
                                                              const std::string& window,
                                                              const bfx_core::storage::ClearRequest& request,
                                                              std::chrono::milliseconds web_timeout = kWebCacheTimeout);

}  // namespace brimcott_framesift_lib::commands::storage
