#include "core/volumes/volumes.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/import/disk.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/process.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::volumes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_core::volumes";

// Unmounting waits for the card's cached writes to be flushed, which can
// take far longer than a query tool: the limit only keeps a hung tool from
// holding the eject for ever.
constexpr std::chrono::seconds kEjectLimit{120};

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(util::to_valid_utf8(text))); }

Status failed(const fs::path& mount, const std::string& reason) {
  log::warn(kTarget, "eject failed", {{"mount", mount}, {"reason", reason}});
  return fail(CoreError::other(
      i18n::tr("The card could not be ejected (" + reason +
                   "). Close any app that uses it, then try again, or eject it in the file manager.",
               "Kartu tidak dapat dikeluarkan (" + reason +
                   "). Tutup aplikasi yang memakainya lalu coba lagi, atau keluarkan lewat pengelola berkas.")));
}

// Runs one step; the reason of its failure, or none.
std::optional<std::string> step(const fs::path& program, const std::vector<std::string>& args) {
  auto ran = util::run_tool(program.string(), args, kEjectLimit);
  if (!ran) return ran.error().user_message();
  if (ran->succeeded()) return std::nullopt;
  return trimmed(ran->errors);
}

// Whether the system knows a user of that name. Only the answer counts: a
// failed lookup means no such user.
bool is_user_name(const std::string& name) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    const int code = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (code != ERANGE) return code == 0 && found != nullptr;
    buffer.resize(buffer.size() * 2);
  }
}

// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 4 <= text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

json::Json ExternalDrive::to_json() const { return json_table().write(*this); }

bool is_mounted(const fs::path& path) {
  if (!import::is_directory(path)) return false;
  fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) parent = "/";
  struct stat here {
  }, above{};
  if (::stat(path.c_str(), &here) != 0 || ::stat(parent.c_str(), &above) != 0) return false;
  return here.st_dev != above.st_dev;
}

std::optional<std::pair<std::string, std::string>> external_mount(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& component : path) {
    const std::string& text = component.native();
    if (text.empty() || text == "/" || text == "." || text == "..") continue;
    parts.push_back(util::to_valid_utf8(text));
  }
  auto volume = [&](std::size_t index) -> std::optional<std::pair<std::string, std::string>> {
    if (index >= parts.size()) return std::nullopt;
    std::string mount;
    for (std::size_t i = 0; i <= index; ++i) mount += "/" + parts[i];
    return std::pair{parts[index], mount};
  };
  if (parts.empty()) return std::nullopt;
  if (parts[0] == "Volumes" || parts[0] == "mnt") return volume(1);
  if (parts[0] == "media") {
    // /media itself is the folder of the mounts, not a volume.
    if (parts.size() < 2) return std::nullopt;
    // Desktops mount under /media/USER; Debian's own mounts sit straight
    // under /media. Told apart by the name alone, so that a drive keeps its
    // identity while it is unplugged.
    return is_user_name(parts[1]) ? volume(2) : volume(1);
  }
  if (parts[0] == "run" && parts.size() > 1 && parts[1] == "media") return volume(3);
  return std::nullopt;
}

Result<std::vector<ExternalDrive>> project_drives(db::Database& db, std::int64_t project_id) {
  auto rows = import::folders(db, project_id);
  if (!rows) return fail(rows.error());
  auto counts = db.read([&](db::Connection& c) {
    return db::read_values<std::pair<std::int64_t, std::int64_t>>(
        c, "SELECT folder_id, count(*) FROM photos WHERE project_id = ?1 GROUP BY folder_id", project_id);
  });
  if (!counts) return fail(counts.error());
  const std::unordered_map<std::int64_t, std::int64_t> per_folder(counts->begin(), counts->end());
  std::map<std::string, ExternalDrive> drives;
  for (const import::FolderRow& folder : *rows) {
    auto volume = external_mount(folder.path);
    if (!volume) continue;
    struct stat own {};
    // The start-up volume appears under Volumes as a link to the root.
    if (::lstat(volume->second.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) continue;
    auto [it, made] = drives.try_emplace(volume->second);
    if (made) {
      it->second.name = volume->first;
      it->second.mount = volume->second;
      it->second.connected = is_mounted(volume->second);
    }
    it->second.folders++;
    if (auto n = per_folder.find(folder.id); n != per_folder.end())
      it->second.photos += static_cast<std::uint32_t>(n->second);
  }
  std::vector<ExternalDrive> out;
  for (auto& [mount, drive] : drives) out.push_back(std::move(drive));
  return out;
}

std::vector<MountEntry> mount_table(const fs::path& mountinfo) {
  std::vector<MountEntry> out;
  auto text = util::read_regular(mountinfo);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // id parent major:minor root point options [optional fields...] - type source super-options
    std::vector<std::string_view> fields;
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t space = line.find(' ', pos);
      const std::size_t stop = space == std::string_view::npos ? line.size() : space;
      if (stop > pos) fields.push_back(line.substr(pos, stop - pos));
      pos = stop + 1;
    }
    if (fields.size() < 5) continue;
    MountEntry entry{fs::path(unescape(fields[4])), {}};
    for (std::size_t i = 6; i < fields.size(); ++i) {
      if (fields[i] != "-") continue;
      if (i + 2 < fields.size()) entry.source = unescape(fields[i + 2]);
      break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> mount_source(const fs::path& mountinfo, const fs::path& mount) {
  std::optional<std::string> found;
  for (MountEntry& entry : mount_table(mountinfo)) {
    // A later line for the same point is a mount stacked on the earlier one.
    if (!entry.source.empty() && entry.point == mount) found = std::move(entry.source);
  }
  return found;
}

Status eject_mounted(const fs::path& mount, const EjectPrograms& programs) {
  const auto device = mount_source(programs.mountinfo, mount);
  if (device && device->starts_with("/dev/") && ::access(programs.udisksctl.c_str(), X_OK) == 0) {
    if (auto reason = step(programs.udisksctl, {"unmount", "--no-user-interaction", "-b", *device})) {
      return failed(mount, *reason);
    }
    // Unmounted, the card is safe to pull; a reader that cannot be powered
    // off is no failure.
    if (auto reason = step(programs.udisksctl, {"power-off", "--no-user-interaction", "-b", *device})) {
      log::info(kTarget, "volume unmounted but not powered off", {{"mount", mount}, {"reason", *reason}});
    }
    return {};
  }
  if (auto reason = step(programs.gio, {"mount", "-e", mount.string()})) return failed(mount, *reason);
  return {};
}

Status eject(const fs::path& mount, const EjectPrograms& programs) {
  if (!is_mounted(mount)) return {};
  return eject_mounted(mount, programs);
}

}  // namespace bfx_core::volumes
