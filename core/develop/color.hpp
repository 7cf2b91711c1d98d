// Colour arithmetic shared by the develop steps: the sRGB transfer curve,
// the byte decoding table, 3 × 3 matrices, the Rec.709/Rec.2020 and Bradford
// cone matrices and Oklab. Single precision per pixel; everything is pure.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace bfx_core::develop {

using Rgb = std::array<float, 3>;
// Row-major: out[0] = m[0] r + m[1] g + m[2] b, ...
using Mat3 = std::array<float, 9>;

inline Rgb mul(const Mat3& m, const Rgb& c) {
  return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
          m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

inline constexpr Rgb kY709 = {0.2126f, 0.7152f, 0.0722f};
inline constexpr Rgb kYP3 = {0.2289746f, 0.6917385f, 0.0792869f};
inline float luminance(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// IEC 61966-2-1; encoding clamps its input below at 0.
inline float srgb_decode(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float srgb_encode(float l) {
  l = l > 0.0f ? l : 0.0f;
  return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 0.41666666f) - 0.055f;
}
// Keeps the sign: a negative value v gives -f(-v).
inline float srgb_encode_signed(float l) { return l < 0 ? -srgb_encode(-l) : srgb_encode(l); }
inline float srgb_decode_signed(float v) { return v < 0 ? -srgb_decode(-v) : srgb_decode(v); }

namespace decode_lut {
// Entry i: the sRGB decoding of i / 255, built once.
const std::array<float, 256>& table();
}  // namespace decode_lut

// ITU-R BT.2087 primaries conversions.
inline constexpr Mat3 k709To2020 = {0.6274039f,  0.32928303f, 0.04331306f, 0.06909729f, 0.9195404f,
                                    0.01136232f, 0.01639144f, 0.08801331f, 0.8955953f};
inline constexpr Mat3 k2020To709 = {1.660491f,    -0.5876411f,  -0.07284986f, -0.1245505f, 1.1328999f,
                                    -0.00834942f, -0.01815076f, -0.1005789f,  1.1187296f};
// Linear Rec.709 to linear Display P3 and back.
inline constexpr Mat3 k709ToP3 = {0.8224621f, 0.177538f,  0.0f,       0.0331942f, 0.9668058f,
                                  0.0f,       0.0170827f, 0.0723974f, 0.9105199f};
Mat3 inverse(const Mat3& m);
const Mat3& p3_to_709();

namespace scene::cones {
// Linear Rec.709 to Bradford cone responses, and back.
struct Cones {
  Mat3 to_cones;
  Mat3 from_cones;
};
const Cones& CONES();
}  // namespace scene::cones

// Oklab from linear Rec.709 and back (signed cube roots).
Rgb to_oklab(const Rgb& c);
// Oklab from linear sRGB with the cube root given, so a faster root shares
// the matrices and their order of operations.
template <class CubeRoot>
Rgb to_oklab_with(const Rgb& c, CubeRoot cube_root) {
  const float l = 0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2];
  const float m = 0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2];
  const float s = 0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2];
  const float l_ = cube_root(l), m_ = cube_root(m), s_ = cube_root(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}
// Linear sRGB from Oklab for one value or for several side by side (`T` a
// float or a vector of floats), the same operations in the same order.
// By reference: vector code of a wider instruction set calls it too.
template <class T>
std::array<T, 3> from_oklab_of(const T& L, const T& a, const T& b) {
  const T l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const T m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const T s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const T l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}
// Inline: the colour step's gamut search calls it many times a pixel.
inline Rgb from_oklab(const Rgb& lab) { return from_oklab_of(lab[0], lab[1], lab[2]); }

// The chroma of Oklab a and b: glibc's `hypotf` of finite values, inline
// (the sum of the exact double squares, its square root rounded once).
inline float chroma_of(float a, float b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return std::hypot(a, b);
  const double da = a, db = b;
  return static_cast<float>(std::sqrt(da * da + db * db));
}

// Low 24 bits of a 32-bit avalanche mix, the source of grain and dither.
constexpr std::uint32_t kMixFirst = 0x2C1B3C6Du, kMixSecond = 0x297A2D39u;
inline std::uint32_t mix32(std::uint32_t h) {
  h ^= h >> 15;
  h *= kMixFirst;
  h ^= h >> 12;
  h *= kMixSecond;
  return (h >> 8) ^ (h >> 23);
}

}  // namespace bfx_core::develop
