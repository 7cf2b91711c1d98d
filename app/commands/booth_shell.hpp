// The booth's side of the application: `BoothShell`, the one managed value
// the booth commands share (its parts in app/commands/booth/), and the
// helpers the booth commands use (event folder placement, the path rules).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/commands/booth/chosen_paths.hpp"
#include "app/commands/booth/drive_share.hpp"
#include "app/commands/booth/guest_screen.hpp"
#include "app/commands/booth/pin_lock_out.hpp"
#include "app/commands/booth/remote_slot.hpp"
#include "app/commands/booth/running_booth.hpp"
#include "app/commands/booth_faces.hpp"
#include "app/commands/booth_records.hpp"
#include "app/drive/client.hpp"
#include "app/registry.hpp"
#include "app/state.hpp"
#include "core/booth/camera/camera.hpp"
#include "core/booth/event.hpp"
#include "core/booth/library.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/remote/site.hpp"
#include "core/error.hpp"
#include "core/lan/addresses.hpp"

namespace brimcott_framesift_lib::drive {
class DriveClient;
}

namespace brimcott_framesift_lib::commands::booth {

// The one managed value the booth commands share: a part per concern, and
// what ties them (the state the screens see joins the running booth and the
// guest screen's flags). Each part has its own lock; none is held across a
// catalog write, a dialog or a copy.
class BoothShell {
 public:
  // The camera drivers are the process's, built once here and kept for its life.
  explicit BoothShell(Clock clock = [] { return std::chrono::steady_clock::now(); });
  BoothShell(Clock clock, bfx_core::booth::camera::Drivers drivers);

  const bfx_core::booth::camera::Drivers& drivers() const { return drivers_; }
  ChosenPaths& paths() { return paths_; }
  const ChosenPaths& paths() const { return paths_; }
  RunningBooth& running() { return running_; }
  const RunningBooth& running() const { return running_; }
  GuestScreen& guest() { return guest_; }
  const GuestScreen& guest() const { return guest_; }
  PinLockOut& pin() { return pin_; }
  RemoteSlot& remote() { return remote_; }
  const RemoteSlot& remote() const { return remote_; }

  // What the screens show: the running booth's published state, or without
  // one a fresh idle state carrying the guest screen's flags.
  bfx_core::booth::machine::BoothState state() const;

 private:
  bfx_core::booth::camera::Drivers drivers_;
  ChosenPaths paths_;
  RunningBooth running_;
  GuestScreen guest_;
  PinLockOut pin_;
  RemoteSlot remote_;
};

bfx_core::CoreError invalid(std::string english, std::string indonesian);
// The refusal of a finished session whose final photo is gone from its folder.
bfx_core::CoreError photo_not_on_disk();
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
RemoteView remote_view(const RemoteLink& link, const std::vector<bfx_core::lan::LanAddress>& addresses);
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

// What the template library reads of each event: name, main template, guest choices.
std::vector<bfx_core::booth::tpl::EventUse> event_uses(const std::vector<bfx_core::booth::BoothEvent>& events);

// Every template of the library (presets first) as a list entry, with the
// names of the events whose main template it is, and of those offering it as
// a guest choice, most recently run first.
bfx_core::Result<std::vector<bfx_core::booth::tpl::TemplateEntry>> booth_templates(const state::AppState& app);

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
  // The actions as sent, each with the keys it reads (none for most).
  struct Choose {
    std::string template_id;
    static constexpr auto json_table() {
      return bfx_core::json::table<Choose>("BoothChoose", bfx_core::json::required("template", &Choose::template_id));
    }
  };
  struct Retake {
    std::optional<ShotNumber> shot;  // none: every shot
    static constexpr auto json_table() {
      return bfx_core::json::table<Retake>("BoothRetake", bfx_core::json::field("shot", &Retake::shot));
    }
  };
  struct FrameFailed {
    std::uint64_t request = 0;
    std::string reason;
    static constexpr auto json_table() {
      using F = FrameFailed;
      return bfx_core::json::table<F>("BoothFrameFailed", bfx_core::json::required("request", &F::request),
                                      bfx_core::json::required("reason", &F::reason));
    }
  };
  using C = bfx_core::booth::machine::Command;
  using Sent = std::variant<C::Start, Choose, C::Cancel, Retake, C::Accept, C::Retry, C::Dismiss, FrameFailed>;
  static constexpr std::string_view kWords[] = {"start",  "choose", "cancel",  "retake",
                                                "accept", "retry",  "dismiss", "frameFailed"};

  static constexpr std::string_view ts_name = "BoothAction";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    return bfx_core::json::ts_tagged_keys<Sent>(d, "type", kWords);
  }
  bfx_core::booth::machine::Command command;
  static std::expected<BoothAction, std::string> from_json(const bfx_core::json::Json& value);
};

// The durations of a real event's sessions.
bfx_core::booth::machine::BoothTimings event_timings();
// A frame's capture number: an optional "+", then only digits, within 64 bits.
std::optional<std::uint64_t> capture_number(std::string_view value);
// Four dotted decimal numbers 0 to 255, no leading zeros, nothing else.
bool is_network_address(std::string_view text);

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

// The running booth's state, to every window and listener.
inline constexpr Event<bfx_core::booth::machine::BoothState> kBoothEvent{"booth"};
// The "booth" event sent; a failure is only logged.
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
