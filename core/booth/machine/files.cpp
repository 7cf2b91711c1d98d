#include "core/booth/machine/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/i18n.hpp"
#include "core/ingest/copy.hpp"
#include "core/util/place.hpp"

namespace bfx_core::booth::machine {

namespace fs = std::filesystem;

fs::path unique_path(const fs::path& folder, const std::string& name) {
  util::Taken taken;
  return util::unique_path(folder, name, taken);
}

Result<fs::path> copy_into(const fs::path& source, const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CoreError::io(folder, ec));

  // A link, a FIFO or a device is refused before anything is read, and the
  // copy reads the very file that was checked, not whatever the name points
  // at a moment later.
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CoreError::io_errno(source, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(CoreError::io_errno(source, code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(
        CoreError::io(source, error::SystemError::custom(i18n::tr("not a regular file", "bukan file biasa"))));
  }
  const fs::path destination = unique_path(folder, name);
  const fs::path opened = fmt::format("/proc/self/fd/{}", fd);
  std::atomic<bool> never{false};
  auto copied = ingest::copy_verified(opened, st.st_mtim, {destination}, never, {});
  ::close(fd);
  if (!copied) {
    CoreError error = copied.error();
    // The source's errors name it, not the descriptor it was read through.
    if (error.is(ErrorKind::Io)) return std::unexpected(CoreError::io(source, error.source()));
    return std::unexpected(std::move(error));
  }
  const ingest::CopyOutcome& outcome = copied->outcomes.front();
  if (outcome.ok) return destination;
  struct stat taken {};
  if (::lstat(destination.c_str(), &taken) == 0) {
    return std::unexpected(CoreError::other(
        fmt::format(fmt::runtime(i18n::tr("{} already exists", "{} sudah ada")), destination.string())));
  }
  return std::unexpected(CoreError::other(outcome.message));
}

}  // namespace bfx_core::booth::machine
