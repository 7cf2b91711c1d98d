// The remote-control site's side of the application: the bridge through
// which the site's connection threads reach the running booth, and the
// operator panel's commands that start, show and stop the site.
//
// The site only ever runs with an operator PIN set (it admits phones with
// that PIN alone) and for a running event, whose work folder it serves
// pictures from.
#include <fmt/format.h>

#include "app/commands/booth_shell.hpp"
#include "core/booth/lock.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace remote = bfx_core::booth::remote;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;

namespace {

constexpr std::string_view kRemoteLog = "brimcott_framesift_lib::commands::booth::remote";

CoreError no_event_running() { return invalid("No event is running.", "Tidak ada acara yang berjalan."); }

}  // namespace

bfx_core::booth::machine::BoothState RemoteBridge::state() {
  if (auto shell = shell_.lock()) return shell->state();
  return {};
}

Status RemoteBridge::send(bfx_core::booth::machine::Command command) {
  // Sent under the slot's lock, in the order of the panel's and the guest
  // screen's commands; none reaches a runner being replaced.
  auto shell = shell_.lock();
  if (!shell || !shell->running().send(std::move(command))) return fail(no_event_running());
  return {};
}

Result<bool> RemoteBridge::check_pin(std::string_view pin) {
  auto app = app_.lock();
  if (!app || !app->db) return fail(CoreError::other("the catalog is closed"));
  return bfx_core::booth::check_pin(*app->db, pin);
}

RemoteView remote_view(const RemoteLink& link, const std::vector<bfx_core::lan::LanAddress>& addresses) {
  RemoteView view;
  view.links.reserve(addresses.size());
  for (const bfx_core::lan::LanAddress& address : addresses) {
    view.links.push_back(
        {address.interface, address.ip, fmt::format("http://{}:{}/r/{}", address.ip, link.port, link.token)});
  }
  return view;
}

void register_booth_remote(Registry& registry, const std::shared_ptr<BoothShell>& shell) {
  // Before the running booth and the catalog go: no phone reaches either
  // while they close.
  registry.on_exit("booth-remote", [shell](const App&) {
    if (auto site = shell->remote().take()) bfx_core::log::info(kRemoteLog, "booth remote control off");
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::CallingWindow;
  using ipc::Managed;

  table.add("booth_remote_start",
            [](CallingWindow window, Managed<state::AppState> app, Managed<BoothShell> booth) -> Result<RemoteView> {
              if (window.label == "booth") return fail(operator_only());
              auto preferences = bfx_core::booth::load_preferences(*app->db);
              if (!preferences) return fail(preferences.error());
              if (!preferences->has_pin) {
                return fail(invalid("Set the operator PIN first: remote control asks for it.",
                                    "Atur PIN operator terlebih dahulu: remote control memintanya."));
              }
              auto runner = booth->running().runner();
              if (!runner) return fail(invalid("Start the event first.", "Mulai acara terlebih dahulu."));
              const std::string uuid = runner->event_uuid();
              runner.reset();
              std::weak_ptr<BoothShell> weak_shell = booth.state;
              std::weak_ptr<state::AppState> weak_app = app.state;
              auto link = booth->remote().ensure([&]() -> Result<remote::RemoteServer> {
                auto started = remote::RemoteServer::start(std::make_shared<RemoteBridge>(weak_shell, weak_app),
                                                           app->cache_dir / "booth" / uuid);
                if (started) bfx_core::log::info(kRemoteLog, "booth remote control on");
                return started;
              });
              if (!link) return fail(link.error());
              return remote_view(*link, bfx_core::lan::lan_addresses());
            });

  table.add("booth_remote_view", [](Managed<BoothShell> booth) -> std::optional<RemoteView> {
    const auto link = booth->remote().link();
    if (!link) return std::nullopt;
    return remote_view(*link, bfx_core::lan::lan_addresses());
  });

  table.add("booth_remote_stop", [](CallingWindow window, Managed<BoothShell> booth) -> Status {
    if (window.label == "booth") return fail(operator_only());
    // Dropped here, on the blocking pool: stopping joins the site's threads.
    if (auto site = booth->remote().take()) {
      site.reset();
      bfx_core::log::info(kRemoteLog, "booth remote control off");
    }
    return {};
  });
}

}  // namespace brimcott_framesift_lib::commands::booth
