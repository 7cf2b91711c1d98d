// The server over real sockets, always on 127.0.0.1.
#include "core/lan/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/lan/tests/loopback_client.hpp"
#include "core/lan/tests/slow_readers.hpp"
#include "core/log.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/cpu.hpp"
#include "core/util/thread.hpp"

using namespace bfx_core::lan;
using namespace std::chrono_literals;
using bfx_test::lan::Client;
using bfx_test::lan::Reply;

namespace {

class FunctionHandler : public Handler {
 public:
  explicit FunctionHandler(std::function<Response(const Request&)> respond) : respond_(std::move(respond)) {}
  Response respond(const Request& request) override { return respond_(request); }

 private:
  std::function<Response(const Request&)> respond_;
};

std::shared_ptr<Handler> handler(std::function<Response(const Request&)> respond) {
  return std::make_shared<FunctionHandler>(std::move(respond));
}

HttpServer start(std::shared_ptr<Handler> site, const ServerLimits& limits = {}) {
  auto server = HttpServer::start({0}, std::move(site), "bfx-test-site", limits);
  if (!server) throw std::runtime_error(server.error().text());
  return std::move(*server);
}

// Polls the condition until it holds or the limit passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Threads of the pool of the server `start` makes, by their name as the system keeps it (15 characters).
std::size_t pool_threads() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    if (name == std::string_view("bfx-test-site-conn").substr(0, 15)) ++count;
  }
  return count;
}

// A port nobody listens on right now.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Loopback addresses the test clients connect from, eight connections each at most.
const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

// Waits (a long while at most) until the server closes the connection;
// true when it did, with an end of stream or a reset, and sent nothing.
bool closed_without_a_byte(const Client& client) {
  pollfd waiting{client.fd(), POLLIN, 0};
  if (::poll(&waiting, 1, 20'000) <= 0) return false;
  char byte;
  const ssize_t got = ::recv(client.fd(), &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string head_of_size(std::size_t size) {
  std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
  head += std::string(size - head.size() - 4, 'p');
  head += "\r\n\r\n";
  return head;
}

// Trickles one byte per interval on every open client until the server has
// closed each of them (or the limit passes); returns the bytes each received.
std::vector<std::string> trickle_until_closed(std::vector<Client>& clients, std::string_view drip) {
  constexpr auto limit = 10s;
  std::vector<std::string> received(clients.size());
  std::vector<bool> open(clients.size(), true);
  std::size_t next_byte = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::count(open.begin(), open.end(), true) > 0 && std::chrono::steady_clock::now() < end) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!open[i]) continue;
      char buffer[4096];
      const ssize_t got = ::recv(clients[i].fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) received[i].append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        open[i] = false;
        continue;
      }
      if (got < 0) (void)::send(clients[i].fd(), &drip[next_byte % drip.size()], 1, MSG_NOSIGNAL);
    }
    ++next_byte;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(std::count(open.begin(), open.end(), true), 0) << "a trickling client was never closed";
  return received;
}

// Holds the site's calls inside until opened (20 s at most), counting them.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;

  Response hold(std::string_view body) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return release; });
    return Response::text(200, body);
  }
  bool reached(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return inside == count; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
  }
};

// Sends the request on `count` new connections, from kAddresses in turn
// eight at a time, or all from 127.0.0.1.
std::vector<Client> send_on_each(std::uint16_t port, int count, std::string_view request, bool spread) {
  std::vector<Client> clients;
  for (int i = 0; i < count; ++i) {
    clients.emplace_back(port, spread ? kAddresses[i / 8] : nullptr);
    EXPECT_TRUE(clients.back().send(request));
  }
  return clients;
}

void expect_bodies(std::vector<Client>& clients, std::string_view body) {
  for (auto& client : clients) {
    bfx_test::lan::set_receive_timeout(client, 30s);
    std::string raw;
    ASSERT_TRUE(client.read_to_end(&raw));
    EXPECT_EQ(bfx_test::lan::parse_reply(raw).body, body);
  }
}

}  // namespace

TEST(HttpServerTest, StartsOnTheFirstFreePortAndStopsWhenDropped) {
  bfx_core::log::Capture capture;
  auto site = handler([](const Request&) { return Response::text(200, "ok"); });

  auto first = HttpServer::start({0}, site, "bfx-test-a");
  ASSERT_TRUE(first);
  const std::uint16_t taken = first->port();
  EXPECT_NE(taken, 0);

  auto fallback = HttpServer::start({taken, 0}, site, "bfx-test-b");
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->port(), taken);
  EXPECT_EQ(bfx_test::lan::get(fallback->port(), "/").status, 200);

  // A port free a moment ago may be taken meanwhile by another test's
  // connection; a server that skipped a free first port never gets it.
  std::uint16_t wanted = 0;
  std::size_t attempts = 0;
  std::expected<HttpServer, bfx_core::error::SystemError> exact = std::unexpected(bfx_core::error::SystemError{});
  while (attempts < 5 && (!exact || exact->port() != wanted)) {
    ++attempts;
    wanted = free_port();
    exact = HttpServer::start({wanted, 0}, site, "bfx-test-c");
    ASSERT_TRUE(exact);
  }
  EXPECT_EQ(exact->port(), wanted);

  auto busy = HttpServer::start({taken}, site, "bfx-test-d");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().os_code, EADDRINUSE);

  auto none = HttpServer::start({}, site, "bfx-test-e");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no port to listen on");

  auto started = capture.find("local server started");
  ASSERT_EQ(started.size(), 2 + attempts);
  EXPECT_EQ(*started[0].field("port"), std::to_string(taken));
  EXPECT_EQ(*started[0].field("server"), "bfx-test-a");
  EXPECT_EQ(started[0].target, "bfx_core::lan");

  *first = std::move(*exact);  // stops the first server
  EXPECT_FALSE(Client(taken).connected());
  EXPECT_EQ(first->port(), wanted);
  EXPECT_EQ(bfx_test::lan::get(wanted, "/").status, 200);
  first = std::unexpected(bfx_core::error::SystemError{});  // drops the second
  EXPECT_FALSE(Client(wanted).connected());
  auto stopped = capture.find("local server stopped");
  ASSERT_EQ(stopped.size(), 1 + attempts);
  EXPECT_EQ(*stopped.back().field("port"), std::to_string(wanted));
}

TEST(HttpServerTest, AnswersByteForByteInTheVisitorsLanguage) {
  auto server = start(handler([](const Request& request) {
    const std::string text = bfx_core::i18n::tr("Hello", "Halo") + " " + request.method + " " + request.path + " " +
                             request.query + " " + bfx_core::util::thread_name();
    return Response::text(200, text).header("X-Site", "test");
  }));
  const Reply english = bfx_test::lan::get(server.port(), "/a%20b?c=1");
  ASSERT_TRUE(english.ok);
  const std::string body = "Hello GET /a%20b c=1 bfx-test-site-conn\n";
  EXPECT_EQ(english.raw,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Connection: close\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "Referrer-Policy: no-referrer\r\n"
                "X-Site: test\r\n"
                "\r\n" +
                body);

  const Reply indonesian = bfx_test::lan::get(server.port(), "/", "Accept-LANGUAGE: id-ID,id;q=0.9,en;q=0.8\r\n");
  EXPECT_EQ(indonesian.raw,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 31\r\n"
            "Connection: close\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Site: test\r\n"
            "\r\n"
            "Halo GET /  bfx-test-site-conn\n");
  // The override belonged to that request's thread only.
  EXPECT_EQ(bfx_core::i18n::effective(), bfx_core::i18n::Lang::English);
  EXPECT_EQ(bfx_test::lan::get(server.port(), "/").body.substr(0, 5), "Hello");
}

TEST(HttpServerTest, TheServersOwnErrorsAreInEnglishWhateverTheVisitorsLanguage) {
  std::atomic<int> calls{0};
  auto server = start(handler([&](const Request&) {
    ++calls;
    return Response::text(200, bfx_core::i18n::tr("Hello", "Halo"));
  }));
  const std::string bad_request =
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 12\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "\r\n"
      "Bad Request\n";
  const std::string too_large =
      "HTTP/1.1 431 Request Header Fields Too Large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 32\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "\r\n"
      "Request Header Fields Too Large\n";
  const std::pair<std::string, const std::string*> cases[] = {
      {"GET  / HTTP/1.1\r\nAccept-Language: id\r\n\r\n", &bad_request},
      {"GET / HTTP/2\r\nAccept-Language: id-ID,id;q=0.9\r\n\r\n", &bad_request},
      // The request line is fine but the head is not UTF-8.
      {"GET / HTTP/1.1\r\nAccept-Language: id\r\nX-Name: \xFF\r\n\r\n", &bad_request},
      {"GET / HTTP/1.1\r\nAccept-Language: id\r\nX-Pad: " + std::string(8200, 'p') + "\r\n\r\n", &too_large},
  };
  for (const auto& [request, reply] : cases) {
    EXPECT_EQ(bfx_test::lan::send_request(server.port(), request).raw, *reply) << request.substr(0, 40);
  }
  EXPECT_EQ(calls.load(), 0);
  // The same language header on a good request does reach the site.
  EXPECT_EQ(bfx_test::lan::get(server.port(), "/", "Accept-Language: id\r\n").body, "Halo\n");
}

TEST(HttpServerTest, HeadLimitsAndMalformedRequests) {
  std::atomic<int> calls{0};
  auto server = start(handler([&](const Request&) {
    ++calls;
    return Response::text(200, "served");
  }));
  const auto port = server.port();

  const std::string exact = head_of_size(kMaxHeadBytes);
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(bfx_test::lan::send_request(port, exact).body, "served\n");
  // Bytes after the head are a body the server never reads as the request.
  EXPECT_EQ(bfx_test::lan::send_request(port, exact + "GET /x HTTP/1.1\r\n\r\n").body, "served\n");
  EXPECT_EQ(calls.load(), 2);

  struct Case {
    std::string request;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {head_of_size(kMaxHeadBytes + 1), 431, "Request Header Fields Too Large\n"},
      {std::string(9000, 'a'), 431, "Request Header Fields Too Large\n"},
      {"GET a HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
      {"GET / HTTP/2\r\n\r\n", 400, "Bad Request\n"},
      {"GET  / HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
      {"\r\n\r\n", 400, "Bad Request\n"},
      {"GET /\xC3 HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
  };
  for (const auto& c : cases) {
    const Reply reply = bfx_test::lan::send_request(port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 40);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
  }
  EXPECT_EQ(calls.load(), 2);

  // A client that hangs up before the head ends gets nothing and costs nothing.
  {
    Client client(port);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost"));
    ::shutdown(client.fd(), SHUT_WR);
    std::string got;
    EXPECT_EQ(client.read_to_end(&got).value_or(0), 0u);
  }
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
  EXPECT_EQ(calls.load(), 2);
}

TEST(HttpServerTest, FilesRangesAndHead) {
  bfx_test::TempDir dir;
  const auto path = dir / "photo.jpg";
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << content;
  auto server = start(handler([&](const Request& request) {
    return Response::file_range(path, "image/jpeg", request.header("range"))
        .header("Content-Disposition", disposition("attachment", "photo.jpg"));
  }));
  const auto port = server.port();

  const Reply whole = bfx_test::lan::get(port, "/");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  const Reply head = bfx_test::lan::send_request(port, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.raw, whole.head);  // same head, same Content-Length, no body

  const Reply part = bfx_test::lan::get(port, "/", "Range: bytes=-200\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 800-999/1000");
  EXPECT_EQ(part.header("Content-Length"), "200");
  EXPECT_EQ(part.body, content.substr(800));

  const Reply part_head = bfx_test::lan::send_request(port, "HEAD / HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n");
  EXPECT_EQ(part_head.header("Content-Length"), "10");
  EXPECT_EQ(part_head.body, "");
  // "head" is not HEAD: the method is compared exactly.
  EXPECT_EQ(bfx_test::lan::send_request(port, "head / HTTP/1.1\r\n\r\n").body, content);

  const Reply beyond = bfx_test::lan::get(port, "/", "Range: bytes=1000-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");
}

// A file of many segments on a connection that closes after it is held
// back at its end for the close; whether the server closes at once or first
// half-closes and drains what the client still sends, the file arrives
// whole before the server lets go of the connection.
TEST(HttpServerTest, ALargeFileOnAClosingConnectionArrivesWholeHoweverTheConnectionEnds) {
  bfx_test::TempDir dir;
  const auto path = dir / "picture.jpg";
  std::string content;
  for (std::size_t i = 0; i < 300'001; ++i) content += static_cast<char>('a' + i * 7 % 26);
  std::ofstream(path, std::ios::binary) << content;
  ServerLimits limits;
  limits.drain_timeout = std::chrono::hours(1);  // a draining connection stays open until the client leaves
  auto server = start(handler([&](const Request& request) {
                        return Response::file_range(path, "image/jpeg", request.header("range"));
                      }),
                      limits);

  const Reply closed = bfx_test::lan::get(server.port(), "/");
  EXPECT_EQ(closed.header("Connection"), "close");
  EXPECT_EQ(closed.body, content);

  Client client(server.port());
  bfx_test::lan::set_receive_timeout(client, std::chrono::seconds(30));
  // The byte after the request keeps the server draining after its reply.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\nx"));
  std::string raw;
  ASSERT_TRUE(client.read_to_end(&raw)) << "the reply never ended";
  EXPECT_EQ(bfx_test::lan::parse_reply(raw).body, content);
  EXPECT_EQ(server.active_connections(), 1u);
}

// Segments the client's side of the connection took so far, with or without data.
std::uint32_t segments_in(const Client& client) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(client.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_segs_in;
}

// On a connection that closes after its response, the end rides on the
// response's last segment: with every kind of body, the client takes as many
// segments for the response and the end as a kept connection takes for the
// response alone.
TEST(HttpServerTest, AClosingConnectionsEndRidesOnItsResponsesLastSegment) {
  bfx_test::TempDir dir;
  const auto path = dir / "thumbnail.jpg";
  std::string content;  // one segment on the loopback
  for (std::size_t i = 0; i < 20'000; ++i) content += static_cast<char>('a' + i * 11 % 26);
  std::ofstream(path, std::ios::binary) << content;
  const auto opened = std::make_shared<const bfx_core::util::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(*opened);
  const StreamReader source = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), content.size() - offset));
    std::memcpy(out.data(), content.data() + offset, n);
    return std::expected<std::size_t, bfx_core::error::SystemError>(n);
  };
  auto server = start(handler([&](const Request& request) {
    if (request.path == "/file") return Response::file_range(path, "image/jpeg", std::nullopt);
    if (request.path == "/stream") return Response::stream_range(source, content.size(), "image/jpeg", std::nullopt);
    Response response;
    response.content_type = "image/jpeg";
    if (request.path == "/opened") {
      response.body = OpenFileBody{opened, 0, content.size()};
    } else {
      response.body = MemoryBody{content};
    }
    return response;
  }));
  for (const char* target : {"/memory", "/file", "/opened", "/stream"}) {
    Client kept(server.port());
    bfx_test::lan::set_receive_timeout(kept, 30s);
    ASSERT_TRUE(kept.send(fmt::format("GET {} HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", target)));
    ASSERT_EQ(bfx_test::lan::kept_reply_body(kept), content) << target;

    Client closing(server.port());
    bfx_test::lan::set_receive_timeout(closing, 30s);
    ASSERT_TRUE(closing.send(fmt::format("GET {} HTTP/1.1\r\nConnection: close\r\n\r\n", target)));
    std::string raw;
    ASSERT_TRUE(closing.read_to_end(&raw)) << target;
    EXPECT_EQ(bfx_test::lan::parse_reply(raw).body, content) << target;
    EXPECT_EQ(segments_in(closing), segments_in(kept)) << target;
  }
}

// The server's own end of the client's connection (the server runs in this
// process): the socket whose addresses are the client's, the other way round.
std::optional<int> server_side_of(const Client& client) {
  sockaddr_in mine{}, theirs{};
  socklen_t size = sizeof mine;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &size) != 0) return std::nullopt;
  size = sizeof theirs;
  if (::getpeername(client.fd(), reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return std::nullopt;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{} || fd == client.fd()) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (local.sin_port == theirs.sin_port && local.sin_addr.s_addr == theirs.sin_addr.s_addr &&
        peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
      return fd;
    }
  }
  return std::nullopt;
}

// A large file on a connection that stays open goes out corked, and the
// socket is uncorked once the file is whole, also when the client's side
// was full meanwhile: the file's last piece goes at once, not after the
// kernel's wait for a corked socket, and so does the next response.
TEST(HttpServerTest, AKeptConnectionIsUncorkedOnceALargeFileIsWhole) {
  bfx_test::TempDir dir;
  const auto path = dir / "picture.jpg";
  std::string content;
  for (std::size_t i = 0; i < (std::size_t{12} << 20) + 777; ++i) content += static_cast<char>('a' + i * 7 % 26);
  std::ofstream(path, std::ios::binary) << content;
  auto server = start(handler([&](const Request& request) {
    if (request.path == "/picture") return Response::file_range(path, "image/jpeg", std::nullopt);
    return Response::text(200, "next");
  }));
  Client client(server.port());
  bfx_test::lan::set_receive_timeout(client, 30s);
  // Looked for once a response came: the connection is accepted by then.
  auto corked = [&] {
    const auto server_end = server_side_of(client);
    int on = -1;
    socklen_t size = sizeof on;
    EXPECT_TRUE(server_end && ::getsockopt(*server_end, IPPROTO_TCP, TCP_CORK, &on, &size) == 0);
    return on;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.send("GET /picture HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    // Not read for a while: the server's sending waits for room in between.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(bfx_test::lan::kept_reply_body(client), content);
    EXPECT_EQ(corked(), 0);
    ASSERT_TRUE(client.send("GET /next HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(bfx_test::lan::kept_reply_body(client), "next\n");
    EXPECT_EQ(corked(), 0);
  }
}

TEST(HttpServerTest, EmptyFilesAndHeadRequestsOverTheWire) {
  bfx_test::TempDir dir;
  const auto empty = dir / "empty.txt";
  std::ofstream{empty};
  ServerLimits limits;
  limits.drain_timeout = std::chrono::hours(1);  // the connection stays open until the client leaves
  auto server = start(handler([&](const Request& request) {
                        if (request.path == "/empty")
                          return Response::file_range(empty, "text/plain", request.header("range"));
                        return Response::text(200, "Füße");
                      }),
                      limits);
  const auto port = server.port();

  {
    Client client(port);
    bfx_test::lan::set_receive_timeout(client, std::chrono::seconds(30));
    // A byte after the request keeps the server draining, the connection open, after its reply.
    ASSERT_TRUE(client.send("GET /empty HTTP/1.1\r\n\r\nx"));
    std::string raw;
    ASSERT_TRUE(client.read_to_end(&raw)) << "the empty reply never ended";
    EXPECT_EQ(raw,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Length: 0\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "Accept-Ranges: bytes\r\n"
              "\r\n");
    // The whole reply arrived while the server was still waiting on this
    // client: nothing of it waited for the connection to end.
    EXPECT_EQ(server.active_connections(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));

  const Reply get = bfx_test::lan::send_request(port, "GET /text HTTP/1.1\r\n\r\n");
  EXPECT_EQ(get.body, "Füße\n");
  EXPECT_EQ(get.header("Content-Length"), "7");
  const Reply head = bfx_test::lan::send_request(port, "HEAD /text HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.raw, get.head);  // the same head, no body

  // A HEAD the server cannot parse is answered like any other bad request, body included.
  for (const char* bad : {"HEAD  /text HTTP/1.1\r\n\r\n", "HEAD /text HTTP/2\r\n\r\n", "HEAD text HTTP/1.1\r\n\r\n"}) {
    const Reply reply = bfx_test::lan::send_request(port, bad);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.header("Content-Length"), "12") << bad;
    EXPECT_EQ(reply.body, "Bad Request\n") << bad;
  }
}

// Bodies held in memory, a response's own or shared with others ("/s/..."),
// arrive whole and byte for byte, small ones in the head's write and large
// ones after it; HEAD gets the same head alone. A shared body of none is empty.
TEST(HttpServerTest, MemoryBodiesOfEverySizeArriveWhole) {
  std::string large;
  for (std::size_t i = 0; i < 300'000; ++i) large += static_cast<char>('a' + i * 7 % 26);
  auto server = start(handler([&](const Request& request) {
    Response response;
    response.content_type = "image/jpeg";
    if (request.path == "/s/none") {
      response.body = SharedBody{};
    } else if (request.path.starts_with("/s/")) {
      response.body = std::make_shared<const std::string>(large.substr(0, std::stoul(request.path.substr(3))));
    } else {
      response.body = large.substr(0, std::stoul(request.path.substr(1)));
    }
    return response;
  }));
  for (const char* prefix : {"/", "/s/"}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{65'537}, large.size()}) {
      const std::string path = prefix + std::to_string(size);
      const Reply reply = bfx_test::lan::get(server.port(), path);
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(size)) << path;
      EXPECT_EQ(reply.body, large.substr(0, size)) << path;
      EXPECT_EQ(bfx_test::lan::send_request(server.port(), nullptr, "HEAD " + path + " HTTP/1.1\r\n\r\n").raw,
                reply.head);
    }
  }
  const Reply none = bfx_test::lan::get(server.port(), "/s/none");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("Content-Length"), "0");
  EXPECT_EQ(none.body, "");
}

TEST(HttpServerTest, AFileThatShrankEndsTheResponseEarly) {
  bfx_test::TempDir dir;
  const auto path = dir / "clip.mp4";
  std::ofstream(path, std::ios::binary) << std::string(600, 'v');
  auto server = start(handler([&](const Request&) {
    Response response;
    response.content_type = "video/mp4";
    response.body = FileBody{path, 1000};  // as announced before the file was cut
    return response;
  }));
  bfx_core::log::Capture capture;
  const Reply reply = bfx_test::lan::get(server.port(), "/");
  EXPECT_EQ(reply.header("Content-Length"), "1000");
  EXPECT_EQ(reply.body, std::string(600, 'v'));
  ASSERT_TRUE(eventually([&] { return capture.contains("local server response not sent"); }));
  EXPECT_EQ(*capture.find("local server response not sent")[0].field("error"), "the file got shorter");
}

TEST(HttpServerTest, TheDebugLineMasksSecretTokens) {
  auto server = start(handler([](const Request&) { return Response::text(404, "Not Found"); }));
  bfx_core::log::Capture capture;
  const std::string token = "3f2a9c0d4e5b6a7f8091a2b3c4d5e6f7";
  EXPECT_EQ(bfx_test::lan::get(server.port(), "/s/" + token + "/composite.jpg?x=" + token).status, 404);
  ASSERT_TRUE(eventually([&] { return capture.contains("local server request"); }));
  const auto record = capture.find("local server request")[0];
  EXPECT_EQ(record.level, bfx_core::log::Level::Debug);
  EXPECT_EQ(*record.field("path"), "/s/***/composite.jpg");
  EXPECT_EQ(*record.field("status"), "404");
  for (const auto& r : capture.records()) {
    for (const auto& field : r.fields) EXPECT_EQ(field.value.find(token), std::string::npos) << r.message;
  }
}

TEST(HttpServerTest, AFailingSiteCostsOnlyItsOwnConnection) {
  auto server = start(handler([](const Request& request) -> Response {
    if (request.path == "/boom") throw std::runtime_error("site bug");
    return Response::text(200, "fine");
  }));
  bfx_core::log::Capture capture;
  const Reply failed = bfx_test::lan::get(server.port(), "/boom");
  EXPECT_EQ(failed.raw, "");
  EXPECT_TRUE(eventually([&] { return capture.contains("local server: the site failed"); }));
  EXPECT_EQ(bfx_test::lan::get(server.port(), "/").body, "fine\n");
}

TEST(HttpServerTest, The33rdConnectionIsClosedWithoutAByte) {
  ServerLimits limits;
  limits.slot_wait = 500ms;
  Gate gate;
  auto server = start(handler([&](const Request&) { return gate.hold("done"); }), limits);

  // Eight from each of four addresses: every slot, no address over its share.
  auto held = send_on_each(server.port(), 32, "GET / HTTP/1.1\r\n\r\n", true);
  ASSERT_TRUE(gate.reached(32));
  EXPECT_EQ(server.active_connections(), 32u);

  Client extra(server.port(), "127.0.0.5");
  ASSERT_TRUE(extra.connected());
  (void)extra.send("GET / HTTP/1.1\r\n\r\n");
  bfx_test::lan::set_receive_timeout(extra, 30s);
  std::string got;
  (void)extra.read_to_end(&got);  // an end of stream or a reset, once its wait for a slot is over; never a byte
  EXPECT_EQ(got, "");

  // One that comes while the slots are full, and finds one freed within its wait, is answered.
  std::vector<Client> patient;
  patient.emplace_back(server.port(), "127.0.0.5");
  ASSERT_TRUE(patient.back().send("GET / HTTP/1.1\r\n\r\n"));
  gate.open();
  expect_bodies(patient, "done\n");
  expect_bodies(held, "done\n");
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
  EXPECT_EQ(gate.inside, 33);
}

// With an admission check the slots go only to requests it accepts: silent
// clients and refused requests from the same address leave the accepted ones
// their whole share, and the oldest silent arrival makes room for new ones.
TEST(HttpServerTest, AnAdmissionCheckGivesSlotsOnlyToTheRequestsItAccepts) {
  ServerLimits limits;
  limits.read_timeout = std::chrono::hours(1);  // only making room ends a silent client here
  limits.head_deadline = std::chrono::hours(1);
  limits.max_arriving = 16;
  limits.slot_wait = 200ms;
  limits.admits = [](const Request& request) { return request.path.starts_with("/key/"); };
  Gate gate;
  auto server = start(handler([&](const Request& request) {
                        if (!request.path.starts_with("/key/")) return Response::text(404, "Not Found");
                        if (request.path != "/key/hold") return Response::text(200, "ok");
                        return gate.hold("held");
                      }),
                      limits);
  const auto port = server.port();

  std::vector<Client> others;
  for (int i = 0; i < 40; ++i) others.emplace_back(port);  // silent, more than may wait at once
  for (int i = 0; i < 8; ++i) {                            // refused, the answer never read
    others.emplace_back(port);
    ASSERT_TRUE(others.back().send("GET /nope HTTP/1.1\r\n\r\n"));
  }
  EXPECT_EQ(bfx_test::lan::get(port, "/key/a").body, "ok\n");

  // Accepted requests still have the address's eight slots; a ninth, its wait for a slot over, is closed
  // without a byte, and a refused request is answered without a slot.
  auto held = send_on_each(port, 8, "GET /key/hold HTTP/1.1\r\n\r\n", false);
  ASSERT_TRUE(gate.reached(8));
  Client ninth(port);
  ASSERT_TRUE(ninth.send("GET /key/b HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(closed_without_a_byte(ninth));
  EXPECT_EQ(bfx_test::lan::get(port, "/nope").status, 404);
  gate.open();
  expect_bodies(held, "held\n");
  // The first silent clients were closed to make room.
  EXPECT_TRUE(closed_without_a_byte(others.front()));
  others.clear();
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
}

TEST(HttpServerTest, StoppingEndsEveryConnectionAndWaitsForItsThread) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    bool left = false;
  };
  Latch latch;
  ServerLimits limits;
  limits.read_timeout = std::chrono::hours(1);  // only the stop can end the silent client's wait
  limits.head_deadline = std::chrono::hours(1);
  const std::size_t threads_before = thread_count();
  bfx_core::log::Capture capture;
  std::optional<HttpServer> server = start(handler([&](const Request&) {
                                             std::unique_lock lock(latch.mutex);
                                             latch.inside = true;
                                             latch.changed.notify_all();
                                             latch.changed.wait_for(lock, 60s, [&] { return latch.release; });
                                             latch.left = true;
                                             return Response::text(200, "finished");
                                           }),
                                           limits);
  const auto port = server->port();

  Client busy(port);
  ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\n\r\n"));
  {
    std::unique_lock lock(latch.mutex);
    ASSERT_TRUE(latch.changed.wait_for(lock, 10s, [&] { return latch.inside; }));
  }
  Client silent(port);
  ASSERT_TRUE(eventually([&] { return server->active_connections() == 2; }));

  std::atomic<bool> dropped{false};
  std::thread stopper([&] {
    server.reset();
    dropped = true;
  });
  // The silent client is let go at once; the site's call in progress is waited for.
  EXPECT_TRUE(closed_without_a_byte(silent));
  EXPECT_FALSE(dropped.load());
  {
    std::lock_guard lock(latch.mutex);
    latch.release = true;
  }
  latch.changed.notify_all();
  stopper.join();
  EXPECT_TRUE(latch.left);
  EXPECT_TRUE(capture.contains("local server stopped"));
  EXPECT_FALSE(Client(port).connected());
  // Its answer found the connection shut.
  EXPECT_TRUE(closed_without_a_byte(busy));
  // Every thread the server started has been joined.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; })) << thread_count() << " threads";
}

// One address's share counts the requests being answered: a ninth while
// eight are in the site is closed without a response, while connections that
// only wait cost the address nothing.
TEST(HttpServerTest, OneAddressHoldsAtMostEightRequestsBeingAnswered) {
  ServerLimits limits;
  limits.slot_wait = 200ms;
  limits.read_timeout = std::chrono::hours(1);  // the waiting connections stay until the test closes them
  limits.head_deadline = std::chrono::hours(1);
  Gate gate;
  auto server = start(handler([&](const Request& request) {
                        if (request.path != "/hold") return Response::text(200, "ok");
                        return gate.hold("held");
                      }),
                      limits);
  const auto port = server.port();

  std::vector<Client> waiting;
  for (int i = 0; i < 8; ++i) waiting.emplace_back(port);
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 8; }));
  EXPECT_EQ(bfx_test::lan::get(port, "/").body, "ok\n");  // eight idle connections hold none of the share

  auto held = send_on_each(port, 8, "GET /hold HTTP/1.1\r\n\r\n", false);
  ASSERT_TRUE(gate.reached(8));
  // A ninth request from the same address is closed without a response once its wait for a slot is over...
  Client ninth(port);
  ASSERT_TRUE(ninth.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(closed_without_a_byte(ninth));
  // ...while other addresses are served.
  for (const char* other : {"127.0.0.2", "127.0.0.3"}) {
    const Reply reply = bfx_test::lan::get(port, "/", {}, other);
    EXPECT_EQ(reply.status, 200) << other;
    EXPECT_EQ(reply.body, "ok\n") << other;
  }
  gate.open();
  expect_bodies(held, "held\n");
  // The share the answered requests gave back is the address's again.
  EXPECT_EQ(bfx_test::lan::get(port, "/").body, "ok\n");
}

TEST(HttpServerTest, AnAddressKeepsItsShareWhileAnotherGivesItsShareBack) {
  ServerLimits limits;
  limits.slot_wait = 200ms;
  Gate first, second;
  auto server = start(handler([&](const Request& request) {
                        if (request.path == "/first") return first.hold("first");
                        if (request.path == "/second") return second.hold("second");
                        return Response::text(200, "ok");
                      }),
                      limits);
  const auto port = server.port();

  // 127.0.0.1 takes its whole share before 127.0.0.2 does, then gives it back first.
  auto from_first = send_on_each(port, 8, "GET /first HTTP/1.1\r\n\r\n", false);
  ASSERT_TRUE(first.reached(8));
  std::vector<Client> from_second;
  for (int i = 0; i < 8; ++i) {
    from_second.emplace_back(port, "127.0.0.2");
    EXPECT_TRUE(from_second.back().send("GET /second HTTP/1.1\r\n\r\n"));
  }
  ASSERT_TRUE(second.reached(8));
  first.open();
  expect_bodies(from_first, "first\n");

  // 127.0.0.2 still holds all eight: one more from it waits out its slot wait unanswered...
  Client ninth(port, "127.0.0.2");
  ASSERT_TRUE(ninth.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(closed_without_a_byte(ninth));
  // ...while 127.0.0.1 holds none.
  EXPECT_EQ(bfx_test::lan::get(port, "/").body, "ok\n");
  second.open();
  expect_bodies(from_second, "second\n");
}

TEST(HttpServerTest, AClientTakingItsResponseTooSlowlyLosesItsConnection) {
  bfx_test::TempDir dir;
  const auto path = dir / "large.mp4";
  {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, std::uint64_t{64} << 20);  // sparse: nothing written to disk
  }
  ServerLimits limits;
  limits.write_timeout = 1s;  // each 4 MiB must be taken within a second
  limits.pace_bytes = std::uint64_t{4} << 20;
  auto server = start(
      handler([&](const Request& request) { return Response::file_range(path, "video/mp4", request.header("range")); }),
      limits);

  // A reader taking 16 KiB every 50 ms (about 320 KiB/s): every read lets the
  // server send a little more, but never 4 MiB in a second. The server lets
  // it go (what its buffers already hold still reaches the client).
  Client slow(server.port(), nullptr, 65536);
  ASSERT_TRUE(slow.send("GET /large.mp4 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 1; }));
  std::uint64_t received = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (server.active_connections() > 0 && std::chrono::steady_clock::now() < end) {
    static char buffer[16384];
    const ssize_t got = ::recv(slow.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) received += static_cast<std::uint64_t>(got);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(server.active_connections(), 0u) << "the slow reader kept its connection";
  EXPECT_LT(received, std::uint64_t{16} << 20);

  // A download that takes far longer in all than one pace window, at a good
  // pace throughout, gets every byte.
  ServerLimits patient;
  patient.write_timeout = 2s;
  auto second = start(
      handler([&](const Request& request) { return Response::file_range(path, "video/mp4", request.header("range")); }),
      patient);
  Client steady(second.port());
  ASSERT_TRUE(steady.send("GET /large.mp4 HTTP/1.1\r\nRange: bytes=0-33554431\r\n\r\n"));
  std::uint64_t total = 0;
  std::uint64_t since_pause = 0;
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    static char buffer[65536];
    const ssize_t got = ::recv(steady.fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
    since_pause += static_cast<std::uint64_t>(got);
    if (since_pause >= (std::uint64_t{1} << 20)) {  // a pause after each MiB: over 3 s in all, longer than one window
      since_pause = 0;
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_GT(std::chrono::steady_clock::now() - started, patient.write_timeout);
  EXPECT_GT(total, std::uint64_t{32} << 20);  // the head and all 32 MiB
}

TEST(HttpServerTest, DefaultLimits) {
  const ServerLimits limits;
  EXPECT_EQ(limits.read_timeout, 10s);
  EXPECT_EQ(limits.write_timeout, 30s);
  EXPECT_EQ(limits.head_deadline, 10s);
  EXPECT_EQ(limits.drain_timeout, 1s);
  EXPECT_EQ(limits.idle_timeout, 5s);
  EXPECT_EQ(limits.slot_wait, 2s);
  EXPECT_EQ(limits.max_connections, 32u);
  EXPECT_EQ(limits.max_per_address, 8u);
  EXPECT_EQ(limits.pace_bytes, 65536u);
  EXPECT_FALSE(limits.admits);
  EXPECT_EQ(limits.max_arriving, 64u);
  EXPECT_EQ(limits.core_workers, std::clamp<std::size_t>(bfx_core::util::usable_processors(), 8, 16));
  EXPECT_EQ(limits.grow_after, 5ms);
  EXPECT_EQ(limits.worker_idle, 10s);
  EXPECT_EQ(kMaxHeadBytes, 8192u);
  EXPECT_EQ(kReadBytes, 1024u);
  EXPECT_EQ(kDrainBytes, 65536u);
}

TEST(HttpServerTest, ASilentClientIsClosedAtThePerReadTimeOut) {
  ServerLimits limits;
  limits.read_timeout = 300ms;
  limits.head_deadline = std::chrono::hours(1);  // only the per-read time-out can end this
  std::atomic<int> calls{0};
  auto server = start(handler([&](const Request&) {
                        ++calls;
                        return Response::text(200, "ok");
                      }),
                      limits);

  Client client(server.port());
  bfx_test::lan::set_receive_timeout(client, 30s);  // a server that never lets go fails rather than hangs
  ASSERT_TRUE(client.send("GET"));
  std::string got;
  const auto received = client.read_to_end(&got);
  ASSERT_TRUE(received) << "the server did not close the silent connection";
  EXPECT_EQ(*received, 0u);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
  EXPECT_EQ(calls.load(), 0);
}

// Connections that never send a byte, or trickle their head, eight from each
// of four addresses, take no slot: a real request, from a fifth address or
// from one of theirs, is answered at once, and the slow ones are closed
// without a response at their head deadline.
TEST(HttpServerTest, IdleAndSlowConnectionsNeverShutOutARequest) {
  ServerLimits limits;
  limits.head_deadline = 400ms;  // the per-read time-out stays 10 s
  std::atomic<int> calls{0};
  auto server = start(handler([&](const Request&) {
                        ++calls;
                        return Response::text(200, "ok");
                      }),
                      limits);
  const auto port = server.port();

  std::vector<Client> silent;
  for (int i = 0; i < 32; ++i) {
    silent.emplace_back(port, kAddresses[i / 8]);
    ASSERT_TRUE(silent.back().connected());
  }
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 32; }));
  for (const char* from : {"127.0.0.5", "127.0.0.2"}) {
    const Reply reply = bfx_test::lan::get(port, "/", {}, from);
    EXPECT_EQ(reply.status, 200) << from;
    EXPECT_EQ(reply.body, "ok\n") << from;
  }
  for (const auto& client : silent) EXPECT_TRUE(closed_without_a_byte(client));  // at the head deadline
  silent.clear();

  // Every one sends one byte each 50 ms: each read succeeds long before the per-read time-out.
  std::vector<Client> slow;
  for (int i = 0; i < 32; ++i) {
    slow.emplace_back(port, kAddresses[i / 8]);
    ASSERT_TRUE(slow.back().send("G"));
  }
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 32; }));
  EXPECT_EQ(bfx_test::lan::send_request(port, "127.0.0.5", "GET / HTTP/1.1\r\n\r\n").body, "ok\n");

  const auto received = trickle_until_closed(slow, "ET / HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  for (const auto& bytes : received) EXPECT_EQ(bytes, "");  // closed without a response
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 0; }));
  EXPECT_EQ(bfx_test::lan::get(port, "/").body, "ok\n");
  EXPECT_EQ(calls.load(), 4);
}

// A client that asks for it keeps its connection for the next request, within
// the idle limit; anything else is answered and closed, as before.
TEST(HttpServerTest, KeepAliveServesRequestsOneAfterAnotherOnOneConnection) {
  ServerLimits limits;
  limits.idle_timeout = 300ms;
  std::atomic<int> calls{0};
  auto server = start(handler([&](const Request& request) {
                        ++calls;
                        return Response::text(200, request.path);
                      }),
                      limits);
  const auto port = server.port();
  auto kept_reply = [](std::string_view body) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: keep-alive\r\nKeep-Alive: timeout=1\r\nX-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n\r\n{}\n",
        body.size() + 1, body);
  };
  // Reads exactly `size` bytes, or what came before the connection ended.
  auto read_exactly = [](Client& client, std::size_t size) {
    bfx_test::lan::set_receive_timeout(client, 10s);
    std::string got(size, '\0');
    std::size_t have = 0;
    while (have < size) {
      const ssize_t n = ::recv(client.fd(), got.data() + have, size - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
  };

  Client client(port);
  for (const char* path : {"/a", "/b"}) {
    ASSERT_TRUE(client.send(fmt::format("GET {} HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", path)));
    EXPECT_EQ(read_exactly(client, kept_reply(path).size()), kept_reply(path));
  }
  // Two requests sent at once, the second in HTTP/1.0's words, then one that closes.
  ASSERT_TRUE(
      client.send("GET /c HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\nGET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                  "GET /e HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n"));
  std::string rest;
  ASSERT_TRUE(client.read_to_end(&rest));
  EXPECT_EQ(rest,
            kept_reply("/c") + kept_reply("/d") + bfx_test::lan::parse_reply(rest.substr(rest.rfind("HTTP/1.1 "))).raw);
  EXPECT_EQ(bfx_test::lan::parse_reply(rest.substr(rest.rfind("HTTP/1.1 "))).header("Connection"), "close");
  EXPECT_EQ(calls.load(), 5);

  // Closed after the response: no ask, an ask with a body the server does not
  // read, a head it cannot read.
  const std::string closing[] = {
      "GET /f HTTP/1.1\r\n\r\nGET /never HTTP/1.1\r\n\r\n",
      "POST /g HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 24\r\n\r\nGET /never HTTP/1.1\r\n\r\n",
      "GET /h HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "GET  /i HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /never HTTP/1.1\r\n\r\n",
  };
  for (const auto& request : closing) {
    const Reply reply = bfx_test::lan::send_request(port, nullptr, request);
    EXPECT_TRUE(reply.ok) << request;
    EXPECT_EQ(reply.header("Connection"), "close") << request;
    EXPECT_EQ(reply.body.find("never"), std::string::npos) << request;
  }
  EXPECT_EQ(calls.load(), 8);

  // A kept connection left idle is closed at the idle limit, without a byte.
  Client idle(port);
  ASSERT_TRUE(idle.send("GET /j HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(read_exactly(idle, kept_reply("/j").size()), kept_reply("/j"));
  EXPECT_TRUE(closed_without_a_byte(idle));
  EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
}

// `clients` threads each making 20 requests on connections of their own,
// from kAddresses in turn: how many were answered "ok", and the most threads
// of the pool seen running while the site answered.
struct PoolUnderLoad {
  int good = 0;
  std::size_t most_threads = 0;
};
PoolUnderLoad load_from_clients(const ServerLimits& limits, int clients) {
  std::atomic<std::size_t> most{0};
  auto server = start(handler([&](const Request&) {
                        std::size_t now = pool_threads();
                        std::size_t seen = most.load();
                        while (now > seen && !most.compare_exchange_weak(seen, now)) {
                        }
                        return Response::text(200, "ok");
                      }),
                      limits);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) {
        if (bfx_test::lan::get(server.port(), "/", {}, kAddresses[c % 4]).body == "ok\n") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  return {good.load(), most.load()};
}

// However many clients come and go, the server runs a pool no larger than
// its slots and a few spares.
TEST(HttpServerTest, ABoundedPoolOfThreadsServesEveryConnection) {
  ServerLimits limits;
  limits.max_connections = 8;
  limits.max_per_address = 8;
  const auto [good, most] = load_from_clients(limits, 32);
  EXPECT_GT(good, 0);
  EXPECT_LE(most, 8u + 4u);
}

// Threads beyond the core set start only for requests that wait while every
// thread is held: clients that keep the threads busy without holding them
// (here: a pool that is never seen held) get no more threads than the core set.
TEST(HttpServerTest, ThePoolGrowsBeyondItsCoreOnlyWhenItsThreadsAreHeld) {
  ServerLimits limits;
  limits.core_workers = 2;
  limits.grow_after = std::chrono::hours(1);
  const auto [good, most] = load_from_clients(limits, 16);
  EXPECT_EQ(good, 16 * 20);
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, 2u);
}

// A thread that wrote a kept-alive response takes the connection's next
// request at once only while no other connection waits for a thread: with a
// pool of one, a quick client's second request is answered after the other
// client's, which was waiting first.
TEST(HttpServerTest, AQuickKeptAliveClientDoesNotKeepAThreadWhileOthersWait) {
  ServerLimits limits;
  limits.core_workers = 1;
  limits.grow_after = std::chrono::hours(1);
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  auto server = start(handler([&](const Request& request) {
                        {
                          std::lock_guard lock(mutex);
                          order.push_back(request.path);
                        }
                        if (request.path == "/a1") return gate.hold("a1");
                        return Response::text(200, request.path);
                      }),
                      limits);
  Client quick(server.port());
  Client other(server.port(), "127.0.0.2");
  ASSERT_TRUE(eventually([&] { return server.active_connections() == 2; }));
  ASSERT_TRUE(quick.send("GET /a1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  ASSERT_TRUE(gate.reached(1));
  // Both waiting while the only thread is in the site.
  ASSERT_TRUE(quick.send("GET /a2 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(other.send("GET /b HTTP/1.1\r\n\r\n"));
  gate.open();
  std::string from_quick, from_other;
  bfx_test::lan::set_receive_timeout(quick, 30s);
  bfx_test::lan::set_receive_timeout(other, 30s);
  ASSERT_TRUE(quick.read_to_end(&from_quick));
  ASSERT_TRUE(other.read_to_end(&from_other));
  EXPECT_EQ(bfx_test::lan::parse_reply(from_other).body, "/b\n");
  EXPECT_NE(from_quick.find("/a2\n"), std::string::npos);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"/a1", "/b", "/a2"}));
}

// Connections that ask for many pipelined responses and never read, from 4
// addresses (beyond each one's share of slow readers) and from 40 (beyond
// the slow readers in all), hold neither a slot nor a thread: a guest at
// another address gets its pages at once. For a picture in memory, one from
// a file, and a small page asked for 1,500 times on each connection.
TEST(HttpServerTest, SlowReadersFromManyAddressesNeverShutAGuestOut) {
  bfx_test::TempDir dir("bfx-lan-slow");
  const auto picture = std::make_shared<const std::string>(400'000, 'p');
  std::ofstream(dir / "picture.jpg", std::ios::binary) << *picture;
  auto server = start(handler([&](const Request& request) {
    Response response;
    if (request.path == "/picture") {
      response.body = picture;
    } else if (request.path == "/file") {
      response.body = FileBody{dir / "picture.jpg", picture->size()};
    } else {
      response.body = std::string(6'000, 'g');
    }
    return response;
  }));
  struct Case {
    const char* target;
    int pipelined;
  };
  for (const Case& c : {Case{"/picture", 20}, Case{"/file", 20}, Case{"/page", 1500}}) {
    for (const int addresses : {4, 40}) {
      SCOPED_TRACE(fmt::format("{} from {} addresses", c.target, addresses));
      const auto got = bfx_test::lan::guest_among_slow_readers(
          server.port(), c.target, {.addresses = addresses, .pipelined = c.pipelined}, c.target);
      EXPECT_GE(got.on_time * 100, got.asked * 95) << got.on_time << " of " << got.asked << " within 1 s";
      EXPECT_EQ(got.asked, 20);
      // No thread waits for them: the pool stays near its core set (it grew to its 36 for them before).
      EXPECT_LE(pool_threads(), ServerLimits{}.core_workers + 4);
    }
  }
}

// A freed slot goes to the address that used the least slot time lately,
// not to the oldest request: with one slot, a client whose four
// connections keep a 100 ms request waiting each is passed by another
// client's one request, which waits for one answer at most, not for four.
TEST(HttpServerTest, AFreedSlotGoesToTheAddressThatUsedTheLeastSlotTime) {
  ServerLimits limits;
  limits.max_connections = 1;
  auto server = start(handler([](const Request& request) {
                        if (request.path == "/busy") std::this_thread::sleep_for(100ms);
                        return Response::text(200, "ok");
                      }),
                      limits);
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back([&] {
      while (!done.load()) (void)bfx_test::lan::get(server.port(), "/busy", {}, "127.0.0.2");
    });
  }
  std::this_thread::sleep_for(500ms);  // the busy address has used its slot time by now
  std::vector<double> waits;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bfx_test::lan::get(server.port(), "/", {}, "127.0.0.3").status, 200);
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  done = true;
  for (auto& t : busy) t.join();
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[1], 180) << "the other client waited for every busy request before it";
}

// A client that does not read its response holds no thread: with a pool of
// one, another client is answered meanwhile by that same thread.
TEST(HttpServerTest, AClientThatDoesNotReadItsResponseHoldsNoThread) {
  ServerLimits limits;
  limits.core_workers = 1;
  limits.grow_after = std::chrono::hours(1);
  const std::string large(16 << 20, 'x');
  auto server = start(handler([&](const Request& request) {
                        if (request.path == "/large") return Response::text(200, large);
                        return Response::text(200, "small");
                      }),
                      limits);
  Client slow(server.port());
  ASSERT_TRUE(slow.send("GET /large HTTP/1.1\r\n\r\n"));  // and never read
  ASSERT_TRUE(eventually([] { return pool_threads() == 1; }));
  Client other(server.port(), "127.0.0.2");
  ASSERT_TRUE(other.send("GET / HTTP/1.1\r\n\r\n"));
  bfx_test::lan::set_receive_timeout(other, 20s);
  std::string raw;
  ASSERT_TRUE(other.read_to_end(&raw));
  EXPECT_EQ(bfx_test::lan::parse_reply(raw).body, "small\n");
  EXPECT_EQ(pool_threads(), 1u);
}

namespace {

// A site on two loops, with kept-alive connections from addresses of their
// own, each answered once first; it keeps the thread that answered each path
// and holds "/hold" and "/hold2" at gates of their own.
class TwoLoopSite {
 public:
  explicit TwoLoopSite(int connections, ServerLimits limits = two_threads())
      : server_(start(handler([this](const Request& request) {
                        {
                          std::lock_guard lock(mutex_);
                          answered_on_[request.path] = ::gettid();
                        }
                        if (request.path == "/hold") return first.hold("held");
                        if (request.path == "/hold2") return second.hold("held2");
                        return Response::text(200, request.path);
                      }),
                      limits)) {
    for (int i = 0; i < connections; ++i) {
      clients_.emplace_back(server_.port(), fmt::format("127.0.0.{}", 10 + i).c_str());
      bfx_test::lan::set_receive_timeout(clients_.back(), 2s);
      EXPECT_EQ(exchange(clients_.size() - 1, fmt::format("/first{}", i)), fmt::format("/first{}\n", i));
    }
  }
  bool send(std::size_t client, const std::string& path) {
    return clients_[client].send("GET " + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  }
  std::string reply(std::size_t client, std::chrono::milliseconds timeout = 2s) {
    bfx_test::lan::set_receive_timeout(clients_[client], timeout);
    return bfx_test::lan::kept_reply_body(clients_[client]);
  }
  std::string exchange(std::size_t client, const std::string& path) {
    return send(client, path) ? reply(client) : std::string();
  }
  pid_t thread_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return answered_on_[path];
  }
  // Holds the first connection's next request in the site: the connections
  // of its loop beside it. None when the hold never began, so the caller's
  // assertion on them ends the test there, as an assertion here would.
  std::vector<std::size_t> hold_the_first() {
    if (!send(0, "/hold") || !first.reached(1)) {
      ADD_FAILURE() << "the first connection's request never reached the site";
      return {};
    }
    return beside("/hold");
  }
  // The connections but the first whose first answer came from the thread
  // that answers `path`: those of the same loop.
  std::vector<std::size_t> beside(const std::string& path) {
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < clients_.size(); ++i) {
      if (thread_of(fmt::format("/first{}", i)) == thread_of(path)) found.push_back(i);
    }
    return found;
  }

  Gate first, second;

  static ServerLimits two_threads() {
    ServerLimits limits;
    limits.core_workers = 2;
    return limits;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, pid_t> answered_on_;
  HttpServer server_;
  std::vector<Client> clients_;
};

}  // namespace

// A request on a connection whose loop a slow site holds is answered at
// once by an idle loop, which takes the connection over: no thread more
// starts for it, and the held request is answered once the site lets go.
TEST(HttpServerTest, AConnectionOfAHeldLoopIsAnsweredByAnIdleLoop) {
  if (bfx_core::util::usable_processors() < 2) GTEST_SKIP() << "one processor: the pool has one loop";
  TwoLoopSite site(6);
  const auto neighbours = site.hold_the_first();
  ASSERT_FALSE(neighbours.empty()) << "six connections, and none beside the held one in its loop";
  EXPECT_EQ(site.exchange(neighbours[0], "/second"), "/second\n") << "waited for the held site";
  EXPECT_NE(site.thread_of("/second"), site.thread_of("/hold"));
  EXPECT_EQ(pool_threads(), 2u);
  site.first.open();
  EXPECT_EQ(site.reply(0, 20s), "held\n");
}

// A loop whose only thread the site holds has its ready connections answered
// by another loop's thread between that one's own answers, though no loop
// is idle to take them over and no thread more may start.
TEST(HttpServerTest, AConnectionOfAHeldLoopIsAnsweredByABusyLoopMeanwhile) {
  if (bfx_core::util::usable_processors() < 2) GTEST_SKIP() << "one processor: the pool has one loop";
  ServerLimits limits = TwoLoopSite::two_threads();
  limits.grow_after = 60s;  // the watch neither moves a connection nor starts a thread meanwhile
  TwoLoopSite site(6, limits);
  const auto neighbours = site.hold_the_first();
  ASSERT_FALSE(neighbours.empty()) << "six connections, and none beside the held one in its loop";
  std::optional<std::size_t> other;
  for (std::size_t i = 1; i < 6; ++i) {
    if (std::find(neighbours.begin(), neighbours.end(), i) == neighbours.end()) other = i;
  }
  ASSERT_TRUE(other) << "six connections, all in the held one's loop";
  ASSERT_TRUE(site.send(neighbours[0], "/second"));
  // The other loop's thread answers its own, then the held loop's waiting one.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(site.exchange(*other, "/own"), "/own\n");
  EXPECT_EQ(site.reply(neighbours[0]), "/second\n") << "waited for the held site";
  EXPECT_EQ(site.thread_of("/second"), site.thread_of("/own"));
  EXPECT_EQ(pool_threads(), 2u);
  site.first.open();
  EXPECT_EQ(site.reply(0, 20s), "held\n");
  // Answered by another loop, it is still its own loop's, and answered there.
  EXPECT_EQ(site.exchange(neighbours[0], "/third"), "/third\n");
  EXPECT_EQ(site.thread_of("/third"), site.thread_of("/hold"));
}

// A thread takes the ready connections of its loop together; one taken
// behind an answer the site then holds waits no longer than one left in the
// set would: another loop (or a thread more) answers it meanwhile.
TEST(HttpServerTest, AConnectionTakenTogetherWithAHeldOneIsAnsweredMeanwhile) {
  if (bfx_core::util::usable_processors() < 2) GTEST_SKIP() << "one processor: the pool has one loop";
  TwoLoopSite site(8);
  const auto neighbours = site.hold_the_first();
  ASSERT_GE(neighbours.size(), 2u) << "eight connections, and not three in one loop";
  // Both ready while the loop's only thread is in the site: it takes them
  // together once it is out, the held one first.
  ASSERT_TRUE(site.send(neighbours[0], "/hold2"));
  ASSERT_TRUE(site.send(neighbours[1], "/second"));
  site.first.open();
  EXPECT_EQ(site.reply(0, 20s), "held\n");
  ASSERT_TRUE(site.second.reached(1));
  EXPECT_EQ(site.reply(neighbours[1]), "/second\n") << "waited behind the held answer";
  site.second.open();
  EXPECT_EQ(site.reply(neighbours[0], 20s), "held2\n");
}

// Held threads still get every slot answered at once: 32 requests that the
// site holds are all inside it together, the threads beyond the core set end
// once idle, and the pool grows again for the next 32.
TEST(HttpServerTest, ThirtyTwoHeldRequestsAreAnsweredAtOnceAndTheExtraThreadsEndWhenIdle) {
  ServerLimits limits;
  limits.worker_idle = 300ms;
  const std::size_t threads_before = thread_count();
  {
    Gate first, second;
    auto server = start(handler([&](const Request& request) {
                          return request.path == "/first" ? first.hold("first") : second.hold("second");
                        }),
                        limits);
    auto held = send_on_each(server.port(), 32, "GET /first HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(first.reached(32));
    EXPECT_GE(pool_threads(), 32u);
    first.open();
    expect_bodies(held, "first\n");
    EXPECT_TRUE(eventually([&] { return pool_threads() == limits.core_workers; })) << pool_threads() << " threads";

    held = send_on_each(server.port(), 32, "GET /second HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(second.reached(32));
    second.open();
    expect_bodies(held, "second\n");
  }
  // The ended threads were joined, as the rest are at the stop.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; })) << thread_count() << " threads";
}

TEST(HttpServerTest, AClientStillSendingAfterTheResponseIsCutOff) {
  ServerLimits limits;
  limits.drain_timeout = 300ms;  // in all, not per read
  auto server = start(handler([](const Request&) { return Response::text(200, "ok"); }), limits);
  Client client(server.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\nbody"));
  // The client keeps dripping a body after the response; the server's drain
  // would otherwise read a byte every 50 ms for up to 64 KiB.
  std::string raw;
  const auto end = std::chrono::steady_clock::now() + 5s;
  do {
    (void)::send(client.fd(), "x", 1, MSG_NOSIGNAL);
    char buffer[4096];
    const ssize_t got = ::recv(client.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) raw.append(buffer, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(50ms);
  } while (server.active_connections() > 0 && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(server.active_connections(), 0u) << "the drain after the response is not bounded";
  EXPECT_EQ(bfx_test::lan::parse_reply(raw).body, "ok\n");
}

TEST(HttpServerTest, LoadOfTenThousandRequestsLeaksNothing) {
  bfx_test::TempDir dir;
  const auto path = dir / "small.jpg";
  const std::string content(3000, 'j');
  std::ofstream(path, std::ios::binary) << content;
  const std::size_t threads_before = thread_count();
  std::atomic<int> calls{0};
  {
    auto server = start(handler([&](const Request& request) {
      ++calls;
      if (request.path == "/file") return Response::file_range(path, "image/jpeg", request.header("range"));
      return Response::json(200, "{\"n\":" + request.param("n").value_or("") + "}");
    }));
    constexpr int kClients = 4;
    constexpr int kPerClient = 2500;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kPerClient; ++i) {
          const bool file = i % 2 == 0;
          const std::string n = std::to_string(c * kPerClient + i);
          const Reply reply = bfx_test::lan::get(server.port(), file ? "/file" : "/json?n=" + n, {}, kAddresses[c]);
          const bool good = reply.ok && reply.status == 200 && reply.body == (file ? content : "{\"n\":" + n + "}");
          if (!good) ++failures;
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(calls.load(), kClients * kPerClient);
    EXPECT_TRUE(eventually([&] { return server.active_connections() == 0; }));
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
}

TEST(HttpServerTest, ListensOnlyOnTheAddressAsked) {
  auto site = handler([](const Request&) { return Response::text(200, "ok"); });
  // 127.0.0.2 is this machine too, but a server bound there does not answer on 127.0.0.1.
  auto elsewhere = HttpServer::start({0}, site, "bfx-test-bind", {}, "127.0.0.2");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(Client(elsewhere->port()).connected());
  auto loopback = HttpServer::start({0}, site, "bfx-test-bind", {}, "127.0.0.1");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(bfx_test::lan::get(loopback->port(), "/").status, 200);
  EXPECT_FALSE(HttpServer::start({0}, site, "bfx-test-bind", {}, "localhost"));
}

TEST(HttpServerTest, StreamBodiesAreReadInPiecesWhileSent) {
  const std::uint64_t length = 3 * kStreamPiece + 12345;
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto largest = std::make_shared<std::atomic<std::size_t>>(0);
  const StreamReader source = [=](std::uint64_t offset, std::span<std::uint8_t> out) {
    ++*reads;
    if (out.size() > *largest) *largest = out.size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length - offset));
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((offset + i) * 7 % 251);
    return std::expected<std::size_t, bfx_core::error::SystemError>(n);
  };
  auto site = handler([&](const Request& request) {
    return Response::stream_range(source, length, "video/quicktime", request.header("range"));
  });
  auto server = HttpServer::start({0}, site, "bfx-test-stream");
  ASSERT_TRUE(server);
  const Reply whole = bfx_test::lan::get(server->port(), "/", "Range: bytes=0-\r\n");
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.header("Content-Range"), fmt::format("bytes 0-{}/{}", length - 1, length));
  ASSERT_EQ(whole.body.size(), length);
  for (std::uint64_t i = 0; i < length; i += 4099) {
    ASSERT_EQ(static_cast<std::uint8_t>(whole.body[i]), static_cast<std::uint8_t>(i * 7 % 251)) << i;
  }
  EXPECT_EQ(reads->load(), 4);
  EXPECT_EQ(largest->load(), kStreamPiece);
  const Reply tail = bfx_test::lan::get(server->port(), "/", "Range: bytes=-10\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body.size(), 10u);
  EXPECT_EQ(bfx_test::lan::get(server->port(), "/").status, 200);
  EXPECT_EQ(bfx_test::lan::get(server->port(), "/", fmt::format("Range: bytes={}-\r\n", length)).status, 416);
}
