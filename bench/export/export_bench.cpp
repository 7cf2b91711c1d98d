// Prints the export figures. The benchmark writes 50 distinct camera-like
// 24 MP JPEGs (4:2:0, with EXIF) and a temporary catalog of 1,000 rows that
// are hard links to them, then times `prepare` + `run` to JPEG 2048 q85
// "basic" with all workers and with one, each in a child process of its own
// so its peak RSS is that export's alone. In the same run, vipsthumbnail
// -s 2048 (VIPS_CONCURRENCY=1) under xargs -P <workers> on the same files is
// the reference. Display P3, a text and logo watermark and four blurred
// faces are timed against plain JPEG on a share of the rows, with PNG,
// 16-bit PNG, TIFF and WebP; full-size JPEGs on four workers, plain and
// with texture, clarity and dehaze (wall time and peak RSS); copies of
// 8 × 512 MiB originals against
// dd bs=1M conv=fsync; and `prepare` of 20,000 catalog rows. The suite's
// smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/smoke.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/export/encode.hpp"
#include "core/export/exif.hpp"
#include "core/export/plan.hpp"
#include "core/tests/jpeg_fixture.hpp"
#include "core/tests/temp_dir.hpp"

// POSIX leaves this declaration to the program. spawn_and_wait hands it to posix_spawn, so the
// children get this process's environment, BFX_BENCH_SMOKE and PATH included.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ex = bfx_core::exports;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The exports take lists of photo ids, which go through no query.
const bfx_core::catalog::photos::Library& listed_photos() {
  // Built at the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const bfx_core::catalog::photos::Library library(bfx_core::catalog::photos::catalog_filters());
  return library;
}

// Seconds on the steady clock, which a change of the system time does not move.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Unwraps a result or throws with the name of the step. main catches the exception, prints it and
// returns 1, so a failed step ends the process and yields no figure.
template <class T>
T check(bfx_core::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().to_string()));
  return std::move(*r);
}

// A hash of pixel coordinates and the picture's variant: the picture's noise.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t variant) {
  // Unsigned arithmetic wraps by definition, so overflow is harmless here. The value depends on
  // the three arguments alone, so a picture comes out the same whatever order its pixels are made
  // in.
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ variant * 0xC2B2AE3Du;
  // The shifts fold high bits into the low ones, which matters because the noise takes its bits
  // from the lower half of the value.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A camera-like scene: a sky gradient over ground, a few soft discs and
// stripes placed by the variant, and sensor-like noise, so the JPEG holds about
// as much detail as a photo of the same size.
std::vector<std::uint8_t> scene_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t variant) {
  // Widening w first makes the product size_t. A 6000 × 4000 picture takes 72,000,000 bytes.
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  // Seeded by the variant, so one variant gives the same scene in each run.
  std::mt19937 rng(variant);
  struct Disc {
    float x, y, r;
    int c[3];
  };
  std::vector<Disc> discs(6);
  for (auto& d : discs) {
    d.x = static_cast<float>(rng() % w);
    d.y = static_cast<float>(rng() % h);
    // The radius is 4% to about 16% of the width: 240 to 982 pixels at a width of 6000.
    d.r = static_cast<float>(w) * (0.04f + static_cast<float>(rng() % 100) / 800.0f);
    for (int& c : d.c) c = static_cast<int>(rng() % 200) + 30;
  }
  // The horizon lies between 35% and 64% of the height: rows 1,400 to 2,560 of 4,000.
  const float horizon = static_cast<float>(h) * (0.35f + static_cast<float>(rng() % 30) / 100.0f);
  const float stripe = 6.0f + static_cast<float>(rng() % 20);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float c[3];
      const float fy = static_cast<float>(y);
      if (fy < horizon) {
        const float t = fy / horizon;
        // The sky runs from (90, 140, 220) at the top to nearly (170, 200, 200) at the horizon.
        c[0] = 90 + 80 * t, c[1] = 140 + 60 * t, c[2] = 220 - 20 * t;
      } else {
        const float t = (fy - horizon) / (static_cast<float>(h) - horizon + 1);
        // Stripes 6 to 25 pixels wide, alternately darker and lighter by 12. With a width of 10,
        // columns 0 to 9 are darker and 10 to 19 lighter.
        const float grass = ((x / static_cast<std::uint32_t>(stripe)) % 2) ? 12.0f : -12.0f;
        c[0] = 70 + 40 * t + grass, c[1] = 110 - 30 * t + grass, c[2] = 50 + 20 * t;
      }
      for (const auto& d : discs) {
        const float dx = static_cast<float>(x) - d.x, dy = fy - d.y;
        // The squared distance from the centre as a share of the squared radius, so a pixel is
        // inside the disc when q is below 1, and no square root is needed.
        const float q = (dx * dx + dy * dy) / (d.r * d.r);
        if (q < 1) {
          // The cover is full at the centre and fades to nothing at the edge. Halfway out q is
          // 0.25 and a is 0.9375. Discs blend in list order, so a later one covers an earlier one.
          const float a = 1 - q * q;
          for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + static_cast<float>(d.c[k]) * a;
        }
      }
      // One hash serves three channels: each takes four bits, at offsets 0, 8 and 16.
      const std::uint32_t n = mix(x, y, variant);
      std::uint8_t* px = rgb.data() + (std::size_t{y} * w + x) * 3;
      for (int k = 0; k < 3; ++k) {
        // Four bits give 0 to 15, and taking away 8 makes the noise -8 to 7. The cast to int comes
        // first because the subtraction would wrap in unsigned arithmetic.
        const float noise = static_cast<float>(static_cast<int>((n >> (8 * k)) & 15) - 8);
        // Converting a float outside 0 to 255 to a byte is undefined, so the clamp has to come
        // before the cast.
        px[k] = static_cast<std::uint8_t>(std::clamp(c[k] + noise, 0.0f, 255.0f));
      }
    }
  }
  return rgb;
}

bfx_formats::Metadata camera_metadata(int index) {
  bfx_formats::Metadata m;
  // Milliseconds, 1.5 seconds from one index to the next. make_photos gives its rows the same
  // start and step.
  m.capture_time = 1'700'000'000'000 + std::int64_t{index} * 1500;
  m.camera_make = "NIKON CORPORATION";
  m.camera_model = "NIKON Z 6_2";
  m.lens_model = "NIKKOR Z 24-70mm f/2.8 S";
  // Doubles through five values: 100, 200, 400, 800 and 1600, then 100 again at index 5.
  m.iso = 100u << (index % 5);
  m.aperture = 2.8f;
  m.exposure_time = 1.0f / 250;
  // Runs from 24 to 69 mm, within the range of the lens named above.
  m.focal_length = 24.0f + static_cast<float>(index % 46);
  m.orientation = 1;
  return m;
}

Bytes camera_jpeg(int index, std::uint32_t w, std::uint32_t h) {
  // The multiplier is odd, so different indexes give different variants even when the product
  // wraps at 32 bits.
  const auto rgb = scene_rgb(w, h, static_cast<std::uint32_t>(index) * 7919u + 17u);
  // Baseline with 4:2:0 chroma, as cameras write them.
  const Bytes plain = bfx_test::encode_samples_jpeg(rgb.data(), w, h, 3, {.quality = 92, .full_chroma = false});
  auto entries = ex::exif::basic_entries(camera_metadata(index), w, h, false, true);
  auto app1 = ex::exif::app1_segment(ex::exif::build_tiff(std::move(entries)));
  // A JPEG segment has a 16-bit length field, so an EXIF block can be too big to fit in one.
  if (!app1) throw std::runtime_error("EXIF too large");
  return ex::exif::insert_segments(plain, {*app1});
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A 200 × 80 logo with a transparent background.
Bytes logo_png() {
  constexpr std::uint32_t w = 200, h = 80;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = rgb.data() + (std::size_t{y} * w + x) * 3;
      // The three channels stay within a byte: x reaches 199, and y * 3 reaches 79 × 3 = 237.
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = 255;
      px[2] = static_cast<std::uint8_t>(y * 3);
    }
  return check(ex::encode::png_of({rgb, {}}, w, h, {}, {}), "logo");
}

// ---------------------------------------------------------------- the child

struct Variant {
  // The name travels on the child's command line and is looked up there again by variant_named.
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing. What they
  // need from outside, the work folder, is passed in.
  void (*apply)(ex::ExportOptions&, const fs::path& work);
  // This flag and the next act on the finished plan's items, after prepare, while apply changes
  // the options before it.
  bool faces = false;
  bool local = false;  // every photo developed with texture, clarity and dehaze
};

// Each entry changes the base options set in child. "jpeg" changes nothing and is what the others
// are compared with. "full" and "full-local" clear the long edge, so their pictures are not scaled
// to 2048, and they differ from each other in the develop settings alone.
const Variant kVariants[] = {
    {"jpeg", [](ex::ExportOptions&, const fs::path&) {}},
    {"p3", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.color_space = ex::ExportColorSpace::DisplayP3; }},
    {"watermark",
     [](ex::ExportOptions& o, const fs::path& work) {
       o.jpeg.watermark.enabled = true;
       o.jpeg.watermark.text = "\u00a9 Studio Lumen 2026";
       o.jpeg.watermark.logo_path = (work / "logo.png").string();
     }},
    {"faces", [](ex::ExportOptions&, const fs::path&) {}, true},
    {"png", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.format = ex::RenderFormat::Png; }},
    {"png16",
     [](ex::ExportOptions& o, const fs::path&) {
       o.jpeg.format = ex::RenderFormat::Png;
       o.jpeg.sixteen_bit = true;
     }},
    {"tiff", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.format = ex::RenderFormat::Tiff; }},
    {"webp", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.format = ex::RenderFormat::Webp; }},
    {"originals", [](ex::ExportOptions& o, const fs::path&) { o.format = ex::ExportFormat::Originals; }},
    {"full", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.long_edge.reset(); }},
    {"full-local", [](ex::ExportOptions& o, const fs::path&) { o.jpeg.long_edge.reset(); }, false, true},
};

const Variant& variant_named(const std::string& name) {
  for (const auto& v : kVariants)
    if (name == v.name) return v;
  // In a child this exception becomes exit code 1, which export_once turns into an error in the
  // parent.
  throw std::runtime_error("unknown variant " + name);
}

// One export in this process: prepare + run of the first `rows` photos of
// the project, written to `result` as "prepare run rendered copied issues".
int child(const fs::path& work, std::int64_t project, const std::string& variant_name, std::size_t workers,
          std::size_t rows, const fs::path& dest, const fs::path& result) {
  auto db = check(bfx_core::db::Database::open(work / "catalog.db"), "open catalog");
  // The fixed order makes the first n rows the same photos for each variant, so their times can be
  // compared. A limit above the number of photos gives what there is.
  auto ids = check(db->read([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::vector<std::int64_t>> {
    return bfx_core::db::read_values<std::int64_t>(c,
                                                   "SELECT id FROM photos WHERE project_id = ?1 ORDER BY id LIMIT ?2",
                                                   project, static_cast<std::int64_t>(rows));
  }),
                   "photo ids");
  const Variant& variant = variant_named(variant_name);
  ex::ExportOptions options;
  options.format = ex::ExportFormat::Jpeg;
  options.jpeg.long_edge = 2048;
  options.jpeg.quality = 85;
  options.jpeg.metadata = ex::JpegMetadata::Basic;
  // Comes after the base settings so that the variant has the last word: "png" replaces the JPEG
  // format, and "full" removes the 2048 limit.
  variant.apply(options, work);
  const auto t0 = Clock::now();
  auto plan = check(ex::prepare(*db, listed_photos(), std::make_shared<const bfx_core::develop::lut::Library>(),
                                project, ex::ExportScope{ex::ExportScope::Photos{ids}}, options, dest.string()),
                    "prepare");
  if (variant.faces) {
    // Four faces as the face stage stores them, on the 3:2 frame.
    bfx_core::privacy::blur::Faces faces;
    faces.boxes = {{0.10f, 0.20f, 0.08f, 0.12f},
                   {0.30f, 0.25f, 0.07f, 0.11f},
                   {0.55f, 0.22f, 0.09f, 0.13f},
                   {0.75f, 0.30f, 0.06f, 0.10f}};
    // Width over height: 6000 / 4000 = 1.5.
    faces.aspect = 1.5f;
    // The boxes go straight into the plan, between prepare and run, so the catalog needs no stored
    // faces.
    for (auto& item : plan.items) item.censor = faces;
  }
  if (variant.local) {
    // The whole-picture steps of the develop, each full-size photo through them.
    bfx_core::develop::Develop d;
    d.exposure = 0.3f;
    d.contrast = 20;
    d.texture = 25;
    d.clarity = 30;
    d.dehaze = 20;
    // As with the faces, the settings replace those in the plan, and the catalog rows stay
    // unchanged.
    for (auto& item : plan.items) item.develop = d;
  }
  // Taken after the faces and develop settings are filled in, so that small step counts as
  // preparation. Opening the catalog and reading the ids came before t0 and are in neither figure.
  const double prepare_s = since(t0);
  // Nothing sets this flag, so the run goes on to its end.
  std::atomic<bool> cancel{false};
  ex::RunTools tools;
  tools.workers = workers;
  const auto t1 = Clock::now();
  auto summary = check(plan.run(cancel, {}, tools), "run");
  const double run_s = since(t1);
  // Issues do not fail the child. The first is printed as a hint, and their number goes into the
  // result for the report.
  if (!summary.issues.empty()) {
    std::fprintf(stderr, "%s: %s\n", summary.issues.front().file_name.c_str(), summary.issues.front().message.c_str());
  }
  std::ofstream out(result);
  // export_once reads these five values back in the same order, so a change here needs the same
  // change there.
  out << fmt::format("{} {} {} {} {}\n", prepare_s, run_s, summary.rendered, summary.copied, summary.issues.size());
  return out ? 0 : 1;
}

// The distinct originals, written on up to six threads.
int write_photos(const fs::path& dir, int distinct, std::uint32_t w, std::uint32_t h) {
  // The threads share this counter. fetch_add returns the value before the addition, so no two
  // threads get the same index, and a thread stops when its index reaches distinct.
  std::atomic<int> next{0};
  std::vector<std::jthread> threads;
  // hardware_concurrency may return 0 when the number is unknown; the max still gives one thread.
  // Each thread holds a whole raw picture, 72 MB at full size, so six need over 400 MB.
  const unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 6u));
  for (unsigned t = 0; t < n; ++t) {
    // The lambda uses next by reference. The vector is declared after the counter, so its jthreads
    // are joined before the counter goes away, and the function returns with the files written.
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < distinct;) {
        write_bytes(dir / fmt::format("DSC_{:04}.JPG", i), camera_jpeg(i, w, h));
      }
    });
  }
  return 0;
}

// ---------------------------------------------------------------- the parent

struct Timed {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system, with the children it waited for
  // In kilobytes, as Linux reports it; the printing code divides by 1024 for megabytes.
  long max_rss_kb = 0;
  // The raw wait status, not an exit code: callers read it with WIFEXITED and WEXITSTATUS, so
  // death by a signal counts as failure too.
  int status = 0;
};

// Runs a program to its end: its wall time, and the processor time and peak
// RSS of it and the children it waited for.
Timed spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the call. The cast is there because
  // posix_spawn takes pointers to non-const char.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a path; the callers pass this
  // program's own path or /bin/sh. It returns an error number directly, hence the test against 0.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, so earlier children do not add to the figures. A
  // signal can interrupt the wait, and then it is simply repeated.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  // The processor times are sums over the child and what it waited for, but ru_maxrss is the
  // largest single process. For a shell that starts several programs it is the biggest of them,
  // not their total.
  return {since(t0), seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss, status};
}

struct Export {
  // Seconds measured inside the child, so starting the process and opening the catalog are not in
  // them.
  double prepare = 0, run = 0;
  std::uint64_t rendered = 0, copied = 0, issues = 0;
  long max_rss_kb = 0;
  double cpu_seconds = 0;  // the child's whole processor time
  double total() const { return prepare + run; }
};

// Holds the work folder and catalog that the parts share. set_self has to come first, since
// make_photos and export_once start this same program again, and make_photos has to come before
// any export of photos_project().
class Bench {
 public:
  Bench() : work_("bfx-export-bench") {}

  void make_photos(int distinct, std::uint32_t w, std::uint32_t h, int rows) {
    const auto t0 = Clock::now();
    fs::create_directories(work_.path() / "src");
    fs::create_directories(work_.path() / "originals");
    // Written by a child: a process's peak RSS passes to the programs it
    // starts, so this one stays small for theirs to be their own.
    const Timed made = spawn_and_wait({self_, "--photos", (work_.path() / "originals").string(),
                                       std::to_string(distinct), std::to_string(w), std::to_string(h)});
    // A crash or a nonzero exit stops the run here, before links are made to files that may not
    // exist.
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) throw std::runtime_error("making photos failed");
    for (int r = 0; r < rows; ++r) {
      const fs::path link = work_.path() / "src" / fmt::format("IMG_{:05}.JPG", r);
      // Rows take the originals in turn: with 50 of them, rows 0, 50 and 100 are the same file. So
      // 1,000 rows need the disk space of 50 pictures. A hard link cannot cross file systems, and
      // both folders lie under the same work folder.
      fs::create_hard_link(work_.path() / "originals" / fmt::format("DSC_{:04}.JPG", r % distinct), link);
    }
    // The "watermark" variant looks for the logo at this path from within the child.
    write_bytes(work_.path() / "logo.png", logo_png());
    // The handle closes when this function returns, so the export children later open a catalog
    // that this function no longer holds.
    auto db = check(bfx_core::db::Database::open(work_.path() / "catalog.db"), "catalog");
    bfx_test::LibraryBuilder library(*db);
    photos_project_ = library.project("Wedding");
    const std::int64_t folder = library.folder(photos_project_, (work_.path() / "src").string());
    std::vector<bfx_test::PhotoSpec> specs;
    for (int r = 0; r < rows; ++r) {
      auto s = bfx_test::photo_in(photos_project_, folder, fmt::format("IMG_{:05}.JPG", r));
      // Read through the link, so it is the real size of the original behind it.
      s.file_size = static_cast<std::int64_t>(fs::file_size(work_.path() / "src" / s.file_name));
      s.file_mtime = 1'700'000'000'000 + std::int64_t{r} * 1500;
      s.capture_time = s.file_mtime;
      s.width = w, s.height = h;
      s.camera = "NIKON Z 6_2";
      specs.push_back(std::move(s));
    }
    library.photos(specs);
    // Joins the source folder and rel_path into the full path for the rows of this project alone.
    library.exec(fmt::format("UPDATE photos SET path = '{}/' || rel_path WHERE project_id = {}",
                             (work_.path() / "src").string(), photos_project_));
    std::printf("made %d distinct %u × %u JPEGs (4:2:0, EXIF), %d hard-linked rows: %.1f s\n", distinct, w, h, rows,
                since(t0));
  }

  Export export_once(std::int64_t project, const std::string& variant, std::size_t workers, std::size_t rows) {
    // The counter gives each export a folder of its own, out-1, out-2 and so on, so no export
    // meets the files of an earlier one.
    const fs::path dest = work_.path() / fmt::format("out-{}", ++outputs_);
    fs::create_directories(dest);
    // The same file is used again for each export, which works because the children run one after
    // another.
    const fs::path result = work_.path() / "result.txt";
    // Nine arguments with the program itself, in the order in which main hands them to child.
    const Timed t = spawn_and_wait({self_, "--child", work_.path().string(), std::to_string(project), variant,
                                    std::to_string(workers), std::to_string(rows), dest.string(), result.string()});
    if (!WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) throw std::runtime_error("export child failed");
    Export e;
    std::ifstream in(result);
    in >> e.prepare >> e.run >> e.rendered >> e.copied >> e.issues;
    e.max_rss_kb = t.max_rss_kb;
    e.cpu_seconds = t.cpu_seconds;
    std::error_code ec;
    // Keeps the disk from filling with the outputs of many exports. The error code form does not
    // throw, so a failed removal does not end the run.
    fs::remove_all(dest, ec);
    return e;
  }

  // vipsthumbnail on the same files, one picture thread each, `workers` at once.
  std::optional<Timed> vips(std::size_t workers) {
    // Without the tool there is no reference figure: the caller gets an empty value and prints
    // that it was not run.
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) return std::nullopt;
    const fs::path dest = work_.path() / "vips";
    fs::create_directories(dest);
    // xargs hands eight files to each process, so 1,000 rows take 125 processes, at most `workers`
    // at a time. VIPS_CONCURRENCY=1 keeps each to one picture thread, and vipsthumbnail puts the
    // input's name in place of %s. The links have no spaces in their names, so the list from ls
    // splits correctly.
    const std::string script =
        fmt::format("cd '{}' && ls | VIPS_CONCURRENCY=1 xargs -P {} -n 8 vipsthumbnail -s 2048 -o '{}/%s.jpg[Q=85]'",
                    (work_.path() / "src").string(), workers, dest.string());
    const Timed t = spawn_and_wait({"/bin/sh", "-c", script});
    std::error_code ec;
    fs::remove_all(dest, ec);
    if (!WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) throw std::runtime_error("vipsthumbnail failed");
    return t;
  }

  void copies(int count, std::uint64_t bytes) {
    const fs::path big = work_.path() / "big";
    fs::create_directories(big);
    {
      std::vector<std::uint8_t> block(1 << 20);
      for (int i = 0; i < count; ++i) {
        // Each clip has its own seed, so no two share their content. Random bytes also give a
        // compressing file system nothing to shorten.
        std::mt19937_64 rng(static_cast<std::uint64_t>(i) + 1);
        std::ofstream out(big / fmt::format("CLIP_{:02}.MOV", i), std::ios::binary);
        for (std::uint64_t done = 0; done < bytes; done += block.size()) {
          for (std::size_t k = 0; k < block.size(); k += 8) {
            const std::uint64_t v = rng();
            // Copying the eight bytes with memcpy avoids writing a 64-bit value through a pointer
            // to bytes. The block size is a multiple of 8, so the last copy ends exactly at its
            // end.
            std::memcpy(block.data() + k, &v, 8);
          }
          out.write(reinterpret_cast<const char*>(block.data()),
                    static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
        }
      }
    }
    auto db = check(bfx_core::db::Database::open(work_.path() / "catalog.db"), "catalog");
    bfx_test::LibraryBuilder library(*db);
    copies_project_ = library.project("Clips");
    const std::int64_t folder = library.folder(copies_project_, big.string());
    std::vector<bfx_test::PhotoSpec> specs;
    for (int i = 0; i < count; ++i) {
      auto s = bfx_test::photo_in(copies_project_, folder, fmt::format("CLIP_{:02}.MOV", i));
      s.file_size = static_cast<std::int64_t>(bytes);
      s.file_mtime = 1'700'000'000'000;
      specs.push_back(std::move(s));
    }
    library.photos(specs);
    library.exec(
        fmt::format("UPDATE photos SET path = '{}/' || rel_path WHERE project_id = {}", big.string(), copies_project_));
    // Both start with the sources in the page cache and none of their pages
    // left to write back.
    for (int i = 0; i < count; ++i) {
      // On Linux a descriptor opened for reading is enough for fsync, which writes out the file's
      // dirty pages whoever wrote them.
      const int fd = ::open((big / fmt::format("CLIP_{:02}.MOV", i)).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot flush a source");
      ::close(fd);
    }
    const fs::path dd_dest = work_.path() / "dd";
    fs::create_directories(dd_dest);
    // conv=fsync makes dd wait until the data is on the disk, so its time is not just that of
    // filling the page cache. The exit inside the loop matters because the loop would otherwise
    // report the status of the last file alone.
    const Timed dd = spawn_and_wait(
        {"/bin/sh", "-c",
         fmt::format("for f in '{}'/*; do dd if=\"$f\" of='{}'/\"$(basename \"$f\")\" bs=1M conv=fsync status=none "
                     "|| exit 1; done",
                     big.string(), dd_dest.string())});
    std::error_code ec;
    // The copies made by dd go before the export starts, so the disk need not hold both sets: 4
    // GiB each at full size.
    fs::remove_all(dd_dest, ec);
    if (!WIFEXITED(dd.status) || WEXITSTATUS(dd.status) != 0) throw std::runtime_error("dd failed");
    const Export e = export_once(copies_project_, "originals", 1, static_cast<std::size_t>(count));
    // Total size in MiB: eight files of 512 MiB make 4,096.
    const double mib = static_cast<double>(bytes) * count / 1048576.0;
    // The last figure is dd's time over the export's, so higher is better for the export: 10 s
    // against 12.5 s gives 0.80, just on the target.
    std::printf(
        "copy %d × %.0f MiB originals: export %.2f s (%.0f MiB/s, %llu copied), dd bs=1M conv=fsync %.2f s "
        "(%.0f MiB/s): %.2f × dd (target ≥ 0.8)\n",
        count, static_cast<double>(bytes) / 1048576.0, e.total(), mib / e.total(),
        static_cast<unsigned long long>(e.copied), dd.seconds, mib / dd.seconds, dd.seconds / e.total());
    fs::remove_all(big, ec);
  }

  void prepare_many(int rows) {
    auto db = check(bfx_core::db::Database::open(work_.path() / "catalog.db"), "catalog");
    bfx_test::LibraryBuilder library(*db);
    const std::int64_t project = library.project("Big wedding");
    // This part makes catalog rows alone and writes no pictures into the folder they name.
    const std::int64_t folder = library.folder(project, "/photos/big");
    // A fixed seed, so the rows are the same in each run.
    std::mt19937_64 rng(7);
    std::vector<bfx_test::PhotoSpec> specs;
    for (int i = 0; i < rows; ++i) specs.push_back(bfx_test::wedding_photo(project, folder, i, rng));
    const auto ids = library.photos(specs);
    ex::ExportOptions options;
    options.format = ex::ExportFormat::Jpeg;
    // The rendering estimate of 20,000 6000 × 4000 photos at 2048 (39 GB)
    // may not fit the machine's disk; at 1024 it is a quarter of that and the
    // work is the same.
    options.jpeg.long_edge = 1024;
    const fs::path dest = work_.path() / "prepare";
    fs::create_directories(dest);
    // Larger than any real time, so the first run replaces it.
    double best = 1e30;
    // The plan is made three times and never run, so nothing is rendered and the time is that of
    // prepare.
    for (int run = 0; run < 3; ++run) {
      const auto t0 = Clock::now();
      auto plan = check(ex::prepare(*db, listed_photos(), std::make_shared<const bfx_core::develop::lut::Library>(),
                                    project, ex::ExportScope{ex::ExportScope::Photos{ids}}, options, dest.string()),
                        "prepare");
      best = std::min(best, since(t0));
      // A plan that left out rows would be quicker than it should be, so its time is not accepted.
      if (plan.items.size() != ids.size()) throw std::runtime_error("prepare lost rows");
    }
    std::printf("prepare of %d photos: %.3f s (best of 3; target ≤ 0.5 s)\n", rows, best);
  }

  std::int64_t photos_project() const { return photos_project_; }
  void set_self(std::string self) { self_ = std::move(self); }

 private:
  bfx_test::TempDir work_;
  std::string self_;
  std::int64_t photos_project_ = 0, copies_project_ = 0;
  int outputs_ = 0;
};

long option(int argc, char** argv, const std::string& name, long fallback) {
  const std::string prefix = "--" + name + "=";
  // "--rows=200" gives 200. The prefix takes in both the dashes and the equals sign, so
  // "--variant-rows=5" is not mistaken for "rows". The first match wins, and a value that does not
  // start with a number throws, which main reports.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with(prefix)) return std::stol(a.substr(prefix.size()));
  }
  return fallback;
}

void report(const char* what, const Export& e, std::size_t rows) {
  std::printf(
      "%-34s prepare %.3f s + run %7.2f s = %7.2f s, %.3f s a photo, %llu written, %llu issues, peak RSS %ld MB\n",
      what, e.prepare, e.run, e.total(), e.total() / static_cast<double>(rows),
      static_cast<unsigned long long>(e.rendered + e.copied), static_cast<unsigned long long>(e.issues),
      e.max_rss_kb / 1024);
}

// Which parts run: "main,variants,full,copies,prepare" unless --parts= names fewer.
bool part(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The commas put around both sides make whole names match: "--parts=main,copies" is searched
    // as ",main,copies,", where ",copies," is found and ",copy," would not be.
    if (a.starts_with("--parts="))
      return ("," + std::string(a.substr(8)) + ",").find("," + std::string(name) + ",") != std::string::npos;
  }
  return true;
}

int parent(int argc, char** argv) {
  const bool smoke = bfx_bench::smoke();
  const int distinct = static_cast<int>(option(argc, argv, "distinct", smoke ? 2 : 50));
  const auto rows = static_cast<std::size_t>(option(argc, argv, "rows", smoke ? 4 : 1000));
  const auto variant_rows = static_cast<std::size_t>(option(argc, argv, "variant-rows", smoke ? 2 : 100));
  const int copies = static_cast<int>(option(argc, argv, "copies", smoke ? 2 : 8));
  const auto copy_mib = static_cast<std::uint64_t>(option(argc, argv, "copy-mib", smoke ? 1 : 512));
  const int prepare_rows = static_cast<int>(option(argc, argv, "prepare-rows", smoke ? 50 : 20000));
  const std::size_t workers = ex::jpeg_workers();
  // Line buffering shows each finished line at once even when the output goes to a file or a pipe,
  // which helps in a run this long.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Bench bench;
  // The link gives the full path of the running program however it was started, and posix_spawn
  // needs a path.
  bench.set_self(fs::read_symlink("/proc/self/exe").string());
  // The main and variants parts share one set of photos, so it is made once. The full part makes
  // its own when neither of them runs.
  if (part(argc, argv, "main") || part(argc, argv, "variants")) {
    bench.make_photos(distinct, bfx_bench::dimension(6000), bfx_bench::dimension(4000), static_cast<int>(rows));
  }
  if (part(argc, argv, "main")) {
    const Export all = bench.export_once(bench.photos_project(), "jpeg", workers, rows);
    const Export one = bench.export_once(bench.photos_project(), "jpeg", 1, rows);
    const auto vips = bench.vips(workers);
    std::printf("\nJPEG 2048 q85 \"basic\" of %zu rows (%zu workers on %u processors):\n", rows, workers,
                std::thread::hardware_concurrency());
    report(fmt::format("{} workers", workers).c_str(), all, rows);
    report("1 worker", one, rows);
    // The 1-worker time over the time with the full set of workers: 400 s against 100 s is 4.00.
    // The target stops growing at four workers: 0.8 × 4 = 3.20 for eight workers, 0.8 × 2 = 1.60
    // for two.
    const double scaling = one.total() / all.total();
    std::printf("scaling %.2f × the 1-worker rate (target ≥ %.2f); 1 worker %.3f s a photo (target ≤ 0.45)\n", scaling,
                0.8 * static_cast<double>(std::min<std::size_t>(workers, 4)), one.total() / static_cast<double>(rows));
    if (vips) {
      // Both: the export runs usable processors − 1 workers and vipsthumbnail
      // as many, so the wall time says how soon it is done, the processor
      // time what it costs (the export's child process as a whole).
      std::printf(
          "vipsthumbnail -s 2048, VIPS_CONCURRENCY=1, xargs -P %zu: %.2f s wall, %.2f s processor, peak RSS %ld MB; "
          "export %.2f × its wall time (target ≤ 1), %.2f × its processor time (%.2f s)\n",
          workers, vips->seconds, vips->cpu_seconds, vips->max_rss_kb / 1024, all.total() / vips->seconds,
          all.cpu_seconds / vips->cpu_seconds, all.cpu_seconds);
    } else {
      std::printf("vipsthumbnail: not run\n");
    }
    std::printf("peak RSS of the export with %zu workers: %ld MB (target ≤ 512)\n", workers, all.max_rss_kb / 1024);
  }
  if (part(argc, argv, "variants")) {
    // Two rounds, plain JPEG before each option, the better time of each
    // kept: the machine's other work moves single figures a lot.
    std::printf("\n%zu rows, %zu workers, against plain JPEG in the same run (best of 2):\n", variant_rows, workers);
    const char* const names[] = {"p3", "watermark", "faces", "png", "png16", "tiff", "webp"};
    Export plain;
    std::vector<Export> best(std::size(names));
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < std::size(names); ++i) {
        const Export p = bench.export_once(bench.photos_project(), "jpeg", workers, variant_rows);
        // A total of 0 means nothing has been measured yet, so the first export is taken whatever
        // its time. The same test starts each entry of best.
        if (plain.total() == 0 || p.total() < plain.total()) plain = p;
        const Export e = bench.export_once(bench.photos_project(), names[i], workers, variant_rows);
        if (best[i].total() == 0 || e.total() < best[i].total()) best[i] = e;
      }
    }
    report("jpeg", plain, variant_rows);
    for (std::size_t i = 0; i < std::size(names); ++i) {
      report(names[i], best[i], variant_rows);
      const std::string_view name = names[i];
      // The limit of 1.3 is printed for these three, which still write JPEG; the other formats are
      // shown without a target.
      const bool targeted = name == "p3" || name == "watermark" || name == "faces";
      std::printf("%-34s %.2f × plain JPEG%s\n", "", best[i].total() / plain.total(),
                  targeted ? " (target ≤ 1.3)" : "");
    }
    std::printf("\n");
  }
  if (part(argc, argv, "full")) {
    // Full-size JPEGs of 24 MP photos on four workers, plain and with
    // texture, clarity and dehaze: wall time and peak memory.
    if (!part(argc, argv, "main") && !part(argc, argv, "variants"))
      bench.make_photos(distinct, bfx_bench::dimension(6000), bfx_bench::dimension(4000), static_cast<int>(rows));
    // Never more rows than the catalog was given, and at most 16.
    const std::size_t full_rows = std::min<std::size_t>(rows, smoke ? 2 : 16);
    std::printf("\nfull-size JPEG q85 of %zu rows, 4 workers:\n", full_rows);
    for (const char* name : {"full", "full-local"}) {
      const Export e = bench.export_once(bench.photos_project(), name, 4, full_rows);
      std::printf("%-12s %.2f s, peak RSS %ld MB\n", name, e.total(), e.max_rss_kb / 1024);
    }
  }
  // Shifting by 20 turns MiB into bytes: 512 becomes 536,870,912.
  if (part(argc, argv, "copies")) bench.copies(copies, copy_mib << 20);
  if (part(argc, argv, "prepare")) bench.prepare_many(prepare_rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program starts itself in two helper modes, told apart by the first argument and the
    // exact count. Anything else runs the benchmark as the parent.
    if (argc == 6 && std::string(argv[1]) == "--photos") {
      return write_photos(argv[2], std::stoi(argv[3]), static_cast<std::uint32_t>(std::stoul(argv[4])),
                          static_cast<std::uint32_t>(std::stoul(argv[5])));
    }
    if (argc == 9 && std::string(argv[1]) == "--child") {
      return child(argv[2], std::stoll(argv[3]), argv[4], std::stoul(argv[5]), std::stoul(argv[6]), argv[7], argv[8]);
    }
    return parent(argc, argv);
  } catch (const std::exception& e) {
    // A child shares the parent's error output, so its message shows up there, and the exit code
    // of 1 makes the parent stop as well.
    std::fprintf(stderr, "bfx_export_bench: %s\n", e.what());
    return 1;
  }
}
