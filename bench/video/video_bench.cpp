// The media layer against the ffmpeg command on the same clips in the same
// run: poster frame, scrub strip, remux indexing and serving, viewing copy.
// Prints each figure, the command's, and their ratio (best of three runs).
// Needs the ffmpeg command (a test package). Run: bfx_video_bench [workdir]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "video/media.hpp"
#include "video/remux.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_video_test;
using Clock = std::chrono::steady_clock;

// Gives the shortest wall time in seconds, so a first run slowed by cold file caches counts only
// if no later run beats it. 1e30 is just a start that a real run undercuts.
double best_of(int runs, const std::function<void()>& body) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The ratio is ours divided by ffmpeg's, so 2 s against 4 s prints 0.50 and lower is better. The
// target is printed text and is not compared, so missing it leaves the exit status alone.
void report(const char* what, double ours, double theirs, const char* target) {
  std::printf("%-34s ours %8.3f s   ffmpeg %8.3f s   ratio %.2f  (target %s)\n", what, ours, theirs, ours / theirs,
              target);
}

// A command that fails early would look fast, so a non-zero status ends the whole program before
// its time reaches a row.
void must(const CommandRun& r, const std::string& what) {
  if (r.status != 0) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), r.err.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The word "remux" skips the 20-second clip and the three comparisons that use it; the m2ts part
  // runs either way.
  const bool remux_only = argc > 1 && std::string(argv[1]) == "remux";
  TempDir dir;
  std::printf("making clips in %s\n", dir.path().c_str());
  // At 25 frames a second, -g 50 puts keyframes at most 2 s apart, which decides how much decoding
  // an exact seek costs.
  const auto clip = remux_only ? std::filesystem::path()
                               : make_clip(dir, "clip.mp4", "-c:v libx264 -g 50 -pix_fmt yuv420p -c:a aac",
                                           "testsrc2=size=1920x1080:rate=25", "sine=sample_rate=48000", 20);
  const auto q = quote(clip);
  if (!remux_only) {
    // Poster: one exact frame at 1.9 s, edge 2048.
    const std::int64_t poster[] = {1900};
    const double ours_poster = best_of(3, [&] {
      if (!bfx_video::frames(clip, poster, 2048, true)) std::exit(1);
    });
    const double cli_poster = best_of(3, [&] {
      must(run("ffmpeg -nostdin -v error -ss 1.9 -i " + q + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -"), "poster");
    });
    report("poster (exact, 2048)", ours_poster, cli_poster, "<= 1.0");

    // Scrub: 16 inexact frames at 320 px.
    std::vector<std::int64_t> times;
    // Milliseconds from 0 to 18750, so the last time still falls inside the 20-second clip.
    for (int i = 0; i < 16; ++i) times.push_back(i * 1250);
    const double ours_scrub = best_of(3, [&] {
      if (!bfx_video::frames(clip, times, 320, false)) std::exit(1);
    });
    const double cli_scrub = best_of(3, [&] {
      // The command is started once for each time, so its figure holds 16 process starts and file
      // openings against our single call.
      for (auto t : times) {
        must(run("ffmpeg -nostdin -v error -noaccurate_seek -ss " + std::to_string(t / 1000.0) + " -i " + q +
                 " -frames:v 1 -vf scale=320:-2 -f rawvideo -pix_fmt rgb24 -"),
             "scrub");
      }
    });
    report("scrub (16 inexact, 320)", ours_scrub, cli_scrub, "<= 0.25");

    // Viewing copy with an identity 33^3 cube.
    bfx_video::ViewingCopyOptions options;
    std::vector<float> cube;
    std::string cube_text = "LUT_3D_SIZE 33\n";
    // Red varies fastest, the order a .cube file uses. One loop fills both tables, so both sides
    // get the same 35,937 points.
    for (int b = 0; b < 33; ++b)
      for (int g = 0; g < 33; ++g)
        for (int r = 0; r < 33; ++r) {
          // Four floats a point, the last fixed at 1; r = 16 with g = b = 0 gives 0.5, 0, 0, 1.
          // The text line carries only three.
          cube.insert(cube.end(), {r / 32.0f, g / 32.0f, b / 32.0f, 1.0f});
          char line[64];
          std::snprintf(line, sizeof line, "%f %f %f\n", r / 32.0, g / 32.0, b / 32.0);
          cube_text += line;
        }
    options.cube = cube;
    options.cube_size = 33;
    const auto cube_file = dir.write("id.cube", Bytes(cube_text.begin(), cube_text.end()));
    std::atomic<bool> cancel{false};
    // Timed once on each side, unlike the other rows.
    const double ours_copy = best_of(1, [&] {
      if (auto r = bfx_video::viewing_copy(clip, dir.path() / "view.mp4", options, cancel, {}); !r) {
        std::fprintf(stderr, "%s\n", r.error().text().c_str());
        std::exit(1);
      }
    });
    const double cli_copy = best_of(1, [&] {
      must(run("ffmpeg -nostdin -v error -y -i " + q + " -vf scale=960:540,lut3d=" + quote(cube_file) +
               " -c:v libx264 -c:a aac " + quote(dir.path() / "cli.mp4")),
           "viewing copy");
    });
    report("viewing copy (cube, 960x540)", ours_copy, cli_copy, "<= 1.5");
  }

  // Remux: a 2-minute 1080p m2ts of H.264 and AC-3 at 20 Mbit/s.
  const auto m2ts = make_clip(dir, "long.m2ts", "-c:v libx264 -preset veryfast -b:v 20M -g 50 -bf 2 -c:a ac3",
                              "testsrc2=size=1920x1080:rate=25", "sine=sample_rate=48000", 120);
  std::printf("m2ts: %.0f MB\n", static_cast<double>(std::filesystem::file_size(m2ts)) / 1e6);
  // Reads the file through beforehand, so that the first timed run does not pay for the disk
  // alone.
  run("cat " + quote(m2ts) + " > /dev/null");
  const double ours_index = best_of(3, [&] {
    if (!bfx_video::remux::Remux::open(m2ts)) std::exit(1);
  });
  const double cli_index =
      best_of(3, [&] { must(run("ffprobe -v error -show_packets " + quote(m2ts) + " > /dev/null"), "ffprobe"); });
  report("remux indexing", ours_index, cli_index, "<= 1.0");
  auto remux = bfx_video::remux::Remux::open(m2ts);
  std::vector<std::uint8_t> buf(1 << 20);
  const double read = best_of(3, [&] {
    // Moves on by the count returned, so a short read continues where it stopped; the zero check
    // keeps the loop from spinning.
    for (std::uint64_t at = 0; at < remux->length();) {
      auto n = remux->read_at(at, buf);
      if (!n || *n == 0) break;
      at += *n;
    }
  });
  const double cat = best_of(3, [&] { must(run("cat " + quote(m2ts) + " > /dev/null"), "cat"); });
  const double size = static_cast<double>(std::filesystem::file_size(m2ts));
  // Rates are compared because the remuxed length and the source's size can differ. Here higher is
  // better, the reverse of report's ratio: 500 MB/s against 2000 MB/s prints 0.25.
  std::printf("%-34s ours %8.1f MB/s  cat %8.1f MB/s  rate ratio %.2f  (target >= 0.2)\n", "read_at (1 MiB requests)",
              static_cast<double>(remux->length()) / read / 1e6, size / cat / 1e6,
              (static_cast<double>(remux->length()) / read) / (size / cat));
  return 0;
}
