/*
 * Carries an upload between its three forms: the Manifest in memory, the "upload.json" text on
 * disk and the JSON the front end is told. Reading goes through a size limit, a UTF-8 check, the
 * parser and the field table before the names in it are checked; writing runs the table the other
 * way and checks no names. For the front end, info_of copies a manifest into a view together with
 * a state its caller supplies, and the view or a bare id is then wrapped as an event.
 */
#include "app/drive/manifest.hpp"

#include <cerrno>

#include "app/ipc/events.hpp"
#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive::uploads {

namespace fs = std::filesystem;
namespace json = bfx_core::json;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using json::Json;

namespace {

// 64 * 2^20 = 67,108,864 bytes, the limit handed to the reader of "upload.json".
constexpr std::size_t kManifestCap = std::size_t{64} << 20;

// A key of a file the manifest may name: relative, with no "." or ".."
// component, so nothing outside the export folder is ever sent.
bool inside_key(std::string_view key) {
  // Walks the key one component at a time. "a/b.jpg" gives "a" then "b.jpg" and passes; "a/../b"
  // stops at "..", while "a//b" and "a/" stop at an empty component.
  if (key.empty() || key.front() == '/') return false;
  for (std::size_t start = 0;;) {
    const auto slash = key.find('/', start);
    const std::string_view part =
        key.substr(start, slash == std::string_view::npos ? key.size() - start : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The NUL test matters because system calls end a path at the first NUL, so the name opened would
// be shorter than the one checked.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// Counted afresh from the file list at each call. Files of 10 bytes (done) and 30 bytes (not done)
// give 1 of 2 files and 10 of 40 bytes; a file partly sent adds nothing to bytes_done, and
// `current` stays unset.
UploadProgress Manifest::progress() const {
  UploadProgress out;
  out.total = static_cast<std::int64_t>(files.size());
  for (const FileState& file : files) {
    out.bytes_total += static_cast<std::int64_t>(file.size);
    if (file.done) {
      ++out.done;
      out.bytes_done += static_cast<std::int64_t>(file.size);
    }
  }
  return out;
}

// Changes only the values in memory, so the caller has to write the manifest for the reset to
// outlive the program. The file list, made_folders and each file_id are left as they are.
void Manifest::start_over() {
  folder.reset();
  subfolders.clear();
  shared = false;
  for (FileState& file : files) {
    file.done = false;
    file.session.reset();
  }
}

Json FolderPairs::write(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [key, drive_id] : pairs) out.push_back(Json::array({key, drive_id}));
  return out;
}

std::optional<std::string> FolderPairs::read(const Json& value, std::vector<std::pair<std::string, std::string>>& out) {
  // The answer is the error text, so nullopt means success. A value that is not an array leaves
  // `out` untouched; a bad pair further on leaves the pairs before it in `out`.
  if (!value.is_array()) return "invalid type: " + json::describe(value) + ", expected a sequence";
  out.clear();
  for (const Json& pair : value) {
    // The size test has to come before the indexing: reading a missing element of a const JSON
    // array is undefined.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return "invalid type: " + json::describe(pair) + ", expected a tuple of 2 strings";
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::nullopt;
}

Json Manifest::to_json() const { return json_table().write(*this); }

std::expected<Manifest, std::string> Manifest::from_json(const Json& value) { return json_table().read(value); }

Result<Manifest> read_manifest(const fs::path& folder) {
  const fs::path path = folder / "upload.json";
  auto text = bfx_core::util::read_regular(path, kManifestCap);
  if (!text) return fail(CoreError::io(path, text.error()));
  // Checked ahead of the parser so that bad bytes are reported as an I/O error on this path
  // (EILSEQ, illegal byte sequence) and not as a JSON error.
  if (!bfx_core::util::is_valid_utf8(*text)) return fail(CoreError::io_errno(path, EILSEQ));
  auto parsed = json::parse(*text);
  if (!parsed) return fail(CoreError::json(parsed.error()));
  auto manifest = Manifest::from_json(*parsed);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  // A folder "u1" must hold the id "u1", so two folders under one parent cannot both load as the
  // same upload.
  if (manifest->id != bfx_core::util::file_name_of(folder)) {
    return fail(CoreError::json("the upload's id is not its folder's name"));
  }
  if (!plain_name(manifest->export_name)) return fail(CoreError::json("the upload's folder is not a plain name"));
  // One bad path refuses the whole manifest; an empty file list passes.
  for (const FileState& file : manifest->files) {
    if (!inside_key(file.path)) return fail(CoreError::json("a file of the upload lies outside its folder"));
  }
  return std::move(*manifest);
}

Status write_manifest(const fs::path& folder, const Manifest& manifest) {
  std::string text;
  try {
    // The replace handler writes U+FFFD for invalid UTF-8 where the default one would throw, so a
    // stray byte in a name does not stop the save.
    text = manifest.to_json().dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(CoreError::json(e.what()));
  }
  // A discarded upload's folder is gone: a transfer's late report of how far
  // it got must not make it again.
  return bfx_core::util::write_file(folder / "upload.json", text, {.make_folders = false});
}

std::string rel_key(const fs::path& path) {
  std::string out;
  bool first = true;
  for (const fs::path& part : path) {
    const std::string text = part.native();
    if (text.empty()) continue;  // a trailing separator
    // Only a leading "." survives: "a/./b/" becomes "a/b", while "./a" stays "./a". A ".."
    // component is kept as it is.
    if (text == "." && !first) continue;
    std::string piece = text == "/" ? std::string("/") : bfx_core::util::to_valid_utf8(text);
    if (!first) out.push_back('/');
    out += piece;
    first = false;
  }
  return out;
}

std::string other_account(const std::string& email) {
  return tr(
      "This upload goes to the Google Drive of " + email + ". Connect that account to go on, or discard the upload.",
      "Unggahan ini masuk ke Google Drive " + email +
          ". Hubungkan akun itu untuk melanjutkan, atau buang unggahan ini.");
}

Json UploadView::to_json() const { return json_table().write(*this); }

// `error` and `share` stay empty here because a manifest holds neither; a caller that has them
// sets them on the returned view.
UploadView info_of(const Manifest& manifest, UploadState state) {
  UploadView view;
  view.id = manifest.id;
  view.project_id = manifest.project_id;
  view.folder_name = manifest.folder_name;
  view.account = manifest.account;
  view.created_at = manifest.created_at;
  view.state = state;
  view.progress = manifest.progress();
  view.withheld = manifest.withheld;
  view.picked = manifest.picked;
  return view;
}

// The type words stand in the order of the variant's alternatives, "changed" for UploadChanged and
// "removed" for UploadRemoved; a new alternative needs its word at the same place.
Json event_json(const UploadEvent& event) {
  return json::tagged("type", kUploadEventTypes, event, [](const auto& one) { return one.json_table(); });
}

std::string UploadEventCodec::ts(ipc::describe::Records& records) {
  return ipc::tagged_ts<UploadEvent, kUploadEventTypes>(records);
}

Json changed_event(const UploadView& view) { return event_json(UploadChanged{view}); }

Json removed_event(const std::string& id) { return event_json(UploadRemoved{id}); }

}  // namespace brimcott_framesift_lib::drive::uploads
