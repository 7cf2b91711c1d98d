// What the window shell tells a page of a drag and drop on it. The shell
// (app/gtk/window_drops.cpp) sends them to its web views itself; they are
// declared here, in the library, where the list of events gathers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/event.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib {

// What the window shell found in a drop on a page.
struct FoldersDropped {
  std::vector<std::string> paths;  // local folders
  std::int64_t ignored = 0;        // entries that are not local folders
  std::vector<std::string> files;  // the local regular files among them
  static constexpr auto json_table();
};
constexpr auto FoldersDropped::json_table() {
  namespace json = bfx_core::json;
  using F = FoldersDropped;
  return json::table<F>("FoldersDropped", json::field("paths", &F::paths), json::field("ignored", &F::ignored),
                        json::field("files", &F::files));
}

inline constexpr Event<FoldersDropped> kFoldersDropped{"folders-dropped"};
// Whether a drag of something droppable is over the page.
inline constexpr Event<bool> kFolderDrag{"folder-drag"};

}  // namespace brimcott_framesift_lib
