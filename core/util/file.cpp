#include "core/util/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::util {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::expected<OpenRegular, error::SystemError> open_regular_at_offsets(const std::filesystem::path& path, Links links) {
  const int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
  int raw;
  do {
    raw = ::open(path.c_str(), open_flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(error::SystemError::from_errno(errno));
  OpenRegular out{UniqueFd(raw), 0};
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return std::unexpected(error::SystemError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error::SystemError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(error::SystemError::custom(kNotRegularFile));
  out.size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  return out;
}

std::expected<UniqueFd, error::SystemError> open_regular(const std::filesystem::path& path, Links links) {
  auto opened = open_regular_at_offsets(path, links);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Back to ordinary reads, so that every reader of the descriptor sees what it expects.
  const int flags = ::fcntl(opened->fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(opened->fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::move(opened->fd);
}

}  // namespace bfx_core::util

namespace bfx_core::util {

namespace {

constexpr std::string_view kTemporarySuffix = ".bfx-part";

}  // namespace

std::expected<std::string, error::SystemError> read_regular(const std::filesystem::path& path, std::size_t cap,
                                                            Links links) {
  auto fd = open_regular(path, links);
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::SystemError::from_errno(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      return std::unexpected(error::SystemError::custom(fmt::format("the file is larger than {} MB", cap >> 20)));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::size_t, WholeReadError> read_whole(const std::filesystem::path& path, std::size_t cap,
                                                      const ByteRoom& room) {
  using Kind = WholeReadError::Kind;
  const auto system = [](error::SystemError e) {
    return std::unexpected(WholeReadError{Kind::System, std::move(e), 0});
  };
  const auto too_large = [](std::uint64_t size) { return std::unexpected(WholeReadError{Kind::TooLarge, {}, size}); };
  const auto no_memory = [] { return std::unexpected(WholeReadError{Kind::NoMemory, {}, 0}); };
  auto fd = open_regular(path);
  if (!fd) return system(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return system(error::SystemError::from_errno(errno));
  const auto expected = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (expected > cap) return too_large(expected);
  // One byte more than the size, so the read that finds the end needs no
  // more room, and a file that grew meanwhile is noticed.
  const std::size_t most = cap < SIZE_MAX ? cap + 1 : cap;
  std::size_t capacity = static_cast<std::size_t>(expected) + 1;
  std::uint8_t* data = room(capacity);
  if (!data) return no_memory();
  std::size_t done = 0;
  for (;;) {
    if (done == capacity) {
      if (capacity > cap) return too_large(done);
      capacity = capacity > most / 2 ? most : capacity * 2;
      data = room(capacity);
      if (!data) return no_memory();
    }
    const ssize_t n = ::read(fd->get(), data + done, capacity - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system(error::SystemError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::vector<std::uint8_t>, WholeReadError> read_whole_bytes(const std::filesystem::path& path,
                                                                          std::size_t cap) {
  std::vector<std::uint8_t> bytes;
  auto read = read_whole(path, cap, [&](std::size_t size) {
    bytes.resize(size);
    return bytes.data();
  });
  if (!read) return std::unexpected(std::move(read.error()));
  bytes.resize(*read);
  return bytes;
}

namespace {

// The folders this process has swept: each once, however many temporaries it
// then makes there.
struct Swept {
  std::mutex mutex;
  std::unordered_set<std::string> folders;  // guarded by mutex
};

Swept& swept() {
  static Swept s;
  return s;
}

// remove_dead_temporaries, the first time this process asks for the folder;
// nothing later: what it finds then is its own, never a dead writer's.
void sweep_once(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  {
    std::lock_guard lock(swept().mutex);
    if (!swept().folders.insert(folder.lexically_normal().native()).second) return;
  }
  // Outside the lock: another thread writing there meanwhile makes only
  // temporaries of this live process, which the sweep leaves.
  (void)remove_dead_temporaries(folder);
}

}  // namespace

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // A writer killed before its rename leaves its temporary behind: the first
  // temporary this process makes in a folder sweeps the dead ones there, so
  // every folder written through this scheme is cleaned by the same rule.
  sweep_once(target.parent_path());
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() / fmt::format(".{}.{}-{}{}", target.filename().string(), ::getpid(), n, kTemporarySuffix);
}

std::optional<int> temporary_owner(std::string_view name) {
  // ".<name>.<pid>-<n>.bfx-part": read the tail backwards, so a name with dots
  // or digits of its own cannot be mistaken.
  if (name.size() <= kTemporarySuffix.size() + 1 || name.front() != '.' || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(1, name.size() - 1 - kTemporarySuffix.size());
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view count = rest.substr(dash + 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, dash);
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(dot + 1);
  if (pid_text.empty() || pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int pid = 0;
  for (char c : pid_text) pid = pid * 10 + (c - '0');
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool process_alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::size_t remove_dead_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto owner = temporary_owner(name);
    if (!owner || process_alive(*owner)) continue;
    // Files, links (never followed) and folders (a template or a version
    // being put together) are all made under this scheme.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::error_code tree_error;
      if (std::filesystem::remove_all(it->path(), tree_error) > 0 && !tree_error) ++removed;
    } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && ::unlink(it->path().c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

std::size_t remove_earlier_temporaries(const std::filesystem::path& folder,
                                       const std::function<bool(std::string_view)>& left_by_earlier,
                                       std::chrono::seconds age) {
  std::size_t removed = 0;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!left_by_earlier(it->path().filename().native())) continue;
    // Its own time, never a link's target's: a recent one may still be written.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed > now || now - changed <= age) continue;
    std::error_code tree_error;
    if (std::filesystem::remove_all(it->path(), tree_error) > 0 && !tree_error) ++removed;
  }
  return removed;
}

namespace {

// Every byte through `write(data, size, done)`, a write(2) or a pwrite(2) of
// them from `done` on: 0, the error number of a refusal, or EIO.
template <class Write>
int write_every(std::span<const std::uint8_t> bytes, Write write) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write takes at most this much on Linux.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x7ffff000);
    const ssize_t n = write(bytes.data() + done, chunk, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_every(bytes,
                     [fd](const std::uint8_t* data, std::size_t size, std::size_t) { return ::write(fd, data, size); });
}

int write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return write_every(bytes, [fd, offset](const std::uint8_t* data, std::size_t size, std::size_t done) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset + done));
  });
}

ReadAt read_all_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  ReadAt read;
  while (read.got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + read.got, bytes.size() - read.got, static_cast<off_t>(offset + read.got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read.error = errno;
    if (n <= 0) break;
    read.got += static_cast<std::size_t>(n);
  }
  return read;
}

namespace {

int fsync_retrying(int fd) {
  int result;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// A rename reaches the disk only once the folder's entry list does.
int flush_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return fsync_retrying(dir.get());
}

bool plain_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

Status write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, Writing how) {
  if (!plain_file_name(target) || !target.has_parent_path() || target.parent_path() == target) {
    return fail(CoreError::invalid_input(i18n::tr("the file has no folder", "berkas tidak memiliki folder")));
  }
  const std::filesystem::path folder = target.parent_path();
  if (how.make_folders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(CoreError::io(folder, ec));
  }
  const std::filesystem::path temporary = temporary_beside(target);
  int raw;
  do raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(CoreError::io_errno(target, errno));
  UniqueFd fd(raw);
  // Failures name the file asked for, never the temporary, which goes.
  const auto failed = [&](int code) {
    fd.close();
    ::unlink(temporary.c_str());
    return fail(CoreError::io_errno(target, code));
  };
  if (int e = write_all(fd.get(), bytes); e != 0) return failed(e);
  if (how.durability == Durability::Flushed) {
    if (int e = fsync_retrying(fd.get()); e != 0) return failed(e);
  }
  // A full disk can show itself only at the close (network and some
  // delayed-allocation file systems).
  if (fd.close() != 0) return failed(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(errno);
  if (how.durability == Durability::Flushed) {
    if (int e = flush_folder(folder); e != 0) return fail(CoreError::io_errno(folder, e));
  }
  return {};
}

Status write_file(const std::filesystem::path& target, std::string_view bytes, Writing how) {
  return write_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), how);
}

Status stage_folder(const std::filesystem::path& target, const FolderFill& fill) {
  const std::filesystem::path work = temporary_beside(target);
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  Status done = ec ? fail(CoreError::io(work, ec)) : fill(work);
  if (done && ::rename(work.c_str(), target.c_str()) != 0) done = fail(CoreError::io_errno(target, errno));
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return done;
  }
  // The folder is in place and whole; an unflushed parent only means a power
  // cut now could still take the new name away, which is no reason to undo it.
  if (int e = flush_folder(target.parent_path()); e != 0) {
    log::warn("bfx_core::util::file", "a new folder's name was not flushed",
              {{"folder", to_valid_utf8(target.string())}, {"error", std::strerror(e)}});
  }
  return {};
}

namespace {

// openat, again after a signal; a link named by `name` reads as ELOOP
// whatever open said of it (a folder asked for gives ENOTDIR).
int open_at(int dir, const std::string& name, int flags) {
  int raw;
  do raw = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  if (raw < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    const int e = errno;
    struct stat st {};
    errno = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : e;
  }
  return raw;
}

}  // namespace

std::expected<UniqueFd, error::SystemError> open_beneath(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative, int flags) {
  int raw;
  do raw = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  UniqueFd dir(raw);
  if (!dir) return std::unexpected(error::SystemError::from_errno(errno));
  return open_beneath(dir.get(), relative, flags);
}

std::expected<UniqueFd, error::SystemError> open_beneath(int root, const std::filesystem::path& relative, int flags) {
  std::vector<std::string> names;
  for (const std::filesystem::path& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name.front() == '/') return std::unexpected(error::SystemError::from_errno(EINVAL));
    names.push_back(name);
  }
  if (names.empty()) return std::unexpected(error::SystemError::from_errno(EINVAL));
  UniqueFd dir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(open_at(dir ? dir.get() : root, names[i], O_RDONLY | O_DIRECTORY));
    if (!next) return std::unexpected(error::SystemError::from_errno(errno));
    dir = std::move(next);
  }
  UniqueFd out(open_at(dir ? dir.get() : root, names.back(), flags));
  if (!out) return std::unexpected(error::SystemError::from_errno(errno));
  return out;
}

std::expected<UniqueFd, error::SystemError> open_folder(const std::filesystem::path& folder) {
  UniqueFd out(open_at(AT_FDCWD, folder.native(), O_RDONLY | O_DIRECTORY));
  if (!out) return std::unexpected(error::SystemError::from_errno(errno));
  return out;
}

}  // namespace bfx_core::util
