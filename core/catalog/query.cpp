/*
 * Turns a photo query into one SQL statement that yields photo ids in order. Sections, filter keys
 * and sorts are all LibraryFilter values; the Library constructor keeps those that filter_problem
 * accepts and gathers their joins. build then looks up the section, each key the query carries and
 * the sort, and ids_in binds the parameters and runs the result. Placeholders are plain question
 * marks, so text and parameters must be appended in the same order. Conditions refer to fixed
 * table aliases, and joins_for adds just the joins whose aliases turn up in the finished text.
 */
#include "core/catalog/query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/analysis/scoring.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

namespace {

using Kind = LibraryFilter::Kind;

bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }
template <class T>
bool filled(const std::optional<std::vector<T>>& list) {
  return list && !list->empty();
}

// The keys of the query in statement order, and when the query carries one:
// an empty list or text filters nothing, nor does "includeProblems": true.
struct QueryKey {
  std::string_view word;
  bool (*present)(const PhotoQuery&);
};
// Presence is not truth: a minRating of 0 or a hasIssues of false is still carried and needs a
// filter, while favoritesOnly is a plain flag that adds nothing when false. A search of blanks
// counts as absent. The order here fixes the order of conditions and of their parameters.
constexpr QueryKey kQueryKeys[] = {
    {"minRating", [](const PhotoQuery& q) { return q.filter.min_rating.has_value(); }},
    {"decisions", [](const PhotoQuery& q) { return filled(q.filter.decisions); }},
    {"formats", [](const PhotoQuery& q) { return filled(q.filter.formats); }},
    {"folderId", [](const PhotoQuery& q) { return q.filter.folder_id.has_value(); }},
    {"camera", [](const PhotoQuery& q) { return filled(q.filter.camera); }},
    {"lens", [](const PhotoQuery& q) { return filled(q.filter.lens); }},
    {"minScore", [](const PhotoQuery& q) { return q.filter.min_score.has_value(); }},
    {"maxScore", [](const PhotoQuery& q) { return q.filter.max_score.has_value(); }},
    {"hasIssues", [](const PhotoQuery& q) { return q.filter.has_issues.has_value(); }},
    {"favoritesOnly", [](const PhotoQuery& q) { return q.filter.favorites_only; }},
    {"colorLabel", [](const PhotoQuery& q) { return filled(q.filter.color_label); }},
    {"groupId", [](const PhotoQuery& q) { return q.filter.group_id.has_value(); }},
    {"momentId", [](const PhotoQuery& q) { return q.filter.moment_id.has_value(); }},
    {"personId", [](const PhotoQuery& q) { return q.filter.person_id.has_value(); }},
    {"includeProblems",
     [](const PhotoQuery& q) { return q.filter.include_problems.has_value() && !*q.filter.include_problems; }},
    {"media", [](const PhotoQuery& q) { return q.filter.media.has_value(); }},
    {"search", [](const PhotoQuery& q) { return q.search && !util::trim_white_space(*q.search).empty(); }},
};
// Derived from the table at compile time, so the words given out by query_keys cannot drift from
// the keys build walks through.
constexpr auto kQueryKeyWords = [] {
  std::array<std::string_view, std::size(kQueryKeys)> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = kQueryKeys[i].word;
  return words;
}();

template <class T>
FilterCondition list_condition(std::string_view column, const std::vector<T>& values) {
  FilterCondition out;
  // Short lists get a placeholder per value: three decisions give "s.decision IN (?,?,?)". Longer
  // ones travel as one JSON array in a single parameter, which keeps clear of SQLite's limit on
  // parameters and gives the same text for every length.
  if (values.size() <= kInlineListLimit) {
    out.sql = fmt::format("{} IN (", column);
    for (std::size_t i = 0; i < values.size(); ++i) {
      out.sql += i ? ",?" : "?";
      out.params.emplace_back(values[i]);
    }
    out.sql += ")";
    return out;
  }
  Json array = Json::array();
  for (const auto& v : values) array.push_back(v);
  out.sql = fmt::format("{} IN (SELECT value FROM json_each(?))", column);
  out.params.emplace_back(json::dump(array));
  return out;
}

// A condition with one parameter, the key's value.
template <class T>
Result<FilterCondition> one(std::string sql, const T& value) {
  return FilterCondition{std::move(sql), {QueryStatement::Param(value)}};
}

// A key has no order text of its own; only sections and sorts can carry one.
LibraryFilter key(std::string word, LibraryFilter::Condition condition, std::vector<LibraryJoin> joins = {}) {
  return LibraryFilter{Kind::Key, std::move(word), std::move(joins), std::move(condition), {}};
}
// A sort has no condition. Its expression may hold {dir} marks, which build replaces.
LibraryFilter sorted_by(SortField field, std::string expression, std::vector<LibraryJoin> joins = {}) {
  return LibraryFilter{Kind::Sort, std::string(field.word()), std::move(joins), {}, std::move(expression)};
}

// A left join, so photos without a metadata row stay in the result with NULL camera and lens.
LibraryJoin metadata_join() { return {"m", "LEFT JOIN photo_metadata m ON m.photo_id = p.id", {}}; }

// The cast is needed because isalnum is undefined for negative char values, which bytes of UTF-8
// text can be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when the text names a column of the alias ("a.score", never "ta.score").
bool uses_alias(std::string_view text, std::string_view alias) {
  const std::string needle = std::string(alias) + ".";
  // A hit inside a longer name does not end the search: for alias "a" in "ta.score > a.score" the
  // first hit follows a "t" and is passed over, and the second one matches.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == 0 || !is_word_char(text[at - 1])) return true;
  }
  return false;
}

// Matches the text anywhere and literally: "50%_a" becomes "%50\%\_a%". The statement must name
// the backslash in an ESCAPE clause, since SQLite's LIKE has no escape character by default.
std::string like_pattern(std::string_view text) {
  std::string out = "%";
  for (const char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

// Replaces every {dir} mark; text without one is returned unchanged. "s.rating {dir}, x" with DESC
// gives "s.rating DESC, x", so only terms that carry the mark turn with the direction.
std::string with_direction(std::string_view expression, std::string_view dir) {
  std::string out;
  out.reserve(expression.size() + 16);
  constexpr std::string_view mark = "{dir}";
  std::size_t from = 0;
  for (std::size_t at = expression.find(mark); at != std::string_view::npos; at = expression.find(mark, from)) {
    out.append(expression.substr(from, at - from)).append(dir);
    from = at + mark.size();
  }
  out.append(expression.substr(from));
  return out;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Section:
      return "section";
    case Kind::Key:
      return "filter key";
    case Kind::Sort:
      return "sort";
  }
  return "filter";
}

// Appends a condition's text and parameters after " AND ".
void append(QueryStatement& q, std::string& where, FilterCondition&& condition) {
  // An empty condition is how a filter says it restricts nothing; without this check a dangling
  // AND would break the statement.
  if (condition.sql.empty()) return;
  where += " AND ";
  where += condition.sql;
  for (auto& p : condition.params) q.params.push_back(std::move(p));
}

}  // namespace

// A grouped photo qualifies as its group's best if the user picked it or none of the masked flags
// is set; a photo in no group qualifies by score, if not damaged. Missing flags count as 0, but a
// missing score fails the second branch. The statement using this must join the aliases gm, g and
// a. The outer brackets keep the OR together when other conditions follow.
std::string best_shot_rule() {
  return fmt::format(
      "((gm.role = 'best' AND (g.user_best_photo_id = gm.photo_id OR COALESCE(a.technical_flags, 0) & {} = 0))\n"
      "OR (gm.photo_id IS NULL AND a.score >= {} AND COALESCE(a.technical_flags, 0) & {} = 0))",
      kBestShotFlagMask, kBestShotMinScore, bfx_core::analysis::scoring::flags::kDamaged);
}

// IS, not =, because the rule is also used negated: with a NULL error_code, = would give NULL, NOT
// would leave it NULL, and includeProblems false would drop every photo that has no error.
std::string problem_rule() { return fmt::format("(p.status != 'ok' OR p.error_code IS '{}')", kDamagedCode); }

// The text starts with " AND " so that it can be appended to a WHERE clause as it is; any other
// word gives an empty text.
std::string_view media_condition(std::string_view media) {
  if (media == "photo") return " AND p.format != 'video'";
  if (media == "video") return " AND p.format = 'video'";
  return {};
}

std::string_view SortField::word() const { return kSortWords[value_]; }

std::expected<SortField, std::string> SortField::from_json(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kSortWords.size(); ++i) {
      // The position in kSortWords becomes the enum value, so the two must stay in the same order.
      if (s == kSortWords[i]) return SortField(static_cast<Value>(i));
    }
  }
  return std::unexpected(json::unknown_variant(value, kSortWords));
}

std::expected<PhotoFilter, std::string> PhotoFilter::from_json(const Json& value) { return json_table().read(value); }

std::expected<PhotoQuery, std::string> PhotoQuery::from_json(const Json& value) { return json_table().read(value); }

// The condition takes no parameters, so sql must hold no placeholder. A given order is put ahead
// of the sort the user chose.
LibraryFilter fixed_section(std::string word, std::string sql, std::vector<LibraryJoin> joins, std::string order) {
  return LibraryFilter{Kind::Section, std::move(word), std::move(joins),
                       [sql = std::move(sql)](const FilterInput&) -> Result<FilterCondition> {
                         return FilterCondition{sql, {}};
                       },
                       std::move(order)};
}

// For a section that shows one member, such as those whose id is in the query itself: id names the
// PhotoQuery field to read, and sql must hold exactly one placeholder for it. Both texts are kept
// so that the message is chosen when a query fails, not when the section is registered.
LibraryFilter member_section(std::string word, std::string sql, std::optional<std::int64_t> PhotoQuery::*id,
                             std::string missing_english, std::string missing_indonesian) {
  return LibraryFilter{Kind::Section,
                       std::move(word),
                       {},
                       [sql = std::move(sql), id, english = std::move(missing_english),
                        indonesian = std::move(missing_indonesian)](const FilterInput& in) -> Result<FilterCondition> {
                         const std::optional<std::int64_t>& value = in.query.*id;
                         if (!value) return fail(CoreError::invalid_input(i18n::tr(english, indonesian)));
                         return FilterCondition{sql, {*value}};
                       },
                       {}};
}

// An empty list gives "IN ()", which SQLite accepts and which matches no row. The query's own list
// keys never get that far, as an empty list counts as absent.
FilterCondition in_list(std::string_view column, const std::vector<std::int64_t>& values) {
  return list_condition(column, values);
}
FilterCondition in_list(std::string_view column, const std::vector<std::string>& values) {
  return list_condition(column, values);
}

std::span<const std::string_view> query_keys() { return kQueryKeyWords; }

// Answers only part of kQueryKeys. A query that carries another key, such as minScore or personId,
// fails in build unless the Library was also given a filter for it. The conditions dereference
// their optionals unchecked, which relies on build calling them only for keys that are present.
std::vector<LibraryFilter> catalog_filters() {
  const std::string t(kCaptureTimeSql);
  const std::vector<LibraryJoin> m = {metadata_join()};
  return {
      fixed_section("picks", "s.decision = 4"),
      fixed_section("rejected", "s.decision = 1"),
      fixed_section("unrated", "(s.decision = 0 AND s.rating = 0)"),
      fixed_section("favorites", "s.favorite = 1"),
      fixed_section("problems", problem_rule()),
      key("minRating", [](const FilterInput& in) { return one("s.rating >= ?", *in.query.filter.min_rating); }),
      key("decisions",
          [](const FilterInput& in) -> Result<FilterCondition> {
            std::vector<std::int64_t> codes;
            codes.reserve(in.query.filter.decisions->size());
            // Filters by the stored code, the same numbers the picks and rejected sections compare
            // with.
            for (const auto d : *in.query.filter.decisions) codes.push_back(d.stored_code());
            return in_list("s.decision", codes);
          }),
      key("formats",
          [](const FilterInput& in) -> Result<FilterCondition> {
            return in_list("p.format", *in.query.filter.formats);
          }),
      key("folderId", [](const FilterInput& in) { return one("p.folder_id = ?", *in.query.filter.folder_id); }),
      key(
          "camera", [](const FilterInput& in) { return one("m.camera_model = ?", *in.query.filter.camera); }, m),
      key(
          "lens", [](const FilterInput& in) { return one("m.lens_model = ?", *in.query.filter.lens); }, m),
      key("favoritesOnly",
          [](const FilterInput&) -> Result<FilterCondition> {
            return FilterCondition{"s.favorite = 1", {}};
          }),
      key("colorLabel", [](const FilterInput& in) { return one("s.color_label = ?", *in.query.filter.color_label); }),
      key("includeProblems",
          [](const FilterInput&) -> Result<FilterCondition> {
            return FilterCondition{"NOT " + problem_rule(), {}};
          }),
      key("media",
          [](const FilterInput& in) -> Result<FilterCondition> {
            // An unknown media word filters nothing.
            const std::string_view condition = media_condition(*in.query.filter.media);
            // Cuts the leading " AND " that media_condition adds, since append puts in its own: "
            // AND p.format = 'video'" becomes "p.format = 'video'". An empty text stays empty, and
            // append skips it.
            constexpr std::string_view kAnd = " AND ";
            return FilterCondition{std::string(condition.substr(condition.empty() ? 0 : kAnd.size())), {}};
          }),
      key(
          "search",
          [](const FilterInput& in) -> Result<FilterCondition> {
            // Trimmed as in the presence test, so blanks around the words do not become part of
            // the pattern. The pattern is bound four times, once per placeholder.
            const std::string pattern = like_pattern(util::trim_white_space(*in.query.search));
            return FilterCondition{
                "(p.file_name LIKE ? ESCAPE '\\' OR p.rel_path LIKE ? ESCAPE '\\' OR m.camera_model LIKE ? ESCAPE "
                "'\\' OR m.lens_model LIKE ? ESCAPE '\\')",
                {pattern, pattern, pattern, pattern}};
          },
          m),
      sorted_by(SortField::CaptureTime, t + " {dir}, p.file_name COLLATE NOCASE {dir}"),
      sorted_by(SortField::FileName, "p.file_name COLLATE NOCASE {dir}"),
      sorted_by(SortField::Rating, "s.rating {dir}, " + t),
      sorted_by(SortField::FileSize, "p.file_size {dir}"),
      sorted_by(SortField::ImportedAt, "p.id {dir}"),
      sorted_by(SortField::Decision, "s.decision = 0, s.decision {dir}, " + t),
      sorted_by(SortField::Camera,
                "m.camera_model IS NULL, m.camera_model COLLATE NOCASE {dir}, m.lens_model COLLATE NOCASE {dir}, " + t,
                m),
  };
}

// Returns why next cannot join the earlier filters, or nullopt if it can. The rules keep build
// simple: a kind and word name one filter, an alias stands for one join text, and a join comes
// after the one it needs.
std::optional<std::string> filter_problem(std::span<const LibraryFilter> earlier, const LibraryFilter& next) {
  const std::string_view kind = kind_name(next.kind);
  if (next.word.empty()) return fmt::format("a library {} without a word", kind);
  switch (next.kind) {
    case Kind::Section:
      // build treats "all" as no section at all, so a filter under that name would never be looked
      // up.
      if (next.word == "all") return std::string("library section 'all' lists every photo and takes no filter");
      break;
    case Kind::Key:
      if (std::find(kQueryKeyWords.begin(), kQueryKeyWords.end(), next.word) == kQueryKeyWords.end()) {
        return fmt::format("'{}' is not a key of the photo query", next.word);
      }
      break;
    case Kind::Sort:
      if (std::find(kSortWords.begin(), kSortWords.end(), next.word) == kSortWords.end()) {
        return fmt::format("'{}' is not a sort of the photo query", next.word);
      }
      if (next.order.empty()) return fmt::format("library sort '{}' without an expression", next.word);
      break;
  }
  // Sorts are exempt: they are checked for an expression instead.
  if (next.kind != Kind::Sort && !next.condition) {
    return fmt::format("library {} '{}' without a condition", kind, next.word);
  }
  std::vector<const LibraryJoin*> joined;
  for (const auto& filter : earlier) {
    if (filter.kind == next.kind && filter.word == next.word) {
      return fmt::format("library {} '{}' is answered twice", kind, next.word);
    }
    for (const auto& join : filter.joins) joined.push_back(&join);
  }
  for (const auto& join : next.joins) {
    if (join.alias.empty() || join.join.empty())
      return fmt::format("library {} '{}' has an empty join", kind, next.word);
    const auto same =
        std::find_if(joined.begin(), joined.end(), [&](const LibraryJoin* j) { return j->alias == join.alias; });
    // Repeating an alias with the same join text is fine, as camera, lens and search do with "m";
    // only a different text under the same alias is refused.
    if (same != joined.end() && (*same)->join != join.join) {
      return fmt::format("join alias '{}' of library {} '{}' is joined as \"{}\" already", join.alias, kind, next.word,
                         (*same)->join);
    }
    // Joins of the same filter count too once they have been passed, so their order in the list
    // matters. The base aliases p and s are not in this list and must not be named in needs.
    if (!join.needs.empty() &&
        std::none_of(joined.begin(), joined.end(), [&](const LibraryJoin* j) { return j->alias == join.needs; })) {
      return fmt::format("join alias '{}' of library {} '{}' needs '{}', not joined before it", join.alias, kind,
                         next.word, join.needs);
    }
    joined.push_back(&join);
  }
  return std::nullopt;
}

Library::Library(std::vector<LibraryFilter> filters) {
  filters_.reserve(filters.size());
  for (auto& filter : filters) {
    // A refused filter is skipped without a report, and the first of two with the same kind and
    // word wins. Only accepted filters are compared, so a refused one does not block a later one
    // with its word.
    if (filter_problem(filters_, filter)) continue;
    for (const auto& join : filter.joins) {
      // Comparing aliases is enough, as filter_problem has already refused a second text for a
      // known alias. The joins are copied before the filter is moved away below.
      const bool known =
          std::any_of(joins_.begin(), joins_.end(), [&](const LibraryJoin& j) { return j.alias == join.alias; });
      if (!known) joins_.push_back(join);
    }
    filters_.push_back(std::move(filter));
  }
}

// The pointer refers into filters_ and is valid as long as the Library is neither changed nor
// destroyed.
const LibraryFilter* Library::find(Kind kind, std::string_view word) const {
  for (const auto& filter : filters_) {
    if (filter.kind == kind && filter.word == word) return &filter;
  }
  return nullptr;
}

// Photos and marks, then only the joins the statement reads: each is a left
// join on a unique key, so one left out changes no row and no order, while
// the statement stops looking up a row per photo in it.
std::string Library::joins_for(std::string_view used) const {
  std::string out = "FROM photos p\nJOIN selections s ON s.photo_id = p.id";
  std::vector<bool> wanted(joins_.size());
  // A join's `needs` comes before it, so one pass from the end marks both.
  for (std::size_t i = joins_.size(); i-- > 0;) {
    // With joins x and y, where y needs x, a text that reads only "y.col" marks y first and then x
    // through its needs, before the loop reaches x.
    if (!wanted[i]) wanted[i] = uses_alias(used, joins_[i].alias);
    if (!wanted[i] || joins_[i].needs.empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (joins_[j].alias == joins_[i].needs) wanted[j] = true;
    }
  }
  // Written in registration order, which puts a needed join ahead of the one that refers to it.
  for (std::size_t i = 0; i < joins_.size(); ++i) {
    if (wanted[i]) {
      out += '\n';
      out += joins_[i].join;
    }
  }
  return out;
}

Result<QueryStatement> Library::build(std::int64_t project_id, const PhotoQuery& query) const {
  QueryStatement q;
  // First in the list because the project condition opens the WHERE text; each later append keeps
  // both sides in step.
  q.params.emplace_back(project_id);
  std::string where = " WHERE p.project_id = ?";

  const LibraryFilter* section = nullptr;
  if (!query.section.empty() && query.section != "all") {
    section = find(Kind::Section, query.section);
    // An unknown section is an error; ignoring it would list the whole project.
    if (!section) {
      return fail(CoreError::invalid_input(i18n::tr(fmt::format("unknown section '{}'", query.section),
                                                    fmt::format("bagian '{}' tidak dikenal", query.section))));
    }
    auto condition = section->condition(FilterInput{query.section, project_id, query});
    if (!condition) return fail(condition.error());
    append(q, where, std::move(*condition));
  }

  for (const auto& key : kQueryKeys) {
    if (!key.present(query)) continue;
    const LibraryFilter* filter = find(Kind::Key, key.word);
    // A key that no filter answers fails too, so the caller never gets a wider list than was asked
    // for.
    if (!filter) {
      return fail(CoreError::invalid_input(
          i18n::tr(fmt::format("unknown filter '{}'", key.word), fmt::format("filter '{}' tidak dikenal", key.word))));
    }
    auto condition = filter->condition(FilterInput{key.word, project_id, query});
    if (!condition) return fail(condition.error());
    append(q, where, std::move(*condition));
  }

  const LibraryFilter* sorted = find(Kind::Sort, query.sort.word());
  if (!sorted) {
    return fail(CoreError::invalid_input(i18n::tr(fmt::format("unknown sort '{}'", query.sort.word()),
                                                  fmt::format("urutan '{}' tidak dikenal", query.sort.word()))));
  }
  const std::string expression = with_direction(sorted->order, query.descending ? "DESC" : "ASC");
  // A section's own order leads and the chosen sort breaks its ties; {dir} is replaced only in the
  // sort. The closing p.id makes the order complete, so equal rows come back the same way each
  // time.
  const std::string order = section && !section->order.empty()
                                ? fmt::format(" ORDER BY {}, {}, p.id", section->order, expression)
                                : fmt::format(" ORDER BY {}, p.id", expression);
  // The sort is scanned along with the conditions, since sorting by camera needs "m" even when no
  // filter reads it. A minRating of 3 with the rating sort gives "WHERE p.project_id = ? AND
  // s.rating >= ? ORDER BY s.rating ..." with the project id and 3 as parameters.
  q.sql = fmt::format("SELECT p.id {}{}{}", joins_for(where + order), where, order);
  return q;
}

Result<std::vector<std::int64_t>> Library::ids_in(db::Connection& c, std::int64_t project_id,
                                                  const PhotoQuery& query) const {
  auto built = build(project_id, query);
  if (!built) return fail(built.error());
  // Values are bound, not written into the text, so queries that differ only in values share one
  // cached statement.
  auto stmt = c.prepare_cached(built->sql);
  if (!stmt) return fail(stmt.error());
  int index = 0;
  for (const auto& p : built->params) {
    // SQLite numbers parameters from 1, so the index is raised before the bind.
    ++index;
    std::visit([&](const auto& v) { stmt->bind(index, v); }, p);
  }
  return db::read_rows(*stmt, [](db::RowReader& r) { return r.next<std::int64_t>(); });
}

Result<std::vector<std::int64_t>> Library::ids(db::Database& db, std::int64_t project_id,
                                               const PhotoQuery& query) const {
  return db.read([&](db::Connection& c) { return ids_in(c, project_id, query); });
}

}  // namespace bfx_core::catalog::photos
