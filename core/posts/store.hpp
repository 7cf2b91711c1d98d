// The post store: posts of every project in the catalog tables `posts` (one
// row a post, its pages as one stored document) and `post_photos` (the
// post's tray of photos), with the project's posting plan in
// `posts.feed_order`.
//
// Every write is one BEGIN IMMEDIATE transaction on the catalog writer and
// is read back on a pooled reader after the writer is released. Image files
// are adopted into the post's folder inside the write (catalog writer, then
// the image lock); files copied for a duplicate are copied before the write
// and a deleted post's folder is removed after it. Files left by a write that
// rolled back are removed by the start-up tidy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/posts/assets.hpp"
#include "core/posts/doc.hpp"
#include "core/posts/post.hpp"

namespace bfx_core::posts::store {

using db::Connection;
using db::Database;

struct Row {
  std::int64_t id = 0;
  std::string uuid;
  std::int64_t project_id = 0;
  std::string name;
  std::string format_json;
  std::string kind_json;
  std::string doc_json;
  std::optional<std::int64_t> feed_order;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

inline constexpr std::string_view kRowColumns =
    "id, uuid, project_id, name, format_json, kind_json, doc_json, feed_order, created_at, updated_at";

// Reads the columns of kRowColumns, in order.
Row row(db::RowReader& reader);
Result<Row> load_row(Connection& connection, std::int64_t post_id);

// "design {}" (the same in both languages).
CoreError missing(std::int64_t post_id);

struct NewPost {
  std::int64_t project_id = 0;
  std::string name;
  PostFormat format;
  PostKind kind;
  std::vector<std::int64_t> photo_ids;
  std::vector<Template> pages;
  std::vector<json::Json> layouts;
};

Result<Post> create(Database& db, const assets::Assets& assets, const NewPost& post);
Result<Post> get(Database& db, const assets::Assets& assets, std::int64_t post_id);
Result<std::vector<PostSummary>> list(Database& db, std::int64_t project_id);
Result<Post> save(Database& db, const assets::Assets& assets, const Post& post);
Result<PostSummary> rename(Database& db, std::int64_t post_id, std::string_view name);
Result<Post> duplicate(Database& db, const assets::Assets& assets, std::int64_t post_id,
                       std::optional<std::string_view> name);
Status remove(Database& db, const assets::Assets& assets, std::int64_t post_id);
Result<PostSummary> summary(Database& db, std::int64_t post_id);
// (project id, post uuid)
Result<std::pair<std::int64_t, std::string>> locate(Database& db, std::int64_t post_id);
struct Context {
  std::int64_t project_id = 0;
  std::string post_uuid;
  std::string project_uuid;
};
Result<Context> context(Database& db, std::int64_t post_id);
Result<std::vector<std::string>> uuids_of_project(Database& db, std::int64_t project_id);
// The stored pages (image names as stored), or none when no post has the uuid.
Result<std::optional<std::vector<Template>>> stored_pages(Database& db, std::string_view post_uuid);

// Pages made ready for storing: images adopted into the post's folder,
// photos tested against the project, pages checked, references cut to names.
Result<std::vector<Template>> prepare(Connection& connection, const assets::Assets& assets, std::int64_t project_id,
                                      std::string_view uuid, const PostFormat& format, const PostKind& kind,
                                      const std::vector<Template>& pages);
// The photo of the largest visible photo place of the page among the
// candidates; earlier layers win ties.
std::optional<std::int64_t> cover_of(const Template& page, const std::map<std::int64_t, std::int64_t>& candidates);

// ---- tray and posting plan ----

Result<std::vector<std::int64_t>> tray(Connection& connection, std::int64_t post_id);
// photo id → project id for the ids that exist.
Result<std::map<std::int64_t, std::int64_t>> projects_of(Connection& connection, std::vector<std::int64_t> ids);
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> photos_at(Database& db, const std::filesystem::path& path);
Status check_photos(Connection& connection, std::int64_t project_id, std::vector<Template>& pages, bool strict);
Result<std::vector<std::int64_t>> join_tray(Connection& connection, std::int64_t post_id, std::int64_t project_id,
                                            const std::vector<std::int64_t>& ids);
Result<std::vector<std::int64_t>> add_photos(Database& db, std::int64_t post_id, const std::vector<std::int64_t>& ids,
                                             std::optional<std::size_t> index);
Result<std::vector<std::int64_t>> remove_photos(Database& db, std::int64_t post_id,
                                                const std::vector<std::int64_t>& ids);
// The previous plan, in its order.
Result<std::vector<std::int64_t>> set_feed_order(Database& db, std::int64_t project_id,
                                                 const std::vector<std::int64_t>& post_ids);

}  // namespace bfx_core::posts::store
