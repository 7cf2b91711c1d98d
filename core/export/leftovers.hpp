// What a killed export leaves behind: the hidden temporaries of the files it
// was writing. Each export removes the temporaries of dead processes in the
// folders it writes into as it meets them, and keeps a record of those
// folders while it runs, so that the next start of the program can sweep the
// folders of an export that never reached its end.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/util/file.hpp"

namespace bfx_core::exports {

// The record of one running export: the folders it writes into, in a file of
// its own inside the records folder, removed when the record is dropped. A
// record that cannot be made keeps nothing (the export runs as before).
class FolderRecord {
 public:
  FolderRecord() = default;
  // A new record in `records` (made when missing); an empty folder keeps none.
  explicit FolderRecord(const std::filesystem::path& records);
  FolderRecord(FolderRecord&&) noexcept = default;
  FolderRecord& operator=(FolderRecord&&) noexcept = default;
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;
  ~FolderRecord();

  // Adds a folder the export writes into.
  void add(const std::filesystem::path& folder);
  // The record's file, empty when none is kept.
  const std::filesystem::path& path() const { return path_; }

 private:
  util::UniqueFd fd_;
  std::filesystem::path path_;
};

// Removes the temporaries of dead processes in the folders of every record in
// `records` whose export no longer runs, then the record itself. Returns how
// many temporaries were removed.
std::size_t sweep_interrupted(const std::filesystem::path& records);

}  // namespace bfx_core::exports
