#include "core/catalog/query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

namespace {

constexpr std::string_view kCaptureTime = "COALESCE(p.capture_time, p.file_mtime)";

std::optional<std::string_view> section_condition(std::string_view section, bool& known) {
  known = true;
  if (section.empty() || section == "all") return std::nullopt;
  if (section == "picks") return "s.decision = 4";
  if (section == "rejected") return "s.decision = 1";
  if (section == "groups") return "g.kind IN ('near', 'burst')";
  if (section == "duplicates") return "g.kind IN ('exact', 'visual')";
  if (section == "unrated") return "(s.decision = 0 AND s.rating = 0)";
  if (section == "favorites") return "s.favorite = 1";
  if (section == "problems") return "p.status != 'ok'";
  if (section == "collection") return "p.id IN (SELECT photo_id FROM collection_photos WHERE collection_id = ?)";
  if (section == "gallery") return "p.id IN (SELECT photo_id FROM proof_loves WHERE gallery_id = ?)";
  if (section == "best") return std::nullopt;
  known = false;
  return std::nullopt;
}

std::string sort_expression(SortField sort, std::string_view dir) {
  const std::string t(kCaptureTime);
  switch (sort) {
    case SortField::CaptureTime:
      return fmt::format("{} {}, p.file_name COLLATE NOCASE {}", t, dir, dir);
    case SortField::FileName:
      return fmt::format("p.file_name COLLATE NOCASE {}", dir);
    case SortField::Score:
      return fmt::format("a.score IS NULL, a.score {}", dir);
    case SortField::Rating:
      return fmt::format("s.rating {}, {}", dir, t);
    case SortField::FileSize:
      return fmt::format("p.file_size {}", dir);
    case SortField::ImportedAt:
      return fmt::format("p.id {}", dir);
    case SortField::Decision:
      return fmt::format("s.decision = 0, s.decision {}, {}", dir, t);
    case SortField::Camera:
      return fmt::format("m.camera_model IS NULL, m.camera_model COLLATE NOCASE {}, m.lens_model COLLATE NOCASE {}, {}",
                         dir, dir, t);
    case SortField::Taste: {
      constexpr std::string_view s = "(SELECT ta.score FROM photo_taste ta WHERE ta.photo_id = p.id)";
      return fmt::format("{} IS NULL, {} {}, a.score {}", s, s, dir, dir);
    }
    case SortField::Duration:
      return fmt::format("vm.duration_ms IS NULL, vm.duration_ms {}, {}", dir, t);
  }
  return fmt::format("{} {}, p.file_name COLLATE NOCASE {}", t, dir, dir);
}

// Appends " AND column IN (...)": one "?" per value, in list order and
// duplicates kept, while the list is short; a longer list travels as one JSON
// array read by json_each, so that no list length can reach SQLite's
// parameter limit nor fill the statement cache with one text per length.
template <class T>
void append_in_list(QueryStatement& q, std::string& where, std::string_view column, const std::vector<T>& values) {
  if (values.size() <= kInlineListLimit) {
    where += fmt::format(" AND {} IN (", column);
    for (std::size_t i = 0; i < values.size(); ++i) {
      where += i ? ",?" : "?";
      q.params.emplace_back(values[i]);
    }
    where += ")";
    return;
  }
  Json array = Json::array();
  for (const auto& v : values) array.push_back(v);
  where += fmt::format(" AND {} IN (SELECT value FROM json_each(?))", column);
  q.params.emplace_back(json::dump(array));
}

// The library's optional tables: the alias, its join, and the alias its
// join reads, in the order of the library's join.
struct OptionalJoin {
  std::string_view alias;
  std::string_view join;
  std::string_view needs;
};
constexpr OptionalJoin kOptionalJoins[] = {
    {"a", "LEFT JOIN photo_analysis a ON a.photo_id = p.id", {}},
    {"m", "LEFT JOIN photo_metadata m ON m.photo_id = p.id", {}},
    {"gm", "LEFT JOIN group_members gm ON gm.photo_id = p.id", {}},
    {"g", "LEFT JOIN similarity_groups g ON g.id = gm.group_id", "gm"},
    {"pe", "LEFT JOIN photo_edits pe ON pe.photo_id = p.id", {}},
    {"vm", "LEFT JOIN video_metadata vm ON vm.photo_id = p.id", {}},
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when the text names a column of the alias ("a.score", never "ta.score").
bool uses_alias(std::string_view text, std::string_view alias) {
  const std::string needle = std::string(alias) + ".";
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == 0 || !is_word_char(text[at - 1])) return true;
  }
  return false;
}

// The library's join with only the optional tables the statement reads: each
// is a left join on a unique key, so one left out changes no row and no
// order, while the statement stops looking up a row per photo in it.
std::string joins_for(std::string_view used) {
  std::string out = "FROM photos p\nJOIN selections s ON s.photo_id = p.id";
  bool wanted[std::size(kOptionalJoins)] = {};
  for (std::size_t i = std::size(kOptionalJoins); i-- > 0;) {
    wanted[i] = wanted[i] || uses_alias(used, kOptionalJoins[i].alias);
    if (!wanted[i] || kOptionalJoins[i].needs.empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (kOptionalJoins[j].alias == kOptionalJoins[i].needs) wanted[j] = true;
    }
  }
  for (std::size_t i = 0; i < std::size(kOptionalJoins); ++i) {
    if (wanted[i]) out += fmt::format("\n{}", kOptionalJoins[i].join);
  }
  return out;
}

std::string like_pattern(std::string_view text) {
  std::string out = "%";
  for (const char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

}  // namespace

std::string best_shot_rule() {
  return fmt::format(
      "((gm.role = 'best' AND (g.user_best_photo_id = gm.photo_id OR COALESCE(a.technical_flags, 0) & {} = 0))\n"
      "OR (gm.photo_id IS NULL AND a.score >= {}))",
      kBestShotFlagMask, kBestShotMinScore);
}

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
      if (s == kSortWords[i]) return SortField(static_cast<Value>(i));
    }
  }
  return std::unexpected(json::unknown_variant(value, kSortWords));
}

std::expected<PhotoFilter, std::string> PhotoFilter::from_json(const Json& value) {
  PhotoFilter f;
  json::RecordReader r(value, "PhotoFilter", json::RecordReader::Form::ObjectOnly);
  r.field("minRating", f.min_rating)
      .field("decisions", f.decisions)
      .field("formats", f.formats)
      .field("folderId", f.folder_id)
      .field("camera", f.camera)
      .field("lens", f.lens)
      .field("minScore", f.min_score)
      .field("maxScore", f.max_score)
      .field("hasIssues", f.has_issues)
      .field("favoritesOnly", f.favorites_only)
      .field("colorLabel", f.color_label)
      .field("groupId", f.group_id)
      .field("momentId", f.moment_id)
      .field("personId", f.person_id)
      .field("includeProblems", f.include_problems)
      .field("media", f.media);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return f;
}

std::expected<PhotoQuery, std::string> PhotoQuery::from_json(const Json& value) {
  PhotoQuery q;
  json::RecordReader r(value, "PhotoQuery", json::RecordReader::Form::ObjectOnly);
  r.field("section", q.section)
      .field("collectionId", q.collection_id)
      .field("galleryId", q.gallery_id)
      .field("search", q.search)
      .field("sort", q.sort)
      .field("descending", q.descending)
      .field("filter", q.filter);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return q;
}

Result<QueryStatement> build_query(std::int64_t project_id, const PhotoQuery& query) {
  QueryStatement q;
  q.params.emplace_back(project_id);
  std::string where = " WHERE p.project_id = ?";

  bool known = true;
  auto condition = section_condition(query.section, known);
  if (!known) {
    return fail(CoreError::invalid_input(i18n::tr(fmt::format("unknown section '{}'", query.section),
                                                  fmt::format("bagian '{}' tidak dikenal", query.section))));
  }
  if (query.section == "best") {
    where += " AND " + best_shot_rule();
  } else if (condition) {
    where += fmt::format(" AND {}", *condition);
    if (query.section == "collection") {
      if (!query.collection_id) {
        return fail(CoreError::invalid_input(i18n::tr("collection id required", "id koleksi diperlukan")));
      }
      q.params.emplace_back(*query.collection_id);
    } else if (query.section == "gallery") {
      if (!query.gallery_id)
        return fail(CoreError::invalid_input(i18n::tr("gallery id required", "id galeri diperlukan")));
      q.params.emplace_back(*query.gallery_id);
    }
  }

  const PhotoFilter& f = query.filter;
  if (f.min_rating) {
    where += " AND s.rating >= ?";
    q.params.emplace_back(*f.min_rating);
  }
  if (f.decisions && !f.decisions->empty()) {
    std::vector<std::int64_t> codes;
    for (const auto d : *f.decisions) codes.push_back(d.stored_code());
    append_in_list(q, where, "s.decision", codes);
  }
  if (f.formats && !f.formats->empty()) append_in_list(q, where, "p.format", *f.formats);
  if (f.folder_id) {
    where += " AND p.folder_id = ?";
    q.params.emplace_back(*f.folder_id);
  }
  if (f.camera && !f.camera->empty()) {
    where += " AND m.camera_model = ?";
    q.params.emplace_back(*f.camera);
  }
  if (f.lens && !f.lens->empty()) {
    where += " AND m.lens_model = ?";
    q.params.emplace_back(*f.lens);
  }
  if (f.min_score) {
    where += " AND a.score >= ?";
    q.params.emplace_back(*f.min_score);
  }
  if (f.max_score) {
    where += " AND a.score <= ?";
    q.params.emplace_back(*f.max_score);
  }
  if (f.has_issues) {
    where += *f.has_issues ? " AND COALESCE(a.technical_flags, 0) != 0" : " AND COALESCE(a.technical_flags, 0) = 0";
  }
  if (f.favorites_only) where += " AND s.favorite = 1";
  if (f.color_label && !f.color_label->empty()) {
    where += " AND s.color_label = ?";
    q.params.emplace_back(*f.color_label);
  }
  if (f.group_id) {
    where += " AND gm.group_id = ?";
    q.params.emplace_back(*f.group_id);
  }
  if (f.moment_id) {
    // The moment must belong to the queried project: a moment id of another
    // project lists nothing.
    where += fmt::format(
        " AND {} >= (SELECT CASE WHEN EXISTS (SELECT 1 FROM moments e WHERE e.project_id = mo.project_id AND e.origin "
        "!= 'hidden' AND e.starts_at < mo.starts_at)\n"
        "THEN mo.starts_at ELSE ? END\n"
        "FROM moments mo WHERE mo.id = ? AND mo.project_id = ? AND mo.origin != 'hidden')\n"
        "AND {} < COALESCE((SELECT min(x.starts_at) FROM moments x JOIN moments mo ON mo.project_id = x.project_id\n"
        "WHERE mo.id = ? AND x.origin != 'hidden' AND x.starts_at > mo.starts_at), ?)",
        kCaptureTime, kCaptureTime);
    q.params.emplace_back(std::numeric_limits<std::int64_t>::min());
    q.params.emplace_back(*f.moment_id);
    q.params.emplace_back(project_id);
    q.params.emplace_back(*f.moment_id);
    q.params.emplace_back(std::numeric_limits<std::int64_t>::max());
  }
  if (f.person_id) {
    where += " AND p.id IN (SELECT photo_id FROM photo_faces WHERE person_id = ?)";
    q.params.emplace_back(*f.person_id);
  }
  if (f.include_problems && !*f.include_problems) where += " AND p.status = 'ok'";
  if (f.media) where += media_condition(*f.media);
  if (query.search) {
    const std::string_view trimmed = util::trim_white_space(*query.search);
    if (!trimmed.empty()) {
      where +=
          " AND (p.file_name LIKE ? ESCAPE '\\' OR p.rel_path LIKE ? ESCAPE '\\' OR m.camera_model LIKE ? ESCAPE '\\' "
          "OR m.lens_model LIKE ? ESCAPE '\\')";
      const std::string pattern = like_pattern(trimmed);
      for (int i = 0; i < 4; ++i) q.params.emplace_back(pattern);
    }
  }

  const std::string_view dir = query.descending ? "DESC" : "ASC";
  const std::string expression = sort_expression(query.sort, dir);
  const bool grouped = query.section == "groups" || query.section == "duplicates";
  const std::string order = grouped ? fmt::format(" ORDER BY g.label, gm.rank, {}, p.id", expression)
                                    : fmt::format(" ORDER BY {}, p.id", expression);
  q.sql = fmt::format("SELECT p.id {}{}{}", joins_for(where + order), where, order);
  return q;
}

Result<std::vector<std::int64_t>> query_ids_in(db::Connection& c, std::int64_t project_id, const PhotoQuery& query) {
  auto built = build_query(project_id, query);
  if (!built) return fail(built.error());
  auto stmt = c.prepare_cached(built->sql);
  if (!stmt) return fail(stmt.error());
  int index = 0;
  for (const auto& p : built->params) {
    ++index;
    std::visit([&](const auto& v) { stmt->bind(index, v); }, p);
  }
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_i64(0));
  }
  return ids;
}

Result<std::vector<std::int64_t>> query_ids(db::Database& db, std::int64_t project_id, const PhotoQuery& query) {
  return db.read([&](db::Connection& c) { return query_ids_in(c, project_id, query); });
}

}  // namespace bfx_core::catalog::photos
