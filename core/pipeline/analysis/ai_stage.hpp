// The engine's AI and face stages. The AI stage merges the AI runtime's
// findings (faces, the CLIP embedding, the aesthetic) into every analysed
// photo's measurements and scores it again, or marks the AI results
// unavailable with the reason AI cannot run; the face stage turns the faces it
// found into face rows with identity features for people recognition.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/components.hpp"
#include "core/analysis/measurements.hpp"
#include "core/cache/project_cache.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/runner.hpp"

namespace bfx_core::pipeline::analysis {

// Batches of the AI and face loops; new face batches only while fewer than
// four photos are in flight. The runner hands a batch's results back together,
// so with the AI loop's limit equal to its batch size every batch is full.
inline constexpr pipeline::LoopParams kAiLoop{8, 8, false, false};
inline constexpr pipeline::LoopParams kFaceLoop{4, 8, false, false};

// What one photo's AI step gives.
struct AiResult {
  bfx_core::analysis::Measurements measurements;  // merged, or with the AI results unavailable
  std::optional<std::vector<float>> embedding;
  std::optional<std::string> faces_json;
  bool ran = false;  // the runtime ran for the photo
};

// Why AI cannot run for a pass that took this slot: the switch off, no
// runtime, or the runtime's own report; none when it can run.
std::optional<bfx_core::analysis::scoring::Unavailable> unavailable_reason(bool enabled,
                                                                           const pipeline::AiRuntime* runtime);

// The AI configuration a pass took at its AI step, and the generation now:
// results made under an older generation are not stored.
struct AiTaken {
  std::optional<bfx_core::analysis::scoring::Unavailable> reason;
  std::shared_ptr<pipeline::AiRuntime> runtime;
  std::uint64_t generation = 0;
  std::function<std::uint64_t()> current_generation;  // none: never stale
};

// Shared by the batch jobs and the loop that commits; it holds nothing that changes.
class AiStage final : public pipeline::Stage<AiResult> {
 public:
  // `cpu` reads and decodes the previews; none reads them on the batch's thread.
  AiStage(cache::ProjectCache cache, std::shared_ptr<db::Database> db, std::shared_ptr<pipeline::WorkerPool> cpu,
          std::int64_t project_id, AiTaken ai)
      : cache_(std::move(cache)),
        db_(std::move(db)),
        cpu_(std::move(cpu)),
        project_id_(project_id),
        ai_(std::move(ai)) {}

  events::StageKind kind() const override { return events::StageKind::Ai; }
  // Analysed photos whose AI step is pending.
  Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                            std::int64_t limit) override;
  pipeline::StageResult<AiResult> process(std::int64_t photo_id) override;
  // The whole batch goes to the runtime in one call, one picture per photo.
  std::vector<pipeline::StageResult<AiResult>> process_batch(const std::vector<std::int64_t>& ids) override;
  // Stores the batch scored under the project's choice; returns every id of
  // it, or none when the batch is stale (its photos stay pending).
  Result<std::vector<std::int64_t>> commit(db::Connection& tx,
                                           std::vector<pipeline::ResultPair<AiResult>>& results) override;

 private:
  std::vector<pipeline::StageResult<AiResult>> unavailable_batch(
      const std::vector<std::int64_t>& ids, const bfx_core::analysis::scoring::Unavailable& reason) const;
  std::vector<pipeline::StageResult<AiResult>> runtime_batch(const std::vector<std::int64_t>& ids) const;

  cache::ProjectCache cache_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<pipeline::WorkerPool> cpu_;
  std::int64_t project_id_;
  AiTaken ai_;
};

// A photo's faces with the identity feature of each, in face order.
using FacesFound = std::vector<std::pair<bfx_core::analysis::ai::FaceObservation, std::vector<float>>>;
// What the face stage gives a photo: its faces, or none when the AI stage
// stored no faces result for it (the detector missing, broken or failing).
// Only a result replaces the photo's face rows: without one, the faces the
// photographer named and pinned stay as they are.
using FaceUpdate = std::optional<FacesFound>;

// The identity model reads only a small aligned patch around each face, and
// decoding the whole preview was most of this stage's work: it asks the
// runtime where each face's identity is read (`face_identity_area`) and
// decodes only those parts (`decode_jpeg_areas`, every pixel inside them as
// the whole decode's), the whole preview when the runtime cannot say.
class FaceStage final : public pipeline::Stage<FaceUpdate> {
 public:
  FaceStage(cache::ProjectCache cache, std::shared_ptr<db::Database> db, std::shared_ptr<pipeline::WorkerPool> cpu,
            std::int64_t project_id, std::shared_ptr<pipeline::AiRuntime> runtime, std::uint64_t generation = 0,
            std::function<std::uint64_t()> current_generation = {})
      : cache_(std::move(cache)),
        db_(std::move(db)),
        cpu_(std::move(cpu)),
        project_id_(project_id),
        runtime_(std::move(runtime)),
        generation_(generation),
        current_generation_(std::move(current_generation)) {}

  events::StageKind kind() const override { return events::StageKind::Faces; }
  // Photos with AI results whose faces are pending.
  Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                            std::int64_t limit) override;
  pipeline::StageResult<FaceUpdate> process(std::int64_t photo_id) override;
  // Previews only for photos with faces; one identity call for the batch.
  std::vector<pipeline::StageResult<FaceUpdate>> process_batch(const std::vector<std::int64_t>& ids) override;
  // Replaces the face rows of each photo with a faces result; writes nothing
  // while the project's face data is removed or when the batch is stale.
  // Announces nothing.
  Result<std::vector<std::int64_t>> commit(db::Connection& tx,
                                           std::vector<pipeline::ResultPair<FaceUpdate>>& results) override;

 private:
  cache::ProjectCache cache_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<pipeline::WorkerPool> cpu_;
  std::int64_t project_id_;
  std::shared_ptr<pipeline::AiRuntime> runtime_;
  std::uint64_t generation_;
  std::function<std::uint64_t()> current_generation_;
};

// Install the AI and face steps of a pass into the engine's services: both on
// the "ai" pool, previews decoded on the "cpu" pool.
void install_ai(pipeline::Services& services);
void install_faces(pipeline::Services& services);

}  // namespace bfx_core::pipeline::analysis
