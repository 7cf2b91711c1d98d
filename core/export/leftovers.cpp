#include "core/export/leftovers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace bfx_core::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeftoversLog = "bfx_core::export";
constexpr std::string_view kPrefix = "export-";

// "export-<pid>-<n>": the process that keeps the record.
std::optional<int> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  int pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

}  // namespace

FolderRecord::FolderRecord(const fs::path& records) {
  if (records.empty()) return;
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  fs::create_directories(records, ec);
  const fs::path path = records / fmt::format("{}{}-{}", kPrefix, ::getpid(), counter.fetch_add(1));
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    log::warn(kLeftoversLog, "no record of the export's folders is kept",
              {{"path", path.string()}, {"error", error::SystemError::from_errno(errno).text()}});
    return;
  }
  fd_ = util::UniqueFd(raw);
  path_ = path;
}

FolderRecord::~FolderRecord() {
  if (fd_.get() < 0) return;
  fd_.close();
  ::unlink(path_.c_str());
}

void FolderRecord::add(const fs::path& folder) {
  if (fd_.get() < 0) return;
  // Paths end with a NUL, the one byte no path holds; one write per entry,
  // so a kill leaves at most the last entry cut short.
  std::string entry = folder.string();
  entry.push_back('\0');
  ssize_t n;
  do {
    n = ::write(fd_.get(), entry.data(), entry.size());
  } while (n < 0 && errno == EINTR);
  (void)n;  // a record that misses a folder only leaves its temporaries to the folder's next export
}

std::size_t sweep_interrupted(const fs::path& records) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(records, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path record = it->path();
    const auto owner = owner_of(record.filename().string());
    if (!owner) continue;
    // At start-up no export of this process runs yet: a record under its own
    // id is an earlier process's.
    if (*owner != ::getpid() && util::process_alive(*owner)) continue;
    auto text = util::read_regular(record);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto stop = rest.find('\0');
      if (stop == std::string_view::npos) break;  // cut short by the kill
      if (stop > 0) removed += util::remove_dead_temporaries(fs::path(std::string(rest.substr(0, stop))));
      rest.remove_prefix(stop + 1);
    }
    ::unlink(record.c_str());
  }
  if (removed > 0) log::info(kLeftoversLog, "removed what an interrupted export left", {{"temporaries", removed}});
  return removed;
}

}  // namespace bfx_core::exports
