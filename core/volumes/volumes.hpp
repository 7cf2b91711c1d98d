// The external drives and cards that hold a project's folders: whether a
// volume is mounted, which volume a path lies on, the drives of a project,
// and ejecting one. Everything but eject works on paths alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::volumes {

struct ExternalDrive {
  std::string name;
  std::string mount;
  bool connected = false;
  std::uint32_t folders = 0;
  std::uint32_t photos = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ExternalDrive::json_table() {
  using D = ExternalDrive;
  using json::field;
  return json::table<D>("ExternalDrive", field("name", &D::name), field("mount", &D::mount),
                        field("connected", &D::connected), field("folders", &D::folders), field("photos", &D::photos));
}

// A directory on another device than its parent: a mount point.
bool is_mounted(const std::filesystem::path& path);
// (volume name, mount path) when the path lies under /Volumes/NAME,
// /mnt/NAME, /media/USER/NAME (USER being a user name the system knows),
// /run/media/USER/NAME, or else Debian's /media/NAME. Decided from the path
// alone, whether or not anything is mounted there now.
std::optional<std::pair<std::string, std::string>> external_mount(const std::filesystem::path& path);
// The external drives holding the project's folders, ordered by mount path.
Result<std::vector<ExternalDrive>> project_drives(db::Database& db, std::int64_t project_id);

// The programs eject runs; tests put fakes in their place.
struct EjectPrograms {
  std::filesystem::path udisksctl = "/usr/bin/udisksctl";
  std::filesystem::path gio = "/usr/bin/gio";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// Ejects the volume mounted at `mount`; succeeds at once when nothing is
// mounted there. Blocks until the programs end.
Status eject(const std::filesystem::path& mount, const EjectPrograms& programs = {});
// The unmount and power-off without the mount check: `udisksctl unmount`
// and `power-off` of the mount's block device when udisksctl is there, else
// `gio mount -e`. Programs are started with an argument vector, no shell.
Status eject_mounted(const std::filesystem::path& mount, const EjectPrograms& programs);

// One line of a mountinfo file: where a file system is mounted and what it
// mounts (the block device, or the file system's own source text; empty when
// the line names none).
struct MountEntry {
  std::filesystem::path point;
  std::string source;
  bool operator==(const MountEntry&) const = default;
};

// The mounts a mountinfo file lists, in its order, their escapes undone. A
// later line for the same point is a mount stacked on the earlier one. A file
// that cannot be read lists none; a line too short to name a point is passed
// over. The one reader of the mount table: card detection and eject both
// read it here.
std::vector<MountEntry> mount_table(const std::filesystem::path& mountinfo);

// The block device mounted at `mount` according to a mountinfo file.
std::optional<std::string> mount_source(const std::filesystem::path& mountinfo, const std::filesystem::path& mount);

}  // namespace bfx_core::volumes
