// The AI and face stages against a fake AI runtime: what each batch reads,
// what the runtime is given, and what the commits write.
#include "core/pipeline/analysis/ai_stage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/analysis/ai.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/tests/pictures.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/imaging/encode.hpp"
#include "core/pipeline/analysis/analysis_stage.hpp"
#include "core/pipeline/analysis/tests/analysis_row.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using analysis::Measurements;
using analysis::ai::AiError;
using analysis::ai::AiOutcome;
using analysis::ai::FaceObservation;
using analysis::scoring::Component;
using analysis::scoring::ComponentStatus;
using analysis::scoring::Unavailable;
using pipeline::AiRuntime;
using pipeline::FaceIdentities;
using pipeline::FacesOfPicture;
using pipeline::ResultPair;
using pipeline::analysis::AiResult;
using pipeline::analysis::AiStage;
using pipeline::analysis::AiTaken;
using pipeline::analysis::AnalysisStage;
using pipeline::analysis::FaceStage;
using pipeline::analysis::FaceUpdate;
using pipeline::stages::Failure;
namespace flags = analysis::scoring::flags;

namespace ai_stage_test {

// Answers from functions of the pictures it is given, and records them.
class FakeAi final : public AiRuntime {
 public:
  // Handed out by `unusable()`; empty means the runtime works.
  std::optional<AiError> broken;
  // By default no faces are found and the aesthetic result fails, so a test sees partial success
  // unless it sets its own. The CLIP vector has a length of about one: 512 × 0.0442² ≈ 1.0.
  std::function<AiOutcome(const imaging::RgbPicture&)> outcome = [](const imaging::RgbPicture&) {
    return AiOutcome{std::vector<FaceObservation>{}, std::vector<float>(512, 0.0442f),
                     std::unexpected(AiError::inference("no text model"))};
  };
  // One feature of 128 values per face, again about unit length: 128 × 0.088² ≈ 0.99.
  std::function<FaceIdentities(const FacesOfPicture&)> identities = [](const FacesOfPicture& p) {
    return FaceIdentities(std::vector<std::vector<float>>(p.faces.size(), std::vector<float>(128, 0.088f)));
  };
  std::size_t drop_last = 0;  // outcomes left off the end of a batch
  // Where identities are read from; none: anywhere.
  std::function<std::optional<imaging::PixelArea>(const FaceObservation&, imaging::Size)> area;

  // The runtime's methods are const, so the recording members are mutable; the mutex covers the
  // two lists, not the settings above, which a test changes between calls.
  mutable std::mutex mutex;
  mutable std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> batches;  // picture sizes per call
  mutable std::vector<std::size_t> identity_calls;                                    // requests per call

  std::string results_key() const override { return "fake"; }
  std::optional<AiError> unusable() const override { return broken; }
  bool has_model(pipeline::ModelId) const override { return true; }
  std::vector<AiOutcome> analyze_batch(const std::vector<imaging::RgbPicture>& pictures) const override {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<AiOutcome> out;
    for (const auto& p : pictures) {
      sizes.emplace_back(p.width, p.height);
      out.push_back(outcome(p));
    }
    // `min` keeps the subtraction from wrapping when more is dropped than there is: 3 dropped from
    // 1 outcome leaves 0. The size can only shrink, so the extra argument is never inserted.
    out.resize(out.size() - std::min(drop_last, out.size()), AiOutcome{{}, {}, {}});
    std::lock_guard lock(mutex);
    batches.push_back(std::move(sizes));
    return out;
  }
  std::vector<FaceIdentities> face_identities_many(const std::vector<FacesOfPicture>& pictures) const override {
    std::vector<FaceIdentities> out;
    for (const auto& p : pictures) out.push_back(identities(p));
    std::lock_guard lock(mutex);
    // Counts pictures, not faces: one request with two faces adds a 1.
    identity_calls.push_back(pictures.size());
    return out;
  }
  std::optional<imaging::PixelArea> face_identity_area(const FaceObservation& face, imaging::Size size) const override {
    return area ? area(face, size) : std::nullopt;
  }
};

// The box is in fractions of the picture's width and height, not pixels. The eyes are closed in
// every face made here, which is what sets the closed-eyes flag in the merge test.
FaceObservation face_at(float x, float y, float w, float h, std::optional<float> quality = 0.8f) {
  FaceObservation f;
  f.bbox = {x, y, w, h};
  f.score = 0.93f;
  f.quality = quality;
  f.eyes = analysis::ai::EyeObservation{0.1f, 0.1f, 0.1f, 0.9f, analysis::ai::EyeState::Closed};
  return f;
}

using Row = bfx_test::AnalysisRow;

// A temporary catalog with one project, its preview cache and the fake runtime. Members are
// initialised in the order they are declared, and `project` and `folder` are made through `build`,
// which needs `cat`, so the order must stay.
struct Fixture {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder build{*cat.db};
  std::int64_t project = build.project("P");
  std::int64_t folder = build.folder(project, "/p");
  cache::ProjectCache cache{cat.dir / "cache"};
  std::shared_ptr<FakeAi> fake = std::make_shared<FakeAi>();
  // The live AI configuration number. Stages are made with 7 as the number they started under, so
  // storing anything else here turns their results stale.
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(7);
  int next = 0;

  // The defaults give a stage that can run. With `runtime` false and no reason, the stage has to
  // find a reason itself. The callback shares ownership of the counter, so it sees later changes
  // to it.
  std::shared_ptr<AiStage> ai_stage(std::optional<Unavailable> reason = std::nullopt, bool runtime = true) {
    AiTaken taken{reason, runtime ? fake : nullptr, 7, [g = generation] { return g->load(); }};
    return std::make_shared<AiStage>(cache, cat.db, nullptr, project, std::move(taken));
  }
  std::shared_ptr<FaceStage> face_stage() {
    return std::make_shared<FaceStage>(cache, cat.db, nullptr, project, fake, 7,
                                       [g = generation] { return g->load(); });
  }

  // The assertions return from this helper only: after a failure here the calling test goes on,
  // though it is marked failed.
  void preview(std::int64_t id, const bfx_test::Picture& p) {
    auto jpeg = imaging::encode::encode_jpeg(imaging::RgbPicture{p.width, p.height, p.pixels}, 90);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(cache.write(cache::CacheKind::Preview, id, *jpeg));
  }
  // A photo analysed by the analysis stage from a preview of this picture.
  std::int64_t analysed(const bfx_test::Picture& p = bfx_test::checkerboard(640, 400, 8)) {
    bfx_test::PhotoSpec shot;
    shot.project_id = project;
    shot.folder_id = folder;
    shot.file_name = "p" + std::to_string(next++) + ".jpg";
    // Thumbnail done, as it would be for a photo with a preview in the cache.
    shot.thumb_state = 1;
    const std::int64_t id = build.photo(shot);
    preview(id, p);
    // The real stage writes the row, so tests start from what it leaves: analysis done, AI
    // pending, no faces result and a "classic-v1" vector.
    AnalysisStage stage(cache, cat.db, project);
    std::vector<ResultPair<analysis::AnalysisOutput>> results;
    results.emplace_back(id, stage.process(id));
    EXPECT_TRUE(cat.db->write([&](db::Connection& c) { return stage.commit(c, results); }));
    return id;
  }
  void sql(const std::string& statement) { build.exec(statement); }
  // Reads the first column of the first row, as text for std::string and as an integer cast to T
  // otherwise. The result is dereferenced unchecked, so the statement has to succeed and find a
  // row.
  template <class T>
  T scalar(const std::string& statement) {
    return *cat.db->read([&](db::Connection& c) {
      return c.query_row(statement, [](const db::Statement& s) {
        if constexpr (std::is_same_v<T, std::string>) {
          return s.column_text(0);
        } else {
          return static_cast<T>(s.column_i64(0));
        }
      });
    });
  }
  std::optional<Row> row(std::int64_t id) { return bfx_test::analysis_row(*cat.db, id); }
  // Needs an analysis row to exist: the optional from `row` is dereferenced directly.
  Measurements measurements(std::int64_t id) {
    auto m = Measurements::from_text(row(id)->measurements);
    EXPECT_TRUE(m) << m.error();
    return *m;
  }
  // The AI state first, then the face state. In the numbers compared below, 0 is pending, 1 done,
  // 2 failed and 3 unavailable.
  std::pair<int, int> states(std::int64_t id) {
    const std::string where = " FROM photos WHERE id = " + std::to_string(id);
    return {scalar<int>("SELECT ai_state" + where), scalar<int>("SELECT face_state" + where)};
  }
  // The photo's "clip-vit-b32" values, or none.
  std::optional<std::vector<float>> clip(std::int64_t id) {
    auto rows = *cat.db->read([&](db::Connection& c) {
      return c.query_all(
          "SELECT dim, vector FROM photo_embeddings WHERE photo_id = ?1 AND model = 'clip-vit-b32'",
          [](const db::Statement& s) {
            return std::pair{s.column_i64(0), s.column_blob(1)};
          },
          id);
    });
    if (rows.empty()) return std::nullopt;
    auto values = analysis::embedding::from_blob(rows.front().second);
    // The dim column must agree with the number of floats the blob holds.
    EXPECT_EQ(static_cast<std::size_t>(rows.front().first), values.size());
    return values;
  }
  // Takes ids through processing and commit without asking `pending`, so a photo's state does not
  // keep it out. Results pair with ids by position; when a stage answers short, the last ids get
  // no pair.
  template <class S>
  std::vector<std::int64_t> run(S& stage, const std::vector<std::int64_t>& ids) {
    auto results = stage.process_batch(ids);
    std::vector<ResultPair<typename S::Output>> pairs;
    for (std::size_t i = 0; i < results.size(); ++i) pairs.emplace_back(ids[i], std::move(results[i]));
    auto committed = cat.db->write([&](db::Connection& c) { return stage.commit(c, pairs); });
    EXPECT_TRUE(committed) << committed.error().to_string();
    return committed ? *committed : std::vector<std::int64_t>{};
  }
};

TEST(AiStageTest, PendingTakesAnalysedPhotosWhoseAiIsPending) {
  Fixture f;
  // Declared left to right, so the ids ascend from a to d, the order the expected lists rely on.
  const auto a = f.analysed(), b = f.analysed(), c = f.analysed(), d = f.analysed();
  f.sql("UPDATE photos SET ai_state = 1 WHERE id = " + std::to_string(b));
  f.sql("UPDATE photos SET analysis_state = 0 WHERE id = " + std::to_string(c));
  auto stage = f.ai_stage();
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& conn) { return stage->pending(conn, f.project, 0, 512); }),
            (std::vector<std::int64_t>{a, d}));
  // The cursor is exclusive and the limit applies after the filter: past a, the photos b and c do
  // not qualify, so a page of one holds d.
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& conn) { return stage->pending(conn, f.project, a, 1); }),
            std::vector<std::int64_t>{d});
}

TEST(AiStageTest, TheReasonAiCannotRun) {
  auto runtime = std::make_shared<FakeAi>();
  // Switched off wins even though this runtime is usable.
  EXPECT_EQ(pipeline::analysis::unavailable_reason(false, runtime.get()), Unavailable(Unavailable::Code::AiOff));
  EXPECT_EQ(pipeline::analysis::unavailable_reason(true, nullptr), Unavailable(Unavailable::Code::AiNotAvailable));
  EXPECT_EQ(pipeline::analysis::unavailable_reason(true, runtime.get()), std::nullopt);
  struct Case {
    AiError error;
    Unavailable reason;
  };
  // What the runtime reports maps to a reason of its own where one exists; a library that does not
  // load becomes a general failure carrying the error's display text.
  const Case cases[] = {
      {AiError::runtime_missing(), Unavailable(Unavailable::Code::RuntimeMissing)},
      {AiError::no_models(), Unavailable(Unavailable::Code::NoModels)},
      {AiError::model_missing("YuNet face detector"), Unavailable::model_missing("YuNet face detector")},
      {AiError::runtime_load("/x/lib.so", "bad ELF"),
       Unavailable::failed(AiError::runtime_load("/x/lib.so", "bad ELF").display())},
  };
  for (const auto& c : cases) {
    runtime->broken = c.error;
    EXPECT_EQ(pipeline::analysis::unavailable_reason(true, runtime.get()), c.reason) << c.error.display();
  }
}

TEST(AiStageTest, AiThatCannotRunMarksEveryPhotoUnavailable) {
  struct Case {
    const char* name;
    std::optional<Unavailable> reason;
    bool runtime;
    std::string code;
  };
  // The first two cases pass a working runtime along with a reason, so they show that the reason
  // alone stops the stage. The third passes neither, and the stage must still name a code.
  const Case cases[] = {
      {"switched off", Unavailable(Unavailable::Code::AiOff), true, "ai_off"},
      {"runtime missing", Unavailable(Unavailable::Code::RuntimeMissing), true, "runtime_missing"},
      {"no reason and no runtime", std::nullopt, false, "ai_not_in_build"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto id = f.analysed();
    // Earlier AI findings: the AI flags, faces, a face state and a CLIP row.
    Measurements m = f.measurements(id);
    // Planted in the measurements text only; the technical_flags column keeps what the analysis
    // stage wrote. The commit has to leave both without AI flags.
    m.flags |= flags::kFocusMissed | flags::kEyesClosed | flags::kFaceNotSharp;
    // A score of 1 is a marker: any other value afterwards shows that the score was computed
    // again.
    f.sql("UPDATE photo_analysis SET measurements_json = '" + m.to_text() +
          "', faces_json = '[]', score = 1 WHERE photo_id = " + std::to_string(id));
    f.sql("UPDATE photos SET face_state = 1 WHERE id = " + std::to_string(id));
    const Row before = *f.row(id);

    auto stage = f.ai_stage(c.reason, c.runtime);
    EXPECT_EQ(f.run(*stage, {id}), std::vector<std::int64_t>{id}) << c.name;
    EXPECT_TRUE(f.fake->batches.empty()) << c.name;
    const Row after = *f.row(id);
    // The AI state becomes unavailable, and the face state planted as done goes back to pending.
    EXPECT_EQ(f.states(id), (std::pair{3, 0})) << c.name;
    EXPECT_FALSE(after.faces) << c.name;
    EXPECT_EQ(after.flags & flags::kAiOwned, 0) << c.name;
    ASSERT_TRUE(after.score) << c.name;
    EXPECT_NE(*after.score, 1.0) << c.name;
    // What the analysis stage measured must survive: the commit updates the AI side of the row and
    // leaves these columns alone.
    EXPECT_EQ(std::tie(after.engine_version, after.histogram, after.focus_map, after.analyzed_at),
              std::tie(before.engine_version, before.histogram, before.focus_map, before.analyzed_at))
        << c.name;
    const Measurements stored = f.measurements(id);
    EXPECT_EQ(stored.flags, after.flags) << c.name;
    // Each component that depends on AI has to carry the reason, so a reader of the row can tell
    // why it has no score.
    for (Component comp : {Component::Faces, Component::Eyes, Component::Aesthetic}) {
      const auto* r = stored.component(comp);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->status, ComponentStatus::Unavailable) << c.name;
      ASSERT_TRUE(r->reason);
      EXPECT_EQ(r->reason->to_json()["code"], c.code) << c.name;
    }
    EXPECT_FALSE(f.clip(id)) << c.name;
  }
}

TEST(AiStageTest, TheRuntimeResultsAreMergedScoredAndStored) {
  Fixture f;
  const auto with_face = f.analysed(), without = f.analysed(bfx_test::grey(300, 200, 100));
  // Set to done for both photos so that the return to pending after the merge can be seen.
  f.sql("UPDATE photos SET face_state = 1");
  const Row before = *f.row(with_face);
  // The checkerboard (640 wide) gets one counted face with closed eyes.
  f.fake->outcome = [](const imaging::RgbPicture& p) {
    std::vector<FaceObservation> faces;
    if (p.width == 640) faces.push_back(face_at(0.3f, 0.3f, 0.25f, 0.4f));
    std::vector<float> clip(512, 0.0f);
    // The two vectors have their 1 at different places, index 0 for the 640 wide picture and index
    // 1 for the other, so results stored under the wrong photo would show.
    clip[p.width == 640 ? 0 : 1] = 1.0f;
    return AiOutcome{faces, clip, analysis::ai::AestheticResult{6.0f, {}}};
  };
  auto stage = f.ai_stage();
  EXPECT_EQ(f.run(*stage, {with_face, without}), (std::vector<std::int64_t>{with_face, without}));
  ASSERT_EQ(f.fake->batches.size(), 1u);  // one call for the batch
  EXPECT_EQ(f.fake->batches[0], (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{640, 400}, {300, 200}}));

  const Row after = *f.row(with_face);
  EXPECT_EQ(f.states(with_face), (std::pair{1, 0}));
  EXPECT_EQ(f.states(without), (std::pair{1, 0}));
  ASSERT_TRUE(after.faces);
  EXPECT_EQ(*after.faces, analysis::ai::faces_to_text({face_at(0.3f, 0.3f, 0.25f, 0.4f)}));
  // A detector that ran and found nothing stores an empty list; NULL is kept for having no faces
  // result at all.
  EXPECT_EQ(f.row(without)->faces, "[]");
  EXPECT_TRUE(after.flags & flags::kEyesClosed);
  EXPECT_EQ(std::tie(after.engine_version, after.histogram, after.focus_map, after.analyzed_at),
            std::tie(before.engine_version, before.histogram, before.focus_map, before.analyzed_at));
  const Measurements m = f.measurements(with_face);
  EXPECT_EQ(m.component(Component::Eyes)->summary, "Eyes closed");
  EXPECT_EQ(m.component(Component::Aesthetic)->status, ComponentStatus::Measured);
  ASSERT_TRUE(m.component(Component::Faces)->score);
  // Scored again: the closed eyes cap the total.
  ASSERT_TRUE(after.score);
  EXPECT_NE(after.score, before.score);
  // The fake's good aesthetic value of 6 cannot lift the total past 40 while the eyes are closed.
  EXPECT_LE(*after.score, 40.0);
  ASSERT_TRUE(after.score_json);
  auto clip = f.clip(with_face);
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->size(), 512u);
  EXPECT_EQ((*clip)[0], 1.0f);
  EXPECT_EQ((*f.clip(without))[1], 1.0f);
  // The classic descriptor stays beside it.
  EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_embeddings WHERE model = 'classic-v1'"), 2);
}

TEST(AiStageTest, AFailedPreviewFailsOnlyItsPhoto) {
  Fixture f;
  const auto a = f.analysed(), missing = f.analysed(), corrupt = f.analysed(), d = f.analysed();
  std::filesystem::remove(f.cache.path(cache::CacheKind::Preview, missing));
  // Starts with the JPEG start marker but holds no picture, so the file opens and the decoder
  // rejects it. The removed file above fails earlier, at opening, which gives the other error
  // code.
  ASSERT_TRUE(f.cache.write(cache::CacheKind::Preview, corrupt, std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2}));
  auto stage = f.ai_stage();
  auto results = stage->process_batch({a, missing, corrupt, d});
  ASSERT_EQ(results.size(), 4u);
  // One picture per photo: the failed ones as 1×1 black.
  ASSERT_EQ(f.fake->batches.size(), 1u);
  EXPECT_EQ(f.fake->batches[0],
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{640, 400}, {1, 1}, {1, 1}, {640, 400}}));
  // The fake answered for the 1×1 pictures too, so these errors show that a failed preview
  // outweighs the runtime's outcome at its position.
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().code, "not_found");
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().code, "corrupt");
  EXPECT_TRUE(results[0] && results[3]);

  std::vector<ResultPair<AiResult>> pairs;
  const std::vector<std::int64_t> ids{a, missing, corrupt, d};
  // Pairs are built by position, which is right because the batch returned a result for each id,
  // failures included.
  for (std::size_t i = 0; i < 4; ++i) pairs.emplace_back(ids[i], std::move(results[i]));
  ASSERT_TRUE(f.cat.db->write([&](db::Connection& c) { return stage->commit(c, pairs); }));
  EXPECT_EQ(f.states(a).first, 1);
  EXPECT_EQ(f.states(missing).first, 2);
  EXPECT_EQ(f.states(corrupt).first, 2);
  EXPECT_EQ(f.states(d).first, 1);
  // Unlike the analysis stage, no new preview is asked for.
  EXPECT_EQ(f.scalar<int>("SELECT thumb_state FROM photos WHERE id = " + std::to_string(missing)), 1);
  EXPECT_FALSE(f.clip(missing));
}

TEST(AiStageTest, FailuresOfOnePhotoAndWhatTheyWrite) {
  Fixture f;
  const auto no_row = f.analysed(), unreadable = f.analysed(), cancelled = f.analysed(), other = f.analysed(),
             deferred = f.analysed();
  // Without an analysis row there is nothing to merge AI results into, so this photo fails while
  // the rest of its batch goes on.
  f.sql("DELETE FROM photo_analysis WHERE photo_id = " + std::to_string(no_row));
  // Valid JSON that is not a set of measurements: the text parses but does not read.
  f.sql("UPDATE photo_analysis SET measurements_json = '{\"nope\":1}' WHERE photo_id = " + std::to_string(unreadable));
  auto stage = f.ai_stage();
  auto results = stage->process_batch({no_row, unreadable});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_TRUE(results[1].error().message.starts_with("serialization error: ")) << results[1].error().message;

  std::vector<ResultPair<AiResult>> pairs;
  pairs.emplace_back(no_row, std::move(results[0]));
  pairs.emplace_back(unreadable, std::move(results[1]));
  // The last three failures are made by hand to cover a cancellation, a crash and a lack of
  // memory, which are awkward to provoke in a real batch.
  pairs.emplace_back(cancelled, std::unexpected(Failure::from(CoreError::cancelled())));
  pairs.emplace_back(other, std::unexpected(Failure::crash("boom")));
  pairs.emplace_back(deferred, std::unexpected(Failure::from(CoreError::io_errno("/p", ENOMEM))));
  auto ids = f.cat.db->write([&](db::Connection& c) { return stage->commit(c, pairs); });
  ASSERT_TRUE(ids);
  // Every id comes back, also for the two photos whose state stays pending.
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{no_row, unreadable, cancelled, other, deferred}));
  EXPECT_EQ(f.states(no_row).first, 2);
  EXPECT_EQ(f.states(unreadable).first, 2);
  EXPECT_EQ(f.states(cancelled).first, 0);
  EXPECT_EQ(f.states(other).first, 2);
  EXPECT_EQ(f.states(deferred).first, 0);  // memory that could not be had: tried again
  // A failed AI stage marks its own state and leaves the photo's general status as it was.
  EXPECT_EQ(f.scalar<std::string>("SELECT status FROM photos WHERE id = " + std::to_string(other)), "ok");
}

TEST(AiStageTest, AFailedEmbeddingKeepsTheEarlierRowAndBatchesKeepTheirLength) {
  Fixture f;
  const auto id = f.analysed();
  // An earlier vector of one value; the bytes are 1.0f with the low byte first, which the check
  // after the commit reads back.
  f.sql("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (" + std::to_string(id) +
        ", 'clip-vit-b32', 1, x'0000803f')");
  f.fake->outcome = [](const imaging::RgbPicture&) {
    return AiOutcome{std::vector<FaceObservation>{}, std::unexpected(AiError::model_missing("CLIP image encoder")),
                     analysis::ai::AestheticResult{6.0f, {}}};
  };
  auto stage = f.ai_stage();
  // A batch of one returns exactly one result.
  auto one = stage->process(id);
  // A missing image encoder costs the embedding, not the whole result: the stage counts as run and
  // has the other outcomes to store.
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->ran);
  EXPECT_FALSE(one->embedding);
  EXPECT_EQ(f.run(*stage, {id}), std::vector<std::int64_t>{id});
  EXPECT_EQ(f.states(id).first, 1);
  // The failed embedding neither deletes nor overwrites the earlier row, though the photo is
  // marked done.
  EXPECT_EQ(*f.clip(id), std::vector<float>{1.0f});

  // A runtime that answers short: only the photos it answered for get results.
  const auto b = f.analysed();
  // With one outcome dropped, a batch of two yields one result. A batch of one then yields none,
  // and `process` has to turn that into a failure instead of reading a result that is not there.
  f.fake->drop_last = 1;
  EXPECT_EQ(stage->process_batch({id, b}).size(), 1u);
  EXPECT_FALSE(stage->process(b));
}

TEST(AiStageTest, AStaleBatchWritesNothing) {
  Fixture f;
  const auto id = f.analysed();
  const Row before = *f.row(id);
  auto stage = f.ai_stage();
  // Processed under generation 7, so the results themselves are good; the commit alone has to
  // notice the change.
  auto results = stage->process_batch({id});
  std::vector<ResultPair<AiResult>> pairs;
  pairs.emplace_back(id, std::move(results[0]));
  f.generation->store(8);  // the AI configuration changed while the batch ran
  auto ids = f.cat.db->write([&](db::Connection& c) { return stage->commit(c, pairs); });
  ASSERT_TRUE(ids);
  // An empty list, unlike a batch of failures, because nothing about these photos changed.
  EXPECT_TRUE(ids->empty());
  // Still pending, so a stage started under the new configuration picks the photo up again.
  EXPECT_EQ(f.states(id), (std::pair{0, 0}));
  EXPECT_EQ(*f.row(id), before);
  EXPECT_FALSE(f.clip(id));
}

TEST(FaceStageTest, PendingTakesPhotosWithAiResultsWhoseFacesArePending) {
  Fixture f;
  const auto a = f.analysed(), b = f.analysed(), c = f.analysed();
  f.sql("UPDATE photos SET ai_state = 1");
  f.sql("UPDATE photos SET face_state = 1 WHERE id = " + std::to_string(b));
  // A photo whose AI was unavailable has no faces to work from; a done AI state is required, not
  // merely one that is no longer pending.
  f.sql("UPDATE photos SET ai_state = 3 WHERE id = " + std::to_string(c));
  auto stage = f.face_stage();
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& conn) { return stage->pending(conn, f.project, 0, 512); }),
            std::vector<std::int64_t>{a});
}

TEST(FaceStageTest, EachPhotoGetsItsFaceRows) {
  Fixture f;
  // The photo named `null` needs no setup: the analysis stage already stored NULL as its
  // faces_json.
  const auto two = f.analysed(), empty = f.analysed(), null = f.analysed(), unreadable = f.analysed(),
             no_preview = f.analysed(), refused = f.analysed();
  // The second face has no quality, so the stored faces text covers the optional value as well.
  const std::string two_faces =
      analysis::ai::faces_to_text({face_at(0.1f, 0.1f, 0.2f, 0.3f), face_at(0.6f, 0.2f, 0.2f, 0.3f, std::nullopt)});
  for (auto id : {two, no_preview, refused}) {
    f.sql("UPDATE photo_analysis SET faces_json = '" + two_faces + "' WHERE photo_id = " + std::to_string(id));
  }
  f.sql("UPDATE photo_analysis SET faces_json = '[]' WHERE photo_id = " + std::to_string(empty));
  f.sql("UPDATE photo_analysis SET faces_json = 'not json' WHERE photo_id = " + std::to_string(unreadable));
  std::filesystem::remove(f.cache.path(cache::CacheKind::Preview, no_preview));
  // Earlier face rows of the photo now without faces go; those of the photos
  // without a faces result that reads stay.
  for (auto id : {empty, null, unreadable}) {
    f.sql("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature) VALUES (" + std::to_string(id) +
          ", 0, 0.1, 0.1, 0.2, 0.2, 0.9, x'00')");
  }
  f.sql("UPDATE photos SET ai_state = 1");
  // The second request (the last photo's) is refused.
  auto calls = std::make_shared<int>(0);
  // Counts the pictures asked about. The photo without a preview never gets that far, so call 0 is
  // for `two` and call 1 for `refused`.
  f.fake->identities = [calls](const FacesOfPicture&) -> FaceIdentities {
    if ((*calls)++ == 1) return std::unexpected(AiError::inference("the identity model broke"));
    return std::vector<std::vector<float>>{std::vector<float>(128, 0.088f)};  // one feature for two faces
  };
  auto stage = f.face_stage();
  const std::vector<std::int64_t> ids{two, empty, null, unreadable, no_preview, refused};
  auto results = stage->process_batch(ids);
  ASSERT_EQ(results.size(), ids.size());
  // A single call carrying two pictures, although six photos were in the batch.
  ASSERT_EQ(f.fake->identity_calls, std::vector<std::size_t>{2});  // previews only for photos with faces
  // Two layers are checked: the result holds no error, and the optional inside it holds a list of
  // faces.
  ASSERT_TRUE(results[0] && *results[0]);
  // The fake gave one feature for two faces, so the face without a feature is left out.
  ASSERT_EQ((*results[0])->size(), 1u);
  EXPECT_EQ((**results[0])[0].first, face_at(0.1f, 0.1f, 0.2f, 0.3f));
  ASSERT_TRUE(results[1] && *results[1]);
  EXPECT_TRUE((*results[1])->empty());
  ASSERT_TRUE(results[2]);
  // An empty optional tells the commit to leave existing rows alone, whereas the empty list of the
  // photo before it tells the commit to clear them.
  EXPECT_FALSE(*results[2]);  // no faces result
  ASSERT_FALSE(results[3]);
  EXPECT_NE(results[3].error().message.find("the faces of the photo do not read"), std::string::npos);
  ASSERT_FALSE(results[4]);
  EXPECT_EQ(results[4].error().code, "not_found");
  ASSERT_FALSE(results[5]);
  EXPECT_EQ(results[5].error().code, "internal");
  EXPECT_NE(results[5].error().message.find("the identity model broke"), std::string::npos);

  std::vector<ResultPair<FaceUpdate>> pairs;
  for (std::size_t i = 0; i < ids.size(); ++i) pairs.emplace_back(ids[i], std::move(results[i]));
  auto committed = f.cat.db->write([&](db::Connection& c) { return stage->commit(c, pairs); });
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->empty());  // face rows are not announced as photo changes
  EXPECT_EQ(f.states(two).second, 1);
  struct Kept {
    std::int64_t id;
    int state, rows;
  };
  // Rows go only where the faces result says there are none. Without a result the photo is done
  // and keeps its row; with an unreadable one it fails and keeps it too.
  for (const Kept& k : {Kept{empty, 1, 0}, Kept{null, 1, 1}, Kept{unreadable, 2, 1}}) {
    EXPECT_EQ(f.states(k.id).second, k.state) << k.id;
    EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_faces WHERE photo_id = " + std::to_string(k.id)), k.rows)
        << k.id;
  }
  EXPECT_EQ(f.states(no_preview).second, 2);
  EXPECT_EQ(f.states(refused).second, 2);
  auto row = *f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT x, y, w, h, score, quality, feature FROM photo_faces WHERE photo_id = ?1",
        [](const db::Statement& s) {
          return std::tuple{s.column_f64(0), s.column_f64(1),     s.column_f64(2), s.column_f64(3),
                            s.column_f64(4), s.column_opt_f64(5), s.column_blob(6)};
        },
        two);
  });
  // Compared with the float widened to double, since 0.1f widened is not the double 0.1.
  EXPECT_EQ(std::get<0>(row), static_cast<double>(0.1f));
  EXPECT_EQ(std::get<3>(row), static_cast<double>(0.3f));
  EXPECT_EQ(std::get<4>(row), static_cast<double>(0.93f));
  EXPECT_EQ(std::get<5>(row), static_cast<double>(0.8f));
  // 128 floats of 4 bytes each make 512 bytes.
  EXPECT_EQ(std::get<6>(row).size(), 512u);
}

TEST(FaceStageTest, OnlyThePartsTheIdentitiesAreReadFromAreDecoded) {
  Fixture f;
  const auto picture = bfx_test::graded_mosaic(640, 400, 4, 21);
  const auto first = f.analysed(picture), second = f.analysed(picture);
  const std::string faces =
      analysis::ai::faces_to_text({face_at(0.1f, 0.1f, 0.2f, 0.3f), face_at(0.6f, 0.5f, 0.15f, 0.3f)});
  // No WHERE clause: both photos get the same two faces.
  f.sql("UPDATE photo_analysis SET faces_json = '" + faces + "'");
  f.sql("UPDATE photos SET ai_state = 1");
  // The box of a face in pixels, widened by 10 on each side.
  auto area_of = [](const FaceObservation& face, imaging::Size size) {
    // For the first face in a 640×400 picture: left 64 − 10 = 54, top 40 − 10 = 30, width 128 + 20
    // = 148, height 120 + 20 = 140. The arithmetic is unsigned, so a box has to start at least 10
    // pixels from the left and top edges.
    const auto left = static_cast<std::uint32_t>(face.bbox[0] * static_cast<float>(size.width)) - 10;
    const auto top = static_cast<std::uint32_t>(face.bbox[1] * static_cast<float>(size.height)) - 10;
    return imaging::PixelArea{left, top, static_cast<std::uint32_t>(face.bbox[2] * static_cast<float>(size.width)) + 20,
                              static_cast<std::uint32_t>(face.bbox[3] * static_cast<float>(size.height)) + 20};
  };
  // An identity is the pixels of the area; the corner tells a whole picture.
  auto corners = std::make_shared<std::vector<int>>();
  f.fake->identities = [area_of, corners](const FacesOfPicture& p) -> FaceIdentities {
    std::vector<std::vector<float>> out;
    for (const auto& face : p.faces) {
      const imaging::PixelArea a = area_of(face, p.picture.size());
      std::vector<float> values;
      for (std::uint32_t y = a.y; y < a.y + a.height; ++y) {
        for (std::uint32_t x = a.x; x < a.x + a.width; ++x) {
          // Takes one of the three channels, changing from pixel to pixel, so all channels are
          // covered without keeping three values for each.
          values.push_back(p.picture.pixels[(std::size_t{y} * p.picture.width + x) * 3 + (x + y) % 3]);
        }
      }
      out.push_back(std::move(values));
    }
    // The middle channel of pixel (639, 399), the last one of the 640×400 picture.
    corners->push_back(p.picture.pixels[(std::size_t{p.picture.width} * 399 + 639) * 3 + 1]);
    return out;
  };
  // The same stage runs twice: first with no area given, which decodes whole pictures, then with
  // areas set. The identities of the first run are what the second is measured against.
  auto stage = f.face_stage();
  const auto whole = stage->process_batch({first, second});
  f.fake->area = [area_of](const FaceObservation& face, imaging::Size size) -> std::optional<imaging::PixelArea> {
    return area_of(face, size);
  };
  const auto parts = stage->process_batch({first, second});
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(parts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(whole[i] && parts[i] && *whole[i] && *parts[i]) << i;
    ASSERT_EQ((*whole[i])->size(), 2u);
    ASSERT_EQ((*parts[i])->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      // Guards against comparing two empty lists; the first face alone gives 148 × 140 = 20720
      // values.
      EXPECT_GT((**whole[i])[k].second.size(), 1000u);
      EXPECT_EQ((**parts[i])[k].second, (**whole[i])[k].second) << i << " face " << k;
    }
  }
  // The bottom right corner is far from both faces: decoded at first, black after.
  ASSERT_EQ(corners->size(), 4u);
  // Entries 0 and 1 come from the whole pictures, 2 and 3 from the partial ones.
  EXPECT_NE((*corners)[0], 0);
  EXPECT_EQ((*corners)[2], 0);
  EXPECT_EQ((*corners)[3], 0);
}

TEST(FaceStageTest, APersonAndPinCarryOverToTheFaceInTheSamePlace) {
  Fixture f;
  const auto id = f.analysed();
  f.sql("INSERT INTO people (id, project_id, name, created_at) VALUES (5, " + std::to_string(f.project) +
        ", 'Ann', 1)");
  f.sql("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id, pinned) VALUES (" +
        std::to_string(id) + ", 0, 0.1, 0.1, 0.2, 0.3, 0.9, x'00', 5, 1)");
  // The new box is shifted by 0.01: the two share 0.19 of a combined width of 0.21, about 90
  // percent, which counts as the same place.
  f.sql("UPDATE photo_analysis SET faces_json = '" + analysis::ai::faces_to_text({face_at(0.11f, 0.1f, 0.2f, 0.3f)}) +
        "' WHERE photo_id = " + std::to_string(id));
  f.sql("UPDATE photos SET ai_state = 1");
  auto stage = f.face_stage();
  EXPECT_TRUE(f.run(*stage, {id}).empty());
  EXPECT_EQ(f.scalar<std::string>("SELECT person_id || ':' || pinned FROM photo_faces"), "5:1");
  // The limit lies between the old x of 0.1 and the new 0.11, so this shows that the row was
  // rewritten with the new box and not just left as it was.
  EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_faces WHERE x > 0.105"), 1);
}

TEST(FaceStageTest, NamedFacesStayWhileTheDetectorIsMissingOrFails) {
  // Two errors about the model file and one from running it: all three must be treated as "no
  // faces result", never as "no faces".
  const std::pair<const char*, AiError> cases[] = {
      {"missing", AiError::model_missing("Face detector")},
      {"corrupt", AiError::model_corrupt("Face detector")},
      {"failing", AiError::inference("the face detector broke")},
  };
  for (const auto& [why, error] : cases) {
    Fixture f;
    const auto id = f.analysed();
    f.sql("INSERT INTO people (id, project_id, name, created_at) VALUES (5, " + std::to_string(f.project) +
          ", 'Ann', 1)");
    f.sql("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id, pinned) VALUES (" +
          std::to_string(id) + ", 0, 0.1, 0.1, 0.2, 0.3, 0.9, x'00', 5, 1)");
    // The detector cannot give faces: the AI stage stores no faces result.
    f.fake->outcome = [error](const imaging::RgbPicture&) {
      return AiOutcome{std::unexpected(error), std::vector<float>(512, 0.0442f),
                       std::unexpected(AiError::inference("no text model"))};
    };
    auto ai = f.ai_stage();
    f.run(*ai, {id});
    EXPECT_FALSE(f.row(id)->faces) << why;
    // The AI stage still counts as done because the embedding succeeded, and the face stage is
    // given the photo next.
    EXPECT_EQ(f.states(id), (std::pair{1, 0})) << why;
    auto faces = f.face_stage();
    f.run(*faces, {id});
    EXPECT_EQ(f.states(id).second, 1) << why;
    // The row keeps its old position as well as its person and pin, so it was not touched.
    EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_faces WHERE person_id = 5 AND pinned = 1 AND x = 0.1"), 1)
        << why;
    // The detector back: the face found in the same place keeps its name and pin.
    f.fake->outcome = [](const imaging::RgbPicture&) {
      return AiOutcome{std::vector<FaceObservation>{face_at(0.11f, 0.1f, 0.2f, 0.3f)}, std::vector<float>(512, 0.0442f),
                       std::unexpected(AiError::inference("no text model"))};
    };
    // Makes the photo look due for AI again; `run` would take it regardless.
    f.sql("UPDATE photos SET ai_state = 0");
    f.run(*ai, {id});
    f.run(*faces, {id});
    EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_faces WHERE person_id = 5 AND pinned = 1 AND x > 0.105"), 1)
        << why;
    // The new face replaced the old row; a second row would mean the person was carried over by
    // copying.
    EXPECT_EQ(f.scalar<int>("SELECT count(*) FROM photo_faces"), 1) << why;
  }
}

TEST(FaceStageTest, NothingIsWrittenWhileFaceDataIsRemovedOrForAStaleBatch) {
  for (const char* why : {"removed", "stale", "cancelled"}) {
    Fixture f;
    const auto id = f.analysed();
    f.sql("UPDATE photo_analysis SET faces_json = '" + analysis::ai::faces_to_text({face_at(0.1f, 0.1f, 0.2f, 0.3f)}) +
          "' WHERE photo_id = " + std::to_string(id));
    // Placed away from the detected face, so its x shows whether the commit replaced the row.
    f.sql("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature) VALUES (" + std::to_string(id) +
          ", 0, 0.5, 0.5, 0.2, 0.2, 0.9, x'00')");
    f.sql("UPDATE photos SET ai_state = 1");
    auto stage = f.face_stage();
    // Processed before the condition is set up, so in the first two cases the commit holds a good
    // result and must refuse it from what it reads at that moment.
    auto results = stage->process_batch({id});
    std::vector<ResultPair<FaceUpdate>> pairs;
    pairs.emplace_back(id, std::move(results[0]));
    const std::string w = why;
    if (w == "removed") {
      f.sql("UPDATE projects SET faces_removed_at = 1 WHERE id = " + std::to_string(f.project));
    } else if (w == "stale") {
      f.generation->store(9);
    } else {
      // Here the result itself is swapped for a cancellation, while project and generation stay as
      // they were.
      pairs[0].second = std::unexpected(Failure::from(CoreError::cancelled()));
    }
    auto committed = f.cat.db->write([&](db::Connection& c) { return stage->commit(c, pairs); });
    ASSERT_TRUE(committed) << why;
    EXPECT_TRUE(committed->empty()) << why;
    // Pending in all three cases: the work was dropped, not recorded as done or failed.
    EXPECT_EQ(f.states(id).second, 0) << why;
    EXPECT_EQ(f.scalar<std::string>("SELECT x FROM photo_faces"), "0.5") << why;
  }
}

}  // namespace ai_stage_test
