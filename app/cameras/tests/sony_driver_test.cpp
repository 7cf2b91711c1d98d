// The Sony driver and camera: the pairing of a shot's files by time, the
// camera over a stand-in bridge, and the driver and the tether worker over
// the real bridge with the simulated camera core behind it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/cameras/sony.hpp"
#include "camera-bridge/sim/sim_camera.hpp"
#include "core/booth/camera/tether.hpp"
#include "core/i18n.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/temp_dir.hpp"

namespace sony_driver_test {

namespace fs = std::filesystem;
namespace sony = brimcott_framesift_lib::cameras::sony;
namespace camera = bfx_core::booth::camera;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bfx_core::i18n::Lang;
using bfx_core::i18n::ThreadLanguage;

// Covers the Sony code in three layers, each with less faked than the one before. take_ready gets
// made-up arrival times, so its tests need no waiting. SonyCamera then runs over a Bridge of
// lambdas that read and change the global `stand`. Last, SonyDriver and the Tether worker run over
// the process's own bridge, where bfx_sim scenarios decide what the camera does. Those tests call
// bridge() first, because the first load() fixes the answer for the process, and set their
// scenario before using the driver, because it is shared state.
camera::CameraEvent photo(const char* path, const char* raw = nullptr) {
  return {camera::CameraEvent::Photo{path, raw ? std::optional<fs::path>(raw) : std::nullopt}};
}

// Keeps the order of `pending`, so comparing the result also checks that held files are not
// reordered.
std::vector<std::string> paths_of(const std::vector<sony::PendingFile>& pending) {
  std::vector<std::string> out;
  for (const auto& p : pending) out.push_back(p.path);
  return out;
}

// Times are offsets in milliseconds from one t0. In the last case, at 1600, DSC1 has waited 1600
// and goes alone, DSC3 goes at once because both its files are in, and DSC2 has waited only 600
// and stays.
TEST(SonyPairing, AFileWaitsForItsPartnerThenGoesAlone) {
  struct Arrival {
    const char* path;
    int at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    int now_ms;
    std::vector<camera::CameraEvent> reported;
    std::vector<std::string> kept;
  };
  // The wait ends at exactly kPairWait: 1499 ms holds a file and 1500 ms releases it. In a pair
  // the JPEG is the primary path whichever file came first. A `now` before the arrival counts as
  // no wait, so the file is held.
  const Case cases[] = {
      {"a lone JPEG just before its time", {{"/in/DSC1.JPG", 0}}, 1499, {}, {"/in/DSC1.JPG"}},
      {"a lone JPEG at its time", {{"/in/DSC1.JPG", 0}}, 1500, {photo("/in/DSC1.JPG")}, {}},
      {"a RAW 0.4 s behind its JPEG",
       {{"/in/DSC1.JPG", 0}, {"/in/DSC1.ARW", 400}},
       400,
       {photo("/in/DSC1.JPG", "/in/DSC1.ARW")},
       {}},
      {"a RAW ahead of its JPEG",
       {{"/in/DSC1.ARW", 0}, {"/in/DSC1.JPG", 400}},
       400,
       {photo("/in/DSC1.JPG", "/in/DSC1.ARW")},
       {}},
      {"stems paired without regard to case",
       {{"/in/dsc1.jpg", 0}, {"/in/DSC1.ARW", 100}},
       100,
       {photo("/in/dsc1.jpg", "/in/DSC1.ARW")},
       {}},
      {"a lone RAW waits too", {{"/in/DSC1.ARW", 0}}, 1000, {}, {"/in/DSC1.ARW"}},
      {"a lone RAW at its time", {{"/in/DSC1.ARW", 0}}, 1500, {photo("/in/DSC1.ARW")}, {}},
      {"a clock earlier than the arrival", {{"/in/DSC1.JPG", 0}}, -10, {}, {"/in/DSC1.JPG"}},
      {"shots each on their own time",
       {{"/in/DSC1.JPG", 0}, {"/in/DSC2.JPG", 1000}, {"/in/DSC3.JPG", 1100}, {"/in/DSC3.ARW", 1200}},
       1600,
       {photo("/in/DSC1.JPG"), photo("/in/DSC3.JPG", "/in/DSC3.ARW")},
       {"/in/DSC2.JPG"}},
  };
  const auto t0 = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<sony::PendingFile> pending;
    for (const Arrival& a : c.arrivals) pending.push_back({a.path, t0 + std::chrono::milliseconds(a.at_ms)});
    // This call must come before the check of `pending`, since it removes the reported files from
    // it.
    EXPECT_EQ(sony::take_ready(pending, t0 + std::chrono::milliseconds(c.now_ms)), c.reported);
    EXPECT_EQ(paths_of(pending), c.kept);
  }
}

// The JPEG has left `pending` by the time its RAW arrives, so the two can no longer be paired. The
// RAW came in at 1600: at 3000 it has waited 1400 ms and is held, at 3100 it has waited 1500 ms
// and goes alone.
TEST(SonyPairing, ARawAfterItsJpegWasReportedWaitsOnItsOwn) {
  const auto t0 = Clock::now();
  std::vector<sony::PendingFile> pending{{"/in/DSC1.JPG", t0}};
  EXPECT_EQ(sony::take_ready(pending, t0 + 1500ms), std::vector{photo("/in/DSC1.JPG")});
  pending.push_back({"/in/DSC1.ARW", t0 + 1600ms});
  EXPECT_TRUE(sony::take_ready(pending, t0 + 3000ms).empty());
  // The held file keeps its own arrival, not the moment it was last looked at.
  ASSERT_EQ(pending.size(), 1u);
  // If each look renewed the arrival, a camera polled more often than every 1.5 s would never
  // report a lone file.
  EXPECT_EQ(pending.front().arrival, t0 + 1600ms);
  EXPECT_EQ(sony::take_ready(pending, t0 + 3100ms), std::vector{photo("/in/DSC1.ARW")});
  EXPECT_TRUE(pending.empty());
}

// A stand-in bridge: the camera's answers come from this record.
struct Stand {
  // Paths still to be handed out, front first; next_file removes each one as it delivers it.
  std::deque<std::string> files;
  // poll() takes 0, and no other value, as a lost connection.
  std::int32_t connected = 1;
  // With 0 here, poll() reports BFX_SONY_NOT_CONNECTED as the reason instead.
  std::uint32_t last_error = 0;
  std::uint32_t shoot_answer = 0;
  std::uint32_t live_count = 0;
  // Borrowed: the bytes must outlive the live_view call that copies them.
  const std::uint8_t* live_bytes = nullptr;
  int shots = 0;
  int closes = 0;
};
// Being global, it outlives the camera, so a test can still read `closes` after dropping it. It
// serves one camera at a time.
Stand stand;

// The handle is really a Stand's address in disguise. This works because SonyCamera never looks
// behind the handle and only passes it back to the bridge.
Stand& of(bfx_sony_camera* handle) { return *reinterpret_cast<Stand*>(handle); }

// Lambdas without captures convert to the plain function pointers Bridge holds, which is why their
// state has to come in through the handle. `list` and `open` stay null: SonyCamera calls neither.
sony::Bridge stand_bridge() {
  sony::Bridge b;
  b.connected = [](bfx_sony_camera* h) -> std::int32_t { return of(h).connected; };
  b.last_error = [](bfx_sony_camera* h) -> std::uint32_t { return of(h).last_error; };
  b.shoot = [](bfx_sony_camera* h) -> std::uint32_t {
    ++of(h).shots;
    return of(h).shoot_answer;
  };
  b.next_file = [](bfx_sony_camera* h, char* buffer, std::int32_t size) -> std::int32_t {
    Stand& s = of(h);
    // Returning 0 ends poll()'s loop. A buffer under two bytes has no room for a character and its
    // NUL.
    if (s.files.empty() || size < 2) return 0;
    const std::string path = s.files.front();
    s.files.pop_front();
    // A path that does not fit is cut to size - 1 bytes, leaving the last one for the NUL.
    const std::size_t n = std::min(path.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, path.data(), n);
    // poll() reuses one buffer for all files without clearing it. Without this NUL, a short path
    // after a longer one would keep the longer one's tail.
    buffer[n] = '\0';
    return 1;
  };
  b.live_view = [](bfx_sony_camera* h, const std::uint8_t** bytes) -> std::uint32_t {
    *bytes = of(h).live_bytes;
    return of(h).live_count;
  };
  b.close = [](bfx_sony_camera* h) { ++of(h).closes; };
  return b;
}

// Resets `stand`, so a test must fill it in after this call. The temporary Bridge may go at once
// because the camera keeps its own copy.
std::unique_ptr<sony::SonyCamera> stand_camera() {
  stand = Stand{};
  return std::make_unique<sony::SonyCamera>("ILCE-7M4", stand_bridge(), reinterpret_cast<bfx_sony_camera*>(&stand));
}

// The first poll() drains all four files and stamps their arrival, so the two lone ones start
// waiting there. The byte 0xFF is not valid UTF-8, and field_text turns it into U+FFFD, the bytes
// EF BF BD.
TEST(SonyCamera, PollReportsPairsAtOnceAndLoneFilesAfterTheirWait) {
  auto cam = stand_camera();
  // Two files of one shot, then one alone; a path with a broken byte.
  stand.files = {"/in/DSC1.JPG", "/in/DSC1.ARW", "/in/DSC2.JPG", "/in/D\xFFX.JPG"};
  EXPECT_EQ(cam->poll(), std::vector{photo("/in/DSC1.JPG", "/in/DSC1.ARW")});
  EXPECT_TRUE(cam->poll().empty());
  // At least the whole kPairWait, counted from after the arrivals were stamped, so both lone files
  // are due at the next poll().
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(cam->poll(), (std::vector{photo("/in/DSC2.JPG"), photo("/in/D\xEF\xBF\xBDX.JPG")}));
  EXPECT_TRUE(cam->poll().empty());
  EXPECT_EQ(cam->model(), "ILCE-7M4");
}

// The files and the loss are met in the same poll(), which runs take_ready before it checks the
// connection, so the photo comes first. `connected` stays 0 afterwards, and it is the camera's own
// lost_ flag that keeps the later polls empty. With last_error 0 the fallback code gives 0x8207.
TEST(SonyCamera, ALostConnectionIsReportedOnceAfterThePhotosAlreadyIn) {
  struct Case {
    std::uint32_t last_error;
    const char* reason;
  };
  for (const Case& c : {Case{0, "The camera was disconnected. (0x8207)"},
                        Case{0x8208, "The camera did not answer. Check that PC Remote is on. (0x8208)"}}) {
    SCOPED_TRACE(c.reason);
    ThreadLanguage english(Lang::English);
    auto cam = stand_camera();
    EXPECT_TRUE(cam->poll().empty());
    stand.files = {"/in/DSC1.ARW", "/in/DSC1.JPG"};
    stand.connected = 0;
    stand.last_error = c.last_error;
    EXPECT_EQ(cam->poll(), (std::vector<camera::CameraEvent>{photo("/in/DSC1.JPG", "/in/DSC1.ARW"),
                                                             {camera::CameraEvent::Lost{c.reason}}}));
    EXPECT_TRUE(cam->poll().empty());
    EXPECT_TRUE(cam->poll().empty());
  }
}

// The count and the pointer must both be good before anything is copied. 0x80000004 becomes a
// negative number as a signed 32-bit value; taken as a length, it would read about 2 GB past a
// four-byte array.
TEST(SonyCamera, LiveViewCopiesOnlyARealPicture) {
  static const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
  struct Case {
    const char* name;
    std::uint32_t count;
    const std::uint8_t* bytes;
    std::optional<std::vector<std::uint8_t>> picture;
  };
  const Case cases[] = {
      {"a picture", 4, jpeg, std::vector<std::uint8_t>(jpeg, jpeg + 4)},
      {"a count without bytes", 4, nullptr, std::nullopt},
      {"bytes without a count", 0, jpeg, std::nullopt},
      {"a count read as negative", 0x80000004u, jpeg, std::nullopt},
  };
  auto cam = stand_camera();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand.live_count = c.count;
    stand.live_bytes = c.bytes;
    EXPECT_EQ(cam->live_view(), c.picture);
  }
}

// The refused shot still counts in `shots`, since the refusal is the bridge's answer. `closes` is
// read on both sides of reset() to show that neither shot closes the handle and that the
// destructor does so once.
TEST(SonyCamera, AShotRefusedGivesTheCodesMessageAndDroppingClosesOnce) {
  ThreadLanguage english(Lang::English);
  auto cam = stand_camera();
  EXPECT_TRUE(cam->shoot());
  stand.shoot_answer = 0x8207;
  const auto refused = cam->shoot();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_message(), "The camera was disconnected. (0x8207)");
  EXPECT_EQ(stand.shots, 2);
  EXPECT_EQ(stand.closes, 0);
  cam.reset();
  EXPECT_EQ(stand.closes, 1);
}

// The real bridge over the simulated core: BFX_SONY_SDK_DIR names the build's
// bridge folder before the process's first load.
const sony::Loaded& bridge() {
  // The static runs the lambda once, so the environment and the adapter link are touched only on
  // the first call. A failed load is returned like a good one, which is why callers assert
  // has_value() and print the reason.
  static const sony::Loaded& loaded = [&]() -> const sony::Loaded& {
    const fs::path dir = bfx_test::built_file("bfx_sony").parent_path();
    ::setenv("BFX_SONY_SDK_DIR", dir.c_str(), 1);
    // The SDK folder is read during this first load(), so the variable can be unset right after.
    // Had anything in the process called load() earlier, setting it would have no effect.
    const sony::Loaded& l = sony::load();
    ::unsetenv("BFX_SONY_SDK_DIR");
    // The adapter link made beside this test program goes with the folder.
    const fs::path link = sony::process_places().executable->parent_path() / ".." / "lib" / "CrAdapter";
    std::error_code ec;
    // A link to some other folder is left alone, and the "lib" folder goes only if it is then
    // empty.
    if (fs::read_symlink(link, ec) == dir / "CrAdapter") {
      fs::remove(link, ec);
      fs::remove(link.parent_path(), ec);
    }
    return l;
  }();
  return loaded;
}

using bfx_test::TempDir;

// Spells an id the way the driver lists it, two lowercase digits per byte: {0xa0, 0xa3} gives
// "a0a3".
std::string hex_of(const std::vector<std::uint8_t>& id) {
  std::string out;
  for (std::uint8_t b : id) out += fmt::format("{:02x}", b);
  return out;
}

// The id bytes count up from `first`: 16 bytes from 0x70 give 0x70 to 0x7f.
bfx_sim::SimCamera sim_camera(std::size_t id_bytes, std::uint8_t first, const char* model) {
  bfx_sim::SimCamera c;
  for (std::size_t i = 0; i < id_bytes; ++i) c.id.push_back(static_cast<std::uint8_t>(first + i));
  c.model = model;
  return c;
}

TEST(SonyDriver, ListsAndOpensTheSimulatedCamera) {
  ASSERT_TRUE(bridge().has_value()) << bridge().error().text();
  ThreadLanguage english(Lang::English);
  bfx_sim::set_scenario({});
  const sony::SonyDriver driver;
  EXPECT_EQ(driver.info().to_json().dump(),
            R"j({"name":"sony","label":"Sony (PC Remote over USB)","unavailable":null})j");
  const auto listed = driver.list();
  ASSERT_TRUE(listed) << listed.error().user_message();
  const std::string id = hex_of(bfx_sim::default_camera().id);
  // The id is compared in hexadecimal because that is the text open() takes back below.
  EXPECT_EQ(*listed, (std::vector<camera::CameraInfo>{{"sony", id, "Simulated Camera S1"}}));

  TempDir folder;
  auto opened = driver.open(id, folder.path());
  ASSERT_TRUE(opened) << opened.error().user_message();
  EXPECT_EQ((*opened)->model(), "Simulated Camera S1");
  EXPECT_EQ(bfx_sim::live_devices(), 1u);
  // The arrow reaches the unique_ptr inside the result, so this drops the camera itself. The
  // device count falling to 0 shows that the close went through the bridge to the core.
  opened->reset();
  EXPECT_EQ(bfx_sim::live_devices(), 0u);

  struct Failure {
    const char* name;
    std::string id;
    std::string text;
  };
  // "ZZ" is not in the list but is still passed to the bridge, whose code comes back as the
  // message. The second id needs its length of 5 given, or the string would end at the NUL and
  // never reach the check.
  const Failure failures[] = {
      {"an id no camera has", "ZZ", "The camera is no longer connected. (0x0001)"},
      {"a NUL inside the id", std::string("a0\0a3", 5), "nul byte found in provided data at position: 2"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const auto refused = driver.open(f.id, folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().user_message(), f.text);
  }
  // A folder whose name is not UTF-8 is refused before the camera is
  // connected, not mended into the name of another folder.
  const fs::path broken = folder.path() / "event\xFF";
  // The folder exists, so the refusal can only be about its name.
  fs::create_directories(broken);
  const auto refused = driver.open(id, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_message(), "The camera cannot save into this folder: its name is not valid UTF-8 (" +
                                                (folder.path() / "event\xEF\xBF\xBD").string() + ").");
  ThreadLanguage indonesian(Lang::Indonesian);
  // The same refusal after a change of language: the text is chosen when open() fails, not when
  // the driver is made.
  EXPECT_EQ(driver.open(id, broken).error().user_message(),
            "Kamera tidak dapat menyimpan ke folder ini: namanya bukan UTF-8 yang sah (" +
                (folder.path() / "event\xEF\xBF\xBD").string() + ").");
  // None of the refused calls left a device connected.
  EXPECT_EQ(bfx_sim::live_devices(), 0u);
}

// The bridge reports a failed listing as a negative count, which list() turns back into the
// positive code: -0x8207 becomes 0x8207.
TEST(SonyDriver, ListingFailuresAndLimits) {
  ASSERT_TRUE(bridge().has_value()) << bridge().error().text();
  ThreadLanguage english(Lang::English);
  const sony::SonyDriver driver;
  bfx_sim::Scenario failing;
  failing.enumeration = false;
  failing.enumeration_error = 0x8207;
  bfx_sim::set_scenario(failing);
  const auto refused = driver.list();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_message(), "The camera was disconnected. (0x8207)");
  // Opening lists first and gives the listing's failure unchanged.
  const auto not_opened = driver.open("a0", "/tmp");
  ASSERT_FALSE(not_opened);
  EXPECT_EQ(not_opened.error().user_message(), "The camera was disconnected. (0x8207)");

  // Ten cameras: the first eight, in order; an id over 60 bytes still opens.
  bfx_sim::Scenario many;
  // A new Scenario already holds the default camera, which would otherwise take the first place in
  // the list.
  many.cameras.clear();
  many.cameras.push_back(sim_camera(70, 0x10, "Long Id Camera"));
  for (std::uint8_t i = 1; i < 10; ++i) many.cameras.push_back(sim_camera(16, static_cast<std::uint8_t>(i * 16), "S"));
  bfx_sim::set_scenario(many);
  const auto listed = driver.list();
  ASSERT_TRUE(listed) << listed.error().user_message();
  // The driver's array has room for eight entries, so the last two cameras are left out without an
  // error.
  ASSERT_EQ(listed->size(), 8u);
  // 120 digits stand for 60 bytes, so the listed id is a cut form of the 70-byte one.
  EXPECT_EQ(listed->front().id.size(), 120u);
  EXPECT_EQ(listed->front().model, "Long Id Camera");
  // Index 7 is the eighth camera, so the list keeps the scenario's order up to its limit.
  EXPECT_EQ(listed->back().id, hex_of(many.cameras[7].id));
  TempDir folder;
  auto opened = driver.open(listed->front().id, folder.path());
  ASSERT_TRUE(opened) << opened.error().user_message();
  // The cut id matched its entry in the listing open() makes; without a match the model would be
  // plain "Sony".
  EXPECT_EQ((*opened)->model(), "Long Id Camera");
}

// Runs `done` again and again, so it must bear repeated calls. The last check after the deadline
// catches a condition met during the final sleep.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Each pass empties the queue, so more than `count` events can come back, and fewer after a
// timeout. Callers therefore check the exact size.
std::vector<camera::TetherEvent> events_until(camera::Tether& t, std::size_t count, std::chrono::milliseconds limit) {
  std::vector<camera::TetherEvent> out;
  eventually(
      [&] {
        while (auto e = t.next_event()) out.push_back(std::move(*e));
        return out.size() >= count;
      },
      limit);
  return out;
}

const camera::TetherTimings kQuick{200ms, 10ms};

TEST(SonyTether, AGuestsThreeShotsArriveThroughTheBridge) {
  ASSERT_TRUE(bridge().has_value()) << bridge().error().text();
  bfx_sim::set_scenario({});
  TempDir root;
  const fs::path inbox = root.path() / "camera-inbox";
  auto started =
      camera::Tether::start(std::make_shared<sony::SonyDriver>(), std::nullopt, std::nullopt, inbox, {}, kQuick);
  ASSERT_TRUE(started);
  camera::Tether& t = **started;
  // Waits for any status other than connecting, so that a failed connection shows up in the
  // comparison below and not as a timeout.
  ASSERT_TRUE(eventually([&] { return t.status() != camera::CameraStatus::connecting(); }, 3000ms));
  EXPECT_EQ(t.status(), camera::CameraStatus::ready("Simulated Camera S1"));
  // Live view serves JPEG pictures.
  ASSERT_TRUE(eventually([&] { return t.frames()->get() != nullptr; }, 2000ms));
  const auto frame = t.frames()->get();
  ASSERT_GE(frame->jpeg.size(), 4u);
  EXPECT_EQ(frame->jpeg[0], 0xFF);
  EXPECT_EQ(frame->jpeg[1], 0xD8);

  // The three shots are requested without waiting for a photo in between; the numbered file names
  // below check that they arrive in order.
  for (int i = 0; i < 3; ++i) t.shoot();
  // The limit has to leave room for kPairWait, since a JPEG with no RAW is held for 1.5 s before
  // it is reported.
  const auto events = events_until(t, 3, 8000ms);
  ASSERT_EQ(events.size(), 3u);
  const std::vector<std::uint8_t> expected = bfx_sim::shot_jpeg();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto* p = std::get_if<camera::TetherEvent::Photo>(&events[static_cast<std::size_t>(i)].value);
    // Stops the test here, because `p` is dereferenced below.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->path, inbox / fmt::format("DSC{:05}.JPG", i + 1));
    EXPECT_EQ(p->raw, std::nullopt);
    std::ifstream in(p->path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing the whole content shows that the file was complete when its photo was reported.
    EXPECT_EQ(bytes, expected);
  }
}

TEST(SonyTether, ARawAndItsJpegComeAsOnePhoto) {
  ASSERT_TRUE(bridge().has_value()) << bridge().error().text();
  bfx_sim::Scenario pairs;
  // The RAW comes 400 ms after the JPEG, well inside the 1.5 s a lone file is held, so the JPEG is
  // still pending when its partner arrives.
  pairs.shot_files = {"DSC{n}.JPG", "DSC{n}.ARW"};
  pairs.file_gap = 400ms;
  bfx_sim::set_scenario(pairs);
  TempDir root;
  const fs::path inbox = root.path() / "camera-inbox";
  auto started =
      camera::Tether::start(std::make_shared<sony::SonyDriver>(), std::nullopt, std::nullopt, inbox, {}, kQuick);
  ASSERT_TRUE(started);
  camera::Tether& t = **started;
  ASSERT_TRUE(eventually([&] { return t.status() == camera::CameraStatus::ready("Simulated Camera S1"); }, 3000ms));
  // Taken before the request, so the time checked below covers the whole shot and not just the
  // download.
  const auto shot_at = Clock::now();
  t.shoot();
  const auto events = events_until(t, 1, 5000ms);
  ASSERT_EQ(events.size(), 1u);
  // Together, and well before a lone file's wait would have ended.
  EXPECT_LT(Clock::now() - shot_at, 635ms + 200ms + 400ms + 1000ms);
  EXPECT_EQ(events.front(),
            (camera::TetherEvent{camera::TetherEvent::Photo{inbox / "DSC00001.JPG", inbox / "DSC00001.ARW"}}));
}

// Follows one loss through the worker: the core's disconnect code becomes the camera's Lost event,
// then the tether's, with the same message.
TEST(SonyTether, ADisconnectGivesOneLostEventThenTheCameraComesBack) {
  ASSERT_TRUE(bridge().has_value()) << bridge().error().text();
  ThreadLanguage english(Lang::English);
  bfx_sim::set_scenario({});
  TempDir root;
  auto started = camera::Tether::start(std::make_shared<sony::SonyDriver>(), std::nullopt, std::nullopt,
                                       root.path() / "camera-inbox", {}, kQuick);
  ASSERT_TRUE(started);
  camera::Tether& t = **started;
  ASSERT_TRUE(eventually([&] { return t.status() == camera::CameraStatus::ready("Simulated Camera S1"); }, 3000ms));
  bfx_sim::send_disconnected(0x8207);
  bfx_sim::settle();
  const auto events = events_until(t, 1, 2000ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front(), (camera::TetherEvent{camera::TetherEvent::Lost{"The camera was disconnected. (0x8207)"}}));
  // The worker reconnects (the simulated camera is still listed) and no
  // second loss is reported for the first connection.
  ASSERT_TRUE(eventually([&] { return t.status() == camera::CameraStatus::ready("Simulated Camera S1"); }, 3000ms));
  // Gives a repeated loss time to show up; checking the queue at once could miss it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.next_event(), std::nullopt);
  // One device means that the first connection was closed when the new one was made; a leaked
  // handle would leave two.
  EXPECT_EQ(bfx_sim::live_devices(), 1u);
}

}  // namespace sony_driver_test
