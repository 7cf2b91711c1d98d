// Showing files in the desktop's file manager: the freedesktop
// FileManager1.ShowItems call on the session bus, falling back to opening
// the enclosing folder. Hosts with a desktop use it for Host::reveal.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace brimcott_framesift_lib::file_manager {

// Each path resolved to its canonical form; Other "<path>: <reason>" for one
// that does not resolve.
bfx_core::Result<std::vector<std::filesystem::path>> canonical_paths(const std::vector<std::filesystem::path>& paths);
// Shows the (canonical) files selected in their folders; no file, nothing
// to show. Without a session
// bus, or when neither the call nor the fallback works, fails with Other and
// the reason.
bfx_core::Status show_items(const std::vector<std::filesystem::path>& paths);

}  // namespace brimcott_framesift_lib::file_manager
