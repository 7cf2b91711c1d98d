// The Drive client's own work against the whole call: a folder's contents
// of 5,000 entries (25 pages) from the loopback fake Google, the same pages'
// reading and sorting alone, and the natural name order of 100,000 camera
// names against a byte-order sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/drive/client.hpp"
#include "app/drive/module.hpp"
#include "app/tests/fake_google.hpp"
#include "bench/smoke.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/database.hpp"

namespace {

namespace drive = brimcott_framesift_lib::drive;
using bfx_core::json::Json;

const std::size_t kEntries = bfx_bench::full_or_tiny<std::size_t>(5000, 400);
const std::size_t kNames = bfx_bench::full_or_tiny<std::size_t>(100000, 2000);

// Names as cameras and people write them, in no order.
std::vector<std::string> camera_names(std::size_t count) {
  std::mt19937 random(7);
  const std::vector<std::string> stems = {"IMG_", "DSC", "_MG_", "DJI_", "Photo ", "P", "GOPR", "Trip 2024 - "};
  const std::vector<std::string> extensions = {".JPG", ".jpg", ".CR3", ".NEF", ".mp4", ".HEIC"};
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(stems[random() % stems.size()] + std::to_string(random() % 100000) +
                  extensions[random() % extensions.size()]);
  }
  return out;
}

Json entry_json(std::size_t i, const std::vector<std::string>& names) {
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
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return drive::by_name(a, b) < 0; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_ByName)->Unit(benchmark::kMillisecond);

void BM_ByteOrderSort(benchmark::State& state) {
  const auto names = camera_names(kNames);
  for (auto _ : state) {
    auto sorted = names;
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
  for (std::size_t start = 0; start < kEntries; start += 200) {
    Json files = Json::array();
    for (std::size_t i = start; i < std::min(kEntries, start + 200); ++i) files.push_back(entry_json(i, names));
    pages.push_back(Json{{"nextPageToken", "t"}, {"files", files}}.dump());
  }
  for (auto _ : state) {
    std::vector<drive::DriveEntry> entries;
    for (const auto& page : pages) {
      auto parsed = bfx_core::json::parse(page);
      for (const Json& file : (*parsed)["files"]) {
        if (auto item = drive::api::item(file)) entries.push_back(drive::DriveEntry::from(*item));
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const drive::DriveEntry& a, const drive::DriveEntry& b) {
      const bool a_folder = a.kind == drive::EntryKind::Folder;
      const bool b_folder = b.kind == drive::EntryKind::Folder;
      if (a_folder != b_folder) return a_folder;
      return drive::by_name(a.name, b.name) < 0;
    });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ListingWork)->Unit(benchmark::kMillisecond);

class OneAccount final : public drive::AccountStore {
 public:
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
  const std::string root = google.control("POST", "/items", Json::array({{{"name", "Movra"}}}))[0];
  const std::string big = google.control("POST", "/items", Json::array({{{"name", "Big"}, {"parents", {root}}}}))[0];
  Json seeds = Json::array();
  for (std::size_t i = 0; i < kEntries; ++i) {
    Json file = entry_json(i, names);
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
  for (auto _ : state) {
    auto listing = client.folder_contents(**db, big);
    if (!listing || listing->entries.size() != kEntries) {
      state.SkipWithError(listing ? "a short listing" : listing.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(listing->entries.data());
  }
}
BENCHMARK(BM_FolderContents)->Unit(benchmark::kMillisecond)->Iterations(bfx_bench::smoke() ? 1 : 5);

}  // namespace
