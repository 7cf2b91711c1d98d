// The people commands: the people of a project, the faces on a photo,
// lookalike pairs, the photographer's corrections and a fresh recognition.
// People are recognised at the end of every processing run through this
// module's pipeline step, and face crops are served under the "face" kind of
// the media scheme.
#include "core/catalog/people.hpp"

#include "app/commands/modules.hpp"
#include "app/protocol/serve.hpp"
#include "app/registry.hpp"
#include "app/state.hpp"
#include "app/ui_event_sink.hpp"
#include "core/catalog/crops/face_crop.hpp"
#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace people = bfx_core::catalog::people;
namespace crops = bfx_core::catalog::crops;

constexpr std::uint32_t kFaceEdge = 160;

protocol::Response face_picture(const protocol::RouteContext& c, const protocol::Face& target) {
  auto crop = crops::face_crop(*c.state.db, c.state.projects_dir(), target.face, kFaceEdge);
  if (crop) return protocol::respond(200, "image/jpeg", "private, max-age=86400, immutable", std::move(*crop));
  // A missing preview's error names a path inside the cache folder, which
  // the page has no business seeing.
  if (crop.error().is(bfx_core::ErrorKind::Io)) return protocol::error(404, "not made yet");
  // In English whatever the language of the thread that made the error.
  if (crop.error().is(bfx_core::ErrorKind::NotFound)) {
    return protocol::error(404, "not found: face " + std::to_string(target.face));
  }
  return protocol::error(404, crop.error().to_string());
}

// A person of the face's project made for the face alone, the face pinned to
// it. The person is the photographer's (`user`), so recognition keeps it and
// its face; both rows are written in one transaction.
bfx_core::Result<std::int64_t> assign_to_new_person(bfx_core::db::Database& db, std::int64_t face_id) {
  return db.write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
    auto stmt =
        c.prepare_cached("SELECT p.project_id FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE f.id = ?1");
    if (!stmt) return bfx_core::fail(stmt.error());
    stmt->bind_all(face_id);
    auto row = stmt->step();
    if (!row) return bfx_core::fail(row.error());
    if (!*row) return bfx_core::fail(people::face_not_found(face_id));
    std::int64_t project = 0;
    bfx_core::db::RowReader columns(*stmt);
    if (!columns.into(project).ok()) return bfx_core::fail(*columns.error());
    stmt->reset();
    auto made = c.execute("INSERT INTO people (project_id, origin, created_at) VALUES (?1, 'user', ?2)", project,
                          bfx_core::util::now_ms());
    if (!made) return bfx_core::fail(made.error());
    const std::int64_t person = c.last_insert_rowid();
    auto moved = c.execute("UPDATE photo_faces SET person_id = ?2, pinned = 1 WHERE id = ?1", face_id, person);
    if (!moved) return bfx_core::fail(moved.error());
    return person;
  });
}

// The project of a person or face, read before an edit so that the event it
// sends can name it (a merge removes one of its people); none when the row is
// not there (the edit then fails).
std::optional<std::int64_t> project_of_person_row(bfx_core::db::Database& db, std::string_view sql, std::int64_t id) {
  auto found = db.read([&](bfx_core::db::Connection& c) { return bfx_core::db::read_value<std::int64_t>(c, sql, id); });
  if (!found) return std::nullopt;
  return *found;
}

constexpr std::string_view kPersonProject = "SELECT project_id FROM people WHERE id = ?1";
constexpr std::string_view kFaceProject =
    "SELECT p.project_id FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE f.id = ?1";

// An edit of a project's people, then the event that tells every window.
template <class Edit>
auto announcing_people(state::AppState& state, std::optional<std::int64_t> project, Edit&& edit) {
  auto done = edit();
  if (done && project) state.engine->announce(bfx_core::events::PeopleChanged{*project});
  return done;
}

}  // namespace

void register_people(Registry& registry) {
  registry.library_filters(bfx_core::catalog::people::library_filters());
  registry.step("people", [](bfx_core::pipeline::Services& services) {
    services.recognise_people = [](bfx_core::db::Database& db, std::int64_t project) {
      return people::ensure_recognized(db, project);
    };
  });
  registry.route<protocol::Face>(face_picture);

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("list_people", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return people::list(*state->db, *project);
  });
  table.add("faces_of_photo", [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo) {
    return people::faces_of_photo(*state->db, *photo);
  });
  table.add("lookalike_people", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return people::lookalikes(*state->db, *project);
  });
  // Each edit tells every window showing the project (a second window, the open grid).
  table.add("assign_face",
            [](Managed<state::AppState> state, Arg<"faceId", std::int64_t> face, Opt<"personId", std::int64_t> person) {
              return announcing_people(*state, project_of_person_row(*state->db, kFaceProject, *face),
                                       [&] { return people::assign_face(*state->db, *face, *person); });
            });
  table.add("assign_face_to_new_person", [](Managed<state::AppState> state, Arg<"faceId", std::int64_t> face) {
    return announcing_people(*state, project_of_person_row(*state->db, kFaceProject, *face),
                             [&] { return assign_to_new_person(*state->db, *face); });
  });
  table.add("merge_people",
            [](Managed<state::AppState> state, Arg<"from", std::int64_t> from, Arg<"into", std::int64_t> into) {
              return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *into),
                                       [&] { return people::merge(*state->db, *from, *into); });
            });
  table.add("keep_people_apart",
            [](Managed<state::AppState> state, Arg<"a", std::int64_t> a, Arg<"b", std::int64_t> b) {
              return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *a),
                                       [&] { return people::keep_apart(*state->db, *a, *b); });
            });
  table.add("rename_person",
            [](Managed<state::AppState> state, Arg<"personId", std::int64_t> person, Arg<"name", std::string> name) {
              return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *person),
                                       [&] { return people::rename(*state->db, *person, *name); });
            });
  table.add("set_person_vip",
            [](Managed<state::AppState> state, Arg<"personId", std::int64_t> person, Arg<"vip", bool> vip) {
              return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *person), [&] {
                return people::edit(*state->db, *person, people::Mark::Vip, std::int64_t{*vip ? 1 : 0});
              });
            });
  table.add("set_person_hidden", [](Managed<state::AppState> state, Arg<"personId", std::int64_t> person,
                                    Arg<"hidden", bool> hidden) {
    return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *person), [&] {
      return people::edit(*state->db, *person, people::Mark::Hidden, std::string(*hidden ? "hidden" : "user"));
    });
  });
  table.add("set_person_private",
            [](Managed<state::AppState> state, Arg<"personId", std::int64_t> person, Arg<"private", bool> is_private) {
              return announcing_people(*state, project_of_person_row(*state->db, kPersonProject, *person), [&] {
                return people::edit(*state->db, *person, people::Mark::Private, std::int64_t{*is_private ? 1 : 0});
              });
            });
  table.add("recognize_people",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) -> bfx_core::Status {
              // Whether the pass changed anything, the views read the people again.
              if (auto done = people::recognize(*state->db, *project); !done) return bfx_core::fail(done.error());
              state->engine->announce(bfx_core::events::PeopleChanged{*project});
              return {};
            });
}

}  // namespace brimcott_framesift_lib::commands
