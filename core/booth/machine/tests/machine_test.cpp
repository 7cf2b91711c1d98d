/*
 * Runs a photo booth from start to shutdown against simulated cameras, fake printers, face checks
 * and folders, and checks the states it publishes, the files it writes and the rows it stores. A
 * rig builds a fresh catalog and event, starts the runner and records the states its callback
 * hands over; tests send commands and wait on that record. A mutex guards the record, and a
 * position in it, taken before a command goes out, tells new answers from old ones. Settings,
 * timings and hooks have to be filled in before the start. Further tests run the render queue
 * alone, a real watched folder, and scripts that take the place of the print spooler's tools.
 */
#include "core/booth/machine/machine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/booth/camera/camera.hpp"
#include "core/booth/machine/hot_folder.hpp"
#include "core/booth/machine/parts.hpp"
#include "core/booth/machine/print.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/runs.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/tests/fake_tools.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/time.hpp"

namespace machine_test {

using namespace bfx_core::booth;
using namespace bfx_core::booth::machine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an exception. A comparison with expected
// bytes then fails as an ordinary test failure.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A failed decode is recorded with the path and the test goes on with a default picture, so the
// size checks after it report their own failures too. The limit of 100'000 is far above the sizes
// expected in these tests, so they measure the picture as it was stored.
bfx_core::imaging::RgbPicture decode(const fs::path& p) {
  const auto bytes = read_bytes(p);
  auto d = bfx_core::imaging::decode::decode_jpeg_scaled(bytes, 100'000);
  EXPECT_TRUE(d) << p;
  return d ? std::move(d->picture) : bfx_core::imaging::RgbPicture{};
}

// The number goes into the drawn scene, so frames with different numbers are different pictures.
// The arrange test needs this: with equal frames, a new order of the photos would give the same
// composite.
std::vector<std::uint8_t> frame_jpeg(std::uint32_t number) {
  return *bfx_core::imaging::encode::encode_jpeg(camera::scene(900, 600, true, number, 1.0f), 80);
}

// Two kinds of value sit here. Steps a test has to sit through, such as thanks or printer_check,
// are cut to milliseconds; limits that should not run out by accident, such as review or
// frame_wait, stay at seconds. A test about one of those limits lowers it before the start. The
// short values are tied to sums in the tests: a Drive upload keeps the thanks up for 60 ms plus 50
// ms, and one test looks after 80 ms.
BoothTimings fast_timings() {
  BoothTimings t;
  t.tick = 10ms;
  t.shot_shown = 10ms;
  t.frame_wait = 5s;
  t.camera_wait = 5s;
  t.check_wait = 2s;
  t.review = 10s;
  t.thanks = 30ms;
  t.thanks_drive = 60ms;
  t.upload_wait = 50ms;
  t.link_shown = 40ms;
  t.problem = 10s;
  t.poll = 5ms;
  t.printer_check = 20ms;
  t.hot_folder_grace = 30ms;
  t.tether = {20ms, 5ms};
  return t;
}

// The test keeps a shared pointer to the same object the booth prints through. Once the booth
// runs, both sides touch the fields, so a test locks the mutex for each look or change; before the
// start, it may set them freely.
class FakePrinter final : public PrintSink {
 public:
  std::mutex mutex;
  std::vector<std::pair<fs::path, Paper>> jobs;
  std::vector<std::string> titles;
  // While this is set, submit fails with this text and records no job. Resetting it is how a test
  // mends the printer before a retry.
  std::optional<std::string> refuse;
  std::optional<Printer> found = Printer{"Booth", true, PrinterState::Idle, std::nullopt};
  // One state answers for every job, whichever id is asked about.
  PrintJobState job = PrintJobState::Pending;

  bfx_core::Result<std::string> submit(const std::string&, const fs::path& file, std::uint8_t, Paper paper,
                                       const std::string& title) override {
    std::lock_guard lock(mutex);
    if (refuse) return std::unexpected(bfx_core::CoreError::other(*refuse));
    jobs.push_back({file, paper});
    titles.push_back(title);
    // The id is the number of jobs accepted so far: the first is Booth-1, the third Booth-3. A
    // refused submission takes no number, so a retry after a refusal still gets Booth-1. Tests use
    // these ids to tell one print from the next.
    return "Booth-" + std::to_string(jobs.size());
  }
  PrintJobState job_state(const std::string&, const std::string&) override {
    std::lock_guard lock(mutex);
    return job;
  }
  std::optional<Printer> printer(const std::string&) override {
    std::lock_guard lock(mutex);
    return found;
  }
};

class FakeFaces final : public FaceCheck {
 public:
  // Goes up after the delay, so it counts checks that have finished, not those that have begun.
  // The test of the check limit relies on this: while a slow check sleeps, the count has not
  // moved.
  std::atomic<int> calls{0};
  std::chrono::milliseconds delay{0};
  std::optional<BlinkReport> check(const bfx_core::imaging::RgbPicture& photo) const override {
    std::this_thread::sleep_for(delay);
    // The interface makes check const, but the count has to change. The cast is allowed because
    // the tests create the object as non-const.
    const int n = ++const_cast<FakeFaces*>(this)->calls;
    // The originals of the simulated camera are 1800 by 1200, so this holds only if the booth
    // hands over a reduced picture. The number taken above picks the answer: the second check
    // reports closed eyes, so the checks must reach this object in shot order for the mark to land
    // on shot 2.
    EXPECT_LE(std::max(photo.width, photo.height), 1280u);
    // The second photo of a session shows closed eyes.
    if (n == 2) return BlinkReport{{{0.1f, 0.1f, 0.2f, 0.3f}}, 1, 1};
    return BlinkReport{{{0.4f, 0.4f, 0.2f, 0.3f}}, 1, 0};
  }
};

// One booth with everything it needs in a temporary catalog. A test changes settings, timings and
// hooks, then calls start, sends commands to the runner and waits on the recorded states. The
// callback holds a pointer to this object, so the rig has to stay where it is while the booth
// runs.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-machine"};
  fs::path folder = cat.dir / "2026-12-19 Party";
  fs::path work = cat.dir / "cache" / "booth" / "uuid";
  BoothSettings settings;
  BoothTimings timings = fast_timings();
  Hooks hooks;
  tpl::TemplateLibrary library{cat.dir / "templates"};
  std::unique_ptr<BoothRunner> runner;
  std::mutex mutex;
  std::condition_variable changed;
  // Each published state in order, guarded by the mutex. Entries are only added at the end once
  // start has returned, so an index taken by mark stays valid for the rest of the test.
  std::vector<BoothState> states;
  BoothEvent event;

  // Countdown 0 sends a session straight to the capture phase, which most tests want. Port 0 lets
  // the system pick a free port, so the download test reads the port from the state and does not
  // expect a fixed one. The fixed address keeps that test independent of the network of the
  // computer it runs on.
  Rig() {
    fs::create_directories(folder);
    settings.countdown = 0;
    settings.source.value = CaptureSource::Camera{"simulated", std::nullopt, std::nullopt};
    hooks.drivers = {std::make_shared<camera::SimulatedDriver>(20ms)};
    hooks.addresses = [] { return std::vector<bfx_core::lan::LanAddress>{{"wlan0", "192.168.7.2"}}; };
    hooks.lan_ports = {0};
  }
  // The callback uses the mutex, the condition variable and the list of states, which are declared
  // after the runner and so are destroyed before it. Shutting down here, while all members still
  // exist, keeps the callback from reaching a destroyed one. After a refused start there is no
  // runner to stop.
  ~Rig() {
    if (runner) runner->shutdown();
  }

  // Stores an event with the settings as they are now and starts the booth on it, so a change to
  // the settings after this call does not reach that event. The callback has to be in the hooks
  // before the runner starts, or the first states would be missed. An error from the store or the
  // runner is handed back, and the runner then stays empty.
  bfx_core::Status start() {
    auto made = store::create_event(*cat.db, "Party", "2026-12-19", folder.string(), std::nullopt, settings);
    if (!made) return std::unexpected(made.error());
    event = *made;
    hooks.on_state = [this](const BoothState& s) {
      std::lock_guard lock(mutex);
      states.push_back(s);
      changed.notify_all();
    };
    auto started = BoothRunner::start(cat.db, event, library, work, timings, hooks);
    if (!started) return std::unexpected(started.error());
    runner = std::move(*started);
    // The state as it stood when the start returned may never be announced
    // (nothing changed since): it is what a screen reads first.
    const BoothState first = runner->state();
    std::lock_guard lock(mutex);
    // Adds the first state only if the callback has not already recorded it or an earlier one.
    // With state() at revision 1 and a record that begins at 2, revision 1 is put in front; with a
    // record that begins at 1, nothing is added. Without the comparison the list could hold one
    // revision twice and break the check that revisions rise by one.
    if (states.empty() || states.front().revision > first.revision) states.insert(states.begin(), first);
    return {};
  }

  // Waits until a published state passes the test; returns it.
  template <class F>
  std::optional<BoothState> wait(F&& test, std::chrono::milliseconds limit = 10s) {
    // The test function runs with this mutex held, so it must not call mark, published or another
    // wait, which would lock it again. The search begins at the first recorded state, so a state
    // from long before the call can satisfy it; use after or send_then where that matters. The end
    // time is fixed once, so wake-ups do not extend the limit.
    std::unique_lock lock(mutex);
    std::size_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Goes by index because the list can grow, and move in memory, while the wait below releases
      // the mutex. Each state is shown to the test once and in order, which lets callers count
      // states inside their test function.
      for (; seen < states.size(); ++seen) {
        if (test(states[seen])) return states[seen];
      }
      if (changed.wait_until(lock, end) == std::cv_status::timeout) {
        // A state can arrive just as the limit runs out, so the rest of the list is looked at once
        // more before giving up.
        for (; seen < states.size(); ++seen) {
          if (test(states[seen])) return states[seen];
        }
        return std::nullopt;
      }
    }
  }
  // Finds the first state of this phase since the start of the booth, not the current one. It
  // suits a phase that has not occurred before; for a second capture or review it would return the
  // old one at once. The result is a copy of the phase as it was published, so the booth may have
  // moved on by then.
  template <class P>
  std::optional<P> wait_phase(std::chrono::milliseconds limit = 10s) {
    auto s = wait([](const BoothState& st) { return st.phase.is<P>(); }, limit);
    if (!s) return std::nullopt;
    return std::get<P>(s->phase.value);
  }
  // A position in the record: states with this index or a higher one are published later.
  std::size_t mark() {
    std::lock_guard lock(mutex);
    return states.size();
  }
  // Sends a command, then waits for the phase in a state published after it.
  template <class P>
  std::optional<P> send_then(Command cmd, std::chrono::milliseconds limit = 10s) {
    // The mark comes before the send, because the booth may publish its answer before the next
    // line here runs. With the two swapped, that answer could lie before the mark and the wait
    // would miss it.
    const std::size_t from = mark();
    runner->send(std::move(cmd));
    return after<P>(from, limit);
  }
  // Waits for the phase in a state published after `from` states.
  template <class P>
  std::optional<P> after(std::size_t from, std::chrono::milliseconds limit = 10s) {
    std::size_t index = 0;
    // The counter goes up for each state, matched or not, because it stands on the left of the
    // condition. With from at 5, the states 0 to 4 are passed over and the sixth is the first
    // whose phase is looked at.
    auto s = wait([&](const BoothState& st) { return index++ >= from && st.phase.is<P>(); }, limit);
    if (!s) return std::nullopt;
    return std::get<P>(s->phase.value);
  }
  std::vector<BoothState> published() {
    std::lock_guard lock(mutex);
    return states;
  }
  store::BoothSession session(std::int64_t number = 1) {
    // Looks among the recent sessions by number first. The fallback then uses the number as a row
    // id, which agrees only while the catalog holds the sessions of a single event, as it does
    // here.
    auto sessions = store::recent_sessions(*cat.db, event.id, 50);
    EXPECT_TRUE(sessions);
    for (const auto& s : *sessions) {
      if (s.number == number) return s;
    }
    // Not finished yet: read it by id (ids start at 1 in a fresh catalog).
    auto s = store::get_session(*cat.db, number);
    EXPECT_TRUE(s);
    return s ? *s : store::BoothSession{};
  }
};

// Follows one session from start to finish: the phases in order, the files of each stage, the
// stored row and the numbering of the published states. The wait for the ready camera comes first
// because a Start sent before that is refused.
TEST(BoothMachine, OneSessionWithTheSimulatedCamera) {
  Rig rig;
  rig.settings.countdown = 3;
  rig.timings.tick = 30ms;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait(
      [](const BoothState& s) { return s.camera && *s.camera == camera::CameraStatus::ready("Simulated camera"); }));
  auto live = rig.runner->live_view();
  // The camera can be ready before its first live picture exists, so this asks again for up to 200
  // times 5 ms, one second.
  for (int i = 0; i < 200 && !live; ++i) {
    std::this_thread::sleep_for(5ms);
    live = rig.runner->live_view();
  }
  ASSERT_TRUE(live);
  const auto live_picture = bfx_core::imaging::decode::decode_jpeg_scaled(live->jpeg, 10'000);
  ASSERT_TRUE(live_picture);
  // The 3:2 scene at a width of 640: 640 * 2 / 3 is 426.67, cut to 426.
  EXPECT_EQ(live_picture->picture.width, 640u);
  EXPECT_EQ(live_picture->picture.height, 426u);

  rig.runner->send({Command::Start{}});
  const auto review = rig.wait_phase<Phase::Review>();
  ASSERT_TRUE(review);
  // One counter per session numbers the preview files and composites. The three shots took 1 to 3,
  // so the first composite is c4. A picture made again gets a new name, so a screen that shows
  // media by name does not keep the old one.
  EXPECT_EQ(review->media, "0001-c4.jpg");
  EXPECT_EQ(review->retakes_left, 3);
  EXPECT_TRUE(review->blinked.empty());
  // The review lasts 10 s here, so well over 5 s must be left when it is first seen. This also
  // shows that the end is a point in time in milliseconds, not a length.
  EXPECT_GT(review->ends_at, bfx_core::util::now_ms() + 5000);

  // The phases in order: 3-2-1, a capture, the shot, for each of three shots.
  std::vector<std::string> seen;
  // States are also published when something other than the phase changes, so equal phases in a
  // row are folded into one before the comparison.
  for (const BoothState& s : rig.published()) {
    std::string text = bfx_core::json::dump(s.phase.to_json());
    if (seen.empty() || seen.back() != text) seen.push_back(text);
  }
  std::vector<std::string> expected;
  for (int shot = 1; shot <= 3; ++shot) {
    for (int sec = 3; sec >= 1; --sec) {
      expected.push_back(fmt::format(R"({{"kind":"countdown","shot":{},"of":3,"seconds":{}}})", shot, sec));
    }
    expected.push_back(fmt::format(R"({{"kind":"capture","shot":{},"of":3,"request":{}}})", shot, shot));
    expected.push_back(fmt::format(R"({{"kind":"shot","shot":{},"of":3,"media":"0001-{}-{}.jpg"}})", shot, shot, shot));
  }
  expected.push_back(R"({"kind":"processing"})");
  expected.push_back(bfx_core::json::dump(Phase{*review}.to_json()));
  ASSERT_EQ(seen.front(), R"({"kind":"idle"})");
  // Three shots with three countdown steps, a capture and a shot each make 15 phases; processing
  // and review bring it to 17, and the idle phase in front to 18. Checking the length first keeps
  // the slice below inside the list. More phases may follow, so only this stretch is compared.
  ASSERT_GE(seen.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.begin() + 1 + static_cast<long>(expected.size())),
            expected);

  // The files.
  for (int n = 1; n <= 3; ++n) {
    // The stored name is the session number, the shot, then the camera's own file name. The
    // simulated camera numbers its files by itself, so the two agree only until a shot is taken
    // again.
    const fs::path original = rig.folder / "originals" / fmt::format("0001-{}_SIM0000{}.JPG", n, n);
    ASSERT_TRUE(fs::exists(original)) << original;
    const auto picture = decode(original);
    EXPECT_EQ(picture.width, 1800u);
    EXPECT_EQ(picture.height, 1200u);
    int squares = 0;
    for (std::uint32_t i = 0; i < 20; ++i) {
      // Looks at 20 points in row 140, at x = 20, 110 and so on up to 1730. A point counts as a
      // square when all three colours are below 50, which leaves room for JPEG loss. Photo 2 must
      // show two squares, which proves that each file holds its own frame and not a copy of
      // another.
      const std::uint8_t* px = picture.pixels.data() + (std::size_t{140} * 1800 + i * 90 + 20) * 3;
      squares += px[0] < 50 && px[1] < 50 && px[2] < 50;
    }
    EXPECT_EQ(squares, n);
    const auto preview = decode(rig.work / fmt::format("0001-{}-{}.jpg", n, n));
    EXPECT_EQ(preview.width, 1265u);
    EXPECT_EQ(preview.height, 843u);
  }
  EXPECT_TRUE(fs::is_empty(rig.work / "camera-inbox"));
  const auto composite_bytes = read_bytes(rig.folder / "composites" / "0001.jpg");
  const auto composite = decode(rig.folder / "composites" / "0001.jpg");
  EXPECT_EQ(composite.width, 600u);
  EXPECT_EQ(composite.height, 1800u);
  ASSERT_GT(composite_bytes.size(), 20u);
  // 300 dots per inch in the JFIF header, and an EXIF block.
  EXPECT_EQ(composite_bytes[13], 1);
  // In the JFIF header byte 13 is the unit, 1 for inches, and bytes 14 and 15 hold the horizontal
  // density with the high byte first: 1 * 256 + 44 is 300.
  EXPECT_EQ(composite_bytes[14] * 256 + composite_bytes[15], 300);
  const std::string exif = "Exif";
  EXPECT_NE(std::search(composite_bytes.begin(), composite_bytes.begin() + 200, exif.begin(), exif.end()),
            composite_bytes.begin() + 200);
  EXPECT_TRUE(fs::exists(rig.work / "0001-c4.jpg"));

  // Taken before the Accept, since an idle state from before the session is already in the record
  // and would satisfy a plain wait.
  const std::size_t accepted = rig.mark();
  rig.runner->send({Command::Accept{}});
  const auto thanks = rig.after<Phase::Thanks>(accepted);
  ASSERT_TRUE(thanks);
  EXPECT_FALSE(thanks->printed);
  EXPECT_FALSE(thanks->token);
  const auto idle = rig.after<Phase::Idle>(accepted);
  ASSERT_TRUE(idle);
  const auto session = rig.session(1);
  EXPECT_EQ(session.status, store::SessionStatus::Saved);
  const auto sheet = decode(rig.folder / "prints" / "0001.jpg");
  EXPECT_EQ(sheet.width, 1200u);
  EXPECT_EQ(sheet.height, 1800u);
  // Two equal strips side by side.
  std::uint64_t differ = 0;
  // Compares each sampled point of the left strip with the one 600 pixels to its right, on every
  // 7th row and every 5th column. JPEG loss can differ between the two halves, so a channel counts
  // as different only when it is off by more than 12.
  for (std::uint32_t y = 0; y < 1800; y += 7) {
    for (std::uint32_t x = 0; x < 600; x += 5) {
      for (int c = 0; c < 3; ++c) {
        differ +=
            std::abs(int(sheet.pixels[(y * 1200 + x) * 3 + c]) - int(sheet.pixels[(y * 1200 + x + 600) * 3 + c])) > 12;
      }
    }
  }
  EXPECT_EQ(differ, 0u);
  const BoothState last = rig.runner->state();
  ASSERT_EQ(last.recent.size(), 1u);
  // rfind from position 0 tests the start of the name. The rest of the name is not fixed by this
  // test.
  EXPECT_EQ(last.recent[0].media.rfind("0001-r", 0), 0u) << last.recent[0].media;
  ASSERT_EQ(last.recent[0].shots.size(), 3u);
  EXPECT_EQ(last.recent[0].shots[0].rfind("0001-a", 0), 0u);
  EXPECT_EQ(last.recent[0].status, "saved");

  // Every publication is a change, numbered one after the other.
  const auto all = rig.published();
  // Holds from the first entry on only because start put the opening state in front without
  // doubling it. A publication with unchanged content would break the second check even if its
  // revision were right.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].revision, all[i - 1].revision + 1);
    EXPECT_FALSE(all[i].same_content(all[i - 1])) << i;
  }
  EXPECT_EQ(all.back(), last);
  rig.runner->shutdown();
  // The runner still answers after its shutdown. What it returns is the closing state, with the
  // session counted and the run no longer marked as started.
  const BoothState final = rig.runner->state();
  EXPECT_FALSE(final.running);
  EXPECT_FALSE(final.run_started_at);
  EXPECT_EQ(final.event->counters.sessions, 1);
}

TEST(BoothMachine, Retakes) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  // index() is the position of the alternative inside the status variant, so this wait depends on
  // the order in which the alternatives are declared.
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.camera && s.camera->value.index() == 1; }));
  rig.runner->send({Command::Start{}});
  // Countdown 0: the first phase of the session is the capture.
  const auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->request, 1u);
  // The countdown would lie in the past by now, so this is a search through the recorded states; 1
  // ms is enough because nothing new is awaited.
  EXPECT_FALSE(rig.wait([](const BoothState& s) { return s.phase.is<Phase::Countdown>(); }, 1ms));
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  rig.runner->send({Command::Choose{"4r-grid"}});  // ignored in review

  // Three counters move apart here. The fourth capture has request 4 and the camera names its file
  // SIM00004, but media number 4 went to the first composite, so the new preview is 0001-2-5 and
  // the new composite c6.
  const std::size_t retake = rig.mark();
  rig.runner->send({Command::Retake{2}});
  auto again = rig.after<Phase::Capture>(retake);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->shot, 2);
  EXPECT_EQ(again->request, 4u);
  auto shot = rig.after<Phase::Shot>(retake);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->media, "0001-2-5.jpg");
  auto review = rig.after<Phase::Review>(retake);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->media, "0001-c6.jpg");
  EXPECT_EQ(review->retakes_left, 2);
  EXPECT_TRUE(fs::exists(rig.folder / "originals" / "0001-2_SIM00002.JPG"));
  EXPECT_TRUE(fs::exists(rig.folder / "originals" / "0001-2_SIM00004.JPG"));
  // Both originals stay on disk; the row points to the newer one. Entry 1 of the list is shot 2,
  // since the list counts from 0 and shots from 1.
  EXPECT_EQ(rig.session(1).photos.at(1).path, (rig.folder / "originals" / "0001-2_SIM00004.JPG").string());

  // No shot, or a shot the session does not have: every shot again.
  for (std::optional<std::uint8_t> which : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(9)}) {
    // Both rounds must begin again at shot 1. The 9 lies beyond the three shots of this template,
    // and it is treated like no shot at all, not refused.
    const std::size_t from = rig.mark();
    rig.runner->send({Command::Retake{which}});
    auto first = rig.after<Phase::Capture>(from);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->shot, 1);
    ASSERT_TRUE(rig.after<Phase::Review>(from));
  }
  const auto after_three = rig.runner->state();
  // A retake command costs one retake however many shots it takes again: 3 at first, 2 after the
  // single shot, then 1 and 0 after the two full rounds.
  EXPECT_EQ(std::get<Phase::Review>(after_three.phase.value).retakes_left, 0);
  // The choice sent during the first review had no effect, as the template is still the one the
  // session began with.
  EXPECT_EQ(after_three.template_->id, "strip-3");
  rig.runner->send({Command::Retake{1}});  // the fourth: ignored
  // A command that is ignored publishes nothing, so there is no state to wait for. The test gives
  // the booth ten ticks and then looks whether anything moved.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rig.runner->state().phase.is<Phase::Review>());
  EXPECT_EQ(rig.runner->state().phase, after_three.phase);
}

TEST(BoothMachine, GuestScreenFrames) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  // Short, so that the time-out problem comes quickly. It applies to each capture of this test, so
  // every answer below must follow its capture within 150 ms.
  rig.timings.frame_wait = 150ms;
  ASSERT_TRUE(rig.start());
  EXPECT_EQ(rig.runner->state().capture, "webcam");
  EXPECT_FALSE(rig.runner->state().camera);
  rig.runner->send({Command::Start{}});
  auto refused = rig.wait([](const BoothState& s) { return s.message.has_value(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused->message, Note::warning("Open the guest screen first: it takes the photos from the camera."));
  EXPECT_TRUE(refused->phase.is<Phase::Idle>());

  // Tells the booth that the guest screen is open. The same Start that was refused above is now
  // taken.
  rig.runner->send({Command::Screen{true, false}});
  rig.runner->send({Command::Start{}});
  auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  EXPECT_FALSE(rig.runner->state().message);  // the next command cleared it
  // Nothing comes: the time-out problem.
  auto problem = rig.wait_phase<Phase::Problem>();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->message,
            "The guest screen did not send a photo. Check that the camera is connected and the guest screen is open.");
  EXPECT_TRUE(problem->retry);

  // A retry opens a new request with a new number. Answers carry the number they belong to, which
  // is how a late photo for an earlier request can be told apart.
  capture = rig.send_then<Phase::Capture>({Command::Retry{}});
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->request, 2u);
  const std::size_t frames = rig.mark();
  rig.runner->send({Command::Frame{1, frame_jpeg(1)}});  // a stale request: ignored
  rig.runner->send({Command::Frame{2, {'G', 'I', 'F', '8', '9'}}});
  // The stale frame was a good JPEG, so taking it would have led to a shot. Reaching a problem
  // shows that it was dropped and that the GIF bytes were judged instead; they are refused before
  // anything is written to originals.
  problem = rig.after<Phase::Problem>(frames);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->message, "The camera sent something that is not a JPEG photo.");
  EXPECT_FALSE(fs::exists(rig.folder / "originals" / "0001-1.jpg"));

  capture = rig.send_then<Phase::Capture>({Command::Retry{}});
  ASSERT_TRUE(capture);
  problem = rig.send_then<Phase::Problem>({Command::FrameFailed{capture->request, "NotAllowedError"}});
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->message, "The camera did not give a photo: NotAllowedError");

  capture = rig.send_then<Phase::Capture>({Command::Retry{}});
  ASSERT_TRUE(capture);
  const auto jpeg = frame_jpeg(1);
  ASSERT_TRUE(rig.send_then<Phase::Review>({Command::Frame{capture->request, jpeg}}));
  // The guest screen's bytes are stored unchanged, with no second encoding. Such a photo has no
  // camera file name, so its name ends after the shot number.
  EXPECT_EQ(read_bytes(rig.folder / "originals" / "0001-1.jpg"), jpeg);
  ASSERT_TRUE(rig.send_then<Phase::Idle>({Command::Cancel{}}));
  auto sessions = store::get_session(*rig.cat.db, 1);
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->status, store::SessionStatus::Cancelled);
}

TEST(BoothMachine, ReviewTimeOutSavesWithoutThanksAndStopKeeps) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  // Nobody answers the review in this test, so the time-out ends it. In an event that only saves,
  // that finishes the session as saved and goes straight to idle, without a thanks phase.
  rig.timings.review = 40ms;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  for (int session = 1; session <= 2; ++session) {
    auto capture = rig.send_then<Phase::Capture>({Command::Start{}});
    ASSERT_TRUE(capture);
    const std::size_t from = rig.mark();
    rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
    if (session == 1) {
      ASSERT_TRUE(rig.after<Phase::Review>(from));
      ASSERT_TRUE(rig.after<Phase::Idle>(from));
      for (const auto& s : rig.published()) EXPECT_FALSE(s.phase.is<Phase::Thanks>());
      EXPECT_EQ(rig.session(1).status, store::SessionStatus::Saved);
    } else {
      rig.timings.review = 10s;
    }
  }
  // How far session 2 has come when the stop arrives is not fixed, so only the running flag is
  // checked.
  rig.runner->shutdown();
  EXPECT_FALSE(rig.runner->state().running);
}

TEST(BoothMachine, StopDuringReviewKeepsTheSession) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  rig.runner->send({Command::Start{}});
  auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  rig.runner->shutdown();
  rig.runner->shutdown();                // again: returns at once
  rig.runner->send({Command::Start{}});  // after the end: dropped
  // The composite exists once the review is reached, so a stop here keeps the session. A stop
  // during the capture, before any composite, cancels it instead.
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Kept);
  const BoothState final = rig.runner->state();
  EXPECT_FALSE(final.running);
  EXPECT_TRUE(final.phase.is<Phase::Idle>());
  EXPECT_FALSE(final.session);
  auto log = store::event_log(*rig.cat.db, rig.event.id);
  ASSERT_TRUE(log);
}

TEST(BoothMachine, QrSiteThanksCarriesTheToken) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.download.enabled = true;
  ASSERT_TRUE(rig.start());
  const auto lan = rig.runner->state().lan;
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->address, "192.168.7.2");
  EXPECT_EQ(lan->url, fmt::format("http://192.168.7.2:{}", lan->port));
  rig.runner->send({Command::Screen{true, false}});
  rig.runner->send({Command::Start{}});
  auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  const std::size_t accepted = rig.mark();
  rig.runner->send({Command::Accept{}});
  // Read just after the Accept went out, so the thanks may have begun a moment earlier. The bound
  // of 55 ms leaves room for that below the 60 ms of thanks_drive and still lies clearly above the
  // plain 30 ms.
  const auto shown = std::chrono::steady_clock::now();
  auto thanks = rig.after<Phase::Thanks>(accepted);
  ASSERT_TRUE(thanks);
  EXPECT_EQ(thanks->token, rig.session(1).token);
  ASSERT_TRUE(rig.after<Phase::Idle>(accepted));
  // The download time, not the plain thanks time.
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 55ms);
}

// In the first case the event asks for a driver id that none of the given drivers has; in the
// second the id matches but the driver says why it is unavailable. Both stop the start with an
// input error, and the driver's own words are passed on unchanged.
TEST(BoothMachine, StartRefusals) {
  const struct {
    std::string driver;
    std::optional<std::string> unavailable;
    std::string message;
  } cases[] = {
      {"sony", std::nullopt, "This build of the app cannot control “sony” cameras."},
      {"simulated", "Switched off here.", "Switched off here."},
  };
  for (const auto& c : cases) {
    struct Off final : camera::CameraDriver {
      std::optional<std::string> why;
      camera::DriverInfo info() const override { return {"simulated", "Off", why}; }
      bfx_core::Result<std::vector<camera::CameraInfo>> list() const override { return {}; }
      bfx_core::Result<std::unique_ptr<camera::Camera>> open(const std::string&, const fs::path&) const override {
        return std::unexpected(bfx_core::CoreError::other("no"));
      }
    };
    Rig rig;
    auto off = std::make_shared<Off>();
    off->why = c.unavailable;
    rig.hooks.drivers = {off};
    rig.settings.source.value = CaptureSource::Camera{c.driver, std::nullopt, std::nullopt};
    auto started = rig.start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().is(bfx_core::ErrorKind::InvalidInput));
    EXPECT_EQ(started.error().user_message(), c.message);
  }
  // The refusal is made and read on this thread, so a language set for the thread is enough. Where
  // the booth's own threads write the text, the tests set the language with LanguageScope.
  bfx_core::i18n::ThreadLanguage id(bfx_core::i18n::Lang::Indonesian);
  Rig rig;
  rig.hooks.drivers.clear();
  auto started = rig.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().user_message(), "Versi aplikasi ini tidak dapat mengendalikan kamera “simulated”.");
}

TEST(BoothMachine, BlinkCheckMarksClosedEyes) {
  Rig rig;
  rig.settings.blink_check = BlinkCheck::Warn;
  auto faces = std::make_shared<FakeFaces>();
  // Three checks of 30 ms fit well inside the 2 s of check_wait, so the review comes with all
  // answers in.
  faces->delay = 30ms;
  rig.hooks.faces = faces;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.camera && s.camera->value.index() == 1; }));
  rig.runner->send({Command::Start{}});
  auto review = rig.wait_phase<Phase::Review>();
  ASSERT_TRUE(review);
  // The review names shots counted from 1, so shot 2 here is entry 1 in the list of shots below.
  EXPECT_EQ(review->blinked, std::vector<std::uint8_t>{2});
  EXPECT_EQ(faces->calls.load(), 3);
  const auto s = rig.runner->state();
  ASSERT_TRUE(s.session);
  ASSERT_EQ(s.session->shots.size(), 3u);
  EXPECT_TRUE(s.session->shots[1].blinked);
  EXPECT_FALSE(s.session->shots[0].blinked);
  EXPECT_EQ(rig.session(1).photos.at(0).faces, (std::vector<std::array<float, 4>>{{0.4f, 0.4f, 0.2f, 0.3f}}));
}

TEST(BoothMachine, BlinkCheckOffNote) {
  Rig rig;
  rig.settings.blink_check = BlinkCheck::Warn;
  rig.hooks.blink_off = [] {
    return bfx_core::i18n::tr("AI analysis is switched off in Settings › AI.",
                              "Analisis AI dimatikan di Pengaturan › AI.");
  };
  // The hook's text is the reason; the booth puts its own words in front of it and shows the
  // result as a note. The event itself still starts.
  ASSERT_TRUE(rig.start());
  const auto notes = rig.runner->state().notes;
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), Note::info("Blink check is off: AI analysis is switched off in Settings › AI."));
  // The operator switches the language while the booth runs: the note follows.
  bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
  // No command is sent, so this passes only if the running booth makes the note again and
  // publishes it by itself. The earlier states carry the English text and cannot match.
  EXPECT_TRUE(rig.wait([](const BoothState& s) {
    return !s.notes.empty() &&
           s.notes.front() == Note::info("Cek kedipan tidak aktif: Analisis AI dimatikan di Pengaturan › AI.");
  }));
}

TEST(BoothMachine, PrintingAndPrinterNotes) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.output.mode = OutputMode::Print;
  rig.settings.output.printer = "Booth";
  rig.settings.output.copies = 2;
  auto printer = std::make_shared<FakePrinter>();
  printer->found = Printer{"Booth", true, PrinterState::Stopped, "Paused"};
  printer->refuse = "The printer is out of paper.";
  rig.hooks.printer = printer;
  ASSERT_TRUE(rig.start());
  // The count must be exactly 1: the printer is asked again every 20 ms, and repeating the answer
  // must not add the note a second time.
  auto noted = rig.wait([](const BoothState& s) {
    return std::count(s.notes.begin(), s.notes.end(), Note::warning("The printer “Booth” is stopped (Paused).")) == 1;
  });
  ASSERT_TRUE(noted);
  {
    std::lock_guard lock(printer->mutex);
    printer->found.reset();
  }
  ASSERT_TRUE(rig.wait([](const BoothState& s) {
    return !s.notes.empty() &&
           s.notes.back() == Note::warning("The printer “Booth” is not available. Prints are still saved in prints/.");
  }));
  rig.runner->send({Command::Screen{true, false}});
  rig.runner->send({Command::Start{}});
  auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  rig.runner->send({Command::Accept{}});
  auto problem = rig.wait_phase<Phase::Problem>();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->message, "The printer is out of paper. The print file is saved in prints/.");
  // The print file is written before the job is handed over, so a refusal leaves it on disk, as
  // the message says.
  EXPECT_TRUE(fs::exists(rig.folder / "prints" / "0001.jpg"));
  {
    std::lock_guard lock(printer->mutex);
    printer->refuse.reset();
  }
  auto thanks = rig.send_then<Phase::Thanks>({Command::Retry{}});
  ASSERT_TRUE(thanks);
  EXPECT_TRUE(thanks->printed);
  {
    std::lock_guard lock(printer->mutex);
    // One job, although the printer was tried twice and two copies are wanted. The refused try was
    // not recorded, and the copies travel inside the job; the print count of the session below
    // counts them as 2.
    ASSERT_EQ(printer->jobs.size(), 1u);
    EXPECT_EQ(printer->jobs[0].second, Paper::Strips2x6);
    EXPECT_EQ(printer->titles[0], "Party 0001");
    printer->job = PrintJobState::Done;
  }
  auto job = rig.wait([](const BoothState& s) { return s.last_job && s.last_job->state == PrintJobState::Done; });
  ASSERT_TRUE(job);
  EXPECT_EQ(job->last_job->job, "Booth-1");
  EXPECT_EQ(job->last_job->copies, 2);
  EXPECT_EQ(rig.session(1).print_count, 2);
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Printed);
}

// A refused print leaves the guest their download and the operator an alert
// that lasts until each waiting session is printed, cancelled or deleted.
TEST(BoothMachine, ARefusedPrintWaitsInTheAlertUntilItIsPrinted) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.output.mode = OutputMode::Print;
  rig.settings.output.printer = "Booth";
  rig.settings.download.enabled = true;
  auto printer = std::make_shared<FakePrinter>();
  const std::string said = "The printer did not accept the job: lp: Error - printer Booth is not accepting jobs";
  printer->refuse = said;
  rig.hooks.printer = printer;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  // Plays one session up to the refused print and leaves the booth in the problem phase, so the
  // caller has to close it before the next one. A failed ASSERT in here leaves only this lambda,
  // not the test.
  const auto session = [&](std::int64_t number) {
    auto capture = rig.send_then<Phase::Capture>({Command::Start{}});
    ASSERT_TRUE(capture);
    rig.runner->send({Command::Frame{capture->request, frame_jpeg(static_cast<std::uint32_t>(number))}});
    // The session number is part of the condition because the search starts at the first state:
    // for session 2, the review of session 1 would match at once.
    ASSERT_TRUE(rig.wait(
        [&](const BoothState& s) { return s.phase.is<Phase::Review>() && s.session && s.session->number == number; }));
    auto problem = rig.send_then<Phase::Problem>({Command::Accept{}});
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, said + " The print file is saved in prints/.");
    EXPECT_TRUE(problem->printer);
    EXPECT_TRUE(problem->retry);
    EXPECT_EQ(problem->token, rig.session(number).token);
  };
  // Only states published after `from`: the first ones had no alert yet.
  std::size_t from = 0;
  const auto waiting = [&](std::vector<std::int64_t> numbers) {
    std::size_t index = 0;
    return rig.wait([&](const BoothState& s) {
      if (index++ < from) return false;
      std::vector<std::int64_t> shown;
      if (s.print_alert) {
        for (const auto& w : s.print_alert->sessions) shown.push_back(w.number);
      }
      // The numbers must match exactly and in order. For an empty list there may be no alert to
      // read, so the text is compared only when some numbers are expected.
      return shown == numbers && (numbers.empty() || s.print_alert->said == said);
    });
  };
  session(1);
  ASSERT_TRUE(waiting({1}));
  // The guest closes the problem: the session is kept and still waits.
  ASSERT_TRUE(rig.send_then<Phase::Idle>({Command::Dismiss{}}));
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Kept);
  session(2);
  ASSERT_TRUE(waiting({1, 2}));
  // A cancelled session no longer waits for its print.
  from = rig.mark();
  // The mark above is needed for the next wait: an alert for session 1 alone was already published
  // before session 2 failed, and it would satisfy the wait without this cancel.
  ASSERT_TRUE(rig.send_then<Phase::Idle>({Command::Cancel{}}));
  ASSERT_TRUE(waiting({1}));
  // Mended: printing the kept session again empties the alert.
  {
    std::lock_guard lock(printer->mutex);
    printer->refuse.reset();
  }
  from = rig.mark();
  // Reprint takes the id of the row, not the session number. The printed session leaves the alert,
  // and with none waiting the alert itself is gone.
  rig.runner->send({Command::Reprint{rig.session(1).id}});
  auto mended = waiting({});
  ASSERT_TRUE(mended);
  EXPECT_FALSE(mended->print_alert);
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Printed);
}

TEST(BoothMachine, DriveShareExtendsThanksThenShowsTheLink) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.download.enabled = true;
  rig.settings.download.via = DownloadVia::GoogleDrive;
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  // Stands for an upload that runs until the test lets it finish or the booth cancels it. The
  // second progress value of 250 must show up as 100, so values above 100 are capped on their way
  // to the screen.
  rig.hooks.drive = [&](std::int64_t, const std::function<void(std::uint8_t)>& progress,
                        const std::atomic<bool>& cancel) -> std::expected<std::string, std::string> {
    progress(40);
    progress(250);
    while (!release && !cancel) std::this_thread::sleep_for(2ms);
    if (cancel) {
      cancelled = true;
      return std::unexpected("cancelled");
    }
    return "https://drive.example/x";
  };
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  rig.runner->send({Command::Start{}});
  auto capture = rig.wait_phase<Phase::Capture>();
  ASSERT_TRUE(capture);
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  rig.runner->send({Command::Accept{}});
  auto full = rig.wait([](const BoothState& s) {
    const auto* t = std::get_if<Phase::Thanks>(&s.phase.value);
    return t && t->drive && *t->drive == GuestDrive{GuestDrive::Uploading{100}};
  });
  ASSERT_TRUE(full);
  // thanks_drive (60 ms) then one extension (50 ms) while it uploads: still thanks after 80 ms.
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE(rig.runner->state().phase.is<Phase::Thanks>());
  release = true;
  auto ready = rig.wait([](const BoothState& s) {
    const auto* t = std::get_if<Phase::Thanks>(&s.phase.value);
    return t && t->drive && *t->drive == GuestDrive{GuestDrive::Ready{"https://drive.example/x"}};
  });
  ASSERT_TRUE(ready);
  // Idle states from before the session are already recorded, so the idle has to carry a higher
  // revision than the state that showed the link.
  ASSERT_TRUE(rig.wait([&](const BoothState& s) { return s.revision > ready->revision && s.phase.is<Phase::Idle>(); }));
  EXPECT_EQ(rig.runner->state().recent.at(0).drive_link, "https://drive.example/x");

  // A second share still running when the booth stops is cancelled and joined.
  release = false;
  capture = rig.send_then<Phase::Capture>({Command::Start{}});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(rig.send_then<Phase::Review>({Command::Frame{capture->request, frame_jpeg(2)}}));
  ASSERT_TRUE(rig.send_then<Phase::Thanks>({Command::Accept{}}));
  // With release back at false, the cancel flag is what can end the upload's loop. The shutdown
  // returns after the hook has, so the flag can be read on the next line. It also ends the upload
  // while the flags it refers to still exist.
  rig.runner->shutdown();
  EXPECT_TRUE(cancelled.load());
}

TEST(BoothMachine, AnInterruptedRunIsClosedAtTheNextStart) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  // The event is made by hand because the rig's start would make a second one, and the leftover
  // rows below have to belong to the event that is started.
  auto made = store::create_event(*rig.cat.db, "Party", "2026-12-19", rig.folder.string(), std::nullopt, rig.settings);
  ASSERT_TRUE(made);
  // What a process stopped in review and one stopped in capture leave behind.
  ASSERT_TRUE(store::start_run(*rig.cat.db, made->id, 1'000));
  auto in_review = store::create_session(*rig.cat.db, made->id);
  auto in_capture = store::create_session(*rig.cat.db, made->id);
  ASSERT_TRUE(in_review && in_capture);
  // This composite is the only difference between the two sessions and decides how the next start
  // closes them: with one, the session is kept; without, it is cancelled.
  ASSERT_TRUE(store::set_composite(*rig.cat.db, in_review->id, "/x/0001.jpg", "/x/p.jpg"));
  auto started = BoothRunner::start(rig.cat.db, *made, rig.library, rig.work, rig.timings, rig.hooks);
  ASSERT_TRUE(started) << (started ? "" : started.error().to_string());
  EXPECT_EQ(store::get_session(*rig.cat.db, in_review->id)->status, store::SessionStatus::Kept);
  EXPECT_EQ(store::get_session(*rig.cat.db, in_capture->id)->status, store::SessionStatus::Cancelled);
  // The interrupted run stays in the count, and the new one is the second.
  EXPECT_EQ((*started)->state().event->counters.runs, 2);
}

}  // namespace machine_test

namespace machine_test {

// A hot folder the test drops arrivals into.
class FakeHotFolder final : public HotFolderWatch {
 public:
  // The booth owns the watcher, so the test cannot hold on to it. This shared part is what both
  // can reach: the test writes arrivals and flags, the watcher reads them on the booth's side, and
  // the mutex guards both.
  struct Script {
    std::mutex mutex;
    std::vector<Arrival> next;
    bool pending = false;
    bool reachable = true;
    int begins = 0;
  };
  FakeHotFolder(fs::path folder, std::shared_ptr<Script> script)
      : HotFolderWatch(std::move(folder)), script_(std::move(script)) {}
  void begin() override {
    std::lock_guard lock(script_->mutex);
    ++script_->begins;
  }
  std::vector<Arrival> poll(std::chrono::steady_clock::time_point) override {
    std::lock_guard lock(script_->mutex);
    // Hands over what has arrived and leaves the list empty, so each arrival is reported once.
    return std::exchange(script_->next, {});
  }
  bool reachable() const override {
    std::lock_guard lock(script_->mutex);
    return script_->reachable;
  }
  bool has_pending() const override {
    std::lock_guard lock(script_->mutex);
    return script_->pending;
  }

 private:
  std::shared_ptr<Script> script_;
};

TEST(BoothMachine, HotFolderPhotosAndTheirTimeOut) {
  Rig rig;
  const fs::path hot = rig.cat.dir / "hot";
  fs::create_directories(hot);
  rig.settings.source.value = CaptureSource::HotFolder{hot.string(), 5};
  rig.settings.shots = 2;
  rig.settings.countdown = 1;
  // With one countdown step of 200 ms, the test has time to drop a photo in while the countdown
  // still shows.
  rig.timings.tick = 200ms;
  auto script = std::make_shared<FakeHotFolder::Script>();
  rig.hooks.hot_folder = [&](const fs::path& folder) -> bfx_core::Result<std::unique_ptr<HotFolderWatch>> {
    return std::unique_ptr<HotFolderWatch>(std::make_unique<FakeHotFolder>(folder, script));
  };
  const auto jpeg = frame_jpeg(1);
  // The fake watcher only announces paths. The booth copies the files itself, so they must really
  // exist in the folder.
  std::ofstream(hot / "IMG_1.JPG", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  std::ofstream(hot / "IMG_1.ARW", std::ios::binary) << "raw bytes";
  ASSERT_TRUE(rig.start());
  EXPECT_EQ(rig.runner->state().capture, "hotFolder");
  // A photo that arrives during the countdown is taken when the capture starts.
  ASSERT_TRUE(rig.send_then<Phase::Countdown>({Command::Start{}}));
  {
    std::lock_guard lock(script->mutex);
    // The watch begins with the session, at the countdown, and not with the capture. Otherwise a
    // photo taken a moment early would be missed.
    EXPECT_EQ(script->begins, 1);
    script->next.push_back({Arrival::Photo{hot / "IMG_1.JPG", std::nullopt}});
  }
  auto shot = rig.wait_phase<Phase::Shot>();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->shot, 1);
  const fs::path stored = rig.folder / "originals" / "0001-1_IMG_1.JPG";
  EXPECT_EQ(read_bytes(stored), jpeg);
  // Its RAW comes late and joins it.
  {
    std::lock_guard lock(script->mutex);
    // The late RAW names the JPEG it belongs to. That lets the booth store it with shot 1, under
    // the same prefix, although it has already gone on to shot 2.
    script->next.push_back({Arrival::LateRaw{hot / "IMG_1.ARW", hot / "IMG_1.JPG"}});
  }
  // Shot 2: nothing comes, a file is still pending: ten seconds more once,
  // then the problem names the source's own time-out.
  {
    std::lock_guard lock(script->mutex);
    // Stays true to the end, so an extension given more than once would put off the problem again
    // and again and the wait below would run out.
    script->pending = true;
  }
  // Shot 2 has yet to go through its countdown, so the whole limit lies after this point: 5 s from
  // the source's setting plus one hot_folder_grace, 30 ms in these timings. The message names the
  // 5 s of the setting, without the extension.
  const auto waited = std::chrono::steady_clock::now();
  auto problem = rig.wait_phase<Phase::Problem>();
  ASSERT_TRUE(problem);
  EXPECT_GE(std::chrono::steady_clock::now() - waited, 5000ms + 30ms);
  EXPECT_EQ(problem->message, fmt::format("No photo arrived in the hot folder within 5 s. Check that the camera is "
                                          "connected and that the tether software saves into {}.",
                                          hot.string()));
  const auto session = store::get_session(*rig.cat.db, 1);
  ASSERT_TRUE(session);
  ASSERT_EQ(session->photos.size(), 1u);
  EXPECT_EQ(session->photos[0].raw_path, (rig.folder / "originals" / "0001-1_IMG_1.ARW").string());
  EXPECT_EQ(read_bytes(rig.folder / "originals" / "0001-1_IMG_1.ARW").size(), 9u);
  {
    std::lock_guard lock(script->mutex);
    script->reachable = false;
  }
  auto note = rig.wait([&](const BoothState& s) {
    return !s.notes.empty() &&
           s.notes.back() ==
               Note::warning(fmt::format("The hot folder {} cannot be read. Is the drive connected?", hot.string()));
  });
  EXPECT_TRUE(note);
  // Dismiss: no composite, so the session is cancelled.
  ASSERT_TRUE(rig.send_then<Phase::Idle>({Command::Dismiss{}}));
  EXPECT_EQ(store::get_session(*rig.cat.db, 1)->status, store::SessionStatus::Cancelled);
}

TEST(BoothMachine, HotFolderInsideTheEventFolderIsRefused) {
  Rig rig;
  rig.settings.source.value = CaptureSource::HotFolder{(rig.folder / "originals").string(), 5};
  rig.hooks.hot_folder = [](const fs::path&) -> bfx_core::Result<std::unique_ptr<HotFolderWatch>> {
    ADD_FAILURE() << "the watcher must not start";
    return std::unexpected(bfx_core::CoreError::other("no"));
  };
  // The folder is created first, so the refusal is about where it lies and not about a missing
  // folder. The booth writes its own copies into originals, so a watch there would see them arrive
  // as new photos. The hook fails the test if the watcher is asked for at all.
  fs::create_directories(rig.folder / "originals");
  auto started = rig.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().user_message(), "The hot folder must not be inside the event folder (or contain it).");
}

TEST(BoothMachine, GuestsChooseATemplate) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.templates = {"strip-3", "4r-grid", "custom-0b5e1c52-4f4e-4c1a-9a3e-3d2b8e7f6a10"};
  rig.timings.review = 30ms;
  const auto started = rig.start();
  ASSERT_TRUE(started) << (started ? "" : started.error().to_string());
  const BoothState first = rig.runner->state();
  // The third id names a custom template that the rig's new library does not hold. It is left out
  // of the choices, and the start still succeeds.
  ASSERT_EQ(first.choices.size(), 2u);
  EXPECT_EQ(first.choices[0].id, "strip-3");
  EXPECT_EQ(first.choices[1].id, "4r-grid");
  rig.runner->send({Command::Screen{true, false}});
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.guest_open; }));
  rig.runner->send({Command::Choose{"4r-grid"}});
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.template_->id == "4r-grid"; }));
  auto capture = rig.send_then<Phase::Capture>({Command::Start{}});
  ASSERT_TRUE(capture);
  // The number of shots follows the chosen template: four for the grid, where the event's own
  // strip has three.
  EXPECT_EQ(capture->of, 4);
  for (std::uint8_t shot = 1; shot <= 4; ++shot) {
    const std::size_t from = rig.mark();
    rig.runner->send({Command::Frame{capture->request, frame_jpeg(shot)}});
    if (shot < 4) {
      capture = rig.after<Phase::Capture>(from);
      ASSERT_TRUE(capture);
      EXPECT_EQ(capture->shot, shot + 1);
    } else {
      ASSERT_TRUE(rig.after<Phase::Review>(from));
      ASSERT_TRUE(rig.after<Phase::Idle>(from));
    }
  }
  // Back at idle: the event's own template again.
  EXPECT_EQ(rig.runner->state().template_->id, "strip-3");
  // The grid fills a whole sheet of 1200 by 1800, where a single strip is 600 wide, so the size
  // shows which template was used.
  const auto composite = decode(rig.folder / "composites" / "0001.jpg");
  EXPECT_EQ(composite.width, 1200u);
  EXPECT_EQ(composite.height, 1800u);
  EXPECT_EQ(rig.runner->state().recent.at(0).template_id, "4r-grid");
}

}  // namespace machine_test

namespace machine_test {

TEST(BoothMachine, ProcessingWaitsForChecksOnlyUpToItsLimit) {
  Rig rig;
  rig.settings.blink_check = BlinkCheck::Warn;
  rig.timings.check_wait = 50ms;
  auto faces = std::make_shared<FakeFaces>();
  // Twenty times the limit set above, so the review must come while the checks are still out.
  faces->delay = 1000ms;
  rig.hooks.faces = faces;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.camera && s.camera->value.index() == 1; }));
  rig.runner->send({Command::Start{}});
  auto review = rig.wait_phase<Phase::Review>();
  ASSERT_TRUE(review);
  // Composed without the answers still out: nothing known to be blinked.
  EXPECT_LT(faces->calls.load(), 3);
  EXPECT_TRUE(review->blinked.empty());
  // The shutdown waits for the check in hand, and no thread outlives it.
  rig.runner->shutdown();
  const int calls = faces->calls.load();
  // Longer than the delay of one check. A check still running after the shutdown would have raised
  // the count by now.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(faces->calls.load(), calls);
}

TEST(BoothMachine, LiveViewMovesAndStartWaitsForTheCamera) {
  // A driver that works but finds no camera. Unlike a driver that is unavailable, this does not
  // refuse the start: the booth runs, reports the camera as missing and refuses sessions.
  struct Missing final : camera::CameraDriver {
    camera::DriverInfo info() const override { return {"simulated", "Nothing here", std::nullopt}; }
    bfx_core::Result<std::vector<camera::CameraInfo>> list() const override {
      return std::vector<camera::CameraInfo>{};
    }
    bfx_core::Result<std::unique_ptr<camera::Camera>> open(const std::string&, const fs::path&) const override {
      return std::unexpected(bfx_core::CoreError::other("no"));
    }
  };
  {
    Rig rig;
    ASSERT_TRUE(rig.start());
    std::shared_ptr<const camera::LiveFrame> first;
    for (int i = 0; i < 400 && !first; ++i, std::this_thread::sleep_for(5ms)) first = rig.runner->live_view();
    ASSERT_TRUE(first);
    std::shared_ptr<const camera::LiveFrame> later = first;
    // Waits for a frame at least three numbers later, up to 400 times 5 ms. Frames can be skipped
    // between two looks, so the number is compared and not the count of looks.
    for (int i = 0; i < 400 && later->number < first->number + 3; ++i, std::this_thread::sleep_for(5ms)) {
      later = rig.runner->live_view();
    }
    EXPECT_GE(later->number, first->number + 3);
    EXPECT_NE(later->jpeg, first->jpeg);  // the scene moves
  }
  Rig rig;
  rig.hooks.drivers = {std::make_shared<Missing>()};
  ASSERT_TRUE(rig.start());
  auto missing = rig.wait([](const BoothState& s) {
    return s.camera && std::holds_alternative<camera::CameraStatus::Missing>(s.camera->value);
  });
  ASSERT_TRUE(missing);
  // The driver's display name is part of the text. The same reason is used twice, in the lasting
  // note and in the message that answers the Start.
  const std::string reason =
      "No camera found (Nothing here). Connect it by USB, switch it on and turn on PC Remote in its menu.";
  EXPECT_EQ(missing->notes.back(), Note::warning("Camera: " + reason));
  rig.runner->send({Command::Start{}});
  auto refused = rig.wait([](const BoothState& s) { return s.message.has_value(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused->message, Note::warning("The camera is not ready: " + reason));
  EXPECT_TRUE(refused->phase.is<Phase::Idle>());
  EXPECT_FALSE(refused->session);
}

}  // namespace machine_test

namespace machine_test {

TEST(BoothMachine, StopDuringCaptureCancelsTheSession) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.guest_open; }));
  ASSERT_TRUE(rig.send_then<Phase::Capture>({Command::Start{}}));
  rig.runner->shutdown();
  EXPECT_EQ(store::get_session(*rig.cat.db, 1)->status, store::SessionStatus::Cancelled);
  auto log = store::event_log(*rig.cat.db, rig.event.id);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->runs.size(), 1u);
  // A stop closes the run in the catalog with its end time. The next start then finds nothing left
  // open from it.
  EXPECT_TRUE(log->runs[0].ended_at.has_value());
}

}  // namespace machine_test

// ---- finished sessions ----

namespace machine_test {

// Runs one whole guest session with frames from the guest screen.
void guest_session(Rig& rig, std::uint8_t shots) {
  // Needs an idle booth whose guest screen is open, and a shot count that matches the template;
  // the booth is idle again when it returns. A failed ASSERT leaves only this function, so the
  // caller carries on.
  const std::size_t from = rig.mark();
  rig.runner->send({Command::Start{}});
  std::size_t at = from;
  for (std::uint8_t shot = 1; shot <= shots; ++shot) {
    std::optional<Phase::Capture> capture;
    std::size_t index = 0;
    auto s = rig.wait([&](const BoothState& st) {
      const auto* c = std::get_if<Phase::Capture>(&st.phase.value);
      return index++ >= at && c && c->shot == shot;
    });
    ASSERT_TRUE(s) << "shot " << int(shot);
    // Moves the mark up before each frame, so the next capture, and after the last shot the
    // review, is looked for only among states published since.
    at = rig.mark();
    rig.runner->send({Command::Frame{std::get<Phase::Capture>(s->phase.value).request, frame_jpeg(shot)}});
  }
  ASSERT_TRUE(rig.after<Phase::Review>(at));
  ASSERT_TRUE(rig.send_then<Phase::Idle>({Command::Accept{}}));
}

// Sends a command and waits for the message it leaves: `want` when given
// (a state published meanwhile may still carry the previous message), else
// the first one. On a time-out, the last message seen.
std::optional<Note> answer(Rig& rig, Command cmd, const std::optional<Note>& want = std::nullopt) {
  const std::size_t from = rig.mark();
  rig.runner->send(std::move(cmd));
  std::size_t index = 0;
  std::optional<Note> last;
  auto s = rig.wait(
      [&](const BoothState& st) {
        if (index++ < from || !st.message) return false;
        // Kept for the failure case: the comparison in the test then prints the message that did
        // come, not an empty value.
        last = st.message;
        return !want || *st.message == *want;
      },
      5s);
  return s ? s->message : last;
}

// The fake printer is shared with the hooks so tests can count and read its jobs. With two copies
// set, each accepted print adds one job and raises the session's print count by 2.
struct PrintingRig : Rig {
  std::shared_ptr<FakePrinter> printer = std::make_shared<FakePrinter>();
  std::atomic<int> deletions{0};
  PrintingRig() {
    settings.source.value = CaptureSource::Webcam{};
    settings.shots = 3;
    settings.output.mode = OutputMode::Print;
    settings.output.printer = "Booth";
    settings.output.copies = 2;
    hooks.printer = printer;
    hooks.on_sessions_deleted = [this](const BoothEvent&) { ++deletions; };
  }
  std::size_t jobs() {
    std::lock_guard lock(printer->mutex);
    return printer->jobs.size();
  }
};

TEST(BoothFinishedSessions, ReprintSendsTheSheetAgainAndMakesAMissingOne) {
  PrintingRig rig;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  guest_session(rig, 3);
  const fs::path sheet = rig.folder / "prints" / "0001.jpg";
  ASSERT_EQ(rig.jobs(), 1u);
  EXPECT_EQ(rig.session(1).print_count, 2);

  EXPECT_EQ(answer(rig, {Command::Reprint{1}}, Note::info("Session 0001 sent to the printer.")),
            Note::info("Session 0001 sent to the printer."));
  ASSERT_EQ(rig.jobs(), 2u);
  {
    std::lock_guard lock(rig.printer->mutex);
    EXPECT_EQ(rig.printer->jobs[1].first, sheet);
    EXPECT_EQ(rig.printer->titles[1], "Party 0001");
  }
  // The first print counted 2 copies and the reprint 2 more.
  EXPECT_EQ(rig.session(1).print_count, 4);
  EXPECT_EQ(rig.runner->state().last_job->job, "Booth-2");

  // A removed sheet is made again at its own path, as the first one was.
  const auto first = read_bytes(sheet);
  fs::remove(sheet);
  // The message will be the same as after the last reprint, so it cannot show that this one is
  // done. The job id can: the wait below looks for Booth-3.
  const std::size_t from = rig.mark();
  rig.runner->send({Command::Reprint{1}});
  std::size_t index = 0;
  auto third =
      rig.wait([&](const BoothState& s) { return index++ >= from && s.last_job && s.last_job->job == "Booth-3"; });
  ASSERT_TRUE(third);
  EXPECT_EQ(third->message, Note::info("Session 0001 sent to the printer."));
  EXPECT_EQ(rig.jobs(), 3u);
  const auto again = decode(sheet);
  const auto before = bfx_core::imaging::decode::decode_jpeg_scaled(first, 100'000);
  ASSERT_TRUE(before);
  EXPECT_EQ(again.width, before->picture.width);
  EXPECT_EQ(again.height, before->picture.height);

  // Refusals: an unknown session, a live one; the live session goes on.
  auto unknown = answer(rig, {Command::Reprint{999}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->level, NoteLevel::Warning);
  // Opens session 2 and leaves it in the capture phase, so the refusals that follow are tried
  // beside a live session, which must go on undisturbed.
  ASSERT_TRUE(rig.send_then<Phase::Capture>({Command::Start{}}));
  const std::string refused = "Only finished sessions of this event can be printed again.";
  EXPECT_EQ(answer(rig, {Command::Reprint{2}}, Note::warning(refused)), Note::warning(refused));
  EXPECT_TRUE(rig.runner->state().phase.is<Phase::Capture>());
  EXPECT_EQ(rig.jobs(), 3u);
  // The printer refuses: its reason.
  {
    std::lock_guard lock(rig.printer->mutex);
    rig.printer->refuse = "The printer did not accept the job: lp: Destination \"Booth\" is not accepting jobs.";
  }
  // For a reprint, the printer's reason comes as a plain warning message, word for word. The
  // sentence about the saved print file, which a guest's own refused print carries, is not added.
  EXPECT_EQ(
      answer(rig, {Command::Reprint{1}},
             Note::warning("The printer did not accept the job: lp: Destination \"Booth\" is not accepting jobs.")),
      Note::warning("The printer did not accept the job: lp: Destination \"Booth\" is not accepting jobs."));
  bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(answer(rig, {Command::Reprint{2}},
                   Note::warning("Hanya sesi acara ini yang sudah selesai yang dapat dicetak ulang.")),
            Note::warning("Hanya sesi acara ini yang sudah selesai yang dapat dicetak ulang."));
}

TEST(BoothFinishedSessions, ReprintInAnEventThatOnlySaves) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.output.mode = OutputMode::Save;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  guest_session(rig, 1);
  EXPECT_EQ(answer(rig, {Command::Reprint{1}},
                   Note::warning("This event saves print files only; choose a printer in the event settings.")),
            Note::warning("This event saves print files only; choose a printer in the event settings."));
  // The refused reprint changes neither the status of the session nor the counters of the event.
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Saved);
  EXPECT_EQ(rig.runner->state().event->counters.sessions, 1);
}

TEST(BoothFinishedSessions, ArrangeRendersInTheNewOrder) {
  PrintingRig rig;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  guest_session(rig, 3);
  const auto before = rig.session(1);
  ASSERT_EQ(before.photos.size(), 3u);
  ASSERT_TRUE(before.composite_path);
  // Read before the new order is sent, because the new picture may be written to the same path.
  const auto old_composite = read_bytes(*before.composite_path);
  const auto old_sheet = read_bytes(*before.print_path);

  const std::string wrong = "The new order must use each photo of the session once.";
  // Photo 3 is missing and photo 1 comes twice. The shorter list below leaves photo 3 out, and
  // both get the same refusal.
  EXPECT_EQ(answer(rig, {Command::Arrange{1, {1, 1, 2}}}, Note::warning(wrong)), Note::warning(wrong));
  // (A message equal to the last one publishes nothing new: another between.)
  ASSERT_TRUE(answer(rig, {Command::Reprint{999}}));
  EXPECT_EQ(answer(rig, {Command::Arrange{1, {1, 2}}}, Note::warning(wrong)), Note::warning(wrong));
  EXPECT_EQ(answer(rig, {Command::Arrange{1, {2, 1, 3}}}, Note::info("Session 0001 rearranged.")),
            Note::info("Session 0001 rearranged."));
  const auto after = rig.session(1);
  ASSERT_EQ(after.photos.size(), 3u);
  // The order lists old shots by their new place: with 2, 1, 3 the first place takes old shot 2.
  // The shots are then numbered again from 1, so the photo that was shot 2 is now shot 1. Row and
  // files are read right after the message, so they must be complete when it is published.
  EXPECT_EQ(after.photos[0].path, before.photos[1].path);
  EXPECT_EQ(after.photos[0].shot, 1);
  EXPECT_EQ(after.photos[1].path, before.photos[0].path);
  EXPECT_EQ(after.photos[1].shot, 2);
  EXPECT_EQ(after.photos[2].path, before.photos[2].path);
  EXPECT_NE(read_bytes(*after.composite_path), old_composite);
  EXPECT_NE(read_bytes(*after.print_path), old_sheet);
  ASSERT_TRUE(rig.send_then<Phase::Capture>({Command::Start{}}));
  EXPECT_EQ(answer(rig, {Command::Arrange{2, {1, 2, 3}}},
                   Note::warning("Only finished sessions of this event can be rearranged.")),
            Note::warning("Only finished sessions of this event can be rearranged."));
  bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(answer(rig, {Command::Arrange{1, {3, 3, 3}}},
                   Note::warning("Urutan baru harus memakai setiap foto sesi tepat satu kali.")),
            Note::warning("Urutan baru harus memakai setiap foto sesi tepat satu kali."));
}

TEST(BoothFinishedSessions, DeletionWaitsForTheSessionsReRenders) {
  PrintingRig rig;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  guest_session(rig, 3);
  const auto session = rig.session(1);
  ASSERT_TRUE(session.composite_path);
  const int ends = rig.deletions.load();  // a session's end also announces changed photos
  // Queued re-renders, then the deletion in the same breath: the deletion
  // runs after them, so nothing comes back into the event's folders.
  rig.runner->send({Command::Arrange{1, {2, 1, 3}}});
  rig.runner->send({Command::Arrange{1, {3, 2, 1}}});
  rig.runner->send({Command::Arrange{1, {1, 3, 2}}});
  rig.runner->send({Command::DeleteSessions{{1}}});
  auto deleted =
      rig.wait([](const BoothState& s) { return s.message && s.message->text.starts_with("Session 0001 deleted."); });
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->message,
            Note::info("Session 0001 deleted. Its files are in the event folder, under deleted/0001."));
  // Stopping first means that no render is still queued or running. A late one that brought a file
  // back would be visible to the checks below.
  rig.runner->shutdown();
  EXPECT_FALSE(fs::exists(*session.composite_path));
  EXPECT_FALSE(fs::exists(*session.print_path));
  for (const auto& p : session.photos) EXPECT_FALSE(fs::exists(p.path)) << p.path;
  const auto row = store::get_session(*rig.cat.db, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, store::SessionStatus::Deleted);
  // The row is kept after the deletion and its photo paths follow the files into the deleted
  // folder.
  for (const auto& p : row->photos) {
    EXPECT_TRUE(p.path.starts_with((rig.folder / "deleted" / "0001").string())) << p.path;
    EXPECT_TRUE(fs::exists(p.path)) << p.path;
  }
  // One announcement for the deletion; the three new orders before it add none.
  EXPECT_EQ(rig.deletions.load(), ends + 1);
}

TEST(BoothFinishedSessions, DeleteMessagesAndTheLiveSession) {
  PrintingRig rig;
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  guest_session(rig, 3);
  guest_session(rig, 3);
  const int ends = rig.deletions.load();  // a session's end also announces changed photos
  EXPECT_EQ(answer(rig, {Command::DeleteSessions{{}}},
                   Note::info("0 sessions deleted. Their files are in the event folder, under deleted/.")),
            Note::info("0 sessions deleted. Their files are in the event folder, under deleted/."));
  // Deleting an empty list is answered with a count of 0 and announces nothing.
  EXPECT_EQ(rig.deletions.load(), ends);
  {
    bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(answer(rig, {Command::DeleteSessions{{}}},
                     Note::info("0 sesi dihapus. Filenya ada di folder acara, di deleted/.")),
              Note::info("0 sesi dihapus. Filenya ada di folder acara, di deleted/."));
  }
  ASSERT_TRUE(rig.send_then<Phase::Capture>({Command::Start{}}));
  const std::int64_t live = rig.runner->state().session->id;
  // The live session comes first in the list and is refused, yet session 1 behind it is still
  // deleted: one refusal does not end the batch. The message tells of the refusal, and the
  // deletion is announced once.
  EXPECT_EQ(answer(rig, {Command::DeleteSessions{{live, 1}}}, Note::warning("Only a finished session can be deleted.")),
            Note::warning("Only a finished session can be deleted."));
  EXPECT_TRUE(fs::is_directory(rig.folder / "deleted" / "0001"));
  EXPECT_EQ(store::get_session(*rig.cat.db, 1)->status, store::SessionStatus::Deleted);
  EXPECT_EQ(rig.deletions.load(), ends + 1);
  EXPECT_TRUE(rig.runner->state().phase.is<Phase::Capture>());
  EXPECT_EQ(rig.runner->state().session->id, live);
  EXPECT_EQ(answer(rig, {Command::DeleteSessions{{2}}},
                   Note::info("Session 0002 deleted. Its files are in the event folder, under deleted/0002.")),
            Note::info("Session 0002 deleted. Its files are in the event folder, under deleted/0002."));
  EXPECT_EQ(rig.deletions.load(), ends + 2);
  // The recent sessions shown no longer hold them.
  for (const auto& r : rig.runner->state().recent) EXPECT_GT(r.number, 2);
}

}  // namespace machine_test

namespace machine_test {

using bfx_core::booth::machine::detail::RenderQueue;

// The first job blocks until the test releases it, so the jobs behind it have to pile up. The
// mutex, the condition variable and the list are declared outside the block, since the queue still
// runs jobs that use them while it is being destroyed.
TEST(BoothRenderQueue, InCommandOrderAndADeletionWaitsForItsSession) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> ran;
  const auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::atomic<bool> waited{false};
  {
    RenderQueue queue;
    ASSERT_TRUE(queue.push(1, [&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return release; });
      ran.push_back("1a");
    }));
    ASSERT_TRUE(queue.push(2, [&] { record("2"); }));
    ASSERT_TRUE(queue.push(1, [&] { record("1b"); }));
    // A wait for session 1 lasts until both of its renders are done.
    std::thread waiter([&] {
      queue.wait_for(1);
      waited = true;
    });
    // Gives the waiter time to return too early. It runs on its own thread because the test still
    // has to release the job it waits for.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited.load());
    // The first job is still blocked here and is released only further down. A wait that covered
    // every session would hang the test at this line.
    queue.wait_for(3);  // nothing of session 3: at once
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(ran.empty());
      // Set under the mutex, so the blocked job cannot check the flag, miss the change and then
      // sleep through the notification.
      release = true;
    }
    changed.notify_all();
    waiter.join();
    EXPECT_TRUE(waited.load());
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(ran, (std::vector<std::string>{"1a", "2", "1b"}));
    }
    // Queued at the end: still carried out before the queue is gone.
    ASSERT_TRUE(queue.push(4, [&] {
      std::this_thread::sleep_for(30ms);
      record("4");
    }));
  }
  // The queue's destructor has run the last job and finished, so the list can be read without the
  // mutex.
  EXPECT_EQ(ran.back(), "4");
}

}  // namespace machine_test

namespace machine_test {

// The real hot folder under the machine, with its waits shortened.
TEST(BoothMachine, HotFolderShotsFromAWatchedFolder) {
  Rig rig;
  const fs::path hot = rig.cat.dir / "hot";
  fs::create_directories(hot / "sub" / "deeper");
  rig.settings.source.value = CaptureSource::HotFolder{hot.string(), 5};
  rig.settings.shots = 2;
  bfx_core::booth::machine::HotFolderTimings waits;
  // The settle wait stays well above the 50 ms gaps between the growing
  // RAW's writes, so a loaded machine cannot take it half written.
  waits.settle = 250ms;
  waits.pair = 150ms;
  waits.raw_wait = 600ms;
  waits.no_end = 1s;
  rig.hooks.hot_folder = bfx_core::booth::machine::system_hot_folder(waits);
  const auto jpeg = frame_jpeg(1);
  // Appends a range of the bytes, so a file can be written whole or in steps, as tether software
  // writes it.
  const auto put = [](const fs::path& p, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::ofstream(p, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(to - from));
  };
  // There before the session, hidden, not a JPEG, too deep: never taken.
  put(hot / "IMG_0000.JPG", jpeg, 0, jpeg.size());
  ASSERT_TRUE(rig.start());
  put(hot / ".IMG_0001.JPG", jpeg, 0, jpeg.size());
  put(hot / "IMG_0001.PNG", jpeg, 0, jpeg.size());
  put(hot / "sub" / "deeper" / "IMG_0002.JPG", jpeg, 0, jpeg.size());
  ASSERT_TRUE(rig.send_then<Phase::Capture>({Command::Start{}}));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(rig.runner->state().phase.is<Phase::Capture>());

  // Written in two parts: taken once still and whole, byte for byte.
  const fs::path first = hot / "IMG_0001.JPG";
  put(first, jpeg, 0, jpeg.size() / 2);
  // Shorter than the settle time of 250 ms, so the half file must not be taken for a finished one.
  std::this_thread::sleep_for(100ms);
  put(first, jpeg, jpeg.size() / 2, jpeg.size());
  const auto written = std::chrono::steady_clock::now();
  const fs::file_time_type first_time = fs::last_write_time(first);
  auto shot = rig.wait_phase<Phase::Shot>();
  ASSERT_TRUE(shot);
  // After the last write, the file must be still for 250 ms and then wait 150 ms for a RAW
  // partner, 400 ms in all. None comes for this one, so it goes alone.
  EXPECT_GE(std::chrono::steady_clock::now() - written, waits.settle + waits.pair);
  const fs::path stored = rig.folder / "originals" / "0001-1_IMG_0001.JPG";
  EXPECT_EQ(read_bytes(stored), jpeg);
  // The copy keeps the modification time of the file it came from, not the time of copying.
  EXPECT_EQ(fs::last_write_time(stored), first_time);

  // Shot 2: its RAW still grows, so the JPEG goes alone and the RAW follows.
  ASSERT_TRUE(rig.wait([](const BoothState& s) {
    const auto* c = std::get_if<Phase::Capture>(&s.phase.value);
    return c && c->shot == 2;
  }));
  put(hot / "IMG_0010.JPG", jpeg, 0, jpeg.size());
  const fs::path raw = hot / "IMG_0010.CR3";
  // Twenty writes with 50 ms between them last about one second, more than the raw_wait of 600 ms,
  // so the JPEG cannot wait for the whole file. The total is 20 times 9 bytes, and the size check
  // below shows that the RAW was stored complete.
  for (int i = 0; i < 20; ++i) {
    std::ofstream(raw, std::ios::binary | std::ios::app) << "raw data ";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(rig.wait_phase<Phase::Review>());
  // The late RAW only changes the stored row, and the review may come before it. So the row itself
  // is read again, up to 200 times with 10 ms between.
  const auto with_raw = [&]() -> std::optional<std::string> {
    for (int i = 0; i < 200; ++i) {
      const auto s = store::get_session(*rig.cat.db, 1);
      if (s && s->photos.size() == 2 && s->photos[1].raw_path) return s->photos[1].raw_path;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(with_raw);
  EXPECT_EQ(*with_raw, (rig.folder / "originals" / "0001-2_IMG_0010.CR3").string());
  EXPECT_EQ(read_bytes(*with_raw).size(), 20u * 9u);
  const auto session = store::get_session(*rig.cat.db, 1);
  EXPECT_EQ(session->photos[1].path, (rig.folder / "originals" / "0001-2_IMG_0010.JPG").string());
  EXPECT_FALSE(session->photos[0].raw_path);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(rig.folder / "originals" / "0001-1_IMG_0000.JPG", ec));
}

}  // namespace machine_test

namespace machine_test {

// The spooler's tools as stand-ins first on PATH: each records its
// arguments, locale and input, and answers from files the test writes.
struct FakeSpooler {
  // Holds the folder with the scripts and the files they answer from.
  bfx_test::FakeTools tools;
  FakeSpooler() {
    const std::string d = tools.dir().string();
    // Writes each argument on its own line in brackets, so a comparison shows where one argument
    // ends and the next begins. The link of the tool's input is recorded as well, which tells
    // whether it was given a terminal, a pipe or /dev/null.
    const std::string record =
        "{ basename \"$0\"; for a in \"$@\"; do echo \"[$a]\"; done; echo \"LC_ALL=$LC_ALL "
        "LANG=$LANG\"; readlink /proc/self/fd/0; } >> '" +
        d + "/calls'\n";
    // The presence of lp.err decides the answer: with it, its text goes to the error output and
    // the exit code is 1; without it, the job gets the id Booth-17, the same each time. This is
    // the script that keeps a record, so calls lists prints and not questions.
    tools.add("lp", record + "if [ -f '" + d + "/lp.err' ]; then cat '" + d + "/lp.err' >&2; exit 1; fi\n" +
                        "echo 'request id is Booth-17 (1 file(s))'\n");
    tools.add("lpoptions", "cat '" + d + "/lpoptions.out' 2>/dev/null\n");
    // The first argument picks the file to answer from. A removed file gives no output, which is
    // how a test makes the printer disappear.
    tools.add("lpstat", "case \"$1\" in -e) cat '" + d + "/e';; -d) cat '" + d + "/d';; -p) cat '" + d +
                            "/p';; -W) cat '" + d + "/queue';; esac 2>/dev/null\n");
    write("e", "Booth\n");
    write("d", "system default destination: Booth\n");
    write("p", "printer Booth is idle.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC\n\tReady to print.\n");
  }
  void write(const std::string& name, std::string_view text) const {
    std::ofstream(tools.dir() / name, std::ios::binary | std::ios::trunc) << text;
  }
  void remove(const std::string& name) const { fs::remove(tools.dir() / name); }
  std::string calls() const { return tools.read("calls"); }
};

// One guest-screen shot, then Accept: the phase that follows.
template <class P>
std::optional<P> one_shot_session(Rig& rig) {
  // Needs an open guest screen and an idle booth. Returns nothing if the capture, the review or
  // the phase asked for does not come, so a single check by the caller covers all the steps.
  auto capture = rig.send_then<Phase::Capture>({Command::Start{}});
  if (!capture) return std::nullopt;
  const std::size_t from = rig.mark();
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  if (!rig.after<Phase::Review>(from)) return std::nullopt;
  return rig.send_then<P>({Command::Accept{}});
}

// A spooler that does not answer until the test lets it (at most 20 s, so
// a booth that waits for it fails the test instead of hanging it).
class HungPrinter final : public PrintSink {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  bool answering = false;
  int printer_questions = 0;
  int job_questions = 0;
  std::optional<Printer> found = Printer{"Booth", true, PrinterState::Stopped, "Paused"};

  // Answers at once, unlike the two questions below. A print is therefore accepted while the
  // spooler's state is still unknown.
  bfx_core::Result<std::string> submit(const std::string&, const fs::path&, std::uint8_t, Paper,
                                       const std::string&) override {
    return std::string("Booth-1");
  }
  PrintJobState job_state(const std::string&, const std::string&) override {
    std::unique_lock lock(mutex);
    // The question is counted and announced before the wait, so a test can tell that it has been
    // asked though no answer has come. The wait releases the mutex, so answer and the test's own
    // looks can get in.
    ++job_questions;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return answering; });
    return PrintJobState::Done;
  }
  std::optional<Printer> printer(const std::string&) override {
    std::unique_lock lock(mutex);
    ++printer_questions;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return answering; });
    return found;
  }
  void answer() {
    std::lock_guard lock(mutex);
    answering = true;
    changed.notify_all();
  }
  // The test function runs with the mutex held, so it may read the counters directly but must not
  // lock the mutex itself.
  template <class F>
  bool wait_until(F&& test) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return test(); });
  }
};

TEST(BoothMachine, AHungSpoolerNeverHoldsTheStartOrTheSession) {
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.countdown = 3;
  rig.settings.output.mode = OutputMode::Print;
  rig.settings.output.printer = "Booth";
  auto printer = std::make_shared<HungPrinter>();
  rig.hooks.printer = printer;
  // The start returns while the printer's state is still being asked for.
  ASSERT_TRUE(rig.start());
  // Proves that the question is out and unanswered before the session begins. Otherwise the rest
  // could pass without anything hanging.
  ASSERT_TRUE(printer->wait_until([&] { return printer->printer_questions == 1; }));
  // A whole session, countdown steps included, runs meanwhile.
  rig.runner->send({Command::Screen{true, false}});
  const std::size_t from = rig.mark();
  auto thanks = one_shot_session<Phase::Thanks>(rig);
  ASSERT_TRUE(thanks);
  EXPECT_TRUE(thanks->printed);
  // The job's state is asked the same way, behind the hung question; the
  // session ends without it.
  ASSERT_TRUE(rig.after<Phase::Idle>(from));
  // The job was accepted, but its state has not been asked for yet, so it still counts as pending
  // after the session has ended.
  EXPECT_EQ(rig.runner->state().last_job->state, PrintJobState::Pending);
  {
    // None piled up behind the hung one.
    std::lock_guard lock(printer->mutex);
    // The session took longer than the 20 ms between printer checks, yet there is still one
    // question: no new one is put while the last is unanswered. The job's question waits behind it
    // and has not reached the printer.
    EXPECT_EQ(printer->printer_questions, 1);
    EXPECT_EQ(printer->job_questions, 0);
  }
  // The spooler answers: the machine takes both answers.
  printer->answer();
  EXPECT_TRUE(rig.wait([](const BoothState& s) {
    return std::count(s.notes.begin(), s.notes.end(), Note::warning("The printer “Booth” is stopped (Paused).")) == 1;
  }));
  EXPECT_TRUE(rig.wait([](const BoothState& s) { return s.last_job && s.last_job->state == PrintJobState::Done; }));
}

TEST(BoothMachine, PrintsThroughTheSpoolersTools) {
  FakeSpooler spooler;  // first, so PATH is restored only after the booth ends
  // The star marks the printer's default size. The strips need another one from the list, and the
  // expected call below asks for w288h432-div2.
  spooler.write("lpoptions.out", "PageSize/Media Size: *w288h432 w288h432-div2 w360h504\n");
  // The queue still lists Booth-17, so the job stays pending until the test empties this file.
  spooler.write("queue", "Booth-17  anna  1024  Sat 19 Dec 2026 10:00:00 AM UTC\n");
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.output.mode = OutputMode::Print;
  rig.settings.output.printer = "Booth";
  rig.settings.output.copies = 2;
  rig.hooks.printer = std::make_shared<bfx_core::booth::machine::SystemPrinters>();
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});

  auto thanks = one_shot_session<Phase::Thanks>(rig);
  ASSERT_TRUE(thanks);
  EXPECT_TRUE(thanks->printed);
  const fs::path sheet = rig.folder / "prints" / "0001.jpg";
  const auto printed = decode(sheet);
  EXPECT_EQ(printed.width, 1200u);
  EXPECT_EQ(printed.height, 1800u);
  // The whole record is compared, so lp ran exactly once, with both copies in one call. The C
  // locale keeps the tool's wording the same on every system, as its answers are read as text. The
  // double dash ends the options, so the path after it cannot be taken for one.
  EXPECT_EQ(
      spooler.calls(),
      "lp\n[-d]\n[Booth]\n[-n]\n[2]\n[-t]\n[Party 0001]\n[-o]\n[fit-to-page]\n[-o]\n[media=w288h432-div2]\n[--]\n[" +
          sheet.string() + "]\nLC_ALL=C LANG=C\n/dev/null\n");
  EXPECT_EQ(rig.runner->state().last_job, (PrintJobView{1, "Booth", "Booth-17", 2, PrintJobState::Pending}));
  // Out of the queue: done at the next question.
  spooler.write("queue", "");
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.wait([](const BoothState& s) { return s.last_job && s.last_job->state == PrintJobState::Done; }));
  EXPECT_LT(std::chrono::steady_clock::now() - left, 2s);
  EXPECT_EQ(rig.session(1).print_count, 2);
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Printed);

  // The printer's state as the notes tell it.
  const auto noted = [&](const Note& note) {
    return rig.wait([&](const BoothState& s) { return std::count(s.notes.begin(), s.notes.end(), note) == 1; });
  };
  // The reason stands on the second line and goes into the note in brackets. The next write leaves
  // that line out, and the note then has no brackets.
  spooler.write("p", "printer Booth disabled since Sat 19 Dec 2026 09:00:00 AM UTC -\n\tPaused\n");
  EXPECT_TRUE(noted(Note::warning("The printer “Booth” is stopped (Paused).")));
  spooler.write("p", "printer Booth disabled since Sat 19 Dec 2026 09:00:00 AM UTC -\n");
  EXPECT_TRUE(noted(Note::warning("The printer “Booth” is stopped.")));
  spooler.remove("p");
  spooler.remove("e");
  EXPECT_TRUE(noted(Note::warning("The printer “Booth” is not available. Prints are still saved in prints/.")));
  spooler.write("e", "Booth\n");
  spooler.write("p", "printer Booth is idle.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC\n");

  // A refused job: the spooler's words, a retry, and the retry prints.
  spooler.write("lp.err", "lp: Destination \"Booth\" is not accepting jobs.\n");
  auto problem = one_shot_session<Phase::Problem>(rig);
  ASSERT_TRUE(problem);
  // Three parts joined: the booth's own opening, what lp wrote to its error output, and the
  // sentence about the file, which was written before lp was called.
  EXPECT_EQ(problem->message,
            "The printer did not accept the job: lp: Destination \"Booth\" is not accepting jobs. The print file "
            "is saved in prints/.");
  EXPECT_TRUE(problem->retry);
  EXPECT_TRUE(fs::exists(rig.folder / "prints" / "0002.jpg"));
  spooler.remove("lp.err");
  // The retry hands over the sheet of the same session again. With lp.err removed, it is accepted
  // and session 2 ends as printed.
  auto again = rig.send_then<Phase::Thanks>({Command::Retry{}});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->printed);
  EXPECT_EQ(rig.session(2).status, store::SessionStatus::Printed);
}

TEST(BoothMachine, APrintingEventsReviewTimeOutKeepsWithoutPrinting) {
  FakeSpooler spooler;
  Rig rig;
  rig.settings.source.value = CaptureSource::Webcam{};
  rig.settings.shots = 1;
  rig.settings.output.mode = OutputMode::Print;
  rig.settings.output.printer = "Booth";
  // Nobody accepts this review. In an event that only saves, the time-out marks the session as
  // saved; here it is kept, because paper is spent only on an Accept.
  rig.timings.review = 100ms;
  rig.hooks.printer = std::make_shared<bfx_core::booth::machine::SystemPrinters>();
  ASSERT_TRUE(rig.start());
  rig.runner->send({Command::Screen{true, false}});
  auto capture = rig.send_then<Phase::Capture>({Command::Start{}});
  ASSERT_TRUE(capture);
  const std::size_t from = rig.mark();
  rig.runner->send({Command::Frame{capture->request, frame_jpeg(1)}});
  ASSERT_TRUE(rig.after<Phase::Review>(from));
  ASSERT_TRUE(rig.after<Phase::Idle>(from));
  // Stopping first means that a print sent late would already be in the record read below.
  rig.runner->shutdown();
  EXPECT_EQ(rig.session(1).status, store::SessionStatus::Kept);
  EXPECT_EQ(rig.session(1).print_count, 0);
  EXPECT_EQ(spooler.calls(), "");
  // Not even the sheet is made: the print file belongs to the accepted print, not to the review.
  EXPECT_FALSE(fs::exists(rig.folder / "prints" / "0001.jpg"));
}

}  // namespace machine_test
