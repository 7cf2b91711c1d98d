// The verified copy: one pass over the source feeds a BLAKE3 hasher and a
// hidden temporary file beside every target (util::temporary_beside); each
// copy is flushed, read back from the drive and hashed, and only a copy equal
// to the source takes its final name, with the source's modification time,
// never over anything.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/ingest/sources.hpp"

namespace bfx_core::ingest {

struct CopyOutcome {
  bool ok = true;
  std::uint64_t bytes = 0;  // ok: the bytes placed
  std::string message;      // failed: why, in the current language
};

struct CopyResult {
  std::string digest;
  std::vector<CopyOutcome> outcomes;  // in the order of the targets
};

// read(2) in shape: bytes read, 0 at the end, -1 with errno set.
using ReadFn = std::function<long(int fd, void* buffer, std::size_t size)>;

struct CopyHooks {
  // The reads of the verification pass (tests put a drive whose reads
  // differ from its writes here); plain read(2) when unset.
  ReadFn read_back;
};

// ".<name>.bfx-part" beside the target: the temporary earlier versions
// wrote, one name for every process. A leftover is removed before the target
// is written; copies now go through util::temporary_beside's names.
std::filesystem::path legacy_temp_path(const std::filesystem::path& target);
// "The copy could not be written: <path>: <system error>".
std::string write_failed(const std::filesystem::path& path, int code);

// Errors for the whole copy: Io for the source, Other when the source
// changed size while read, Cancelled. Target failures are outcomes.
Result<CopyResult> copy_verified(const std::filesystem::path& source, const std::optional<timespec>& modified,
                                 const std::vector<std::filesystem::path>& targets, const Cancel& cancel,
                                 const std::function<void(std::uint64_t)>& progress, const CopyHooks& hooks = {});

// The BLAKE3 digest of a file as the drive holds it: its cached pages are
// dropped before and after the read (O_DIRECT where they cannot be dropped).
Result<std::string> drive_hash(const std::filesystem::path& path, const Cancel* cancel, const ReadFn& read = {});

}  // namespace bfx_core::ingest
