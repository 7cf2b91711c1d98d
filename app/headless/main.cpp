// bfx-headless: the program's setup and command road with no display,
// driven by JSON lines on standard input and answering on standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/headless/headless_host.hpp"
#include "app/headless/test_segmenter.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "core/pipeline/analysis/previews.hpp"

int main() {
  // Before any thread starts; refused, the allocator's defaults still work, only slower.
  (void)bfx_core::pipeline::analysis::retain_freed_memory();
  // Standard output carries the answers: the log's console output goes to
  // standard error instead.
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("bfx-headless: standard output");
    return 1;
  }
  auto runtime =
      std::make_shared<brimcott_framesift_lib::Runtime>(brimcott_framesift_lib::Runtime::default_workers(), 64);
  auto host = std::make_shared<brimcott_framesift_lib::headless::HeadlessHost>(STDIN_FILENO, answers);
  // Tests point the program at stand-in models of their own.
  brimcott_framesift_lib::ProgramSettings settings;
  if (const char* table = std::getenv("BFX_MODEL_TABLE"); table && *table) settings.model_table = table;
  if (const char* drive = std::getenv("BFX_DRIVE_TEST"); drive && *drive) settings.drive_test = drive;
  if (const char* update = std::getenv("BFX_UPDATE_TEST"); update && *update) settings.update_test = update;
  if (const char* engine = std::getenv("BFX_TEST_SEGMENTER"); engine && *engine) {
    auto chosen = brimcott_framesift_lib::headless::test_segmenter(engine);
    if (!chosen) {
      std::fprintf(stderr, "bfx-headless: BFX_TEST_SEGMENTER is not key:RRGGBB, none or fail\n");
      return 2;
    }
    settings.segmenter = *chosen;
  }
  if (auto waits = brimcott_framesift_lib::startup::read_test_waits(std::getenv, settings); !waits) {
    std::fprintf(stderr, "bfx-headless: %s\n", waits.error().to_string().c_str());
    return 2;
  }
  return brimcott_framesift_lib::run_program(host, runtime, std::move(settings));
}
