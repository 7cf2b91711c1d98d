// The booth's template library on disk: the built-in presets followed by the
// user's own templates, one folder per template under a root folder, and the
// exchange file that carries one template with its pictures between machines.
//
// Layout under the root: a folder named by the template's UUID holding
// `template.json` (bare picture names) and its pictures, each named by its
// content ("<24 hex digits of BLAKE3>.png" or ".jpg"); while a new template is
// being written or a deleted one removed, a folder under the program's
// temporary name (util::temporary_beside), which tidy sweeps once its writer
// has ended. In memory a template from the library holds absolute picture
// paths.
//
// Nothing is cached: every call reads the disk afresh. Writers hold one
// process-wide lock (never nested); readers take none and rely on files being
// replaced by rename and new templates appearing by one folder rename.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booth/presets.hpp"
#include "core/booth/template.hpp"
#include "core/error.hpp"

namespace bfx_core::booth::tpl {

// The role of a picture reference, which decides its checks.
enum class ImageKind : std::uint8_t { Background, Overlay, Logo, Image };
inline constexpr std::array<std::string_view, 4> kImageKindNames = {"background", "overlay", "logo", "image"};
inline std::span<const std::string_view> json_words(ImageKind) { return kImageKindNames; }
constexpr std::string_view json_words_name(ImageKind) { return "ImageKind"; }
// An argument's form: one of the four words, or a one-key map naming the word
// whose value is null.
std::expected<ImageKind, std::string> image_kind_from_json(const json::Json& value);

inline constexpr std::uint64_t kPngMaxBytes = 20'971'520;         // 20 MB
inline constexpr std::uint64_t kBackgroundMaxBytes = 41'943'040;  // 40 MB
inline constexpr std::uint32_t kPngMaxSide = 8192;
inline constexpr std::uint32_t kBackgroundMaxSide = 12000;
inline constexpr std::uint64_t kTemplateFileMaxBytes = 1'048'576;
inline constexpr std::size_t kNameMaxChars = 80;

// What the library reads of a booth event: its name, its main template and
// the templates its guests may also choose.
struct EventUse {
  std::string name;
  std::string template_id;
  std::vector<std::string> choices;
};

// One row of the template list shown by the operator panel.
struct TemplateEntry {
  Template record;
  bool builtin = false;
  std::optional<TemplateSize> size;
  std::optional<std::string_view> paper;  // "sheet4x6", "strips2x6", "sheet5x7"
  std::vector<std::string> used_by;
  // The events that offer it to their guests as a choice (another being
  // their main template): deleting it takes it out of their choices.
  std::vector<std::string> choice_of;
  // {"template", "builtin", "size", "paper", "usedBy", "choiceOf"}, the template compact.
  // The compact template as a value (the template's own writer, read back).
  static json::Json template_value(const TemplateEntry& entry);
  static json::Json size_value(const TemplateEntry& entry);
  static json::Json paper_value(const TemplateEntry& entry);
  static constexpr auto json_table() {
    using E = TemplateEntry;
    using json::derived;
    return json::table<E>("BoothTemplateEntry", derived<E>("template", "Template", &E::template_value),
                          json::field("builtin", &E::builtin),
                          json::derived_as<std::optional<TemplateSize>, E>("size", &E::size_value),
                          derived<E>("paper", R"("sheet4x6" | "strips2x6" | "sheet5x7" | null)", &E::paper_value),
                          json::field("usedBy", &E::used_by), json::field("choiceOf", &E::choice_of));
  }
};
TemplateEntry entry_of(Template record, std::span<const EventUse> events);

// The trimmed name, or the name message: 1 to 80 characters, no controls.
Result<std::string> check_name(std::string_view name);
Status check_bytes(std::uint64_t count, bool png_only, std::string_view name);
// The extension the picture is stored under ("png" or "jpg"): kind by
// signature, byte limit, pixel size from the header alone.
Result<std::string> check_image(std::span<const std::uint8_t> bytes, bool png_only, std::string_view name);
// 24 lower-case hex digits, ".", "png" or "jpg".
bool is_image_name(std::string_view text);
// The folder name (the canonical lower-case UUID) of a user template id.
std::optional<std::string_view> custom_uuid(std::string_view id);
bool is_known_id(std::string_view id);
// "custom-" and a fresh random version-4 UUID.
Result<std::string> new_id();
// The error of a user template that no longer exists.
CoreError gone();
// The template's pretty JSON and a line feed, written whole to
// folder/template.json.
Status write_json(const std::filesystem::path& folder, const Template& record);
// The stored name of picture bytes: 24 hex digits of BLAKE3, ".", extension.
std::string image_name_for(std::span<const std::uint8_t> bytes, std::string_view extension);

// Calls fn(reference, kind) for every picture reference, in the library's
// order: the image background, then per layer an image's path, a logo's
// picture and a frame's path.
void for_each_reference(Template& record, const std::function<void(std::string&, ImageKind)>& fn);

// Pictures to write into a new template's folder: (image name, bytes).
using Pictures = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
// The exchange file's pictures, by key: their Base64 text.
using ImageTexts = std::map<std::string, std::string_view, std::less<>>;
// Replaces every picture reference by the stored name of its decoded picture
// (checked for its role), appending each new picture once to `pictures`.
Status map_images(Template& record, const ImageTexts& images, Pictures& pictures);

inline constexpr std::string_view kExchangeFormat = "BrimcottFramesift booth template";
inline constexpr std::uint64_t kExchangeMaxBytes = 125'829'120;  // 120 MB
inline constexpr std::size_t kPngMaxBase64 = 27'962'028;
inline constexpr std::size_t kBackgroundMaxBase64 = 55'924'056;

class TemplateLibrary {
 public:
  // Proves that a freshly imported template (absolute references) can be
  // prepared for drawing; its error refuses the import.
  using Trial = std::function<Status(const Template&)>;
  // Until a drawing engine is handed in, every picture is decoded in full.
  // An empty trial (benchmarks only) skips the step.
  static Status decode_trial(const Template& record);

  explicit TemplateLibrary(std::filesystem::path root, Trial trial = decode_trial);
  const std::filesystem::path& root() const { return root_; }

  // Readers (no lock).
  Result<std::vector<Template>> list() const;
  Result<Template> resolve(std::string_view id) const;
  Result<std::filesystem::path> existing(std::string_view id) const;
  Status check_draft(const Template& draft) const;
  bool contains(const std::filesystem::path& path) const;
  // (template folder, image name) of a picture inside a user template folder.
  std::optional<std::pair<std::filesystem::path, std::string>> locate(const std::filesystem::path& path) const;
  // The exchange file's text.
  Result<std::string> export_file(std::string_view id) const;

  // Writers (each holds the one lock throughout).
  Result<Template> save(const Template& record) const;
  Result<Template> create(std::string_view name, TemplateSize size) const;
  Result<Template> duplicate(std::string_view source_id, std::string_view name) const;
  Result<Template> rename(std::string_view id, std::string_view name) const;
  Status delete_template(std::string_view id, std::span<const EventUse> events) const;
  Result<std::string> add_image(std::string_view id, const std::filesystem::path& source, ImageKind kind) const;
  void tidy() const;
  Result<Template> import_file(std::span<const std::uint8_t> bytes) const;

  // Parts of the writers, run inside their lock.
  Status check_free(std::string_view name, std::string_view skip_id) const;
  Result<std::string> unique_name(std::string_view name) const;
  Result<Template> write_new(Template record, const Pictures& pictures, bool trial) const;
  // The id set and every reference joined to `folder`; a reference that is
  // not an image name is refused.
  static Result<Template> absolute(Template record, std::string_view id, const std::filesystem::path& folder);

 private:
  // The one lock of every write to any library.
  static std::mutex& writes();

  std::filesystem::path root_;
  Trial trial_;
};

}  // namespace bfx_core::booth::tpl
