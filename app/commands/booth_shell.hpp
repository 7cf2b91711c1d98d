// The booth's side of the application: `BoothShell`, the one managed value
// the booth commands share, and the helpers they use (the operator's chosen
// paths, the PIN lock-out, event folder placement and the path rules).
//
// Paths the front end hands over (a base folder other than the default, a
// new hot folder, a new logo) are accepted only when the operator picked them
// in this run's own dialogs: the chosen set lives in memory and starts empty.
//
// Threading: every member has its own lock; none is held across a catalog
// write, a dialog or a copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/commands/booth_faces.hpp"
#include "app/commands/booth_records.hpp"
#include "app/drive/client.hpp"
#include "app/registry.hpp"
#include "app/state.hpp"
#include "core/booth/camera/camera.hpp"
#include "core/booth/event.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/remote/site.hpp"
#include "core/error.hpp"
#include "core/lan/addresses.hpp"

namespace brimcott_framesift_lib::drive {
class DriveClient;
}

namespace brimcott_framesift_lib::commands::booth {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class BoothShell {
 public:
  // The camera drivers are the process's, built once here and kept for its life.
  explicit BoothShell(Clock clock = [] { return std::chrono::steady_clock::now(); });
  BoothShell(Clock clock, bfx_core::booth::camera::Drivers drivers);

  const bfx_core::booth::camera::Drivers& drivers() const { return drivers_; }

  // The canonical form (the path itself when it cannot be resolved) joins the chosen set.
  void allow(const std::filesystem::path& path);
  bool chosen(const std::filesystem::path& path) const;

  // The running booth's event; none while no event runs (the running booth
  // fills this slot when it starts).
  struct RunningEvent {
    std::int64_t id = 0;
    std::string uuid;
  };
  std::optional<std::int64_t> running_event_id() const;
  // The running event's uuid: its work folder in the cache is in use.
  std::optional<std::string> running_event() const;
  void set_running_event(std::optional<RunningEvent> event);

  // The running booth itself: putting one in fills the running event; taking
  // it out empties both (the caller shuts it down, outside every lock).
  void set_runner(std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner);
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner() const;
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> take_runner();
  // Puts the command on the running booth's channel under the slot's lock;
  // false while no event runs.
  bool send(bfx_core::booth::machine::Command command);

  // What the screens show: the running booth's published state, or without
  // one a fresh idle state carrying the shell's own screen flags.
  bfx_core::booth::machine::BoothState state() const;
  // The running booth's newest live-view picture, by reference; none without
  // a tethered camera or before its first picture.
  std::shared_ptr<const bfx_core::booth::camera::LiveFrame> live_view() const;

  // The guest screen's flags: open, and locked as a kiosk.
  struct Screen {
    bool open = false;
    bool kiosk_locked = false;
  };
  Screen screen() const;
  void set_screen(Screen screen);

  // Tests a typed PIN against the operator lock: false for the PIN, true for
  // the recovery code (which removed the PIN); the fifth wrong text in a row
  // refuses every PIN for the lock-out, 30 seconds.
  bfx_core::Result<bool> check_pin(bfx_core::db::Database& db, const std::optional<std::string>& typed);
  // Replaces the 30 seconds (tests of the whole program wait out a short one).
  void set_lock_out(std::chrono::steady_clock::duration lock_out);
  // How long every PIN is still refused after five wrong ones: the pads count
  // it down and take no digits meanwhile; zero when nothing is refused.
  std::chrono::milliseconds lockout_left();

  // The running remote-control site; none while it is off. Replacing or
  // emptying it stops the old site with all its unlocked phones.
  void set_remote(std::optional<bfx_core::booth::remote::RemoteServer> server);
  struct RemoteLink {
    std::uint16_t port = 0;
    std::string token;
  };
  std::optional<RemoteLink> remote() const;
  // Every phone that unlocked the remote control must unlock again (the PIN changed).
  void forget_remote_phones();
  // The running site's link; without one, `start` makes it under the slot's
  // lock, so two starts at once share one site.
  bfx_core::Result<RemoteLink> ensure_remote(
      const std::function<bfx_core::Result<bfx_core::booth::remote::RemoteServer>()>& start);
  // Empties the slot and hands the site over (the caller drops it, which
  // stops it); none when it was off.
  std::optional<bfx_core::booth::remote::RemoteServer> take_remote();

 private:
  Clock clock_;
  bfx_core::booth::camera::Drivers drivers_;
  mutable std::mutex chosen_mutex_;
  std::set<std::filesystem::path> chosen_;  // guarded by chosen_mutex_
  mutable std::mutex running_mutex_;
  std::optional<RunningEvent> running_event_;                      // guarded by running_mutex_
  std::shared_ptr<bfx_core::booth::machine::BoothRunner> runner_;  // guarded by running_mutex_
  mutable std::mutex screen_mutex_;
  Screen screen_;  // guarded by screen_mutex_
  std::mutex lockout_mutex_;
  int wrong_ = 0;                                                            // guarded by lockout_mutex_
  std::chrono::steady_clock::duration lock_out_ = std::chrono::seconds(30);  // guarded by lockout_mutex_
  std::optional<std::chrono::steady_clock::time_point> refused_until_;       // guarded by lockout_mutex_
  // Held while the site's phone list is locked, never the other way round.
  mutable std::mutex remote_mutex_;
  std::optional<bfx_core::booth::remote::RemoteServer> remote_;  // guarded by remote_mutex_
};

bfx_core::CoreError invalid(std::string english, std::string indonesian);
// The refusal of a command the guest screen may not give.
bfx_core::CoreError operator_only();

// What the remote-control site reaches of the booth: the shell's running
// booth and the catalog's operator PIN. It holds both weakly: the shell keeps
// the site, and the site keeps this.
class RemoteBridge : public bfx_core::booth::remote::RemoteControl {
 public:
  RemoteBridge(std::weak_ptr<BoothShell> shell, std::weak_ptr<state::AppState> app)
      : shell_(std::move(shell)), app_(std::move(app)) {}
  bfx_core::booth::machine::BoothState state() override;
  bfx_core::Status send(bfx_core::booth::machine::Command command) override;
  // The plain comparison: the recovery code is no PIN here, and the site
  // keeps its own lock-out apart from the operator panel's.
  bfx_core::Result<bool> check_pin(std::string_view pin) override;

 private:
  std::weak_ptr<BoothShell> shell_;
  std::weak_ptr<state::AppState> app_;
};

// {"links": [{"interface", "ip", "url"}, ...]}: one link per address, in its order.
RemoteView remote_view(const BoothShell::RemoteLink& link, const std::vector<bfx_core::lan::LanAddress>& addresses);
// The remote-control commands; the site is dropped at exit before the catalog closes.
void register_booth_remote(Registry& registry, const std::shared_ptr<BoothShell>& shell);
// list_printers (booth_printers.cpp).
void register_booth_printers(ipc::CommandTable& table);

// Pictures/"Movra Booth"; creates nothing.
bfx_core::Result<std::filesystem::path> default_root();
// A free event folder in the base (the default, or a location the operator
// chose); creates the base, not the event folder.
bfx_core::Result<std::filesystem::path> new_event_folder(const state::AppState& app, const BoothShell& shell,
                                                         const std::optional<std::string>& location,
                                                         std::string_view date, std::string_view name);
// A new or changed hot folder or logo must have been chosen in a dialog; a
// hot folder must exist and neither lie inside the event folder nor hold it.
bfx_core::Status check_paths(const BoothShell& shell, const bfx_core::booth::BoothSettings& settings,
                             const bfx_core::booth::BoothSettings* previous, const std::filesystem::path& event_folder);

// The logo a template preview may read: none for no logo (or white space
// only); the text itself when the operator chose it in this run's dialog or
// a stored event names exactly it; otherwise the logo refusal.
bfx_core::Result<std::optional<std::filesystem::path>> preview_logo(const state::AppState& app, const BoothShell& shell,
                                                                    const std::optional<std::string>& logo_path);

// Every template of the library (presets first) as a list entry, with the
// names of the events whose main template it is, most recently run first.
bfx_core::Result<bfx_core::json::Json> booth_templates(const state::AppState& app);

// After new photos arrived in an event folder: the folder joins the event's
// project again and that project's processing starts on it, unless there is
// no project or the engine runs another project. Failures are only logged:
// the booth goes on without them.
void rescan(const state::AppState& app, std::optional<std::int64_t> project_id, const std::filesystem::path& folder);

void register_booth_events(Registry& registry);

// ---- the running booth's commands ----

// The largest camera frame the guest screen may send: 40 MiB.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{40} << 20;

// A shot's number in a command's arguments: an integer from 0 to 255.
struct ShotNumber {
  static constexpr std::string_view ts_name = "number";
  std::uint8_t value = 0;
  static std::optional<ShotNumber> parse(const bfx_core::json::Json& value);
  static std::expected<ShotNumber, std::string> from_json(const bfx_core::json::Json& value);
};

// What the guest screen and the operator ask of the running booth, tagged by
// "type"; a reason of a failed frame keeps its first 300 characters.
struct BoothAction {
  static constexpr std::string_view ts_name = "BoothAction";
  bfx_core::booth::machine::Command command;
  static std::expected<BoothAction, std::string> from_json(const bfx_core::json::Json& value);
};

// The durations of a real event's sessions.
bfx_core::booth::machine::BoothTimings event_timings();
// A frame's capture number: an optional "+", then only digits, within 64 bits.
std::optional<std::uint64_t> capture_number(std::string_view value);
// Four dotted decimal numbers 0 to 255, no leading zeros, nothing else.
bool is_network_address(std::string_view text);

// The reply of a session shared on Drive.
struct BoothDriveShare {
  std::int64_t session_id = 0;
  std::int64_t number = 0;
  std::string link;
  std::uint32_t files = 0;
  bfx_core::json::Json to_json() const;
  static constexpr auto json_table() {
    using S = BoothDriveShare;
    using bfx_core::json::field;
    return bfx_core::json::table<S>("BoothDriveShare", field("sessionId", &S::session_id), field("number", &S::number),
                                    field("link", &S::link), field("files", &S::files));
  }
};

// The one turn of every booth Drive write in the program: shares, and the
// destination changes that create folders.
std::mutex& drive_turn();
// A finished session's final photo into its event's Drive folder, one share
// at a time; `progress` hears whole percentages.
bfx_core::Result<BoothDriveShare> share_on_drive(bfx_core::db::Database& db, drive::DriveClient& client,
                                                 std::int64_t session_id,
                                                 const std::function<void(unsigned)>& progress);

struct BlinkSetup {
  std::shared_ptr<const bfx_core::booth::machine::FaceCheck> faces;
  std::optional<BlinkOff> note;  // why there is none
};
// The face check when AI analysis is on and its models are there; otherwise
// none and the reason.
BlinkSetup blink_check(const state::AppState& app);

// What a start hands the running booth beside the shell's drivers; unset,
// the system's printers and hot-folder watcher. Tests give stand-ins, short
// timings and their own addresses.
struct StartServices {
  std::shared_ptr<bfx_core::booth::machine::PrintSink> printer;
  bfx_core::booth::machine::StartHotFolder hot_folder;
  std::optional<bfx_core::booth::machine::BoothTimings> timings;
  std::function<std::vector<bfx_core::lan::LanAddress>()> addresses;
  std::vector<std::uint16_t> lan_ports;
};
// Provided through the registry to replace those services.
struct BoothServices {
  StartServices start;
};

// The "booth" event to every window and listener; a failure is only logged.
void emit(const App& app, const bfx_core::booth::machine::BoothState& state);
void emit_current(const App& app);

// Turns a stored event into the running booth, or answers the state of the
// event already running; another running event refuses the start.
bfx_core::Result<bfx_core::booth::machine::BoothState> start_booth(const App& app, state::AppState& state,
                                                                   BoothShell& shell, std::string_view window,
                                                                   std::int64_t event_id,
                                                                   const StartServices& services);

void register_booth_run(Registry& registry, const std::shared_ptr<BoothShell>& shell);

// The guest screen and the displays (booth_panel.cpp).
// A display's name when it has one, else its physical place as "x,y".
std::string display_id(const Display& display);
// The displays the window system offers; its failure as an error of kind other.
bfx_core::Result<std::vector<Display>> monitors(const App& app);
// {"id", "name", "width", "height", "scale", "hasMainWindow"}; an unnamed
// display is named in the interface language.
DisplayInfo display_info(const Display& display, const std::optional<std::string>& main_id);
// Stores the screen flags and tells the running booth, or without one sends
// the idle state with them to the windows.
void set_screen(const App& app, BoothShell& shell, bool guest_open, bool kiosk_locked);
// Leaves the kiosk lock, closes the guest window and clears both flags.
void close_guest(const App& app, BoothShell& shell);
void register_booth_panel(Registry& registry);

// The template library's commands and exchange files (booth_library.cpp).
// The dialog's answer with the ".bfxtemplate" extension in place of its own.
std::filesystem::path exchange_path(const std::filesystem::path& chosen);
// Reads an exchange file (a regular file, at most the size limit) into the
// library as a new user template; the stored record.
bfx_core::Result<TemplateValue> import_template(const state::AppState& state, const std::filesystem::path& file);
void register_booth_library(Registry& registry);

// The Drive destinations of booth events (booth_drive.cpp).
void register_booth_drive(Registry& registry);

}  // namespace brimcott_framesift_lib::commands::booth
