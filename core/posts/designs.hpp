// Saved post designs: one page of a post kept under a name, to be put into
// other posts later. They live in <data>/post-designs/<design id>/, each a
// compact `design.json` and copies of the images the page shows (under
// their content names). Photos, crops and the photo backdrop are never kept.
//
// A save fills the design's folder under the program's temporary name
// (util::stage_folder) and renames it as its last step; the start-up tidy
// removes the folders of saves whose writer is gone, and the ".tmp-<id>" of
// earlier versions once they are an hour old. Writers (save, rename, delete, tidy) hold the library's own lock;
// readers take none. The post image lock is never held while it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/posts/assets.hpp"
#include "core/posts/post.hpp"

namespace bfx_core::posts::designs {

inline constexpr std::size_t kDesignFileMaxBytes = 2'097'152;        // 2 MB
inline constexpr std::uint64_t kDesignImagesMaxBytes = 104'857'600;  // 100 MB
inline constexpr std::size_t kMaxDesigns = 200;
inline constexpr std::size_t kDesignNameMaxChars = 80;

// The content of design.json.
struct StoredDesign {
  std::uint32_t version = 1;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  Template page;  // bare image names
};

// A design as handed out: the page's images as full paths in its folder.
struct PostDesign {
  std::string id;
  std::string name;
  Template page;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

// A page handed to the window as the value its compact text reads as.
struct PageValue {
  using ts_of = booth::tpl::TemplateShape;
  static json::Json write(const Template& page) {
    return json::parse(page.to_text(booth::tpl::Form::Compact)).value_or(json::Json());
  }
};

constexpr auto PostDesign::json_table() {
  using D = PostDesign;
  using json::field;
  return json::table<D>("PostDesign", field("id", &D::id), field("name", &D::name), field<PageValue>("page", &D::page),
                        field("createdAt", &D::created_at), field("updatedAt", &D::updated_at));
}

// The trimmed name, or "a design needs a name of at most 80 characters".
Result<std::string> check_name(std::string_view name);
// 36 characters of hexadecimal digits (either case) and "-".
bool is_design_id(std::string_view text);
// Every image name of the page turned into a path in `folder`.
Template resolved(Template page, const std::filesystem::path& folder);
// The compact text of design.json, keys in order, or its size refusal.
Result<std::string> design_text(const StoredDesign& design);
Result<StoredDesign> parse_design(std::string_view text, const std::filesystem::path& shown_path);

class Designs {
 public:
  explicit Designs(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // Newest first; damaged designs are left out with a warning.
  std::vector<PostDesign> list() const;
  Result<StoredDesign> read(std::string_view id) const;
  PostDesign design(std::string_view id, const StoredDesign& stored) const;
  Status write_json(const std::filesystem::path& folder, const StoredDesign& stored) const;

  // Keeps a page of the post `post_uuid` (its images must be in that post's
  // folder) as a new design.
  Result<PostDesign> save(const assets::Assets& images, std::string_view post_uuid, std::string_view name,
                          Template page) const;
  Result<PostDesign> rename(std::string_view id, std::string_view name) const;
  Status remove(std::string_view id) const;
  // Copies the design's images into the post's folder (each once) and gives
  // its page pointing at those copies; the post itself is not changed.
  Result<Template> use_in(const assets::Assets& images, std::string_view id, std::string_view post_uuid) const;
  // The path of one of a design's images, when there is such a file.
  std::optional<std::filesystem::path> image(std::string_view id, std::string_view name) const;
  // Removes ".tmp-" folders more than an hour old.
  void tidy() const;

 private:
  std::filesystem::path root_;
};

// "This design is no longer there."
CoreError gone();

}  // namespace bfx_core::posts::designs
