// The client gallery commands: galleries made, changed, listed and deleted,
// the clients' hearts and orders, the studio profile, and a client's typed
// list matched against the project. The galleries' storage source tells the
// storage page which projects the gallery server is sharing.
#include "app/commands/galleries.hpp"

#include <mutex>

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/lan/addresses.hpp"
#include "core/proofing/listmatch.hpp"
#include "core/proofing/proofing.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/viewing/viewing_copies.hpp"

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

// The gallery server while at least one gallery is shared. Commands and the
// storage check take the mutex; the site's requests never do.
struct Proofing {
  std::mutex mutex;
  std::optional<proofing::server::ProofServer> server;  // guarded by mutex
};

using proofing::GalleryShare;

// The caller must hold the Proofing mutex, because the server is read several times here. A
// gallery that is not open gets a default GalleryShare. An open one gets a link per LAN address,
// so two addresses give two links with the same port and token; with no address it is still marked
// as sharing, but has no links.
GalleryShare share_of(const std::optional<proofing::server::ProofServer>& server, const proofing::ProofGallery& g) {
  GalleryShare out;
  if (!server || !server->is_open(g.id)) return out;
  out.sharing = true;
  for (const auto& address : bfx_core::lan::lan_addresses()) {
    out.links.push_back(
        {address.interface, "http://" + address.ip + ":" + std::to_string(server->port()) + "/g/" + g.token});
  }
  return out;
}

// Takes the mutex itself, so it must not be called with the mutex held: std::mutex cannot be
// locked twice by one thread. The lock stays held while the last server is stopped and its thread
// joined, which works because the site's requests never take it.
void stop_sharing(Proofing& proofing, std::int64_t gallery) {
  std::lock_guard lock(proofing.mutex);
  if (!proofing.server) return;
  // The last gallery's server stops here: its accept thread is joined.
  if (proofing.server->site().close(gallery)) proofing.server.reset();
}

}  // namespace

void register_galleries(Registry& registry) {
  // Shared ownership, since both the start hook and the storage source use it after this function
  // has returned.
  auto at_hand = std::make_shared<CatalogAtHand>();
  registry.on_start("galleries-catalog", [at_hand](const App& app) -> Status {
    // Without the application state the weak pointer stays empty; start-up goes on, and the
    // storage source reports no projects.
    if (auto state = app.state<state::AppState>()) {
      std::lock_guard lock(at_hand->mutex);
      at_hand->db = state->db;
    }
    return {};
  });
  // The storage source keeps this bare pointer, so the registry must stay alive at the same
  // address for as long as the source can be called.
  const Registry* self = &registry;
  registry.storage(StorageSource{{}, {}, [at_hand, self]() -> bfx_core::Result<std::set<std::int64_t>> {
                                   // Looked up on each request and not at registration, because
                                   // GallerySharing is provided only further down. Its shared()
                                   // releases the Proofing mutex before the catalog's mutex is
                                   // taken, so the two are never held together here.
                                   auto sharing = self->provided<GallerySharing>();
                                   const Ids shared = sharing && sharing->shared ? sharing->shared() : Ids{};
                                   if (shared.empty()) return std::set<std::int64_t>{};
                                   std::shared_ptr<bfx_core::db::Database> db;
                                   {
                                     // The lock covers only the step from weak to strong. The
                                     // query then runs on its own reference, which keeps the
                                     // catalog alive until it returns, without blocking others.
                                     std::lock_guard lock(at_hand->mutex);
                                     db = at_hand->db.lock();
                                   }
                                   // Once the catalog has been released, as during exit, the
                                   // answer is that no project is being shared, not an error.
                                   if (!db) return std::set<std::int64_t>{};
                                   return proofing::projects_of(*db, shared);
                                 }});

  // The commands find the state through the running registry, the one the
  // storage page and delete_gallery ask.
  auto sharing_state = std::make_shared<Proofing>();
  // Provided in two forms: the state itself for the share commands below, and a GallerySharing
  // with two functions for callers that need only the list of shared galleries or a way to stop
  // one.
  registry.provide(sharing_state);
  registry.provide(std::make_shared<GallerySharing>(
      GallerySharing{[sharing_state]() -> Ids {
                       std::lock_guard lock(sharing_state->mutex);
                       return sharing_state->server ? sharing_state->server->shared() : Ids{};
                     },
                     [sharing_state](std::int64_t gallery) { stop_sharing(*sharing_state, gallery); }}));
  registry.on_exit("gallery-server", [sharing_state](const App&) {
    // The provided functions hold sharing_state too, so its lifetime does not end with this hook.
    // The explicit reset is what stops the server at a definite point of the exit.
    std::lock_guard lock(sharing_state->mutex);
    sharing_state->server.reset();
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("create_gallery", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
                                 Arg<"settings", proofing::GallerySettings> settings, Arg<"photoIds", Ids> photos,
                                 Opt<"sales", sales::GallerySales> sold) {
    // Sales settings that were not sent become the defaults for a new gallery. update_gallery
    // passes the optional on as it is, so update_with can tell settings that were not sent from
    // ones that were.
    return proofing::create_with(*state->db, *project, *settings, (*sold).value_or(sales::GallerySales{}), *photos);
  });
  table.add("update_gallery",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Arg<"settings", proofing::GallerySettings> settings, Opt<"sales", sales::GallerySales> sold) {
              return proofing::update_with(*state->db, *gallery, *settings, *sold);
            });
  table.add("delete_gallery", [](App shell, Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery) {
    // Sharing stops before the row is removed, so the server does not go on offering a gallery
    // that has been deleted. If the removal then fails, the gallery remains but is no longer
    // shared.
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
              // Read after the order is marked, so the window receives the gallery with the change
              // included.
              return proofing::get(*state->db, *gallery);
            });
  table.add("gallery_order_summary",
            [](Managed<state::AppState> state, Arg<"galleryId", std::int64_t> gallery,
               Arg<"viewer", std::string> viewer) { return sales::order_summary(*state->db, *gallery, *viewer); });
  table.add("share_gallery",
            [](App shell, Managed<state::AppState> state, Arg<"galleryId", std::int64_t> id,
               Arg<"on", bool> on) -> bfx_core::Result<GalleryShare> {
              // Read for both on and off, so an id that cannot be loaded fails before the server
              // is touched.
              auto gallery = proofing::get(*state->db, *id);
              if (!gallery) return bfx_core::fail(gallery.error());
              auto sharing_state = registry_of(shell)->provided<Proofing>();
              if (!sharing_state) return bfx_core::fail(bfx_core::CoreError::other("no gallery server"));
              // Must be handled before the lock below, because stop_sharing locks the same mutex.
              // The answer is a default GalleryShare, even if the gallery was not being shared.
              if (!*on) {
                stop_sharing(*sharing_state, *id);
                return GalleryShare{};
              }
              // Held from the check to the finished answer. Two calls at once therefore cannot
              // start two servers, and no other command can close the gallery before its links are
              // made.
              std::lock_guard lock(sharing_state->mutex);
              if (!sharing_state->server) {
                // A strong handle in the server's callback would keep the application core alive
                // for as long as the server runs.
                std::weak_ptr<App::Core> weak = shell.weak();
                proofing::server::SiteParts parts{
                    state->db,
                    state->projects_dir(),
                    state->cache_dir / "proofing",
                    [weak](std::int64_t changed) {
                      // A window that cannot be reached misses one refresh.
                      if (auto core = weak.lock()) (void)App(core).emit_all(kProofingEvent, changed);
                    },
                    registry_of(shell)->provided<bfx_core::proofing::viewing::ViewingCopies>(),
                    state->luts};
                auto started = proofing::server::ProofServer::start(std::move(parts));
                // The server is still empty on this path, so the next request to share tries to
                // start it again.
                if (!started) return bfx_core::fail(started.error());
                sharing_state->server.emplace(std::move(*started));
              }
              // The gallery must be open before share_of is called, which gives no links for a
              // closed one. Sharing a second gallery skips the start and only opens it on the
              // running server, so both use one port.
              sharing_state->server->site().open(*id);
              return share_of(sharing_state->server, *gallery);
            });
  table.add("gallery_share",
            [](App shell, Managed<state::AppState> state,
               Arg<"galleryId", std::int64_t> id) -> bfx_core::Result<GalleryShare> {
              auto gallery = proofing::get(*state->db, *id);
              if (!gallery) return bfx_core::fail(gallery.error());
              auto sharing_state = registry_of(shell)->provided<Proofing>();
              // Here a missing server state simply reads as "not shared", while share_gallery
              // reports it as an error, because that command cannot do its work without it.
              if (!sharing_state) return GalleryShare{};
              std::lock_guard lock(sharing_state->mutex);
              return share_of(sharing_state->server, *gallery);
            });
  table.add("match_client_list",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project, Arg<"text", std::string> text) {
              return proofing::listmatch::match_list(*state->db, *project, *text);
            });
}

}  // namespace brimcott_framesift_lib::commands
