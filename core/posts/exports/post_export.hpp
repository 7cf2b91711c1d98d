// Post exports: chosen designs of one project written as image files. A
// request is checked and planned first (`prepare`: pages, withheld photos,
// the destination, its free space, the folders and every file's name; no
// file is written before its folders are made), then run (`run`: a page at a
// time rendered at full size, cut into its posting pieces, encoded as JPEG
// or PNG with an sRGB profile and optional EXIF, each file written beside
// and placed without replacing anything). Problems with one page or file
// become issues of the summary; only the cancel flag stops a run early.
//
// Threading: a plan is run on one thread; the page renderer spreads its own
// work. Several exports may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/error.hpp"
#include "core/export/plan.hpp"
#include "core/imaging/picture.hpp"
#include "core/json.hpp"
#include "core/posts/assets.hpp"
#include "core/posts/page/page.hpp"
#include "core/posts/post.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::posts::exports {

using Bytes = std::vector<std::uint8_t>;

enum class PostFileFormat : std::uint8_t { Jpeg, Png };
inline constexpr std::string_view kPostFileFormats[] = {"jpeg", "png"};

struct PostExportOptions {
  PostFileFormat format = PostFileFormat::Jpeg;
  std::uint32_t quality = 92;  // 0..255 as sent; prepare clamps it to 60..100
  bool metadata = false;
  std::optional<std::string> subfolder;
  std::optional<std::vector<std::uint32_t>> pages;  // none: every page
  bool allow_withheld = false;
  static std::expected<PostExportOptions, std::string> from_json(const json::Json& value);
  static constexpr std::string_view ts_name = "PostExportOptions";
  static constexpr auto json_shape();
};

// A file format's word, refused naming both.
struct PostFileFormatWord : json::Words<PostFileFormat, kPostFileFormats> {
  static std::optional<std::string> read(const json::Json& value, PostFileFormat& out);
};
// A quality as sent: an integer from 0 to 255.
struct SentQuality {
  static constexpr std::string_view ts_name = "number";
  static json::Json write(std::uint32_t quality) { return quality; }
  static std::optional<std::string> read(const json::Json& value, std::uint32_t& out);
};

// The keys from_json reads. The window sends every one (the reader keeps
// the default of one left out).
constexpr auto PostExportOptions::json_shape() {
  using O = PostExportOptions;
  using json::required;
  return json::table<O>("PostExportOptions", required<PostFileFormatWord>("format", &O::format),
                        required<SentQuality>("quality", &O::quality), required("metadata", &O::metadata),
                        required("subfolder", &O::subfolder), required("pages", &O::pages),
                        required("allowWithheld", &O::allow_withheld));
}

// "jpg" or "png".
std::string_view extension_of(PostFileFormat format);

struct PlannedFile {
  std::optional<std::int64_t> photo;  // the photo naming the page ("original" designs)
  std::filesystem::path path;
  std::uint32_t page = 0;
  Piece piece;
};

struct Planned {
  Post post;
  std::vector<PlannedFile> files;  // by page, then posting order
};

struct PostExportSummary {
  std::uint64_t posts = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string destination;
  std::vector<std::string> files_written;
  std::vector<bfx_core::exports::ExportIssue> issues;
  bool cancelled = false;
  std::uint64_t empty_places = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PostExportSummary::json_table() {
  using S = PostExportSummary;
  using json::field;
  return json::table<S>("PostExportSummary", field("posts", &S::posts), field("files", &S::files),
                        field("bytes", &S::bytes), field("destination", &S::destination),
                        field("filesWritten", &S::files_written), field("issues", &S::issues),
                        field("cancelled", &S::cancelled), field("emptyPlaces", &S::empty_places));
}

using Progress = std::function<void(const bfx_core::exports::ExportProgress&)>;

struct PostExportPlan {
  std::string project_uuid;
  std::filesystem::path folder;
  std::vector<Planned> planned;
  PostExportOptions options;
  std::int64_t project_id = 0;
  // Every folder files go into (the export folder first).
  std::vector<std::filesystem::path> folders;

  // Renders and writes every planned file. `records` (when not empty) keeps
  // the folders written into while it runs, so that a killed run's
  // temporaries are swept at the next start; `progress` is told after every
  // page start and file.
  PostExportSummary run(db::Database& db, const develop::lut::Library& luts, page::RenderContext& context,
                        const std::filesystem::path& cache_root, const std::atomic<bool>& cancel,
                        const Progress& progress, const std::filesystem::path& records = {}) &&;
};

// Checks the request in a fixed order and plans it; nothing is written
// before the export folder is made.
Result<PostExportPlan> prepare(db::Database& db, const assets::Assets& assets, std::int64_t project_id,
                               const std::vector<std::int64_t>& post_ids, const PostExportOptions& options,
                               const std::filesystem::path& destination);

// The distinct photos the pages show on visible places and as backdrop.
std::vector<std::int64_t> shown_photos(const Post& post, const std::vector<std::uint32_t>& pages);

// The bytes of one piece: PNG, or JPEG at 300 dpi, with the sRGB profile and,
// when asked, EXIF from the metadata (or the time now as capture time).
Result<Bytes> encode(const imaging::RgbPicture& piece, const PostExportOptions& options,
                     const std::optional<bfx_formats::Metadata>& metadata);
// The camera metadata of a photo of the project, clock correction applied;
// none when it cannot be read.
std::optional<bfx_formats::Metadata> photo_metadata(db::Database& db, std::int64_t project_id, std::int64_t photo_id);

}  // namespace bfx_core::posts::exports
