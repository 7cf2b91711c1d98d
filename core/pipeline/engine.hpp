// The processing engine: one object through which the application asks for
// background processing of a project, one project at a time.
//
// Threads of one run: "bfx-run-<project>" (started by start, joined by the
// next start, wait_idle and shutdown), "bfx-progress" (started and joined by
// the run thread), and per pass "bfx-thumbs" beside the folder scan and
// "bfx-hash" beside the later loops, both joined by the run thread on every
// path. Worker pools "cpu", "io" and "ai" live as long as the engine.
//
// Lock order: the slot mutex first, then at most one mutex of the run's
// RunShared. No thread is joined while the slot mutex is held.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ai_records.hpp"
#include "core/db/database.hpp"
#include "core/events.hpp"
#include "core/imaging/picture.hpp"
#include "core/pipeline/pool.hpp"
#include "core/pipeline/run_shared.hpp"
#include "core/pipeline/runner.hpp"

namespace bfx_core::pipeline {

struct EngineConfig {
  std::size_t cpu = 3;  // "cpu" pool threads; also the thumbnail and analysis loops' photos in flight
  std::size_t io = 2;   // "io" pool threads (content hashing)
  // Niceness added to every thread that processes (the pools, each run and its
  // loops): the program keeps the processors for the window first. 0 leaves
  // them at the starting thread's priority.
  int niceness = 0;

  // Processors online minus one, at least 2; 3 when the count cannot be read.
  static EngineConfig default_config();
  static EngineConfig for_processors(long online);
};

// The six models of the AI model table.
enum class ModelId : std::uint8_t {
  FaceDetector,
  FaceLandmarks,
  ImageEmbedding,
  FaceQuality,
  Expression,
  FaceRecognition
};
// Their names in JSON, in the order of the ids: the window's `AiModelId`.
inline constexpr std::array<std::string_view, 6> kModelJsonNames = {
    "face_detector", "face_landmarks", "image_embedding", "face_quality", "expression", "face_recognition"};
using ModelIdWord = bfx_core::json::NamedWords<kModelJsonNames, "AiModelId">;

// A picture and the faces stored for it, whose identities are wanted.
struct FacesOfPicture {
  imaging::RgbPicture picture;
  std::vector<bfx_core::analysis::ai::FaceObservation> faces;
};
using FaceIdentities = std::expected<std::vector<std::vector<float>>, bfx_core::analysis::ai::AiError>;

// What the engine needs of the AI runtime; the AI layer implements it.
class AiRuntime {
 public:
  virtual ~AiRuntime() = default;
  // Identifies the configuration that AI results depend on.
  virtual std::string results_key() const = 0;
  // Why AI cannot run at all (its variant and title name the stored reason), or none.
  virtual std::optional<bfx_core::analysis::ai::AiError> unusable() const = 0;
  virtual bool has_model(ModelId model) const = 0;
  // One outcome per picture, in order.
  virtual std::vector<bfx_core::analysis::ai::AiOutcome> analyze_batch(
      const std::vector<imaging::RgbPicture>& pictures) const = 0;
  // Per picture, the identity vectors of its faces in face order, or its error.
  virtual std::vector<FaceIdentities> face_identities_many(const std::vector<FacesOfPicture>& pictures) const = 0;
  // The part of a picture of `size` whose pixels face_identities_many reads
  // for this face; none when that may be anywhere. The face stage decodes
  // only these parts of a preview and leaves the rest black.
  virtual std::optional<imaging::PixelArea> face_identity_area(const bfx_core::analysis::ai::FaceObservation& /*face*/,
                                                               imaging::Size /*size*/) const {
    return std::nullopt;
  }
};

class Engine;

// The engine's AI slot as one reading: the runtime, the switch, and the
// generation that every `Engine::set_ai` raises.
struct AiSlot {
  std::shared_ptr<AiRuntime> runtime;
  bool enabled = false;
  std::uint64_t generation = 0;
};

// What the later steps of a pass get.
struct PassContext {
  const Engine& engine;
  const RunCtx& ctx;
  const std::filesystem::path& cache_dir;
  std::shared_ptr<AiRuntime> ai_runtime;  // as installed when the pass reached its AI step
  bool ai_enabled = false;
  // The AI slot's generation read with the runtime: AI results of a batch
  // made under an older generation are stale and not stored.
  std::uint64_t ai_generation = 0;
};

// The steps that other subsystems bring. A step that is not installed is
// skipped: its photos keep their pending state and nothing claims it ran.
struct Services {
  // The folder scan beside the thumbnail loop; unlike the other steps it is
  // never skipped: scan_queued runs when none is installed.
  std::function<Status(const Engine&, RunShared&)> scan;
  // The thumbnail loop (beside the folder scan) and the hash loop (beside the
  // analysis, AI and face loops); each runs on a thread of its own.
  std::function<Status(const PassContext&)> thumbnails;
  std::function<Status(const PassContext&)> hashing;
  std::function<Status(const PassContext&)> analysis;
  std::function<Status(const PassContext&)> ai;
  std::function<Status(const PassContext&)> faces;
  // Closing work. Grouping runs only with all three of its parts; the others
  // answer whether something changed.
  std::function<Result<bool>(db::Database&, std::int64_t project)> grouping_needed;
  std::function<Status(db::Database&, std::int64_t project)> record_grouping;
  std::function<Status(db::Database&, std::int64_t project)> regroup;
  std::function<Result<bool>(db::Database&, std::int64_t project)> detect_moments;
  std::function<Result<bool>(db::Database&, std::int64_t project)> recognise_people;
  std::function<Result<bool>(db::Database&, std::int64_t project)> refresh_taste;
};

struct EngineState;

class Engine {
 public:
  // Marks jobs left "running" by an earlier process "interrupted" and starts
  // the pools. Events go through a queue of their own, so `sink` may be slow.
  static Result<Engine> create(std::shared_ptr<db::Database> db, std::filesystem::path cache_root,
                               std::shared_ptr<events::EventSink> sink, EngineConfig config, Services services = {});

  // Appends to the project's open run, or stops the current run and starts
  // one for the project. The project's "pending" and "scanning" folders are
  // added to `folder_ids`.
  Status start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) const;
  void cancel(std::int64_t project_id) const;
  void prioritize(std::int64_t project_id, std::vector<std::int64_t> photo_ids) const;
  // Has pictures whose thumbnails were set back to pending made again without
  // disturbing any run: the project's open run takes them first (with one
  // more pass when its thumbnail loop is over); a run of another project is
  // left alone and the photos wait for their project's next run; with no run
  // going on, the project's run is started.
  Status redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) const;
  events::ProcessingStatus status(std::int64_t project_id) const;
  // Installs the runtime and the switch, raising the AI generation under the
  // slot's write lock, then sets back the AI results that no longer stand.
  Status set_ai(std::shared_ptr<AiRuntime> runtime, bool enabled) const;
  // Returns when the run thread in the slot has ended.
  void wait_idle() const;
  // Cancels the run, waits for it and delivers the events still queued.
  void shutdown() const;
  // The project whose run is in the slot and not yet finished.
  std::optional<std::int64_t> running_project() const;
  // Returns when every event emitted so far has reached the sink.
  void flush_events() const;

  // For the run: the parts of the engine a run uses.
  const std::shared_ptr<db::Database>& database() const;
  const std::shared_ptr<events::EventSink>& sink() const;
  const std::shared_ptr<WorkerPool>& cpu_pool() const;
  const std::shared_ptr<WorkerPool>& io_pool() const;
  const std::shared_ptr<WorkerPool>& ai_pool() const;
  const EngineConfig& config() const;
  const Services& services() const;
  // The AI runtime and flag as installed now.
  std::pair<std::shared_ptr<AiRuntime>, bool> ai() const;
  // The runtime, flag and generation read at once.
  AiSlot ai_slot() const;
  // The generation now (raised by every set_ai).
  std::uint64_t ai_generation() const;
  // Reads the generation now; it holds only the counter, so a stage may keep
  // it for as long as its jobs live without keeping the engine.
  std::function<std::uint64_t()> ai_generation_reader() const;

 private:
  explicit Engine(std::shared_ptr<EngineState> state) : state_(std::move(state)) {}
  std::shared_ptr<EngineState> state_;
};

// A thumbnail or preview that could not be shown: when the photo belongs to
// the project of that uuid, its thumbnail goes back from done to pending and
// the project id is the answer; otherwise nothing changes and the answer is none.
Result<std::optional<std::int64_t>> reset_missing_thumbnail(db::Database& db, std::string_view project_uuid,
                                                            std::int64_t photo_id);

// The body of the run thread (job row, progress monitor, the run, final status).
void coordinate(Engine engine, std::shared_ptr<RunShared> run, std::filesystem::path cache_dir);
// The run itself: passes of scan and stages, then the closing work.
Status process(const Engine& engine, const RunCtx& ctx, const std::filesystem::path& cache_dir);
// Folder ids off the run's queue until it is empty; only Cancelled ends it early.
Status scan_queued(const Engine& engine, RunShared& run);
// The progress monitor's thread body.
void monitor_progress(const Engine& engine, std::shared_ptr<RunShared> run);
// Whether the face step applies to the project now.
bool faces_apply(const Engine& engine, std::int64_t project_id);

}  // namespace bfx_core::pipeline
