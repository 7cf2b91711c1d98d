// A restart asked for while the program runs (an installed update): the
// program to start in this one's place once the exit sequence has run.
// Managed as a state from the start; the starter reads it after the exit.
//
// Threading: any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace brimcott_framesift_lib {

class RestartRequest {
 public:
  void ask(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
  }
  std::optional<std::filesystem::path> asked() const {
    std::lock_guard lock(mutex_);
    return program_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> program_;  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib
