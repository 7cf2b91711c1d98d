// The program: the GTK/WebKitGTK window shell over the application layer.
#include <glib.h>

#include <memory>

#include "app/gtk/gtk_host.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"

int main() {
  g_set_prgname("brimcott_framesift");
  auto runtime = std::make_shared<brimcott_framesift_lib::Runtime>(brimcott_framesift_lib::Runtime::default_workers(), 64);
  auto host = std::make_shared<brimcott_framesift_lib::gtk::GtkHost>(brimcott_framesift_lib::gtk::embedded_pages());
  return brimcott_framesift_lib::run_program(host, runtime);
}
