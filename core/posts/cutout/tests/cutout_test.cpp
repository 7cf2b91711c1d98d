/*
 * Exercises cut-outs from stamps and status JSON to making, storing and serving masks, with a
 * scripted engine in place of a real one. The fixture gives each test a temporary catalogue, where
 * project pa owns one photo at revision 3 and project pb owns none, and a cache folder beside it.
 * A typical test writes a preview, picks an engine with install, calls ensure or mask, and then
 * checks the answer, the files and the number of engine calls. install has to come before anything
 * the test wants remembered, because it replaces the memories too. The matte and scale tests need
 * only pictures built in memory.
 */
#include "core/posts/cutout/cutout.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/posts/cutout/matte.hpp"
#include "core/util/time.hpp"

namespace bfx_core::posts::cutout {
namespace cutout_test {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A disc of one colour on a background of another.
imaging::RgbPicture disc(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> inside,
                         std::array<std::uint8_t, 3> outside, double radius) {
  imaging::RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Distances are taken from pixel centres, so the disc is symmetric: at width 320, columns
      // 159 and 160 lie at -0.5 and 0.5.
      const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
      const auto& c = std::sqrt(dx * dx + dy * dy) < radius ? inside : outside;
      std::copy(c.begin(), c.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 3));
    }
  }
  return p;
}

// JPEG is lossy, so colours come back slightly changed; the engine below allows for that with a
// tolerance around green.
Bytes jpeg_of(const imaging::RgbPicture& p) { return *imaging::encode::encode_jpeg(p, 92); }

// The engines of the tests.
class Fake : public Segmenter {
 public:
  // NoSubject, Fail, Empty and Short answer without looking at the picture. The other modes reach
  // the colour key in mask.
  enum class Mode { Key, NoSubject, Fail, Unavailable, People, Small, Empty, Short, Slow };
  explicit Fake(Mode mode) : mode_(mode) {}
  std::expected<CutoutEngine, std::string> engine() const override {
    if (mode_ == Mode::Unavailable) return std::unexpected(std::string("not here"));
    return mode_ == Mode::People ? CutoutEngine::People : CutoutEngine::Subjects;
  }
  std::string stamp() const override { return "fake"; }
  std::expected<Mask, CutoutError> mask(std::span<const std::uint8_t> encoded) const override {
    // Counted before the mode is looked at, so refused and failed requests count as well.
    ++calls;
    switch (mode_) {
      case Mode::NoSubject:
        return std::unexpected(CutoutError{CutoutError::Kind::NoSubject, {}});
      case Mode::Fail:
        return std::unexpected(CutoutError{CutoutError::Kind::Failed, "engine broke"});
      case Mode::Empty:
        return Mask{0, 0, {}};
      case Mode::Short:
        // Claims 100 pixels but carries 50 bytes.
        return Mask{10, 10, std::vector<std::uint8_t>(50, 255)};
      case Mode::Slow:
        // Holds the request open long enough for the other threads of a test to ask for the same
        // photo meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        break;
      default:
        break;
    }
    // Green is background.
    auto picture = imaging::decode::decode_jpeg_scaled(encoded, 100000)->picture;
    Mask m{picture.width, picture.height, std::vector<std::uint8_t>(std::size_t{picture.width} * picture.height)};
    for (std::size_t i = 0; i < m.pixels.size(); ++i) {
      const int r = picture.pixels[3 * i], g = picture.pixels[3 * i + 1], b = picture.pixels[3 * i + 2];
      // The largest channel difference from pure green becomes a ramp: up to 24 gives 0, 48 gives
      // 24 × 255 / 48 = 127, and 72 or more gives 255.
      const int d = std::max({std::abs(r - 0), std::abs(g - 255), std::abs(b - 0)});
      m.pixels[i] = static_cast<std::uint8_t>(d <= 24 ? 0 : (d > 72 ? 255 : (d - 24) * 255 / 48));
    }
    if (mode_ == Mode::Small) {
      // A mask at half size, as from an engine that works on a smaller picture; the stored mask is
      // still expected at the preview's size.
      Mask half = resize_gray(m, std::nullopt, m.width / 2, m.height / 2, imaging::resize::Filter::Triangle);
      return half;
    }
    return m;
  }
  // Mutable because mask is const, and atomic because several threads may ask at once.
  mutable std::atomic<int> calls{0};

 private:
  Mode mode_;
};

// One application's engine and memories (the fixture's name hides the class).
using AppCutouts = Cutouts;

// Hides the class Cutouts inside these tests, which is why the application's object is reached
// through the alias.
class Cutouts : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<db::Database> db;
  develop::lut::Library luts;
  // Starts with no engine at all; tests that need one call install.
  std::unique_ptr<AppCutouts> cuts = std::make_unique<AppCutouts>();
  // Shared by the whole run, so no two tests use the same photo id.
  static inline std::int64_t next_photo = 100;
  std::int64_t photo = 0;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bfx-posts-cutout-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, so the string has to be writable
    // and is read back as the folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    db = *db::Database::open(dir / "catalog.db");
    photo = next_photo++;
    // The folder and the photo refer to project 1, which is pa because it is the first row of a
    // new database. The import time 1000 and revision 3 are the values that later checks expect.
    sql("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('pa', 'pa', 1, 1);"
        "INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('pb', 'pb', 1, 1);"
        "INSERT INTO project_folders (project_id, path, added_at) VALUES (1, '/f', 1);" +
        fmt::format("INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
                    "file_size, file_mtime, imported_at, width, height, thumb_rev) VALUES ({}, 1, 1, '/p/{}.jpg', "
                    "'x', 'x', 'jpg', 'jpeg', 1, 1, 1000, 320, 240, 3)",
                    photo, photo));
  }
  void TearDown() override {
    // The database is closed before its folder is deleted.
    db.reset();
    fs::remove_all(dir);
  }
  // A failed ASSERT here returns only from this helper, so the calling test goes on.
  void sql(const std::string& text) {
    auto ok = db->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  fs::path root() const { return dir / "projects"; }
  cache::ProjectCache pc() const { return cache::ProjectCache(root() / "pa"); }
  // Stores the picture as the current photo's preview, which is what the engine gets to see.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  Bytes preview(const imaging::RgbPicture& p) {
    Bytes jpeg = jpeg_of(p);
    EXPECT_TRUE(pc().write(cache::CacheKind::Preview, photo, jpeg));
    return jpeg;
  }
  // Makes a new application object around the engine, so kept cuts and no-subject verdicts are
  // gone, while files in the cache stay. The returned pointer shares the engine, which lets a test
  // read its call count.
  std::shared_ptr<Fake> install(Fake::Mode mode) {
    auto fake = std::make_shared<Fake>(mode);
    cuts = std::make_unique<AppCutouts>(fake);
    return fake;
  }
  // Asks for the status without making anything, and gives a default status after recording a
  // failure.
  CutoutStatus state() {
    auto s = status(*cuts, *db, root(), "pa", photo);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : CutoutStatus{};
  }
};

TEST(CutoutRecords, MaskStamps) {
  struct Case {
    std::int64_t rev;
    std::string engine;
    std::string stamp;
  };
  // The second stamp is cut from 30 bytes to 21. In the third, index 21 holds 0xA9, the second
  // byte of a character, so all 24 bytes stay.
  const std::vector<Case> cases = {
      {7, "vs14_5", "r7.vs14_5_m2"},
      {3, std::string(30, 'a'), "r3." + std::string(21, 'a') + "_m2"},
      // The 22nd byte inside a character: the stamp stays whole.
      {1, std::string(20, 'a') + "\xc3\xa9" + "bc", "r1." + std::string(20, 'a') + "\xc3\xa9" + "bc_m2"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_stamp(c.rev, c.engine), c.stamp) << c.engine;
  // A shortened stamp must still be recognised as a mask stamp.
  EXPECT_TRUE(cache::is_mask_stamp(mask_stamp(12, std::string(30, 'z'))));
}

TEST(CutoutRecords, StatusJson) {
  // Fills in members that belong to other states, to show that the writer picks members by state
  // and not by what is set.
  CutoutStatus stray = CutoutStatus::unavailable("why");
  stray.rev = 7;
  stray.stamp = "r7.x_m2";
  stray.message = "old";
  struct Case {
    CutoutStatus status;
    std::string json;
  };
  const std::vector<Case> cases = {
      {CutoutStatus::ready(3, "r3.x_m2"), R"({"state":"ready","rev":3,"stamp":"r3.x_m2"})"},
      {CutoutStatus::pending(4), R"({"state":"pending","rev":4})"},
      {CutoutStatus::no_subject(5), R"({"state":"noSubject","rev":5})"},
      {CutoutStatus::unavailable("why"), R"({"state":"unavailable","reason":"why"})"},
      {CutoutStatus::failed(0, "bad"), R"({"state":"failed","rev":0,"message":"bad"})"},
      // The members of other states are never written.
      {stray, R"({"state":"unavailable","reason":"why"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.to_json().dump(), c.json);
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // commas inside braces.
  EXPECT_EQ((CutoutReply{9, CutoutStatus::pending(1)}.to_json().dump()),
            R"({"photoId":9,"status":{"state":"pending","rev":1}})");
  EXPECT_EQ((CutoutSupport{CutoutEngine::Subjects, std::nullopt}.to_json().dump()),
            R"({"engine":"subjects","note":null})");
}

void touch(const fs::path& path, std::int64_t seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
  // Sets access and modification time alike. The temporary stream has already closed the file, so
  // no later write can move the time again.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Cutouts, FreshnessFollowsTheImportAndTheEpoch) {
  const fs::path f = dir / "m.png";
  // A file that does not exist is never fresh.
  EXPECT_FALSE(fresh(f, 0));
  // One second before the epoch fails and the epoch itself passes, even though an import time of 0
  // sets no other bound.
  touch(f, kMaskEpochSeconds - 1);
  EXPECT_FALSE(fresh(f, 0));
  touch(f, kMaskEpochSeconds);
  EXPECT_TRUE(fresh(f, 0));
  const std::int64_t now = util::now_ms() / 1000;
  touch(f, now);
  EXPECT_TRUE(fresh(f, now * 1000 + 999));             // the same second counts
  EXPECT_TRUE(fresh(f, util::now_ms() + 86'400'000));  // an import in the future counts as 0
  touch(f, now - 100);
  EXPECT_FALSE(fresh(f, (now - 50) * 1000));  // made before the photo's import
}

TEST_F(Cutouts, KeptCutsHaveABudgetAndOneEntryAPhoto) {
  // The pixels are only a payload here; what matters is which pointer comes back.
  auto small = std::make_shared<Cut>(Cut{Mask{2, 2, Bytes(4, 1)}, std::nullopt});
  const CutKey old{"pa", photo, 1, "r1.x_m2"}, now{"pa", photo, 1, "r2.x_m2"};
  cuts->keep(old, small);
  EXPECT_EQ(cuts->kept(old), small);
  cuts->keep(now, small);
  // Storing the second stamp has dropped the first, as both belong to the same photo.
  EXPECT_EQ(cuts->kept(old), nullptr);
  EXPECT_EQ(cuts->kept(now), small);
  // 200 MiB is over the budget of 128 MiB. The budget counts the bytes held, not the stated size
  // of 1 × 1. The small cut under this key goes first, so nothing is left for the photo.
  auto huge = std::make_shared<Cut>(Cut{Mask{1, 1, Bytes(std::size_t{200} << 20, 0)}, std::nullopt});
  cuts->keep(now, huge);
  EXPECT_EQ(cuts->kept(now), nullptr);
}

TEST_F(Cutouts, CurrentReadsTheProjectsPhoto) {
  auto now = current(*db, "pa", photo);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->rev, 3);
  EXPECT_EQ(now->imported, 1000);
  // The photo exists but belongs to pa, so asking through pb must not find it.
  auto other = current(*db, "pb", photo);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().user_message(), fmt::format("not found: photo {}", photo));
}

TEST_F(Cutouts, WithoutAWorkingEngineOnlyStoredMasksCount) {
  const std::string reason = "Removing backgrounds is not available on this system.";
  // With no engine the general reason is given; an engine that cannot run gives its own.
  EXPECT_EQ(support(*cuts).to_json().dump(), R"({"engine":null,"note":")" + reason + R"("})");
  EXPECT_EQ(state(), CutoutStatus::unavailable(reason));
  install(Fake::Mode::Unavailable);
  EXPECT_EQ(support(*cuts).to_json().dump(), R"({"engine":null,"note":"not here"})");
  EXPECT_EQ(state(), CutoutStatus::unavailable("not here"));
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::unavailable("not here"));
  // A mask of this revision made by another engine still serves; one of an
  // older revision does not.
  touch(pc().mask_path(photo, "r2.vs14_5_m2"), util::now_ms() / 1000);
  EXPECT_EQ(state(), CutoutStatus::unavailable("not here"));
  touch(pc().mask_path(photo, "r3.vs14_5_m2"), util::now_ms() / 1000);
  EXPECT_EQ(state(), CutoutStatus::ready(3, "r3.vs14_5_m2"));
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::ready(3, "r3.vs14_5_m2"));
  install(Fake::Mode::People);
  EXPECT_EQ(support(*cuts).engine, CutoutEngine::People);
  EXPECT_EQ(state(), CutoutStatus::pending(3));  // a working engine wants its own mask
}

TEST_F(Cutouts, MakingADiscCutsItOut) {
  auto engine = install(Fake::Mode::Key);
  preview(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 70));
  EXPECT_EQ(state(), CutoutStatus::pending(3));
  // With false as the last argument, mask only looks for a stored cut, so this fails although an
  // engine is installed.
  auto none = mask(*cuts, *db, luts, root(), "pa", photo, 3, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "its background has not been removed yet");
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::ready(3, "r3.fake_m2"));
  EXPECT_EQ(engine->calls, 1);
  // The second request is answered from what is stored, which the unchanged call count proves.
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::ready(3, "r3.fake_m2"));
  EXPECT_EQ(engine->calls, 1);
  EXPECT_EQ(state(), CutoutStatus::ready(3, "r3.fake_m2"));
  auto stored = grey_of_png(*read_cache_file(pc().mask_path(photo, "r3.fake_m2")));
  auto edge = rgba_of_png(*read_cache_file(pc().edge_path(photo, "r3.fake_m2")));
  ASSERT_TRUE(stored && edge);
  EXPECT_EQ(stored->width, 320u);
  EXPECT_EQ(stored->height, 240u);
  // The middle of the picture, row 120 and column 160, lies inside the disc; the first and last
  // pixels are corners in the green.
  EXPECT_EQ(stored->pixels[120 * 320 + 160], 255);
  EXPECT_EQ(stored->pixels[0], 0);
  EXPECT_EQ(stored->pixels.back(), 0);
  // The edge picture is transparent away from the disc's rim.
  std::size_t visible = 0;
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      if (edge->pixels[(std::size_t{y} * 320 + x) * 4 + 3] == 0) continue;
      ++visible;
      const double r = std::hypot(x + 0.5 - 160, y + 0.5 - 120);
      // Visible edge pixels must lie within 8 pixels of the disc's radius of 70, on either side of
      // the rim.
      EXPECT_NEAR(r, 70, 8) << x << "," << y;
    }
  }
  EXPECT_GT(visible, 0u);
  auto cut = mask(*cuts, *db, luts, root(), "pa", photo, 3, false);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)->mask, *stored);
  // A new revision wants a new mask, and writing it removes the old files.
  sql(fmt::format("UPDATE photos SET thumb_rev = 4 WHERE id = {}", photo));
  EXPECT_EQ(state(), CutoutStatus::pending(4));
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::ready(4, "r4.fake_m2"));
  EXPECT_FALSE(fs::exists(pc().mask_path(photo, "r3.fake_m2")));
  EXPECT_FALSE(fs::exists(pc().edge_path(photo, "r3.fake_m2")));
}

TEST_F(Cutouts, EachApplicationHasItsOwnEngineAndMemories) {
  auto engine = install(Fake::Mode::Key);
  AppCutouts other;  // a second application in this process, given no engine
  preview(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 70));
  EXPECT_EQ(support(*cuts).engine, CutoutEngine::Subjects);
  EXPECT_EQ(support(other).engine, std::nullopt);
  const CutoutStatus unavailable = CutoutStatus::unavailable("Removing backgrounds is not available on this system.");
  auto seen = status(other, *db, root(), "pa", photo);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, unavailable);
  EXPECT_EQ(ensure(*cuts, *db, luts, root(), "pa", photo), CutoutStatus::ready(3, "r3.fake_m2"));
  EXPECT_EQ(engine->calls, 1);
  // The made cut is kept by the application that made it only.
  const CutKey made{"pa", photo, 1000, "r3.fake_m2"};
  EXPECT_NE(cuts->kept(made), nullptr);
  EXPECT_EQ(other.kept(made), nullptr);
  // A made-up stamp is enough, since the memory stores keys as given and does not look at files.
  const CutKey empty{"pa", photo, 1000, "r3.other_m2"};
  other.remember_no_subject(empty);
  EXPECT_TRUE(other.no_subject(empty));
  EXPECT_FALSE(cuts->no_subject(empty));
}

TEST_F(Cutouts, EngineAnswersBecomeStates) {
  struct Case {
    Fake::Mode mode;
    CutoutStatus::State state;
    std::string message;
    bool writes;
  };
  const std::vector<Case> cases = {
      {Fake::Mode::NoSubject, CutoutStatus::State::NoSubject, "", false},
      {Fake::Mode::Fail, CutoutStatus::State::Failed, "engine broke", false},
      {Fake::Mode::Empty, CutoutStatus::State::Failed, "the mask has no pixels", false},
      {Fake::Mode::Short, CutoutStatus::State::Failed, "the mask has no pixels", false},
      {Fake::Mode::Small, CutoutStatus::State::Ready, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // A new photo for each case, so that a mask stored by one case cannot answer for the next.
    photo = next_photo++;
    sql(
        fmt::format("INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
                    "file_size, file_mtime, imported_at, width, height, thumb_rev) VALUES ({}, 1, 1, '/p/{}.jpg', "
                    "'x', 'x', 'jpg', 'jpeg', 1, 1, 1000, 320, 240, 3)",
                    photo, photo));
    preview(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 70));
    auto engine = install(c.mode);
    const CutoutStatus s = ensure(*cuts, *db, luts, root(), "pa", photo);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.message, c.message);
    // A refusal or failure must leave neither a mask nor an edge picture behind, and the mode
    // Small must leave both.
    EXPECT_EQ(!pc().masks_of(photo).empty(), c.writes);
    EXPECT_EQ(fs::exists(pc().edge_path(photo, "r3.fake_m2")), c.writes);
    if (c.writes) {
      EXPECT_EQ(grey_of_png(*read_cache_file(pc().mask_path(photo, "r3.fake_m2")))->width, 320u);
    }
    // No subject is remembered; a failure is not.
    if (c.mode == Fake::Mode::NoSubject) {
      // The same application object is asked again, so the answer comes from its remembered
      // verdict.
      EXPECT_EQ(state(), CutoutStatus::no_subject(3));
    }
    if (c.mode == Fake::Mode::Fail) {
      // Still pending, so a later request may try again.
      EXPECT_EQ(state(), CutoutStatus::pending(3));
    }
  }
  // This id gets no row, so there is no revision to report and the status carries 0.
  photo = next_photo++;
  install(Fake::Mode::Key);
  auto gone = ensure(*cuts, *db, luts, root(), "pa", photo);
  EXPECT_EQ(gone, CutoutStatus::failed(0, fmt::format("not found: photo {}", photo)));
}

TEST_F(Cutouts, OnePhotoIsMadeOnceWhateverAsksForIt) {
  auto engine = install(Fake::Mode::Slow);
  preview(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 70));
  std::vector<CutoutStatus> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run; each
    // thread writes only its own slot.
    threads.emplace_back([&, i] { answers[i] = ensure(*cuts, *db, luts, root(), "pa", photo); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, CutoutStatus::ready(3, "r3.fake_m2"));
  // Four overlapping requests share one run of the engine.
  EXPECT_EQ(engine->calls, 1);
  // A renderer's cut comes from memory, made or not.
  auto made = mask(*cuts, *db, luts, root(), "pa", photo, 3, true);
  auto stored = mask(*cuts, *db, luts, root(), "pa", photo, 3, false);
  ASSERT_TRUE(made && stored);
  // Compares the shared pointers, so both calls must have returned the very same object and not
  // just equal pixels.
  EXPECT_EQ(*made, *stored);
  EXPECT_TRUE((*made)->edge);
  EXPECT_EQ(engine->calls, 1);
  // What a renderer is told when making cannot give a cut.
  photo = next_photo++;
  sql(
      fmt::format("INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
                  "file_size, file_mtime, imported_at, width, height, thumb_rev) VALUES ({}, 1, 1, '/p/{}.jpg', "
                  "'x', 'x', 'jpg', 'jpeg', 1, 1, 1000, 320, 240, 3)",
                  photo, photo));
  install(Fake::Mode::NoSubject);
  // The row exists but no preview has been written, and that is reported before the engine's
  // verdict can matter.
  auto none = mask(*cuts, *db, luts, root(), "pa", photo, 3, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no preview yet");
  preview(disc(320, 240, {255, 0, 0}, {0, 255, 0}, 70));
  none = mask(*cuts, *db, luts, root(), "pa", photo, 3, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CutoutError::Kind::NoSubject);
  // Without an engine, the preview alone is not enough.
  cuts = std::make_unique<AppCutouts>();
  none = mask(*cuts, *db, luts, root(), "pa", photo, 3, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CutoutError::Kind::EngineUnavailable);
}

// Calls finish directly with hand-made masks, so the rules are tested without an engine.
TEST_F(Cutouts, FinishingRules) {
  const imaging::RgbPicture picture = disc(200, 100, {255, 0, 0}, {0, 255, 0}, 30);
  const Bytes jpeg = jpeg_of(picture);
  const auto key = [&](std::string stamp) { return CutKey{"pa", photo, 1000, std::move(stamp)}; };
  // Only 0 and 255: no band, the mask is the matte, the edge all transparent.
  Mask hard{200, 100, Bytes(20000, 0)};
  for (std::uint32_t y = 20; y < 80; ++y) std::fill_n(hard.pixels.begin() + y * 200 + 60, 80, 255);
  EXPECT_EQ(finish(*cuts, pc(), key("r3.hard_m2"), 3, jpeg, hard), CutoutStatus::ready(3, "r3.hard_m2"));
  // Every mask value is 0 or 255, so it must come back unchanged to the byte, whatever the preview
  // shows.
  EXPECT_EQ(*grey_of_png(*read_cache_file(pc().mask_path(photo, "r3.hard_m2"))), hard);
  const Rgba edge = *rgba_of_png(*read_cache_file(pc().edge_path(photo, "r3.hard_m2")));
  EXPECT_TRUE(std::all_of(edge.pixels.begin(), edge.pixels.end(), [](std::uint8_t v) { return v == 0; }));
  // 0.2 % of the pixels at 128 or more is a subject; 0.19 % is not.
  Mask few{200, 100, Bytes(20000, 0)};
  // 38 of 20000 pixels are 0.19 %; the 40 set further down are exactly 0.2 % and pass.
  std::fill_n(few.pixels.begin(), 38, 200);
  EXPECT_EQ(finish(*cuts, pc(), key("r3.few_m2"), 3, jpeg, few), CutoutStatus::no_subject(3));
  EXPECT_TRUE(cuts->no_subject(key("r3.few_m2")));
  std::fill_n(few.pixels.begin(), 40, 200);
  // The same key is ready this time, so the verdict remembered above does not stop finish.
  EXPECT_EQ(finish(*cuts, pc(), key("r3.few_m2"), 3, jpeg, few).state, CutoutStatus::State::Ready);
  EXPECT_EQ(finish(*cuts, pc(), key("r3.few_m2"), 3, Bytes{1, 2, 3}, few),
            CutoutStatus::failed(3, "the preview could not be read"));
  // The stamp becomes part of file names, and one of the wrong form is refused with a message that
  // repeats it.
  EXPECT_EQ(finish(*cuts, pc(), key("R3.bad"), 3, jpeg, hard), CutoutStatus::failed(3, "not a mask stamp: R3.bad"));
}

TEST(CutoutMatte, LocalColoursComeFromTheSmallestWindowWithSamples) {
  // Left half sure (colour 0.8), right half not.
  const std::uint32_t w = 300, h = 10;
  std::vector<matte::Colour> linear(w * h, {0.8f, 0.8f, 0.8f});
  std::vector<float> alpha(w * h, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < 150; ++x) alpha[y * w + x] = 1.0f;
  }
  const matte::LocalColour local(linear, alpha, w, h, [](float a) { return a > 0.95f; });
  // All of the smallest window lies in the sampled half, so the mean is the common colour.
  EXPECT_NEAR((*local.at(10, 5))[0], 0.8f, 1e-6);
  // Column 250 is cell 125. A radius of 24 cells starts at cell 101 and finds nothing, while 60
  // starts at 65 and reaches the samples in cells up to 74.
  EXPECT_TRUE(local.at(250, 5));   // reached by the 120-pixel window
  // Column 299 is cell 149, and even the widest window starts at cell 89.
  EXPECT_FALSE(local.at(299, 5));  // beyond every window
  // Index 299 at width 300 is row 0, column 299, the pixel that has just been shown to have no
  // local colour.
  const std::vector<std::uint32_t> band = {299};
  EXPECT_EQ(matte::refine(linear, alpha, w, h, band, [](float a) { return a > 0.95f; })[0], linear[299]);
}

TEST(CutoutScale, PartAlphaResamplesOrRefines) {
  const auto photo = disc(400, 400, {250, 20, 20}, {20, 250, 20}, 150);
  Mask mask{100, 100, Bytes(10000, 0)};
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      // The radius 37.5 is the same share of this mask as 150 is of the photo, so both edges fall
      // in the same place.
      if (std::hypot(x + 0.5 - 50, y + 0.5 - 50) < 37.5) mask.pixels[y * 100 + x] = 255;
    }
  }
  // 1.4 times: only resampled.
  const auto small_photo = disc(140, 140, {250, 20, 20}, {20, 250, 20}, 52);
  // 140 columns over 100 are below the limit of 1.5, so the result must equal a plain Lanczos
  // resampling byte for byte.
  EXPECT_EQ(part_alpha(mask, {0, 0, 1, 1}, small_photo),
            resize_gray(mask, Crop{0, 0, 100, 100}, 140, 140, imaging::resize::Filter::Lanczos3));
  // 4 times: refined along the photo's own edge, the same bytes on one thread.
  const Mask refined = part_alpha(mask, {0, 0, 1, 1}, photo);
  EXPECT_GT(last_bilateral_share(), 0.0);
  // Only a narrow ring around the disc should take the costly path; the flat inside and outside
  // must not.
  EXPECT_LT(last_bilateral_share(), 0.2);
  Mask alone;
  // An arena with one thread makes the work run serially, so equal pictures show that the split
  // among threads does not matter.
  tbb::task_arena(1).execute([&] { alone = part_alpha(mask, {0, 0, 1, 1}, photo); });
  EXPECT_EQ(alone, refined);
  EXPECT_EQ(refined.width, 400u);
  EXPECT_EQ(refined.pixels[200 * 400 + 200], 255);
  EXPECT_EQ(refined.pixels[0], 0);
  // Zero width still gives a picture.
  EXPECT_EQ(part_alpha(mask, {0.5f, 0.5f, 0, 0}, photo).pixels.size(), 160000u);
}

TEST(CutoutScale, EdgesResampleByAlphaAndTakeALook) {
  // One opaque pixel followed by three that are transparent black.
  Rgba edge{4, 1, {200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const Rgba two = resize_edge(edge, std::nullopt, 2, 1);
  // The transparent black does not darken the colour it is averaged with.
  EXPECT_NEAR(two.pixels[0], 200, 2);
  EXPECT_GT(two.pixels[3], 0);
  const develop::lut::Library luts;
  booth::tpl::PhotoAdjust look;
  look.tone.exposure = 1;
  Rgba changed = edge;
  look_edge(changed, look, luts);
  EXPECT_GT(changed.pixels[0], 200);
  EXPECT_EQ(changed.pixels[3], 255);
  // The three transparent pixels must stay all zero, although a brighter look is applied.
  EXPECT_EQ(std::vector<std::uint8_t>(changed.pixels.begin() + 4, changed.pixels.end()), Bytes(12, 0));
  Rgba clear{2, 1, Bytes(8, 0)};
  look_edge(clear, look, luts);
  EXPECT_EQ(clear.pixels, Bytes(8, 0));
  // A short buffer falls back to the whole picture.
  EXPECT_EQ(resize_gray(Mask{10, 10, Bytes(5, 9)}, Crop{0, 0, 5, 5}, 3, 3, imaging::resize::Filter::Box).pixels.size(),
            9u);
}

TEST_F(Cutouts, EdgePicturesAreServedWithALook) {
  Rgba edge{3, 1, {200, 100, 50, 128, 0, 0, 0, 0, 10, 200, 30, 255}};
  const Bytes png = *png_of(edge);
  ASSERT_TRUE(pc().write_edge(photo, "r3.x_m2", png));
  // Without a look the file is passed on byte for byte. The same holds below for a default look,
  // which has nothing to develop.
  EXPECT_EQ(*edge_picture(root(), "pa", photo, "r3.x_m2", std::nullopt, luts), png);
  booth::tpl::PhotoAdjust look;
  EXPECT_EQ(*edge_picture(root(), "pa", photo, "r3.x_m2", look, luts), png);
  look.tone.exposure = 1;
  auto changed = edge_picture(root(), "pa", photo, "r3.x_m2", look, luts);
  ASSERT_TRUE(changed);
  const Rgba back = *rgba_of_png(*changed);
  EXPECT_NE(back, edge);
  // A look changes colours only, so alpha must survive decoding, developing and encoding exactly.
  for (std::size_t i = 3; i < back.pixels.size(); i += 4) EXPECT_EQ(back.pixels[i], edge.pixels[i]);
  auto missing = edge_picture(root(), "pa", photo, "r9.x_m2", std::nullopt, luts);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::Io));
  // Three bytes that are no PNG: they can be read from the file, but the look forces a decode,
  // which fails. The missing file above is an Io error instead.
  ASSERT_TRUE(pc().write_edge(photo, "r4.x_m2", Bytes{1, 2, 3}));
  auto bad = edge_picture(root(), "pa", photo, "r4.x_m2", look, luts);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::Decode));
}

}  // namespace cutout_test
}  // namespace bfx_core::posts::cutout
