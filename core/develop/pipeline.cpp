#include "core/develop/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/develop/crop.hpp"
#include "core/develop/lut.hpp"
#include "core/develop/parallel.hpp"

namespace bfx_core::develop {

namespace {

constexpr float kGrey = 0.4613561f;  // 0.18 encoded

bool on(float v) { return std::fabs(v) >= 0.0001f; }
bool above(float v) { return std::fabs(v) > 0.0001f; }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// 0.5 away from zero, as the develop's size rules round.
long long round_away(double v) { return static_cast<long long>(std::round(v)); }

std::array<float, 4097> base_curve(const Develop& d) {
  std::array<float, 4097> a{};
  const float b = -0.06f * d.blacks / 100, w = 1 - 0.18f * d.whites / 100;
  const float h = d.highlights / 100, s = d.shadows / 100, k = d.contrast / 100;
  for (int i = 0; i <= 4096; ++i) {
    const float x = static_cast<float>(i) / 2048;
    float v = (x - b) / (w - b);
    if (h < 0) {
      if (v > 0.62f) v = 0.62f + (v - 0.62f) / (1 - 2.6f * h * (v - 0.62f));
    } else {
      const float c = std::clamp(v, 0.0f, 1.0f);
      v = v + 6.75f * 0.3f * h * c * c * (1 - c);
    }
    {
      const float c = std::clamp(v, 0.0f, 1.0f);
      v = v + 6.75f * 0.25f * s * c * (1 - c) * (1 - c);
    }
    if (k != 0) {
      const float c = std::clamp(v, 0.0f, 1.0f);
      if (k > 0) {
        const float p = 1 + 1.1f * k;
        v = c < 0.46f ? 0.46f * std::pow(c / 0.46f, p) : 1 - 0.54f * std::pow((1 - c) / 0.54f, p);
      } else {
        v = c + (0.46f - c) * k * -0.45f;
      }
    }
    a[i] = std::clamp(v, 0.0f, 1.0f);
  }
  return a;
}

Tone make_tone(const Develop& d, const CameraLook* look) {
  const auto a = base_curve(d);
  Tone t;
  for (int j = 0; j <= 4096; ++j) {
    float s = std::exp2(static_cast<float>(j) * 22 / 4096 - 16);
    if (look) s = look->tone_lookup(s);
    const float e = std::clamp(srgb_encode(s), 0.0f, 2.0f);
    const float p = 2048 * e;
    const int i = std::min(static_cast<int>(p), 4095);
    const float f = p - static_cast<float>(i);
    t.table[j] = srgb_decode(std::max(0.0f, (1 - f) * a[i] + f * a[i + 1]));
  }
  t.base = srgb_decode(std::max(0.0f, a[0]));
  return t;
}

// The stop value x whose tone output is `target`, by forty halvings.
float bisect_stop(const Tone& tone, float target) {
  float lo = -26, hi = 6;
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) / 2;
    if (tone.get(std::exp2(mid)) < target)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

float smooth_protect(float m, float highlights, float encoded) {
  const float h = std::clamp((encoded - 0.5f) / 0.45f, 0.0f, 1.0f);
  return m * (1 - highlights * h * h * (3 - 2 * h));
}

Rgb pixel(const std::vector<float>& p, std::size_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void store(std::vector<float>& p, std::size_t i, const Rgb& c) {
  p[3 * i] = c[0];
  p[3 * i + 1] = c[1];
  p[3 * i + 2] = c[2];
}

bool inside(const Rgb& c) {
  return std::all_of(c.begin(), c.end(), [](float v) { return v >= -0.0001f && v <= 1.0001f; });
}

// Horizontal box filter of radius r over every row, edges repeated.
void box_rows(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r) {
  par::for_each(height, [&](std::size_t y) {
    const float* row = in + y * width;
    float* dst = out + y * width;
    const long long w = width;
    auto at = [&](long long i) { return row[std::clamp(i, 0LL, w - 1)]; };
    double sum = 0;
    for (long long i = -r; i <= r; ++i) sum += at(i);
    const double n = 2.0 * r + 1;
    for (long long x = 0; x < w; ++x) {
      dst[x] = static_cast<float>(sum / n);
      sum += at(x + r + 1) - at(x - r);
    }
  });
}

// Vertical box filter; columns are independent, swept in blocks for the cache.
void box_cols(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r) {
  const long long h = height;
  par::for_ranges(
      width,
      [&](std::size_t x0, std::size_t x1) {
        const std::size_t n = x1 - x0;
        std::vector<double> sum(n, 0.0);
        auto at = [&](long long y, std::size_t x) { return in[std::clamp(y, 0LL, h - 1) * width + x]; };
        for (long long i = -r; i <= r; ++i)
          for (std::size_t k = 0; k < n; ++k) sum[k] += at(i, x0 + k);
        const double count = 2.0 * r + 1;
        for (long long y = 0; y < h; ++y) {
          for (std::size_t k = 0; k < n; ++k) {
            out[y * width + x0 + k] = static_cast<float>(sum[k] / count);
            sum[k] += at(y + r + 1, x0 + k) - at(y - r, x0 + k);
          }
        }
      },
      64);
}

}  // namespace

float Tone::get(float x) const {
  if (!(x > 0)) return base;
  const float p = (std::log2(x) + 16) / 22 * 4096;
  if (p <= 0) return base + x * (table[0] - base) * 65536;
  const int i = std::min(static_cast<int>(p), 4095);
  const float f = std::min(p - static_cast<float>(i), 1.0f);
  return (1 - f) * table[i] + f * table[i + 1];
}

Rgb Tone::apply(const Rgb& rgb) const {
  Rgb q = mul(k709To2020, rgb);
  for (float& v : q) v = v > 0 ? v : 0.0f;  // also NaN
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; ++k) {
    if (q[k] > q[hi]) hi = k;
    if (q[k] < q[lo]) lo = k;
  }
  const float d = q[hi] - q[lo];
  Rgb o{};
  if (d <= 0) {
    const float t = get(q[hi]);
    o = {t, t, t};
  } else {
    const int mid = 3 - hi - lo;
    o[hi] = get(q[hi]);
    o[lo] = get(q[lo]);
    o[mid] = o[lo] + (q[mid] - q[lo]) * (o[hi] - o[lo]) / d;
  }
  return mul(k2020To709, o);
}

std::optional<Vignette> Vignette::of(const Develop& d, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || std::fabs(d.vignette_amount) < 0.0001f) return std::nullopt;
  const float hl = static_cast<float>(std::max(width, height)) / 2;
  const float hs = static_cast<float>(std::min(width, height)) / 2;
  const float r = d.vignette_roundness / 100;
  Vignette v;
  float short_axis = hs, offset = 0;
  if (r > 0) {
    const float a = hl / hs;
    const float q = (1 - 1 / a) * r + 1 / a;
    short_axis = hl * q;
    v.exponent = 2;
    offset = 0.5f * (1 - (2 - q) / (2 - 1 / a));
  } else {
    v.exponent = 2 - 4 * r;
  }
  const float f = d.vignette_feather;
  float W, K;
  if (f <= 0) {
    W = 0.05f, K = 0.995f;
  } else if (f <= 50) {
    W = lerp(0.05f, 0.755f, f / 50), K = lerp(0.995f, 0.922f, f / 50);
  } else if (f <= 100) {
    W = lerp(0.755f, 0.82f, (f - 50) / 50), K = lerp(0.922f, 1.069f, (f - 50) / 50);
  } else {
    W = 0.82f, K = 1.069f;
  }
  v.start = K + (d.vignette_midpoint - 50) * 0.00576f - 0.5f * W - offset;
  v.width = std::max(W, 2 / short_axis);
  v.centre_x = static_cast<float>(width) / 2;
  v.centre_y = static_cast<float>(height) / 2;
  const bool landscape = width >= height;
  v.inv_x = 1 / (landscape ? hl : short_axis);
  v.inv_y = 1 / (landscape ? short_axis : hl);
  v.amount = d.vignette_amount / 100;
  v.style = d.vignette_style;
  v.highlights = d.vignette_style == VignetteStyle::PaintOverlay ? 0.0f : d.vignette_highlights / 100;
  return v;
}

float Vignette::mask(std::uint64_t x, std::uint64_t y) const {
  const float dx = (static_cast<float>(x) + 0.5f - centre_x) * inv_x;
  const float dy = (static_cast<float>(y) + 0.5f - centre_y) * inv_y;
  const float rho = exponent <= 2
                        ? std::sqrt(dx * dx + dy * dy)
                        : std::pow(std::pow(std::fabs(dx), exponent) + std::pow(std::fabs(dy), exponent), 1 / exponent);
  const float t = (rho - start) / width;
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
}

std::optional<Finish> Finish::of(const Develop& d, std::uint32_t width, std::uint32_t height, float long_edge) {
  auto v = Vignette::of(d, width, height);
  const bool grain = long_edge > 0 && d.grain_amount >= 0.0001f;
  const bool overlay = v && v->style == VignetteStyle::PaintOverlay;
  if (!overlay && !grain) return std::nullopt;
  Finish f;
  if (overlay) f.overlay = v;
  f.grain = grain;
  f.strength = 0.11f * d.grain_amount / 100;
  f.scale = long_edge * (d.grain_size * 0.0011f / 100 + 0.00025f);
  f.roughness = d.grain_roughness / 100 * 0.8f;
  f.norm = 1 / std::sqrt(f.roughness * f.roughness + 1.3025f);
  return f;
}

void Finish::apply(Rgb& c, std::uint64_t x, std::uint64_t y) const {
  if (overlay) {
    const float k = overlay->mask(x, y) * overlay->amount;
    if (k < 0) {
      for (float& v : c) v = v * (1 + k);
    } else if (k > 0) {
      for (float& v : c) v = v + (1 - v) * k;
    }
  }
  if (grain) {
    const float yv = std::clamp(luminance(c), 0.0f, 1.0f);
    const float w = std::sqrt(4 * yv * (1 - yv));
    if (w >= 0.0001f) {
      const float n = grain_field(x, y, 0, scale) + 0.55f * grain_field(x, y, 4, scale / 2.5f) +
                      roughness * grain_field(x, y, 2, scale * 2.5f);
      const float delta = w * n * norm * strength;
      for (float& v : c) v = std::clamp(v + delta, 0.0f, 1.0f);
    }
  }
}

namespace {
float unit(std::uint32_t v) { return static_cast<float>(mix32(v ^ 0x27D4EB2Fu)) * 0x1p-23f - 1; }

float octave(float u, float v, std::uint32_t s) {
  const float fi = std::floor(u), fj = std::floor(v);
  const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(fi));
  const auto j = static_cast<std::uint32_t>(static_cast<std::int64_t>(fj));
  const float fu = u - fi, fv = v - fj;
  const float su = fu * fu * (3 - 2 * fu), sv = fv * fv * (3 - 2 * fv);
  auto corner = [&](std::uint32_t a, std::uint32_t b) {
    return unit((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u) ^ (s * 0xC2B2AE3Du));
  };
  return lerp(lerp(corner(i, j), corner(i + 1, j), su), lerp(corner(i, j + 1), corner(i + 1, j + 1), su), sv);
}
}  // namespace

float grain_field(std::uint64_t x, std::uint64_t y, std::uint32_t salt, float cell) {
  const auto x32 = static_cast<std::uint32_t>(x), y32 = static_cast<std::uint32_t>(y);
  const float wn = 1.732f * unit((x32 * 0x9E3779B1u) ^ (y32 * 0x85EBCA77u) ^ (salt * 0xC2B2AE3Du + 0x159571E8u));
  if (cell <= 1) return wn * cell;
  const float u = (static_cast<float>(x) + 0.5f) / cell, v = (static_cast<float>(y) + 0.5f) / cell;
  const float n = 1.648f * (octave(u, v, salt) + octave(u + 0.5f, v + 0.5f, salt + 1));
  if (cell >= 2) return n;
  return std::sqrt(cell - 1) * n + std::sqrt(2 - cell) * wn;
}

float dither(std::uint64_t x, std::uint64_t y, int channel) {
  static constexpr std::uint32_t salt[3] = {0, 0xCB1AB31Fu, 0x9635663Eu};
  std::uint32_t h = (static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u);
  h ^= salt[channel];
  return static_cast<float>(mix32(h)) * 0x1p-24f * 0.998f + 0.001f;
}

namespace {
std::uint8_t quantise_dithered(float c, std::uint64_t x, std::uint64_t y, int k) {
  return static_cast<std::uint8_t>(std::clamp(std::clamp(c, 0.0f, 1.0f) * 255 + dither(x, y, k), 0.0f, 255.0f));
}
}  // namespace

Mat3 white_balance(const Develop& d) {
  const float t = d.temperature / 100, n = d.tint / 100;
  const auto& cones = scene::cones::CONES();
  const Mat3 diag = {std::exp2(0.35f * t), 0, 0, 0, std::exp2(-0.3f * n), 0, 0, 0, std::exp2(-0.55f * t)};
  const Mat3 w = mul(cones.from_cones, mul(diag, cones.to_cones));
  const Rgb wr = mul(w, Rgb{1, 1, 1});
  const float scale = std::exp2(d.exposure) / luminance(wr);
  Mat3 e = w;
  for (float& v : e) v *= scale;
  return e;
}

std::vector<float> blur(const std::vector<float>& values, std::uint32_t width, std::uint32_t height, float radius) {
  const int r = std::max(1, static_cast<int>(round_away(radius * 0.85f)));
  std::vector<float> a = values, b(values.size());
  for (int pass = 0; pass < 3; ++pass) {
    box_rows(a.data(), b.data(), width, height, r);
    box_cols(b.data(), a.data(), width, height, r);
  }
  return a;
}

float haze_air(const std::vector<float>& dark) {
  if (dark.empty()) return 0.4f;
  std::vector<float> copy = dark;
  const std::size_t n = copy.size();
  const std::size_t k = std::min(static_cast<std::size_t>(0.999f * static_cast<float>(n)), n - 1);
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(k), copy.end());
  return std::clamp(copy[k], 0.4f, 1.0f);
}

void local_contrast(std::vector<float>& lum, std::uint32_t width, std::uint32_t height, float texture, float clarity,
                    float long_edge) {
  if (above(texture)) {
    const auto b = blur(lum, width, height, std::max(1.0f, 0.004f * long_edge));
    const float k = 0.6f * texture / 100;
    par::for_each(lum.size(), [&](std::size_t i) { lum[i] = std::clamp(lum[i] + (lum[i] - b[i]) * k, 0.0f, 1.0f); });
  }
  if (above(clarity)) {
    const auto b = blur(lum, width, height, std::max(1.0f, 0.018f * long_edge));
    const float k = clarity / 100 * (clarity > 0 ? 0.7f : 0.45f);
    par::for_each(lum.size(), [&](std::size_t i) {
      const float l = lum[i];
      const float s = 2 * l - 1;
      lum[i] = std::clamp(l + (l - b[i]) * k * (1 - s * s), 0.0f, 1.0f);
    });
  }
}

namespace {

// Texture and clarity as a luminance ratio on the linear pixels.
void apply_local_contrast(std::vector<float>& p, std::uint32_t width, std::uint32_t height, const Develop& d,
                          float long_edge) {
  const std::size_t n = std::size_t{width} * height;
  std::vector<float> lum(n);
  par::for_each(n, [&](std::size_t i) { lum[i] = srgb_encode(luminance(pixel(p, i))); });
  const std::vector<float> old = lum;
  local_contrast(lum, width, height, d.texture, d.clarity, long_edge);
  par::for_each(n, [&](std::size_t i) {
    const float before = srgb_decode(old[i]);
    if (before > 0.000001f) {
      const float ratio = srgb_decode(lum[i]) / before;
      for (int k = 0; k < 3; ++k) p[3 * i + k] *= ratio;
    }
  });
}

// What the colour step needs for one pixel.
struct ColourParams {
  const Develop* d = nullptr;
  const CameraLook* look = nullptr;
  bool look_colour = false;
  bool plain = false;
  bool wide_gamut = false;
  Mat3 wm{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

ColourParams colour_params(const Develop& d, const SceneParams& scene) {
  ColourParams cp;
  cp.d = &d;
  cp.look = scene.look;
  cp.look_colour = scene.look && !scene.look->colour_is_identity();
  cp.wm = cp.look_colour ? scene.look->white_matrix() : Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  cp.plain = !cp.look_colour && d.vibrance == 0 && d.saturation == 0;
  cp.wide_gamut = scene.wide_gamut;
  return cp;
}

// Chroma and hue of one Oklab pixel; the linear result.
Rgb colour_pixel(const ColourParams& cp, float l, float a, float b) {
  const Develop& d = *cp.d;
  const Mat3& guard_to = cp.wide_gamut ? k709ToP3 : Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto in_gamut = [&](const Rgb& c) { return inside(cp.wide_gamut ? mul(guard_to, c) : c); };
  const float C = std::hypot(a, b);
  if (C < 0.000001f || cp.plain) return from_oklab({l, a, b});
  const float h = std::atan2(b, a);
  const float rho = C / std::max(l, 0.08f);
  float gamma = 1, h2 = h;
  if (cp.look_colour) std::tie(gamma, h2) = cp.look->colour(l, C, h);
  float sigma = 1 + d.saturation / 100;
  if (d.vibrance != 0) {
    const float V = d.vibrance / 100;
    const float s = std::min(rho * gamma / 0.45f, 1.0f);
    float omega = 1;
    if (V > 0) {
      const float z = (h2 - 0.93f) / 0.38f;
      omega = 1.2f * (1 - 0.6f * std::exp(-(z * z)));
    }
    sigma += V * (1 - s) * (1 - s) * omega;
  }
  const float C2 = C * gamma * std::max(sigma, 0.0f);
  const float ch = std::cos(h2), sh = std::sin(h2);
  Rgb out = from_oklab({l, C2 * ch, C2 * sh});
  if (C2 > C && !in_gamut(out)) {
    const Rgb old = from_oklab({l, C * ch, C * sh});
    if (!in_gamut(old)) {
      out = old;
    } else {
      float lo = C, hi = C2;
      Rgb best = old;
      for (int k = 0; k < 10; ++k) {
        const float mid = (lo + hi) / 2;
        const Rgb t = from_oklab({l, mid * ch, mid * sh});
        if (in_gamut(t)) {
          lo = mid;
          best = t;
        } else {
          hi = mid;
        }
      }
      out = best;
    }
  }
  return out;
}

bool colour_smoothing(const SceneParams& scene) { return scene.look && 0.0004f * scene.long_edge >= 0.9f; }
bool colour_active(const Develop& d, const SceneParams& scene) {
  const bool look_colour = scene.look && !scene.look->colour_is_identity();
  return look_colour || colour_smoothing(scene) || d.vibrance != 0 || d.saturation != 0;
}

void colour_step(std::vector<float>& p, std::uint32_t width, std::uint32_t height, const Develop& d,
                 const SceneParams& scene) {
  if (!colour_active(d, scene)) return;
  const ColourParams cp = colour_params(d, scene);
  const float smooth_r = 0.0004f * scene.long_edge;
  const std::size_t n = std::size_t{width} * height;
  std::vector<float> L(n), A(n), B(n);
  par::for_each(n, [&](std::size_t i) {
    Rgb c = pixel(p, i);
    if (cp.look_colour) c = mul(cp.wm, c);
    const Rgb lab = to_oklab(c);
    L[i] = lab[0], A[i] = lab[1], B[i] = lab[2];
  });
  if (colour_smoothing(scene)) {
    A = blur(A, width, height, smooth_r);
    B = blur(B, width, height, smooth_r);
  }
  par::for_each(n, [&](std::size_t i) { store(p, i, colour_pixel(cp, L[i], A[i], B[i])); });
}

// The vignette gain table of the highlight-priority style, darkening.
std::array<float, 65> vignette_gains(const Tone& tone, const Vignette& v) {
  float g;
  if (tone.base >= 0.18f)
    g = 0;
  else if (tone.table[4096] <= 0.18f)
    g = 64;
  else
    g = std::exp2(bisect_stop(tone, 0.18f));
  std::array<float, 65> G{};
  const float eb = srgb_encode(tone.base);
  for (int k = 0; k <= 64; ++k) {
    const float t = std::max(0.0f, 1 + v.amount * static_cast<float>(k) / 64);
    if (g > 0 && eb < kGrey) {
      const float e = std::max(0.0f, eb + t * (kGrey - eb));
      const float l = srgb_decode(e);
      if (std::isnan(l) || tone.base >= l)
        G[k] = 0;
      else if (l >= tone.table[4096])
        G[k] = 64 / g;
      else
        G[k] = std::exp2(bisect_stop(tone, l)) / g;
    } else {
      G[k] = std::pow(t, 2.2f);
    }
  }
  return G;
}

// The highlight-priority darkening and the tone curve of one pixel.
Rgb pre_vignette_pixel(const Tone& tone, const Vignette& v, const std::array<float, 65>& G, const Mat3& E, Rgb c,
                       std::uint64_t x, std::uint64_t y) {
  Rgb q = mul(E, c);
  float m = v.mask(x, y);
  if (m > 0) {
    if (v.highlights > 0) m = smooth_protect(m, v.highlights, srgb_encode(tone.get(luminance(q))));
    const float k = 64 * m;
    const int j = std::min(static_cast<int>(k), 63);
    const float gain = G[j] + (k - static_cast<float>(j)) * (G[j + 1] - G[j]);
    for (float& ch : q) ch *= gain;
  }
  return tone.apply(q);
}

// The colour-priority vignette (and the brightening one) of one pixel.
Rgb post_vignette_pixel(const Vignette& v, Rgb c, std::uint64_t x, std::uint64_t y) {
  const float m = v.mask(x, y);
  if (!(m > 0)) return c;
  if (v.amount > 0) {
    const float k = 0.74f * m * v.amount;
    for (float& ch : c) ch = ch + (1 - ch) * k;
  } else {
    const float gamma = 1 + m * v.amount;
    const float Y = luminance(c);
    if (Y > 0.000001f) {
      const float e = srgb_encode(Y);
      const float h = std::clamp((e - 0.5f) / 0.45f, 0.0f, 1.0f);
      const float g2 = gamma + v.highlights * (1 - gamma) * h * h * (3 - 2 * h);
      const float ratio = srgb_decode(std::max(0.0f, g2 * e)) / Y;
      for (float& ch : c) ch *= ratio;
    } else {
      const float f = std::pow(gamma, 2.2f);
      for (float& ch : c) ch *= f;
    }
  }
  return c;
}

Rgb encode_out(Rgb c, bool wide_gamut) {
  if (wide_gamut) {
    c = mul(p3_to_709(), scene::into_gamut_of(mul(k709ToP3, c), kYP3));
    for (float& ch : c) ch = srgb_encode_signed(ch);
  } else {
    c = scene::into_gamut_of(c, kY709);
    for (float& ch : c) ch = srgb_encode(ch);
  }
  return c;
}

// A develop whose every step works pixel by pixel (no texture, clarity or
// dehaze, no colour smoothing): its steps run one pixel at a time, in the
// order of the whole-picture steps, so the values are the same.
class PointDevelop {
 public:
  PointDevelop(const Develop& d, const SceneParams& scene, std::uint32_t width, std::uint32_t height)
      : E_(white_balance(d)),
        tone_(make_tone(d, scene.look)),
        v_(Vignette::of(d, width, height)),
        colour_(colour_active(d, scene)),
        cp_(colour_params(d, scene)),
        wide_(scene.wide_gamut) {
    pre_ = v_ && v_->style == VignetteStyle::HighlightPriority && v_->amount < 0;
    post_ = v_ && (v_->style == VignetteStyle::ColorPriority ||
                   (v_->style == VignetteStyle::HighlightPriority && v_->amount > 0));
    if (pre_) G_ = vignette_gains(tone_, *v_);
  }
  static bool fits(const Develop& d, const SceneParams& scene) {
    return !above(d.texture) && !above(d.clarity) && !above(d.dehaze) && !colour_smoothing(scene);
  }
  // Linear pixels of the picture's row y from column 0 in, encoded out.
  void row(float* p, std::uint32_t width, std::uint64_t y) const {
    for (std::uint64_t x = 0; x < width; ++x) {
      float* px = p + 3 * x;
      Rgb c{px[0], px[1], px[2]};
      c = pre_ ? pre_vignette_pixel(tone_, *v_, G_, E_, c, x, y) : tone_.apply(mul(E_, c));
      if (colour_) {
        if (cp_.look_colour) c = mul(cp_.wm, c);
        const Rgb lab = to_oklab(c);
        c = colour_pixel(cp_, lab[0], lab[1], lab[2]);
      }
      if (post_) c = post_vignette_pixel(*v_, c, x, y);
      c = encode_out(c, wide_);
      px[0] = c[0], px[1] = c[1], px[2] = c[2];
    }
  }

 private:
  Mat3 E_;
  Tone tone_;
  std::optional<Vignette> v_;
  bool pre_ = false, post_ = false;
  std::array<float, 65> G_{};
  bool colour_;
  ColourParams cp_;
  bool wide_;
};

}  // namespace

std::vector<float> develop_staged(std::vector<float> p, std::uint32_t width, std::uint32_t height, const Develop& d,
                                  const SceneParams& scene) {
  const std::size_t n = std::size_t{width} * height;
  const float L = static_cast<float>(std::max(width, height));
  const Mat3 E = white_balance(d);
  const Tone tone = make_tone(d, scene.look);
  const auto v = Vignette::of(d, width, height);
  const bool pre = v && v->style == VignetteStyle::HighlightPriority && v->amount < 0;
  const bool post = v && (v->style == VignetteStyle::ColorPriority ||
                          (v->style == VignetteStyle::HighlightPriority && v->amount > 0));
  const bool local = above(d.texture) || above(d.clarity);
  std::optional<float> air;

  if (!pre) {
    par::for_each(n, [&](std::size_t i) { store(p, i, tone.apply(mul(E, pixel(p, i)))); });
  } else {
    if (above(d.dehaze)) {
      // The airlight of the picture as it would look without the vignette.
      std::vector<float> dark(n), lum(n);
      par::for_each(n, [&](std::size_t i) {
        const Rgb q = tone.apply(mul(E, pixel(p, i)));
        dark[i] = std::min({q[0], q[1], q[2]});
        lum[i] = srgb_encode(luminance(q));
      });
      if (local) {
        const std::vector<float> old = lum;
        local_contrast(lum, width, height, d.texture, d.clarity, L);
        par::for_each(n, [&](std::size_t i) {
          const float before = srgb_decode(old[i]);
          if (before > 0.000001f) dark[i] *= srgb_decode(lum[i]) / before;
        });
      }
      air = haze_air(blur(dark, width, height, std::max(1.0f, 0.05f * L)));
    }
    const std::array<float, 65> G = vignette_gains(tone, *v);
    par::for_each(height, [&](std::size_t y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        store(p, i, pre_vignette_pixel(tone, *v, G, E, pixel(p, i), x, y));
      }
    });
  }

  if (local) apply_local_contrast(p, width, height, d, L);

  if (above(d.dehaze)) {
    const float dh = d.dehaze / 100;
    std::vector<float> dark(n);
    par::for_each(n, [&](std::size_t i) { dark[i] = std::min({p[3 * i], p[3 * i + 1], p[3 * i + 2]}); });
    const auto D = blur(dark, width, height, std::max(1.0f, 0.05f * L));
    const float A = air ? *air : haze_air(D);
    par::for_each(n, [&](std::size_t i) {
      if (dh > 0) {
        const float t = std::max(1 - 0.7f * dh * D[i] / A, 0.35f);
        for (int k = 0; k < 3; ++k) {
          const float c = std::max(0.0f, (p[3 * i + k] - A) / t + A);
          p[3 * i + k] = std::isnan(c) ? 0.0f : c;
        }
      } else {
        const float h = -0.45f * dh;
        for (int k = 0; k < 3; ++k) p[3 * i + k] = p[3 * i + k] * (1 - h) + 0.8f * A * h;
      }
    });
  }

  colour_step(p, width, height, d, scene);

  if (post) {
    par::for_each(height, [&](std::size_t y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        store(p, i, post_vignette_pixel(*v, pixel(p, i), x, y));
      }
    });
  }

  par::for_each(n, [&](std::size_t i) { store(p, i, encode_out(pixel(p, i), scene.wide_gamut)); });
  return p;
}

std::vector<float> develop_linear(std::vector<float> p, std::uint32_t width, std::uint32_t height, const Develop& d,
                                  const SceneParams& scene) {
  if (!PointDevelop::fits(d, scene)) return develop_staged(std::move(p), width, height, d, scene);
  const PointDevelop develop(d, scene, width, height);
  par::for_each(height, [&](std::size_t y) { develop.row(p.data() + y * std::size_t{width} * 3, width, y); });
  return p;
}

void add_finish(std::vector<float>& pixels, std::uint32_t width, std::uint32_t height, const Develop& d,
                float long_edge) {
  const auto finish = Finish::of(d, width, height, long_edge);
  if (!finish) return;
  par::for_each(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      Rgb c = pixel(pixels, i);
      finish->apply(c, x, y);
      store(pixels, i, c);
    }
  });
}

RgbPicture Developed::to_rgb8() const {
  RgbPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  par::for_each(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        const std::size_t i = (y * width + x) * 3 + static_cast<std::size_t>(k);
        out.pixels[i] = quantise_dithered(data[i], x, y, k);
      }
  });
  return out;
}

std::vector<std::uint16_t> Developed::to_rgb16() const {
  std::vector<std::uint16_t> out(data.size());
  par::for_each(data.size() / 3, [&](std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k)
      out[3 * i + k] = static_cast<std::uint16_t>(
          std::clamp(std::clamp(data[3 * i + k], 0.0f, 1.0f) * 65535 + 0.5f, 0.0f, 65535.0f));
  });
  return out;
}

Developed Developed::from_rgb8(const RgbPicture& picture) {
  Developed d{std::vector<float>(picture.pixels.size()), picture.width, picture.height};
  par::for_each(picture.pixels.size() / 3, [&](std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k) d.data[3 * i + k] = static_cast<float>(picture.pixels[3 * i + k]) / 255.0f;
  });
  return d;
}

void apply_tone_in(RgbPicture& picture, const Develop& d, float long_edge) {
  const std::uint32_t width = picture.width, height = picture.height;
  if (width == 0 || height == 0 || !picture.well_formed()) return;
  std::shared_ptr<const lut::Loaded> loaded;
  float amount = 0;
  if (d.lut) {
    amount = std::clamp(d.lut->amount / 100, 0.0f, 1.0f);
    if (amount >= 0.0001f) {
      loaded = lut::get(d.lut->id);
      if (loaded && loaded->space != lut::LutSpace::Display) loaded.reset();
    }
  }
  const lut::Lut* table = loaded ? &loaded->lut : nullptr;
  const auto finish = Finish::of(d, width, height, long_edge);
  bool linear = false;
  for (float s : {d.temperature, d.tint, d.exposure, d.contrast, d.highlights, d.shadows, d.whites, d.blacks, d.texture,
                  d.clarity, d.dehaze, d.vibrance, d.saturation})
    linear = linear || on(s);
  linear = linear || (on(d.vignette_amount) && d.vignette_style != VignetteStyle::PaintOverlay);

  const std::size_t n = std::size_t{width} * height;
  if (linear) {
    const auto& dec = decode_lut::table();
    // Encoded floats of row y (from `p`) into its bytes: LUT, finish, quantisation.
    auto finish_row = [&](const float* p, std::size_t y) {
      std::uint8_t* out = picture.pixels.data() + y * width * 3;
      for (std::size_t x = 0; x < width; ++x) {
        Rgb c{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
        for (float& ch : c) ch = std::clamp(ch, 0.0f, 1.0f);
        if (table) {
          const Rgb l = table->apply(c);
          for (int k = 0; k < 3; ++k) c[k] = c[k] + (l[k] - c[k]) * amount;
        }
        if (finish) finish->apply(c, x, y);
        for (int k = 0; k < 3; ++k)
          out[3 * x + k] = table ? quantise_dithered(c[k], x, y, k)
                                 : static_cast<std::uint8_t>(std::clamp(c[k] * 255 + 0.5f, 0.0f, 255.0f));
      }
    };
    if (PointDevelop::fits(d, SceneParams{})) {
      // Every step works pixel by pixel: rows go from bytes to bytes through
      // a small buffer of their own, with no float copy of the whole picture.
      const PointDevelop develop(d, SceneParams{}, width, height);
      par::for_ranges(
          height,
          [&](std::size_t y0, std::size_t y1) {
            std::vector<float> row(std::size_t{width} * 3);
            for (std::size_t y = y0; y < y1; ++y) {
              const std::uint8_t* in = picture.pixels.data() + y * width * 3;
              for (std::size_t i = 0; i < row.size(); ++i) row[i] = dec[in[i]];
              develop.row(row.data(), width, y);
              finish_row(row.data(), y);
            }
          },
          8);
      return;
    }
    std::vector<float> p(n * 3);
    par::for_each(n * 3, [&](std::size_t i) { p[i] = dec[picture.pixels[i]]; });
    p = develop_linear(std::move(p), width, height, d, SceneParams{});
    par::for_each(height, [&](std::size_t y) { finish_row(p.data() + y * width * 3, y); });
    return;
  }
  if (!table && !finish) return;
  par::for_each(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      Rgb c{};
      for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(picture.pixels[3 * i + k]) / 255.0f;
      if (table) {
        Rgb in = c;
        for (float& ch : in) ch = std::min(ch, 1.0f);
        const Rgb l = table->apply(in);
        for (int k = 0; k < 3; ++k) c[k] = c[k] + (l[k] - c[k]) * amount;
      }
      if (finish) finish->apply(c, x, y);
      for (int k = 0; k < 3; ++k) picture.pixels[3 * i + k] = quantise_dithered(c[k], x, y, k);
    }
  });
}

RgbPicture apply(const RgbPicture& picture, const Develop& d) {
  const float long_edge = static_cast<float>(std::max(picture.width, picture.height));
  RgbPicture out = (d.crop && !d.crop->is_identity()) ? crop::apply(picture, *d.crop) : picture;
  apply_tone_in(out, d, long_edge);
  return out;
}

}  // namespace bfx_core::develop
