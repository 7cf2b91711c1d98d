/*
 * Keeps a record of finished copies in each target and uses it to tell whether a file is already
 * there and whether a card still holds something its targets lack. Log::load fills two maps: the
 * last path logged for an identity, which find_present tries first, and the full list of paths,
 * which card_status searches. Log::record writes the line to the file before it touches either
 * map. The log is not believed alone: a logged path counts only while a regular file of the
 * recorded size stands there. card_status also walks the card itself for files outside the set an
 * ingest takes.
 */
#include "core/ingest/ingest_log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <utility>

#include "core/hashing/hashing.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/volumes/volumes.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kTarget = "bfx_core::ingest";

// None both for text that is not a JSON object and for an object the table cannot read, so load
// needs a single test to skip a line.
std::optional<LogLine> parse_line(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto line = LogLine::json_table().read(*value);
  if (!line) return std::nullopt;
  return std::move(*line);
}

// stat follows links, so a link to a file of the right size counts. A failed stat reads as "not
// there", and the content is not looked at.
bool regular_of_size(const fs::path& p, std::uint64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string target_name(const fs::path& folder) {
  if (auto mount = volumes::external_mount(folder)) return mount->first;
  return display_name(folder);
}

// A file is told by its device and inode, which do not depend on how its
// path is spelt.
using FileId = std::pair<dev_t, ino_t>;

// Folders where cameras and computers keep records of their own: clip
// thumbnails (Sony's THMBNL holds JPEGs), the file system's own folders.
bool housekeeping_folder(std::string_view name) {
  return util::equal_ascii_case(name, "THMBNL") || name == "System Volume Information" || name == "lost+found";
}

// Files a camera writes for itself: thumbnails and indexes of clips, catalog
// and settings files, low-resolution proxies, print orders, the indexes of
// an AVCHD folder.
bool housekeeping_file(std::string_view name) {
  // The last dot decides: "A.B.THM" gives "thm". A name without a dot, or whose only dot comes
  // first, has no extension and is not housekeeping.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = util::ascii_lower(name.substr(dot + 1));
  static constexpr std::string_view kHousekeeping[] = {"thm", "ctg", "dat", "bin", "ind", "inp", "bnp", "xml", "lrv",
                                                       "db",  "ini", "dsc", "lrf", "bdm", "mpl", "cpi", "mrk", "int"};
  return std::find(std::begin(kHousekeeping), std::end(kHousekeeping), ext) != std::end(kHousekeeping);
}

// Counts, in the whole folder, the regular files an ingest does not copy
// (`copied` holds those it does) that are neither hidden nor housekeeping:
// whatever a camera wrote outside DCIM (an MPEG-2 clip under MP_ROOT, a
// .MOD or .TOD clip, a JPEG beside DCIM) would be lost with a format.
void count_others(const fs::path& folder, const std::set<FileId>& copied, std::uint64_t& others) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log::warn(kTarget, "skipping unreadable entry", {{"error", CoreError::io_errno(folder, errno).to_string()}});
    return;
  }
  // The names are gathered and the folder closed before any recursion, so a deep tree does not
  // hold one open descriptor for each level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    // Skips hidden files, and hidden folders with everything below them.
    if (name.starts_with(".")) continue;
    const fs::path p = folder / name;
    struct stat st {};
    // lstat does not follow links: a link is neither a folder nor a regular file here, so it is
    // not counted and cannot lead the recursion in a circle.
    if (::lstat(p.c_str(), &st) != 0) {
      log::warn(kTarget, "skipping unreadable entry", {{"error", CoreError::io_errno(p, errno).to_string()}});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!housekeeping_folder(name)) count_others(p, copied, others);
    } else if (S_ISREG(st.st_mode) && !copied.contains({st.st_dev, st.st_ino}) && !housekeeping_file(name)) {
      ++others;
    }
  }
}

}  // namespace

Json LogLine::to_json() const { return json_table().write(*this); }

std::string rel_string(const fs::path& rel) {
  std::string out;
  for (const auto& c : rel) {
    // A trailing slash yields an empty last component; skipping it turns "a/b/" into "a/b".
    if (c.empty()) continue;
    if (!out.empty()) out += "/";
    out += util::to_valid_utf8(c.native());
  }
  return out;
}

// Splits at each "/" and refuses the whole text at the first bad part: "a//b" and "a/" fail on an
// empty part, "a/../b" on "..". Only the exact "." and ".." are refused, so ".x" passes.
std::optional<fs::path> safe_relative(std::string_view text) {
  // An absolute path must go first: joining one to the target's root with "/" would replace the
  // root instead of extending it.
  if (text.empty() || text.front() == '/') return std::nullopt;
  fs::path rel;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Every component an ordinary name: no "", ".", ".." nor a leading-dot form of them.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    rel /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

// A target without a log gives an empty one, and nothing is created on the drive: the file is
// opened for writing only by the first record.
Log Log::load(const fs::path& root) {
  Log log(root);
  std::ifstream in(root / kLogName, std::ios::binary);
  if (!in) return log;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Text that is not valid UTF-8 ends the reading and keeps the entries before it, while a line
    // that merely does not parse, or whose path is refused, is skipped alone.
    if (!util::is_valid_utf8(line)) break;
    auto parsed = parse_line(line);
    if (!parsed) continue;
    auto rel = safe_relative(parsed->path);
    if (!rel) continue;
    const Identity id{parsed->name, parsed->size, parsed->time};
    // A later line for the same identity replaces the path here, while all_ keeps each path in the
    // order of the file.
    log.entries_[id] = *rel;
    log.all_[id].push_back(*rel);
  }
  return log;
}

Log::~Log() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from log is left with -1, so its destructor does not close the descriptor that now
// belongs to this one.
Log::Log(Log&& other) noexcept
    : root_(std::move(other.root_)),
      entries_(std::move(other.entries_)),
      all_(std::move(other.all_)),
      fd_(std::exchange(other.fd_, -1)),
      disabled_(other.disabled_) {}

Log& Log::operator=(Log&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    root_ = std::move(other.root_);
    entries_ = std::move(other.entries_);
    all_ = std::move(other.all_);
    fd_ = std::exchange(other.fd_, -1);
    disabled_ = other.disabled_;
  }
  return *this;
}

bool Log::record(const Identity& id, const std::string& blake3, const fs::path& rel) {
  if (disabled_) return false;
  LogLine line{std::get<0>(id), std::get<1>(id), std::get<2>(id),
               blake3,          rel_string(rel), std::max<std::int64_t>(0, util::now_ms())};
  const fs::path file = root_ / kLogName;
  int code = 0;
  if (fd_ < 0) {
    // With O_APPEND each write lands at the current end of the file, so a line does not overwrite
    // one that another writer has added since.
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) code = errno;
  }
  if (code == 0) {
    const std::string text = json::dump(line.to_json()) + "\n";
    // A short write sets no errno, so it is given ENOSPC below and treated as a failure.
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0)
      code = errno;
    else if (static_cast<std::size_t>(n) != text.size())
      code = ENOSPC;
  }
  if (code != 0) {
    log::warn(kTarget, "cannot write the ingest log",
              {{"root", root_}, {"error", CoreError::io_errno(file, code).to_string()}});
    // Off for the rest of this object's life: later calls return false at once, and the warning is
    // not repeated for each file.
    disabled_ = true;
    return false;
  }
  // Reached only after the full line was written, so the maps hold nothing that the file lacks.
  entries_[id] = rel;
  all_[id].push_back(rel);
  return true;
}

bool Log::sync() { return fd_ < 0 || ::fsync(fd_) == 0; }

// Uses the log up: the paths are moved out, and the descriptor is closed and set to -1 so the
// destructor does not close it again.
Copies Log::copies() && {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return Copies{std::move(root_), std::move(all_)};
}

Result<std::optional<fs::path>> find_present(Log& log, const Identity& id, const fs::path& planned,
                                             const fs::path& source, const Cancel& cancel) {
  const std::uint64_t size = std::get<1>(id);
  // A logged copy of the right size is accepted without hashing. One that is gone or has changed
  // size falls through to the planned path.
  if (auto it = log.entries().find(id); it != log.entries().end()) {
    if (regular_of_size(log.root() / it->second, size)) return std::optional<fs::path>(it->second);
  }
  const fs::path at = log.root() / planned;
  // The cheap size test comes first, so both files are hashed only when they could be equal.
  if (!regular_of_size(at, size)) return std::optional<fs::path>();
  // Only a cancel is passed on as an error. Any other failure to read either file means "not
  // present", which leaves the caller to copy it.
  auto a = hashing::content_hash(source, &cancel);
  if (!a && a.error().is(ErrorKind::Cancelled)) return fail(a.error());
  if (!a) return std::optional<fs::path>();
  auto b = hashing::content_hash(at, &cancel);
  if (!b && b.error().is(ErrorKind::Cancelled)) return fail(b.error());
  if (!b || *a != *b) return std::optional<fs::path>();
  (void)log.record(id, *a, planned);  // a log that cannot be written only loses the shortcut
  return std::optional<fs::path>(planned);
}

// The time is part of the Identity, so a lookup finds an entry only if both sides took it by this
// same rule.
std::int64_t log_time(const Shot& shot, const SourceFile& file) { return shot.taken ? *shot.taken : file.modified_ms; }

Json CardStatus::to_json() const { return json_table().write(*this); }

Result<CardStatus> card_status(const fs::path& source, bool card, const std::optional<fs::path>& destination,
                               const std::optional<fs::path>& backup, CaptureCache* captures) {
  auto files = wanted_files(source, card, true, true);
  if (!files) return fail(files.error());
  std::vector<Shot> shots = group_shots(*files);
  CardStatus status;
  struct Counted {
    const SourceFile* file;
    std::int64_t time;
  };
  // Holds pointers into *files, which must therefore not grow or be reordered until the comparison
  // below is over.
  std::vector<Counted> counted;
  for (Shot& shot : shots) {
    // Has to run before log_time, which uses the shot's capture time when there is one.
    if (!shot.video) read_shot_capture(shot, *files, captures);
    for (const Member& m : shot.members) {
      const SourceFile& f = (*files)[m.file];
      // Left out of the totals and the comparison, but still entered in `copied` below, so it is
      // not counted among the others either.
      if (f.video && is_clip_xml(f.path)) continue;
      counted.push_back({&f, log_time(shot, f)});
      ++status.files;
      status.bytes += f.size;
    }
  }
  // The whole card is looked at, not only the folder its photos are taken
  // from: anything a format would lose that the ingest does not copy counts.
  std::set<FileId> copied;
  for (const SourceFile& f : *files) {
    struct stat st {};
    if (::stat(f.path.c_str(), &st) == 0) copied.insert({st.st_dev, st.st_ino});
  }
  // For a card "/media/x/DCIM" this is "/media/x". The comparison with the parent covers "/",
  // which is its own parent.
  const fs::path root =
      card && source.has_parent_path() && source.parent_path() != source ? source.parent_path() : source;
  count_others(root, copied, status.others);
  if (destination) status.destination = target_name(*destination);
  if (backup) status.backup = target_name(*backup);
  // Names one absent target at most, the destination before the backup.
  if (destination && !is_dir(*destination)) {
    status.unplugged = status.destination;
  } else if (backup && !is_dir(*backup)) {
    status.unplugged = status.backup;
  }
  // Stays empty when no destination is given or either target is absent; then every counted file
  // is missing.
  std::vector<Copies> compared;
  if (destination && !status.unplugged) {
    compared.push_back(Log::load(*destination).copies());
    if (backup) compared.push_back(Log::load(*backup).copies());
  }
  for (const Counted& c : counted) {
    // A file must be found in each compared target: one in the destination but not in the backup
    // is missing, and counted once.
    bool missing = compared.empty();
    for (const Copies& copies : compared) {
      // One surviving path is enough, so a file logged at two places is still found after one of
      // them is deleted.
      auto it = copies.paths.find(Identity{c.file->name, c.file->size, c.time});
      const bool found =
          it != copies.paths.end() && std::any_of(it->second.begin(), it->second.end(), [&](const fs::path& rel) {
            return regular_of_size(copies.root / rel, c.file->size);
          });
      if (!found) missing = true;
    }
    if (!missing) continue;
    ++status.missing;
    status.missing_bytes += c.file->size;
    if (c.file->video)
      ++status.missing_videos;
    else
      ++status.missing_photos;
  }
  // A source without files has nothing missing, so the count of at least one keeps it from
  // passing.
  status.safe_to_format = status.missing == 0 && status.others == 0 && status.files >= 1 && !compared.empty();
  return status;
}

}  // namespace bfx_core::ingest
