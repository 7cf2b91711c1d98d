// Labels, training and the status of taste.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/taste/taste.hpp"
#include "core/util/time.hpp"

namespace bfx_core::taste {

namespace {

constexpr std::string_view kTarget = "bfx_core::taste";

// A decision is the photographer's own while it differs from the one
// auto-cull recorded writing it.
#define BFX_LABEL_CONDITION                                               \
  "s.decision IN (1, 4) AND NOT EXISTS (SELECT 1 FROM auto_decisions ad " \
  "WHERE ad.photo_id = s.photo_id AND ad.decision = s.decision)"

// Counts Picks (decision 4) and Rejects (decision 1) in one row. EXISTS instead of a join counts a
// photo once even when it has embeddings of several models, and a NULL ?1 accepts any model. sum()
// over no rows is NULL, so COALESCE turns an empty catalog into 0 and 0.
constexpr std::string_view kCountQuery =
    "SELECT COALESCE(sum(s.decision = 4), 0), COALESCE(sum(s.decision = 1), 0) FROM selections s "
    "WHERE " BFX_LABEL_CONDITION
    " AND EXISTS (SELECT 1 FROM photo_embeddings e WHERE e.photo_id = s.photo_id AND (?1 IS NULL OR e.model = ?1))";

constexpr std::string_view kSampleQuery =
    "SELECT s.decision = 4, e.vector, a.score FROM selections s "
    "JOIN photo_embeddings e ON e.photo_id = s.photo_id AND e.model = ?1 "
    "LEFT JOIN photo_analysis a ON a.photo_id = s.photo_id "
    "WHERE " BFX_LABEL_CONDITION " ORDER BY s.photo_id";

// The labels alone, without their vectors: a large catalog holds far more
// labelled vectors than the sample cap keeps, and only the kept ones are read.
constexpr std::string_view kLabelQuery =
    "SELECT s.photo_id, s.decision = 4, a.score, length(e.vector) / 4 FROM selections s "
    "JOIN photo_embeddings e ON e.photo_id = s.photo_id AND e.model = ?1 "
    "LEFT JOIN photo_analysis a ON a.photo_id = s.photo_id "
    "WHERE " BFX_LABEL_CONDITION " ORDER BY s.photo_id";

// The labels of a key by the length of their vectors (length() reads only a
// blob's size, not its bytes).
constexpr std::string_view kLengthQuery =
    "SELECT length(e.vector) / 4, COALESCE(sum(s.decision = 4), 0), COALESCE(sum(s.decision = 1), 0) "
    "FROM selections s JOIN photo_embeddings e ON e.photo_id = s.photo_id AND e.model = ?1 "
    "WHERE " BFX_LABEL_CONDITION " GROUP BY 1";

#undef BFX_LABEL_CONDITION

constexpr std::string_view kVectorQuery = "SELECT vector FROM photo_embeddings WHERE photo_id = ?1 AND model = ?2";

struct Label {
  std::int64_t photo_id = 0;
  bool pick = false;
  std::optional<double> score;
  std::size_t length = 0;  // floats in the vector
};

// Keeps the reads of one training consistent on a pooled reader, and never
// hands the reader back inside a transaction.
struct ReadTransaction {
  db::Connection& c;
  // True only once BEGIN has succeeded, so the destructor does not roll back a transaction this
  // object did not start.
  bool open = false;
  explicit ReadTransaction(db::Connection& connection) : c(connection) {}
  Status begin() {
    auto begun = c.execute_batch("BEGIN");
    if (!begun) return begun;
    open = true;
    return {};
  }
  // SQLite ends a transaction by itself on some errors, and ROLLBACK outside one is an error, so
  // the connection is asked first.
  ~ReadTransaction() {
    if (open && c.in_transaction()) (void)c.execute_batch("ROLLBACK");  // a read: nothing to keep
  }
};

// The setting read inside a transaction: absent or unreadable is true.
Result<bool> enabled_in(db::Connection& c) {
  auto text = db::read_first(
      c, "SELECT value FROM app_settings WHERE key = ?1",
      [](db::RowReader& r) { return r.next<std::optional<std::string>>(); }, kEnabledKey);
  if (!text) return fail(text.error());
  if (!*text || !**text) return true;
  auto parsed = json::parse(***text);
  // Only a JSON true or false counts; a number such as 0 or a quoted "false" parses but is no
  // boolean, so it reads as true.
  if (!parsed || !parsed->is_boolean()) return true;
  return parsed->get<bool>();
}

// Writes the JSON text that enabled_in parses. It opens no transaction of its own: train and
// forget call it inside their write, so the switch commits or rolls back with the models.
Status set_enabled_in(db::Connection& c, bool on) {
  auto changed = c.execute(
      "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      kEnabledKey, on ? "true" : "false", util::now_ms());
  if (!changed) return fail(changed.error());
  return {};
}

// The notes say why labels that count were not enough.
CoreError too_few_labels(const std::vector<std::string>& notes) {
  std::string text = i18n::tr(
      fmt::format("learning your taste needs at least {0} Picks and {0} Rejects of your own", kMinEach),
      fmt::format("mempelajari selera Anda butuh minimal {0} Pick dan {0} Reject dari Anda sendiri", kMinEach));
  for (const std::string& note : notes) text += "; " + note;
  return CoreError::invalid_input(std::move(text));
}

// One line for each key whose labels have more than one vector length.
Result<std::vector<std::string>> length_notes(db::Connection& c) {
  std::vector<std::string> notes;
  for (std::string_view key : kFeatures) {
    auto shares = db::read_all(
        c, kLengthQuery,
        [](db::RowReader& r) {
          const auto length = r.next<std::int64_t>();
          LengthShare share{static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0, 0};
          r.into(share.picks, share.rejects);
          return share;
        },
        key);
    if (!shares) return fail(shares.error());
    if (auto note = length_note(key, *shares)) notes.push_back(std::move(*note));
  }
  return notes;
}

// Stores each float as four bytes, lowest first, whatever the byte order of the machine: 1.0f has
// the bits 0x3F800000 and becomes 00 00 80 3F.
std::vector<std::uint8_t> weight_bytes(const std::vector<float>& weights) {
  std::vector<std::uint8_t> out(weights.size() * 4);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &weights[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

}  // namespace

// Picks the length with the most labels, Picks and Rejects together. A tie goes to the longer
// vector, so the answer does not depend on the order of the shares: with 60 labels of length 512
// and 60 of length 768 it is 768. Shares without labels are passed over, and if nothing remains
// the result is empty.
std::optional<LengthShare> common_length(std::span<const LengthShare> shares) {
  std::optional<LengthShare> best;
  for (const LengthShare& share : shares) {
    const std::int64_t n = share.picks + share.rejects;
    if (n <= 0) continue;
    const std::int64_t best_n = best ? best->picks + best->rejects : 0;
    if (!best || n > best_n || (n == best_n && share.length > best->length)) best = share;
  }
  return best;
}

// Returns a note only when labels differ in length. With 90 labels of one length and 10 of
// another, the note says 10 of 100 are left out if the 90 hold at least kMinEach Picks and
// kMinEach Rejects; otherwise it says the key is not learned. This is the same test read_samples
// makes, and the two must stay in step.
std::optional<std::string> length_note(std::string_view key, std::span<const LengthShare> shares) {
  const auto common = common_length(shares);
  if (!common) return std::nullopt;
  std::int64_t all = 0;
  for (const LengthShare& share : shares) all += share.picks + share.rejects;
  const std::int64_t kept = common->picks + common->rejects;
  if (kept == all) return std::nullopt;
  if (common->picks >= kMinEach && common->rejects >= kMinEach) {
    return i18n::tr(fmt::format("{}: {} of {} labels are left out of learning: their embedding has another length", key,
                                all - kept, all),
                    fmt::format("{}: {} dari {} label tidak dipakai untuk belajar: panjang embedding-nya berbeda", key,
                                all - kept, all));
  }
  return i18n::tr(fmt::format("{}: not learned: only {} Picks and {} Rejects have embeddings of one length, {} of "
                              "each are needed",
                              key, common->picks, common->rejects, kMinEach),
                  fmt::format("{}: tidak dipelajari: hanya {} Pick dan {} Reject yang panjang embedding-nya sama, "
                              "dibutuhkan {} dari masing-masing",
                              key, common->picks, common->rejects, kMinEach));
}

Result<std::pair<std::int64_t, std::int64_t>> labelled_counts(db::Connection& c,
                                                              const std::optional<std::string_view>& key) {
  auto stmt = c.prepare_cached(kCountQuery);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, key ? std::optional<std::string>(std::string(*key)) : std::nullopt);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::pair<std::int64_t, std::int64_t>{0, 0};
  db::RowReader r(*stmt);
  auto counts = r.next<std::pair<std::int64_t, std::int64_t>>();
  if (!r.ok()) return fail(*r.error());
  return counts;
}

Result<std::vector<Sample>> labelled(db::Connection& c, std::string_view key) {
  return db::read_all(
      c, kSampleQuery,
      [](db::RowReader& r) {
        Sample s;
        std::optional<std::vector<std::uint8_t>> blob;
        std::optional<double> score;
        r.into(s.pick, blob, score);
        if (blob) s.features = features(*blob, score);
        return s;
      },
      key);
}

// Gathers the training rows of one key in two passes, labels first and then the chosen vectors,
// inside one transaction so that both see the same catalog. An empty optional means the key has
// too few labels, which is no error: train goes on with the next key.
Result<std::optional<KeySamples>> read_samples(db::Connection& c, std::string_view key) {
  ReadTransaction read(c);
  if (auto begun = read.begin(); !begun) return fail(begun.error());
  auto labels = db::read_all(
      c, kLabelQuery,
      [](db::RowReader& r) {
        Label l;
        std::int64_t length = 0;
        r.into(l.photo_id, l.pick, l.score, length);
        l.length = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
        return l;
      },
      key);
  if (!labels) return fail(labels.error());
  std::int64_t positives = 0;
  for (const Label& l : *labels) positives += l.pick ? 1 : 0;
  const std::int64_t negatives = static_cast<std::int64_t>(labels->size()) - positives;
  if (positives < kMinEach || negatives < kMinEach) return std::optional<KeySamples>{};

  // Only the vectors of the length most labels share are learned from: the
  // weights fit one length, and whichever sample the shuffle put first must
  // not decide it.
  std::vector<LengthShare> shares;
  for (const Label& l : *labels) {
    auto it = std::find_if(shares.begin(), shares.end(), [&](const LengthShare& s) { return s.length == l.length; });
    if (it == shares.end()) it = shares.insert(shares.end(), LengthShare{l.length, 0, 0});
    ++(l.pick ? it->picks : it->rejects);
  }
  // Dereferenced without a check: with kMinEach above zero, the test above has made sure there is
  // at least one label.
  const LengthShare common = *common_length(shares);
  // Tested again because the labels of one length can be too few even when the total was enough.
  if (common.picks < kMinEach || common.rejects < kMinEach) {
    log::warn(kTarget, "too few taste samples of one vector length",
              {{"feature", key},
               {"length", static_cast<std::int64_t>(common.length)},
               {"picks", common.picks},
               {"rejects", common.rejects}});
    return std::optional<KeySamples>{};
  }
  const std::size_t left_out = labels->size() - static_cast<std::size_t>(common.picks + common.rejects);
  if (left_out > 0) {
    std::erase_if(*labels, [&](const Label& l) { return l.length != common.length; });
    log::warn(kTarget, "taste samples of another vector length left out",
              {{"feature", key}, {"count", static_cast<std::int64_t>(left_out)}});
  }

  // Shuffled after the other lengths are erased, since the positions index the labels that remain.
  // Cutting to the cap after the shuffle samples the whole catalog; cutting first would keep just
  // the lowest photo ids.
  auto order = shuffled_order(labels->size());
  if (order.size() > kSampleCap) order.resize(kSampleCap);

  // The kept samples' features, in shuffled order.
  KeySamples out;
  out.feature = std::string(key);
  // These count every label of the key, also those left out for their length or by the cap; the
  // size of picks is the number of rows really used.
  out.positives = positives;
  out.negatives = negatives;
  // A row is the vector's floats plus one place for the analysis score: 513 for a vector of 512.
  out.k = common.length + 1;
  out.rows.reserve(order.size() * out.k);
  auto stmt = c.prepare_cached(kVectorQuery);
  if (!stmt) return fail(stmt.error());
  for (std::size_t position : order) {
    const Label& l = (*labels)[position];
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt->reset();
    stmt->bind(1, l.photo_id).bind(2, key);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) continue;  // cannot happen inside the read transaction
    db::RowReader r(*stmt);
    auto blob = r.next<std::optional<std::vector<std::uint8_t>>>();
    if (!r.ok()) return fail(*r.error());
    // Each row must add exactly k floats, because row i is later found at i * k; one vector of
    // another length would shift all rows after it.
    if ((blob ? blob->size() / 4 : 0) != common.length) continue;  // as listed, inside the transaction
    append_features(blob ? std::span<const std::uint8_t>(*blob) : std::span<const std::uint8_t>(), l.score, out.rows);
    out.picks.push_back(l.pick ? 1 : 0);
  }
  stmt->reset();
  return std::optional<KeySamples>(std::move(out));
}

// Fits twice: first on about four fifths of the samples, to measure accuracy on the fifth held
// back, then on all of them for the weights that are kept. The accuracy therefore belongs to the
// first fit and only estimates the second.
TrainedModel fit_model(const KeySamples& samples) {
  const auto& rows = samples.rows;
  const auto& picks = samples.picks;
  const std::size_t k = samples.k;
  TrainedModel model;
  model.feature = samples.feature;
  model.positives = samples.positives;
  model.negatives = samples.negatives;
  std::vector<std::size_t> pick_at, reject_at;
  for (std::size_t i = 0; i < picks.size(); ++i) (picks[i] ? pick_at : reject_at).push_back(i);
  // The cap can leave fewer of one class than read_samples counted. Then accuracy keeps its
  // initial value and only the full fit runs. kMinEach must not drop below 5, or a hold-out of
  // zero would divide by zero below.
  if (static_cast<std::int64_t>(pick_at.size()) >= kMinEach &&
      static_cast<std::int64_t>(reject_at.size()) >= kMinEach) {
    // The fifth is taken from each class, from the front of the shuffled order. With 103 Picks and
    // 42 Rejects, 20 and 8 are held back and 83 + 34 = 117 rows train the check.
    const std::size_t hold_picks = pick_at.size() / 5, hold_rejects = reject_at.size() / 5;
    std::vector<std::size_t> training(pick_at.begin() + static_cast<std::ptrdiff_t>(hold_picks), pick_at.end());
    training.insert(training.end(), reject_at.begin() + static_cast<std::ptrdiff_t>(hold_rejects), reject_at.end());
    const Fitted check = fit_rows(rows, k, picks, training);
    auto judged_pick = [&](std::size_t i) {
      const float z = logit(check.weights, check.bias, std::span<const float>(rows.data() + i * k, k));
      return 1.0f / (1.0f + std::exp(-z)) >= 0.5f;
    };
    std::size_t right_picks = 0, right_rejects = 0;
    for (std::size_t h = 0; h < hold_picks; ++h) right_picks += judged_pick(pick_at[h]) ? 1 : 0;
    for (std::size_t h = 0; h < hold_rejects; ++h) right_rejects += judged_pick(reject_at[h]) ? 0 : 1;
    // The mean of the two classes' hit rates, so a lopsided catalog cannot flatter the model: 18
    // of 20 Picks and 6 of 8 Rejects give 0.5 * (0.9 + 0.75) = 0.825, and calling everything a
    // Pick gives 0.5.
    model.accuracy = 0.5 * (static_cast<double>(right_picks) / static_cast<double>(hold_picks) +
                            static_cast<double>(right_rejects) / static_cast<double>(hold_rejects));
  }
  const Fitted all = fit(rows, k, picks);
  model.weights = all.weights;
  model.fitted = picks.size();
  model.bias = all.bias;
  return model;
}

// Reads and fits each key outside any write, then replaces all stored models in one write. An
// error before that write leaves the old models in place, and so does having too few labels.
Result<TasteStatus> train(db::Database& db, Trigger trigger) {
  const std::int64_t trained_at = util::now_ms();
  std::vector<TrainedModel> models;
  for (std::string_view key : kFeatures) {
    // The reader goes back to the pool before the fits.
    auto samples = db.read([&](db::Connection& c) { return read_samples(c, key); });
    if (!samples) return fail(samples.error());
    if (*samples) models.push_back(fit_model(**samples));
  }
  if (models.empty()) {
    auto notes = db.read([](db::Connection& c) { return length_notes(c); });
    if (!notes) return fail(notes.error());
    return fail(too_few_labels(*notes));
  }

  auto stored = db.write([&](db::Connection& c) -> Result<bool> {
    // A forget_taste committed while a refresh was training wins over it.
    if (trigger == Trigger::Refresh) {
      auto on = enabled_in(c);
      if (!on) return fail(on.error());
      if (!*on) return false;
    }
    // All keys are cleared, so a key that no longer has enough labels does not keep an older
    // model.
    if (auto cleared = c.execute("DELETE FROM taste_models"); !cleared) return fail(cleared.error());
    for (const TrainedModel& m : models) {
      auto insert = c.prepare_cached(
          "INSERT INTO taste_models (feature, version, weights, bias, positives, negatives, accuracy, trained_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      if (!insert) return fail(insert.error());
      const auto bytes = weight_bytes(m.weights);
      insert->bind(1, m.feature).bind(2, kModelVersion).bind_blob(3, bytes).bind(4, static_cast<double>(m.bias));
      insert->bind(5, m.positives).bind(6, m.negatives).bind(7, m.accuracy).bind(8, trained_at);
      if (auto ok = insert->run(); !ok) return fail(ok.error());
    }
    // Rows left from the earlier models go in the same transaction, as in forget, so a reader does
    // not see them beside the new models.
    if (auto cleared = c.execute("DELETE FROM photo_taste"); !cleared) return fail(cleared.error());
    // Inside the store, so a forget cannot slip between the models and the switch.
    if (auto on = set_enabled_in(c, true); !on) return fail(on.error());
    return true;
  });
  if (!stored) return fail(stored.error());
  if (*stored) {
    log::info(kTarget, "learned the photographer's taste", {{"models", static_cast<std::int64_t>(models.size())}});
  }
  auto on = enabled(db);
  if (!on) return fail(on.error());
  return status(db, *on);
}

Result<bool> enabled(db::Database& db) {
  auto value = catalog::settings::get<bool>(db, kEnabledKey);
  if (!value) return fail(value.error());
  return value->value_or(true);
}

// Clears the models and turns the switch off in one write, so a refresh that is still training
// finds it off and stores nothing. The labels stay, and a later train that is not a refresh can
// learn from them again and turns the switch back on.
Status forget(db::Database& db) {
  return db.write([&](db::Connection& c) -> Status {
    if (auto gone = c.execute("DELETE FROM taste_models"); !gone) return fail(gone.error());
    if (auto gone = c.execute("DELETE FROM photo_taste"); !gone) return fail(gone.error());
    return set_enabled_in(c, false);
  });
}

Result<TasteStatus> status(db::Database& db, bool on) {
  return db.read([&](db::Connection& c) -> Result<TasteStatus> {
    TasteStatus s;
    s.enabled = on;
    auto counts = labelled_counts(c, std::nullopt);
    if (!counts) return fail(counts.error());
    s.picks = counts->first;
    s.rejects = counts->second;
    // The comparison with kClip is 1 or 0, so descending order puts that model first and falls
    // back to another one. Models of another version are ignored, and with no match s.model stays
    // empty. The members are listed in the order of the selected columns.
    auto model = db::read_first(
        c,
        "SELECT feature, positives, negatives, accuracy, trained_at FROM taste_models WHERE version = ?1 "
        "ORDER BY feature = ?2 DESC LIMIT 1",
        db::columns(&TasteModelInfo::feature, &TasteModelInfo::picks, &TasteModelInfo::rejects,
                    &TasteModelInfo::accuracy, &TasteModelInfo::trained_at),
        kModelVersion, kClip);
    if (!model) return fail(model.error());
    s.model = std::move(*model);
    auto notes = length_notes(c);
    if (!notes) return fail(notes.error());
    s.notes = std::move(*notes);
    return s;
  });
}

json::Json TasteModelInfo::to_json() const { return json_table().write(*this); }

json::Json TasteStatus::to_json() const { return json_table().write(*this); }

}  // namespace bfx_core::taste
