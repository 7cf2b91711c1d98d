// The guest screen's presentation: normal, guest (desktop chrome out of the
// way) or kiosk (the program locked in front, no menu), and the share sheet.
//
// On Linux the kiosk lock is the guest screen in full screen, kept above
// other windows, with no menu bar; a Linux desktop cannot stop the user from
// switching away or ending the session, so the lock is a presentation, not a
// guarantee. The option bits keep the values the booth and the logs know.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace brimcott_framesift_lib::kiosk {

enum class PresentationMode : std::uint8_t { Normal = 0, Guest = 1, Kiosk = 2 };
std::string_view mode_name(PresentationMode mode);

inline constexpr std::uint32_t kFullScreen = 0x400;
inline constexpr std::uint32_t kGuestOptions = 0x5;    // auto-hide dock and menu bar
inline constexpr std::uint32_t kKioskOptions = 0x1FA;  // hidden chrome, no switching, no quitting
// Options of a mode alone.
std::uint32_t options_for(PresentationMode mode);
// The options to set: the mode's, with the full-screen bit of the current ones carried over.
std::uint32_t next_options(std::uint32_t current, PresentationMode mode);

// LOCKED: true exactly while the application's last requested mode is Kiosk
// (and the lock took); kept in its states.
bool locked(const App& app);
void set_locked(const App& app, bool value);

// Main thread only: sets the options for the mode. When the desktop refuses
// them, logs "presentation options refused", resets the options to the
// default and returns the refusal.
Status apply(const App& app, PresentationMode mode);

// Records the mode and changes the presentation on the main thread, then
// brings the menu back (Normal, Guest) or removes it (Kiosk). A kiosk lock
// that the desktop refuses leaves nothing locked: LOCKED is cleared, the menu
// comes back, and the refusal is returned.
Status present(const App& app, PresentationMode mode);

}  // namespace brimcott_framesift_lib::kiosk

namespace brimcott_framesift_lib::share {

// The vertical anchor of a point in a view: y itself in a view whose origin
// is at the top (GTK's), else the view's height minus y.
double anchor_y(double y, bool flipped, double view_height);

// Offers the files to share at the point (x, y) of the calling web view.
// Returns once the main thread has the request.
Status share(const App& app, std::string_view window, const std::vector<std::filesystem::path>& paths, double x,
             double y);

}  // namespace brimcott_framesift_lib::share
