// Score components, their weights, the scoring presets and the technical flags.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace bfx_core::analysis::scoring {

enum class Component : std::uint8_t { Sharpness, Exposure, Noise, Composition, Faces, Eyes, Aesthetic };
inline constexpr std::array<std::string_view, 7> kComponentNames = {"sharpness", "exposure", "noise",    "composition",
                                                                    "faces",     "eyes",     "aesthetic"};
// A component as its word, the codec of a member that holds one.
using ComponentWord = json::NamedWordsOf<Component, kComponentNames, "ScoreComponent">;
constexpr std::string_view component_name(Component c) { return kComponentNames[static_cast<std::size_t>(c)]; }
std::expected<Component, std::string> component_from_json(const json::Json& value);

// One weight per component, in component order.
struct Weights {
  static constexpr std::string_view ts_name = "ScoringWeights";
  float sharpness = 0, exposure = 0, noise = 0, composition = 0, faces = 0, eyes = 0, aesthetic = 0;

  float get(Component c) const;
  float& at(Component c);
  bool operator==(const Weights&) const = default;

  // Written by its table: a key per component, its name, in component order.
  json::Json to_json() const;
  // All seven keys are required; integers are accepted.
  static std::expected<Weights, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto Weights::json_table() {
  using W = Weights;
  using json::required;
  return json::table<W>("ScoringWeights", required(component_name(Component::Sharpness), &W::sharpness),
                        required(component_name(Component::Exposure), &W::exposure),
                        required(component_name(Component::Noise), &W::noise),
                        required(component_name(Component::Composition), &W::composition),
                        required(component_name(Component::Faces), &W::faces),
                        required(component_name(Component::Eyes), &W::eyes),
                        required(component_name(Component::Aesthetic), &W::aesthetic));
}

inline constexpr std::array<std::string_view, 8> kPresetNames = {"portrait", "wedding", "event",   "landscape",
                                                                 "wildlife", "street",  "product", "general"};

class Preset {
 public:
  using ts_of = json::NamedWords<kPresetNames, "ScoringPreset">;
  enum Value : std::uint8_t { Portrait, Wedding, Event, Landscape, Wildlife, Street, Product, General };
  constexpr Preset(Value v = General) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // The preset whose name equals the text exactly; anything else is general.
  static Preset parse(std::string_view text);
  std::string_view name() const;
  // The preset's default weights.
  Weights weights() const;

  json::Json to_json() const { return std::string(name()); }
  // Only the exact names; never falls back to general.
  static std::expected<Preset, std::string> from_json(const json::Json& value);

 private:
  Value value_;
};

// Custom weights when present, else the preset's.
inline Weights effective_weights(Preset preset, const std::optional<Weights>& custom) {
  return custom ? *custom : preset.weights();
}

// Each finite and not below zero, the sum above zero.
bool weights_valid(const Weights& w);

// The technical flags of a photo: one 64-bit set, no bit above 0x400.
namespace flags {
inline constexpr std::int64_t kSevereBlur = 0x1;
inline constexpr std::int64_t kMotionBlur = 0x2;
inline constexpr std::int64_t kFocusMissed = 0x4;
inline constexpr std::int64_t kUnderexposed = 0x8;
inline constexpr std::int64_t kOverexposed = 0x10;
inline constexpr std::int64_t kHighlightClipping = 0x20;
inline constexpr std::int64_t kSevereNoise = 0x40;
inline constexpr std::int64_t kEyesClosed = 0x80;
inline constexpr std::int64_t kFaceNotSharp = 0x100;
inline constexpr std::int64_t kTiltedHorizon = 0x200;
// The file's picture data ended early or was corrupt (a card cut it short):
// part of the picture is made up, so its measurements say nothing of the shot.
inline constexpr std::int64_t kDamaged = 0x400;
// The three bits that only the merge of AI results sets.
inline constexpr std::int64_t kAiOwned = kFocusMissed | kEyesClosed | kFaceNotSharp;
}  // namespace flags

}  // namespace bfx_core::analysis::scoring
