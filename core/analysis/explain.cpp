#include "core/analysis/explain.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/analysis/ai.hpp"
#include "core/i18n.hpp"

namespace bfx_core::analysis::explain {

using i18n::tr;
using scoring::Component;
using scoring::ComponentStatus;

Text sharpness(const SharpnessSummary& s, std::int64_t flags) {
  Text t;
  const bool motion = s.anisotropy > 0.3f && s.score < 75;
  if (s.focus_point) {
    const float x = s.focus_point->first * 100.0f, y = s.focus_point->second * 100.0f;
    t.details.push_back(tr(fmt::format("Sharpest area around {:.0f}% across, {:.0f}% down", x, y),
                           fmt::format("Area paling tajam sekitar {:.0f}% dari kiri, {:.0f}% dari atas", x, y)));
  }
  const float coverage = s.coverage * 100.0f;
  t.details.push_back(tr(fmt::format("{:.0f}% of detailed areas are close to peak sharpness", coverage),
                         fmt::format("{:.0f}% area berdetail mendekati ketajaman puncak", coverage)));
  if (motion) {
    const float raw = s.motion_angle.value_or(0.0f);
    const long angle = std::isnan(raw) ? 0 : static_cast<long>(raw);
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
  if (flags & 0x4) {
    t.details.push_back(tr("The frame is sharp, but not on the face \u2014 focus likely missed",
                           "Foto ini tajam, tetapi tidak pada wajah \u2014 fokus kemungkinan meleset"));
  }
  if (s.informative <= 0.02f) {
    t.summary = tr("Too little detail to judge focus", "Detail terlalu sedikit untuk menilai fokus");
  } else if (s.score >= 80) {
    t.summary = tr("Crisp focus on the subject", "Fokus tajam pada subjek");
  } else if (s.score >= 60) {
    t.summary = tr("Good sharpness", "Ketajaman baik");
  } else if (s.score >= 40) {
    t.summary = motion ? tr("Slight motion blur", "Sedikit motion blur") : tr("Slightly soft", "Sedikit kurang tajam");
  } else {
    t.summary = motion ? std::string("Motion blur") : tr("Blurry or out of focus", "Buram atau tidak fokus");
  }
  return t;
}

Text exposure(const ExposureReport& e) {
  Text t;
  switch (e.key) {
    case ToneKey::Normal:
      t.summary = e.score >= 80 ? tr("Well exposed", "Eksposur tepat") : tr("Acceptable exposure", "Eksposur cukup baik");
      break;
    case ToneKey::LowKey:
      t.summary = tr("Low-key \u2014 dark by design, highlights intact", "Low-key \u2014 sengaja gelap, sorotan tetap terjaga");
      break;
    case ToneKey::HighKey:
      t.summary = tr("High-key \u2014 bright by design, shadows intact", "High-key \u2014 sengaja terang, bayangan tetap terjaga");
      break;
    case ToneKey::Underexposed:
      t.summary = tr("Underexposed \u2014 no real highlights", "Kurang eksposur \u2014 tidak ada sorotan yang nyata");
      break;
    case ToneKey::Overexposed: t.summary = tr("Overexposed", "Kelebihan eksposur"); break;
  }
  const float hi = e.highlight_clip * 100.0f, lo = e.shadow_clip * 100.0f, range = e.range_use * 100.0f;
  t.details.push_back(tr(fmt::format("Highlights clipped: {:.1f}%", hi), fmt::format("Sorotan terpotong: {:.1f}%", hi)));
  t.details.push_back(tr(fmt::format("Shadows clipped: {:.1f}%", lo), fmt::format("Bayangan terpotong: {:.1f}%", lo)));
  t.details.push_back(
      tr(fmt::format("Tonal range used: {:.0f}%", range), fmt::format("Rentang tonal yang terpakai: {:.0f}%", range)));
  return t;
}

Text noise(const NoiseSummary& n) {
  Text t;
  t.summary = n.score >= 75 ? tr("Clean", "Bersih") : n.score >= 45 ? tr("Visible noise", "Noise terlihat")
                                                                     : tr("Heavy noise", "Noise berat");
  t.details.push_back(tr(fmt::format("Estimated noise \u03c3 {:.1f} at preview resolution", n.sigma),
                         fmt::format("Perkiraan noise \u03c3 {:.1f} pada resolusi pratinjau", n.sigma)));
  return t;
}

std::string note(Note n, const CompositionReport& c) {
  switch (n) {
    case Note::Thirds:
      return tr("Subject sits on a rule-of-thirds point", "Subjek berada di titik sepertiga (rule of thirds)");
    case Note::Centred: return tr("Centred composition", "Komposisi di tengah");
    case Note::Unplaced:
      return tr("Subject placement is neither centred nor on a third",
                "Subjek tidak berada di tengah maupun di garis sepertiga");
    case Note::Separated:
      return tr("Subject is well separated from the background", "Subjek terpisah jelas dari latar belakang");
    case Note::EdgeWeight:
      return tr("A lot of visual weight touches the frame edge", "Banyak bobot visual menyentuh tepi bingkai");
    case Note::Tilted: {
      const float tilt = std::fabs(c.horizon_tilt.value_or(0.0f));
      return tr(fmt::format("Horizon appears tilted by {:.1f}\u00b0", tilt),
                fmt::format("Cakrawala tampak miring {:.1f}\u00b0", tilt));
    }
  }
  return {};
}

Text composition(const CompositionReport& c) {
  Text t;
  if (c.notes.empty()) {
    t.summary = tr("Balanced framing", "Pembingkaian seimbang");
    return t;
  }
  t.summary = note(c.notes.front(), c);
  for (std::size_t i = 1; i < c.notes.size(); ++i) t.details.push_back(note(c.notes[i], c));
  return t;
}

std::string pending_text() { return tr("Waiting for AI analysis", "Menunggu analisis AI"); }

void localize(Measurements& m) {
  for (auto& r : m.components) {
    if (r.status == ComponentStatus::Unavailable) {
      if (r.reason) {
        r.summary = r.reason->text();
      } else if (auto legacy = scoring::Unavailable::from_legacy(r.summary)) {
        r.summary = legacy->text();
      }
      continue;
    }
    if (r.status == ComponentStatus::Pending) {
      r.summary = pending_text();
      r.details.clear();
      continue;
    }
    std::optional<Text> t;
    switch (r.component) {
      case Component::Sharpness: t = sharpness(m.sharpness, m.flags); break;
      case Component::Exposure: t = exposure(m.exposure); break;
      case Component::Noise: t = noise(m.noise); break;
      case Component::Composition: t = composition(m.composition); break;
      default: break;
    }
    if (t) {
      r.summary = std::move(t->summary);
      r.details = std::move(t->details);
    }
  }
  ai::localize(m);
}

}  // namespace bfx_core::analysis::explain
