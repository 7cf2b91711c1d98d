// The program's side of the camera bridge library (libbfx_sony.so): finding
// it, binding its functions by name once per process, and the messages for
// the SDK's error codes. The program never links the library: a build or an
// installation without it still runs, and says why the camera is missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-bridge/bfx_sony.h"
#include "core/booth/camera/camera.hpp"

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

// Why there is no bridge, kept as what happened and worded only when shown:
// the process keeps its first answer while the language may change since.
struct LoadFailure {
  enum class Kind : std::uint8_t {
    Missing,     // no library beside the program or in the SDK folder
    Unloadable,  // the loader refused it: `detail` is its text
    Unbound,     // an entry point is missing: `detail` is the loader's text
    Stopped,     // the SDK did not start
  };
  Kind kind = Kind::Missing;
  std::string detail;
  // The text for the user, in the current language.
  std::string text() const;
  bool operator==(const LoadFailure&) const = default;
};

// A bridge, or why there is none.
using Loaded = std::expected<Bridge, LoadFailure>;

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

// Finds, opens, binds and starts a bridge. Not cached: load() is.
Loaded load_from(const Places& places);

// The process's bridge: loaded the first time it is asked for (concurrent
// first callers wait for the one loading) and never again, a failure
// included, until the program restarts.
const Loaded& load();

// The driver over the process's bridge. It holds nothing: every call reads
// load(), which it triggers the first time. Its calls are safe from any
// thread (the bridge serialises its own listing).
class SonyDriver final : public bfx_core::booth::camera::CameraDriver {
 public:
  bfx_core::booth::camera::DriverInfo info() const override;
  bfx_core::Result<std::vector<bfx_core::booth::camera::CameraInfo>> list() const override;
  bfx_core::Result<std::unique_ptr<bfx_core::booth::camera::Camera>> open(
      const std::string& id, const std::filesystem::path& folder) const override;
};

// A downloaded file not reported yet, with the moment it came in.
struct PendingFile {
  std::string path;
  std::chrono::steady_clock::time_point arrival;
};

// A file waits this long for the other file of its shot (a JPEG for its
// RAW, a RAW for its JPEG) before it is reported alone.
inline constexpr std::chrono::milliseconds kPairWait{1500};

// The photos ready at `now`: complete pairs at once, a lone file once it has
// waited kPairWait. Reported files leave `pending`; the others stay, in
// order, with their arrival.
std::vector<bfx_core::booth::camera::CameraEvent> take_ready(std::vector<PendingFile>& pending,
                                                             std::chrono::steady_clock::time_point now);

// One opened camera over the bridge, used by one thread at a time. Dropping
// it closes the handle (which disconnects the camera) exactly once.
class SonyCamera final : public bfx_core::booth::camera::Camera {
 public:
  SonyCamera(std::string model, const Bridge& bridge, bfx_sony_camera* handle)
      : model_(std::move(model)), bridge_(bridge), handle_(handle) {}
  ~SonyCamera() override;
  SonyCamera(const SonyCamera&) = delete;
  SonyCamera& operator=(const SonyCamera&) = delete;

  std::string model() const override { return model_; }
  // Blocks for the camera's whole press (over half a second).
  bfx_core::Status shoot() override;
  // The downloads ready by take_ready's rule, then, once per camera, the
  // loss of its connection.
  std::vector<bfx_core::booth::camera::CameraEvent> poll() override;
  std::optional<std::vector<std::uint8_t>> live_view() override;

 private:
  std::string model_;
  std::vector<PendingFile> pending_;
  Bridge bridge_;
  bfx_sony_camera* handle_;
  bool lost_ = false;
};

}  // namespace brimcott_framesift_lib::cameras::sony
