/*
 * Puts stored measurements into words, passing an English and an Indonesian wording to tr for each
 * text that differs. localize is the entry for a whole record: it walks the component results,
 * takes the report that belongs to each one and swaps in fresh summary and details. The functions
 * for the single measurements read only their arguments and return a new Text, so they can run
 * again whenever the language changes. Numbers go through fixed and then fill, which keeps their
 * format the same in both languages.
 */
#include "core/analysis/explain.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/analysis/ai.hpp"
#include "core/i18n.hpp"

namespace bfx_core::analysis::explain {

using i18n::tr;
using scoring::ComponentStatus;

// NaN is caught first so that it reads "NaN" rather than the lower-case form fmt writes.
std::string fixed(float value, int decimals) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

namespace {

// Each value replaces the first "{}" still left, so values must come in the order of the
// placeholders: "{}% across, {}% down" with 50 and 33 becomes "50% across, 33% down". Surplus
// values are dropped and unfilled placeholders stay in the text. The search restarts at the
// beginning each time, so a value must not itself contain "{}".
std::string fill(std::string pattern, std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, v);
  }
  return pattern;
}

}  // namespace

// Details are gathered first, in the order they are shown; the summary then comes from the amount
// of detail, the score and the motion test. The flags add a detail but never alter the summary.
Text sharpness(const SharpnessSummary& s, std::int64_t technical_flags) {
  // Directional smear counts as motion only below a score of 75. At 65 with anisotropy 0.5 the
  // smear detail appears while the summary still says "Good sharpness", because the summary
  // mentions motion only under 60.
  const bool motion = s.anisotropy > 0.3f && s.score < 75.0f;
  Text t;
  if (s.focus_point) {
    // The point is held as fractions of the frame, so 0.5 prints as 50.
    const auto x = fixed(s.focus_point->first * 100.0f, 0), y = fixed(s.focus_point->second * 100.0f, 0);
    t.details.push_back(tr(fill("Sharpest area around {}% across, {}% down", {x, y}),
                           fill("Area paling tajam sekitar {}% dari kiri, {}% dari atas", {x, y})));
  }
  const auto coverage = fixed(s.coverage * 100.0f, 0);
  t.details.push_back(tr(fill("{}% of detailed areas are close to peak sharpness", {coverage}),
                         fill("{}% area berdetail mendekati ketajaman puncak", {coverage})));
  if (motion) {
    const float raw = s.motion_angle.value_or(0.0f);
    // Truncation gives whole degrees: 0.9 counts as 0 (horizontal), 90.7 as 90 (vertical) and 89.9
    // as 89 (diagonal). NaN is replaced before the cast, since converting it to an integer is
    // undefined; it then gets the horizontal wording, as a missing angle does.
    const long angle = std::isnan(raw) ? 0 : static_cast<long>(std::trunc(raw));
    if (angle == 0) {
      t.details.push_back(tr("Edges are smeared horizontally \u2014 camera shake or subject motion",
                             "Tepi tampak terseret secara horizontal \u2014 kamera goyang atau subjek bergerak"));
    } else if (angle == 90) {
      t.details.push_back(tr("Edges are smeared vertically \u2014 camera shake or subject motion",
                             "Tepi tampak terseret secara vertikal \u2014 kamera goyang atau subjek bergerak"));
    } else {
      t.details.push_back(tr("Edges are smeared diagonally \u2014 camera shake or subject motion",
                             "Tepi tampak terseret secara diagonal \u2014 kamera goyang atau subjek bergerak"));
    }
  }
  if (technical_flags & scoring::flags::kFocusMissed) {
    t.details.push_back(tr("The frame is sharp, but not on the face \u2014 focus likely missed",
                           "Foto ini tajam, tetapi tidak pada wajah \u2014 fokus kemungkinan meleset"));
  }
  // Tested ahead of the score, so a nearly featureless frame is not called sharp or blurry on the
  // strength of very few samples.
  if (s.informative <= 0.02f) {
    t.summary = tr("Too little detail to judge focus", "Detail terlalu sedikit untuk menilai fokus");
  } else if (s.score >= 80.0f) {
    t.summary = tr("Crisp focus on the subject", "Fokus tajam pada subjek");
  } else if (s.score >= 60.0f) {
    t.summary = tr("Good sharpness", "Ketajaman baik");
  } else if (s.score >= 40.0f) {
    t.summary = motion ? tr("Slight motion blur", "Sedikit motion blur") : tr("Slightly soft", "Sedikit kurang tajam");
  } else {
    t.summary = motion ? std::string("Motion blur") : tr("Blurry or out of focus", "Buram atau tidak fokus");
  }
  return t;
}

// The tone key picks the summary, and the score matters only for Normal. The three figures are
// stored as fractions and shown as percentages, so a highlight_clip of 0.023 reads "2.3%".
Text exposure(const ExposureReport& r) {
  Text t;
  switch (r.key) {
    case ToneKey::Normal:
      t.summary =
          r.score >= 80.0f ? tr("Well exposed", "Eksposur tepat") : tr("Acceptable exposure", "Eksposur cukup baik");
      break;
    case ToneKey::LowKey:
      t.summary =
          tr("Low-key \u2014 dark by design, highlights intact", "Low-key \u2014 sengaja gelap, sorotan tetap terjaga");
      break;
    case ToneKey::HighKey:
      t.summary = tr("High-key \u2014 bright by design, shadows intact",
                     "High-key \u2014 sengaja terang, bayangan tetap terjaga");
      break;
    case ToneKey::Underexposed:
      t.summary = tr("Underexposed \u2014 no real highlights", "Kurang eksposur \u2014 tidak ada sorotan yang nyata");
      break;
    case ToneKey::Overexposed:
      t.summary = tr("Overexposed", "Kelebihan eksposur");
      break;
  }
  const auto highlights = fixed(r.highlight_clip * 100.0f, 1);
  const auto shadows = fixed(r.shadow_clip * 100.0f, 1);
  const auto range = fixed(r.range_use * 100.0f, 0);
  t.details.push_back(tr(fill("Highlights clipped: {}%", {highlights}), fill("Sorotan terpotong: {}%", {highlights})));
  t.details.push_back(tr(fill("Shadows clipped: {}%", {shadows}), fill("Bayangan terpotong: {}%", {shadows})));
  t.details.push_back(tr(fill("Tonal range used: {}%", {range}), fill("Rentang tonal yang terpakai: {}%", {range})));
  return t;
}

// With scores made by NoiseSummary::of, "Clean" ends near a sigma of 2.7 and "Heavy noise" starts
// near 3.8. A change to that curve moves these borders too.
Text noise(const NoiseSummary& s) {
  Text t;
  if (s.score >= 75.0f) {
    t.summary = tr("Clean", "Bersih");
  } else if (s.score >= 45.0f) {
    t.summary = tr("Visible noise", "Noise terlihat");
  } else {
    t.summary = tr("Heavy noise", "Noise berat");
  }
  const auto sigma = fixed(s.sigma, 1);
  t.details.push_back(tr(fill("Estimated noise \u03c3 {} at preview resolution", {sigma}),
                         fill("Perkiraan noise \u03c3 {} pada resolusi pratinjau", {sigma})));
  return t;
}

std::string note(Note n, std::optional<float> tilt) {
  switch (n) {
    case Note::Thirds:
      return tr("Subject sits on a rule-of-thirds point", "Subjek berada di titik sepertiga (rule of thirds)");
    case Note::Centred:
      return tr("Centred composition", "Komposisi di tengah");
    case Note::Unplaced:
      return tr("Subject placement is neither centred nor on a third",
                "Subjek tidak berada di tengah maupun di garis sepertiga");
    case Note::Separated:
      return tr("Subject is well separated from the background", "Subjek terpisah jelas dari latar belakang");
    case Note::EdgeWeight:
      return tr("A lot of visual weight touches the frame edge", "Banyak bobot visual menyentuh tepi bingkai");
    case Note::Tilted: {
      // The sign, and so the direction of the tilt, is dropped: -2.34 prints as 2.3. A missing
      // tilt prints as 0.0.
      const auto degrees = fixed(tilt ? std::fabs(*tilt) : 0.0f, 1);
      return tr(fill("Horizon appears tilted by {}\u00b0", {degrees}),
                fill("Cakrawala tampak miring {}\u00b0", {degrees}));
    }
  }
  return {};
}

// The order of the notes matters: the first becomes the summary and the rest become details. The
// early return for no notes also keeps front() from being called on an empty vector.
Text composition(const CompositionReport& r) {
  Text t;
  if (r.notes.empty()) {
    t.summary = tr("Balanced framing", "Pembingkaian seimbang");
    return t;
  }
  t.summary = note(r.notes.front(), r.horizon_tilt);
  for (std::size_t i = 1; i < r.notes.size(); ++i) t.details.push_back(note(r.notes[i], r.horizon_tilt));
  return t;
}

std::string pending() { return tr("Waiting for AI analysis", "Menunggu analisis AI"); }

std::string component_title(scoring::Component component) {
  switch (component) {
    case scoring::Component::Sharpness:
      return tr("Sharpness", "Ketajaman");
    case scoring::Component::Exposure:
      return tr("Exposure", "Eksposur");
    case scoring::Component::Noise:
      return tr("Noise", "Noise");
    case scoring::Component::Composition:
      return tr("Composition", "Komposisi");
    case scoring::Component::Faces:
      return tr("Faces", "Wajah");
    case scoring::Component::Eyes:
      return tr("Eyes", "Mata");
    case scoring::Component::Aesthetic:
      return tr("Aesthetic", "Estetika");
  }
  return {};
}

// Rewrites the record in place. The status decides the source of the text: a stored reason, the
// fixed pending line, or the measurement itself.
void localize(Measurements& m) {
  for (auto& result : m.components) {
    if (result.status == ComponentStatus::Unavailable) {
      // A recorded reason is preferred. Without one, the old summary is matched against the legacy
      // wordings, and a summary that is not recognised stays as it was. Details are not touched
      // here.
      if (result.reason) {
        result.summary = result.reason->text();
      } else if (auto legacy = scoring::Unavailable::from_legacy(result.summary)) {
        result.summary = legacy->text();
      }
      continue;
    }
    if (result.status == ComponentStatus::Pending) {
      result.summary = pending();
      result.details.clear();
      continue;
    }
    // Stays empty for faces, eyes and aesthetic, which leaves their present texts in place for the
    // ai::localize call after the loop.
    std::optional<Text> text;
    switch (result.component) {
      case scoring::Component::Sharpness:
        text = sharpness(m.sharpness, m.flags);
        break;
      case scoring::Component::Exposure:
        text = exposure(m.exposure);
        break;
      case scoring::Component::Noise:
        text = noise(m.noise);
        break;
      case scoring::Component::Composition:
        text = composition(m.composition);
        break;
      default:
        break;
    }
    if (text) {
      result.summary = std::move(text->summary);
      result.details = std::move(text->details);
    }
  }
  ai::localize(m);
}

}  // namespace bfx_core::analysis::explain
