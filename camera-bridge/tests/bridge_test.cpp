// The bridge against the scripted simulated camera, with a short connection
// wait.
#include "camera-bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camera-bridge/sim/sim_camera.hpp"

namespace bridge_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Far longer than the 100 ms the default scenario takes to answer, so a slow machine does not turn
// an opening meant to succeed into a timeout.
constexpr auto kWait = 2000ms;

// A fresh directory for one test: gtest builds a new fixture object for each test, so shot numbers
// and files from one test cannot be found by the next.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X characters in place, so it needs a writable
    // buffer that ends in NUL, which data() of a non-const string gives.
    std::string pattern = (fs::temp_directory_path() / "bfx-camera-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes two lower-case digits per byte, so {0x01, 0xFF} becomes "01ff". The tests use this form
// both to open a camera and to check the listing.
std::string hex_of(const std::vector<std::uint8_t>& id) {
  std::string text;
  // Two digits and the NUL that snprintf adds.
  char digits[3];
  for (std::uint8_t b : id) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// Keeps the recorded order of the calls, which lets the tests check a sequence by index while
// calls of other kinds may come in between.
std::vector<bfx_sim::Call> calls_of(std::initializer_list<std::string_view> ops) {
  std::vector<bfx_sim::Call> kept;
  for (const bfx_sim::Call& c : bfx_sim::calls()) {
    if (std::find(ops.begin(), ops.end(), c.op) != ops.end()) kept.push_back(c);
  }
  return kept;
}

// Looks only at calls made since the last set_scenario, which empties the record.
bool was_called(std::string_view op) {
  const auto all = bfx_sim::calls();
  return std::any_of(all.begin(), all.end(), [&](const bfx_sim::Call& c) { return c.op == op; });
}

// Waits up to a second for the next downloaded path.
std::string next_path(bfx_sony_camera* camera, std::int32_t size = 4096) {
  // A size of zero or less still gets one byte, so there is a NUL to read, while next_file is
  // given the size as asked.
  std::vector<char> buffer(std::max(size, 1), '\0');
  // Files are announced on the device's own thread, so the queue is polled every 5 ms. When time
  // runs out the result is "(none)", which equals no path a test expects.
  for (auto until = Clock::now() + 1500ms; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (bfx_sony::next_file(camera, buffer.data(), size) == 1) return buffer.data();
  }
  return "(none)";
}

// Each test runs with the SDK started and ends by proving that no device and no enumeration is
// left open. A test that closes the camera itself must set camera_ to null, or TearDown would
// close it a second time.
class CameraBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(bfx_sony::init(), 0u); }
  void TearDown() override {
    // Closing comes before the counts, since a camera still open would be counted as a live
    // device. The folder outlives this step because members are destroyed after TearDown.
    if (camera_) bfx_sony::close(camera_);
    EXPECT_EQ(bfx_sim::live_devices(), 0u);
    EXPECT_EQ(bfx_sim::open_enumerations(), 0u);
  }

  // Opens the first camera of the scenario. Setting the scenario also empties the call record, so
  // what a test reads afterwards begins with this opening.
  bfx_sony_camera* open(const bfx_sim::Scenario& scenario, std::chrono::milliseconds wait = kWait) {
    bfx_sim::set_scenario(scenario);
    // Starts at a value other than success, so the check for 0 shows that open wrote the result.
    std::int32_t error = -1;
    camera_ = bfx_sony::open(hex_of(scenario.cameras.at(0).id).c_str(), folder_.path().c_str(), &error, wait);
    EXPECT_EQ(error, 0);
    return camera_;
  }

  bfx_sony_camera* camera_ = nullptr;
  TempDir folder_;
};

TEST_F(CameraBridge, OpeningSendsShotsToTheFolderAndSwitchesOnlyACameraThatKeepsThem) {
  struct Case {
    std::uint64_t still_destination;
    bool switched;
  };
  // Of the three starting values of property 0x0119 only 2 leads to an extra write, which sets it
  // to 3; with 1 or 3 the property is left alone.
  for (const Case& c : {Case{2, true}, Case{1, false}, Case{3, false}}) {
    SCOPED_TRACE(c.still_destination);
    bfx_sim::Scenario scenario;
    scenario.still_destination = c.still_destination;
    ASSERT_NE(open(scenario), nullptr);
    const auto writes = calls_of({"SetDeviceProperty", "SetSaveInfo"});
    ASSERT_EQ(writes.size(), c.switched ? 3u : 2u);
    EXPECT_EQ(writes[0].op, "SetDeviceProperty");
    EXPECT_EQ(writes[0].code, 0x011Au);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x2003u);
    if (c.switched) {
      EXPECT_EQ(writes[1].code, 0x0119u);
      EXPECT_EQ(writes[1].value, 3u);
      EXPECT_EQ(writes[1].type, 2u);
    }
    // The folder is set after the property writes, so its index depends on the case and the last
    // element is used.
    EXPECT_EQ(writes.back().op, "SetSaveInfo");
    EXPECT_EQ(writes.back().text, folder_.path().string() + "|");
    // The record holds an unsigned 64-bit value; the cast turns its all-ones pattern back into -1.
    EXPECT_EQ(static_cast<std::int64_t>(writes.back().value), -1);
    EXPECT_EQ(bfx_sim::open_property_arrays(), 0u);
    EXPECT_EQ(bfx_sony::connected(camera_), 1);
    EXPECT_EQ(bfx_sony::last_error(camera_), 0u);
    // Each case closes its own camera, so the next one opens from the beginning.
    bfx_sony::close(camera_);
    camera_ = nullptr;
  }
}

TEST_F(CameraBridge, AShotHalfPressesPressesReleasesAndLetsGoInTime) {
  struct Case {
    std::uint32_t refused;
  };
  // A refused press must not leave the button held: with 0x8233 the same four calls are expected
  // as with 0, and shoot returns the code of the press.
  for (const Case& c : {Case{0}, Case{0x8233}}) {
    SCOPED_TRACE(c.refused);
    bfx_sim::Scenario scenario;
    scenario.shutter_error = c.refused;
    ASSERT_NE(open(scenario), nullptr);
    bfx_sim::set_scenario(scenario);  // forget the opening's calls
    const auto start = Clock::now();
    EXPECT_EQ(bfx_sony::shoot(camera_), c.refused);
    const auto took = Clock::now() - start;
    const auto press = calls_of({"SetDeviceProperty", "SendCommand"});
    ASSERT_EQ(press.size(), 4u);
    EXPECT_EQ(press[0].op, "SetDeviceProperty");
    EXPECT_EQ(press[0].code, 0x0001u);
    EXPECT_EQ(press[0].value, 2u);
    EXPECT_EQ(press[0].type, 2u);
    EXPECT_EQ(press[1].op, "SendCommand");
    EXPECT_EQ(press[1].code, 0u);
    EXPECT_EQ(press[1].value, 1u);
    EXPECT_EQ(press[2].op, "SendCommand");
    EXPECT_EQ(press[2].value, 0u);
    EXPECT_EQ(press[3].code, 0x0001u);
    EXPECT_EQ(press[3].value, 1u);
    EXPECT_EQ(press[3].type, 2u);
    // The gaps are sleeps: never shorter, and not much longer on a quiet machine.
    EXPECT_GE(press[1].at - press[0].at, 500ms);
    EXPECT_GE(press[2].at - press[1].at, 35ms);
    EXPECT_GE(press[3].at - press[2].at, 100ms);
    EXPECT_GE(took, 635ms);
    EXPECT_LT(took, 1500ms);
    bfx_sony::close(camera_);
    camera_ = nullptr;
  }
}

TEST_F(CameraBridge, AShotWhileNotConnectedTouchesNothing) {
  ASSERT_NE(open({}), nullptr);
  bfx_sim::send_disconnected(0);
  // The disconnection is delivered on the device's thread; without this wait shoot could still see
  // a connected camera.
  bfx_sim::settle();
  // Opening writes properties too, so the record has to be emptied or the check on
  // SetDeviceProperty would find those writes.
  bfx_sim::set_scenario({});
  EXPECT_EQ(bfx_sony::shoot(camera_), 0x8207u);
  EXPECT_FALSE(was_called("SendCommand"));
  EXPECT_FALSE(was_called("SetDeviceProperty"));
  // A marker that is not null and is never read through: finding null afterwards proves that
  // live_view set the pointer.
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(1);
  EXPECT_EQ(bfx_sony::live_view(camera_, &bytes), 0u);
  EXPECT_EQ(bytes, nullptr);
}

// Each case makes the opening fail at a different point and checks the code handed back, the calls
// made to clean up and the counts of what is still open.
TEST_F(CameraBridge, AFailedOpeningGivesItsCodeAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    bfx_sim::Answer answer;
    std::uint32_t answer_code;
    std::chrono::milliseconds answer_after;
    std::uint32_t connect_error;
    std::uint32_t save_info_error;
    std::int32_t expected;
    // False only where Connect itself refuses; a failure after that point has to be undone with
    // both calls.
    bool released;  // Disconnect and ReleaseDevice were called
  };
  const Case cases[] = {
      {"no callback", bfx_sim::Answer::never, 0, 0ms, 0, 0, 0x8208, true},
      {"late callback", bfx_sim::Answer::connected, 0, 900ms, 0, 0, 0x8208, true},
      {"error first", bfx_sim::Answer::error_first, 0x8221, 20ms, 0, 0, 0x8221, true},
      {"disconnected without a code", bfx_sim::Answer::disconnected_first, 0, 20ms, 0, 0, 0x8208, true},
      {"disconnected with a code", bfx_sim::Answer::disconnected_first, 0x8222, 20ms, 0, 0, 0x8222, true},
      {"connection refused", bfx_sim::Answer::connected, 0, 20ms, 0x820A, 0, 0x820A, false},
      {"folder refused", bfx_sim::Answer::connected, 0, 20ms, 0, 0x8231, 0x8231, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_sim::Scenario scenario;
    scenario.answer = c.answer;
    scenario.answer_code = c.answer_code;
    scenario.answer_after = c.answer_after;
    scenario.connect_error = c.connect_error;
    scenario.save_info_error = c.save_info_error;
    bfx_sim::set_scenario(scenario);
    std::int32_t error = -1;
    const auto start = Clock::now();
    // The wait of 300 ms lies between the answers at 20 ms, which arrive in time, and the one at
    // 900 ms, which comes too late.
    EXPECT_EQ(bfx_sony::open(hex_of(scenario.cameras[0].id).c_str(), "/tmp", &error, 300ms), nullptr);
    EXPECT_EQ(error, c.expected);
    // Only the two cases that run out of time must last the whole wait. A disconnection without a
    // code also gives 0x8208, but it arrives after 20 ms and may end the wait early.
    if (c.expected == 0x8208 && c.answer_code == 0 && c.answer != bfx_sim::Answer::disconnected_first) {
      EXPECT_GE(Clock::now() - start, 300ms);
    }
    EXPECT_EQ(was_called("Disconnect"), c.released);
    EXPECT_EQ(was_called("ReleaseDevice"), c.released);
    EXPECT_EQ(bfx_sim::live_devices(), 0u);
    EXPECT_EQ(bfx_sim::open_enumerations(), 0u);
  }
}

// An identifier has to match as listed: other letter case, text that is not hex and a short prefix
// all give error 1, the same as an empty list, and Connect is not reached.
TEST_F(CameraBridge, OpeningFindsOnlyTheListedIdentifier) {
  struct Case {
    const char* name;
    bool enumeration;
    std::vector<bfx_sim::SimCamera> cameras;
    std::string id;
  };
  const std::string listed = hex_of(bfx_sim::default_camera().id);
  // The upper-case case needs at least one letter among the hex digits of the default identifier;
  // with decimal digits alone both spellings would be equal and the camera would be found.
  std::string upper = listed;
  // toupper is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  const Case cases[] = {
      {"upper case", true, {bfx_sim::default_camera()}, upper},
      {"ZZ", true, {bfx_sim::default_camera()}, "ZZ"},
      {"a prefix", true, {bfx_sim::default_camera()}, listed.substr(0, 10)},
      {"no cameras", true, {}, listed},
      {"no enumeration", false, {}, listed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_sim::Scenario scenario;
    scenario.enumeration = c.enumeration;
    scenario.cameras = c.cameras;
    bfx_sim::set_scenario(scenario);
    std::int32_t error = -1;
    EXPECT_EQ(bfx_sony::open(c.id.c_str(), "/tmp", &error, kWait), nullptr);
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(was_called("Connect"));
  }
}

TEST_F(CameraBridge, ALostConnectionStaysLostAndKeepsTheLastError) {
  ASSERT_NE(open({}), nullptr);
  // The disconnection that follows carries code 0, which must not wipe out the earlier 0x8260.
  bfx_sim::send_error(0x8260);
  bfx_sim::send_disconnected(0);
  bfx_sim::settle();
  EXPECT_EQ(bfx_sony::connected(camera_), 0);
  EXPECT_EQ(bfx_sony::last_error(camera_), 0x8260u);
  // A later connection brings the camera back for shots, never for the caller.
  bfx_sim::send_connected();
  bfx_sim::settle();
  EXPECT_EQ(bfx_sony::connected(camera_), 0);
  EXPECT_EQ(bfx_sony::shoot(camera_), 0u);
  // A disconnection with a code of its own does replace the last error, here 0x8260 by 0x8207.
  bfx_sim::send_disconnected(0x8207);
  bfx_sim::settle();
  EXPECT_EQ(bfx_sony::last_error(camera_), 0x8207u);
}

TEST_F(CameraBridge, ListingWritesIdentifiersAndModelsInEntries) {
  bfx_sim::SimCamera long_id;
  // 70 bytes would need 140 digits; the listing keeps the first 60 bytes, which are 120 digits.
  for (int i = 0; i < 70; ++i) long_id.id.push_back(static_cast<std::uint8_t>(i));
  long_id.model = "Long";
  bfx_sim::SimCamera no_model{{0x01, 0xFF}, std::nullopt, true};
  bfx_sim::SimCamera long_model{{0x02}, std::string(100, 'm'), true};
  // The length is given so that the NUL in the middle becomes part of the string; the listing is
  // expected to end the model there.
  bfx_sim::SimCamera cut_model{{0x03}, std::string("Model\0Rest", 10), true};
  // A camera without information takes no entry: the next one moves up into its place and the
  // count leaves it out.
  bfx_sim::SimCamera missing{{0x04}, "Missing", false};
  struct Case {
    const char* name;
    std::vector<bfx_sim::SimCamera> cameras;
    std::int32_t capacity;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"long identifier",
       {long_id},
       8,
       {{hex_of(std::vector<std::uint8_t>(long_id.id.begin(), long_id.id.begin() + 60)), "Long"}}},
      {"models", {no_model, long_model, cut_model}, 8, {{"01ff", ""}, {"02", std::string(63, 'm')}, {"03", "Model"}}},
      {"missing information skipped", {missing, no_model, missing, cut_model}, 8, {{"01ff", ""}, {"03", "Model"}}},
      {"more than the capacity",
       {no_model, long_model, cut_model, long_id},
       2,
       {{"01ff", ""}, {"02", std::string(63, 'm')}}},
      {"capacity 0", {no_model}, 0, {}},
      {"capacity -1", {no_model}, -1, {}},
      {"no cameras", {}, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_sim::Scenario scenario;
    scenario.cameras = c.cameras;
    bfx_sim::set_scenario(scenario);
    // One entry more than the largest capacity, so there is an entry to inspect beyond the count
    // even when the list is full.
    std::vector<bfx_sony_entry> entries(9);
    // A known byte pattern shows which entries were written, and also that each text got its own
    // NUL.
    std::memset(entries.data(), 0x5A, entries.size() * sizeof(bfx_sony_entry));
    ASSERT_EQ(bfx_sony::list(entries.data(), c.capacity), static_cast<std::int32_t>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(std::string(entries[i].id), c.expected[i].first);
      EXPECT_EQ(std::string(entries[i].model), c.expected[i].second);
    }
    // Nothing is written beyond the entries counted.
    EXPECT_EQ(static_cast<unsigned char>(entries[c.expected.size()].id[0]), 0x5A);
    EXPECT_TRUE(was_called("EnumCameraObjects"));
    EXPECT_EQ(bfx_sim::open_enumerations(), 0u);
  }
  // The entry is a fixed layout of 128 bytes for the identifier and 64 for the model, which is why
  // a model is cut to 63 characters and a NUL.
  EXPECT_EQ(sizeof(bfx_sony_entry), 192u);
  EXPECT_EQ(offsetof(bfx_sony_entry, model), 128u);
}

// The listing cuts 80 bytes to 120 digits, and open has to accept that cut text as the full
// identifier, although a prefix of ten digits is refused elsewhere.
TEST_F(CameraBridge, AnIdentifierCutInTheListingStillOpens) {
  bfx_sim::SimCamera long_id;
  for (int i = 0; i < 80; ++i) long_id.id.push_back(static_cast<std::uint8_t>(200 - i));
  bfx_sim::Scenario scenario;
  scenario.cameras = {bfx_sim::default_camera(), long_id};
  bfx_sim::set_scenario(scenario);
  bfx_sony_entry entries[8] = {};
  ASSERT_EQ(bfx_sony::list(entries, 8), 2);
  EXPECT_EQ(std::strlen(entries[1].id), 120u);
  std::int32_t error = -1;
  camera_ = bfx_sony::open(entries[1].id, folder_.path().c_str(), &error, kWait);
  ASSERT_NE(camera_, nullptr);
  EXPECT_EQ(error, 0);
}

TEST_F(CameraBridge, AFailedEnumerationGivesItsNegatedCode) {
  struct Case {
    bool enumeration;
    std::uint32_t error;
    std::int32_t expected;
  };
  // The code counts only when no enumeration comes back: 0x8207 then gives -0x8207 and code 0
  // gives an empty list. With an enumeration the code is ignored and the one default camera is
  // counted.
  for (const Case& c : {Case{false, 0x8207, -0x8207}, Case{false, 0, 0}, Case{true, 0x8207, 1}}) {
    SCOPED_TRACE(c.error);
    bfx_sim::Scenario scenario;
    scenario.enumeration = c.enumeration;
    scenario.enumeration_error = c.error;
    bfx_sim::set_scenario(scenario);
    bfx_sony_entry entries[8] = {};
    EXPECT_EQ(bfx_sony::list(entries, 8), c.expected);
  }
}

TEST_F(CameraBridge, ListingFromManyThreadsEnumeratesOneAtATime) {
  bfx_sim::Scenario scenario;
  // Each enumeration lasts 20 ms, long enough for the six threads to overlap if nothing made them
  // take turns.
  scenario.enumeration_takes = 20ms;
  bfx_sim::set_scenario(scenario);
  // No listing here should return -2, so a thread that stored nothing would show. Each thread
  // writes only its own element, and the results are read after the joins.
  std::vector<std::int32_t> counts(6, -2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&counts, i] {
      bfx_sony_entry entries[8] = {};
      counts[i] = bfx_sony::list(entries, 8);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, std::vector<std::int32_t>(6, 1));
  EXPECT_EQ(bfx_sim::most_open_enumerations(), 1u);
}

TEST_F(CameraBridge, ShotsComeOutAsPathsInTheOrderTheyArrived) {
  bfx_sim::Scenario scenario;
  scenario.shot_files = {"DSC{n}.JPG", "DSC{n}.ARW"};
  // The second file comes 400 ms after the first, well within the 1.5 s next_path waits.
  scenario.file_gap = 400ms;
  ASSERT_NE(open(scenario), nullptr);
  const auto pressed = Clock::now();
  ASSERT_EQ(bfx_sony::shoot(camera_), 0u);
  const std::string jpeg = next_path(camera_);
  EXPECT_EQ(jpeg, (folder_.path() / "DSC00001.JPG").string());
  // The 635 ms that shoot sleeps, and one second for the file to arrive and be handed out.
  EXPECT_LT(Clock::now() - pressed, 1635ms);
  EXPECT_EQ(next_path(camera_), (folder_.path() / "DSC00001.ARW").string());
  std::ifstream in(jpeg, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, bfx_sim::shot_jpeg());
}

TEST_F(CameraBridge, TheDownloadQueueHandsOutWholeOrCutPaths) {
  ASSERT_NE(open({}), nullptr);
  // 5001 characters with the slash, longer than the 4096 a queued path keeps.
  const std::string very_long = "/" + std::string(5000, 'p');
  bfx_sim::send_download("/shots/a.jpg");
  for (int i = 0; i < 300; ++i) bfx_sim::send_download("/burst/" + std::to_string(i) + ".jpg");
  bfx_sim::send_download(very_long);
  bfx_sim::settle();
  char small[8] = {};
  // A buffer without room for a character and its NUL gets nothing and takes nothing: the first
  // path is still there for the call with 8 bytes.
  EXPECT_EQ(bfx_sony::next_file(camera_, small, 1), 0);
  EXPECT_EQ(bfx_sony::next_file(camera_, small, 0), 0);
  EXPECT_EQ(bfx_sony::next_file(camera_, small, -5), 0);
  EXPECT_EQ(bfx_sony::next_file(camera_, small, 8), 1);
  // Eight bytes hold seven characters and the NUL. The rest of this path is dropped, as the next
  // call already gives the first burst path.
  EXPECT_EQ(std::string(small), "/shots/");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(next_path(camera_), "/burst/" + std::to_string(i) + ".jpg");
  // The buffer is larger than the path kept, so the length of 4096 comes from the queue and not
  // from the buffer.
  const std::string kept = next_path(camera_, 8192);
  EXPECT_EQ(kept.size(), 4096u);
  EXPECT_TRUE(kept == very_long.substr(0, 4096));
  std::vector<char> buffer(4096, '\0');
  EXPECT_EQ(bfx_sony::next_file(camera_, buffer.data(), 4096), 0);
}

TEST_F(CameraBridge, LiveViewHandsOutTheNewestJpegInReusedMemory) {
  bfx_sim::Scenario scenario;
  scenario.live_view_bytes = 300'000;
  ASSERT_NE(open(scenario), nullptr);
  const std::uint8_t* first = nullptr;
  ASSERT_EQ(bfx_sony::live_view(camera_, &first), 300'000u);
  ASSERT_NE(first, nullptr);
  // FF D8 opens a JPEG and FF D9 closes it, so these four bytes show that the picture is whole and
  // the length exact.
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[1], 0xD8);
  EXPECT_EQ(first[300'000 - 2], 0xFF);
  EXPECT_EQ(first[300'000 - 1], 0xD9);
  const std::uint8_t* second = nullptr;
  ASSERT_EQ(bfx_sony::live_view(camera_, &second), 300'000u);
  // The same address comes back, so a second call overwrites the first picture; a caller who still
  // needs it has to copy it before asking again.
  EXPECT_EQ(second, first);
}

TEST_F(CameraBridge, NoLiveViewPictureGivesNothing) {
  bfx_sim::Scenario scenario;
  scenario.live_view = false;
  ASSERT_NE(open(scenario), nullptr);
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(1);
  EXPECT_EQ(bfx_sony::live_view(camera_, &bytes), 0u);
  EXPECT_EQ(bytes, nullptr);
}

TEST_F(CameraBridge, ClosingReleasesTheCameraWithPathsNotTaken) {
  ASSERT_NE(open({}), nullptr);
  bfx_sim::send_download("/shots/left.jpg");
  bfx_sim::settle();
  // Empties the record without touching the connected device, so only the calls of the closing are
  // left to compare.
  bfx_sim::set_scenario({});
  bfx_sony::close(camera_);
  camera_ = nullptr;
  const auto ends = calls_of({"Disconnect", "ReleaseDevice"});
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].op, "Disconnect");
  EXPECT_EQ(ends[1].op, "ReleaseDevice");
  EXPECT_EQ(bfx_sim::live_devices(), 0u);
}

TEST_F(CameraBridge, TheSdkStartsOnce) {
  // SetUp has already started the SDK; with the record emptied here, any further start by list or
  // init would show up as "Init".
  bfx_sim::set_scenario({});
  bfx_sony_entry entries[8] = {};
  bfx_sony::list(entries, 8);
  EXPECT_EQ(bfx_sony::init(), bfx_sony::init());
  EXPECT_FALSE(was_called("Init"));
}

}  // namespace bridge_test
