#include "core/analysis/ai.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/analysis/measurements.hpp"
#include "core/i18n.hpp"

namespace bfx_core::analysis::ai {

using json::Json;
using scoring::Component;
using scoring::ComponentResult;
using scoring::ComponentStatus;

namespace {

template <class T>
std::expected<T, std::string> finish(json::RecordReader& r, T value) {
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return value;
}

// A JSON array of exactly N numbers.
template <std::size_t N>
std::optional<std::string> decode_floats(const Json& v, std::array<float, N>& out) {
  if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected an array";
  if (v.size() != N) return fmt::format("invalid length {}, expected an array of length {}", v.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    auto f = json::as_f32(v[i]);
    if (!f) return f.error();
    out[i] = *f;
  }
  return std::nullopt;
}

std::string indonesian_expression(const std::string& label) {
  static constexpr std::pair<std::string_view, std::string_view> words[] = {
      {"angry", "marah"}, {"disgust", "jijik"}, {"fearful", "takut"},     {"happy", "senang"},
      {"neutral", "netral"}, {"sad", "sedih"},  {"surprised", "terkejut"}};
  for (const auto& [en, id] : words) {
    if (label == en) return std::string(id);
  }
  return label;
}

ComponentResult not_applicable(Component component, const std::string& summary) {
  ComponentResult r;
  r.component = component;
  r.status = ComponentStatus::NotApplicable;
  r.summary = summary;
  return r;
}

std::string strip_full_stops(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::expected<EyeObservation, std::string> EyeObservation::from_json(const Json& value) {
  EyeObservation e;
  json::RecordReader r(value, "EyeObservation");
  r.required("ear", e.ear)
      .required("earLeft", e.ear_left)
      .required("earRight", e.ear_right)
      .required("presence", e.presence)
      .custom("state", true, [&](const Json& v) -> std::optional<std::string> {
        if (v.is_string()) {
          for (std::size_t i = 0; i < kEyeStateWords.size(); ++i) {
            if (v.get_ref<const std::string&>() == kEyeStateWords[i]) {
              e.state = static_cast<EyeState>(i);
              return std::nullopt;
            }
          }
        }
        return json::unknown_variant(v, kEyeStateWords);
      });
  return finish(r, e);
}

std::expected<ExpressionObservation, std::string> ExpressionObservation::from_json(const Json& value) {
  ExpressionObservation e;
  json::RecordReader r(value, "ExpressionObservation");
  r.required("label", e.label).required("confidence", e.confidence);
  return finish(r, std::move(e));
}

std::expected<FaceMeasurement, std::string> FaceMeasurement::from_json(const Json& value) {
  FaceMeasurement f;
  json::RecordReader r(value, "FaceMeasurement", json::RecordReader::Form::ObjectOnly);
  r.custom("bbox", true, [&](const Json& v) { return decode_floats(v, f.bbox); })
      .custom("landmarks", true,
              [&](const Json& v) -> std::optional<std::string> {
                if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected an array";
                if (v.size() != 5) return fmt::format("invalid length {}, expected an array of length 5", v.size());
                for (std::size_t i = 0; i < 5; ++i) {
                  std::array<float, 2> p{};
                  if (auto e = decode_floats(v[i], p)) return e;
                  f.landmarks[i] = {p[0], p[1]};
                }
                return std::nullopt;
              })
      .required("score", f.score)
      .field("eyes", f.eyes)
      .field("quality", f.quality)
      .field("expression", f.expression)
      .field("sharpness", f.sharpness)
      .required("significant", f.significant);
  return finish(r, std::move(f));
}

std::expected<PromptScore, std::string> PromptScore::from_json(const Json& value) {
  PromptScore p;
  json::RecordReader r(value, "PromptScore");
  r.required("positive", p.positive).required("negative", p.negative).required("probability", p.probability);
  return finish(r, std::move(p));
}

std::expected<AestheticResult, std::string> AestheticResult::from_json(const Json& value) {
  AestheticResult a;
  json::RecordReader r(value, "AestheticResult");
  r.required("laion", a.laion).required("prompts", a.prompts);
  return finish(r, std::move(a));
}

std::expected<AiMeasurements, std::string> AiMeasurements::from_json(const Json& value) {
  AiMeasurements a;
  json::RecordReader r(value, "AiMeasurements");
  r.field("faces", a.faces).field("aesthetic", a.aesthetic);
  return finish(r, std::move(a));
}

ComponentResult unavailable(Component component, const scoring::Unavailable& reason) {
  ComponentResult r;
  r.component = component;
  r.status = ComponentStatus::Unavailable;
  r.summary = reason.text();
  r.reason = reason;
  return r;
}

FaceAssessment assess_faces(const std::vector<FaceMeasurement>& faces) {
  using i18n::tr;
  FaceAssessment out;
  std::vector<const FaceMeasurement*> counted;
  for (const auto& f : faces) {
    if (f.significant) counted.push_back(&f);
  }
  if (counted.empty()) {
    const std::string text = faces.empty() ? tr("No faces detected", "Tidak ada wajah yang terdeteksi")
                                           : tr("Only small background faces", "Hanya wajah kecil di latar belakang");
    out.faces = not_applicable(Component::Faces, text);
    out.eyes = not_applicable(Component::Eyes, text);
    return out;
  }
  const bool indonesian = i18n::effective() == i18n::Lang::Indonesian;
  float weighted = 0, weights = 0;
  std::vector<std::string> lines;
  int n = 0;
  for (const FaceMeasurement* f : counted) {
    ++n;
    const auto [x, y, w, h] = f->bbox;
    std::optional<float> q;
    if (f->quality) q = std::clamp((*f->quality - 0.25f) / 0.45f * 100.0f, 0.0f, 100.0f);
    float base = 60;
    if (f->sharpness && q) {
      base = *q * 0.6f + *f->sharpness * 0.4f;
    } else if (f->sharpness) {
      base = *f->sharpness;
    } else if (q) {
      base = *q;
    }
    const bool cut = x < 0.01f || y < 0.01f || x + w > 0.99f || y + h > 0.99f;
    if (cut) base -= 15;
    if (f->expression) {
      const auto& label = f->expression->label;
      if ((label == "sad" || label == "angry" || label == "disgust" || label == "fearful") &&
          f->expression->confidence > 0.6f) {
        base -= 10;
      }
    }
    const float score = std::clamp(base, 0.0f, 100.0f);
    const float weight = w * h;
    weighted += score * weight;
    weights += weight;
    std::string line = tr(fmt::format("Face {}: {:.0f}", n, score), fmt::format("Wajah {}: {:.0f}", n, score));
    if (f->sharpness) line += " \u00b7 " + tr(fmt::format("sharpness {:.0f}", *f->sharpness), fmt::format("ketajaman {:.0f}", *f->sharpness));
    if (f->quality) line += " \u00b7 " + tr(fmt::format("quality {:.2f}", *f->quality), fmt::format("kualitas {:.2f}", *f->quality));
    if (f->expression) {
      const auto& e = *f->expression;
      line += " \u00b7 " + fmt::format("{} ({:.0f}%)", indonesian ? indonesian_expression(e.label) : e.label,
                                       e.confidence * 100.0f);
    }
    if (cut) line += " \u00b7 " + tr("cut by the frame edge", "terpotong tepi bingkai");
    lines.push_back(std::move(line));
    if (f->sharpness && (!out.face_sharpness || *f->sharpness < *out.face_sharpness)) out.face_sharpness = f->sharpness;
  }
  const float faces_score = weighted / std::max(weights, 0.000001f);
  std::string summary;
  if (faces_score >= 75) {
    summary = counted.size() == 1
                  ? tr("Face is sharp and well rendered", "Wajah tajam dan terekam dengan baik")
                  : tr(fmt::format("All {} faces render well", counted.size()),
                       fmt::format("Semua {} wajah terekam dengan baik", counted.size()));
  } else if (faces_score >= 50) {
    summary = tr("Faces are acceptable", "Wajah cukup baik");
  } else {
    summary = tr("Faces are soft or poorly rendered", "Wajah kurang tajam atau kurang baik");
  }
  out.faces = ComponentResult{Component::Faces, ComponentStatus::Measured, faces_score, summary, lines, std::nullopt};

  std::vector<const FaceMeasurement*> assessed;
  for (const FaceMeasurement* f : counted) {
    if (f->eyes && f->eyes->state != EyeState::Unknown) assessed.push_back(f);
  }
  if (assessed.empty()) {
    const bool any_eyes = std::any_of(counted.begin(), counted.end(), [](const auto* f) { return f->eyes.has_value(); });
    out.eyes = any_eyes ? not_applicable(Component::Eyes, tr("Eyes could not be assessed (pose or size)",
                                                             "Mata tidak dapat dinilai (pose atau ukuran)"))
                        : unavailable(Component::Eyes, scoring::Unavailable(scoring::Unavailable::Code::EyeModelMissing));
    return out;
  }
  const auto p = assessed.size();
  std::size_t closed = 0, partial = 0;
  std::vector<std::string> eye_lines;
  std::size_t k = 0;
  for (const FaceMeasurement* f : assessed) {
    ++k;
    const EyeState s = f->eyes->state;
    if (s == EyeState::Closed) ++closed;
    if (s == EyeState::Partial) ++partial;
    const std::string_view en = s == EyeState::Open ? "open" : s == EyeState::Partial ? "partial" : "closed";
    const std::string_view id = s == EyeState::Open ? "terbuka" : s == EyeState::Partial ? "setengah terpejam" : "terpejam";
    eye_lines.push_back(tr(fmt::format("face {}: openness {:.2f} ({})", k, f->eyes->ear, en),
                           fmt::format("wajah {}: keterbukaan {:.2f} ({})", k, f->eyes->ear, id)));
  }
  const float eyes_score =
      (static_cast<float>(p - closed - partial) + 0.5f * static_cast<float>(partial)) * 100.0f / static_cast<float>(p);
  std::string eye_summary;
  if (p == 1) {
    eye_summary = closed == 1    ? tr("Eyes closed", "Mata terpejam")
                  : partial == 1 ? tr("Eyes half closed", "Mata setengah terpejam")
                                 : tr("Eyes open", "Mata terbuka");
  } else if (closed == 0 && partial == 0) {
    eye_summary = tr(fmt::format("Everyone's eyes are open ({})", p), fmt::format("Mata semua orang terbuka ({})", p));
  } else {
    eye_summary = tr(fmt::format("{} of {} people blinking or squinting", closed + partial, p),
                     fmt::format("{} dari {} orang berkedip atau menyipitkan mata", closed + partial, p));
  }
  out.eyes = ComponentResult{Component::Eyes, ComponentStatus::Measured, eyes_score, eye_summary, eye_lines, std::nullopt};
  out.eyes_closed = closed > 0;
  return out;
}

ComponentResult assess_aesthetic(const AestheticResult& a) {
  using i18n::tr;
  float mean = 0.5f;
  if (!a.prompts.empty()) {
    float sum = 0;
    for (const auto& p : a.prompts) sum += p.probability;
    mean = sum / static_cast<float>(a.prompts.size());
  }
  const float prompt_part = mean * 0.3f * 100.0f;
  const float laion_part = std::clamp((a.laion - 4.0f) / 3.5f * 100.0f, 0.0f, 100.0f) * 0.7f;
  const float score = laion_part + prompt_part;
  std::string summary = score >= 75   ? tr("Strong visual appeal", "Daya tarik visual kuat")
                        : score >= 50 ? tr("Pleasing image", "Gambar yang enak dilihat")
                                      : tr("Weak visual appeal", "Daya tarik visual lemah");
  std::vector<std::string> details;
  details.push_back(tr(fmt::format("LAION aesthetic {:.1f} / 10", a.laion), fmt::format("Estetika LAION {:.1f} / 10", a.laion)));
  for (const auto& p : a.prompts) {
    details.push_back(fmt::format("\u201c{}\u201d vs \u201c{}\u201d: {:.0f}%", strip_full_stops(p.positive),
                                  strip_full_stops(p.negative), p.probability * 100.0f));
  }
  return ComponentResult{Component::Aesthetic, ComponentStatus::Measured, score, summary, details, std::nullopt};
}

void localize(Measurements& m) {
  if (!m.ai.is_object() && !m.ai.is_array()) return;
  auto parsed = AiMeasurements::from_json(m.ai);
  if (!parsed) return;
  std::vector<ComponentResult> fresh;
  if (parsed->faces) {
    FaceAssessment a = assess_faces(*parsed->faces);
    fresh.push_back(std::move(a.faces));
    fresh.push_back(std::move(a.eyes));
  }
  if (parsed->aesthetic) fresh.push_back(assess_aesthetic(*parsed->aesthetic));
  for (auto& result : fresh) {
    for (auto& entry : m.components) {
      if (entry.component == result.component && entry.status == result.status) {
        entry.summary = std::move(result.summary);
        entry.details = std::move(result.details);
        break;
      }
    }
  }
}

}  // namespace bfx_core::analysis::ai
