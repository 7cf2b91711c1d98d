// The user's own folders as the desktop names them (the XDG user folders of
// "user-dirs.dirs"), with the usual names under the home folder when the
// desktop names none.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace bfx_core::util {

// The home folder: $HOME, else the password database's; none when neither names one.
std::optional<std::filesystem::path> home_folder();
// The folder of one XDG user-folder key ("DOWNLOAD", "PICTURES", ...): the
// desktop's setting, else home/`fallback`; none without a home folder.
std::optional<std::filesystem::path> user_folder(std::string_view key, std::string_view fallback);

}  // namespace bfx_core::util
