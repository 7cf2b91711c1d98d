/*
 * Keeps posts as database rows whose format, kind and pages with layouts are JSON texts, with the
 * page images held by Assets under the post's uuid. Creating and saving run the same path inside
 * one write: prepare the pages, check the layouts, turn everything into text, store the row and
 * join the shown photos to the tray. The full post is then read back through `get`, which resolves
 * the relative pages again. Reading one post fails on a damaged column, while listing a project
 * replaces unreadable parts with fall-backs.
 */
#include "core/posts/store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::posts::store {
namespace {

// Leaves room for the suffix of a copy's name within the 80 characters of kPostNameMaxChars: 70
// plus the 10 of " (salinan)" is exactly 80. A longer suffix needs a lower number here.
constexpr std::size_t kCopyNameChars = 70;

// The fall-backs of a list row whose format or kind cannot be read.
const PostFormat kFallbackFormat{"custom", 1080, 1080};

// Replaces the general NotFound with one that names the post; other errors pass through unchanged.
Result<Row> row_or_missing(Result<Row> r, std::int64_t post_id) {
  if (!r && r.error().is(ErrorKind::NotFound)) return fail(missing(post_id));
  return r;
}

// The one row of `sql`; no row is the missing-row NotFound.
template <class F, class... Args>
auto only_row(Connection& c, std::string_view sql, F&& map, const Args&... args)
    -> Result<std::invoke_result_t<F&, db::RowReader&>> {
  // Two levels are checked: the outer result is a database failure, the inner optional is empty
  // when the query gave no row.
  auto found = db::read_first(c, sql, map, args...);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::missing_row());
  return std::move(**found);
}

std::string select_row(std::string_view tail) { return fmt::format("SELECT {} FROM posts {}", kRowColumns, tail); }

// Counts decoded characters and not bytes, so a cut never falls inside a multi-byte character. A
// text shorter than `count` comes back whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += util::decode_utf8(text, pos).length;
  return std::string(text.substr(0, pos));
}

// The texts of the three JSON columns, made together so that a document that cannot be written
// fails before the row is touched.
struct Stored {
  std::string format;
  std::string kind;
  std::string doc;
};

Result<Stored> texts_of(const PostFormat& format, const PostKind& kind, const StoredDoc& doc) {
  auto text = doc.json();
  if (!text) return fail(text.error());
  return Stored{format_text(format), kind_text(kind), std::move(*text)};
}

// A new row has no place in the feed (NULL), and ?7 fills both times, so a post starts with equal
// created and updated times.
Result<std::int64_t> insert(Connection& c, const std::string& uuid, std::int64_t project_id, const std::string& name,
                            const Stored& stored, std::int64_t now) {
  auto ok = c.execute(
      "INSERT INTO posts (uuid, project_id, name, format_json, kind_json, doc_json, feed_order, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?7)",
      uuid, project_id, name, stored.format, stored.kind, stored.doc, now);
  if (!ok) return fail(ok.error());
  return c.last_insert_rowid();
}

}  // namespace

CoreError missing(std::int64_t post_id) { return CoreError::not_found(fmt::format("design {}", post_id)); }

// The members must stand in the order of kRowColumns, since they are filled by position. `list`
// reads its two extra columns from the same reader after this call.
Row row(db::RowReader& r) {
  Row out;
  r.into(out.id, out.uuid, out.project_id, out.name, out.format_json, out.kind_json, out.doc_json, out.feed_order,
         out.created_at, out.updated_at);
  return out;
}

Result<Row> load_row(Connection& c, std::int64_t post_id) {
  return row_or_missing(only_row(c, select_row("WHERE id = ?1"), row, post_id), post_id);
}

// Picks the photo in the place with the largest area among visible layers, taking only photos in
// `candidates`. A 40 × 30 place (1,200) beats a 50 × 20 one (1,000). On equal areas the earlier
// layer wins, because the comparison is strict. The weight starts at -1 so that even a place of
// zero area can give a cover.
std::optional<std::int64_t> cover_of(const Template& page, const std::map<std::int64_t, std::int64_t>& candidates) {
  std::optional<std::int64_t> best;
  float weight = -1;
  for (const booth::tpl::Layer& layer : page.layers) {
    const auto* place = std::get_if<booth::tpl::PhotoSlot>(&layer.element);
    if (!place || !place->photo || layer.hidden || !(layer.opacity > 0)) continue;
    if (!candidates.contains(place->photo->id)) continue;
    const float w = place->rect.w * place->rect.h;
    if (w > weight) {
      weight = w;
      best = place->photo->id;
    }
  }
  return best;
}

// Brings pages into the form that is stored. The order matters: images are adopted under the
// post's uuid first, the photo and page checks then see the adopted pages, and only pages that
// passed are made relative. The first failure ends the call, and the caller's pages are left
// unchanged.
Result<std::vector<Template>> prepare(Connection& c, const assets::Assets& assets, std::int64_t project_id,
                                      std::string_view uuid, const PostFormat& format, const PostKind& kind,
                                      const std::vector<Template>& pages) {
  std::vector<Template> adopted;
  adopted.reserve(pages.size());
  for (const Template& page : pages) {
    auto taken = assets.adopt(uuid, page);
    if (!taken) return fail(taken.error());
    adopted.push_back(std::move(*taken));
  }
  if (auto ok = check_photos(c, project_id, adopted, true); !ok) return fail(ok.error());
  if (auto ok = check_pages(format, kind, adopted); !ok) return fail(ok.error());
  for (Template& page : adopted) page = assets::Assets::relative(std::move(page));
  return adopted;
}

// Row, document and tray are read within one `db.read` call. Anything unreadable fails the call,
// so an editor is never handed a post with substituted contents that a save would then write back.
Result<Post> get(Database& db, const assets::Assets& assets, std::int64_t post_id) {
  return db.read([&](Connection& c) -> Result<Post> {
    auto r = load_row(c, post_id);
    if (!r) return fail(r.error());
    auto doc = parse_doc(r->doc_json);
    if (!doc) return fail(doc.error());
    Post p;
    p.id = r->id;
    p.uuid = r->uuid;
    p.project_id = r->project_id;
    p.name = r->name;
    for (Template& page : doc->pages) p.pages.push_back(assets.resolve(r->uuid, std::move(page)));
    if (auto ok = check_photos(c, r->project_id, p.pages, false); !ok) return fail(ok.error());
    p.layouts = std::move(doc->layouts);
    // Gives each page exactly one layout entry: 5 pages with 3 stored layouts get two nulls, and
    // entries beyond the last page are dropped.
    p.layouts.resize(p.pages.size(), json::Json(nullptr));
    auto format = parse_format(r->format_json);
    if (!format) return fail(format.error());
    auto kind = parse_kind(r->kind_json);
    if (!kind) return fail(kind.error());
    p.format = std::move(*format);
    p.kind = *kind;
    auto photos = tray(c, post_id);
    if (!photos) return fail(photos.error());
    p.photo_ids = std::move(*photos);
    p.feed_order = r->feed_order;
    p.created_at = r->created_at;
    p.updated_at = r->updated_at;
    return p;
  });
}

Result<Post> create(Database& db, const assets::Assets& assets, const NewPost& post) {
  auto name = check_name(post.name);
  if (!name) return fail(name.error());
  std::vector<Template> pages = post.pages;
  // A post without pages starts with one blank page over the whole canvas, not one per piece: a 3
  // × 2 puzzle at 1080 × 1080 gets a page of 3240 × 2160.
  if (pages.empty()) {
    pages.push_back(blank_page("page-1", "Page 1", post.format.width * post.kind.columns(),
                               post.format.height * post.kind.grid_rows()));
  }
  // The uuid is needed before the row exists, because `prepare` adopts images under it and the row
  // must carry the same one.
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  const std::int64_t now = util::now_ms();
  auto id = db.write([&](Connection& c) -> Result<std::int64_t> {
    // Looks the project up first, so an unknown one is reported by its id before any image is
    // adopted. Other database errors keep their own text.
    auto project = db::read_value<std::int64_t>(c, "SELECT 1 FROM projects WHERE id = ?1", post.project_id);
    if (!project) {
      if (!project.error().is(ErrorKind::NotFound)) return fail(project.error());
      return fail(
          CoreError::not_found(fmt::format(fmt::runtime(i18n::tr("project {}", "proyek {}")), post.project_id)));
    }
    auto prepared = prepare(c, assets, post.project_id, *uuid, post.format, post.kind, pages);
    if (!prepared) return fail(prepared.error());
    auto layouts = check_layouts(post.layouts, prepared->size());
    if (!layouts) return fail(layouts.error());
    // Must be taken before `prepared` is moved into the stored document on the next line.
    const std::vector<std::int64_t> shown = shown_photos(*prepared);
    auto stored = texts_of(post.format, post.kind, StoredDoc{std::move(*prepared), std::move(*layouts)});
    if (!stored) return fail(stored.error());
    auto inserted = insert(c, *uuid, post.project_id, *name, *stored, now);
    if (!inserted) return fail(inserted.error());
    // The photos the caller chose come first, followed by those the pages show.
    std::vector<std::int64_t> joined = post.photo_ids;
    joined.insert(joined.end(), shown.begin(), shown.end());
    if (auto ok = join_tray(c, *inserted, post.project_id, joined); !ok) return fail(ok.error());
    return *inserted;
  });
  if (!id) return fail(id.error());
  // Read back after the write has ended, so the caller gets what was stored, with ids, times and
  // tray filled in.
  return get(db, assets, *id);
}

// Replaces name, format, kind, pages and layouts. The project and uuid come from the stored row,
// not from `post`, so a save cannot move a post to another project or image folder. The feed
// order, creation time and photo ids given in `post` are not used; only photos shown on the pages
// are passed to the tray.
Result<Post> save(Database& db, const assets::Assets& assets, const Post& post) {
  auto name = check_name(post.name);
  if (!name) return fail(name.error());
  auto saved = db.write([&](Connection& c) -> Status {
    auto r = load_row(c, post.id);
    if (!r) return fail(r.error());
    auto prepared = prepare(c, assets, r->project_id, r->uuid, post.format, post.kind, post.pages);
    if (!prepared) return fail(prepared.error());
    auto layouts = check_layouts(post.layouts, prepared->size());
    if (!layouts) return fail(layouts.error());
    const std::vector<std::int64_t> shown = shown_photos(*prepared);
    // A save always raises the time, also twice within one millisecond, so
    // the window can tell the newer copy.
    const std::int64_t updated = std::max(util::now_ms(), r->updated_at + 1);
    auto stored = texts_of(post.format, post.kind, StoredDoc{std::move(*prepared), std::move(*layouts)});
    if (!stored) return fail(stored.error());
    auto ok = c.execute(
        "UPDATE posts SET name = ?2, format_json = ?3, kind_json = ?4, doc_json = ?5, updated_at = ?6 WHERE id = ?1",
        post.id, *name, stored->format, stored->kind, stored->doc, updated);
    if (!ok) return fail(ok.error());
    if (auto joined = join_tray(c, post.id, r->project_id, shown); !joined) return fail(joined.error());
    return {};
  });
  if (!saved) return fail(saved.error());
  return get(db, assets, post.id);
}

// Summaries of a project's posts, built in one read. One damaged row must not hide the others, so
// unreadable columns get fall-backs here where `get` would fail.
Result<std::vector<PostSummary>> list(Database& db, std::int64_t project_id) {
  struct Listed {
    Row row;
    std::uint32_t photos = 0;
    std::optional<std::int64_t> first_photo;
  };
  return db.read([&](Connection& c) -> Result<std::vector<PostSummary>> {
    // `feed_order IS NULL` is 0 for posts with a place in the feed and 1 for the rest, so feed
    // orders 2, NULL, 1 list as 1, 2, NULL. Posts without a place follow by latest change, then by
    // highest id.
    auto rows = db::read_all(
        c,
        fmt::format("SELECT {}, (SELECT count(*) FROM post_photos pp WHERE pp.post_id = posts.id), "
                    "(SELECT pp.photo_id FROM post_photos pp WHERE pp.post_id = posts.id ORDER BY pp.position LIMIT "
                    "1) FROM posts WHERE project_id = ?1 ORDER BY feed_order IS NULL, feed_order, updated_at DESC, "
                    "id DESC",
                    kRowColumns),
        [](db::RowReader& r) {
          Listed out;
          out.row = row(r);
          std::int64_t photos = 0;
          r.into(photos, out.first_photo);
          out.photos = static_cast<std::uint32_t>(photos);
          return out;
        },
        project_id);
    if (!rows) return fail(rows.error());
    std::vector<StoredDoc> docs;
    docs.reserve(rows->size());
    std::vector<std::int64_t> shown;
    for (const Listed& l : *rows) {
      auto doc = parse_doc(l.row.doc_json);
      // An unreadable document still takes its slot as an empty one, because `docs` and `rows` are
      // matched by index below. Such a post shows 0 pages and takes its cover from the tray.
      docs.push_back(doc ? std::move(*doc) : StoredDoc{});
      if (!docs.back().pages.empty()) {
        // Only the first page can give the cover, so only its photos are gathered, for all posts
        // together in a single owner lookup.
        for (const std::int64_t id : shown_photos({docs.back().pages.front()})) shown.push_back(id);
      }
    }
    auto owners = projects_of(c, shown);
    if (!owners) return fail(owners.error());
    // Photos of other projects drop out here and so cannot become a cover.
    std::erase_if(*owners, [&](const auto& entry) { return entry.second != project_id; });
    std::vector<PostSummary> out;
    out.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const Listed& l = (*rows)[i];
      PostSummary s;
      s.id = l.row.id;
      s.uuid = l.row.uuid;
      s.name = l.row.name;
      s.format = read_format_text(l.row.format_json).value_or(kFallbackFormat);
      s.kind = read_kind_text(l.row.kind_json).value_or(PostKind::pages());
      s.page_count = static_cast<std::uint32_t>(docs[i].pages.size());
      // Needs the kind and page count set just above, fall-backs included.
      s.slide_count = slide_count(s.kind, s.page_count);
      s.photo_count = l.photos;
      if (!docs[i].pages.empty()) s.cover_photo_id = cover_of(docs[i].pages.front(), *owners);
      // Without a usable photo on the first page, the cover is the tray photo with the lowest
      // position, or none when the tray is empty.
      if (!s.cover_photo_id) s.cover_photo_id = l.first_photo;
      s.feed_order = l.row.feed_order;
      s.updated_at = l.row.updated_at;
      out.push_back(std::move(s));
    }
    return out;
  });
}

// Goes through `list`, so a single summary has the same fall-backs and cover as its entry in the
// project's list. The post may disappear between the two reads, which ends in the same NotFound.
Result<PostSummary> summary(Database& db, std::int64_t post_id) {
  auto located = locate(db, post_id);
  if (!located) return fail(located.error());
  auto all = list(db, located->first);
  if (!all) return fail(all.error());
  for (PostSummary& s : *all) {
    if (s.id == post_id) return std::move(s);
  }
  return fail(missing(post_id));
}

Result<PostSummary> rename(Database& db, std::int64_t post_id, std::string_view name) {
  auto checked = check_name(name);
  if (!checked) return fail(checked.error());
  auto changed = db.write([&](Connection& c) -> Result<std::int64_t> {
    return c.execute("UPDATE posts SET name = ?2, updated_at = ?3 WHERE id = ?1", post_id, *checked, util::now_ms());
  });
  if (!changed) return fail(changed.error());
  // The update itself succeeds when no row matches, so a changed count of 0 is how a missing post
  // shows.
  if (*changed == 0) return fail(missing(post_id));
  return summary(db, post_id);
}

Result<Post> duplicate(Database& db, const assets::Assets& assets, std::int64_t post_id,
                       std::optional<std::string_view> name) {
  auto source = get(db, assets, post_id);
  if (!source) return fail(source.error());
  // A name of only white space counts as none given and leads to the "copy" name.
  const std::string_view given = name ? util::trim_white_space(*name) : std::string_view();
  auto checked = check_name(!given.empty() ? std::string(given)
                                           : fmt::format(fmt::runtime(i18n::tr("{} copy", "{} (salinan)")),
                                                         first_chars(source->name, kCopyNameChars)));
  if (!checked) return fail(checked.error());
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  // The images are copied before the new row is written, so a row is not stored when its images
  // could not be copied.
  if (auto copied = assets.copy(source->uuid, *uuid, assets::image_names(source->pages)); !copied) {
    return fail(copied.error());
  }
  const std::int64_t now = util::now_ms();
  auto id = db.write([&](Connection& c) -> Result<std::int64_t> {
    StoredDoc doc;
    // `get` resolved these pages for the source's uuid. They are stored relative again, so that
    // the closing `get` resolves them for the copy's own uuid.
    for (const Template& page : source->pages) doc.pages.push_back(assets::Assets::relative(page));
    doc.layouts = source->layouts;
    auto stored = texts_of(source->format, source->kind, doc);
    if (!stored) return fail(stored.error());
    auto inserted = insert(c, *uuid, source->project_id, *checked, *stored, now);
    if (!inserted) return fail(inserted.error());
    // The copy takes the source's whole tray, including photos that no page shows.
    if (auto ok = join_tray(c, *inserted, source->project_id, source->photo_ids); !ok) return fail(ok.error());
    return *inserted;
  });
  if (!id) return fail(id.error());
  return get(db, assets, *id);
}

// The uuid is read in the same write that deletes the row, since it cannot be looked up
// afterwards. Images go only after that write has succeeded, so a failed delete leaves the post
// with its images.
Status remove(Database& db, const assets::Assets& assets, std::int64_t post_id) {
  auto uuid = db.write([&](Connection& c) -> Result<std::string> {
    auto found = db::read_value<std::string>(c, "SELECT uuid FROM posts WHERE id = ?1", post_id);
    if (!found) return fail(found.error().is(ErrorKind::NotFound) ? missing(post_id) : found.error());
    if (auto ok = c.execute("DELETE FROM posts WHERE id = ?1", post_id); !ok) return fail(ok.error());
    return found;
  });
  if (!uuid) return fail(uuid.error());
  assets.remove(*uuid);
  return {};
}

// Gives the project id and uuid without parsing any JSON column, so it also works for a post whose
// document cannot be read.
Result<std::pair<std::int64_t, std::string>> locate(Database& db, std::int64_t post_id) {
  return db.read([&](Connection& c) -> Result<std::pair<std::int64_t, std::string>> {
    auto found = db::read_value<std::pair<std::int64_t, std::string>>(
        c, "SELECT project_id, uuid FROM posts WHERE id = ?1", post_id);
    if (!found && found.error().is(ErrorKind::NotFound)) return fail(missing(post_id));
    return found;
  });
}

// The inner join means that a post without a project row is reported as missing too.
Result<Context> context(Database& db, std::int64_t post_id) {
  return db.read([&](Connection& c) -> Result<Context> {
    auto found = only_row(
        c, "SELECT p.project_id, p.uuid, pr.uuid FROM posts p JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        db::columns(&Context::project_id, &Context::post_uuid, &Context::project_uuid), post_id);
    if (!found && found.error().is(ErrorKind::NotFound)) return fail(missing(post_id));
    return found;
  });
}

Result<std::vector<std::string>> uuids_of_project(Database& db, std::int64_t project_id) {
  return db.read([&](Connection& c) {
    return db::read_values<std::string>(c, "SELECT uuid FROM posts WHERE project_id = ?1", project_id);
  });
}

// An unknown uuid is an empty optional and not an error, while an unreadable document is an error,
// so callers can tell the two apart. The pages are returned in their stored relative form, without
// `assets.resolve`.
Result<std::optional<std::vector<Template>>> stored_pages(Database& db, std::string_view post_uuid) {
  return db.read([&](Connection& c) -> Result<std::optional<std::vector<Template>>> {
    auto text = db::read_value<std::string>(c, "SELECT doc_json FROM posts WHERE uuid = ?1", post_uuid);
    if (!text) {
      if (text.error().is(ErrorKind::NotFound)) return std::optional<std::vector<Template>>();
      return fail(text.error());
    }
    auto doc = parse_doc(*text);
    if (!doc) return fail(doc.error());
    return std::optional<std::vector<Template>>(std::move(doc->pages));
  });
}

}  // namespace bfx_core::posts::store
