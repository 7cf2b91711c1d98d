/*
 * Maps the cache folder on disk to the parts that can be sized or cleared. files is the shared
 * walk, handing each entry and its lstat data to a visitor, and dir_size is that walk with a sum
 * over regular files. project_dirs supplies the project folders, and part_of sorts a path relative
 * to one of them by its first component and the ending of its file name. Parts travel to and from
 * JSON through kPartNames, whose order must match CachePart because the enum value serves as the
 * index.
 */
#include "core/storage/layout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "core/util/unicode.hpp"

namespace bfx_core::storage {

namespace fs = std::filesystem;

namespace {

// The names of a folder's entries; empty when it cannot be listed.
std::vector<std::string> entry_names(const fs::path& dir) {
  // The names are collected and the directory closed before the caller goes on, so a deep
  // recursion does not pile up open directories and a visitor may delete entries as it meets them.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

std::string_view part_name(CachePart part) { return kPartNames[static_cast<std::size_t>(part)]; }

json::Json to_json(CachePart part) { return std::string(part_name(part)); }

std::expected<CachePart, std::string> part_from_json(const json::Json& value) {
  auto text = json::as_string(value);
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < kPartNames.size(); ++i) {
    // The position in kPartNames is the enum value, so "edited" at index 2 becomes
    // CachePart::Edited.
    if (*text == kPartNames[i]) return static_cast<CachePart>(i);
  }
  std::string expected;
  for (std::string_view name : kPartNames) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(name) + "`";
  }
  return std::unexpected("unknown variant `" + *text + "`, expected one of " + expected);
}

json::Json CachePartList::write(const std::vector<CachePart>& parts) {
  json::Json list = json::Json::array();
  for (CachePart part : parts) list.push_back(to_json(part));
  return list;
}

// Returns the error text, or nothing on success. Parts are appended to out as they are read, so
// those before a bad item are already in it when the error comes back.
std::optional<std::string> CachePartList::read(const json::Json& value, std::vector<CachePart>& out) {
  if (!value.is_array()) return "invalid type: " + json::describe(value) + ", expected a sequence";
  for (const json::Json& item : value) {
    auto part = part_from_json(item);
    if (!part) return part.error();
    out.push_back(*part);
  }
  return std::nullopt;
}

// Hands out a reference so that a caller can add to the right counter directly; a file without a
// part goes to other.
std::uint64_t& PartSizes::of(std::optional<CachePart> part) {
  if (!part) return other;
  switch (*part) {
    case CachePart::Previews:
      return previews;
    case CachePart::Full:
      return full;
    case CachePart::Edited:
      return edited;
    case CachePart::Masks:
      return masks;
    case CachePart::Booth:
      return booth;
    case CachePart::Web:
      return web;
  }
  return other;
}

PartSizes& PartSizes::operator+=(const PartSizes& more) {
  previews += more.previews;
  full += more.full;
  edited += more.edited;
  masks += more.masks;
  booth += more.booth;
  web += more.web;
  other += more.other;
  return *this;
}

json::Json PartSizes::to_json() const { return json_table().write(*this); }

void files(const fs::path& dir, const WalkVisitor& visit) {
  for (const std::string& name : entry_names(dir)) {
    const fs::path path = dir / name;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) continue;
    // The visitor sees a directory before its contents. Its type was read beforehand with lstat,
    // so a link to a directory is visited but not entered.
    visit(path, own);
    if (S_ISDIR(own.st_mode)) files(path, visit);
  }
}

std::uint64_t dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  files(dir, [&](const fs::path&, const struct stat& own) {
    if (S_ISREG(own.st_mode)) total += static_cast<std::uint64_t>(own.st_size);
  });
  return total;
}

std::vector<std::pair<std::string, fs::path>> project_dirs(const fs::path& cache_dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  const fs::path projects = cache_dir / "projects";
  for (std::string& name : entry_names(projects)) {
    // The path is built first because name is moved into the result below.
    const fs::path path = projects / name;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) continue;
    if (!util::is_valid_utf8(name)) continue;
    out.emplace_back(std::move(name), path);
  }
  return out;
}

std::optional<CachePart> part_of(const fs::path& relative) {
  auto first = relative.begin();
  if (first == relative.end()) return std::nullopt;
  const std::string& head = first->native();
  // Turns away absolute paths and dot components, which do not start with a folder inside the
  // project cache.
  if (head.empty() || head == "/" || head == "." || head == "..") return std::nullopt;
  if (!util::is_valid_utf8(head)) return std::nullopt;
  const std::string last = relative.filename().native();
  // ".edited.jpg" is 11 bytes long. The ending outranks the folder for previews and full-size
  // files: "full/00/7.edited.jpg" is Edited, while "full/00/7.jpg" is Full. Under masks it makes
  // no difference.
  const bool edited = util::is_valid_utf8(last) && last.size() >= 11 && last.ends_with(".edited.jpg");
  if (head == "thumbs" || head == "previews") return edited ? CachePart::Edited : CachePart::Previews;
  if (head == "full") return edited ? CachePart::Edited : CachePart::Full;
  if (head == "masks") return CachePart::Masks;
  return std::nullopt;
}

}  // namespace bfx_core::storage
