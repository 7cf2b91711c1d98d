// The photo query: a library section, optional scopes, search text, a
// filter and a sort, turned into one SQL statement that lists photo ids in
// display order. The statement text is shared behaviour: the section counts,
// auto-cull and export resolve their scopes through it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/marks.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

// photos joined with selections (inner: a photo without marks is never listed)
// and, at most one row each, its analysis, metadata, group, edit and clip rows.
inline constexpr std::string_view kLibraryJoin =
    "FROM photos p\n"
    "JOIN selections s ON s.photo_id = p.id\n"
    "LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
    "LEFT JOIN photo_metadata m ON m.photo_id = p.id\n"
    "LEFT JOIN group_members gm ON gm.photo_id = p.id\n"
    "LEFT JOIN similarity_groups g ON g.id = gm.group_id\n"
    "LEFT JOIN photo_edits pe ON pe.photo_id = p.id\n"
    "LEFT JOIN video_metadata vm ON vm.photo_id = p.id";

// Flags that keep a group's best member out of "best": severe blur, focus
// missed, under- and overexposed, eyes closed.
inline constexpr std::int64_t kBestShotFlagMask = 0x9D;
inline constexpr double kBestShotMinScore = 75.0;
// The condition of the "best" section.
std::string best_shot_rule();
// " AND p.format != 'video'" for "photo", " AND p.format = 'video'" for "video", else nothing.
std::string_view media_condition(std::string_view media);

class SortField {
 public:
  enum Value : std::uint8_t {
    CaptureTime,
    FileName,
    Score,
    Rating,
    FileSize,
    ImportedAt,
    Decision,
    Camera,
    Taste,
    Duration
  };
  constexpr SortField(Value v = CaptureTime) : value_(v) {}
  constexpr operator Value() const { return value_; }
  std::string_view word() const;
  static std::expected<SortField, std::string> from_json(const json::Json& value);

 private:
  Value value_;
};
inline constexpr std::array<std::string_view, 10> kSortWords = {
    "captureTime", "fileName", "score", "rating", "fileSize", "importedAt", "decision", "camera", "taste", "duration"};

struct PhotoFilter {
  std::optional<std::int64_t> min_rating;
  std::optional<std::vector<Decision>> decisions;
  std::optional<std::vector<std::string>> formats;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<double> min_score;
  std::optional<double> max_score;
  std::optional<bool> has_issues;
  bool favorites_only = false;
  std::optional<std::string> color_label;
  std::optional<std::int64_t> group_id;
  std::optional<std::int64_t> moment_id;
  std::optional<std::int64_t> person_id;
  std::optional<bool> include_problems;
  std::optional<std::string> media;

  static std::expected<PhotoFilter, std::string> from_json(const json::Json& value);
};

struct PhotoQuery {
  std::string section = "all";
  std::optional<std::int64_t> collection_id;
  std::optional<std::int64_t> gallery_id;
  std::optional<std::string> search;
  SortField sort;
  bool descending = false;
  PhotoFilter filter;

  static std::expected<PhotoQuery, std::string> from_json(const json::Json& value);
};

// The statement of a query with its parameters in binding order.
struct QueryStatement {
  using Param = std::variant<std::int64_t, double, std::string>;
  std::string sql;
  std::vector<Param> params;
};

// Lists of more values than this travel as one JSON array parameter.
inline constexpr std::size_t kInlineListLimit = 8;

// Builds the statement; the three input errors (unknown section, missing
// collection or gallery id) are InvalidInput.
Result<QueryStatement> build_query(std::int64_t project_id, const PhotoQuery& query);
// Runs the query on the connection the caller holds.
Result<std::vector<std::int64_t>> query_ids_in(db::Connection& c, std::int64_t project_id, const PhotoQuery& query);
// Runs the query on a pooled reader.
Result<std::vector<std::int64_t>> query_ids(db::Database& db, std::int64_t project_id, const PhotoQuery& query);

}  // namespace bfx_core::catalog::photos
