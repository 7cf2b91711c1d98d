/*
 * Looks on disk for the XMP sidecar of each wanted photo and passes the parsed settings to the
 * edits store in one call. The photo rows are loaded first, the files are read after that query
 * has ended, and the results are collected by photo id in a map. The change built from that map
 * then answers update_each photo by photo. Trouble with one photo's folder or sidecar is only
 * listed in the result, while a database error ends the whole reading.
 */
#include "core/render/sidecars.hpp"

#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::render::sidecars {

namespace fs = std::filesystem;

namespace {

// The folder stays in the key and letter case is dropped: /a/IMG_1.CR3 and /a/img_1.jpg both give
// /a/img_1, but /b/IMG_1.CR3 does not match them.
std::string raw_key(const fs::path& path) {
  fs::path stem = path;
  stem.replace_extension();
  return util::unicode_lower(util::to_valid_utf8(stem.native()));
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

json::Json LightroomEditsRead::to_json() const { return json_table().write(*this); }

Result<LightroomEditsRead> read_sidecars(db::Database& db, std::int64_t project_id,
                                         const std::optional<std::vector<std::int64_t>>& photo_ids) {
  struct Row {
    std::int64_t id;
    std::string path, file_name, format, folder;
  };
  auto rows = db.read([&](db::Connection& c) {
    return db::read_all(
        c,
        "SELECT p.id, p.path, p.file_name, p.format, f.path FROM photos p JOIN project_folders f ON f.id = "
        "p.folder_id WHERE p.project_id = ?1 ORDER BY p.id",
        db::columns(&Row::id, &Row::path, &Row::file_name, &Row::format, &Row::folder), project_id);
  });
  if (!rows) return fail(rows.error());

  std::unordered_set<std::string> raw_keys;
  // Built from every row, before the filter by photo_ids, so a JPEG is still known as a twin when
  // its raw file was not asked for.
  for (const Row& row : *rows)
    if (row.format == "raw") raw_keys.insert(raw_key(row.path));
  std::optional<std::unordered_set<std::int64_t>> wanted;
  if (photo_ids) wanted.emplace(photo_ids->begin(), photo_ids->end());

  LightroomEditsRead out;
  std::unordered_map<std::string, bool> reachable;
  std::vector<std::int64_t> with_settings;
  std::map<std::int64_t, develop::lightroom::LightroomSettings> found;
  std::set<develop::lightroom::LightroomNotApplied> groups;
  for (const Row& row : *rows) {
    if (wanted && !wanted->contains(row.id)) continue;
    auto [it, fresh] = reachable.try_emplace(row.folder, false);
    // Each folder is looked up on disk once, however many photos it holds.
    if (fresh) {
      std::error_code ec;
      it->second = fs::is_directory(row.folder, ec);
    }
    if (!it->second) {
      out.failed.push_back({row.file_name, i18n::tr("its folder cannot be reached (a disconnected drive?)",
                                                    "foldernya tidak dapat dijangkau (drive terputus?)")});
      continue;
    }
    const fs::path photo(row.path);
    std::vector<fs::path> candidates{fs::path(row.path + ".xmp")};
    const bool twin = row.format != "raw" && raw_keys.contains(raw_key(photo));
    if (!twin) {
      for (const char* ext : {".xmp", ".XMP"}) {
        fs::path other = photo;
        other.replace_extension(ext);
        // A photo path without an extension gives the same name by appending and by replacing, so
        // the repeat is left out.
        if (std::none_of(candidates.begin(), candidates.end(), [&](const fs::path& c) { return same_path(c, other); }))
          candidates.push_back(std::move(other));
      }
    }
    bool done = false;
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      auto read = develop::lightroom::read_xmp_file(candidate);
      // A sidecar that cannot be read ends the search for this photo. Setting done keeps the photo
      // out of the without count, as it is already listed as failed.
      if (!read) {
        out.failed.push_back({row.file_name, read.error().user_message()});
        done = true;
        break;
      }
      // A file without settings does not end the search; the next candidate may still have some.
      if (!*read || !(*read)->has_settings) continue;
      ++out.read;
      // Copied before the settings are moved into the map below.
      groups.insert((*read)->not_applied.begin(), (*read)->not_applied.end());
      with_settings.push_back(row.id);
      found.emplace(row.id, std::move(**read));
      done = true;
      break;
    }
    if (!done) ++out.without;
  }

  auto change = render::edits::update_each(db, project_id, with_settings, lightroom_change(std::move(found)));
  if (!change) return fail(change.error());
  out.change = std::move(*change);
  out.not_applied.assign(groups.begin(), groups.end());
  return out;
}

render::edits::Change lightroom_change(std::map<std::int64_t, develop::lightroom::LightroomSettings> settings) {
  // The returned function owns the map, so it stays valid after the caller's copy is gone.
  return [settings = std::move(settings)](std::int64_t id, const develop::Develop& base,
                                          const render::edits::PhotoSize&) -> std::optional<develop::Develop> {
    const auto it = settings.find(id);
    if (it == settings.end()) return std::nullopt;
    return it->second.onto(base);
  };
}

}  // namespace bfx_core::render::sidecars
