// The photo query: a library section, optional scopes, search text, a
// filter and a sort, turned into one SQL statement that lists photo ids in
// display order. The statement text is shared behaviour: the section counts,
// auto-cull and export resolve their scopes through it.
//
// The query knows only photos (p) and their marks (s). Every section, filter
// key and sort is answered by a `LibraryFilter` that the module owning its
// tables registers; the `Library` made from the registered list builds the
// statements.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/marks.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

// photos joined with selections (inner: a photo without marks is never listed)
// and, at most one row each, its analysis, metadata, group, edit and clip rows:
// what a card shows. A query's statement has the same rows with fewer joins.
inline constexpr std::string_view kLibraryJoin =
    "FROM photos p\n"
    "JOIN selections s ON s.photo_id = p.id\n"
    "LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
    "LEFT JOIN photo_metadata m ON m.photo_id = p.id\n"
    "LEFT JOIN group_members gm ON gm.photo_id = p.id\n"
    "LEFT JOIN similarity_groups g ON g.id = gm.group_id\n"
    "LEFT JOIN photo_edits pe ON pe.photo_id = p.id\n"
    "LEFT JOIN video_metadata vm ON vm.photo_id = p.id";

// A photo's time in the library: its capture time, else its file time.
inline constexpr std::string_view kCaptureTimeSql = "COALESCE(p.capture_time, p.file_mtime)";

// Flags that keep a group's best member out of "best": severe blur, focus
// missed, under- and overexposed, eyes closed, a damaged file.
inline constexpr std::int64_t kBestShotFlagMask = 0x49D;
// The error code of a photo whose picture decoded from data that ended early
// or was corrupt; its status stays "ok" (it has pictures), and it counts
// among the problems.
inline constexpr std::string_view kDamagedCode = "damaged";
// What is said of such a photo, on its card and in an export that includes it.
inline constexpr std::string_view kDamagedMessage =
    "the picture data ends early or is corrupt: part of the picture is missing";
inline constexpr std::string_view kDamagedMessageIndonesian =
    "data gambar berakhir terlalu awal atau rusak: sebagian gambar hilang";
// The condition of the "problems" section: a photo whose file failed, is
// missing or is damaged.
std::string problem_rule();
inline constexpr double kBestShotMinScore = 75.0;
// The condition of the "best" section.
std::string best_shot_rule();
// " AND p.format != 'video'" for "photo", " AND p.format = 'video'" for "video", else nothing.
std::string_view media_condition(std::string_view media);

inline constexpr std::array<std::string_view, 10> kSortWords = {
    "captureTime", "fileName", "score", "rating", "fileSize", "importedAt", "decision", "camera", "taste", "duration"};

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
  using ts_of = json::NamedWords<kSortWords, "SortField">;
  constexpr SortField(Value v = CaptureTime) : value_(v) {}
  constexpr operator Value() const { return value_; }
  std::string_view word() const;
  static std::expected<SortField, std::string> from_json(const json::Json& value);

 private:
  Value value_;
};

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
  static constexpr auto json_table();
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
  static constexpr auto json_table();
};

constexpr auto PhotoFilter::json_table() {
  using F = PhotoFilter;
  using json::field;
  return json::table<F>("PhotoFilter", field("minRating", &F::min_rating), field("decisions", &F::decisions),
                        field("formats", &F::formats), field("folderId", &F::folder_id), field("camera", &F::camera),
                        field("lens", &F::lens), field("minScore", &F::min_score), field("maxScore", &F::max_score),
                        field("hasIssues", &F::has_issues), field("favoritesOnly", &F::favorites_only),
                        field<ColorLabelShown>("colorLabel", &F::color_label), field("groupId", &F::group_id),
                        field("momentId", &F::moment_id), field("personId", &F::person_id),
                        field("includeProblems", &F::include_problems),
                        field("media", &F::media).ts(R"("photo" | "video" | null)"));
}

constexpr auto PhotoQuery::json_table() {
  using Q = PhotoQuery;
  using json::field;
  return json::table<Q>("PhotoQuery", field("section", &Q::section), field("collectionId", &Q::collection_id),
                        field("galleryId", &Q::gallery_id), field("search", &Q::search), field("sort", &Q::sort),
                        field("descending", &Q::descending), field("filter", &Q::filter));
}

// The statement of a query with its parameters in binding order.
struct QueryStatement {
  using Param = std::variant<std::int64_t, double, std::string>;
  std::string sql;
  std::vector<Param> params;
};

// Lists of more values than this travel as one JSON array parameter.
inline constexpr std::size_t kInlineListLimit = 8;

// A table a filter reads beyond photos (p) and selections (s): a left join
// on a unique key, so a statement leaves it out when nothing reads its alias
// and no row or order changes.
struct LibraryJoin {
  std::string alias;
  std::string join;   // "LEFT JOIN photo_analysis a ON a.photo_id = p.id"
  std::string needs;  // the alias its join reads ("gm" for the groups), if any
};

// What a condition is asked with: the word it answers, the queried project
// and the whole query (a section reads its scope id, a key its value).
struct FilterInput {
  std::string_view word;
  std::int64_t project_id = 0;
  const PhotoQuery& query;
};

// Fixed SQL text with one "?" per parameter, in binding order; every value of
// the request travels as a parameter, never as text. Empty adds nothing.
struct FilterCondition {
  std::string sql;
  std::vector<QueryStatement::Param> params;
};

// What one module answers of the photo query: a section word, a key of the
// query (a filter key such as "minScore", or "search") or a sort word, with
// the tables its SQL reads.
struct LibraryFilter {
  enum class Kind : std::uint8_t { Section, Key, Sort };
  using Condition = std::function<Result<FilterCondition>(const FilterInput&)>;

  Kind kind = Kind::Key;
  std::string word;
  std::vector<LibraryJoin> joins;
  // Sections and keys: the condition (an error refuses the query).
  Condition condition;
  // Sections: what the list is ordered by before the sort ("g.label, gm.rank"),
  // if anything. Sorts: the ORDER BY expression, "{dir}" standing for ASC or DESC.
  std::string order;
};

// A section whose condition is fixed text.
LibraryFilter fixed_section(std::string word, std::string sql, std::vector<LibraryJoin> joins = {},
                            std::string order = {});
// A section of the photos one row of another table lists: `sql` reads the id
// the query names through `id` as its one "?"; a query without that id is
// refused with the missing text in the language of the moment.
LibraryFilter member_section(std::string word, std::string sql, std::optional<std::int64_t> PhotoQuery::*id,
                             std::string missing_english, std::string missing_indonesian);
// "column IN (?,...)" with one "?" per value, in list order and duplicates
// kept, while the list is short, else "column IN (SELECT value FROM
// json_each(?))" with the values as one JSON
// array, so no list length reaches SQLite's parameter limit nor fills the
// statement cache with one text per length.
FilterCondition in_list(std::string_view column, const std::vector<std::int64_t>& values);
FilterCondition in_list(std::string_view column, const std::vector<std::string>& values);

// The keys of the query a filter may answer ("minRating", ..., "search"), in
// the order their conditions follow the section's in a statement.
std::span<const std::string_view> query_keys();

// The filters of the catalog's own tables: the marks' sections, the keys on
// photos, marks and metadata (photo_metadata m), the search and the sorts on
// them.
std::vector<LibraryFilter> catalog_filters();

// Why `next` cannot join the filters registered before it (a word answered
// twice, an unknown key or sort word, a join alias with another text, a join
// that needs an alias not joined before it, a missing condition), if it can't.
std::optional<std::string> filter_problem(std::span<const LibraryFilter> earlier, const LibraryFilter& next);

// The photo query over a fixed list of filters. Made once (the program makes
// it from every module's registered filters) and only read afterwards, from
// any thread.
class Library {
 public:
  // A filter with a problem against those before it is left out.
  explicit Library(std::vector<LibraryFilter> filters);

  // Builds the statement. A section, key or sort no filter answers is
  // InvalidInput ("unknown section 'x'", "unknown filter 'x'", "unknown sort
  // 'x'"), as are the errors of the conditions (a missing collection id).
  Result<QueryStatement> build(std::int64_t project_id, const PhotoQuery& query) const;
  // Runs the query on the connection the caller holds.
  Result<std::vector<std::int64_t>> ids_in(db::Connection& c, std::int64_t project_id, const PhotoQuery& query) const;
  // Runs the query on a pooled reader.
  Result<std::vector<std::int64_t>> ids(db::Database& db, std::int64_t project_id, const PhotoQuery& query) const;

  const std::vector<LibraryFilter>& filters() const { return filters_; }

 private:
  const LibraryFilter* find(LibraryFilter::Kind kind, std::string_view word) const;
  std::string joins_for(std::string_view used) const;

  std::vector<LibraryFilter> filters_;
  std::vector<LibraryJoin> joins_;  // in the order the filters first name them
};

}  // namespace bfx_core::catalog::photos
