#include "core/ingest/copy.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using i18n::tr;

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kAlign = 4096;
// Read-backs of a group in flight at once.
constexpr std::size_t kReaders = 4;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

long plain_read(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Writes the whole block; 0 or the error number.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // failed to write whole buffer
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void remove_quietly(const fs::path& p) { (void)::unlink(p.c_str()); }  // a leftover is replaced next time

// The link-free ways a file system can refuse a no-replace move.
bool no_replace_unsupported(int code) {
  return code == EPERM || code == ENOTSUP || code == EINVAL || code == ENOSYS || code == EMLINK || code == EROFS;
}

}  // namespace

fs::path legacy_temp_path(const fs::path& target) {
  const fs::path name = target.filename();
  std::string text;
  if (!name.empty() && name != "." && name != "..") text = path_text(name);
  return target.parent_path() / ("." + text + ".bfx-part");
}

std::string write_failed(const fs::path& path, int code) {
  return fmt::format(fmt::runtime(tr("The copy could not be written: {}", "Salinan tidak dapat ditulis: {}")),
                     CoreError::io_errno(path, code).user_message());
}

namespace {

// An aligned block for reads past the cache.
std::unique_ptr<std::uint8_t, FreeDeleter> read_block() {
  return std::unique_ptr<std::uint8_t, FreeDeleter>(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, kBlock)));
}

// drive_hash through the caller's block of kBlock bytes (aligned to kAlign),
// so that one reader hashing many small copies makes its block once.
Result<std::string> drive_hash_with(const fs::path& path, const Cancel* cancel, const ReadFn& read,
                                    std::uint8_t* block) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io_errno(path, errno));
  bool direct = false;
  if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    // The pages cannot be dropped: read past the cache instead.
    const int direct_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (direct_fd >= 0) {
      ::close(fd);
      fd = direct_fd;
      direct = true;
    }
  }
  if (!direct) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // advice only: a wider read-ahead
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    if (cancel && cancel->load()) {
      ::close(fd);
      return fail(CoreError::cancelled());
    }
    const long n = read ? read(fd, block, kBlock) : plain_read(fd, block, kBlock);
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(CoreError::io_errno(path, code));
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, block, static_cast<std::size_t>(n));
  }
  if (!direct) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // only frees memory
  ::close(fd);
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  return hex(digest, BLAKE3_OUT_LEN);
}

}  // namespace

Result<std::string> drive_hash(const fs::path& path, const Cancel* cancel, const ReadFn& read) {
  const auto block = read_block();
  if (!block) return fail(CoreError::io_errno(path, ENOMEM));
  return drive_hash_with(path, cancel, read, block.get());
}

CopyGroup::CopyGroup(CopyHooks hooks) : hooks_(std::move(hooks)) {}

CopyGroup::~CopyGroup() { drop_all(); }

void CopyGroup::drop_all() {
  for (Copy& c : copies_)
    for (std::size_t i = 0; i < c.temps.size(); ++i) {
      if (c.fds[i] >= 0) ::close(c.fds[i]);
      remove_quietly(c.temps[i]);
    }
  copies_.clear();
  bytes_ = 0;
}

Status CopyGroup::add(const fs::path& source, const std::optional<timespec>& modified,
                      const std::vector<fs::path>& targets, const Cancel& cancel,
                      const std::function<void(std::uint64_t)>& progress) {
  Copy copy;
  const std::size_t n = targets.size();
  copy.targets = targets;
  // Each copy's own temporary: two ingests into one folder (two windows, two
  // processes) never write the same file.
  for (const auto& t : targets) copy.temps.push_back(util::temporary_beside(t));
  copy.fds.assign(n, -1);
  copy.result.outcomes.resize(n);
  std::vector<int>& fds = copy.fds;
  auto fail_target = [&](std::size_t i, int code) {
    copy.result.outcomes[i] = {false, 0, write_failed(targets[i], code)};
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    remove_quietly(legacy_temp_path(targets[i]));
    fds[i] = ::open(copy.temps[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fds[i] < 0) fail_target(i, errno);
  }
  int src = -1;
  auto abandon = [&](CoreError error) -> Status {
    if (src >= 0) ::close(src);
    for (std::size_t i = 0; i < n; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      remove_quietly(copy.temps[i]);
    }
    return fail(std::move(error));
  };
  src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return abandon(CoreError::io_errno(source, errno));
  struct stat st {};
  if (::fstat(src, &st) != 0) return abandon(CoreError::io_errno(source, errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The card is read once, in order: tell the kernel so it reads ahead.
  (void)::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);  // advice only

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
  std::uint8_t* const buffer = buffer_.get();
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.load()) return abandon(CoreError::cancelled());
    const long got = plain_read(src, buffer, kBlock);
    if (got < 0) return abandon(CoreError::io_errno(source, errno));
    if (got == 0) break;
    const auto len = static_cast<std::size_t>(got);
    blake3_hasher_update(&hasher, buffer, len);
    for (std::size_t i = 0; i < n; ++i) {
      if (fds[i] < 0) continue;
      if (int code = write_all(fds[i], buffer, len)) fail_target(i, code);
    }
    total += len;
    if (progress) progress(len);
  }
  if (total != size) {
    return abandon(CoreError::other(tr("The original changed while it was being copied; the copies were removed.",
                                       "File asli berubah saat disalin; salinannya telah dihapus.")));
  }
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  copy.result.digest = hex(digest, BLAKE3_OUT_LEN);
  ::close(src);
  // The time goes on before the flush so that it is on the drive too.
  if (modified)
    for (const int fd : fds) {
      if (fd < 0) continue;
      const timespec times[2] = {{0, UTIME_OMIT}, *modified};
      (void)::futimens(fd, times);  // a copy without the time is still a good copy
    }
  copy.size = size;
  bytes_ += size;
  copies_.push_back(std::move(copy));
  return {};
}

Status CopyGroup::finish(const Cancel& cancel, const std::function<void(std::size_t, CopyResult)>& done) {
  verify(cancel);
  return name(cancel, done);
}

void CopyGroup::verify(const Cancel& cancel) {
  const SyncFn sync = hooks_.sync ? hooks_.sync : [](int fd, bool whole) {
    return (whole ? ::syncfs(fd) : ::fsync(fd)) == 0 ? 0 : errno;
  };
  auto fail_target = [&](Copy& c, std::size_t i, int code) {
    c.result.outcomes[i] = {false, 0, write_failed(c.targets[i], code)};
    ::close(c.fds[i]);
    c.fds[i] = -1;
  };
  // Every open copy with the file system it is on.
  struct Open {
    Copy* copy;
    std::size_t target;
    dev_t device;
  };
  std::vector<Open> open;
  for (Copy& c : copies_)
    for (std::size_t i = 0; i < c.fds.size(); ++i) {
      if (c.fds[i] < 0) continue;
      struct stat st {};
      if (::fstat(c.fds[i], &st) != 0) {
        fail_target(c, i, errno);
        continue;
      }
      open.push_back({&c, i, st.st_dev});
    }
  // One copy is flushed alone; several by one flush of each file system, as
  // flushing them one by one costs a journal commit and a drive flush each.
  std::vector<dev_t> failed_devices;
  if (copies_.size() > 1) {
    std::vector<dev_t> flushed;
    for (const Open& o : open) {
      if (std::find(flushed.begin(), flushed.end(), o.device) != flushed.end()) continue;
      flushed.push_back(o.device);
      if (sync(o.copy->fds[o.target], true) != 0) failed_devices.push_back(o.device);
    }
  }
  for (const Open& o : open) {
    // A file system that could not be flushed as a whole: each file alone,
    // so a failure stays with its copy.
    const bool alone = copies_.size() == 1 ||
                       std::find(failed_devices.begin(), failed_devices.end(), o.device) != failed_devices.end();
    int& fd = o.copy->fds[o.target];
    if (alone) {
      if (const int code = sync(fd, false); code != 0) {
        fail_target(*o.copy, o.target, code);
        continue;
      }
    }
    ::close(fd);
    fd = -1;
  }

  // Every flushed copy is read back from the drive; a group's reads go side
  // by side, as one small read at a time leaves the drive waiting between
  // them. Nothing is named before all of the group's are read.
  struct Read {
    Copy* copy;
    std::size_t target;
  };
  std::vector<Read> reads;
  for (Copy& c : copies_) {
    c.back.assign(c.targets.size(), std::nullopt);
    for (std::size_t i = 0; i < c.targets.size(); ++i)
      if (c.result.outcomes[i].ok) reads.push_back({&c, i});
  }
  std::atomic<std::size_t> next_read{0};
  auto read_backs = [&] {
    const auto block = read_block();
    for (std::size_t r; (r = next_read.fetch_add(1)) < reads.size();) {
      Copy& c = *reads[r].copy;
      const std::size_t i = reads[r].target;
      struct stat tst {};
      if (::stat(c.temps[i].c_str(), &tst) != 0 || static_cast<std::uint64_t>(tst.st_size) != c.size) continue;
      if (block)
        c.back[i] = drive_hash_with(c.temps[i], &cancel, hooks_.read_back, block.get());
      else
        c.back[i] = fail(CoreError::io_errno(c.temps[i], ENOMEM));
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t t = 1; t < std::min(kReaders, reads.size()); ++t)
    readers.emplace_back([&] {
      util::set_thread_name("ingest read-back");
      read_backs();
    });
  read_backs();
  for (auto& r : readers) r.join();
}

Status CopyGroup::name(const Cancel& cancel, const std::function<void(std::size_t, CopyResult)>& done) {
  const std::string mismatch = tr("The copy did not match the original and was removed. The original is unchanged.",
                                  "Salinan tidak sama dengan file asli dan telah dihapus. File asli tidak berubah.");
  const std::string appeared = tr("A file with this name appeared during the ingest; nothing was overwritten.",
                                  "File dengan nama ini muncul selama Ingest; tidak ada yang ditimpa.");
  for (std::size_t k = 0; k < copies_.size(); ++k) {
    if (cancel.load()) {
      // The copies already named stay; the rest go unnamed.
      copies_.erase(copies_.begin(), copies_.begin() + static_cast<std::ptrdiff_t>(k));
      drop_all();
      return fail(CoreError::cancelled());
    }
    Copy& c = copies_[k];
    CopyResult& result = c.result;
    const std::size_t size = c.size;
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      const fs::path& target = c.targets[i];
      const fs::path& temp = c.temps[i];
      if (!result.outcomes[i].ok) {
        remove_quietly(temp);
        continue;
      }
      // None: the copy's size was wrong, or it was never read back.
      bool matched = i < c.back.size() && c.back[i].has_value();
      if (matched) {
        const auto& back = *c.back[i];
        if (!back && back.error().is(ErrorKind::Cancelled)) {
          // The copies already named stay; this one and the rest go.
          copies_.erase(copies_.begin(), copies_.begin() + static_cast<std::ptrdiff_t>(k));
          drop_all();
          return fail(CoreError::cancelled());
        }
        matched = back && *back == result.digest;
      }
      if (!matched) {
        remove_quietly(temp);
        result.outcomes[i] = {false, 0, mismatch};
        continue;
      }
      struct stat lst {};
      if (::lstat(target.c_str(), &lst) == 0) {
        remove_quietly(temp);
        result.outcomes[i] = {false, 0, appeared};
        continue;
      }
      int code = util::move_without_replacing(temp, target);
      if (code != 0 && code != EEXIST && no_replace_unsupported(code)) {
        // Neither a no-replace rename nor a hard link here (FUSE exFAT): look, then rename.
        code = ::lstat(target.c_str(), &lst) == 0 ? EEXIST : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
      }
      if (code == EEXIST) {
        remove_quietly(temp);
        result.outcomes[i] = {false, 0, appeared};
      } else if (code != 0) {
        remove_quietly(temp);
        result.outcomes[i] = {false, 0, write_failed(target, code)};
      } else {
        result.outcomes[i] = {true, size, {}};
      }
    }
    // Its temporaries are named or gone: nothing of it is left to remove.
    c.temps.clear();
    c.fds.clear();
    if (done) done(k, std::move(result));
  }
  copies_.clear();
  bytes_ = 0;
  return {};
}

Result<CopyResult> copy_verified(const fs::path& source, const std::optional<timespec>& modified,
                                 const std::vector<fs::path>& targets, const Cancel& cancel,
                                 const std::function<void(std::uint64_t)>& progress, const CopyHooks& hooks) {
  CopyGroup group(hooks);
  if (auto added = group.add(source, modified, targets, cancel, progress); !added) return fail(added.error());
  CopyResult out;
  if (auto finished = group.finish(cancel, [&](std::size_t, CopyResult r) { out = std::move(r); }); !finished)
    return fail(finished.error());
  return out;
}

}  // namespace bfx_core::ingest
