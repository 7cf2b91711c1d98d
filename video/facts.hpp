// The error of every video operation and the three fact records handed
// between the container reader, the remux, the media layer and the probe.
// Plain values: copied freely, holding no file or library object.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace bfx_video {

class VideoError {
 public:
  enum class Kind : std::uint8_t { Io, Unsupported, Failed, Cancelled };

  static VideoError io(bfx_core::error::SystemError error) { return VideoError(Kind::Io, std::move(error), {}); }
  static VideoError io_errno(int code) { return io(bfx_core::error::SystemError::from_errno(code)); }
  static VideoError unsupported(std::string text) { return VideoError(Kind::Unsupported, {}, std::move(text)); }
  static VideoError failed(std::string text) { return VideoError(Kind::Failed, {}, std::move(text)); }
  static VideoError cancelled() { return VideoError(Kind::Cancelled, {}, {}); }

  Kind kind() const { return kind_; }
  const bfx_core::error::SystemError& io_error() const { return io_; }
  // The I/O error's text, the carried text, or "cancelled".
  std::string text() const;

 private:
  VideoError(Kind kind, bfx_core::error::SystemError io, std::string text)
      : kind_(kind), io_(std::move(io)), text_(std::move(text)) {}
  Kind kind_;
  bfx_core::error::SystemError io_;
  std::string text_;
};

template <class T>
using VResult = std::expected<T, VideoError>;
using IoError = bfx_core::error::SystemError;
template <class T>
using IoResult = std::expected<T, IoError>;

// The error a file that ends inside a requested read gives.
IoError unexpected_eof();

namespace maker {
// Camera maker metadata of a clip; every field may be absent.
struct MakerInfo {
  // Local wall-clock capture time in ms since 1970, counted as if UTC.
  std::optional<std::int64_t> captured;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<std::string> lens;
  std::optional<std::string> gamma;
  std::optional<std::string> gamut;
  std::optional<std::string> source;
  std::optional<std::string> timecode;
  bool operator==(const MakerInfo&) const = default;
};
}  // namespace maker

namespace container {
struct ContainerFacts {
  std::optional<std::int64_t> created_ms;
  maker::MakerInfo maker;
  std::optional<std::string> codec;
  std::optional<std::string> chroma;
  std::optional<std::string> timecode;
  std::optional<std::uint32_t> audio_channels;
  std::optional<std::uint8_t> bit_depth;
  bool operator==(const ContainerFacts&) const = default;
};
}  // namespace container

struct MediaFacts {
  std::int64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t rotation = 0;
  std::optional<double> fps;
  std::optional<std::uint8_t> bit_depth;
  std::optional<bool> full_range;
  std::optional<std::string> primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> matrix;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> software;
  std::optional<std::int64_t> created_ms;
  bool playable = false;
  bool operator==(const MediaFacts&) const = default;
};

// One extracted picture: RGB rows from the top, packed.
struct Frame {
  std::vector<std::uint8_t> rgb;
  std::int64_t time_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace bfx_video
