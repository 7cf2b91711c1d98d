// The verified copy: one pass over the source feeds a BLAKE3 hasher and a
// hidden temporary file beside every target (util::temporary_beside); each
// copy is flushed, read back from the drive and hashed, and only a copy equal
// to the source takes its final name, with the source's modification time,
// never over anything. Small files are copied in groups (CopyGroup): the
// group is written, flushed together (one flush of each file system instead
// of one a file), then each copy is read back and named in turn.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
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

// Flushes to the drive: the file of `fd` alone, or with `whole_file_system`
// everything written to its file system (syncfs(2)); 0 or an error number.
using SyncFn = std::function<int(int fd, bool whole_file_system)>;

struct CopyHooks {
  // The reads of the verification pass (tests put a drive whose reads
  // differ from its writes here), called from several threads at once for
  // a group; plain read(2) when unset.
  ReadFn read_back;
  // The flushes before the read-back (tests watch what reached the drive);
  // fsync(2) and syncfs(2) when unset.
  SyncFn sync;
};

// ".<name>.bfx-part" beside the target: the temporary earlier versions
// wrote, one name for every process. A leftover is removed before the target
// is written; copies now go through util::temporary_beside's names.
std::filesystem::path legacy_temp_path(const std::filesystem::path& target);
// "The copy could not be written: <path>: <system error>".
std::string write_failed(const std::filesystem::path& path, int code);

// Copies written into their temporaries and not yet flushed, verified or
// named. Copies left in a group when it goes (a cancel, a source error of a
// later file) are removed.
class CopyGroup {
 public:
  explicit CopyGroup(CopyHooks hooks = {});
  ~CopyGroup();
  CopyGroup(const CopyGroup&) = delete;
  CopyGroup& operator=(const CopyGroup&) = delete;

  // Writes the source into a temporary beside each target. Errors as
  // copy_verified's, and then nothing of this copy is left.
  Status add(const std::filesystem::path& source, const std::optional<timespec>& modified,
             const std::vector<std::filesystem::path>& targets, const Cancel& cancel,
             const std::function<void(std::uint64_t)>& progress);
  std::size_t size() const { return copies_.size(); }
  std::uint64_t bytes() const { return bytes_; }

  // Flushes every copy (one alone by its own flush, several by a flush of
  // each file system they are on, each file's own where that fails), reads
  // each back from the drive (several at once), then in the order they were
  // added names the copies equal to their source and hands the result to
  // `done` (the index of the copy in the group) before the next is named.
  // Cancelled leaves the copies done so far named and removes the others.
  // The group is empty afterwards.
  Status finish(const Cancel& cancel, const std::function<void(std::size_t, CopyResult)>& done);
  // The two halves of finish: `verify` flushes and reads back (another
  // thread may run it while the next group is written), `name` names and
  // hands out the results.
  void verify(const Cancel& cancel);
  Status name(const Cancel& cancel, const std::function<void(std::size_t, CopyResult)>& done);

 private:
  struct Copy {
    std::vector<std::filesystem::path> targets, temps;
    std::vector<int> fds;
    CopyResult result;
    std::uint64_t size = 0;
    std::vector<std::optional<Result<std::string>>> back;  // the read-back digests
  };
  CopyHooks hooks_;
  std::vector<Copy> copies_;
  std::uint64_t bytes_ = 0;
  // The originals' read buffer, made once for the group: a fresh megabyte a
  // file cost small files more than their copy.
  std::unique_ptr<std::uint8_t[]> buffer_;
  void drop_all();
};

// Errors for the whole copy: Io for the source, Other when the source
// changed size while read, Cancelled. Target failures are outcomes.
Result<CopyResult> copy_verified(const std::filesystem::path& source, const std::optional<timespec>& modified,
                                 const std::vector<std::filesystem::path>& targets, const Cancel& cancel,
                                 const std::function<void(std::uint64_t)>& progress, const CopyHooks& hooks = {});

// The BLAKE3 digest of a file as the drive holds it: its cached pages are
// dropped before and after the read (O_DIRECT where they cannot be dropped).
Result<std::string> drive_hash(const std::filesystem::path& path, const Cancel* cancel, const ReadFn& read = {});

}  // namespace bfx_core::ingest
