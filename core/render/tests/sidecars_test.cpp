/*
 * Two tests run read_sidecars against a temporary catalog and files in a temporary folder. The
 * fixture's photo() inserts rows straight into the tables and write() puts XMP text where the
 * reader looks, so a photo row exists without any image file. The tests then check how the photos
 * were sorted into read, without and failed, and the first also checks the resulting change.
 * Within that first test the calls build on one another, since the second expects what the first
 * has applied.
 */
#include "core/render/sidecars.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

namespace {

namespace lr = bfx_core::develop::lightroom;
namespace sidecars = bfx_core::render::sidecars;
namespace fs = std::filesystem;
using bfx_core::develop::Develop;
using N = lr::LightroomNotApplied;

// The attributes land inside one self-closing rdf:Description, so a caller passes only crs: pairs
// and still gets well-formed XML.
std::string sidecar(const std::string& attributes) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )" +
         attributes + "/></rdf:RDF></x:xmpmeta>";
}

class Sidecars : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  std::int64_t project = 0, other = 0;
  std::map<std::string, std::int64_t> folders;
  void SetUp() override {
    project = bfx_core::catalog::projects::create(*db, "P", std::nullopt)->id;
    other = bfx_core::catalog::projects::create(*db, "Q", std::nullopt)->id;
  }
  // Returns the new row's id, or 0 if the write failed, since EXPECT_TRUE does not stop the test.
  // Only the shoot folder is made on disk; any other folder exists just as a row, which is how a
  // test gets an unreachable one.
  std::int64_t photo(const fs::path& folder, const std::string& name, const std::string& format = "jpeg",
                     std::int64_t in = 0) {
    // A default argument cannot name a non-static member, so 0 stands for the fixture's main
    // project.
    if (in == 0) in = project;
    fs::create_directories(dir / "shoot");
    std::int64_t id = 0;
    EXPECT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
      // The project id is part of the key because the same path used by two projects needs a
      // project_folders row for each.
      const std::string key = std::to_string(in) + folder.string();
      if (!folders.contains(key)) {
        auto r = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", in,
                            folder.string());
        if (!r) return bfx_core::fail(r.error());
        folders[key] = tx.last_insert_rowid();
      }
      auto r = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, ?4, 'x', ?5, 1, 1, 1)",
          in, folders[key], (folder / name).string(), name, format);
      if (!r) return bfx_core::fail(r.error());
      id = tx.last_insert_rowid();
      return {};
    }));
    return id;
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(Sidecars, FindsReadsAndAppliesEachPhotosSidecar) {
  const fs::path shoot = dir / "shoot";
  const fs::path gone = dir / "unplugged";
  const auto raw = photo(shoot, "IMG_1.CR3", "raw");
  const auto twin = photo(shoot, "img_1.jpg");
  const auto own = photo(shoot, "IMG_2.JPG");
  const auto bare = photo(shoot, "NOEXT");
  const auto off = photo(shoot, "IMG_3.jpg");
  const auto same = photo(shoot, "IMG_4.jpg");
  const auto broken = photo(shoot, "IMG_5.jpg");
  const auto lost1 = photo(gone, "A.jpg");
  const auto lost2 = photo(gone, "B.jpg");
  const auto elsewhere = photo(shoot, "IMG_9.jpg", "jpeg", other);
  write(shoot / "IMG_1.xmp", sidecar(R"(crs:HasCrop="True" crs:CropLeft="0.1" crs:CropTop="0.2" crs:CropRight="0.9" )"
                                     R"(crs:CropBottom="0.8" crs:CropAngle="3" crs:Sharpness="20")"));
  // Both IMG_2 sidecars could belong to this photo; the expected exposure of 0.5, not -2, shows
  // that the one carrying the full file name wins.
  write(shoot / "IMG_2.JPG.xmp", sidecar(R"(crs:Exposure2012="+0.5" crs:Sharpness="25" crs:RetouchAreas="x")"));
  write(shoot / "IMG_2.xmp", sidecar(R"(crs:Exposure2012="-2")"));
  write(shoot / "NOEXT.XMP", sidecar(R"(crs:Contrast2012="10")"));
  // HasSettings="False" makes the photo count as without, although its sidecar exists.
  write(shoot / "IMG_3.xmp", sidecar(R"(crs:HasSettings="False" crs:Exposure2012="1")"));
  // This one counts as read but stays out of the change, because exposure 0 leaves the photo's
  // edit as it was.
  write(shoot / "IMG_4.xmp", sidecar(R"(crs:Exposure2012="0")"));
  // Where file names ignore case, the next write replaces this file; elsewhere both exist and the
  // reader must go on past the malformed one. Exposure 1.5 is expected either way.
  write(shoot / "IMG_5.xmp", "<not closed");
  write(shoot / "IMG_5.XMP", sidecar(R"(crs:Exposure2012="1.5")"));
  write(shoot / "IMG_9.xmp", sidecar(R"(crs:Exposure2012="1")"));

  auto found = sidecars::read_sidecars(*db, project, std::nullopt);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->read, 5u);     // raw, own, bare, same, broken (its .XMP)
  EXPECT_EQ(found->without, 2u);  // twin, off
  EXPECT_EQ(found->change.photo_ids, (std::vector<std::int64_t>{raw, own, bare, broken}));
  ASSERT_EQ(found->failed.size(), 2u);
  EXPECT_EQ(found->failed[0].file_name, "A.jpg");
  EXPECT_EQ(found->failed[0].message, "its folder cannot be reached (a disconnected drive?)");
  EXPECT_EQ(found->failed[1].file_name, "B.jpg");
  // Two sidecars carry crs:Sharpness, yet the setting is listed once.
  EXPECT_EQ(found->not_applied, (std::vector<N>{N::Sharpening}));

  const auto& crop = found->change.after[0]->crop;
  ASSERT_TRUE(crop);
  // The edges become a centre and a size: left 0.1 and right 0.9 give cx 0.5 and w 0.8, top 0.2
  // and bottom 0.8 give cy 0.5 and h 0.6.
  EXPECT_NEAR(crop->cx, 0.5, 1e-6);
  EXPECT_NEAR(crop->cy, 0.5, 1e-6);
  EXPECT_NEAR(crop->w, 0.8, 1e-6);
  EXPECT_NEAR(crop->h, 0.6, 1e-6);
  EXPECT_EQ(crop->angle, 3.0f);
  EXPECT_EQ(found->change.after[1]->exposure, 0.5f);
  EXPECT_EQ(found->change.after[2]->contrast, 10.0f);
  EXPECT_EQ(found->change.after[3]->exposure, 1.5f);
  (void)twin, (void)off, (void)same, (void)lost1, (void)lost2, (void)elsewhere;

  // Chosen photos only; another project's never; an empty list handles none.
  auto chosen = sidecars::read_sidecars(*db, project, std::vector<std::int64_t>{own, elsewhere, lost1});
  ASSERT_TRUE(chosen);
  // Of the three ids only own is read: lost1 fails, and elsewhere appears in no count.
  EXPECT_EQ(chosen->read, 1u);
  EXPECT_TRUE(chosen->change.photo_ids.empty());  // already applied
  EXPECT_EQ(chosen->failed.size(), 1u);
  auto none = sidecars::read_sidecars(*db, project, std::vector<std::int64_t>{});
  EXPECT_EQ(none->read + none->without, 0u);
  EXPECT_EQ(none->to_json().dump(),
            R"({"change":{"photoIds":[],"before":[],"after":[]},"read":0,"without":0,"failed":[],"notApplied":[]})");
}

TEST_F(Sidecars, AnUnreadableSidecarIsThePhotosFailure) {
  const fs::path shoot = dir / "shoot";
  const auto id = photo(shoot, "BIG.jpg");
  {
    // The block closes the stream, so all bytes are in the file before the reader opens it. One
    // byte over kMaxXmpBytes is enough to be refused.
    std::ofstream big(shoot / "BIG.jpg.xmp", std::ios::binary);
    big << std::string(lr::kMaxXmpBytes + 1, ' ');
  }
  // A usable sidecar under the second name must not stand in for the oversized one, so the photo
  // counts only as failed.
  write(shoot / "BIG.xmp", sidecar(R"(crs:Exposure2012="1")"));
  auto found = sidecars::read_sidecars(*db, project, std::vector<std::int64_t>{id});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->failed.size(), 1u);
  EXPECT_EQ(found->failed[0].message, "larger than 16 MB, not a preset or sidecar");
  EXPECT_EQ(found->read, 0u);
  EXPECT_EQ(found->without, 0u);
}

}  // namespace
