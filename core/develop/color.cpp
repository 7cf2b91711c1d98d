#include "core/develop/color.hpp"

#include <bit>

namespace bfx_core::develop {

const std::array<float, 256>& decode_lut::table() {
  static const std::array<float, 256> lut = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_decode(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return lut;
}

Mat3 inverse(const Mat3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  const double k = 1.0 / det;
  return {static_cast<float>(A * k), static_cast<float>(-(b * i - c * h) * k), static_cast<float>((b * f - c * e) * k),
          static_cast<float>(B * k), static_cast<float>((a * i - c * g) * k),  static_cast<float>(-(a * f - c * d) * k),
          static_cast<float>(C * k), static_cast<float>(-(a * h - b * g) * k), static_cast<float>((a * e - b * d) * k)};
}

const Mat3& p3_to_709() {
  static const Mat3 m = inverse(k709ToP3);
  return m;
}

const scene::cones::Cones& scene::cones::CONES() {
  static const Cones cones{{0.422658026f, 0.491356641f, 0.027364507f, 0.055690821f, 0.961556256f, 0.023189381f,
                            0.021379242f, 0.087643929f, 0.980743468f},
                           {2.538448095f, -1.293482542f, -0.040243268f, -0.146000415f, 1.116622329f, -0.022328522f,
                            -0.04228837f, -0.071590073f, 1.02250731f}};
  return cones;
}

namespace {

// The cube root of glibc's `cbrtf` (one Halley step from a quadratic guess,
// in double), bit for bit, with the scaling done in place rather than through
// frexp and ldexp calls; zero, subnormals, infinities and NaN go to `cbrt`.
float cube_root(float x) {
  static constexpr double kFactor[5] = {1.0 / 1.5874010519681994748, 1.0 / 1.2599210498948731648, 1.0,
                                        1.2599210498948731648, 1.5874010519681994748};
  const std::uint32_t mag = std::bit_cast<std::uint32_t>(x) & 0x7fffffffu;
  if (mag < 0x00800000u || mag >= 0x7f800000u) return std::cbrt(x);
  const int xe = static_cast<int>(mag >> 23) - 126;
  const float xm = std::bit_cast<float>((mag & 0x007fffffu) | 0x3f000000u);  // |x| = xm × 2^xe, xm in [0.5, 1)
  const float u = static_cast<float>(0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * xm) * xm);
  const float t2 = u * u * u;
  const float ym = static_cast<float>(u * (t2 + 2.0 * xm) / (2.0 * t2 + xm) * kFactor[2 + xe % 3]);
  // A normal input has a normal cube root: the power of two scales exactly.
  return (x > 0.0f ? ym : -ym) * std::bit_cast<float>(static_cast<std::uint32_t>(127 + xe / 3) << 23);
}

}  // namespace

Rgb to_oklab(const Rgb& c) { return to_oklab_with(c, cube_root); }

}  // namespace bfx_core::develop
