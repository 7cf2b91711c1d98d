/*
 * Recombines stored measurements into new scores, walking the project's analysis rows in pages
 * ordered by photo id. Each page is read completely before its rows are updated, and the last id
 * read is the cursor for the next. The whole walk runs inside one `db.write` call, and a database
 * error ends it at once.
 */
#include "core/pipeline/analysis/rescore.hpp"

#include <string>
#include <vector>

#include "core/analysis/measurements.hpp"
#include "core/catalog/analysis.hpp"
#include "core/log.hpp"

namespace bfx_core::pipeline::analysis {

namespace {
// Rows are read a page at a time so that a large project never holds every
// measurements text at once.
constexpr std::int64_t kPage = 256;
}  // namespace

Result<std::size_t> rescore_project(db::Database& db, std::int64_t project_id,
                                    bfx_core::analysis::scoring::Preset preset,
                                    const bfx_core::analysis::scoring::Weights& weights) {
  return db.write([&](db::Connection& c) -> Result<std::size_t> {
    std::size_t scored = 0;
    // Lies below any id the catalog assigns, so the first page starts at the beginning.
    std::int64_t after = -1;
    for (;;) {
      auto page = c.prepare_cached(
          "SELECT a.photo_id, a.measurements_json, a.technical_flags FROM photo_analysis a "
          "JOIN photos p ON p.id = a.photo_id WHERE p.project_id = ?1 AND a.photo_id > ?2 "
          "ORDER BY a.photo_id LIMIT ?3");
      if (!page) return fail(page.error());
      page->bind_all(project_id, after, kPage);
      std::vector<catalog::analysis::RescoringRow> rows;
      for (;;) {
        auto more = page->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto row = catalog::analysis::rescoring_row(*page);
        if (!row) return fail(row.error());
        rows.push_back(std::move(*row));
      }
      // The cached statement is finished with before the updates below change the table it read.
      page->reset();
      // The way out on success: an empty page means no id is left after the cursor.
      if (rows.empty()) return scored;
      // Advances past the whole page, rows with unreadable text included, so such a row is not
      // fetched again.
      after = rows.back().photo_id;

      for (const auto& row : rows) {
        auto m = bfx_core::analysis::Measurements::from_text(row.measurements_json);
        if (!m) {
          log::warn("bfx_core::analysis", "stored measurements do not read; the photo keeps its score",
                    {{"photo", row.photo_id}, {"error", m.error()}});
          continue;
        }
        // The column wins over whatever flags the text carried.
        m->flags = row.technical_flags;
        const auto [score, text] = catalog::analysis::score_for(*m, preset, weights);
        auto updated = c.execute("UPDATE photo_analysis SET score = ?1, score_json = ?2 WHERE photo_id = ?3",
                                 score ? std::optional<double>(*score) : std::nullopt, text, row.photo_id);
        if (!updated) return fail(updated.error());
        ++scored;
      }
    }
  });
}

}  // namespace bfx_core::pipeline::analysis
