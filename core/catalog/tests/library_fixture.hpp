// Builds small hand-made library catalogs for the tests and large generated
// ones for the benchmarks. Failures throw: a fixture that cannot be built is
// a broken test, not a case.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_test {

struct PhotoSpec {
  std::int64_t project_id = 0;
  std::int64_t folder_id = 0;
  std::string file_name = "a.jpg";
  std::optional<std::string> rel_path;  // the file name when absent
  std::string format = "jpeg";
  std::int64_t file_size = 1000;
  std::int64_t file_mtime = 0;
  std::string status = "ok";
  std::optional<std::int64_t> capture_time;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> error_code, error_message;
  std::int64_t thumb_state = 0;
  std::int64_t thumb_rev = 0;
  // Marks: without a selections row the photo is hidden from the library.
  bool selection = true;
  std::int64_t decision = 0;
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::string> label;
  // Metadata row when either is given.
  std::optional<std::string> camera, lens;
  // Analysis row when analysed.
  bool analysed = false;
  std::optional<double> score;
  std::int64_t flags = 0;
};

class LibraryBuilder {
 public:
  explicit LibraryBuilder(bfx_core::db::Database& db) : db_(db) {}

  std::int64_t project(const std::string& name = "Shoot");
  std::int64_t folder(std::int64_t project_id, const std::string& path);
  // All photos in one transaction; ids in the order given.
  std::vector<std::int64_t> photos(const std::vector<PhotoSpec>& specs);
  std::int64_t photo(const PhotoSpec& photo_spec) { return photos({photo_spec}).front(); }
  // Members in rank order as (photo id, role).
  std::int64_t group(std::int64_t project_id, std::int64_t label, const std::string& kind,
                     const std::vector<std::pair<std::int64_t, std::string>>& members,
                     std::optional<std::int64_t> best = std::nullopt,
                     std::optional<std::int64_t> user_best = std::nullopt);
  std::int64_t moment(std::int64_t project_id, std::int64_t starts_at, const std::string& origin = "auto");
  // Runs statements on the writer in one transaction.
  void exec(std::string_view sql);
  // Runs statements that manage their own transaction (bulk loads).
  void exec_raw(std::string_view sql);

 private:
  bfx_core::db::Database& db_;
  std::int64_t next_path_ = 0;  // keeps generated paths unique
};

// A photo of the project's folder with the given name and defaults otherwise.
inline PhotoSpec photo_in(std::int64_t project_id, std::int64_t folder_id, std::string name) {
  PhotoSpec s;
  s.project_id = project_id;
  s.folder_id = folder_id;
  s.file_name = std::move(name);
  return s;
}

// Photo `index` of the benchmarks' generated wedding: "DSC_<10000+index>.JPG"
// under a folder per 10,000 photos, a capture every 1.5 s (one in 50 without),
// a fifth picked and a tenth rejected, some ratings, favourites and colour
// labels, five cameras in runs of 3,000, six lenses, and an analysis row with a
// score and now and then a flag for all but one in 25.
PhotoSpec wedding_photo(std::int64_t project_id, std::int64_t folder_id, int index, std::mt19937_64& rng);

}  // namespace bfx_test
