// Freeing disk: clearing chosen parts of chosen project caches and of the
// booth's cache, and removing the caches of projects that no longer exist.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/storage/layout.hpp"

namespace bfx_core::storage {

struct ClearRequest {
  std::vector<CachePart> parts;                      // order and repeats do not matter
  std::optional<std::vector<std::string>> projects;  // uuids; none: every project folder
  bool include_unreachable = false;

  bool has(CachePart part) const;
  // `parts` and `includeUnreachable` are required; `projects` may be absent or null.
  static std::expected<ClearRequest, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto ClearRequest::json_table() {
  using R = ClearRequest;
  return json::table<R>("ClearRequest", json::required<CachePartList>("parts", &R::parts),
                        json::field("projects", &R::projects),
                        json::required("includeUnreachable", &R::include_unreachable));
}

// What running work still uses: the running booth event and the projects
// whose client galleries are being shared.
struct InUse {
  std::set<std::string> booth;
  std::set<std::int64_t> projects;
};

struct ClearOutcome {
  std::vector<std::int64_t> reset_projects;  // thumbnails to make again; not sent
  std::uint64_t freed = 0;
  std::uint32_t kept_unreachable = 0;
  std::uint32_t kept_in_use = 0;
  bool kept_booth_event = false;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ClearOutcome::json_table() {
  using C = ClearOutcome;
  using json::field;
  return json::table<C>("ClearOutcome", field("freed", &C::freed), field("keptUnreachable", &C::kept_unreachable),
                        field("keptInUse", &C::kept_in_use), field("keptBoothEvent", &C::kept_booth_event));
}

// Holds off every render that writes into a project cache while the value lives.
using RenderPause = std::shared_ptr<void>;
using PauseRenders = std::function<RenderPause()>;

// Deletes the requested parts (web excepted: the web view clears its own).
// Keeps previews and edited pictures of projects in use and, unless asked,
// of unreachable photos; temporaries younger than an hour; the running booth
// event. Deleted previews send their photos' thumbnails back to pending.
// `pause` is held around each project folder's deletions.
Result<ClearOutcome> clear(db::Database& db, const std::filesystem::path& cache_dir, const ClearRequest& request,
                           const InUse& in_use, const PauseRenders& pause);

// Removes every project cache folder whose uuid no project has; returns the
// bytes freed. Stops at the first folder that cannot be removed. `pause` is
// held around each removal, so a render of a project deleted a moment ago
// cannot write into the folder while it goes.
Result<std::uint64_t> remove_orphans(db::Database& db, const std::filesystem::path& cache_dir,
                                     const PauseRenders& pause);

}  // namespace bfx_core::storage
