// The library commands: culling marks with undo, the photo query, cards,
// section counts, facets, the photo detail and the collection commands.
// Each body is one call into bfx_core::catalog.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/modules.hpp"
#include "core/catalog/collections.hpp"
#include "core/catalog/photos.hpp"

namespace brimcott_framesift_lib::commands {

namespace library {

using bfx_core::json::Json;
namespace photos = bfx_core::catalog::photos;

// The filter menus' values: camera and lens models and the number of clips.
struct Facets {
  std::vector<std::string> cameras;
  std::vector<std::string> lenses;
  std::int64_t clips = 0;

  static constexpr auto json_table();
};
constexpr auto Facets::json_table() {
  namespace json = bfx_core::json;
  // The quoted names are the keys the window reads, so renaming a member leaves the reply
  // unchanged, while renaming a key breaks its readers.
  return json::table<Facets>("Facets", json::field("cameras", &Facets::cameras), json::field("lenses", &Facets::lenses),
                             json::field("clips", &Facets::clips));
}

// One element of `set_decisions`: [photo id, decision word].
struct DecisionPair {
  // The declared type is a tuple because `from_json` takes an array by position, not an object
  // with named fields; the two must change together.
  static constexpr std::string_view ts_name = "[number, Decision]";
  std::int64_t photo_id = 0;
  // No default is set here: `from_json` returns a pair only after both elements have decoded, so
  // its callers never see an unfilled decision.
  photos::Decision decision;

  // Checks the shape first, then decodes the elements in order and stops at the first failure,
  // whose text becomes the error. An array of 7 and a valid decision word gives `photo_id` 7 and
  // that decision.
  static std::expected<DecisionPair, std::string> from_json(const Json& value) {
    if (!value.is_array())
      return std::unexpected("invalid type: " + bfx_core::json::describe(value) + ", expected a tuple of size 2");
    // The length must be exactly two, which makes both index reads below valid. A lone [7] is
    // refused with "invalid length 1, expected a tuple of size 2", and a third element is refused
    // too, not ignored.
    if (value.size() != 2)
      return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
    DecisionPair pair;
    // `decode` writes into its second argument and returns an error when it fails, so a true
    // result here means failure, the reverse of the `expected` results tested elsewhere.
    if (auto e = bfx_core::json::decode(value[0], pair.photo_id)) return std::unexpected(*e);
    if (auto e = bfx_core::json::decode(value[1], pair.decision)) return std::unexpected(*e);
    return pair;
  }
};

}  // namespace library

using namespace ipc;
namespace photos = bfx_core::catalog::photos;
namespace collections = bfx_core::catalog::collections;
using Ids = std::vector<std::int64_t>;

// Adds the module's two sets of query filters, then its commands. The handlers capture nothing:
// each takes the state it needs as an argument when it is called, so registration itself touches
// no database.
void register_library(Registry& registry) {
  // The photo query over photos, marks and metadata, and the collections' section.
  registry.library_filters(photos::catalog_filters());
  registry.library_filters(collections::library_filters());
  CommandTable& table = registry.commands();
  // Culling marks: every reply is the change's before/after states, the undo record.
  table.add("set_decision",
            [](Managed<state::AppState> app, Arg<"ids", Ids> ids, Arg<"decision", photos::Decision> decision,
               Arg<"toggle", bool> toggle) { return photos::set_decision(*app->db, *ids, *decision, *toggle); });
  // Unlike `set_decision`, which gives one decision to all its ids, each photo here brings its
  // own, and there is no toggle.
  table.add("set_decisions",
            [](Managed<state::AppState> app, Arg<"decisions", std::vector<library::DecisionPair>> pairs) {
              std::vector<std::pair<std::int64_t, photos::Decision>> list;
              list.reserve(pairs->size());
              // Copies the decoded elements into the plain pairs the catalog call takes. Order and
              // repeats are kept, so a photo listed twice is passed on twice.
              for (const auto& p : *pairs) list.emplace_back(p.photo_id, p.decision);
              return photos::set_decisions(*app->db, list);
            });
  table.add("set_rating", [](Managed<state::AppState> app, Arg<"ids", Ids> ids, Arg<"rating", std::int64_t> rating) {
    return photos::set_rating(*app->db, *ids, *rating);
  });
  // Dereferencing an `Opt` gives an optional, so a call without a label still reaches the catalog,
  // with no value in place of a text.
  table.add("set_color_label", [](Managed<state::AppState> app, Arg<"ids", Ids> ids, Opt<"label", std::string> label) {
    return photos::set_color_label(*app->db, *ids, *label);
  });
  table.add("toggle_favorite",
            [](Managed<state::AppState> app, Arg<"ids", Ids> ids) { return photos::toggle_favorite(*app->db, *ids); });
  // The caller supplies the complete states to put back; no undo list is kept here, so the window
  // must hold on to the states it may want to restore.
  table.add("restore_selection",
            [](Managed<state::AppState> app, Arg<"states", std::vector<photos::SelectionState>> states) {
              return photos::restore_states(*app->db, *states);
            });

  // What the views show.
  table.add("get_photo_cards", [](App shell, Managed<state::AppState> app, Arg<"ids", Ids> ids) {
    // Which LUTs exist is the looks library's to say, when it is built.
    auto luts = registry_of(shell)->provided<bfx_core::video::LutLookup>();
    // The provider is looked up on each call, so it may be registered after this module. With none
    // registered the pointer is null and a default lookup is passed instead; the cards are still
    // requested.
    return photos::get_photo_cards(*app->db, *ids, luts ? *luts : bfx_core::video::LutLookup{});
  });
  table.add("query_photo_ids", [](App shell, Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
                                  Arg<"query", photos::PhotoQuery> query) {
    // Goes through the registry's combined library instead of calling the catalog directly.
    // `build_registry` completes that library after the last module is installed, so filters from
    // modules later in the list count as well; this is why it is fetched at call time.
    return registry_of(shell)->library().ids(*app->db, *project, *query);
  });
  table.add("section_counts",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Opt<"media", std::string> media) {
              return photos::section_counts_of(*app->db, *project, *media);
            });
  table.add(
      "photo_facets",
      [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) -> bfx_core::Result<library::Facets> {
        // Either read failing fails the whole command, so the window never gets models without a
        // clip count.
        auto values = photos::facet_values(*app->db, *project);
        if (!values) return bfx_core::fail(values.error());
        auto clips = photos::clip_count(*app->db, *project);
        if (!clips) return bfx_core::fail(clips.error());
        // The values follow the member order of `Facets`. Cameras and lenses have the same type,
        // so swapping them would still compile and fill the wrong menus.
        return library::Facets{std::move(values->cameras), std::move(values->lenses), *clips};
      });
  table.add("get_photo_detail", [](Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo) {
    return photos::detail(*app->db, *photo);
  });

  // Collections: one call each into the collection store; these commands
  // belong to the export module, whose other commands are not built yet.
  table.add("create_collection",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Arg<"name", std::string> name) {
              return collections::create(*app->db, *project, *name);
            });
  // From here on a collection is named by its own id alone; the project is needed just to create
  // or list collections.
  table.add("rename_collection",
            [](Managed<state::AppState> app, Arg<"collectionId", std::int64_t> id, Arg<"name", std::string> name) {
              return collections::rename(*app->db, *id, *name);
            });
  table.add("delete_collection", [](Managed<state::AppState> app, Arg<"collectionId", std::int64_t> id) {
    return collections::delete_collection(*app->db, *id);
  });
  table.add("list_collections", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    return collections::list(*app->db, *project);
  });
  // The photo list is called "photoIds" in the two membership commands but "ids" in the marks
  // above, and the window must send the matching name.
  table.add("add_to_collection",
            [](Managed<state::AppState> app, Arg<"collectionId", std::int64_t> id, Arg<"photoIds", Ids> photo_ids) {
              return collections::add(*app->db, *id, *photo_ids);
            });
  table.add("remove_from_collection",
            [](Managed<state::AppState> app, Arg<"collectionId", std::int64_t> id, Arg<"photoIds", Ids> photo_ids) {
              return collections::remove(*app->db, *id, *photo_ids);
            });
}

}  // namespace brimcott_framesift_lib::commands
