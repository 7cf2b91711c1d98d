/*
 * Runs clear and remove_orphans on a real folder tree and catalog. The tests lay out projects,
 * photos and cache files through the fixture's helpers, make a request, and then compare the bytes
 * freed, the files left, the thumbnail states and the counters in the outcome. The fixture's pause
 * function counts how often it was called and how many pauses are still alive, which shows whether
 * each was released.
 */
#include "core/storage/clear.hpp"

#include <gtest/gtest.h>

#include "core/storage/tests/storage_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::storage::CachePart;
using bfx_core::storage::clear;
using bfx_core::storage::ClearRequest;
using bfx_core::storage::InUse;
using bfx_core::storage::remove_orphans;

class Clear : public ::testing::Test, public bfx_test::StorageCatalog {
 protected:
  int pauses = 0;
  int held = 0;
  bfx_core::storage::PauseRenders pause = [this]() -> bfx_core::storage::RenderPause {
    ++pauses;
    ++held;
    // The pointer is null, but a shared_ptr given a deleter still runs it when the last owner
    // goes, so held returns to zero only if every pause was let go.
    return std::shared_ptr<void>(nullptr, [this](void*) { --held; });
  };

  // Unreachable photos are included by default, so tests about other rules do not depend on
  // whether originals can be reached.
  ClearRequest request(std::vector<CachePart> parts, bool include_unreachable = true) {
    return ClearRequest{std::move(parts), std::nullopt, include_unreachable};
  }
  bool there(const std::string& rel) { return fs::exists(cache.path() / rel); }
};

TEST_F(Clear, RequestReadsItsJson) {
  auto r = ClearRequest::from_json(
      bfx_core::json::Json::parse(R"({"parts":["full","web","full"],"includeUnreachable":false})"));
  ASSERT_TRUE(r);
  // Repeats survive the reading; it is clear that later ignores them.
  EXPECT_EQ(r->parts.size(), 3u);
  EXPECT_FALSE(r->projects);
  r = ClearRequest::from_json(bfx_core::json::Json::parse(R"({"parts":[],"projects":null,"includeUnreachable":true})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->projects);
  r = ClearRequest::from_json(bfx_core::json::Json::parse(R"({"parts":[],"projects":[],"includeUnreachable":true})"));
  ASSERT_TRUE(r);
  // An empty list must stay distinct from null, because it selects no project while null selects
  // all of them.
  ASSERT_TRUE(r->projects);
  EXPECT_TRUE(r->projects->empty());
  // In turn: parts missing, a folder name that is not a part name, includeUnreachable missing, and
  // a value that is not an object.
  for (const char* bad : {R"({"includeUnreachable":true})", R"({"parts":["thumbs"],"includeUnreachable":true})",
                          R"({"parts":[]})", R"([])"}) {
    EXPECT_FALSE(ClearRequest::from_json(bfx_core::json::Json::parse(bad))) << bad;
  }
}

TEST_F(Clear, PreviewsGoAndTheirThumbnailsAreMadeAgain) {
  auto [pid, uuid] = project("P");
  const auto f = folder(pid, originals.path());
  const auto a = photo(pid, f, original("a.jpg"));
  const auto b = photo(pid, f, original("b.jpg"));
  const auto c = photo(pid, f, original("c.jpg"));
  // Gives c a state that is neither pending nor done, to show that losing a preview does not reset
  // it.
  insert("UPDATE photos SET thumb_state = 2 WHERE id = ?1", c);
  const std::string p = "projects/" + uuid + "/";
  put(p + "thumbs/00/" + std::to_string(a) + ".jpg", 10);
  put(p + "previews/00/" + std::to_string(c) + ".jpg", 10);
  put(p + "previews/00/" + std::to_string(b) + ".edited.jpg", 10);  // edited: not requested
  put(p + "full/00/" + std::to_string(b) + ".jpg", 10);
  put(p + "thumbs/00/notes.jpg", 10);  // not named by a photo id: kept
  auto out = clear(*db, cache.path(), request({CachePart::Previews}), {}, pause);
  ASSERT_TRUE(out) << out.error().to_string();
  // The thumbnail of a and the preview of c, 10 bytes each.
  EXPECT_EQ(out->freed, 20u);
  EXPECT_EQ(out->reset_projects, std::vector<std::int64_t>{pid});
  EXPECT_EQ(number("SELECT thumb_state FROM photos WHERE id = " + std::to_string(a)), 0);
  // b lost nothing: its edited picture and full-size file belong to parts that were not requested.
  EXPECT_EQ(number("SELECT thumb_state FROM photos WHERE id = " + std::to_string(b)), 1);
  EXPECT_EQ(number("SELECT thumb_state FROM photos WHERE id = " + std::to_string(c)), 2);
  EXPECT_TRUE(there(p + "previews/00/" + std::to_string(b) + ".edited.jpg"));
  EXPECT_TRUE(there(p + "full/00/" + std::to_string(b) + ".jpg"));
  EXPECT_TRUE(there(p + "thumbs/00/notes.jpg"));
  // One project folder means one pause, however many files were deleted in it.
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(held, 0);
}

TEST_F(Clear, EditedOnlyChangesNoRow) {
  auto [pid, uuid] = project("P");
  const auto a = photo(pid, folder(pid, originals.path()), original("a.jpg"));
  // The file lies under previews, but its ending makes it an edited picture, so its deletion must
  // not reset the thumbnail.
  put("projects/" + uuid + "/previews/00/" + std::to_string(a) + ".edited.jpg", 10);
  auto out = clear(*db, cache.path(), request({CachePart::Edited}), {}, pause);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->freed, 10u);
  EXPECT_TRUE(out->reset_projects.empty());
  EXPECT_EQ(number("SELECT thumb_state FROM photos"), 1);
}

TEST_F(Clear, UnreachablePhotosKeepTheirPicturesUnlessAsked) {
  auto [pid, uuid] = project("P");
  const auto card = folder(pid, originals.path() / "Card");
  // This photo gets a bare path instead of one made by original(), and the test relies on it being
  // unreachable.
  const auto a = photo(pid, card, originals.path() / "Card/a.jpg");
  const std::string id = std::to_string(a);
  const std::string p = "projects/" + uuid + "/";
  for (const char* kind : {"thumbs/", "previews/"}) put(p + kind + "00/" + id + ".jpg", 10);
  put(p + "previews/00/" + id + ".edited.jpg", 10);
  put(p + "full/00/" + id + ".jpg", 10);
  put(p + "masks/00/" + id + ".r1.a.png", 10);
  auto all = request({CachePart::Previews, CachePart::Full, CachePart::Edited, CachePart::Masks}, false);
  auto out = clear(*db, cache.path(), all, {}, pause);
  ASSERT_TRUE(out);
  // Three files were kept, a thumbnail, a preview and an edited picture, but the count is of
  // photos.
  EXPECT_EQ(out->kept_unreachable, 1u);
  // The full-size file and the mask, which are not protected.
  EXPECT_EQ(out->freed, 20u);
  EXPECT_TRUE(there(p + "thumbs/00/" + id + ".jpg"));
  EXPECT_TRUE(there(p + "previews/00/" + id + ".edited.jpg"));
  EXPECT_FALSE(there(p + "full/00/" + id + ".jpg"));
  EXPECT_FALSE(there(p + "masks/00/" + id + ".r1.a.png"));
  all.include_unreachable = true;
  out = clear(*db, cache.path(), all, {}, pause);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kept_unreachable, 0u);
  // The second run frees the three files that the first one kept.
  EXPECT_EQ(out->freed, 30u);
}

TEST_F(Clear, SharedGalleriesKeepPreviewsAndEditedOnly) {
  auto [pid, uuid] = project("P");
  const std::string p = "projects/" + uuid + "/";
  put(p + "previews/00/1.jpg", 10);
  put(p + "full/00/1.jpg", 10);
  put(p + "masks/00/1.r1.a.png", 10);
  InUse in_use;
  in_use.projects.insert(pid);
  auto out = clear(*db, cache.path(), request({CachePart::Previews, CachePart::Full, CachePart::Masks}), in_use, pause);
  ASSERT_TRUE(out);
  // Counts the one project whose previews were withheld; the 20 bytes freed are its full-size file
  // and mask.
  EXPECT_EQ(out->kept_in_use, 1u);
  EXPECT_EQ(out->freed, 20u);
  EXPECT_TRUE(there(p + "previews/00/1.jpg"));
}

TEST_F(Clear, TemporariesOnlyWhenOlderThanAnHour) {
  auto [pid, uuid] = project("P");
  const auto a = photo(pid, folder(pid, originals.path()), original("a.jpg"));
  const std::string p = "projects/" + uuid + "/previews/00/";
  // The names of earlier versions and those of the one naming scheme.
  const auto young = put(p + std::to_string(a) + ".jpg.tmp12.0", 10);
  const auto old = put(p + std::to_string(a) + ".jpg.tmp12.1", 10);
  const auto young_part = put(p + "." + std::to_string(a) + ".jpg.12-0.bfx-part", 10);
  const auto old_part = put(p + "." + std::to_string(a) + ".jpg.12-1.bfx-part", 10);
  // Ages are in seconds: 600 is well under the one-hour limit of 3600 and 7200 well over it, for
  // both kinds of name.
  age(young, 600);
  age(old, 7200);
  age(young_part, 600);
  age(old_part, 7200);
  auto out = clear(*db, cache.path(), request({CachePart::Previews}), {}, pause);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->freed, 20u);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young_part));
  EXPECT_FALSE(fs::exists(old_part));
  // The deleted names contain the photo's id, yet a temporary is not the photo's preview, so the
  // thumbnail state stays at 1.
  EXPECT_TRUE(out->reset_projects.empty());
  EXPECT_EQ(number("SELECT thumb_state FROM photos"), 1);
}

TEST_F(Clear, ProjectFilterAndOrphans) {
  auto [pid, uuid] = project("P");
  put("projects/" + uuid + "/full/00/1.jpg", 10);
  put("projects/orphan/previews/00/1.jpg", 10);
  auto req = request({CachePart::Full, CachePart::Previews});
  req.projects = std::vector<std::string>{};
  auto out = clear(*db, cache.path(), req, {}, pause);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->freed, 0u);
  // The filter is tested before the pause is taken, so folders that are passed over never hold up
  // renders.
  EXPECT_EQ(pauses, 0);
  req.projects = std::vector<std::string>{"orphan"};
  // Even with protection on, the orphan's preview goes, because there is no project row whose
  // photos could be looked up.
  req.include_unreachable = false;
  out = clear(*db, cache.path(), req, {}, pause);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->freed, 10u);
  EXPECT_TRUE(out->reset_projects.empty());
  EXPECT_TRUE(there("projects/" + uuid + "/full/00/1.jpg"));
  (void)pid;
}

TEST_F(Clear, BoothKeepsTheRunningEventAndCameraInboxes) {
  put("booth/running/a.jpg", 10);
  put("booth/done/a.jpg", 10);
  put("booth/done/sub/b.jpg", 10);
  put("booth/done/camera-inbox/c.jpg", 10);
  // Lies directly in booth rather than in an event folder, so it is left alone.
  put("booth/loose.txt", 10);
  put("WebKit/x", 10);
  InUse in_use;
  in_use.booth.insert("running");
  // Web is accepted in the request but does nothing here, as the untouched WebKit file shows.
  auto out = clear(*db, cache.path(), request({CachePart::Booth, CachePart::Web}), in_use, pause);
  ASSERT_TRUE(out);
  // a.jpg and sub/b.jpg of the finished event; its inbox file is spared.
  EXPECT_EQ(out->freed, 20u);
  EXPECT_TRUE(out->kept_booth_event);
  EXPECT_TRUE(there("booth/running/a.jpg"));
  EXPECT_TRUE(there("booth/done/camera-inbox/c.jpg"));
  // Only files are unlinked, so the emptied folder stays.
  EXPECT_TRUE(there("booth/done/sub"));
  EXPECT_TRUE(there("booth/loose.txt"));
  EXPECT_TRUE(there("WebKit/x"));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(bfx_core::json::dump(out->to_json()),
            R"({"freed":20,"keptUnreachable":0,"keptInUse":0,"keptBoothEvent":true})");
}

TEST_F(Clear, RemoveOrphansFreesOnlyFoldersOfMissingProjects) {
  auto [pid, uuid] = project("P");
  put("projects/" + uuid + "/full/00/1.jpg", 10);
  auto freed = remove_orphans(*db, cache.path(), pause);
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, 0u);
  // Looking at a folder whose project exists takes no pause.
  EXPECT_EQ(pauses, 0);
  put("projects/gone/full/00/1.jpg", 10);
  put("projects/gone/masks/00/1.r1.a.png", 5);
  freed = remove_orphans(*db, cache.path(), pause);
  ASSERT_TRUE(freed);
  // 10 and 5 bytes, measured before the folder was removed.
  EXPECT_EQ(*freed, 15u);
  EXPECT_FALSE(there("projects/gone"));
  // The second run meets two folders but pauses only for the one it removes.
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(there("projects/" + uuid + "/full/00/1.jpg"));
  (void)pid;
}

}  // namespace
