/*
 * Converts between camera code values and linear light, and between colour gamuts. The gamut
 * matrices come from a table of chromaticities: each gamut gets an RGB to XYZ matrix, and a
 * conversion chains the source's matrix with the inverse of the destination's. to_display runs
 * decode, then the matrix to Rec.709, then a tone curve; to_camera goes the other way, matrix
 * first and encode last, because the matrices hold for linear values alone. decode and encode are
 * written as pairs, so a constant or split point changed in one has to change in the other.
 */
#include "core/develop/camera_log.hpp"

#include <algorithm>
#include <cmath>

#include "core/develop/lut.hpp"

namespace bfx_core::develop::camera_log {

namespace {

// Maps 10-bit video range to 0..1: code 64 gives 0 and code 940 gives 1. Codes outside that range
// are not clamped and land below 0 or above 1.
float legal(float v) { return (1023 * v - 64) / 876; }
float full(float t) { return (876 * t + 64) / 1023; }
float p10(float e) { return std::pow(10.0f, e); }

// The x, y chromaticities of red, green and blue. Each y is a divisor in rgb_to_xyz and must not
// be 0; a negative one, as in several of the blues below, is fine.
struct Primaries {
  double rx, ry, gx, gy, bx, by;
};
// Indexed by the value of Gamut, so the rows must stay in the order of that enum.
constexpr std::array<Primaries, 8> kPrimaries = {{{0.64, 0.33, 0.30, 0.60, 0.15, 0.06},
                                                  {0.708, 0.292, 0.170, 0.797, 0.131, 0.046},
                                                  {0.73, 0.28, 0.14, 0.855, 0.10, -0.05},
                                                  {0.766, 0.275, 0.225, 0.800, 0.089, -0.087},
                                                  {0.74, 0.27, 0.17, 1.14, 0.08, -0.10},
                                                  {0.730, 0.280, 0.165, 0.840, 0.100, -0.030},
                                                  {0.71, 0.31, 0.21, 0.88, 0.09, -0.08},
                                                  {0.7347, 0.2653, 0.0263, 0.9737, 0.1173, -0.0224}}};

using D3 = std::array<double, 9>;

// Inverse by cofactors over the determinant, in double. The matrix must be invertible, as there is
// no test for a zero determinant; three primaries that do not lie on one line meet this.
D3 inv(const D3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double k = 1 / (a * A + b * B + c * C);
  return {A * k, -(b * i - c * h) * k, (b * f - c * e) * k, B * k, (a * i - c * g) * k, -(a * f - c * d) * k,
          C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

D3 dmul(const D3& a, const D3& b) {
  D3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

// The columns start as the XYZ of each primary at Y = 1. Solving for the three scales that make R
// = G = B = 1 land on the white W and multiplying each column by its own scale gives the final
// matrix.
D3 rgb_to_xyz(const Primaries& p) {
  const D3 xyz = {p.rx / p.ry,
                  p.gx / p.gy,
                  p.bx / p.by,
                  1,
                  1,
                  1,
                  (1 - p.rx - p.ry) / p.ry,
                  (1 - p.gx - p.gy) / p.gy,
                  (1 - p.bx - p.by) / p.by};
  const D3 i = inv(xyz);
  // D65 white at Y = 1. It serves all the gamuts, so neutral grey stays neutral in a conversion
  // and no chromatic adaptation is needed.
  const double W[3] = {0.9504559270516716, 1, 1.0890577507598784};
  double s[3];
  for (int r = 0; r < 3; ++r) s[r] = i[r * 3] * W[0] + i[r * 3 + 1] * W[1] + i[r * 3 + 2] * W[2];
  D3 m = xyz;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] *= s[c];
  return m;
}

struct Tables {
  std::array<Mat3, 8> to{}, from{};
};
// Built on the first call; initialisation of a local static is thread-safe, so callers need no
// lock. The loop bound, the array sizes and kPrimaries must grow together when a gamut is added.
const Tables& CACHE() {
  static const Tables t = [] {
    Tables x;
    for (int g = 0; g < 8; ++g) {
      x.to[g] = convert(static_cast<Gamut>(g), Gamut::Rec709);
      x.from[g] = convert(Gamut::Rec709, static_cast<Gamut>(g));
    }
    return x;
  }();
  return t;
}

}  // namespace

// Curves with a linear toe switch formula at a code value, and encode switches at the linear value
// belonging to it. For FLog, 8.735631 × 0.00089 + 0.092864 = 0.1006387, the split used here. Apart
// from Hlg and Pq, the input is not clamped.
float decode(Curve curve, float v) {
  const float c = 1023 * v;
  switch (curve) {
    case Curve::SLog2: {
      const float t = legal(v);
      if (t >= 0.030001221f) return (p10((t - 0.616596f - 0.03f) / 0.432699f) - 0.037584f) * 219 / 155 * 0.9f;
      return (t - 0.030001221f) / 5 * 219 / 155 * 0.9f;
    }
    case Curve::SLog3:
      // Code 420 makes the exponent 0, so the result is 0.19 - 0.01 = 0.18, middle grey.
      if (c >= 171.2103f) return p10((c - 420) / 261.5f) * 0.19f - 0.01f;
      return (c - 95) * 0.01125f / 76.2103f;
    case Curve::FLog:
      if (v < 0.10063871f) return (v - 0.092864f) / 8.735631f;
      return (p10((v - 0.790453f) / 0.344676f) - 0.009468f) / 0.555556f;
    case Curve::FLog2:
      if (v < 0.10068672f) return (v - 0.092864f) / 8.799461f;
      return (p10((v - 0.384316f) / 0.245281f) - 0.064829f) / 5.555556f;
    case Curve::NLog:
      if (c < 451.78876f) {
        const float q = c / 650;
        return q * q * q - 0.0075f;
      }
      return std::exp((c - 619) / 150);
    case Curve::CanonLog: {
      const float t = legal(v);
      // Below the code of black the curve is mirrored, so footage under black decodes to negative
      // light and encode can bring it back.
      if (t < 0.0730597f) return -(p10((0.0730597f - t) / 0.529136f) - 1) / 10.1596f * 0.9f;
      return (p10((t - 0.0730597f) / 0.529136f) - 1) / 10.1596f * 0.9f;
    }
    case Curve::CanonLog2: {
      const float t = legal(v);
      if (t < 0.03538813f) return -(p10((0.03538813f - t) / 0.2818631f) - 1) / 87.09938f * 0.9f;
      return (p10((t - 0.03538813f) / 0.2818631f) - 1) / 87.09938f * 0.9f;
    }
    case Curve::CanonLog3: {
      const float t = legal(v);
      if (t < 0.09746547f) return -(p10((0.12783901f - t) / 0.36726844f) - 1) / 14.98325f * 0.9f;
      if (t <= 0.15277891f) return (t - 0.12512219f) / 1.9754798f * 0.9f;
      return (p10((t - 0.12240537f) / 0.36726844f) - 1) / 14.98325f * 0.9f;
    }
    case Curve::VLog:
      if (v < 0.181f) return (v - 0.125f) / 5.6f;
      return p10((v - 0.598206f) / 0.241514f) - 0.00873f;
    case Curve::DLog:
      if (v <= 0.14f) return (v - 0.0929f) / 6.025f;
      return (p10((v - 0.584555f) / 0.256663f) - 0.0108f) / 0.9892f;
    case Curve::Hlg: {
      const float e = std::clamp(v, 0.0f, 1.0f);
      const float l = e <= 0.5f ? e * e / 3 : (std::exp((e - 0.5599107f) / 0.17883277f) + 0.28466892f) / 12;
      // Scales the signal so that code value 0.38 lands on grey: 0.38² / 3 = 0.0481333, which
      // becomes 0.18. Full signal comes out near 3.74.
      return l * (0.18f / 0.048133332f);
    }
    case Curve::Pq: {
      const float e = std::clamp(v, 0.0f, 1.0f);
      const float p = std::pow(e, 0.012683313f);
      // The max keeps the base of the power from going negative near black, which would give NaN.
      // The divisor stays positive, since p is at most 1.
      const float y = std::pow(std::max(p - 0.8359375f, 0.0f) / (18.8515625f - 18.6875f * p), 6.277395f);
      // Places 26 cd/m² at 0.18, out of the 10000 that a full signal stands for.
      return y * 10000 / 26 * 0.18f;
    }
  }
  return v;
}

float encode(Curve curve, float x) {
  switch (curve) {
    case Curve::SLog2: {
      const float a = x / 0.9f * 155 / 219;
      const float t = a >= 0 ? 0.432699f * std::log10(a + 0.037584f) + 0.616596f + 0.03f : 5 * a + 0.030001221f;
      return full(t);
    }
    case Curve::SLog3:
      if (x >= 0.01125f) return (261.5f * std::log10((x + 0.01f) / 0.19f) + 420) / 1023;
      return (x * 76.2103f / 0.01125f + 95) / 1023;
    case Curve::FLog:
      if (x >= 0.00089f) return 0.344676f * std::log10(0.555556f * x + 0.009468f) + 0.790453f;
      return 8.735631f * x + 0.092864f;
    case Curve::FLog2:
      if (x >= 0.000889f) return 0.245281f * std::log10(5.555556f * x + 0.064829f) + 0.384316f;
      return 8.799461f * x + 0.092864f;
    case Curve::NLog:
      // The max holds light below -0.0075 at code 0; without it the cube root would return
      // negative codes.
      if (x < 0.328f) return 650 * std::cbrt(std::max(x + 0.0075f, 0.0f)) / 1023;
      return (150 * std::log(x) + 619) / 1023;
    case Curve::CanonLog: {
      const float a = x / 0.9f;
      // The logarithm takes the magnitude and the sign is put back afterwards, so negative light
      // is encoded too. Zero gives m = 0 and a code value of about 128 / 1023.
      const float m = 0.529136f * std::log10(10.1596f * std::fabs(a) + 1);
      return full((a < 0 ? -m : m) + 0.0730597f);
    }
    case Curve::CanonLog2: {
      const float a = x / 0.9f;
      const float m = 0.2818631f * std::log10(87.09938f * std::fabs(a) + 1);
      return full((a < 0 ? -m : m) + 0.03538813f);
    }
    case Curve::CanonLog3: {
      const float a = x / 0.9f;
      float t;
      if (a < -0.014f)
        t = -0.36726844f * std::log10(1 - 14.98325f * a) + 0.12783901f;
      else if (a <= 0.014f)
        t = 1.9754798f * a + 0.12512219f;
      else
        t = 0.36726844f * std::log10(14.98325f * a + 1) + 0.12240537f;
      return full(t);
    }
    case Curve::VLog:
      if (x < 0.01f) return 5.6f * x + 0.125f;
      return 0.241514f * std::log10(x + 0.00873f) + 0.598206f;
    case Curve::DLog:
      if (x <= 0.0078f) return 6.025f * x + 0.0929f;
      return 0.256663f * std::log10(0.9892f * x + 0.0108f) + 0.584555f;
    case Curve::Hlg: {
      // Undoes the grey scaling of decode before the curve. Light above about 3.74 clips to code
      // 1.
      const float e = std::clamp(x * 0.048133332f / 0.18f, 0.0f, 1.0f);
      if (e <= 0.083333336f) return std::sqrt(3 * e);
      return 0.17883277f * std::log(12 * e - 0.28466892f) + 0.5599107f;
    }
    case Curve::Pq: {
      const float y = std::clamp(x * 26 / 0.18f / 10000, 0.0f, 1.0f);
      const float p = std::pow(y, 0.1593017578125f);
      return std::pow((0.8359375f + 18.8515625f * p) / (1 + 18.6875f * p), 78.84375f);
    }
  }
  return x;
}

// Source RGB goes to XYZ and from there to destination RGB, so the destination's inverse stands on
// the left. The product is formed in double and rounded to float once at the end.
Mat3 convert(Gamut source, Gamut destination) {
  const D3 m = dmul(inv(rgb_to_xyz(kPrimaries[static_cast<std::size_t>(destination)])),
                    rgb_to_xyz(kPrimaries[static_cast<std::size_t>(source)]));
  Mat3 out{};
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
  return out;
}

const Mat3& to_rec709(Gamut g) { return CACHE().to[static_cast<std::size_t>(g)]; }
const Mat3& from_rec709(Gamut g) { return CACHE().from[static_cast<std::size_t>(g)]; }

Rgb to_display(Curve curve, Gamut gamut, const Rgb& rgb) {
  Rgb lin{decode(curve, rgb[0]), decode(curve, rgb[1]), decode(curve, rgb[2])};
  lin = mul(to_rec709(gamut), lin);
  Rgb out{};
  for (int k = 0; k < 3; ++k) {
    // Negative light, which out-of-gamut colours produce, is cut to 0 before the tone curve.
    const float x = 0.6f * std::max(lin[k], 0.0f);
    // A filmic shoulder. Grey 0.18 gives x = 0.108 and y of about 0.14, near 0.41 once
    // sRGB-encoded. For large x it tends to 2.51 / 2.43, just over 1, hence the clamp below.
    const float y = x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f);
    out[k] = srgb_encode(std::clamp(y, 0.0f, 1.0f));
  }
  return out;
}

// Spaces without a case here return the input unchanged, still linear. A new log space needs a
// case that sets both curve and gamut, as neither has a starting value.
Rgb to_camera(lut::LutSpace space, const Rgb& rgb) {
  Curve curve;
  Gamut gamut;
  switch (space) {
    case lut::LutSpace::Display:
      return rgb;
    case lut::LutSpace::SLog3:
      curve = Curve::SLog3, gamut = Gamut::SGamut3Cine;
      break;
    case lut::LutSpace::FLog:
      curve = Curve::FLog, gamut = Gamut::Rec2020;
      break;
    case lut::LutSpace::FLog2:
      curve = Curve::FLog2, gamut = Gamut::Rec2020;
      break;
    case lut::LutSpace::CLog2:
      curve = Curve::CanonLog2, gamut = Gamut::CinemaGamut;
      break;
    case lut::LutSpace::CLog3:
      curve = Curve::CanonLog3, gamut = Gamut::CinemaGamut;
      break;
    default:
      return rgb;
  }
  // Saturated Rec.709 colours and rounding may leave small negative channels; the curves chosen
  // above accept them through a linear toe or a mirrored branch.
  const Rgb c = mul(from_rec709(gamut), rgb);
  return {encode(curve, c[0]), encode(curve, c[1]), encode(curve, c[2])};
}

}  // namespace bfx_core::develop::camera_log
