// MPEG-TS and MXF clips as a virtual MP4: indexed once, kept open (six
// process-wide), served by byte ranges, written whole, cut to a range or as
// chosen key frames, and measured for audio peaks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "video/facts.hpp"
#include "video/mp4.hpp"
#include "video/tracks.hpp"

namespace bfx_video::remux {

// Extension m2ts, mts or mxf, any ASCII case.
bool is_remuxed(const std::filesystem::path& path);

// A span in track units as whole milliseconds, halves away from zero.
std::int64_t span_ms(std::int64_t units, std::uint32_t timescale);
// A frame rate to the nearest thousandth, halves away from zero.
double nearest_thousandth(double fps);

// The raw bytes of one sample from the open source file.
IoResult<Bytes> read_source(int fd, const Source& source);

class Remux {
 public:
  static VResult<Remux> open(const std::filesystem::path& path);

  const MediaFacts& facts() const { return facts_; }
  const container::ContainerFacts& container() const { return container_; }
  const std::filesystem::path& path() const { return path_; }
  const std::vector<Track>& tracks() const { return tracks_; }
  const mp4::Movie& movie() const { return movie_; }
  std::uint64_t length() const { return movie_.length(); }

  // Fills `out` from the offset; fewer bytes only at the end of the file.
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Written beside the output under a hidden name, then renamed; stops with
  // a cancelled error, leaving nothing, once `cancel` (when given) is set.
  VResult<void> write(const std::filesystem::path& output, const std::vector<Track>& tracks,
                      const std::atomic<bool>* cancel = nullptr) const;
  VResult<void> write_range(const std::filesystem::path& output, std::int64_t from_ms, std::int64_t to_ms,
                            const std::atomic<bool>* cancel = nullptr) const;
  // One frame a second, each the key frame at or before a requested time;
  // the clip times of the frames written.
  VResult<std::vector<std::int64_t>> write_key_frames(const std::filesystem::path& output,
                                                      std::span<const std::int64_t> times_ms) const;
  VResult<std::vector<std::uint8_t>> audio_peaks(std::size_t bins) const;

  Remux(Remux&& other) noexcept;
  Remux(const Remux&) = delete;
  Remux& operator=(const Remux&) = delete;

 private:
  Remux() = default;
  IoResult<Bytes> served(int fd, const std::vector<Track>& tracks, std::uint32_t track, std::uint32_t sample) const;

  MediaFacts facts_;
  container::ContainerFacts container_;
  std::filesystem::path path_;
  std::vector<Track> tracks_;
  mp4::Movie movie_;
  mutable std::mutex cache_mutex_;
  mutable std::optional<std::pair<std::size_t, Bytes>> cache_;
};

}  // namespace bfx_video::remux

namespace bfx_video {
// The clip's open remux, from the kept list when unchanged on disk.
VResult<std::shared_ptr<const remux::Remux>> remuxed(const std::filesystem::path& path);
}  // namespace bfx_video
