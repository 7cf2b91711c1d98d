// The control side of the simulated camera core (libCr_Core.so built from
// sim/core.cpp): what the simulated camera does, what it was asked to do,
// and callbacks sent on demand. Without a call to set_scenario the core plays
// the default: one camera that connects, shoots and shows live view.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bfx_sim {

struct SimCamera {
  std::vector<std::uint8_t> id;
  std::optional<std::string> model;  // absent: the camera gives no model
  bool has_info = true;              // false: the enumeration has no information at its index
};

// The default camera: a 16-byte identifier and a model.
SimCamera default_camera();

// How the camera answers a connection.
enum class Answer { connected, never, error_first, disconnected_first };

struct Scenario {
  bool init_ok = true;
  std::uint32_t version = 0x02010300;
  bool enumeration = true;              // false: EnumCameraObjects gives no enumeration
  std::uint32_t enumeration_error = 0;  // the answer of EnumCameraObjects
  std::chrono::milliseconds enumeration_takes{0};
  std::vector<SimCamera> cameras{default_camera()};
  std::uint32_t connect_error = 0;  // non-zero: Connect refuses with it
  Answer answer = Answer::connected;
  std::chrono::milliseconds answer_after{100};
  std::uint32_t answer_code = 0;  // the code of OnError or OnDisconnected before the connection
  std::uint32_t save_info_error = 0;
  std::uint32_t shutter_error = 0;      // non-zero: the press command is refused with it
  std::uint64_t still_destination = 2;  // the value property 0x0119 starts with
  // Files written into the save folder after each accepted press, in order;
  // "{n}" stands for the shot number (1, 2, ...).
  std::vector<std::string> shot_files{"DSC{n}.JPG"};
  std::chrono::milliseconds shot_after{200};  // from the press to the first file
  std::chrono::milliseconds file_gap{0};      // between the files of one shot
  bool live_view = true;
  std::size_t live_view_bytes = 0;  // 0: a small frame; else a JPEG of exactly this size
};

// One call the bridge made into the core.
struct Call {
  std::string op;  // "Init", "Connect", "SetDeviceProperty", "SendCommand", "SetSaveInfo", ...
  std::uint32_t code = 0;
  std::uint64_t value = 0;
  std::uint32_t type = 0;
  std::string text;
  std::chrono::steady_clock::time_point at;
};

// Replaces the scenario and forgets the calls made so far. Devices already
// connected keep running under the old one.
void set_scenario(Scenario scenario);
std::vector<Call> calls();

// Callbacks sent now from each connected device's own thread, as a camera
// would send them.
void send_download(const std::string& path);
void send_error(std::uint32_t code);
void send_disconnected(std::uint32_t code);
void send_connected();
// Returns once every callback sent so far (and every one already due) has
// been delivered.
void settle();

// Enumerations not given back, devices not released, property arrays not
// given back.
std::size_t open_enumerations();
// The most enumerations open at one moment since the scenario was set.
std::size_t most_open_enumerations();
std::size_t live_devices();
std::size_t open_property_arrays();

// The JPEG a shot writes.
std::vector<std::uint8_t> shot_jpeg();

}  // namespace bfx_sim
