// Tethered capture: a `CameraDriver` is one kind of camera connection (it
// describes itself, lists the cameras it reaches and opens one); a `Camera`
// is one opened camera that shoots, reports finished files and gives
// live-view pictures. The records describing drivers, cameras and the
// connection state travel to the operator panel and the guest screen.
//
// Threading: a driver is shared by the shell's command threads and the
// tether worker, so its calls must be safe from any thread; a camera is used
// by one thread at a time (the tether worker's).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/imaging/picture.hpp"
#include "core/json.hpp"

namespace bfx_core::booth::camera {

// One camera driver as the operator panel lists it; `label` is in the
// language current when the record was made.
struct DriverInfo {
  std::string name;  // the fixed identifier: "sony", "simulated"
  std::string label;
  std::optional<std::string> unavailable;  // why the driver cannot be used
  bool operator==(const DriverInfo&) const = default;
  // {"name", "label", "unavailable"}, the last null when the driver works.
  json::Json to_json() const;
  static constexpr auto json_table() {
    using json::field;
    return json::table<DriverInfo>("CameraDriver", field("name", &DriverInfo::name), field("label", &DriverInfo::label),
                                   field("unavailable", &DriverInfo::unavailable));
  }
};

// One camera a driver reaches; `id` is passed back to `open`.
struct CameraInfo {
  std::string driver;
  std::string id;
  std::string model;
  bool operator==(const CameraInfo&) const = default;
  json::Json to_json() const;
  static constexpr auto json_table() {
    using json::field;
    return json::table<CameraInfo>("CameraInfo", field("driver", &CameraInfo::driver), field("id", &CameraInfo::id),
                                   field("model", &CameraInfo::model));
  }
};

// The tether's connection state. Equal when the states and their texts are
// equal byte for byte (the booth state's change test relies on it).
struct CameraStatus {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Ready {
    std::string model;
    bool operator==(const Ready&) const = default;
  };
  struct Missing {
    std::string reason;  // for the user, in the current language
    bool operator==(const Missing&) const = default;
  };
  std::variant<Connecting, Ready, Missing> value;
  bool operator==(const CameraStatus&) const = default;

  static CameraStatus connecting() { return {Connecting{}}; }
  static CameraStatus ready(std::string model) { return {Ready{std::move(model)}}; }
  static CameraStatus missing(std::string reason) { return {Missing{std::move(reason)}}; }
  // {"state":"connecting"}, {"state":"ready","model":…}, {"state":"missing","reason":…}.
  json::Json to_json() const;
  // The window's type of what to_json writes.
  static constexpr std::string_view ts_name = "CameraStatus";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return ts_text();
  }
  static std::string ts_text();
};

// What `Camera::poll` reports, in the order it happened.
struct CameraEvent {
  struct Photo {
    std::filesystem::path path;
    std::optional<std::filesystem::path> raw;  // the RAW file of the same shot
    bool operator==(const Photo&) const = default;
  };
  struct Lost {
    std::string reason;  // for the user
    bool operator==(const Lost&) const = default;
  };
  std::variant<Photo, Lost> value;
  bool operator==(const CameraEvent&) const = default;
};

class Camera {
 public:
  virtual ~Camera() = default;
  virtual std::string model() const = 0;
  // Starts one shot; success only means it started: the photo comes by poll.
  virtual Status shoot() = 0;
  virtual std::vector<CameraEvent> poll() = 0;
  // One JPEG picture, or none when no new one is ready.
  virtual std::optional<std::vector<std::uint8_t>> live_view() = 0;
};

class CameraDriver {
 public:
  virtual ~CameraDriver() = default;
  virtual DriverInfo info() const = 0;
  virtual Result<std::vector<CameraInfo>> list() const = 0;
  // `folder` is where the camera stores the photos it takes.
  virtual Result<std::unique_ptr<Camera>> open(const std::string& id, const std::filesystem::path& folder) const = 0;
};

using Drivers = std::vector<std::shared_ptr<const CameraDriver>>;

// The simulated camera draws its own pictures: a development and test
// stand-in for a real camera, offered only when the build is asked to.
class SimulatedDriver final : public CameraDriver {
 public:
  static constexpr std::chrono::milliseconds kShotDelay{700};
  explicit SimulatedDriver(std::chrono::nanoseconds delay = kShotDelay) : delay_(delay) {}
  DriverInfo info() const override;
  Result<std::vector<CameraInfo>> list() const override;
  Result<std::unique_ptr<Camera>> open(const std::string& id, const std::filesystem::path& folder) const override;

 private:
  std::chrono::nanoseconds delay_;
};

// The simulated picture: a sky whose colours turn once every 12.5 s, a sun
// swinging left and right, a rolling horizon over the ground and, with
// `marks`, one dark square per shot number (at most 20) in the band below
// the top. Computed in 32-bit floats so that every build gives the same bits.
imaging::RgbPicture scene(std::uint32_t width, std::uint32_t height, bool marks, std::uint32_t number, float t);

// "SIM" + the number zero-padded to five digits + ".JPG".
std::string simulated_file_name(std::uint32_t number);

}  // namespace bfx_core::booth::camera
