#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis {

using json::Json;

namespace {

Json point(const std::optional<Point>& p, FloatForm form) {
  if (!p) return Json(nullptr);
  Json a = Json::array();
  a.push_back(write_f32(p->first, form));
  a.push_back(write_f32(p->second, form));
  return a;
}

// An optional [x, y] pair.
auto point_decoder(std::optional<Point>& out) {
  return [&out](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected a tuple of size 2";
    if (v.size() != 2) return "invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2";
    auto x = json::as_f32(v[0]);
    if (!x) return x.error();
    auto y = json::as_f32(v[1]);
    if (!y) return y.error();
    out = Point{*x, *y};
    return std::nullopt;
  };
}

template <class T>
std::expected<T, std::string> finish(json::RecordReader& r, T value) {
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return value;
}

}  // namespace

Json SharpnessSummary::to_json(FloatForm f) const {
  Json j = Json::object();
  j["subject"] = write_f32(subject, f);
  j["global"] = write_f32(global, f);
  j["coverage"] = write_f32(coverage, f);
  j["informative"] = write_f32(informative, f);
  j["anisotropy"] = write_f32(anisotropy, f);
  j["motion_angle"] = write_opt_f32(motion_angle, f);
  j["focus_point"] = point(focus_point, f);
  j["score"] = write_f32(score, f);
  return j;
}

std::expected<SharpnessSummary, std::string> SharpnessSummary::from_json(const Json& value) {
  SharpnessSummary s;
  json::RecordReader r(value, "SharpnessSummary");
  r.required("subject", s.subject)
      .required("global", s.global)
      .required("coverage", s.coverage)
      .required("informative", s.informative)
      .required("anisotropy", s.anisotropy)
      .field("motion_angle", s.motion_angle)
      .custom("focus_point", false, point_decoder(s.focus_point))
      .required("score", s.score);
  return finish(r, std::move(s));
}

Json ExposureReport::to_json(FloatForm f) const {
  Json j = Json::object();
  j["mean"] = write_f32(mean, f);
  j["median"] = write_f32(median, f);
  j["p01"] = write_f32(p01, f);
  j["p99"] = write_f32(p99, f);
  j["highlight_clip"] = write_f32(highlight_clip, f);
  j["shadow_clip"] = write_f32(shadow_clip, f);
  j["range_use"] = write_f32(range_use, f);
  j["key"] = std::string(kToneKeyWords[static_cast<std::size_t>(key)]);
  j["score"] = write_f32(score, f);
  return j;
}

std::expected<ExposureReport, std::string> ExposureReport::from_json(const Json& value) {
  ExposureReport e;
  json::RecordReader r(value, "ExposureReport");
  r.required("mean", e.mean)
      .required("median", e.median)
      .required("p01", e.p01)
      .required("p99", e.p99)
      .required("highlight_clip", e.highlight_clip)
      .required("shadow_clip", e.shadow_clip)
      .required("range_use", e.range_use)
      .custom("key", true,
              [&](const Json& v) -> std::optional<std::string> {
                if (v.is_string()) {
                  for (std::size_t i = 0; i < kToneKeyWords.size(); ++i) {
                    if (v.get_ref<const std::string&>() == kToneKeyWords[i]) {
                      e.key = static_cast<ToneKey>(i);
                      return std::nullopt;
                    }
                  }
                }
                return json::unknown_variant(v, kToneKeyWords);
              })
      .required("score", e.score);
  return finish(r, std::move(e));
}

Json NoiseSummary::to_json(FloatForm f) const {
  Json j = Json::object();
  j["sigma"] = write_f32(sigma, f);
  j["score"] = write_f32(score, f);
  return j;
}

std::expected<NoiseSummary, std::string> NoiseSummary::from_json(const Json& value) {
  NoiseSummary n;
  json::RecordReader r(value, "NoiseSummary");
  r.required("sigma", n.sigma).required("score", n.score);
  return finish(r, n);
}

std::optional<Note> parse_note(std::string_view text) {
  for (std::size_t i = 0; i < kNoteWords.size(); ++i) {
    if (text == kNoteWords[i]) return static_cast<Note>(i);
  }
  if (text == "Subject sits on a rule-of-thirds point") return Note::Thirds;
  if (text == "Centred composition") return Note::Centred;
  if (text == "Subject placement is neither centred nor on a third") return Note::Unplaced;
  if (text == "Subject is well separated from the background") return Note::Separated;
  if (text == "A lot of visual weight touches the frame edge") return Note::EdgeWeight;
  if (text.starts_with("Horizon appears tilted by ")) return Note::Tilted;
  return std::nullopt;
}

Json CompositionReport::to_json(FloatForm f) const {
  Json j = Json::object();
  j["subject"] = point(subject, f);
  j["placement"] = write_f32(placement, f);
  j["isolation"] = write_f32(isolation, f);
  j["edge_weight"] = write_f32(edge_weight, f);
  j["horizon_tilt"] = write_opt_f32(horizon_tilt, f);
  j["score"] = write_f32(score, f);
  Json list = Json::array();
  for (const auto n : notes) list.push_back(std::string(kNoteWords[static_cast<std::size_t>(n)]));
  j["notes"] = std::move(list);
  return j;
}

std::expected<CompositionReport, std::string> CompositionReport::from_json(const Json& value) {
  CompositionReport c;
  std::vector<std::string> notes;
  json::RecordReader r(value, "CompositionReport");
  r.custom("subject", false, point_decoder(c.subject))
      .required("placement", c.placement)
      .required("isolation", c.isolation)
      .required("edge_weight", c.edge_weight)
      .field("horizon_tilt", c.horizon_tilt)
      .required("score", c.score)
      .required("notes", notes);
  for (const auto& n : notes) {
    if (auto note = parse_note(n)) c.notes.push_back(*note);
  }
  return finish(r, std::move(c));
}

std::string Measurements::to_text() const {
  Json j = Json::object();
  j["version"] = version;
  j["sharpness"] = sharpness.to_json(FloatForm::Shortest);
  j["exposure"] = exposure.to_json(FloatForm::Shortest);
  j["noise"] = noise.to_json(FloatForm::Shortest);
  j["composition"] = composition.to_json(FloatForm::Shortest);
  j["ai"] = sort_keys(ai);
  Json list = Json::array();
  for (const auto& c : components) list.push_back(c.to_json(FloatForm::Shortest));
  j["components"] = std::move(list);
  j["flags"] = flags;
  return json::dump(j);
}

Json Measurements::to_value() const {
  Json j = Json::object();
  j["version"] = version;
  j["sharpness"] = sharpness.to_json(FloatForm::Widened);
  j["exposure"] = exposure.to_json(FloatForm::Widened);
  j["noise"] = noise.to_json(FloatForm::Widened);
  j["composition"] = composition.to_json(FloatForm::Widened);
  j["ai"] = ai;
  Json list = Json::array();
  for (const auto& c : components) list.push_back(c.to_json(FloatForm::Widened));
  j["components"] = std::move(list);
  j["flags"] = flags;
  return sort_keys(j);
}

std::expected<Measurements, std::string> Measurements::from_json(const Json& value) {
  Measurements m;
  json::RecordReader r(value, "Measurements");
  r.required("version", m.version)
      .required("sharpness", m.sharpness)
      .required("exposure", m.exposure)
      .required("noise", m.noise)
      .required("composition", m.composition)
      .field("ai", m.ai)
      .required("components", m.components)
      .required("flags", m.flags);
  return finish(r, std::move(m));
}

std::expected<Measurements, std::string> Measurements::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed);
}

}  // namespace bfx_core::analysis
