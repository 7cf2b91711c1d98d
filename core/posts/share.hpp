// Fresh folders for sharing post pages: each share renders its pages into a
// new folder under the cache folder's "posts-share" and hands them to the
// system share sheet; folders left by shares over an hour old are cleared
// out on the way.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/posts/assets.hpp"

namespace bfx_core::posts {

// A new, empty folder "<ms since 1970>-<n>" under `root`, n counting the
// process's shares from 0.
Result<std::filesystem::path> share_folder(const std::filesystem::path& root, assets::WallTime now);

}  // namespace bfx_core::posts
