// Opening the files the program reads pictures and clips from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::util {

// One open file descriptor, closed when dropped: the one owner of a
// descriptor in the program (files, sockets, pipes).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result (0, or -1 with errno), for writers
  // that must know their data reached the file.
  int close();
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The text of the refusal of something that is not a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";

// Opens an existing regular file for reading. The open itself never waits:
// a FIFO or a device put where a picture or a clip was would otherwise hold
// the calling thread until someone writes to it. A directory fails with
// EISDIR, anything else that is not a regular file with kNotRegularFile.
// Reads from the descriptor block as usual (regular files never wait).
// With `Links::Refuse` a symbolic link in the file's place fails with ELOOP
// rather than being followed: for the program's own caches, where a link
// can only have been planted, and following it would hand out its target.
enum class Links { Follow, Refuse };
std::expected<UniqueFd, error::SystemError> open_regular(const std::filesystem::path& path,
                                                         Links links = Links::Follow);

// As open_regular, in one open and one fstat, for a descriptor only ever
// read at an offset (sendfile, pread), which the non-blocking flag it keeps
// never makes wait; with the file's size.
struct OpenRegular {
  UniqueFd fd;
  std::uint64_t size = 0;
};
std::expected<OpenRegular, error::SystemError> open_regular_at_offsets(const std::filesystem::path& path,
                                                                       Links links = Links::Follow);

}  // namespace bfx_core::util

namespace bfx_core::util {

// The most a reader of a small outside file (a sidecar, a LUT, a settings or
// maker file) takes in: a larger one is refused rather than read without end,
// so /dev/zero or a huge file put in a sidecar's place cannot fill memory.
inline constexpr std::size_t kReadCap = std::size_t{16} << 20;

// The whole of a regular file, opened without waiting (see open_regular),
// refused when it holds more than `cap` bytes.
std::expected<std::string, error::SystemError> read_regular(const std::filesystem::path& path,
                                                            std::size_t cap = kReadCap, Links links = Links::Follow);

// Why read_whole gave no bytes.
struct WholeReadError {
  enum class Kind {
    System,    // opening, stat or reading failed: `system` says why
    TooLarge,  // the file holds more than the cap: `size` is what it had (or what was read)
    NoMemory,  // the memory asked of the caller could not be had
  };
  Kind kind = Kind::System;
  error::SystemError system;
  std::uint64_t size = 0;
};

// Where read_whole puts a file: asked for room of `size` bytes, keeping the
// first bytes of earlier room, it gives the start, or null when that memory
// cannot be had.
using ByteRoom = std::function<std::uint8_t*(std::size_t size)>;

// Reads a regular file whole (opened without waiting, see open_regular) into
// the caller's memory and gives the count of bytes read. A file whose size is
// past `cap` is refused before anything is read; one that grows while it is
// read is followed to its end, and refused once it passes the cap, so neither
// a huge file nor a growing one fills memory. The callers keep their own cap
// and turn the error into their own text.
std::expected<std::size_t, WholeReadError> read_whole(const std::filesystem::path& path, std::size_t cap,
                                                      const ByteRoom& room);
// The same into a vector of bytes.
std::expected<std::vector<std::uint8_t>, WholeReadError> read_whole_bytes(const std::filesystem::path& path,
                                                                          std::size_t cap);

// The one naming scheme of the temporaries every writer puts beside its target
// before renaming them into place: ".<name>.<pid>-<n>.bfx-part", for files,
// folders being filled and links alike. The process id makes names of two
// processes differ and tells a sweep whether the writer is still alive; n
// comes from one counter of the process. The first name this process makes
// in a folder sweeps that folder first (remove_dead_temporaries), so every
// folder written through the scheme is cleaned of killed writers' leftovers.
std::filesystem::path temporary_beside(const std::filesystem::path& target);
// The process that wrote a temporary with this file name, or none when the
// name is not one of temporary_beside's.
std::optional<int> temporary_owner(std::string_view file_name);
// Whether the process with this id is running (a process of another user
// counts as running).
bool process_alive(int pid);
// Removes the temporaries in `folder` (not below it) whose writer is no longer
// running: files, links (not followed) and folders with all they hold. The
// others' are left, as they may be writing. Returns how many were removed; a
// folder that cannot be read removes none.
std::size_t remove_dead_temporaries(const std::filesystem::path& folder);
// Such a name carries no writer to ask about: one unchanged for an hour was
// left by a writer that was killed, never by one still at work.
inline constexpr std::chrono::seconds kEarlierTemporaryAge{3600};
// Removes what earlier releases left in `folder` (not below it) under
// temporary names of their own: the entries whose name `left_by_earlier`
// accepts and that were last changed more than `age` ago, files, links (not
// followed) and folders alike. Returns how many were removed.
std::size_t remove_earlier_temporaries(const std::filesystem::path& folder,
                                       const std::function<bool(std::string_view)>& left_by_earlier,
                                       std::chrono::seconds age = kEarlierTemporaryAge);

// write(2) of every byte to an open descriptor, again after a signal: 0, the
// error number of a refusal, or EIO for a write that takes nothing.
int write_all(int fd, std::span<const std::uint8_t> bytes);
// The same with pwrite(2) from `offset` on, for a file several threads write
// at offsets of their own.
int write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// pread(2) from `offset` on until `bytes` is full, again after a signal; a
// file's end or a refused read stops it. `got` is how many bytes were read,
// `error` 0 or the error number of the refusal: short of a file's end, a
// caller that needs every byte tells the two apart.
struct ReadAt {
  std::size_t got = 0;
  int error = 0;
};
ReadAt read_all_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset);
// The same where only the count matters.
inline std::size_t read_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  return read_all_at(fd, bytes, offset).got;
}

// How far a write reaches before its rename.
enum class Durability {
  Flushed,  // the data, then the folder's new entry, reach the disk: survives a power cut
  Cached,   // renamed without waiting for the disk: a cache the program can make again
};

// How a file is written.
struct Writing {
  Durability durability = Durability::Flushed;
  // Whether a missing folder (and its parents) is made. Not where a folder
  // that is gone means its owner removed it: a late write must not bring it
  // back (a discarded upload, an export's folder).
  bool make_folders = true;
};

// The program's one writer of whole files. The folder and its missing parents
// are made (unless told not to), the bytes go to a new temporary of the one naming scheme beside
// `target` (one per call, so two writers of a path never share an inode), are
// flushed, and are renamed over the target, so a reader sees the old file or
// the whole new one, never a part; with Durability::Flushed the folder is
// flushed too, so the new entry survives a power cut. A path with no folder or
// no plain file name is refused ("the file has no folder"). Every other error
// names the target with the system's words ("disk full" when the disk is
// full), or the folder when making or flushing it fails; nothing is left
// behind on any failure.
Status write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, Writing how = {});
Status write_file(const std::filesystem::path& target, std::string_view bytes, Writing how = {});

// What fills a staged folder: it writes into `work`, the folder being filled.
using FolderFill = std::function<Status(const std::filesystem::path& work)>;
// Makes the folder `target` whole or not at all: `fill` fills a new folder of
// the one naming scheme beside it, which is then renamed to `target` and its
// parent flushed. The target must not exist (a folder is never renamed over
// another). When `fill` or the rename fails, the staged folder goes with all
// it holds and the error is given; one a killed process left is swept like
// every temporary (remove_dead_temporaries).
Status stage_folder(const std::filesystem::path& target, const FolderFill& fill);

// Opens `relative` inside the folder `root` (opened as named: a folder of the
// program's own) with `flags`, following no symbolic link on the way: each
// folder of `relative` is opened from the one before it, and a link at any
// of its components fails with ELOOP, so what is opened lies inside `root`
// whatever is put there. An empty, absolute or ".." path fails with EINVAL.
std::expected<UniqueFd, error::SystemError> open_beneath(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative, int flags);
// The same beneath a folder already open: a folder opened once with
// open_folder stays the one its files come from, whatever is renamed or put
// in its place meanwhile.
std::expected<UniqueFd, error::SystemError> open_beneath(int root, const std::filesystem::path& relative, int flags);
// Opens a folder to read beneath it; the folder itself a link fails with
// ELOOP.
std::expected<UniqueFd, error::SystemError> open_folder(const std::filesystem::path& folder);

}  // namespace bfx_core::util
