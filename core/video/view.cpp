#include "core/video/view.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/develop/camera_log.hpp"
#include "core/develop/color.hpp"
#include "core/develop/parallel.hpp"

namespace bfx_core::video::view {

namespace {

using develop::Rgb;
using develop::camera_log::Curve;
using develop::lut::LutSpace;

std::optional<Curve> curve_of(LogProfile p) {
  switch (p) {
    case LogProfile::Rec709:
      return std::nullopt;
    case LogProfile::SLog2:
      return Curve::SLog2;
    case LogProfile::SLog3:
    case LogProfile::SLog3Cine:
      return Curve::SLog3;
    case LogProfile::FLog:
      return Curve::FLog;
    case LogProfile::FLog2:
    case LogProfile::FLog2C:
      return Curve::FLog2;
    case LogProfile::NLog:
      return Curve::NLog;
    case LogProfile::CanonLog:
      return Curve::CanonLog;
    case LogProfile::CLog2:
      return Curve::CanonLog2;
    case LogProfile::CLog3:
      return Curve::CanonLog3;
    case LogProfile::VLog:
      return Curve::VLog;
    case LogProfile::DLog:
      return Curve::DLog;
    case LogProfile::Hlg:
      return Curve::Hlg;
    case LogProfile::Pq:
      return Curve::Pq;
  }
  return std::nullopt;
}

float filmic(float x) { return x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f); }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

struct Recipe {
  std::optional<Curve> curve;
  develop::camera_log::Gamut gamut;
  const develop::lut::Loaded* lut;  // null without a LUT
  bool full_range;
  bool for_video;
};

Rgb log_to_display(const Recipe& r, const Rgb& v) {
  if (!r.curve) return v;
  if (!r.for_video) return develop::camera_log::to_display(*r.curve, r.gamut, v);
  Rgb lin{develop::camera_log::decode(*r.curve, v[0]), develop::camera_log::decode(*r.curve, v[1]),
          develop::camera_log::decode(*r.curve, v[2])};
  lin = develop::mul(develop::camera_log::to_rec709(r.gamut), lin);
  Rgb out{};
  for (int k = 0; k < 3; ++k) {
    float x = std::isnan(lin[k]) ? 0.0f : lin[k];
    x = std::max(filmic(std::max(x, 0.0f) * 0.6f), 0.0f);
    out[k] = x > 1.0f ? 1.0f : std::pow(x, 1.0f / 2.4f);
  }
  return out;
}

Rgb shown(const Recipe& r, Rgb v) {
  if (!r.full_range) {
    for (float& c : v) c = (876.0f * c + 64.0f) / 1023.0f;
  }
  if (r.lut && r.lut->space != LutSpace::Display) {
    Rgb out = r.lut->lut.apply(v);
    for (float& c : out) {
      c = clamp01(c);
      if (!r.for_video) c = develop::srgb_encode(std::pow(c, 2.4f));
    }
    return out;
  }
  const Rgb d = log_to_display(r, v);
  if (!r.lut) return d;
  Rgb out = r.lut->lut.apply(d);
  for (float& c : out) c = clamp01(c);
  return out;
}

// profile, gamut, LUT id, LUT space, full range, for video, points
using Key = std::tuple<int, int, std::string, int, bool, bool, std::uint32_t>;

struct Built {
  std::mutex mutex;
  std::map<Key, View> views;
};
Built& BUILT() {
  static Built built;
  return built;
}

std::uint8_t to_byte(float x) {
  if (x > 1.0f) return 255;
  return static_cast<std::uint8_t>(std::min(std::floor(std::max(x, 0.0f) * 255.0f + 0.5f), 255.0f));
}

}  // namespace

View build_for(const VideoLook& look, bool full_range, bool for_video, std::uint32_t points, const LutSource& luts) {
  if (look.native || points < 2) return nullptr;
  std::shared_ptr<const develop::lut::Loaded> lut;
  if (look.lut_id && luts) lut = luts(*look.lut_id);
  const Key key{static_cast<int>(look.profile),
                static_cast<int>(look.gamut),
                lut ? *look.lut_id : std::string(),
                lut ? static_cast<int>(lut->space) : -1,
                full_range,
                for_video,
                points};
  Built& built = BUILT();
  {
    std::lock_guard lock(built.mutex);
    if (auto hit = built.views.find(key); hit != built.views.end()) return hit->second;
  }
  const Recipe recipe{curve_of(look.profile), look.gamut, lut.get(), full_range, for_video};
  auto table = std::make_shared<develop::lut::Lut>();
  table->size = points;
  table->table = develop::lut::identity_table(points);
  for (Rgb& entry : table->table) entry = shown(recipe, entry);
  View view = std::move(table);
  std::lock_guard lock(built.mutex);
  if (built.views.size() >= kMaxCachedViews) built.views.clear();
  built.views.insert_or_assign(key, view);
  return view;
}

void apply(const develop::lut::Lut& view, std::span<std::uint8_t> rgb) {
  const std::size_t pixels = rgb.size() / 3;
  if (pixels == 0) return;
  // Footage repeats colours heavily: each stretch of the frame keeps a memo
  // of the colours it met (direct-mapped, 64 Ki entries, small enough to stay
  // in cache), so a repeated colour is looked up once. The memo only holds
  // what the view gives, so the bytes never depend on how the frame is split.
  constexpr std::size_t kSlots = std::size_t{1} << 16;
  constexpr std::size_t kStretch = 1 << 16;
  const std::size_t stretches = (pixels + kStretch - 1) / kStretch;
  develop::par::for_ranges(stretches, [&](std::size_t first, std::size_t last) {
    std::vector<std::uint32_t> keys(kSlots, 0);
    std::vector<std::uint32_t> values(kSlots);
    for (std::size_t i = first * kStretch; i < std::min(pixels, last * kStretch); ++i) {
      std::uint8_t* p = rgb.data() + i * 3;
      const std::uint32_t colour = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      const std::uint32_t tagged = colour | (1u << 24);
      const std::size_t slot = ((colour * 2654435761u) >> 16) & (kSlots - 1);
      std::uint32_t out = 0;
      if (keys[slot] == tagged) {
        out = values[slot];
      } else {
        const Rgb mapped = view.apply({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
        out = (std::uint32_t{to_byte(mapped[0])} << 16) | (std::uint32_t{to_byte(mapped[1])} << 8) | to_byte(mapped[2]);
        keys[slot] = tagged;
        values[slot] = out;
      }
      p[0] = static_cast<std::uint8_t>(out >> 16);
      p[1] = static_cast<std::uint8_t>(out >> 8);
      p[2] = static_cast<std::uint8_t>(out);
    }
  });
}

std::vector<std::uint8_t> rgba8(const develop::lut::Lut& view) {
  std::vector<std::uint8_t> out;
  out.reserve(view.table.size() * 4);
  for (const Rgb& e : view.table) {
    for (float c : e) out.push_back(static_cast<std::uint8_t>(std::floor(clamp01(c) * 255.0f + 0.5f)));
    out.push_back(255);
  }
  return out;
}

std::size_t cached_views() {
  std::lock_guard lock(BUILT().mutex);
  return BUILT().views.size();
}

void forget_views() {
  std::lock_guard lock(BUILT().mutex);
  BUILT().views.clear();
}

}  // namespace bfx_core::video::view
