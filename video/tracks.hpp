// The tracks the stream indexers hand to the remux: samples located in the
// source file, their times in track units and the codec configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "video/facts.hpp"
#include "video/payload.hpp"

namespace bfx_video::remux {

struct Span {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const Span&) const = default;
};

// Byte spans read in order and joined.
struct Pieces {
  std::vector<Span> spans;
  bool operator==(const Pieces&) const = default;
};
// A slice of one PES packet, re-gathered from its transport packets.
struct TsPayload {
  std::uint16_t pid = 0;
  std::uint32_t skip = 0;
  std::uint32_t length = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const TsPayload&) const = default;
};
// Sound elements joined, then converted by pcm_s16.
struct PcmPieces {
  std::uint8_t bytes_per_sample = 2;
  std::vector<PcmSpan> spans;
  bool operator==(const PcmPieces&) const = default;
};
using Source = std::variant<Pieces, TsPayload, PcmPieces>;

struct Sample {
  Source source;
  std::int64_t dts = 0;
  std::int64_t cts = 0;
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t chunk_frames = 0;
  bool sync = false;
  bool operator==(const Sample&) const = default;
};

struct Avc {
  Bytes sps;
  std::vector<Bytes> pps;
  bool operator==(const Avc&) const = default;
};
struct Hevc {
  Bytes vps;
  Bytes sps;
  std::vector<Bytes> pps;
  bool operator==(const Hevc&) const = default;
};
struct Ac3 {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::array<std::uint8_t, 3> specific{};
  bool operator==(const Ac3&) const = default;
};
struct Pcm {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const Pcm&) const = default;
};
using Codec = std::variant<Avc, Hevc, Ac3, Pcm>;

inline bool is_video(const Codec& codec) {
  return std::holds_alternative<Avc>(codec) || std::holds_alternative<Hevc>(codec);
}

struct Track {
  // (media start, duration) in track units; set by cut.
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  // Start after the clip's earliest presentation, in track units.
  std::optional<std::int64_t> delay;
  std::vector<Sample> samples;
  Codec codec;
  std::uint32_t timescale = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Extra {
  std::optional<double> fps;
  std::optional<std::string> primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> matrix;
  std::optional<bool> full_range;
};

struct Index {
  container::ContainerFacts facts;
  std::vector<Track> tracks;
  Extra extra;
};

// One PES, MXF element or sample larger than this is damaged input: reading
// it would let a file's own numbers size an allocation.
inline constexpr std::uint64_t kMaxElement = 256ULL << 20;

}  // namespace bfx_video::remux
