#include "app/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "app/commands/modules.hpp"
#include "app/ipc/handler.hpp"
#include "app/menu/menu.hpp"
#include "app/restart.hpp"
#include "app/splash.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"

namespace brimcott_framesift_lib {

Permission media_permission(std::string_view window, MediaKind kind) {
  switch (kind) {
    case MediaKind::Camera:
      return window == windows::kMain || window == windows::kGuest ? Permission::Allow : Permission::Deny;
    case MediaKind::Microphone:
      return Permission::Deny;
    case MediaKind::Other:
      return Permission::Default;
  }
  return Permission::Default;
}

ShellHooks configure(const App& app) {
  ShellHooks hooks;
  // 1. The modules, in order, and the splash state.
  app.states().manage(modules::build_registry());
  app.states().manage(std::make_shared<splash::Splash>());
  // 2. The command handler: the window guard, then the dispatcher.
  auto handler = ipc::make_handler(app);
  hooks.command = [handler](ipc::Request&& request) { return handler->handle(std::move(request)); };
  // 3. The "bfx" media scheme.
  hooks.media = [app](protocol::MediaRequest request, std::function<void(protocol::Response)> responder) {
    protocol::handle(app, std::move(request), std::move(responder));
  };
  // 4. Camera and microphone requests of the web views.
  hooks.permission = media_permission;
  // 5. The menu builder.
  hooks.menu = [] { return menu::menu(); };
  // 6. The splash window's destruction counts as the splash being done.
  hooks.window_destroyed = [app](std::string_view window) {
    if (window == windows::kSplash) splash::finished(app);
  };
  // 7. Menu events.
  hooks.menu_event = [app](std::string_view id) { menu::on_menu_event(app, id); };
  // 8. Dialogs and the opener are the shell's own (Host); the self-updater
  //    comes with the update service.
  // 9. The setup step, and the exit sequence of the run event handler.
  hooks.setup = [app] { return startup::setup(app); };
  hooks.exit = [app] { startup::exit_sequence(app); };
  return hooks;
}

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' bfx: http://bfx.localhost https://bfx.localhost data: blob:; "
    "font-src 'self' data: bfx: http://bfx.localhost https://bfx.localhost; "
    "media-src 'self' bfx: http://bfx.localhost https://bfx.localhost http://127.0.0.1:*; "
    "connect-src bfx: http://bfx.localhost https://bfx.localhost";

struct ConfigJob {
  Result<ShellConfig> result = bfx_core::fail(CoreError::other("the configuration was not built"));
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  ShellConfig config;
  config.windows = {windows::splash_window(), windows::main_window()};
  config.content_security_policy = std::string(kContentSecurityPolicy);
  job->result = std::move(config);
  return nullptr;
}

}  // namespace

Result<ShellConfig> build_config() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::fprintf(stderr, "could not start the configuration thread (os error %d)\n", made);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

int run_program(const std::shared_ptr<LoopHost>& host, const std::shared_ptr<Runtime>& runtime,
                ProgramSettings settings) {
  startup::init_language();
  App app(host, runtime);
  app.states().manage(std::make_shared<ProgramSettings>(std::move(settings)));
  auto restart = std::make_shared<RestartRequest>();
  app.states().manage(restart);
  ShellHooks hooks = configure(app);
  auto config = build_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().to_string().c_str());
    return 101;
  }
  auto exit_hook = hooks.exit;
  if (auto built = host->build(*config, std::move(hooks)); !built) {
    std::fprintf(stderr, "error while building Movra: %s\n", built.error().to_string().c_str());
    std::abort();
  }
  const bool ok = host->run();
  host->close();
  app.begin_exit();
  if (ok) exit_hook();
  // Every job is asked to stop and joined before the runtime and the states go.
  app.jobs().shutdown();
  runtime->shutdown();
  // Dropping the states releases the catalog and flushes the log last.
  app.states().clear();
  if (auto program = restart->asked(); ok && program) host->restart(*program);
  return ok ? 0 : 1;
}

}  // namespace brimcott_framesift_lib
