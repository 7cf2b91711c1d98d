/*
 * Drives the camera SDK behind plain functions: it starts the SDK, lists cameras, connects one,
 * fires its shutter, and hands out finished downloads and live-view pictures. A handle is a Camera
 * object that is also the SDK's callback receiver, so SDK threads write its flags and download
 * queue while the caller's threads read them. Opening waits on a condition variable until a
 * callback answers; after that, nothing is pushed to the caller, which polls for files, errors and
 * connection state. A camera must be released in the SDK before its object is deleted, since
 * callbacks reach it until then.
 */
#include "camera-bridge/bridge.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "CameraRemote_SDK.h"

namespace bfx_sony {
namespace {

// The longest download path kept; the rest of a longer one is dropped.
constexpr std::size_t kMaxPath = 4096;
// Identifier bytes shown in a listing (two digits each).
constexpr std::size_t kMaxIdDigits = 120;

constexpr SCRSDK::CrInt32u kPropertyShutterHalfPress = 0x0001;
constexpr SCRSDK::CrInt32u kPropertyStillDestination = 0x0119;
constexpr SCRSDK::CrInt32u kPropertySaveDestination = 0x011A;
// The setting is changed only when it reads 2, and then to 3; any other value, including 3 itself,
// stays as found.
constexpr std::uint64_t kStillDestinationCamera = 2;
constexpr std::uint64_t kStillDestinationHost = 3;

// The SDK is started at most once per process and never released: a failed
// start is not retried.
std::once_flag init_once;
std::atomic<bool> init_ok{false};

// Whether the SDK enumerates safely from two threads at once is not known,
// and the program lists cameras from command threads while its camera worker
// opens one: one enumeration at a time.
std::mutex enumeration_mutex;

// Threads that arrive during the first start block in call_once until it ends, so they all read
// the settled result and not the initial false.
bool ensure_init() {
  std::call_once(init_once, [] { init_ok.store(SCRSDK::Init(0)); });
  return init_ok.load();
}

// A growing byte buffer that keeps its storage between uses, so a steady
// stream of same-sized pictures allocates nothing.
struct Bytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  // Growing replaces the storage without copying the old bytes and invalidates pointers into it.
  // With a capacity of 1000, a request for 800 changes nothing and one for 1200 allocates anew.
  void reserve(std::size_t wanted) {
    if (wanted <= capacity) return;
    data = std::make_unique<std::uint8_t[]>(wanted);
    capacity = wanted;
  }
};

// Writes two digits per byte, high half first, so 0xA3 becomes "a3". It stops at 120 digits, which
// is 60 bytes. Listing and opening both use this function, so a listed identifier matches on
// opening even when it was cut.
std::string hex_id(const SCRSDK::ICrCameraObjectInfo& info) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint8_t* id = info.GetId();
  const std::size_t size = id ? info.GetIdSize() : 0;
  std::string text;
  text.reserve(kMaxIdDigits);
  for (std::size_t i = 0; i < size && text.size() < kMaxIdDigits; ++i) {
    text.push_back(kDigits[id[i] >> 4]);
    text.push_back(kDigits[id[i] & 0x0F]);
  }
  return text;
}

// Copies text into a field of the given size, cut so that the NUL fits.
void put_text(char* field, std::size_t field_size, std::string_view text) {
  // The field must hold at least one byte: with a size of 0 the subtraction would wrap round and
  // the cut would no longer limit anything.
  const std::size_t n = std::min(text.size(), field_size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string_view model_of(const SCRSDK::ICrCameraObjectInfo& info) {
  const char* model = info.GetModel();
  if (!model) return {};
  // The view points into the SDK's own memory and is good only while the enumeration is held.
  // Stopping at the first NUL or at the reported size copes with a model that has no terminator.
  return {model, strnlen(model, info.GetModelSize())};
}

// An enumeration given back to the SDK when it goes out of scope.
struct Enumeration {
  SCRSDK::ICrEnumCameraObjectInfo* cameras = nullptr;
  Enumeration() = default;
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
  ~Enumeration() {
    if (cameras) cameras->Release();
  }
};

// The mutex guards signalled and downloads; the atomics are read without it. The two picture
// buffers have no lock, so live-view calls on one camera must not overlap.
class Camera final : public SCRSDK::IDeviceCallback {
 public:
  SCRSDK::CrDeviceHandle device = 0;
  std::atomic<bool> connected{false};
  // Set on the first disconnection and never cleared, so connected() keeps answering 0 even if the
  // SDK later reports the camera as connected again.
  std::atomic<bool> disconnected{false};
  std::atomic<std::uint32_t> last_error{0};
  std::mutex mutex;
  std::condition_variable signal;
  bool signalled = false;
  std::deque<std::string> downloads;
  Bytes live_view;
  Bytes frame;

  void OnConnected(SCRSDK::DeviceConnectionVersioin) override {
    connected.exchange(true);
    wake();
  }

  void OnDisconnected(SCRSDK::CrInt32u code) override {
    // A disconnection with code 0 carries no reason, so an error stored earlier stays readable.
    if (code != 0) last_error.exchange(code);
    connected.exchange(false);
    disconnected.exchange(true);
    wake();
  }

  void OnCompleteDownload(SCRSDK::CrChar* path, SCRSDK::CrInt32u) override {
    if (!path) return;
    // The text is copied during the callback because the caller's string need not outlive it; the
    // simulated core's is gone right after. No wake follows, as files are polled for with
    // next_file.
    std::string copy(path, strnlen(path, kMaxPath));
    std::lock_guard lock(mutex);
    downloads.push_back(std::move(copy));
  }

  void OnError(SCRSDK::CrInt32u code) override {
    last_error.exchange(code);
    wake();
  }

 private:
  void wake() {
    {
      // The flag is set under the mutex so that a wake between the waiter's check and its sleep is
      // not lost. Callers store their atomics first, so the woken thread sees them.
      std::lock_guard lock(mutex);
      signalled = true;
    }
    signal.notify_all();
  }
};

// Reverses the cast made at the end of open; the handle must come from there and not yet be
// closed.
Camera* camera_of(bfx_sony_camera* handle) { return reinterpret_cast<Camera*>(handle); }

void set_u16(SCRSDK::CrDeviceHandle device, SCRSDK::CrInt32u code, std::uint64_t value, SCRSDK::CrInt32u type) {
  SCRSDK::CrDeviceProperty property;
  property.SetCode(code);
  property.SetCurrentValue(value);
  property.SetValueType(static_cast<SCRSDK::CrDataType>(type));
  SCRSDK::SetDeviceProperty(device, &property);
}

// Shots are to come to this computer: a camera that keeps its stills to
// itself is switched over, any other setting is left alone.
void store_on_this_computer(SCRSDK::CrDeviceHandle device) {
  SCRSDK::CrInt32u code = kPropertyStillDestination;
  SCRSDK::CrDeviceProperty* properties = nullptr;
  SCRSDK::CrInt32 count = 0;
  if (SCRSDK::GetSelectDeviceProperties(device, 1, &code, &properties, &count) != 0 || !properties) return;
  const bool on_camera = count >= 1 && properties[0].GetCurrentValue() == kStillDestinationCamera;
  // The array belongs to the SDK, so the value is read out before it is given back.
  SCRSDK::ReleaseDeviceProperties(device, properties);
  if (on_camera) set_u16(device, kPropertyStillDestination, kStillDestinationHost, 2);
}

// The SDK's character form of a path: UTF-8 here, as given.
std::string native(const char* path) { return path; }

// Releasing comes before deleting because the SDK holds a plain pointer to the camera as its
// callback receiver.
void drop(Camera* camera) {
  SCRSDK::Disconnect(camera->device);
  SCRSDK::ReleaseDevice(camera->device);
  delete camera;
}

}  // namespace

std::uint32_t init() { return ensure_init() ? SCRSDK::GetSDKVersion() : 0; }

// Returns the number of entries written, -1 if the SDK did not start, or the negated SDK error if
// no enumeration came back. A capacity of zero or less gives 0 and leaves entries untouched.
std::int32_t list(bfx_sony_entry* entries, std::int32_t capacity) {
  if (!ensure_init()) return -1;
  std::lock_guard lock(enumeration_mutex);
  Enumeration found;
  const SCRSDK::CrError error = SCRSDK::EnumCameraObjects(&found.cameras, 1);
  if (!found.cameras) return -static_cast<std::int32_t>(error);
  if (capacity <= 0 || found.cameras->GetCount() == 0) return 0;
  std::int32_t written = 0;
  for (SCRSDK::CrInt32u i = 0; i < found.cameras->GetCount() && written < capacity; ++i) {
    const SCRSDK::ICrCameraObjectInfo* info = found.cameras->GetCameraObjectInfo(i);
    // A camera without details uses up no entry: of three found with the second one empty, two are
    // written, side by side.
    if (!info) continue;
    bfx_sony_entry& entry = entries[written++];
    put_text(entry.id, sizeof entry.id, hex_id(*info));
    put_text(entry.model, sizeof entry.model, model_of(*info));
  }
  return written;
}

// Finds the camera again by its identifier, connects, waits for the first callback, then sets
// where pictures go. It returns a handle with *error at 0, or null with *error set. The calling
// thread blocks meanwhile.
bfx_sony_camera* open(const char* id, const char* folder, std::int32_t* error, std::chrono::milliseconds wait) {
  *error = 0;
  if (!ensure_init()) {
    *error = BFX_SONY_NOT_STARTED;
    return nullptr;
  }
  const std::string_view wanted(id);
  auto camera = std::make_unique<Camera>();
  {
    // The lock and the enumeration last until Connect returns, because match points into the
    // enumeration. Being declared second, the enumeration is released first, while the lock is
    // still held.
    std::lock_guard lock(enumeration_mutex);
    Enumeration found;
    SCRSDK::EnumCameraObjects(&found.cameras, 1);
    const SCRSDK::CrInt32u count = found.cameras ? found.cameras->GetCount() : 0;
    const SCRSDK::ICrCameraObjectInfo* match = nullptr;
    for (SCRSDK::CrInt32u i = 0; i < count; ++i) {
      const SCRSDK::ICrCameraObjectInfo* info = found.cameras->GetCameraObjectInfo(i);
      // The search runs to the end, so among cameras with equal identifier text the last one is
      // taken.
      if (info && hex_id(*info) == wanted) match = info;
    }
    if (!match) {
      *error = BFX_SONY_NO_CAMERA;
      return nullptr;
    }
    const SCRSDK::CrError refused =
        SCRSDK::Connect(match, camera.get(), &camera->device, 0, 0, nullptr, nullptr, nullptr, 0, 0);
    if (refused != 0) {
      // The SDK keeps nothing of a connection it refused.
      *error = static_cast<std::int32_t>(refused);
      return nullptr;
    }
  }
  bool answered;
  {
    std::unique_lock lock(camera->mutex);
    // The predicate covers an answer that arrived before the wait began as well as spurious
    // wake-ups.
    answered =
        camera->signal.wait_until(lock, std::chrono::steady_clock::now() + wait, [&] { return camera->signalled; });
  }
  // An answer alone is not success: OnError and OnDisconnected wake the wait too, and they leave
  // connected false.
  if (answered && camera->connected.load()) {
    set_u16(camera->device, kPropertySaveDestination, 2, 0x2003);
    store_on_this_computer(camera->device);
    std::string path = native(folder);
    std::string prefix;
    // The SDK takes writable character pointers, hence the two local strings. Without a save
    // folder no handle is given out, and the live connection is dropped below.
    const SCRSDK::CrError refused = SCRSDK::SetSaveInfo(camera->device, path.data(), prefix.data(), -1);
    if (refused == 0) return reinterpret_cast<bfx_sony_camera*>(camera.release());
    *error = static_cast<std::int32_t>(refused);
  } else {
    // A code from the camera wins over the general one: after OnError(0x8402) the caller gets
    // 0x8402, while a timeout or a disconnection with code 0 gives BFX_SONY_NO_ANSWER.
    const std::uint32_t last = camera->last_error.load();
    *error = static_cast<std::int32_t>(last != 0 ? last : std::uint32_t{BFX_SONY_NO_ANSWER});
  }
  drop(camera.release());
  return nullptr;
}

std::int32_t connected(bfx_sony_camera* handle) {
  const Camera* camera = camera_of(handle);
  return camera->connected.load() && !camera->disconnected.load() ? 1 : 0;
}

std::uint32_t last_error(bfx_sony_camera* handle) { return camera_of(handle)->last_error.load(); }

// Half-presses, presses, lets go and ends the half-press, blocking for at least 635 ms (500 + 35 +
// 100). The pictures arrive later through next_file.
std::uint32_t shoot(bfx_sony_camera* handle) {
  using namespace std::chrono_literals;
  Camera* camera = camera_of(handle);
  if (!camera->connected.load()) return BFX_SONY_NOT_CONNECTED;
  set_u16(camera->device, kPropertyShutterHalfPress, 2, 2);
  std::this_thread::sleep_for(500ms);
  const SCRSDK::CrError pressed = SCRSDK::SendCommand(camera->device, 0, static_cast<SCRSDK::CrCommandParam>(1));
  std::this_thread::sleep_for(35ms);
  // Letting go and ending the half-press are sent even when the press was refused, so the shutter
  // is not left held; only the press decides the result.
  SCRSDK::SendCommand(camera->device, 0, static_cast<SCRSDK::CrCommandParam>(0));
  std::this_thread::sleep_for(100ms);
  set_u16(camera->device, kPropertyShutterHalfPress, 1, 2);
  return pressed;
}

// Hands out the oldest finished download and removes it, returning 1; 0 means there is none or the
// buffer has no room for even one character and the NUL.
std::int32_t next_file(bfx_sony_camera* handle, char* buffer, std::int32_t size) {
  Camera* camera = camera_of(handle);
  if (size < 2) return 0;
  std::lock_guard lock(camera->mutex);
  if (camera->downloads.empty()) return 0;
  put_text(buffer, static_cast<std::size_t>(size), camera->downloads.front());
  camera->downloads.pop_front();
  return 1;
}

// Returns the picture's length and points *bytes at it, or returns 0 with a null pointer. The SDK
// writes into one buffer and the picture is copied to a second, so a later failed call leaves the
// last picture intact.
std::uint32_t live_view(bfx_sony_camera* handle, const std::uint8_t** bytes) {
  Camera* camera = camera_of(handle);
  *bytes = nullptr;
  if (!camera->connected.load()) return 0;
  SCRSDK::CrImageInfo info;
  if (SCRSDK::GetLiveViewImageInfo(camera->device, &info) != 0 || info.GetBufferSize() == 0) return 0;
  const std::size_t buffer_size = info.GetBufferSize();
  camera->live_view.reserve(buffer_size);
  SCRSDK::CrImageDataBlock block;
  block.SetSize(static_cast<SCRSDK::CrInt32u>(buffer_size));
  block.SetData(camera->live_view.data.get());
  if (SCRSDK::GetLiveViewImage(camera->device, &block) != 0 || block.GetSize() == 0) return 0;
  const std::uint8_t* image = block.GetImageData();
  const std::size_t image_size = block.GetImageSize();
  // Only an image inside the lent buffer is copied out.
  const std::uint8_t* start = camera->live_view.data.get();
  // The size is checked against the buffer first, so the subtraction cannot wrap. With a buffer of
  // 1064 and a picture of 1000, an offset of 64 passes and 65 is turned down.
  if (image_size == 0 || !image || image < start || image_size > buffer_size ||
      static_cast<std::size_t>(image - start) > buffer_size - image_size) {
    return 0;
  }
  camera->frame.reserve(image_size);
  std::memcpy(camera->frame.data.get(), image, image_size);
  camera->frame.size = image_size;
  *bytes = camera->frame.data.get();
  return static_cast<std::uint32_t>(image_size);
}

// The handle is invalid afterwards, and so is the last picture from live_view. No other call may
// still be using the camera.
void close(bfx_sony_camera* handle) {
  Camera* camera = camera_of(handle);
  if (camera->device != 0) {
    SCRSDK::Disconnect(camera->device);
    SCRSDK::ReleaseDevice(camera->device);
  }
  delete camera;
}

}  // namespace bfx_sony
