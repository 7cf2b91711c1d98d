// The model table: the six ONNX models the AI runtime knows, read from the
// data file built into the program (ai/models.json). An address or digest the
// file leaves empty is unknown; a model without a known digest is checked by
// its exact byte count.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/pipeline/engine.hpp"

namespace bfx_ai {

using ModelId = bfx_core::pipeline::ModelId;
inline constexpr std::size_t kModelCount = 6;
inline constexpr std::array<ModelId, kModelCount> kModelIds = {ModelId::FaceDetector,   ModelId::FaceLandmarks,
                                                               ModelId::ImageEmbedding, ModelId::FaceQuality,
                                                               ModelId::Expression,     ModelId::FaceRecognition};

namespace registry {

// "face_detector", ... (the JSON form).
std::string_view json_name(ModelId id);
// "FaceDetector", ... (the form in the AI results key).
std::string_view debug_name(ModelId id);
std::optional<ModelId> parse(std::string_view json_name);

struct ModelEntry {
  ModelId id = ModelId::FaceDetector;
  std::string file;
  std::string title;
  std::string purpose_en;
  std::string purpose_id;
  std::string url;     // empty: no download address is known
  std::string sha256;  // 64 lower-case hexadecimal characters, or empty: unknown
  std::string license;
  std::optional<std::string> attribution;
  std::uint64_t bytes = 0;
  bool optional = false;

  const std::string& purpose(bool indonesian) const { return indonesian ? purpose_id : purpose_en; }
};

class ModelTable {
 public:
  // The table built into the program.
  static std::shared_ptr<const ModelTable> builtin();
  // The built-in table with `bytes`, `sha256` and `url` replaced per model
  // from an object keyed by model JSON name.
  static std::expected<ModelTable, std::string> with_overrides(const bfx_core::json::Json& overrides);
  // Reads a table data file of the built-in form.
  static std::expected<ModelTable, std::string> parse(std::string_view text);

  const ModelEntry& entry(ModelId id) const { return entries_[static_cast<std::size_t>(id)]; }
  const std::array<ModelEntry, kModelCount>& entries() const { return entries_; }
  ModelEntry& mutable_entry(ModelId id) { return entries_[static_cast<std::size_t>(id)]; }

 private:
  std::array<ModelEntry, kModelCount> entries_;
};

}  // namespace registry
}  // namespace bfx_ai
