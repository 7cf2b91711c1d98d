// The looks of post photos: a place's adjustment as develop settings, as a
// short cache key, applied to pixels, read back from a picture request's
// query, and adjusted pictures of catalog photos made from the cached
// thumbnail or preview. The pictures pass through a `Cache` the caller owns
// (the last 48 results within 32 MiB, the last 4 decoded sources) and at most
// two are rendered at once through one cache; a request for a key being
// rendered waits for it instead of rendering it again.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booth/template.hpp"
#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::posts::looks {

using booth::tpl::AdjustTone;
using booth::tpl::PhotoAdjust;

// The develop settings of an adjustment (sanitised), or none when they
// would change nothing.
std::optional<develop::Develop> develop_of(const PhotoAdjust& adjust);
// The texts the key is made of, in order ("t=…", "m=…", "a=…", "q=…", "l=…").
std::vector<std::string> look_parts(const PhotoAdjust& adjust);
// The cache key: the parts joined with "&"; empty when there is no
// adjustment or it changes nothing.
std::string key(const std::optional<PhotoAdjust>& adjust);
// Changes the picture in place (in bands of 256 rows); unchanged when the
// adjustment changes nothing.
void apply(imaging::RgbPicture& picture, const PhotoAdjust& adjust, const develop::lut::Library& luts);

// An adjustment and a maximum edge read from a request's raw query, or none
// when it is invalid.
struct Query {
  PhotoAdjust adjust;
  std::uint32_t edge = 512;
};
std::optional<Query> from_query(std::string_view query);

// The largest and smallest edge of an adjusted picture.
inline constexpr std::uint32_t kMinEdge = 64;
inline constexpr std::uint32_t kMaxEdge = 2560;

struct Revision {
  std::int64_t rev = 0;       // thumb_rev
  std::int64_t imported = 0;  // imported_at, ms
};
// The photo's thumbnail revision and import time; NotFound "photo <id>" when
// it is not a photo of that project.
Result<Revision> current(db::Database& db, std::string_view project_uuid, std::int64_t photo_id);

// How many adjusted pictures were rendered through a cache, and the most
// that ever ran at once (the tests' and benchmarks' view of the limit).
struct RenderStats {
  std::uint64_t renders = 0;
  int most_at_once = 0;
};

// The adjusted pictures made so far and the renders in flight. One belongs
// to each application (its state owns it), so two applications in one
// process never hand each other pictures.
class Cache {
 public:
  Cache();
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  RenderStats stats() const;

  struct Held;
  Held& held() const { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

// JPEG bytes (quality 88) of the photo with the adjustment, within the
// edge (clamped to 64..2560): made from the thumbnail up to 512 and from the
// preview above it, kept in `cache`. `cache_root` holds the project caches.
Result<std::vector<std::uint8_t>> picture(db::Database& db, const develop::lut::Library& luts, Cache& cache,
                                          const std::filesystem::path& cache_root, std::string_view project_uuid,
                                          std::int64_t photo_id, const PhotoAdjust& adjust, std::uint32_t edge);

}  // namespace bfx_core::posts::looks
