// The post image folders: <data>/posts/<post uuid>/ holds the images a
// post's pages show, each under its content name ("<24 hex digits of
// BLAKE3>.png" or ".jpg"), written once and never changed. Stored documents
// name them bare; pages handed to the window carry full paths.
//
// Locking: `writes()` is one process-wide lock around every change of the
// folders. The post store adopts images inside its catalog write, so the
// order is always catalog writer first, this lock second; nothing here takes
// the catalog writer.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booth/library.hpp"
#include "core/error.hpp"
#include "core/posts/post.hpp"

namespace bfx_core::db {
class Database;
}

namespace bfx_core::posts::assets {

using WallTime = std::chrono::system_clock::time_point;

// "Choose images for a design with its “Choose…” buttons."
CoreError outside();
// 36 characters of hexadecimal digits (either case) and "-".
bool is_folder_uuid(std::string_view text);

class Assets {
 public:
  explicit Assets(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder(std::string_view uuid) const { return root_ / std::string(uuid); }

  // Brings a chosen file in under its role (background or image) and gives
  // the stored image's full path; the same content is stored once.
  Result<std::string> add_image(std::string_view uuid, const std::filesystem::path& source,
                                booth::tpl::ImageKind kind) const;

  // Stored image names become full paths in the post's folder; other
  // references stay as they are.
  Template resolve(std::string_view uuid, Template page) const;
  // Every reference becomes its last path component.
  static Template relative(Template page);
  // Every reference made to point into this post's folder, copying images
  // from other posts' folders; anything outside every post folder refused.
  Result<Template> adopt(std::string_view uuid, Template page) const;
  // Copies the named stored images from one post's folder to another's.
  Status copy(std::string_view from_uuid, std::string_view to_uuid, const std::vector<std::string>& names) const;
  // Deletes a post's folder; a failure is logged, never returned.
  void remove(std::string_view uuid) const;
  // (folder uuid, file name) of a stored image path under the root.
  std::optional<std::pair<std::string, std::string>> locate(const std::filesystem::path& path) const;
  bool is_post_image(const std::filesystem::path& path) const;
  bool contains(std::string_view uuid, const std::filesystem::path& path) const;

  // The start-up upkeep: images no stored page names and the folders of
  // deleted posts go, unless something in them changed at or after
  // `cutoff` (this launch's start). Failures are logged; it holds `writes()`
  // throughout and reads the catalog through a pooled reader.
  void tidy(db::Database& db, WallTime cutoff) const;

  static std::mutex& writes();

 private:
  std::filesystem::path root_;
};

// The file names of every image reference of the pages (last components).
std::vector<std::string> image_names(const std::vector<Template>& pages);

}  // namespace bfx_core::posts::assets
