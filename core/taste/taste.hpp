// Taste: a logistic model per embedding key, learned from the photographer's
// own Picks and Rejects of every project, that gives each photo the chance
// (0 to 100) that the photographer picks it. Training, the stored models,
// the status the interface shows, the scores kept in photo_taste and the
// refresh the processing engine runs after every run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::taste {

inline constexpr std::string_view kClip = "clip-vit-b32";
inline constexpr std::string_view kClassic = "classic-v1";
// Preference order of the models.
inline constexpr std::array<std::string_view, 2> kFeatures = {kClip, kClassic};
inline constexpr std::int64_t kMinEach = 25;
inline constexpr std::size_t kSampleCap = 20000;
inline constexpr std::int64_t kModelVersion = 1;
inline constexpr std::string_view kEnabledKey = "taste.enabled";

// ---- features ----

// (score − 50) / 25 in double, narrowed; 0 without a score.
float score_feature(std::optional<double> score);
// The d embedding values of a little-endian float blob (trailing bytes
// ignored), each times √d in floats, appended to `out`, then the score feature.
void append_features(std::span<const std::uint8_t> blob, std::optional<double> score, std::vector<float>& out);
std::vector<float> features(std::span<const std::uint8_t> blob, std::optional<double> score);

// The positions of n samples after the seeded Fisher–Yates shuffle (xorshift64
// 13/7/17, seeded 0x9E3779B97F4A7C15, advanced before its first draw).
std::vector<std::size_t> shuffled_order(std::size_t n);

// ---- fitting ----

struct Fitted {
  std::vector<float> weights;
  float bias = 0;
};

// Class-weighted logistic regression with an L2 penalty, 300 full-batch Adam
// steps, all in floats. `rows` holds n rows of k features one after another;
// `labels` n values (true for a Pick). The gradient is summed on the
// data-parallel pool in fixed chunks added in chunk order, so the result does
// not depend on the thread count.
Fitted fit(std::span<const float> rows, std::size_t k, std::span<const std::uint8_t> labels);
// As fit, over the rows at `order` (positions into rows/labels), in that order.
Fitted fit_rows(std::span<const float> rows, std::size_t k, std::span<const std::uint8_t> labels,
                std::span<const std::size_t> order);
// z summed in index order, then the bias.
float logit(std::span<const float> weights, float bias, std::span<const float> features);

// ---- labels ----

// The photographer's own Picks and Rejects that have an embedding of the key
// (of any key when none), across all projects.
Result<std::pair<std::int64_t, std::int64_t>> labelled_counts(db::Connection& c,
                                                              const std::optional<std::string_view>& key);
struct Sample {
  bool pick = false;
  std::vector<float> features;
};
// The key's labelled samples by photo id.
Result<std::vector<Sample>> labelled(db::Connection& c, std::string_view key);

// ---- models and status ----

struct TrainedModel {
  std::string feature;
  std::vector<float> weights;
  float bias = 0;
  std::int64_t positives = 0, negatives = 0;
  std::optional<double> accuracy;
  std::size_t fitted = 0;  // samples the final fit used (not stored)
};

struct TasteModelInfo {
  std::string feature;
  std::int64_t picks = 0, rejects = 0;
  std::optional<double> accuracy;
  std::int64_t trained_at = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto TasteModelInfo::json_table() {
  using T = TasteModelInfo;
  using json::field;
  return json::table<T>("TasteModelInfo", field("feature", &T::feature), field("picks", &T::picks),
                        field("rejects", &T::rejects), field("accuracy", &T::accuracy),
                        field("trainedAt", &T::trained_at));
}

struct TasteStatus {
  bool enabled = true;
  std::optional<TasteModelInfo> model;
  std::int64_t picks = 0, rejects = 0;
  std::int64_t min_each = kMinEach;
  // Why labels are left out of learning, one line a key, in the language of
  // the moment it was read; "notes" is left out while there is none.
  std::vector<std::string> notes;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto TasteStatus::json_table() {
  using T = TasteStatus;
  using json::field;
  return json::table<T>("TasteStatus", field("enabled", &T::enabled), field("model", &T::model),
                        field("picks", &T::picks), field("rejects", &T::rejects), field("minEach", &T::min_each),
                        field("notes", &T::notes).omitted_when_default());
}

// The labels of one key whose embeddings have one length (in floats).
struct LengthShare {
  std::size_t length = 0;
  std::int64_t picks = 0, rejects = 0;
};
// The length most labels share, the longer one on a tie; none without labels.
// Vectors of two lengths under one key (a re-analysis under a new descriptor
// or model, half done) cannot share weights, so only one length is learned.
std::optional<LengthShare> common_length(std::span<const LengthShare> shares);
// The line the status shows for a key whose labels have more than one
// length; none when they share one.
std::optional<std::string> length_note(std::string_view key, std::span<const LengthShare> shares);

// One key's kept samples: the labels listed without their vectors, those
// whose vector has the common length kept, shuffled and capped, then only the
// kept vectors read, in one read transaction on `c`. None when the key has
// fewer than 25 Picks or Rejects, or fewer than that of the common length.
struct KeySamples {
  std::string feature;
  std::int64_t positives = 0, negatives = 0;  // before the length is chosen and the cap
  std::size_t k = 0;                          // features per row
  std::vector<float> rows;                    // n′ rows of k, in shuffled order
  std::vector<std::uint8_t> picks;            // n′ labels
};
Result<std::optional<KeySamples>> read_samples(db::Connection& c, std::string_view key);
// The held-out check (when 25 of each kind were kept), then the fit of all.
TrainedModel fit_model(const KeySamples& samples);

// Who asked for a training: the photographer's learn_taste turns taste on;
// a training the refresh started stores nothing once taste was turned off.
enum class Trigger { Photographer, Refresh };
// Trains every key with enough labels and replaces the stored models (and the
// scores made by the old ones). Too few labels for every key: InvalidInput.
Result<TasteStatus> train(db::Database& db, Trigger trigger = Trigger::Photographer);
// The status for the given value of the setting, read on one pooled reader.
Result<TasteStatus> status(db::Database& db, bool enabled);
// The setting "taste.enabled"; absent (or unreadable) is true.
Result<bool> enabled(db::Database& db);

// ---- scores ----

struct Model {
  std::string feature;
  std::vector<float> weights;  // the embedding's, then the score's
  std::int64_t trained_at = 0;
  float bias = 0;

  // 0 to 100, or none when the embedding's length does not fit the weights.
  std::optional<float> judge(std::span<const float> embedding, std::optional<double> score) const;
};

// The stored models of the current version, in preference order.
Result<std::vector<Model>> load_models(db::Connection& c);
// Scores the project's photos that lack a current score; gives how many were scored.
Result<std::int64_t> score_project(db::Database& db, std::int64_t project_id);
// Whether the labels moved enough since the stored models (or, without one,
// whether a key has enough labels) to learn again.
Result<bool> needs_training(db::Database& db);
// The engine's step after a run: learns again when needed, then scores the
// project; true when a score was written. Off while taste is turned off.
Result<bool> refresh(db::Database& db, std::int64_t project_id);
// Deletes the models and every score and turns taste off, in one transaction.
Status forget(db::Database& db);

// The photo query's "taste" sort: the stored taste score, then the analysis
// score (a) among equal ones.
std::vector<catalog::photos::LibraryFilter> library_filters();

}  // namespace bfx_core::taste
