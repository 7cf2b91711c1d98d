// What the post editor shows of each photo it may place: the picture size as
// it will be rendered, its main faces and subject point in that picture,
// scores, the best-shot mark, culling marks and thumbnail revision. One pass
// over the catalog per 500 photos; nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::posts::facts {

struct PostPhotoFacts {
  std::int64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::array<float, 4>> faces;  // x, y, w, h as fractions of the rendered picture
  std::optional<std::array<float, 2>> subject;
  bool analysed = true;
  std::optional<float> score;
  std::optional<float> aesthetic;
  bool best = false;
  std::string decision = "unset";
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::int64_t> group;
  std::optional<std::int64_t> captured_at;
  std::int64_t thumb_rev = 0;
  json::Json to_json() const;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct PhotoInfo {
  PostPhotoFacts facts;
  std::string path;
  std::string extension;
  std::optional<develop::Develop> develop;
  std::int64_t id = 0;
  std::optional<Size> stored_size;
  std::optional<Size> full_size;
};

inline constexpr std::size_t kFactsChunk = 500;

// One entry per distinct requested photo of the project, in request order.
Result<std::vector<PhotoInfo>> infos(db::Connection& connection, std::int64_t project_id,
                                     const std::vector<std::int64_t>& photo_ids);
Result<std::map<std::int64_t, PhotoInfo>> infos_by_id(db::Connection& connection, std::int64_t project_id,
                                                      const std::vector<std::int64_t>& photo_ids);

// The full picture size from the stored and preview sizes, and whether it
// was laid out again from the preview's orientation.
std::optional<std::pair<Size, bool>> full_size_of(std::optional<Size> stored, std::optional<Size> preview);

}  // namespace bfx_core::posts::facts
