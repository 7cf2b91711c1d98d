#include "core/analysis/breakdown.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/i18n.hpp"

namespace bfx_core::analysis::scoring {

using json::Json;

namespace {

std::optional<std::string> decode_component(const Json& v, Component& out) {
  auto c = component_from_json(v);
  if (!c) return c.error();
  out = *c;
  return std::nullopt;
}

float positive(float w) { return std::isnan(w) ? 0.0f : std::max(w, 0.0f); }

struct Cap {
  std::string_view name;
  std::string_view label;  // the older English sentence's label
  std::string_view english;
  std::string_view indonesian;
};
constexpr Cap kCaps[] = {
    {"severe_blur", "Severe blur", "Severe blur \u2014 capped at {}", "Sangat buram \u2014 skor maksimal {}"},
    {"focus_missed", "Focus missed the subject", "Focus missed the subject \u2014 capped at {}",
     "Fokus meleset dari subjek \u2014 skor maksimal {}"},
    {"eyes_closed", "Eyes closed", "Eyes closed \u2014 capped at {}", "Mata terpejam \u2014 skor maksimal {}"},
    {"exposure", "Exposure badly off", "Exposure badly off \u2014 capped at {}",
     "Eksposur sangat meleset \u2014 skor maksimal {}"},
};

// One or more decimal digits after an optional "+", within 32 bits without sign.
bool is_u32_text(std::string_view v) {
  std::string_view digits = v.starts_with('+') ? v.substr(1) : v;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint32_t parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

Json Contribution::to_json() const {
  Json j = Json::object();
  j["component"] = std::string(component_name(component));
  j["weight"] = write_f32(weight, FloatForm::Shortest);
  j["effectiveWeight"] = write_f32(effective_weight, FloatForm::Shortest);
  j["score"] = write_f32(score, FloatForm::Shortest);
  return j;
}

std::expected<Contribution, std::string> Contribution::from_json(const Json& value) {
  Contribution c;
  json::RecordReader r(value, "Contribution");
  r.custom("component", true, [&](const Json& v) { return decode_component(v, c.component); })
      .required("weight", c.weight)
      .required("effectiveWeight", c.effective_weight)
      .required("score", c.score);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return c;
}

Json ScoreBreakdown::to_json() const {
  Json j = Json::object();
  j["preset"] = preset.to_json();
  j["total"] = write_f32(total, FloatForm::Shortest);
  j["uncapped"] = write_f32(uncapped, FloatForm::Shortest);
  Json list = Json::array();
  for (const auto& c : contributions) list.push_back(c.to_json());
  j["contributions"] = std::move(list);
  Json miss = Json::array();
  for (const auto c : missing) miss.push_back(std::string(component_name(c)));
  j["missing"] = std::move(miss);
  j["caps"] = caps;
  j["confidence"] = write_f32(confidence, FloatForm::Shortest);
  return j;
}

std::expected<ScoreBreakdown, std::string> ScoreBreakdown::from_json(const Json& value) {
  ScoreBreakdown b;
  json::RecordReader r(value, "ScoreBreakdown");
  r.required("preset", b.preset)
      .required("total", b.total)
      .required("uncapped", b.uncapped)
      .required("contributions", b.contributions)
      .custom("missing", true,
              [&](const Json& v) -> std::optional<std::string> {
                if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected a sequence";
                for (const auto& item : v) {
                  Component c{};
                  if (auto e = decode_component(item, c)) return e;
                  b.missing.push_back(c);
                }
                return std::nullopt;
              })
      .required("caps", b.caps)
      .required("confidence", b.confidence);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return b;
}

std::optional<ScoreBreakdown> combine(std::span<const ComponentResult> components, std::int64_t flags, Preset preset,
                                      const Weights& weights) {
  float weight_total = 0;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i) weight_total += positive(weights.get(static_cast<Component>(i)));
  ScoreBreakdown b;
  b.preset = preset;
  float measured = 0, not_applicable = 0;
  for (const auto& r : components) {
    const float w = positive(weights.get(r.component));
    if (!(w > 0)) continue;
    if (r.status == ComponentStatus::NotApplicable) {
      not_applicable += w;
    } else if (r.status == ComponentStatus::Measured && r.score) {
      b.contributions.push_back({r.component, w, 0, *r.score});
      measured += w;
    } else {
      b.missing.push_back(r.component);
    }
  }
  if (!(measured > 0)) return std::nullopt;
  float sum = 0;
  for (auto& c : b.contributions) {
    c.effective_weight = c.weight / measured;
    sum += c.effective_weight * c.score;
  }
  b.uncapped = sum;
  float value = sum;
  auto cap = [&](bool applies, float limit, std::string_view name) {
    if (applies && value > limit) {
      value = limit;
      b.caps.push_back(fmt::format("{}:{:.0f}", name, limit));
    }
  };
  cap((flags & kSevereBlur) != 0, 35, "severe_blur");
  cap((flags & kFocusMissed) != 0, 45, "focus_missed");
  cap((flags & kEyesClosed) != 0 && weights.eyes > 0, 40, "eyes_closed");
  cap((flags & (kUnderexposed | kOverexposed)) != 0 && weights.exposure > 0, 55, "exposure");
  b.total = std::clamp(value, 0.0f, 100.0f);
  b.confidence = std::min(measured / std::max(weight_total - not_applicable, 1e-6f), 1.0f);
  return b;
}

std::string cap_text(std::string_view stored) {
  const Cap* found = nullptr;
  std::string_view value;
  if (const auto colon = stored.find(':'); colon != std::string_view::npos) {
    const auto name = stored.substr(0, colon);
    for (const auto& c : kCaps) {
      if (c.name == name) found = &c;
    }
    value = stored.substr(colon + 1);
  }
  if (!found) {
    constexpr std::string_view marker = " \u2014 capped at ";
    if (const auto at = stored.find(marker); at != std::string_view::npos) {
      const auto label = stored.substr(0, at);
      for (const auto& c : kCaps) {
        if (c.label == label) found = &c;
      }
      value = stored.substr(at + marker.size());
    }
  }
  if (!found || !is_u32_text(value)) return std::string(stored);
  return i18n::tr(fmt::format(fmt::runtime(found->english), value), fmt::format(fmt::runtime(found->indonesian), value));
}

namespace flags {
std::vector<std::string> describe(std::int64_t set) {
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"Severe blur", "Sangat buram"},
      {"Motion blur / camera shake", "Motion blur / kamera goyang"},
      {"Focus missed the subject", "Fokus meleset dari subjek"},
      {"Underexposed", "Kurang eksposur"},
      {"Overexposed", "Kelebihan eksposur"},
      {"Heavy highlight clipping", "Banyak sorotan terpotong"},
      {"Severe noise", "Noise parah"},
      {"Eyes closed", "Mata terpejam"},
      {"Face not sharp", "Wajah tidak tajam"},
      {"Tilted horizon", "Cakrawala miring"},
  };
  std::vector<std::string> out;
  for (std::size_t bit = 0; bit < std::size(labels); ++bit) {
    if (set & (std::int64_t{1} << bit)) out.push_back(i18n::tr(std::string(labels[bit].first), std::string(labels[bit].second)));
  }
  return out;
}
}  // namespace flags

}  // namespace bfx_core::analysis::scoring
