/*
 * Combines component results into one explainable score, reads and writes that breakdown as JSON,
 * and words its caps and flags for display. Combining first collects the weights, then normalises
 * them over the measured components, and last lowers the mean by the caps that apply. Caps are
 * stored as a short name and number, not as sentences, so their text can follow the language in
 * use when they are shown. The cap names used while combining must therefore match those in the
 * display table.
 */
#include "core/analysis/breakdown.hpp"

#include <array>
#include <charconv>

#include "core/analysis/numeric.hpp"
#include "core/i18n.hpp"

namespace bfx_core::analysis::scoring {

using json::Json;
using numeric::fmax;
using numeric::fmin;

Json ComponentList::write(const std::vector<Component>& components) {
  Json names = Json::array();
  for (Component c : components) names.push_back(std::string(component_name(c)));
  return names;
}

// Returns an error text on failure and nothing on success. The list is built aside and moved at
// the end, so a bad item leaves the caller's list unchanged.
std::optional<std::string> ComponentList::read(const Json& v, std::vector<Component>& out) {
  if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected a sequence";
  std::vector<Component> list;
  for (const auto& item : v) {
    auto c = component_from_json(item);
    if (!c) return c.error();
    list.push_back(*c);
  }
  out = std::move(list);
  return std::nullopt;
}

Json Contribution::to_json() const { return json_table().write(*this); }

std::expected<Contribution, std::string> Contribution::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json ScoreBreakdown::to_json() const { return json_table().write(*this); }

std::expected<ScoreBreakdown, std::string> ScoreBreakdown::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

std::expected<ScoreBreakdown, std::string> ScoreBreakdown::from_text(std::string_view text) {
  // Malformed JSON is reported with the parser's error; text that parses but has the wrong shape
  // fails in the record reader instead.
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed);
}

std::optional<ScoreBreakdown> combine(std::span<const ComponentResult> components, std::int64_t technical_flags,
                                      Preset preset, const Weights& weights) {
  // Sums the weights of all components, including those with no entry in the results, so an absent
  // result also lowers the confidence. The index is cast to the enum, so the name list must cover
  // its values from 0 without gaps. Negative weights count as 0.
  float weight_total = 0.0f;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i) {
    weight_total += fmax(weights.get(static_cast<Component>(i)), 0.0f);
  }
  ScoreBreakdown b;
  b.preset = preset;
  float not_applicable = 0.0f, measured = 0.0f;
  for (const auto& result : components) {
    const float w = fmax(weights.get(result.component), 0.0f);
    // A component without weight appears neither as a contribution nor as missing.
    if (!(w > 0.0f)) continue;
    if (result.status == ComponentStatus::NotApplicable) {
      not_applicable += w;
    } else if (result.status == ComponentStatus::Measured && result.score) {
      // The effective weight stays 0 until the total measured weight is known, in the second pass
      // below.
      b.contributions.push_back({result.component, w, 0.0f, *result.score});
      measured += w;
    } else {
      // Reached by pending and unavailable components, and by a measured one that has no score.
      b.missing.push_back(result.component);
    }
  }
  // Also keeps the division below from dividing by zero.
  if (!(measured > 0.0f)) return std::nullopt;

  float sum = 0.0f;
  // With weights 40 and 20 and scores 80 and 50, the measured weight is 60, the effective weights
  // are 2/3 and 1/3, and the mean is 70. Unmeasured components do not pull it down.
  for (auto& c : b.contributions) {
    c.effective_weight = c.weight / measured;
    sum += c.effective_weight * c.score;
  }
  b.uncapped = sum;

  // One entry may cover several flag bits, any of which triggers it. A cap tied to a weight is off
  // when that weight is 0, so a preset that ignores exposure is not limited by it.
  struct Cap {
    std::int64_t bits;
    bool applies;
    float value;
    std::string_view name;
  };
  // A damaged file comes first: its measurements are of grey rows the decoder
  // made up, so no other cap says what is wrong with it.
  const Cap caps[] = {
      {flags::kDamaged, true, kDamagedCap, "damaged"},
      {flags::kSevereBlur, true, 35.0f, "severe_blur"},
      {flags::kFocusMissed, true, 45.0f, "focus_missed"},
      {flags::kEyesClosed, weights.eyes > 0.0f, 40.0f, "eyes_closed"},
      {flags::kUnderexposed | flags::kOverexposed, weights.exposure > 0.0f, 55.0f, "exposure"},
  };
  float value = sum;
  for (const auto& cap : caps) {
    if ((technical_flags & cap.bits) == 0 || !cap.applies) continue;
    // Only a cap that really lowers the value is recorded. From 80, a missed focus and closed eyes
    // give 45 and then 40, both listed; severe blur gives 35 first, and the focus cap at 45 then
    // changes nothing and is left out.
    if (value > cap.value) {
      value = cap.value;
      // The number is written as a whole one, as in "severe_blur:35", because the display side
      // accepts digits only. A fractional cap would lose its fraction here.
      b.caps.push_back(std::string(cap.name) + ":" + std::to_string(static_cast<int>(cap.value)));
    }
  }
  b.total = numeric::clamp(value, 0.0f, 100.0f);
  // The measured share of the weight that could apply: with a total of 100, 20 not applicable and
  // 60 measured, it is 60 / 80 = 0.75. The tiny lower bound avoids a division by zero.
  b.confidence = fmin(measured / fmax(weight_total - not_applicable, 0.000001f), 1.0f);
  return b;
}

namespace {

// The name is the stored key, the label is how an older stored English sentence begins, and the
// two patterns each hold one "{}" for the number.
struct CapTexts {
  std::string_view name;
  std::string_view label;
  std::string_view english;
  std::string_view indonesian;
};

constexpr std::array<CapTexts, 5> kCaps = {{
    {"damaged", "Damaged file: part of the picture is missing",
     "Damaged file: part of the picture is missing \u2014 capped at {}",
     "Berkas rusak: sebagian gambar hilang \u2014 skor maksimal {}"},
    {"severe_blur", "Severe blur", "Severe blur \u2014 capped at {}", "Sangat buram \u2014 skor maksimal {}"},
    {"focus_missed", "Focus missed the subject", "Focus missed the subject \u2014 capped at {}",
     "Fokus meleset dari subjek \u2014 skor maksimal {}"},
    {"eyes_closed", "Eyes closed", "Eyes closed \u2014 capped at {}", "Mata terpejam \u2014 skor maksimal {}"},
    {"exposure", "Exposure badly off", "Exposure badly off \u2014 capped at {}",
     "Eksposur sangat meleset \u2014 skor maksimal {}"},
}};

// One or more decimal digits after an optional "+", fitting in 32 bits without sign.
bool is_cap_value(std::string_view v) {
  // std::from_chars does not accept a leading plus, so it is dropped before parsing.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return false;
  }
  // The number is parsed only to test its range: 4294967295 passes and 4294967296 does not. The
  // caller shows the original characters.
  std::uint32_t parsed = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
  return ec == std::errc() && end == v.data() + v.size();
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  // The pattern must contain "{}": without it find returns npos and replace throws. Every pattern
  // in the table above has one.
  out.replace(out.find("{}"), 2, value);
  return out;
}

}  // namespace

// Tries the short stored form first, then the older sentence, and words whichever matches anew in
// the current language.
std::string cap_text(std::string_view stored) {
  const CapTexts* cap = nullptr;
  std::string_view value;
  if (auto colon = stored.find(':'); colon != std::string_view::npos) {
    const auto name = stored.substr(0, colon);
    for (const auto& c : kCaps) {
      if (name == c.name) cap = &c;
    }
    value = stored.substr(colon + 1);
  }
  // An older sentence may itself hold a colon: "Damaged file: part of the picture is missing" is
  // cut to "Damaged file" above and matches no name. It then gets its second chance here, where
  // the value is replaced too.
  if (!cap) {
    constexpr std::string_view marker = " \u2014 capped at ";
    if (auto at = stored.find(marker); at != std::string_view::npos) {
      const auto label = stored.substr(0, at);
      for (const auto& c : kCaps) {
        if (label == c.label) cap = &c;
      }
      value = stored.substr(at + marker.size());
    }
  }
  if (!cap || !is_cap_value(value)) return std::string(stored);
  return i18n::tr(fill(cap->english, value), fill(cap->indonesian, value));
}

namespace flags {

std::vector<std::string> describe(std::int64_t technical_flags) {
  struct Label {
    std::int64_t bit;
    std::string_view english;
    std::string_view indonesian;
  };
  // The order of this table is the order of the output. A bit without an entry here yields no
  // label.
  static constexpr Label kLabels[] = {
      {kSevereBlur, "Severe blur", "Sangat buram"},
      {kMotionBlur, "Motion blur / camera shake", "Motion blur / kamera goyang"},
      {kFocusMissed, "Focus missed the subject", "Fokus meleset dari subjek"},
      {kUnderexposed, "Underexposed", "Kurang eksposur"},
      {kOverexposed, "Overexposed", "Kelebihan eksposur"},
      {kHighlightClipping, "Heavy highlight clipping", "Banyak sorotan terpotong"},
      {kSevereNoise, "Severe noise", "Noise parah"},
      {kEyesClosed, "Eyes closed", "Mata terpejam"},
      {kFaceNotSharp, "Face not sharp", "Wajah tidak tajam"},
      {kTiltedHorizon, "Tilted horizon", "Cakrawala miring"},
      {kDamaged, "Damaged file: part of the picture is missing", "Berkas rusak: sebagian gambar hilang"},
  };
  std::vector<std::string> out;
  for (const auto& l : kLabels) {
    if (technical_flags & l.bit) out.push_back(i18n::tr(std::string(l.english), std::string(l.indonesian)));
  }
  return out;
}

}  // namespace flags
}  // namespace bfx_core::analysis::scoring
