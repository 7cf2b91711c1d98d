// Prints the looks library's figures: read_xmp on a 16 MiB sidecar-like
// document (many Camera Raw properties, lists and entities) against pugixml's
// parse of the same bytes in the same run, read_xmp on a typical 4 KB sidecar,
// and over 10,000 catalog photos (one transaction each) a develop preset, a
// LUT, removing that LUT from all of them, and reading a 4 KB sidecar per
// photo on a warm disk cache. The suite's smoke run (BFX_BENCH_SMOKE) shrinks
// every input.
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <thread>

#include "bench/smoke.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/database.hpp"
#include "core/develop/lightroom.hpp"
#include "core/render/edits.hpp"
#include "core/render/presets.hpp"
#include "core/render/sidecars.hpp"

namespace {

namespace fs = std::filesystem;
namespace lr = bfx_core::develop::lightroom;
namespace sidecars = bfx_core::render::sidecars;
namespace edits = bfx_core::render::edits;
namespace presets = bfx_core::render::presets;
using bfx_core::develop::Develop;
using Clock = std::chrono::steady_clock;

// Returns the shortest of runs timed calls, in seconds. The first call is not timed; it warms
// caches and the heap, so f runs runs + 1 times: 6 for 5. Taking the minimum drops runs that other
// work on the machine slowed down. With runs at 0 the result would be the starting 1e30.
double seconds_of(const std::function<void()>& f, int runs) {
  f();
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// One description of a sidecar: settings as attributes, then lists, a
// language alternative with entities, a structure and the masks' list.
std::string description(int n, int spots) {
  // Only the exposure and, further down, the name depend on n. n % 100 keeps the exposure at two
  // digits, so 7 gives +0.07 and 107 gives it again.
  std::string d = fmt::format(
      R"(  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
      "\n"
      R"(    crs:Version="15.4" crs:ProcessVersion="11.0" crs:WhiteBalance="As Shot" crs:Exposure2012="+0.{:02d}")"
      "\n"
      R"(    crs:Contrast2012="+12" crs:Highlights2012="-35" crs:Shadows2012="+28" crs:Whites2012="+5")"
      "\n"
      R"(    crs:Blacks2012="-8" crs:Texture="+10" crs:Clarity2012="+6" crs:Dehaze="+3" crs:Vibrance="+14")"
      "\n"
      R"(    crs:Saturation="-4" crs:Sharpness="40" crs:LuminanceSmoothing="0" crs:ColorNoiseReduction="25")"
      "\n"
      R"(    crs:HueAdjustmentRed="0" crs:HueAdjustmentOrange="+4" crs:SaturationAdjustmentBlue="-10")"
      "\n"
      R"(    crs:PostCropVignetteAmount="-12" crs:PostCropVignetteMidpoint="50" crs:PostCropVignetteStyle="1")"
      "\n"
      R"(    crs:GrainAmount="0" crs:LensProfileEnable="1" crs:AutoLateralCA="1" crs:HasCrop="True")"
      "\n"
      R"(    crs:CropLeft="0.05" crs:CropTop="0.04" crs:CropRight="0.95" crs:CropBottom="0.96" crs:CropAngle="1.5")"
      "\n"
      R"(    crs:CameraProfile="Adobe Standard" crs:HasSettings="True">)"
      "\n",
      n % 100);
  // The name holds a named and a numeric entity, so the parsers have to decode text here and can't
  // just pass it through.
  d += R"(   <crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Look &amp; feel &#8470; )" + std::to_string(n) +
       "</rdf:li></rdf:Alt></crs:Name>\n";
  d += "   <crs:ToneCurvePV2012><rdf:Seq>";
  // Writes 17 points whose second value is the first plus 0 to 2: i = 5 gives 80, 82. The last one
  // would come to 257, and min holds it at 255.
  for (int i = 0; i <= 16; ++i) d += fmt::format("<rdf:li>{}, {}</rdf:li>", i * 16, std::min(255, i * 16 + i % 3));
  d += "</rdf:Seq></crs:ToneCurvePV2012>\n";
  // {0} puts the channel into both the opening and the closing tag, which must match for the
  // document to be well formed.
  for (const char* channel : {"Red", "Green", "Blue"})
    d += fmt::format(
        "   <crs:ToneCurvePV2012{0}><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>"
        "</crs:ToneCurvePV2012{0}>\n",
        channel);
  d += R"(   <crs:Look rdf:parseType="Resource"><crs:Name>Adobe Color</crs:Name><crs:Amount>1</crs:Amount>)"
       "</crs:Look>\n";
  d += "   <crs:RetouchAreas><rdf:Seq>\n";
  // The fractions come from single digits: i = 0 gives 0.1 and 0.9, i = 7 gives 0.8 and 0.2. spots
  // must not go above 10, as 9 - i would turn negative and write a malformed number; the callers
  // use 6 and 8.
  for (int i = 0; i < spots; ++i)
    d += fmt::format(
        R"(    <rdf:li rdf:parseType="Resource"><crs:SpotType>heal</crs:SpotType><crs:SourceState>sourceAutoComputed)"
        R"(</crs:SourceState><crs:Method>gaussian</crs:Method><crs:SourceX>0.{}</crs:SourceX><crs:OffsetY>0.{}</crs:OffsetY>)"
        "</rdf:li>\n",
        i + 1, 9 - i);
  d += "   </rdf:Seq></crs:RetouchAreas>\n  </rdf:Description>\n";
  return d;
}

// Builds a document of at least the given size out of whole descriptions, so it can run over by up
// to one of them.
std::string document(std::size_t bytes, int spots) {
  std::string doc =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0">)"
      "\n"
      R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      "\n";
  const std::string tail = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  // The tail is counted in the size. The n == 0 test gives even the smallest request one
  // description, so document(1, 8) is a sidecar with exactly one.
  for (int n = 0; n == 0 || doc.size() + tail.size() < bytes; ++n) doc += description(n, spots);
  return doc + tail;
}

// A catalog with one project. ids are in the order of the file names, and main removes dir once db
// has been released.
struct Catalog {
  fs::path dir;
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t project = 0;
  std::vector<std::int64_t> ids;
};

// Makes a catalog of photo rows in one write call. No picture files are created: the rows only
// name them, and the later steps work on the rows and on the sidecars beside those paths.
Catalog make_catalog(const fs::path& dir, int photos) {
  Catalog c;
  c.dir = dir;
  fs::create_directories(dir / "shoot");
  c.db = *bfx_core::db::Database::open(dir / "catalog.db");
  c.project = bfx_core::catalog::projects::create(*c.db, "Bench", std::nullopt)->id;
  auto made = c.db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
    if (auto r = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", c.project,
                            (dir / "shoot").string());
        !r)
      return bfx_core::fail(r.error());
    // Has to be read before the photos go in, since each insert replaces the last row id.
    const std::int64_t folder = tx.last_insert_rowid();
    for (int i = 0; i < photos; ++i) {
      const std::string name = fmt::format("IMG_{:05d}.jpg", i);
      // ?4 is used twice: the photos lie directly in the folder, so the relative path equals the
      // file name.
      auto r = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, 6000, 4000)",
          c.project, folder, (dir / "shoot" / name).string(), name);
      if (!r) return bfx_core::fail(r.error());
      c.ids.push_back(tx.last_insert_rowid());
    }
    return {};
  });
  if (!made) throw std::runtime_error(made.error().to_string());
  return c;
}

// Empties photo_edits for the whole catalog. The timed sidecar reading then has edits to write for
// each photo again, which the count at the end of main depends on.
void clear_edits(Catalog& c) {
  (void)c.db->write(
      [](bfx_core::db::Connection& tx) -> bfx_core::Status {  // a bench reset; a failure shows in the figures
        if (auto r = tx.execute("DELETE FROM photo_edits"); !r) return bfx_core::fail(r.error());
        return {};
      });
}

}  // namespace

int main() {
  // Freed memory stays with the process and is reused, as in a long-running
  // program: both parsers are timed on their work, not on the kernel handing
  // out fresh pages (which costs more than the parsing on a virtual machine).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory at the top of the heap goes back to the kernel only above 1 GiB. Both settings
  // have to be in place before the first parse to affect the timings.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // May print 0, which the standard library returns when the number is unknown.
  const unsigned cores = std::thread::hardware_concurrency();
  fmt::print("looks bench: {} cores\n", cores);

  // --- read_xmp against pugixml on the same bytes ---
  const std::string big = document(bfx_bench::full_or_tiny<std::size_t>(16u << 20, 64u << 10), 6);
  const int runs = bfx_bench::full_or_tiny(5, 1);
  std::size_t properties = 0;
  const double ours = seconds_of(
      [&] {
        // Runs the reading in its separate steps, which gives access to the property count for the
        // report. A failure in either of the first two leaves settings empty, so the one check
        // below covers both.
        auto tokens = lr::tokenize(big);
        auto map = tokens ? lr::properties(*tokens) : std::nullopt;
        properties = map ? map->size() : 0;
        auto settings = map ? std::optional(lr::map_settings(*map)) : std::nullopt;
        if (!settings) throw std::runtime_error("the document did not read");
      },
      runs);
  const double pugi = seconds_of(
      [&] {
        pugi::xml_document doc;
        // load_buffer parses a copy of its own, so big stays intact for the next run. pugixml's
        // time covers that copy, the tree and, as doc is local, freeing it; the time above also
        // covers mapping the properties to settings.
        if (!doc.load_buffer(big.data(), big.size(), pugi::parse_default)) throw std::runtime_error("pugixml refused");
      },
      runs);
  const double mib = static_cast<double>(big.size()) / (1 << 20);
  // The ratio divides pugixml's time by read_xmp's, so above 1 means read_xmp is faster: 80 ms
  // against 40 ms prints 2.00x.
  fmt::print(
      "read_xmp {:.1f} MiB ({} properties): {:.1f} ms ({:.0f} MiB/s); pugixml parse: {:.1f} ms ({:.0f} MiB/s); "
      "read_xmp speed = {:.2f}x pugixml's\n",
      mib, properties, ours * 1e3, mib / ours, pugi * 1e3, mib / pugi, pugi / ours);

  const std::string small = document(1, 8);
  const int small_runs = bfx_bench::full_or_tiny(20000, 10);
  const auto t0 = Clock::now();
  // One reading is too short to time singly, so this takes the mean of them all, unlike the
  // best-of figure above.
  for (int i = 0; i < small_runs; ++i)
    if (!lr::read_xmp(small)) throw std::runtime_error("the sidecar did not read");
  const double per_small = std::chrono::duration<double>(Clock::now() - t0).count() / small_runs;
  fmt::print("read_xmp of a typical {} byte sidecar: {:.1f} us\n", small.size(), per_small * 1e6);

  // --- many-photo writes, one transaction each ---
  const int photos = bfx_bench::full_or_tiny(10000, 50);
  // The process id keeps two benches running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("bfx_looks_bench_{}", ::getpid());
  Catalog c = make_catalog(dir, photos);
  auto report = [&](const char* what, double seconds) {
    fmt::print("{} over {} photos: {:.3f} s ({:.1f} us per photo)\n", what, photos, seconds, seconds * 1e6 / photos);
  };

  Develop look;
  look.exposure = 0.4f;
  look.contrast = 15;
  look.crop = bfx_core::develop::Crop{0.5f, 0.5f, 0.6f, 0.6f, 0, "3:2"};
  const auto preset = presets::create(*c.db, "Bench look", look, true);
  if (!preset) throw std::runtime_error(preset.error().to_string());
  // Calls f once, with no warm-up: a second call would find the photos already changed and measure
  // something else.
  auto timed = [&](const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::size_t changed = 0;
  report("apply_develop_preset", timed([&] {
           changed = edits::update_each(*c.db, c.project, c.ids, presets::preset_change(*preset))->photo_ids.size();
         }));
  // The time per photo divides by all the photos, so it only holds if each one was really changed.
  // The checks after the next steps are there for the same reason.
  if (changed != c.ids.size()) throw std::runtime_error("the preset did not change every photo");
  // The same id goes to lut_change and then to clear_lut, which finds the photos to change by it.
  const std::string lut_id(64, 'e');
  report("apply_lut", timed([&] {
           changed =
               edits::update_each(*c.db, c.project, c.ids, edits::lut_change(bfx_core::develop::LutRef{lut_id, 80}))
                   ->photo_ids.size();
         }));
  if (changed != c.ids.size()) throw std::runtime_error("the LUT did not change every photo");
  // Depends on the step before: the photos must carry this LUT for the removal to have anything to
  // do.
  report("remove_lut (clear_lut)", timed([&] { changed = edits::clear_lut(*c.db, lut_id)->size(); }));
  if (changed != c.ids.size()) throw std::runtime_error("the LUT removal did not change every photo");

  // A 4 KB sidecar per photo; one reading warms the disk cache, then the edits are cleared and it runs again.
  const std::string sidecar = document(1, 8);
  // The name must follow the pattern in make_catalog, with .xmp after the full file name: photo 7
  // has IMG_00007.jpg.xmp. Each stream is a temporary that closes at the end of its statement, so
  // the files are complete before they are read.
  for (int i = 0; i < photos; ++i)
    std::ofstream(dir / "shoot" / fmt::format("IMG_{:05d}.jpg.xmp", i), std::ios::binary) << sidecar;
  (void)sidecars::read_sidecars(*c.db, c.project, std::nullopt);  // the warm-up; the timed run below is checked
  // The warm-up has already applied the sidecars, so its edits must go before the timed reading.
  clear_edits(c);
  std::uint32_t read = 0;
  report("read_lightroom_edits (4 KB sidecars, warm cache)", timed([&] {
           auto r = sidecars::read_sidecars(*c.db, c.project, std::nullopt);
           if (!r) throw std::runtime_error(r.error().to_string());
           read = r->read;
           changed = r->change.photo_ids.size();
         }));
  // Two counts are checked: read for the sidecars and changed for the photos whose edits were
  // written. A file that was read without changing its photo would show only in the second.
  if (read != c.ids.size() || changed != c.ids.size()) throw std::runtime_error("not every sidecar was applied");
  // The database is released before its folder is deleted, so the files aren't removed from under
  // an open connection.
  c.db.reset();
  fs::remove_all(dir);
  return 0;
}
