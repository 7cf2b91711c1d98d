// The client gallery site against nginx serving the same bytes from files:
// the gallery page, a 480 px thumbnail and a 1600 px picture, asked for by 4
// and by 64 loopback clients (eight to an address, the site's share of one),
// over kept-alive connections and with a new connection for every request
// ("Connection: close", as a phone that closes each one or an HTTP/1.0
// tool; each client's connections come from 250 addresses in turn, so that
// the closed connections waiting out their time on the server never meet a
// new one from the same address and port), each route, way and client count
// measured on both servers in turn, three rounds; the kept-alive rows
// first, once the connections an earlier run closed have ended their wait
// (up to a minute). Prints requests a second and the 50th and 99th
// percentile of the time to a whole response, and the ratios. The last rows
// of each way hold the bare server answering the page's bytes from memory
// against nginx's page: the server's own cost, without the site's work.
//
// nginx (Debian's nginx-light) is started here on a free 127.0.0.1 port with
// a configuration of its own in a temporary folder; without it only the
// site's figures are printed. BFX_BENCH_SMOKE: one short round on a small
// picture. An argument keeps only the rows whose route names contain it
// ("thumbnail"), to profile one route.
//
// BFX_BENCH_SERVER_CPUS and BFX_BENCH_CLIENT_CPUS ("0-3", "4-11,13") put
// both servers (every thread of ours, every nginx worker) on the one list
// and the loading clients on the other. Under a plain `taskset` the clients
// share the servers' processors, and what a client's wake-up costs depends
// on where the scheduler put it: apart, the figures are the servers' own.
//
// nginx runs a worker for each processor the servers may use, as its
// `worker_processes auto` does on a machine of those processors. Under
// `taskset` on a larger machine `auto` counts every processor the machine
// has (15 workers on 4 processors here), and with the clients on the same
// processors the scheduler's fair share then gives nginx more of them than
// the four threads ours runs there. BFX_BENCH_NGINX_WORKERS ("auto", "8")
// sets the count instead.
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/gallery_site/served_gallery.hpp"
#include "bench/smoke.hpp"
#include "core/lan/server.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/proofing/server.hpp"
#include "core/util/cpu.hpp"

extern char** environ;

namespace {

using namespace bfx_core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPerAddress = 8;

// The processors named in the variable, as `taskset -c` takes them; none
// when it is unset.
std::optional<cpu_set_t> processors_of(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  const char* at = value;
  const char* const end = value + std::strlen(value);
  while (true) {
    // "first" or "first-last", then a comma or the end.
    int first = -1, last = -1;
    auto read = std::from_chars(at, end, first);
    if (read.ec == std::errc{} && read.ptr != end && *read.ptr == '-') {
      read = std::from_chars(read.ptr + 1, end, last);
    } else {
      last = first;
    }
    if (read.ec != std::errc{} || (read.ptr != end && *read.ptr != ',') || first < 0 || last < first ||
        last >= CPU_SETSIZE) {
      throw std::runtime_error(fmt::format("{}: \"{}\" is not a processor list such as 0-3,8", variable, value));
    }
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    if (read.ptr == end) return set;
    at = read.ptr + 1;
  }
}

// nginx's worker count from BFX_BENCH_NGINX_WORKERS, else one for each
// processor the servers may use. Written into nginx's configuration, so a
// positive count or "auto" and nothing else.
std::string nginx_workers() {
  const char* value = std::getenv("BFX_BENCH_NGINX_WORKERS");
  if (value == nullptr || *value == '\0') return std::to_string(util::usable_processors());
  const std::string_view asked(value);
  if (asked == "auto") return std::string(asked);
  unsigned count = 0;
  const auto read = std::from_chars(asked.data(), asked.data() + asked.size(), count);
  if (read.ec != std::errc{} || read.ptr != asked.data() + asked.size() || asked[0] == '0') {
    throw std::runtime_error(fmt::format("BFX_BENCH_NGINX_WORKERS: \"{}\" is not a count or \"auto\"", asked));
  }
  return std::string(asked);
}

void run_on(const std::optional<cpu_set_t>& set, const char* variable) {
  if (set && ::pthread_setaffinity_np(::pthread_self(), sizeof *set, &*set) != 0) {
    throw std::runtime_error(fmt::format("{}: none of those processors can be used here", variable));
  }
}

const char* const kNginx = "/usr/sbin/nginx";

// One kept-alive connection from a loopback address: sends a request, reads
// one whole response by its Content-Length.
class KeptConnection {
 public:
  KeptConnection(std::uint16_t port, std::string from) : port_(port), from_(std::move(from)) {}

  // The status of one exchange, 0 when the connection failed (it is made again next time).
  int exchange(const std::string& request) {
    if (!client_ || !client_->connected()) {
      client_ = std::make_unique<bfx_test::lan::Client>(port_, from_.c_str());
      if (!client_->connected()) return 0;
      const int on = 1;
      (void)::setsockopt(client_->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (!client_->send(request)) return fail();
    buffer_.clear();
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    while (true) {
      char chunk[65536];
      const ssize_t got = ::recv(client_->fd(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return fail();
      buffer_.append(chunk, static_cast<std::size_t>(got));
      if (head_end == std::string::npos) {
        const auto blank = buffer_.find("\r\n\r\n");
        if (blank == std::string::npos) continue;
        head_end = blank + 4;
        const std::string head = lower(buffer_.substr(0, head_end));
        const auto at = head.find("\r\ncontent-length: ");
        if (at == std::string::npos) return fail();
        need = head_end + std::stoull(head.substr(at + 18));
        closes_ = head.find("\r\nconnection: close") != std::string::npos;
      }
      if (buffer_.size() >= need) break;
    }
    const int status = std::stoi(buffer_.substr(9, 3));
    body_from_ = head_end;
    if (closes_) client_.reset();
    return status;
  }
  // The body of the last response.
  std::string body() const { return buffer_.substr(body_from_); }
  // The address the next connection comes from.
  void come_from(std::string from) { from_ = std::move(from); }

 private:
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  int fail() {
    client_.reset();
    return 0;
  }
  std::uint16_t port_;
  std::string from_;
  std::unique_ptr<bfx_test::lan::Client> client_;
  std::string buffer_;
  std::size_t body_from_ = 0;
  bool closes_ = false;
};

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::uint64_t failed = 0;
};

// `clients` connections asking for the target one request after another for
// `seconds`; without `keep_alive` each request on a connection of its own,
// made within the time measured.
Figures load(std::uint16_t port, const std::string& target, int clients, double seconds, bool keep_alive,
             const std::optional<cpu_set_t>& client_cpus) {
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + (keep_alive ? "keep-alive" : "close") +
                              "\r\n\r\n";
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::vector<std::uint64_t> failures(static_cast<std::size_t>(clients), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point end;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // Set before the thread runs any exchange; checked once in main.
      if (client_cpus) (void)::pthread_setaffinity_np(::pthread_self(), sizeof *client_cpus, &*client_cpus);
      KeptConnection connection(port, fmt::format("127.0.0.{}", 10 + c / kPerAddress));
      // Connected before the clock starts, as every client of a page already is.
      if (keep_alive) (void)connection.exchange(request);
      while (!go.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto& mine = times[static_cast<std::size_t>(c)];
      for (int k = 0;; ++k) {
        if (!keep_alive) connection.come_from(fmt::format("127.0.{}.{}", 1 + c, 1 + k % 250));
        const auto start = Clock::now();
        if (start >= end) break;
        const int status = connection.exchange(request);
        if (status != 200) {
          ++failures[static_cast<std::size_t>(c)];
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  end = Clock::now() + length;
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  std::vector<double> all;
  Figures figures;
  for (std::size_t c = 0; c < times.size(); ++c) {
    all.insert(all.end(), times[c].begin(), times[c].end());
    figures.failed += failures[c];
  }
  std::sort(all.begin(), all.end());
  figures.per_second = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    figures.p50_ms = all[all.size() / 2];
    figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

// Connections closed on this machine wait out their time (a minute), and
// the kernel's ending of a row's worth of them at once, a minute after
// they closed, takes the processors for a good part of a round: whichever
// server's round that falls on loses a fifth of its answers and more. The
// kept-alive rows come first, once those an earlier run left have ended
// (for at most a little over their time), so none of them meets it.
std::size_t closed_connections_waiting() {
  std::ifstream stat("/proc/net/sockstat");
  std::string word;
  while (stat >> word) {
    if (word != "tw") continue;
    std::size_t count = 0;
    stat >> count;
    return count;
  }
  return 0;
}

void closed_connections_ended() {
  constexpr std::size_t kFew = 1000;
  const auto deadline = Clock::now() + std::chrono::seconds(65);
  while (closed_connections_waiting() > kFew && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bfx_test::lan::Reply fetch(std::uint16_t port, const std::string& target) { return bfx_test::lan::get(port, target); }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// nginx serving a folder on 127.0.0.1, with every file and log in `dir`;
// stopped when dropped.
class Nginx {
 public:
  Nginx(const fs::path& dir, const fs::path& root, const std::string& workers) : port_(free_port()) {
    for (const char* temp : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) fs::create_directories(dir / temp);
    const fs::path conf = dir / "nginx.conf";
    std::ofstream(conf) << fmt::format(
        "{3}daemon off;\nmaster_process on;\nworker_processes {4};\npid {0}/nginx.pid;\nerror_log {0}/error.log;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 5;\n"
        "  keepalive_requests 1000000;\n"
        "  client_body_temp_path {0}/body;\n  proxy_temp_path {0}/proxy;\n  fastcgi_temp_path {0}/fastcgi;\n"
        "  uwsgi_temp_path {0}/uwsgi;\n  scgi_temp_path {0}/scgi;\n"
        "  types {{ text/html html; image/jpeg jpg; }}\n"
        "  server {{\n    listen 127.0.0.1:{1};\n    root {2};\n    index index.html;\n  }}\n}}\n",
        dir.string(), port_, root.string(),
        // Run by root, the workers would else be nobody, who cannot read the private temporary folder.
        ::geteuid() == 0 ? "user root;\n" : "", workers);
    const std::string prefix = dir.string() + "/";
    const std::string conf_path = conf.string();
    const std::string error_log = (dir / "error.log").string();
    std::vector<char*> args = {const_cast<char*>(kNginx),
                               const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()),
                               const_cast<char*>("-e"),
                               const_cast<char*>(error_log.c_str()),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf_path.c_str()),
                               nullptr};
    if (::posix_spawn(&pid_, kNginx, nullptr, nullptr, args.data(), environ) != 0) {
      throw std::runtime_error("nginx did not start");
    }
    for (int i = 0; i < 100; ++i) {
      if (bfx_test::lan::Client(port_).connected()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("nginx did not listen");
  }
  ~Nginx() {
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// The bare server answering the same bytes from memory: what the server
// itself costs, without the site's work.
class SameBytes : public lan::Handler {
 public:
  explicit SameBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  lan::Response respond(const lan::Request&) override {
    lan::Response out;
    out.content_type = "text/html; charset=utf-8";
    out.body = bytes_;
    return out;
  }

 private:
  std::string bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string only = argc > 1 ? argv[1] : "";
    // Before the first server starts: its threads and nginx's workers inherit the list.
    const auto server_cpus = processors_of("BFX_BENCH_SERVER_CPUS");
    const auto client_cpus = processors_of("BFX_BENCH_CLIENT_CPUS");
    if (client_cpus) {
      // Tried on a thread that then ends, so a list this machine lacks stops the run here.
      std::string refused;
      std::thread([&] {
        try {
          run_on(client_cpus, "BFX_BENCH_CLIENT_CPUS");
        } catch (const std::exception& e) {
          refused = e.what();
        }
      }).join();
      if (!refused.empty()) throw std::runtime_error(refused);
    }
    run_on(server_cpus, "BFX_BENCH_SERVER_CPUS");
    const bool smoke = bfx_bench::smoke();
    const double seconds = smoke ? 0.2 : 3.0;
    const int rounds = smoke ? 1 : 3;
    // A few photos of 24 MP, every web copy made by the first asking.
    bfx_bench::Served gallery(12, bfx_bench::dimension(6000), bfx_bench::dimension(4000));
    const std::uint16_t port = gallery.server->port();
    struct Route {
      const char* name;
      std::string target;
      std::string file;  // under the mirror's root
    };
    const std::string base = "/g/" + gallery.token + "/";
    const std::string id = std::to_string(gallery.ids.front());
    const Route routes[] = {
        {"gallery page", base, "g/" + gallery.token + "/index.html"},
        {"480 px thumbnail", base + "t/" + id + ".jpg", "g/" + gallery.token + "/t/" + id + ".jpg"},
        {"1600 px picture", base + "p/" + id + ".jpg", "g/" + gallery.token + "/p/" + id + ".jpg"},
    };
    // The mirror: the very bytes the site answers, as files.
    const fs::path mirror = gallery.files / "mirror";
    for (const auto& route : routes) {
      const auto reply = fetch(port, route.target);
      if (reply.status != 200) throw std::runtime_error(fmt::format("{}: status {}", route.name, reply.status));
      fs::create_directories((mirror / "www" / route.file).parent_path());
      std::ofstream(mirror / "www" / route.file, std::ios::binary) << reply.body;
      fmt::print("{}: {} bytes\n", route.name, reply.body.size());
    }
    std::unique_ptr<Nginx> nginx;
    if (fs::exists(kNginx)) {
      const std::string workers = nginx_workers();
      fmt::print("nginx workers: {} (the servers' processors: {})\n", workers, util::usable_processors());
      nginx = std::make_unique<Nginx>(mirror, mirror / "www", workers);
      for (const auto& route : routes) {
        std::ifstream in(mirror / "www" / route.file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Read by its length: nginx keeps the connection.
        KeptConnection connection(nginx->port(), "127.0.0.1");
        if (connection.exchange("GET " + route.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") != 200 ||
            connection.body() != bytes) {
          throw std::runtime_error("nginx serves other bytes");
        }
      }
    } else {
      fmt::print("{} is not installed: the site's figures only\n", kNginx);
    }

    // The server alone: the page's bytes from memory, no site's work.
    auto bare = lan::HttpServer::start({0}, std::make_shared<SameBytes>(fetch(port, routes[0].target).body), "bfx-bare",
                                       {}, "127.0.0.1");
    if (!bare) throw std::runtime_error(bare.error().text());
    struct Row {
      std::string name;
      std::uint16_t port;
      const Route& route;
    };
    const Row rows[] = {
        {"gallery page", port, routes[0]},
        {"480 px thumbnail", port, routes[1]},
        {"1600 px picture", port, routes[2]},
        {"gallery page, bare server", bare->port(), routes[0]},
    };

    fmt::print(
        "\n| route | keep-alive | clients | ours req/s | nginx req/s | ratio | ours p50 / p99 ms | "
        "nginx p50 / p99 ms | p99 ratio | failed |\n|---|---|---|---|---|---|---|---|---|---|\n");
    // Every kept-alive row first: none of them then meets the end of the
    // closed connections' wait that the rows without keep-alive leave.
    if (!smoke) closed_connections_ended();
    for (const bool keep_alive : {true, false}) {
      for (const auto& [row_name, row_port, route] : rows) {
        if (row_name.find(only) == std::string::npos) continue;
        for (const int clients : {4, 64}) {
          // The median round of each, the servers taking turns.
          std::vector<Figures> ours, theirs;
          for (int r = 0; r < rounds; ++r) {
            ours.push_back(load(row_port, route.target, clients, seconds, keep_alive, client_cpus));
            if (nginx) theirs.push_back(load(nginx->port(), route.target, clients, seconds, keep_alive, client_cpus));
          }
          auto median = [](std::vector<Figures> all) {
            if (all.empty()) return Figures{};
            std::sort(all.begin(), all.end(),
                      [](const Figures& a, const Figures& b) { return a.per_second < b.per_second; });
            return all[all.size() / 2];
          };
          const Figures a = median(ours), b = median(theirs);
          std::uint64_t failed = 0;
          for (const auto& f : ours) failed += f.failed;
          fmt::print("| {} | {} | {} | {:.0f} | {:.0f} | {:.2f} | {:.2f} / {:.2f} | {:.2f} / {:.2f} | {:.2f} | {} |\n",
                     row_name, keep_alive ? "yes" : "no", clients, a.per_second, b.per_second,
                     b.per_second > 0 ? a.per_second / b.per_second : 0, a.p50_ms, a.p99_ms, b.p50_ms, b.p99_ms,
                     b.p99_ms > 0 ? a.p99_ms / b.p99_ms : 0, failed);
          std::fflush(stdout);
        }
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfx_web_server_bench: %s\n", e.what());
    return 1;
  }
}
