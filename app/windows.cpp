/*
 * Describes the main, splash and about windows as plain values, and gives the Host answers that
 * report no display.
 */
#include "app/windows.hpp"

#include "app/build_info.hpp"
#include "app/host.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib {

// A failure ends here as a debug log entry, so the caller carries on without learning of it.
void best_effort(const Status& status, std::string_view what) {
  if (!status) {
    bfx_core::log::debug("brimcott_framesift_lib::windows", "window work skipped",
                         {{"what", what}, {"error", status.error().to_string()}});
  }
}

// An empty list is a success, so callers must handle having no display separately from an error.
Result<std::vector<Display>> Host::displays() const { return std::vector<Display>(); }

std::optional<Display> Host::window_display(std::string_view) const { return std::nullopt; }

namespace windows {

WindowSpec main_window() {
  return WindowSpec{std::string(kMain), "index.html", std::string(build::kProductName), 1480, 920, 1100, 680,
                    Rgb{30, 30, 30},    false};
}

WindowSpec splash_window() {
  return WindowSpec{
      std::string(kSplash), "splash.html", std::string(build::kProductName), 680, 400, std::nullopt, std::nullopt,
      Rgb{11, 9, 9},        true};
}

// Shares its page with the splash window; only the label and the height, 480 against 400, differ.
WindowSpec about_window() {
  return WindowSpec{
      std::string(kAbout), "splash.html", std::string(build::kProductName), 680, 480, std::nullopt, std::nullopt,
      Rgb{11, 9, 9},       true};
}

}  // namespace windows
}  // namespace brimcott_framesift_lib
