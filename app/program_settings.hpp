// What the starter of the program (the GTK program, bfx-headless) hands to
// its modules before they start, managed as a state: a module reads its
// setting here instead of asking which host it runs on.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/posts/cutout/cutout.hpp"

namespace brimcott_framesift_lib {

struct ProgramSettings {
  // A file amending the built-in model table (tests point bfx-headless at
  // stand-in models); none: the built-in table.
  std::optional<std::filesystem::path> model_table;
  // A JSON file replacing the Drive client's build values (OAuth client,
  // addresses, the test authority, waits) so tests talk to a local fake;
  // none: the build's values.
  std::optional<std::filesystem::path> drive_test;
  // A JSON file replacing the update service's build values (server, signing
  // key, test authority, the loop's waits) so tests talk to a local fake.
  std::optional<std::filesystem::path> update_test;
  // A stand-in cut-out engine replacing this system's (bfx-headless tests only).
  std::shared_ptr<const bfx_core::posts::cutout::Segmenter> segmenter;
  // Shorter waits than the program's own, so tests of the whole program do
  // not wait out real ones (bfx-headless tests only): the kiosk lock's PIN
  // lock-out, and the limit of each run of the print spooler's tools when
  // the printers are listed.
  std::optional<std::chrono::milliseconds> pin_lock_out;
  std::optional<std::chrono::milliseconds> spooler_limit;
};

}  // namespace brimcott_framesift_lib
