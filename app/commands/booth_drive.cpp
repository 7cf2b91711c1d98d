// The operator panel's Drive destinations of a booth event: where its guest
// photos go, a guest photo shared by link, and finished sessions sent as a
// group into a named folder of the event's Drive folder.
#include <fmt/format.h>

#include "app/commands/booth_shell.hpp"
#include "app/drive/booth.hpp"
#include "app/drive/queue.hpp"
#include "app/jobs.hpp"
#include "app/windows.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace fs = std::filesystem;
namespace dbooth = brimcott_framesift_lib::drive::booth;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

// The jobs of the operator's Drive shares are numbered under this owner.
constexpr std::string_view kShareOwner = "booth-drive";

// Describes where an event's photos go, with the name the next guest photo would get. The settings
// are passed apart from the event because they need not be its stored ones: booth_drive_preview
// passes unsaved ones.
Result<dbooth::BoothDriveView> view_of(drive::DriveClient& client, bfx_core::db::Database& db,
                                       const bfx_core::booth::BoothEvent& event,
                                       const bfx_core::booth::BoothDrive& settings) {
  auto number = bfx_core::booth::store::next_session_number(db, event.id);
  if (!number) return fail(number.error());
  return dbooth::booth_destination(client, db, event, dbooth::event_folder_name(event), settings,
                                   bfx_core::booth::store::guest_photo_name(event.name, *number));
}

}  // namespace

// The commands share one pattern: the guest window is refused first, before the database or Drive
// is touched. set_booth_drive and booth_drive_folder_upload take drive_turn around their folder
// work on Drive, so the two do it one at a time.
void register_booth_drive(Registry& registry) {
  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::CallingWindow;
  using ipc::Managed;
  using ipc::Opt;
  using Ids = std::vector<std::int64_t>;

  table.add("set_booth_drive",
            [](CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
               Arg<"eventId", std::int64_t> id,
               Arg<"settings", bfx_core::booth::BoothDrive> settings) -> Result<dbooth::BoothDriveView> {
              if (window.label == windows::kGuest) return fail(operator_only());
              // Held to the end of the command, so the settings stored and the folder prepared for
              // them belong together when two changes arrive at once.
              std::lock_guard turn(drive_turn());
              // Stored first: a destination Drive cannot reach now stays chosen.
              auto event = bfx_core::booth::store::set_drive(*state->db, *id, *settings);
              if (!event) return fail(event.error());
              // Read back from the stored event instead of the caller's settings; the reference is
              // good as long as event lives.
              const bfx_core::booth::BoothDrive& stored = event->settings.drive;
              // Without an account or a place no folder is prepared, and the command only stores
              // and shows the choice.
              if (stored.account && stored.place) {
                if (auto made = dbooth::prepare_booth_folder(*client, *state->db, *event); !made) {
                  // The reply is an error, yet the settings stay stored.
                  return fail(made.error());
                }
              }
              return view_of(*client, *state->db, *event, stored);
            });

  table.add("booth_drive_view",
            [](CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
               Arg<"eventId", std::int64_t> id) -> Result<dbooth::BoothDriveView> {
              if (window.label == windows::kGuest) return fail(operator_only());
              auto event = bfx_core::booth::store::get_event(*state->db, *id);
              if (!event) return fail(event.error());
              return view_of(*client, *state->db, *event, event->settings.drive);
            });

  table.add("booth_drive_preview",
            [](CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
               Opt<"eventId", std::int64_t> id, Arg<"name", std::string> name, Arg<"date", std::string> date,
               Arg<"settings", bfx_core::booth::BoothDrive> settings) -> Result<dbooth::BoothDriveView> {
              if (window.label == windows::kGuest) return fail(operator_only());
              // Validated here because this command stores nothing; both views below use the
              // cleaned settings.
              auto cleaned = settings->validated();
              if (!cleaned) return fail(cleaned.error());
              // With an id the stored event counts, and the name and date sent along are not used.
              if (*id) {
                auto event = bfx_core::booth::store::get_event(*state->db, **id);
                if (!event) return fail(event.error());
                return view_of(*client, *state->db, *event, *cleaned);
              }
              std::string shown(bfx_core::util::trim_white_space(*name));
              // A name of blanks only still gives a folder name, and the same fallback goes into
              // the photo name.
              if (shown.empty()) shown = tr("Event", "Acara");
              const std::string folder =
                  std::string(bfx_core::util::trim_white_space(*date)) + " " + bfx_core::booth::folder_safe(shown);
              // Without a stored event there is no next session number to ask for, so the sample
              // photo gets number 1.
              return dbooth::booth_destination(*client, *state->db, std::nullopt, folder, *cleaned,
                                               bfx_core::booth::store::guest_photo_name(shown, 1));
            });

  // The share runs as a job reporting through "booth-drive-progress"; the
  // reply is its number. A session that cannot be shared is refused here,
  // before any Drive work.
  table.add("booth_drive_share",
            [](App app, CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
               Arg<"sessionId", std::int64_t> id) -> Result<std::int64_t> {
              if (window.label == windows::kGuest) return fail(operator_only());
              auto guest = bfx_core::booth::store::guest_photo(*state->db, *id);
              if (!guest) return fail(guest.error());
              // Once the job has started, a failure can no longer reach the caller through this
              // reply.
              if (!guest->photo) return fail(photo_not_on_disk());
              JobRequest request{std::string(kShareOwner), "bfx-bshare-"};
              // The job can outlive this command, so it captures its own handles to the state and
              // the client, and the id by value.
              auto started = app.jobs().start_numbered(
                  kBoothDriveEvent, std::move(request),
                  [held = state.state, drive_client = client.state, session = *id](
                      JobContext&, JobReporter<BoothDriveProgress>& reporter) -> Result<BoothDriveShare> {
                    // The callback borrows the job's reporter, so it may be called only while the
                    // job function runs.
                    return share_on_drive(*held->db, *drive_client, session, [&reporter, session](unsigned percent) {
                      reporter.progress(BoothDriveProgress{session, percent});
                    });
                  });
              if (!started) return fail(CoreError::other(started.error().user_message()));
              return started->number;
            });

  table.add("booth_drive_folders",
            [](CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
               Arg<"sessionId", std::int64_t> id) -> Result<std::vector<drive::DriveFolder>> {
              if (window.label == windows::kGuest) return fail(operator_only());
              auto guest = bfx_core::booth::store::guest_photo(*state->db, *id);
              if (!guest) return fail(guest.error());
              // The session only names its event: the folders are asked for even when its photo is
              // missing.
              return dbooth::booth_group_folders(*client, *state->db, guest->event);
            });

  // Collects the photos, finds the folder on Drive, copies the photos into a new local queue
  // folder and queues that. The order keeps clean-up small: a refusal up to the Drive folder comes
  // before this command has made anything on disk.
  table.add(
      "booth_drive_folder_upload",
      [](CallingWindow window, Managed<state::AppState> state, Managed<drive::DriveClient> client,
         Managed<drive::uploads::UploadQueue> queue, Arg<"sessionIds", Ids> ids,
         Arg<"name", std::string> name) -> Result<drive::uploads::UploadView> {
        if (window.label == windows::kGuest) return fail(operator_only());
        auto group = drive::folder_name(*name);
        if (!group) return fail(group.error());
        std::optional<bfx_core::booth::BoothEvent> event;
        std::vector<std::pair<fs::path, std::string>> photos;
        for (const std::int64_t session : *ids) {
          auto guest = bfx_core::booth::store::guest_photo(*state->db, session);
          if (!guest) return fail(guest.error());
          // One event's folder takes the photos: another event's guests
          // must not land in this event's shared folder.
          if (event && event->id != guest->event.id) {
            return fail(invalid("These sessions belong to different events. Choose sessions of one event.",
                                "Sesi-sesi ini berasal dari acara yang berbeda. Pilih sesi dari satu acara saja."));
          }
          // The first session sets the event, even when it has no photo; with sessions of events
          // 4, 4 and 7 the third is refused.
          if (!event) event = guest->event;
          // A session without a photo is passed over, so of three sessions two may be sent.
          if (guest->photo) photos.push_back(*guest->photo);
        }
        // An empty id list ends here as well, so below this point event has a value.
        if (photos.empty()) {
          return fail(
              invalid("These sessions have no photo to share.", "Sesi ini tidak memiliki foto untuk dibagikan."));
        }
        // Declared outside the block so the result outlives the turn; the starting error is always
        // replaced.
        Result<dbooth::GroupFolder> target = fail(CoreError::other("no group folder"));
        {
          // The turn covers the Drive folder alone, so copying the photos does not hold up
          // set_booth_drive.
          std::lock_guard turn(drive_turn());
          target = dbooth::booth_group_folder(*client, *state->db, *event, *group);
        }
        if (!target) return fail(target.error());
        auto made = queue->new_folder();
        if (!made) return fail(made.error());
        // Gathers the copying and queueing in one result, so each failure returned in it reaches
        // the single drop_folder below.
        auto queued = [&]() -> Result<drive::uploads::UploadView> {
          // The local folder takes the name passed through folder_safe, while the queue is given
          // the name as folder_name returned it.
          const fs::path source = made->path / bfx_core::booth::folder_safe(*group);
          std::error_code ec;
          fs::create_directories(source, ec);
          if (ec) return fail(CoreError::io(source, ec));
          for (const auto& [path, guest_name] : photos) {
            // Overwriting lets a session listed twice copy its photo again instead of failing.
            fs::copy_file(path, source / guest_name, fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(CoreError::io(path, ec));
          }
          return queue->start_as(event->settings.drive.account.value_or(std::string()), made->id, 0, *group, source, 0,
                                 target->folder);
        }();
        // After a successful start the queue still needs the folder; only a failure leaves it to
        // be dropped here.
        if (!queued) queue->drop_folder(made->id);
        return queued;
      });
}

}  // namespace brimcott_framesift_lib::commands::booth
