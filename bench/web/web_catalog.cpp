// Writes the project the window benchmark opens: 50,000 photos with the
// library benchmark's mix of marks, cameras, lenses, scores, groups and taste,
// whose files exist (hard links to a few sample pictures, so a scan finds
// every one unchanged) and whose thumbnails and previews are in the cache, so
// opening the project does no processing work beside what is measured.
//
//   bfx_web_catalog SAMPLES_DIR [PHOTOS]
//
// SAMPLES_DIR holds photo-K.jpg, thumb-K.jpg and preview-K.jpg for K = 0, 1, ...
// The catalog and cache go to the program's folders for the current HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/db/stage_states.hpp"
#include "core/util/time.hpp"

namespace fs = std::filesystem;
using namespace bfx_core;

namespace {

void link_or_copy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

int run(const fs::path& samples, int count) {
  int variants = 0;
  while (fs::exists(samples / ("photo-" + std::to_string(variants) + ".jpg"))) ++variants;
  if (variants == 0) throw std::runtime_error("no photo-0.jpg in " + samples.string());
  auto folders = brimcott_framesift_lib::startup::resolve_folders([](const char* name) { return std::getenv(name); });
  if (!folders) throw std::runtime_error(folders.error().to_string());
  fs::create_directories(folders->data);
  auto opened = db::Database::open(folders->data / "catalog.db");
  if (!opened) throw std::runtime_error(opened.error().to_string());
  db::Database& db = **opened;

  const char* home = std::getenv("HOME");
  const fs::path pictures = fs::path(home ? home : "/tmp") / "Pictures" / "Wedding";
  bfx_test::LibraryBuilder lib(db);
  const std::int64_t project = lib.project("Wedding");
  const fs::path cards[] = {pictures / "card1", pictures / "card2"};
  const std::int64_t folder_ids[] = {lib.folder(project, cards[0].string()), lib.folder(project, cards[1].string())};

  std::mt19937_64 rng(12345);
  std::vector<bfx_test::PhotoSpec> specs;
  std::vector<fs::path> files;
  specs.reserve(count);
  for (int i = 0; i < count; ++i) {
    bfx_test::PhotoSpec s = bfx_test::wedding_photo(project, folder_ids[i % 2], i, rng);
    const fs::path file = cards[i % 2] / *s.rel_path;
    link_or_copy(samples / ("photo-" + std::to_string(i % variants) + ".jpg"), file);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
    s.file_size = st.st_size;
    s.file_mtime = util::system_time_ms(st.st_mtim);
    files.push_back(file);
    specs.push_back(std::move(s));
  }
  const std::vector<std::int64_t> ids = lib.photos(specs);

  // The rows name the real files, every stage is done (the AI stages cannot
  // run here), and the pictures are in the cache.
  std::string sql = "BEGIN;";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string path = files[i].string();
    std::string quoted;
    for (char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sql += "UPDATE photos SET path = '" + quoted + "' WHERE id = " + std::to_string(ids[i]) + ";";
  }
  sql += db::stage_sql(
      "UPDATE photos SET meta_state = {done}, thumb_state = {done}, hash_state = {done}, analysis_state = {done}, "
      "ai_state = {unavailable}, face_state = {unavailable}, content_hash = printf('%064x', id) WHERE project_id = " +
      std::to_string(project) + ";");
  sql += "COMMIT;";
  lib.exec_raw(sql);

  auto made = catalog::projects::get(db, project);
  if (!made) throw std::runtime_error(made.error().to_string());
  const auto pictures_cache = cache::ProjectCache::for_project(folders->cache, made->uuid);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string k = std::to_string(i % static_cast<std::size_t>(variants));
    link_or_copy(samples / ("thumb-" + k + ".jpg"), pictures_cache.path(cache::CacheKind::Thumb, ids[i]));
    link_or_copy(samples / ("preview-" + k + ".jpg"), pictures_cache.path(cache::CacheKind::Preview, ids[i]));
  }
  std::printf("{\"projectId\":%lld,\"uuid\":\"%s\",\"photos\":%zu}\n", static_cast<long long>(project),
              made->uuid.c_str(), ids.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SAMPLES_DIR [PHOTOS]\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1], argc > 2 ? std::atoi(argv[2]) : 50000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfx_web_catalog: %s\n", e.what());
    return 1;
  }
}
