// The windows of the program, by label.
#pragma once

#include "app/host.hpp"

namespace brimcott_framesift_lib::windows {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kSplash = "splash";
inline constexpr std::string_view kAbout = "about";
inline constexpr std::string_view kGuest = "booth";

// "main": index.html, hidden until the splash hands over.
WindowSpec main_window();
// "splash": splash.html.
WindowSpec splash_window();
// "about": splash.html, inner size 680 by 480.
WindowSpec about_window();

}  // namespace brimcott_framesift_lib::windows
