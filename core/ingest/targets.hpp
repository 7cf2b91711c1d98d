// Where an ingest may write (never to the card, never inside the source,
// the backup apart from the destination) and whether the copies fit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::ingest {

struct TargetSpace {
  std::string path;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto TargetSpace::json_table() {
  using T = TargetSpace;
  using json::field;
  return json::table<T>("TargetSpace", field("path", &T::path), field("freeBytes", &T::free_bytes),
                        field("totalBytes", &T::total_bytes));
}

struct IngestTargets {
  std::optional<TargetSpace> destination;
  std::optional<TargetSpace> backup;
  bool same_volume = false;
  std::optional<std::string> problem;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto IngestTargets::json_table() {
  using I = IngestTargets;
  using json::field;
  return json::table<I>("IngestTargets", field("destination", &I::destination), field("backup", &I::backup),
                        field("sameVolume", &I::same_volume), field("problem", &I::problem));
}

inline constexpr std::uint64_t kSpaceMargin = 64ull << 20;

Status check_targets(const std::filesystem::path& source, bool card, const std::filesystem::path& destination,
                     const std::optional<std::filesystem::path>& backup);
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);
TargetSpace folder_space(const std::filesystem::path& folder);
IngestTargets describe_targets(const std::optional<std::pair<std::filesystem::path, bool>>& source,
                               const std::optional<std::filesystem::path>& destination,
                               const std::optional<std::filesystem::path>& backup);
// None when `needed` bytes (plus the margin) fit on the folder's drive.
Status space_problem(const std::filesystem::path& folder, std::uint64_t needed, bool is_backup);
// The same rule over a known number of available bytes.
Status space_problem_with(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t available,
                          bool is_backup);
std::string format_size(std::uint64_t bytes);
// Whether `inner` equals `outer` or lies below it, by whole components.
bool begins_with(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace bfx_core::ingest
