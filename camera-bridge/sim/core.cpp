// A simulated camera behind the SDK's interface, under the SDK core's name,
// so the bridge can be built and tested where no camera and no SDK are.
// Each connected device calls back from a thread of its own until it is
// released, as the SDK does.
#include <cstddef>
#include <cstdio>
// After the two above: it uses size_t and FILE without including them.
#include <jpeglib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "CameraRemote_SDK.h"
#include "camera-bridge/sim/sim_camera.hpp"

namespace bfx_sim {
namespace {

using Clock = std::chrono::steady_clock;

// Where a live-view image starts inside the lent buffer (the SDK puts a
// header of its own before it).
constexpr std::size_t kLiveViewOffset = 64;
// The simulator's one answer to a handle it does not know, to missing arguments and to a live-view
// buffer that is too small.
constexpr SCRSDK::CrError kSimRefused = 0x8402;
// Must equal the code the bridge asks for, or the scenario's setting would never reach the
// bridge's check.
constexpr SCRSDK::CrInt32u kStillDestination = 0x0119;

// Draws a colour gradient and compresses it in memory. Width and height must be positive.
// libjpeg's standard error handler ends the process on a fatal error, so there is no failure
// result to check.
std::vector<std::uint8_t> encode_jpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // With a null pointer passed in, libjpeg allocates the output itself and enlarges it as needed;
  // that memory is the caller's to free.
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and gives the row its
  // green value. Red grows with x: at a width of 320 it runs from 0 to 254.
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / width);
      row[x * 3 + 1] = static_cast<std::uint8_t>(info.next_scanline * 255 / info.image_height);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The pointer and length are final only after jpeg_finish_compress, so the copy comes after it.
  // Destroying the compressor does not free the output, which is why free follows.
  std::vector<std::uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// A valid JPEG of exactly the given size (when it is larger than the picture
// itself), grown with comment segments after the start marker.
std::vector<std::uint8_t> jpeg_of_size(std::size_t size) {
  std::vector<std::uint8_t> picture = encode_jpeg(64, 48);
  // A comment segment takes at least four bytes, so a size up to four bytes above the picture's
  // returns the picture unchanged. Past this line, extra is five or more.
  if (size <= picture.size() + 4) return picture;
  std::size_t extra = size - picture.size();
  // The first two bytes are the start marker, which has to stay in front; the comments go between
  // it and the rest of the picture.
  std::vector<std::uint8_t> bytes(picture.begin(), picture.begin() + 2);
  bytes.reserve(size);
  while (extra > 0) {
    // A segment is a two-byte marker plus a length field that counts itself but not the marker.
    // The field's limit of 65535 makes 65537 bytes the largest segment.
    std::size_t segment = std::min<std::size_t>(extra, 65537);
    // Keeps the last piece from being too small for a segment. With 65539 bytes to add, a full
    // segment would leave 2; shortening it to 65533 leaves 6, enough for a header and two filler
    // bytes.
    if (extra - segment > 0 && extra - segment < 4) segment -= 4;
    const std::size_t length = segment - 2;
    bytes.insert(bytes.end(),
                 {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
    bytes.insert(bytes.end(), segment - 4, 'x');
    extra -= segment;
  }
  bytes.insert(bytes.end(), picture.begin() + 2, picture.end());
  return bytes;
}

// Owns a copy of the camera's description. The pointers it returns lead into that copy and end
// with the enumeration; the casts are there only because the interface returns writable pointers.
class CameraInfo final : public SCRSDK::ICrCameraObjectInfo {
 public:
  explicit CameraInfo(SimCamera camera) : camera_(std::move(camera)) {}
  SCRSDK::CrInt8u* GetId() const override { return const_cast<std::uint8_t*>(camera_.id.data()); }
  SCRSDK::CrInt32u GetIdSize() const override { return static_cast<SCRSDK::CrInt32u>(camera_.id.size()); }
  SCRSDK::CrChar* GetModel() const override {
    // A camera without a model gives a null pointer and a size of 0, a case the caller has to
    // handle.
    return camera_.model ? const_cast<char*>(camera_.model->c_str()) : nullptr;
  }
  SCRSDK::CrInt32u GetModelSize() const override {
    return camera_.model ? static_cast<SCRSDK::CrInt32u>(camera_.model->size()) : 0;
  }
  const SimCamera& camera() const { return camera_; }
  bool has_info() const { return camera_.has_info; }

 private:
  SimCamera camera_;
};

struct State;
State& state();

// Copies the cameras when made, so a scenario set later does not alter an enumeration still in
// use.
class Enumeration final : public SCRSDK::ICrEnumCameraObjectInfo {
 public:
  explicit Enumeration(const std::vector<SimCamera>& cameras) {
    for (const SimCamera& c : cameras) infos_.push_back(std::make_unique<CameraInfo>(c));
  }
  SCRSDK::CrInt32u GetCount() const override { return static_cast<SCRSDK::CrInt32u>(infos_.size()); }
  const SCRSDK::ICrCameraObjectInfo* GetCameraObjectInfo(SCRSDK::CrInt32u index) const override {
    // A camera without info still counts in GetCount but yields null here, so callers must test
    // each pointer they get.
    if (index >= infos_.size() || !infos_[index]->has_info()) return nullptr;
    return infos_[index].get();
  }
  void Release() override;

 private:
  std::vector<std::unique_ptr<CameraInfo>> infos_;
};

// One connected camera: its own thread runs timed callbacks in order.
struct Device {
  // A copy taken at connection: changing the scenario afterwards affects new connections, not this
  // device.
  Scenario scenario;
  // Borrowed from the caller, who must keep it alive until ReleaseDevice has returned.
  SCRSDK::IDeviceCallback* callback = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  // Work sorted by due time; a multimap keeps entries with equal times in the order they were
  // added.
  std::multimap<Clock::time_point, std::function<void()>> due;
  bool stop = false;
  std::string folder;
  std::map<std::uint32_t, std::uint64_t> properties;
  int shots = 0;
  std::vector<std::uint8_t> frame;
  std::thread thread;

  // May be called from any thread that does not hold this device's mutex. The notification makes
  // the loop look again, as the new work may be due before what it is waiting for.
  void at(Clock::time_point when, std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      due.emplace(when, std::move(work));
    }
    wake.notify_all();
  }

  // Runs on the device's thread until stop is set; work still queued then is not run. After every
  // wait it starts over, because the queue or the stop flag may have changed.
  void run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      if (due.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = due.begin();
      if (first->first > Clock::now()) {
        wake.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> work = std::move(first->second);
      due.erase(first);
      // Work runs without the lock, so a callback can schedule more work or change properties on
      // the same device without deadlock. The entry is moved out and erased first, so it runs
      // once.
      lock.unlock();
      work();
      lock.lock();
    }
  }
};

// Shared by the simulated SDK and the test controls. The mutex guards the members except shot,
// which is filled before the state is first handed out and not changed afterwards.
struct State {
  std::mutex mutex;
  Scenario scenario;
  std::vector<Call> calls;
  std::map<SCRSDK::CrDeviceHandle, std::shared_ptr<Device>> devices;
  SCRSDK::CrDeviceHandle next_device = 1;
  std::size_t enumerations = 0;
  std::size_t most_enumerations = 0;
  std::size_t property_arrays = 0;
  std::vector<std::uint8_t> shot;

  // Takes the state's mutex itself, so callers must not hold it already. This is why the SDK
  // functions below record first and lock afterwards.
  void record(Call call) {
    call.at = Clock::now();
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // The shared pointer keeps the device's memory valid for the caller even if another thread
  // releases the device meanwhile.
  std::shared_ptr<Device> device(SCRSDK::CrDeviceHandle handle) {
    std::lock_guard lock(mutex);
    auto found = devices.find(handle);
    return found == devices.end() ? nullptr : found->second;
  }

  // Returns a snapshot, so callers can queue work on the devices without holding the state's lock.
  std::vector<std::shared_ptr<Device>> all_devices() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Device>> all;
    for (auto& [handle, d] : devices) all.push_back(d);
    return all;
  }
};

State& state() {
  // Built on first use and never destroyed, so device threads still running at process exit do not
  // meet a destroyed state.
  static State* s = [] {
    auto* made = new State;
    made->shot = encode_jpeg(320, 240);
    return made;
  }();
  return *s;
}

void Enumeration::Release() {
  {
    // The inner scope drops the lock before the object deletes itself. The caller must not touch
    // the enumeration or its camera infos afterwards.
    std::lock_guard lock(state().mutex);
    --state().enumerations;
  }
  delete this;
}

// Replaces the first {n} with the shot number padded to five digits: "a{n}.jpg" and shot 7 give
// "a00007.jpg". A pattern without {n} yields the same name for every shot.
std::string shot_name(const std::string& pattern, int shot) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", shot);
  std::string name = pattern;
  if (auto at = name.find("{n}"); at != std::string::npos) name.replace(at, 3, number);
  return name;
}

bool is_jpeg_name(const std::string& name) {
  std::string lower = name;
  // tolower is undefined for negative values, so the characters go through unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

// A pressed shutter: the shot's files land in the save folder one after the
// other, each reported once written.
void take_shot(Device& device) {
  // The number goes up even when no folder is set and nothing is written, so later file names skip
  // it.
  const int shot = ++device.shots;
  if (device.folder.empty()) return;
  // Files are spaced from one start time: with shot_after at 50 ms and file_gap at 20 ms, three
  // files fall due at 50, 70 and 90 ms.
  Clock::time_point when = Clock::now() + device.scenario.shot_after;
  for (const std::string& pattern : device.scenario.shot_files) {
    std::string path = device.folder + "/" + shot_name(pattern, shot);
    // The path is copied into the work because the loop's string is gone by then. The reference to
    // the device holds, since ReleaseDevice joins the thread before letting the device go.
    device.at(when, [&device, path] {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (is_jpeg_name(path)) {
        const auto& bytes = state().shot;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      } else {
        out << "simulated raw file\n";
      }
      // Closing flushes the data, so the check after it also catches a failed final write; such a
      // file is not reported.
      out.close();
      if (!out) return;
      std::string reported = path;
      device.callback->OnCompleteDownload(reported.data(), 1);
    });
    when += device.scenario.file_gap;
  }
}

}  // namespace

SimCamera default_camera() {
  SimCamera camera;
  // Gives 16 bytes from 0xA0 to 0xCD in steps of three, which the bridge shows as 32 digits
  // beginning "a0a3a6".
  for (std::uint8_t i = 0; i < 16; ++i) camera.id.push_back(static_cast<std::uint8_t>(0xA0 + i * 3));
  camera.model = "Simulated Camera S1";
  return camera;
}

void set_scenario(Scenario scenario) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario = std::move(scenario);
  s.calls.clear();
  // Starts again from the enumerations open now, not from zero, so the peak is never below the
  // current count.
  s.most_enumerations = s.enumerations;
}

std::vector<Call> calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

// Queues the report on every connected device and returns before it is delivered; call settle to
// wait for it. No file is created or looked for.
void send_download(const std::string& path) {
  for (auto& d : state().all_devices()) {
    d->at(Clock::now(), [device = d.get(), path] {
      std::string reported = path;
      device->callback->OnCompleteDownload(reported.data(), 1);
    });
  }
}

void send_error(std::uint32_t code) {
  for (auto& d : state().all_devices()) {
    d->at(Clock::now(), [device = d.get(), code] { device->callback->OnError(code); });
  }
}

void send_disconnected(std::uint32_t code) {
  for (auto& d : state().all_devices()) {
    d->at(Clock::now(), [device = d.get(), code] { device->callback->OnDisconnected(code); });
  }
}

void send_connected() {
  for (auto& d : state().all_devices()) {
    d->at(Clock::now(), [device = d.get()] { device->callback->OnConnected(SCRSDK::DeviceConnectionVersioin{}); });
  }
}

// Queues a marker on each device and waits until it has run. Work due by then runs first, while
// work set for later, such as a delayed shot file, is not waited for.
void settle() {
  for (auto& d : state().all_devices()) {
    // Shared with the queued work, so the promise still exists if the wait gives up and the marker
    // runs later.
    auto delivered = std::make_shared<std::promise<void>>();
    std::future<void> done = delivered->get_future();
    d->at(Clock::now(), [delivered] { delivered->set_value(); });
    // A device released meanwhile runs nothing more: never wait for ever.
    done.wait_for(std::chrono::seconds(5));
  }
}

std::size_t open_enumerations() {
  std::lock_guard lock(state().mutex);
  return state().enumerations;
}

std::size_t most_open_enumerations() {
  std::lock_guard lock(state().mutex);
  return state().most_enumerations;
}

std::size_t live_devices() {
  std::lock_guard lock(state().mutex);
  return state().devices.size();
}

std::size_t open_property_arrays() {
  std::lock_guard lock(state().mutex);
  return state().property_arrays;
}

// Needs no lock because the picture does not change once state() has returned.
std::vector<std::uint8_t> shot_jpeg() { return state().shot; }

}  // namespace bfx_sim

namespace {

// Leaves the time unset; record fills it in.
bfx_sim::Call call(std::string op, std::uint32_t code, std::uint64_t value, std::uint32_t type, std::string text) {
  bfx_sim::Call made;
  made.op = std::move(op);
  made.code = code;
  made.value = value;
  made.type = type;
  made.text = std::move(text);
  return made;
}

}  // namespace

namespace SCRSDK {

using bfx_sim::Call;
using bfx_sim::state;

bool Init(CrInt32u log_type) {
  state().record(call("Init", 0, log_type, 0, {}));
  std::lock_guard lock(state().mutex);
  return state().scenario.init_ok;
}

CrInt32u GetSDKVersion() {
  std::lock_guard lock(state().mutex);
  return state().scenario.version;
}

// Returns the scenario's error and enumeration independently, so an error may come with an
// enumeration and a success without one.
CrError EnumCameraObjects(ICrEnumCameraObjectInfo** enumeration, CrInt8u timeout_seconds) {
  state().record(call("EnumCameraObjects", 0, timeout_seconds, 0, {}));
  std::chrono::milliseconds takes;
  CrError error;
  {
    std::lock_guard lock(state().mutex);
    const bfx_sim::Scenario& scenario = state().scenario;
    *enumeration = nullptr;
    error = scenario.enumeration_error;
    takes = scenario.enumeration_takes;
    if (scenario.enumeration) {
      *enumeration = new bfx_sim::Enumeration(scenario.cameras);
      // Counted before the simulated delay, so two overlapping calls show up as a peak of 2 even
      // if their enumerations are released quickly.
      state().most_enumerations = std::max(state().most_enumerations, ++state().enumerations);
    }
  }
  // Sleeps without the lock; otherwise other threads' calls would queue up behind it and could not
  // overlap.
  std::this_thread::sleep_for(takes);
  return error;
}

// Returning 0 means only that the attempt was accepted. The outcome arrives through the callback
// on the device's thread, after the scenario's delay.
CrError Connect(const ICrCameraObjectInfo* camera, IDeviceCallback* callback, CrDeviceHandle* device, CrInt32u,
                CrInt32u, const CrChar*, const CrChar*, const CrChar*, CrInt32u, CrInt32u) {
  state().record(call("Connect", 0, 0, 0, {}));
  auto made = std::make_shared<bfx_sim::Device>();
  {
    std::lock_guard lock(state().mutex);
    // Refusals leave before a handle is assigned or a thread started, so the caller has nothing to
    // release.
    if (state().scenario.connect_error != 0) return state().scenario.connect_error;
    if (!camera || !callback || !device) return bfx_sim::kSimRefused;
    made->scenario = state().scenario;
    made->callback = callback;
    made->properties[bfx_sim::kStillDestination] = made->scenario.still_destination;
    made->frame = bfx_sim::jpeg_of_size(made->scenario.live_view_bytes);
    *device = state().next_device++;
    state().devices.emplace(*device, made);
  }
  // The thread starts only when the device is complete and registered. It uses a plain pointer,
  // which stays valid because ReleaseDevice joins the thread before dropping its reference.
  made->thread = std::thread([d = made.get()] { d->run(); });
  const auto when = bfx_sim::Clock::now() + made->scenario.answer_after;
  const std::uint32_t code = made->scenario.answer_code;
  switch (made->scenario.answer) {
    case bfx_sim::Answer::connected:
      made->at(when, [callback] { callback->OnConnected(DeviceConnectionVersioin{}); });
      break;
    // Nothing is queued, so the bridge's wait runs to its end and reports BFX_SONY_NO_ANSWER.
    case bfx_sim::Answer::never:
      break;
    case bfx_sim::Answer::error_first:
      made->at(when, [callback, code] { callback->OnError(code); });
      break;
    case bfx_sim::Answer::disconnected_first:
      made->at(when, [callback, code] { callback->OnDisconnected(code); });
      break;
  }
  return 0;
}

// Only records the call and checks the handle: callbacks go on until ReleaseDevice, and no
// OnDisconnected is sent.
CrError Disconnect(CrDeviceHandle device) {
  state().record(call("Disconnect", 0, static_cast<CrInt64u>(device), 0, {}));
  return state().device(device) ? 0 : bfx_sim::kSimRefused;
}

// Once this returns, no callback runs any more, so the receiver may be deleted. It must not be
// called from a callback, as a thread cannot join itself.
CrError ReleaseDevice(CrDeviceHandle device) {
  state().record(call("ReleaseDevice", 0, static_cast<CrInt64u>(device), 0, {}));
  std::shared_ptr<bfx_sim::Device> released;
  {
    std::lock_guard lock(state().mutex);
    auto found = state().devices.find(device);
    if (found == state().devices.end()) return bfx_sim::kSimRefused;
    released = found->second;
    // Removed from the map first, so new calls with this handle are refused while the thread winds
    // down.
    state().devices.erase(found);
  }
  {
    std::lock_guard lock(released->mutex);
    // Set under the device's mutex so the loop cannot miss it between testing stop and going to
    // sleep.
    released->stop = true;
  }
  released->wake.notify_all();
  // Joined with no lock held, so a callback still running can take one and finish.
  released->thread.join();
  return 0;
}

CrError SetDeviceProperty(CrDeviceHandle device, CrDeviceProperty* property) {
  state().record(call("SetDeviceProperty", property->GetCode(), property->GetCurrentValue(),
                      static_cast<CrInt32u>(property->GetValueType()), {}));
  auto d = state().device(device);
  if (!d) return bfx_sim::kSimRefused;
  std::lock_guard lock(d->mutex);
  // The value type goes into the call record only; the device keeps just the value.
  d->properties[property->GetCode()] = property->GetCurrentValue();
  return 0;
}

CrError GetSelectDeviceProperties(CrDeviceHandle device, CrInt32u count, CrInt32u* codes, CrDeviceProperty** properties,
                                  CrInt32* property_count) {
  state().record(call("GetSelectDeviceProperties", count > 0 ? codes[0] : 0, count, 0, {}));
  auto d = state().device(device);
  if (!d || count == 0) return bfx_sim::kSimRefused;
  auto* made = new CrDeviceProperty[count];
  {
    std::lock_guard lock(d->mutex);
    for (CrInt32u i = 0; i < count; ++i) {
      made[i].SetCode(codes[i]);
      // A property never set reads as 0, because the map creates missing entries with that value.
      made[i].SetCurrentValue(d->properties[codes[i]]);
    }
  }
  {
    std::lock_guard lock(state().mutex);
    // Counts arrays handed out and not yet returned, so a test can tell whether the caller
    // released them all.
    ++state().property_arrays;
  }
  *properties = made;
  *property_count = static_cast<CrInt32>(count);
  return 0;
}

CrError ReleaseDeviceProperties(CrDeviceHandle, CrDeviceProperty* properties) {
  state().record(call("ReleaseDeviceProperties", 0, 0, 0, {}));
  if (!properties) return bfx_sim::kSimRefused;
  delete[] properties;
  std::lock_guard lock(state().mutex);
  --state().property_arrays;
  return 0;
}

CrError SetSaveInfo(CrDeviceHandle device, CrChar* path, CrChar* prefix, CrInt32 number) {
  // The number is widened with its sign, so -1 is recorded with all 64 bits set. Path and prefix
  // are joined as "path|prefix", a null one counting as empty.
  state().record(call("SetSaveInfo", 0, static_cast<CrInt64u>(static_cast<std::int64_t>(number)), 0,
                      std::string(path ? path : "") + "|" + (prefix ? prefix : "")));
  auto d = state().device(device);
  if (!d) return bfx_sim::kSimRefused;
  // A refused folder leaves the earlier one in place.
  if (d->scenario.save_info_error != 0) return d->scenario.save_info_error;
  std::lock_guard lock(d->mutex);
  d->folder = path ? path : "";
  return 0;
}

CrError SendCommand(CrDeviceHandle device, CrInt32u command, CrCommandParam parameter) {
  state().record(call("SendCommand", command, static_cast<CrInt32u>(parameter), 0, {}));
  auto d = state().device(device);
  if (!d) return bfx_sim::kSimRefused;
  // Only command 0 with parameter 1 takes a picture; anything else, such as the bridge's letting
  // go with parameter 0, is recorded and accepted without effect.
  if (command != 0 || static_cast<CrInt32u>(parameter) != 1) return 0;
  // A refused press takes no shot and does not advance the shot number.
  if (d->scenario.shutter_error != 0) return d->scenario.shutter_error;
  take_shot(*d);
  return 0;
}

CrError GetLiveViewImageInfo(CrDeviceHandle device, CrImageInfo* info) {
  auto d = state().device(device);
  if (!d) return bfx_sim::kSimRefused;
  // Asks for room for the offset as well as the picture: a frame of 5000 bytes needs 5064. A size
  // of 0 says there is no live view.
  info->SetBufferSize(d->scenario.live_view ? static_cast<CrInt32u>(d->frame.size() + bfx_sim::kLiveViewOffset) : 0);
  return 0;
}

CrError GetLiveViewImage(CrDeviceHandle device, CrImageDataBlock* block) {
  auto d = state().device(device);
  if (!d || !d->scenario.live_view) return bfx_sim::kSimRefused;
  const std::size_t needed = d->frame.size() + bfx_sim::kLiveViewOffset;
  // Checked before writing, because the copy fills the lent buffer up to exactly the needed size.
  if (!block->GetData() || block->GetSize() < needed) return bfx_sim::kSimRefused;
  CrInt8u* image = block->GetData() + bfx_sim::kLiveViewOffset;
  std::memcpy(image, d->frame.data(), d->frame.size());
  // The image pointer leads into the caller's own buffer, past the offset, so it is valid only as
  // long as that buffer is.
  block->SetImage(image, static_cast<CrInt32u>(d->frame.size()));
  return 0;
}

}  // namespace SCRSDK
