// The post rendering module: the looks of post photos and their cut-outs.
// The "adjusted" and "edge" media routes serve a photo with its look and a
// cut-out's edge picture with it; `cutout_support` says what can be cut out
// here; `prepare_cutouts` answers each photo's cut-out state at once and
// queues the ones still to make. One worker, a job of the shared `Jobs`,
// makes them one at a time in queue order and sends "post-cutout" after
// each; it ends when the queue is empty and stops between photos at exit
// (the jobs left are dropped: the queue is not saved).
//
// The segmentation engine is the one another module provides, or the
// stand-in the program's settings name (bfx-headless only); it is installed
// at start.
#include <set>

#include "app/commands/cutout_queue.hpp"
#include "app/commands/modules.hpp"
#include "app/jobs.hpp"
#include "app/program_settings.hpp"
#include "app/protocol/parse.hpp"
#include "app/protocol/routes.hpp"
#include "app/protocol/serve.hpp"
#include "app/state.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/posts/cutout/adjust.hpp"
#include "core/posts/cutout/cutout.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace cutout = bfx_core::posts::cutout;
namespace adjust = bfx_core::posts::adjust;
using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::i18n::tr;
using ipc::Json;

constexpr std::string_view kPostRenderLog = "brimcott_framesift_lib::commands::posts";
constexpr std::size_t kMostCutouts = 200;

Json cutout_event(const CutoutJob& job, const cutout::CutoutStatus& status) {
  Json out = Json::object();
  out["projectId"] = job.project_id;
  out["photoId"] = job.photo_id;
  out["status"] = status.to_json();
  return out;
}

// The worker: one photo at a time until the queue is empty or a stop is asked.
Result<Json> drain(const App& app, std::shared_ptr<state::AppState> state, std::shared_ptr<CutoutQueue> queue,
                   JobContext& context) {
  for (;;) {
    CutoutJob job;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->jobs.empty() || context.stop_requested()) {
        queue->running = false;
        return Json(nullptr);
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    cutout::CutoutStatus status;
    try {
      status = cutout::ensure(*state->db, *state->luts, state->projects_dir(), job.project_uuid, job.photo_id);
    } catch (...) {
      bfx_core::log::warn(kPostRenderLog, "background removal panicked", {{"photo", job.photo_id}});
      status = cutout::CutoutStatus::failed(0, tr("the background could not be removed", "latar tidak dapat dihapus"));
    }
    // A window that is gone changes nothing for the next photo.
    (void)app.emit_all("post-cutout", cutout_event(job, status));
  }
}

Result<Json> prepare(const App& app, std::shared_ptr<state::AppState> state, std::shared_ptr<CutoutQueue> queue,
                     std::int64_t project_id, const std::vector<std::int64_t>& photo_ids, bool urgent) {
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (std::int64_t id : photo_ids) {
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.size() > kMostCutouts) {
    return bfx_core::fail(CoreError::invalid_input(fmt::format("{} {} {}", tr("at most", "paling banyak"), kMostCutouts,
                                                               tr("photos at a time", "foto sekaligus"))));
  }
  auto project =
      state->db->read([&](bfx_core::db::Connection& c) { return bfx_core::catalog::projects::load(c, project_id); });
  if (!project) return bfx_core::fail(project.error());
  if (!*project) {
    return bfx_core::fail(CoreError::not_found(fmt::format("{} {}", tr("project", "proyek"), project_id)));
  }
  const std::string uuid = (*project)->uuid;
  Json replies = Json::array();
  std::vector<CutoutJob> jobs;
  for (std::int64_t id : ids) {
    auto status = cutout::status(*state->db, state->projects_dir(), uuid, id);
    cutout::CutoutStatus s = status ? *status : cutout::CutoutStatus::failed(0, status.error().user_message());
    if (s.state == cutout::CutoutStatus::State::Pending) jobs.push_back({uuid, project_id, id});
    replies.push_back(cutout::CutoutReply{id, s}.to_json());
  }
  if (jobs.empty()) return replies;
  std::lock_guard lock(queue->mutex);
  queue->enqueue(std::move(jobs), urgent);
  if (!queue->running) {
    queue->running = true;
    auto started = app.jobs().start({"post-render", "bfx-cutout", ""}, [app, state, queue](JobContext& context) {
      return drain(app, state, queue, context);
    });
    if (!started) {
      // The jobs stay queued for the next call.
      queue->running = false;
      return bfx_core::fail(CoreError::other(started.error().to_string()));
    }
  }
  return replies;
}

}  // namespace

void register_post_render(Registry& registry) {
  // The engine another module provides, unless the program's settings name a stand-in.
  std::shared_ptr<const cutout::Segmenter> provided = registry.provided<cutout::Segmenter>();
  registry.on_start("cutouts", [provided](const App& app) -> Status {
    auto settings = app.state<ProgramSettings>();
    cutout::set_segmenter(settings && settings->segmenter ? settings->segmenter : provided);
    app.states().manage(std::make_shared<CutoutQueue>());
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;
  table.add("cutout_support", []() -> Result<Json> { return cutout::support().to_json(); });
  table.add(
      "prepare_cutouts",
      [](App app, Managed<state::AppState> state, Managed<CutoutQueue> queue, Arg<"projectId", std::int64_t> project,
         Arg<"photoIds", std::vector<std::int64_t>> photos, Arg<"urgent", bool> urgent) -> Result<Json> {
        return prepare(app, state.state, queue.state, *project, *photos, *urgent);
      });

  using C = const protocol::RouteContext&;
  registry.route<protocol::Adjusted>([](C c, const protocol::Adjusted& t) {
    auto query = adjust::from_query(c.query);
    if (!query) return protocol::error(400, "invalid look");
    auto bytes = adjust::picture(*c.state.db, *c.state.luts, c.state.projects_dir(), t.project, t.photo, query->adjust,
                                 query->edge);
    if (!bytes) return protocol::error(404, bytes.error().to_string());
    return protocol::respond(200, "image/jpeg", "public, max-age=31536000, immutable", std::move(*bytes));
  });
  registry.route<protocol::Edge>([](C c, const protocol::Edge& t) {
    auto stamp = protocol::query_value(c.query, "s");
    if (!stamp || !bfx_core::cache::is_mask_stamp(*stamp)) return protocol::error(400, "invalid mask stamp");
    auto query = adjust::from_query(c.query);
    if (!query) return protocol::error(400, "invalid look");
    const bool any_look = !adjust::key(query->adjust).empty();
    auto bytes = cutout::edge_picture(c.state.projects_dir(), t.project, t.photo, *stamp,
                                      any_look ? std::optional(query->adjust) : std::nullopt, *c.state.luts);
    if (!bytes) return protocol::error(404, "not made yet");
    return protocol::respond(200, "image/png", "public, max-age=31536000, immutable", std::move(*bytes));
  });
}

}  // namespace brimcott_framesift_lib::commands
