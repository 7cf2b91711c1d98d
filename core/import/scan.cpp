/*
 * Walks one project folder and brings its rows in the catalog in line with the disk. scan_folder
 * reads the folder row and checks the root, then a FolderScan goes through the entries depth first
 * and gathers files of known formats into batches. commit_batch stores each batch and notes the
 * photo ids it met in `seen`. After a complete walk, photos of the folder that are not in `seen`
 * are marked missing, so that step must not run after a cancel or when the root cannot be listed.
 * Photos below unlisted subfolders are left as they are.
 */
#include "core/import/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "core/db/row.hpp"
#include "core/import/commit.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_core::import";

// The text after the last "." of a name; none for a name without a dot or
// whose only dot is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // IMG.1.JPG gives JPG, .jpg gives none, and a trailing dot gives an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

struct Child {
  std::string name;
  unsigned char d_type;
};

// Every entry name of a folder except "." and "..", in ascending byte order.
Result<std::vector<Child>> list_folder(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return fail(CoreError::io_errno(dir, errno));
  std::vector<Child> children;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, as the work in the loop may set it, and saved before closedir can
  // change it.
  errno = 0;
  while (dirent* e = ::readdir(handle)) {
    std::string_view name(e->d_name);
    // The name is copied because readdir may reuse its entry on the next call.
    if (name != "." && name != "..") children.push_back({std::string(name), e->d_type});
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(handle);
  // A partial list is discarded: taken as whole, it would make the files after the break look
  // vanished.
  if (read_error != 0) return fail(CoreError::io_errno(dir, read_error));
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

std::optional<EntryType> type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::Symlink;
    // Some file systems report no type; walk then asks lstat.
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return EntryType::Other;
  }
}

// State of one scan, shared by the walk and the steps around it in scan_folder. The references
// belong to the caller and must outlive it. The aggregate is filled by position, so a new or moved
// member has to be matched in scan_folder.
struct FolderScan {
  db::Database& db;
  std::int64_t project_id;
  std::int64_t folder_id;
  const std::atomic<bool>& cancel;
  const BatchCallback& on_batch;
  fs::path root;
  bool recursive;
  std::unordered_set<std::string> excluded;
  std::unordered_set<std::int64_t> seen;
  std::vector<FileEntry> batch;
  events::ScanProgress counts;
  bool last_added = false;
  // Subfolders that could not be listed, as "<path>/": nothing is known of
  // the photos below them.
  std::vector<std::string> unlisted;
  std::vector<CoreError>* unlisted_errors = nullptr;

  // Also used for the last, partial batch. commit_batch leaves `batch` empty, so gathering simply
  // goes on, and `last_added` speaks of the newest batch alone.
  Status flush() {
    auto added = commit_batch(db, project_id, folder_id, batch, seen, counts);
    if (!added) return fail(added.error());
    last_added = *added;
    return {};
  }

  void skip_unreadable(const CoreError& error) {
    log::warn(kTarget, "skipping unreadable entry", {{"error", error}});
    counts.skipped++;
  }

  // One regular file of the walk (steps 5 to 8).
  Status visit_file(const fs::path& path, const std::vector<std::string>& rel_names) {
    const std::string name = rel_names.back();
    const auto ext = extension_of(name);
    std::optional<std::string> format;
    if (ext) format = format_for_extension(*ext);
    // Files of unknown format end here uncounted, before any lstat.
    if (!format) return {};
    // Exclusions are stored as text, so the lookup needs path_text; the empty test spares that
    // conversion for each file when nothing is excluded.
    if (!excluded.empty() && excluded.contains(path_text(path))) return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      log::warn(kTarget, "cannot stat file", {{"path", path}, {"error", CoreError::io_errno(path, errno)}});
      counts.skipped++;
      return {};
    }
    counts.found++;
    FileEntry entry;
    entry.path = path;
    // Names 2024 and a.jpg give 2024/a.jpg. The text fields are repaired to valid UTF-8, while
    // entry.path keeps the bytes needed to reach the file.
    for (std::size_t i = 0; i < rel_names.size(); ++i) {
      if (i > 0) entry.rel_path += '/';
      std::string part = util::to_valid_utf8(rel_names[i]);
      std::replace(part.begin(), part.end(), '\\', '/');
      entry.rel_path += part;
    }
    entry.file_name = util::to_valid_utf8(name);
    entry.extension = ext ? util::ascii_lower(util::to_valid_utf8(*ext)) : std::string();
    entry.format = std::move(*format);
    entry.file_size = static_cast<std::uint64_t>(st.st_size);
    entry.file_mtime = util::system_time_ms(st.st_mtim);
    batch.push_back(std::move(entry));
    if (batch.size() >= kScanBatch) {
      if (auto ok = flush(); !ok) return ok;
      // Reported after the commit, so the counts cover rows already stored.
      on_batch(counts, last_added);
    }
    return {};
  }

  // Depth first, names in byte order, a folder's own entry before its contents.
  Status walk(std::vector<Child> top) {
    // One open folder on an explicit stack, which spares the call stack on deep trees. `rel` holds
    // the names below the root and is empty for the root itself.
    struct Frame {
      fs::path dir;
      std::vector<std::string> rel;
      std::vector<Child> children;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({root, {}, std::move(top), 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next >= frame.children.size()) {
        stack.pop_back();
        continue;
      }
      // `next` moves on before the entry is handled, so every `continue` below makes progress.
      const Child child = frame.children[frame.next++];
      const fs::path path = frame.dir / child.name;
      const int depth = static_cast<int>(frame.rel.size()) + 1;
      std::optional<EntryType> type = type_from_dirent(child.d_type);
      std::optional<CoreError> unreadable;
      if (!type) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
          type = type_of(st.st_mode);
        } else {
          unreadable = CoreError::io_errno(path, errno);
        }
      }
      if (type && is_ignored(path, depth, *type)) continue;
      // A cancel ends the walk as a success, so that scan_folder still commits the gathered files
      // before it reports Cancelled.
      if (cancel.load(std::memory_order_relaxed)) return {};
      if (unreadable) {
        skip_unreadable(*unreadable);
        continue;
      }
      std::vector<std::string> rel = frame.rel;
      rel.push_back(child.name);
      if (*type == EntryType::Directory) {
        if (!recursive) continue;
        auto listed = list_folder(path);
        if (!listed) {
          if (cancel.load(std::memory_order_relaxed)) return {};
          skip_unreadable(listed.error());
          counts.unreadable_folders++;
          unlisted.push_back(path_text(path) + "/");
          if (unlisted_errors) unlisted_errors->push_back(listed.error());
          continue;
        }
        stack.push_back({path, std::move(rel), std::move(*listed), 0});  // invalidates `frame`
        continue;
      }
      // Links are neither followed nor stored, so a link to a parent folder cannot make the walk
      // loop.
      if (*type != EntryType::File) continue;
      if (auto ok = visit_file(path, rel); !ok) return ok;
    }
    return {};
  }
};

}  // namespace

bool is_video_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 6> kClips = {"mp4", "mov", "m4v", "mxf", "mts", "m2ts"};
  // Only the argument is lowered, so a new entry in the list must be in lower case.
  const std::string lower = util::ascii_lower(extension);
  return std::find(kClips.begin(), kClips.end(), lower) != kClips.end();
}

bool is_ignored(const fs::path& path, int depth, EntryType type) {
  if (depth == 0) return false;
  const std::string name = util::to_valid_utf8(path.filename().native());
  if (name.starts_with('.')) return true;
  if (type != EntryType::Directory) return false;
  static constexpr std::array<std::string_view, 7> kFolders = {
      "$recycle.bin", "#recycle", "System Volume Information", "node_modules", "__macosx", "@eadir", "captureone"};
  for (std::string_view f : kFolders) {
    if (util::equal_ascii_case(name, f)) return true;
  }
  // Unlike the list above, these endings are compared byte for byte, so case matters.
  const std::string raw = path.filename().native();
  if (raw.ends_with(".lrdata") || raw.ends_with(".cocatalogdb")) return true;
  struct stat st {};
  // Disk access comes last, for folders that no name test has settled.
  return ::stat((path / ".brimcott-export").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<events::ScanProgress> scan_folder(db::Database& db, std::int64_t project_id, std::int64_t folder_id,
                                         const std::atomic<bool>& cancel, const BatchCallback& on_batch,
                                         std::vector<CoreError>* unreadable) {
  auto row = db.read([&](db::Connection& c) {
    return db::read_value<std::pair<std::string, bool>>(
        c, "SELECT path, recursive FROM project_folders WHERE id = ?1 AND project_id = ?2", folder_id, project_id);
  });
  if (!row) return fail(row.error());

  FolderScan scan{db, project_id, folder_id, cancel, on_batch, fs::path(row->first), row->second, {}, {},
                  {}, {},         false,     {},     nullptr};
  scan.counts.folder = row->first;
  scan.unlisted_errors = unreadable;

  struct stat st {};
  // stat follows links, so the root may itself be a link to a folder, unlike the entries below it.
  if (::stat(scan.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    auto missing = db.write([&](db::Connection& tx) -> Result<std::int64_t> {
      auto folder = tx.execute("UPDATE project_folders SET status = 'missing', status_detail = ?2 WHERE id = ?1",
                               folder_id, kMissingFolderDetail);
      if (!folder) return fail(folder.error());
      // Photos already missing are left out, so the count covers the newly missing ones: with 10
      // photos of which 3 were missing, it is 7.
      return tx.execute("UPDATE photos SET status = 'missing' WHERE folder_id = ?1 AND status != 'missing'", folder_id);
    });
    if (!missing) return fail(missing.error());
    scan.counts.missing = *missing;
    on_batch(scan.counts, false);
    return scan.counts;
  }

  auto scanning = db.write([&](db::Connection& tx) {
    return tx.execute("UPDATE project_folders SET status = 'scanning', status_detail = NULL WHERE id = ?1", folder_id);
  });
  if (!scanning) return fail(scanning.error());

  // A folder that is there but cannot be listed says nothing about its files:
  // the folder fails and no photo is marked missing.
  auto top = list_folder(scan.root);
  if (!top) return fail(top.error());

  auto excluded = db.read([&](db::Connection& c) {
    return db::read_values<std::string>(c, "SELECT path FROM excluded_files WHERE project_id = ?1", project_id);
  });
  if (!excluded) return fail(excluded.error());
  scan.excluded.insert(excluded->begin(), excluded->end());
  scan.batch.reserve(kScanBatch);

  if (auto ok = scan.walk(std::move(*top)); !ok) return fail(ok.error());
  if (auto ok = scan.flush(); !ok) return fail(ok.error());
  // Must come before the missing step: after a walk cut short, `seen` lacks files that were never
  // reached, and their photos would be marked missing.
  if (cancel.load()) {
    on_batch(scan.counts, scan.last_added);
    return fail(CoreError::cancelled());
  }

  auto finished = db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    auto ids = db::read_values<std::pair<std::int64_t, std::string>>(
        tx, "SELECT id, path FROM photos WHERE folder_id = ?1 AND status != 'missing'", folder_id);
    if (!ids) return fail(ids.error());
    auto under_unlisted = [&](const std::string& path) {
      // The slash at the end of each entry keeps neighbours apart: /p/a/ covers /p/a/x.jpg but not
      // /p/ab/x.jpg.
      return std::any_of(scan.unlisted.begin(), scan.unlisted.end(),
                         [&](const std::string& dir) { return path.starts_with(dir); });
    };
    std::int64_t missing = 0;
    for (const auto& [id, path] : *ids) {
      if (scan.seen.contains(id) || under_unlisted(path)) continue;
      auto marked = tx.execute("UPDATE photos SET status = 'missing' WHERE id = ?1", id);
      if (!marked) return fail(marked.error());
      missing++;
    }
    auto done =
        tx.execute("UPDATE project_folders SET status = 'ok', status_detail = NULL, last_scan_at = ?2 WHERE id = ?1",
                   folder_id, util::now_ms());
    if (!done) return fail(done.error());
    return missing;
  });
  if (!finished) return fail(finished.error());
  scan.counts.missing = *finished;
  on_batch(scan.counts, scan.last_added);
  return scan.counts;
}

}  // namespace bfx_core::import

namespace bfx_core::import {

std::string_view format_name(const bfx_formats::FileKind& kind) {
  using Type = bfx_formats::FileKind::Type;
  switch (kind.type) {
    case Type::Jpeg:
      return "jpeg";
    case Type::Png:
      return "png";
    case Type::Tiff:
      return "tiff";
    case Type::Webp:
      return "webp";
    case Type::Heif:
      return "heif";
    case Type::Raw:
      return "raw";
  }
  return "jpeg";
}

// Known kinds come before clips. Only valid UTF-8 reaches kind_from_extension; a broken extension
// is repaired for the clip test, where its U+FFFD matches no entry of the list.
std::optional<std::string> format_for_extension(std::string_view extension) {
  if (util::is_valid_utf8(extension)) {
    if (auto kind = bfx_formats::kind_from_extension(extension)) return std::string(format_name(*kind));
  }
  if (is_video_extension(util::to_valid_utf8(extension))) return std::string("video");
  return std::nullopt;
}

}  // namespace bfx_core::import
