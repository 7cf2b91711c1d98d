// Clips through the catalog against the ffmpeg command, in the same run:
// - thumbnails: 20 clips (1080p25, 10 s, made here) through the thumbnail
//   stage (probe, exact poster a tenth in, 16-frame scrub strip, rows), one
//   clip after another, against the command making the same exact poster and
//   16 strip frames of each clip (target: 0.3 of the command's time or less);
// - waveform: a 10-minute clip's sound outline through the catalog (cached
//   file removed before each run) against the command decoding its sound to
//   16-bit samples (target: 1.2 of the command's time or less).
// Smoke run: a tiny clip and a 5-second one. Needs the ffmpeg command.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/smoke.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/catalog/videos.hpp"
#include "core/db/row.hpp"
#include "core/import/folders.hpp"
#include "core/import/scan.hpp"
#include "core/pipeline/stages/thumb_stage.hpp"
#include "core/tests/temp_dir.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_core;
using bfx_video_test::quote;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_of(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<void()>& body) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(body));
  return best;
}

// Thrown to main, so the temporary folders are removed on the way.
[[noreturn]] void stop(const std::string& what) { throw std::runtime_error(what); }

void must(const bfx_video_test::CommandRun& r, const std::string& what) {
  if (r.status != 0) stop(what + " failed: " + r.err);
}

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) stop(what + ": " + r.error().to_string());
  return std::move(*r);
}

fs::path make(const fs::path& folder, const std::string& name, const std::string& video, const std::string& audio,
              double seconds, const std::string& args) {
  const fs::path path = folder / name;
  must(bfx_video_test::run("ffmpeg -nostdin -v error -y -f lavfi -i " + video + " -f lavfi -i " + audio + " -t " +
                           std::to_string(seconds) + " " + args + " " + quote(path)),
       "making " + name);
  return path;
}

struct Catalog {
  bfx_test::TempDir home{"bfx-clip-bench"};
  std::shared_ptr<db::Database> db;
  catalog::projects::Project project;
  std::int64_t folder = 0;
  fs::path shoot;

  Catalog() {
    db = must(db::Database::open(home / "catalog.db"), "catalog");
    project = must(catalog::projects::create(*db, "Clips", std::nullopt), "project");
    shoot = home / "shoot";
    fs::create_directories(shoot);
    folder = must(import::add_folder(*db, project.id, shoot, true), "folder");
  }
  fs::path projects_root() const { return home.path() / "cache" / "projects"; }
  cache::ProjectCache cache() const { return cache::ProjectCache(projects_root() / project.uuid); }

  // Scans the folder; the photo ids by file name.
  std::map<std::string, std::int64_t> scan() {
    std::atomic<bool> cancel{false};
    (void)must(import::scan_folder(*db, project.id, folder, cancel, [](auto&, bool) {}), "scan");
    auto rows = must(db->read([&](db::Connection& c) {
      return db::read_values<std::pair<std::string, std::int64_t>>(c, "SELECT file_name, id FROM photos");
    }),
                     "photos");
    return {rows.begin(), rows.end()};
  }

  // One clip through the thumbnail stage: made and committed.
  void thumbnails(pipeline::stages::ThumbStage& stage, std::int64_t id) {
    std::vector<pipeline::ResultPair<pipeline::stages::Thumb>> pairs;
    pairs.emplace_back(id, stage.process(id));
    if (!pairs.back().second || !pairs.back().second->clip || pairs.back().second->clip->scrub_frames != 16) {
      stop("the thumbnail stage did not make the clip's pictures");
    }
    (void)must(db->write([&](db::Connection& tx) { return stage.commit(tx, pairs); }), "commit");
  }
};

void thumbnails_against_the_command() {
  Catalog cat;
  const int clips = bfx_bench::full_or_tiny(20, 1);
  const std::string size = bfx_bench::full_or_tiny<std::string>("1920x1080", "192x108");
  const double length = bfx_bench::full_or_tiny(10.0, 2.0);
  std::printf("making %d clips of %s, %.0f s\n", clips, size.c_str(), length);
  std::vector<fs::path> files;
  for (int i = 0; i < clips; ++i) {
    // A different start of the moving test picture for each clip; a key
    // frame every second, as cameras write.
    files.push_back(make(cat.shoot, "clip" + std::to_string(i) + ".mp4",
                         "testsrc2=size=" + size + ":rate=25,trim=start=" + std::to_string(i) + ",setpts=PTS-STARTPTS",
                         "sine=frequency=" + std::to_string(300 + 20 * i) + ":sample_rate=48000", length,
                         "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -ac 2"));
  }
  for (const auto& f : files) must(bfx_video_test::run("cat " + quote(f) + " > /dev/null"), "reading");
  const auto ids = cat.scan();
  pipeline::stages::ThumbStage stage(cat.cache(), cat.db, cat.project.id);
  const double ours = seconds_of([&] {
    for (int i = 0; i < clips; ++i) cat.thumbnails(stage, ids.at("clip" + std::to_string(i) + ".mp4"));
  });

  // The same frames through the command: the poster exact at a tenth in,
  // the strip's frames at the nearest earlier key frame, 320 pixels wide.
  const auto duration_ms = static_cast<std::int64_t>(length * 1000);
  const std::int64_t poster = pipeline::stages::poster_time(duration_ms, std::nullopt);
  const auto strip = pipeline::stages::scrub_times(duration_ms);
  auto at = [](std::int64_t ms) { return std::to_string(static_cast<double>(ms) / 1000.0); };
  const double theirs = seconds_of([&] {
    for (const auto& f : files) {
      must(bfx_video_test::run("ffmpeg -nostdin -v error -ss " + at(poster) + " -i " + quote(f) +
                               " -frames:v 1 -f rawvideo -pix_fmt rgb24 - > /dev/null"),
           "poster");
      for (const std::int64_t t : strip) {
        must(bfx_video_test::run("ffmpeg -nostdin -v error -noaccurate_seek -ss " + at(t) + " -i " + quote(f) +
                                 " -frames:v 1 -vf scale=320:-2 -f rawvideo -pix_fmt rgb24 - > /dev/null"),
             "strip frame");
      }
    }
  });
  std::printf("%-30s ours %7.3f s (%.2f clips/s)   ffmpeg %7.3f s (%.2f clips/s)   ratio %.3f  (target <= 0.3)\n",
              "clip thumbnails", ours, clips / ours, theirs, clips / theirs, ours / theirs);
}

void waveform_against_the_command() {
  Catalog cat;
  const double length = bfx_bench::full_or_tiny(600.0, 5.0);
  std::printf("making a %.0f s clip\n", length);
  const fs::path file =
      make(cat.shoot, "long.mp4", "color=c=gray:size=320x180:rate=25", "sine=frequency=440:sample_rate=48000", length,
           "-c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -ac 2");
  must(bfx_video_test::run("cat " + quote(file) + " > /dev/null"), "reading");
  const std::int64_t id = cat.scan().at("long.mp4");
  pipeline::stages::ThumbStage stage(cat.cache(), cat.db, cat.project.id);
  cat.thumbnails(stage, id);
  const fs::path cached = cat.cache().waveform_path(id);
  const int runs = bfx_bench::full_or_tiny(3, 1);
  const double ours = best_of(runs, [&] {
    std::error_code ec;
    fs::remove(cached, ec);
    auto bytes = must(catalog::videos::waveform(*cat.db, cat.projects_root(), cat.project.uuid, id), "waveform");
    if (bytes.size() != catalog::videos::kWaveformBuckets) stop("the waveform has no sound");
  });
  if (!fs::exists(cached)) stop("the waveform was not cached");
  const double theirs = best_of(runs, [&] {
    must(bfx_video_test::run("ffmpeg -nostdin -v error -i " + quote(file) + " -map 0:a -f s16le -y /dev/null"),
         "decoding the sound");
  });
  const std::string what = "waveform (" + std::to_string(static_cast<int>(length)) + " s)";
  std::printf("%-30s ours %7.3f s   ffmpeg %7.3f s   ratio %.3f  (target <= 1.2)\n", what.c_str(), ours, theirs,
              ours / theirs);
}

}  // namespace

int main() {
  try {
    thumbnails_against_the_command();
    waveform_against_the_command();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
