// Prints the booth events' figures, warm, each against its budget or a
// reference timed in the same run:
// - `list_events` with 200 events, 100,000 sessions and 4,000 runs on one
//   reader (budget 100 ms), and the `event_log` of the event with the most
//   sessions (budget 20 ms);
// - the guest download site over loopback with 4 clients, pages and a 3 MB
//   composite, against a plain site that answers the same file without any
//   lookup (wanted: pages at least 0.5 times, composites 0.9 times its rate);
// - `hash_secret` against 50,000 bare 32-byte BLAKE3 calls (wanted within 10 %).
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <blake3.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "bench/smoke.hpp"
#include "core/booth/lock.hpp"
#include "core/booth/sites/lan.hpp"
#include "core/booth/store/events.hpp"
#include "core/booth/store/runs.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first call warms caches and is not timed; the smallest of the next `runs` timings is
// returned, since other load can only lengthen a run. With `runs` at 1, `f` still executes twice,
// so it must be repeatable.
double best_ms(int runs, const std::function<void()>& f) {
  f();
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Nothing in this program catches the exception, so a failed setup step ends the bench before
// figures are printed from incomplete data.
void must(const bfx_core::Status& s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}

void catalog_figures(int runs) {
  bfx_test::TempCatalog cat("bfx-booth-events-bench");
  const int events = bfx_bench::full_or_tiny(200, 4);
  const int sessions = bfx_bench::full_or_tiny(100000, 40);
  // Full size gives 100,000 / 20 = 5,000 sessions, the smoke run 40 / 20 = 2.
  const int largest = sessions / 20;  // the first event holds 5 % of the sessions
  const int runs_total = bfx_bench::full_or_tiny(4000, 8);
  for (int i = 0; i < events; ++i) {
    // The SQL below addresses events by the ids 1 to `events`, so they have to be created first,
    // in a catalog that holds no others.
    if (!bfx_core::booth::store::create_event(*cat.db, fmt::format("Event {}", i), "2025-03-05", "/e", std::nullopt,
                                              {})) {
      throw std::runtime_error("could not create an event");
    }
  }
  must(cat.db->write([&](bfx_core::db::Connection& c) {
    // The braces of the JSON are doubled because the whole text passes through fmt; {0} to {3} are
    // sessions, largest, events and runs_total. Sessions with n below `largest` go to event 1, the
    // rest round-robin to events 2 and up: at full size n = 5,000 gives 2 + 5,000 % 199 = 27.
    // `events` must therefore stay above 1, or the modulus becomes zero. Runs start 25,000 apart
    // and last 20,000, so 4,000 of them span the same time as 100,000 sessions spaced 1,000 apart.
    return c.execute_batch(fmt::format(
        "WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < {0} - 1) "
        "INSERT INTO booth_sessions (event_id, number, token, status, started_at, finished_at, photos_json, "
        "composite_path, print_count) SELECT CASE WHEN n < {1} THEN 1 ELSE 2 + (n % ({2} - 1)) END, n + 1, "
        "printf('%032x', n), CASE n % 5 WHEN 0 THEN 'printed' WHEN 1 THEN 'saved' WHEN 2 THEN 'kept' WHEN 3 THEN "
        "'deleted' ELSE 'cancelled' END, 1000 * n, 1000 * n + 500, "
        "'[{{\"shot\":1,\"path\":\"/e/originals/a.jpg\",\"rawPath\":null,\"capturedAt\":1,\"faces\":[]}},"
        "{{\"shot\":2,\"path\":\"/e/originals/b.jpg\",\"rawPath\":null,\"capturedAt\":2,\"faces\":[]}},"
        "{{\"shot\":3,\"path\":\"/e/originals/c.jpg\",\"rawPath\":null,\"capturedAt\":3,\"faces\":[]}}]', "
        "'/e/composites/c.jpg', n % 2 FROM seq;"
        "WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < {3} - 1) "
        "INSERT INTO booth_runs (event_id, started_at, ended_at, last_seen) SELECT 1 + (n % {2}), 1000 * n * 25, "
        "1000 * n * 25 + 20000, 1000 * n * 25 + 20000 FROM seq;",
        sessions, largest, events, runs_total));
  }));
  std::size_t listed = 0;
  const double list_ms = best_ms(runs, [&] { listed = bfx_core::booth::store::list_events(*cat.db)->size(); });
  std::size_t logged = 0;
  const double log_ms = best_ms(runs, [&] {
    const auto log = bfx_core::booth::store::event_log(*cat.db, 1);
    // Assignment restarts the count in each timed run, so the printed number describes one log,
    // not the sum of the repetitions.
    logged = log->earlier.size();
    for (const auto& r : log->runs) logged += r.sessions.size();
  });
  fmt::print("list_events: {} events, {} sessions, {} runs: {:.1f} ms (budget 100 ms)\n", listed, sessions, runs_total,
             list_ms);
  fmt::print("event_log of the largest event ({} sessions): {:.2f} ms (budget 20 ms)\n", logged, log_ms);
}

// The same file answered without any lookup: the reference of the guest site.
class PlainSite : public bfx_core::lan::Handler {
 public:
  PlainSite(fs::path file, std::string page) : file_(std::move(file)), page_(std::move(page)) {}
  // Changes no member, so simultaneous requests need no lock. Every path other than "/page" gets
  // the file.
  bfx_core::lan::Response respond(const bfx_core::lan::Request& request) override {
    if (request.path == "/page") return bfx_core::lan::Response::html(200, page_, "default-src 'none'");
    bfx_core::lan::Response out;
    out.content_type = "image/jpeg";
    // The size is read from disk for each request and is thus part of the reference's cost.
    out.body = bfx_core::lan::FileBody{file_, fs::file_size(file_)};
    return out;
  }

 private:
  fs::path file_;
  std::string page_;
};

// Requests per second over 4 client threads.
double rate(std::uint16_t port, const std::string& target, int per_client) {
  // The clock starts before the threads do, so creating and joining them counts too; a very small
  // `per_client` makes the rate look lower.
  const auto start = Clock::now();
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    // Capturing by reference is sound because all clients are joined before these locals go away.
    clients.emplace_back([&] {
      for (int i = 0; i < per_client; ++i) {
        if (bfx_test::lan::get(port, target).status != 200) ++bad;
      }
    });
  }
  // Join before the check: `bad` is final only then, and throwing with a joinable thread left
  // would terminate the process.
  for (auto& t : clients) t.join();
  if (bad > 0) throw std::runtime_error("a request failed: " + target);
  // The 4.0 has to match the number of client threads: 4 clients of 500 requests in 2 s give 1,000
  // per second.
  return 4.0 * per_client / std::chrono::duration<double>(Clock::now() - start).count();
}

void site_figures() {
  bfx_test::TempCatalog cat("bfx-booth-site-bench");
  const fs::path folder = cat.dir / "event";
  // Comes before the write below, as an ofstream does not create missing directories.
  must(bfx_core::booth::prepare_folder(folder));
  const fs::path composite = folder / "composites" / "c.jpg";
  {
    std::ofstream out(composite, std::ios::binary);
    const std::string block(1 << 20, 'j');
    // Three blocks of 1 MiB make 3,145,728 bytes. They are filler, not a decodable JPEG; only
    // their transfer is measured. The enclosing scope closes the stream, so the file is complete
    // before a server reads it.
    for (int i = 0; i < 3; ++i) out << block;
  }
  auto event =
      *bfx_core::booth::store::create_event(*cat.db, "Garden Party", "2025-03-05", folder.string(), std::nullopt, {});
  auto session = *bfx_core::booth::store::create_session(*cat.db, event.id);
  must(bfx_core::booth::store::set_composite(*cat.db, session.id, composite.string(), ""));
  must(bfx_core::booth::store::finish_session(*cat.db, session.id, bfx_core::booth::store::SessionStatus::Saved));
  // Port 0 lets the system choose a free port, which is why the requests ask `port()` for the real
  // one.
  auto guest = bfx_core::booth::sites::LanServer::start(cat.db, event, {0});
  if (!guest) throw std::runtime_error(guest.error().to_string());
  // The plain site repeats the page the guest site produced, so both send the same text and the
  // ratio reflects the work of answering.
  const std::string page_text = bfx_test::lan::get(guest->port(), "/s/" + session.token).body;
  auto plain = bfx_core::lan::HttpServer::start({0}, std::make_shared<PlainSite>(composite, page_text), "bfx-plain");
  if (!plain) throw std::runtime_error(plain.error().text());
  const int pages = bfx_bench::full_or_tiny(500, 2);
  const int files = bfx_bench::full_or_tiny(60, 1);
  // The four measurements run one after another, so the two sites never compete for the machine.
  const double guest_pages = rate(guest->port(), "/s/" + session.token, pages);
  const double plain_pages = rate(plain->port(), "/page", pages);
  const double guest_files = rate(guest->port(), "/s/" + session.token + "/composite.jpg", files);
  const double plain_files = rate(plain->port(), "/file", files);
  fmt::print("guest site, 4 clients: pages {:.0f}/s against {:.0f}/s plain ({:.2f}x, wanted >= 0.5x)\n", guest_pages,
             plain_pages, guest_pages / plain_pages);
  fmt::print("guest site, 4 clients: 3 MB composites {:.0f}/s against {:.0f}/s plain ({:.2f}x, wanted >= 0.9x)\n",
             guest_files, plain_files, guest_files / plain_files);
}

void hash_figures(int runs) {
  std::string out;
  const double hashed = best_ms(runs, [&] {
    out = bfx_core::booth::hash_secret(bfx_core::booth::kPinContext, "1234", "0123456789abcdef0123456789abcdef");
  });
  std::uint8_t key[32] = {1};
  const double bare = best_ms(runs, [&] {
    blake3_hasher h;
    // Each digest is the next call's input, so the calls form a chain that cannot be run side by
    // side or skipped.
    for (int i = 0; i < bfx_core::booth::kHashRepetitions; ++i) {
      blake3_hasher_init(&h);
      blake3_hasher_update(&h, key, 32);
      blake3_hasher_finalize(&h, key, 32);
    }
  });
  // The sign shows the direction: 11 ms against 10 ms prints +10.0 %.
  fmt::print("hash_secret: {:.2f} ms against {:.2f} ms for 50,000 bare BLAKE3 calls ({:+.1f} %, wanted within 10 %)\n",
             hashed, bare, 100.0 * (hashed - bare) / bare);
  // Reading both results here gives the optimiser a use for them, so the timed work cannot be
  // discarded.
  if (out.size() != 64 || key[0] == 1) std::fputs("", stdout);
}

}  // namespace

int main() {
  // Line buffering lets each finished figure appear at once even through a pipe, and keeps it if a
  // later step throws.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = bfx_bench::full_or_tiny(5, 1);
  fmt::print("booth events bench, temporary catalog\n");
  catalog_figures(runs);
  site_figures();
  hash_figures(runs);
  return 0;
}
