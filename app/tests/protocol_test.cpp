// The "bfx" scheme: what a path may ask for, and the answers.
#include <gtest/gtest.h>

#include <fstream>

#include "app/protocol/parse.hpp"
#include "app/protocol/serve.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/log.hpp"
#include "core/tests/fifo.hpp"
#include "video/remux.hpp"
#include "video/tests/clips.hpp"

namespace fs = std::filesystem;
using namespace brimcott_framesift_lib::protocol;
using bfx_core::CoreError;
namespace projects = bfx_core::catalog::projects;

namespace protocol_test {

// Checks media requests at three levels: the parsers for paths, queries and byte ranges run over
// tables of inputs, the functions that build one kind of answer are called directly, and serve is
// given whole URLs. At the top level a URL and its headers go in and a Response with status,
// headers and body comes out. What decides the answer is set up beforehand: files in the data and
// cache folders, photo rows, or a Services object whose results a test picks. The recorded engine
// then shows whether a request also caused work.
const std::string P = "0123abcd-4567-89ab-cdef-0123456789ab";
// A stored picture's name: 24 lower-case hex digits and an extension. Tests swap its first
// character to get another well-formed name.
const std::string N = "0123456789abcdef01234567.png";

// Built from the iterator range, so zero bytes in a body are kept and count towards the length.
std::string body_text(const Response& r) { return std::string(r.body.begin(), r.body.end()); }

// Keeps the pairs in the order given, so comparing the result with a response's headers checks
// their order as well as their values.
Headers headers_of(std::initializer_list<std::pair<const char*, const char*>> list) {
  Headers out;
  for (const auto& [k, v] : list) out.emplace_back(k, v);
  return out;
}

// Binary mode keeps the bytes as they are, and a file already at the path is replaced.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Adds a photo row and returns its id. The photos of a project share one folder row, '/f',
// whatever their path says, and the path also serves as relative path and file name. No file is
// made, so a test that needs one writes it itself.
std::int64_t insert_photo(bfx_core::db::Database& db, std::int64_t project, const std::string& path,
                          const std::string& format, int thumb_state) {
  return *db.write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
    auto folder =
        c.execute("INSERT OR IGNORE INTO project_folders (project_id, path, added_at) VALUES (?1, '/f', 1)", project);
    if (!folder) return bfx_core::fail(folder.error());
    // The id is read back instead of taken from last_insert_rowid, because an insert that was
    // ignored, as for a project's second photo, does not set that value.
    auto folder_id = c.query_row(
        "SELECT id FROM project_folders WHERE project_id = ?1 AND path = '/f'",
        [](const auto& row) { return row.column_i64(0); }, project);
    if (!folder_id) return bfx_core::fail(folder_id.error());
    auto inserted = c.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, thumb_state, imported_at) VALUES (?1, ?2, ?3, ?3, ?3, 'x', ?4, 1, 1, ?5, 1)",
        project, *folder_id, path, format, thumb_state);
    if (!inserted) return bfx_core::fail(inserted.error());
    // Read inside the same write and on the same connection, before another insert can change it.
    return c.last_insert_rowid();
  });
}

TEST(MediaParseTest, PathsAndSegmentForms) {
  struct Case {
    std::string path;
    bool accepted;
  };
  // The picture routes take a project id in upper case; the template route refuses the same text.
  const std::string upper = "0123ABCD-4567-89AB-CDEF-0123456789AB";
  // Has the right length of 36 but no dashes, which the thumb route accepts. Length and characters
  // count there, not the places of the dashes.
  const std::string nodash(36, 'a');
  const std::string font = "0123456789abcdef01234567";
  // Leading slashes are dropped however many there are, but a doubled slash further in or one at
  // the end makes the path invalid. Photo ids are signed 64-bit decimals, so 9223372036854775807
  // passes and one more is refused. The live number is unsigned: 18446744073709551615 passes, -1
  // does not. A plus sign and leading zeros are allowed, spaces and trailing letters are not.
  // Route names and extensions are case-sensitive, and percent escapes are not decoded.
  const Case cases[] = {
      {"thumb/" + P + "/12", true},
      {"/thumb/" + P + "/12", true},
      {"///thumb/" + P + "/12", true},
      {"preview/" + P + "/12", true},
      {"thumb/" + P + "/12/", false},
      {"thumb//" + P + "/12", false},
      {"thumb/" + P, false},
      {"thumb/" + P + "/12/x", false},
      {"Thumb/" + P + "/12", false},
      {"THUMB/" + P + "/12", false},
      {"thumb/" + P.substr(1) + "/1", false},
      {"thumb/" + P + "a/1", false},
      {"thumb/" + nodash + "/1", true},
      {"thumb/" + upper + "/1", true},
      {"thumb/" + P + "/+12", true},
      {"thumb/" + P + "/-3", true},
      {"thumb/" + P + "/012", true},
      {"thumb/" + P + "/12a", false},
      {"thumb/" + P + "/ 12", false},
      {"thumb/" + P + "/+", false},
      {"thumb/" + P + "/9223372036854775807", true},
      {"thumb/" + P + "/9223372036854775808", false},
      {"thumb/" + P + "/-9223372036854775808", true},
      {"thumb/" + P + "/-9223372036854775809", false},
      {"live/0", true},
      {"live/18446744073709551615", true},
      {"live/18446744073709551616", false},
      {"live/-1", false},
      {"live/", false},
      {"live", false},
      {"live/+7", true},
      {"font/" + font + ".otf", true},
      {"font/" + font + ".ttf", true},
      {"font/" + font + ".OTF", false},
      {"font/" + font.substr(1) + ".otf", false},
      {"font/0123456789ABCdef01234567.otf", false},
      {"template/" + P + "/" + N, true},
      {"template/" + upper + "/" + N, false},
      {"template/{" + P.substr(1, 34) + "}/" + N, false},
      {"template/" + std::string(32, 'a') + "/" + N, false},
      {"booth/" + P + "/a.jpg", true},
      {"booth/" + P + "/.jpg", false},
      {"booth/" + P + "/a.JPG", false},
      {"booth/" + P + "/a_b.jpg", false},
      {"booth/" + P + "/" + std::string(48, 'a') + ".jpg", true},
      {"booth/" + P + "/" + std::string(49, 'a') + ".jpg", false},
      {"post/" + P + "/" + N, true},
      {"post/" + P + "/0123456789abcdef01234567.gif", false},
      {"post-design/" + P + "/0123456789abcdef01234567.jpg", true},
      {"full/12", true},
      {"full/12/1", false},
      {"face/-4", true},
      {"video-lut/7", true},
      {"develop/" + P + "/1", true},
      {"adjusted/" + P + "/1", true},
      {"mask/" + P + "/1", true},
      {"edge/" + P + "/1", true},
      {"video/" + P + "/1", true},
      {"scrub/" + P + "/1", true},
      {"waveform/" + P + "/1", true},
      {"", false},
      {"/", false},
      {"thumb%2F" + P + "/1", false},
  };
  // A non-fatal check, so one run reports all the paths that come out wrong, with the path as the
  // message.
  for (const auto& c : cases) EXPECT_EQ(parse(c.path).has_value(), c.accepted) << c.path;

  // Being accepted is not enough, so the parsed values are checked too: the id keeps its upper
  // case, and +012 is decimal 12, not octal 10.
  auto picture = std::get<Picture>(*parse("///preview/" + upper + "/+012"));
  EXPECT_EQ(picture.project, upper);
  EXPECT_EQ(picture.photo, 12);
  EXPECT_TRUE(picture.preview);
  EXPECT_FALSE(std::get<Picture>(*parse("thumb/" + P + "/-3")).preview);
  EXPECT_EQ(std::get<Picture>(*parse("thumb/" + P + "/-3")).photo, -3);
  EXPECT_EQ(std::get<TemplateImage>(*parse("template/" + P + "/" + N)).template_id, P);
  // The index is the zero-based place of the route's type in the variant, so adding or moving a
  // type before these two changes the numbers.
  EXPECT_EQ(parse("live/5")->index(), 12u);
  EXPECT_EQ(parse("waveform/" + P + "/1")->index(), 16u);
}

TEST(MediaParseTest, QueryValues) {
  struct Case {
    std::string query;
    std::optional<std::string> s;
  };
  // The first s wins, and a part without an equals sign is passed over. The value is all that
  // follows the first equals sign, so s=a=b gives a=b. An empty value is still a value and differs
  // from a missing key. Escapes are not decoded, so s%3D1 holds no key s.
  const Case cases[] = {
      {"s=r1.ab&s=r2.cd", "r1.ab"}, {"x&s=v", "v"}, {"s=", ""},        {"S=v", std::nullopt},   {"s=a=b", "a=b"},
      {"", std::nullopt},           {"&&s=1", "1"}, {"ss=1&s=2", "2"}, {"s%3D1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.query, "s"), c.s) << c.query;

  // The query ends before the fragment, and the path keeps its leading slash, which parse then
  // drops. A URL without a path yields a single slash.
  const auto parts = split_uri("bfx://localhost/thumb/" + P + "/1?s=r1.a&w=2#frag");
  EXPECT_EQ(parts.path, "/thumb/" + P + "/1");
  EXPECT_EQ(parts.query, "s=r1.a&w=2");
  EXPECT_EQ(split_uri("bfx://localhost").path, "/");
  EXPECT_EQ(split_uri("bfx://localhost/live/1").query, "");
}

TEST(MediaRangeTest, OneRangeAtMostEightMebibytes) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // An empty header means that the request had none. The range includes both ends, and an empty
  // range means that no byte can be served.
  struct Case {
    std::optional<std::string> header;
    std::uint64_t total;
    R range;
  };
  // The end is at most start + 8388608 - 1, so a range from 100 stops at 8388707, and it never
  // passes the last byte. A suffix longer than the file starts at 0: the last 5000 of 1000 bytes
  // are 0 to 999. An unknown unit counts as no header at all, while a malformed range after bytes=
  // yields none. Of several ranges only the first is used. A start at or past the end, an empty
  // file or a number too large for 64 bits also yields none.
  const Case cases[] = {
      {std::nullopt, 20000000, R{{0, 8388607}}},
      {std::nullopt, 1000, R{{0, 999}}},
      {"bytes=0-", 1000, R{{0, 999}}},
      {"bytes=-100", 1000, R{{900, 999}}},
      {"bytes=-5000", 1000, R{{0, 999}}},
      {"bytes=990-2000", 1000, R{{990, 999}}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-3", 1000, std::nullopt},
      {"bytes=0-1,5-9", 1000, R{{0, 1}}},
      {"Bytes=5-9", 1000, R{{0, 999}}},
      {"items=5-9", 1000, R{{0, 999}}},
      {"bytes=a-5", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"  bytes= 5 - 9 ", 1000, R{{5, 9}}},
      {"bytes=+5-+9", 1000, R{{5, 9}}},
      {"bytes=0-", 20000000, R{{0, 8388607}}},
      {"bytes=100-99999999", 20000000, R{{100, 8388707}}},
      {"bytes=0-", 0, std::nullopt},
      {std::nullopt, 0, std::nullopt},
      {"bytes=99999999999999999999-", 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    EXPECT_EQ(byte_range(header, c.total), c.range) << (c.header ? *c.header : "(none)") << " of " << c.total;
  }
}

TEST(MediaVideoTest, RangesOfAClipFile) {
  bfx_test::TempDir dir;
  Services services;
  std::string bytes(1000, '\0');
  // The pattern repeats after 251 bytes, so a slice taken from a slightly wrong offset differs
  // from the expected one. Byte 900, where the last hundred begin, holds 900 - 3 * 251 = 147.
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>(i % 251);
  // The upper-case extension must still give the QuickTime type; the file without any extension
  // falls back to video/mp4.
  write_file(dir / "clip.MOV", bytes);
  write_file(dir / "clip", bytes);
  write_file(dir / "empty.mp4", "");

  auto r = video(services, dir / "clip.MOV", "bytes=-100");
  EXPECT_EQ(r.status, 206);
  const Headers expected = headers_of({{"Content-Type", "video/quicktime"},
                                       {"Accept-Ranges", "bytes"},
                                       {"Content-Range", "bytes 900-999/1000"},
                                       {"Content-Length", "100"},
                                       {"Cache-Control", "no-store"},
                                       {"Access-Control-Allow-Origin", "*"}});
  EXPECT_EQ(r.headers, expected);
  EXPECT_EQ(body_text(r), bytes.substr(900));
  EXPECT_EQ(*video(services, dir / "clip", std::nullopt).header("Content-Type"), "video/mp4");

  auto none = video(services, dir / "clip", "bytes=5-3");
  EXPECT_EQ(none.status, 416);
  // A range that cannot be met gets this one header, which tells the player the real length, and
  // no body.
  EXPECT_EQ(none.headers, headers_of({{"Content-Range", "bytes */1000"}}));
  EXPECT_TRUE(none.body.empty());
  // An empty file has no byte to send, so even a request without a range gets the form used for
  // ranges that cannot be met.
  EXPECT_EQ(*video(services, dir / "empty.mp4", std::nullopt).header("Content-Range"), "bytes */0");

  auto missing = video(services, dir / "gone.mp4", std::nullopt);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body_text(missing), "No such file or directory (os error 2)");
  EXPECT_EQ(*missing.header("Cache-Control"), "no-store");

  // A long clip is walked 8 MiB at a time (a sparse file keeps the test small on disk).
  {
    // The file has to exist before resize_file can extend it, and the stream is closed first so
    // that it holds nothing open.
    std::ofstream(dir / "long.mp4").close();
    fs::resize_file(dir / "long.mp4", 20000000);
  }
  auto first = video(services, dir / "long.mp4", std::nullopt);
  EXPECT_EQ(*first.header("Content-Range"), "bytes 0-8388607/20000000");
  EXPECT_EQ(*first.header("Content-Length"), "8388608");
  EXPECT_EQ(first.body.size(), 8388608u);

  // A clip that plays through the remux but is no transport stream.
  write_file(dir / "c.MTS", bytes);
  // The extension alone sends the clip to the remux, whatever its case. The contents are looked at
  // only there, which gives 422 and not 404: the file exists but cannot be used.
  auto remux = video(services, dir / "c.MTS", std::nullopt);
  EXPECT_EQ(remux.status, 422);
  EXPECT_EQ(body_text(remux), "not an MPEG transport stream");
}

TEST(MediaServeTest, RemuxedClipsAsVirtualMovies) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto a = *projects::create(db, "A", std::nullopt);
  bfx_video_test::TempDir dir;
  // With B-frames the stored order of the frames differs from the order shown, so the frame
  // comparison at the end also covers their timing.
  const auto clip = bfx_video_test::make_clip(dir, "C0001.M2TS", "-c:v libx264 -profile:v high -bf 2 -g 12 -c:a ac3",
                                              "testsrc2=size=1280x720:rate=25", "sine=sample_rate=48000", 4);
  const auto id = insert_photo(db, a.id, clip.string(), "video", 0);
  // Asked for directly to learn the movie's length, which the served Content-Range has to agree
  // with. It is the length of the remuxed movie, not of the clip on disk.
  auto remux = bfx_video::remuxed(clip);
  ASSERT_TRUE(remux);
  const std::uint64_t total = (*remux)->length();
  const std::string url = "bfx://localhost/video/" + a.uuid + "/" + std::to_string(id);
  auto head = serve(f.app, {"GET", url, headers_of({{"Range", "bytes=0-99"}})});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(*head.header("Content-Type"), "video/quicktime");
  EXPECT_EQ(*head.header("Content-Range"), "bytes 0-99/" + std::to_string(total));
  // The whole movie in open-ended requests of at most 8 MiB, as the player asks.
  bfx_video_test::Bytes whole;
  // Each request starts at the number of bytes received so far, so the pieces join without gaps or
  // overlap.
  while (whole.size() < total) {
    const std::string range = "bytes=" + std::to_string(whole.size()) + "-";
    auto r = serve(f.app, {"GET", url, headers_of({{"Range", range.c_str()}})});
    ASSERT_EQ(r.status, 206);
    // An empty body would leave the size unchanged and the loop would never end, so this has to
    // stop the test.
    ASSERT_FALSE(r.body.empty());
    ASSERT_LE(r.body.size(), 8u << 20);
    whole.insert(whole.end(), r.body.begin(), r.body.end());
  }
  EXPECT_EQ(whole.size(), total);
  const auto served = dir.write("served.mov", whole);
  // With -xerror ffmpeg stops at the first error, and -v error keeps everything milder off stderr.
  // Status 0 together with empty stderr therefore means that the whole movie decoded.
  const auto decode =
      bfx_video_test::run("ffmpeg -nostdin -v error -xerror -i " + bfx_video_test::quote(served) + " -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");
  EXPECT_EQ(bfx_video_test::frame_md5s(served), bfx_video_test::frame_md5s(clip));
}

TEST(MediaVideoTest, AClipOrCachedPictureThatIsAFifoIsRefusedWithoutWaiting) {
  bfx_test::TempDir dir;
  Services services;
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a plain
  // open here would hang the request.
  bfx_test::make_fifo(dir / "clip.mp4");
  // The result has two layers: it is empty if the call waited, and otherwise holds the call's own
  // answer. That is why it is asserted before the response is looked at.
  auto clip =
      bfx_test::without_waiting(dir / "clip.mp4", [&] { return video(services, dir / "clip.mp4", "bytes=0-"); });
  ASSERT_TRUE(clip) << "the clip request waited on the FIFO";
  EXPECT_EQ(clip->status, 404);
  EXPECT_EQ(body_text(*clip), "not a regular file");
  auto cached = bfx_test::without_waiting(dir / "clip.mp4", [&] { return read_whole(dir / "clip.mp4"); });
  ASSERT_TRUE(cached) << "reading a cached picture waited on the FIFO";
  // The first assertion says that the call returned in time; this one says that what it returned
  // is an error.
  ASSERT_FALSE(*cached);
  EXPECT_EQ(cached->error().text(), "not a regular file");
  // A folder is reported through the system's error code and not by the text used for the FIFO.
  EXPECT_EQ(read_whole(dir.path()).error().os_code, EISDIR);
}

// Services whose answers a test chooses.
struct FakeServices : Services {
  // Handed out as it is, with no fallback: while it is empty, live_view reports no frame.
  std::optional<LiveFrame> frame;
  // An empty optional falls through to the base class. A filled one holds either a table or an
  // error, so a test can also make the service fail.
  std::optional<bfx_core::Result<LookTable>> table;
  std::optional<bfx_core::Result<FullPicture>> full_picture;
  std::optional<LiveFrame> live_view(const brimcott_framesift_lib::App&) override { return frame; }
  bfx_core::Result<LookTable> look_table(const brimcott_framesift_lib::state::AppState& a, std::int64_t p) override {
    return table ? *table : Services::look_table(a, p);
  }
  bfx_core::Result<FullPicture> full_resolution(const brimcott_framesift_lib::state::AppState& a,
                                                std::int64_t p) override {
    return full_picture ? *full_picture : Services::full_resolution(a, p);
  }
};

TEST(MediaServeTest, StartingAndRefusedUrls) {
  // Without the state there is neither a database nor a folder to look in, so serve has to answer
  // before it needs them. The URL itself is valid, which shows that 503 comes from the missing
  // state.
  bfx_test::AppFixture bare(/*with_state=*/false);
  auto starting = serve(bare.app, {"GET", "bfx://localhost/thumb/" + P + "/1", {}});
  EXPECT_EQ(starting.status, 503);
  EXPECT_EQ(body_text(starting), "starting");
  EXPECT_EQ(starting.headers, headers_of({{"Content-Type", "text/plain; charset=utf-8"},
                                          {"Cache-Control", "no-store"},
                                          {"Access-Control-Allow-Origin", "*"}}));
  bfx_test::AppFixture f;
  auto refused = serve(f.app, {"GET", "bfx://localhost/Thumb/x", {}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_text(refused), "invalid media url");
  // The name is asked for in lower case on purpose: header lookup ignores case.
  EXPECT_EQ(*refused.header("content-type"), "text/plain; charset=utf-8");
}

TEST(MediaServeTest, ThumbnailsFromTheCacheAndMissingOnesRemade) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto project = *projects::create(db, "A", std::nullopt);
  const auto photo = insert_photo(db, project.id, "/f/a.jpg", "jpeg", 1);
  const fs::path cache = f.state->projects_dir() / project.uuid;
  // The path comes from ProjectCache, the same class that knows the cache's layout, so the test
  // does not repeat it. The bytes are no real JPEG; a hit serves them without decoding.
  write_file(bfx_core::cache::ProjectCache(cache).path(bfx_core::cache::CacheKind::Thumb, photo), "JPEGDATA");
  const std::string thumb = "bfx://localhost/thumb/" + project.uuid + "/" + std::to_string(photo);

  auto hit = serve(f.app, {"GET", thumb + "?v=2", {}});
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(body_text(hit), "JPEGDATA");
  // A hit may be kept for a year, 365 * 86400 = 31536000 seconds, and the query on the URL does
  // not get in its way.
  EXPECT_EQ(hit.headers, headers_of({{"Content-Type", "image/jpeg"},
                                     {"Cache-Control", "public, max-age=31536000, immutable"},
                                     {"Access-Control-Allow-Origin", "*"}}));

  // The preview is not there: its photo goes back to pending and processing starts.
  auto miss = serve(f.app, {"GET", "bfx://localhost/preview/" + project.uuid + "/" + std::to_string(photo), {}});
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(body_text(miss), "not generated yet");
  auto state = db.read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT thumb_state FROM photos WHERE id = ?1", [](const auto& r) { return r.column_i64(0); }, photo);
  });
  // The row went in with state 1, so 0 shows that the miss itself put the photo back to pending.
  EXPECT_EQ(*state, 0);
  ASSERT_EQ(f.engine->redos.size(), 1u);  // made again without stopping any run
  EXPECT_EQ(f.engine->redos[0].first, project.id);
  // Only the photo asked for is made again, not the rest of the project.
  EXPECT_EQ(f.engine->redos[0].second, std::vector<std::int64_t>{photo});
  EXPECT_TRUE(f.engine->starts.empty());

  // A photo that does not exist: the same answer, nothing asked of the engine.
  auto none = serve(f.app, {"GET", "bfx://localhost/thumb/" + project.uuid + "/999", {}});
  EXPECT_EQ(body_text(none), "not generated yet");
  EXPECT_EQ(f.engine->redos.size(), 1u);

  // A photo of another project under this project's address (or under an
  // address naming no project): 404, and the photo's thumbnail stays done.
  const auto other = *projects::create(db, "B", std::nullopt);
  const auto foreign = insert_photo(db, other.id, "/f/b.jpg", "jpeg", 1);
  // The first uuid is a real project that does not own the photo, the second names no project.
  // Neither may turn the photo's state back to 0, or a wrong address could cause work in a project
  // it does not name.
  for (const std::string& uuid : {project.uuid, std::string("00000000-0000-0000-0000-000000000000")}) {
    auto miss_elsewhere = serve(f.app, {"GET", "bfx://localhost/thumb/" + uuid + "/" + std::to_string(foreign), {}});
    EXPECT_EQ(miss_elsewhere.status, 404);
    auto foreign_state = db.read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT thumb_state FROM photos WHERE id = ?1", [](const auto& r) { return r.column_i64(0); }, foreign);
    });
    EXPECT_EQ(*foreign_state, 1) << uuid;
  }
  EXPECT_EQ(f.engine->redos.size(), 1u);
  EXPECT_TRUE(f.engine->starts.empty());
}

TEST(MediaServeTest, FilesOfTheCacheAndDataFolders) {
  bfx_test::AppFixture f;
  const fs::path data = f.state->data_dir;
  const fs::path cache = f.state->cache_dir;
  const std::string font = "0123456789abcdef01234567";
  write_file(data / "fonts" / (font + ".otf"), "OTF");
  write_file(data / "booth-templates" / P / N, "TPL");
  write_file(data / "posts" / P / "0123456789abcdef01234567.jpg", "POST");
  write_file(data / "post-designs" / P / N, "DESIGN");
  write_file(cache / "booth" / P / "guest-1.jpg", "BOOTH");
  // A mask is found by photo id and stamp together, so the request below must carry this same
  // stamp to reach it.
  write_file(bfx_core::cache::ProjectCache(cache / "projects" / P).mask_path(3, "r12.vision"), "MASK");
  // The folder's name is well formed, so the request gets past the parser and only the check for a
  // regular file can turn it away.
  fs::create_directories(data / "booth-templates" / P / ("f" + N.substr(1)));  // a folder, not a file

  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
    std::string cache_control;
  };
  const std::string day = "private, max-age=86400, immutable";
  const std::string year = "public, max-age=31536000, immutable";
  // A name that is well formed but has no file gives 404, while a missing or malformed mask stamp
  // gives 400 before any file is looked for. Refusals are plain text marked no-store, so a picture
  // made later is not hidden by a cached refusal. Fonts and masks may be kept for a year, and
  // pictures of templates, posts, designs and booths for a day.
  const Case cases[] = {
      {"font/" + font + ".otf", 200, "OTF", "font/otf", year},
      {"font/" + font + ".ttf", 404, "not found", "text/plain; charset=utf-8", "no-store"},
      {"template/" + P + "/" + N, 200, "TPL", "image/png", day},
      {"template/" + P + "/f" + N.substr(1), 404, "not found", "text/plain; charset=utf-8", "no-store"},
      {"post/" + P + "/0123456789abcdef01234567.jpg", 200, "POST", "image/jpeg", day},
      {"post-design/" + P + "/" + N, 200, "DESIGN", "image/png", day},
      {"post-design/" + P + "/a123456789abcdef01234567.png", 404, "not found", "text/plain; charset=utf-8", "no-store"},
      {"booth/" + P + "/guest-1.jpg", 200, "BOOTH", "image/jpeg", day},
      {"mask/" + P + "/3?s=r12.vision", 200, "MASK", "image/png", year},
      {"mask/" + P + "/4?s=r12.vision", 404, "not made yet", "text/plain; charset=utf-8", "no-store"},
      {"mask/" + P + "/3", 400, "invalid mask stamp", "text/plain; charset=utf-8", "no-store"},
      {"mask/" + P + "/3?s=x1.vision", 400, "invalid mask stamp", "text/plain; charset=utf-8", "no-store"},
      {"scrub/" + P + "/3", 404, "not made yet", "text/plain; charset=utf-8", "no-store"},
      {"live/1", 404, "no live view", "text/plain; charset=utf-8", "no-store"},
      {"face/1", 404, "not found: face 1", "text/plain; charset=utf-8", "no-store"},
      // A photo that does not exist: the not-found text alone.
      {"full/1", 404, "record", "text/plain; charset=utf-8", "no-store"},
  };
  for (const auto& c : cases) {
    auto r = serve(f.app, {"GET", "bfx://localhost/" + c.path, {}});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(body_text(r), c.body) << c.path;
    // Compares the whole header list, so an extra header fails the case just as a missing one
    // does.
    EXPECT_EQ(r.headers, headers_of({{"Content-Type", c.type.c_str()},
                                     {"Cache-Control", c.cache_control.c_str()},
                                     {"Access-Control-Allow-Origin", "*"}}))
        << c.path;
  }
}

TEST(MediaServeTest, ClipsByProjectAndPhoto) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto a = *projects::create(db, "A", std::nullopt);
  const auto b = *projects::create(db, "B", std::nullopt);
  write_file(f.home / "clip.mp4", std::string(1000, 'v'));
  const auto clip = insert_photo(db, a.id, (f.home / "clip.mp4").string(), "video", 0);
  // A row in the same project whose format is not video, for the refusal by kind further down.
  const auto still = insert_photo(db, a.id, "/f/s.jpg", "jpeg", 0);
  auto ok = serve(f.app, {"GET", "bfx://localhost/video/" + a.uuid + "/" + std::to_string(clip),
                          headers_of({{"range", "bytes=10-19"}})});
  EXPECT_EQ(ok.status, 206);
  EXPECT_EQ(*ok.header("Content-Range"), "bytes 10-19/1000");
  // A Range holding a byte above 0x7E counts as absent.
  auto odd = serve(f.app, {"GET", "bfx://localhost/video/" + a.uuid + "/" + std::to_string(clip),
                           headers_of({{"Range", "bytes=10-19\xc3\xa9"}})});
  // The range asked for was 10-19, but the answer covers all 1000 bytes, as it does without the
  // header.
  EXPECT_EQ(*odd.header("Content-Range"), "bytes 0-999/1000");
  // The first path names the clip under the wrong project, the second a still under its own. Both
  // get the same answer, so the reply does not tell which check failed.
  for (const auto& path :
       {"video/" + b.uuid + "/" + std::to_string(clip), "video/" + a.uuid + "/" + std::to_string(still)}) {
    auto r = serve(f.app, {"GET", "bfx://localhost/" + path, {}});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(body_text(r), "not found: record") << path;
  }
}

TEST(MediaServeTest, AnswersOfTheOtherPartsServices) {
  bfx_test::AppFixture f;
  auto fake = std::make_shared<FakeServices>();
  // Registered under the base type, which is the type serve asks for. The test keeps its own
  // pointer and changes the answers between requests.
  f.app.states().manage<Services>(fake);
  auto get = [&](const std::string& path) { return serve(f.app, {"GET", "bfx://localhost/" + path, {}}); };

  // The live view is the running booth's own route, whatever the services
  // say (its pictures are checked with a running booth).
  fake->frame = LiveFrame{42, std::make_shared<const Bytes>(Bytes{'J', 'P', 'G'})};
  EXPECT_EQ(get("live/7").status, 404);

  // A clip without a table is no error: it gets 204, with neither a content type nor a cache rule.
  fake->table = LookTable{NoTable{}};
  auto plain = get("video-lut/3");
  EXPECT_EQ(plain.status, 204);
  EXPECT_EQ(plain.headers, headers_of({{"Access-Control-Allow-Origin", "*"}}));
  fake->table = LookTable{NotAClip{}};
  EXPECT_EQ(body_text(get("video-lut/3")), "not a clip");
  // The table goes out as raw bytes; 255 checks that values above the ASCII range are accepted in
  // it.
  fake->table = LookTable{Bytes{1, 2, 3, 255}};
  auto lut = get("video-lut/3");
  EXPECT_EQ(*lut.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(*lut.header("Cache-Control"), "private, max-age=31536000, immutable");

  fake->full_picture = bfx_core::fail(CoreError::not_found("no such photo"));
  EXPECT_EQ(body_text(get("full/1")), "no such photo");
  // An I/O error shows the path and then the system's text with its number, so EACCES reads as
  // error 13.
  fake->full_picture = bfx_core::fail(CoreError::io("/p/a.cr3", bfx_core::error::SystemError::from_errno(EACCES)));
  EXPECT_EQ(body_text(get("full/1")), "/p/a.cr3: Permission denied (os error 13)");
  fake->full_picture = bfx_core::fail(CoreError::decode("bad marker"));
  auto refused = get("full/1");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(body_text(refused), "decode failed: bad marker");
  // The service names a file that is gone by the time it is read, so the error comes from reading
  // it and not from the service.
  fake->full_picture = FullPicture{FullFile{f.home / "missing.png", "image/png"}};
  EXPECT_EQ(body_text(get("full/1")), "No such file or directory (os error 2)");
  write_file(f.home / "a.webp", "WEBP");
  fake->full_picture = FullPicture{FullFile{f.home / "a.webp", "image/webp"}};
  auto file = get("full/1");
  EXPECT_EQ(*file.header("Content-Type"), "image/webp");
  EXPECT_EQ(*file.header("Cache-Control"), "private, max-age=600");
  // A developed picture is served as JPEG; a develop that fails is logged and
  // the picture as shot is served; none serves the picture as shot.
  bfx_core::log::Capture capture;
  // The developed picture is passed in as an argument, so the three outcomes can be tried without
  // developing anything. The fake still points at a.webp from above, so WEBP in the body means the
  // picture as shot.
  auto failed = full_answer(*fake, *f.state, 1, bfx_core::fail(CoreError::decode("bad")));
  EXPECT_EQ(body_text(failed), "WEBP");
  auto logged = capture.find("developed full-size picture failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("photo"), "1");
  EXPECT_EQ(*logged[0].field("error"), "decode failed: bad");
  auto developed = full_answer(*fake, *f.state, 1, std::optional<Bytes>(Bytes{'E'}));
  EXPECT_EQ(body_text(developed), "E");
  EXPECT_EQ(*developed.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(*developed.header("Cache-Control"), "private, max-age=600");
  // An empty optional means that there is no developed picture, which is not a failure: the
  // picture as shot is served.
  EXPECT_EQ(body_text(full_answer(*fake, *f.state, 1, std::optional<Bytes>())), "WEBP");

  // edge (post rendering's route): the stamp is checked before the look.
  EXPECT_EQ(body_text(get("edge/" + P + "/1?x=1")), "invalid mask stamp");
  // The stamp is valid here, so the request reaches the check of t, where these three numbers are
  // refused. With t left out, the next request passes both checks and only lacks the picture.
  EXPECT_EQ(body_text(get("edge/" + P + "/1?s=r1.a&t=1,2,3")), "invalid look");
  EXPECT_EQ(body_text(get("edge/" + P + "/1?s=r1.a")), "not made yet");
}

}  // namespace protocol_test
