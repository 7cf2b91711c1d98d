// The program's side of the camera bridge library (libbfx_sony.so): finding
// it, binding its functions by name once per process, and the messages for
// the SDK's error codes. The program never links the library: a build or an
// installation without it still runs, and says why the camera is missing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "camera-bridge/bfx_sony.h"

namespace brimcott_framesift_lib::cameras::sony {

// The SDK's numeric error code as a message for the user, in the current
// language, with the code in hexadecimal: "The camera was disconnected. (0x8207)".
std::string sdk_error(std::uint32_t code);

// The bound entry points (bfx_sony_init is called once while loading and not
// kept) and the open library, which stays loaded for the rest of the process.
struct Bridge {
  bfx_sony_list_fn list = nullptr;
  bfx_sony_open_fn open = nullptr;
  bfx_sony_connected_fn connected = nullptr;
  bfx_sony_last_error_fn last_error = nullptr;
  bfx_sony_shoot_fn shoot = nullptr;
  bfx_sony_next_file_fn next_file = nullptr;
  bfx_sony_live_view_fn live_view = nullptr;
  bfx_sony_close_fn close = nullptr;
  void* library = nullptr;
  std::filesystem::path path;
};

// A bridge, or the text saying why there is none.
using Loaded = std::expected<Bridge, std::string>;

// Where the library is looked for: beside the program (its folder's "../lib",
// where an installed version keeps its libraries), then the SDK folder named
// by BFX_SONY_SDK_DIR.
struct Places {
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> sdk_dir;
};
Places process_places();

// The library file to load, when there is one. Finding it in the SDK folder
// first links the SDK's adapter folder ("CrAdapter") into the program's
// library folder, where the SDK core looks for it.
std::optional<std::filesystem::path> find_library(const Places& places);

// Finds, opens, binds and starts a bridge; every failure is a text for the
// user. Not cached: load() is.
Loaded load_from(const Places& places);

// The process's bridge: loaded the first time it is asked for (concurrent
// first callers wait for the one loading) and never again, a failure
// included, until the program restarts.
const Loaded& load();

}  // namespace brimcott_framesift_lib::cameras::sony
