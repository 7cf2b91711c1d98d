// Prints the template library's figures on a temporary folder, warm, one
// thread, each against a reference timed in the same run:
// - `list` of 200 user templates (20 layers and 2 pictures each) against a
//   plain loop that reads each template.json, reads it as a template, joins
//   its picture names to its folder (validation wants full paths) and
//   validates it;
// - `export_file` of a template carrying 80 MB of pictures against reading
//   the pictures and Base64-encoding them;
// - `import_file` of that file without the trial against json::parse of the
//   file, Base64-decoding, BLAKE3 and write_file of the pictures;
// - the peak memory (VmHWM) of a fresh process that reads the file and
//   imports it, against the file's size.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/smoke.hpp"
#include "core/booth/library.hpp"
#include "core/booth/reader.hpp"
#include "core/booth/tests/library_fixture.hpp"
#include "core/booth/validate.hpp"
#include "core/hashing/hashing.hpp"
#include "core/json.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/util/base64.hpp"
#include "core/util/file.hpp"

namespace {

namespace tpl = bfx_core::booth::tpl;
namespace fs = std::filesystem;
namespace fixture = booth_library_fixture;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of `runs`, after one warm-up; `between` runs untimed after each.
double best_of(
    int runs, const std::function<void()>& f, const std::function<void()>& between = [] {}) {
  f();
  between();
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    best = std::min(best, seconds(f));
    between();
  }
  return best;
}

void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string uuid_of(int i) { return fmt::format("00000000-0000-4000-8000-{:012}", i); }

// A 20-layer template with a logo picture and a frame picture.
tpl::Template twenty_layers(int i, const std::string& logo, const std::string& frame) {
  tpl::Template t = fixture::with_pictures("x", fmt::format("Template {}", 200 - i), "", "", logo, frame);
  for (int k = 0; t.layers.size() < 20; ++k) {
    tpl::TextItem text;
    text.text = fmt::format("Line {} of the guests' greeting", k);
    text.rect = {0.1f, 0.02f * static_cast<float>(k % 40), 0.8f, 0.05f};
    text.size_mm = 4;
    text.color = "#202020";
    t.layers.push_back(fixture::layer(fmt::format("t{}", k), text));
  }
  return t;
}

void list_figures(int runs) {
  const int count = bfx_bench::full_or_tiny(200, 5);
  bfx_test::TempDir dir("bfx-bench-booth");
  const fs::path root = dir.path() / "lib";
  const fixture::Bytes logo = fixture::png(32, 32, 1), frame = fixture::png(48, 72, 2);
  const std::string logo_name = tpl::image_name_for(logo, "png"), frame_name = tpl::image_name_for(frame, "png");
  for (int i = 0; i < count; ++i) {
    fixture::put_template(root, uuid_of(i), twenty_layers(i, logo_name, frame_name));
    fixture::write(root / uuid_of(i) / logo_name, logo);
    fixture::write(root / uuid_of(i) / frame_name, frame);
  }
  const tpl::TemplateLibrary library(root);
  need(library.list()->size() == tpl::presets().size() + static_cast<std::size_t>(count), "list");
  const double listed = best_of(runs, [&] { need(library.list().has_value(), "list"); });
  const double plain = best_of(runs, [&] {
    for (int i = 0; i < count; ++i) {
      auto text = bfx_core::util::read_regular(root / uuid_of(i) / "template.json");
      need(text.has_value(), "plain read");
      auto read = tpl::read_template_text(*text);
      need(read.has_value(), "plain read");
      // Validation wants full picture paths.
      auto placed = tpl::TemplateLibrary::absolute(std::move(*read), "custom-" + uuid_of(i), root / uuid_of(i));
      need(placed && placed->validate_with(tpl::BOOTH_LIMITS).has_value(), "plain validation");
    }
  });
  fmt::print(
      "list of {} templates (20 layers, 2 pictures): {:.2f} ms, plain read+validate loop {:.2f} ms, {:.2f}x "
      "(target <= 1.3x)\n",
      count, listed * 1e3, plain * 1e3, listed / plain);
}

struct Exchange {
  fs::path file;
  std::vector<fixture::Bytes> pictures;
};

// A template of 80 MB of pictures (40 MB background, 20 MB logo and frame) and its exchange file.
Exchange make_exchange(const tpl::TemplateLibrary& library, const fs::path& in, const fs::path& out_file) {
  const std::size_t mb = bfx_bench::full_or_tiny<std::size_t>(1'048'576, 4096);
  Exchange e;
  e.pictures = {fixture::padded(fixture::png(64, 64, 3), 40 * mb), fixture::padded(fixture::png(64, 64, 4), 20 * mb),
                fixture::padded(fixture::png(64, 64, 5), 20 * mb)};
  auto made = library.create("Heavy", tpl::TemplateSize::Portrait4x6);
  need(made.has_value(), "create");
  const tpl::ImageKind kinds[] = {tpl::ImageKind::Background, tpl::ImageKind::Logo, tpl::ImageKind::Overlay};
  std::string paths[3];
  for (int i = 0; i < 3; ++i) {
    fixture::write(in / fmt::format("p{}.png", i), e.pictures[i]);
    auto added = library.add_image(made->id, in / fmt::format("p{}.png", i), kinds[i]);
    need(added.has_value(), "add_image");
    paths[i] = *added;
  }
  auto saved = library.save(fixture::with_pictures(made->id, "Heavy", paths[0], "", paths[1], paths[2]));
  need(saved.has_value(), "save");
  auto text = library.export_file(made->id);
  need(text.has_value(), "export");
  fixture::write_text(out_file, *text);
  e.file = out_file;
  return e;
}

void exchange_figures(int runs, const char* self) {
  bfx_test::TempDir dir("bfx-bench-booth");
  const fs::path root = dir.path() / "lib";
  tpl::TemplateLibrary library(root);
  const Exchange e = make_exchange(library, dir.path() / "in", dir.path() / "heavy.bfxtemplate");
  const std::string id = library.list()->back().id;
  const fs::path folder = root / std::string(*tpl::custom_uuid(id));

  const double exported = best_of(runs, [&] { need(library.export_file(id).has_value(), "export"); });
  const double encode = best_of(runs, [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!tpl::is_image_name(entry.path().filename().string())) continue;
      auto bytes = bfx_core::util::read_whole_bytes(entry.path(), std::size_t{1} << 30);
      need(bytes.has_value() && !bfx_core::util::base64_encode(*bytes).empty(), "encode");
    }
  });
  const std::size_t picture_bytes = e.pictures[0].size() + e.pictures[1].size() + e.pictures[2].size();
  fmt::print("export of {:.0f} MB of pictures: {:.1f} ms, read+base64_encode {:.1f} ms, {:.2f}x (target <= 1.5x)\n",
             static_cast<double>(picture_bytes) / 1048576.0, exported * 1e3, encode * 1e3, exported / encode);

  const fixture::Bytes file = fixture::read(e.file);
  tpl::TemplateLibrary untried(dir.path() / "imports", nullptr);
  const double imported = best_of(
      runs, [&] { need(untried.import_file(file).has_value(), "import"); },
      [&] { fs::remove_all(dir.path() / "imports"); });
  const fs::path scratch = dir.path() / "scratch";
  const double reference = best_of(
      runs,
      [&] {
        auto parsed = bfx_core::json::parse(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        need(parsed.has_value(), "parse");
        for (const auto& [name, text] : (*parsed)["images"].items()) {
          auto bytes = bfx_core::util::base64_decode(text.get_ref<const std::string&>());
          need(bytes.has_value(), "decode");
          const std::string hash = bfx_core::hashing::content_hash(std::span<const std::uint8_t>(*bytes));
          need(bfx_core::util::write_file(scratch / hash.substr(0, 24), *bytes).has_value(), "write");
        }
      },
      [&] { fs::remove_all(scratch); });
  fmt::print(
      "import without the trial of a {:.1f} MB file: {:.1f} ms, parse+base64_decode+BLAKE3+write_file "
      "{:.1f} ms, {:.2f}x (target <= 2x)\n",
      static_cast<double>(file.size()) / 1048576.0, imported * 1e3, reference * 1e3, imported / reference);

  // Peak memory in a fresh process, so nothing of this one counts.
  const std::string root_arg = (dir.path() / "child").string(), file_arg = e.file.string();
  int out[2];
  need(::pipe(out) == 0, "pipe");
  const pid_t child = ::fork();
  need(child >= 0, "fork");
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(self, self, "--import-child", root_arg.c_str(), file_arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  need(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !reply.empty(), "import child");
  const double peak = std::stod(reply);
  fmt::print("import peak memory (VmHWM of a fresh process): {:.1f} MB for a {:.1f} MB file, {:.2f}x (target <= 3x)\n",
             peak / 1048576.0, static_cast<double>(file.size()) / 1048576.0, peak / static_cast<double>(file.size()));
}

// The child of the memory figure: reads the file, imports it, prints VmHWM in bytes.
int import_child(const char* root, const char* file) {
  auto bytes = bfx_core::util::read_whole_bytes(file, std::size_t{1} << 30);
  if (!bytes) return 1;
  tpl::TemplateLibrary library(root, nullptr);
  if (!library.import_file(*bytes)) return 2;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      fmt::print("{}\n", std::stoull(line.substr(6)) * 1024);
      return 0;
    }
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--import-child") return import_child(argv[2], argv[3]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = bfx_bench::full_or_tiny(5, 1);
  fmt::print("booth library bench, one thread, temporary folder\n");
  list_figures(runs);
  exchange_figures(runs, "/proc/self/exe");
  return 0;
}
