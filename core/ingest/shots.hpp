// Shots (the files of one capture travel together) and the preview of what
// an ingest would create.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/ingest/options.hpp"
#include "core/ingest/sources.hpp"

namespace bfx_core::ingest {

struct Member {
  std::string suffix;
  std::size_t file = 0;  // index into the file list the shots were made from
};

struct Shot {
  std::optional<std::int64_t> taken;
  std::filesystem::path folder;
  std::string stem;
  std::vector<Member> members;
  Body body;
  std::int64_t modified_ms = 0;
  bool video = false;
};

// The capture cache: file path → (capture, size, modification ms).
struct CaptureCache {
  std::mutex mutex;
  std::map<std::filesystem::path, std::tuple<Capture, std::uint64_t, std::int64_t>> entries;  // guarded by mutex
};

std::vector<Shot> group_shots(const std::vector<SourceFile>& files);
// The capture of a file through the cache (read and stored when missing or stale).
Capture cached_capture(const SourceFile& file, CaptureCache* cache);
// Fills the shot's time and body from its images, in member order.
void read_shot_capture(Shot& shot, const std::vector<SourceFile>& files, CaptureCache* cache);

struct PreviewDay {
  std::string date;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t bytes = 0;  // every file of the day's shots, companions included
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PreviewDay::json_table() {
  using P = PreviewDay;
  using json::field;
  return json::table<P>("PreviewDay", field("date", &P::date), field("photos", &P::photos), field("videos", &P::videos),
                        field("bytes", &P::bytes));
}

struct PreviewFolder {
  std::string path;
  std::string name;
  std::uint32_t depth = 0;
  bool exists = false;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::string key;
  std::vector<PreviewDay> days;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PreviewFolder::json_table() {
  using P = PreviewFolder;
  using json::field;
  return json::table<P>("PreviewFolder", field("path", &P::path), field("name", &P::name), field("depth", &P::depth),
                        field("exists", &P::exists), field("photos", &P::photos), field("videos", &P::videos),
                        field("key", &P::key), field("days", &P::days));
}

struct CardCamera {
  std::string key;
  std::string name;
  std::optional<std::string> serial_tail;
  std::uint64_t photos = 0;
  std::string folder;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CardCamera::json_table() {
  using C = CardCamera;
  using json::field;
  return json::table<C>("CardCamera", field("key", &C::key), field("name", &C::name),
                        field("serialTail", &C::serial_tail), field("photos", &C::photos), field("folder", &C::folder));
}

struct IngestPreview {
  std::vector<PreviewFolder> folders;
  std::vector<CardCamera> cameras;
  std::vector<PreviewDay> days;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto IngestPreview::json_table() {
  using I = IngestPreview;
  using json::field;
  return json::table<I>("IngestPreview", field("folders", &I::folders), field("cameras", &I::cameras),
                        field("days", &I::days));
}

Result<IngestPreview> preview(const std::filesystem::path& source, bool card,
                              const std::optional<std::filesystem::path>& destination, const IngestOptions& options,
                              CaptureCache& captures, const Cancel& cancel);

// The rank of a member's file in a shot: RAW, then other images, then the rest.
int member_rank(const SourceFile& file);

}  // namespace bfx_core::ingest
