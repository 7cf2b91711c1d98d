/*
 * Pins down how a clip's look is resolved and how the names around it are read and written.
 * Table-driven cases put competing sources (clip choice, camera setting, detection, transfer)
 * through resolve_look and compare each field of the result. The remaining tests cover the codec
 * label and the parsing of profile and gamut words, on their own and from JSON. The tests share no
 * state, so their order does not matter.
 */
#include "core/video/look.hpp"

#include <gtest/gtest.h>

using namespace bfx_core::video;

// The rows fix which source wins. With SLog3 detected and SLog3 set for the camera, the camera's
// LUT "cam" is used; with VLog detected instead, both the camera's profile and its LUT give way.
TEST(LookTest, ResolveTable) {
  // Knows two ids. "gone" is therefore a LUT that cannot be found, while "cam" can be, so the row
  // without a camera profile loses its LUT for want of the profile and not of the file.
  const LutLookup luts = [](std::string_view id) { return id == "warm" || id == "cam"; };
  struct Case {
    const char* name;
    LookInputs in;
    LogProfile profile;
    LookOrigin origin;
    std::optional<std::string> lut;
    Gamut gamut;
    // True in the rows where the picture can be shown as it is: Rec709 without a LUT, or PQ whose
    // stream carries the PQ transfer. Adding a LUT to that same PQ clip turns it false.
    bool native;
  };
  const Case cases[] = {
      {"nothing known", {}, LogProfile::Rec709, LookOrigin::Default, std::nullopt, Gamut::Rec709, true},
      {"camera matches detection",
       {.camera_lut = "cam", .camera_profile = LogProfile::SLog3, .detected_profile = LogProfile::SLog3},
       LogProfile::SLog3,
       LookOrigin::Camera,
       "cam",
       Gamut::SGamut3,
       false},
      {"detection differs from camera",
       {.camera_lut = "cam", .camera_profile = LogProfile::SLog3, .detected_profile = LogProfile::VLog},
       LogProfile::VLog,
       LookOrigin::Metadata,
       std::nullopt,
       Gamut::VGamut,
       false},
      {"camera LUT without camera profile unused",
       {.camera_lut = "cam"},
       LogProfile::Rec709,
       LookOrigin::Default,
       std::nullopt,
       Gamut::Rec709,
       true},
      {"clip LUT only takes the detection",
       {.clip_lut = "warm", .detected_gamut = Gamut::Rec2020, .detected_profile = LogProfile::NLog},
       LogProfile::NLog,
       LookOrigin::Clip,
       "warm",
       Gamut::Rec2020,
       false},
      {"missing LUT dropped, origin kept",
       {.clip_lut = "gone", .clip_profile = LogProfile::FLog},
       LogProfile::FLog,
       LookOrigin::Clip,
       std::nullopt,
       Gamut::Rec2020,
       false},
      {"pq with its transfer is native",
       {.transfer = "SMPTE_ST_2084_PQ", .detected_profile = LogProfile::Pq},
       LogProfile::Pq,
       LookOrigin::Metadata,
       std::nullopt,
       Gamut::Rec2020,
       true},
      {"pq with a LUT is not native",
       {.clip_lut = "warm", .transfer = "SMPTE_ST_2084_PQ", .detected_profile = LogProfile::Pq},
       LogProfile::Pq,
       LookOrigin::Clip,
       "warm",
       Gamut::Rec2020,
       false},
      {"hlg without its transfer",
       {.transfer = "ITU_R_709_2", .clip_profile = LogProfile::Hlg},
       LogProfile::Hlg,
       LookOrigin::Clip,
       std::nullopt,
       Gamut::Rec2020,
       false},
  };
  for (const auto& c : cases) {
    const VideoLook look = resolve_look(c.in, luts);
    EXPECT_EQ(look.profile, c.profile) << c.name;
    EXPECT_EQ(look.origin, c.origin) << c.name;
    EXPECT_EQ(look.lut_id, c.lut) << c.name;
    EXPECT_EQ(look.gamut, c.gamut) << c.name;
    EXPECT_EQ(look.native, c.native) << c.name;
  }
}

// Without a lookup the id "warm" cannot be resolved and is dropped. The origin still says the clip
// chose it, and the look that remains is plain Rec709, hence native.
TEST(LookTest, NoLutLibraryMeansNoLut) {
  const VideoLook look = resolve_look({.clip_lut = "warm"});
  EXPECT_FALSE(look.lut_id);
  // Compares the whole text, so key order and the explicit null for a missing LUT are part of the
  // contract.
  EXPECT_EQ(bfx_core::json::dump(look.to_json()), R"({"profile":"rec709","lutId":null,"origin":"clip","native":true})");
}

TEST(LookTest, CodecNames) {
  struct Case {
    std::optional<std::string> codec;
    std::optional<std::uint8_t> depth;
    std::optional<std::string> chroma;
    std::optional<std::string> name;
  };
  // Depth and chroma are appended when known, in that order. ProRes 422 HQ leaves both out
  // although they are given, an unknown code such as xyz1 comes back unchanged, and without a
  // codec there is no name whatever else is known.
  const Case cases[] = {
      {"apch", 10, "4:2:2", "ProRes 422 HQ"},        {"hvc1", 10, "4:2:2", "HEVC 10-bit 4:2:2"},
      {"avc1", std::nullopt, std::nullopt, "H.264"}, {"xyz1", std::nullopt, std::nullopt, "xyz1"},
      {"av01", 8, std::nullopt, "AV1 8-bit"},        {"mp4v", std::nullopt, "4:2:0", "MPEG-4 4:2:0"},
      {std::nullopt, 10, "4:2:2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_name(c.codec, c.depth, c.chroma), c.name);
}

// Matching is case-sensitive: "sLog3Cine" is a profile while "slog3" is not.
TEST(LookTest, ProfileAndGamutWordsAreExact) {
  EXPECT_EQ(parse_profile("sLog3Cine"), LogProfile::SLog3Cine);
  EXPECT_FALSE(parse_profile("slog3"));
  EXPECT_FALSE(parse_profile(""));
  EXPECT_EQ(parse_gamut("fGamutC"), Gamut::FGamutC);
  EXPECT_FALSE(parse_gamut("Rec709"));
}

TEST(LookTest, ProfileFromJson) {
  using bfx_core::json::Json;
  EXPECT_EQ(profile_from_json(Json("sLog3")), LogProfile::SLog3);
  // A map with the profile's name as key and null as value reads like the plain string; the last
  // check shows that a value of 1 is refused.
  EXPECT_EQ(profile_from_json(Json::parse(R"({"vLog":null})")), LogProfile::VLog);
  // Differs from the accepted "sLog3" in its first letter alone. The error must list the accepted
  // names, checked here at two places in the list.
  const auto unknown = profile_from_json(Json("SLog3"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("`rec709`, `sLog2`"), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("`hlg`, `pq`"), std::string::npos) << unknown.error();
  const auto number = profile_from_json(Json(3));
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().find("expected string or map"), std::string::npos) << number.error();
  EXPECT_FALSE(profile_from_json(Json::parse(R"({"vLog":1})")));
}
