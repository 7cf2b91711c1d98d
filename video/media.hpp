// The library's media operations on any clip: MPEG-TS and MXF clips go
// through the remux, every other clip through the FFmpeg layer. Each call
// blocks its thread; several may run at once on different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "video/facts.hpp"

namespace bfx_video {

struct ViewingCopyOptions {
  // A 3D colour table, RGBA floats, red varying fastest, `cube_size` a side.
  std::optional<std::vector<float>> cube;
  std::uint32_t cube_size = 0;
  // An RGBA picture stretched over every frame.
  std::optional<std::vector<std::uint8_t>> overlay;
  std::uint32_t overlay_width = 0;
  std::uint32_t overlay_height = 0;
  // Below 1080: within 960x540, else within 1920x1080.
  std::uint32_t target_height = 540;
};

// Called with a fraction from 0 to 1 on the operation's thread.
using Progress = std::function<void(float)>;

// One entry per requested time; absent where no picture came.
VResult<std::vector<std::optional<Frame>>> frames(const std::filesystem::path& path,
                                                  std::span<const std::int64_t> times_ms, std::uint32_t max_edge,
                                                  bool exact);
VResult<MediaFacts> media_facts(const std::filesystem::path& path);
VResult<std::vector<std::uint8_t>> audio_peaks(const std::filesystem::path& path, std::size_t buckets);
VResult<void> export_range(const std::filesystem::path& source, const std::filesystem::path& destination,
                           std::int64_t start_ms, std::int64_t end_ms, const std::atomic<bool>& cancel,
                           const Progress& progress);
VResult<void> viewing_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const ViewingCopyOptions& options, const std::atomic<bool>& cancel,
                           const Progress& progress);

// "mp4", "mov", "m4v", "mxf", "mts", "m2ts", any ASCII case.
bool is_video_extension(std::string_view extension);

// A new empty file of our own in $TMPDIR (else /tmp), made exclusively:
// "movra-keyframes-XXXXXX" with the suffix.
VResult<std::filesystem::path> key_frame_file(std::string_view suffix = ".mov");

namespace ffmpeg {
VResult<std::vector<std::optional<Frame>>> frames(const std::filesystem::path& path,
                                                  std::span<const std::int64_t> times_ms, std::uint32_t max_edge,
                                                  bool exact);
VResult<MediaFacts> media_facts(const std::filesystem::path& path);
VResult<std::vector<std::uint8_t>> audio_peaks(const std::filesystem::path& path, std::size_t buckets);
VResult<void> export_range(const std::filesystem::path& source, const std::filesystem::path& destination,
                           std::int64_t start_ms, std::int64_t end_ms, const std::atomic<bool>& cancel,
                           const Progress& progress);
VResult<void> viewing_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const ViewingCopyOptions& options, const std::atomic<bool>& cancel,
                           const Progress& progress);
}  // namespace ffmpeg

}  // namespace bfx_video
