/*
 * Turns camera descriptions and status into JSON, and provides a simulated camera that draws its
 * own pictures instead of talking to hardware. The driver lists a single camera and opens it on a
 * folder. A shot is just queued with a due time, and a later poll draws it, writes the JPEG into
 * the folder and reports its path. Live view draws smaller frames from the same scene, timed from
 * the same opening moment, so both show the same moving picture. No thread runs in between, so a
 * shot makes no progress until someone polls.
 */
#include "core/booth/camera/camera.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"
#include "core/util/file.hpp"

namespace bfx_core::booth::camera {

using json::Json;

Json DriverInfo::to_json() const { return json_table().write(*this); }

Json CameraInfo::to_json() const { return json_table().write(*this); }

namespace {
constexpr std::array<std::string_view, 3> kStatusStates = {"connecting", "ready", "missing"};
constexpr auto status_table(const CameraStatus::Ready&) {
  return json::table<CameraStatus::Ready>("Ready", json::field("model", &CameraStatus::Ready::model));
}
constexpr auto status_table(const CameraStatus::Missing&) {
  return json::table<CameraStatus::Missing>("Missing", json::field("reason", &CameraStatus::Missing::reason));
}
}  // namespace

// The TypeScript type and the JSON are built from the same state names and field tables, so a
// field added to a table reaches both.
std::string CameraStatus::ts_text() {
  json::TsNames names;
  return json::ts_tagged_by<decltype(value)>(
      names, "state", kStatusStates, [](const auto& v) -> decltype(status_table(v)) { return status_table(v); });
}

Json CameraStatus::to_json() const {
  // The return type spelled with decltype matters: for a state without a status_table overload the
  // lambda is simply not callable, which json::tagged can test for, whereas a deduced return type
  // would stop the build.
  return json::tagged("state", kStatusStates, value,
                      [](const auto& v) -> decltype(status_table(v)) { return status_table(v); });
}

namespace {

using SimClock = std::chrono::steady_clock;

struct Rgb {
  std::uint8_t r, g, b;
};

std::uint8_t channel(float component) {
  // The clamp has to come before the cast, as converting an out-of-range float to a byte is
  // undefined. The cast cuts off the fraction, so 0.5 gives 127.
  const float scaled = std::clamp(component * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(scaled);
}

// The hue is a fraction of a full turn, split into six sectors. For hue 0.25, saturation 0.5 and
// value 0.8, six is 1.5, so the sector is 1 and f is 0.5. p is then 0.4 and q 0.6, giving 0.6,
// 0.8, 0.4 for red, green and blue.
Rgb hsv(float hue, float saturation, float value) {
  const float six = 6.0f * hue;
  const float sector_f = std::floor(six);
  const float f = six - sector_f;
  const float p = value * (1.0f - saturation);
  const float q = value * (1.0f - saturation * f);
  const float r = value * (1.0f - saturation * (1.0f - f));
  // A hue that rounds up to 1 lands in sector 6 with f = 0, which draws the
  // same colour as sector 0.
  const int sector = ((static_cast<int>(sector_f) % 6) + 6) % 6;
  float c[3];
  switch (sector) {
    case 0:
      c[0] = value, c[1] = r, c[2] = p;
      break;
    case 1:
      c[0] = q, c[1] = value, c[2] = p;
      break;
    case 2:
      c[0] = p, c[1] = value, c[2] = r;
      break;
    case 3:
      c[0] = p, c[1] = q, c[2] = value;
      break;
    case 4:
      c[0] = r, c[1] = p, c[2] = value;
      break;
    default:
      c[0] = value, c[1] = p, c[2] = q;
      break;
  }
  return {channel(c[0]), channel(c[1]), channel(c[2])};
}

// The result keeps the sign of v, so -1.25 gives -0.25.
float frac(float v) { return v - std::trunc(v); }

// Whole seconds and the remaining nanoseconds are converted apart and then added: 2.5 s becomes 2
// plus 500000000 / 1e9. A time before the opening counts as 0, which keeps the scene's time from
// going negative.
float seconds_since(SimClock::time_point opened, SimClock::time_point now) {
  if (now < opened) return 0.0f;
  const auto elapsed = now - opened;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// 66 ms between frames, or about 15 frames a second.
constexpr std::chrono::nanoseconds kLiveEvery{66'000'000};

class SimulatedCamera final : public Camera {
 public:
  SimulatedCamera(std::filesystem::path folder, std::chrono::nanoseconds delay)
      : folder_(std::move(folder)), delay_(delay), opened_(SimClock::now()) {}

  std::string model() const override { return "Simulated camera"; }

  // Success means the shot was queued, not that a file exists. The counter goes up first, so the
  // first shot is number 1.
  Status shoot() override {
    ++shots_;
    pending_.push_back({SimClock::now() + delay_, shots_});
    return {};
  }

  // Splits the queue into shots that are due and shots to keep, both in the order they were taken.
  // With a delay of 2 s, a shot taken at 10 s stays queued in a poll at 11 s and is delivered at
  // 12 s. The picture shows the scene at the moment of the poll, not of the shot.
  std::vector<CameraEvent> poll() override {
    const auto now = SimClock::now();
    std::vector<CameraEvent> events;
    std::vector<Pending> later;
    for (const Pending& shot : pending_) {
      if (shot.due > now) {
        later.push_back(shot);
        continue;
      }
      const std::filesystem::path path = folder_ / simulated_file_name(shot.number);
      const auto jpeg =
          imaging::encode::encode_jpeg(scene(1800, 1200, true, shot.number, seconds_since(opened_, now)), 88);
      // A shot that cannot be drawn or stored is lost, as a real camera's would be.
      if (!jpeg || !util::write_file(path, *jpeg)) continue;
      // Reported after the write succeeded, so the path already has its file when the event
      // arrives.
      events.push_back({CameraEvent::Photo{path, std::nullopt}});
    }
    // Failed shots were not put into later, so they are not tried again.
    pending_ = std::move(later);
    return events;
  }

  std::optional<std::vector<std::uint8_t>> live_view() override {
    const auto now = SimClock::now();
    if (last_frame_ && (now < *last_frame_ || now - *last_frame_ < kLiveEvery)) return std::nullopt;
    // Set before encoding, so a frame that fails also waits out the full interval before the next
    // try.
    last_frame_ = now;
    auto jpeg = imaging::encode::encode_jpeg(scene(640, 426, false, 0, seconds_since(opened_, SimClock::now())), 70);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
  }

 private:
  struct Pending {
    SimClock::time_point due;
    std::uint32_t number;
  };
  std::filesystem::path folder_;
  std::vector<Pending> pending_;
  std::chrono::nanoseconds delay_;
  SimClock::time_point opened_;
  // Empty until the first frame, which is therefore not held back.
  std::optional<SimClock::time_point> last_frame_;
  std::uint32_t shots_ = 0;
};

}  // namespace

// Five digits is a minimum width: 7 gives SIM00007.JPG and 100000 gives SIM100000.JPG.
std::string simulated_file_name(std::uint32_t number) { return fmt::format("SIM{:05}.JPG", number); }

// The same arguments give the same picture. t moves the sun, the horizon and the colours, while
// marks and number add a row of dark squares that shows the shot's number.
imaging::RgbPicture scene(std::uint32_t width, std::uint32_t height, bool marks, std::uint32_t number, float t) {
  imaging::RgbPicture out;
  out.width = width;
  out.height = height;
  // Widening to size_t first keeps the product from wrapping in 32 bits.
  out.pixels.resize(std::size_t{width} * height * 3);
  if (width == 0 || height == 0) return out;
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float s = std::sin(0.4f * t);
  // The sky runs through all hues in 12.5 s, with the ground a third of a turn ahead.
  const float h = frac(0.08f * t);
  const float g = frac(h + 0.33f);
  const std::uint32_t side = width / 40;
  const std::uint32_t band = height / 10;
  // 20 is as many squares as fit, since each takes 2 * side of a width that is at least 40 * side.
  // At 1800 pixels side is 45, and 20 squares with their gaps fill the row exactly.
  const std::uint32_t count = std::min<std::uint32_t>(number, 20);
  const Rgb ground = hsv(g, 0.5f, 0.35f);
  const Rgb sun{250, 236, 190};
  const Rgb mark{20, 20, 20};
  const float sun_x = (0.5f + 0.35f * s) * W;
  const float sun_y = 0.32f * H;
  const float sun_r = 0.08f * H;
  const float sun_r2 = sun_r * sun_r;

  // The horizon depends on the column only, the sky colour on the row only.
  std::vector<float> horizon(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    horizon[x] = (0.68f + 0.06f * std::sin(6.0f * static_cast<float>(x) / W + 0.5f * t)) * H;
  }
  std::uint8_t* p = out.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const float fy = static_cast<float>(y);
    const Rgb sky = hsv(h, 0.45f, (fy / H) * -0.35f + 0.95f);
    const float dy = fy - sun_y;
    // Under 40 pixels of width side is 0. The row is then unmarked, which also keeps the divisions
    // by 2 * side below from running.
    const bool mark_row = marks && side > 0 && band < y && y < band + side;
    for (std::uint32_t x = 0; x < width; ++x, p += 3) {
      Rgb c = ground;
      // The order decides what covers what: ground first, then the sun, the squares, and the sky
      // behind them.
      if (fy <= horizon[x]) {
        const float dx = static_cast<float>(x) - sun_x;
        if (dx * dx + dy * dy < sun_r2) {
          c = sun;
        } else if (mark_row && x / (2 * side) < count && x % (2 * side) < side) {
          c = mark;
        } else {
          c = sky;
        }
      }
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return out;
}

DriverInfo SimulatedDriver::info() const {
  return {"simulated", i18n::tr("Simulated camera (development)", "Kamera simulasi (pengembangan)"), std::nullopt};
}

Result<std::vector<CameraInfo>> SimulatedDriver::list() const {
  return std::vector<CameraInfo>{{"simulated", "sim-1", "Simulated camera"}};
}

Result<std::unique_ptr<Camera>> SimulatedDriver::open(const std::string& id,
                                                      const std::filesystem::path& folder) const {
  // The id must be the one list() hands out. Each successful open makes a separate camera with its
  // own clock, queue and shot counter, so numbering starts again at 1.
  if (id != "sim-1") {
    return std::unexpected(
        CoreError::not_found(i18n::tr("The simulated camera is unplugged.", "Kamera simulasi tidak tersambung.")));
  }
  return std::unique_ptr<Camera>(std::make_unique<SimulatedCamera>(folder, delay_));
}

}  // namespace bfx_core::booth::camera
