/*
 * Reads cached preview files and decodes them, singly or as a batch spread over a worker pool.
 * Both forms of `read_preview` and the batch loader end in the same read and decode, so errors
 * look alike whichever way a preview was asked for. In a batch the calling thread blocks on a
 * shared countdown, and one preview's failure stays in its own slot. The allocator tuning at the
 * end serves the memory these batches take and free.
 */
#include "core/pipeline/analysis/previews.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace bfx_core::pipeline::analysis {

namespace {

// Reads until `read` reports the end; the size from `fstat` serves only to reserve room, so a
// wrong or absent size does not change the result.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io_errno(path, errno));
  std::vector<std::uint8_t> bytes;
  // Room for the whole file at once, so the blocks are not copied again as it grows.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      // A signal interrupted the call before it read anything, so the same read is made again.
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(CoreError::io_errno(path, error));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<imaging::decode::ScaledJpeg> read_preview(const cache::ProjectCache& cache, std::int64_t photo_id) {
  return read_preview(cache, photo_id, nullptr);
}

Result<imaging::decode::ScaledJpeg> read_preview(const cache::ProjectCache& cache, std::int64_t photo_id,
                                                 const imaging::decode::AreasOf& areas_of) {
  auto bytes = read_file(cache.path(cache::CacheKind::Preview, photo_id));
  if (!bytes) return fail(bytes.error());
  // An empty function tests false, which is how the shorter overload's nullptr leads to a full
  // decode.
  if (areas_of) return imaging::decode::decode_jpeg_areas(*bytes, kPreviewEdge, areas_of);
  return imaging::decode::decode_jpeg_scaled(*bytes, kPreviewEdge);
}

std::vector<Result<imaging::decode::ScaledJpeg>> load_previews(const std::shared_ptr<pipeline::WorkerPool>& pool,
                                                               const cache::ProjectCache& cache,
                                                               const std::vector<std::int64_t>& ids,
                                                               const std::vector<imaging::decode::AreasOf>& areas) {
  using Loaded = Result<imaging::decode::ScaledJpeg>;
  // An id beyond the end of `areas` gets an empty function and so its whole preview; the default
  // empty vector gives that for every id.
  auto areas_of = [&](std::size_t i) { return i < areas.size() ? areas[i] : imaging::decode::AreasOf{}; };
  std::vector<Loaded> out;
  out.reserve(ids.size());
  if (!pool || ids.size() <= 1) {
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(read_preview(cache, ids[i], areas_of(i)));
    return out;
  }
  // The jobs write their own slots; the caller waits until every job has
  // counted itself off, and the counting state is shared so no job touches
  // anything of the caller's once it has.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Loaded> slots;  // guarded by mutex
    std::size_t left = 0;       // guarded by mutex
  };
  auto shared = std::make_shared<Shared>();
  // Every slot exists before the first job is submitted, so jobs assign by index and the vector is
  // never resized under them.
  for (std::size_t i = 0; i < ids.size(); ++i) shared->slots.emplace_back(fail(CoreError::cancelled()));
  shared->left = ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // `cache` may be captured by reference because the caller stays in this function until the
    // count reaches zero, and the job last uses it before counting down.
    pool->submit([shared, &cache, id = ids[i], i, parts = areas_of(i)] {
      Loaded loaded = fail(CoreError::other("the preview could not be read"));
      try {
        loaded = read_preview(cache, id, parts);
      } catch (const std::exception& e) {
        loaded = fail(CoreError::other(e.what()));
      } catch (...) {
        // Nothing thrown by the read may leave the job here: a job that did not count down would
        // leave the caller waiting for ever.
        loaded = fail(CoreError::other("reading the preview crashed"));
      }
      std::lock_guard lock(shared->mutex);
      shared->slots[i] = std::move(loaded);
      if (--shared->left == 0) shared->done.notify_one();
    });
  }
  std::unique_lock lock(shared->mutex);
  shared->done.wait(lock, [&] { return shared->left == 0; });
  out = std::move(shared->slots);
  return out;
}

bool retain_freed_memory() {
  constexpr int kMappedFrom = 32 << 20;  // glibc's largest threshold on 64-bit systems
  constexpr int kKeptFree = 256 << 20;
  constexpr long long kKeptBudget = 512LL << 20;
  // 512 MiB / 256 MiB = 2 arenas.
  constexpr int kArenas = static_cast<int>(kKeptBudget / kKeptFree);
  // The three settings are applied before the results are combined, so one refusal does not skip
  // the others.
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMappedFrom) == 1;
  const bool kept = ::mallopt(M_TRIM_THRESHOLD, kKeptFree) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, kArenas) == 1;
  return mapped && kept && arenas;
}

}  // namespace bfx_core::pipeline::analysis
