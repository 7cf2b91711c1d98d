/*
 * Turns face observations and aesthetic results into scored components, flags and stored JSON
 * inside a Measurements record. merge measures the faces on the picture's luma plane and hands
 * them to merge_measured, which scores them, sets the flags, replaces the matching components and
 * stores the measurements. The sharpness text is written again last, because its wording depends
 * on those flags. Since measurements are stored and not just their text, localize can later assess
 * them again and renew the wording without the picture.
 */
#include "core/analysis/ai.hpp"

#include <cmath>

#include "core/analysis/explain.hpp"
#include "core/analysis/numeric.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/i18n.hpp"

namespace bfx_core::analysis::ai {

using explain::fixed;
using i18n::tr;
using json::Json;
using scoring::Component;
using scoring::ComponentResult;
using scoring::ComponentStatus;

// The fields of the observation and those of the measurement share one flat object. The
// measurement's own fields are laid over the observation's, and the keys are sorted once both are
// in.
Json FaceMeasurement::to_value() const {
  Json j = face.to_json(JsonForm::Value);
  Json own = write_in(*this, JsonForm::Value, false);
  for (auto it = own.begin(); it != own.end(); ++it) j[it.key()] = std::move(*it);
  return sorted_keys(j);
}

// One reader goes over the flat object for both parts, so a single finish reports a problem in
// either. Sharpness is not marked as required, since a face whose region could not be measured has
// none.
std::expected<FaceMeasurement, std::string> FaceMeasurement::from_json(const Json& value) {
  FaceMeasurement f;
  json::RecordReader r(value, "FaceMeasurement", json::RecordReader::Form::ObjectOnly);
  FaceObservation::read_fields(r, f.face);
  r.field("sharpness", f.sharpness).required("significant", f.significant);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return f;
}

// Null means that the faces were not measured, an empty array that none were found. localize
// relies on this difference to decide whether there is anything to assess.
Json FaceMeasurements::write(const std::optional<std::vector<FaceMeasurement>>& faces) {
  if (!faces) return nullptr;
  Json list = Json::array();
  for (const auto& f : *faces) list.push_back(f.to_value());
  return list;
}

Json AiMeasurements::to_value() const { return write_in(*this, JsonForm::Value, true); }

std::expected<AiMeasurements, std::string> AiMeasurements::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

// Carries the reason itself as well as its text, and sets no score.
ComponentResult unavailable(Component component, const scoring::Unavailable& reason) {
  ComponentResult r;
  r.component = component;
  r.status = ComponentStatus::Unavailable;
  r.summary = reason.text();
  r.reason = reason;
  return r;
}

namespace {

// Each value takes the first "{}" still in the pattern, so "Face {}: {}" with 1 and 80 gives "Face
// 1: 80". Values left over are ignored.
std::string fill(std::string pattern, std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, v);
  }
  return pattern;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A label outside the table comes back unchanged, as a view of the caller's own text, so it must
// be copied before that text goes away.
std::string_view indonesian_label(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"angry", "marah"},    {"disgust", "jijik"}, {"fearful", "takut"},      {"happy", "senang"},
      {"neutral", "netral"}, {"sad", "sedih"},     {"surprised", "terkejut"},
  };
  for (const auto& [english, indonesian] : kWords) {
    if (label == english) return indonesian;
  }
  return label;
}

// For a component with nothing to judge in this picture. Unlike unavailable it carries no reason.
ComponentResult not_applicable(Component component, std::string summary) {
  ComponentResult r;
  r.component = component;
  r.status = ComponentStatus::NotApplicable;
  r.summary = std::move(summary);
  return r;
}

std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

// Scores the significant faces as an average weighted by box area, then their eyes. It depends
// only on the measurements, so localize gets the same statuses as the first run when it repeats
// the call.
FaceAssessment assess_faces(const std::vector<FaceMeasurement>& faces) {
  FaceAssessment out;
  // Pointers into the caller's list, which stays unchanged for the whole call.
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

  // Larger faces count for more: scores of 90 with area 0.2 and 60 with area 0.1 give (18 + 6) /
  // 0.3 = 80.
  float weighted = 0.0f, weight_sum = 0.0f;
  std::vector<std::string> details;
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const FaceMeasurement& f = *counted[i];
    const auto& box = f.face.bbox;
    std::optional<float> q;
    // Quality from 0.25 to 0.70 is stretched over 0 to 100 and held there outside that range;
    // 0.475 gives 50.
    if (f.face.quality) q = numeric::clamp((*f.face.quality - 0.25f) / 0.45f * 100.0f, 0.0f, 100.0f);
    // Stays at 60 when neither quality nor sharpness is known. With both, a quality score of 50
    // and a sharpness of 80 give 30 + 32 = 62.
    float base = 60.0f;
    if (f.sharpness && q) {
      base = *q * 0.6f + *f.sharpness * 0.4f;
    } else if (f.sharpness) {
      base = *f.sharpness;
    } else if (q) {
      base = *q;
    }
    // The box is left, top, width and height as fractions of the picture; coming within one
    // percent of any side counts as cut.
    const bool cut = box[0] < 0.01f || box[1] < 0.01f || box[0] + box[2] > 0.99f || box[1] + box[3] > 0.99f;
    if (cut) base -= 15.0f;
    if (const auto& e = f.face.expression) {
      const bool unhappy = e->label == "sad" || e->label == "angry" || e->label == "disgust" || e->label == "fearful";
      // The label alone is not enough: a confidence of 0.6 or less costs nothing.
      if (unhappy && e->confidence > 0.6f) base -= 10.0f;
    }
    // The deductions can add up to 25, so the limits are applied after them and a base of 10 ends
    // at 0.
    const float score = numeric::clamp(base, 0.0f, 100.0f);
    const float weight = box[2] * box[3];
    weighted += score * weight;
    weight_sum += weight;

    const std::string n = count(i + 1);
    // Both languages are built side by side, because tr is given the finished text in each.
    std::vector<std::string> en{fill("Face {}: {}", {n, fixed(score, 0)})};
    std::vector<std::string> id{fill("Wajah {}: {}", {n, fixed(score, 0)})};
    if (f.sharpness) {
      en.push_back("sharpness " + fixed(*f.sharpness, 0));
      id.push_back("ketajaman " + fixed(*f.sharpness, 0));
    }
    if (f.face.quality) {
      en.push_back("quality " + fixed(*f.face.quality, 2));
      id.push_back("kualitas " + fixed(*f.face.quality, 2));
    }
    if (const auto& e = f.face.expression) {
      const std::string percent = fixed(e->confidence * 100.0f, 0);
      en.push_back(fill("{} ({}%)", {e->label, percent}));
      id.push_back(fill("{} ({}%)", {std::string(indonesian_label(e->label)), percent}));
    }
    if (cut) {
      en.push_back("cut by the frame edge");
      id.push_back("terpotong tepi bingkai");
    }
    details.push_back(tr(join(en, " \u00b7 "), join(id, " \u00b7 ")));

    // Keeps the lowest sharpness among the counted faces, so one soft face is enough for
    // merge_measured to raise a flag even when the average is good.
    if (f.sharpness && (!out.face_sharpness || *f.sharpness < *out.face_sharpness)) out.face_sharpness = f.sharpness;
  }
  // The lower limit keeps boxes without any area from dividing zero by zero; the total is then 0.
  const float total = weighted / numeric::fmax(weight_sum, 0.000001f);
  out.faces.component = Component::Faces;
  out.faces.status = ComponentStatus::Measured;
  out.faces.score = total;
  if (total >= 75.0f) {
    out.faces.summary = counted.size() == 1
                            ? tr("Face is sharp and well rendered", "Wajah tajam dan terekam dengan baik")
                            : tr(fill("All {} faces render well", {count(counted.size())}),
                                 fill("Semua {} wajah terekam dengan baik", {count(counted.size())}));
  } else if (total >= 50.0f) {
    out.faces.summary = tr("Faces are acceptable", "Wajah cukup baik");
  } else {
    out.faces.summary = tr("Faces are soft or poorly rendered", "Wajah kurang tajam atau kurang baik");
  }
  out.faces.details = std::move(details);

  std::vector<const FaceMeasurement*> assessed;
  // Tells two empty results apart: eye data that was there but could not be judged makes the
  // component not applicable, no eye data at all makes it unavailable.
  bool any_eyes = false;
  for (const auto* f : counted) {
    if (!f->face.eyes) continue;
    any_eyes = true;
    if (f->face.eyes->state != EyeState::Unknown) assessed.push_back(f);
  }
  if (assessed.empty()) {
    out.eyes = any_eyes
                   ? not_applicable(Component::Eyes, tr("Eyes could not be assessed (pose or size)",
                                                        "Mata tidak dapat dinilai (pose atau ukuran)"))
                   : unavailable(Component::Eyes, scoring::Unavailable(scoring::Unavailable::Code::EyeModelMissing));
    return out;
  }
  std::size_t closed = 0, partial = 0;
  std::vector<std::string> eye_details;
  for (std::size_t k = 0; k < assessed.size(); ++k) {
    const EyeObservation& e = *assessed[k]->face.eyes;
    closed += e.state == EyeState::Closed ? 1 : 0;
    partial += e.state == EyeState::Partial ? 1 : 0;
    std::string en_state = "open", id_state = "terbuka";
    if (e.state == EyeState::Partial) en_state = "partial", id_state = "setengah terpejam";
    if (e.state == EyeState::Closed) en_state = "closed", id_state = "terpejam";
    const std::string n = count(k + 1), ear = fixed(e.ear, 2);
    eye_details.push_back(tr(fill("face {}: openness {} ({})", {n, ear, en_state}),
                             fill("wajah {}: keterbukaan {} ({})", {n, ear, id_state})));
  }
  const auto p = static_cast<float>(assessed.size());
  const auto c = static_cast<float>(closed), h = static_cast<float>(partial);
  out.eyes.component = Component::Eyes;
  out.eyes.status = ComponentStatus::Measured;
  // An open pair counts fully, a partly closed one half and a closed one nothing. Four faces with
  // one closed and one partial give (4 - 1 - 1 + 0.5) * 100 / 4 = 62.5. The divisor is at least 1,
  // as the empty case has returned.
  out.eyes.score = (p - c - h + 0.5f * h) * 100.0f / p;
  if (assessed.size() == 1) {
    if (closed == 1) {
      out.eyes.summary = tr("Eyes closed", "Mata terpejam");
    } else if (partial == 1) {
      out.eyes.summary = tr("Eyes half closed", "Mata setengah terpejam");
    } else {
      out.eyes.summary = tr("Eyes open", "Mata terbuka");
    }
  } else if (closed == 0 && partial == 0) {
    out.eyes.summary = tr(fill("Everyone's eyes are open ({})", {count(assessed.size())}),
                          fill("Mata semua orang terbuka ({})", {count(assessed.size())}));
  } else {
    out.eyes.summary =
        tr(fill("{} of {} people blinking or squinting", {count(closed + partial), count(assessed.size())}),
           fill("{} dari {} orang berkedip atau menyipitkan mata", {count(closed + partial), count(assessed.size())}));
  }
  out.eyes.details = std::move(eye_details);
  // One closed pair is enough; partly closed eyes lower the score but do not set this.
  out.eyes_closed = closed > 0;
  return out;
}

// Adds up to 70 points from the LAION score and up to 30 from the mean prompt probability.
ComponentResult assess_aesthetic(const AestheticResult& a) {
  // Without prompts the middle value stands in, which gives 15 of the 30 points and avoids a
  // division by zero.
  float mean = 0.5f;
  if (!a.prompts.empty()) {
    float sum = 0.0f;
    for (const auto& p : a.prompts) sum += p.probability;
    mean = sum / static_cast<float>(a.prompts.size());
  }
  const float prompt_part = mean * 0.3f * 100.0f;
  // 4.0 and below give nothing, 7.5 and above the full 70; 5.75 lies halfway and gives about 35.
  const float laion_part = numeric::clamp((a.laion - 4.0f) / 3.5f * 100.0f, 0.0f, 100.0f) * 0.7f;
  ComponentResult r;
  r.component = Component::Aesthetic;
  r.status = ComponentStatus::Measured;
  r.score = laion_part + prompt_part;
  if (*r.score >= 75.0f) {
    r.summary = tr("Strong visual appeal", "Daya tarik visual kuat");
  } else if (*r.score >= 50.0f) {
    r.summary = tr("Pleasing image", "Gambar yang enak dilihat");
  } else {
    r.summary = tr("Weak visual appeal", "Daya tarik visual lemah");
  }
  const std::string laion = fixed(a.laion, 1);
  r.details.push_back(tr(fill("LAION aesthetic {} / 10", {laion}), fill("Estetika LAION {} / 10", {laion})));
  // Removes every full stop at the end, so that none stands before the closing quotation mark.
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  for (const auto& p : a.prompts) {
    // The prompts are quoted as they are, so this line reads the same in both languages.
    r.details.push_back(fill("\u201c{}\u201d vs \u201c{}\u201d: {}%",
                             {trimmed(p.positive), trimmed(p.negative), fixed(p.probability * 100.0f, 0)}));
  }
  return r;
}

// Replaces in place, so a repeated merge keeps the order of the components and adds no second
// entry for one that is already there.
void upsert(std::vector<ComponentResult>& components, ComponentResult result) {
  for (auto& entry : components) {
    if (entry.component == result.component) {
      entry = std::move(result);
      return;
    }
  }
  components.push_back(std::move(result));
}

// Must run after the flags have changed, since the text is made from them. Score and status stay
// as they are, and without a sharpness component nothing happens.
void reword_sharpness(Measurements& m) {
  ComponentResult* result = m.component(Component::Sharpness);
  if (!result) return;
  explain::Text text = explain::sharpness(m.sharpness, m.flags);
  result->summary = std::move(text.summary);
  result->details = std::move(text.details);
}

void mark_unavailable(Measurements& m, const scoring::Unavailable& reason) {
  for (Component c : {Component::Faces, Component::Eyes, Component::Aesthetic})
    upsert(m.components, unavailable(c, reason));
  // Clears only the bits in this mask and leaves the other flags alone; the sharpness text then no
  // longer speaks of an earlier face result.
  m.flags &= ~scoring::flags::kAiOwned;
  reword_sharpness(m);
}

namespace {

// The same limit has to go to luma_size and luma_windows_at, or the boxes would be computed for a
// plane of another size than the one read.
constexpr std::uint32_t kFacePlaneEdge = 1536;

// A box edge (a fraction of the picture) in plane pixels: truncated towards
// zero; NaN and negatives give 0, and nothing lies past the plane's side (a
// cast of those to an unsigned integer would be undefined).
std::size_t plane_pixel(float fraction, std::size_t extent) {
  const float v = fraction * static_cast<float>(extent);
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(extent)) return extent;
  return static_cast<std::size_t>(v);
}

}  // namespace

// Gives one measurement per observation in the same order, including faces whose sharpness could
// not be found.
std::vector<FaceMeasurement> measure_faces(const imaging::RgbPicture& picture,
                                           const std::vector<FaceObservation>& faces) {
  std::vector<FaceMeasurement> out;
  out.reserve(faces.size());
  if (faces.empty()) return out;
  // Only the noise deviation of the whole luma plane and the parts of it
  // around the faces are read, so the plane is made row by row and never held.
  const auto [plane_width, plane_height] = plane::luma_size(picture, kFacePlaneEdge);
  // Both lists run parallel to the faces: index i means the same face in all of them and in the
  // windows of the luma result.
  std::vector<sharpness::Rect> boxes;
  std::vector<sharpness::Rect> windows;
  for (const auto& f : faces) {
    const auto [x, y, w, h] = f.bbox;
    // Clips the box to the picture: x = -0.1 with width 0.3 runs from 0 to 0.2. A NaN passes
    // through std::max and becomes 0 in plane_pixel.
    const sharpness::Rect box{plane_pixel(std::max(x, 0.0f), plane_width), plane_pixel(std::max(y, 0.0f), plane_height),
                              plane_pixel(std::min(x + w, 1.0f), plane_width),
                              plane_pixel(std::min(y + h, 1.0f), plane_height)};
    boxes.push_back(box);
    windows.push_back(sharpness::region_window(box, plane_width, plane_height));
  }
  const plane::LumaWindows luma = plane::luma_windows_at(picture, kFacePlaneEdge, windows);
  // Found before the main loop, because whether a face is significant depends on the tallest one.
  float tallest = 0.0f;
  for (const auto& f : faces) {
    if (f.bbox[3] > tallest) tallest = f.bbox[3];  // NaN is passed over
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const FaceObservation& f = faces[i];
    FaceMeasurement m;
    m.face = f;
    const sharpness::Rect& box = boxes[i];
    // A box outside the picture or thinner than a pixel can end up empty after truncation; such a
    // face keeps no sharpness.
    if (box.right > box.left && box.bottom > box.top) {
      // The window's own plane, with the box moved into it.
      const sharpness::Rect& at = windows[i];
      // The coordinates are unsigned, so this relies on the window starting at or before the box
      // on both axes.
      const sharpness::Rect inside{box.left - at.left, box.top - at.top, box.right - at.left, box.bottom - at.top};
      if (auto raw = sharpness::region(luma.windows[i], inside, luma.sigma)) {
        // An S-shaped curve centred on 0.52, which gives 50. The negative divisor makes it rise
        // with the raw value: 0.59 gives about 73 and 0.45 about 27.
        m.sharpness = 100.0f / (1.0f + std::exp((*raw - 0.52f) / -0.07f));
      }
    }
    // Needs half the height of the tallest face and 4 percent of the picture's height. With a
    // tallest of 0.3 a face of 0.15 counts and one of 0.1 does not; with a tallest of 0.06 the 4
    // percent decide. A NaN height fails both.
    m.significant = f.bbox[3] >= 0.5f * tallest && f.bbox[3] >= 0.04f;
    out.push_back(std::move(m));
  }
  return out;
}

void merge(Measurements& m, const imaging::RgbPicture& picture, const AiOutcome& outcome) {
  using Measured = std::expected<std::vector<FaceMeasurement>, AiError>;
  // The picture is read only when there are faces to measure; otherwise the error is passed on
  // unchanged.
  const Measured faces =
      outcome.faces ? Measured(measure_faces(picture, *outcome.faces)) : Measured(std::unexpect, outcome.faces.error());
  merge_measured(m, faces, outcome.aesthetic);
}

void merge_measured(Measurements& m, const std::expected<std::vector<FaceMeasurement>, AiError>& measured,
                    const std::expected<AestheticResult, AiError>& aesthetic) {
  // Cleared first, so a second merge does not keep flags from the results it replaces.
  m.flags &= ~scoring::flags::kAiOwned;
  AiMeasurements part;
  // Faces and eyes share one reason because the eyes are read from the face results. The stored
  // faces stay absent and are written as null.
  if (!measured) {
    const auto reason = scoring::Unavailable::from_ai_error(measured.error());
    upsert(m.components, unavailable(Component::Faces, reason));
    upsert(m.components, unavailable(Component::Eyes, reason));
  } else {
    const std::vector<FaceMeasurement>& faces = *measured;
    FaceAssessment assessment = assess_faces(faces);
    if (const auto s = assessment.face_sharpness) {
      // A soft face in a sharp picture means the focus went elsewhere: 38 with a picture score of
      // 80 sets kFocusMissed. In a softer picture the face has to fall below 35 for kFaceNotSharp,
      // so 38 with 60 sets neither. At most one of the two is set.
      if (*s < 40.0f && m.sharpness.score >= 70.0f) {
        m.flags |= scoring::flags::kFocusMissed;
      } else if (*s < 35.0f) {
        m.flags |= scoring::flags::kFaceNotSharp;
      }
    }
    if (assessment.eyes_closed) m.flags |= scoring::flags::kEyesClosed;
    upsert(m.components, std::move(assessment.faces));
    upsert(m.components, std::move(assessment.eyes));
    part.faces = faces;
  }
  // Handled apart from the faces, so the failure of one leaves the result of the other in place.
  if (!aesthetic) {
    upsert(m.components, unavailable(Component::Aesthetic, scoring::Unavailable::from_ai_error(aesthetic.error())));
  } else {
    upsert(m.components, assess_aesthetic(*aesthetic));
    part.aesthetic = *aesthetic;
  }
  // Replaces the stored measurements as a whole; a part that failed this time does not keep its
  // earlier values.
  m.ai = part.to_value();
  reword_sharpness(m);
}

// Repeats the assessment from the stored measurements and takes over only summary and details.
// Scores, statuses and flags stay as recorded.
void localize(Measurements& m) {
  if (!(m.ai.is_object() || m.ai.is_array())) return;
  auto stored = AiMeasurements::from_json(m.ai);
  // Stored data that cannot be read leaves the existing texts untouched.
  if (!stored) return;
  std::vector<ComponentResult> fresh;
  if (stored->faces) {
    auto assessment = assess_faces(*stored->faces);
    fresh.push_back(std::move(assessment.faces));
    fresh.push_back(std::move(assessment.eyes));
  }
  if (stored->aesthetic) fresh.push_back(assess_aesthetic(*stored->aesthetic));
  for (auto& result : fresh) {
    for (auto& entry : m.components) {
      // The status has to match too, so a component since marked unavailable does not get the text
      // of a measured one.
      if (entry.component == result.component && entry.status == result.status) {
        entry.summary = std::move(result.summary);
        entry.details = std::move(result.details);
        break;
      }
    }
  }
}

}  // namespace bfx_core::analysis::ai
