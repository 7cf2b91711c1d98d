// The program: the GTK/WebKitGTK window shell over the application layer.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/gtk/gtk_host.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "core/pipeline/analysis/previews.hpp"

namespace {

// Without a GPU device (a virtual machine, a remote session) WebKit would draw
// through a software emulation of OpenGL; its own CPU renderer costs far less
// there. A value the user set is kept.
void draw_on_cpu_without_gpu() {
  std::error_code ec;
  bool gpu = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) gpu = true;
  }
  if (!gpu) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts; refused, the allocator's defaults still work, only slower.
  (void)bfx_core::pipeline::analysis::retain_freed_memory();
  draw_on_cpu_without_gpu();
  g_set_prgname("brimcott_framesift");
  auto runtime =
      std::make_shared<brimcott_framesift_lib::Runtime>(brimcott_framesift_lib::Runtime::default_workers(), 64);
  auto host = std::make_shared<brimcott_framesift_lib::gtk::GtkHost>(brimcott_framesift_lib::gtk::embedded_pages());
  // "--automation": WebKit's WebDriver starts the program this way to drive its main window.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  host->set_automation(automation);
  host->set_arguments(std::vector<std::string>(argv, argv + argc));
  // Only a window a test drives may be pointed at stand-in models: the table
  // holds the digests every model file is checked against, so a photographer's
  // run never reads it from the environment.
  brimcott_framesift_lib::ProgramSettings settings;
  if (const char* table = std::getenv("BFX_MODEL_TABLE"); automation && table && *table) settings.model_table = table;
  // Likewise the Drive client: the file names the OAuth client, the addresses
  // and the authority to trust, so only a driven window talks to a fake Google.
  if (const char* drive = std::getenv("BFX_DRIVE_TEST"); automation && drive && *drive) settings.drive_test = drive;
  if (const char* update = std::getenv("BFX_UPDATE_TEST"); automation && update && *update) {
    settings.update_test = update;
  }
  // And the shorter waits, so a driven window waits out a short PIN lock-out.
  if (automation) {
    if (auto waits = brimcott_framesift_lib::startup::read_test_waits(std::getenv, settings); !waits) {
      std::fprintf(stderr, "%s\n", waits.error().to_string().c_str());
      return 2;
    }
  }
  return brimcott_framesift_lib::run_program(host, runtime, std::move(settings));
}
