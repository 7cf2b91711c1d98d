/*
 * Runs the two steps that add AI results to analysed photos. In each stage, pending picks ids by
 * their state columns, process_batch computes results without writing to the database, and commit
 * stores them inside the caller's transaction. The first stage leaves its findings in
 * photo_analysis and sets face_state back to pending; the second reads faces_json from there, so
 * it picks a photo only once ai_state is done. Results made under a replaced AI generation are
 * dropped at commit, which leaves the state columns as they were. The install functions bind both
 * stages to a pass.
 */
#include "core/pipeline/analysis/ai_stage.hpp"

// project_settings.hpp names `analysis::scoring` from inside bfx_core::catalog,
// so it comes before anything that declares bfx_core::catalog::analysis.
// clang-format off
#include "core/catalog/project_settings.hpp"
#include "core/catalog/analysis.hpp"
// clang-format on

#include <algorithm>

#include "core/analysis/ai.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/catalog/people.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/pipeline/analysis/previews.hpp"
#include "core/privacy/paused.hpp"

namespace bfx_core::pipeline::analysis {

namespace {

using bfx_core::analysis::scoring::Unavailable;

constexpr std::string_view kClipModel = "clip-vit-b32";

// Nothing is written for these: the photo stays pending and is tried again.
bool left_pending(const pipeline::stages::Failure& failure) {
  return failure.code == "cancelled" || failure.code == "deferred";
}

Result<bfx_core::analysis::Measurements> stored_measurements(db::Database& db, std::int64_t photo_id) {
  auto text = db.read([&](db::Connection& c) {
    return db::read_value<std::string>(c, "SELECT measurements_json FROM photo_analysis WHERE photo_id = ?1", photo_id);
  });
  if (!text) return fail(text.error());
  auto parsed = bfx_core::analysis::Measurements::from_text(*text);
  if (!parsed) return fail(CoreError::json(parsed.error()));
  return std::move(*parsed);
}

// Stands in for a preview that failed, so the runtime's list keeps one
// picture per photo of the batch.
imaging::RgbPicture placeholder() { return imaging::RgbPicture{1, 1, std::vector<std::uint8_t>(3, 0)}; }

// Tests for difference, not order: taken 4 against current 5 is stale, and so is 5 against 4. An
// empty function skips the test.
bool stale(const std::function<std::uint64_t()>& current, std::uint64_t taken) { return current && current() != taken; }

// The parts of a preview the runtime reads the identities of these faces
// from; all of it when it cannot say for one of them.
imaging::decode::AreasOf identity_areas(const std::shared_ptr<pipeline::AiRuntime>& runtime,
                                        const std::vector<bfx_core::analysis::ai::FaceObservation>& faces) {
  if (!runtime) return nullptr;
  // Captures the runtime and the faces by value, so the callback keeps the runtime alive and does
  // not depend on the caller's list when a preview is decoded.
  return [runtime, faces](imaging::Size size) {
    std::vector<imaging::PixelArea> areas;
    for (const auto& face : faces) {
      auto area = runtime->face_identity_area(face, size);
      // One face without an area discards those already collected: with three faces and the second
      // unknown in a 1600 by 1200 picture, the answer is the single area 0, 0, 1600, 1200.
      if (!area) return std::vector<imaging::PixelArea>{{0, 0, size.width, size.height}};
      areas.push_back(*area);
    }
    return areas;
  };
}

}  // namespace

std::optional<Unavailable> unavailable_reason(bool enabled, const pipeline::AiRuntime* runtime) {
  // The switch is tested first, so AI turned off reports AiOff even when there is no runtime; the
  // null test must also precede the call to unusable.
  if (!enabled) return Unavailable(Unavailable::Code::AiOff);
  if (!runtime) return Unavailable(Unavailable::Code::AiNotAvailable);
  if (auto error = runtime->unusable()) return Unavailable::from_ai_error(*error);
  return std::nullopt;
}

// --- the AI stage ---

Result<std::vector<std::int64_t>> AiStage::pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                                   std::int64_t limit) {
  // after_id is exclusive and the order is by id, so a caller pages by passing the last id it got:
  // with 3, 7 and 9 pending and a limit of 2, after 0 gives 3 and 7, after 7 gives 9.
  static const std::string kPendingSql = db::stage_sql(
      "SELECT id FROM photos WHERE project_id = ?1 AND ai_state = {pending} AND analysis_state = {done} "
      "AND id > ?2 ORDER BY id LIMIT ?3");
  return db::read_values<std::int64_t>(c, kPendingSql, project_id, after_id, limit);
}

pipeline::StageResult<AiResult> AiStage::process(std::int64_t photo_id) {
  auto results = process_batch({photo_id});
  if (results.empty()) return std::unexpected(pipeline::stages::Failure::crash("one result per id"));
  return std::move(results.front());
}

std::vector<pipeline::StageResult<AiResult>> AiStage::process_batch(const std::vector<std::int64_t>& ids) {
  // A reason wins over a present runtime, which may be loaded yet unusable or switched off. Past
  // both tests runtime_batch can dereference the pointer without a check.
  if (ai_.reason) return unavailable_batch(ids, *ai_.reason);
  if (!ai_.runtime) return unavailable_batch(ids, Unavailable(Unavailable::Code::AiNotInBuild));
  return runtime_batch(ids);
}

std::vector<pipeline::StageResult<AiResult>> AiStage::unavailable_batch(const std::vector<std::int64_t>& ids,
                                                                        const Unavailable& reason) const {
  std::vector<pipeline::StageResult<AiResult>> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto m = stored_measurements(*db_, id);
    if (!m) {
      out.emplace_back(std::unexpected(pipeline::stages::Failure::from(m.error())));
      continue;
    }
    bfx_core::analysis::ai::mark_unavailable(*m, reason);
    // Being unavailable is a successful result, not a failure: ran is false, and commit uses that
    // to choose the unavailable state over done.
    out.emplace_back(AiResult{std::move(*m), std::nullopt, std::nullopt, false});
  }
  return out;
}

std::vector<pipeline::StageResult<AiResult>> AiStage::runtime_batch(const std::vector<std::int64_t>& ids) const {
  // The decoded previews keep their share of the decode budget until the batch is done.
  auto previews = load_previews(cpu_, cache_, ids);
  // pictures and failed grow by one entry per preview, whichever branch runs, so index i names the
  // same photo in ids, pictures, failed and outcomes.
  std::vector<imaging::RgbPicture> pictures;
  std::vector<std::optional<pipeline::stages::Failure>> failed;
  pictures.reserve(ids.size());
  failed.reserve(ids.size());
  for (auto& preview : previews) {
    if (preview) {
      pictures.push_back(std::move(preview->picture));
      failed.emplace_back();
    } else {
      pictures.push_back(placeholder());
      failed.emplace_back(pipeline::stages::Failure::from(preview.error()));
    }
  }
  const std::vector<bfx_core::analysis::ai::AiOutcome> outcomes = ai_.runtime->analyze_batch(pictures);

  std::vector<pipeline::StageResult<AiResult>> out;
  const std::size_t n = std::min({ids.size(), pictures.size(), outcomes.size(), failed.size()});
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Tested before the outcome is looked at, because the runtime analysed a placeholder for this
    // photo and its findings must not be merged.
    if (failed[i]) {
      out.emplace_back(std::unexpected(std::move(*failed[i])));
      continue;
    }
    auto m = stored_measurements(*db_, ids[i]);
    if (!m) {
      out.emplace_back(std::unexpected(pipeline::stages::Failure::from(m.error())));
      continue;
    }
    const bfx_core::analysis::ai::AiOutcome& outcome = outcomes[i];
    // Merging must come before the next line moves the measurements out. An outcome can carry
    // faces, an embedding, both or neither; a part it lacks stays empty in the result.
    bfx_core::analysis::ai::merge(*m, pictures[i], outcome);
    AiResult result{std::move(*m), std::nullopt, std::nullopt, true};
    if (outcome.faces) result.faces_json = bfx_core::analysis::ai::faces_to_text(*outcome.faces);
    if (outcome.embedding) result.embedding = *outcome.embedding;
    out.emplace_back(std::move(result));
  }
  return out;
}

Result<std::vector<std::int64_t>> AiStage::commit(db::Connection& tx,
                                                  std::vector<pipeline::ResultPair<AiResult>>& results) {
  // Inside the writer's transaction: a set_ai that raised the generation
  // before this point sets its photos back after it, and a batch of the older
  // configuration must not mark them done in between.
  if (stale(ai_.current_generation, ai_.generation)) return std::vector<std::int64_t>{};
  // Loaded in the same transaction as the writes and once per call, so the whole batch is scored
  // under one preset and one set of weights.
  auto settings = catalog::project_settings::load_in(tx, project_id_);
  if (!settings) return fail(settings.error());
  const bfx_core::analysis::scoring::Preset preset = settings->first;
  const bfx_core::analysis::scoring::Weights weights =
      bfx_core::analysis::scoring::effective_weights(preset, settings->second.custom_weights);

  std::vector<std::int64_t> ids;
  ids.reserve(results.size());
  for (auto& [id, result] : results) {
    ids.push_back(id);
    if (!result) {
      if (left_pending(result.error())) continue;
      if (auto ok = db::set_stage(tx, db::StageColumn::Ai, db::StageState::Failed, id); !ok) return fail(ok.error());
      continue;
    }
    const AiResult& r = *result;
    const auto [score, score_json] = catalog::analysis::score_for(r.measurements, preset, weights);
    // Overwrites faces_json even when the result has none; the face stage reads that null as no
    // answer from the detector, not as a photo without faces.
    auto row = tx.prepare_cached(
        "UPDATE photo_analysis SET measurements_json = ?2, faces_json = ?3, technical_flags = ?4, score = ?5, "
        "score_json = ?6 WHERE photo_id = ?1");
    if (!row) return fail(row.error());
    row->bind(1, id).bind(2, r.measurements.to_text()).bind(3, r.faces_json).bind(4, r.measurements.flags);
    row->bind(5, score ? std::optional<double>(*score) : std::nullopt).bind(6, score_json);
    if (auto ok = row->run(); !ok) return fail(ok.error());

    // Without an embedding, photo_embeddings is not touched for this photo. dim is the vector's
    // element count.
    if (r.embedding) {
      auto embedding = tx.prepare_cached(
          "INSERT OR REPLACE INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
      if (!embedding) return fail(embedding.error());
      embedding->bind(1, id).bind(2, std::string(kClipModel)).bind(3, static_cast<std::int64_t>(r.embedding->size()));
      embedding->bind_blob(4, bfx_core::analysis::embedding::to_blob(*r.embedding));
      if (auto ok = embedding->run(); !ok) return fail(ok.error());
    }

    // New faces: the face stage works from them again.
    static const std::string kRanSql =
        db::stage_sql("UPDATE photos SET ai_state = {done}, face_state = {pending} WHERE id = ?1");
    // The face stage picks only photos with ai_state done, so after this statement the photo waits
    // with its faces pending until a later AI run succeeds.
    static const std::string kUnavailableSql =
        db::stage_sql("UPDATE photos SET ai_state = {unavailable}, face_state = {pending} WHERE id = ?1");
    if (auto ok = tx.execute(r.ran ? kRanSql : kUnavailableSql, id); !ok) return fail(ok.error());
  }
  return ids;
}

// --- the face stage ---

Result<std::vector<std::int64_t>> FaceStage::pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                                     std::int64_t limit) {
  static const std::string kPendingSql = db::stage_sql(
      "SELECT id FROM photos WHERE project_id = ?1 AND face_state = {pending} AND ai_state = {done} "
      "AND id > ?2 ORDER BY id LIMIT ?3");
  return db::read_values<std::int64_t>(c, kPendingSql, project_id, after_id, limit);
}

pipeline::StageResult<FaceUpdate> FaceStage::process(std::int64_t photo_id) {
  auto results = process_batch({photo_id});
  if (results.empty()) return std::unexpected(pipeline::stages::Failure::crash("one result per id"));
  return std::move(results.front());
}

std::vector<pipeline::StageResult<FaceUpdate>> FaceStage::process_batch(const std::vector<std::int64_t>& ids) {
  using bfx_core::analysis::ai::FaceObservation;
  using Faces = std::optional<std::vector<FaceObservation>>;
  // Per photo: its faces, none without a faces result, or the error reading them.
  std::vector<Result<Faces>> faces;
  faces.reserve(ids.size());
  for (std::int64_t id : ids) {
    // Reads a list of optional strings to tell three cases apart without an error: no row gives an
    // empty list, a NULL column an empty first entry, anything else the text to parse.
    auto text = db_->read([&](db::Connection& c) {
      return db::read_values<std::optional<std::string>>(c, "SELECT faces_json FROM photo_analysis WHERE photo_id = ?1",
                                                         id);
    });
    if (!text) {
      faces.emplace_back(fail(text.error()));
    } else if (text->empty() || !text->front()) {
      // No row or NULL: the detector did not run for the photo, which says
      // nothing about the faces in it.
      faces.emplace_back(Faces{});
    } else if (auto parsed = bfx_core::analysis::ai::faces_from_text(*text->front()); !parsed) {
      // Nor does a result that does not read: the rows stay and the photo fails.
      faces.emplace_back(fail(CoreError::json("the faces of the photo do not read: " + parsed.error())));
    } else {
      faces.emplace_back(Faces(std::move(*parsed)));
    }
  }

  std::vector<std::size_t> with_faces;  // positions in the batch
  std::vector<std::int64_t> preview_ids;
  std::vector<imaging::decode::AreasOf> preview_areas;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Three layers are tested from the outside in: the read worked, a faces result exists, and it
    // lists at least one face. Dereferencing in another order would reach into an error or an
    // empty optional.
    if (faces[i] && *faces[i] && !(*faces[i])->empty()) {
      with_faces.push_back(i);
      preview_ids.push_back(ids[i]);
      preview_areas.push_back(identity_areas(runtime_, **faces[i]));
    }
  }
  auto previews = load_previews(cpu_, cache_, preview_ids, preview_areas);
  std::vector<std::optional<pipeline::stages::Failure>> preview_failed(ids.size());
  // Maps a batch position to its place in requests, since skipped photos shift the two apart. In a
  // batch of four with faces at positions 1 and 3, with_faces is {1, 3}; if the preview of 1
  // fails, request_of[3] is 0 and request_of[1] stays empty.
  std::vector<std::optional<std::size_t>> request_of(ids.size());
  std::vector<pipeline::FacesOfPicture> requests;
  for (std::size_t k = 0; k < with_faces.size(); ++k) {
    const std::size_t i = with_faces[k];
    if (!previews[k]) {
      preview_failed[i] = pipeline::stages::Failure::from(previews[k].error());
      continue;
    }
    request_of[i] = requests.size();
    requests.push_back(pipeline::FacesOfPicture{std::move(previews[k]->picture), **faces[i]});
  }
  std::vector<pipeline::FaceIdentities> identities;
  if (!requests.empty() && runtime_) identities = runtime_->face_identities_many(requests);

  std::vector<pipeline::StageResult<FaceUpdate>> out;
  out.reserve(ids.size());
  // The order of the branches matters: request_of is set only for photos with faces whose preview
  // loaded, so errors, missing results, empty lists and preview failures must be ruled out before
  // it is dereferenced.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!faces[i]) {
      out.emplace_back(std::unexpected(pipeline::stages::Failure::from(faces[i].error())));
    } else if (!*faces[i]) {
      // An empty optional leaves the stored face rows alone, whereas the empty list in the next
      // branch makes commit replace them with none.
      out.emplace_back(FaceUpdate{});
    } else if ((*faces[i])->empty()) {
      out.emplace_back(FacesFound{});
    } else if (preview_failed[i]) {
      out.emplace_back(std::unexpected(std::move(*preview_failed[i])));
    } else if (!runtime_ || *request_of[i] >= identities.size()) {
      out.emplace_back(
          std::unexpected(pipeline::stages::Failure::from(CoreError::other("the face identities were not computed"))));
    } else if (const pipeline::FaceIdentities& features = identities[*request_of[i]]; !features) {
      out.emplace_back(std::unexpected(pipeline::stages::Failure::from(CoreError::other(features.error().display()))));
    } else {
      const std::vector<FaceObservation>& found = **faces[i];
      FacesFound pairs;
      const std::size_t n = std::min(found.size(), features->size());
      for (std::size_t f = 0; f < n; ++f) pairs.emplace_back(found[f], (*features)[f]);
      out.emplace_back(std::move(pairs));
    }
  }
  return out;
}

Result<std::vector<std::int64_t>> FaceStage::commit(db::Connection& tx,
                                                    std::vector<pipeline::ResultPair<FaceUpdate>>& results) {
  // Checked in the writing transaction and before anything is written, so a paused project gets
  // neither face rows nor state changes and its photos keep their pending state.
  auto paused = privacy::paused_in(tx, project_id_);
  if (!paused) return fail(paused.error());
  if (*paused) return std::vector<std::int64_t>{};
  // Faces of an older AI configuration: the AI stage makes them again.
  if (stale(current_generation_, generation_)) return std::vector<std::int64_t>{};
  for (auto& [id, result] : results) {
    if (!result) {
      if (left_pending(result.error())) continue;
      if (auto ok = db::set_stage(tx, db::StageColumn::Face, db::StageState::Failed, id); !ok) {
        return fail(ok.error());
      }
      continue;
    }
    if (!*result) {
      // No faces result: the rows, their names and pins stay until the
      // detector runs again.
      if (auto ok = db::set_stage(tx, db::StageColumn::Face, db::StageState::Done, id); !ok) return fail(ok.error());
      continue;
    }
    std::vector<catalog::people::NewFace> faces;
    faces.reserve((*result)->size());
    for (const auto& [face, feature] : **result) {
      catalog::people::NewFace f;
      f.x = face.bbox[0];
      f.y = face.bbox[1];
      f.w = face.bbox[2];
      f.h = face.bbox[3];
      f.score = face.score;
      if (face.quality) f.quality = *face.quality;
      f.feature = feature;
      faces.push_back(std::move(f));
    }
    // The rows are replaced before the state is set to done; an error returns at once, so the
    // photo is not marked done without them.
    if (auto ok = catalog::people::replace_faces(tx, id, faces); !ok) return fail(ok.error());
    if (auto ok = db::set_stage(tx, db::StageColumn::Face, db::StageState::Done, id); !ok) return fail(ok.error());
  }
  // Face rows are not shown as photo changes.
  return std::vector<std::int64_t>{};
}

// --- installing ---

void install_ai(pipeline::Services& services) {
  services.ai = [](const pipeline::PassContext& p) {
    // Takes the reason, runtime and generation once for the whole pass and adds a reader for the
    // live generation; commit compares the two, so a configuration changed during the pass is
    // noticed.
    AiTaken taken{unavailable_reason(p.ai_enabled, p.ai_runtime.get()), p.ai_runtime, p.ai_generation,
                  p.engine.ai_generation_reader()};
    auto stage = std::make_shared<AiStage>(cache::ProjectCache(p.cache_dir), p.ctx.db, p.engine.cpu_pool(),
                                           p.ctx.run->project_id, std::move(taken));
    return pipeline::run_stage(stage, p.ctx, p.engine.ai_pool(), kAiLoop);
  };
}

void install_faces(pipeline::Services& services) {
  services.faces = [](const pipeline::PassContext& p) {
    // Takes no unavailable reason: the stage runs even with a null runtime, and then photos
    // without faces still finish while those with faces fail.
    auto stage = std::make_shared<FaceStage>(cache::ProjectCache(p.cache_dir), p.ctx.db, p.engine.cpu_pool(),
                                             p.ctx.run->project_id, p.ai_runtime, p.ai_generation,
                                             p.engine.ai_generation_reader());
    return pipeline::run_stage(stage, p.ctx, p.engine.ai_pool(), kFaceLoop);
  };
}

}  // namespace bfx_core::pipeline::analysis
