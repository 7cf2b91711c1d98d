// The folders a drop from the file manager names: a text/uri-list whose
// local file URIs are decoded with GLib. Other URIs (web addresses, other
// hosts), files that are not folders, and names that are not UTF-8 are left
// out and counted, so the page can say why nothing was added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimcott_framesift_lib::gtk {

struct DroppedFolders {
  std::vector<std::string> folders;  // absolute, each once, in the order dropped
  std::size_t ignored = 0;           // entries that are not local folders
  // The local regular files among the ignored entries, in the order dropped
  // (the post editor takes images dropped on it).
  std::vector<std::string> files;
};

// Lines are separated by CRLF (or LF); "#" starts a comment line.
DroppedFolders dropped_folders(std::string_view uri_list);

}  // namespace brimcott_framesift_lib::gtk
