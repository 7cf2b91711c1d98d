// The client gallery site: warm 480-px web copies asked for by 6 loopback
// clients beside a small file served by the bare server in the same run; 200
// cold copies of a 24 MP JPEG asked for by 6 clients beside one render at 480
// timed alone; and the state of a 5,000-photo gallery for a client with 300
// hearts and 50 print lines, on one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/gallery_site/served_gallery.hpp"
#include "bench/smoke.hpp"
#include "core/export/jpeg.hpp"
#include "core/imaging/encode.hpp"
#include "core/lan/server.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

namespace {

using namespace bfx_core;
namespace fs = std::filesystem;
namespace site = bfx_core::proofing::server;
using bfx_bench::Served;

// The same count sets the benchmark threads of the bare and warm runs and the threads the cold run
// starts itself, so the three figures stand for the same load.
constexpr int kClients = 6;
constexpr std::uint64_t kSmallBytes = 24 * 1024;

// Makes a new Client on each call, so connecting is part of every timed request. True needs a full
// read and status 200; a 206 partial reply would count as a failure.
bool fetch(std::uint16_t port, const std::string& request, std::string& raw) {
  bfx_test::lan::Client client(port);
  if (!client.send(request)) return false;
  raw.clear();
  return client.read_to_end(&raw) && bfx_test::lan::parse_reply(raw).status == 200;
}

// The bare server's small file: the figure the warm copies are held against.
class SmallFile : public lan::Handler {
 public:
  explicit SmallFile(fs::path path) : path_(std::move(path)) {}
  lan::Response respond(const lan::Request& request) override {
    return lan::Response::file_range(path_, "image/jpeg", request.header("range"));
  }

 private:
  fs::path path_;
};

void BM_SmallFileBareServer(benchmark::State& state) {
  static bfx_test::TempDir dir{"bfx-gallery-small"};
  // Six benchmark threads enter this function at once. The static initialiser lets the first one
  // start the server while the others wait for it. The folder is declared before the server, so at
  // exit the server goes first and its file last.
  static std::unique_ptr<lan::HttpServer> server = [] {
    // The unnamed stream is closed at the end of this statement, so all 24 KiB are on file before
    // the server starts.
    std::ofstream(dir / "small.jpg", std::ios::binary) << std::string(kSmallBytes, 'j');
    auto started =
        lan::HttpServer::start({0}, std::make_shared<SmallFile>(dir / "small.jpg"), "bfx-bench", {}, "127.0.0.1");
    if (!started) throw std::runtime_error(started.error().text());
    return std::make_unique<lan::HttpServer>(std::move(*started));
  }();
  const std::string request = "GET /small.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string raw;
  for (auto _ : state) {
    if (!fetch(server->port(), request, raw)) state.SkipWithError("request failed");
  }
  // Each thread reports its own iterations and the library adds them up, giving requests per
  // second over all six clients.
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because a client mostly waits on its socket while server threads work, which
// its own CPU time would not show.
BENCHMARK(BM_SmallFileBareServer)->UseRealTime()->Threads(kClients);

void BM_WarmThumbnails(benchmark::State& state) {
  static Served served(bfx_bench::full_or_tiny(60, 6), 3000, 2000);
  // Asks for each thumbnail once before the timed loop. As a static it runs once for the process,
  // and the other threads wait here until the last copy has been fetched.
  static const bool warmed = [] {
    std::string raw;
    for (const auto id : served.ids) {
      if (!fetch(served.server->port(), served.thumb(id), raw)) throw std::runtime_error("warm-up failed");
    }
    return true;
  }();
  (void)warmed;
  std::string raw;
  // Each thread starts at its own index and steps by one, wrapping at the end: with 60 photos,
  // thread 2 asks for 2, 3, up to 59, then 0. The clients therefore start on different photos.
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    if (!fetch(served.server->port(), served.thumb(served.ids[next++ % served.ids.size()]), raw)) {
      state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmThumbnails)->UseRealTime()->Threads(kClients);

// The site's own answer to a warm page and a warm thumbnail, without the
// network: what each request costs beside the server's reads and writes,
// asked from one thread and from eight at once.
void BM_SiteAnswer(benchmark::State& state) {
  static Served served(bfx_bench::full_or_tiny(60, 6), 300, 200);
  static const bool warmed = [] {
    std::string raw;
    const std::string page = "GET /g/" + served.token + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The warm-up goes over the network, though the loop does not, and asks for exactly the page
    // and the thumbnail that are timed below.
    if (!fetch(served.server->port(), page, raw) || !fetch(served.server->port(), served.thumb(served.ids[0]), raw)) {
      throw std::runtime_error("warm-up failed");
    }
    return true;
  }();
  (void)warmed;
  lan::Request request;
  request.method = "GET";
  request.path = "/g/" + served.token + (state.range(0) == 0 ? "/" : "/t/" + std::to_string(served.ids[0]) + ".jpg");
  for (auto _ : state) {
    // Calls the site directly on the benchmark thread. With eight threads they all share one site,
    // so any waiting on its shared state shows in the time.
    auto reply = served.server->site().respond(request);
    if (reply.status != 200) state.SkipWithError("not answered");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "page" : "thumbnail");
}
// Two arguments by two thread counts make four runs, which share one gallery and one warm-up.
BENCHMARK(BM_SiteAnswer)->Arg(0)->Arg(1)->UseRealTime()->Threads(1)->Threads(8);

// One gallery for both benchmarks below, so the single render and the cold copies start from the
// same source JPEG. It is built on the first call, which each benchmark makes ahead of its loop.
Served& cold() {
  static Served served(bfx_bench::full_or_tiny(200, 6), bfx_bench::dimension(6000), bfx_bench::dimension(4000));
  return served;
}

void BM_RenderForWeb480Alone(benchmark::State& state) {
  Served& served = cold();
  for (auto _ : state) {
    // Renders without a request, using the watermark text the gallery was created with, so the
    // result can be held against the cold run's time divided by its number of copies.
    auto jpeg = exports::jpeg::render_for_web(served.f.db, {}, served.ids[0], 480, site::gallery_watermark("Proof"));
    if (!jpeg) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_RenderForWeb480Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every iteration: the copies folder emptied, then all copies asked for by 6 clients at once.
void BM_ColdThumbnails6Clients(benchmark::State& state) {
  Served& served = cold();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Deleting is kept out of the timing. With the error code passed in, a folder that does not
    // exist yet simply counts as nothing removed.
    fs::remove_all(served.files / "proofing", ec);
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        std::string raw;
        // The shared counter hands each index to exactly one client. Every client stops on its
        // first index past the end, so with 200 photos and 6 clients the counter finishes at 206.
        for (std::size_t i; (i = next++) < served.ids.size();) {
          if (!fetch(served.server->port(), served.thumb(served.ids[i]), raw)) failed = true;
        }
      });
    }
    for (auto& t : clients) t.join();
    // Clients only raise the flag; the benchmark's own thread reports the failure once all of them
    // have been joined.
    if (failed) state.SkipWithError("request failed");
  }
  state.counters["copies"] = static_cast<double>(served.ids.size());
}
BENCHMARK(BM_ColdThumbnails6Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_State5000(benchmark::State& state) {
  static bfx_test::GalleryCatalog f;
  // Built once, after the catalog it uses, so at exit the site is released before that catalog.
  static const auto data = [] {
    const std::int64_t project = f.project();
    const auto ids = f.numbered(project, bfx_bench::full_or_tiny(5000, 50));
    proofing::sales::GallerySales sold;
    sold.beyond_package = proofing::sales::BeyondPackage::Paid;
    sold.extra_price = 50000;
    sold.prints = {{std::nullopt, "4R", 5000}};
    auto made = proofing::create_with(f.db, project, {"Big", "", 10}, sold, ids);
    if (!made) throw std::runtime_error(made.error().to_string());
    const std::int64_t size = *made->sales.prints[0].id;
    // Capping at the photo count keeps the step below at least 1, so no photo is loved twice. With
    // 5,000 photos the step is 5000 / 300 = 16 and the last heart falls on index 299 * 16 = 4784;
    // with 50 photos it is 1.
    const std::size_t hearts = std::min<std::size_t>(300, ids.size());
    bfx_test::GalleryCatalog::must(f.db.write([&](db::Connection& c) -> Status {
      for (std::size_t h = 0; h < hearts; ++h) {
        auto ok = c.execute("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (?1, ?2, ?3, ?4)",
                            made->id, ids[h * (ids.size() / hearts)], "Client", static_cast<std::int64_t>(h));
        if (!ok) return fail(ok.error());
        // The first 50 hearts also get a print line of two copies, so every photo with a print
        // line is also loved.
        if (h < 50) {
          ok = c.execute(
              "INSERT INTO proof_prints (gallery_id, viewer, photo_id, size_id, quantity) VALUES (?1, ?2, ?3, ?4, 2)",
              made->id, "Client", ids[h * (ids.size() / hearts)], size);
          if (!ok) return fail(ok.error());
        }
      }
      return {};
    }));
    auto s = std::make_shared<site::Site>(site::SiteParts{f.catalog.db, {}, {}, {}, nullptr, nullptr});
    s->open(made->id);
    return std::pair{s, made->token};
  }();
  // The gallery is looked up once before the loop, so only building the state is timed.
  const auto shared = data.first->gallery(data.second);
  if (!shared) {
    state.SkipWithError("no gallery");
    return;
  }
  lan::Request request;
  request.method = "GET";
  request.path = "/g/" + data.second + "/state";
  // The name must match the viewer written in the rows above, or the reply would not cover those
  // hearts and print lines.
  request.query = "v=Client";
  for (auto _ : state) {
    auto reply = data.first->state(*shared, request);
    if (reply.status != 200) state.SkipWithError("state failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_State5000)->Unit(benchmark::kMillisecond);

}  // namespace
