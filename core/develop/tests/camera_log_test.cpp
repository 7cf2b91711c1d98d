/*
 * Checks the camera log curves and gamut matrices against known code values, by round trips and on
 * neutral colours. Encoding and decoding are tested first, then the matrices, and last the two
 * conversions that combine a curve with a gamut.
 */
#include "core/develop/camera_log.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/develop/lut.hpp"

namespace bfx_core::develop::camera_log {
namespace {

TEST(CameraLogCurves, GreyCodeValues) {
  struct Case {
    Curve curve;
    float code;
  };
  const Case cases[] = {{Curve::SLog3, 0.410557f}, {Curve::VLog, 0.423311f}, {Curve::Hlg, 0.38f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(encode(c.curve, 0.18f), c.code, 2e-5) << int(c.curve);
    EXPECT_NEAR(decode(c.curve, c.code), 0.18f, 2e-4) << int(c.curve);
  }
  // PQ has no code value listed here, so only its round trip is checked.
  EXPECT_NEAR(decode(Curve::Pq, encode(Curve::Pq, 0.18f)), 0.18f, 1e-4);
  // HLG codes above 1 decode as 1 does.
  EXPECT_EQ(decode(Curve::Hlg, 2.0f), decode(Curve::Hlg, 1.0f));
}

TEST(CameraLogCurves, RoundTrips) {
  // The cast relies on the curves being numbered from 0 to 11 without gaps.
  for (int c = 0; c < 12; ++c) {
    const Curve curve = static_cast<Curve>(c);
    for (float x : {0.001f, 0.01f, 0.18f, 0.5f, 1.0f, 4.0f}) {
      if ((curve == Curve::Hlg || curve == Curve::Pq) && x > 1.0f) continue;
      const float back = decode(curve, encode(curve, x));
      // The tolerance is absolute up to 0.1 and relative above: 2e-4 at 0.01, 8e-3 at 4.
      EXPECT_NEAR(back, x, std::max(2e-4f, x * 2e-3f)) << c << " " << x;
    }
  }
  // Canon curves go below their black point for negative light.
  EXPECT_LT(encode(Curve::CanonLog2, -0.01f), encode(Curve::CanonLog2, 0.0f));
}

TEST(CameraLogGamuts, MatricesAndDisplay) {
  const Mat3& id = to_rec709(Gamut::Rec709);
  // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], i % 4 == 0 ? 1 : 0, 1e-6);
  const Mat3 there = from_rec709(Gamut::SGamut3Cine), back = to_rec709(Gamut::SGamut3Cine);
  const Rgb c = mul(back, mul(there, Rgb{0.2f, 0.5f, 0.7f}));
  EXPECT_NEAR(c[0], 0.2f, 1e-5);
  EXPECT_NEAR(c[2], 0.7f, 1e-5);
  // Rec.2020 against the published BT.2087 matrix.
  const Mat3 m = convert(Gamut::Rec709, Gamut::Rec2020);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], k709To2020[i], 2e-4);
  // White stays white in every gamut.
  for (int g = 0; g < 8; ++g) {
    const Rgb w = mul(to_rec709(static_cast<Gamut>(g)), Rgb{1, 1, 1});
    for (float v : w) EXPECT_NEAR(v, 1.0f, 1e-5);
  }
  const Rgb d = to_display(Curve::SLog3, Gamut::SGamut3, {0.9f, 0.05f, 0.0f});
  for (float v : d) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
  const Rgb in{0.3f, -0.2f, 7};
  // Display space passes values through unchanged, even those outside 0 to 1.
  EXPECT_EQ(to_camera(lut::LutSpace::Display, in), in);
  const Rgb grey = to_camera(lut::LutSpace::SLog3, {0.18f, 0.18f, 0.18f});
  // Neutral grey stays neutral in the camera's gamut, so the result is the S-Log3 grey code from
  // GreyCodeValues.
  EXPECT_NEAR(grey[1], 0.410557f, 1e-4);
}

}  // namespace
}  // namespace bfx_core::develop::camera_log
