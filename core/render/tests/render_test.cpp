/*
 * Checks that developed pictures are rendered from the right source, cached, reused while fresh
 * and made again when stale. Each test adds a photo through the fixture, which can leave out the
 * original or the cached preview, so success or failure shows which source a render used.
 * Freshness is tested by writing marker bytes over a cached file or changing its date: if the
 * marker comes back, the file was served and not rendered. Other tests hold renders or decode
 * slots to fix the order between threads. The last group repeats the source questions for raw
 * files, using a synthetic DNG with an embedded JPEG.
 */
#include "core/render/render.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/catalog/projects.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/log.hpp"
#include "core/media/render_slots.hpp"
#include "core/render/edits.hpp"
#include "core/tests/fifo.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/time.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace render = bfx_core::render;
using bfx_core::cache::CacheKind;
using bfx_core::develop::Develop;
using bfx_core::imaging::RgbPicture;
using Bytes = std::vector<std::uint8_t>;

// These develops name no LUT of a library.
const bfx_core::develop::lut::Library kNoLuts;

// All pixels and channels are equal, so a test can read any one value as the picture's brightness.
RgbPicture uniform(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return RgbPicture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}
Bytes jpeg(const RgbPicture& p, int q = 95) {
  return *bfx_core::imaging::encode::encode_jpeg(p, static_cast<std::uint8_t>(q));
}
// The edge limit is the largest 32-bit value, so the picture is decoded at its full size.
RgbPicture decode(const Bytes& b) { return bfx_core::imaging::decode::decode_jpeg_scaled(b, 4294967295u)->picture; }
void set_mtime(const fs::path& p, std::int64_t sec) {
  // The first entry is the access time, left as it is; the second sets the modification time, the
  // date that freshness is judged by.
  struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

class Render : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  bfx_test::TempDir originals;
  bfx_test::TempDir cache_dir;
  std::int64_t project_id = 0, folder_id = 0;
  std::string uuid;
  // Counts the photos so that each gets its own file name, p1, p2 and so on.
  int made = 0;

  // The project's uuid names its cache directory and the folder row is what photos refer to, so
  // both must exist before photo() is called.
  void SetUp() override {
    auto p = bfx_core::catalog::projects::create(*db, "P", std::nullopt);
    project_id = p->id;
    uuid = p->uuid;
    folder_id = *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project_id,
                           originals.path().string());
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  fs::path root() const { return cache_dir / "projects"; }
  bfx_core::cache::ProjectCache pc() const { return bfx_core::cache::ProjectCache(root() / uuid); }

  // A photo with an original file (unless empty) and a cached preview (unless none).
  std::int64_t photo(const std::string& ext, const Bytes& original, std::optional<RgbPicture> preview,
                     std::optional<int> w, std::optional<int> h) {
    const std::string name = "p" + std::to_string(++made) + "." + ext;
    const fs::path path = originals / name;
    // With no bytes the row still names a path, but nothing lies there, so a render that needs the
    // original fails.
    if (!original.empty()) bfx_test::write_file(path, original);
    const auto id = *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      // The width and height stored are the caller's, not measured from the preview or original,
      // so a test can claim 6000 by 4000 for a photo that has just a small preview.
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, ?4, ?4, ?5, 'jpeg', 1, 1, 1, ?6, ?7)",
          project_id, folder_id, path.string(), name, ext, w, h);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    if (preview) {
      // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
      EXPECT_TRUE(pc().write(CacheKind::Preview, id, jpeg(*preview)));
    }
    return id;
  }
  void save(std::int64_t id, const Develop& d) { ASSERT_TRUE(bfx_core::render::edits::set(*db, {id}, d, false)); }
};

Develop exposure(float e) {
  Develop d;
  d.exposure = e;
  return d;
}

TEST_F(Render, PhotoWithoutSettingsIsShownAsShot) {
  const auto id = photo("jpg", {}, uniform(300, 200, 128), 300, 200);
  // The call succeeds and holds no picture, which means "no settings" and not a failure; hence the
  // single dereference.
  EXPECT_FALSE(*render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id));
  EXPECT_FALSE(*render::edited_full(*db, kNoLuts, root(), id));
  // An unknown photo gives the same empty answer, not an error.
  EXPECT_FALSE(*render::edited_full(*db, kNoLuts, root(), 424242));
  ASSERT_TRUE(pc().write(CacheKind::Thumb, id, Bytes{1, 2, 3}));
  // These bytes are not a JPEG, so getting them back shows that the plain file is passed on
  // without decoding.
  EXPECT_EQ(render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(pc().path(CacheKind::ThumbEdited, id)));
  EXPECT_FALSE(render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Full, id));
}

TEST_F(Render, EditedThumbAndPreviewAreMadeOnceAndReused) {
  // No original exists, so both sizes have to come from the cached preview.
  const auto id = photo("jpg", {}, uniform(2048, 1365, 100), 6000, 4000);
  save(id, exposure(1));
  auto thumb = render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id);
  ASSERT_TRUE(thumb && *thumb) << (thumb ? "" : thumb.error().to_string());
  const RgbPicture t = decode(**thumb);
  EXPECT_EQ(t.width, 512u);
  // The long edge becomes 512, and 1365 × 512 / 2048 is 341.25, giving 341.
  EXPECT_EQ(t.height, 341u);
  EXPECT_GT(t.pixels[0], 130);
  // Asking for the thumbnail has also left the edited preview in the cache, before anyone asked
  // for it.
  ASSERT_TRUE(fs::exists(pc().path(CacheKind::PreviewEdited, id)));
  auto preview = render::edited(*db, kNoLuts, root(), uuid, CacheKind::Preview, id);
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ(decode(**preview).width, 2048u);
  // Reused while fresh: a marker written over the file comes back.
  const fs::path thumb_path = pc().path(CacheKind::ThumbEdited, id);
  bfx_test::write_file(thumb_path, Bytes{9, 9});
  EXPECT_EQ(**render::edited(*db, kNoLuts, root(), uuid, CacheKind::ThumbEdited, id), (Bytes{9, 9}));
  // Older than the cut-off: made again.
  set_mtime(thumb_path, render::kCutOffSeconds - 10);
  EXPECT_NE(**render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id), (Bytes{9, 9}));
  // Older than the settings: made again.
  bfx_test::write_file(thumb_path, Bytes{9, 9});
  // Just past the cut-off, so that rule no longer applies; the file is stale because the settings
  // are newer.
  set_mtime(thumb_path, render::kCutOffSeconds + 1);
  save(id, exposure(-1));
  const RgbPicture darker = decode(**render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id));
  EXPECT_LT(darker.pixels[0], 100);
  EXPECT_EQ(render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id),
            **render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id));
}

TEST_F(Render, MissingPlainPreviewMakesEditedFilesStale) {
  const auto id = photo("jpg", {}, uniform(400, 300, 100), 400, 300);
  save(id, exposure(1));
  ASSERT_TRUE(*render::edited(*db, kNoLuts, root(), uuid, CacheKind::Preview, id));
  fs::remove(pc().path(CacheKind::Preview, id));
  // Written after the settings, so by date alone this marker would count as fresh. The missing
  // plain preview must overrule that.
  bfx_test::write_file(pc().path(CacheKind::PreviewEdited, id), Bytes{7});
  // The source (the cached preview) is gone too, so the render fails and shown_bytes falls back.
  bfx_core::log::Capture capture;
  auto again = render::edited(*db, kNoLuts, root(), uuid, CacheKind::Preview, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), bfx_core::error::ErrorKind::Io);
  EXPECT_FALSE(render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Preview, id));
  EXPECT_TRUE(capture.contains("developed picture failed; the picture as shot is shown"));
}

TEST_F(Render, EditedFullIsRenderedFromTheOriginal) {
  const auto id = photo("jpg", jpeg(uniform(3000, 2000, 128)), uniform(2048, 1365, 128), 3000, 2000);
  save(id, exposure(1));
  auto full = render::edited_full(*db, kNoLuts, root(), id);
  ASSERT_TRUE(full && *full) << (full ? "" : full.error().to_string());
  const RgbPicture p = decode(**full);
  // Wider than the 2048 pixels of the preview, so the original must have been the source.
  EXPECT_EQ(p.width, 3000u);
  // One stop doubles the light: 128 is about 0.216 in linear terms, and 0.432 goes back to about
  // 176 in sRGB.
  EXPECT_NEAR(p.pixels[0], 176, 2);
  EXPECT_TRUE(fs::exists(pc().path(CacheKind::FullEdited, id)));
}

// The full size works in the decoded original's own buffer: the same picture
// as a develop into a copy of the original, a second time too.
TEST_F(Render, FullSizeDevelopsInTheOriginalsBufferToTheSamePicture) {
  RgbPicture shot = uniform(2200, 1400, 0);
  // Neighbouring values differ and the pattern drifts along the picture, so pixels written to the
  // wrong place or read after being changed would show.
  for (std::size_t i = 0; i < shot.pixels.size(); ++i)
    shot.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 9001) & 255);
  const Bytes original = jpeg(shot);
  // The preview is plain grey, so a render that used it by mistake could not match.
  const auto id = photo("jpg", original, uniform(2048, 1365, 128), 2200, 1400);
  Develop d = exposure(1);
  d.texture = 40, d.clarity = 30, d.dehaze = 25, d.vignette_amount = -20, d.grain_amount = 10;
  // Starts from the decoded JPEG and not from shot, because encoding has already changed the
  // pixels a little.
  const RgbPicture expected = bfx_core::develop::apply(decode(original), d, kNoLuts);
  // The second round would differ if the first had left its developed pixels where a later render
  // takes them for the original.
  for (int round = 0; round < 2; ++round) {
    auto full = render::render(*db, kNoLuts, pc().root(), id, d, 4294967295u);
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->width, expected.width);
    EXPECT_TRUE(full->pixels == expected.pixels) << round;
  }
}

TEST_F(Render, SourceChoiceFollowsTheRequestedEdge) {
  // No original on disk: only sizes served from the cached preview render.
  const auto id = photo("jpg", {}, uniform(2048, 1365, 90), 6000, 4000);
  // 2300 is a little more than the preview's 2048 and is still served from it; 2400 needs the
  // original, which is not there.
  EXPECT_TRUE(render::render(*db, kNoLuts, pc().root(), id, Develop{}, 2300));
  EXPECT_FALSE(render::render(*db, kNoLuts, pc().root(), id, Develop{}, 2400));
  // With no recorded size the limit can be pinned down: 2355, which is 2048 × 1.15 rounded down.
  // This preview is 1000 wide, so the limit does not follow its real width.
  const auto unsized = photo("jpg", {}, uniform(1000, 800, 90), std::nullopt, std::nullopt);
  EXPECT_TRUE(render::render(*db, kNoLuts, pc().root(), unsized, Develop{}, 2355));
  EXPECT_FALSE(render::render(*db, kNoLuts, pc().root(), unsized, Develop{}, 2356));
}

TEST_F(Render, LiveClampsTheEdgeAndRepeatsGrain) {
  const auto id = photo("jpg", {}, uniform(600, 400, 128), 600, 400);
  Develop d;
  d.grain_amount = 60;
  auto small = render::live(*db, kNoLuts, root(), uuid, id, d, 10);
  ASSERT_TRUE(small);
  const RgbPicture s = decode(*small);
  // The requested edge of 10 is raised to 64.
  EXPECT_EQ(std::max(s.width, s.height), 64u);
  // Grain must come out the same for the same settings, or the picture would flicker with each
  // live update.
  EXPECT_EQ(*render::live(*db, kNoLuts, root(), uuid, id, d, 400),
            *render::live(*db, kNoLuts, root(), uuid, id, d, 400));
  // A request beyond the photo's size gives the 600 pixels there are and does not enlarge.
  EXPECT_EQ(std::max(decode(*render::live(*db, kNoLuts, root(), uuid, id, d, 5000)).width, 1u), 600u);
  // Live settings are not saved ones, so their picture must not end up in the cache as the edited
  // preview.
  EXPECT_FALSE(fs::exists(pc().path(CacheKind::PreviewEdited, id)));
}

// The file system dates files from a coarser clock than the one settings are
// saved by; a save stamped just ahead of the file's date stands for a render
// made within that clock's tick of its save.
TEST_F(Render, APictureMadeWithinAClockTickOfItsSaveIsFresh) {
  const auto id = photo("jpg", {}, uniform(300, 200, 100), 300, 200);
  save(id, exposure(1));
  // Three seconds is far more than a clock tick, so a date left to the file system would fall
  // before the save and the file would look stale at once.
  const std::int64_t ahead = bfx_core::util::now_ms() + 3000;
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE photo_edits SET updated_at = ?1 WHERE photo_id = ?2", ahead, id);
  }));
  ASSERT_TRUE(*render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id));
  ASSERT_TRUE(*render::edited_full(*db, kNoLuts, root(), id));
  // Splits milliseconds into seconds and nanoseconds: 5250 becomes 5 and 250000000.
  const render::FileTime saved{ahead / 1000, (ahead % 1000) * 1000000};
  // The thumbnail request made the edited preview as well, so three files came from two calls.
  for (CacheKind kind : {CacheKind::ThumbEdited, CacheKind::PreviewEdited, CacheKind::FullEdited}) {
    const auto t = render::mtime(pc().path(kind, id));
    ASSERT_TRUE(t);
    EXPECT_GE(*t, saved);
  }
  // Served as it is, not made again: a marker written over it (dated as the
  // picture was) comes back.
  const fs::path thumb_path = pc().path(CacheKind::ThumbEdited, id);
  const auto dated = render::mtime(thumb_path);
  bfx_test::write_file(thumb_path, Bytes{7, 7});
  // Writing the marker moved the date back to the present, before the save's stamp. Without the
  // old date the marker would be stale and rendered over.
  const timespec times[2] = {{0, UTIME_OMIT}, {dated->sec, dated->nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, thumb_path.c_str(), times, 0), 0);
  EXPECT_EQ(**render::edited(*db, kNoLuts, root(), uuid, CacheKind::ThumbEdited, id), (Bytes{7, 7}));
}

TEST_F(Render, PauseHoldsRendersButServesFreshFiles) {
  const auto fresh_photo = photo("jpg", {}, uniform(300, 200, 100), 300, 200);
  const auto stale_photo = photo("jpg", {}, uniform(300, 200, 100), 300, 200);
  save(fresh_photo, exposure(1));
  save(stale_photo, exposure(1));
  // Has to happen before the pause, because a first render during it would wait.
  ASSERT_TRUE(*render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, fresh_photo));
  // Held through a pointer so that another thread can end the pause.
  auto paused = std::make_unique<render::RendersPaused>(render::pause_renders());
  EXPECT_TRUE(*render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, fresh_photo));
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    auto r = render::edited(*db, kNoLuts, root(), uuid, CacheKind::Thumb, stale_photo);
    EXPECT_TRUE(r && *r);
    done = true;
  });
  // Gives a render that wrongly ignores the pause time to finish. A slow machine cannot make the
  // next check fail, since done stays false while the pause holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Released from a thread that did not take it.
  std::thread([&] { paused.reset(); }).join();
  // Would hang if letting go of the pause did not wake the waiting render.
  waiting.join();
  EXPECT_TRUE(done.load());
}

// Every route's read of a cached picture, with a FIFO or /dev/zero in the
// file's place: each answers at once, with a picture of its own or none.
TEST_F(Render, RoutesRefuseWhatIsNotARegularFile) {
  using Call = std::function<std::optional<Bytes>(std::int64_t)>;
  const auto decoded_preview = [&](std::int64_t id) -> std::optional<Bytes> {
    auto p = render::shown_preview(*db, kNoLuts, root(), uuid, id);
    if (!p) return std::nullopt;
    return jpeg(*p);
  };
  // Names a way to reach a cached picture, whether the photo needs saved settings for it, and
  // which cache file is swapped for the FIFO or device.
  struct Route {
    const char* name;
    bool settings;
    CacheKind replaced;
    Call call;
  };
  const std::vector<Route> routes{
      {"thumbnail", false, CacheKind::Thumb,
       [&](std::int64_t id) { return render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id); }},
      {"edited thumbnail", true, CacheKind::ThumbEdited,
       [&](std::int64_t id) { return render::shown_bytes(*db, kNoLuts, root(), uuid, CacheKind::Thumb, id); }},
      {"preview", false, CacheKind::Preview, decoded_preview},
      {"edited preview", true, CacheKind::PreviewEdited, decoded_preview},
      {"full-size", true, CacheKind::FullEdited,
       [&](std::int64_t id) -> std::optional<Bytes> {
         auto full = render::edited_full(*db, kNoLuts, root(), id);
         if (!full || !*full) return std::nullopt;
         return **full;
       }},
      {"live", false, CacheKind::Preview,
       [&](std::int64_t id) -> std::optional<Bytes> {
         auto live = render::live(*db, kNoLuts, root(), uuid, id, exposure(1), 400);
         if (!live) return std::nullopt;
         return *live;
       }},
  };
  for (const Route& route : routes) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(route.name) + (fifo ? ", FIFO" : ", /dev/zero"));
      // Both the original and the preview exist, so a route that refuses the odd file may still
      // make its picture from another source.
      const auto id = photo("jpg", jpeg(uniform(600, 400, 100)), uniform(600, 400, 100), 600, 400);
      if (route.settings) save(id, exposure(1));
      // Later than the settings and the references, so an edited file counts as fresh.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const fs::path path = pc().path(route.replaced, id);
      // The edited file's directory may not exist yet, and the old file has to go first because
      // neither a FIFO nor a symlink can be created over it.
      fs::create_directories(path.parent_path());
      fs::remove(path);
      if (fifo) {
        bfx_test::make_fifo(path);
      } else {
        fs::create_symlink("/dev/zero", path);
      }
      // The outer optional is empty if the call did not finish; the inner one is empty if it
      // finished without a picture. Just the first is a failure.
      const auto answer = bfx_test::without_waiting(path, [&] { return route.call(id); });
      ASSERT_TRUE(answer) << "still reading";
      if (*answer) {
        ASSERT_GE((*answer)->size(), 2u);
        // FF D8 opens every JPEG. Bytes read from /dev/zero would be 0 here.
        EXPECT_EQ((**answer)[0], 0xFF);
        EXPECT_EQ((**answer)[1], 0xD8);
      }
    }
  }
}

TEST_F(Render, AutoDevelopProposesTone) {
  // There is no original, so the proposal has to come from the cached preview. At grey 40 the
  // picture is dark, and brightening is expected.
  const auto id = photo("jpg", {}, uniform(600, 400, 40), 600, 400);
  auto proposal = render::auto_develop(*db, root(), uuid, id);
  ASSERT_TRUE(proposal);
  EXPECT_FLOAT_EQ(proposal->first.exposure, 1.5f);
  EXPECT_EQ(proposal->first.shadows, 25);
  EXPECT_FALSE(proposal->second);
}

// RAW files: the synthetic DNG's sensor data is a ramp (or flat), its embedded JPEG plays the camera rendering.
class RawRender : public Render {
 protected:
  // The cached preview is what the processing engine makes of the embedded JPEG.
  std::int64_t dng(const bfx_test::DngOptions& o) {
    // The recorded size is the sensor's, which may differ in shape from the JPEG's. The options
    // must carry a JPEG, because the preview is decoded from it.
    return photo("dng", bfx_test::make_dng(o), decode(*o.jpeg_thumbnail), static_cast<int>(o.width),
                 static_cast<int>(o.height));
  }
  // The sensor is fixed at 240 by 160, or 3:2. A caller that passes a JPEG of another shape gets a
  // file whose two pictures are framed differently.
  static bfx_test::DngOptions options(std::uint32_t jw, std::uint32_t jh, std::uint8_t grey) {
    bfx_test::DngOptions o;
    o.width = 240;
    o.height = 160;
    o.jpeg_thumbnail = jpeg(uniform(jw, jh, grey));
    o.thumb_width = jw;
    o.thumb_height = jh;
    return o;
  }
};

TEST_F(RawRender, RampDevelopsAsAGradientAroundTheJpegGrey) {
  const auto id = dng(options(240, 160, 128));
  auto out = render::render(*db, kNoLuts, pc().root(), id, Develop{}, 2560);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->width, 240u);
  int lo = 255, hi = 0;
  // Starts at 1 and steps by 3, so just the green values are compared.
  for (std::size_t i = 1; i < out->pixels.size(); i += 3) {
    lo = std::min<int>(lo, out->pixels[i]);
    hi = std::max<int>(hi, out->pixels[i]);
  }
  // The embedded JPEG is one flat grey, so any real spread proves that the sensor data was
  // developed. Values on both sides of 128 show that its brightness was matched to the JPEG.
  EXPECT_GT(hi - lo, 20);
  EXPECT_LT(lo, 128);
  EXPECT_GT(hi, 128);
}

TEST_F(RawRender, FlatSensorDevelopsAtTheJpegGrey) {
  auto o = options(240, 160, 128);
  // Proportional to the fixture's as-shot neutral (0.5, 1, 0.667): a grey scene.
  o.flat_cfa = std::array<std::uint16_t, 4>{1000, 2000, 2000, 1333};
  const auto id = dng(o);
  auto out = render::render(*db, kNoLuts, pc().root(), id, Develop{}, 2560);
  ASSERT_TRUE(out) << out.error().to_string();
  // The centre pixel, row 80 and column 120: (80 × 240 + 120) × 3 = 57960.
  const std::size_t mid = (std::size_t{80} * out->width + 120) * 3;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out->pixels[mid + k], 128, 3);
}

double mean(const Bytes& jpeg_bytes) {
  const RgbPicture p = decode(jpeg_bytes);
  double sum = 0;
  for (std::uint8_t v : p.pixels) sum += v;
  // At least 1, so an empty picture gives 0 and not a division by zero.
  return sum / static_cast<double>(std::max<std::size_t>(p.pixels.size(), 1));
}

// Settings saved while a render of the older ones waits for its decode slot:
// what that render made is not kept as the newer settings' picture.
TEST_F(RawRender, SaveDuringARenderLeavesNoOlderPictureBehind) {
  struct Case {
    const char* name;
    CacheKind kind;
    std::function<std::int64_t()> make;
  };
  // One case per kind of original, JPEG and raw; both have to wait for a decode slot, which is
  // what lets the test stop them halfway.
  const std::vector<Case> cases{
      {"full-size of a JPEG original", CacheKind::Full,
       [&] { return photo("jpg", jpeg(uniform(3000, 2000, 128)), uniform(2048, 1365, 128), 3000, 2000); }},
      {"thumbnail of a raw original", CacheKind::Thumb, [&] { return dng(options(240, 160, 128)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = c.make();
    save(id, exposure(-2));
    // Taken before the thread starts, so the render cannot get past its decode.
    auto held = std::make_unique<bfx_core::media::SlotsPaused>(bfx_core::media::pause_slots());
    std::optional<Bytes> raced;
    std::thread racing([&] {
      auto made = render::edited(*db, kNoLuts, root(), uuid, c.kind, id);
      if (made && *made) raced = **made;
    });
    // Parked at the decode, having read the darker settings.
    bfx_core::media::wait_for_waiters(1);
    save(id, exposure(2));
    // Clears the edited files before the parked render finishes, so any older picture found later
    // was written by that render.
    pc().remove_edited(id);
    held.reset();
    racing.join();
    // The overtaken render still answers its own caller; what matters is that its picture is not
    // served afterwards.
    ASSERT_TRUE(raced);
    auto after = render::edited(*db, kNoLuts, root(), uuid, c.kind, id);
    ASSERT_TRUE(after && *after) << (after ? "no settings" : after.error().to_string());
    // Settings of -2 and +2 lie far apart. Had the older picture been kept, the two means would be
    // equal.
    EXPECT_GT(mean(**after), mean(*raced) + 40);
  }
}

TEST_F(RawRender, OtherwiseFramedJpegIsDevelopedFromTheJpeg) {
  // A square JPEG against a 3:2 sensor, so the two cannot show the same frame.
  const auto id = dng(options(160, 160, 90));
  bfx_core::log::Capture capture;
  auto first = render::render(*db, kNoLuts, pc().root(), id, exposure(0.0f), 2560);
  auto second = render::render(*db, kNoLuts, pc().root(), id, exposure(0.0f), 1000);
  ASSERT_TRUE(first && second) << (first ? "" : first.error().to_string());
  // Two renders of the same photo, but the message is logged once.
  EXPECT_EQ(capture.find("raw file framed otherwise than its camera JPEG; developed from the JPEG").size(), 1u);
  // Exposure 0 changes nothing, so the JPEG's own grey of 90 must come through.
  EXPECT_NEAR(first->pixels[0], 90, 3);
}

}  // namespace
