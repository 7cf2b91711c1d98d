// The Drive client's own work against the whole call: a folder's contents
// of 5,000 entries (25 pages) from the loopback fake Google, the same pages'
// reading and sorting alone, and the natural name order of 100,000 camera
// names against a byte-order sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/drive/client.hpp"
#include "app/drive/http.hpp"
#include "app/drive/module.hpp"
#include "app/drive/transfers.hpp"
#include "app/drive/tree.hpp"
#include "app/tests/fake_google.hpp"
#include "bench/smoke.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/database.hpp"

namespace {

namespace drive = brimcott_framesift_lib::drive;
using bfx_core::json::Json;

// The full run's 5,000 entries make 25 pages of 200; the tiny run's 400 make two.
const std::size_t kEntries = bfx_bench::full_or_tiny<std::size_t>(5000, 400);
const std::size_t kNames = bfx_bench::full_or_tiny<std::size_t>(100000, 2000);

// Names as cameras and people write them, in no order.
std::vector<std::string> camera_names(std::size_t count) {
  // The seed is fixed, so the two sort benchmarks, which ask for the same count, sort the same
  // list.
  std::mt19937 random(7);
  const std::vector<std::string> stems = {"IMG_", "DSC", "_MG_", "DJI_", "Photo ", "P", "GOPR", "Trip 2024 - "};
  const std::vector<std::string> extensions = {".JPG", ".jpg", ".CR3", ".NEF", ".mp4", ".HEIC"};
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The numbers are not padded with zeros, so "DSC7.NEF" and "DSC10.NEF" can both turn up. Byte
    // order puts the 10 first; such pairs are where a natural order has to read the digits as a
    // number. Repeated names are possible too.
    out.push_back(stems[random() % stems.size()] + std::to_string(random() % 100000) +
                  extensions[random() % extensions.size()]);
  }
  return out;
}

// Reads names[i] without a bounds check, so the list must be longer than i. Entries 0, 10, 20 and
// so on are folders, which gives 500 folders among 5,000 entries and makes the folders-first rule
// do some work.
Json entry_json(std::size_t i, const std::vector<std::string>& names) {
  // The size is a string because Drive's JSON carries 64-bit integers as strings.
  return {{"id", "file" + std::to_string(i)},
          {"name", names[i]},
          {"mimeType", i % 10 == 0 ? "application/vnd.google-apps.folder" : "image/jpeg"},
          {"webViewLink", "https://drive.google.com/file/d/file" + std::to_string(i) + "/view"},
          {"size", std::to_string(1000000 + i)},
          {"createdTime", "2026-01-01T00:00:00.000Z"},
          {"modifiedTime", "2026-01-02T00:00:00.000Z"},
          {"shared", false},
          {"hasThumbnail", true}};
}

void BM_ByName(benchmark::State& state) {
  const auto names = camera_names(kNames);
  for (auto _ : state) {
    // The copy is made inside the timed loop because a list sorted in place would reach the second
    // iteration already in order. BM_ByteOrderSort pays for the same copy, so the two can still be
    // compared.
    auto sorted = names;
    // by_name gives a signed result, and std::sort wants a strict "comes before". Testing for less
    // than zero makes equal names compare false both ways, as the sort requires.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return drive::by_name(a, b) < 0; });
    // Without this the compiler could see that the sorted list is never read and drop the work.
    benchmark::DoNotOptimize(sorted.data());
  }
  // Counts names, not sorts, so the report shows names per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_ByName)->Unit(benchmark::kMillisecond);

// The reference for BM_ByName: same names, same copy, same algorithm, so the difference between
// the two is the cost of the comparison.
void BM_ByteOrderSort(benchmark::State& state) {
  const auto names = camera_names(kNames);
  for (auto _ : state) {
    auto sorted = names;
    // Strings compare here as unsigned bytes: "IMG_10" sorts before "IMG_9", and ".JPG" before
    // ".jpg".
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_ByteOrderSort)->Unit(benchmark::kMillisecond);

// What folder_contents does with the pages once they are in: JSON, items,
// entries, the folders-first natural order.
void BM_ListingWork(benchmark::State& state) {
  const auto names = camera_names(kEntries);
  std::vector<std::string> pages;
  // The pages are built before the timed loop, so making the test data is not measured. With 5,000
  // names the last page starts at 4,800.
  for (std::size_t start = 0; start < kEntries; start += 200) {
    Json files = Json::array();
    // The min stops a last page that is not full from reading past the end of names.
    for (std::size_t i = start; i < std::min(kEntries, start + 200); ++i) files.push_back(entry_json(i, names));
    // Pages are kept as text so that the timed loop pays for the JSON parsing. Nothing in that
    // loop follows the token.
    pages.push_back(Json{{"nextPageToken", "t"}, {"files", files}}.dump());
  }
  for (auto _ : state) {
    // A new, unreserved list per iteration, so its growth is part of the measured work.
    std::vector<drive::DriveEntry> entries;
    for (const auto& page : pages) {
      auto parsed = bfx_core::json::parse(page);
      for (const Json& file : (*parsed)["files"]) {
        // A file for which item gives nothing is left out of the list and does not end the run.
        if (auto item = drive::api::item(file)) entries.push_back(drive::DriveEntry::from(*item));
      }
    }
    // A stable sort, so entries that compare equal keep the order in which the pages gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const drive::DriveEntry& a, const drive::DriveEntry& b) {
      const bool a_folder = a.kind == drive::EntryKind::Folder;
      const bool b_folder = b.kind == drive::EntryKind::Folder;
      // When just one of the two is a folder, that one goes first: a folder "Z" comes before a
      // picture "A". The names are compared when both are folders or neither is.
      if (a_folder != b_folder) return a_folder;
      return drive::by_name(a.name, b.name) < 0;
    });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ListingWork)->Unit(benchmark::kMillisecond);

// Keeps the account in the code and not on disk: load gives the same answer at each call, and save
// drops what it is handed, so nothing saved shows up in a later load.
class OneAccount final : public drive::AccountStore {
 public:
  // The address must match the one at the end of the "drive_root_folder:" key that the benchmarks
  // write to the catalog settings.
  drive::Accounts load() override { return {"ana@example.com", {{"ana@example.com", "refresh-first"}}}; }
  bfx_core::Status save(const drive::Accounts&) override { return {}; }
};

// The whole call, through TLS to the fake on 127.0.0.1.
void BM_FolderContents(benchmark::State& state) {
  bfx_test::fake_google::FakeGoogle google;
  bfx_test::TempDir dir("bfx-drive-bench");
  if (!google.ready()) {
    state.SkipWithError("no fake Google (python3 or openssl missing)");
    return;
  }
  const auto names = camera_names(kEntries);
  // The first element of the reply is the new item's id. It serves as the parent of the next
  // folder and later as the root folder in the settings.
  const std::string root = google.control("POST", "/items", Json::array({{{"name", "Movra"}}}))[0];
  const std::string big = google.control("POST", "/items", Json::array({{{"name", "Big"}, {"parents", {root}}}}))[0];
  Json seeds = Json::array();
  for (std::size_t i = 0; i < kEntries; ++i) {
    Json file = entry_json(i, names);
    // The made-up id is taken out before seeding. The timed loop checks how many entries come back
    // and never looks a file up by id.
    file.erase("id");
    file["parents"] = {big};
    seeds.push_back(std::move(file));
  }
  (void)google.control("POST", "/items", seeds);
  auto db = bfx_core::db::Database::open(dir.path() / "catalog.db");
  if (!db) {
    state.SkipWithError("no catalog");
    return;
  }
  (void)bfx_core::catalog::settings::set<std::string>(**db, "drive_root_folder:ana@example.com", root);
  auto settings = bfx_core::json::parse(bfx_test::fake_google::slurp(google.settings()));
  auto config = drive::config_with(*settings);
  drive::DriveClient client(std::move(*config), std::make_unique<OneAccount>());
  // The client and the database are shared by the iterations, while the tree object is made anew
  // in each.
  for (auto _ : state) {
    auto listing = drive::DriveTree(client).folder_contents(**db, big);
    // A listing that lost a page would look fast, so a wrong count ends the benchmark with an
    // error and no figure.
    if (!listing || listing->entries.size() != kEntries) {
      state.SkipWithError(listing ? "a short listing" : listing.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(listing->entries.data());
  }
}
BENCHMARK(BM_FolderContents)->Unit(benchmark::kMillisecond)->Iterations(bfx_bench::smoke() ? 1 : 5);

// Peak resident memory since the last reset, in bytes (Linux's VmHWM).
std::int64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "VmHWM:    2048 kB". Dropping six characters removes the label, stoll
    // skips the blanks and stops at the unit, and 2048 × 1024 gives 2,097,152 bytes. If there is
    // no such line the result is 0.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
// The memory resident now, read in the same way as the peak.
std::int64_t resident_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 makes Linux lower VmHWM to the present resident size; otherwise an earlier, higher
// peak would hide this one. The temporary stream closes at the end of the statement, so the write
// is done when the function returns.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::uint64_t kBigFile = bfx_bench::full_or_tiny<std::uint64_t>(256ull << 20, 4ull << 20);

// The setup shared by the upload benchmarks. ready() has to succeed first, because it fills the
// settings that api() reads.
struct UploadRig {
  bfx_test::fake_google::FakeGoogle google;
  bfx_test::TempDir dir{"bfx-drive-upload-bench"};
  Json settings;
  std::filesystem::path big;

  bool ready() {
    if (!google.ready()) return false;
    settings = *bfx_core::json::parse(bfx_test::fake_google::slurp(google.settings()));
    return true;
  }
  drive::api::Api api() const {
    return drive::api::Api(
        "ana@example.com", [](bool) -> bfx_core::Result<std::string> { return std::string("token"); },
        drive::api::Endpoints{settings["base"], settings["upload"]}, std::chrono::milliseconds(1000),
        settings["caFile"]);
  }
  const std::filesystem::path& big_file() {
    // An empty path means the file is not written yet, so later calls return the same file.
    if (big.empty()) {
      big = dir.path() / "big.bin";
      // The stream closes with this block, before the path is handed out, so a reader finds the
      // whole file.
      std::ofstream out(big, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::uint64_t i = 0; i < kBigFile; i += block.size()) {
        // Puts the block's number into one byte of each 4,096, so blocks differ: block 3 holds the
        // value 3 in 256 places.
        for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i >> 20);
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), kBigFile - i)));
      }
    }
    return big;
  }
};

// One big file through the resumable upload; its rate and the memory it took.
void BM_UploadBigFile(benchmark::State& state) {
  UploadRig rig;
  if (!rig.ready()) {
    state.SkipWithError("no fake Google (python3 or openssl missing)");
    return;
  }
  const auto& path = rig.big_file();
  const auto api = rig.api();
  // A running program has its TLS libraries in memory already: one small
  // upload first, so their pages do not count as the upload's.
  {
    std::ofstream(rig.dir.path() / "small.bin") << "warm";
    std::atomic<bool> never{false};
    (void)api.upload(rig.dir.path() / "small.bin", "small.bin", "root", std::nullopt, {}, never, {});
  }
  std::int64_t above = 0;
  for (auto _ : state) {
    // The order matters: the peak is lowered first, then the starting size is read, so that their
    // later difference is what the upload added.
    reset_peak_memory();
    const std::int64_t start = resident_memory();
    std::atomic<bool> never{false};
    auto id = api.upload(path, "big.bin", "root", std::nullopt, {}, never, {});
    // Keeps the largest growth of the iterations: a start of 60 MiB and a peak of 75 MiB count as
    // 15 MiB.
    above = std::max(above, peak_memory() - start);
    if (!id) {
      state.SkipWithError(id.error().text().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
  state.counters["peak_MiB_above_start"] = static_cast<double>(above) / (1 << 20);
}
// Real time is used because much of an upload is waiting on the socket, which processor time would
// leave out.
BENCHMARK(BM_UploadBigFile)->Unit(benchmark::kMillisecond)->Iterations(bfx_bench::smoke() ? 1 : 3)->UseRealTime();

// The same bytes in one PUT by curl into a session of the same fake.
void BM_CurlPutBigFile(benchmark::State& state) {
  UploadRig rig;
  if (!rig.ready() || bfx_test::fake_google::run("command -v curl").empty()) {
    state.SkipWithError("no fake Google or no curl");
    return;
  }
  const auto& path = rig.big_file();
  for (auto _ : state) {
    // Opening the session is not timed. Each iteration opens its own, since a resumable session
    // receives one file.
    state.PauseTiming();
    namespace http = drive::http;
    http::Request open;
    open.method = "POST";
    open.url = rig.settings["upload"].get<std::string>() + "/files?uploadType=resumable";
    open.ca_file = rig.settings["caFile"];
    open.headers = {{"content-type", "application/json"}, {"x-upload-content-length", std::to_string(kBigFile)}};
    open.body = R"({"name":"big.bin","parents":["root"]})";
    auto opened = http::exchange(open);
    std::string location;
    if (opened) {
      for (const auto& [k, v] : opened->headers) {
        if (k == "location") location = v;
      }
    }
    if (location.empty()) {
      state.SkipWithError("no session");
      return;
    }
    // The last byte in a content range is inclusive, so 4 MiB is sent as "bytes
    // 0-4194303/4194304". The single quotes keep the shell from acting on characters such as & in
    // the session's address.
    const std::string command = "curl -s -o /dev/null --cacert '" + rig.settings["caFile"].get<std::string>() +
                                "' -H 'content-range: bytes 0-" + std::to_string(kBigFile - 1) + "/" +
                                std::to_string(kBigFile) + "' --upload-file '" + path.string() + "' '" + location + "'";
    state.ResumeTiming();
    (void)bfx_test::fake_google::run(command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_CurlPutBigFile)->Unit(benchmark::kMillisecond)->Iterations(bfx_bench::smoke() ? 1 : 3)->UseRealTime();

// A folder of 300 small files with every reply 20 ms late: three transfers at
// once against one.
void BM_FolderUpload(benchmark::State& state) {
  // If a file waits for a single late reply, 300 files cost one sender 300 × 20 ms = 6 s of
  // waiting and three senders about 2 s.
  const std::size_t files = bfx_bench::full_or_tiny<std::size_t>(300, 12);
  UploadRig rig;
  if (!rig.ready()) {
    state.SkipWithError("no fake Google (python3 or openssl missing)");
    return;
  }
  const std::filesystem::path folder = rig.dir.path() / "export";
  std::filesystem::create_directories(folder);
  drive::uploads::Manifest manifest;
  manifest.id = "bench";
  manifest.account = "ana@example.com";
  manifest.folder_name = "Bench";
  manifest.export_name = "export";
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    // Fills each file with one repeated byte taken from its index. The length, 102,400 bytes, is
    // the one the manifest gives.
    std::ofstream(folder / name, std::ios::binary) << std::string(100 * 1024, static_cast<char>(i));
    manifest.files.push_back({name, 100 * 1024, false, std::nullopt, std::nullopt});
  }
  auto db = bfx_core::db::Database::open(rig.dir.path() / "catalog.db");
  const std::string root = rig.google.control("POST", "/items", Json::array({{{"name", "Movra"}}}))[0];
  if (!db) {
    state.SkipWithError("no catalog");
    return;
  }
  (void)bfx_core::catalog::settings::set<std::string>(**db, "drive_root_folder:ana@example.com", root);
  auto config = drive::config_with(rig.settings);
  // The benchmark's argument, 1 or 3, is the number of senders.
  config->upload_senders = static_cast<std::size_t>(state.range(0));
  drive::DriveClient client(std::move(*config), std::make_unique<OneAccount>());
  (void)rig.google.control("POST", "/set", Json{{"delayMs", 20}});
  for (auto _ : state) {
    // Works on a copy, so the manifest prepared above stays as it was.
    drive::uploads::Manifest run = manifest;
    std::atomic<bool> never{false};
    auto share = drive::DriveTransfers(client).upload_job(
        **db, run, folder, never, nullptr, [](const drive::UploadProgress&) {}, [](const drive::uploads::Manifest&) {});
    if (!share) {
      state.SkipWithError(share.error().text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_FolderUpload)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
