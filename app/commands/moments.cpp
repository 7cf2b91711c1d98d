// The moment commands: a project's moments listed, a photo's moment found, and
// splits, merges, names and a fresh detection. Moments are detected at the end
// of every processing run through this module's pipeline step.
#include "core/catalog/moments.hpp"

#include "app/commands/modules.hpp"
#include "app/state.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace moments = bfx_core::catalog::moments;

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
  table.add("split_moment", [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo) {
    return moments::split_at(*state->db, *photo);
  });
  table.add("merge_moment", [](Managed<state::AppState> state, Arg<"momentId", std::int64_t> moment) {
    return moments::merge_into_previous(*state->db, *moment);
  });
  table.add("rename_moment", [](Managed<state::AppState> state, Arg<"momentId", std::int64_t> moment,
                                Arg<"name", std::string> name) { return moments::rename(*state->db, *moment, *name); });
  table.add("redetect_moments",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) -> bfx_core::Status {
              if (auto done = moments::redetect(*state->db, *project); !done) return bfx_core::fail(done.error());
              state->engine->announce(bfx_core::events::MomentsChanged{*project});
              return {};
            });
}

}  // namespace brimcott_framesift_lib::commands
