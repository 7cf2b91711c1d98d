/*
 * Turns pictures into faces, image embeddings, aesthetic scores and face identity vectors, and
 * reports what of this is available. The inference calls first copy the configuration, then load
 * the inference runtime, and return its error before touching the sessions if that fails. After
 * that they borrow the current Sessions object under the shared lock and take the mutex of one
 * model around each run, so parallel jobs queue per model. Results keep the order of the input. A
 * face failure stays with its own picture, while an embedding failure reaches the whole batch.
 */
#include "ai/ai_runtime.hpp"

#include <chrono>
#include <thread>

#include "ai/eyes.hpp"
#include "ai/face.hpp"
#include "ai/faceattr.hpp"
#include "ai/provision.hpp"
#include "core/util/thread.hpp"

namespace bfx_ai {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_core::pipeline::FaceIdentities;
using bfx_core::pipeline::FacesOfPicture;

namespace {

// Later code dereferences `table` without a test, so both ways a configuration enters the object,
// the constructor and `reconfigure`, pass through here.
AiConfig with_table(AiConfig config) {
  if (!config.table) config.table = registry::ModelTable::builtin();
  return config;
}

// Turns pixels into fractions of the width and height, so the observation also fits another size
// of the same picture. In a 4000 × 3000 picture an edge at x = 1000 becomes 0.25 and one at y =
// 1500 becomes 0.5.
FaceObservation observation(const face::Detection& d, const Picture& picture) {
  const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
  FaceObservation f;
  f.bbox = {d.box[0] / w, d.box[1] / h, d.box[2] / w, d.box[3] / h};
  for (std::size_t k = 0; k < 5; ++k) f.landmarks[k] = {d.landmarks[k].first / w, d.landmarks[k].second / h};
  f.score = d.score;
  return f;
}

// The inverse of `observation`, with the size the caller gives, which need not be the size the
// face was found at: 0.25 across a copy 2000 pixels wide gives x = 500.
face::Detection detection_of(const FaceObservation& f, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  face::Detection d;
  d.box = {f.bbox[0] * w, f.bbox[1] * h, f.bbox[2] * w, f.bbox[3] * h};
  for (std::size_t k = 0; k < 5; ++k) d.landmarks[k] = {f.landmarks[k].first * w, f.landmarks[k].second * h};
  d.score = f.score;
  return d;
}

}  // namespace

// `extras_` is declared before `config_`, so it is ready first. `build` reads `extras_` and the
// completed configuration, which is why the sessions are made in the body.
AiRuntime::AiRuntime(AiConfig config, AiExtras extras)
    : extras_(std::move(extras)), config_(with_table(std::move(config))) {
  sessions_ = build(config_);
}

AiRuntime::~AiRuntime() = default;

// Reads `extras_` without a lock, which holds as long as nothing changes it after construction.
std::shared_ptr<runtime::Sessions> AiRuntime::build(const AiConfig& config) const {
  return std::make_shared<runtime::Sessions>(runtime::Sessions::Options{.models_dir = config.models_dir,
                                                                        .gpu = config.gpu,
                                                                        .threads = config.threads,
                                                                        .table = config.table,
                                                                        .accelerated = extras_.accelerated});
}

// Builds the new sessions before taking a lock, so a build that throws leaves the old state in
// place and readers wait only for the swap itself.
void AiRuntime::reconfigure(AiConfig config) {
  config = with_table(std::move(config));
  auto fresh = build(config);
  // Declared outside the locked block so that, if this is the last reference, the previous
  // sessions are destroyed at the end of the function, after both locks are released.
  std::shared_ptr<runtime::Sessions> old;
  {
    std::unique_lock lock(sessions_mutex_);
    old = std::exchange(sessions_, std::move(fresh));
  }
  std::unique_lock lock(config_mutex_);
  config_ = std::move(config);
}

void AiRuntime::reset() { reconfigure(config()); }

// Returns a copy, so a caller works through slow file checks with one consistent set of settings
// and without holding the lock.
AiConfig AiRuntime::config() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

// Only the difference of two readings has a meaning, as the steady clock starts at an arbitrary
// point.
double AiRuntime::now() const {
  if (extras_.clock) return extras_.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One part per table entry, in table order: name, first 12 characters of the expected digest, and
// 1 or 0 for the file being there, as in `a:0123456789ab:1,b:ba9876543210:0`. A model that
// appears, disappears or gets another expected digest therefore changes the key.
std::string AiRuntime::results_key() const {
  const AiConfig cfg = config();
  std::string key;
  for (const auto& e : cfg.table->entries()) {
    std::error_code ec;
    // Asks only whether the file exists, not whether its content verifies. The error_code form
    // makes a failed lookup count as absent instead of throwing.
    const bool present = fs::is_regular_file(provision::model_path(cfg.models_dir, e), ec);
    if (!key.empty()) key += ",";
    key += fmt::format("{}:{}:{}", registry::debug_name(e.id), e.sha256.substr(0, 12), present ? 1 : 0);
  }
  return key;
}

// One verified model is enough to be usable, and the loop stops at the first. A single feature may
// still lack its own model, which `has_model` and `blink_unavailable` answer.
std::optional<AiError> AiRuntime::unusable() const {
  const AiConfig cfg = config();
  if (auto loaded = runtime::init(cfg.runtime_candidates); !loaded) return loaded.error();
  for (const auto& e : cfg.table->entries()) {
    if (provision::verify(cfg.models_dir, e) == provision::ModelState::Installed) return std::nullopt;
  }
  return AiError::no_models();
}

// Verifies the file only; whether the inference runtime loads is not asked here.
bool AiRuntime::has_model(ModelId model) const {
  const AiConfig cfg = config();
  return provision::verify(cfg.models_dir, cfg.table->entry(model)) == provision::ModelState::Installed;
}

// Needs the detector and the landmark model together. They are checked in that order, so with both
// missing the error names the detector.
std::optional<AiError> AiRuntime::blink_unavailable() const {
  const AiConfig cfg = config();
  if (auto loaded = runtime::init(cfg.runtime_candidates); !loaded) return loaded.error();
  for (ModelId id : {ModelId::FaceDetector, ModelId::FaceLandmarks}) {
    const auto& e = cfg.table->entry(id);
    switch (provision::verify(cfg.models_dir, e)) {
      case provision::ModelState::Missing:
        return AiError::model_missing(e.title);
      case provision::ModelState::Corrupt:
        return AiError::model_corrupt(e.title);
      case provision::ModelState::Installed:
        break;
    }
  }
  return std::nullopt;
}

// Only the detector can fail the call. When the model for eyes, quality or expression does not
// load or run, the face is still returned without that value. The model mutexes are taken one
// after another and never nested here, so jobs on several pictures cannot deadlock on them.
AiResult<std::vector<FaceObservation>> AiRuntime::faces(runtime::Sessions& sessions, const Picture& picture,
                                                        bool attributes) const {
  auto detector = sessions.get(ModelId::FaceDetector);
  if (!detector) return std::unexpected(detector.error());
  AiResult<std::vector<face::Detection>> found;
  {
    std::lock_guard lock((*detector)->mutex);
    found = face::detect(*(*detector)->session, picture);
  }
  if (!found) return std::unexpected(found.error());
  auto landmarks = sessions.get(ModelId::FaceLandmarks);

  std::optional<std::vector<float>> qualities;
  std::optional<std::vector<faceattr::Expression>> expressions;
  // The aligned crops are made once and shared by both attribute models. With no faces neither
  // model is requested.
  if (attributes && !found->empty()) {
    std::vector<Picture> aligned;
    aligned.reserve(found->size());
    for (const auto& d : *found) aligned.push_back(faceattr::align(picture, d));
    if (auto q = sessions.get(ModelId::FaceQuality)) {
      std::lock_guard lock((*q)->mutex);
      if (auto values = faceattr::quality(*(*q)->session, aligned)) qualities = std::move(*values);
    }
    if (auto x = sessions.get(ModelId::Expression)) {
      std::lock_guard lock((*x)->mutex);
      if (auto values = faceattr::expressions(*(*x)->session, aligned)) expressions = std::move(*values);
    }
  }
  std::vector<FaceObservation> out;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const face::Detection& d = (*found)[i];
    FaceObservation f = observation(d, picture);
    if (landmarks) {
      std::lock_guard lock((*landmarks)->mutex);
      if (auto eye = eyes::analyze(*(*landmarks)->session, picture, d)) f.eyes = *eye;
    }
    // Values are matched to faces by index. The bound covers a model that returns a shorter list:
    // with 3 faces and 2 values, the third face goes without.
    if (qualities && i < qualities->size()) f.quality = (*qualities)[i];
    if (expressions && i < expressions->size()) {
      f.expression =
          bfx_core::analysis::ai::ExpressionObservation{(*expressions)[i].label, (*expressions)[i].confidence};
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Embeds the whole batch in one call and reports the time to the sessions. `timed` gives the
// session together with its provider, so the time is credited to the one that did the work. A
// failed run records nothing, and the early return for an empty batch also keeps the division by
// the picture count from meeting zero.
AiResult<std::vector<std::vector<float>>> AiRuntime::embed_timed(runtime::Sessions& sessions,
                                                                 const std::vector<Picture>& pictures) const {
  if (pictures.empty()) return std::vector<std::vector<float>>{};
  auto timed = sessions.timed(ModelId::ImageEmbedding);
  if (!timed) return std::unexpected(timed.error());
  auto& [session, provider] = *timed;
  const double start = now();
  AiResult<std::vector<std::vector<float>>> result;
  {
    std::lock_guard lock(session->mutex);
    result = clip::embed(*session->session, pictures);
  }
  if (!result) return result;
  // Recorded per picture so that batches of different sizes compare: 1.6 s for 8 pictures counts
  // as 0.2 s. A clock reading that is not finite counts as 0.
  double elapsed = now() - start;
  if (!std::isfinite(elapsed)) elapsed = 0;
  sessions.record(ModelId::ImageEmbedding, provider, elapsed / static_cast<double>(pictures.size()));
  return result;
}

// Outcome i belongs to picture i. The encoder takes the batch as a whole on its own thread while
// each picture's faces are a separate job, and the merge starts only when both are done.
std::vector<AiOutcome> AiRuntime::analyze_batch(const std::vector<Picture>& pictures) const {
  const AiConfig cfg = config();
  std::vector<AiOutcome> outcomes;
  if (auto loaded = runtime::init(cfg.runtime_candidates); !loaded) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      outcomes.push_back(
          {std::unexpected(loaded.error()), std::unexpected(loaded.error()), std::unexpected(loaded.error())});
    }
    return outcomes;
  }
  // Held until the function returns. It keeps the `sessions` reference valid for the encoder
  // thread and the face jobs, which take no lock on `sessions_mutex_` themselves.
  std::shared_lock lock(sessions_mutex_);
  runtime::Sessions& sessions = *sessions_;

  const AiError panicked = AiError::inference("image embedding panicked");
  // Starts as an error, so an encoder thread that could not be started needs no case of its own in
  // the merge.
  AiResult<std::vector<std::vector<float>>> embedded = std::unexpected(panicked);
  std::thread encoder;
  try {
    encoder = std::thread([&] {
      bfx_core::util::set_thread_name("bfx-ai-encoder");
      // An exception that leaves a thread's function ends the process, so it becomes an error
      // result here.
      try {
        embedded = embed_timed(sessions, pictures);
      } catch (...) {
        embedded = std::unexpected(panicked);
      }
    });
  } catch (const std::system_error&) {
    // No thread for the encoder: the batch's embeddings fail as a dead thread's would.
  }

  // Sized up front: each job writes only its own element and the vector never reallocates, so the
  // jobs need no lock. A slot that gets no result keeps this error.
  std::vector<AiResult<std::vector<FaceObservation>>> found(
      pictures.size(), std::unexpected(AiError::inference("face analysis stopped")));
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    jobs.push_back([&, i] { found[i] = faces(sessions, pictures[i], true); });
  }
  sessions.run_all(std::move(jobs));
  // The encoder writes `embedded` without a lock; the join is what makes it readable below. A
  // thread that never started is not joinable.
  if (encoder.joinable()) encoder.join();

  for (std::size_t i = 0; i < pictures.size(); ++i) {
    AiOutcome o{std::move(found[i]), std::unexpected(panicked), std::unexpected(panicked)};
    if (!embedded) {
      o.embedding = std::unexpected(embedded.error());
      o.aesthetic = std::unexpected(embedded.error());
    } else if (i >= embedded->size()) {
      // The encoder gave fewer vectors than pictures: this one has none of its own.
      const AiError none = AiError::inference("the image encoder returned no embedding for this picture");
      o.embedding = std::unexpected(none);
      o.aesthetic = std::unexpected(none);
    } else {
      o.embedding = (*embedded)[i];
      // The score is computed from the vector just stored. Without aesthetic data only `aesthetic`
      // fails and the embedding stands.
      if (extras_.aesthetic) {
        o.aesthetic = extras_.aesthetic->score((*embedded)[i]);
      } else {
        o.aesthetic = std::unexpected(clip::aesthetic_data_missing());
      }
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

// Runs on the calling thread. With attributes off, no crops are aligned and the quality and
// expression models are not requested.
AiResult<std::vector<FaceObservation>> AiRuntime::detect_faces(const Picture& picture) const {
  const AiConfig cfg = config();
  if (auto loaded = runtime::init(cfg.runtime_candidates); !loaded) return std::unexpected(loaded.error());
  std::shared_lock lock(sessions_mutex_);
  return faces(*sessions_, picture, false);
}

// Works from the face and the size alone, so it needs neither pixels nor a loaded model.
std::optional<bfx_core::imaging::PixelArea> AiRuntime::face_identity_area(const FaceObservation& face,
                                                                          bfx_core::imaging::Size size) const {
  return faceattr::align_reads(detection_of(face, size.width, size.height), size.width, size.height);
}

// Flattens the faces of all pictures into one list of jobs and regroups them afterwards: pictures
// with 2, 0 and 1 faces give three items with `pair` 0, 0 and 2. A picture ends with one vector
// per face, in the order of its faces, or with a single error.
std::vector<FaceIdentities> AiRuntime::face_identities_many(const std::vector<FacesOfPicture>& pictures) const {
  const AiConfig cfg = config();
  // Each entry starts as a success with an empty list, which is the final answer for a picture
  // without faces.
  std::vector<FaceIdentities> result(pictures.size(), std::vector<std::vector<float>>{});
  if (auto loaded = runtime::init(cfg.runtime_candidates); !loaded) {
    for (auto& r : result) r = std::unexpected(loaded.error());
    return result;
  }
  std::shared_lock lock(sessions_mutex_);
  runtime::Sessions& sessions = *sessions_;
  struct Item {
    std::size_t pair;
    Picture aligned;
    AiResult<std::vector<float>> vector = std::unexpected(AiError::inference("face identity stopped"));
  };
  std::vector<Item> items;
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    const Picture& picture = pictures[p].picture;
    // Must come before the scaling and alignment below, which work on the picture's size and
    // pixels. A malformed picture is an error only if faces were asked of it.
    if (!picture.well_formed() || picture.width == 0 || picture.height == 0) {
      if (!pictures[p].faces.empty())
        result[p] = std::unexpected(AiError::inference("the picture is empty or malformed"));
      continue;
    }
    for (const auto& f : pictures[p].faces)
      items.push_back({p, faceattr::align(picture, detection_of(f, picture.width, picture.height))});
  }
  std::vector<std::function<void()>> jobs;
  // The jobs keep references to the elements, so `items` must not grow or move until `run_all` has
  // returned.
  for (auto& item : items) {
    jobs.push_back([&sessions, &item] {
      auto s = sessions.get(ModelId::FaceRecognition);
      if (!s) {
        item.vector = std::unexpected(s.error());
        return;
      }
      std::lock_guard lock((*s)->mutex);
      auto v = faceattr::identities(*(*s)->session, {item.aligned});
      if (!v) {
        item.vector = std::unexpected(v.error());
      } else {
        item.vector = std::move(v->front());
      }
    });
  }
  sessions.run_all(std::move(jobs));
  // Collected here and not inside the jobs, so the order does not depend on which job ended first.
  // A picture is all or nothing: if its second face fails, the first vector is dropped with it.
  for (auto& item : items) {
    auto& r = result[item.pair];
    if (!r) continue;  // the pair's first error stands
    if (item.vector) {
      r->push_back(std::move(*item.vector));
    } else {
      r = std::unexpected(item.vector.error());
    }
  }
  return result;
}

// `ready` needs the runtime and every model that is not optional. Optional models are listed with
// their state but do not count against it.
AiStatus AiRuntime::status_record(bool indonesian) const {
  const AiConfig cfg = config();
  auto loaded = runtime::init(cfg.runtime_candidates);
  AiStatus out;
  out.ready = loaded.has_value();
  for (const auto& e : cfg.table->entries()) {
    const auto state = provision::verify(cfg.models_dir, e);
    if (!e.optional && state != provision::ModelState::Installed) out.ready = false;
    out.models.push_back(AiModelStatus{std::string(registry::json_name(e.id)), e.title, e.purpose(indonesian),
                                       e.license, e.attribution, e.optional, e.bytes, e.url,
                                       std::string(provision::state_text(state))});
  }
  {
    // The image encoder's provider is shown for the whole subsystem. The face detector is asked
    // only when the encoder has none, and with neither the text keeps its default.
    std::shared_lock lock(sessions_mutex_);
    if (sessions_->measuring(ModelId::ImageEmbedding)) {
      out.provider = indonesian ? "sedang mengukur Core ML dan CPU" : "timing Core ML against the CPU";
    } else {
      auto p = sessions_->provider(ModelId::ImageEmbedding);
      if (!p) p = sessions_->provider(ModelId::FaceDetector);
      if (p == runtime::Provider::CoreMl)
        out.provider = indonesian ? "Core ML (dengan cadangan CPU)" : "Core ML (with CPU fallback)";
      if (p == runtime::Provider::Cpu) out.provider = "CPU";
    }
  }
  out.runtime_available = loaded.has_value();
  if (loaded) {
    out.runtime_path = *loaded;
  } else {
    out.runtime_error = loaded.error().message(indonesian);
  }
  // The setting, not the outcome: it can be true while `provider` says CPU.
  out.gpu_requested = cfg.gpu;
  return out;
}

Json AiRuntime::status(bool indonesian) const { return AiStatus::json_table().write(status_record(indonesian)); }

}  // namespace bfx_ai
