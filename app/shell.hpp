// The configuration of a window shell: the callbacks the program installs on
// it (in the order they are installed) and the generated configuration
// (windows, security policy). Both shells, GTK and headless, run it the same way.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/ipc/request.hpp"
#include "app/menu/model.hpp"
#include "app/program_settings.hpp"
#include "app/protocol/serve.hpp"

namespace brimcott_framesift_lib {

enum class MediaKind { Camera, Microphone, Other };
enum class Permission { Allow, Deny, Default };
// Camera for "main" and "booth" only; the microphone never; other kinds ask the user.
Permission media_permission(std::string_view window, MediaKind kind);

struct ShellHooks {
  // The command handler (window guard, then dispatcher); false for an unknown name.
  std::function<bool(ipc::Request&&)> command;
  // The "bfx" scheme handler: answers through the responder, later, from any thread.
  std::function<void(protocol::MediaRequest, std::function<void(protocol::Response)>)> media;
  std::function<Permission(std::string_view window, MediaKind kind)> permission;
  // Builds the initial menu.
  std::function<Result<menu::Menu>()> menu;
  // A window was destroyed (the splash hand-over listens for "splash").
  std::function<void(std::string_view window)> window_destroyed;
  // A menu item was chosen.
  std::function<void(std::string_view id)> menu_event;
  // Runs once the loop is ready and the configured windows exist.
  std::function<Status()> setup;
  // Runs on the main thread when the loop has ended.
  std::function<void()> exit;
};

struct ShellConfig {
  std::vector<WindowSpec> windows;  // created when the loop is ready, in order
  std::string content_security_policy;
};

// The shell configuration steps, in order, over the application.
ShellHooks configure(const App& app);
// The generated configuration, built on its own thread with an 8 MiB stack.
Result<ShellConfig> build_config();

// A shell with an event loop.
class LoopHost : public Host {
 public:
  // Takes the configuration and the callbacks; fails when the shell cannot be built.
  virtual Status build(const ShellConfig& config, ShellHooks hooks) = 0;
  // Creates the windows, installs the initial menu, runs setup on the loop's
  // ready event and the loop until it ends. Returns false when setup failed
  // (the reason is already reported).
  virtual bool run() = 0;
  // After the loop: refuses new main-thread jobs and destroys queued ones.
  virtual void close() = 0;
  // Once the exit has run, starts `program` in this process's place (an
  // installed update); returns only when that could not be done.
  virtual void restart(const std::filesystem::path& program) = 0;
};

// The whole life of the program on a shell: configure, build, run, exit,
// with the starter's settings managed for the modules. Returns the process
// exit status.
int run_program(const std::shared_ptr<LoopHost>& host, const std::shared_ptr<Runtime>& runtime,
                ProgramSettings settings = {});

}  // namespace brimcott_framesift_lib
