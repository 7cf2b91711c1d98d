/*
 * Carries a photo from its cached preview to a stored, scored analysis row. Ids flow from
 * `pending` through `process` to `commit`, which receives a batch of outcomes and writes through
 * the connection it is handed. The state columns of `photos` steer the flow: a stored photo is
 * passed on to the AI stage, and one whose preview is missing returns to the thumbnail stage.
 * Scoring happens at commit rather than while measuring, so the measurements do not depend on the
 * project's preset.
 */
#include "core/pipeline/analysis/analysis_stage.hpp"

// project_settings.hpp names `analysis::scoring` from inside bfx_core::catalog,
// so it comes before anything that declares bfx_core::catalog::analysis.
// clang-format off
#include "core/catalog/project_settings.hpp"
#include "core/catalog/analysis.hpp"
// clang-format on

#include "core/analysis/descriptor.hpp"
#include "core/catalog/query.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/imaging/decode.hpp"
#include "core/log.hpp"
#include "core/pipeline/analysis/previews.hpp"
#include "core/util/time.hpp"

namespace bfx_core::pipeline::analysis {

namespace {

constexpr std::string_view kTarget = "bfx_core::pipeline::stages::analysis";

}  // namespace

// `after_id` is an exclusive cursor: passing the last id of one page gives the next page, and ids
// come back in ascending order.
Result<std::vector<std::int64_t>> AnalysisStage::pending(db::Connection& c, std::int64_t project_id,
                                                         std::int64_t after_id, std::int64_t limit) {
  // Built on the first call and shared by later ones; `stage_sql` fills in the state names in
  // braces.
  static const std::string kPendingSql = db::stage_sql(
      "SELECT id FROM photos WHERE project_id = ?1 AND analysis_state = {pending} AND thumb_state = {done} "
      "AND id > ?2 ORDER BY id LIMIT ?3");
  return db::read_values<std::int64_t>(c, kPendingSql, project_id, after_id, limit);
}

// The preview is read first, so a missing one fails with the file's error before the database is
// asked for anything.
Result<bfx_core::analysis::AnalysisOutput> AnalysisStage::measure(std::int64_t photo_id) const {
  auto decoded = read_preview(cache_, photo_id);
  if (!decoded) return fail(decoded.error());
  struct Facts {
    std::optional<float> bias;
    bool damaged = false;
  };
  auto facts = db_->read([&](db::Connection& c) -> Result<Facts> {
    // `IS` yields 0 or 1 even where error_code is NULL, so the second column always reads as a
    // bool; `=` would yield NULL there. The LEFT JOIN keeps a photo without metadata, whose bias
    // is then empty.
    auto rows = db::read_values<std::pair<std::optional<double>, bool>>(
        c,
        "SELECT m.exposure_bias, p.error_code IS ?2 FROM photos p LEFT JOIN photo_metadata m ON m.photo_id = p.id "
        "WHERE p.id = ?1",
        photo_id, catalog::photos::kDamagedCode);
    if (!rows) return fail(rows.error());
    // A photo row that no longer exists does not fail the measurement: it goes on without a bias
    // or the damaged mark.
    if (rows->empty()) return Facts{};
    const auto& [bias, damaged] = rows->front();
    return Facts{bias ? std::optional<float>(static_cast<float>(*bias)) : std::nullopt, damaged};
  });
  if (!facts) return fail(facts.error());
  bfx_core::analysis::AnalysisOutput measured = bfx_core::analysis::analyze(decoded->picture, facts->bias);
  // The preview of a damaged file is whole, its made-up rows included: the
  // flag says what the measurements cannot.
  if (facts->damaged) measured.measurements.flags |= bfx_core::analysis::scoring::flags::kDamaged;
  return measured;
}

// The error becomes a `Failure`, whose code decides in `commit` what is written for the photo.
pipeline::StageResult<bfx_core::analysis::AnalysisOutput> AnalysisStage::process(std::int64_t photo_id) {
  auto measured = measure(photo_id);
  if (measured) return std::move(*measured);
  log::warn(kTarget, "analysis failed", {{"photo", photo_id}, {"error", measured.error()}});
  return std::unexpected(pipeline::stages::Failure::from(measured.error()));
}

Result<std::vector<std::int64_t>> AnalysisStage::commit(
    db::Connection& tx, std::vector<pipeline::ResultPair<bfx_core::analysis::AnalysisOutput>>& results) {
  // Read once per batch through the same connection as the writes, so all rows of the batch are
  // scored under one choice.
  auto settings = catalog::project_settings::load_in(tx, project_id_);
  if (!settings) return fail(settings.error());
  const bfx_core::analysis::scoring::Preset preset = settings->first;
  const bfx_core::analysis::scoring::Weights weights =
      bfx_core::analysis::scoring::effective_weights(preset, settings->second.custom_weights);
  const std::int64_t analyzed_at = util::now_ms();

  std::vector<std::int64_t> ids;
  ids.reserve(results.size());
  for (auto& [id, result] : results) {
    // Added before the outcome is looked at, so failed and cancelled photos are returned as well.
    ids.push_back(id);
    if (!result) {
      const pipeline::stages::Failure& failure = result.error();
      // A cancelled photo keeps its state and stays pending for a later pass.
      if (failure.code == "cancelled") continue;
      // A missing preview is made again by the thumbnail stage; the photo is analysed after it.
      auto ok = failure.code == "not_found" ? db::set_stage(tx, db::StageColumn::Thumb, db::StageState::Pending, id)
                                            : db::set_stage(tx, db::StageColumn::Analysis, db::StageState::Failed, id);
      if (!ok) return fail(ok.error());
      continue;
    }
    const bfx_core::analysis::AnalysisOutput& out = *result;
    const auto [score, score_json] = catalog::analysis::score_for(out.measurements, preset, weights);
    std::vector<std::uint8_t> histogram;
    histogram.reserve(out.histogram.size() * 2);
    // Each bin is stored low byte first, whatever the machine's byte order: 0x1234 becomes 0x34,
    // 0x12.
    for (std::uint16_t v : out.histogram) {
      histogram.push_back(static_cast<std::uint8_t>(v & 0xff));
      histogram.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // faces_json is a literal NULL, so from there on parameter numbers trail the column positions
    // by one: histogram is the fifth column but ?4.
    auto row = tx.prepare_cached(
        "INSERT OR REPLACE INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, histogram, "
        "focus_map, technical_flags, score, score_json, analyzed_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?8, "
        "?9)");
    if (!row) return fail(row.error());
    row->bind(1, id).bind(2, bfx_core::analysis::kEngineVersion).bind(3, out.measurements.to_text());
    row->bind_blob(4, histogram).bind_blob(5, out.focus_map.to_blob());
    // `rescore_project` takes the flags from this column, not from the measurements text, so the
    // damaged mark has to be in it.
    row->bind(6, out.measurements.flags)
        .bind(7, score ? std::optional<double>(*score) : std::nullopt)
        .bind(8, score_json)
        .bind(9, analyzed_at);
    if (auto ok = row->run(); !ok) return fail(ok.error());

    // Replaces the row of this model; a photo's vector from another model is a row of its own.
    auto embedding = tx.prepare_cached(
        "INSERT OR REPLACE INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
    if (!embedding) return fail(embedding.error());
    embedding->bind(1, id)
        .bind(2, bfx_core::analysis::descriptor::kModelKey)
        .bind(3, static_cast<std::int64_t>(out.descriptor.size()));
    embedding->bind_blob(4, bfx_core::analysis::embedding::to_blob(out.descriptor));
    if (auto ok = embedding->run(); !ok) return fail(ok.error());

    // The new row holds no AI results, so whatever the AI stage had merged is
    // gone: the photo goes back to it instead of keeping a "done" that no
    // longer stands for anything.
    static const std::string kDoneSql =
        db::stage_sql("UPDATE photos SET analysis_state = {done}, ai_state = {pending} WHERE id = ?1");
    if (auto ok = tx.execute(kDoneSql, id); !ok) {
      return fail(ok.error());
    }
  }
  return ids;
}

void install_analysis(pipeline::Services& services) {
  services.analysis = [](const pipeline::PassContext& p) {
    auto stage = std::make_shared<AnalysisStage>(cache::ProjectCache(p.cache_dir), p.ctx.db, p.ctx.run->project_id);
    // One photo per job, as many in flight as the "cpu" pool has threads.
    const std::size_t threads = p.engine.config().cpu;
    return pipeline::run_stage(stage, p.ctx, p.engine.cpu_pool(), pipeline::LoopParams{threads, 1, false, false});
  };
}

}  // namespace bfx_core::pipeline::analysis
