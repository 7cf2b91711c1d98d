// MPEG transport streams (m2ts, mts): one forward pass builds the tracks of
// the virtual MP4; a sample's bytes are gathered again from its packets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "video/tracks.hpp"

namespace bfx_video::remux::ts {

struct PacketShape {
  std::size_t size = 188;
  std::size_t prefix = 0;
};

// None when the start of the file is not a transport stream.
IoResult<std::optional<PacketShape>> packet_shape(int fd);
VResult<Index> index(const std::filesystem::path& path);
// The payloads of the PID's packets from `first` to `last`, joined, from
// `skip` on, at most `length` bytes.
IoResult<Bytes> payload(int fd, std::uint64_t first, std::uint64_t last, std::uint16_t pid, std::uint32_t skip,
                        std::uint32_t length);
// The 33-bit timestamp in the first five bytes.
std::optional<std::int64_t> timestamp(std::span<const std::uint8_t> bytes);

}  // namespace bfx_video::remux::ts
