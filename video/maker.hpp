// Camera maker metadata of clips: Sony XML (in the file or a sidecar),
// Fujifilm and Nikon movie tags, Canon metadata boxes, QuickTime keys with
// Panasonic's XML, and the Sony RTMD and DJI timed-metadata samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video/boxes.hpp"
#include "video/facts.hpp"

namespace bfx_video::maker {

// The whole search over one clip; fails only when box I/O fails.
IoResult<MakerInfo> read(const boxes::Boxes& boxes, const std::vector<boxes::BoxEntry>& top,
                         const boxes::BoxEntry& moov, const std::filesystem::path& path);
// Only the Sony sidecar file beside the clip.
std::optional<MakerInfo> sidecar_only(const std::filesystem::path& path);
std::optional<std::filesystem::path> sony_sidecar(const std::filesystem::path& path);
MakerInfo sony_xml(std::string_view xml, std::string_view source);

// The first 19 bytes as "%Y-%m-%dT%H:%M:%S" or "%Y:%m:%d %H:%M:%S", counted
// as UTC; the rest of the text (fractions, zone) is not used.
std::optional<std::int64_t> local_time(std::string_view text);

struct TrackGamma {
  std::string gamma;
  std::optional<std::string> gamut;
  std::string source;
  bool operator==(const TrackGamma&) const = default;
};
std::optional<TrackGamma> sony_rtmd(std::span<const std::uint8_t> sample);
std::optional<TrackGamma> dji_djmd(std::span<const std::uint8_t> sample);

// XML lookups by string search, just enough for the camera files.
namespace xml {
std::optional<std::string> attr(std::string_view xml, std::string_view element, std::string_view attribute);
std::optional<std::string> attr_in(std::string_view tag, std::string_view attribute);
std::optional<std::string> element(std::string_view xml, std::string_view name);
std::optional<std::string> item(std::string_view xml, std::string_view name);
}  // namespace xml

// A TIFF-style directory inside a byte buffer.
struct Ifd {
  std::span<const std::uint8_t> data;
  std::size_t base = 0;
  bool little_endian = true;
  std::optional<std::span<const std::uint8_t>> value(std::uint64_t dir_offset, std::uint16_t tag) const;
  std::optional<std::string> text(std::uint64_t dir_offset, std::uint16_t tag) const;
  std::optional<std::uint32_t> u32(std::uint64_t pos) const;
};

}  // namespace bfx_video::maker
