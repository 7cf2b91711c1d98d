// How the files of an export, a booth event, a post or an upload reach their
// names: a free name chosen with a counter suffix and remembered for the
// run, the data written under a hidden temporary name beside it and flushed,
// and the finished file placed without ever replacing an entry that appeared
// there meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "core/error.hpp"

namespace bfx_core::util {

using Taken = std::set<std::string>;

// A path in `folder` at which nothing exists (any entry, a dangling link
// included) and that is not in `taken`: the name, else "stem (n).ext" for
// n = 1, 2, ...; the path is added to `taken`.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name, Taken& taken);
// ".<name>.<pid>-<n>.bfx-part" beside the target, n from one process-wide counter.
std::filesystem::path temp_path(const std::filesystem::path& target);
// Moves a finished temporary file to the target without replacing anything:
// a hard link, or on volumes without links a rename that refuses to replace.
// Fails with "<name> appeared in the destination during the export; not
// overwritten" when the target exists. The temporary file stays on failure.
Status place(const std::filesystem::path& temporary, const std::filesystem::path& target);
// fsync of an open descriptor; the system error number, or 0.
int flush(int fd);
// A copy-on-write clone of source into a new file at destination (never
// replacing one); false when the volume cannot clone (nothing is left behind).
bool clone_file(const std::filesystem::path& source, const std::filesystem::path& destination);
// The last component as text (invalid UTF-8 replaced), or "" when it is not a name.
std::string file_name_of(const std::filesystem::path& path);
// Sets a file's modification time to `ms` (negative counts as 0); errors ignored.
void set_mtime(int fd, std::int64_t ms);
// Writes bytes under a temporary name in the target's folder, flushes them,
// sets the modification time when given and places the file; nothing is left
// behind on failure. Errors name the temporary path (writing) or the target.
Status write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      std::optional<std::int64_t> mtime_ms = std::nullopt);
// Both exist and are one file (device and inode, links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Moves `from` to `to` without ever replacing a file at `to`; `to` may be
// `from` itself under another letter case on a volume that ignores case.
// Returns the system error number, 0 on success.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {
// The same by a hard link and an unlink, for file systems without the
// no-replace rename.
int move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

}  // namespace bfx_core::util
