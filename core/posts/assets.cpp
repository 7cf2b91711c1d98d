/*
 * Translates the image references in a post's pages between bare names and full paths, and keeps
 * the files behind them in the right post folder. resolve puts the folder in front of bare names;
 * on the way back adopt must run before relative, because it needs the folder part that relative
 * strips off. locate decides which paths count as stored images, and adopt, contains and
 * is_post_image all go through it. adopt, copy and remove change the disk under the lock from
 * writes(), while the lookups take no lock.
 */
#include "core/posts/assets.hpp"

#include <fmt/format.h>

#include "core/booth/library.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts::assets {
namespace fs = std::filesystem;
using booth::tpl::ImageKind;

namespace {

constexpr std::string_view kAssetsLog = "bfx_core::posts::assets";
// A stored image is at most 40 MB (a background); a little more is read so
// a file that grew past it is refused rather than copied whole.
constexpr std::size_t kStoredMaxBytes = std::size_t{41'943'040} + 1;

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string text_of(const fs::path& path) { return util::to_valid_utf8(path.string()); }

// The names are later compared and returned as text, so a component that is not valid UTF-8 is
// refused here rather than altered to fit.
bool plain_utf8(const fs::path& component) {
  const std::string s = component.string();
  if (s.empty() || s == "." || s == "..") return false;
  return util::is_valid_utf8(s);
}

// The source is read completely before the target is touched, so a file that is unreadable or too
// large leaves nothing behind at the target.
Status copy_stored(const fs::path& from, const fs::path& to) {
  auto bytes = util::read_whole_bytes(from, kStoredMaxBytes);
  if (!bytes) {
    if (bytes.error().kind == util::WholeReadError::Kind::System)
      return fail(CoreError::io(from, bytes.error().system));
    return fail(CoreError::invalid_input(fmt::format("{} is too large", text_of(from.filename()))));
  }
  return util::write_file(to, *bytes);
}

}  // namespace

CoreError outside() {
  return CoreError::invalid_input(i18n::tr("Choose images for a design with its “Choose…” buttons.",
                                           "Pilih gambar untuk design melalui tombol “Pilih…”-nya."));
}

// Slashes and dots fail the test, so an accepted text is a single folder name directly under the
// root. remove depends on that.
bool is_folder_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (const char ch : text) {
    const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex && ch != '-') return false;
  }
  return true;
}

// One lock serves all Assets objects, even those with different roots. It is not recursive: a
// method that holds it must not call adopt, copy or remove.
std::mutex& Assets::writes() {
  static std::mutex lock;
  return lock;
}

// Works on its own copy of the page and does not look at the disk, so a resolved path may name a
// file that is not there.
Template Assets::resolve(std::string_view uuid, Template page) const {
  const fs::path dir = folder(uuid);
  booth::tpl::for_each_reference(page, [&](std::string& ref, ImageKind) {
    if (booth::tpl::is_image_name(ref)) ref = text_of(dir / ref);
  });
  return page;
}

Template Assets::relative(Template page) {
  booth::tpl::for_each_reference(page, [](std::string& ref, ImageKind) {
    const fs::path name = fs::path(ref).filename();
    // A reference that ends in a slash has an empty last component and, like "..", becomes an
    // empty reference.
    ref = (name.empty() || name == "..") ? std::string() : name.string();
  });
  return page;
}

// Takes the path apart from its end: file name, then uuid folder, then the rest, which must equal
// the root. It never touches the disk, so callers check separately that the file exists.
std::optional<std::pair<std::string, std::string>> Assets::locate(const fs::path& path) const {
  const fs::path file = path.filename();
  if (!path.has_parent_path() || !plain_utf8(file)) return std::nullopt;
  const fs::path parent = path.parent_path();
  const fs::path uuid = parent.filename();
  if (!parent.has_parent_path() || !plain_utf8(uuid)) return std::nullopt;
  const std::string name = file.string();
  const std::string folder_uuid = uuid.string();
  if (!booth::tpl::is_image_name(name) || !is_folder_uuid(folder_uuid)) return std::nullopt;
  // Component by component, so "a//b" and "a/b" are the same root.
  const fs::path grand = parent.parent_path();
  // The four-iterator form also compares the lengths, so a path deeper or shallower than the root
  // fails. Nothing is normalised: "root/x/../uuid/name" is refused even if it leads to the same
  // file.
  if (!std::equal(grand.begin(), grand.end(), root_.begin(), root_.end())) return std::nullopt;
  return std::pair{folder_uuid, name};
}

bool Assets::is_post_image(const fs::path& path) const {
  auto located = locate(path);
  return located && is_regular(folder(located->first) / located->second);
}

bool Assets::contains(std::string_view uuid, const fs::path& path) const {
  auto located = locate(path);
  return located && located->first == uuid && is_regular(folder(uuid) / located->second);
}

// The visitor has no way to stop the walk, so the first failure is kept and the remaining
// references are skipped. The changed page is then dropped, but images copied before the failure
// stay in the folder.
Result<Template> Assets::adopt(std::string_view uuid, Template page) const {
  std::lock_guard lock(writes());
  std::optional<CoreError> failure;
  const fs::path target_dir = folder(uuid);
  booth::tpl::for_each_reference(page, [&](std::string& ref, ImageKind kind) {
    if (failure) return;
    auto located = locate(fs::path(ref));
    if (!located) {
      failure = outside();
      return;
    }
    const auto& [from_uuid, name] = *located;
    const fs::path source = folder(from_uuid) / name;
    if (!is_regular(source)) {
      failure = outside();
      return;
    }
    if (kind != ImageKind::Background && !name.ends_with(".png")) {
      failure = CoreError::invalid_input(
          fmt::format(fmt::runtime(i18n::tr("{} is not a PNG image.", "{} bukan gambar PNG.")), name));
      return;
    }
    const fs::path target = target_dir / name;
    // Names stand for content, so a file already present under this name needs no copy. A
    // reference to the post's own folder has source and target the same.
    if (from_uuid != uuid && !is_regular(target)) {
      if (auto copied = copy_stored(source, target); !copied) {
        failure = copied.error();
        return;
      }
    }
    ref = text_of(target);
  });
  if (failure) return fail(std::move(*failure));
  return page;
}

// Names that are not image names, missing sources and images already present are passed over
// silently. The first failed copy ends the loop and keeps the earlier ones, which a repeated call
// then skips.
Status Assets::copy(std::string_view from_uuid, std::string_view to_uuid, const std::vector<std::string>& names) const {
  std::lock_guard lock(writes());
  for (const std::string& name : names) {
    if (!booth::tpl::is_image_name(name)) continue;
    const fs::path source = folder(from_uuid) / name;
    const fs::path target = folder(to_uuid) / name;
    if (!is_regular(source) || is_regular(target)) continue;
    if (auto copied = copy_stored(source, target); !copied) return copied;
  }
  return {};
}

void Assets::remove(std::string_view uuid) const {
  // Must come before the path is built: with an empty uuid, folder() would be the root itself and
  // remove_all would delete the images of all posts.
  if (!is_folder_uuid(uuid)) return;
  std::lock_guard lock(writes());
  const fs::path dir = folder(uuid);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  fs::remove_all(dir, ec);
  if (ec) log::warn(kAssetsLog, "could not remove a post's images", {{"path", text_of(dir)}, {"error", ec.message()}});
}

std::vector<std::string> image_names(const std::vector<Template>& pages) {
  std::vector<std::string> out;
  // Each page is copied because the visitor takes references it may change. Names used more than
  // once appear more than once in the result.
  for (Template page : pages) {
    booth::tpl::for_each_reference(page, [&](std::string& ref, ImageKind) {
      const fs::path name = fs::path(ref).filename();
      if (!name.empty()) out.push_back(name.string());
    });
  }
  return out;
}

}  // namespace bfx_core::posts::assets
