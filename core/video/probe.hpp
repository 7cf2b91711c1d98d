// Everything known about one clip file: the media facts FFmpeg reports, the
// facts read from its boxes with the camera maker's metadata, and the log or
// HDR profile those name. Plain functions of their inputs, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/video/look.hpp"
#include "video/facts.hpp"

namespace bfx_core::video {

// The profile recognised in one clip. `gamut` is set only for a Canon
// profile recorded in other primaries than its own.
struct LogDetection {
  LogProfile profile = LogProfile::Rec709;
  std::optional<Gamut> gamut;
  std::string from;  // the maker metadata's source ("sony-xml", ...), "maker" or "vui"
  bool operator==(const LogDetection&) const = default;
};

// The local zone's offset from UTC, in ms, at a UTC instant; none when the
// instant cannot be placed in the calendar.
using ZoneOffset = std::function<std::optional<std::int64_t>(std::int64_t utc_ms)>;
// The offset of this computer's time zone (localtime_r).
std::optional<std::int64_t> local_zone_offset(std::int64_t utc_ms);

struct Probe {
  bfx_video::MediaFacts media;
  bfx_video::container::ContainerFacts container;  // empty when the boxes could not be read
  std::optional<LogDetection> detection;

  // The capture time on the camera's own clock, wall-clock ms read as if UTC:
  // the maker metadata's, else the media facts' creation date, else the
  // container's UTC creation time moved into the local zone.
  std::optional<std::int64_t> camera_time(const ZoneOffset& zone = local_zone_offset) const;
  // The container's bit depth, else the media facts'.
  std::optional<std::uint8_t> bit_depth() const;
  // The container's timecode track, else the maker metadata's start timecode.
  std::optional<std::string> timecode() const;
  // The maker metadata's make and model, else the media facts'.
  std::optional<std::string> make() const;
  std::optional<std::string> model() const;
  // "make|model|serial", absent parts empty; none when all three are absent.
  std::optional<std::string> body() const;
};

// FFmpeg's facts (a failure is the probe's), the boxes (a failure is logged at
// debug level and leaves them empty), then the detection.
Result<Probe> probe(const std::filesystem::path& path);

// The profile named by the maker metadata, else by the stream's transfer.
std::optional<LogDetection> detect(const bfx_video::maker::MakerInfo& maker,
                                   const std::optional<std::string>& transfer);

// The video library's errors as core errors; I/O failures name the clip.
CoreError core_error(const std::filesystem::path& path, const bfx_video::VideoError& error);

}  // namespace bfx_core::video
