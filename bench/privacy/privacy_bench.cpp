// Prints the privacy figures, one thread, best of a few runs: the withheld
// rule and the face-blur plan over a generated catalog, the scrubbed removal
// of a project's faces against the same deletes through a plain write (with
// the removal's checkpoint alone), and painting ten faces against decoding
// the picture they are painted on.
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/smoke.hpp"
#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/pipeline/purge/purge.hpp"
#include "core/privacy/blur.hpp"
#include "core/privacy/withheld.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bfx_core;
using Clock = std::chrono::steady_clock;

// Counts the CPU time of the calling thread alone. Work handed to other threads would be missing
// from it, so a caller that wants this clock has to keep the work on its own thread.
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of `runs` after a warm-up, in wall seconds (catalog work waits on the disk too).
double best_of(const std::function<void()>& f, int runs, bool cpu = false) {
  // This first call is not timed. It leaves caches and memory in the state that the timed runs
  // then start from.
  f();
  // Larger than any real time, so the first timed run replaces it; with runs at 0 this value would
  // be returned as it is.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    f();
    // Both clocks are read in every run, and the flag picks which difference counts.
    best = std::min(best, cpu ? thread_cpu() - c0 : std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Unwraps a result or throws its error text, which main prints. The value is moved out of the
// parameter, so large results and owning pointers are passed on without a copy.
template <class T>
T need(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}
void need(Status s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}

void exec(db::Database& db, const std::string& sql) {
  need(db.write([&](db::Connection& c) { return c.execute_batch(sql); }));
}

// One project of `photos` photos (a tenth pending, a fifth analysed but not
// recognised, the rest recognised) with 1.5 faces a photo on average, `people`
// people of whom `private_people` are marked, and a few frozen rows.
void generate(db::Database& db, int photos, int people, int private_people) {
  // Photos and people come before the rows that refer to them. Photo 10 stays pending and gets no
  // analysis row, photo 11 is analysed but not recognised, and photo 13 is both. With 200 people,
  // the first face of photo 10 has no person because 10 % 5 is 0, and its second belongs to person
  // 70 % 200 + 1 = 71. Taking the remainder and adding 1 keeps each person id between 1 and the
  // number of people.
  exec(db, fmt::format(R"sql(
INSERT INTO projects (id, uuid, name, created_at, updated_at) VALUES (1, 'bench', 'Bench', 0, 0);
INSERT INTO project_folders (id, project_id, path, added_at) VALUES (1, 1, '/shoot', 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size, file_mtime,
                    imported_at, ai_state, face_state)
SELECT i, 1, 1, '/shoot/' || i || '.jpg', i || '.jpg', i || '.jpg', 'jpg', 'jpeg', 1, 0, 0,
       CASE WHEN i % 10 = 0 THEN 0 ELSE 1 END, CASE WHEN i % 10 IN (0, 1, 2) THEN 0 ELSE 1 END FROM n;
INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, analyzed_at)
SELECT id, 1, '{{}}', CASE WHEN id % 4 = 0 THEN '[]'
  ELSE '[{{"bbox":[0.1,0.1,0.2,0.2],"score":0.9}},{{"bbox":[0.5,0.4,0.15,0.2],"score":0.8}}]' END, 0
FROM photos WHERE ai_state = 1;
INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at)
SELECT id, 'preview', 'p', 1600, 1067, 1, 'b', 0 FROM photos;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1})
INSERT INTO people (id, project_id, name, vip, origin, private, created_at)
SELECT i, 1, CASE WHEN i % 3 = 0 THEN NULL ELSE 'P' || i END, i % 17 = 0, 'auto', i <= {2}, 0 FROM n;
INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id)
SELECT id, 0, 0.1, 0.1, 0.2, 0.2, 0.9, randomblob(512), CASE WHEN id % 5 = 0 THEN NULL ELSE id % {1} + 1 END
FROM photos;
INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id)
SELECT id, 1, 0.5, 0.4, 0.15, 0.2, 0.8, randomblob(512), (id * 7) % {1} + 1 FROM photos WHERE id % 2 = 0;
INSERT INTO withheld_photos (photo_id, since, unrecognised) SELECT id, 0, id % 2 FROM photos WHERE id % 97 = 0;
)sql",
                       photos, people, private_people));
}

std::int64_t scalar(db::Database& db, const std::string& sql) {
  return need(db.read([&](db::Connection& c) { return db::read_value<std::int64_t>(c, sql); }));
}

void rule_and_plan() {
  const int photos = bfx_bench::full_or_tiny(20000, 600);
  // Declared before the database, so it is destroyed after it and the folder goes once the catalog
  // is closed.
  bfx_test::TempDir dir{"bfx-privacy-bench"};
  auto db = need(db::Database::open(dir.path() / "catalog.db"));
  // 20,000 photos give 30,000 faces: one on every photo, a second on every even one.
  generate(*db, photos, 200, 3);
  std::vector<std::int64_t> ids(static_cast<std::size_t>(photos));
  // The generated photos are numbered from 1, so index 0 holds id 1 and the list names each photo
  // once.
  for (int i = 0; i < photos; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  // The smoke run's 600 photos still fill a chunk of 500; the minimum guards a smaller catalog.
  const std::vector<std::int64_t> chunk(ids.begin(), ids.begin() + std::min<std::size_t>(500, ids.size()));
  fmt::print("catalog: {} photos, {} faces, {} private people\n", photos,
             scalar(*db, "SELECT count(*) FROM photo_faces"), scalar(*db, "SELECT count(*) FROM people WHERE private"));
  // Adds up what the measured calls return, so their results are used, and shows at the end
  // whether any of them found something.
  std::size_t sink = 0;
  const int runs = bfx_bench::full_or_tiny(5, 1);
  const double withheld = best_of([&] { sink += need(privacy::withheld_ids(*db, 1, ids)).size(); }, runs);
  const double counted = best_of([&] { sink += need(privacy::withheld_count(*db, 1, ids)).waiting; }, runs);
  const double one_statement = best_of([&] { sink += need(privacy::withheld_ids(*db, 1, chunk)).size(); }, runs);
  // The whole id list goes through a single read, and opening that read is part of the time. Only
  // the mode differs between the two figures.
  auto plan_all = [&](privacy::blur::FaceBlur mode) {
    return best_of(
        [&] { sink += need(db->read([&](db::Connection& c) { return privacy::blur::plan(c, 1, ids, mode); })).size(); },
        runs);
  };
  const double plan_private = plan_all(privacy::blur::FaceBlur::Private);
  const double plan_named = plan_all(privacy::blur::FaceBlur::AllButNamed);
  // The limits are printed for the reader to compare; the program does not fail when a figure
  // passes one.
  fmt::print("withheld_ids, all ids:        {:8.1f} ms (limit 200)\n", withheld * 1e3);
  fmt::print("withheld_count, all ids:      {:8.1f} ms (limit 200)\n", counted * 1e3);
  fmt::print("blur::plan private, all ids:  {:8.1f} ms (limit 200)\n", plan_private * 1e3);
  fmt::print("blur::plan allButNamed:       {:8.1f} ms (limit 200)\n", plan_named * 1e3);
  fmt::print("withheld_ids, one 500-id statement: {:8.2f} ms\n", one_statement * 1e3);
  if (sink == 0) fmt::print("(nothing withheld)\n");
}

// Copies the catalog (checkpointed, so the file holds it all) to a fresh folder.
std::shared_ptr<db::Database> copy_of(const fs::path& source, const fs::path& to) {
  // copy_file does not create missing parent folders, so this has to come first.
  fs::create_directories(to);
  // Only the main database file is copied. Rows still waiting in the source's write-ahead log
  // would be missing from the copy, so the caller must empty that log beforehand.
  fs::copy_file(source, to / "catalog.db", fs::copy_options::overwrite_existing);
  return need(db::Database::open(to / "catalog.db"));
}

// The removal's deletes as a plain write would run them.
Status plain_deletes(db::Database& db) {
  // Faces are deleted before people, so no remaining face row names a deleted person. The photo
  // update needs no condition because the generated catalog has a single project.
  return db.write([](db::Connection& c) -> Status {
    for (const char* sql : {"DELETE FROM photo_faces WHERE photo_id IN (SELECT id FROM photos WHERE project_id = 1)",
                            "DELETE FROM people WHERE project_id = 1", "UPDATE photos SET face_state = 0",
                            "UPDATE projects SET faces_removed_at = 1 WHERE id = 1"}) {
      // The first failing statement ends the write with its error, and the statements after it do
      // not run.
      if (auto ok = c.execute(sql); !ok) return fail(ok.error());
    }
    return {};
  });
}

void removal() {
  // Each photo has one face and each even one a second: 33,334 + 16,667 = 50,001.
  const int photos = bfx_bench::full_or_tiny(33334, 200);  // 50,001 faces
  bfx_test::TempDir dir{"bfx-privacy-bench"};
  {
    auto db = need(db::Database::open(dir.path() / "source.db"));
    generate(*db, photos, 300, 3);
    fmt::print("removal: {} faces of 512-byte features\n", scalar(*db, "SELECT count(*) FROM photo_faces"));
    need(db->write_scrubbed([](db::Connection&) -> Status { return {}; }));  // empties the log into the file
  }
  const int runs = bfx_bench::full_or_tiny(3, 1);
  double purge_best = 1e30, plain_best = 1e30, checkpoint_best = 1e30;
  // Every round works on new copies, since a catalog whose faces are already gone would leave
  // nothing to delete. Unlike best_of, there is no untimed round first.
  for (int i = 0; i < runs; ++i) {
    {
      auto db = copy_of(dir.path() / "source.db", dir.path() / ("purge" + std::to_string(i)));
      // The clock starts once the copy is made and opened, and it is read again before the block
      // closes the database.
      const auto t0 = Clock::now();
      need(bfx_core::pipeline::purge::purge(*db, 1, 1));
      purge_best = std::min(purge_best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    {
      auto db = copy_of(dir.path() / "source.db", dir.path() / ("plain" + std::to_string(i)));
      const auto t0 = Clock::now();
      need(plain_deletes(*db));
      plain_best = std::min(plain_best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    {
      // The removal's checkpoint alone: the same scrubbed deletes left in the
      // log, then the truncating checkpoint timed by itself.
      auto db = copy_of(dir.path() / "source.db", dir.path() / ("checkpoint" + std::to_string(i)));
      // Has to come before the deletes, because SQLite overwrites deleted content only while this
      // setting is on, and it belongs to a connection rather than to the file.
      need(db->write([](db::Connection& c) { return c.execute_batch("PRAGMA secure_delete = 1"); }));
      need(plain_deletes(*db));
      // The checkpoint runs on a second connection while db stays open. SQLite checkpoints by
      // itself when the last connection closes, so closing db first could empty the log before the
      // clock starts.
      auto own = need(db::Connection::open(dir.path() / ("checkpoint" + std::to_string(i)) / "catalog.db", 0x8046));
      const auto t1 = Clock::now();
      need(db::read_value<std::int64_t>(own, "PRAGMA wal_checkpoint(TRUNCATE)"));
      checkpoint_best = std::min(checkpoint_best, std::chrono::duration<double>(Clock::now() - t1).count());
    }
    // By now the blocks above have closed all three databases. Removing the folders each round
    // keeps the disk use to one round's copies.
    fs::remove_all(dir.path() / ("purge" + std::to_string(i)));
    fs::remove_all(dir.path() / ("plain" + std::to_string(i)));
    fs::remove_all(dir.path() / ("checkpoint" + std::to_string(i)));
  }
  fmt::print("purge, total:                 {:8.1f} ms\n", purge_best * 1e3);
  fmt::print("  its checkpoint:             {:8.1f} ms\n", checkpoint_best * 1e3);
  fmt::print("plain write of the deletes:   {:8.1f} ms\n", plain_best * 1e3);
  // Each side is its own best, so the two times may come from different rounds.
  fmt::print("purge / plain:                {:8.2f} (limit 3)\n", purge_best / plain_best);
}

void painting() {
  const std::uint32_t w = bfx_bench::dimension(6000), h = bfx_bench::dimension(4000);
  // Widening w first makes the product 64-bit where size_t is; the full picture takes 6000 x 4000
  // x 3 = 72,000,000 bytes.
  imaging::RgbPicture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  // The fixed seed gives the same grain, and so the same picture, in every run of the bench.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows follow one another with three bytes per pixel: at width 6000 the pixel x = 2, y = 1
      // starts at (6000 + 2) * 3 = 18,006.
      const std::size_t at = (std::size_t{y} * w + x) * 3;
      picture.pixels[at] = static_cast<std::uint8_t>((x / 7 + y / 5) & 0xff);
      // The largest product, 5999 * 3999 = 23,990,001, fits in 32 bits; the mask then wraps the
      // value into a byte.
      picture.pixels[at + 1] = static_cast<std::uint8_t>((x * y / 97) & 0xff);
      picture.pixels[at + 2] = static_cast<std::uint8_t>(rng() & 0x3f);
    }
  }
  // Encoded before any painting, so the decoding is timed on the generated pattern.
  const auto jpeg = need(imaging::encode::encode_jpeg(picture, 90));
  // Scales with the width, so faces cover the same share of a smaller picture: 150 at 6000 pixels,
  // 15 at 600.
  const float radius = 150.0f * static_cast<float>(w) / 6000.0f;
  std::vector<privacy::blur::Region> faces;
  for (int i = 0; i < 10; ++i) {
    // At full size the first value runs from 480 to 5,340 in steps of 540, more than twice the
    // radius of 150, and the second cycles through 1,200, 1,360 and 1,520.
    faces.push_back({static_cast<float>(w) * (0.08f + 0.09f * static_cast<float>(i)),
                     static_cast<float>(h) * (0.3f + 0.04f * static_cast<float>(i % 3)), radius, radius * 1.2f, 0.0f});
  }
  const int runs = bfx_bench::full_or_tiny(5, 1);
  // An arena of one slot keeps TBB work on the thread that enters it. That is what lets the
  // thread's CPU clock below see all of it.
  tbb::task_arena one(1);
  double decode = 0, paint = 0;
  one.execute([&] {
    // The longer side is passed as the wanted size, so the picture is decoded without being scaled
    // down.
    decode = best_of([&] { (void)need(imaging::decode::decode_jpeg_scaled(jpeg, std::max(w, h))); }, runs, true);
    // The picture is not restored between runs, so each run gets it as the one before left it.
    paint = best_of([&] { privacy::blur::apply(picture, faces); }, runs, true);
  });
  fmt::print("blur::apply, ten faces of radius 150 on {} x {}: {:8.1f} ms\n", w, h, paint * 1e3);
  fmt::print("decode_jpeg_scaled of that picture at full size:   {:8.1f} ms\n", decode * 1e3);
  fmt::print("apply / decode:                {:8.3f} (limit 0.25)\n", paint / decode);
}

}  // namespace

int main() {
  // Each part builds and removes its own data. An error in one skips the parts after it, while
  // figures already printed stay, and the exit code becomes 1.
  try {
    rule_and_plan();
    removal();
    painting();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "privacy bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
