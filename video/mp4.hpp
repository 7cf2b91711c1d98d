// The front of a virtual MP4 (ftyp, moov and the mdat header) for a set of
// tracks, where each sample lies in it, and the cut of tracks to a range.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "video/tracks.hpp"

namespace bfx_video::remux::mp4 {

Bytes boxed(std::string_view kind, std::initializer_list<std::span<const std::uint8_t>> parts);
Bytes full(std::string_view kind, std::uint8_t version, std::uint32_t flags,
           std::initializer_list<std::span<const std::uint8_t>> parts);

struct Movie {
  Bytes header;
  // (track, sample) in the order the samples follow each other in mdat.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  // File offset of each order entry, then the virtual file's length.
  std::vector<std::uint64_t> offsets;

  static Movie layout(const std::vector<Track>& tracks);
  std::uint64_t length() const { return offsets.empty() ? header.size() : offsets.back(); }
};

Bytes header(const std::vector<Track>& tracks, std::span<const std::pair<std::uint32_t, std::uint32_t>> order,
             std::span<const std::uint64_t> offsets);

// The tracks from the key frame at or before `from_ms` to `to_ms`, counted
// from the first track's earliest presentation, with an edit that starts
// playback at `from_ms`.
std::vector<Track> cut(const std::vector<Track>& tracks, std::int64_t from_ms, std::int64_t to_ms);

}  // namespace bfx_video::remux::mp4
