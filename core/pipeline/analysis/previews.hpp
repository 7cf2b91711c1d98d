// The cached previews as the analysis, AI and face stages read them: the
// whole file, decoded within a long edge of 2048 pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/cache/project_cache.hpp"
#include "core/imaging/decode.hpp"
#include "core/pipeline/pool.hpp"

namespace bfx_core::pipeline::analysis {

// The preview is never larger than this (the thumbnail stage makes it so).
inline constexpr std::uint32_t kPreviewEdge = 2048;

// One photo's preview; a failure keeps the system's error, so a missing
// preview is told apart from other failures.
Result<imaging::decode::ScaledJpeg> read_preview(const cache::ProjectCache& cache, std::int64_t photo_id);

// Only the parts of the preview that `areas_of` names are made (see
// decode_jpeg_areas); without it, all of it.
Result<imaging::decode::ScaledJpeg> read_preview(const cache::ProjectCache& cache, std::int64_t photo_id,
                                                 const imaging::decode::AreasOf& areas_of);

// One result per id, in order; the previews are read and decoded on `pool`
// at once while the caller waits (never call it from a job of that pool).
// Without a pool they are read one after another on the calling thread.
// `areas`, when given, holds for each id the parts of its preview to make.
std::vector<Result<imaging::decode::ScaledJpeg>> load_previews(const std::shared_ptr<pipeline::WorkerPool>& pool,
                                                               const cache::ProjectCache& cache,
                                                               const std::vector<std::int64_t>& ids,
                                                               const std::vector<imaging::decode::AreasOf>& areas = {});

// The allocator setting the programs make at start-up, before any thread:
// blocks below 32 MiB (a decoded 2048 preview is 8.4 MB) come from the heap
// rather than from mappings of their own, and up to 256 MiB of freed heap stays
// with the process. The stages hold batches of decoded previews and their
// planes; by default glibc gives that memory back after every batch, and the
// next batch pays a page fault for every 4 KiB of it again. Larger blocks (full
// resolution pictures) are still mapped and returned at once. A thread's own
// arena still unmaps whole heaps once they are free, so memory freed on another
// thread than the one that took it gains less. Every arena may keep that much
// freed, and glibc makes one for each thread up to eight times the processors,
// so the memory kept would grow with the processors (the decode workers, the
// AI pool, the runtime's threads): the arenas are bounded by a budget of kept
// memory instead, 512 MiB, two arenas that every thread shares. False when the
// allocator refused.
bool retain_freed_memory();

}  // namespace bfx_core::pipeline::analysis
