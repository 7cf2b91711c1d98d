// The moment commands: a project's moments listed, a photo's moment found, and
// splits, merges, names and a fresh detection. Moments are detected at the end
// of every processing run through this module's pipeline step.
#include "core/catalog/moments.hpp"

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/db/row.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace moments = bfx_core::catalog::moments;

// The project of a photo or moment, read before an edit so that the event it
// sends can name it; none when the row is not there (the edit then fails).
std::optional<std::int64_t> project_of_row(bfx_core::db::Database& db, std::string_view sql, std::int64_t id) {
  auto found = db.read([&](bfx_core::db::Connection& c) { return bfx_core::db::read_value<std::int64_t>(c, sql, id); });
  if (!found) return std::nullopt;
  return *found;
}

// An edit of a project's moments, then the event that tells every window.
template <class Edit>
auto announcing_moments(state::AppState& state, std::optional<std::int64_t> project, Edit&& edit) {
  auto done = edit();
  if (done && project) state.engine->announce(bfx_core::events::MomentsChanged{*project});
  return done;
}

constexpr std::string_view kPhotoProject = "SELECT project_id FROM photos WHERE id = ?1";
constexpr std::string_view kMomentProject = "SELECT project_id FROM moments WHERE id = ?1";

}  // namespace

void register_moments(Registry& registry) {
  registry.library_filters(bfx_core::catalog::moments::library_filters());
  registry.step("moments", [](bfx_core::pipeline::Services& services) {
    services.detect_moments = [](bfx_core::db::Database& db, std::int64_t project) {
      return moments::ensure_detected(db, project);
    };
  });
  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("list_moments",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Opt<"media", std::string> media) { return moments::list_of(*state->db, *project, *media); });
  table.add("moment_of_photo", [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo) {
    return moments::of_photo(*state->db, *photo);
  });
  // Each edit tells every window showing the project (a second window, the open grid).
  table.add("split_moment", [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo) {
    return announcing_moments(*state, project_of_row(*state->db, kPhotoProject, *photo),
                              [&] { return moments::split_at(*state->db, *photo); });
  });
  table.add("merge_moment", [](Managed<state::AppState> state, Arg<"momentId", std::int64_t> moment) {
    return announcing_moments(*state, project_of_row(*state->db, kMomentProject, *moment),
                              [&] { return moments::merge_into_previous(*state->db, *moment); });
  });
  table.add("rename_moment",
            [](Managed<state::AppState> state, Arg<"momentId", std::int64_t> moment, Arg<"name", std::string> name) {
              return announcing_moments(*state, project_of_row(*state->db, kMomentProject, *moment),
                                        [&] { return moments::rename(*state->db, *moment, *name); });
            });
  table.add("redetect_moments",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) -> bfx_core::Status {
              if (auto done = moments::redetect(*state->db, *project); !done) return bfx_core::fail(done.error());
              state->engine->announce(bfx_core::events::MomentsChanged{*project});
              return {};
            });
}

}  // namespace brimcott_framesift_lib::commands
