// The hot folder: another program (the tether software of a camera) drops
// JPEG and RAW files into a folder, and the booth takes each new shot once.
// The folder is polled on the machine's turns rather than watched: network
// and removable drives do not report changes reliably, and a file must in
// any case stay unchanged for a while before it counts as written.
//
// A file is a candidate when it lies in the folder or one subfolder down,
// is reached without following a link, has no dot-leading name on its way
// and has a JPEG or RAW extension. Files present at `begin` are never taken.
// A file is complete when its size and time have held still for a moment
// and (a JPEG) its end-of-image marker is there, or after a long wait for an
// oddly ended JPEG. The JPEG and RAW files of one shot (same folder, same
// name stem regardless of case) are reported together, or the RAW later
// when it is still being written.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/booth/machine/machine.hpp"
#include "core/error.hpp"

namespace bfx_core::booth::machine {

// How long things must hold; the defaults are the booth's.
struct HotFolderTimings {
  using D = std::chrono::nanoseconds;
  D settle = std::chrono::milliseconds(700);  // unchanged size and time
  D pair = std::chrono::milliseconds(1500);   // a complete file waits for its partner
  D raw_wait = std::chrono::seconds(6);       // a JPEG waits for a RAW still growing
  D no_end = std::chrono::seconds(10);        // a JPEG without its end marker
};

// The shot key of a file: parent folder and stem, lower-cased in full.
std::string shot_key(const std::filesystem::path& file);

class HotFolder final : public machine::HotFolderWatch {
 public:
  // Checks the folder (its canonical path is watched) and takes what is in
  // it now as already seen.
  static Result<std::unique_ptr<HotFolder>> start(const std::filesystem::path& folder, HotFolderTimings timings = {});

  void begin() override;
  std::vector<machine::Arrival> poll(std::chrono::steady_clock::time_point now) override;
  bool reachable() const override;
  bool has_pending() const override { return !pending_.empty(); }

  struct Pending {
    std::chrono::steady_clock::time_point changed_at;
    std::chrono::steady_clock::time_point first_seen;
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
    std::optional<std::chrono::steady_clock::time_point> ready_at;
    std::uint64_t size = 0;
    bool raw = false;
    std::uint64_t order = 0;  // when it was first noticed, among the others
  };

 private:
  HotFolder(std::filesystem::path folder, HotFolderTimings timings)
      : HotFolderWatch(std::move(folder)), timings_(timings) {}

  HotFolderTimings timings_;
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, Pending> pending_;
  std::unordered_map<std::string, std::string> delivered_;
  std::uint64_t noticed_ = 0;
  bool baseline_due_ = false;  // `begin` could not list the folder
};

// The runner's hook over `HotFolder::start`.
machine::StartHotFolder system_hot_folder(HotFolderTimings timings = {});

}  // namespace bfx_core::booth::machine
