// The posts commands: the post editor lists, opens, creates, saves, renames,
// duplicates and deletes posts, edits their trays, plans the posting order
// and asks which photos are withheld from sharing; it brings image files
// into a post's folder and keeps pages as saved designs. Each is a thin
// layer over one operation of the post store, the image folders or the
// design library; the catalogue puts the ones that write pages or image
// files (and the file dialog) on the blocking pool.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/jobs.hpp"
#include "app/state.hpp"
#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/posts/designs.hpp"
#include "core/posts/facts.hpp"
#include "core/posts/privacy.hpp"
#include "core/posts/store.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace posts = bfx_core::posts;
namespace store = bfx_core::posts::store;
using bfx_core::Result;
using bfx_core::Status;
using ipc::Json;

// Every post command that touches images reaches them through this path. delete_project in
// projects.cpp builds the same "posts" path by itself, so the folder name has to change in both
// places or deleted projects leave their images behind.
posts::assets::Assets images_of(const state::AppState& app) { return posts::assets::Assets(app.data_dir / "posts"); }

// Saved designs sit beside the posts folder, not inside it, so the start hook tidies the two with
// separate calls.
bfx_core::posts::designs::Designs designs_of(const state::AppState& app) {
  return bfx_core::posts::designs::Designs(app.data_dir / "post-designs");
}

using bfx_core::booth::tpl::ImageKind;
using bfx_core::booth::tpl::Template;
using bfx_core::i18n::tr;
// The limit counts the paths as sent, before any of them is looked at: 20 pass, while 21 fail the
// whole call even if some would have been refused anyway.
constexpr std::size_t kMostDropped = 20;

// A page as it crosses to the window and back: the template reader's value,
// answered as its compact text reads.
struct Page {
  Template page;
  using ts_of = bfx_core::booth::tpl::TemplateShape;
  // A value the template reader rejects gives back the reader's own error text, so a Page built
  // here holds a template that was read in full.
  static std::expected<Page, std::string> from_json(const Json& value) {
    auto read = Template::from_json(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return Page{std::move(*read)};
  }
  Json to_json() const { return posts::designs::PageValue::write(page); }
};

// A page's layout as the window keeps it; the post store checks it.
struct PageLayout {
  Json value;
  using ts_of = posts::PageLayoutShape;
  // Accepts any JSON, null or a bare number included, and cannot fail here. create_post hands the
  // raw value on in NewPost.
  static std::expected<PageLayout, std::string> from_json(const Json& value) { return PageLayout{value}; }
};

// A dropped file that was not taken, and why.
struct ImageRefused {
  std::string file;
  // Shown to the user, so it is either a tr() text or the user message of the store's error.
  std::string message;
  static constexpr auto json_table();
};
// The return type is deduced, so this definition has to stand before any code that uses the table.
constexpr auto ImageRefused::json_table() {
  namespace json = bfx_core::json;
  return json::table<ImageRefused>("PostImageRefused", json::field("file", &ImageRefused::file),
                                   json::field("message", &ImageRefused::message));
}

// What a drop brought: images stored in the post's folder, project photos by
// id, and the files refused.
struct ImagesAdded {
  // What add_image returned, in the order of the drop.
  std::vector<std::string> paths;
  // Each photo id appears once, even if its file was dropped twice.
  std::vector<std::int64_t> library;
  // One entry for each refused path. A refusal does not stop the files after it.
  std::vector<ImageRefused> failed;
  static constexpr auto json_table();
};
constexpr auto ImagesAdded::json_table() {
  namespace json = bfx_core::json;
  using A = ImagesAdded;
  return json::table<A>("PostImagesAdded", json::field("paths", &A::paths), json::field("library", &A::library),
                        json::field("failed", &A::failed));
}

std::string dropped_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path ending in a slash has an empty filename, so "/shoot/day1/" is named in full instead of
  // as an empty text. File names on disk can hold any bytes, while the answer travels as JSON and
  // needs valid UTF-8.
  return bfx_core::util::to_valid_utf8((name.empty() ? path : name).string());
}

bool droppable_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot, or with its last dot in front, has no extension: ".png" is refused,
  // while "a.b.PNG" goes on as "png". A trailing dot leaves an empty extension, which matches
  // nothing below.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  // std::tolower is undefined for negative values, and the bytes of a non-ASCII name can be
  // negative as plain char, hence the cast to unsigned char first.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The same six types are offered by the dialog in pick_post_image; a new type belongs in both
  // lists.
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "webp";
}

// Dropped files: project photos are handed back by id, other images are
// stored in the post's folder, and every other file is named with why.
Result<ImagesAdded> add_image_files(bfx_core::db::Database& db, const posts::assets::Assets& images,
                                    std::int64_t project_id, std::string_view post_uuid,
                                    const std::vector<std::string>& paths) {
  // An empty or oversized drop is an error of the whole call, with nothing stored. Problems with a
  // single file go into `failed` instead.
  if (paths.empty() || paths.size() > kMostDropped) {
    return bfx_core::fail(bfx_core::CoreError::invalid_input(
        fmt::format(fmt::runtime(tr("Drop 1–{} images at a time.", "Jatuhkan 1–{} gambar sekaligus.")), kMostDropped)));
  }
  ImagesAdded out;
  const auto refuse = [&](const std::string& file, std::string message) {
    out.failed.push_back({file, std::move(message)});
  };
  for (const std::string& given : paths) {
    const std::filesystem::path path(given);
    const std::string file = dropped_name(path);
    std::error_code ec;
    // The empty test must come first, since front() on an empty string is undefined. Only absolute
    // paths pass, because a relative one would depend on the process's working directory. With the
    // error code, a path that cannot be examined counts as no regular file instead of throwing.
    if (given.empty() || given.front() != '/' || !std::filesystem::is_regular_file(path, ec)) {
      refuse(file, tr("not an image file", "bukan berkas gambar"));
      continue;
    }
    // Each pair is a photo id and the id of its project. A failed lookup ends the call, unlike a
    // refused file, because without it a project photo could not be told from a loose image.
    auto pairs = store::photos_at(db, path);
    if (!pairs) return bfx_core::fail(pairs.error());
    // One file can be a photo in several projects, and the post's own project wins: with pairs (7,
    // 1) and (9, 2), a post of project 2 gets photo 9.
    const auto own = std::find_if(pairs->begin(), pairs->end(), [&](const auto& p) { return p.second == project_id; });
    if (own != pairs->end()) {
      if (std::find(out.library.begin(), out.library.end(), own->first) == out.library.end()) {
        out.library.push_back(own->first);
      }
      continue;
    }
    // No pair matched the post's project by now, so any pair left means the file belongs only to
    // other projects.
    if (!pairs->empty()) {
      refuse(file, tr("This photo belongs to another project; add it from that project's library.",
                      "Foto ini milik proyek lain; tambahkan dari pustaka proyek tersebut."));
      continue;
    }
    // Checked after the library lookup on purpose of order: a project photo in a format outside
    // the list, such as a camera raw file, has already been handed back by id.
    if (!droppable_extension(file)) {
      refuse(file, tr("not an image file", "bukan berkas gambar"));
      continue;
    }
    // A failure here concerns this one file, so it is reported under its name and the loop goes
    // on.
    auto added = images.add_image(post_uuid, path, ImageKind::Image);
    if (!added) {
      refuse(file, added.error().user_message());
      continue;
    }
    out.paths.push_back(std::move(*added));
  }
  return out;
}

// Takes the list by value so that each template can be moved out of its wrapper. The order of the
// pages is kept.
std::vector<Template> pages_of(std::vector<Page> sent) {
  std::vector<Template> pages;
  pages.reserve(sent.size());
  for (Page& p : sent) pages.push_back(std::move(p.page));
  return pages;
}

}  // namespace

bfx_core::CoreError other(std::string_view shell_error) { return bfx_core::CoreError::other(std::string(shell_error)); }

// Takes the whole registry and not just its command table, because the tidy below needs a start
// hook.
void register_posts(Registry& registry) {
  // The upkeep of the folders the posts write. The share root goes here,
  // before any command is served, so no share made in this run can lose its
  // files to it; the image tidy runs beside the commands, and its cutoff is
  // this start, so nothing written from now on is touched.
  registry.on_start("posts-tidy", [](const App& shell) -> Status {
    auto app = shell.state<state::AppState>();
    if (!app) return bfx_core::fail(bfx_core::CoreError::other("the application state is not set up"));
    std::error_code ignored;
    // A missing folder is no error for remove_all, and any real failure is ignored, so leftovers
    // from sharing cannot stop the start.
    std::filesystem::remove_all(app->cache_dir / "posts-share", ignored);
    // Taken before the job is queued. Read inside the job, the clock could already be past a file
    // that a command wrote while the job was waiting.
    const auto cutoff = std::chrono::system_clock::now();
    // The job can outlive this hook, so both values are captured by copy; references to these
    // locals would dangle.
    auto started = shell.jobs().start({"posts", "bfx-posts-tidy"}, [app, cutoff](JobContext&) -> Result<Json> {
      images_of(*app).tidy(*app->db, cutoff);
      designs_of(*app).tidy();
      return Json(nullptr);
    });
    // Only a job that could not be started fails the hook. What the tidy itself does is not
    // reported here.
    if (!started) return bfx_core::fail(started.error());
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;
  using Ids = std::vector<std::int64_t>;

  table.add("create_post",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Arg<"name", std::string> name,
               Arg<"format", posts::PostFormat> format, Arg<"kind", posts::PostKind> kind, Arg<"photoIds", Ids> photos,
               Arg<"pages", std::vector<Page>> pages,
               Opt<"layouts", std::vector<PageLayout>> layouts) -> Result<posts::Post> {
              std::vector<Json> kept;
              // Without layouts the loop runs over an empty list and `kept` stays empty. value_or
              // makes a temporary that the loop keeps alive, so its values can be moved out.
              for (PageLayout& layout : (*layouts).value_or(std::vector<PageLayout>{})) {
                kept.push_back(std::move(layout.value));
              }
              store::NewPost post{*project,       *name, *format, *kind, *photos, pages_of(std::move(*pages)),
                                  std::move(kept)};
              return store::create(*app->db, images_of(*app), post);
            });
  table.add("get_post", [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id) -> Result<posts::Post> {
    return store::get(*app->db, images_of(*app), *id);
  });
  table.add("list_posts",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project)
                -> Result<std::vector<posts::PostSummary>> { return store::list(*app->db, *project); });
  table.add("save_post", [](Managed<state::AppState> app, Arg<"post", posts::Post> post) -> Result<posts::Post> {
    return store::save(*app->db, images_of(*app), *post);
  });
  table.add(
      "rename_post",
      [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id,
         Arg<"name", std::string> name) -> Result<posts::PostSummary> { return store::rename(*app->db, *id, *name); });
  table.add("duplicate_post",
            [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id,
               Opt<"name", std::string> name) -> Result<posts::Post> {
              std::optional<std::string_view> given;
              // The first star reaches the optional, the second its text. The view points into the
              // argument, which lives until the call returns. Without a name the store receives an
              // empty optional.
              if (*name) given = **name;
              return store::duplicate(*app->db, images_of(*app), *id, given);
            });
  table.add("delete_post", [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id) -> Status {
    return store::remove(*app->db, images_of(*app), *id);
  });
  table.add("add_post_photos",
            [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id, Arg<"photoIds", Ids> photos,
               Opt<"index", std::uint32_t> index) -> Result<Ids> {
              std::optional<std::size_t> at;
              // The test asks whether an index was sent, not whether it is nonzero, so index 0 is
              // passed on as a position.
              if (*index) at = **index;
              return store::add_photos(*app->db, *id, *photos, at);
            });
  table.add("remove_post_photos",
            [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id,
               Arg<"photoIds", Ids> photos) -> Result<Ids> { return store::remove_photos(*app->db, *id, *photos); });
  table.add("set_post_feed_order",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Arg<"postIds", Ids> posts_in_order)
                -> Result<Ids> { return store::set_feed_order(*app->db, *project, *posts_in_order); });
  table.add("post_privacy",
            [](Managed<state::AppState> app, Arg<"postIds", Ids> ids) -> Result<posts::exports::PostPrivacy> {
              return posts::exports::privacy(*app->db, images_of(*app), *ids);
            });
  table.add("add_post_image_files",
            [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id,
               Arg<"paths", std::vector<std::string>> paths) -> Result<ImagesAdded> {
              // locate gives the post's project id and uuid. The project is taken from the post
              // and not from the window, so the library check in add_image_files runs against the
              // right one.
              auto post = store::locate(*app->db, *id);
              if (!post) return bfx_core::fail(post.error());
              return add_image_files(*app->db, images_of(*app), post->first, post->second, *paths);
            });
  table.add(
      "pick_post_image",
      [](App shell, Managed<state::AppState> app, Arg<"postId", std::int64_t> id,
         Arg<"kind", ImageKind> kind) -> Result<std::optional<std::string>> {
        // Looked up before the dialog opens, so an unknown post fails without asking the user for
        // a file.
        auto post = store::locate(*app->db, *id);
        if (!post) return bfx_core::fail(post.error());
        if (*kind == ImageKind::Overlay || *kind == ImageKind::Logo) {
          return bfx_core::fail(bfx_core::CoreError::invalid_input(
              tr("A design has no frame or logo place; add the image as an image layer.",
                 "Design tidak memiliki bingkai atau tempat logo; tambahkan gambar sebagai lapisan gambar.")));
        }
        // Overlay and Logo have been turned away above, and every kind other than Image gets the
        // background title.
        const std::string title = *kind == ImageKind::Image ? tr("Choose an image (PNG keeps transparency)",
                                                                 "Pilih gambar (PNG mempertahankan transparansi)")
                                                            : tr("Choose a background image", "Pilih gambar latar");
        auto chosen = dialogs::open_file(
            shell.host(), title,
            {FileFilter{tr("Images", "Gambar"),
                        {"png", "PNG", "jpg", "JPG", "jpeg", "JPEG", "webp", "WEBP", "tif", "TIF", "tiff", "TIFF"}}});
        if (!chosen) return bfx_core::fail(other(chosen.error().user_message()));
        // Closing the dialog without a choice is a success with an empty answer, not an error.
        if (!*chosen) return std::optional<std::string>();
        // Unlike a drop, the chosen file is not looked up among the project's photos; it goes to
        // the post's folder even if it is one of them.
        auto added = images_of(*app).add_image(post->second, **chosen, *kind);
        if (!added) return bfx_core::fail(added.error());
        return std::optional<std::string>(std::move(*added));
      });

  // Saved designs.
  namespace designs = posts::designs;
  table.add("list_post_designs",
            [](Managed<state::AppState> app) -> std::vector<designs::PostDesign> { return designs_of(*app).list(); });
  // Saving and using a design need a post, whose uuid leads to its images. Listing, renaming and
  // deleting work on the design alone.
  table.add("save_post_design",
            [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id, Arg<"name", std::string> name,
               Arg<"page", Page> page) -> Result<designs::PostDesign> {
              auto post = store::locate(*app->db, *id);
              if (!post) return bfx_core::fail(post.error());
              return designs_of(*app).save(images_of(*app), post->second, *name, (*page).page);
            });
  table.add(
      "use_post_design",
      [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id, Arg<"id", std::string> design) -> Result<Page> {
        auto post = store::locate(*app->db, *id);
        if (!post) return bfx_core::fail(post.error());
        // Here the design id comes before the post's uuid, while save above takes the uuid before
        // the name. These arguments are all texts, so take care with their order.
        auto page = designs_of(*app).use_in(images_of(*app), *design, post->second);
        if (!page) return bfx_core::fail(page.error());
        return Page{std::move(*page)};
      });
  table.add("rename_post_design",
            [](Managed<state::AppState> app, Arg<"id", std::string> design, Arg<"name", std::string> name)
                -> Result<designs::PostDesign> { return designs_of(*app).rename(*design, *name); });
  table.add("delete_post_design", [](Managed<state::AppState> app, Arg<"id", std::string> design) -> Status {
    return designs_of(*app).remove(*design);
  });

  table.add("post_photo_facts",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"photoIds", Ids> ids) -> Result<std::vector<posts::facts::PostPhotoFacts>> {
              // The ids are read together with the project, in a single database read.
              auto infos =
                  app->db->read([&](bfx_core::db::Connection& c) { return posts::facts::infos(c, *project, *ids); });
              if (!infos) return bfx_core::fail(infos.error());
              std::vector<posts::facts::PostPhotoFacts> out;
              out.reserve(infos->size());
              // Only the facts part of each info is sent to the window, in the order infos
              // returned them.
              for (auto& info : *infos) out.push_back(std::move(info.facts));
              return out;
            });
}

}  // namespace brimcott_framesift_lib::commands
