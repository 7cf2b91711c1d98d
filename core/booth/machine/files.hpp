// Free names and verified copies of the booth's photo files: a photo from a
// camera or a hot folder is copied into the event folder under a name
// nothing holds, streamed, flushed, read back and checked before it takes
// that name, and never over an entry that appeared meanwhile.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace bfx_core::booth::machine {

// The first path in `folder` at which no entry exists (a dangling link
// counts as one): `name`, then "stem (1).ext", "stem (2).ext", …; a name
// whose only dot leads has no extension.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name);

// Copies a regular file into `folder` (made with its parents) under the free
// name for `name`, keeping its modification time; returns the path used.
// The source is opened without following a link and without waiting on a
// FIFO or device, and only a regular file is taken. A name taken between the
// choice and the rename gives "{} already exists".
Result<std::filesystem::path> copy_into(const std::filesystem::path& source, const std::filesystem::path& folder,
                                        const std::string& name);

}  // namespace bfx_core::booth::machine
