// The program: the GTK/WebKitGTK window shell over the application layer.
#include <glib.h>

#include <memory>
#include <string_view>

#include "app/gtk/gtk_host.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"
#include "core/analysis/stage/previews.hpp"

int main(int argc, char** argv) {
  // Before any thread starts; refused, the allocator's defaults still work, only slower.
  (void)bfx_core::pipeline::stages::retain_freed_memory();
  g_set_prgname("brimcott_framesift");
  auto runtime =
      std::make_shared<brimcott_framesift_lib::Runtime>(brimcott_framesift_lib::Runtime::default_workers(), 64);
  auto host = std::make_shared<brimcott_framesift_lib::gtk::GtkHost>(brimcott_framesift_lib::gtk::embedded_pages());
  // "--automation": WebKit's WebDriver starts the program this way to drive its main window.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") host->set_automation(true);
  }
  return brimcott_framesift_lib::run_program(host, runtime);
}
