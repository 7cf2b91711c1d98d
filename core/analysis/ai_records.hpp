// The error and result records that cross from the AI runtime into the rest
// of the system: AiError, AiOutcome and the face and aesthetic records.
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

namespace bfx_core::analysis::ai {

// The error of every AI operation; a closed set of fourteen.
class AiError {
 public:
  enum class Kind : std::uint8_t {
    RuntimeMissing,
    RuntimeLoad,  // path, detail
    NoModels,
    ModelMissing,    // model title
    ModelCorrupt,    // model title
    WrongFile,       // file path, title, digest prefix, expected prefix
    DownloadVerify,  // model title
    Inference,       // detail
    Download,        // detail
    Connect,         // host, detail
    Io,              // detail
    Cancelled,
    // file path, its size, title, the table's size; for a known other version
    // of the model also that file's name and the needed file's name
    WrongSize,
    AestheticDataMissing,
  };

  static AiError runtime_missing() { return AiError(Kind::RuntimeMissing, {}); }
  static AiError runtime_load(std::string path, std::string detail) {
    return AiError(Kind::RuntimeLoad, {std::move(path), std::move(detail)});
  }
  static AiError no_models() { return AiError(Kind::NoModels, {}); }
  static AiError model_missing(std::string title) { return AiError(Kind::ModelMissing, {std::move(title)}); }
  static AiError model_corrupt(std::string title) { return AiError(Kind::ModelCorrupt, {std::move(title)}); }
  // The two digests are cut to their first 12 characters.
  static AiError wrong_file(std::string path, std::string title, std::string_view digest, std::string_view expected);
  static AiError download_verify(std::string title) { return AiError(Kind::DownloadVerify, {std::move(title)}); }
  static AiError inference(std::string detail) { return AiError(Kind::Inference, {std::move(detail)}); }
  static AiError download(std::string detail) { return AiError(Kind::Download, {std::move(detail)}); }
  static AiError connect(std::string host, std::string detail) {
    return AiError(Kind::Connect, {std::move(host), std::move(detail)});
  }
  static AiError io(std::string detail) { return AiError(Kind::Io, {std::move(detail)}); }
  static AiError cancelled() { return AiError(Kind::Cancelled, {}); }
  // A chosen file whose size is not the table's; `known_as` names the file
  // when it is a known other version of the model (then `needed` is the
  // table's file name). Sizes are shown with the language's digit grouping.
  static AiError wrong_size(std::string path, std::uint64_t size, std::string title, std::uint64_t expected,
                            std::optional<std::pair<std::string, std::string>> known_as = std::nullopt);
  // The aesthetic model's data (the head and the prompts) is not in this build.
  static AiError aesthetic_data_missing() { return AiError(Kind::AestheticDataMissing, {}); }

  Kind kind() const { return kind_; }
  // The carried texts, in the order of the placeholders.
  const std::vector<std::string>& fields() const { return fields_; }
  // The model title of ModelMissing, ModelCorrupt and DownloadVerify (else empty).
  const std::string& model_title() const;

  // The English text with the carried texts in place.
  std::string display() const;
  // The Indonesian text when `indonesian`, else the display form.
  std::string message(bool indonesian) const;
  // message() in the calling thread's language.
  std::string user_message() const;

  bool operator==(const AiError&) const = default;

 private:
  AiError(Kind kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {}
  Kind kind_;
  std::vector<std::string> fields_;
};

enum class EyeState : std::uint8_t { Open, Partial, Closed, Unknown };
inline constexpr std::array<std::string_view, 4> kEyeStateNames = {"open", "partial", "closed", "unknown"};

struct EyeObservation {
  float ear = 0;
  float ear_left = 0;
  float ear_right = 0;
  float presence = 0;
  EyeState state = EyeState::Unknown;

  bool operator==(const EyeObservation&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<EyeObservation, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

struct ExpressionObservation {
  std::string label;
  float confidence = 0;

  bool operator==(const ExpressionObservation&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<ExpressionObservation, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

struct FaceObservation {
  std::array<float, 4> bbox{};                         // x, y, width, height as fractions of the picture
  std::array<std::pair<float, float>, 5> landmarks{};  // fractions of width and height
  float score = 0;
  std::optional<EyeObservation> eyes;
  std::optional<float> quality;
  std::optional<ExpressionObservation> expression;

  bool operator==(const FaceObservation&) const = default;
  // The six keys in declared order (text form) or alphabetical (value form).
  json::Json to_json(JsonForm form) const;
  // Adds the six keys to an object (the flattened face of the measurements).
  void write_fields(json::Json& object, JsonForm form) const;
  static std::expected<FaceObservation, std::string> from_json(const json::Json& value);
  // Reads the six keys through a reader that may read further keys afterwards.
  static void read_fields(json::RecordReader& reader, FaceObservation& out);
  static constexpr auto json_table();
};

struct PromptScore {
  std::string positive;
  std::string negative;
  float probability = 0;

  bool operator==(const PromptScore&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<PromptScore, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

struct AestheticResult {
  float laion = 0;
  std::vector<PromptScore> prompts;

  bool operator==(const AestheticResult&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<AestheticResult, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// The box and the five landmarks of a face: arrays of a fixed length.
struct FaceBox {
  static constexpr std::string_view ts_name = "[number, number, number, number]";
  static json::Json write(const std::array<float, 4>& box);
  static std::optional<std::string> read(const json::Json& value, std::array<float, 4>& out);
};
struct FaceLandmarks {
  static constexpr std::string_view ts_name = "[number, number][]";
  static json::Json write(const std::array<std::pair<float, float>, 5>& points);
  static std::optional<std::string> read(const json::Json& value, std::array<std::pair<float, float>, 5>& out);
};

constexpr auto EyeObservation::json_table() {
  using E = EyeObservation;
  using json::required;
  return json::table<E>("EyeObservation", required("ear", &E::ear), required("earLeft", &E::ear_left),
                        required("earRight", &E::ear_right), required("presence", &E::presence),
                        required<json::Words<EyeState, kEyeStateNames>>("state", &E::state));
}

constexpr auto ExpressionObservation::json_table() {
  using E = ExpressionObservation;
  return json::table<E>("ExpressionObservation", json::required("label", &E::label),
                        json::required("confidence", &E::confidence));
}

constexpr auto FaceObservation::json_table() {
  using F = FaceObservation;
  using json::field;
  using json::required;
  return json::table<F>("FaceObservation", required<FaceBox>("bbox", &F::bbox),
                        required<FaceLandmarks>("landmarks", &F::landmarks), required("score", &F::score),
                        field("eyes", &F::eyes), field("quality", &F::quality), field("expression", &F::expression));
}

constexpr auto PromptScore::json_table() {
  using P = PromptScore;
  using json::required;
  return json::table<P>("PromptScore", required("positive", &P::positive), required("negative", &P::negative),
                        required("probability", &P::probability));
}

constexpr auto AestheticResult::json_table() {
  using A = AestheticResult;
  return json::table<A>("AestheticResult", json::required("laion", &A::laion), json::required("prompts", &A::prompts));
}

// The batch analysis result of one picture; three independent results.
struct AiOutcome {
  std::expected<std::vector<FaceObservation>, AiError> faces;
  std::expected<std::vector<float>, AiError> embedding;
  std::expected<AestheticResult, AiError> aesthetic;
};

// The `faces_json` column: a JSON array of faces in the text form.
std::string faces_to_text(const std::vector<FaceObservation>& faces);
std::expected<std::vector<FaceObservation>, std::string> faces_from_text(std::string_view text);

}  // namespace bfx_core::analysis::ai
