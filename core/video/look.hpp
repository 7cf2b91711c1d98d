// Clip looks: log profiles, which look (profile and LUT) a clip is shown
// with, and codec names for the interface. Plain functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/develop/camera_log.hpp"
#include "core/json.hpp"

namespace bfx_core::video {

using develop::camera_log::Gamut;

enum class LogProfile : std::uint8_t {
  Rec709,
  SLog2,
  SLog3,
  SLog3Cine,
  FLog,
  FLog2,
  FLog2C,
  NLog,
  CanonLog,
  CLog2,
  CLog3,
  VLog,
  DLog,
  Hlg,
  Pq
};
inline constexpr std::array<std::string_view, 15> kLogProfileNames = {"rec709", "sLog2",  "sLog3", "sLog3Cine", "fLog",
                                                                      "fLog2",  "fLog2C", "nLog",  "canonLog",  "cLog2",
                                                                      "cLog3",  "vLog",   "dLog",  "hlg",       "pq"};
inline constexpr std::string_view profile_name(LogProfile p) { return kLogProfileNames[static_cast<std::size_t>(p)]; }
// Exactly one of the fifteen names (case matters), else none.
std::optional<LogProfile> parse_profile(std::string_view text);
Gamut native_gamut(LogProfile p);
// A profile from JSON: one of the fifteen names, or the one-key map form
// {"name": null}. Other kinds are refused expecting "string or map"; other
// names with the list of the fifteen.
std::expected<LogProfile, std::string> profile_from_json(const json::Json& value);
// The JSON codec of a profile field: its name, and back (either form above).
struct LogProfileWord {
  using ts_of = json::NamedWords<kLogProfileNames, "LogProfile">;
  static json::Json write(LogProfile p) { return std::string(profile_name(p)); }
  static std::optional<std::string> read(const json::Json& value, LogProfile& out) {
    auto p = profile_from_json(value);
    if (!p) return p.error();
    out = *p;
    return std::nullopt;
  }
};
// Exactly one of the eight gamut names, else none.
std::optional<Gamut> parse_gamut(std::string_view text);

enum class LookOrigin : std::uint8_t { Clip, Camera, Metadata, Default };
inline constexpr std::array<std::string_view, 4> kLookOriginNames = {"clip", "camera", "metadata", "default"};

struct LookInputs {
  std::optional<std::string> clip_lut{};
  std::optional<std::string> camera_lut{};
  std::optional<std::string> transfer{};
  std::optional<Gamut> detected_gamut{};
  std::optional<LogProfile> clip_profile{};
  std::optional<LogProfile> camera_profile{};
  std::optional<LogProfile> detected_profile{};
};

struct VideoLook {
  std::optional<std::string> lut_id;
  bool native = false;
  LookOrigin origin = LookOrigin::Default;
  Gamut gamut = Gamut::Rec709;
  LogProfile profile = LogProfile::Rec709;

  // {profile, lutId, origin, native}; the gamut is not sent.
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto VideoLook::json_table() {
  using L = VideoLook;
  using json::field;
  return json::table<L>("VideoLook", field<LogProfileWord>("profile", &L::profile), field("lutId", &L::lut_id),
                        field<json::NamedWordsOf<LookOrigin, kLookOriginNames, "LookOrigin">>("origin", &L::origin),
                        field("native", &L::native));
}

// Whether the LUT library holds a LUT with this id now. The looks library
// provides it and the caller passes it in; without one no LUT exists.
using LutLookup = std::function<bool(std::string_view lut_id)>;

// Never fails; a LUT that `luts` does not hold is dropped from the look.
VideoLook resolve_look(const LookInputs& in, const LutLookup& luts = {});

// The codec line shown to the user: "HEVC 10-bit 4:2:2", "ProRes 422 HQ".
std::optional<std::string> codec_name(const std::optional<std::string>& codec, std::optional<std::uint8_t> bit_depth,
                                      const std::optional<std::string>& chroma);

}  // namespace bfx_core::video
