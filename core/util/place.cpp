/*
 * Chooses free names for new files, writes data under a temporary name and gives the finished file
 * its final name without replacing another entry. unique_path only reserves a name in the caller's
 * set and creates nothing on disk, so an entry can still turn up there before the data is ready.
 * The final step therefore relies on link and rename calls that themselves refuse an existing
 * target, not on an earlier check. write_new_file runs the whole sequence for bytes in memory:
 * create, write, flush, set the time, close, place.
 */
#include "core/util/place.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::util {

namespace fs = std::filesystem;

namespace {

bool exists_entry(const fs::path& path) {
  // lstat does not follow a symbolic link, so a dangling one still counts as occupying the name.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_free(const fs::path& candidate, const Taken& taken) {
  return !exists_entry(candidate) && !taken.contains(candidate.string());
}

CoreError appeared(const fs::path& target) {
  return CoreError::other(
      fmt::format(fmt::runtime(i18n::tr("{} appeared in the destination during the export; not overwritten",
                                        "{} muncul di tujuan selama ekspor; tidak ditimpa")),
                  file_name_of(target)));
}

using Fd = UniqueFd;

}  // namespace

fs::path unique_path(const fs::path& folder, const std::string& name, Taken& taken) {
  fs::path candidate = folder / name;
  if (is_free(candidate, taken)) {
    taken.insert(candidate.string());
    return candidate;
  }
  std::string stem = name, ext;
  // Only the last dot splits the name, and a leading dot does not count: "a.tar.gz" becomes "a.tar
  // (1).gz", while ".profile" becomes ".profile (1)".
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (std::uint64_t n = 1;; ++n) {
    candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
    if (is_free(candidate, taken)) {
      taken.insert(candidate.string());
      return candidate;
    }
  }
}

// The program's one naming scheme, so that a sweep knows a dead writer's
// temporaries.
fs::path temp_path(const fs::path& target) {
  return temporary_beside(target.has_parent_path() ? target : fs::path(".") / target);
}

Status place(const fs::path& temporary, const fs::path& target) {
  if (::link(temporary.c_str(), target.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  // Saved at once, because later system calls may overwrite errno.
  const int e = errno;
  if (e == EEXIST) return fail(appeared(target));
  // Volumes without hard links (vfat, exFAT): a rename that cannot replace.
  const int moved = move_without_replacing(temporary, target);
  if (moved == 0) return {};
  // A rename can fail with some other error although the target exists; that too is reported as an
  // entry that appeared.
  if (moved == EEXIST || exists_entry(target)) return fail(appeared(target));
  return fail(CoreError::io_errno(target, moved));
}

int flush(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

bool clone_file(const fs::path& source, const fs::path& destination) {
  const std::string s = source.string(), d = destination.string();
  // c_str() would end at an embedded NUL, and the calls below would then act on a different,
  // shorter path.
  if (s.find('\0') != std::string::npos || d.find('\0') != std::string::npos) return false;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  // O_EXCL guarantees that this call created the destination, so the unlink after a failed clone
  // cannot remove a file that was there before.
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  if (::ioctl(out.get(), FICLONE, in.get()) == 0) return true;
  ::unlink(destination.c_str());
  return false;
}

std::string file_name_of(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.string();
  // A path ending in a slash has an empty last component, so "a/b/" gives "" just as ".." does.
  if (text.empty() || text == "." || text == "..") return {};
  return to_valid_utf8(text);
}

void set_mtime(int fd, std::int64_t ms) {
  // A negative remainder would give a nanosecond field outside the range futimens accepts.
  if (ms < 0) ms = 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  // For example, 1500 ms becomes 1 s and 500,000,000 ns.
  times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  (void)::futimens(fd, times);  // the time is a courtesy; the copy stands without it
}

Status write_new_file(const fs::path& target, std::span<const std::uint8_t> bytes,
                      std::optional<std::int64_t> mtime_ms) {
  const fs::path temporary = temp_path(target);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(CoreError::io_errno(target, errno));
  // Takes the error number as an argument, since the close and unlink inside may change errno.
  // Releasing the descriptor first keeps its owner from closing it a second time.
  auto failed = [&](int e) {
    ::close(fd.release());
    ::unlink(temporary.c_str());
    return fail(CoreError::io_errno(target, e));
  };
  if (int e = write_all(fd.get(), bytes); e != 0) return failed(e);
  // Flushed before placing, so the final name is not given to data still waiting to be written
  // out.
  if (int e = flush(fd.get()); e != 0) return failed(e);
  // Comes after the write, which would itself update the modification time.
  if (mtime_ms) set_mtime(fd.get(), *mtime_ms);
  // Closed by hand because a write error may surface only here, and a destructor could not report
  // it.
  if (::close(fd.release()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return fail(CoreError::io_errno(target, e));
  }
  // place leaves the temporary file behind when it fails, so it is removed here.
  if (auto placed = place(temporary, target); !placed) {
    ::unlink(temporary.c_str());
    return placed;
  }
  return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // If either path cannot be examined the answer is false, so a move to an absent target goes on
  // to the no-replace rename.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int move_without_replacing(const fs::path& from, const fs::path& to) {
  // The target names the source itself (a change of letter case on a volume
  // that ignores case): nothing else can be replaced.
  if (same_file(from, to)) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These errors mean the kernel or the file system lacks the no-replace rename; others, such as
  // EEXIST, are final and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return detail::move_by_link(from, to);
}

int detail::move_by_link(const fs::path& from, const fs::path& to) {
  // A hard link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // If the old name cannot be removed, the new one is taken away again, so a failed move leaves
  // the file under its old name.
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

}  // namespace bfx_core::util
