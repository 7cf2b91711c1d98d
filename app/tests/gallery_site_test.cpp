// The client gallery site through bfx-headless: galleries shared with the
// commands, then asked for over HTTP on 127.0.0.1 as a phone would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "app/tests/processing_support.hpp"
#include "core/db/database.hpp"
#include "core/hashing/hashing.hpp"
#include "core/imaging/encode.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "video/tests/clips.hpp"

namespace gallery_site_test {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::lan::Reply;

// The ports the program listens on at every interface (the gallery server;
// the media route listens on 127.0.0.1 only), from /proc.
std::set<std::uint16_t> open_ports(pid_t pid) {
  // The TCP table in /proc lists the sockets of every process, so the inodes behind this process's
  // own descriptors are collected first and used as a filter below.
  std::set<std::string> inodes;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read. The error_code overload then gives
    // an empty target, which is skipped, instead of throwing.
    std::error_code ec;
    const auto target = fs::read_symlink(fd.path(), ec).string();
    // The link reads like "socket:[12345]", 14 characters long: skipping the 8 of "socket:[" and
    // taking 14 - 9 = 5 leaves "12345", without the closing bracket.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  // This table holds IPv4 sockets; a listener on an IPv6 address would not show up here.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // Drops the heading row, which has no socket in it.
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    // The two queue counters are joined by a colon, and so are the timer fields, so each pair
    // reads as one word and the inode is the tenth.
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // 0A is the listening state and 00000000 is the address for every interface. A loopback
    // listener has another address here, so the media route drops out.
    if (state == "0A" && local.starts_with("00000000:") && inodes.contains(inode)) {
      // The port follows the eight address digits and the colon, in hexadecimal: "00000000:1F90"
      // gives 8080.
      ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
  }
  return ports;
}

// The width and height in a JPEG's frame header.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  // Starts past the two-byte start-of-image marker. The bound keeps the furthest read, at i + 8,
  // inside the string, so an empty or cut-off body falls through to {0, 0}.
  for (std::size_t i = 2; i + 9 < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(bytes[i + 1]);
    // Segment lengths are big-endian, hence the high byte first. The casts stop bytes above 0x7F
    // from turning negative.
    const auto length = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    // These markers open a frame header. The range stops at 0xC3 because 0xC4 is a Huffman table,
    // whose bytes would be misread as a size.
    if (marker >= 0xC0 && marker <= 0xC3) {
      // After marker, length and one byte of sample precision come height and then width, so the
      // pair is swapped to {w, h} on return.
      const int h = (static_cast<unsigned char>(bytes[i + 5]) << 8) | static_cast<unsigned char>(bytes[i + 6]);
      const int w = (static_cast<unsigned char>(bytes[i + 7]) << 8) | static_cast<unsigned char>(bytes[i + 8]);
      return {w, h};
    }
    // The length counts its own two bytes but not the marker's two: a segment of length 16 at
    // offset 2 puts the next marker at 20.
    i += 2 + static_cast<std::size_t>(length);
  }
  return {0, 0};
}

// Writes a gradient picture whose red level is the shade, so files of the same size still differ.
// It returns void because ASSERT_TRUE needs that; a failed encode ends this function but not its
// caller.
void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  bfx_core::imaging::RgbPicture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows are packed with three bytes per pixel and no padding: in a picture 320 wide, x = 2, y
      // = 1 starts at byte 966.
      std::uint8_t* p = &picture.pixels[(std::size_t{y} * w + x) * 3];
      p[0] = shade;
      // Multiplying before dividing keeps the ramp: at x = 319 and w = 320 this is 254, so the
      // value fits a byte.
      p[1] = static_cast<std::uint8_t>(x * 255 / w);
      p[2] = static_cast<std::uint8_t>(y * 255 / h);
    }
  }
  auto bytes = bfx_core::imaging::encode::encode_jpeg(picture, 85);
  ASSERT_TRUE(bytes);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before anything reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// One running program, one project and one catalog serve all the tests, so changes to the catalog
// outlast the test that makes them. Each test makes its own galleries and must leave none shared:
// the sharing test expects no open port at its start, and a server left running would break it.
class GallerySite : public ::testing::Test {
 protected:
  static inline std::unique_ptr<bfx_test::Headless> app;
  // The test's own handle on the program's catalog, used to look up ids and to change rows without
  // going through a command.
  static inline std::shared_ptr<bfx_core::db::Database> db;
  static inline std::int64_t project = 0;
  // The index is one less than the number in the file name: stills[1] is IMG_0002.
  static inline std::vector<std::int64_t> stills;  // IMG_0001 .. IMG_0014, gallery order
  static inline std::int64_t big = 0;              // 2400 x 1600
  static inline std::int64_t clip = 0;

  // The order matters: the files must exist before the project is created from their folder, and
  // the catalog must be open before id_of can look anything up.
  static void SetUpTestSuite() {
    app = std::make_unique<bfx_test::Headless>();
    const fs::path shoot = app->home() / "Garden";
    fs::create_directories(shoot);
    for (int i = 1; i <= 14; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      // Only the first picture is larger than both web copy sizes, 480 and 1600; the others are
      // smaller than either, for the check that copies are not enlarged. The highest shade is 14 *
      // 15 = 210, which still fits a byte.
      write_jpeg(shoot / name, i == 1 ? 2400 : 320, i == 1 ? 1600 : 240, static_cast<std::uint8_t>(i * 15));
    }
    const bfx_video_test::TempDir clips;
    const fs::path made = bfx_video_test::make_clip(clips, "party.mp4", "-c:v libx264 -pix_fmt yuv420p -an",
                                                    "testsrc2=size=320x240:rate=25", "", 1);
    // Placed beside the pictures so that the same import brings the clip into the project.
    fs::copy_file(made, shoot / "party.mp4");
    Json reply = app->command("create_project_from_folders", {{"paths", Json::array({shoot.string()})}})["ok"];
    project = reply["project"]["id"];
    // The ids are looked up after this wait, so that the import has had time to put its rows in
    // the catalog.
    bfx_test::wait_until_idle(*app, project);
    // The catalog is found by its file name, so the test does not depend on where under the home
    // folder the program keeps it.
    for (const auto& entry : fs::recursive_directory_iterator(app->home())) {
      if (entry.path().filename() == "catalog.db") db = *bfx_core::db::Database::open(entry.path());
    }
    for (int i = 1; i <= 14; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      // Ids are looked up by name, not assumed to follow the order of the files.
      stills.push_back(id_of(name));
    }
    big = stills[0];
    clip = id_of("party.mp4");
  }
  static void TearDownTestSuite() {
    // The test's handle on the catalog is let go before the program that owns the file.
    db.reset();
    app.reset();
  }

  // Reads the id straight from the catalog. File names are different throughout the shoot, so the
  // name alone picks one row.
  static std::int64_t id_of(const std::string& file) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT id FROM photos WHERE file_name = ?1", [](const auto& r) { return r.column_i64(0); }, file);
    });
  }
  // Runs a command that is expected to succeed. EXPECT is used because ASSERT cannot return from a
  // function with a value; after a failure the caller gets a null Json and the log shows the
  // command with its whole reply.
  static Json ok(const std::string& name, Json args) {
    Json reply = app->command(name, std::move(args));
    EXPECT_TRUE(reply.contains("ok")) << name << ": " << reply;
    return reply["ok"];
  }
  // Creates a gallery without sharing it. A null max_loves is sent as it is and means no limit.
  static Json gallery(const std::string& name, std::vector<std::int64_t> ids, Json max_loves = nullptr,
                      Json sales = nullptr, const std::string& watermark = "") {
    Json args{{"projectId", project},
              {"settings", {{"name", name}, {"watermark", watermark}, {"maxLoves", max_loves}}},
              {"photoIds", ids}};
    // Unlike the limit, missing sales are left out of the arguments altogether.
    if (!sales.is_null()) args["sales"] = sales;
    return ok("create_gallery", args);
  }
  static Json share(std::int64_t id, bool on = true) { return ok("share_gallery", {{"galleryId", id}, {"on", on}}); }
  // Looks the port up afresh for each request, since closing the last share ends the server and
  // the next share opens a new one. At least one gallery must be shared when this is called.
  static std::uint16_t port() {
    const auto ports = open_ports(app_pid());
    EXPECT_EQ(ports.size(), 1u);
    // An empty set has no first element to read, so 0 stands for no port.
    return ports.empty() ? 0 : *ports.begin();
  }
  static pid_t app_pid() { return app->pid(); }
  // Gives the first folder named "proofing" under the home folder, or an empty path when there is
  // none yet; callers must allow for that or ask for a copy first.
  static fs::path web_copies() {
    for (const auto& entry : fs::recursive_directory_iterator(app->home())) {
      if (entry.is_directory() && entry.path().filename() == "proofing") return entry.path();
    }
    return {};
  }

  // Extra headers are raw lines, each with its own \r\n at the end, as in "Accept-Language:
  // id\r\n".
  static Reply get(const std::string& target, const std::string& headers = {}) {
    return bfx_test::lan::get(port(), target, headers);
  }
  // Puts the target into the request line exactly as given, so odd paths reach the server
  // unchanged. No body is sent: the client actions carry their values in the query.
  static Reply call(const std::string& method, const std::string& target, const std::string& headers = {}) {
    return bfx_test::lan::send_request(port(),
                                       method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  static Reply post(const std::string& target, const std::string& headers = {}) {
    return call("POST", target, headers);
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a parse
  // error.
  static Json body_json(const Reply& r) { return Json::parse(r.body, nullptr, false); }
};

TEST_F(GallerySite, SharingGivesLinksAndTheLastUnshareClosesThePort) {
  const Json a = gallery("Sharing A", {stills[1], stills[2]});
  const Json b = gallery("Sharing B", {stills[3]});
  const std::int64_t ida = a["id"], idb = b["id"];
  const std::string token_a = a["token"], token_b = b["token"];
  // A gallery that was never shared answers in the same form as one whose sharing was stopped.
  EXPECT_EQ(ok("gallery_share", {{"galleryId", ida}}), Json::parse(R"({"sharing":false,"links":[]})"));
  // Goes through command directly, because ok would count the expected error as a failure.
  EXPECT_EQ(app->command("share_gallery", {{"galleryId", 987654}, {"on", true}})["error"]["code"], "not_found");
  // Neither creating galleries nor a refused share opens a port.
  EXPECT_TRUE(open_ports(app_pid()).empty());

  const Json first = share(ida);
  EXPECT_EQ(first["sharing"], true);
  // Kept to show later that a second share joins the same server.
  const std::uint16_t at = port();
  ASSERT_NE(at, 0);
  const std::regex link("http://[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+:" + std::to_string(at) + "/g/" + token_a);
  // The links depend on the network interfaces of the machine, so each one is checked but no
  // number of them is demanded.
  for (const auto& l : first["links"]) {
    EXPECT_TRUE(std::regex_match(l["url"].get<std::string>(), link)) << l;
    EXPECT_FALSE(l["interface"].get<std::string>().empty());
  }
  // Sharing again changes nothing: the same links come back, port included.
  EXPECT_EQ(share(ida), first);
  EXPECT_EQ(ok("gallery_share", {{"galleryId", ida}}), first);
  EXPECT_EQ(ok("gallery_share", {{"galleryId", idb}}), Json::parse(R"({"sharing":false,"links":[]})"));
  // The server is running and the token is real, but this gallery is not shared, so its page is
  // not found.
  EXPECT_EQ(get("/g/" + token_b).status, 404);

  // The second gallery joins before the first leaves, so the server is never without a gallery and
  // keeps its port.
  share(idb);
  EXPECT_EQ(share(ida, false), Json::parse(R"({"sharing":false,"links":[]})"));
  EXPECT_EQ(port(), at);
  EXPECT_EQ(get("/g/" + token_a).status, 404);
  EXPECT_EQ(get("/g/" + token_b).status, 200);
  EXPECT_EQ(get("/g/" + token_b + "/state").status, 200);

  share(idb, false);
  EXPECT_TRUE(open_ports(app_pid()).empty());
  // Stopping a share that is already stopped still succeeds.
  EXPECT_EQ(share(idb, false)["sharing"], false);

  // A new share opens a new server; deleting its only gallery closes it.
  share(ida);
  EXPECT_EQ(get("/g/" + token_a).status, 200);
  ok("delete_gallery", {{"galleryId", ida}});
  EXPECT_TRUE(open_ports(app_pid()).empty());
}

TEST_F(GallerySite, RoutesAnswerAsTheTableSays) {
  // stills[13] is withheld below and its row stays in the catalog for later tests. None of them
  // uses that photo: the garden party's slice ends at stills[12].
  const Json g = gallery("Routes", {stills[1], stills[13]}, 5, {{"prints", {{{"label", "4R"}, {"price", 5000}}}}});
  const std::string t = g["token"];
  const std::string p = std::to_string(stills[1]);
  // A real photo of the same project that is not in this gallery, so a 404 shows that membership
  // is checked and not just existence.
  const std::string outside = std::to_string(stills[5]);
  // A withheld photo of the gallery is as good as absent.
  bfx_test::insert_row(*db, "INSERT INTO withheld_photos (photo_id, since, unrecognised) VALUES (?1, 1, 0)",
                       Json::array({stills[13]}));
  const std::string withheld = std::to_string(stills[13]);
  share(g["id"]);
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::optional<std::string> allow;
  };
  std::string upper = t;
  // The cast keeps the argument in the range toupper accepts.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Among the finer cases: a GET on the love and done actions is 404, not 405; nineteen ones fit a
  // signed 64-bit integer yet match no photo; and a plus sign before an id in the path is refused,
  // although a print quantity may carry one.
  const Case cases[] = {
      {"GET", "/", 200, std::nullopt},
      {"POST", "/", 200, std::nullopt},
      {"PUT", "/", 405, "GET, HEAD, POST"},
      {"DELETE", "/g/" + t, 405, "GET, HEAD, POST"},
      {"GET", "/assets/gallery.js", 200, std::nullopt},
      {"POST", "/assets/gallery.js", 405, std::nullopt},
      {"GET", "/assets/gallery.js/x", 404, std::nullopt},
      {"GET", "/g/" + t, 200, std::nullopt},
      {"GET", "/g/" + t + "/", 200, std::nullopt},
      {"HEAD", "/g/" + t, 200, std::nullopt},
      {"GET", "/g/" + upper, 404, std::nullopt},
      {"GET", "/g/" + t.substr(1), 404, std::nullopt},
      {"GET", "/g/" + t + "0", 404, std::nullopt},
      {"GET", "/g/" + t + "//state", 404, std::nullopt},
      {"GET", "/g/" + t + "/state", 200, std::nullopt},
      {"POST", "/g/" + t + "/state", 405, "GET, HEAD"},
      {"POST", "/g/" + t + "/t/" + p + ".jpg", 405, "GET, HEAD"},
      {"GET", "/g/" + t + "/love/" + p, 404, std::nullopt},
      {"GET", "/g/" + t + "/done", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/" + std::string(19, '1') + ".jpg", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/+" + p + ".jpg", 404, std::nullopt},
      {"POST", "/g/" + t + "/love/+7?v=Ann", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/" + p + ".JPG", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/" + p + ".png", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/" + outside + ".jpg", 404, std::nullopt},
      {"GET", "/g/" + t + "/t/" + withheld + ".jpg", 404, std::nullopt},
      {"POST", "/g/" + t + "/love/" + outside + "?v=Ann", 404, std::nullopt},
      {"GET", "/g/" + t + "/nothing", 404, std::nullopt},
      {"GET", "/elsewhere", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    const Reply r = call(c.method, c.path);
    // Stops at the first request without a reply, since the checks below would have nothing to
    // look at.
    ASSERT_TRUE(r.ok) << c.method << " " << c.path;
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // Both sides are optional, so nullopt demands that the header is absent.
    EXPECT_EQ(r.header("Allow"), c.allow) << c.method << " " << c.path;
    // This header and the next two are expected on every answer, errors included.
    EXPECT_EQ(r.header("Connection"), "close") << c.path;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << c.path;
    // A missing page is answered with an HTML page meant for people, a refused method with one
    // line of plain text.
    if (c.status == 404) {
      EXPECT_NE(r.body.find("<title>Gallery not found</title>"), std::string::npos) << c.path;
    }
    if (c.status == 405) {
      EXPECT_EQ(r.body, "Method Not Allowed\n") << c.path;
    }
  }
  const Reply script = get("/assets/gallery.js");
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.header("Cache-Control"), "no-cache");
  // Text from inside the script shows that the body is the script and not some other page with
  // status 200.
  EXPECT_NE(script.body.find("bfx.gallery.viewer."), std::string::npos);
  share(g["id"], false);
}

TEST_F(GallerySite, HostilePathsReachNothingOutsideTheCopies) {
  const Json g = gallery("Hostile", {stills[1]});
  const std::string t = g["token"];
  share(g["id"]);
  const fs::path secret = app->home() / "secret.jpg";
  // The file really exists above the copies folder, so a path that climbed out would have
  // something to return and the 404s below mean more.
  std::ofstream(secret) << "SECRET-BYTES";
  const std::string p = std::to_string(stills[1]);
  // Climbing paths come raw and percent-encoded, next to encoded NULs and doubled slashes. Some
  // would name a real page if tidied up: "/g/../g/" plus the token becomes the gallery itself.
  // Their 404 shows that paths are matched as sent.
  const std::string paths[] = {
      "/g/" + t + "/t/../../../../secret.jpg",
      "/g/" + t + "/t/..%2f..%2fsecret.jpg",
      "/g/" + t + "/t/%2e%2e%2f%2e%2e%2fsecret.jpg",
      "/g/" + t + "/t/" + p + ".jpg%00.png",
      "/g/" + t + "/t/" + p + "%00.jpg",
      "/g/" + t + "//t/" + p + ".jpg",
      "/g/" + t + "/t//" + p + ".jpg",
      "//g/" + t + "/t/" + p + ".jpg",
      "/g/" + t + "/p/..",
      "/g/" + t + "/v/../" + p + ".mp4",
      "/assets/gallery.js/../../secret.jpg",
      "/assets/../g/" + t,
      "/g/../g/" + t,
  };
  for (const auto& path : paths) {
    const Reply r = get(path);
    ASSERT_TRUE(r.ok) << path;
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << path;
  }
  // A raw NUL never reaches a route.
  const Reply nul = bfx_test::lan::send_request(
      port(), std::string("GET /g/") + t + "/t/" + p + std::string(1, '\0') + ".jpg HTTP/1.1\r\n\r\n");
  // Anything but 200 will do, so a reply is not demanded: the server may refuse the request or
  // just close the connection.
  EXPECT_NE(nul.status, 200);
  // The copies folder holds only gallery folders of copies named by numbers.
  const fs::path copies = web_copies();
  // No valid copy is requested in this test, so when it runs alone the folder may not exist yet.
  if (!copies.empty()) {
    // Folders are the gallery id and twelve hex digits; files are the photo id, its revision and
    // the copy's size.
    const std::regex folder("[0-9]+-[0-9a-f]{12}"), file("[0-9]+-[0-9]+-(480|1600)\\.jpg");
    for (const auto& entry : fs::recursive_directory_iterator(copies)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(entry.is_directory() ? std::regex_match(name, folder) : std::regex_match(name, file)) << name;
    }
  }
  share(g["id"], false);
}

TEST_F(GallerySite, PagesAreExactInBothLanguages) {
  const Json sells = {
      {"beyondPackage", "paid"}, {"extraPrice", 50000}, {"prints", {{{"label", "4R"}, {"price", 5000}}}}};
  // The name holds the characters that HTML must escape, for the title and heading checks below.
  const Json g = gallery("A<b>&", {stills[1]}, 10, sells);
  const std::string t = g["token"];
  // The three galleries cover the header's three forms: package with extras and prints, prints
  // alone, and no sales at all.
  const Json prints_only = gallery("Prints", {stills[1]}, nullptr, {{"prints", {{{"label", "4R"}, {"price", 5000}}}}});
  const Json plain = gallery("Plain", {stills[1]});
  share(g["id"]);
  share(prints_only["id"]);
  share(plain["id"]);

  const Reply start = get("/");
  EXPECT_EQ(start.header("Cache-Control"), "no-store");
  // Inline styles are allowed because the page carries its own style element; scripts may come
  // only from the server itself, which is why the page loads its script as a file.
  EXPECT_EQ(start.header("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(start.header("Content-Type"), "text/html; charset=utf-8");
  const std::string style_start = "<style>";
  // The page is compared before and after the style element, so the styling can change without
  // touching this test.
  const auto style_at = start.body.find(style_start);
  const auto style_end = start.body.find("</style>\n");
  ASSERT_NE(style_at, std::string::npos);
  EXPECT_EQ(start.body.substr(0, style_at),
            "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">\n"
            "<meta name=\"color-scheme\" content=\"dark\">\n<meta name=\"robots\" content=\"noindex\">\n"
            "<title>Client gallery</title>\n");
  EXPECT_EQ(start.body.substr(style_end),
            "</style>\n</head>\n<body><main>\n<p class=\"note\">Scan the QR code the photographer shows you to open "
            "your gallery.</p>\n</main></body>\n</html>\n");
  // A regional tag with a weight selects Indonesian here; the bare tag "id" does the same further
  // down.
  const Reply start_id = get("/", "Accept-Language: id-ID,id;q=0.9\r\n");
  EXPECT_NE(start_id.body.find("<html lang=\"id\">\n"), std::string::npos);
  EXPECT_NE(start_id.body.find("<title>Galeri klien</title>"), std::string::npos);

  const Reply page = get("/g/" + t);
  EXPECT_NE(page.body.find("<title>A&lt;b&gt;&amp;</title>"), std::string::npos);
  // The unescaped name may not appear anywhere in the page, not just in the title.
  EXPECT_EQ(page.body.find("A<b>"), std::string::npos);
  // The limit of 10 and the extra price of 50000 are written into the sentence, with a dot between
  // the thousands.
  EXPECT_NE(page.body.find("\n<header><h1>A&lt;b&gt;&amp;</h1><p id=\"hint\">Tap the heart on the photos you love.</p>"
                           "<p class=\"package\">Your package includes 10 photos; each one beyond that is Rp50.000. "
                           "Prints can be ordered in the Order tab.</p></header>\n<div id=\"app\" hidden></div>\n"),
            std::string::npos);
  EXPECT_NE(page.body.find("<script src=\"/assets/gallery.js\" defer></script>\n<noscript><p class=\"note\">Turn on "
                           "JavaScript to choose photos.</p></noscript>\n"),
            std::string::npos);
  const std::string open_tag = "<script type=\"application/json\" id=\"texts\">";
  const auto texts_at = page.body.find(open_tag) + open_tag.size();
  // Cuts the JSON out up to the first closing script tag, which is where a browser would end it
  // too.
  const std::string texts = page.body.substr(texts_at, page.body.find("</script>", texts_at) - texts_at);
  const Json parsed = Json::parse(texts);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(parsed["token"], t);
  EXPECT_EQ(parsed["max"], 10);
  EXPECT_EQ(parsed["extraNote"], "Photos beyond the 10 in your package are Rp50.000 each.");
  EXPECT_EQ(parsed["sent"], "Sent ✓");
  // A text holding "</script>" would end the block early, so no raw "<" may appear in it.
  EXPECT_EQ(texts.find('<'), std::string::npos);

  const Reply page_id = get("/g/" + t, "Accept-Language: id\r\n");
  EXPECT_NE(page_id.body.find("<p class=\"package\">Paket Anda berisi 10 foto; setiap foto tambahan Rp50.000. Cetak "
                              "foto bisa dipesan di tab Pesanan.</p>"),
            std::string::npos);
  EXPECT_NE(page_id.body.find("\"extraNote\":\"Foto di luar 10 foto paket dihitung Rp50.000 per foto.\""),
            std::string::npos);

  const Reply prints = get("/g/" + prints_only["token"].get<std::string>());
  // With no limit there is no package sentence, the note on extras is empty and the maximum is
  // null.
  EXPECT_NE(prints.body.find("<p class=\"package\">Prints can be ordered in the Order tab.</p></header>"),
            std::string::npos);
  EXPECT_NE(prints.body.find("\"extraNote\":\"\""), std::string::npos);
  EXPECT_NE(prints.body.find("\"max\":null"), std::string::npos);
  const Reply none = get("/g/" + plain["token"].get<std::string>());
  // Without sales the paragraph is left out, not sent empty.
  EXPECT_EQ(none.body.find("class=\"package\""), std::string::npos);
  // All three must be stopped, as any one of them would keep the port open for the next test.
  share(g["id"], false);
  share(prints_only["id"], false);
  share(plain["id"], false);
}

TEST_F(GallerySite, WebCopiesAreSizedNamedAndRemadeAfterEdits) {
  const Json g = gallery("Copies", {big, stills[1]}, nullptr, nullptr, "Studio Proof");
  const std::string t = g["token"];
  const std::int64_t id = g["id"];
  share(id);
  const std::string b = std::to_string(big);
  const Reply thumb = get("/g/" + t + "/t/" + b + ".jpg");
  ASSERT_EQ(thumb.status, 200);
  // The long side is brought down to 480: 1600 * 480 / 2400 = 320.
  EXPECT_EQ(jpeg_size(thumb.body), (std::pair<int, int>{480, 320}));
  EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
  // Searched for in the raw head because the order of the two headers is checked as well.
  const auto cache_at = thumb.head.find("Cache-Control: private, max-age=3600\r\n");
  const auto inline_at = thumb.head.find("Content-Disposition: inline\r\n");
  ASSERT_NE(cache_at, std::string::npos);
  ASSERT_NE(inline_at, std::string::npos);
  EXPECT_LT(cache_at, inline_at);
  const Reply full = get("/g/" + t + "/p/" + b + ".jpg");
  // 1600 * 1600 / 2400 is 1066.67, so the height is rounded and not cut off.
  EXPECT_EQ(jpeg_size(full.body), (std::pair<int, int>{1600, 1067}));
  // Leading zeros give the same number, so the same copy is served.
  EXPECT_EQ(get("/g/" + t + "/t/000" + b + ".jpg").body, thumb.body);
  // A picture smaller than the copy size keeps its own size.
  EXPECT_EQ(jpeg_size(get("/g/" + t + "/p/" + std::to_string(stills[1]) + ".jpg").body),
            (std::pair<int, int>{320, 240}));

  const std::string text = "Studio Proof";
  // The folder name carries the first twelve characters of the watermark text's hash, so each text
  // gets its own folder.
  const std::string key =
      bfx_core::hashing::content_hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
          .substr(0, 12);
  const fs::path folder = web_copies() / (std::to_string(id) + "-" + key);
  // Read from the catalog, not assumed, since the copy's file name depends on the exact revision.
  const std::int64_t rev = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT thumb_rev FROM photos WHERE id = ?1", [](const auto& r) { return r.column_i64(0); }, big);
  });
  const fs::path copy = folder / (b + "-" + std::to_string(rev) + "-480.jpg");
  ASSERT_TRUE(fs::exists(copy)) << copy;
  // The stored copy is what is served.
  std::ifstream in(copy, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, thumb.body);
  // A link planted in the copy's place is never followed: the copy is made again.
  const fs::path secret = web_copies() / "planted-secret.txt";
  std::ofstream(secret) << "private";
  // The real copy has to go first: a link cannot be created where a file already stands.
  fs::remove(copy);
  fs::create_symlink(secret, copy);
  const Reply relinked = get("/g/" + t + "/t/" + b + ".jpg");
  ASSERT_EQ(relinked.status, 200);
  // The size proves that a picture came back and not the text the link points to.
  EXPECT_EQ(jpeg_size(relinked.body), (std::pair<int, int>{480, 320}));
  // The link itself was replaced by a regular file, so later requests do not meet it again.
  EXPECT_FALSE(fs::is_symlink(copy));
  // The hostile paths test accepts only gallery folders and numbered copies in here, so the
  // planted file must not stay behind.
  fs::remove(secret);

  // An edit raises the photo's revision: a new copy, the old one left alone.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
    // The row is changed without telling the program, so the check below passes only if the
    // revision is read from the catalog after this point.
    auto done = c.execute("UPDATE photos SET thumb_rev = thumb_rev + 1 WHERE id = ?1", big);
    if (!done) return bfx_core::fail(done.error());
    return {};
  }));
  ASSERT_EQ(get("/g/" + t + "/t/" + b + ".jpg").status, 200);
  EXPECT_TRUE(fs::exists(folder / (b + "-" + std::to_string(rev + 1) + "-480.jpg")));

  // Another watermark: another folder, with its own copies.
  ok("update_gallery", {{"galleryId", id}, {"settings", {{"name", "Copies"}, {"watermark", "Other"}}}});
  const Reply marked = get("/g/" + t + "/t/" + b + ".jpg");
  ASSERT_EQ(marked.status, 200);
  // The photo and its revision are unchanged, so the difference comes from the watermark.
  EXPECT_NE(marked.body, thumb.body);
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(web_copies())) {
    // The dash keeps gallery 1 from also matching the folders of gallery 12.
    if (entry.path().filename().string().starts_with(std::to_string(id) + "-")) {
      folders.insert(entry.path().filename().string());
    }
  }
  // One folder for "Studio Proof" and one for "Other": changing the watermark does not remove the
  // earlier copies.
  EXPECT_EQ(folders.size(), 2u);
  share(id, false);
}

TEST_F(GallerySite, ClientActionsAnswerWithExactBodies) {
  const Json sells = {{"prints", {{{"label", "4R"}, {"price", 5000}}}}};
  const Json g = gallery("Actions", {stills[1], stills[2], stills[3]}, 2, sells);
  const std::string t = g["token"];
  const std::int64_t id = g["id"];
  const std::string p1 = std::to_string(stills[1]), p2 = std::to_string(stills[2]), p3 = std::to_string(stills[3]);
  share(id);
  // The program gives the print size its id, so it is read back. This relies on the gallery just
  // made being first in the list.
  const std::int64_t size = ok("list_galleries", {{"projectId", project}})[0]["sales"]["prints"][0]["id"];
  const std::string s = "&s=" + std::to_string(size);
  struct Case {
    std::string path;
    int status;
    const char* body;
  };
  // These run before any heart is given: a missing or blank name is refused, "%20%20" counts as
  // blank, prints need a loved photo, and an order without photos cannot be sent.
  const Case before[] = {
      {"/love/" + p1, 400, R"({"error":"name"})"},  {"/love/" + p1 + "?v=%20%20", 400, R"({"error":"name"})"},
      {"/done?v=", 400, R"({"error":"name"})"},     {"/print/" + p1 + "?v=Ann&q=1" + s, 409, R"({"error":"notLoved"})"},
      {"/done?v=Ann", 409, R"({"error":"empty"})"},
  };
  for (const auto& c : before) {
    const Reply r = post("/g/" + t + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // Without "on" in the query the request gives a heart.
  EXPECT_EQ(post("/g/" + t + "/love/" + p1 + "?v=Ann").status, 200);
  // "ann" and "Ann" are the same viewer, or the count would be 1 here; "on=10" also counts as
  // giving a heart.
  const Json second = body_json(post("/g/" + t + "/love/" + p2 + "?v=ann&on=10"));
  EXPECT_EQ(second["loved"], true);
  EXPECT_EQ(second["count"], 2);
  // Both hearts are used, so a third photo is refused with the present count. The quantity is
  // judged before the size: with both missing, the answer is "quantity".
  const Case after[] = {
      {"/love/" + p3 + "?v=Ann", 409, R"({"count":2,"error":"full"})"},
      {"/print/" + p1 + "?v=Ann&q=100" + s, 400, R"({"error":"quantity"})"},
      {"/print/" + p1 + "?v=Ann&q=-1" + s, 400, R"({"error":"quantity"})"},
      {"/print/" + p1 + "?v=Ann", 400, R"({"error":"quantity"})"},
      {"/print/" + p1 + "?v=Ann&q=1", 400, R"({"error":"size"})"},
      {"/print/" + p1 + "?v=Ann&q=1&s=99999", 400, R"({"error":"size"})"},
  };
  for (const auto& c : after) {
    const Reply r = post("/g/" + t + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
  // "%2B02" decodes to "+02", which is read as 2.
  const Json printed = body_json(post("/g/" + t + "/print/" + p1 + "?v=Ann&q=%2B02" + s));
  EXPECT_EQ(printed["order"]["prints"],
            Json::parse("[{\"photo\":" + p1 + ",\"quantity\":2,\"size\":" + std::to_string(size) + "}]"));
  EXPECT_EQ(printed["order"]["line"], "2 of 2 photos · 2 prints");
  // Taking the heart away takes its prints with it.
  const Json removed = body_json(post("/g/" + t + "/love/" + p1 + "?v=Ann&on=0"));
  EXPECT_EQ(removed["loved"], false);
  EXPECT_EQ(removed["count"], 1);
  EXPECT_EQ(removed["order"]["prints"], Json::array());
  const Json state = body_json(get("/g/" + t + "/state?v=Ann"));
  // Only the second photo is left, under the name as first written.
  EXPECT_EQ(state["loved"], Json::array({stills[2]}));
  // Every change told the desktop window which gallery changed.
  const Json event = app->wait_event("proofing");
  EXPECT_EQ(event["payload"], id);
  share(id, false);
}

TEST_F(GallerySite, TheGardenPartyOrderComesFromTheState) {
  const Json sells = {{"beyondPackage", "paid"},
                      {"extraPrice", 50000},
                      {"prints", {{{"label", "4R"}, {"price", 5000}}}},
                      {"whatsapp", "0812 3456 7890"},
                      {"payment", "<b>x</b>"}};
  // Twelve photos, IMG_0002 to IMG_0013: two more than the package of ten.
  std::vector<std::int64_t> ids(stills.begin() + 1, stills.begin() + 13);
  const Json g = gallery("Garden party", ids, 10, sells);
  const std::string t = g["token"];
  const std::int64_t id = g["id"];
  share(id);
  const std::int64_t size = ok("list_galleries", {{"projectId", project}})[0]["sales"]["prints"][0]["id"];
  // All twelve hearts are accepted because photos beyond the package are paid for, where the
  // Actions gallery refuses the one past its limit.
  for (const auto photo : ids) {
    ASSERT_EQ(post("/g/" + t + "/love/" + std::to_string(photo) + "?v=Rina").status, 200);
  }
  ASSERT_EQ(post("/g/" + t + "/print/" + std::to_string(ids[0]) + "?v=Rina&q=3&s=" + std::to_string(size)).status, 200);
  ASSERT_EQ(post("/g/" + t + "/done?v=Rina").status, 200);
  const Json state = body_json(get("/g/" + t + "/state?v=Rina"));
  const Json& order = state["order"];
  EXPECT_EQ(order["line"], "12 of 10 package photos · 2 extra × Rp50.000 · 3 prints");
  // 2 * 50000 = 100000 for the extra photos and 3 * 5000 = 15000 for the prints, which add up to
  // the 115000 below.
  EXPECT_EQ(order["lines"], Json::parse(R"([{"amount":"Rp100.000","text":"2 extra photos × Rp50.000"},)"
                                        R"({"amount":"Rp15.000","text":"Prints 4R: 3 × Rp5.000"}])"));
  EXPECT_EQ(order["totalText"], "Rp115.000");
  EXPECT_EQ(order["status"], "submitted");
  const std::string summary = order["summary"];
  // The photographer's command and the client's page must give the same summary, word for word.
  EXPECT_EQ(summary, ok("gallery_order_summary", {{"galleryId", id}, {"viewer", "Rina"}}));
  // Seven line breaks make eight lines, with none after the total.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7);
  EXPECT_TRUE(summary.starts_with("Photo order — Garden party\nName: Rina\n")) << summary;
  EXPECT_TRUE(summary.ends_with("\nTotal: Rp115.000")) << summary;
  // JSON carries the payment text as typed, with no HTML escaping.
  EXPECT_EQ(state["shop"]["payment"], "<b>x</b>");
  // The label is the file name without its extension; the first photo here is stills[1].
  EXPECT_EQ(state["shop"]["labels"][0], "IMG_0002");
  EXPECT_EQ(state["max"], 10);
  // Without a viewer's name there is no order to show and no photo is loved.
  const Json bare = body_json(get("/g/" + t + "/state"));
  EXPECT_FALSE(bare.contains("order"));
  EXPECT_EQ(bare["loved"], Json::array());
  // The same stored order is worded in the language of each request.
  const Json indonesian = body_json(get("/g/" + t + "/state?v=Rina", "Accept-Language: id\r\n"));
  EXPECT_EQ(indonesian["order"]["line"], "12 dari 10 foto paket · 2 tambahan × Rp50.000 · 3 cetak");

  ok("set_gallery_order_paid", {{"galleryId", id}, {"viewer", "Rina"}, {"paid", true}});
  const std::string p = std::to_string(ids[1]);
  // Once the order is paid, hearts and prints can no longer be changed.
  EXPECT_EQ(post("/g/" + t + "/love/" + p + "?v=Rina&on=0").body, R"({"error":"paid"})");
  EXPECT_EQ(post("/g/" + t + "/print/" + p + "?v=Rina&q=1&s=" + std::to_string(size)).body, R"({"error":"paid"})");
  const Reply done = post("/g/" + t + "/done?v=Rina");
  // Sending a paid order again is not an error: it returns the order as it stands and the status
  // remains "paid".
  EXPECT_EQ(done.status, 200);
  Json paid_order = body_json(get("/g/" + t + "/state?v=Rina"))["order"];
  EXPECT_EQ(body_json(done)["order"], paid_order);
  EXPECT_EQ(paid_order["status"], "paid");
  EXPECT_EQ(paid_order["totalText"], "Rp115.000");
  share(id, false);
}

TEST_F(GallerySite, ClipsArePreparedThenServedByRange) {
  const Json g = gallery("Clips", {stills[1], clip});
  const std::string t = g["token"];
  share(g["id"]);
  const std::string path = "/g/" + t + "/v/" + std::to_string(clip) + ".mp4";
  // No other test asks for this clip, so no prepared copy can exist yet and the first answer has
  // to be the waiting one.
  const Reply first = get(path);
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "Preparing\n");
  EXPECT_EQ(first.header("Retry-After"), "3");
  // Only the clip is listed, not the still that shares the gallery.
  EXPECT_EQ(body_json(get("/g/" + t + "/state"))["videos"], Json::array({clip}));
  Reply ready;
  // Asks up to 600 times with 100 ms between tries, about a minute plus the requests themselves.
  // Any status but 503 ends the wait, so an error shows at once in the check below.
  for (int i = 0; i < 600; ++i) {
    ready = get(path, "Range: bytes=0-\r\n");
    if (ready.status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The range from byte 0 covers the whole file, yet the answer is still 206 because a range was
  // asked for.
  EXPECT_EQ(ready.status, 206);
  EXPECT_EQ(ready.header("Content-Type"), "video/mp4");
  EXPECT_TRUE(ready.header("Content-Range").has_value());
  EXPECT_EQ(ready.header("Cache-Control"), "private, max-age=3600");
  // The still belongs to the gallery but is no video, so the clip route does not find it.
  EXPECT_EQ(get("/g/" + t + "/v/" + std::to_string(stills[1]) + ".mp4").status, 404);
  share(g["id"], false);
}

}  // namespace gallery_site_test
