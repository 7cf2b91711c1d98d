/*
 * Finds cards among the mounted volumes, walks a source for photos and clips, and reads the time
 * and camera of single files. Both walks share one recursive routine and differ in the filter
 * passed in and the video flag set on the results, which later tells clips and their XML from
 * photos and XMP. Entries that can't be read are logged and skipped, so a walk fails on cancel
 * alone. The counts of a source are kept in a cache shared under a mutex and reused while the
 * folder's signature stays the same.
 */
#include "core/ingest/sources.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/log.hpp"
#include "core/util/unicode.hpp"
#include "core/volumes/volumes.hpp"
#include "formats/metadata.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kLog = "bfx_core::ingest";

// tv_nsec counts forward even before 1970: half a second before it is -1 s and 500000000 ns, which
// gives -500.
std::int64_t ms_of(const timespec& t) {
  // Whole seconds times 1000 plus the milliseconds of the fraction.
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A leading dot starts a hidden name, not an extension, so ".xmp" has none. "a.tar.gz" gives "gz",
// and "a." gives an empty string, not nullopt.
std::optional<std::string> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

std::optional<std::string> plain_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.native();
}

void warn_unreadable(const fs::path& path, int code) {
  log::warn(kLog, "skipping unreadable entry", {{"error", CoreError::io_errno(path, code).to_string()}});
}

using Wanted = bool (*)(std::string_view name, std::optional<FileKind>& kind);

// An XMP file is wanted but leaves `kind` empty. That is how the rest of the code tells a
// companion from an image.
bool wanted_photo(std::string_view name, std::optional<FileKind>& kind) {
  const auto ext = extension_of(name);
  if (!ext) return false;
  if (auto k = bfx_formats::kind_from_extension(*ext)) {
    kind = k;
    return true;
  }
  return util::equal_ascii_case(*ext, "xmp");
}

bool wanted_clip(std::string_view name, std::optional<FileKind>&) {
  const fs::path p(name);
  return is_video(p) || is_clip_xml(p);
}

// Names of a folder's entries in byte order, or the error number.
std::expected<std::vector<std::string>, int> list_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared before each call and saved before closedir can change it. After a failure the names
  // read so far are dropped.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return std::unexpected(code);
  std::sort(names.begin(), names.end());
  return names;
}

// Appends to `out` depth first in byte order, so the same tree gives the same list on each run. A
// folder that can't be listed counts as empty; the one error handed up through the recursion is
// the cancel.
Status walk_into(const fs::path& folder, const Cancel* cancel, Wanted wanted, bool video,
                 std::vector<SourceFile>& out) {
  auto names = list_names(folder);
  if (!names) {
    warn_unreadable(folder, names.error());
    return {};
  }
  for (const std::string& name : *names) {
    if (name.starts_with(".")) continue;
    if (cancel && cancel->load()) return fail(CoreError::cancelled());
    const fs::path path = folder / name;
    struct stat st {};
    // lstat doesn't follow links, so a symlink is neither folder nor regular file here and is
    // passed over. This keeps the recursion out of link loops.
    if (::lstat(path.c_str(), &st) != 0) {
      warn_unreadable(path, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto s = walk_into(path, cancel, wanted, video, out); !s) return s;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::optional<FileKind> kind;
    if (!wanted(name, kind)) continue;
    SourceFile f;
    f.path = path;
    f.name = util::to_valid_utf8(name);
    f.modified = st.st_mtim;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.modified_ms = ms_of(st.st_mtim);
    f.video = video;
    f.kind = kind;
    out.push_back(std::move(f));
  }
  return {};
}

Result<std::vector<SourceFile>> walk_with(const fs::path& root, const Cancel* cancel, Wanted wanted, bool video) {
  std::vector<SourceFile> out;
  if (cancel && cancel->load()) return fail(CoreError::cancelled());
  struct stat st {};
  // Unlike the entries below it, the root may be a symlink, since stat follows it. An unreadable
  // root gives an empty list, not an error.
  if (::stat(root.c_str(), &st) != 0) {
    warn_unreadable(root, errno);
    return out;
  }
  if (S_ISREG(st.st_mode)) {
    std::optional<FileKind> kind;
    const auto name = plain_name(root);
    if (name && wanted(*name, kind)) {
      out.push_back({root, util::to_valid_utf8(*name), st.st_mtim, static_cast<std::uint64_t>(st.st_size),
                     ms_of(st.st_mtim), video, kind});
    }
    return out;
  }
  if (!S_ISDIR(st.st_mode)) return out;
  if (auto s = walk_into(root, cancel, wanted, video, out); !s) return fail(s.error());
  return out;
}

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Years are counted from 1 March here, so a leap day comes last. For z = 0: z becomes 719468,
  // era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, then d = 1, m = 1, and the last line moves
  // y on to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Plain division rounds toward zero, which would put -1 ms on day 0; this gives day -1, the last
// day of 1969.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Compares folder by folder, not as one string: "a/b" comes before "a-b", although '-' sorts
// before '/' as a byte.
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

Json IngestSample::to_json() const { return json_table().write(*this); }

Json IngestSource::to_json() const { return json_table().write(*this); }

std::optional<fs::path> card_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<fs::path> found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != 4 || !util::equal_ascii_case(name, "DCIM")) continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems don't report the entry type, so it has to be looked up. A link named DCIM
    // is refused on both ways.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      found = folder / name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::vector<fs::path> detect_cards(const CardPlaces& places) {
  std::vector<fs::path> cards;
  const fs::path root = places.root.lexically_normal();
  for (const volumes::MountEntry& mount : volumes::mount_table(places.mountinfo)) {
    const fs::path& point = mount.point;
    // The mount is judged as if places.root were "/": with the root /tmp/r, /tmp/r/media/u/CARD is
    // judged as /media/u/CARD. Points outside the root are passed over, and so is a mount that
    // lies inside a volume without being its top folder.
    const fs::path rel = point.lexically_normal().lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    const fs::path judged = fs::path("/") / rel;
    const auto volume = volumes::external_mount(judged);
    if (!volume || fs::path(volume->second).lexically_normal() != judged.lexically_normal()) continue;
    struct stat st {};
    if (::lstat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto dcim = card_folder(point);
    if (!dcim) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(*dcim, ec);
    if (ec) continue;
    cards.push_back(std::move(canonical));
  }
  std::sort(cards.begin(), cards.end(), component_less);
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  return cards;
}

// Holds the stamp of the folder itself, under an empty name, and of its direct subfolders.
// Directory order isn't fixed, so the list is sorted; otherwise equal folders could compare as
// different.
Signature signature(const fs::path& path) {
  Signature sig;
  sig.emplace_back("", modified_stamp(path));
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      sig.emplace_back(it->path().filename().native(), modified_stamp(it->path()));
    }
  }
  std::sort(sig.begin(), sig.end());
  return sig;
}

std::optional<std::uint64_t> free_space(const fs::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  return std::uint64_t(s.f_bavail) * std::uint64_t(s.f_frsize);
}

std::optional<std::uint64_t> total_space(const fs::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  return std::uint64_t(s.f_blocks) * std::uint64_t(s.f_frsize);
}

Result<IngestSource> describe_source(const fs::path& path, bool card, SourceCache& cache) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(CoreError::io_errno(path, ENOENT));
  // A card's path is its DCIM folder, so the name comes from the parent: /media/u/CARD for
  // /media/u/CARD/DCIM.
  const fs::path name_folder = card && path.has_parent_path() && path.has_filename() ? path.parent_path() : path;
  IngestSource source;
  source.path = path_text(path);
  source.name = display_name(name_folder);
  source.card = card;
  // Taken before the walk: if a stamp changes during the count, the stored signature is already
  // out of date and the next call counts again.
  const Signature sig = signature(path);
  std::optional<Counts> counts;
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(path);
    if (it != cache.entries.end() && it->second.first == sig) counts = it->second.second;
  }
  if (!counts) {
    Counts c;
    auto photos = walk(path);
    if (!photos) return fail(photos.error());
    for (const SourceFile& f : *photos) {
      if (!f.kind) continue;
      ++c.photos;
      c.bytes += f.size;
      // Only the first image is opened for its metadata; the rest are counted from the walk alone.
      if (!c.sample) {
        const Capture capture = read_capture(f.path);
        auto [date, time] = shot_date_time(capture.taken, f.modified_ms);
        c.sample = IngestSample{f.name, date, time, capture.body.model};
      }
    }
    // Cameras often keep clips beside DCIM, so for a card the walk starts one level up.
    auto clips = walk_videos(card && path.has_parent_path() ? path.parent_path() : path);
    if (!clips) return fail(clips.error());
    for (const SourceFile& f : *clips) {
      if (is_clip_xml(f.path)) continue;
      ++c.videos;
      c.video_bytes += f.size;
    }
    std::lock_guard lock(cache.mutex);
    cache.entries[path] = {sig, c};
    counts = std::move(c);
  }
  source.counts = std::move(*counts);
  source.free_bytes = free_space(path);
  source.total_bytes = total_space(path);
  return source;
}

Result<std::vector<SourceFile>> walk(const fs::path& root, const Cancel* cancel) {
  return walk_with(root, cancel, wanted_photo, false);
}

Result<std::vector<SourceFile>> walk_videos(const fs::path& root, const Cancel* cancel) {
  return walk_with(root, cancel, wanted_clip, true);
}

bool is_video(const fs::path& path) {
  const auto name = plain_name(path);
  if (!name) return false;
  const auto ext = extension_of(*name);
  if (!ext) return false;
  // Sound files count as clips too, so they are walked, counted and grouped like videos.
  static constexpr std::string_view kClips[] = {"mp4", "mov", "m4v",  "mts", "m2ts", "avi", "mxf", "mkv",
                                                "3gp", "crm", "braw", "r3d", "wav",  "m4a", "mp3"};
  const std::string lowered = util::ascii_lower(*ext);
  return std::find(std::begin(kClips), std::end(kClips), lowered) != std::end(kClips);
}

bool is_clip_xml(const fs::path& path) {
  const auto name = plain_name(path);
  // group_shots relies on this length when it cuts 7 bytes off the name. Letter case is ignored,
  // so c0001m01.xml matches.
  if (!name || name->size() < 7) return false;
  std::string upper = *name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper.ends_with("M01.XML");
}

Result<std::vector<SourceFile>> wanted_files(const fs::path& source, bool card, bool photos, bool videos,
                                             const Cancel* cancel) {
  std::vector<SourceFile> files;
  if (photos) {
    auto found = walk(source, cancel);
    if (!found) return fail(found.error());
    files = std::move(*found);
  }
  if (videos) {
    // The parent of "/" is "/" itself and a bare relative name has none; in both cases the source
    // itself is walked.
    const fs::path root =
        card && source.has_parent_path() && source.parent_path() != source ? source.parent_path() : source;
    auto found = walk_videos(root, cancel);
    if (!found) return fail(found.error());
    files.insert(files.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }
  return files;
}

Capture read_capture(const fs::path& path) {
  auto read = bfx_formats::read_metadata_from_path(path);
  if (!read) {
    log::debug(kLog, "no metadata for ingest", {{"path", path}, {"error", read.error().to_string()}});
    return {};
  }
  const auto& meta = read->second;
  // A blank field becomes nullopt, so preview's test for make or model doesn't take spaces for a
  // camera.
  auto text = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    std::string t(util::trim_white_space(*value));
    if (t.empty()) return std::nullopt;
    return t;
  };
  Capture c;
  c.taken = meta.capture_time;
  c.body.make = text(meta.camera_make);
  c.body.model = text(meta.camera_model);
  c.body.serial = text(meta.camera_serial);
  return c;
}

std::pair<std::string, std::string> shot_date_time(std::optional<std::int64_t> taken, std::int64_t fallback_ms) {
  if (taken) {
    // The capture time is split as it stands, with no time zone applied: 90061000 gives day 1 and
    // 3661 s, so "1970-01-02" and "010101".
    const std::int64_t days = floor_div(*taken, 86400000);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y >= 1 && y <= 9999) {
      const std::int64_t in_day = *taken - days * 86400000;
      const std::int64_t secs = in_day / 1000;
      return {fmt::format("{:04}-{:02}-{:02}", y, m, d),
              fmt::format("{:02}{:02}{:02}", secs / 3600, (secs / 60) % 60, secs % 60)};
    }
  }
  // A missing capture time, or one whose year doesn't fit four digits, falls back to the file
  // time, this time in the local zone. The cast is compared back because time_t may be narrower
  // than 64 bits.
  const std::int64_t secs = floor_div(fallback_ms, 1000);
  const time_t t = static_cast<time_t>(secs);
  struct tm local {};
  if (static_cast<std::int64_t>(t) == secs && ::localtime_r(&t, &local) && local.tm_year + 1900 >= 1 &&
      local.tm_year + 1900 <= 9999) {
    return {fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
            fmt::format("{:02}{:02}{:02}", local.tm_hour, local.tm_min, local.tm_sec)};
  }
  // With no usable time the shot still gets a day of the same shape, so folder names can be built
  // from it.
  return {"0000-00-00", "000000"};
}

}  // namespace bfx_core::ingest
