// The gallery site's own rules, without a server: the photo ids a path may
// name, the token lookup, the order texts of a state and the web renders of
// photos that do not exist, the small copies it keeps in memory; and the
// site on its server among slow readers.
#include "core/proofing/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

#include "bench/gallery_site/served_gallery.hpp"
#include "core/export/jpeg.hpp"
#include "core/i18n.hpp"
#include "core/lan/tests/slow_readers.hpp"
#include "core/proofing/site_caches.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

using namespace bfx_core;
namespace site = bfx_core::proofing::server;

namespace server_test {

TEST(PhotoOfTest, OnlyShortRunsOfAsciiDigitsBeforeDotJpg) {
  struct Case {
    std::string segment;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"1.jpg", 1},
      {"0042.jpg", 42},
      {std::string(18, '9') + ".jpg", 999999999999999999},
      {std::string(17, '0') + "7.jpg", 7},
      {std::string(19, '1') + ".jpg", std::nullopt},
      {"+7.jpg", std::nullopt},
      {"-1.jpg", std::nullopt},
      {"1.JPG", std::nullopt},
      {"1.jpeg", std::nullopt},
      {".jpg", std::nullopt},
      {"1 .jpg", std::nullopt},
      {"1.jpg.jpg", std::nullopt},
      {"\xef\xbc\x91.jpg", std::nullopt},  // a full-width one
      {"1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(site::photo_of(c.segment), c.id) << c.segment;
}

TEST(SiteTest, OnlyWellFormedTokensOfSharedGalleriesAreFound) {
  bfx_test::GalleryCatalog f;
  const auto project = f.project();
  const auto ids = f.numbered(project, 2);
  auto made = proofing::create_with(f.db, project, {"G", "", std::nullopt}, {}, ids);
  ASSERT_TRUE(made);
  site::Site s({f.catalog.db, {}, {}, {}, nullptr, nullptr});
  EXPECT_FALSE(s.gallery(made->token));  // not shared
  s.open(made->id);
  const auto found = s.gallery(made->token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, made->id);
  std::string upper = made->token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad : {upper, made->token.substr(1), made->token + "0", std::string(32, 'g')}) {
    EXPECT_FALSE(s.gallery(bad)) << bad;
  }
  EXPECT_TRUE(s.close(made->id));
  EXPECT_FALSE(s.gallery(made->token));
}

TEST(SiteTest, OrderLinesFollowTheRequestLanguage) {
  bfx_test::GalleryCatalog f;
  const auto project = f.project();
  const auto ids = f.numbered(project, 2);
  proofing::sales::GallerySales sold;
  sold.prints = {{std::nullopt, "4R", 5000}};
  auto made = proofing::create_with(f.db, project, {"G", "", 1}, sold, ids);
  ASSERT_TRUE(made);
  f.heart(made->id, ids[0], "Ann");
  f.print(made->id, "Ann", ids[0], *made->sales.prints[0].id, 1);
  site::Site s({f.catalog.db, {}, {}, {}, nullptr, nullptr});
  s.open(made->id);
  const auto g = s.gallery(made->token);
  ASSERT_TRUE(g);
  struct Case {
    i18n::Lang lang;
    const char* line;
    const char* row;
  };
  const Case cases[] = {{i18n::Lang::English, "1 of 1 photo · 1 print", "Prints 4R: 1 × Rp5.000"},
                        {i18n::Lang::Indonesian, "1 dari 1 foto · 1 cetak", "Cetak 4R: 1 × Rp5.000"}};
  for (const auto& c : cases) {
    i18n::set_thread_override(c.lang);
    const json::Json order = s.order_value(*g, s.sales(made->id), "ann");
    EXPECT_EQ(order["line"], c.line);
    EXPECT_EQ(order["lines"], json::Json::array({{{"amount", "Rp5.000"}, {"text", c.row}}}));
    EXPECT_EQ(order["loves"], 1);
  }
  i18n::set_thread_override(std::nullopt);
}

// What a response sends: the bytes in memory, or those of the file it holds open.
std::string sent(const lan::Response& r) {
  if (const auto* bytes = std::get_if<lan::MemoryBody>(&r.body)) return *bytes;
  if (const auto* shared = std::get_if<lan::SharedBody>(&r.body)) return *shared ? **shared : std::string();
  const auto* open = std::get_if<lan::OpenFileBody>(&r.body);
  if (!open) return "(another body)";
  std::string out(open->length, '\0');
  const auto got = ::pread(open->file->get(), out.data(), out.size(), static_cast<off_t>(open->offset));
  return got == static_cast<ssize_t>(out.size()) ? out : "(short)";
}

// The site keeps what it read from the catalog between requests; every kind
// of change, made through the site's catalog or through another connection
// to the same file, is seen by the very next request.
TEST(SiteTest, KeptAnswersFollowEveryChangeOfTheCatalog) {
  bfx_test::GalleryCatalog f;
  const auto project = f.project();
  const auto ids = f.numbered(project, 2);
  auto made = proofing::create_with(f.db, project, {"First", "", std::nullopt}, {}, ids);
  ASSERT_TRUE(made);
  bfx_test::TempDir copies("bfx-kept-copies");
  site::Site s({f.catalog.db, {}, copies.path(), {}, nullptr, nullptr});
  s.open(made->id);
  const std::string base = "/g/" + made->token + "/";
  const std::string thumb = base + "t/" + std::to_string(ids[0]) + ".jpg";
  auto ask = [&](const std::string& path) {
    lan::Request request;
    request.method = "GET";
    request.path = path;
    return s.respond(request);
  };
  // The web copies of each revision, as the site would have stored them.
  auto plant = [&](std::int64_t rev, const std::string& bytes) {
    const auto g = s.gallery(made->token);
    ASSERT_TRUE(g);
    const auto path = s.copy_path(*g, ids[0], rev, 480);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  auto rev = [&] { return f.count("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(ids[0])); };
  plant(rev(), "copy one");
  plant(rev() + 1, "copy two");
  plant(rev() + 2, "copy three");
  auto other = db::Database::open(f.db.path());
  ASSERT_TRUE(other);
  auto rename_through = [&](db::Database& db, const std::string& name) {
    bfx_test::GalleryCatalog::must(db.write([&](db::Connection& c) -> Status {
      auto done = c.execute("UPDATE proof_galleries SET name = ?1 WHERE id = ?2", name, made->id);
      if (!done) return fail(done.error());
      return {};
    }));
  };
  // A plain connection, as another process (a tool, a second program) has:
  // its commits are not counted by this process.
  auto outside = db::Connection::open(f.db.path(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(outside);
  auto outside_do = [&](const std::string& sql) { ASSERT_TRUE(outside->execute_batch(sql)) << sql; };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string path;
    std::uint16_t status;
    std::string has;  // in what is sent
  };
  const Step steps[] = {
      {"the page", [] {}, base, 200, "<title>First</title>"},
      {"the page again, kept", [] {}, base, 200, "<title>First</title>"},
      {"a new name",
       [&] {
         ASSERT_TRUE(proofing::update_with(f.db, made->id, {"Second", "", std::nullopt}, {}));
       },
       base, 200, "<title>Second</title>"},
      {"a name written by another connection", [&] { rename_through(**other, "Third"); }, base, 200,
       "<title>Third</title>"},
      {"a name committed outside the program", [&] { outside_do("UPDATE proof_galleries SET name = 'Fourth'"); }, base,
       200, "<title>Fourth</title>"},
      {"the same once the log was emptied and begun again",
       [&] {
         outside_do("PRAGMA wal_checkpoint(TRUNCATE)");
         outside_do("UPDATE proof_galleries SET name = 'Fifth'");
       },
       base, 200, "<title>Fifth</title>"},
      {"the thumbnail", [] {}, thumb, 200, "copy one"},
      {"the thumbnail again, kept", [] {}, thumb, 200, "copy one"},
      {"its copy written again in place", [&] { plant(rev(), "copy one, made again"); }, thumb, 200, "made again"},
      {"its copy replaced by one of the same size",
       [&] {
         const auto g = s.gallery(made->token);
         ASSERT_TRUE(g);
         const auto path = s.copy_path(*g, ids[0], rev(), 480);
         std::ofstream(path.string() + ".new", std::ios::binary) << "copy one, MADE AGAIN";
         std::filesystem::rename(path.string() + ".new", path);
       },
       thumb, 200, "MADE AGAIN"},
      {"an edit raises the revision", [&] { f.exec("UPDATE photos SET thumb_rev = thumb_rev + 1"); }, thumb, 200,
       "copy two"},
      {"an edit committed outside the program", [&] { outside_do("UPDATE photos SET thumb_rev = thumb_rev + 1"); },
       thumb, 200, "copy three"},
      {"the photo withheld", [&] { f.withhold(ids[0]); }, thumb, 404, "Gallery not found"},
      {"the gallery removed", [&] { ASSERT_TRUE(proofing::remove(f.db, made->id)); }, base, 404, "Gallery not found"},
  };
  for (const auto& step : steps) {
    step.change();
    const auto r = ask(step.path);
    EXPECT_EQ(r.status, step.status) << step.what;
    EXPECT_NE(sent(r).find(step.has), std::string::npos) << step.what << ": " << sent(r).substr(0, 200);
  }
}

TEST(RenderForWebTest, AMissingPhotoIsNotFound) {
  bfx_test::GalleryCatalog f;
  auto rendered = exports::jpeg::render_for_web(f.db, {}, 999, 480, site::gallery_watermark("x"));
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind(), ErrorKind::NotFound);
  EXPECT_NE(rendered.error().to_string().find("photo 999"), std::string::npos) << rendered.error().to_string();
}

// Clients that ask for a gallery's 1600 px picture 20 times at once each
// and never read, from 4 addresses and from 40, leave another client its
// pictures at once.
TEST(SiteTest, SlowReadersNeverShutAClientOut) {
  bfx_bench::Served gallery(2, 2400, 1600);
  const std::string picture = "/g/" + gallery.token + "/p/" + std::to_string(gallery.ids.front()) + ".jpg";
  ASSERT_EQ(bfx_test::lan::get(gallery.server->port(), picture).status, 200);  // made once, before the clock
  for (const int addresses : {4, 40}) {
    SCOPED_TRACE(fmt::format("from {} addresses", addresses));
    const auto got = bfx_test::lan::guest_among_slow_readers(gallery.server->port(), picture,
                                                             {.addresses = addresses, .pipelined = 20}, picture);
    EXPECT_GE(got.on_time * 100, got.asked * 95) << got.on_time << " of " << got.asked << " within 1 s";
  }
}

void kept_copies_stay_whole_while_sent(const bfx_test::TempDir& dir, const std::filesystem::path& folder) {
  const auto path = dir / "1.jpg";
  auto put = [&](const std::string& bytes) {
    std::ofstream(path.string() + ".new", std::ios::binary) << bytes;
    std::filesystem::rename(path.string() + ".new", path);
    return util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  };
  auto read = [](const lan::OpenFileBody& body) {
    std::string bytes(body.length, '\0');
    const ssize_t got = ::pread(body.file->get(), bytes.data(), bytes.size(), static_cast<off_t>(body.offset));
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return bytes;
  };
  const std::string first(30'000, 'a');
  const std::string second(20'000, 'b');
  site::KeptFiles kept(folder);
  auto sending = kept.read_and_keep(path, put(first));
  ASSERT_TRUE(sending);
  struct stat store {
  }, beside{};
  ASSERT_EQ(::fstat(sending->file->get(), &store), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &beside), 0);
  // Not every file system of a test machine's temporary folder has unnamed files.
  const util::UniqueFd probe(::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unnamed_here = probe && ::fallocate(probe.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  EXPECT_EQ(store.st_dev == beside.st_dev, unnamed_here && folder == dir.path())
      << "kept on the folder's own disk where it can be";
  auto again = kept.find(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(read(*again), first);
  again.reset();

  ASSERT_TRUE(kept.read_and_keep(path, put(second)));
  EXPECT_EQ(read(*sending), first) << "the response still sending the old copy";
  auto now = kept.find(path);
  ASSERT_TRUE(now);
  EXPECT_EQ(read(*now), second);

  lan::OpenFileBody freed = *sending;
  freed.file = now->file;  // the same file of kept copies, held through the new copy
  sending.reset();
  EXPECT_EQ(read(freed), std::string(first.size(), '\0')) << "the old copy's pages given back";
  EXPECT_EQ(read(*now), second);

  EXPECT_FALSE(kept.read_and_keep(path, put(std::string(site::KeptFiles::kMaxFileBytes + 1, 'c'))));
  EXPECT_FALSE(kept.find(path));
}

// A kept copy is never freed under a response that still sends it:
// replaced meanwhile, the old bytes stay whole for that response, and are
// given back once it ends. A file too large to keep is not kept. The same
// in the unnamed file of the copies' folder and, where that cannot be made,
// in memory.
TEST(KeptFilesTest, ACopyReplacedWhileSentStaysWholeUntilItsResponseEnds) {
  bfx_test::TempDir dir("bfx-kept-files");
  for (const auto& folder : {dir.path(), dir / "missing"}) {
    SCOPED_TRACE(folder.string());
    kept_copies_stay_whole_while_sent(dir, folder);
  }
}

// A larger copy's descriptor is handed out again only while its path still
// names the file it was opened on: a copy written beside and renamed over
// it, or a link planted in its place, is opened anew. The first kept are
// forgotten first, and a response that still holds a forgotten one reads
// it whole.
TEST(OpenCopiesTest, ADescriptorIsHandedOutOnlyWhileItsPathNamesTheSameFile) {
  bfx_test::TempDir dir("bfx-open-copies");
  auto open_kept = [](site::OpenCopies& copies, const std::filesystem::path& path) {
    auto file = std::make_shared<const util::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    copies.keep(path, file);
    return file;
  };
  auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path.string() + ".new", std::ios::binary) << bytes;
    std::filesystem::rename(path.string() + ".new", path);
  };
  site::OpenCopies copies;
  const auto path = dir / "1.jpg";
  write(path, std::string(100'000, 'a'));
  EXPECT_FALSE(copies.find(path)) << "nothing kept yet";
  const auto first = open_kept(copies, path);
  auto again = copies.find(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file, first);
  EXPECT_EQ(again->offset, 0u);
  EXPECT_EQ(again->length, 100'000u);

  write(path, std::string(90'000, 'b'));
  EXPECT_FALSE(copies.find(path)) << "replaced by a rename";
  open_kept(copies, path);
  ASSERT_TRUE(copies.find(path));
  EXPECT_EQ(copies.find(path)->length, 90'000u);

  const auto elsewhere = dir / "elsewhere.jpg";
  write(elsewhere, std::string(90'000, 'c'));
  std::filesystem::remove(path);
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_FALSE(copies.find(path)) << "a link in its place";
  std::filesystem::remove(path);
  EXPECT_FALSE(copies.find(path)) << "gone";

  const auto oldest = dir / "0.jpg";
  write(oldest, std::string(70'000, 'd'));
  const auto held = open_kept(copies, oldest);
  for (int i = 2; i < 2 + 64; ++i) {
    const auto more = dir / (std::to_string(i) + ".jpg");
    write(more, std::string(70'000, 'e'));
    open_kept(copies, more);
  }
  EXPECT_FALSE(copies.find(oldest)) << "the first kept forgotten first";
  EXPECT_TRUE(copies.find(dir / "65.jpg"));
  std::string bytes(70'000, '\0');
  EXPECT_EQ(::pread(held->get(), bytes.data(), bytes.size(), 0), 70'000);
  EXPECT_EQ(bytes, std::string(70'000, 'd'));
}

}  // namespace server_test
