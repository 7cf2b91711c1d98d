// The one entry point of the AI subsystem: can AI run, is a model ready,
// the key of the current AI results, batch analysis, the faces of one
// picture, face identities, and the status the settings page shows.
//
// Threading: any thread. The configuration and the sessions are each behind
// a read-write lock (configuration first, never both at once); a batch holds
// the sessions' read side from start to end, so `reconfigure` and `reset`
// wait for running work. The encoder of a batch runs on a thread of its own
// beside the face work on the AI pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ai/clip.hpp"
#include "ai/registry.hpp"
#include "ai/sessions.hpp"
#include "ai/status.hpp"
#include "core/json.hpp"
#include "core/pipeline/engine.hpp"

namespace bfx_ai {

using bfx_core::analysis::ai::AiOutcome;
using bfx_core::analysis::ai::FaceObservation;
using Picture = bfx_core::imaging::RgbPicture;

struct AiConfig {
  std::filesystem::path models_dir;
  std::vector<std::filesystem::path> runtime_candidates;
  std::size_t threads = 4;  // 2 to 10
  bool gpu = true;
  std::shared_ptr<const registry::ModelTable> table;  // none: the built-in table
};

// What tests and benchmarks inject; the program leaves it empty.
struct AiExtras {
  std::optional<clip::AestheticModel> aesthetic;  // none: every aesthetic result fails
  runtime::AcceleratedFactory accelerated;        // none: the Core ML provider
  std::function<double()> clock;                  // seconds; none: the monotonic clock
};

class AiRuntime final : public bfx_core::pipeline::AiRuntime {
 public:
  explicit AiRuntime(AiConfig config, AiExtras extras = {});
  ~AiRuntime() override;

  void reconfigure(AiConfig config);
  void reset();
  AiConfig config() const;

  // The settings page's status: the record, and its JSON (keys in the page's order).
  AiStatus status_record(bool indonesian) const;
  bfx_core::json::Json status(bool indonesian) const;

  std::string results_key() const override;
  std::optional<AiError> unusable() const override;
  bool has_model(ModelId model) const override;
  std::vector<AiOutcome> analyze_batch(const std::vector<Picture>& pictures) const override;
  std::vector<bfx_core::pipeline::FaceIdentities> face_identities_many(
      const std::vector<bfx_core::pipeline::FacesOfPicture>& pictures) const override;
  std::optional<bfx_core::imaging::PixelArea> face_identity_area(const FaceObservation& face,
                                                                 bfx_core::imaging::Size size) const override;

  // The faces of one picture, with eyes, without quality and expression.
  AiResult<std::vector<FaceObservation>> detect_faces(const Picture& picture) const;
  std::optional<AiError> blink_unavailable() const;

 private:
  std::shared_ptr<runtime::Sessions> build(const AiConfig& config) const;
  AiResult<std::vector<FaceObservation>> faces(runtime::Sessions& sessions, const Picture& picture,
                                               bool attributes) const;
  AiResult<std::vector<std::vector<float>>> embed_timed(runtime::Sessions& sessions,
                                                        const std::vector<Picture>& pictures) const;
  double now() const;

  AiExtras extras_;
  mutable std::shared_mutex config_mutex_;
  AiConfig config_;  // guarded by config_mutex_
  mutable std::shared_mutex sessions_mutex_;
  std::shared_ptr<runtime::Sessions> sessions_;  // guarded by sessions_mutex_
};

}  // namespace bfx_ai
