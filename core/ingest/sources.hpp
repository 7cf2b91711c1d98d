// Cards and sources: which mounted volumes are memory cards, what a card or
// folder holds, the files an ingest considers, capture facts of a file and
// the day and time of a capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/ingest/naming.hpp"
#include "core/json.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::ingest {

using bfx_formats::FileKind;
using Cancel = std::atomic<bool>;

struct SourceFile {
  std::filesystem::path path;
  std::string name;
  std::optional<timespec> modified;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  bool video = false;
  std::optional<FileKind> kind;
};

// Capture time (camera wall clock counted as UTC, ms) and camera body.
struct Capture {
  std::optional<std::int64_t> taken;
  Body body;
  bool operator==(const Capture&) const = default;
};

struct IngestSample {
  std::string file_name;
  std::string date;
  std::string time;
  std::optional<std::string> camera;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto IngestSample::json_table() {
  using I = IngestSample;
  using json::field;
  return json::table<I>("IngestSample", field("fileName", &I::file_name), field("date", &I::date),
                        field("time", &I::time), field("camera", &I::camera));
}

struct Counts {
  std::uint64_t photos = 0;
  std::uint64_t bytes = 0;
  std::uint64_t videos = 0;
  std::uint64_t video_bytes = 0;
  std::optional<IngestSample> sample;
};

struct IngestSource {
  std::string path;
  std::string name;
  bool card = false;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  Counts counts;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto IngestSource::json_table() {
  using I = IngestSource;
  using json::field;
  return json::table<I>(
      "IngestSource", field("path", &I::path), field("name", &I::name), field("card", &I::card),
      field("freeBytes", &I::free_bytes), field("totalBytes", &I::total_bytes),
      json::derived<I>("photos", "number", [](const I& s) { return json::Json(s.counts.photos); }),
      json::derived<I>("bytes", "number", [](const I& s) { return json::Json(s.counts.bytes); }),
      json::derived<I>("videos", "number", [](const I& s) { return json::Json(s.counts.videos); }),
      json::derived<I>("videoBytes", "number", [](const I& s) { return json::Json(s.counts.video_bytes); }),
      json::derived_as<std::optional<IngestSample>, I>("sample",
                                                       [](const I& s) { return json::encode(s.counts.sample); }));
}

using Signature = std::vector<std::pair<std::string, std::int64_t>>;

// The source description cache: source path → (folder signature, counts).
struct SourceCache {
  std::mutex mutex;
  std::map<std::filesystem::path, std::pair<Signature, Counts>> entries;  // guarded by mutex
};

// Where cards are looked for. The mount points of `mountinfo` that lie under
// `root` are judged as the path below `root` (tests make cards as folders
// under a temporary root and list them in their own mountinfo file).
struct CardPlaces {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path root = "/";
};

// The canonical camera folders of the mounted memory cards, in component order.
std::vector<std::filesystem::path> detect_cards(const CardPlaces& places = {});
// The folder's DCIM entry (any ASCII case, a real folder), or none.
std::optional<std::filesystem::path> card_folder(const std::filesystem::path& folder);

Result<IngestSource> describe_source(const std::filesystem::path& path, bool card, SourceCache& cache);
Signature signature(const std::filesystem::path& path);

Result<std::vector<SourceFile>> walk(const std::filesystem::path& root, const Cancel* cancel = nullptr);
Result<std::vector<SourceFile>> walk_videos(const std::filesystem::path& root, const Cancel* cancel = nullptr);
// Paths in the order of their components compared byte by byte, so a folder
// sorts right before its own subfolders whatever bytes the names hold.
bool component_less(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_video(const std::filesystem::path& path);
bool is_clip_xml(const std::filesystem::path& path);
Result<std::vector<SourceFile>> wanted_files(const std::filesystem::path& source, bool card, bool photos, bool videos,
                                             const Cancel* cancel = nullptr);

Capture read_capture(const std::filesystem::path& path);
// (day "%Y-%m-%d", time "%H%M%S") of a capture time, else of the fallback file time in local time.
std::pair<std::string, std::string> shot_date_time(std::optional<std::int64_t> taken, std::int64_t fallback_ms);

// Bytes available to the user and the size of the folder's file system.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);
std::optional<std::uint64_t> total_space(const std::filesystem::path& folder);

}  // namespace bfx_core::ingest
