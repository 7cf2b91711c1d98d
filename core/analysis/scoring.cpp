/*
 * Reads components, weights and presets from JSON or plain words, writes weights back, supplies
 * the default weights of a preset and checks custom ones. Weights::at ties a component to its
 * field, and both the JSON reader and the validity check walk kComponentNames by index through it.
 * That works only while the names, the Component enumerators and the seven weight fields keep one
 * order.
 */
#include "core/analysis/scoring.hpp"

#include <cmath>

#include "core/analysis/json_forms.hpp"

namespace bfx_core::analysis::scoring {

std::expected<Component, std::string> component_from_json(const json::Json& value) {
  return enum_from_json<Component>(value, kComponentNames);
}

json::Json Weights::to_json() const { return json_table().write(*this); }

// The cast lets the one switch in at() serve const objects too; nothing is written through the
// reference.
float Weights::get(Component c) const { return const_cast<Weights*>(this)->at(c); }

float& Weights::at(Component c) {
  switch (c) {
    case Component::Sharpness:
      return sharpness;
    case Component::Exposure:
      return exposure;
    case Component::Noise:
      return noise;
    case Component::Composition:
      return composition;
    case Component::Faces:
      return faces;
    case Component::Eyes:
      return eyes;
    case Component::Aesthetic:
      return aesthetic;
  }
  return sharpness;
}

std::expected<Weights, std::string> Weights::from_json(const json::Json& value) {
  Weights w;
  json::RecordReader r(value, "Weights");
  for (std::size_t i = 0; i < kComponentNames.size(); ++i) {
    r.required(kComponentNames[i], w.at(static_cast<Component>(i)));
  }
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return w;
}

Preset Preset::parse(std::string_view text) {
  for (std::size_t i = 0; i < kPresetNames.size(); ++i) {
    if (text == kPresetNames[i]) return static_cast<Value>(i);
  }
  return General;
}

std::string_view Preset::name() const { return kPresetNames[value_]; }

Weights Preset::weights() const {
  // The values fill the fields in declaration order, sharpness to aesthetic, and each row sums to
  // 1: for Landscape 0.24 + 0.24 + 0.10 + 0.20 + 0 + 0 + 0.22.
  switch (value_) {
    case Portrait:
      return {0.24f, 0.14f, 0.05f, 0.08f, 0.20f, 0.17f, 0.12f};
    case Wedding:
      return {0.22f, 0.15f, 0.05f, 0.08f, 0.18f, 0.20f, 0.12f};
    case Event:
      return {0.24f, 0.16f, 0.06f, 0.06f, 0.18f, 0.15f, 0.15f};
    case Landscape:
      return {0.24f, 0.24f, 0.10f, 0.20f, 0.0f, 0.0f, 0.22f};
    case Wildlife:
      return {0.38f, 0.15f, 0.10f, 0.14f, 0.0f, 0.0f, 0.23f};
    case Street:
      return {0.16f, 0.15f, 0.04f, 0.24f, 0.08f, 0.05f, 0.28f};
    case Product:
      return {0.34f, 0.30f, 0.15f, 0.11f, 0.0f, 0.0f, 0.10f};
    case General:
      return {0.28f, 0.20f, 0.08f, 0.10f, 0.12f, 0.10f, 0.12f};
  }
  return {0.28f, 0.20f, 0.08f, 0.10f, 0.12f, 0.10f, 0.12f};
}

std::expected<Preset, std::string> Preset::from_json(const json::Json& value) {
  auto v = enum_from_json<Value>(value, kPresetNames);
  if (!v) return std::unexpected(v.error());
  return Preset(*v);
}

bool weights_valid(const Weights& w) {
  float sum = 0;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i) {
    const float v = w.get(static_cast<Component>(i));
    // Checked before adding, so that a negative weight cannot hide behind larger ones: 0.5 and
    // -0.1 would still sum to 0.4.
    if (!std::isfinite(v) || v < 0.0f) return false;
    sum += v;
  }
  return sum > 0.0f;
}

}  // namespace bfx_core::analysis::scoring
