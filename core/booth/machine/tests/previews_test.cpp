/*
 * Checks what becomes of a session's photos after they are taken: putting them in a new order,
 * making small previews, and rendering the composite and print once more. The tests that need a
 * catalog share one path: create an event and a session, write JPEG files to disk, describe them
 * as SessionPhoto records, call the code, then look at the files and records it leaves. Pictures
 * are judged by decoded pixels or dimensions instead of raw bytes. Each of these tests has its own
 * temporary catalog, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/booth/camera/camera.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/machine/machine.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/validate.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/tests/temp_dir.hpp"

namespace previews_test {

using namespace bfx_core::booth;
using namespace bfx_core::booth::machine;
namespace fs = std::filesystem;

// Fills the other fields with empty or zero values, so comparing two of these records comes down
// to shot number and path.
store::SessionPhoto photo(std::uint8_t shot, std::string path) { return {shot, std::move(path), std::nullopt, 0, {}}; }

TEST(Reorder, MovesPhotosAndRenumbers) {
  const std::vector<store::SessionPhoto> photos = {photo(1, "a"), photo(2, "b"), photo(3, "c")};
  // The leading 2 brings "b" to the front, where it becomes shot 1, and "a" becomes shot 2:
  // numbers belong to places, not to photos.
  auto moved = reorder(photos, {2, 1, 3});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<store::SessionPhoto>{photo(1, "b"), photo(2, "a"), photo(3, "c")}));
  // In turn: 1 repeated with 3 left out, 3 simply left out, a 4 that no photo has, and a 3
  // repeated so that the list is longer than the session.
  const std::vector<std::vector<std::uint8_t>> refused = {{1, 1, 2}, {1, 2}, {1, 2, 4}, {1, 2, 3, 3}};
  for (const auto& order : refused) {
    auto r = reorder(photos, order);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(bfx_core::ErrorKind::InvalidInput));
    EXPECT_EQ(r.error().user_message(), "The new order must use each photo of the session once.");
  }
  // Declared after the English checks, because from here to the end of the test messages on this
  // thread are Indonesian.
  bfx_core::i18n::ThreadLanguage id(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(reorder(photos, {3}).error().user_message(), "Urutan baru harus memakai setiap foto sesi tepat satu kali.");
}

TEST(SessionPreviews, MadeOnceInShotOrderEvenFromManyThreads) {
  bfx_test::TempCatalog cat("bfx-booth-previews");
  const fs::path folder = cat.dir / "event";
  fs::create_directories(folder);
  auto event = store::create_event(*cat.db, "Party", "2026-12-19", folder.string(), std::nullopt, BoothSettings{});
  ASSERT_TRUE(event);
  auto session = store::create_session(*cat.db, event->id);
  ASSERT_TRUE(session);
  std::vector<store::SessionPhoto> photos;
  // Stored as shot 2 then shot 1, so the ascending order expected below cannot come from simply
  // keeping the stored order.
  for (std::uint8_t shot : {2, 1}) {
    const fs::path file = folder / fmt::format("p{}.jpg", shot);
    const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(camera::scene(1800, 1200, true, shot, 0.5f), 85);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // Shot 1 gets a time ending in 124 and shot 2 one ending in 125, the same digits that end the
    // expected preview names.
    photos.push_back({shot, file.string(), std::nullopt, 1'700'000'000'123 + shot, {}});
  }
  ASSERT_TRUE(store::set_photos(*cat.db, session->id, photos));
  const fs::path root = cat.dir / "previews";

  std::vector<std::thread> threads;
  // Sized before any thread starts: each thread writes its own slot and the vector never grows
  // meanwhile, so the results need no lock.
  std::vector<bfx_core::Result<std::vector<ShotView>>> results(6, std::vector<ShotView>{});
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    threads.emplace_back([&, i] { results[i] = session_previews(*cat.db, root, session->id); });
  }
  // Joining comes before the assertions, since an early return with a joinable thread left in the
  // vector would end the whole program.
  for (auto& t : threads) t.join();
  const std::vector<ShotView> expected = {{1, "0001-a124.jpg", false}, {2, "0001-a125.jpg", false}};
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, expected);
  }
  const fs::path made = root / event->uuid / "0001-a124.jpg";
  std::ifstream in(made, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(bytes, 10'000);
  ASSERT_TRUE(decoded);
  // Half of the 1800 by 1200 source on each side, so the proportions are kept.
  EXPECT_EQ(decoded->picture.width, 900u);
  EXPECT_EQ(decoded->picture.height, 600u);
  // A name with this marker would be an unfinished file left behind by one of the six competing
  // calls.
  for (const auto& entry : fs::directory_iterator(root / event->uuid)) {
    EXPECT_EQ(entry.path().string().find(".bfx-part"), std::string::npos) << entry.path();
  }
  // Present previews are not made again.
  const auto before = fs::last_write_time(made);
  ASSERT_TRUE(session_previews(*cat.db, root, session->id));
  EXPECT_EQ(fs::last_write_time(made), before);

  // The catalog holds just one session, so this id matches none and must give an error, not an
  // empty list.
  auto missing = session_previews(*cat.db, root, 999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(bfx_core::ErrorKind::NotFound));
}

}  // namespace previews_test

namespace previews_test {

// Gives an empty vector when the file cannot be opened, because the stream is then at its end from
// the start.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The pixels of a JPEG file (its EXIF block carries the time it was made).
std::vector<std::uint8_t> pixels_of(const fs::path& p) {
  auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(bytes_of(p), 10'000);
  // An EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  EXPECT_TRUE(decoded);
  return decoded ? decoded->picture.pixels : std::vector<std::uint8_t>{};
}

TEST(RenderAgain, RewritesTheCompositeAndOnlyAWrittenPrint) {
  bfx_test::TempCatalog cat("bfx-booth-render-again");
  const fs::path folder = cat.dir / "event";
  // Must precede the writes below: they go into the "originals" subfolder, and an ofstream does
  // not create missing folders.
  ASSERT_TRUE(prepare_folder(folder));
  auto event = store::create_event(*cat.db, "Party", "2026-12-19", folder.string(), std::nullopt, BoothSettings{});
  ASSERT_TRUE(event);
  auto session = store::create_session(*cat.db, event->id);
  ASSERT_TRUE(session);
  std::vector<store::SessionPhoto> photos;
  for (std::uint8_t shot = 1; shot <= 3; ++shot) {
    const fs::path file = folder / "originals" / fmt::format("0001-{}.jpg", shot);
    // The shot number and the last argument (3, 6, 9) change each time; the reorder check below
    // needs pictures that differ.
    const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(camera::scene(900, 600, true, shot, shot * 3.0f), 85);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    photos.push_back({shot, file.string(), std::nullopt, shot, {}});
  }
  auto compositor = compose::Compositor::new_with(tpl::presets().at(0), tpl::BOOTH_RENDER_LIMITS,
                                                  compose::EventArg{"Party", "2026-12-19"}, std::nullopt);
  ASSERT_TRUE(compositor);

  // The session has no composite path in the catalog yet, so there is nothing to render again.
  auto none = render_again(*cat.db, *compositor, *session, photos);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(bfx_core::ErrorKind::NotFound));
  EXPECT_NE(none.error().user_message().find("composite"), std::string::npos) << none.error().user_message();

  const fs::path composite = folder / "composites" / "0001.jpg";
  const fs::path print = folder / "prints" / "0001.jpg";
  ASSERT_TRUE(store::set_composite(*cat.db, session->id, composite.string(), print.string()));
  // The local session was read before the paths were stored, so it is fetched again to carry them.
  session = store::get_session(*cat.db, session->id);
  ASSERT_TRUE(render_again(*cat.db, *compositor, *session, photos));
  const auto first = pixels_of(composite);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(fs::exists(print));  // never written: not made here

  // Any existing file counts as a written print. This text is no JPEG, so the decode below
  // succeeds only if the file was replaced.
  std::ofstream(print) << "old";
  // A full rotation: no photo stays in its place.
  auto moved = reorder(photos, {3, 1, 2});
  ASSERT_TRUE(moved);
  ASSERT_TRUE(render_again(*cat.db, *compositor, *session, *moved));
  EXPECT_NE(pixels_of(composite), first);
  const auto sheet = bytes_of(print);
  auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(sheet, 10'000);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->picture.width, 1200u);
  EXPECT_EQ(decoded->picture.height, 1800u);
  // Nothing else in this test stores photos, so finding them here shows that rendering also saves
  // the order it was given.
  EXPECT_EQ(store::get_session(*cat.db, session->id)->photos, *moved);
  // Back in the first order: the first composite's pixels again.
  ASSERT_TRUE(render_again(*cat.db, *compositor, *session, photos));
  EXPECT_EQ(pixels_of(composite), first);

  // One unreadable original out of three is enough to fail the whole call.
  auto gone = photos;
  gone[1].path = (folder / "originals" / "missing.jpg").string();
  EXPECT_FALSE(render_again(*cat.db, *compositor, *session, gone));
}

}  // namespace previews_test
