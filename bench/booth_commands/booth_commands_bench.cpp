// Prints the running booth's command figures:
// - an 8 MiB guest-screen frame from the command table (`booth_frame` with
//   its raw body and header) to the running booth's channel, against one
//   memcpy of 8 MiB in the same run (wanted: at most 2 times);
// - a booth state of 8 choices of 80 layers and 200 recent sessions: the copy
//   taken under the state's lock, then written and sent as the "booth" event
//   (wanted: at most 2 ms on one core in all, the lock's share at most 10 %;
//   run the bench under `taskset -c N` for the one-core figure).
// The suite's smoke run (BFX_BENCH_SMOKE) uses small inputs and few runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "app/app.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/headless/headless_host.hpp"
#include "app/ipc/command_table.hpp"
#include "app/registry.hpp"
#include "app/runtime.hpp"
#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/store/events.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
namespace machine = bfx_core::booth::machine;
namespace ipc = brimcott_framesift_lib::ipc;
using namespace std::chrono_literals;

template <class T>
T must(bfx_core::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

machine::BoothState large_state() {
  machine::BoothState state;
  state.running = true;
  bfx_core::booth::tpl::Template base = bfx_core::booth::tpl::presets().front();
  const auto first = base.layers;
  while (base.layers.size() < 80) {
    for (const auto& layer : first) {
      if (base.layers.size() == 80) break;
      auto copy = layer;
      copy.id = fmt::format("layer-{}", base.layers.size());
      base.layers.push_back(std::move(copy));
    }
  }
  state.template_ = base;
  for (int i = 0; i < 8; ++i) {
    auto choice = base;
    choice.id = fmt::format("custom-{:08x}-0000-4000-8000-000000000000", i);
    state.choices.push_back(std::move(choice));
  }
  for (int i = 0; i < 200; ++i) {
    machine::RecentComposite recent;
    recent.session_id = 1000 + i;
    recent.number = 200 - i;
    recent.token = fmt::format("{:032x}", i);
    recent.media = fmt::format("bfx://localhost/booth/0e9f3c8a-1111-4222-8333-944455556666/{:04}-r1.jpg", 200 - i);
    recent.shots = {"0001-1-1.jpg", "0001-2-2.jpg", "0001-3-3.jpg"};
    recent.template_id = "strip-3";
    recent.print_count = i % 3;
    recent.status = "saved";
    state.recent.push_back(std::move(recent));
  }
  state.revision = 4711;
  return state;
}

}  // namespace

int main() {
  const bool smoke = bfx_bench::smoke();
  const int runs = smoke ? 2 : 40;
  const std::size_t frame_bytes = bfx_bench::full_or_tiny<std::size_t>(std::size_t{8} << 20, 4096);

  bfx_test::TempDir home;
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto host = std::make_shared<brimcott_framesift_lib::headless::HeadlessHost>(null_in, null_out);
  auto runtime = std::make_shared<brimcott_framesift_lib::Runtime>(2, 4);
  brimcott_framesift_lib::App app(host, runtime);

  auto registry = std::make_shared<brimcott_framesift_lib::Registry>();
  registry->begin_module("booth-events");
  booth::register_booth_events(*registry);
  auto db = must(bfx_core::db::Database::open(home.path() / "catalog.db"));
  auto state = std::make_shared<brimcott_framesift_lib::state::AppState>();
  state->data_dir = home.path() / "data";
  state->cache_dir = home.path() / "cache";
  state->db = db;
  app.states().manage(state);
  if (auto started = registry->start(app); !started) throw std::runtime_error(started.error().to_string());
  app.states().manage(registry);
  auto shell = app.state<booth::BoothShell>();

  // A webcam event's running booth: frames for no capture request are
  // dropped by its machine, so the channel is what is timed.
  const fs::path folder = home.path() / "event";
  fs::create_directories(folder);
  auto event = must(bfx_core::booth::store::create_event(*db, "Bench", "2026-12-19", folder.string(), std::nullopt,
                                                         bfx_core::booth::BoothSettings{}));
  machine::Hooks hooks;
  hooks.lan_ports = {0};
  auto runner = must(machine::BoothRunner::start(db, event, bfx_core::booth::tpl::TemplateLibrary(state->data_dir),
                                                 state->cache_dir / "booth" / event.uuid, {}, hooks));
  shell->running().set(std::move(runner));

  const ipc::Command* command = registry->commands().find("booth_frame");
  std::vector<std::uint8_t> source(frame_bytes, 0x5A);
  std::vector<std::uint8_t> target(frame_bytes);
  double table_s = 1e30;
  for (int i = 0; i < runs; ++i) {
    ipc::Request request;
    request.command = "booth_frame";
    request.window = "booth";
    request.body = ipc::RawBody{source, {{"x-booth-request", "7"}}};
    const auto start = std::chrono::steady_clock::now();
    auto outcome = command->call(app, request);
    table_s = std::min(table_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!outcome) throw std::runtime_error("booth_frame failed");
  }
  const double copy_s = bfx_bench::best_of_warmed(runs, [&] {
    std::memcpy(target.data(), source.data(), source.size());
    asm volatile("" : : "r"(target.data()) : "memory");
  });
  fmt::print("booth_frame {} bytes, table to channel: {:.3f} ms; memcpy: {:.3f} ms; ratio {:.2f} (wanted <= 2)\n",
             frame_bytes, table_s * 1e3, copy_s * 1e3, table_s / copy_s);

  const machine::BoothState big = large_state();
  std::mutex lock;
  double copy_state_s = 1e30, whole_s = 1e30;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    machine::BoothState copy;
    {
      std::lock_guard guard(lock);
      copy = big;
    }
    const auto copied = std::chrono::steady_clock::now();
    // The event writes the state's text itself, as the shell sends it.
    if (auto sent = app.emit_all(booth::kBoothEvent, copy); !sent) throw std::runtime_error(sent.error().to_string());
    const auto end = std::chrono::steady_clock::now();
    bytes = copy.to_json_text().size();
    copy_state_s = std::min(copy_state_s, std::chrono::duration<double>(copied - start).count());
    whole_s = std::min(whole_s, std::chrono::duration<double>(end - start).count());
  }
  fmt::print(
      "BoothState 8 choices x 80 layers, 200 recent ({} bytes of JSON): copy+write+emit {:.3f} ms (wanted <= 2); "
      "copy under the lock {:.3f} ms = {:.1f} %\n",
      bytes, whole_s * 1e3, copy_state_s * 1e3, 100.0 * copy_state_s / whole_s);

  if (auto running = shell->running().take()) running->shutdown();
  registry->exit(app);
  app.begin_exit();
  runtime->shutdown();
  app.states().clear();
  ::close(null_in);
  ::close(null_out);
  return 0;
}
