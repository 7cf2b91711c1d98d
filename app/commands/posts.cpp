// The posts commands: the post editor lists, opens, creates, saves, renames,
// duplicates and deletes posts, edits their trays, plans the posting order
// and asks which photos are withheld from sharing. Each is a thin layer over
// one operation of the post store; the catalogue puts the ones that write
// pages or image files on the blocking pool.
#include <chrono>
#include <filesystem>

#include "app/commands/modules.hpp"
#include "app/jobs.hpp"
#include "app/state.hpp"
#include "core/booth/reader.hpp"
#include "core/posts/facts.hpp"
#include "core/posts/privacy.hpp"
#include "core/posts/store.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace posts = bfx_core::posts;
namespace store = bfx_core::posts::store;
using bfx_core::Result;
using bfx_core::Status;
using ipc::Json;

posts::assets::Assets images_of(const state::AppState& app) { return posts::assets::Assets(app.data_dir / "posts"); }

Json summaries(const std::vector<posts::PostSummary>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s.to_json());
  return out;
}

}  // namespace

void register_posts(Registry& registry) {
  // The upkeep of the folders the posts write. The share root goes here,
  // before any command is served, so no share made in this run can lose its
  // files to it; the image tidy runs beside the commands, and its cutoff is
  // this start, so nothing written from now on is touched.
  registry.on_start("posts-tidy", [](const App& shell) -> Status {
    auto app = shell.state<state::AppState>();
    if (!app) return bfx_core::fail(bfx_core::CoreError::other("the application state is not set up"));
    std::error_code ignored;
    std::filesystem::remove_all(app->cache_dir / "posts-share", ignored);
    const auto cutoff = std::chrono::system_clock::now();
    auto started = shell.jobs().start({"posts", "bfx-posts-tidy", ""}, [app, cutoff](JobContext&) -> Result<Json> {
      images_of(*app).tidy(*app->db, cutoff);
      return Json(nullptr);
    });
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
               Arg<"pages", std::vector<bfx_core::booth::tpl::Template>> pages,
               Opt<"layouts", std::vector<Json>> layouts) -> Result<posts::Post> {
              store::NewPost post{
                  *project, *name, *format, *kind, *photos, *pages, (*layouts).value_or(std::vector<Json>{})};
              return store::create(*app->db, images_of(*app), post);
            });
  table.add("get_post", [](Managed<state::AppState> app, Arg<"postId", std::int64_t> id) -> Result<posts::Post> {
    return store::get(*app->db, images_of(*app), *id);
  });
  table.add("list_posts", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) -> Result<Json> {
    auto list = store::list(*app->db, *project);
    if (!list) return bfx_core::fail(list.error());
    return summaries(*list);
  });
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
  table.add("post_photo_facts",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"photoIds", Ids> ids) -> Result<Json> {
              auto infos =
                  app->db->read([&](bfx_core::db::Connection& c) { return posts::facts::infos(c, *project, *ids); });
              if (!infos) return bfx_core::fail(infos.error());
              Json out = Json::array();
              for (const auto& info : *infos) out.push_back(info.facts.to_json());
              return out;
            });
}

}  // namespace brimcott_framesift_lib::commands
