// People's hot paths on a generated catalog: 5,000 photos with 10,000 faces
// (500 people of 18 faces and 1,000 strangers, noisy unit features).
// Recognition's first pass (nobody known) and a repeat pass at one thread and
// at every core, SQL included; ensure_recognized with an unchanged
// fingerprint; lookalikes among 1,000 people; a face crop from a 2048×1365
// preview beside the decoding of that preview alone.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/crops/face_crop.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/db/row.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
namespace people = bfx_core::catalog::people;
namespace crops = bfx_core::catalog::crops;

// Divides by the Euclidean length, so (3, 4) with length 5 becomes (0.6, 0.8). The input must not
// be all zeros, or the division yields NaN.
std::vector<float> unit(std::vector<float> v) {
  float n = 0;
  for (float x : v) n += x * x;
  n = std::sqrt(n);
  for (float& x : v) x /= n;
  return v;
}

// Normalising 128 independent normal draws gives a direction with no preferred axis. Two such
// vectors are nearly orthogonal: their cosine is usually within about 0.09 of zero, so separate
// centres and strangers stay far apart.
std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(128);
  for (float& x : v) x = g(rng);
  return unit(std::move(v));
}

// Turns a failed setup write into an exception, so no benchmark measures a half-filled catalog.
void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}

// One database holds two projects, so that clearing the people of one leaves the other as built.
// Members are destroyed in reverse order: db lets go of the database before dir, declared first,
// goes away.
struct Catalog {
  bfx_test::TempDir dir{"bfx-people-bench"};
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;    // recognition
  std::int64_t lookalike = 0;  // 1,000 people
  std::int64_t crop_face = 0;  // a face on the photo with a preview
  std::filesystem::path cache_root;
  // The encoded JPEG, the same bytes that the constructor stores in the project cache.
  std::vector<std::uint8_t> preview;

  Catalog() {
    db = *db::Database::open(dir / "catalog.db");
    bfx_test::LibraryBuilder lib(*db);
    std::mt19937 rng(7);
    // Over 128 components this noise has a squared length of about 128 × 0.075² = 0.72 against the
    // centre's 1. Two faces of one person therefore have a cosine near 1 / 1.72 = 0.58, while
    // unrelated faces sit near 0. A larger deviation blurs people into strangers.
    std::normal_distribution<float> noise(0.0f, 0.075f);

    // Both sizes give two faces per photo: 500 × 18 + 1,000 = 10,000 faces on 5,000 photos, or 10
    // × 18 + 20 = 200 on 100.
    const int people_count = bfx_bench::full_or_tiny(500, 10);
    const int per_person = 18;
    const int strangers = bfx_bench::full_or_tiny(1000, 20);
    const int photos_count = bfx_bench::full_or_tiny(5000, 100);
    project = lib.project("Recognise");
    const std::int64_t folder = lib.folder(project, "/shoot");
    std::vector<bfx_test::PhotoSpec> specs;
    for (int i = 0; i < photos_count; ++i)
      specs.push_back(bfx_test::photo_in(project, folder, "F" + std::to_string(i)));
    const auto photos = lib.photos(specs);
    // Face k sits on photo k mod photos, so one person's faces are on different photos.
    std::vector<std::vector<people::NewFace>> on_photo(photos.size());
    std::size_t k = 0;
    // Adds one face to the next photo in turn; k counts faces over people and strangers alike.
    auto place = [&](std::vector<float> feature) {
      people::NewFace f;
      // The number of faces already on the photo sets the position, so this is read before the
      // push below. The first face starts at 0.1 and the second at 0.5, and with a width of 0.08
      // they don't overlap.
      f.x = 0.1 + 0.4 * static_cast<double>(on_photo[k % photos.size()].size());
      f.y = 0.2;
      f.w = 0.08;
      f.h = 0.12;
      // Runs from 0.8 to about 0.96 as k % 7 goes from 0 to 6.
      f.score = 0.8 + 0.19 * static_cast<double>(k % 7) / 7.0;
      // Every third face keeps the quality that NewFace starts with; the others cycle through 0.5
      // to 0.9.
      if (k % 3) f.quality = 0.5 + 0.1 * static_cast<double>(k % 5);
      f.feature = std::move(feature);
      on_photo[k % photos.size()].push_back(std::move(f));
      ++k;
    };
    for (int p = 0; p < people_count; ++p) {
      const auto centre = random_unit(rng);
      for (int i = 0; i < per_person; ++i) {
        std::vector<float> v = centre;
        for (float& x : v) x += noise(rng);
        // Noise changes the length, so the vector is normalised again before it is stored.
        place(unit(std::move(v)));
      }
    }
    for (int s = 0; s < strangers; ++s) place(random_unit(rng));
    check(db->write([&](db::Connection& c) -> Status {
      for (std::size_t i = 0; i < photos.size(); ++i) {
        // Returning the failed Status stops at the first bad photo and lets check throw.
        if (auto ok = people::replace_faces(c, photos[i], on_photo[i]); !ok) return ok;
      }
      return {};
    }));

    // 1,000 unnamed people of two faces each, on photos of their own.
    lookalike = lib.project("Lookalikes");
    const std::int64_t other = lib.folder(lookalike, "/look");
    const int look_people = bfx_bench::full_or_tiny(1000, 20);
    std::vector<bfx_test::PhotoSpec> more;
    for (int i = 0; i < 2 * look_people; ++i)
      more.push_back(bfx_test::photo_in(lookalike, other, "L" + std::to_string(i)));
    const auto look_photos = lib.photos(more);
    check(db->write([&](db::Connection& c) -> Status {
      for (int p = 0; p < look_people; ++p) {
        // Only the project and creation time are given, so these people get no name here.
        auto made = c.execute("INSERT INTO people (project_id, created_at) VALUES (?1, 1)", lookalike);
        if (!made) return fail(made.error());
        // Read before anything else is inserted, because a later insert on this connection would
        // change it.
        const std::int64_t person = c.last_insert_rowid();
        const auto centre = random_unit(rng);
        for (int i = 0; i < 2; ++i) {
          std::vector<float> v = centre;
          for (float& x : v) x += noise(rng);
          people::NewFace f;
          f.x = 0.3;
          f.y = 0.3;
          f.w = 0.1;
          f.h = 0.1;
          f.score = 0.9;
          f.feature = unit(std::move(v));
          // Person p owns photos 2p and 2p + 1; person 3 has photos 6 and 7.
          const std::int64_t photo = look_photos[static_cast<std::size_t>(2 * p + i)];
          if (auto ok = people::replace_faces(c, photo, {f}); !ok) return ok;
          // The face row must exist first, so this follows replace_faces. Each of these photos has
          // one face, which makes the photo id enough to find it.
          auto set = c.execute("UPDATE photo_faces SET person_id = ?2 WHERE photo_id = ?1", photo, person);
          if (!set) return fail(set.error());
        }
      }
      return {};
    }));

    // The preview of the first photo, a smooth picture of 2048×1365.
    const std::uint32_t pw = bfx_bench::dimension(2048), ph = bfx_bench::dimension(1365);
    imaging::RgbPicture picture{pw, ph, std::vector<std::uint8_t>(std::size_t{pw} * ph * 3)};
    for (std::uint32_t y = 0; y < ph; ++y) {
      for (std::uint32_t x = 0; x < pw; ++x) {
        for (std::uint32_t c = 0; c < 3; ++c) {
          // Each channel is a ramp that wraps at 256: at x = 100, y = 10 the values are 130, 230
          // and 330 & 255 = 74.
          picture.pixels[(std::size_t{y} * pw + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 3) & 0xff);
        }
      }
    }
    preview = *imaging::encode::encode_jpeg(picture, 85);
    cache_root = dir / "projects";
    // The cache folder is named by the project's uuid, not its row id.
    const std::string uuid = *db->read([&](db::Connection& c) {
      return db::read_value<std::string>(c, "SELECT uuid FROM projects WHERE id = ?1", project);
    });
    if (!cache::ProjectCache(cache_root / uuid).write(cache::CacheKind::Preview, photos[0], preview)) {
      throw std::runtime_error("preview not written");
    }
    // Photo 0 holds two faces in either size; the ordering puts the one with the lowest idx first.
    crop_face = *db->read([&](db::Connection& c) {
      return db::read_value<std::int64_t>(c, "SELECT id FROM photo_faces WHERE photo_id = ?1 ORDER BY idx", photos[0]);
    });
  }

  // Nobody known: every face without a person, no people.
  void forget() {
    // Faces are released before the people are deleted, since the subquery finds them through the
    // people rows. In the other order it would match nothing and leave the old person ids in
    // place.
    check(db->write([&](db::Connection& c) -> Status {
      return c.execute_batch(
          "UPDATE photo_faces SET person_id = NULL WHERE person_id IN (SELECT id FROM people WHERE project_id = " +
          std::to_string(project) + "); DELETE FROM people WHERE project_id = " + std::to_string(project));
    }));
  }
};

// Built on the first call, before that benchmark's timed loop, and then shared. What one benchmark
// writes is still there for the next, so a benchmark that needs a known state has to set it up
// itself.
Catalog& catalog() {
  static Catalog c;
  return c;
}

// An argument of 0 stands for every core, as in Arg(0) below; other values are the thread count.
std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? static_cast<std::size_t>(tbb::info::default_concurrency())
                             : static_cast<std::size_t>(state.range(0));
}

void BM_RecognizeFirstPass(benchmark::State& state) {
  Catalog& c = catalog();
  // The limit holds only while this object lives, so it stays in scope for the whole loop.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, threads_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    c.forget();
    state.ResumeTiming();
    auto changed = people::recognize(*c.db, c.project);
    // With nobody known, a pass that reports no change has failed too.
    if (!changed || !*changed) state.SkipWithError("the first pass found nobody");
  }
  const auto listed = *people::list(*c.db, c.project);
  state.counters["people"] = static_cast<double>(listed.size());
}
// Real time is used because the default clock counts the calling thread's processor time and would
// miss work done on TBB's other threads.
BENCHMARK(BM_RecognizeFirstPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Starts from nobody and runs three untimed passes, so the timed ones meet people already
// recognised. Whether a timed pass changes anything is not checked.
void BM_RecognizeRepeatPass(benchmark::State& state) {
  Catalog& c = catalog();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, threads_of(state));
  c.forget();
  for (int pass = 0; pass < 3; ++pass) {
    if (!people::recognize(*c.db, c.project)) state.SkipWithError("recognition failed");
  }
  for (auto _ : state) {
    auto changed = people::recognize(*c.db, c.project);
    if (!changed) state.SkipWithError("recognition failed");
  }
}
BENCHMARK(BM_RecognizeRepeatPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EnsureRecognizedUnchanged(benchmark::State& state) {
  Catalog& c = catalog();
  // This untimed call brings recognition up to date, whatever state the earlier benchmarks left.
  if (!people::ensure_recognized(*c.db, c.project)) state.SkipWithError("recognition failed");
  for (auto _ : state) {
    auto ran = people::ensure_recognized(*c.db, c.project);
    // A true result means that recognition ran, which would time the wrong path.
    if (!ran || *ran) state.SkipWithError("recognition ran again");
  }
}
BENCHMARK(BM_EnsureRecognizedUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the second project, which forget() never touches, and is held to one thread.
void BM_Lookalikes(benchmark::State& state) {
  Catalog& c = catalog();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::size_t pairs = 0;
  for (auto _ : state) {
    auto found = people::lookalikes(*c.db, c.lookalike);
    if (!found) state.SkipWithError("lookalikes failed");
    pairs = found ? found->size() : 0;
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_Lookalikes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Works on the bytes in memory, so neither the database nor the cache is involved.
void BM_DecodePreview(benchmark::State& state) {
  Catalog& c = catalog();
  for (auto _ : state) {
    auto decoded = imaging::decode::decode_jpeg_scaled(c.preview, crops::kCropSource);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodePreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts from a face id and the cache root, so finding the face and its preview is part of the
// time.
void BM_FaceCrop(benchmark::State& state) {
  Catalog& c = catalog();
  for (auto _ : state) {
    auto crop = crops::face_crop(*c.db, c.cache_root, c.crop_face, 160);
    if (!crop) state.SkipWithError(crop.error().to_string().c_str());
    benchmark::DoNotOptimize(crop);
  }
}
BENCHMARK(BM_FaceCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Registration only stores the functions; the catalog is not built until a selected benchmark
// runs.
BENCHMARK_MAIN();
