/*
 * Checks the simulated camera at three levels: the pure drawing function, the driver's listing and
 * opening, and an opened camera's shots and live view. The scene tests sample single pixels,
 * through pixel() and squares(), at places worked out from the picture's proportions. The camera
 * tests run against the real clock, so their sleeps are chosen around the shot delay and the
 * live-view pace. One shot is followed from shoot() through poll() to the file on disk, which is
 * decoded and checked for its marks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/booth/camera/camera.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"

namespace simulated_test {

using namespace bfx_core::booth::camera;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name joins process and thread, so test processes running side by side do not share a folder.
// Two alive at once on one thread would be the same folder.
struct TempDir {
  fs::path path =
      fs::temp_directory_path() / ("bfx-sim-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

const std::uint8_t* pixel(const bfx_core::imaging::RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  // Rows are packed with three bytes a pixel: (45, 140) in a picture 1800 wide starts at byte (140
  // × 1800 + 45) × 3 = 756135. Nothing checks the range, so x and y must lie inside the picture.
  return p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
}

bool dark(const std::uint8_t* px) { return px[0] == 20 && px[1] == 20 && px[2] == 20; }
// After JPEG coding a square is only near its colour.
bool darkish(const std::uint8_t* px) { return px[0] < 50 && px[1] < 50 && px[2] < 50; }

// The dark squares of a shot: which of the 20 places in the band are drawn.
int squares(const bfx_core::imaging::RgbPicture& p, bool (*is_dark)(const std::uint8_t*) = dark) {
  int n = 0;
  // The places fit a picture of 1800 × 1200 only: squares start every 90 pixels, and 20 pixels in
  // at row 140 is inside each. The last sample is at x = 19 × 90 + 20 = 1730.
  for (std::uint32_t i = 0; i < 20; ++i) n += is_dark(pixel(p, i * 90 + 20, 140)) ? 1 : 0;
  return n;
}

TEST(SimulatedScene, MarksOnePerShotInTheBand) {
  const auto one = scene(1800, 1200, true, 1, 0.0f);
  ASSERT_TRUE(one.well_formed());
  for (std::uint32_t y : {121u, 142u, 164u}) {
    for (std::uint32_t x : {0u, 44u}) EXPECT_TRUE(dark(pixel(one, x, y))) << x << "," << y;
  }
  for (std::uint32_t y : {120u, 165u}) EXPECT_FALSE(dark(pixel(one, 10, y))) << y;
  // Column 45 is the first one past the square, and column 90 is where a second shot's square
  // would begin.
  EXPECT_FALSE(dark(pixel(one, 45, 140)));
  EXPECT_FALSE(dark(pixel(one, 90, 140)));
  EXPECT_EQ(squares(one), 1);
  EXPECT_EQ(squares(scene(1800, 1200, true, 3, 2.5f)), 3);
  // Shot 25 still draws 20 squares, the most the band holds.
  EXPECT_EQ(squares(scene(1800, 1200, true, 25, 1.0f)), 20);
  EXPECT_EQ(squares(scene(1800, 1200, false, 5, 1.0f)), 0);
}

TEST(SimulatedScene, PixelsFromTheDrawingRules) {
  // At t = 0: hue 0, so the sky is HSV(0, 0.45, v) = (v, p, p) and the ground
  // HSV(0.33, 0.5, 0.35); the sun stands at (0.5 W, 0.32 H).
  const auto p = scene(400, 300, false, 0, 0.0f);
  const std::uint8_t* sun = pixel(p, 200, 96);
  EXPECT_EQ((std::array{sun[0], sun[1], sun[2]}), (std::array<std::uint8_t, 3>{250, 236, 190}));
  const std::uint8_t* top = pixel(p, 0, 0);  // v = 0.95, p = 0.5225
  EXPECT_EQ((std::array{top[0], top[1], top[2]}), (std::array<std::uint8_t, 3>{242, 133, 133}));
  // Channels are cut down, not rounded: 0.175 × 255 = 44.6 gives 44 and 0.1785 × 255 = 45.5 gives
  // 45.
  const std::uint8_t* ground = pixel(p, 0, 299);
  // sector 1 (hue 0.33 × 6 = 1.98): q = 0.35 (1 − 0.5 × 0.98), value 0.35, p = 0.175.
  EXPECT_EQ((std::array{ground[0], ground[1], ground[2]}), (std::array<std::uint8_t, 3>{45, 89, 44}));
  // Time moves the colours: a later picture differs.
  EXPECT_NE(scene(400, 300, false, 0, 3.0f).pixels, p.pixels);
  // The same arguments must give the same bytes, so no state may carry over between calls.
  EXPECT_EQ(scene(400, 300, false, 0, 3.0f).pixels, scene(400, 300, false, 0, 3.0f).pixels);
}

TEST(SimulatedDriver, DescribesListsAndOpensOnlySim1) {
  const SimulatedDriver driver;
  EXPECT_EQ(driver.info().to_json().dump(),
            R"j({"name":"simulated","label":"Simulated camera (development)","unavailable":null})j");
  const auto cameras = driver.list();
  ASSERT_TRUE(cameras);
  ASSERT_EQ(cameras->size(), 1u);
  EXPECT_EQ(cameras->front().to_json().dump(), R"({"driver":"simulated","id":"sim-1","model":"Simulated camera"})");
  for (auto lang : {bfx_core::i18n::Lang::English, bfx_core::i18n::Lang::Indonesian}) {
    bfx_core::i18n::ThreadLanguage in(lang);
    const auto opened = driver.open("sim-2", "/nonexistent");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is(bfx_core::ErrorKind::NotFound));
    EXPECT_NE(
        opened.error().user_message().find(lang == bfx_core::i18n::Lang::English ? "The simulated camera is unplugged."
                                                                                 : "Kamera simulasi tidak tersambung."),
        std::string::npos)
        << opened.error().user_message();
  }
  // Opening succeeds though the folder does not exist.
  EXPECT_TRUE(driver.open("sim-1", "/nonexistent"));
}

TEST(SimulatedCamera, ShotsArriveAfterTheirDelayInOrder) {
  TempDir dir;
  // The shots start at about 0 and 30 ms and fall due at about 200 and 230 ms. The looks at 215
  // and 245 ms therefore find one each; waking by absolute time keeps the sleeps from adding up.
  const SimulatedDriver driver(200ms);
  auto cam = driver.open("sim-1", dir.path);
  ASSERT_TRUE(cam);
  Camera& camera = **cam;
  EXPECT_EQ(camera.model(), "Simulated camera");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(camera.shoot());
  std::this_thread::sleep_until(start + 30ms);
  ASSERT_TRUE(camera.shoot());
  EXPECT_TRUE(camera.poll().empty());  // before the delay: still pending
  std::this_thread::sleep_until(start + 215ms);
  auto first = camera.poll();
  ASSERT_EQ(first.size(), 1u);
  const auto& photo = std::get<CameraEvent::Photo>(first[0].value);
  EXPECT_EQ(photo.path, dir.path / "SIM00001.JPG");
  EXPECT_FALSE(photo.raw);
  std::this_thread::sleep_until(start + 245ms);
  auto second = camera.poll();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(std::get<CameraEvent::Photo>(second[0].value).path, dir.path / "SIM00002.JPG");
  EXPECT_TRUE(camera.poll().empty());

  std::ifstream in(dir.path / "SIM00002.JPG", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(bytes, 4000);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->picture.width, 1800u);
  EXPECT_EQ(decoded->picture.height, 1200u);
  // The number in the file name is also the number of squares drawn, so shot 2 must show two.
  EXPECT_EQ(squares(decoded->picture, darkish), 2);
}

TEST(SimulatedCamera, LiveViewIsPaced) {
  TempDir dir;
  auto cam = SimulatedDriver().open("sim-1", dir.path);
  ASSERT_TRUE(cam);
  auto first = (*cam)->live_view();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0], 0xFF);
  EXPECT_EQ((*first)[1], 0xD8);
  // The second look comes too soon for a new picture and the third, about 70 ms after the first,
  // does not. The pace must stay between the two.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE((*cam)->live_view());
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE((*cam)->live_view());
}

TEST(SimulatedCamera, FileNames) {
  EXPECT_EQ(simulated_file_name(1), "SIM00001.JPG");
  // Five digits is a minimum width: a longer number is written whole, not cut.
  EXPECT_EQ(simulated_file_name(123456), "SIM123456.JPG");
}

}  // namespace simulated_test
