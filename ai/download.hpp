// The download of one model file into its part file: hashed while it
// streams, checked against the table's size and digest, then installed.
//
// A stalled server cannot hold the job: the connection must be made within
// 30 s and the transfer fails after 60 s below one byte a second; the cancel
// flag is read from the transfer's progress callback, so a cancel acts
// within about a second even while no byte arrives.
//
// Threading: blocks its caller for the whole transfer; `progress` is called
// on that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "ai/ort.hpp"
#include "ai/registry.hpp"

namespace bfx_ai::download {

struct Limits {
  std::chrono::seconds connect{30};
  std::chrono::seconds low_speed{60};
};

// Once, before any thread uses the HTTP client.
void global_init();

// Progress: bytes received so far, at most once per MiB plus at the size.
AiResult<void> model(const std::filesystem::path& models_dir, const registry::ModelEntry& entry,
                     const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& progress,
                     Limits limits = {});

}  // namespace bfx_ai::download
