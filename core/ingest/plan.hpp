// The ingest plan and its run: capture order, left-out days, what is
// already in each target, free space, the verified copies, the logs, and a
// summary with the folders that now hold the card's files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ingest/copy.hpp"
#include "core/ingest/ingest_log.hpp"
#include "core/ingest/options.hpp"
#include "core/ingest/shots.hpp"
#include "core/ingest/sources.hpp"

namespace bfx_core::ingest {

enum class IngestTarget { Source, Destination, Backup };
inline constexpr std::array<std::string_view, 3> kIngestTargets = {"source", "destination", "backup"};

struct IngestIssue {
  std::string file_name;
  IngestTarget target = IngestTarget::Source;
  std::string message;
  json::Json to_json() const;
  static constexpr auto json_table();
};

struct IngestFolder {
  std::string path;
  bool recursive = false;
  json::Json to_json() const;
  static constexpr auto json_table();
  bool operator==(const IngestFolder&) const = default;
};

struct IngestSummary {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t copied = 0;
  std::int64_t backed_up = 0;
  std::int64_t skipped = 0;
  std::int64_t left_out = 0;
  std::int64_t bytes = 0;
  std::string destination;
  std::optional<std::string> backup;
  std::vector<IngestFolder> folders;
  std::vector<IngestIssue> issues;
  bool cancelled = false;
  std::int64_t elapsed_ms = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

struct IngestProgress {
  std::string phase = "scanning";
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  std::optional<std::string> current;
  // The file being copied: its size and the bytes of it copied so far.
  std::int64_t current_size = 0;
  std::int64_t current_bytes = 0;
  std::int64_t skipped = 0;
  std::int64_t issues = 0;
  std::int64_t elapsed_ms = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto IngestIssue::json_table() {
  using I = IngestIssue;
  using json::field;
  return json::table<I>("IngestIssue", field("fileName", &I::file_name),
                        field<json::Words<IngestTarget, kIngestTargets>>("target", &I::target),
                        field("message", &I::message));
}

constexpr auto IngestFolder::json_table() {
  using F = IngestFolder;
  return json::table<F>("IngestFolder", json::field("path", &F::path), json::field("recursive", &F::recursive));
}

constexpr auto IngestSummary::json_table() {
  using S = IngestSummary;
  using json::field;
  return json::table<S>("IngestSummary", field("photos", &S::photos), field("videos", &S::videos),
                        field("copied", &S::copied), field("backedUp", &S::backed_up), field("skipped", &S::skipped),
                        field("leftOut", &S::left_out), field("bytes", &S::bytes),
                        field("destination", &S::destination), field("backup", &S::backup),
                        field("folders", &S::folders), field("issues", &S::issues), field("cancelled", &S::cancelled),
                        field("elapsedMs", &S::elapsed_ms));
}

constexpr auto IngestProgress::json_table() {
  using P = IngestProgress;
  using json::field;
  return json::table<P>("IngestProgress", field("phase", &P::phase), field("done", &P::done), field("total", &P::total),
                        field("bytesDone", &P::bytes_done), field("bytesTotal", &P::bytes_total),
                        field("current", &P::current), field("currentSize", &P::current_size),
                        field("currentBytes", &P::current_bytes), field("skipped", &P::skipped),
                        field("issues", &P::issues), field("elapsedMs", &P::elapsed_ms));
}

// What a run shares with the process around it.
struct RunContext {
  // Final paths other runs of this process are copying to.
  ClaimedPaths* claims = nullptr;
  CopyHooks hooks;
  // Told of every folder and log file the run flushed to the drive.
  std::function<void(const std::filesystem::path&)> flushed;
  // Takes the capture of every file the run had to read, so that the next
  // plan over the same card knows it (`with_known_captures`) and its run
  // reads no file of the card twice.
  CaptureCache* captures = nullptr;
};

struct IngestPlan {
  std::filesystem::path source;
  std::filesystem::path destination_root;
  IngestOptions options;
  std::vector<SourceFile> files;
  std::optional<std::filesystem::path> backup_root;
  std::optional<std::string> job_name;
  std::map<std::filesystem::path, Capture> known_captures;

  IngestPlan with_known_captures(CaptureCache& cache) &&;
  std::filesystem::path destination() const;
  std::int64_t videos() const;
  std::int64_t photos() const;
  Result<IngestSummary> run_with(const Cancel& cancel, const std::function<void(const IngestProgress&)>& progress,
                                 const RunContext& context = {}) const;
};

Result<IngestPlan> prepare(const std::filesystem::path& source, bool card, const std::filesystem::path& destination,
                           const std::optional<std::filesystem::path>& backup, const IngestOptions& options);

}  // namespace bfx_core::ingest
