// Prints the operator panel's booth figures:
// - each preset as the guest screen's choice preview at 720 px, from the
//   command table to the data URL, against the compositor's own preview of
//   the same template in the same run (wanted: at most 1.15 times);
// - the template list with 200 user templates and 300 events (wanted: at
//   most 150 ms on one core; run under `taskset -c N` for that figure);
// - importing an exchange file of about 100 MB: the peak of resident memory
//   above what the process held before, against the file's size (wanted: at
//   most 3 times).
// The suite's smoke run (BFX_BENCH_SMOKE) uses small inputs and few runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "app/app.hpp"
#include "app/commands/booth_shell.hpp"
#include "app/commands/modules.hpp"
#include "app/headless/headless_host.hpp"
#include "app/ipc/command_table.hpp"
#include "app/registry.hpp"
#include "app/runtime.hpp"
#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/library.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/store/events.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
namespace machine = bfx_core::booth::machine;
namespace tpl = bfx_core::booth::tpl;
namespace ipc = brimcott_framesift_lib::ipc;

template <class T>
T must(bfx_core::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

void must(const bfx_core::Status& s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}

// A kibibyte figure of this process's status file ("VmRSS", "VmHWM").
std::uint64_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// An RGBA PNG of noise: it stays about as large as its pixels.
void noise_png(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  std::mt19937 random(seed);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error("could not write the PNG");
  }
}

}  // namespace

int main() {
  const bool smoke = bfx_bench::smoke();
  const int runs = smoke ? 1 : 11;

  bfx_test::TempDir home;
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto host = std::make_shared<brimcott_framesift_lib::headless::HeadlessHost>(null_in, null_out);
  auto runtime = std::make_shared<brimcott_framesift_lib::Runtime>(2, 4);
  brimcott_framesift_lib::App app(host, runtime);

  auto registry = std::make_shared<brimcott_framesift_lib::Registry>();
  registry->begin_module("booth");
  brimcott_framesift_lib::commands::register_booth(registry->commands());
  registry->begin_module("booth-events");
  booth::register_booth_events(*registry);
  auto db = must(bfx_core::db::Database::open(home.path() / "catalog.db"));
  auto state = std::make_shared<brimcott_framesift_lib::state::AppState>();
  state->data_dir = home.path() / "data";
  state->cache_dir = home.path() / "cache";
  state->db = db;
  app.states().manage(state);
  must(registry->start(app));
  app.states().manage(registry);
  auto shell = app.state<booth::BoothShell>();
  const tpl::TemplateLibrary library(state->data_dir / "booth-templates");

  // ---- choice previews: an event offering every preset ----
  {
    bfx_core::booth::BoothSettings settings;
    for (const tpl::Template& preset : tpl::presets()) settings.templates.push_back(preset.id);
    const fs::path folder = home.path() / "event";
    fs::create_directories(folder);
    auto event =
        must(bfx_core::booth::store::create_event(*db, "Gala", "2026-12-19", folder.string(), std::nullopt, settings));
    machine::Hooks hooks;
    hooks.lan_ports = {0};
    shell->running().set(
        must(machine::BoothRunner::start(db, event, library, state->cache_dir / "booth" / event.uuid, {}, hooks)));
    const ipc::Command* command = registry->commands().find("booth_choice_preview");
    const std::uint32_t edge = smoke ? 120 : 720;
    double worst = 0;
    for (const tpl::Template& preset : tpl::presets()) {
      // Taken in turns, so that a change of the machine's load falls on both.
      auto own_run = [&] {
        auto drawn = must(bfx_core::booth::compose::preview(preset, event.name, event.date, std::nullopt, edge));
        asm volatile("" : : "r"(drawn.jpeg.data()) : "memory");
      };
      auto command_run = [&] {
        ipc::Request request;
        request.command = "booth_choice_preview";
        request.window = "booth";
        request.args = bfx_core::json::Json{{"templateId", preset.id}, {"maxEdge", edge}};
        auto outcome = command->call(app, request);
        if (!outcome) throw std::runtime_error("booth_choice_preview failed for " + preset.id);
      };
      own_run();
      command_run();
      double own = 1e30, through = 1e30;
      for (int i = 0; i < runs; ++i) {
        own = std::min(own, bfx_bench::best_of(1, own_run));
        through = std::min(through, bfx_bench::best_of(1, command_run));
      }
      worst = std::max(worst, through / own);
      fmt::print("booth_choice_preview {} at {} px: {:.1f} ms; compose::preview {:.1f} ms; ratio {:.3f}\n", preset.id,
                 edge, through * 1e3, own * 1e3, through / own);
    }
    fmt::print("booth_choice_preview worst ratio {:.3f} (wanted <= 1.15)\n", worst);
    if (auto running = shell->running().take()) running->shutdown();
  }

  // ---- the template list: 200 user templates, 300 events ----
  {
    const int templates = smoke ? 5 : 200, events = smoke ? 5 : 300;
    std::vector<std::string> ids;
    for (int i = 0; i < templates; ++i) {
      ids.push_back(must(library.create(fmt::format("Template {:03}", i),
                                        static_cast<tpl::TemplateSize>(i % tpl::kTemplateSizeNames.size())))
                        .id);
    }
    for (int i = 0; i < events; ++i) {
      bfx_core::booth::BoothSettings settings;
      settings.template_id = ids[static_cast<std::size_t>(i) % ids.size()];
      const fs::path folder = home.path() / fmt::format("events/{:03}", i);
      (void)must(bfx_core::booth::store::create_event(*db, fmt::format("Event {:03}", i), "2026-12-19", folder.string(),
                                                      std::nullopt, settings));
    }
    std::size_t listed = 0;
    const double list_s =
        bfx_bench::best_of_warmed(runs, [&] { listed = must(booth::booth_templates(*state)).size(); });
    fmt::print("booth_templates with {} user templates and {} events ({} entries): {:.1f} ms (wanted <= 150)\n",
               templates, events, listed, list_s * 1e3);
  }

  // ---- importing an exchange file of about 100 MB ----
  {
    // Four pictures of noise, each just under the 20 MB picture limit, give
    // about 100 MB of Base64 (tiny ones in the smoke run).
    const std::uint32_t width = smoke ? 64 : 2400, height = smoke ? 64 : 2000;
    tpl::Template record = must(library.create("Heavy", tpl::TemplateSize::Portrait4x6));
    for (std::uint32_t i = 0; i < 4; ++i) {
      const fs::path picture = home.path() / fmt::format("picture-{}.png", i);
      noise_png(picture, width, height, 17 + i);
      const std::string stored = must(library.add_image(record.id, picture, tpl::ImageKind::Image));
      tpl::Layer layer;
      layer.id = fmt::format("image-{}", i);
      tpl::ImageItem item;
      item.rect = tpl::Rect{0.1f + static_cast<float>(i) * 0.05f, 0.1f, 0.4f, 0.4f};
      item.path = stored;
      layer.element = std::move(item);
      record.layers.push_back(std::move(layer));
    }
    record = must(library.save(record));
    std::string text = must(library.export_file(record.id));
    const fs::path file = home.path() / "heavy.bfxtemplate";
    {
      std::ofstream out(file, std::ios::binary);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::size_t size = text.size();
    std::string().swap(text);
    // The peak is reset so that only the import's own memory counts.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    (void)must(booth::import_template(*state, file));
    const double import_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = status_kib("VmHWM");
    const double above = static_cast<double>(peak > before ? peak - before : 0) * 1024.0;
    fmt::print(
        "import_booth_template of {:.1f} MB: {:.2f} s; peak resident memory {:.1f} MB above the start = {:.2f}x the "
        "file (wanted <= 3)\n",
        static_cast<double>(size) / 1e6, import_s, above / 1e6, above / static_cast<double>(size));
  }

  registry->exit(app);
  app.begin_exit();
  runtime->shutdown();
  app.states().clear();
  ::close(null_in);
  ::close(null_out);
  return 0;
}
