// Requests per second of the local network server over loopback: a small
// photo, and a 1 GiB byte range of a large clip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/lan/server.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core::lan;

constexpr std::uint64_t kSmallBytes = 24 * 1024;  // about a gallery thumbnail
const std::uint64_t kRangeBytes = bfx_bench::full_or_tiny<std::uint64_t>(1ull << 30, 1ull << 20);
constexpr std::uint64_t kRangeOffset = 4096;

class FileSite : public Handler {
 public:
  explicit FileSite(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Response respond(const Request& request) override {
    const char* name = request.path == "/small.jpg" ? "small.jpg" : "large.mp4";
    return Response::file_range(dir_ / name, "application/octet-stream", request.header("range"));
  }

 private:
  std::filesystem::path dir_;
};

// One server and its files for the whole run.
struct Fixture {
  bfx_test::TempDir dir{"bfx-lan-bench"};
  std::unique_ptr<HttpServer> server;

  Fixture() {
    std::ofstream(dir / "small.jpg", std::ios::binary) << std::string(kSmallBytes, 'j');
    // Sparse: the figure is the server's and the socket's, not the disk's.
    const int fd = ::open((dir / "large.mp4").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kRangeOffset + kRangeBytes + 4096)) != 0) {
      throw std::runtime_error("cannot make the large file");
    }
    ::close(fd);
    // Every benchmark client comes from 127.0.0.1: the per-address share is
    // lifted so that it measures the server, not that limit.
    bfx_core::lan::ServerLimits limits;
    limits.max_per_address = limits.max_connections;
    auto started = HttpServer::start({0}, std::make_shared<FileSite>(dir.path()), "bfx-bench", limits);
    if (!started) throw std::runtime_error(started.error().text());
    server = std::make_unique<HttpServer>(std::move(*started));
  }
  ~Fixture() { server.reset(); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_SmallFile(benchmark::State& state) {
  const auto port = fixture().server->port();
  std::string raw;
  for (auto _ : state) {
    bfx_test::lan::Client client(port);
    if (!client.send("GET /small.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) state.SkipWithError("send failed");
    raw.clear();
    const auto got = client.read_to_end(&raw);
    if (!got || bfx_test::lan::parse_reply(raw).body.size() != kSmallBytes) state.SkipWithError("short reply");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallBytes));
}
BENCHMARK(BM_SmallFile)->UseRealTime()->Threads(1)->Threads(4);

void BM_RangeRead1GiB(benchmark::State& state) {
  const auto port = fixture().server->port();
  const std::string request =
      "GET /large.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(kRangeOffset) + "-" +
      std::to_string(kRangeOffset + kRangeBytes - 1) + "\r\n\r\n";
  for (auto _ : state) {
    bfx_test::lan::Client client(port);
    if (!client.send(request)) state.SkipWithError("send failed");
    const auto got = client.read_to_end(nullptr);
    if (!got || *got < kRangeBytes) state.SkipWithError("short reply");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangeBytes));
}
BENCHMARK(BM_RangeRead1GiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
