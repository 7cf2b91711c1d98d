#include "core/ingest/copy.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/i18n.hpp"
#include "core/rename/rename.hpp"
#include "core/util/file.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using i18n::tr;

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kAlign = 4096;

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

Result<std::string> drive_hash(const fs::path& path, const Cancel* cancel, const ReadFn& read) {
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
  std::unique_ptr<std::uint8_t, FreeDeleter> buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, kBlock)));
  if (!buffer) {
    ::close(fd);
    return fail(CoreError::io_errno(path, ENOMEM));
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    if (cancel && cancel->load()) {
      ::close(fd);
      return fail(CoreError::cancelled());
    }
    const long n = read ? read(fd, buffer.get(), kBlock) : plain_read(fd, buffer.get(), kBlock);
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(CoreError::io_errno(path, code));
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, buffer.get(), static_cast<std::size_t>(n));
  }
  if (!direct) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // only frees memory
  ::close(fd);
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  return hex(digest, BLAKE3_OUT_LEN);
}

Result<CopyResult> copy_verified(const fs::path& source, const std::optional<timespec>& modified,
                                 const std::vector<fs::path>& targets, const Cancel& cancel,
                                 const std::function<void(std::uint64_t)>& progress, const CopyHooks& hooks) {
  const std::size_t n = targets.size();
  std::vector<fs::path> temps;
  // Each copy's own temporary: two ingests into one folder (two windows, two
  // processes) never write the same file.
  for (const auto& t : targets) temps.push_back(util::temporary_beside(t));
  std::vector<int> fds(n, -1);
  CopyResult result;
  result.outcomes.resize(n);
  auto fail_target = [&](std::size_t i, int code) {
    result.outcomes[i] = {false, 0, write_failed(targets[i], code)};
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    remove_quietly(legacy_temp_path(targets[i]));
    fds[i] = ::open(temps[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fds[i] < 0) fail_target(i, errno);
  }
  int src = -1;
  auto abandon = [&](CoreError error) -> Result<CopyResult> {
    if (src >= 0) ::close(src);
    for (std::size_t i = 0; i < n; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      remove_quietly(temps[i]);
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
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBlock]());
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.load()) return abandon(CoreError::cancelled());
    const long got = plain_read(src, buffer.get(), kBlock);
    if (got < 0) return abandon(CoreError::io_errno(source, errno));
    if (got == 0) break;
    const auto len = static_cast<std::size_t>(got);
    blake3_hasher_update(&hasher, buffer.get(), len);
    for (std::size_t i = 0; i < n; ++i) {
      if (fds[i] < 0) continue;
      if (int code = write_all(fds[i], buffer.get(), len)) fail_target(i, code);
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
  result.digest = hex(digest, BLAKE3_OUT_LEN);
  buffer.reset();
  ::close(src);
  src = -1;

  for (std::size_t i = 0; i < n; ++i) {
    if (fds[i] < 0) continue;
    // The time goes on before the flush so that it is on the drive too.
    if (modified) {
      const timespec times[2] = {{0, UTIME_OMIT}, *modified};
      (void)::futimens(fds[i], times);  // a copy without the time is still a good copy
    }
    if (::fsync(fds[i]) != 0) {
      fail_target(i, errno);
      continue;
    }
    ::close(fds[i]);
    fds[i] = -1;
  }

  const std::string mismatch = tr("The copy did not match the original and was removed. The original is unchanged.",
                                  "Salinan tidak sama dengan file asli dan telah dihapus. File asli tidak berubah.");
  const std::string appeared = tr("A file with this name appeared during the ingest; nothing was overwritten.",
                                  "File dengan nama ini muncul selama Ingest; tidak ada yang ditimpa.");
  for (std::size_t i = 0; i < n; ++i) {
    if (!result.outcomes[i].ok) {
      remove_quietly(temps[i]);
      continue;
    }
    struct stat tst {};
    bool matched = ::stat(temps[i].c_str(), &tst) == 0 && static_cast<std::uint64_t>(tst.st_size) == size;
    if (matched) {
      auto back = drive_hash(temps[i], &cancel, hooks.read_back);
      if (!back && back.error().is(ErrorKind::Cancelled)) {
        for (std::size_t j = 0; j < n; ++j) remove_quietly(temps[j]);
        return fail(CoreError::cancelled());
      }
      matched = back && *back == result.digest;
    }
    if (!matched) {
      remove_quietly(temps[i]);
      result.outcomes[i] = {false, 0, mismatch};
      continue;
    }
    struct stat lst {};
    if (::lstat(targets[i].c_str(), &lst) == 0) {
      remove_quietly(temps[i]);
      result.outcomes[i] = {false, 0, appeared};
      continue;
    }
    int code = rename::move_without_replacing(temps[i], targets[i]);
    if (code != 0 && code != EEXIST && no_replace_unsupported(code)) {
      // Neither a no-replace rename nor a hard link here (FUSE exFAT): look, then rename.
      code = ::lstat(targets[i].c_str(), &lst) == 0 ? EEXIST
                                                    : (::rename(temps[i].c_str(), targets[i].c_str()) == 0 ? 0 : errno);
    }
    if (code == EEXIST) {
      remove_quietly(temps[i]);
      result.outcomes[i] = {false, 0, appeared};
    } else if (code != 0) {
      remove_quietly(temps[i]);
      result.outcomes[i] = {false, 0, write_failed(targets[i], code)};
    } else {
      result.outcomes[i] = {true, size, {}};
    }
  }
  return result;
}

}  // namespace bfx_core::ingest
