/*
 * Decides how a clip is shown: which log profile, gamut and LUT apply, and where that choice came
 * from. resolve_look ranks the clip's own settings above the camera's, those above what was
 * detected in the file, and Rec709 last; it then checks the LUT, picks the gamut and works out
 * whether the picture can be shown as it is. The parsers turn stored names into enum values, and
 * codec_name builds a display line from the codec code.
 */
#include "core/video/look.hpp"

#include <fmt/format.h>

#include <utility>

namespace bfx_core::video {

// The position in the name table is cast to the enum, so both must keep the same order; a profile
// inserted in only one of them would shift the meaning of the later names.
std::optional<LogProfile> parse_profile(std::string_view text) {
  for (std::size_t i = 0; i < kLogProfileNames.size(); ++i) {
    if (text == kLogProfileNames[i]) return static_cast<LogProfile>(i);
  }
  return std::nullopt;
}

std::expected<LogProfile, std::string> profile_from_json(const json::Json& value) {
  const json::Json* name = &value;
  json::Json key;
  if (value.is_object()) {
    // The size is tested first, so begin() is read only on an object with exactly one entry:
    // {"sLog3": null} passes, while {} and {"sLog3": 1} are refused.
    if (value.size() != 1 || !value.begin().value().is_null()) {
      return std::unexpected(std::string("invalid type: map, expected a profile name with a null value"));
    }
    key = value.begin().key();
    name = &key;
  } else if (!value.is_string()) {
    return std::unexpected("invalid type: " + json::describe(value) + ", expected string or map");
  }
  if (auto p = parse_profile(name->get<std::string>())) return *p;
  return std::unexpected(json::unknown_variant(*name, kLogProfileNames));
}

Gamut native_gamut(LogProfile p) {
  switch (p) {
    case LogProfile::Rec709:
      return Gamut::Rec709;
    case LogProfile::SLog2:
    case LogProfile::SLog3:
      return Gamut::SGamut3;
    case LogProfile::SLog3Cine:
      return Gamut::SGamut3Cine;
    case LogProfile::FLog:
    case LogProfile::FLog2:
      return Gamut::Rec2020;
    case LogProfile::FLog2C:
      return Gamut::FGamutC;
    case LogProfile::NLog:
      return Gamut::Rec2020;
    case LogProfile::CanonLog:
      return Gamut::Rec709;
    case LogProfile::CLog2:
    case LogProfile::CLog3:
      return Gamut::CinemaGamut;
    case LogProfile::VLog:
      return Gamut::VGamut;
    case LogProfile::DLog:
      return Gamut::DGamut;
    case LogProfile::Hlg:
    case LogProfile::Pq:
      return Gamut::Rec2020;
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new profile lacks a case.
  return Gamut::Rec709;
}

std::optional<Gamut> parse_gamut(std::string_view text) {
  for (std::size_t i = 0; i < develop::camera_log::kGamutNames.size(); ++i) {
    if (text == develop::camera_log::kGamutNames[i]) return static_cast<Gamut>(i);
  }
  return std::nullopt;
}

json::Json VideoLook::to_json() const { return json_table().write(*this); }

VideoLook resolve_look(const LookInputs& in, const LutLookup& luts) {
  VideoLook look;
  std::optional<std::string> lut;
  if (in.clip_profile || in.clip_lut) {
    look.origin = LookOrigin::Clip;
    // A clip with only its own LUT still needs a profile: the detected one comes before the
    // camera's here, since it describes this very file.
    look.profile = in.clip_profile       ? *in.clip_profile
                   : in.detected_profile ? *in.detected_profile
                   : in.camera_profile   ? *in.camera_profile
                                         : LogProfile::Rec709;
    lut = in.clip_lut;
  } else if (in.camera_profile && (!in.detected_profile || *in.detected_profile == *in.camera_profile)) {
    // The camera setting holds only while the file agrees or says nothing. With camera sLog3 and
    // detected hlg the next branch runs: the profile is hlg and the camera's LUT is not used, as
    // it was chosen for another curve.
    look.origin = LookOrigin::Camera;
    look.profile = *in.camera_profile;
    lut = in.camera_lut;
  } else if (in.detected_profile) {
    look.origin = LookOrigin::Metadata;
    look.profile = *in.detected_profile;
  } else {
    look.origin = LookOrigin::Default;
    look.profile = LogProfile::Rec709;
  }
  // An empty lookup function counts as holding no LUT. Dropping the LUT leaves the origin and the
  // profile as they were chosen.
  if (lut && luts && luts(*lut)) look.lut_id = std::move(lut);
  // A detected gamut belongs to the detected profile only. If cLog2 was detected with Rec2020 and
  // the clip is set to cLog3, the gamut is cLog3's own, CinemaGamut.
  look.gamut = (in.detected_gamut && in.detected_profile && look.profile == *in.detected_profile)
                   ? *in.detected_gamut
                   : native_gamut(look.profile);
  // Must follow the LUT check, since a LUT that stays rules out native display. HLG and PQ also
  // need the file's own transfer tag to match: hlg chosen for a file without that tag is not
  // native.
  look.native = !look.lut_id && (look.profile == LogProfile::Rec709 ||
                                 (look.profile == LogProfile::Hlg && in.transfer == "ITU_R_2100_HLG") ||
                                 (look.profile == LogProfile::Pq && in.transfer == "SMPTE_ST_2084_PQ"));
  return look;
}

std::optional<std::string> codec_name(const std::optional<std::string>& codec, std::optional<std::uint8_t> bit_depth,
                                      const std::optional<std::string>& chroma) {
  if (!codec) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> names[] = {{"avc1", "H.264"},
                                                                            {"avc3", "H.264"},
                                                                            {"hvc1", "HEVC"},
                                                                            {"hev1", "HEVC"},
                                                                            {"apco", "ProRes 422 Proxy"},
                                                                            {"apcs", "ProRes 422 LT"},
                                                                            {"apcn", "ProRes 422"},
                                                                            {"apch", "ProRes 422 HQ"},
                                                                            {"ap4h", "ProRes 4444"},
                                                                            {"ap4x", "ProRes 4444 XQ"},
                                                                            {"aprn", "ProRes RAW"},
                                                                            {"aprh", "ProRes RAW"},
                                                                            {"mp4v", "MPEG-4"},
                                                                            {"av01", "AV1"}};
  // A code missing from the table is shown as it stands.
  std::string name = *codec;
  for (const auto& [code, display] : names) {
    if (*codec == code) {
      name = display;
      break;
    }
  }
  // ProRes names already tell the variant, so depth and chroma are left off; "avc1" with 8 and
  // "4:2:0" becomes "H.264 8-bit 4:2:0".
  if (name.starts_with("ProRes")) return name;
  if (bit_depth) name += fmt::format(" {}-bit", *bit_depth);
  if (chroma) name += " " + *chroma;
  return name;
}

}  // namespace bfx_core::video
