// The ingest log of a target (".brimcott-ingest.jsonl", one line per
// verified copy), the presence test of a file in a target, and whether a
// card may be formatted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/ingest/shots.hpp"
#include "core/json.hpp"

namespace bfx_core::ingest {

inline constexpr std::string_view kLogName = ".brimcott-ingest.jsonl";

// A source file as the log knows it: name, size and time (ms).
using Identity = std::tuple<std::string, std::uint64_t, std::int64_t>;

struct LogLine {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  std::string blake3;
  std::string path;
  std::int64_t at = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto LogLine::json_table() {
  using L = LogLine;
  using json::required;
  return json::table<L>("LogLine", required("name", &L::name), required("size", &L::size), required("time", &L::time),
                        required("blake3", &L::blake3), required("path", &L::path), required("at", &L::at));
}

struct Copies {
  std::filesystem::path root;
  std::map<Identity, std::vector<std::filesystem::path>> paths;
};

class Log {
 public:
  static Log load(const std::filesystem::path& root);
  ~Log();
  Log(Log&& other) noexcept;
  Log& operator=(Log&& other) noexcept;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Appends one line (one write) and remembers the entry; false when the log
  // is off or the write failed (which turns it off).
  bool record(const Identity& id, const std::string& blake3, const std::filesystem::path& rel);
  const std::filesystem::path& root() const { return root_; }
  const std::map<Identity, std::filesystem::path>& entries() const { return entries_; }
  // Flushes what was written to the drive; true when nothing was written or the flush worked.
  bool sync();
  bool written() const { return fd_ >= 0; }
  Copies copies() &&;

 private:
  explicit Log(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  std::map<Identity, std::filesystem::path> entries_;
  std::map<Identity, std::vector<std::filesystem::path>> all_;
  int fd_ = -1;
  bool disabled_ = false;
};

std::string rel_string(const std::filesystem::path& rel);
// A log path made safe: relative, every component an ordinary name.
std::optional<std::filesystem::path> safe_relative(std::string_view text);

// The relative path of a copy of the file already in the target, none, or Cancelled.
Result<std::optional<std::filesystem::path>> find_present(Log& log, const Identity& id,
                                                          const std::filesystem::path& planned,
                                                          const std::filesystem::path& source, const Cancel& cancel);

struct CardStatus {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t missing = 0;
  std::uint64_t missing_bytes = 0;
  std::uint64_t missing_photos = 0;
  std::uint64_t missing_videos = 0;
  std::uint64_t others = 0;
  std::optional<std::string> destination;
  std::optional<std::string> backup;
  std::optional<std::string> unplugged;
  bool safe_to_format = false;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CardStatus::json_table() {
  using C = CardStatus;
  using json::field;
  return json::table<C>("CardStatus", field("files", &C::files), field("bytes", &C::bytes),
                        field("missing", &C::missing), field("missingBytes", &C::missing_bytes),
                        field("missingPhotos", &C::missing_photos), field("missingVideos", &C::missing_videos),
                        field("others", &C::others), field("destination", &C::destination), field("backup", &C::backup),
                        field("unplugged", &C::unplugged), field("safeToFormat", &C::safe_to_format));
}

// Compares the card's files with the copies logged in the targets, by name,
// size and the time an ingest logs (the shot's capture time, else the file's).
// `others` counts the files anywhere on the card (for a card, in the folder
// that holds its DCIM) that an ingest does not copy and that are neither
// hidden nor a camera's housekeeping; one is enough to make the card not
// safe to format.
Result<CardStatus> card_status(const std::filesystem::path& source, bool card,
                               const std::optional<std::filesystem::path>& destination,
                               const std::optional<std::filesystem::path>& backup, CaptureCache* captures = nullptr);

// The log time of every member of every shot (read captures first).
std::int64_t log_time(const Shot& shot, const SourceFile& file);

}  // namespace bfx_core::ingest
