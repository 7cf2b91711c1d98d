// The client gallery commands: galleries made, changed, listed and deleted,
// the clients' hearts and orders, the studio profile, and a client's typed
// list matched against the project. The galleries' storage source tells the
// storage page which projects the gallery server is sharing.
#include "app/commands/galleries.hpp"

#include <mutex>

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/proofing/listmatch.hpp"
#include "core/proofing/proofing.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace proofing = bfx_core::proofing;
namespace sales = bfx_core::proofing::sales;
using Ids = std::vector<std::int64_t>;

// The storage page asks without the application at hand: the catalog is
// handed over at start, and held weakly so the exit can close it.
struct CatalogAtHand {
  std::mutex mutex;
  std::weak_ptr<bfx_core::db::Database> db;  // guarded by mutex
};

}  // namespace

void register_galleries(Registry& registry) {
  auto at_hand = std::make_shared<CatalogAtHand>();
  registry.on_start("galleries-catalog", [at_hand](const App& app) -> Status {
    if (auto state = app.state<state::AppState>()) {
      std::lock_guard lock(at_hand->mutex);
      at_hand->db = state->db;
    }
    return {};
  });
  const Registry* self = &registry;
  registry.storage(StorageSource{{}, {}, [at_hand, self]() -> bfx_core::Result<std::set<std::int64_t>> {
                                   auto sharing = self->provided<GallerySharing>();
                                   const Ids shared = sharing && sharing->shared ? sharing->shared() : Ids{};
                                   if (shared.empty()) return std::set<std::int64_t>{};
                                   std::shared_ptr<bfx_core::db::Database> db;
                                   {
                                     std::lock_guard lock(at_hand->mutex);
                                     db = at_hand->db.lock();
                                   }
                                   if (!db) return std::set<std::int64_t>{};
                                   return proofing::projects_of(*db, shared);
                                 }});

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("create_gallery", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
                                 Arg<"settings", proofing::GallerySettings> settings, Arg<"photoIds", Ids> photos,
                                 Opt<"sales", sales::GallerySales> sold) {
    return proofing::create_with(*state->db, *project, *settings, (*sold).value_or(sales::GallerySales{}), *photos);
  });
  table.add("update_gallery",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Arg<"settings", proofing::GallerySettings> settings, Opt<"sales", sales::GallerySales> sold) {
              return proofing::update_with(*state->db, *gallery, *settings, *sold);
            });
  table.add("delete_gallery", [](App shell, Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery) {
    if (auto sharing = registry_of(shell)->provided<GallerySharing>(); sharing && sharing->stop_sharing) {
      sharing->stop_sharing(*gallery);
    }
    return proofing::remove(*state->db, *gallery);
  });
  table.add("list_galleries", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return proofing::list(*state->db, *project);
  });
  table.add("gallery_loved_ids",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Opt<"viewer", std::string> viewer) { return proofing::loved_ids(*state->db, *gallery, *viewer); });
  table.add("studio_profile", [](Managed<state::AppState> state) { return sales::studio(*state->db); });
  table.add("set_gallery_order_paid",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Arg<"viewer", std::string> viewer, Arg<"paid", bool> paid) -> bfx_core::Result<proofing::ProofGallery> {
              if (auto marked = sales::set_paid(*state->db, *gallery, *viewer, *paid); !marked) {
                return bfx_core::fail(marked.error());
              }
              return proofing::get(*state->db, *gallery);
            });
  table.add("gallery_order_summary",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Arg<"viewer", std::string> viewer) { return sales::order_summary(*state->db, *gallery, *viewer); });
  table.add("match_client_list",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project, Arg<"text", std::string> text) {
              return proofing::listmatch::match_list(*state->db, *project, *text);
            });
}

}  // namespace brimcott_framesift_lib::commands
