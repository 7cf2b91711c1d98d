// Judging photos with the stored models, and the refresh after a run.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/catalog/analysis.hpp"
#include "core/catalog/moments.hpp"
#include "core/db/row.hpp"
#include "core/taste/taste.hpp"

namespace bfx_core::taste {

namespace {

// A lower position in kFeatures means more preferred. An unknown feature gets the list's length
// and so sorts behind the known ones.
std::size_t preference(std::string_view feature) {
  auto it = std::find(kFeatures.begin(), kFeatures.end(), feature);
  return static_cast<std::size_t>(it - kFeatures.begin());
}

struct Candidate {
  std::int64_t photo_id = 0;
  std::optional<double> score;
};

}  // namespace

// Gives a value from 0 to 100, with 50 where the model is undecided (z = 0). The weights must
// number one more than the embedding's entries, the last one being for the score. Any other length
// yields no judgement, which also covers a model loaded with empty weights.
std::optional<float> Model::judge(std::span<const float> embedding, std::optional<double> score) const {
  const std::size_t d = embedding.size();
  if (d + 1 != weights.size()) return std::nullopt;
  const float root = std::sqrt(static_cast<float>(d));
  float z = 0;
  // Scales the embedding just as append_features does for training; a different factor here would
  // make the stored weights meaningless.
  for (std::size_t j = 0; j < d; ++j) z += weights[j] * (embedding[j] * root);
  z += weights[d] * score_feature(score);
  z += bias;
  return (1.0f / (1.0f + std::exp(-z))) * 100.0f;
}

Result<std::vector<Model>> load_models(db::Connection& c) {
  auto models = db::read_all(
      c, "SELECT feature, weights, bias, trained_at FROM taste_models WHERE version = ?1",
      [](db::RowReader& r) {
        Model m;
        std::optional<std::vector<std::uint8_t>> blob;
        double bias = 0;
        r.into(m.feature, blob, bias, m.trained_at);
        m.bias = static_cast<float>(bias);
        // A null blob leaves the weights empty. The model stays in the list, but judge then
        // declines every embedding.
        if (blob) m.weights = catalog::moments::read_vector(*blob);
        return m;
      },
      kModelVersion);
  if (!models) return fail(models.error());
  // Callers rely on this order: the front model is tried first, and its trained_at stands for the
  // whole set.
  std::stable_sort(models->begin(), models->end(),
                   [](const Model& x, const Model& y) { return preference(x.feature) < preference(y.feature); });
  return models;
}

// Lists the photos with a missing or outdated score, judges them, and writes the results in one
// separate write. Returns how many were written. A photo that no model can judge gets no row, so
// it is listed again on the next call.
Result<std::int64_t> score_project(db::Database& db, std::int64_t project_id) {
  std::vector<Model> models;
  std::vector<Candidate> candidates;
  auto listed = db.read([&](db::Connection& c) -> Status {
    auto loaded = load_models(c);
    if (!loaded) return fail(loaded.error());
    models = std::move(*loaded);
    if (models.empty()) return {};
    auto rows =
        db::read_all(c,
                     "SELECT p.id, a.score FROM photos p LEFT JOIN photo_analysis a ON a.photo_id = p.id "
                     "LEFT JOIN photo_taste t ON t.photo_id = p.id "
                     "WHERE p.project_id = ?1 AND (t.photo_id IS NULL OR t.model_at != ?2)",
                     db::columns(&Candidate::photo_id, &Candidate::score), project_id, models.front().trained_at);
    if (!rows) return fail(rows.error());
    candidates = std::move(*rows);
    return {};
  });
  if (!listed) return fail(listed.error());
  if (models.empty() || candidates.empty()) return std::int64_t{0};

  std::vector<std::pair<std::int64_t, float>> scored;
  auto judged = db.read([&](db::Connection& c) -> Status {
    for (const Candidate& cand : candidates) {
      // The models are tried in order of preference and the first that can judge the photo settles
      // it; scores of several models are never mixed.
      for (const Model& model : models) {
        auto blob = db::read_first(
            c, "SELECT vector FROM photo_embeddings WHERE photo_id = ?1 AND model = ?2",
            [](db::RowReader& r) { return r.next<std::optional<std::vector<std::uint8_t>>>(); }, cand.photo_id,
            model.feature);
        if (!blob) return fail(blob.error());
        // The outer optional is empty when there is no embedding row, the inner one when the row
        // holds a null vector. Both move on to the next model.
        if (!*blob || !**blob) continue;
        const auto embedding = catalog::moments::read_vector(***blob);
        if (auto score = model.judge(embedding, cand.score)) {
          scored.emplace_back(cand.photo_id, *score);
          break;
        }
      }
    }
    return {};
  });
  if (!judged) return fail(judged.error());

  // The front model's time is stored even when a later model gave the score. The candidate query
  // compares with this same value, so storing the judging model's own time could have such photos
  // scored again on every run.
  const std::int64_t model_at = models.front().trained_at;
  auto written = db.write([&](db::Connection& c) -> Status {
    for (const auto& [photo, score] : scored) {
      auto ok = c.execute("INSERT OR REPLACE INTO photo_taste (photo_id, score, model_at) VALUES (?1, ?2, ?3)", photo,
                          static_cast<double>(score), model_at);
      if (!ok) return fail(ok.error());
    }
    return {};
  });
  if (!written) return fail(written.error());
  return static_cast<std::int64_t>(scored.size());
}

// With a stored model the question is whether the labels have changed enough since its training;
// without one, whether any feature has enough labels of both kinds for a first training.
Result<bool> needs_training(db::Database& db) {
  return db.read([&](db::Connection& c) -> Result<bool> {
    struct Stored {
      std::string feature;
      std::int64_t positives, negatives;
    };
    // Sorting on the comparison puts the kClip model first if there is one, and otherwise leaves
    // some other model of this version.
    auto stored =
        db::read_first(c,
                       "SELECT feature, positives, negatives FROM taste_models WHERE version = ?1 "
                       "ORDER BY feature = ?2 DESC LIMIT 1",
                       db::columns(&Stored::feature, &Stored::positives, &Stored::negatives), kModelVersion, kClip);
    if (!stored) return fail(stored.error());
    if (*stored) {
      const Stored& s = **stored;
      auto now = labelled_counts(c, std::string_view(s.feature));
      if (!now) return fail(now.error());
      const std::int64_t change = std::llabs(now->first - s.positives) + std::llabs(now->second - s.negatives);
      // The threshold is a tenth of the labels trained on, but at least 20. Stored counts of 150
      // and 100 against 165 and 110 now give a change of 25, which meets the threshold of 25. For
      // small sets the floor of 20 avoids retraining after a few clicks.
      return change >= std::max<std::int64_t>((s.positives + s.negatives) / 10, 20);
    }
    for (std::string_view key : kFeatures) {
      auto counts = labelled_counts(c, key);
      // A count that fails counts as not enough.
      if (counts && counts->first >= kMinEach && counts->second >= kMinEach) return true;
    }
    return false;
  });
}

Result<bool> refresh(db::Database& db, std::int64_t project_id) {
  auto on = enabled(db);
  if (!on) return fail(on.error());
  if (!*on) return false;
  auto needed = needs_training(db);
  if (!needed) return fail(needed.error());
  if (*needed) {
    auto trained = train(db, Trigger::Refresh);
    // InvalidInput from training does not end the refresh: scoring goes on with whatever models
    // are stored. Other errors are passed on.
    if (!trained && !trained.error().is(ErrorKind::InvalidInput)) return fail(trained.error());
  }
  auto scored = score_project(db, project_id);
  if (!scored) return fail(scored.error());
  // True means that at least one score was written. False covers both a disabled feature and a run
  // with nothing to update.
  return *scored > 0;
}

std::vector<catalog::photos::LibraryFilter> library_filters() {
  const std::string score = "(SELECT ta.score FROM photo_taste ta WHERE ta.photo_id = p.id)";
  // The IS NULL key carries no {dir}, so photos without a taste score come last in either
  // direction. Equal taste scores are then ordered by a.score.
  return {{catalog::photos::LibraryFilter::Kind::Sort,
           "taste",
           {catalog::analysis::library_join()},
           {},
           score + " IS NULL, " + score + " {dir}, a.score {dir}"}};
}

}  // namespace bfx_core::taste
