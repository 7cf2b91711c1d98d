// Composition: subject placement, isolation, edge weight and horizon tilt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/json_forms.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"

namespace bfx_core::analysis {

class Note {
 public:
  enum Value : std::uint8_t { Thirds, Centred, Unplaced, Separated, EdgeWeight, Tilted };
  constexpr Note(Value v = Thirds) : value_(v) {}
  constexpr operator Value() const { return value_; }
  std::string_view code() const;
  // A code, or one of the sentences older records hold instead of codes.
  static std::optional<Note> parse(std::string_view text);

 private:
  Value value_;
};
inline constexpr std::array<std::string_view, 6> kNoteCodes = {"thirds",    "centred",     "unplaced",
                                                               "separated", "edge_weight", "tilted"};

struct CompositionReport {
  std::optional<std::pair<float, float>> subject;
  float placement = 50;
  float isolation = 0;
  float edge_weight = 0;
  std::optional<float> horizon_tilt;
  float score = 50;
  std::vector<Note> notes;

  bool operator==(const CompositionReport&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<CompositionReport, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// The notes of a report, each as its code.
struct NoteList {
  using ts_of = std::vector<json::NamedWords<kNoteCodes, "CompositionNote">>;
  static json::Json write(const std::vector<Note>& notes);
  static std::optional<std::string> read(const json::Json& value, std::vector<Note>& out);
};

constexpr auto CompositionReport::json_table() {
  using C = CompositionReport;
  using json::field;
  using json::required;
  return json::table<C>("CompositionReport", field<OptionalPair>("subject", &C::subject),
                        required("placement", &C::placement), required("isolation", &C::isolation),
                        required("edge_weight", &C::edge_weight), field("horizon_tilt", &C::horizon_tilt),
                        required("score", &C::score), required<NoteList>("notes", &C::notes));
}

}  // namespace bfx_core::analysis

namespace bfx_core::analysis::composition {

// Framing of the working picture, on its luma plane and its sharpness grid.
CompositionReport analyze(const RgbView& picture, const plane::Plane& plane,
                          const sharpness::SharpnessAnalysis& sharpness);

// The placement score 35..100 of a subject centred at (cx, cy), and its note.
struct Placement {
  float value = 50.0f;
  std::optional<Note> note;
};
Placement placement(float cx, float cy);

// Reads a stored notes array: strings that are no note are dropped.
std::expected<std::vector<Note>, std::string> notes(const json::Json& value);

namespace detail {
// The horizon's gradients over a plane already reduced to at most 768 wide,
// and its histogram walk at a given magnitude threshold.
struct HorizonGradients {
  plane::Plane gx, gy;
  std::vector<float> magnitude;
  std::size_t width = 0;
};
HorizonGradients horizon_gradients(const plane::Plane& reduced);
std::optional<float> horizon_walk(const HorizonGradients& gradients, float threshold);
}  // namespace detail

}  // namespace bfx_core::analysis::composition
